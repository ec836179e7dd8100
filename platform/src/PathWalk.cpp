/*
 * Splits an absolute path into parts and opens it from "/" one folder at a time, each step
 * relative to the previous descriptor. A name swapped for a link after one step therefore cannot
 * redirect the later steps. Each entry is examined without following links, opened with
 * O_NOFOLLOW, then checked again through its own descriptor by FolderDistrust. Step reports the
 * end reached, a missing part, or a refusal whose reason names the path walked so far.
 */
#include "PathWalk.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>

namespace platform::pathwalk {

// Parts are appended to whatever parts already holds. Empty and "." parts are dropped, so
// "/a//./b/" gives {"a", "b"}, while "/" or "/." names nothing and fails.
bool SplitAbsolutePath(const std::string& path, std::vector<std::string>& parts, std::string& reason)
{
    if (path.empty() || path[0] != '/') {
        reason = "its path \"" + path + "\" is not absolute";
        return false;
    }
    size_t start = 1;
    // The loop runs while start <= size so the part after the last slash is taken: for "/a", end
    // is 2, part is "a", and start becomes 3.
    while (start <= path.size()) {
        const size_t end = std::min(path.find('/', start), path.size());
        const std::string part = path.substr(start, end - start);
        if (part == "..") {
            reason = "its path \"" + path + "\" climbs with \"..\"";
            return false;
        }
        if (!part.empty() && part != ".")
            parts.push_back(part);
        start = end + 1;
    }
    if (parts.empty()) {
        reason = "its path \"" + path + "\" names no file";
        return false;
    }
    return true;
}

std::string Owner(uid_t uid)
{
    return "user " + std::to_string(uid);
}

bool OthersMayWrite(mode_t mode)
{
    return (mode & (S_IWGRP | S_IWOTH)) != 0;
}

bool TrustedOwner(uid_t uid, uid_t alsoTrusted)
{
    // Root always passes, so an alsoTrusted of 0 adds no one.
    return uid == 0 || uid == alsoTrusted;
}

std::string TrustedOwners(uid_t alsoTrusted)
{
    return alsoTrusted == 0 ? std::string("root") : "root or " + Owner(alsoTrusted);
}

std::string FolderDistrust(const struct stat& info, const std::string& shown, uid_t alsoTrusted)
{
    if (!S_ISDIR(info.st_mode))
        return shown + " is not a folder";
    if (!TrustedOwner(info.st_uid, alsoTrusted))
        return shown + " belongs to " + Owner(info.st_uid) + ", not to " + TrustedOwners(alsoTrusted);
    // The sticky bit lets a folder others may write (0777 with it set) pass, because others then
    // cannot remove or rename entries they do not own.
    if (OthersMayWrite(info.st_mode) && !(info.st_mode & S_ISVTX))
        return shown + " may be written by others than " + TrustedOwners(alsoTrusted);
    return std::string();
}

Step OpenFolderBelow(int folder, const std::string& name, const std::string& shown, uid_t alsoTrusted,
                     Descriptor& opened, std::string& reason)
{
    struct stat info {};
    // Only a missing entry counts as Absent; any other error refuses the walk.
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return Step::Absent;
        reason = shown + " cannot be examined";
        return Step::Refused;
    }
    if (S_ISLNK(info.st_mode)) {
        reason = shown + " is a symbolic link";
        return Step::Refused;
    }
    // O_PATH: a folder others may search but not list (0711) is walked through all the same.
    opened.Reset(::openat(folder, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // The checks that count are made on the opened descriptor, since the entry may change between
    // fstatat and openat.
    if (opened.Get() < 0 || ::fstat(opened.Get(), &info) != 0) {
        reason = shown + " cannot be opened as a folder";
        return Step::Refused;
    }
    reason = FolderDistrust(info, shown, alsoTrusted);
    return reason.empty() ? Step::Opened : Step::Refused;
}

Step WalkFolders(const std::vector<std::string>& parts, size_t count, bool make, uid_t alsoTrusted, Descriptor& folder,
                 std::string& reason)
{
    // "/" itself must pass the same ownership and write checks.
    folder.Reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat info {};
    if (folder.Get() < 0 || ::fstat(folder.Get(), &info) != 0) {
        reason = "/ cannot be opened";
        return Step::Refused;
    }
    if (reason = FolderDistrust(info, "/", alsoTrusted); !reason.empty())
        return Step::Refused;
    std::string shown;
    for (size_t i = 0; i < count; ++i) {
        shown += "/" + parts[i];
        Descriptor next;
        Step step = OpenFolderBelow(folder.Get(), parts[i], shown, alsoTrusted, next, reason);
        // Missing folders are made 0755, which the umask may narrow. EEXIST is accepted when
        // another process made the folder meanwhile, and whatever stands there then is checked
        // like any other folder.
        if (step == Step::Absent && make) {
            if (::mkdirat(folder.Get(), parts[i].c_str(), 0755) != 0 && errno != EEXIST) {
                reason = shown + " cannot be made";
                return Step::Refused;
            }
            step = OpenFolderBelow(folder.Get(), parts[i], shown, alsoTrusted, next, reason);
        }
        if (step != Step::Opened)
            return step;
        // The descriptor moves into folder and the previous one closes; on refusal, folder stays
        // on the last folder that passed.
        folder.Reset(next.Release());
    }
    return Step::Opened;
}

}  // namespace platform::pathwalk
