// Where a child's program is found, and the environment every child gets.
#include "platform/Process.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/filename.h>

#include "platform/Files.h"
#include "platform/Root.h"

extern char** environ;

namespace platform {
namespace {

const char* const kSystemPath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

bool IsRunnableFile(const wxString& path)
{
    struct stat info;
    const wxScopedCharBuffer native = path.utf8_str();
    if (::stat(native.data(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    // Without the exec bit the file still runs through its interpreter, so reading is enough.
    return ::access(native.data(), X_OK) == 0 || ::access(native.data(), R_OK) == 0;
}

wxString CurrentFolder()
{
    char buffer[PATH_MAX];
    return ::getcwd(buffer, sizeof buffer) ? wxString::FromUTF8(buffer) : wxString();
}

wxString FolderOf(const wxString& path)
{
    const int slash = path.Find('/', true);
    return slash == wxNOT_FOUND ? wxString() : path.Left(slash == 0 ? 1 : slash);
}

wxString Join(const wxString& folder, const wxString& name)
{
    if (folder.empty())
        return wxString();
    return folder.EndsWith("/") ? folder + name : folder + "/" + name;
}

bool HasExtension(const wxString& name)
{
    const wxString base = name.AfterLast('/');
    return base.Find('.') != wxNOT_FOUND;
}

// The first runnable file of the name (or, for a name without extension, name.exe)
// in the folders, in order.
wxString SearchFolders(const wxString& name, const std::vector<wxString>& folders)
{
    for (const auto& folder : folders) {
        const wxString candidate = Join(folder, name);
        if (!candidate.empty() && IsRunnableFile(candidate))
            return candidate;
        if (!HasExtension(name)) {
            const wxString withExe = candidate + ".exe";
            if (!candidate.empty() && IsRunnableFile(withExe))
                return withExe;
        }
    }
    return wxString();
}

wxString Search(const wxString& name, const wxString& workingFolder)
{
    const wxString working = workingFolder.empty() ? CurrentFolder() : workingFolder;
    const wxString exeFolder = FolderOf(OwnExecutablePath());
    if (name.StartsWith("/")) {
        if (IsRunnableFile(name))
            return name;
        if (!HasExtension(name) && IsRunnableFile(name + ".exe"))
            return name + ".exe";
        return wxString();
    }
    std::vector<wxString> folders{exeFolder, working};
    if (name.Find('/') == wxNOT_FOUND) {
        const wxArrayString path = wxSplit(ChildSearchPath(), ':', 0);
        for (const auto& entry : path)
            if (!entry.empty())
                folders.push_back(entry);
    }
    return SearchFolders(name, folders);
}

bool StartsWith(const char* entry, const char* prefix)
{
    return std::strncmp(entry, prefix, std::strlen(prefix)) == 0;
}

// What a child of the desktop session needs beyond the rest: the session bus (notifications,
// the browser's single instance) and the display server of a Wayland session.
bool SessionVariable(const char* entry)
{
    for (const char* prefix : {"DBUS_SESSION_BUS_ADDRESS=", "WAYLAND_DISPLAY=", "DESKTOP_SESSION="})
        if (StartsWith(entry, prefix))
            return true;
    return false;
}

bool PassedThrough(const char* entry)
{
    static const char* const exact[] = {"DISPLAY=", "XAUTHORITY=", "LANG=", "LANGUAGE="};
    for (const char* prefix : exact)
        if (std::strncmp(entry, prefix, std::strlen(prefix)) == 0)
            return true;
    if (std::strncmp(entry, "LC_", 3) == 0)
        return true;
    if (std::strncmp(entry, "ZARNU_", 6) == 0)
        return std::strncmp(entry, "ZARNU_PLATFORM_ROOT=", 20) != 0;  // set from the root itself
    if (std::strncmp(entry, "XDG_", 4) == 0) {
        for (const char* home : {"XDG_CONFIG_HOME=", "XDG_CACHE_HOME=", "XDG_DATA_HOME=", "XDG_STATE_HOME="})
            if (std::strncmp(entry, home, std::strlen(home)) == 0)
                return false;  // chosen inside the root below
        return true;
    }
    return false;
}

}  // namespace

wxString OwnExecutablePath()
{
    static const wxString path = [] {
        char buffer[PATH_MAX];
        const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
        return length > 0 ? wxString::FromUTF8(buffer, static_cast<size_t>(length)) : wxString();
    }();
    return path;
}

wxString ChildSearchPath()
{
    const wxString tools = KnownFolderPath(KnownFolder::Tools);
    return tools.empty() ? wxString(kSystemPath) : tools + ":" + kSystemPath;
}

wxString FindProgram(const wxString& program, const wxString& workingFolder)
{
    const wxString name = NativePath(program);
    if (name.empty() || name.EndsWith("/"))
        return wxString();
    wxString found = Search(name, workingFolder);
    if (found.empty() && name.length() > 4 && name.Right(4).Lower() == ".exe")
        found = Search(name.Left(name.length() - 4), workingFolder);
    if (found.empty())
        return found;
    wxFileName absolute(found);
    absolute.MakeAbsolute();
    return absolute.GetFullPath();
}

std::vector<std::string> ChildEnvironment(ChildSession session)
{
    std::vector<std::string> environment;
    auto set = [&environment](const char* name, const wxString& value) {
        environment.push_back(std::string(name) + "=" + std::string(value.utf8_str()));
    };
    const wxString root = RootFolder();
    set("ZARNU_PLATFORM_ROOT", root);
    const wxString temp = KnownFolderPath(KnownFolder::Temp);
    if (!temp.empty()) {
        set("TEMP", temp);
        set("TMP", temp);
        set("TMPDIR", temp);
    }
    wxString profile = KnownFolderPath(KnownFolder::UserProfile);
    if (profile.empty())
        profile = root;
    set("HOME", profile);
    set("PATH", ChildSearchPath());
    // Every curl starts with -q (Resolve), which keeps it from reading any curlrc; an empty
    // one of ours in CURL_HOME also ends the search of a curl started some other way.
    const wxString curlHome = root + "/curl-home";
    if (!wxFileName::FileExists(curlHome + "/.curlrc")) {
        MakeFolders(curlHome);
        AtomicWriteFile(curlHome + "/.curlrc", std::string());
    }
    set("CURL_HOME", curlHome);

    // The per-user XDG folders stay inside the root: nothing of the real user's
    // configuration (a curlrc there included) reaches a child, nothing is written outside.
    const struct {
        const char* name;
        const char* fallback;
    } homes[] = {
        {"XDG_CONFIG_HOME", "/.config"},
        {"XDG_CACHE_HOME", "/.cache"},
        {"XDG_DATA_HOME", "/.local/share"},
        {"XDG_STATE_HOME", "/.local/state"},
    };
    for (const auto& home : homes) {
        const char* current = std::getenv(home.name);
        const wxString value = current ? wxString::FromUTF8(current) : wxString();
        set(home.name, value.StartsWith(root + "/") ? value : profile + home.fallback);
    }

    for (char** entry = environ; entry && *entry; ++entry)
        if (PassedThrough(*entry) || (session == ChildSession::Desktop && SessionVariable(*entry)))
            environment.emplace_back(*entry);

    // X clients look for ~/.Xauthority when XAUTHORITY is unset; HOME moved, so name it.
    const char* display = std::getenv("DISPLAY");
    const char* home = std::getenv("HOME");
    if (display && *display && !std::getenv("XAUTHORITY") && home && *home) {
        const std::string authority = std::string(home) + "/.Xauthority";
        if (::access(authority.c_str(), R_OK) == 0)
            environment.push_back("XAUTHORITY=" + authority);
    }
    return environment;
}

}  // namespace platform
