#include "FileDigestFollower.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "MetadataSignature.h"

namespace {

// How long the thread waits at the file's end before it looks again.
constexpr std::chrono::milliseconds kLookInterval{5};
constexpr size_t kBlockBytes = 64 * 1024;

}  // namespace

struct FileDigestFollower::State {
    std::string path;
    int fd = -1;
    Sha256Stream sha256;
    off_t read = 0;       // bytes hashed
    bool broken = false;  // a read failed or the file shrank: no digests
    std::mutex mutex;
    std::condition_variable wake;
    bool writerEnded = false;
    std::atomic<bool> stop{false};  // the download ended without a digest: a long read stops too
    std::thread thread;

    // Reads and hashes what the file holds past `read`; false at its end (or when broken).
    bool ReadOn(std::vector<char>& block)
    {
        const ssize_t got = ::read(fd, block.data(), block.size());
        if (got < 0 && errno == EINTR)
            return true;
        if (got <= 0) {
            broken = broken || got < 0;
            return false;
        }
        sha256.Add(block.data(), static_cast<size_t>(got));
        read += got;
        return true;
    }

    bool Shrank() const
    {
        struct stat status {};
        return ::fstat(fd, &status) != 0 || status.st_size < read;
    }

    void Follow()
    {
        std::vector<char> block(kBlockBytes);
        for (;;) {
            while (!broken && !stop && ReadOn(block)) {
            }
            if (stop)
                return;
            if (broken || Shrank()) {
                broken = true;
                return;
            }
            std::unique_lock<std::mutex> lock(mutex);
            if (stop || writerEnded)
                return;
            wake.wait_for(lock, kLookInterval, [this] { return stop || writerEnded; });
            if (stop)
                return;
        }
    }
};

FileDigestFollower::FileDigestFollower(const std::string& path) : m_state(std::make_unique<State>())
{
    State& state = *m_state;
    state.path = path;
    state.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (state.fd < 0 || !state.sha256.Ok()) {
        state.broken = true;
        return;
    }
    state.thread = std::thread([&state] { state.Follow(); });
}

FileDigestFollower::~FileDigestFollower()
{
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->stop = true;
    }
    m_state->wake.notify_all();
    if (m_state->thread.joinable())
        m_state->thread.join();
    if (m_state->fd >= 0)
        ::close(m_state->fd);
}

std::optional<std::string> FileDigestFollower::Finish()
{
    State& state = *m_state;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.writerEnded = true;
    }
    state.wake.notify_all();
    if (state.thread.joinable())
        state.thread.join();
    if (state.broken || state.fd < 0)
        return std::nullopt;
    // The rest, now that the writer has ended; then all of the file must have been read,
    // and its name must still lead to it.
    std::vector<char> block(kBlockBytes);
    while (state.ReadOn(block)) {
    }
    struct stat opened {};
    struct stat named {};
    if (state.broken || ::fstat(state.fd, &opened) != 0 || opened.st_size != state.read ||
        ::lstat(state.path.c_str(), &named) != 0 || named.st_ino != opened.st_ino || named.st_dev != opened.st_dev)
        return std::nullopt;
    std::string sha256 = state.sha256.Hex();
    if (sha256.empty())
        return std::nullopt;
    return sha256;
}
