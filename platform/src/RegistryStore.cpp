// The hive files: an in-process cache that is read again only when the file changed,
// whole-file rewrites under the hive's cross-process lock, and damaged files kept aside.
#include "RegistryStore.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/FileIdentity.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Journal.h"
#include "platform/Registry.h"
#include "platform/Root.h"
#include "platform/Text.h"

namespace platform::registry {
namespace {

const char* const kShortNames[] = {"HKCR", "HKCU", "HKLM", "HKU", "HKPD", "HKCC", "HKDD"};
constexpr int kHiveCount = 7;

// Writers always replace a hive file by renaming a new one over it, and the cache keeps the
// version it read open, so that inode cannot be reused by a later version while it is
// cached: a new version always differs in device or inode.
using FileId = platform::FileIdentity;

bool ReadFd(int fd, std::string& bytes)
{
    bytes.clear();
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

// Every tree a store installs gets a number never used before in this process, by any store,
// so equal numbers mean the same tree of the same hive under the same root.
uint64_t NextGeneration()
{
    static std::atomic<uint64_t> counter{0};
    return ++counter;
}

const std::shared_ptr<const Node>& EmptyTree()
{
    static const std::shared_ptr<const Node> empty = std::make_shared<const Node>();
    return empty;
}

std::mutex& DamageHandlerMutex()
{
    static std::mutex mutex;
    return mutex;
}

RegistryDamageHandler& DamageHandler()
{
    static RegistryDamageHandler handler;
    return handler;
}

void NotifyDamage(const std::string& hive, const std::string& report)
{
    RegistryDamageHandler handler;
    {
        std::lock_guard<std::mutex> lock(DamageHandlerMutex());
        handler = DamageHandler();
    }
    if (handler)
        handler(hive, report);
}

class HiveFileStore;

// The read scope of this thread: its depth and the stores already brought up to their
// files in it.
thread_local int t_readScopeDepth = 0;
thread_local std::vector<const HiveFileStore*> t_checkedInScope;

bool CheckedInScope(const HiveFileStore* store)
{
    return t_readScopeDepth > 0 &&
           std::find(t_checkedInScope.begin(), t_checkedInScope.end(), store) != t_checkedInScope.end();
}

void MarkCheckedInScope(const HiveFileStore* store)
{
    if (t_readScopeDepth > 0 && !CheckedInScope(store))
        t_checkedInScope.push_back(store);
}

class HiveFileStore {
public:
    HiveFileStore(const wxString& folder, int hive)
        : m_folder(folder), m_label(kShortNames[hive]), m_path(folder + "/" + kShortNames[hive] + ".hive"),
          m_file(ToAnsi(m_path)), m_lockFile(folder + "/" + kShortNames[hive] + ".lock")
    {
    }

    const wxString& Path() const { return m_path; }

    std::shared_ptr<const Node> Read(ReadState* state, uint64_t* generation = nullptr)
    {
        if (generation)
            *generation = 0;
        for (int attempt = 0; attempt < 5; ++attempt) {
            Loaded loaded;
            {
                std::lock_guard<std::mutex> lock(m_cacheMutex);
                if (m_known && CheckedInScope(this)) {
                    if (state)
                        *state = m_missing ? ReadState::Missing : ReadState::Ok;
                    if (generation)
                        *generation = m_generation;
                    return m_tree;
                }
                loaded.state = RefreshLocked(loaded);
                if (loaded.state != ReadState::Damaged) {
                    if (state)
                        *state = loaded.state;
                    if (generation && loaded.state != ReadState::Unreadable)
                        *generation = m_generation;
                    // Only a hive this process holds a copy of can be reused in the scope.
                    if (loaded.state == ReadState::Ok || loaded.state == ReadState::Missing)
                        MarkCheckedInScope(this);
                    return loaded.state == ReadState::Unreadable ? EmptyTree() : m_tree;
                }
            }
            KeepAside(loaded, false);
        }
        if (state)
            *state = ReadState::Unreadable;
        return EmptyTree();
    }

    ModifyResult Modify(const std::function<Edit(Node&)>& edit)
    {
        std::lock_guard<std::mutex> writer(m_writeMutex);
        MakeFolders(m_folder);
        FileLock lock(m_lockFile);
        if (!lock.IsLocked())
            return ModifyResult::WriteFailed;

        std::shared_ptr<const Node> base;
        for (int attempt = 0; attempt < 5 && !base; ++attempt) {
            Loaded loaded;
            {
                std::lock_guard<std::mutex> cache(m_cacheMutex);
                // Under the lock the hive is read as it is now, never taken from the cache.
                loaded.state = RefreshLocked(loaded, true);
                if (loaded.state == ReadState::Ok || loaded.state == ReadState::Missing)
                    base = m_tree;
                else if (loaded.state == ReadState::Unreadable)
                    return ModifyResult::Unreadable;  // never replace what we could not read
            }
            if (!base)
                KeepAside(loaded, true);
        }
        if (!base)
            return ModifyResult::Unreadable;

        auto changed = std::make_shared<Node>(*base);
        switch (edit(*changed)) {
        case Edit::Fail: return ModifyResult::EditFailed;
        case Edit::Keep: return ModifyResult::Done;
        case Edit::Write: break;
        }
        // Under the lock no other write is under way: a temporary file beside the hive is
        // what a killed writer left, a whole hive's size each time.
        RemoveStaleAtomicWriteFiles(m_path);
        std::string written = Serialize(*changed);
        if (!AtomicWriteFile(m_path, written))
            return ModifyResult::WriteFailed;

        // Still under the lock, so the file is the one just written.
        timespec before{};
        ::clock_gettime(CLOCK_REALTIME, &before);
        const int fd = ::open(m_file.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        std::lock_guard<std::mutex> cache(m_cacheMutex);
        if (fd >= 0 && ::fstat(fd, &st) == 0) {
            Install(fd, FileId::Of(st), FileId::Of(st).SettledBefore(before), std::move(changed), std::move(written));
        } else {
            if (fd >= 0)
                ::close(fd);
            Forget();
        }
        return ModifyResult::Done;
    }

private:
    struct Loaded {
        ReadState state = ReadState::Ok;
        FileId id;
        std::string reason;
    };

    // settled: the version had settled before its content was read (SettledBefore of a time
    // taken before the open).
    void Install(int fd, const FileId& id, bool settled, std::shared_ptr<const Node> tree, std::string bytes)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
        m_id = id;
        m_settled = settled;
        m_bytes = std::move(bytes);
        m_tree = std::move(tree);
        m_generation = NextGeneration();
        m_known = true;
        m_missing = false;
    }

    void Forget()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        m_known = false;
        m_tree = EmptyTree();
        m_generation = NextGeneration();
    }

    // Brings the cache up to the file. Called with m_cacheMutex held. The cached version is
    // trusted on stat alone only when it had settled when it was read (a change within the
    // file system's time step can keep size and times, and a file rewritten in place keeps
    // its inode); otherwise, and when fresh is asked for, the file's bytes are read and
    // compared, and only a different content is parsed again.
    ReadState RefreshLocked(Loaded& loaded, bool fresh = false)
    {
        struct stat st {};
        if (::stat(m_file.c_str(), &st) != 0) {
            if (errno != ENOENT)
                return ReadState::Unreadable;
            if (!(m_known && m_missing)) {
                Forget();
                m_known = true;
                m_missing = true;
            }
            return ReadState::Missing;
        }
        const FileId now = FileId::Of(st);
        const bool cachedVersion = m_known && !m_missing && m_fd >= 0 && now == m_id;
        if (cachedVersion && m_settled && !fresh)
            return ReadState::Ok;
        if (m_stuckDamaged && now == m_stuckId)
            return ReadState::Unreadable;

        timespec before{};
        ::clock_gettime(CLOCK_REALTIME, &before);
        const int fd = ::open(m_file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENOENT) {  // replaced between stat and open: read again
                m_known = false;
                return RefreshLocked(loaded, fresh);
            }
            return ReadState::Unreadable;
        }
        std::string bytes;
        struct stat opened {};
        if (::fstat(fd, &opened) != 0 || !ReadFd(fd, bytes)) {
            ::close(fd);
            return ReadState::Unreadable;
        }
        const FileId openedId = FileId::Of(opened);
        if (m_known && !m_missing && m_fd >= 0 && bytes == m_bytes) {
            // The same content: the parsed tree (and its generation) stays, kept for this
            // version of the file.
            ::close(m_fd);
            m_fd = fd;
            m_id = openedId;
            m_settled = openedId.SettledBefore(before);
            return ReadState::Ok;
        }
        auto tree = std::make_shared<Node>();
        if (!Parse(bytes, *tree, loaded.reason)) {
            ::close(fd);
            loaded.id = openedId;
            return ReadState::Damaged;
        }
        Install(fd, openedId, openedId.SettledBefore(before), std::move(tree), std::move(bytes));
        return ReadState::Ok;
    }

    // Renames a damaged hive file aside (only if it is still the file found damaged) and
    // reports it. The next read or write then starts from an empty hive.
    void KeepAside(const Loaded& damaged, bool lockHeld)
    {
        std::unique_ptr<FileLock> lock;
        if (!lockHeld)
            lock = std::make_unique<FileLock>(m_lockFile);
        struct stat st {};
        if (::stat(m_file.c_str(), &st) != 0 || !FileId::Of(st).SameFile(damaged.id))
            return;  // already replaced or kept aside by someone else

        const wxString stamp = platform::Now().Format("%Y%m%d-%H%M%S");
        wxString target = m_path + ".damaged-" + stamp;
        for (int n = 2; ::access(ToAnsi(target).c_str(), F_OK) == 0; ++n)
            target = m_path + ".damaged-" + stamp + wxString::Format("-%d", n);

        std::string report;
        if (::rename(m_file.c_str(), ToAnsi(target).c_str()) == 0) {
            report = m_label + ": " + m_file + " was damaged (" + damaged.reason + ") and is kept as " +
                     ToAnsi(target) + "; the hive starts empty";
        } else {
            const int error = errno;
            report = m_label + ": " + m_file + " is damaged (" + damaged.reason + ") and could not be kept aside (" +
                     std::strerror(error) + "); it is left in place and not written";
            std::lock_guard<std::mutex> cache(m_cacheMutex);
            m_stuckDamaged = true;
            m_stuckId = FileId::Of(st);
        }
        Journal("registry_damaged", report);
        std::fprintf(stderr, "registry: %s\n", report.c_str());
        NotifyDamage(m_label, report);
    }

    const wxString m_folder;
    const std::string m_label;
    const wxString m_path;
    const std::string m_file;
    const wxString m_lockFile;

    std::mutex m_writeMutex;  // one writer of this process at a time (then the file lock)
    std::mutex m_cacheMutex;  // guards everything below
    std::shared_ptr<const Node> m_tree = EmptyTree();
    uint64_t m_generation = NextGeneration();  // of m_tree
    FileId m_id;
    bool m_settled = false;  // m_id had settled when its content was last read
    std::string m_bytes;     // the content m_tree was parsed from
    int m_fd = -1;           // the cached version, kept open (see FileId)
    bool m_known = false;
    bool m_missing = false;
    bool m_stuckDamaged = false;
    FileId m_stuckId;
};

// The store of a hive under the current root. Stores live until exit; a change of
// ZARNU_PLATFORM_ROOT (tests) simply selects other stores.
HiveFileStore& StoreFor(int hive)
{
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<HiveFileStore>> stores;
    static std::string lastRootVariable;
    static HiveFileStore* last[kHiveCount] = {};

    const char* variable = std::getenv("ZARNU_PLATFORM_ROOT");
    std::lock_guard<std::mutex> lock(mutex);
    const bool fromVariable = variable && *variable;
    if (fromVariable && variable == lastRootVariable && last[hive])
        return *last[hive];

    const wxString folder = RootFolder() + "/registry";
    auto& store = stores[ToAnsi(folder) + "/" + kShortNames[hive]];
    if (!store)
        store = std::make_unique<HiveFileStore>(folder, hive);
    if (fromVariable) {
        if (variable != lastRootVariable) {
            lastRootVariable = variable;
            std::fill(std::begin(last), std::end(last), nullptr);
        }
        last[hive] = store.get();
    }
    return *store;
}

// The stores this thread's read scope reads from: the root is taken once per hive in the
// scope, like the hive files (a look at the environment costs more than the read itself).
thread_local HiveFileStore* t_scopeStores[kHiveCount] = {};

HiveFileStore& ReadStoreFor(int hive)
{
    if (t_readScopeDepth == 0)
        return StoreFor(hive);
    HiveFileStore*& store = t_scopeStores[hive];
    if (!store)
        store = &StoreFor(hive);
    return *store;
}

}  // namespace

void BeginReadScope()
{
    ++t_readScopeDepth;
}

void EndReadScope()
{
    if (t_readScopeDepth > 0 && --t_readScopeDepth == 0) {
        t_checkedInScope.clear();
        std::fill(std::begin(t_scopeStores), std::end(t_scopeStores), nullptr);
    }
}

const char* HiveShortName(int hive)
{
    return hive >= 0 && hive < kHiveCount ? kShortNames[hive] : "";
}

wxString HiveFile(int hive)
{
    return StoreFor(hive).Path();
}

std::shared_ptr<const Node> ReadHive(int hive, ReadState* state)
{
    return ReadStoreFor(hive).Read(state);
}

uint64_t HiveGeneration(int hive)
{
    uint64_t generation = 0;
    ReadStoreFor(hive).Read(nullptr, &generation);
    return generation;
}

ModifyResult ModifyHive(int hive, const std::function<Edit(Node&)>& edit)
{
    return StoreFor(hive).Modify(edit);
}

}  // namespace platform::registry

namespace platform {

void SetRegistryDamageHandler(RegistryDamageHandler handler)
{
    std::lock_guard<std::mutex> lock(registry::DamageHandlerMutex());
    registry::DamageHandler() = std::move(handler);
}

}  // namespace platform
