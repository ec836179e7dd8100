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

    // The version the helper is to install, recorded with the attempt (see below).
    void SetNewVersion(const wxString& version) { m_newVersion = version; }

    // Once the helper runs, the attempt is recorded in the preference file (this version and
    // the new one). The next start of the manager takes it up: a start of the same version
    // that is not the helper's start of the new one means the helper could not replace the
    // executable (or was killed): its temporary copy beside the executable is removed, and
    // the version that failed is returned (a "*" when it was not recorded), so that it is
    // not offered again in this run. Empty when no attempt failed.
    static wxString TakeFailedAttempt(bool startedAfterSelfUpdate);

    // The same, with the one end the start must finish itself: the new version runs but was
    // started plainly, so the helper put it in place and never started it (killed after the
    // swap). The start then goes on as the helper's start would (the registry's version, the
    // pending operations).
    struct AttemptEnd {
        wxString failedVersion;    // as TakeFailedAttempt returns it
        wxString handOverCutFrom;  // the version the update replaced, when the hand-over was cut
    };
    static AttemptEnd TakeAttempt(bool startedAfterSelfUpdate);

private:
    // Starts the helper; onStarted runs once it runs, before the exit request.
    bool StartHelper(const wxString& folder, const wxString& flags, const std::function<void()>& onStarted);

    wxEvtHandler* m_window;
    wxString m_newVersion;
};

// The preference key of the recorded attempt: "<this version>><new version>".
extern const wxChar* const kSelfUpdateAttemptKey;
// The suffix of the helper's temporary copy beside the target executable.
extern const wxChar* const kSelfUpdateTemporarySuffix;

// The relative helper path resolves against the application's working folder, which is
// the executable's folder; tests point it at the staged program tree instead.
void SetSelfUpdateWorkingFolderForTesting(const wxString& folder);
