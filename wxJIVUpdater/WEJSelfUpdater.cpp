#include "WEJSelfUpdater.h"

#include <functional>
#include <mutex>
#include <vector>
#include <unistd.h>

#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/translation.h>

#include "Logger.h"
#include "PathBytes.h"
#include "ProgramFolders.h"
#include "PreferenceFiles.h"
#include "RegistryAccess.h"
#include "UIConstants.h"
#include "WEJIds.h"
#include "platform/Files.h"
#include "platform/PrivateCopy.h"
#include "platform/Process.h"
#include "platform/Root.h"

namespace {

const wxString kExecutableName = wxS("Zarnu Software Manager.exe");

std::mutex g_workingFolderMutex;
wxString g_workingFolder;

wxString WorkingFolder()
{
    std::lock_guard<std::mutex> lock(g_workingFolderMutex);
    return g_workingFolder.empty() ? GetExecutableFolderPath() : g_workingFolder;
}

wxString InFolder(const wxString& folder)
{
    return folder.EndsWith("/") ? folder + kExecutableName : folder + "/" + kExecutableName;
}

// Where the new executable waits for the helper, in a folder of this account's alone.
const char* const kHandOverPrefix = "self-update-";

std::string HandOverParent()
{
    return PathBytes(GetUserDataFolder());
}

}  // namespace

void SetSelfUpdateWorkingFolderForTesting(const wxString& folder)
{
    std::lock_guard<std::mutex> lock(g_workingFolderMutex);
    g_workingFolder = folder;
}

SelfUpdater::SelfUpdater(wxEvtHandler* window) : m_window(window)
{
}

std::vector<wxString> SelfUpdater::BuildArguments(long processId, const wxString& folder, const wxString& targetFolder,
                                                  const wxString& flags)
{
    // Each path is one argument: a folder from the registry or the preferences cannot add
    // arguments of its own.
    std::vector<wxString> arguments{kHelperFolder + wxS("\\JivUpdateHelper.exe"),
                                    wxS("-update"),
                                    wxString::Format("%ld", processId),
                                    InFolder(folder),
                                    InFolder(targetFolder),
                                    kProductVersion};
    if (!flags.empty())
        arguments.push_back(flags);
    return arguments;
}

wxString SelfUpdater::BuildCommandLine(long processId, const wxString& folder, const wxString& targetFolder,
                                       const wxString& flags)
{
    return kHelperFolder + wxS("\\JivUpdateHelper.exe -update ") + wxString::Format(" %ld ", processId) + wxS(" ") +
           platform::QuoteArgument(InFolder(folder)) + wxS(" ") + platform::QuoteArgument(InFolder(targetFolder)) +
           wxS(" ") + kProductVersion + wxS(" ") + flags;
}

wxString SelfUpdater::ChooseTargetFolder()
{
    wxString target;
    if (!ReadRegistryText(GetHKLMRegistryPath(wxS("Brennholt\\Zarnu Software Manager")), wxS("InstallPath"), target) ||
        target.empty()) {
        wxString temp;
        if (!platform::GetKnownFolder(platform::KnownFolder::Temp, temp))
            temp = wxFileName::GetTempDir();
        target = temp + "/VYX_SU";
    }
    if (!wxFileName::DirExists(target))
        platform::MakeFolders(target);
    return target;
}

bool SelfUpdater::InitiateSelfUpdate(const wxString& folder, int /*launchMode*/, const wxString& flags)
{
    return StartHelper(folder, flags, [] {});
}

bool SelfUpdater::StartHelper(const wxString& folder, const wxString& flags, const std::function<void()>& onStarted)
{
    VYX_LOG(Info) << "Flags : " << folder << " " << flags;
    if (!wxFileName::FileExists(InFolder(folder))) {
        VYX_LOG(Info) << "Zarnu Software Manager not found in the download location...Wrong path::" << folder;
        return false;
    }

    // The helper copies the new executable only once this process has ended: it is handed a
    // copy no other account can change, and that copy is what is checked.
    const platform::PrivateCopy copy = platform::MakePrivateCopy(PathBytes(InFolder(folder)), HandOverParent(),
                                                                 kHandOverPrefix, PathBytes(kExecutableName));
    if (!copy.Made()) {
        m_refusal = MetadataRefusal::HandOverUnsafe;
        VYX_LOG(Error) << "Self update: the new executable is not handed over: " << DescribeSelfUpdateRefusal(m_refusal)
                       << " (" << PathText(copy.reason) << ")";
        return false;
    }
    const wxString handedOver = PathText(copy.folder);
    m_refusal = CheckNewExecutable(InFolder(handedOver));
    if (m_refusal != MetadataRefusal::None) {
        VYX_LOG(Error) << "Self update: the new executable is not handed over: " << DescribeSelfUpdateRefusal(m_refusal)
                       << " (" << InFolder(folder) << ")";
        platform::RemovePrivateCopy(copy);
        return false;
    }

    wxLogNull quiet;
    const wxString target = ChooseTargetFolder();
    const long processId = static_cast<long>(::getpid());
    VYX_LOG(Info) << "Self update: Saved application data. Will invoke command: "
                  << BuildCommandLine(processId, handedOver, target, flags);

    // Detached, no pipe to us: the helper outlives the manager it replaces. It waits for
    // this process to end, so what onStarted records is in place before it goes on.
    int error = 0;
    if (platform::StartDetachedProcessArgs(BuildArguments(processId, handedOver, target, flags), WorkingFolder(),
                                           &error) < 0) {
        // Exiting now would leave the user with no manager and no update.
        VYX_LOG(Error) << "Self update: the update helper could not be started (error " << error << ")";
        platform::RemovePrivateCopy(copy);
        return false;
    }
    SetUpdatePreferences(kSelfUpdateAttemptKey, kProductVersion + wxS(">") + m_newVersion);
    onStarted();
    if (m_window) {
        wxCommandEvent exitEvent(wxEVT_MENU, ID_EXIT_APPLICATION);
        wxPostEvent(m_window, exitEvent);
    }
    return true;
}

MetadataRefusal SelfUpdater::CheckNewExecutable(const wxString& path) const
{
    // Checked here, the last step before the helper runs it: the download folder is the
    // user's, and the file may have changed since its download was verified.
    const MetadataKeyring keyring = MetadataKeyring::FromSettings();
    if (keyring.SignaturesRequired()) {
        if (keyring.Unusable() != MetadataRefusal::None)
            return keyring.Unusable();
        if (m_sha256.empty())
            return MetadataRefusal::SignatureMissing;
    }
    if (!m_sha256.empty() && !FileMatchesSha256(path, m_sha256))
        return MetadataRefusal::DigestMismatch;
    return MetadataRefusal::None;
}

wxString DescribeSelfUpdateRefusal(MetadataRefusal refusal)
{
    return _("The new version of Zarnu Software Manager was refused and is not installed.") + wxS(" ") +
           DescribeMetadataRefusal(refusal);
}

bool SelfUpdater::StartSelfUpdate(const wxString& folder, const wxString& version, int /*launchMode*/)
{
    // Only once the helper runs: a failed start leaves the recorded version and the
    // pending operations as they were.
    return StartHelper(folder, wxS("-noflags"), [&version] {
        const wxString pending = GetSelfUpdateStateFilePath();
        if (wxFileName::FileExists(pending)) {
            wxLogNull quiet;
            wxRemoveFile(pending);
        }
        SetInstalledVersionInRegistry(version);
    });
}

const wxChar* const kSelfUpdateAttemptKey = wxS("SelfUpdateAttempt");
const wxChar* const kSelfUpdateTemporarySuffix = wxS(".update-tmp");

wxString SelfUpdater::TakeFailedAttempt(bool startedAfterSelfUpdate)
{
    return TakeAttempt(startedAfterSelfUpdate).failedVersion;
}

SelfUpdater::AttemptEnd SelfUpdater::TakeAttempt(bool startedAfterSelfUpdate)
{
    AttemptEnd end;
    const wxString attempt = GetUpdatePreference(kSelfUpdateAttemptKey);
    if (attempt.empty())
        return end;
    SetUpdatePreferences(kSelfUpdateAttemptKey, wxEmptyString);
    // The helper of that attempt has ended, whichever way: its copies go.
    platform::RemovePrivateCopies(HandOverParent(), kHandOverPrefix);
    const wxString from = attempt.BeforeFirst('>');
    const wxString to = attempt.AfterFirst('>');
    if (!startedAfterSelfUpdate && from != kProductVersion && to == kProductVersion) {
        VYX_LOG(Warning) << "Self update from " << from << " to " << to
                         << ": the helper put the new version in place but did not start it; this start finishes "
                            "the hand-over";
        end.handOverCutFrom = from;
        return end;
    }
    if (startedAfterSelfUpdate || from != kProductVersion) {
        VYX_LOG(Info) << "Self update from " << from << " to " << to << " completed.";
        return end;
    }
    VYX_LOG(Error) << "Self update from " << from << " to " << (to.empty() ? wxString(wxS("?")) : to)
                   << " failed: the update helper could not replace the executable; version " << kProductVersion
                   << " goes on.";
    // What a helper that failed or was killed left beside the executable.
    wxLogNull quiet;
    std::vector<wxString> targets{InFolder(GetExecutableFolderPath())};
    wxString installed, temp;
    if (ReadRegistryText(GetHKLMRegistryPath(wxS("Brennholt\\Zarnu Software Manager")), wxS("InstallPath"),
                         installed) &&
        !installed.empty())
        targets.push_back(InFolder(installed));
    if (platform::GetKnownFolder(platform::KnownFolder::Temp, temp))
        targets.push_back(InFolder(temp + "/VYX_SU"));
    for (const wxString& target : targets) {
        const wxString temporary = target + kSelfUpdateTemporarySuffix;
        if (wxFileName::FileExists(temporary) && !wxRemoveFile(temporary))
            VYX_LOG(Warning) << "The update's temporary copy could not be removed: " << temporary;
    }
    end.failedVersion = to.empty() ? wxString(wxS("*")) : to;
    return end;
}
