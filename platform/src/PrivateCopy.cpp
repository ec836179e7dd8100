/*
 * Copies plain files into a fresh folder, private to this account, below a parent reached by the
 * checked walk, and removes such folders again. MakePrivateCopy opens and checks every source
 * first, then makes a randomly named 0700 folder and creates each file in it with O_EXCL, syncing
 * it. Any failure removes the folder and returns the failure kind, reason and file name in the
 * PrivateCopy. Removal re-walks the parent without making anything and deletes only folders this
 * account owns, never following links. Folders named with ProcessCopyPrefix can later be cleared
 * once their process has ended.
 */
#include "platform/PrivateCopy.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "PathWalk.h"
#include "platform/Files.h"

namespace platform {

using namespace pathwalk;

namespace {

// Bounds the recursion: deeper folders are not entered, and removing a folder that is still full
// then fails, leaving that branch in place.
constexpr int kMaxRemovalDepth = 64;

// A write or a folder refused for want of space, by the disk or the account's quota.
PrivateCopyFailure WriteFailure(int error)
{
    // EDQUOT is the account's quota running out.
    return error == ENOSPC || error == EDQUOT ? PrivateCopyFailure::NoSpace : PrivateCopyFailure::NotWritten;
}

// Sets all three fields and hands back the reason, so a caller can record it and use it in one
// step.
std::string Refused(PrivateCopy& copy, PrivateCopyFailure failure, const std::string& reason,
                    const std::string& name = std::string())
{
    copy.failure = failure;
    copy.failedName = name;
    return copy.reason = reason;
}

// The parent, walked and made as AdministratorFile.h walks, with this account trusted.
bool OpenParent(const std::string& parent, bool make, Descriptor& folder, std::string& reason)
{
    std::vector<std::string> parts;
    if (!SplitAbsolutePath(parent, parts, reason))
        return false;
    // This account's effective id is trusted beside root, so a parent inside its own home passes
    // the walk.
    const Step step = WalkFolders(parts, parts.size(), make, ::geteuid(), folder, reason);
    // Only a walk without make can end Absent; the reason then names the whole parent, not the
    // first missing part.
    if (step == Step::Absent)
        reason = parent + " does not exist";
    return step == Step::Opened;
}

// A folder below parent that did not exist before (mkdir fails on any entry of that name,
// a link included), opened and checked to be this account's alone.
bool MakeFreshFolder(int parent, const std::string& prefix, std::string& name, Descriptor& folder, std::string& reason,
                     int& error)
{
    // Names are prefix plus a random number below 10^12 ("run-" gives names like
    // "run-482019374551"), tried up to 16 times.
    std::mt19937_64 random(std::random_device{}());
    for (int attempt = 0; attempt < 16; ++attempt) {
        name = prefix + std::to_string(random() % 1000000000000ULL);
        if (::mkdirat(parent, name.c_str(), 0700) == 0)
            break;
        // Any error other than a taken name stops at once, keeping errno so the caller can tell a
        // full disk.
        if (errno != EEXIST) {
            error = errno;
            reason = "a folder cannot be made: " + std::string(strerror(errno));
            return false;
        }
        // Clearing the taken name means an empty name after the loop marks all 16 tries as taken.
        name.clear();
    }
    if (name.empty()) {
        reason = "no fresh folder name was found";
        return false;
    }
    folder.Reset(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    // Another owner, or any group or other permission bit, refuses the opened folder.
    if (folder.Get() < 0 || ::fstat(folder.Get(), &info) != 0 || info.st_uid != ::geteuid() ||
        (info.st_mode & 077) != 0) {
        reason = name + " is not this account's alone once made";
        return false;
    }
    return true;
}

// 0, or the errno of the read (negative) or write (positive) that failed.
int CopyBytes(int from, int to)
{
    // A 64 KiB buffer is reused for every chunk.
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t got = ::read(from, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        // The sign tells the two apart: a failed read gives -errno, a failed write errno, EIO when
        // WriteAll stops short without setting errno.
        if (got < 0)
            return -errno;
        if (got == 0)
            return 0;
        const std::string chunk(buffer.data(), static_cast<size_t>(got));
        errno = 0;
        if (WriteAll(to, chunk) != chunk.size())
            return errno != 0 ? errno : EIO;
    }
}

// A folder this account made, with everything below it: a program run from the copy may
// have made files, folders and links there. Links are removed, never followed.
void RemoveFolderBelow(int parent, const std::string& name, int depth = 0)
{
    // A link at name fails to open, so nothing below it is touched.
    const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    if (DIR* entries = ::fdopendir(fd)) {
        // All names are collected before any removal, so deleting entries cannot disturb readdir.
        std::vector<std::string> names;
        while (const dirent* entry = ::readdir(entries))
            if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
                names.push_back(entry->d_name);
        for (const std::string& entry : names) {
            struct stat info {};
            // Each entry is examined without following links: folders are entered through the
            // listed folder's descriptor, everything else (links included) is unlinked.
            if (::fstatat(::dirfd(entries), entry.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode)) {
                if (depth < kMaxRemovalDepth)
                    RemoveFolderBelow(::dirfd(entries), entry, depth + 1);
            } else {
                ::unlinkat(::dirfd(entries), entry.c_str(), 0);
            }
        }
        ::closedir(entries);
    } else {
        ::close(fd);
    }
    ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

// The same, only for a folder (not a link) this account owns.
void RemoveOwnFolderBelow(int parent, const std::string& name)
{
    struct stat info {};
    // Only a real folder owned by this account goes; a link or another account's folder with a
    // matching name stays.
    if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode) &&
        info.st_uid == ::geteuid())
        RemoveFolderBelow(parent, name);
}

// The names in a folder that start with prefix.
std::vector<std::string> NamesWithPrefix(int folder, const std::string& prefix)
{
    std::vector<std::string> names;
    // The parent descriptor is opened O_PATH by the walk and cannot be listed, and fdopendir would
    // take it over, so "." is opened afresh.
    const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* entries = listed >= 0 ? ::fdopendir(listed) : nullptr;
    if (!entries) {
        if (listed >= 0)
            ::close(listed);
        return names;
    }
    while (const dirent* entry = ::readdir(entries))
        if (std::string name = entry->d_name; name.compare(0, prefix.size(), prefix) == 0)
            names.push_back(name);
    ::closedir(entries);
    return names;
}

}  // namespace

PrivateCopy MakePrivateCopy(const std::string& source, const std::string& parent, const std::string& prefix,
                            const std::string& name)
{
    // The single-file form is the list form with one entry.
    return MakePrivateCopy(std::vector<PrivateCopySource>{{source, name}}, parent, prefix);
}

PrivateCopy MakePrivateCopy(const std::vector<PrivateCopySource>& files, const std::string& parent,
                            const std::string& prefix)
{
    PrivateCopy copy;
    Descriptor parentFolder;
    // An empty list is refused before any folder is made.
    if (files.empty()) {
        Refused(copy, PrivateCopyFailure::NotWritten, "no file to copy");
        return copy;
    }
    std::string walked;
    if (!OpenParent(parent, true, parentFolder, walked)) {
        Refused(copy, PrivateCopyFailure::UnsafePlace, walked);
        return copy;
    }

    // Every source is opened and checked before the folder exists, so a bad source leaves nothing
    // to clean up. O_NONBLOCK keeps the open of a FIFO from blocking; it is then refused as not a
    // plain file.
    std::vector<Descriptor> sources(files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string& source = files[i].source;
        sources[i].Reset(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat info {};
        if (sources[i].Get() < 0) {
            const int error = errno;
            if (error == ELOOP)
                Refused(copy, PrivateCopyFailure::SourceNotPlain, source + " is a symbolic link", files[i].name);
            else if (error == ENOENT)
                Refused(copy, PrivateCopyFailure::SourceMissing, source + " does not exist", files[i].name);
            else
                Refused(copy, PrivateCopyFailure::SourceUnread, source + " cannot be opened: " + strerror(error),
                        files[i].name);
            return copy;
        }
        if (::fstat(sources[i].Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
            Refused(copy, PrivateCopyFailure::SourceNotPlain, source + " is not a plain file", files[i].name);
            return copy;
        }
    }

    std::string folderName, reason;
    Descriptor folder;
    int error = 0;
    if (!MakeFreshFolder(parentFolder.Get(), prefix, folderName, folder, reason, error)) {
        // A name set here means mkdir succeeded but the check after it failed; the folder, still
        // empty, is removed.
        if (!folderName.empty())
            ::unlinkat(parentFolder.Get(), folderName.c_str(), AT_REMOVEDIR);
        // error is set only when mkdir failed for a reason other than a taken name, giving NoSpace
        // or NotWritten; a failed check or 16 taken names give UnsafePlace.
        Refused(copy, error != 0 ? WriteFailure(error) : PrivateCopyFailure::UnsafePlace, parent + ": " + reason);
        return copy;
    }
    const std::string made = parent + "/" + folderName;
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string& name = files[i].name;
        // O_EXCL with O_NOFOLLOW creates a new file here, never reusing an entry or following a
        // link.
        Descriptor to(::openat(folder.Get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
        // A failed open or fchmod gives its errno (positive); otherwise CopyBytes' signed code.
        // fchmod sets 0700 whatever the umask removed.
        int failed = to.Get() < 0 || ::fchmod(to.Get(), 0700) != 0 ? errno : CopyBytes(sources[i].Get(), to.Get());
        // The copy is synced before success is reported.
        if (failed == 0 && ::fsync(to.Get()) != 0)
            failed = errno;
        if (failed != 0) {
            // Nothing half copied stays: the folder goes with what it holds.
            RemoveFolderBelow(parentFolder.Get(), folderName);
            if (failed < 0)
                Refused(copy, PrivateCopyFailure::SourceUnread,
                        files[i].source + " cannot be read: " + strerror(-failed), name);
            else
                Refused(copy, WriteFailure(failed), made + "/" + name + " cannot be written: " + strerror(failed),
                        name);
            return copy;
        }
    }
    // folder and file are set only on success; file names the first entry's copy.
    copy.folder = made;
    copy.file = made + "/" + files.front().name;
    return copy;
}

void RemovePrivateCopy(const PrivateCopy& copy)
{
    // The folder's path is cut at its last slash into parent and name; the parent is walked
    // without make, so removal makes nothing.
    const size_t cut = copy.folder.rfind('/');
    Descriptor parentFolder;
    std::string reason;
    if (copy.Made() && cut != std::string::npos && OpenParent(copy.folder.substr(0, cut), false, parentFolder, reason))
        RemoveOwnFolderBelow(parentFolder.Get(), copy.folder.substr(cut + 1));
}

void RemovePrivateCopies(const std::string& parent, const std::string& prefix)
{
    Descriptor parentFolder;
    std::string reason;
    if (!OpenParent(parent, false, parentFolder, reason))
        return;
    for (const std::string& name : NamesWithPrefix(parentFolder.Get(), prefix))
        RemoveOwnFolderBelow(parentFolder.Get(), name);
}

std::string ProcessCopyPrefix(const std::string& prefix)
{
    // Prefix "copy-" in process 4021 gives "copy-4021-"; a copy made with it is then named like
    // "copy-4021-813".
    return prefix + std::to_string(::getpid()) + "-";
}

void RemoveAbandonedPrivateCopies(const std::string& parent, const std::string& prefix)
{
    Descriptor parentFolder;
    std::string reason;
    if (!OpenParent(parent, false, parentFolder, reason))
        return;
    for (const std::string& name : NamesWithPrefix(parentFolder.Get(), prefix)) {
        // <prefix><process id>-<random>: a name of another shape is no copy of this kind.
        const size_t dash = name.find('-', prefix.size());
        const std::string id = name.substr(prefix.size(), dash == std::string::npos ? 0 : dash - prefix.size());
        // At most nine digits, so std::stol and the cast to pid_t both hold the value.
        if (id.empty() || id.size() > 9 || id.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const pid_t process = static_cast<pid_t>(std::stol(id));
        // Signal 0 only asks whether the process exists; EPERM means it exists under another
        // account. This process's own copies are never removed here.
        const bool running = process == ::getpid() || ::kill(process, 0) == 0 || errno == EPERM;
        if (!running)
            RemoveOwnFolderBelow(parentFolder.Get(), name);
    }
}

}  // namespace platform
