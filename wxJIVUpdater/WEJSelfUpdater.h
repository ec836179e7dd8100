#pragma once
// Starts the update helper that replaces the manager's running executable, then asks the
// window to exit. Constructed on the UI thread for each start and kept on the caller's stack.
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
    // After a start that followed a self-update: drops the pending-operations file, records
    // the version in the manager's machine key, then InitiateSelfUpdate with "-noflags".
    bool StartSelfUpdate(const wxString& folder, const wxString& version, int launchMode);

    // The helper's command line (paths quoted by the Windows rules).
    static wxString BuildCommandLine(long processId, const wxString& folder, const wxString& targetFolder,
                                     const wxString& flags);
    // Where the executable goes: the manager's "InstallPath", else <temp>/VYX_SU; created.
    static wxString ChooseTargetFolder();

private:
    wxEvtHandler* m_window;
};

// The relative helper path resolves against the application's working folder, which is
// the executable's folder; tests point it at the staged program tree instead.
void SetSelfUpdateWorkingFolderForTesting(const wxString& folder);
