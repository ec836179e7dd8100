#pragma once
// The walk of a path from "/" one folder at a time with openat, each folder checked as it is
// opened (never through a link): owned by root or the one other account a caller trusts,
// and writable by no one else unless sticky. Shared by the platform's files that other
// accounts must not be able to change (AdministratorFile.h, PrivateCopy.h); not part of the
// platform's interface.
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace platform::pathwalk {

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { Reset(-1); }
    void Reset(int fd)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }
    int Get() const { return m_fd; }
    int Release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

// The parts of an absolute path; false with the reason for a relative one or one that
// climbs with "..".
bool SplitAbsolutePath(const std::string& path, std::vector<std::string>& parts, std::string& reason);

std::string Owner(uid_t uid);
bool OthersMayWrite(mode_t mode);
// Root, and the one other account the caller trusts (none when 0).
bool TrustedOwner(uid_t uid, uid_t alsoTrusted);
std::string TrustedOwners(uid_t alsoTrusted);
// Empty when the folder may lead to a trusted file; else why not.
std::string FolderDistrust(const struct stat& info, const std::string& shown, uid_t alsoTrusted);

enum class Step { Opened, Absent, Refused };

// Opens the entry `name` below `folder` as a folder, never through a link.
Step OpenFolderBelow(int folder, const std::string& name, const std::string& shown, uid_t alsoTrusted,
                     Descriptor& opened, std::string& reason);

// Walks from "/" through the first `count` parts, each checked; `folder` ends on the last.
// With `make`, missing folders are made (0755).
Step WalkFolders(const std::vector<std::string>& parts, size_t count, bool make, uid_t alsoTrusted, Descriptor& folder,
                 std::string& reason);

}  // namespace platform::pathwalk
