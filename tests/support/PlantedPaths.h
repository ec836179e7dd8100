#pragma once
// What the tests of trusted paths plant and take away again: a link in place of an entry
// (the entry moved aside beside it), and steps that change a path's mode or owner (owners
// other than this account can only be made by root); and what a folder holds, to show that
// nothing in it was changed. Header only.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>

namespace zarnu::test {

// The entry at path moved aside and a link to it put in its place.
inline void LinkInPlaceOf(const std::string& path)
{
    std::rename(path.c_str(), (path + ".real").c_str());
    ::symlink((path + ".real").c_str(), path.c_str());
}

inline void UndoLink(const std::string& path)
{
    ::unlink(path.c_str());
    std::rename((path + ".real").c_str(), path.c_str());
}

// The same as steps of a table.
inline std::function<void()> LinkStep(const std::string& path)
{
    return [=] { LinkInPlaceOf(path); };
}

inline std::function<void()> UndoLinkStep(const std::string& path)
{
    return [=] { UndoLink(path); };
}

inline std::function<void()> ModeStep(const std::string& path, mode_t mode)
{
    return [=] { ::chmod(path.c_str(), mode); };
}

inline std::function<void()> OwnerStep(const std::string& path, uid_t owner)
{
    return [=] { [[maybe_unused]] const int changed = ::chown(path.c_str(), owner, owner); };
}

// Every entry below folder by its path relative to it, with its kind and mode and its bytes
// (a link's target; a folder's entries are listed by their own paths), never through a link.
inline std::map<std::string, std::string> FolderSnapshot(const std::string& folder, const std::string& below = "")
{
    std::map<std::string, std::string> entries;
    DIR* listing = ::opendir((folder + below).c_str());
    if (!listing)
        return entries;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string relative = below + "/" + name;
        const std::string path = folder + relative;
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0)
            continue;
        std::string& said = entries[relative];
        said = std::to_string(info.st_mode) + " ";
        if (S_ISLNK(info.st_mode)) {
            char target[4096] = {};
            said += std::string(
                target, static_cast<size_t>(std::max<ssize_t>(0, ::readlink(path.c_str(), target, sizeof target))));
        } else if (S_ISDIR(info.st_mode)) {
            for (auto& [inner, what] : FolderSnapshot(folder, relative))
                entries[inner] = what;
        } else {
            std::ostringstream bytes;
            bytes << std::ifstream(path, std::ios::binary).rdbuf();
            said += bytes.str();
        }
    }
    ::closedir(listing);
    return entries;
}

}  // namespace zarnu::test
