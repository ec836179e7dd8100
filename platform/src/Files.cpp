#include "platform/Files.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <string>
#include <vector>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/filename.h>
#include <wx/log.h>

namespace platform {

bool ReadWholeFile(const wxString& path, std::string& bytes)
{
    bytes.clear();
    const int fd = ::open(path.utf8_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ReadOpenFile(fd, bytes);
    ::close(fd);
    return ok;
}

bool ReadOpenFile(int fd, std::string& bytes)
{
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got == 0)
            return true;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.append(buffer, static_cast<size_t>(got));
    }
}

size_t WriteAll(int fd, const std::string& bytes)
{
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += static_cast<size_t>(n);
    }
    return written;
}

bool AtomicWriteFile(const wxString& path, const std::string& bytes, int newFileMode, WriteFlush flush)
{
    const std::string target(path.utf8_str());
    // Keep the mode of the regular file we replace; a link's target says nothing about
    // the file that takes the link's place.
    struct stat old {};
    const mode_t mode = ::lstat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)
                            ? (old.st_mode & 07777)
                            : static_cast<mode_t>(newFileMode & 07777);
    std::string temp = target + ".tmp.XXXXXX";
    // mkostemp creates a new name exclusively with mode 0600; the final mode is set
    // before the first byte is written.
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = ::fchmod(fd, mode) == 0;
    if (ok)
        ok = WriteAll(fd, bytes) == bytes.size();
    if (ok && flush == WriteFlush::BeforeRename && ::fsync(fd) != 0)
        ok = false;
    if (::close(fd) != 0)
        ok = false;
    // rename replaces whatever entry holds the name (a symbolic link included).
    if (ok && ::rename(temp.c_str(), target.c_str()) != 0)
        ok = false;
    if (!ok)
        ::unlink(temp.c_str());
    return ok;
}

bool FlushFile(const wxString& path)
{
    const std::string name(path.utf8_str());
    const int fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    const size_t slash = name.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return false;
    if (::fsync(dir) != 0)
        ok = false;
    ::close(dir);
    return ok;
}

int CreateNewFile(const wxString& path, int mode)
{
    return ::open(path.utf8_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  static_cast<mode_t>(mode & 07777));
}

bool PrepareOwnFile(const wxString& path, int mode)
{
    const std::string name(path.utf8_str());
    struct stat st {};
    if (::lstat(name.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return false;
        if (S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1)
            return true;
        if (::unlink(name.c_str()) != 0)
            return false;
    } else if (errno != ENOENT) {
        return false;
    }
    const int fd = CreateNewFile(path, mode);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

bool IsOwnSingleLinkFile(int fd)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1;
}

int OpenOwnFileToAppend(const std::string& path, int mode)
{
    // O_NONBLOCK: a FIFO planted at the path must not hold the open (it has no effect on
    // the writes to a regular file).
    const mode_t fileMode = static_cast<mode_t>(mode & 07777);
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, fileMode);
    if (fd >= 0) {
        if (IsOwnSingleLinkFile(fd))
            return fd;
        ::close(fd);
    } else if (errno != ELOOP && errno != ENXIO) {
        return -1;
    }
    // Not a file of ours: its name goes (another file it names keeps its bytes), and a new
    // file is made, failing rather than opening whatever took the name meanwhile.
    if (::unlink(path.c_str()) != 0)
        return -1;
    return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, fileMode);
}

bool MakePrivateFolder(const wxString& path)
{
    std::string name(path.utf8_str());
    while (name.size() > 1 && name.back() == '/')
        name.pop_back();
    // A missing folder is born private; only its parents take the usual mode.
    const size_t slash = name.rfind('/');
    if (slash != std::string::npos && slash > 0 && !MakeFolders(wxString::FromUTF8(name.substr(0, slash))))
        return false;
    if (::mkdir(name.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    const int fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
    if (ok && (st.st_mode & 07777) != 0700)
        ok = ::fchmod(fd, 0700) == 0;
    ::close(fd);
    return ok;
}

bool AtomicCopyFile(const wxString& source, const wxString& path)
{
    const int in = ::open(source.utf8_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    struct stat from {};
    if (::fstat(in, &from) != 0 || !S_ISREG(from.st_mode)) {
        ::close(in);
        return false;
    }
    const std::string target(path.utf8_str());
    std::string temp = target + ".tmp.XXXXXX";
    const int out = ::mkstemp(temp.data());
    if (out < 0) {
        ::close(in);
        return false;
    }
    ::fcntl(out, F_SETFD, FD_CLOEXEC);
    bool ok = true;
    std::string chunk;
    for (;;) {
        chunk.resize(65536);
        const ssize_t got = ::read(in, chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        chunk.resize(static_cast<size_t>(got));
        if (WriteAll(out, chunk) != chunk.size()) {
            ok = false;
            break;
        }
    }
    ::close(in);
    // A copy carries the mode of its source, as the library's copy does.
    ::fchmod(out, from.st_mode & 07777);
    if (ok && ::fsync(out) != 0)
        ok = false;
    if (::close(out) != 0)
        ok = false;
    if (ok && ::rename(temp.c_str(), target.c_str()) != 0)
        ok = false;
    if (!ok)
        ::unlink(temp.c_str());
    return ok;
}

int RemoveStaleAtomicWriteFiles(const wxString& path)
{
    const std::string target(path.utf8_str());
    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : target.substr(0, slash);
    const std::string prefix = (slash == std::string::npos ? target : target.substr(slash + 1)) + ".tmp.";
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return 0;
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        // mkstemp's six characters after the prefix, nothing else.
        if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0)
            stale.push_back(folder + "/" + name);
    }
    ::closedir(dir);
    int removed = 0;
    for (const std::string& file : stale)
        if (::unlink(file.c_str()) == 0)
            ++removed;
    return removed;
}

bool MakeFolders(const wxString& path)
{
    if (path.empty())
        return false;
    if (wxFileName::DirExists(path))
        return true;
    // Component by component with mkdir itself: wx's full-path creation gives up when a
    // parent appears between its check and its mkdir, as it does when two threads make
    // folders under one new parent.
    const std::string full(path.utf8_str());
    for (size_t end = full.find('/', 1);; end = full.find('/', end + 1)) {
        const std::string part = full.substr(0, end);
        if (!part.empty() && part.back() != '/' && ::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST)
            return false;
        if (end == std::string::npos)
            break;
    }
    struct stat st {};
    return ::stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

FileLock::FileLock(const wxString& lockFilePath, bool wait)
{
    // Never through a link planted at the lock's path: such a link is no lock file of
    // ours and goes, and the lock file is made anew.
    const std::string path(lockFilePath.utf8_str());
    m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (m_fd < 0 && errno == ELOOP && ::unlink(path.c_str()) == 0)
        m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (m_fd < 0)
        return;
    while (::flock(m_fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB) != 0) {
        if (errno != EINTR) {
            m_busy = errno == EWOULDBLOCK;
            ::close(m_fd);
            m_fd = -1;
            return;
        }
    }
}

FileLock::~FileLock()
{
    if (m_fd >= 0) {
        ::flock(m_fd, LOCK_UN);
        ::close(m_fd);
    }
}

}  // namespace platform
