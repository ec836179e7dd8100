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

#include <openssl/evp.h>

namespace {

// How long the thread waits at the file's end before it looks again.
constexpr std::chrono::milliseconds kLookInterval{5};
constexpr size_t kBlockBytes = 64 * 1024;

std::string ToHex(const unsigned char* bytes, unsigned int count)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(count * 2);
    for (unsigned int i = 0; i < count; ++i) {
        hex += digits[bytes[i] >> 4];
        hex += digits[bytes[i] & 15];
    }
    return hex;
}

struct DigestContext {
    explicit DigestContext(const EVP_MD* type) : context(EVP_MD_CTX_new())
    {
        ok = context && EVP_DigestInit_ex(context, type, nullptr) == 1;
    }
    ~DigestContext() { EVP_MD_CTX_free(context); }
    DigestContext(const DigestContext&) = delete;
    DigestContext& operator=(const DigestContext&) = delete;
    void Add(const char* bytes, size_t count) { ok = ok && EVP_DigestUpdate(context, bytes, count) == 1; }
    std::string Hex()
    {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        ok = ok && EVP_DigestFinal_ex(context, digest, &length) == 1;
        return ok ? ToHex(digest, length) : std::string();
    }
    EVP_MD_CTX* context;
    bool ok = false;
};

}  // namespace

struct FileDigestFollower::State {
    std::string path;
    int fd = -1;
    DigestContext md5{EVP_md5()};
    std::unique_ptr<DigestContext> sha256;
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
        md5.Add(block.data(), static_cast<size_t>(got));
        if (sha256)
            sha256->Add(block.data(), static_cast<size_t>(got));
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

FileDigestFollower::FileDigestFollower(const std::string& path, bool withSha256) : m_state(std::make_unique<State>())
{
    State& state = *m_state;
    state.path = path;
    if (withSha256)
        state.sha256 = std::make_unique<DigestContext>(EVP_sha256());
    state.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (state.fd < 0 || !state.md5.ok || (state.sha256 && !state.sha256->ok)) {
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

std::optional<FileDigestFollower::Digests> FileDigestFollower::Finish()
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
    Digests digests;
    digests.md5 = state.md5.Hex();
    if (state.sha256)
        digests.sha256 = state.sha256->Hex();
    if (digests.md5.empty() || (state.sha256 && digests.sha256.empty()))
        return std::nullopt;
    return digests;
}
