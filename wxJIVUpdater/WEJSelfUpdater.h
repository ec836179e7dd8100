#pragma once
// Starts the update helper that replaces the manager's running executable, then asks the
// window to exit. Constructed on the UI thread for each start and kept on the caller's stack.
// The new executable is handed over only once it matches the digests of the offer it was
// downloaded for (SetExpectedSha256): with signatures required, only with the SHA-256 of
// its accepted envelope (OfferSignature.h). The helper copies it only after this process
// has ended, so it is given a copy in a folder of this account's alone
// (platform/PrivateCopy.h), and that copy is what is checked: the download folder may
// change after the check without changing what is installed.
#include <functional>
#include <vector>

#include <wx/event.h>
#include <wx/string.h>

#include "MetadataSignature.h"

class SelfUpdater {
public:
    // The window (not owned) receives ID_EXIT_APPLICATION once the helper runs.
    explicit SelfUpdater(wxEvtHandler* window);

    // Starts "updater_lib\Win\JivUpdateHelper.exe -update" for the new executable in the
    // folder. True when the helper was started; false (and no exit request) when the new
    // executable is missing, is refused (Refusal()) or the helper cannot start.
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
    // The SHA-256 of the offer the new executable was downloaded for (empty: none given).
    void SetExpectedSha256(const wxString& sha256) { m_sha256 = sha256; }
    // Why the last start handed nothing over for the new executable itself: it differs from
    // its SHA-256 (DigestMismatch), or signatures are required and it has no signed SHA-256
    // (SignatureMissing, as a folder the release service did not fill) or none can be
    // checked (the keyring's cause), or it cannot be copied where no other account may change
    // it (HandOverUnsafe: a link in its place or on the way, a folder others may write). None
    // when it was not refused.
    MetadataRefusal Refusal() const { return m_refusal; }

    // Once the helper runs, the attempt is recorded in the preference file (this version and
    // the new one). The next start of the manager takes it up: a start of the same version
    // that is not the helper's start of the new one means the helper could not replace the
    // executable (or was killed): its temporary copy beside the executable is removed, and
    // the version that failed is returned (a "*" when it was not recorded), so that it is
    // not offered again in this run. Empty when no attempt failed. Whatever the end, the
    // copies handed to the helper are removed.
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

    // The hand-over's check of the new executable (Refusal()).
    MetadataRefusal CheckNewExecutable(const wxString& path) const;

    wxEvtHandler* m_window;
    wxString m_newVersion;
    wxString m_sha256;
    MetadataRefusal m_refusal = MetadataRefusal::None;
};

// One text for the window and the log: the manager's new version was refused, and why.
wxString DescribeSelfUpdateRefusal(MetadataRefusal refusal);

// The preference key of the recorded attempt: "<this version>><new version>".
extern const wxChar* const kSelfUpdateAttemptKey;
// The suffix of the helper's temporary copy beside the target executable.
extern const wxChar* const kSelfUpdateTemporarySuffix;

// The relative helper path resolves against the application's working folder, which is
// the executable's folder; tests point it at the staged program tree instead.
void SetSelfUpdateWorkingFolderForTesting(const wxString& folder);
