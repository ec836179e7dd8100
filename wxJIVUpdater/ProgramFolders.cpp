#include "ProgramFolders.h"

#include <climits>
#include <filesystem>
#include <string>
#include <system_error>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/filename.h>
#include <wx/log.h>

#include "platform/Root.h"

namespace {

const char kApplicationName[] = "Zarnu Software Manager";
const char kManagerExecutable[] = "Zarnu Software Manager.exe";

void CreateFolderIfMissing(const wxString& path)
{
    std::error_code ec;
    const std::filesystem::path native(std::string(path.utf8_str()));
    if (!std::filesystem::is_directory(native, ec))
        std::filesystem::create_directory(native, ec);
}

wxString RoamingAppData()
{
    wxLogNull quiet;  // a failing known folder is an answer here, not a message
    return platform::KnownFolderPath(platform::KnownFolder::RoamingAppData);
}

// Target of a /proc/<pid>/exe link; empty when it cannot be read.
wxString ReadExeLink(const std::string& link)
{
    char buffer[PATH_MAX + 1];
    const ssize_t length = ::readlink(link.c_str(), buffer, PATH_MAX);
    if (length <= 0)
        return wxString();
    return wxString::FromUTF8(buffer, static_cast<size_t>(length));
}

wxString BaseName(const wxString& path)
{
    const size_t cut = path.find_last_of("/\\");
    return cut == wxString::npos ? path : path.Mid(cut + 1);
}

}  // namespace

wxString GetExecutableFolderPath()
{
    wxString folder = GetExecutableFolder();
    if (folder.length() > 1 && folder.EndsWith("/"))
        folder.RemoveLast();
    return folder;
}

namespace {
struct UserDataFolderInfo {
    wxString path;
    bool known = false;
};

// Without the roaming folder the text is still formed (as Windows would, from the
// drive root), but nothing is created there.
const UserDataFolderInfo& UserDataFolder()
{
    static const UserDataFolderInfo info = [] {
        const wxString roaming = RoamingAppData();
        return UserDataFolderInfo{roaming + "/" + kApplicationName, !roaming.empty()};
    }();
    return info;
}
}  // namespace

const wxString& GetUserDataFolderPath()
{
    return UserDataFolder().path;
}

bool IsUserDataFolderKnown()
{
    return UserDataFolder().known;
}

wxString GetUserDataFolder()
{
    const wxString& folder = GetUserDataFolderPath();
    if (IsUserDataFolderKnown())
        CreateFolderIfMissing(folder);
    return folder;
}

wxString GetParentFolder(const wxString& path)
{
    const size_t cut = path.find_last_of("/\\");
    if (cut == wxString::npos)
        return wxString();
    wxString parent = path.Left(cut);
    if (parent.EndsWith("/") || parent.EndsWith("\\"))
        parent.RemoveLast();
    return parent;
}

const wxString& GetPreferenceFilePath()
{
    static const wxString path = RoamingAppData() + "/com.jiv.ZarnuSoftwareManager";
    return path;
}

wxString GetImagesFolder()
{
    static const wxString folder = GetExecutableFolder() + platform::NativePath("updater_lib\\Common\\Images\\");
    return folder;
}

const wxString& GetToolFolder()
{
    static const wxString folder = GetExecutableFolder() + platform::NativePath("updater_lib\\Win\\");
    return folder;
}

const wxString& GetNurvInterfacePath()
{
    static const wxString path = GetToolFolder() + "NurvInterface.dll";
    return path;
}

wxString GetMerrowanFolder()
{
    const wxString folder = GetUserDataFolderPath() + "/Merrowan";
    if (IsUserDataFolderKnown()) {
        CreateFolderIfMissing(GetUserDataFolderPath());
        CreateFolderIfMissing(folder);
    }
    return folder;
}

wxString GetSelfUpdateStateFilePath()
{
    return GetUserDataFolderPath() + "/com.jiv.vyxselfupdate";
}

wxString GetExtractFolder()
{
    return GetUserDataFolderPath() + "/extract";
}

wxString GetSelfExtractorFolder()
{
    // Only the manager itself asks whether an installer of the manager started it.
    const wxString self = BaseName(ReadExeLink("/proc/self/exe"));
    if (!self.IsSameAs(kManagerExecutable, false) && !self.IsSameAs(kApplicationName, false))
        return wxString();

    const wxString parent = ReadExeLink("/proc/" + std::to_string(::getppid()) + "/exe");
    if (parent.empty())
        return wxString();
    if (!parent.EndsWith(kManagerExecutable) && !parent.EndsWith(kApplicationName))
        return wxString();
    return GetParentFolder(parent);
}

unsigned int GetFileSizeInMB(const wxString& file)
{
    struct stat st {};
    if (::stat(file.utf8_str(), &st) != 0)
        return 0;
    return static_cast<unsigned int>(static_cast<unsigned long long>(st.st_size) >> 20);
}

wxString GetSingleInstanceLockFolder()
{
    // The per-user temporary folder, as the lock of the system's temporary directory is.
    // When it cannot be used the lock stays inside the platform root all the same (the
    // library would otherwise take the home folder).
    wxString folder;
    {
        wxLogNull noLog;
        folder = platform::KnownFolderPath(platform::KnownFolder::Temp);
    }
    if (folder.empty() || !wxFileName::DirExists(folder) || ::access(folder.utf8_str(), W_OK | X_OK) != 0)
        folder = platform::RootFolder();
    return folder;
}
