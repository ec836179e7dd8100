#pragma once
// Files that carry the machine administrator's word (a policy, a serial that must not go
// back): taken only when a trusted account wrote them and no one else could have. The
// trusted accounts are root and, where a caller names one, one more (the record of the
// signed metadata a check accepted is written by the account that runs the check). The
// file and every folder on its path from "/" must be owned by a trusted account and
// writable by no one else (a folder that others may write only when it is sticky, as /tmp
// is: no one else can rename or remove its owner's entries in it), and no part of the path
// may be a symbolic link.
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
// sizeLimit; alsoTrusted is the account trusted beside root (0: root alone). A missing file
// (or a missing folder on its path) is Absent.
AdministratorFile ReadAdministratorFile(const std::string& path, off_t sizeLimit, uid_t alsoTrusted = 0);

// Writes the file as owner's (root's by default; 0644, atomically: a temporary file beside
// it renamed over it). Only root, or the owner itself, may. The folders above the file's
// own folder must pass the checks with owner trusted beside root; missing folders are made
// (0755). The file's own folder is taken back when it fails them: a link or another kind of
// entry in its place is removed (never followed) and a folder made, a folder with wider
// rights (for root: also one of another owner) becomes owner's and 0755; a folder of
// root's that passes stays root's, and another owner then writes there only where root let
// it. False with the reason otherwise.
bool WriteAdministratorFile(const std::string& path, const std::string& bytes, std::string& reason, uid_t owner = 0);

}  // namespace platform
