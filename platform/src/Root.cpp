/*
 * Works out the folder that holds everything the platform makes, and maps drive letters and known
 * folders below it. RootFolder takes the root-setting environment variable, or a default under the
 * XDG data folder or HOME, makes it absolute, strips trailing slashes and creates the folder when
 * it is missing. DriveFolder puts one folder per lower-case drive letter under the root, and
 * GetKnownFolder and NativePath build their paths on it. SettleRootSetting and CheckRootSetting
 * read the same variable: the first rewrites a relative value as absolute, the second reports what
 * is wrong with it without ending the program. A known folder can be made to fail, either for this
 * process through SetKnownFolderFailure or through the "failing_known_folders" fact.
 */
#include "platform/Root.h"

#include <array>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>

#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

#include <json/value.h>
#include <wx/filename.h>

#include "platform/Facts.h"
#include "platform/Files.h"
#include "platform/Text.h"

namespace platform {
namespace {

// One failure flag per KnownFolder, indexed by the enumerator's value, so Tools has to stay the
// highest enumerator or the array is too short.
constexpr size_t kFolderCount = static_cast<size_t>(KnownFolder::Tools) + 1;
std::array<std::atomic<bool>, kFolderCount>& InProcessFailures()
{
    // A function-local static, so the flags are initialised once on first use from whichever
    // thread gets here first; value-initialisation starts every flag at false.
    static std::array<std::atomic<bool>, kFolderCount> failures{};
    return failures;
}

wxString DefaultRoot()
{
    // An unset or empty XDG_DATA_HOME falls back to HOME plus "/.local/share", and to "/tmp" when
    // HOME is unset too. For example, HOME=/home/u gives /home/u/.local/share followed by the
    // fixed folder name.
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    wxString base;
    if (dataHome && *dataHome)
        base = wxString::FromUTF8(dataHome);
    else {
        const char* home = std::getenv("HOME");
        base = wxString::FromUTF8(home && *home ? home : "/tmp") + "/.local/share";
    }
    return base + "/zarnu-platform";
}

bool FailsByFact(KnownFolder folder)
{
    // Only an array counts, and only its string entries are compared, against KnownFolderName. A
    // missing fact, or one of any other shape, fails nothing.
    const Json::Value failing = Fact("failing_known_folders");
    if (!failing.isArray())
        return false;
    for (const auto& name : failing)
        if (name.isString() && name.asString() == KnownFolderName(folder))
            return true;
    return false;
}

wxString RelativeToDriveC(KnownFolder folder)
{
    // The per-user folders sit under "Users/" plus the user name, relative to the drive C folder.
    const wxString profile = "Users/" + wxString::FromUTF8(UserName());
    switch (folder) {
    case KnownFolder::ProgramFiles: return "Program Files";
    case KnownFolder::ProgramFilesX86: return "Program Files (x86)";
    case KnownFolder::CommonAppData: return "ProgramData";
    case KnownFolder::UserProfile: return profile;
    case KnownFolder::RoamingAppData: return profile + "/AppData/Roaming";
    case KnownFolder::LocalAppData: return profile + "/AppData/Local";
    case KnownFolder::Temp: return profile + "/AppData/Local/Temp";
    case KnownFolder::Documents: return profile + "/Documents";
    case KnownFolder::Desktop: return profile + "/Desktop";
    case KnownFolder::Downloads: return profile + "/Downloads";
    case KnownFolder::Windows: return "Windows";
    case KnownFolder::System: return "Windows/System32";
    // Tools has no place under drive C and gives an empty text; GetKnownFolder builds Tools from
    // the root instead and never asks for it here.
    case KnownFolder::Tools: break;
    }
    return wxString();
}

wxString WithoutTrailingSlashes(wxString path)
{
    // A lone "/" is kept, so a root of "/" stays non-empty; "/a/b//" becomes "/a/b".
    while (path.length() > 1 && path.EndsWith("/"))
        path.RemoveLast();
    return path;
}

// The setting as an absolute path, from the current folder when relative; empty when the
// current folder cannot be read.
std::string AbsoluteSetting(const std::string& setting)
{
    // Empty and absolute settings come back unchanged.
    if (setting.empty() || setting[0] == '/')
        return setting;
    std::string folder(4096, '\0');
    // The current folder goes into a 4096-byte buffer. When getcwd fails, for example because the
    // folder has been removed or its path is longer than the buffer, the result is empty and the
    // caller has to deal with it.
    if (::getcwd(&folder[0], folder.size()) == nullptr)
        return std::string();
    // Cuts the buffer back to the text before its first null.
    folder.resize(std::char_traits<char>::length(folder.c_str()));
    return folder + "/" + setting;
}

[[noreturn]] void RefuseRootSetting(const char* why)
{
    // No folder of our choosing can stand in for the one named: nothing is made anywhere.
    std::fprintf(stderr, "ZARNU_PLATFORM_ROOT %s; the program ends without making or changing anything.\n", why);
    // std::_Exit runs no atexit handlers and flushes no streams, so the message is flushed by hand
    // first; the exit status is 2.
    std::fflush(stderr);
    std::_Exit(2);
}

}  // namespace

void SettleRootSetting()
{
    // Unset, empty and already absolute values are left alone. A relative value whose current
    // folder cannot be read is left relative too, and RootFolder refuses it later.
    const char* configured = std::getenv("ZARNU_PLATFORM_ROOT");
    if (!configured || *configured == '\0' || *configured == '/')
        return;
    const std::string absolute = AbsoluteSetting(configured);
    if (!absolute.empty())
        ::setenv("ZARNU_PLATFORM_ROOT", absolute.c_str(), 1);
}

RootSettingCheck CheckRootSetting()
{
    // The checks run in order (UTF-8, an existing folder, writable and searchable) and the first
    // that fails is recorded. When all of them pass, problem keeps the default that
    // RootSettingCheck gives it; bytes keeps the raw setting.
    RootSettingCheck check;
    const char* configured = std::getenv("ZARNU_PLATFORM_ROOT");
    if (!configured || *configured == '\0') {
        check.problem = RootSettingProblem::Unset;
        return check;
    }
    check.bytes = configured;
    // stat follows symbolic links, so a link to a folder passes the folder check.
    struct stat info {};
    if (!IsValidUtf8(check.bytes))
        check.problem = RootSettingProblem::NotUtf8;
    else if (::stat(configured, &info) != 0 || !S_ISDIR(info.st_mode))
        check.problem = RootSettingProblem::NotAFolder;
    else if (::access(configured, W_OK | X_OK) != 0)
        check.problem = RootSettingProblem::NotWritable;
    return check;
}

wxString RootFolder()
{
    // Asked for on every journal line and every registry and records look-up: the text
    // is converted once per setting, and the folder is checked with one stat.
    static std::mutex mutex;
    // The cache is keyed by the raw setting text. Converting the text, and refusing it, only
    // happen when the text differs from the last call. The default root is not cached and is
    // worked out again on every call.
    static std::string lastSetting;
    static wxString lastRoot;
    static std::string lastRootBytes;

    const char* configured = std::getenv("ZARNU_PLATFORM_ROOT");
    wxString root;
    std::string rootBytes;
    if (configured && *configured) {
        // The mutex covers the three cached strings. The copies into root and rootBytes are taken
        // while it is held, so another thread refilling the cache cannot leave them half-updated.
        std::lock_guard<std::mutex> hold(mutex);
        if (lastSetting != configured) {
            // Bytes, never a lossy conversion: a name that is not UTF-8 would read as empty,
            // and the tree would go under "/".
            if (!IsValidUtf8(configured))
                RefuseRootSetting("is not UTF-8");
            const std::string absolute = AbsoluteSetting(configured);
            if (absolute.empty())
                RefuseRootSetting("is relative and the current folder cannot be read");
            // For example, the relative setting "data//" with current folder /w becomes "/w/data".
            lastRoot = WithoutTrailingSlashes(wxString::FromUTF8(absolute));
            lastRootBytes = std::string(lastRoot.utf8_str());
            lastSetting = configured;
        }
        root = lastRoot;
        rootBytes = lastRootBytes;
    } else {
        root = WithoutTrailingSlashes(DefaultRoot());
        rootBytes = std::string(root.utf8_str());
    }
    struct stat info {};
    // The stat runs on every call, so a root removed while the program runs is made again.
    // MakeFolders' result is not checked, and the path is returned either way.
    if (::stat(rootBytes.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        MakeFolders(root);
    return root;
}

const char* KnownFolderName(KnownFolder folder)
{
    // These are the names that the "failing_known_folders" fact lists, so an entry there has to
    // match one of them exactly.
    switch (folder) {
    case KnownFolder::ProgramFiles: return "ProgramFiles";
    case KnownFolder::ProgramFilesX86: return "ProgramFilesX86";
    case KnownFolder::CommonAppData: return "CommonAppData";
    case KnownFolder::UserProfile: return "UserProfile";
    case KnownFolder::RoamingAppData: return "RoamingAppData";
    case KnownFolder::LocalAppData: return "LocalAppData";
    case KnownFolder::Temp: return "Temp";
    case KnownFolder::Documents: return "Documents";
    case KnownFolder::Desktop: return "Desktop";
    case KnownFolder::Downloads: return "Downloads";
    case KnownFolder::Windows: return "Windows";
    case KnownFolder::System: return "System";
    case KnownFolder::Tools: return "Tools";
    }
    return "";
}

bool GetKnownFolder(KnownFolder folder, wxString& path)
{
    // The path is cleared first, so a failure always leaves it empty. Both failure sources are
    // checked before any folder is made.
    path.clear();
    if (InProcessFailures()[static_cast<size_t>(folder)] || FailsByFact(folder))
        return false;
    const wxString result =
        folder == KnownFolder::Tools ? RootFolder() + "/tools" : DriveFolder('c') + "/" + RelativeToDriveC(folder);
    // A missing folder is created; false is returned only when it can be neither found nor made.
    if (!wxFileName::DirExists(result) && !MakeFolders(result))
        return false;
    path = result;
    return true;
}

wxString KnownFolderPath(KnownFolder folder)
{
    // The result of GetKnownFolder is dropped, so a failure shows up here as an empty path.
    wxString path;
    GetKnownFolder(folder, path);
    return path;
}

void SetKnownFolderFailure(KnownFolder folder, bool fail)
{
    InProcessFailures()[static_cast<size_t>(folder)] = fail;
}

wxString DriveFolder(wxChar letter)
{
    // The letter is lower-cased, so "C:" and "c:" share one folder; it is created when missing,
    // and its failure is not reported.
    const wxString folder = RootFolder() + "/" + wxString(wxTolower(letter));
    if (!wxFileName::DirExists(folder))
        MakeFolders(folder);
    return folder;
}

wxString NativePath(const wxString& windowsPath)
{
    // Wide literals: the package folder is asked for once per catalogue product, and a
    // narrow one is converted through the C library's locale each time.
    wxString path = windowsPath;
    // Backslashes become slashes first, so the drive test sees "/" after the colon.
    if (path.find(L'\\') != wxString::npos)
        path.Replace(wxS("\\"), wxS("/"));
    // Only "X:" alone, or "X:" followed by "/", is mapped. "C:\Windows\x" becomes the drive c
    // folder plus "/Windows/x", "C:" alone becomes the drive folder plus "/", and a drive-relative
    // "C:foo" is left as it is.
    if (path.length() >= 2 && wxIsalpha(path[0]) && path[1] == ':' && (path.length() == 2 || path[2] == '/')) {
        const wxString rest = path.Mid(2);
        path = DriveFolder(path[0]) + (rest.empty() ? wxString(wxS("/")) : rest);
    }
    return path;
}

}  // namespace platform
