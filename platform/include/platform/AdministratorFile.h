#pragma once
// Files that carry the machine administrator's word (a policy, a serial that must not go
// back): taken only when root wrote them and no one else could have. The file and every
// folder on its path from "/" must be owned by root and writable by no one else (a folder
// that others may write only when it is root's and sticky, as /tmp is: no one else can
// rename or remove root's entries in it), and no part of the path may be a symbolic link.
// The path is walked one folder at a time with openat, so a link anywhere on it is seen,
// not followed (O_NOFOLLOW alone guards only the last part).
#include <string>

#include <sys/types.h>

namespace platform {

// Whether this process acts as the machine's administrator (root). The per-machine
// "administrator" fact of the stand-in does not grant it.
bool IsMachineAdministrator();

enum class AdministratorFileState { Trusted, Absent, Untrusted };

struct AdministratorFile {
    AdministratorFileState state = AdministratorFileState::Absent;
    std::string bytes;   // Trusted: the file's contents
    std::string reason;  // Untrusted: what failed and where ("/a/b is a symbolic link")
};

// Reads the file when it and its path pass the checks above and it is no larger than
// sizeLimit. A missing file (or a missing folder on its path) is Absent.
AdministratorFile ReadAdministratorFile(const std::string& path, off_t sizeLimit);

// Writes the file as root (0644, atomically: a temporary file beside it renamed over it).
// The folders above the file's own folder must pass the checks; missing folders are made
// (0755). The file's own folder is taken back when it fails them: a link or another kind of
// entry in its place is removed (never followed) and a folder made, a folder of another
// owner or with wider rights becomes root's and 0755. False with the reason otherwise (not
// root included).
bool WriteAdministratorFile(const std::string& path, const std::string& bytes, std::string& reason);

}  // namespace platform
