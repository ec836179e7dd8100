// The process list from /proc, and ending processes by their exact executable.
#include "platform/Process.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include "platform/Files.h"

namespace platform {
namespace {

// With an empty name the result ends in a slash ("/proc/<pid>/"), which OwnedByUs stats as the
// process's directory.
std::string ProcFile(int pid, const char* name)
{
    return "/proc/" + std::to_string(pid) + "/" + name;
}

// State letter and parent id from /proc/<pid>/stat; the name in parentheses may hold blanks.
bool ReadStat(int pid, char& state, int& parentPid)
{
    std::string stat;
    if (!ReadWholeFile(wxString::FromUTF8(ProcFile(pid, "stat")), stat))
        return false;
    // The last ")" is taken because the name itself may hold one: for "12 (a) b) S 1 ..." close
    // points at the second ")", so state is 'S' and the parent is 1.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 4 > stat.size())
        return false;
    state = stat[close + 2];
    parentPid = std::atoi(stat.c_str() + close + 4);
    return true;
}

bool OwnedByUs(int pid)
{
    struct stat info;
    // The owner of the /proc/<pid> directory is compared with the effective user id, so only
    // processes this program could signal are listed.
    return ::stat(ProcFile(pid, "").c_str(), &info) == 0 && info.st_uid == ::geteuid();
}

wxString ExecutableOf(int pid)
{
    char buffer[PATH_MAX];
    // readlink writes no terminator, so the length is passed on. A failure (another user's
    // process, a kernel thread) gives an empty string, which never equals a canonical target.
    const ssize_t length = ::readlink(ProcFile(pid, "exe").c_str(), buffer, sizeof buffer - 1);
    return length > 0 ? wxString::FromUTF8(buffer, static_cast<size_t>(length)) : wxString();
}

wxString Canonical(const wxString& path)
{
    char buffer[PATH_MAX];
    // When realpath fails (the file is gone, for instance) the path is compared as written.
    return ::realpath(path.utf8_str(), buffer) ? wxString::FromUTF8(buffer) : path;
}

int OpenPidFd(int pid)
{
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    errno = ENOSYS;
    return -1;
#endif
}

bool SendThroughPidFd(int pidFd, int signal)
{
#ifdef SYS_pidfd_send_signal
    return ::syscall(SYS_pidfd_send_signal, pidFd, signal, nullptr, 0) == 0;
#else
    return false;
#endif
}

// Waits until the process has ended (a zombie counts as ended: only its parent may reap it).
void WaitGone(int pid, int pidFd, long waitMs)
{
    if (pidFd >= 0) {
        pollfd fd{pidFd, POLLIN, 0};
        // The pidfd turns readable when the process ends. EINTR restarts the wait with the full
        // timeout; a timeout or any other error simply returns.
        while (::poll(&fd, 1, static_cast<int>(waitMs)) < 0 && errno == EINTR) {
        }
        return;
    }
    // Without a pidfd the state is read again every 10 ms until the process is gone or the
    // deadline passes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (IsProcessRunning(pid) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace

bool IsProcessRunning(int pid)
{
    char state = 0;
    int parent = 0;
    return pid > 0 && ReadStat(pid, state, parent) && state != 'Z' && state != 'X';
}

std::vector<ProcessEntry> ListProcesses()
{
    std::vector<ProcessEntry> entries;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return entries;
    while (dirent* item = ::readdir(proc)) {
        char* end = nullptr;
        // Entries that are not wholly a positive decimal number ("self", "sys") are skipped.
        const long pid = std::strtol(item->d_name, &end, 10);
        if (pid <= 0 || !end || *end != '\0')
            continue;
        ProcessEntry entry;
        entry.pid = static_cast<int>(pid);
        char state = 0;
        if (!OwnedByUs(entry.pid) || !ReadStat(entry.pid, state, entry.parentPid))
            continue;
        if (state == 'Z' || state == 'X')
            continue;  // ended, only not reaped yet: not a running process
        entry.executable = ExecutableOf(entry.pid);
        entries.push_back(entry);
    }
    ::closedir(proc);
    return entries;
}

int TerminateProcessesByExecutable(const wxString& executable, int exceptPid, long waitMs)
{
    if (executable.empty())
        return 0;
    // Links in /proc are already resolved, so the target is resolved too or they would never
    // match.
    const wxString target = Canonical(executable);
    int ended = 0;
    for (const auto& entry : ListProcesses()) {
        // The list may be stale by now, so whether the process still runs is checked again.
        if (entry.pid == exceptPid || entry.executable != target || !IsProcessRunning(entry.pid))
            continue;
        // Pin the process first, then look again, so a reused id is never hit.
        const int pidFd = OpenPidFd(entry.pid);
        // Once the pidfd is open, the id can no longer be handed to another process behind it, so
        // this second look checks the process the signal will reach. Without pidfd support the
        // plain kill by id is the fallback.
        if (ExecutableOf(entry.pid) != target || !OwnedByUs(entry.pid)) {
            if (pidFd >= 0)
                ::close(pidFd);
            continue;
        }
        const bool sent = pidFd >= 0 ? SendThroughPidFd(pidFd, SIGKILL) : ::kill(entry.pid, SIGKILL) == 0;
        if (sent) {
            // A delivered signal is counted even when the wait below times out.
            ++ended;
            WaitGone(entry.pid, pidFd, waitMs);
        }
        if (pidFd >= 0)
            ::close(pidFd);
    }
    return ended;
}

}  // namespace platform
