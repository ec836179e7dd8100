#pragma once
// Whether a kept icon still holds the bytes the catalogue's SHA-256 names, without reading
// and hashing every icon again at every check. A file found to match is recorded with its
// state: device, inode, size, modification and change time. At a later check the file is
// hashed again only when any of these, or the catalogue's digest, differs from the record.
//
// The records of an account are one file in a folder of the user's own (mode 0700,
// <user data folder>/IconChecks/records), never in the icon folder: whoever may write the
// icon folder cannot write a record. A check reads the file once, before its first kept icon,
// and replaces it once, at its end, with the records of the icons it looked at (an icon no
// longer in the catalogue loses its record). A file that is missing, torn, too large or not
// the user's own only means more hashing: a line that does not read whole is no record.
//
// Who changes an icon's bytes changes its change time, which no process can set back (only a
// change of the system clock can); a replaced file has a new change time as well. A file
// whose change time lies within kIconRecordMargin before the moment it was looked at is not
// recorded, so that a file changed again within the same tick of the file system's clock
// cannot pass for the one that was hashed.
#include <chrono>
#include <cstdint>
#include <string>
#include <unordered_map>

#include <wx/string.h>

inline constexpr std::chrono::milliseconds kIconRecordMargin{200};
// A records file larger than this is not read (about 140 bytes an icon).
inline constexpr int64_t kIconRecordFileMaxBytes = 64LL * 1024 * 1024;

// The account's records file; empty when its private folder cannot be made (then every
// kept icon is hashed at every check).
wxString IconRecordFilePath();

// The records of one check.
class IconDigestRecords {
public:
    IconDigestRecords() = default;
    IconDigestRecords(const IconDigestRecords&) = delete;
    IconDigestRecords& operator=(const IconDigestRecords&) = delete;

    // True when the file is a regular file whose bytes have the SHA-256 `sha256` (hex, any
    // letter case). Hashes the file only when no record says so for its state.
    bool IconMatchesSha256(const wxString& path, const wxString& sha256);
    // Replaces the records file with the records of the icons looked at since the check
    // began (and, with Keep, those it did not look at); leaves it as it is when nothing
    // changed.
    enum class Unseen { Drop, Keep };
    void Save(Unseen unseen);

private:
    struct Record {
        std::string line;   // what the file says of the icon, without its name
        bool seen = false;  // looked at by this check
    };
    void Load();

    bool m_loaded = false;
    bool m_changed = false;
    wxString m_file;
    std::unordered_map<std::string, Record> m_records;  // by the icon's file name
};

// How many icons this process has hashed so far (for tests and the benchmarks).
uint64_t IconDigestsTaken();
