/*
 * Carries messages between processes of the same user over Unix stream sockets, one socket per
 * window title in a private folder under the root. A MessageWindow binds its title's socket and
 * runs a listener thread. That thread answers probes itself and queues each copy-data request,
 * together with its open connection, on the queue of the thread that created the window. That
 * thread runs the handlers in DispatchWindowMessages, or while it waits inside SendCopyData, then
 * replies and closes the connection. A sender connects, writes one request and waits for the reply
 * or the close. Each thread queue has an eventfd that signals new records, and each window has a
 * second eventfd that stops its listener.
 */
#include "platform/WindowMessages.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Files.h"
#include "platform/Root.h"
#include "platform/Text.h"

namespace platform {
namespace {

// ---- Wire format ----------------------------------------------------------------------
// Request: "ZWM1", kind, title length, data word (64 bit), data length, reserved, then the
// title and the data bytes. Reply: "ZWMR", status, result (64 bit). Little-endian.
constexpr char kRequestMagic[4] = {'Z', 'W', 'M', '1'};
constexpr char kReplyMagic[4] = {'Z', 'W', 'M', 'R'};
// The request header is the 4-byte magic, kind 4, title length 4, data word 8, data length 4 and
// reserved 4, which makes 28 bytes. The reply is magic 4, status 4 and result 8, which makes 16.
constexpr size_t kRequestHeaderSize = 28;
constexpr size_t kReplySize = 16;
constexpr uint32_t kKindProbe = 1;
constexpr uint32_t kKindCopyData = 2;
// Statuses travel in the reply. ReadReply hands them back unchanged, or -1 when no reply arrived.
constexpr uint32_t kStatusHandled = 0;
constexpr uint32_t kStatusWrongTitle = 1;
constexpr uint32_t kStatusClosing = 2;
// Caps the title length taken from a header before the title buffer is allocated, just as
// kMaxCopyDataSize caps the data.
constexpr uint32_t kMaxTitleSize = 4096;
// A peer that connects and then stalls must not hold the listener for long.
constexpr int kPeerTimeoutMs = 5000;
// A probe's answer comes from the listener thread, never from the owner's handler.
constexpr int kProbeTimeoutMs = 10000;

void PutU32(unsigned char* out, uint32_t value)
{
    // Least significant byte first: 0x01020304 is written as 04 03 02 01.
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<unsigned char>(value >> (8 * i));
}

void PutU64(unsigned char* out, uint64_t value)
{
    for (int i = 0; i < 8; ++i)
        out[i] = static_cast<unsigned char>(value >> (8 * i));
}

uint32_t GetU32(const unsigned char* in)
{
    uint32_t value = 0;
    // Walks from the last byte down, which undoes PutU32; GetU64 does the same over eight bytes.
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | in[i];
    return value;
}

uint64_t GetU64(const unsigned char* in)
{
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | in[i];
    return value;
}

// ---- Descriptor helpers ------------------------------------------------------------------

void CloseFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    // Resets the descriptor to -1, so closing the same variable a second time does nothing.
    fd = -1;
}

int RemainingMs(std::chrono::steady_clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // A deadline that has passed gives 0, so poll returns at once; a negative value would make
    // poll wait without limit.
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// Reads exactly size bytes. Gives up at the end of the stream, after timeoutMs
// (< 0: no limit) or as soon as stopFd (>= 0) becomes readable.
bool ReadFull(int fd, void* buffer, size_t size, int timeoutMs = -1, int stopFd = -1)
{
    auto* out = static_cast<unsigned char*>(buffer);
    // One deadline covers the whole read, not each recv. The deadline is only used when timeoutMs
    // is zero or more.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    size_t done = 0;
    while (done < size) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        const int wait = timeoutMs < 0 ? -1 : RemainingMs(deadline);
        const int ready = ::poll(fds, stopFd >= 0 ? 2 : 1, wait);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // Zero ready descriptors means the time ran out. The stop descriptor is tested even when
        // data is also waiting, so a stop takes precedence over reading.
        if (ready == 0 || (stopFd >= 0 && (fds[1].revents & POLLIN)))
            return false;
        const ssize_t got = ::recv(fd, out + done, size - done, 0);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        // A recv of 0 is the peer closing before size bytes arrived.
        if (got <= 0)
            return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

bool WriteFull(int fd, const void* buffer, size_t size)
{
    const auto* in = static_cast<const unsigned char*>(buffer);
    size_t done = 0;
    while (done < size) {
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE
        // that would end the process.
        const ssize_t put = ::send(fd, in + done, size - done, MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        done += static_cast<size_t>(put);
    }
    return true;
}

bool PeerIsSameUser(int fd, int* pid = nullptr)
{
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    // SO_PEERCRED gives the credentials the peer process had when the connection was made. Only
    // the user id is compared with our effective one; the pid is passed out for
    // WindowMessage::senderPid.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || length != sizeof(credentials))
        return false;
    if (pid)
        *pid = credentials.pid;
    return credentials.uid == ::geteuid();
}

void WakeEventFd(int fd)
{
    if (fd < 0)
        return;
    const uint64_t one = 1;
    // Adds one to the eventfd counter. A negative descriptor, left when eventfd failed, is skipped
    // above.
    ssize_t ignored = ::write(fd, &one, sizeof(one));
    (void)ignored;
}

void DrainEventFd(int fd)
{
    if (fd < 0)
        return;
    uint64_t count = 0;
    // A single read resets the counter to zero however many wakes came before it; because the
    // descriptor is non-blocking, this does not wait when the counter is already zero.
    ssize_t ignored = ::read(fd, &count, sizeof(count));  // non-blocking
    (void)ignored;
}

bool SendReply(int fd, uint32_t status, int64_t result)
{
    unsigned char reply[kReplySize];
    std::memcpy(reply, kReplyMagic, 4);
    PutU32(reply + 4, status);
    PutU64(reply + 8, static_cast<uint64_t>(result));
    // Callers close the connection right after this, so a failed write shows on the other side as
    // a missing reply.
    return WriteFull(fd, reply, sizeof(reply));
}

// ---- Socket names ------------------------------------------------------------------------

uint64_t Fnv1a(const std::string& text)
{
    // Folds each byte in with an xor and then a multiply, wrapping modulo 2^64, so the same title
    // gives the same hash in every process.
    uint64_t hash = 1469598103934665603ULL;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ULL;
    }
    return hash;
}

// A file name for the title: readable for short titles, a hash keeps long ones short
// (the exact title is checked on every connection, so a collision finds no window).
std::string SocketName(const std::string& title)
{
    std::string encoded;
    for (unsigned char c : title) {
        // Letters, digits, "-", "_" and "." are kept, and every other byte becomes "%" and two
        // upper-case hex digits. The title "My App" becomes "My%20App", so its socket is
        // "w-My%20App.sock".
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.') {
            encoded += static_cast<char>(c);
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof(escaped), "%%%02X", c);
            encoded += escaped;
        }
    }
    // An encoding longer than 48 characters is cut to its first 32 and followed by "~" and 16 hex
    // digits of the hash of the raw title, which gives 49 characters.
    if (encoded.size() > 48) {
        char hash[20];
        std::snprintf(hash, sizeof(hash), "~%016llx", static_cast<unsigned long long>(Fnv1a(title)));
        encoded = encoded.substr(0, 32) + hash;
    }
    return "w-" + encoded + ".sock";
}

// The socket address of a title. A folder path too long for sun_path is reached through
// a descriptor of the folder (/proc/self/fd/N/name); the caller closes folderFd.
bool SocketAddress(const std::string& folder, const std::string& name, sockaddr_un& address, socklen_t& length,
                   int& folderFd)
{
    folderFd = -1;
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    std::string path = folder + "/" + name;
    // The path has to fit in sun_path together with its terminating null, hence ">=".
    if (path.size() >= sizeof(address.sun_path)) {
        // O_PATH only names the folder; /proc/self/fd/N then reaches it through that descriptor,
        // which has to stay open until bind or connect has used the address.
        folderFd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (folderFd < 0)
            return false;
        path = "/proc/self/fd/" + std::to_string(folderFd) + "/" + name;
        if (path.size() >= sizeof(address.sun_path)) {
            CloseFd(folderFd);
            return false;
        }
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // The length covers the family field, the path and its null.
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    return true;
}

// The folder when it exists as ours with mode 0700; create makes it when missing.
std::string CheckedFolder(bool create)
{
    const std::string folder = ToAnsi(RootFolder()) + "/window-messages";
    // EEXIST is accepted here, and the checks below then decide whether the existing entry will
    // do.
    if (create && ::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return std::string();
    struct stat info {};
    // lstat does not follow links, so a symbolic link at the folder's place is rejected. The
    // folder has to be a directory owned by our effective user id, and any other mode is changed
    // to 0700.
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return std::string();
    if ((info.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0)
        return std::string();
    return folder;
}

// A connection to the title's socket whose listener runs as this user; -1 when none.
int ConnectToTitle(const std::string& title)
{
    // Does not create the folder: when it is missing there can be no window, and the result is -1.
    const std::string folder = CheckedFolder(false);
    if (folder.empty())
        return -1;
    sockaddr_un address;
    socklen_t length = 0;
    int folderFd = -1;
    if (!SocketAddress(folder, SocketName(title), address, length, folderFd))
        return -1;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0) {
        int rc;
        do {
            rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length);
        } while (rc != 0 && errno == EINTR);
        // A connection whose listener runs as another user is closed, and -1 is returned.
        if (rc != 0 || !PeerIsSameUser(fd))
            CloseFd(fd);
    }
    // The folder descriptor was only needed while connect resolved the /proc path.
    CloseFd(folderFd);
    return fd;
}

bool SendRequest(int fd, uint32_t kind, const std::string& title, uintptr_t dataWord, const void* data, size_t size)
{
    unsigned char header[kRequestHeaderSize];
    std::memcpy(header, kRequestMagic, 4);
    PutU32(header + 4, kind);
    // The title and data lengths go out as 32 bits and the data word as 64; the reserved word is
    // 0.
    PutU32(header + 8, static_cast<uint32_t>(title.size()));
    PutU64(header + 12, static_cast<uint64_t>(dataWord));
    PutU32(header + 20, static_cast<uint32_t>(size));
    PutU32(header + 24, 0);
    // The data write is skipped when size is 0, so data may be null then.
    return WriteFull(fd, header, sizeof(header)) && WriteFull(fd, title.data(), title.size()) &&
           (size == 0 || WriteFull(fd, data, size));
}

// status of the reply, or -1 when none came.
int64_t ReadReply(int fd, int timeoutMs, int64_t* result)
{
    unsigned char reply[kReplySize];
    if (!ReadFull(fd, reply, sizeof(reply), timeoutMs) || std::memcmp(reply, kReplyMagic, 4) != 0)
        return -1;
    if (result)
        *result = static_cast<int64_t>(GetU64(reply + 8));
    return GetU32(reply + 4);
}

enum class ProbeResult { Absent, Match, Other };

ProbeResult Probe(const std::string& title)
{
    int fd = ConnectToTitle(title);
    if (fd < 0)
        return ProbeResult::Absent;
    ProbeResult outcome = ProbeResult::Other;  // something live holds the socket
    // Anything other than a Handled reply, including a wrong title, a closing window, a bad reply
    // or the time running out, still counts as Other: something live holds the socket.
    if (SendRequest(fd, kKindProbe, title, 0, nullptr, 0) && ReadReply(fd, kProbeTimeoutMs, nullptr) == kStatusHandled)
        outcome = ProbeResult::Match;
    CloseFd(fd);
    return outcome;
}

// ---- Per-thread queues ----------------------------------------------------------------------

struct Pending {
    // fd is the sender's open connection. Whoever takes the record out of the queue has to reply
    // on it or close it.
    std::shared_ptr<MessageWindow::State> window;
    WindowMessage message;
    int fd = -1;
};

struct ThreadQueue {
    std::mutex mutex;
    std::deque<Pending> records;
    // Stays -1 when eventfd fails. Records are still queued, but WaitForWindowMessages then gives
    // false.
    int eventFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);

    ~ThreadQueue()
    {
        for (Pending& pending : records)
            CloseFd(pending.fd);
        CloseFd(eventFd);
    }
};

std::shared_ptr<ThreadQueue> CurrentThreadQueue(bool create)
{
    // The thread keeps one reference and each window it creates keeps another, so a queue outlives
    // its thread while listeners still push to it. With create false, a thread that never made a
    // window and never waited gets null.
    thread_local std::shared_ptr<ThreadQueue> queue;
    if (!queue && create)
        queue = std::make_shared<ThreadQueue>();
    return queue;
}

}  // namespace

// ---- The window ----------------------------------------------------------------------------

struct MessageWindow::State {
    // Shared between the MessageWindow and its listener thread, which holds its own shared_ptr, so
    // the state lives on after Close detaches a listener.
    std::string title;
    WindowMessageHandler handler;
    WindowMessageWake wake;
    std::shared_ptr<ThreadQueue> owner;
    // Read without a lock by the listener and by dispatch, and set to false by Close before
    // anything else.
    std::atomic<bool> open{false};
    std::mutex closeMutex;
    int listenFd = -1;
    int stopFd = -1;
    std::thread listener;
    std::string folder;
    std::string socketPath;
    // Identify the socket file this window bound, so that Close removes only that file.
    dev_t socketDevice = 0;
    ino_t socketInode = 0;

    ~State()
    {
        // When the listener was detached, stopFd is closed here, once its last reference goes.
        CloseFd(listenFd);
        CloseFd(stopFd);
    }
};

namespace {

void HandleConnection(const std::shared_ptr<MessageWindow::State>& state, int fd)
{
    int pid = 0;
    // The checks run in order: peer user, header, kind and sizes, body, title, open state. Every
    // early exit closes the connection.
    if (!PeerIsSameUser(fd, &pid)) {
        CloseFd(fd);  // another user's process: no answer at all
        return;
    }
    unsigned char header[kRequestHeaderSize];
    // Each read is limited to kPeerTimeoutMs and stops as soon as Close signals stopFd, so a
    // stalled peer delays the next connection by a bounded time.
    if (!ReadFull(fd, header, sizeof(header), kPeerTimeoutMs, state->stopFd) ||
        std::memcmp(header, kRequestMagic, 4) != 0) {
        CloseFd(fd);
        return;
    }
    const uint32_t kind = GetU32(header + 4);
    const uint32_t titleSize = GetU32(header + 8);
    const uint32_t dataSize = GetU32(header + 20);
    // The sizes are checked before anything is allocated, so a header can make at most
    // kMaxTitleSize plus kMaxCopyDataSize bytes be reserved.
    if ((kind != kKindProbe && kind != kKindCopyData) || titleSize > kMaxTitleSize || dataSize > kMaxCopyDataSize) {
        CloseFd(fd);
        return;
    }
    WindowMessage message;
    message.title.resize(titleSize);
    message.data.resize(dataSize);
    message.dataWord = static_cast<uintptr_t>(GetU64(header + 12));
    message.senderPid = pid;
    if ((titleSize && !ReadFull(fd, &message.title[0], titleSize, kPeerTimeoutMs, state->stopFd)) ||
        (dataSize && !ReadFull(fd, &message.data[0], dataSize, kPeerTimeoutMs, state->stopFd))) {
        CloseFd(fd);
        return;
    }
    // The exact title is compared, so another title whose long name hashes to the same socket name
    // gets WrongTitle.
    if (message.title != state->title) {
        SendReply(fd, kStatusWrongTitle, 0);
        CloseFd(fd);
        return;
    }
    if (!state->open) {
        SendReply(fd, kStatusClosing, 0);
        CloseFd(fd);
        return;
    }
    // Probes are answered here on the listener thread and never reach the owner's queue.
    if (kind == kKindProbe) {
        SendReply(fd, kStatusHandled, 0);
        CloseFd(fd);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(state->owner->mutex);
        // The record takes over the connection, and with it the duty to reply.
        state->owner->records.push_back(Pending{state, std::move(message), fd});
    }
    WakeEventFd(state->owner->eventFd);
    // The wake function runs on the listener thread, after the eventfd has been signalled.
    if (state->wake)
        state->wake();
}

// The listener's own copy of the shared_ptr keeps the state alive when Close detaches it.
void ListenLoop(std::shared_ptr<MessageWindow::State> state)
{
    // Closed windows stop here, also when Close ran on this thread (from the wake function).
    while (state->open) {
        pollfd fds[2] = {{state->listenFd, POLLIN, 0}, {state->stopFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // The stop signal is checked before accept, so Close ends the loop even while connections
        // are waiting.
        if (fds[1].revents & POLLIN)
            return;
        // An error on the listening socket, for example because it was closed, ends the listener.
        if (fds[0].revents & (POLLERR | POLLNVAL))
            return;
        if (!(fds[0].revents & POLLIN))
            continue;
        const int fd = ::accept4(state->listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        // A failed accept, such as a peer that went away before being accepted, is skipped.
        if (fd < 0)
            continue;
        HandleConnection(state, fd);
    }
}

}  // namespace

// Any failure returns early with open still false, so IsOpen reports it and no exception is
// thrown. No handler, or no usable folder, means no socket is made at all.
MessageWindow::MessageWindow(const std::string& title, WindowMessageHandler handler, WindowMessageWake wake)
    : m_state(std::make_shared<State>())
{
    State& state = *m_state;
    state.title = title;
    state.handler = std::move(handler);
    state.wake = std::move(wake);
    // Handlers run on the creating thread, through that thread's queue.
    state.owner = CurrentThreadQueue(true);
    state.folder = CheckedFolder(true);
    if (state.folder.empty() || !state.handler)
        return;

    const std::string name = SocketName(title);
    state.socketPath = state.folder + "/" + name;
    // Taking over a stale socket and binding a new one must not race another registrant.
    FileLock lock(wxString::FromUTF8(state.folder + "/.lock"));
    struct stat info {};
    // An existing socket file is probed under the folder lock. Anything still answering, even
    // under another title, is left alone; the file is removed only when nothing accepts.
    if (::lstat(state.socketPath.c_str(), &info) == 0) {
        if (Probe(title) != ProbeResult::Absent)
            return;                          // a live window holds the title (or the name)
        ::unlink(state.socketPath.c_str());  // its owner died
    }

    sockaddr_un address;
    socklen_t length = 0;
    int folderFd = -1;
    if (!SocketAddress(state.folder, name, address, length, folderFd))
        return;
    state.listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool bound =
        state.listenFd >= 0 && ::bind(state.listenFd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
    CloseFd(folderFd);
    // The socket is limited to mode 0600 before listen. On any failure the file is removed only if
    // this window bound it.
    if (!bound || ::chmod(state.socketPath.c_str(), 0600) != 0 || ::listen(state.listenFd, 64) != 0 ||
        ::lstat(state.socketPath.c_str(), &info) != 0) {
        if (bound)
            ::unlink(state.socketPath.c_str());
        CloseFd(state.listenFd);
        return;
    }
    state.socketDevice = info.st_dev;
    state.socketInode = info.st_ino;
    state.stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (state.stopFd < 0) {
        ::unlink(state.socketPath.c_str());
        CloseFd(state.listenFd);
        return;
    }
    // open is set before the thread starts, or the loop would end at once.
    state.open = true;
    state.listener = std::thread(ListenLoop, m_state);
}

MessageWindow::~MessageWindow()
{
    Close();
}

bool MessageWindow::IsOpen() const
{
    return m_state->open;
}

const std::string& MessageWindow::Title() const
{
    return m_state->title;
}

void MessageWindow::Close()
{
    State& state = *m_state;
    std::lock_guard<std::mutex> closing(state.closeMutex);
    // Clearing open first makes the listener answer Closing in the meantime and makes dispatch
    // drop this window's records unanswered.
    state.open = false;
    bool joined = false;
    if (state.listener.joinable()) {
        WakeEventFd(state.stopFd);
        // Called from the listener thread, through the wake function, the thread cannot join
        // itself; it is detached and stops on its next turn.
        if (state.listener.get_id() == std::this_thread::get_id()) {
            state.listener.detach();  // closed from its own wake function; it ends on its next turn
        } else {
            state.listener.join();
            joined = true;
        }
    }
    if (state.listenFd >= 0) {
        CloseFd(state.listenFd);
        // Remove the socket only while it is still ours: a later owner may have taken the title.
        FileLock lock(wxString::FromUTF8(state.folder + "/.lock"));
        struct stat info {};
        if (::lstat(state.socketPath.c_str(), &info) == 0 && info.st_dev == state.socketDevice &&
            info.st_ino == state.socketInode)
            ::unlink(state.socketPath.c_str());
    }
    if (joined)
        CloseFd(state.stopFd);  // else the state closes it once the detached listener let go

    // Records that will never be handled: their senders see the connection close.
    std::vector<Pending> dropped;
    {
        std::lock_guard<std::mutex> lock(state.owner->mutex);
        auto& records = state.owner->records;
        for (auto it = records.begin(); it != records.end();) {
            // Records are matched by state pointer, so records of other windows on the same thread
            // stay queued.
            if (it->window == m_state) {
                dropped.push_back(std::move(*it));
                it = records.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (Pending& pending : dropped)
        CloseFd(pending.fd);
}

// ---- Dispatching, sending, finding ------------------------------------------------------------

size_t DispatchWindowMessages()
{
    // Handles only the calling thread's queue, so only windows created on this thread are served.
    // The eventfd is drained first, so a wake that arrives during the loop stays pending for the
    // next wait.
    const std::shared_ptr<ThreadQueue> queue = CurrentThreadQueue(false);
    if (!queue)
        return 0;
    DrainEventFd(queue->eventFd);
    size_t handled = 0;
    for (;;) {
        // Records are taken one at a time and the lock is released while the handler runs, so a
        // handler may send messages or close windows.
        Pending pending;
        {
            std::lock_guard<std::mutex> lock(queue->mutex);
            if (queue->records.empty())
                break;
            pending = std::move(queue->records.front());
            queue->records.pop_front();
        }
        if (!pending.window->open) {
            // A closed window's record is closed without a reply, and its sender then gets no
            // status.
            CloseFd(pending.fd);
            continue;
        }
        MessageResult result = 0;
        try {
            result = pending.window->handler(pending.message);
        } catch (...) {
            // A handler that throws still answers its sender, with a result of 0.
            result = 0;  // a failing handler still answers its sender
        }
        SendReply(pending.fd, kStatusHandled, static_cast<int64_t>(result));
        CloseFd(pending.fd);
        ++handled;
    }
    return handled;
}

bool WaitForWindowMessages(int timeoutMs)
{
    // Creates the queue, so a thread can wait before it has any window. A negative timeout waits
    // without limit, and the deadline stays fixed across the loop.
    const std::shared_ptr<ThreadQueue> queue = CurrentThreadQueue(true);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(queue->mutex);
            if (!queue->records.empty())
                return true;
        }
        if (queue->eventFd < 0)
            return false;
        pollfd fd{queue->eventFd, POLLIN, 0};
        const int ready = ::poll(&fd, 1, timeoutMs < 0 ? -1 : RemainingMs(deadline));
        if (ready <= 0)
            return false;  // time is up, or a signal
        std::lock_guard<std::mutex> lock(queue->mutex);
        if (!queue->records.empty())
            return true;
        // Wakes left over from dropped records are cleared, and the wait continues until the
        // deadline.
        DrainEventFd(queue->eventFd);  // left over from records that a closed window dropped
    }
}

bool WindowExists(const std::string& title)
{
    // Only a Handled probe reply counts; a socket that answers anything else gives false.
    return Probe(title) == ProbeResult::Match;
}

SendStatus SendCopyData(const std::string& title, uintptr_t dataWord, const void* data, size_t size,
                        MessageResult* result)
{
    // Limits are checked before connecting; the listener would otherwise close the connection
    // without a reply.
    if (size > kMaxCopyDataSize || title.size() > kMaxTitleSize || (size && !data))
        return SendStatus::Failed;
    int fd = ConnectToTitle(title);
    if (fd < 0)
        return SendStatus::NoWindow;
    if (!SendRequest(fd, kKindCopyData, title, dataWord, data, size)) {
        CloseFd(fd);
        return SendStatus::Failed;
    }
    // Wait for the answer, handling the records of our own windows meanwhile.
    const std::shared_ptr<ThreadQueue> own = CurrentThreadQueue(false);
    const int ownFd = own ? own->eventFd : -1;
    // Waits without a time limit for the listener's reply or close, and meanwhile serves this
    // thread's own windows, so a message sent to a window of the same thread is still handled.
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {ownFd, POLLIN, 0}};
        const int ready = ::poll(fds, ownFd >= 0 ? 2 : 1, -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            CloseFd(fd);
            return SendStatus::Failed;
        }
        if (ownFd >= 0 && (fds[1].revents & POLLIN)) {
            DispatchWindowMessages();
            continue;
        }
        // Any event on the connection, a hang-up included, ends the wait; ReadReply then reads or
        // fails within kPeerTimeoutMs.
        if (fds[0].revents)
            break;
    }
    int64_t answer = 0;
    const int64_t status = ReadReply(fd, kPeerTimeoutMs, &answer);
    CloseFd(fd);
    if (status == kStatusHandled) {
        if (result)
            *result = static_cast<MessageResult>(answer);
        return SendStatus::Handled;
    }
    // A wrong title, such as a hash collision of socket names, and a closing window both mean
    // there is no window to take the message.
    if (status == kStatusWrongTitle || status == kStatusClosing)
        return SendStatus::NoWindow;
    return SendStatus::Failed;
}

std::string WindowMessageFolder()
{
    // Makes the folder when it is missing, as the constructor does.
    return CheckedFolder(true);
}

}  // namespace platform
