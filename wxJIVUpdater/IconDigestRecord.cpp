#include "IconDigestRecord.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "MetadataSignature.h"
#include "ProgramFolders.h"
#include "platform/Files.h"

namespace {

std::atomic<uint64_t> g_digestsTaken{0};

int64_t Nanoseconds(const timespec& time)
{
    return static_cast<int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

// What a record says of the file and its digest: one line.
std::string RecordLine(const struct stat& info, const std::string& sha256)
{
    char line[256];
    std::snprintf(line, sizeof line, "%s %llu %llu %lld %lld %lld\n", sha256.c_str(),
                  static_cast<unsigned long long>(info.st_dev), static_cast<unsigned long long>(info.st_ino),
                  static_cast<long long>(info.st_size), static_cast<long long>(Nanoseconds(info.st_mtim)),
                  static_cast<long long>(Nanoseconds(info.st_ctim)));
    return line;
}

bool SameState(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           Nanoseconds(a.st_mtim) == Nanoseconds(b.st_mtim) && Nanoseconds(a.st_ctim) == Nanoseconds(b.st_ctim);
}

// The records' folder, made private once per process; empty when it cannot be (then every
// kept icon is hashed at every check).
const wxString& RecordFolder()
{
    static std::once_flag once;
    static wxString folder;
    std::call_once(once, [] {
        if (!IsUserDataFolderKnown())
            return;
        const wxString candidate = GetUserDataFolderPath() + wxS("/IconChecks");
        if (platform::MakePrivateFolder(candidate))
            folder = candidate;
    });
    return folder;
}

wxString RecordPath(const wxString& iconPath)
{
    const wxString& folder = RecordFolder();
    return folder.empty() ? wxString() : folder + wxS("/") + iconPath.AfterLast('/');
}

std::string ReadRecord(const wxString& recordPath)
{
    const int fd = ::open(recordPath.utf8_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::string();
    char bytes[256];
    const ssize_t got = ::read(fd, bytes, sizeof bytes);
    ::close(fd);
    return got > 0 ? std::string(bytes, static_cast<size_t>(got)) : std::string();
}

std::string HashOpenFile(int fd)
{
    g_digestsTaken.fetch_add(1, std::memory_order_relaxed);
    return Sha256OfOpenFile(fd);
}

std::string LowerHex(const wxString& hex)
{
    std::string lower(hex.utf8_str());
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

}  // namespace

bool IconMatchesSha256(const wxString& path, const wxString& sha256)
{
    const std::string expected = LowerHex(sha256);
    if (expected.empty())
        return false;
    timespec lookedAt{};
    ::clock_gettime(CLOCK_REALTIME, &lookedAt);
    const int fd = ::open(path.utf8_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat before {};
    if (::fstat(fd, &before) != 0 || !S_ISREG(before.st_mode)) {
        ::close(fd);
        return false;
    }
    const wxString recordPath = RecordPath(path);
    const std::string line = RecordLine(before, expected);
    if (!recordPath.empty() && ReadRecord(recordPath) == line) {
        ::close(fd);
        return true;
    }
    const bool matches = HashOpenFile(fd) == expected;
    struct stat after {};
    const bool unchanged = ::fstat(fd, &after) == 0 && SameState(before, after);
    ::close(fd);
    const int64_t margin = std::chrono::nanoseconds(kIconRecordMargin).count();
    if (matches && unchanged && !recordPath.empty() && Nanoseconds(before.st_ctim) + margin < Nanoseconds(lookedAt)) {
        // A record lost to a crash costs one hash at the next check, nothing more: it is not
        // waited onto the disk.
        platform::AtomicWriteFile(recordPath, line, 0600, platform::WriteFlush::Deferred);
    } else if (!matches && !recordPath.empty()) {
        ::unlink(recordPath.utf8_str());
    }
    return matches && unchanged;
}

uint64_t IconDigestsTaken()
{
    return g_digestsTaken.load(std::memory_order_relaxed);
}
