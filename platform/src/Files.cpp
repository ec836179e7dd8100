#include "platform/Files.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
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
    char buffer[65536];
    bool ok = true;
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        bytes.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    return ok;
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

bool AtomicWriteFile(const wxString& path, const std::string& bytes)
{
    const std::string target(path.utf8_str());
    std::string temp = target + ".tmp.XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return false;
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    bool ok = WriteAll(fd, bytes) == bytes.size();
    // Keep the mode of the file we replace (mkstemp makes it owner-only).
    struct stat old {};
    ::fchmod(fd, ::stat(target.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644);
    if (ok && ::fsync(fd) != 0) ok = false;
    if (::close(fd) != 0) ok = false;
    if (ok && ::rename(temp.c_str(), target.c_str()) != 0) ok = false;
    if (!ok) ::unlink(temp.c_str());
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
    if (ok && ::fsync(out) != 0) ok = false;
    if (::close(out) != 0) ok = false;
    if (ok && ::rename(temp.c_str(), target.c_str()) != 0) ok = false;
    if (!ok) ::unlink(temp.c_str());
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
    if (wxFileName::DirExists(path))
        return true;
    // Another thread or process may create the same folder at the same moment: that is
    // success, not an error for wx to report (a message box in a GUI program).
    wxLogNull quiet;
    return wxFileName::Mkdir(path, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL) || wxFileName::DirExists(path);
}

FileLock::FileLock(const wxString& lockFilePath, bool wait)
{
    m_fd = ::open(lockFilePath.utf8_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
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
