/*
 * Reads and writes files whose bytes are only believed when the file and the folders above it pass
 * the owner and write-right checks, with alsoTrusted or owner as the one extra owner besides root.
 * Reading splits the absolute path, walks its folders with WalkFolders, opens the last name
 * without following links and judges the opened descriptor before reading it. Writing walks to the
 * folder above the file's own, creating missing ones, reclaims the file's folder with
 * TakeBackFolder, writes a temporary file beside the target and renames it over the name, so
 * readers see the old bytes or the new ones, never a mix.
 */
#include "platform/AdministratorFile.h"

#include <cerrno>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/Files.h"
#include "PathWalk.h"

namespace platform {

using namespace pathwalk;

namespace {

// Returns why the opened file cannot be believed, or an empty string when it passes; the checks
// run in order and the first failure decides, so a folder is reported as not a plain file before
// its owner is looked at.
std::string FileDistrust(const struct stat& info, const std::string& shown, off_t sizeLimit, uid_t alsoTrusted)
{
    if (!S_ISREG(info.st_mode))
        return shown + " is not a plain file";
    if (!TrustedOwner(info.st_uid, alsoTrusted))
        return shown + " belongs to " + Owner(info.st_uid) + ", not to " + TrustedOwners(alsoTrusted);
    if (OthersMayWrite(info.st_mode))
        return shown + " may be written by others than " + TrustedOwners(alsoTrusted);
    if (info.st_size > sizeLimit)
        return shown + " is larger than " + std::to_string(sizeLimit) + " bytes";
    return std::string();
}

// Root's files go to root's group; another owner keeps the group its file was made with.
gid_t GroupOf(uid_t owner)
{
    // fchown reads (gid_t)-1 as leave the group unchanged.
    return owner == 0 ? 0 : static_cast<gid_t>(-1);
}

// Reads exactly size bytes; reaching the end of the file sooner fails, so a file that shrank after
// its fstat is refused rather than returned short. Interrupted reads are retried.
bool ReadAll(int fd, std::string& bytes, off_t size)
{
    bytes.resize(static_cast<size_t>(size));
    size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

// Makes the file's own folder its writer's again: a link or other entry in its place
// removed, a folder with wider rights (root: also of another owner) made the owner's and
// 0755. A folder of root's that passes stays as it is for another writer.
bool TakeBackFolder(int parent, const std::string& name, const std::string& shown, uid_t owner, Descriptor& folder,
                    std::string& reason)
{
    struct stat info {};
    // An entry that is not a folder, a symbolic link included since links are not followed, is
    // deleted so that mkdirat can put a real folder in its place.
    if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(info.st_mode) &&
        ::unlinkat(parent, name.c_str(), 0) != 0) {
        reason = shown + " is in the way and cannot be removed";
        return false;
    }
    // EEXIST means a folder is already there; the checks below judge it.
    if (::mkdirat(parent, name.c_str(), 0755) != 0 && errno != EEXIST) {
        reason = shown + " cannot be made";
        return false;
    }
    // O_NOFOLLOW with O_DIRECTORY makes the open fail if the name was swapped for a link or a file
    // after mkdirat; every later step works on this descriptor, not on the name.
    folder.Reset(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.Get() < 0 || ::fstat(folder.Get(), &info) != 0) {
        reason = shown + " cannot be opened as a folder";
        return false;
    }
    // Only root or the folder's current owner can change its owner and mode; otherwise the folder
    // is left as it is and FolderDistrust alone decides. The second fstat gives FolderDistrust the
    // state after the change.
    if ((IsMachineAdministrator() || info.st_uid == ::geteuid()) &&
        (::fchown(folder.Get(), owner, GroupOf(owner)) != 0 || ::fchmod(folder.Get(), 0755) != 0 ||
         ::fstat(folder.Get(), &info) != 0)) {
        reason = shown + " cannot be made " + (owner == 0 ? std::string("root") : Owner(owner)) + "'s";
        return false;
    }
    reason = FolderDistrust(info, shown, owner);
    return reason.empty();
}

}  // namespace

bool IsMachineAdministrator()
{
    return ::geteuid() == 0;
}

AdministratorFile ReadAdministratorFile(const std::string& path, off_t sizeLimit, uid_t alsoTrusted)
{
    AdministratorFile result;
    std::vector<std::string> parts;
    Descriptor folder;
    // Marks the result Untrusted and returns a copy of it; reason is taken by value, so passing
    // result.reason copies it before it is moved back in.
    const auto refuse = [&result](std::string reason) {
        result.state = AdministratorFileState::Untrusted;
        result.reason = std::move(reason);
        return result;
    };
    if (!SplitAbsolutePath(path, parts, result.reason))
        return refuse(result.reason);
    // Walks every part but the last, which is the file name; create is false, so a missing folder
    // gives Absent instead of a new folder.
    switch (WalkFolders(parts, parts.size() - 1, false, alsoTrusted, folder, result.reason)) {
    // A missing folder is not a refusal: the result is returned without being marked Untrusted or
    // Trusted here.
    case Step::Absent: return result;
    case Step::Refused: return refuse(result.reason);
    case Step::Opened: break;
    }
    struct stat info {};
    // A missing file takes the same absent path as a missing folder.
    if (::fstatat(folder.Get(), parts.back().c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? result : refuse(path + " cannot be examined");
    if (S_ISLNK(info.st_mode))
        return refuse(path + " is a symbolic link");
    // Judged by what was opened, not by what the name held a moment before.
    Descriptor file(::openat(folder.Get(), parts.back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    // O_NONBLOCK lets a FIFO at the name open at once instead of waiting for a writer; this fstat
    // then shows it is no plain file and FileDistrust refuses it.
    if (file.Get() < 0 || ::fstat(file.Get(), &info) != 0)
        return refuse(path + " cannot be opened as a plain file");
    if (std::string distrust = FileDistrust(info, path, sizeLimit, alsoTrusted); !distrust.empty())
        return refuse(distrust);
    // The size comes from the opened file's fstat, which FileDistrust has already held to
    // sizeLimit.
    if (!ReadAll(file.Get(), result.bytes, info.st_size))
        return refuse(path + " cannot be read");
    result.state = AdministratorFileState::Trusted;
    return result;
}

bool WriteAdministratorFile(const std::string& path, const std::string& bytes, std::string& reason, uid_t owner)
{
    // Root may write for any owner; anyone else only for themselves, and never for root.
    if (!IsMachineAdministrator() && (owner == 0 || ::geteuid() != owner)) {
        reason = "only " + TrustedOwners(owner) + " may write " + path;
        return false;
    }
    std::vector<std::string> parts;
    if (!SplitAbsolutePath(path, parts, reason))
        return false;
    Descriptor parent;
    Descriptor folder;
    // A file directly under / has no folder of its own for TakeBackFolder to reclaim.
    if (parts.size() < 2) {
        reason = path + " has no folder of its own";
        return false;
    }
    // Opens, creating where missing, the folder above the file's own: for /a/b/f.conf it walks one
    // part and opens /a, leaving b to TakeBackFolder.
    if (WalkFolders(parts, parts.size() - 2, true, owner, parent, reason) != Step::Opened)
        return false;
    std::string shown;
    // The folder's path for messages, e.g. "/a/b" for /a/b/f.conf.
    for (size_t i = 0; i + 1 < parts.size(); ++i)
        shown += "/" + parts[i];
    if (!TakeBackFolder(parent.Get(), parts[parts.size() - 2], shown, owner, folder, reason))
        return false;

    std::mt19937_64 random(std::random_device{}());
    std::string temporary;
    Descriptor file;
    // Up to 16 random names are tried with O_EXCL, so an entry already at a name is never opened;
    // when all 16 are taken, the write fails.
    for (int attempt = 0; attempt < 16 && file.Get() < 0; ++attempt) {
        temporary = "." + parts.back() + "." + std::to_string(random() % 1000000000ULL) + ".tmp";
        file.Reset(
            ::openat(folder.Get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    }
    const bool created = file.Get() >= 0;
    // The mode is set again because the umask may have narrowed 0644 at openat; the chain stops at
    // the first step that fails.
    const bool written = created && ::fchown(file.Get(), owner, GroupOf(owner)) == 0 &&
                         ::fchmod(file.Get(), 0644) == 0 && WriteAll(file.Get(), bytes) == bytes.size() &&
                         ::fsync(file.Get()) == 0;
    // The descriptor is closed before the rename and before any cleanup.
    file.Reset(-1);
    // A failed rename leaves the target as it was; the temporary name is removed only when this
    // call created it.
    if (!written || ::renameat(folder.Get(), temporary.c_str(), folder.Get(), parts.back().c_str()) != 0) {
        if (created)
            ::unlinkat(folder.Get(), temporary.c_str(), 0);
        reason = path + " cannot be written";
        return false;
    }
    ::fsync(folder.Get());
    // The folder was synced just before so that the rename itself survives a crash; that sync's
    // result does not change the outcome.
    return true;
}

}  // namespace platform
