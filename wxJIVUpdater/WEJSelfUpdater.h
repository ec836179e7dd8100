#pragma once
// Starts the update helper that replaces the manager's running executable, then asks the
// window to exit. Constructed on the UI thread for each start and kept on the caller's stack.
#include <functional>
#include <vector>

#include <wx/event.h>
#include <wx/string.h>

class SelfUpdater {
public:
    // The window (not owned) receives ID_EXIT_APPLICATION once the helper runs.
    explicit SelfUpdater(wxEvtHandler* window);

    // Starts "updater_lib\Win\JivUpdateHelper.exe -update" for the new executable in the
    // folder. True when the helper was started; false (and no exit request) when the new
    // executable is missing or the helper cannot start.
    bool InitiateSelfUpdate(const wxString& folder, int launchMode, const wxString& flags);
    // After a start that followed a self-update: InitiateSelfUpdate with "-noflags"; once
    // the helper runs, drops the pending-operations file and records the version in the
    // manager's machine key (neither happens when the helper does not start).
    bool StartSelfUpdate(const wxString& folder, const wxString& version, int launchMode);

    // The helper's arguments, each path one argument; the helper is started from them,
    // never through a command text.
    static std::vector<wxString> BuildArguments(long processId, const wxString& folder, const wxString& targetFolder,
                                                const wxString& flags);
    // The same as one command line (paths quoted by the Windows rules), for the log.
    static wxString BuildCommandLine(long processId, const wxString& folder, const wxString& targetFolder,
                                     const wxString& flags);
    // Where the executable goes: the manager's "InstallPath", else <temp>/VYX_SU; created.
    static wxString ChooseTargetFolder();

private:
    // Starts the helper; onStarted runs once it runs, before the exit request.
    bool StartHelper(const wxString& folder, const wxString& flags, const std::function<void()>& onStarted);

    wxEvtHandler* m_window;
};

// The relative helper path resolves against the application's working folder, which is
// the executable's folder; tests point it at the staged program tree instead.
void SetSelfUpdateWorkingFolderForTesting(const wxString& folder);
