/*
 * Finds the running executable's folder once, from the /proc/self/exe link, and builds named
 * folders under the user data folder, creating each one level deep at most once.
 * GetUserDataSubFolder keeps one mutex over a static per-name map, so callers on any thread share
 * the same cached strings. The references it returns stay valid for the process, because std::map
 * never moves its entries when more names are added.
 */
#include "GlobalUtils.h"

#include <climits>
#include <map>
#include <mutex>
#include <system_error>
#include <unistd.h>

#include <filesystem>

#include "ProgramFolders.h"

namespace {

// One level, only when missing; failures are left to the caller's later file access.
void CreateFolderIfMissing(const wxString& path)
{
    std::error_code ec;
    const std::filesystem::path native(std::string(path.utf8_str()));
    if (!std::filesystem::is_directory(native, ec))
        std::filesystem::create_directory(native, ec);
}

wxString ReadExecutableFolder()
{
    char buffer[PATH_MAX + 1];
    // readlink writes no terminating zero, so the returned length bounds the conversion. A failed
    // read gives an empty path with no slash, which falls back to the current directory.
    const ssize_t length = ::readlink("/proc/self/exe", buffer, PATH_MAX);
    wxString path = length > 0 ? wxString::FromUTF8(buffer, static_cast<size_t>(length)) : wxString();
    const size_t slash = path.find_last_of('/');
    if (slash == wxString::npos) {
        char cwd[PATH_MAX + 1];
        path = ::getcwd(cwd, sizeof cwd) ? wxString::FromUTF8(cwd) : wxString(".");
        return path.EndsWith("/") ? path : path + "/";
    }
    return path.Left(slash + 1);
}

}  // namespace

const wxString& GetExecutableFolder()
{
    static const wxString folder = ReadExecutableFolder();
    return folder;
}

const wxString& GetUserDataSubFolder(const wxString& name)
{
    static const wxString& userData = GetUserDataFolderPath();
    static std::mutex mutex;
    static bool userDataChecked = false;
    static std::map<wxString, wxString> cache;

    std::lock_guard<std::mutex> lock(mutex);
    if (!userDataChecked) {
        userDataChecked = true;
        if (IsUserDataFolderKnown())
            CreateFolderIfMissing(userData);
    }
    // operator[] inserts an empty string for a new name, so an empty entry marks that name's first
    // use.
    wxString& entry = cache[name];
    if (entry.empty()) {
        entry = userData + "/" + name + "/";
        if (IsUserDataFolderKnown())
            CreateFolderIfMissing(entry);
    }
    return entry;
}
