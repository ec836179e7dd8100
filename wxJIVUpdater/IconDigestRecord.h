#pragma once
// Whether a kept icon still holds the bytes the catalogue's SHA-256 names, without reading
// and hashing every icon again at every check. A file found to match is recorded with its
// state: device, inode, size, modification and change time. At a later check the file is
// hashed again only when any of these, or the catalogue's digest, differs from the record.
//
// The records live in a folder of the user's own (mode 0700, <user data folder>/IconChecks),
// never in the icon folder: whoever may write the icon folder cannot write a record. Who
// changes an icon's bytes changes its change time, which no process can set back (only a
// change of the system clock can); a replaced file has a new change time as well. A file
// whose change time lies within kIconRecordMargin before the moment it was looked at is not
// recorded, so that a file changed again within the same tick of the file system's clock
// cannot pass for the one that was hashed.
#include <chrono>
#include <cstdint>

#include <wx/string.h>

inline constexpr std::chrono::milliseconds kIconRecordMargin{200};

// True when the file is a regular file whose bytes have the SHA-256 `sha256` (hex, any
// letter case). Hashes the file only when no record of this user says so for its state.
bool IconMatchesSha256(const wxString& path, const wxString& sha256);

// How many icons this process has hashed so far (for tests and the benchmarks).
uint64_t IconDigestsTaken();
