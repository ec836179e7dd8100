#pragma once
// One version of a file, as stat tells it: a file replaced by renaming a new one over it
// has another device or inode, and size and change times catch a file changed in place.
// Caches of parsed files keep what they read until the identity changes.
#include <sys/stat.h>
#include <time.h>

namespace platform {

struct FileIdentity {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
    timespec ctime{};

    static FileIdentity Of(const struct stat& st)
    {
        FileIdentity id;
        id.dev = st.st_dev;
        id.ino = st.st_ino;
        id.size = st.st_size;
        id.mtime = st.st_mtim;
        id.ctime = st.st_ctim;
        return id;
    }
    bool SameFile(const FileIdentity& o) const { return dev == o.dev && ino == o.ino; }
    bool operator==(const FileIdentity& o) const
    {
        return SameFile(o) && size == o.size && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec
               && ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
    }
    bool operator!=(const FileIdentity& o) const { return !(*this == o); }

    // True when the last change lies well before now. A file changed in place again within
    // one step of the file system's clock can keep its times, so only a settled version
    // may be trusted to show every later change.
    bool SettledBefore(const timespec& now) const
    {
        constexpr long long kSettleNs = 100'000'000;
        const long long changed = static_cast<long long>(ctime.tv_sec) * 1'000'000'000 + ctime.tv_nsec;
        const long long current = static_cast<long long>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
        return current - changed >= kSettleNs;
    }
};

}  // namespace platform
