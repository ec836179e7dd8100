#include "platform/InstanceLock.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Files.h"

namespace platform {
namespace {

// A write lock on the whole file, as the GUI library's checker takes it.
bool LockWhole(int fd)
{
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    while (::fcntl(fd, F_SETLK, &lock) != 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

int ReadPid(const std::string& path)
{
    std::string text;
    if (!ReadWholeFile(wxString::FromUTF8(path), text))
        return 0;
    return std::atoi(text.c_str());
}

}  // namespace

InstanceLock::~InstanceLock()
{
    if (m_fd < 0)
        return;
    // Removed while still held: a process that opened the file meanwhile finds, once it has
    // the lock, that the name no longer leads to its file and starts again.
    ::unlink(m_path.utf8_str());
    ::close(m_fd);
}

InstanceLock::Result InstanceLock::Take(const wxString& folder, const wxString& name)
{
    if (m_fd >= 0)
        return Result::Taken;
    m_path = folder + "/" + name;
    const std::string path(m_path.utf8_str());
    for (int attempt = 0; attempt < 10; ++attempt) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
        if (fd < 0)
            return Result::Failed;
        struct stat opened {};
        if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_uid != ::geteuid()) {
            ::close(fd);
            return Result::Failed;  // not a file of ours: never taken for a lock
        }
        if (!LockWhole(fd)) {
            const int error = errno;
            ::close(fd);
            if (error != EACCES && error != EAGAIN)
                return Result::Failed;
            // Only a live process holds a lock; the id it wrote is for the message.
            m_holderPid = ReadPid(path);
            return Result::HeldByAnother;
        }
        struct stat named {};
        if (::stat(path.c_str(), &named) != 0 || named.st_dev != opened.st_dev || named.st_ino != opened.st_ino) {
            ::close(fd);  // the holder removed it as we opened it: take the new file
            continue;
        }
        // Whatever an earlier holder wrote (one that was killed leaves its id) is replaced.
        const std::string pid = std::to_string(static_cast<int>(::getpid()));
        if (::ftruncate(fd, 0) != 0 || WriteAll(fd, pid + std::string(1, '\0')) != pid.size() + 1) {
            ::close(fd);
            return Result::Failed;
        }
        ::fchmod(fd, S_IRUSR | S_IWUSR);
        m_fd = fd;
        m_holderPid = ::getpid();
        return Result::Taken;
    }
    return Result::Failed;
}

}  // namespace platform
