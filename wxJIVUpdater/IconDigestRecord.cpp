#include "IconDigestRecord.h"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "MetadataSignature.h"
#include "ProgramFolders.h"
#include "platform/Files.h"

namespace {

std::atomic<uint64_t> g_digestsTaken{0};

const char kRecordFileName[] = "records";

int64_t Nanoseconds(const timespec& time)
{
    return static_cast<int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

// What a record says of the file and its digest: one line without the icon's name.
std::string RecordLine(const struct stat& info, const std::string& sha256)
{
    char line[256];
    std::snprintf(line, sizeof line, "%s %llu %llu %lld %lld %lld", sha256.c_str(),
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

// The records' folder, made private once per process; empty when it cannot be.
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

// The whole file, when it is a regular file of this user that no one else may write and
// within its bound; empty otherwise.
std::string ReadOwnFile(const wxString& path)
{
    const int fd = ::open(path.utf8_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::string();
    std::string bytes;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
        (info.st_mode & (S_IWGRP | S_IWOTH)) == 0 && info.st_size <= kIconRecordFileMaxBytes) {
        bytes.reserve(static_cast<size_t>(info.st_size));
        // A file that failed to read, or grew past its bound since, holds no records.
        if (!platform::ReadOpenFile(fd, bytes) || static_cast<int64_t>(bytes.size()) > kIconRecordFileMaxBytes)
            bytes.clear();
    }
    ::close(fd);
    return bytes;
}

// "<sha256> <dev> <ino> <size> <mtime> <ctime> <name>": six fields of digits and hex, then
// the name. False for anything else (a torn last line).
bool ParseRecord(const std::string& line, std::string& name, std::string& record)
{
    size_t at = 0;
    for (int field = 0; field < 6; ++field) {
        const size_t end = line.find(' ', at);
        if (end == std::string::npos || end == at)
            return false;
        for (size_t i = at; i < end; ++i) {
            const char c = line[i];
            const bool digit = c >= '0' && c <= '9';
            if (field == 0 ? !(digit || (c >= 'a' && c <= 'f')) : !(digit || (c == '-' && i == at)))
                return false;
        }
        if (field == 0 && end - at != 64)
            return false;
        at = end + 1;
    }
    if (at >= line.size())
        return false;
    record = line.substr(0, at - 1);
    name = line.substr(at);
    return true;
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

// The files of the earlier form, one per icon, beside the records file.
void RemoveOtherFiles(const wxString& folder)
{
    DIR* dir = ::opendir(folder.utf8_str());
    if (!dir)
        return;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != ".." && name.compare(0, sizeof kRecordFileName - 1, kRecordFileName) != 0)
            names.push_back(name);
    }
    ::closedir(dir);
    const std::string base(folder.utf8_str());
    for (const std::string& name : names)
        ::unlink((base + "/" + name).c_str());
}

}  // namespace

wxString IconRecordFilePath()
{
    const wxString& folder = RecordFolder();
    return folder.empty() ? wxString() : folder + wxS("/") + kRecordFileName;
}

void IconDigestRecords::Load()
{
    m_loaded = true;
    m_file = IconRecordFilePath();
    if (m_file.empty())
        return;
    const std::string bytes = ReadOwnFile(m_file);
    size_t at = 0;
    while (at < bytes.size()) {
        const size_t end = bytes.find('\n', at);
        if (end == std::string::npos)
            break;  // a torn last line
        std::string name, record;
        if (ParseRecord(bytes.substr(at, end - at), name, record))
            m_records[name].line = std::move(record);
        at = end + 1;
    }
}

bool IconDigestRecords::IconMatchesSha256(const wxString& path, const wxString& sha256)
{
    const std::string expected = LowerHex(sha256);
    if (expected.empty())
        return false;
    if (!m_loaded)
        Load();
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
    const std::string name(path.AfterLast('/').utf8_str());
    const bool recordable = !m_file.empty() && !name.empty() && name.find('\n') == std::string::npos;
    const std::string line = RecordLine(before, expected);
    const auto known = m_records.find(name);
    if (recordable && known != m_records.end() && known->second.line == line) {
        known->second.seen = true;
        ::close(fd);
        return true;
    }
    const bool matches = HashOpenFile(fd) == expected;
    struct stat after {};
    const bool unchanged = ::fstat(fd, &after) == 0 && SameState(before, after);
    ::close(fd);
    const int64_t margin = std::chrono::nanoseconds(kIconRecordMargin).count();
    if (recordable) {
        if (matches && unchanged && Nanoseconds(before.st_ctim) + margin < Nanoseconds(lookedAt)) {
            m_records[name] = Record{line, true};
            m_changed = true;
        } else if (known != m_records.end()) {
            m_records.erase(known);
            m_changed = true;
        }
    }
    return matches && unchanged;
}

void IconDigestRecords::Save(Unseen unseen)
{
    if (!m_loaded || m_file.empty())
        return;
    std::string text;
    for (const auto& [name, record] : m_records) {
        if (!record.seen && unseen == Unseen::Drop) {
            m_changed = true;  // an icon this check did not look at: its record goes
            continue;
        }
        text += record.line;
        text += ' ';
        text += name;
        text += '\n';
    }
    if (!m_changed)
        return;
    // The write keeps the mode of the file it replaces: one that is not the user's private
    // file goes first, so that the new one is made as such.
    struct stat info {};
    if (::lstat(m_file.utf8_str(), &info) == 0 &&
        (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 0077) != 0))
        ::unlink(m_file.utf8_str());
    // A record lost to a crash costs one hash at the next check, nothing more: it is not
    // waited onto the disk.
    platform::AtomicWriteFile(m_file, text, 0600, platform::WriteFlush::Deferred);
    RemoveOtherFiles(RecordFolder());
    m_changed = false;
}

uint64_t IconDigestsTaken()
{
    return g_digestsTaken.load(std::memory_order_relaxed);
}
