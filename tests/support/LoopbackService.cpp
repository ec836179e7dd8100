/*
 * Starts, watches and stops the child processes tests use as loopback services or short helpers,
 * and probes or reserves loopback TCP ports. A service goes through StartServiceProcess, then
 * WaitForServicePort, which polls its port file and connects until it answers, and
 * StopServiceProcess, which sends SIGTERM and leaves the bounded wait, the SIGKILL and the reaping
 * to WaitForServiceExit. Process trees come from a snapshot of every /proc/<pid>/stat walked by
 * parent links, and freezing, thawing and killing all act on that list.
 */
#include "LoopbackService.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace zarnu::test {
namespace {

// Every wait loop sleeps this long between checks, so a 1000 ms bound polls about 100 times.
constexpr auto kPollInterval = std::chrono::milliseconds(10);

// A missing or unreadable file gives an empty string, which the caller treats as not written yet.
std::string ReadPortFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

pid_t StartServiceProcess(const std::vector<std::string>& args, const std::string& outputFile)
{
    if (args.empty())
        return -1;
    // Everything the child needs is prepared before fork: after it only async-signal-safe calls.
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // Taken before fork so the child can compare it with getppid and see whether the parent it
    // should die with is already gone.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;  // the child, or -1
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent)  // the test process died before prctl took effect
        ::_exit(127);
    const int in = ::open("/dev/null", O_RDONLY);
    // Truncated on each start and shared by stdout and stderr, so one file holds both streams of
    // this run only.
    const int out = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0)
        ::_exit(127);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
}

int WaitForServicePort(pid_t pid, const std::string& portFile, const std::string& address, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // A child that ended is reaped here, so the caller must not wait on this pid again.
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return -1;
        // The service writes the port and a newline once it listens; a line without one is still being written.
        const std::string text = ReadPortFile(portFile);
        if (!text.empty() && text.back() == '\n') {
            // atoi reads the leading digits ("8443\n" gives 8443); a port is returned only once a
            // connection to it succeeds.
            const int port = std::atoi(text.c_str());
            if (port > 0 && CanConnect(address, port))
                return port;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    // 0 marks the deadline, kept apart from -1 for a child that ended.
    return 0;
}

int WaitForServiceExit(pid_t pid, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(kPollInterval);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
}

void StopServiceProcess(pid_t pid, int timeoutMs)
{
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    WaitForServiceExit(pid, timeoutMs);
}

bool CanConnect(const std::string& address, int port)
{
    // SOCK_CLOEXEC keeps the probe socket out of any child started meanwhile.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    // Only dotted IPv4 text parses; a host name or IPv6 text gives false without connecting.
    if (::inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) {
        ::close(fd);
        return false;
    }
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    ::close(fd);
    return ok;
}

int PickFreePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof sa;
    int port = 0;
    // Port 0 lets the kernel choose; closing frees the port again, and 0 is returned when bind or
    // getsockname fails.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &length) == 0)
        port = ntohs(sa.sin_port);
    ::close(fd);
    return port;
}

int ListenOnLoopback(int backlog, int& port)
{
    port = 0;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof sa;
    // Any failing step closes the socket and leaves port at 0.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &length) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(sa.sin_port);
    return fd;
}

namespace {

pid_t ParentOf(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(in, text);
    // "pid (comm) state ppid ...": the name may hold spaces and parentheses, so read after the last ')'.
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream rest(text.substr(close + 1));
    std::string state;
    // Stays -1 when the process vanished between the listing and this read.
    pid_t parent = -1;
    rest >> state >> parent;
    return parent;
}

void SignalTree(pid_t pid, bool withRoot, int signal)
{
    if (pid <= 0)
        return;
    // SIGSTOP reaches the root before its descendants are listed, so it cannot start new children
    // during the walk; other signals reach the root last.
    if (withRoot && signal == SIGSTOP)
        ::kill(pid, signal);
    for (const pid_t child : DescendantsOf(pid))
        ::kill(child, signal);
    if (withRoot && signal != SIGSTOP)
        ::kill(pid, signal);
}

}  // namespace

std::vector<pid_t> DescendantsOf(pid_t pid)
{
    std::vector<std::pair<pid_t, pid_t>> all;  // pid, parent
    // Entries such as "self" parse to 0 and are skipped.
    if (DIR* proc = ::opendir("/proc")) {
        while (dirent* entry = ::readdir(proc)) {
            const pid_t p = std::atoi(entry->d_name);
            if (p > 0)
                all.emplace_back(p, ParentOf(p));
        }
        ::closedir(proc);
    }
    std::vector<pid_t> found;
    // Walks the snapshot, so a process started after it is not found.
    std::vector<pid_t> frontier = {pid};
    while (!frontier.empty()) {
        const pid_t parent = frontier.back();
        frontier.pop_back();
        for (const auto& [p, pp] : all)
            if (pp == parent) {
                found.push_back(p);
                frontier.push_back(p);
            }
    }
    return found;
}

void FreezeProcessTree(pid_t pid, bool withRoot)
{
    SignalTree(pid, withRoot, SIGSTOP);
}

void ThawProcessTree(pid_t pid, bool withRoot)
{
    SignalTree(pid, withRoot, SIGCONT);
}

void KillDescendants(const std::vector<pid_t>& pids, const std::string& executable)
{
    for (const pid_t p : pids) {
        char target[4096];
        const std::string link = "/proc/" + std::to_string(p) + "/exe";
        // readlink does not terminate the text, so only n bytes are compared, exactly, with
        // executable.
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0 || std::string(target, static_cast<size_t>(n)) != executable)
            continue;
        ::kill(p, SIGCONT);
        ::kill(p, SIGKILL);
    }
}

int RunToEnd(const std::vector<std::string>& args, const std::string& outputFile, int timeoutMs)
{
    const pid_t pid = StartServiceProcess(args, outputFile);
    // -1 when fork fails; a program that cannot be executed shows as exit code 127.
    return pid > 0 ? WaitForServiceExit(pid, timeoutMs) : -1;
}

}  // namespace zarnu::test
