#include "WEJSelfUpdater.h"

#include <mutex>
#include <unistd.h>

#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>

#include "Logger.h"
#include "ProgramFolders.h"
#include "RegistryAccess.h"
#include "UIConstants.h"
#include "WEJIds.h"
#include "platform/Files.h"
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

}  // namespace

void SetSelfUpdateWorkingFolderForTesting(const wxString& folder)
{
    std::lock_guard<std::mutex> lock(g_workingFolderMutex);
    g_workingFolder = folder;
}

SelfUpdater::SelfUpdater(wxEvtHandler* window) : m_window(window) {}

wxString SelfUpdater::BuildCommandLine(long processId, const wxString& folder, const wxString& targetFolder,
                                       const wxString& flags)
{
    // Each path is one argument, quoted by the Windows rules: a folder from the registry or
    // the preferences cannot add arguments of its own.
    return kHelperFolder + wxS("\\JivUpdateHelper.exe -update ") + wxString::Format(" %ld ", processId) +
           wxS(" ") + platform::QuoteArgument(InFolder(folder)) + wxS(" ") +
           platform::QuoteArgument(InFolder(targetFolder)) + wxS(" ") + kProductVersion + wxS(" ") + flags;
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
    VYX_LOG(Info) << "Flags : " << folder << " " << flags;
    if (!wxFileName::FileExists(InFolder(folder))) {
        VYX_LOG(Info) << "Zarnu Software Manager not found in the download location...Wrong path::" << folder;
        return false;
    }

    wxLogNull quiet;
    const wxString target = ChooseTargetFolder();
    const wxString command = BuildCommandLine(static_cast<long>(::getpid()), folder, target, flags);
    VYX_LOG(Info) << "Self update: Saved application data. Will invoke command: " << command;

    // Detached, no pipe to us: the helper outlives the manager it replaces.
    int error = 0;
    if (platform::StartDetachedProcess(command, WorkingFolder(), &error) < 0) {
        // Exiting now would leave the user with no manager and no update.
        VYX_LOG(Error) << "Self update: the update helper could not be started (error " << error << ")";
        return false;
    }
    if (m_window) {
        wxCommandEvent exitEvent(wxEVT_MENU, ID_EXIT_APPLICATION);
        wxPostEvent(m_window, exitEvent);
    }
    return true;
}

bool SelfUpdater::StartSelfUpdate(const wxString& folder, const wxString& version, int launchMode)
{
    const wxString pending = GetSelfUpdateStateFilePath();
    if (wxFileName::FileExists(pending)) {
        wxLogNull quiet;
        wxRemoveFile(pending);
    }
    SetInstalledVersionInRegistry(version);
    return InitiateSelfUpdate(folder, launchMode, wxS("-noflags"));
}
