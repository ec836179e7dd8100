#pragma once
// What the tests of trusted paths plant and take away again: a link in place of an entry
// (the entry moved aside beside it), and steps that change a path's mode or owner (owners
// other than this account can only be made by root). Header only.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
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

}  // namespace zarnu::test
