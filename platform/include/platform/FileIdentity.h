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
        return SameFile(o) && size == o.size && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec &&
               ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
    }
    bool operator!=(const FileIdentity& o) const { return !(*this == o); }

    // How long a change may go unseen by the times stat shows. Times without a fraction of a
    // second come from a file system that keeps whole seconds (ext2/ext3 with small inodes,
    // network file systems) or two (FAT, whose change time is its creation time): a later
    // change within that step keeps them.
    long long TimeStepNs() const
    {
        const bool wholeSeconds = mtime.tv_nsec == 0 || ctime.tv_nsec == 0;
        return wholeSeconds ? 2'000'000'000LL : 100'000'000LL;
    }

    // True when the last change lies more than one time step before now: any later change
    // then shows in the change time, so a cache of this version cannot go stale unseen.
    bool SettledBefore(const timespec& now) const
    {
        const long long changedM = static_cast<long long>(mtime.tv_sec) * 1'000'000'000 + mtime.tv_nsec;
        const long long changedC = static_cast<long long>(ctime.tv_sec) * 1'000'000'000 + ctime.tv_nsec;
        const long long changed = changedM > changedC ? changedM : changedC;
        const long long current = static_cast<long long>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
        return current - changed >= TimeStepNs();
    }
    bool SettledNow() const
    {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        return SettledBefore(now);
    }
};

}  // namespace platform
