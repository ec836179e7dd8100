// Starting children, reading their one output pipe and waiting for them.
#include "platform/Process.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <set>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <wx/filename.h>

#include "platform/Text.h"

namespace platform {
namespace {

// The children started with a pipe that nobody has reaped yet: the ones that
// EndStartedProcesses ends. Never destroyed, since detached threads may still reap.
std::mutex& LiveChildrenLock()
{
    static auto* lock = new std::mutex;
    return *lock;
}

std::set<int>& LiveChildren()
{
    static auto* children = new std::set<int>;
    return *children;
}

void NoteStarted(int pid)
{
    std::lock_guard<std::mutex> guard(LiveChildrenLock());
    LiveChildren().insert(pid);
}

void NoteReaped(int pid)
{
    std::lock_guard<std::mutex> guard(LiveChildrenLock());
    LiveChildren().erase(pid);
}

// What is handed to posix_spawn: the file to execute and its argument vector.
struct Launch {
    std::string path;
    std::vector<std::string> argv;
};

// Decides how the resolved program runs: ELF files and scripts with the exec bit
// directly; a "#!" script without it through the interpreter its first line names;
// any other file as a shell script (sh <file> args), never as a command string.
int PrepareLaunch(const wxString& resolved, const std::vector<wxString>& arguments, Launch& launch)
{
    const std::string file(resolved.utf8_str());
    char head[256] = {};
    ssize_t got = -1;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        do {
            got = ::read(fd, head, sizeof head - 1);
        } while (got < 0 && errno == EINTR);
        ::close(fd);
    }
    const bool executable = ::access(file.c_str(), X_OK) == 0;
    const std::string start = got > 0 ? std::string(head, static_cast<size_t>(got)) : std::string();
    const bool isElf = start.compare(0, 4,
                                     "\x7f"
                                     "ELF") == 0;
    const bool isHashBang = start.compare(0, 2, "#!") == 0;

    launch.argv.clear();
    if (isElf || (isHashBang && executable)) {
        if (!executable)
            return EACCES;
        launch.path = file;
        launch.argv.push_back(file);
    } else if (isHashBang) {
        const size_t end = start.find('\n');
        std::string line = start.substr(2, end == std::string::npos ? std::string::npos : end - 2);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.pop_back();
        size_t i = line.find_first_not_of(" \t");
        if (i == std::string::npos)
            return ENOEXEC;
        const size_t interpreterEnd = line.find_first_of(" \t", i);
        launch.path = line.substr(i, interpreterEnd == std::string::npos ? std::string::npos : interpreterEnd - i);
        launch.argv.push_back(launch.path);
        if (interpreterEnd != std::string::npos) {
            const size_t argStart = line.find_first_not_of(" \t", interpreterEnd);
            if (argStart != std::string::npos)
                launch.argv.push_back(line.substr(argStart));  // the kernel's rule: the rest is one argument
        }
        launch.argv.push_back(file);
    } else {
        launch.path = "/bin/sh";
        launch.argv = {"/bin/sh", file};
    }
    for (size_t k = 1; k < arguments.size(); ++k)
        launch.argv.emplace_back(arguments[k].utf8_str());
    return 0;
}

// Runs jobs on one thread that lives as long as the process. A child's parent-death
// signal follows the thread that started it, so children that must end with us are
// started here: when the process ends, however it ends (even killed), they get SIGKILL.
class SpawnerThread {
public:
    static SpawnerThread& Get()
    {
        // Never destroyed: its thread never ends. A process made by fork has none of its
        // parent's threads, so it gets a spawner of its own.
        static std::mutex mutex;
        static SpawnerThread* spawner = nullptr;
        std::lock_guard<std::mutex> lock(mutex);
        if (!spawner || spawner->m_owner != ::getpid())
            spawner = new SpawnerThread();
        return *spawner;
    }

    void Run(const std::function<void()>& job)
    {
        if (std::this_thread::get_id() == m_id) {
            job();
            return;
        }
        bool done = false;
        std::unique_lock<std::mutex> lock(m_mutex);
        m_jobs.push_back([&] {
            job();
            std::lock_guard<std::mutex> finished(m_mutex);
            done = true;
            m_done.notify_all();
        });
        m_ready.notify_one();
        m_done.wait(lock, [&] { return done; });
    }

private:
    SpawnerThread()
    {
        std::thread worker([this] { Loop(); });
        m_id = worker.get_id();
        worker.detach();
    }

    void Loop()
    {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);  // signals go to the program's other threads
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_ready.wait(lock, [this] { return !m_jobs.empty(); });
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            job();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::condition_variable m_done;
    std::deque<std::function<void()>> m_jobs;
    std::thread::id m_id;
    const pid_t m_owner = ::getpid();
};

// What a child does between vfork and exec: only system calls, which take no lock of the
// program's threads and write nothing of the memory it shares with the program until the
// exec (but its own stack below the caller's). Reports a failure's errno on errorFd and ends.
[[noreturn]] void ChildAfterFork(const char* path, char* const* argv, char* const* envp, const char* folder,
                                 int outputFd, bool outputOnly, int errorFd, pid_t parent)
{
    int error = 0;
    do {
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) {
            error = ECHILD;  // the program has already ended
            break;
        }
        // The spawning thread blocks every signal, and we may ignore some (SIGPIPE): the
        // child starts with an empty mask and default dispositions.
        struct sigaction defaults {};
        defaults.sa_handler = SIG_DFL;
        for (int sig = 1; sig < 32; ++sig)
            if (sig != SIGKILL && sig != SIGSTOP)
                ::sigaction(sig, &defaults, nullptr);
        sigset_t empty;
        sigemptyset(&empty);
        ::sigprocmask(SIG_SETMASK, &empty, nullptr);

        const int nullIn = ::open("/dev/null", O_RDONLY);
        if (nullIn < 0 || ::dup2(nullIn, 0) < 0) {
            error = errno;
            break;
        }
        int out = outputFd;
        if (out < 0 && (out = ::open("/dev/null", O_WRONLY)) < 0) {
            error = errno;
            break;
        }
        int err = out;
        if (outputOnly && (err = ::open("/dev/null", O_WRONLY)) < 0) {
            error = errno;
            break;
        }
        if (::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) {
            error = errno;
            break;
        }
        // Descriptors opened elsewhere without close-on-exec (libraries, other threads)
        // stay here; the error pipe closes with the exec.
        if (::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) != 0) {
            for (int fd = 3; fd < 65536; ++fd)
                ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
        if (*folder && ::chdir(folder) != 0) {
            error = errno;
            break;
        }
        ::execve(path, argv, envp);
        error = errno;
    } while (false);
    ssize_t ignored = ::write(errorFd, &error, sizeof error);
    (void)ignored;
    ::_exit(127);
}

// Starts the child from the spawner thread with a parent-death signal.
int ForkChild(const char* path, char* const* argv, char* const* envp, const std::string& folder, int outputFd,
              bool outputOnly, int& pid)
{
    int result = 0;
    SpawnerThread::Get().Run([&] {
        int errorPipe[2];
        if (::pipe2(errorPipe, O_CLOEXEC) != 0) {
            result = errno;
            return;
        }
        const pid_t parent = ::getpid();
        // vfork: the child borrows our memory until its exec instead of a copy of the page
        // tables, which would make every thread of a large program fault on its next
        // writes (copy-on-write, with the processor caches of all threads flushed).
        // The child runs ChildAfterFork and never returns.
        const pid_t child = ::vfork();
        if (child == 0)
            ChildAfterFork(path, argv, envp, folder.c_str(), outputFd, outputOnly, errorPipe[1], parent);
        ::close(errorPipe[1]);
        if (child < 0) {
            result = errno;
            ::close(errorPipe[0]);
            return;
        }
        int error = 0;
        ssize_t got;
        do {
            got = ::read(errorPipe[0], &error, sizeof error);
        } while (got < 0 && errno == EINTR);
        ::close(errorPipe[0]);
        if (got == static_cast<ssize_t>(sizeof error)) {
            // exec failed: the child has ended; reap it.
            int status;
            while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
            result = error != 0 ? error : ENOEXEC;
            return;
        }
        pid = child;
    });
    return result;
}

constexpr int kOwnOutput = -2;

// posix_spawn with the set-up every child gets: standard input /dev/null, standard output
// and error on outputFd (/dev/null when it is -1, ours when kOwnOutput), no other
// descriptor, every signal unblocked and at its default; a session of its own when asked.
int SpawnChild(const char* path, char* const argv[], char* const envp[], const std::string& folder, int outputFd,
               bool newSession, int& pid)
{
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);

    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (outputFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, outputFd, 1);
        posix_spawn_file_actions_adddup2(&actions, outputFd, 2);
    } else if (outputFd != kOwnOutput) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (!folder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());

    sigset_t empty, defaults;
    sigemptyset(&empty);
    sigemptyset(&defaults);
    for (int sig = 1; sig < 32; ++sig)
        if (sig != SIGKILL && sig != SIGSTOP)
            sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attributes, &empty);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | (newSession ? POSIX_SPAWN_SETSID : 0));

    pid_t child = -1;
    const int result = posix_spawn(&child, path, &actions, &attributes, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    pid = result == 0 ? child : -1;
    return result;
}

// Starts the child with standard input /dev/null and standard output and error on
// outputFd (or /dev/null when it is -1); no other descriptor reaches the child. A child
// of a session of its own may outlive us; every other child ends with the program.
// With outputOnly, standard error goes to /dev/null instead.
int Spawn(const Launch& launch, const wxString& workingFolder, int outputFd, bool newSession, int& pid,
          bool outputOnly = false)
{
    std::vector<char*> argv;
    for (const auto& a : launch.argv)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // A helper that may outlive us, and the program itself, belong to the desktop session.
    const bool desktop = newSession || launch.path == std::string(OwnExecutablePath().utf8_str());
    const std::vector<std::string> environment =
        ChildEnvironment(desktop ? ChildSession::Desktop : ChildSession::Plain);
    std::vector<char*> envp;
    for (const auto& e : environment)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const std::string folder(workingFolder.utf8_str());

    pid = -1;
    if (!newSession)
        return ForkChild(launch.path.c_str(), argv.data(), envp.data(), folder, outputFd, outputOnly, pid);
    return SpawnChild(launch.path.c_str(), argv.data(), envp.data(), folder, outputFd, true, pid);
}

// "curl" or "curl.exe" in any letter case, with or without a folder.
bool IsCurlName(const wxString& program)
{
    wxString name = program.AfterLast('/').AfterLast('\\').Lower();
    if (name.EndsWith(".exe"))
        name.RemoveLast(4);
    return name == "curl";
}

int Resolve(const std::vector<wxString>& arguments, const wxString& workingFolder, Launch& launch)
{
    if (arguments.empty() || arguments[0].empty())
        return EINVAL;
    if (!workingFolder.empty() && !wxFileName::DirExists(workingFolder))
        return ENOENT;
    const wxString program = FindProgram(arguments[0], workingFolder);
    if (program.empty())
        return ENOENT;
    if (IsCurlName(arguments[0]) && (arguments.size() < 2 || arguments[1] != "-q")) {
        // curl reads the first curlrc it finds (CURL_HOME, the XDG and home folders) unless
        // its first argument is -q: no configuration file ever adds options to ours.
        std::vector<wxString> withoutConfig(arguments);
        withoutConfig.insert(withoutConfig.begin() + 1, "-q");
        return PrepareLaunch(program, withoutConfig, launch);
    }
    return PrepareLaunch(program, arguments, launch);
}

// Keeps a descriptor above the standard ones, close-on-exec.
int AboveStandard(int fd)
{
    if (fd > 2)
        return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

int ExitCodeOf(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return 255;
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

// Reads what is waiting on fd, keeping it when asked; false once the pipe has closed.
bool Drain(int fd, std::string* keep)
{
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            if (keep)
                keep->append(buffer, static_cast<size_t>(got));
            return true;
        }
        if (got < 0 && errno == EINTR)
            continue;
        return false;
    }
}

}  // namespace

bool StartProcessArgs(const std::vector<wxString>& arguments, ChildProcess& child, const wxString& workingFolder,
                      int* error, ChildStreams streams)
{
    child = ChildProcess();
    Launch launch;
    int result = Resolve(arguments, workingFolder, launch);
    if (result == 0) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            result = errno;
        } else {
            const int readEnd = AboveStandard(fds[0]);
            const int writeEnd = AboveStandard(fds[1]);
            int pid = -1;
            result = readEnd < 0 || writeEnd < 0
                         ? EMFILE
                         : Spawn(launch, workingFolder, writeEnd, false, pid, streams == ChildStreams::OutputOnly);
            if (writeEnd >= 0)
                ::close(writeEnd);
            if (result == 0) {
                NoteStarted(pid);
                child.pid = pid;
                child.output = readEnd;
            } else if (readEnd >= 0) {
                ::close(readEnd);
            }
        }
    }
    if (error)
        *error = result;
    return result == 0;
}

bool StartProcess(const wxString& commandLine, ChildProcess& child, const wxString& workingFolder, int* error)
{
    return StartProcessArgs(SplitCommandLine(commandLine), child, workingFolder, error);
}

int StartDetachedProcess(const wxString& commandLine, const wxString& workingFolder, int* error)
{
    return StartDetachedProcessArgs(SplitCommandLine(commandLine), workingFolder, error);
}

int StartDetachedProcessArgs(const std::vector<wxString>& arguments, const wxString& workingFolder, int* error)
{
    Launch launch;
    int pid = -1;
    int result = Resolve(arguments, workingFolder, launch);
    if (result == 0)
        result = Spawn(launch, workingFolder, -1, true, pid);
    if (error)
        *error = result;
    if (result != 0)
        return -1;
    ReleaseProcess(pid);
    return pid;
}

int StartWithOwnEnvironment(const wxString& program, const std::vector<wxString>& arguments, int* error)
{
    std::vector<std::string> words{std::string(program.utf8_str())};
    for (const wxString& argument : arguments)
        words.emplace_back(argument.utf8_str());
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    int pid = -1;
    const int result = SpawnChild(words[0].c_str(), argv.data(), environ, std::string(), kOwnOutput, false, pid);
    if (error)
        *error = result;
    return result == 0 ? pid : -1;
}

size_t ReadOutput(int fd, char* buffer, size_t size)
{
    if (fd < 0 || size == 0)
        return 0;
    for (;;) {
        const ssize_t got = ::read(fd, buffer, size);
        if (got >= 0)
            return static_cast<size_t>(got);
        if (errno != EINTR)
            return 0;
    }
}

std::string ReadAllOutput(int fd)
{
    std::string bytes;
    char buffer[4096];
    for (size_t got; (got = ReadOutput(fd, buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, got);
    return bytes;
}

wxString DecodeOutput(const std::string& bytes)
{
    return FromAnsi(bytes);
}

void CloseOutput(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

WaitResult WaitForProcess(int pid, long timeoutMs, int* exitCode, int drainFd, std::string* collected,
                          size_t collectLimit)
{
    if (pid <= 0)
        return WaitResult::Failed;
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    auto remaining = [&]() -> int {
        if (timeoutMs < 0)
            return -1;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        return left < 0 ? 0 : static_cast<int>(left);
    };
    auto reaped = [&](bool block) -> int {  // 1 ended, 0 running, -1 no such child
        int status = 0;
        for (;;) {
            const pid_t r = ::waitpid(pid, &status, block ? 0 : WNOHANG);
            if (r == pid) {
                NoteReaped(pid);
                if (exitCode)
                    *exitCode = ExitCodeOf(status);
                return 1;
            }
            if (r == 0)
                return 0;
            if (errno != EINTR)
                return -1;
        }
    };

    const int pidFd = OpenPidFd(pid);
    if (pidFd < 0 && errno == ESRCH)
        return WaitResult::Failed;
    int drain = drainFd;
    WaitResult result = WaitResult::TimedOut;
    for (;;) {
        const int state = reaped(false);
        if (state != 0) {
            result = state > 0 ? WaitResult::Exited : WaitResult::Failed;
            break;
        }
        const int left = remaining();
        if (left == 0)
            break;
        pollfd fds[2];
        nfds_t count = 0;
        if (pidFd >= 0)
            fds[count++] = {pidFd, POLLIN, 0};
        if (drain >= 0)
            fds[count++] = {drain, POLLIN, 0};
        // Without a process descriptor, look again every few milliseconds.
        const int slice = pidFd >= 0 ? left : (left < 0 || left > 10 ? 10 : left);
        const int ready = ::poll(fds, count, slice);
        if (ready < 0 && errno != EINTR) {
            result = WaitResult::Failed;
            break;
        }
        if (ready > 0 && drain >= 0) {
            const pollfd& d = fds[count - 1];
            if ((d.revents & (POLLIN | POLLHUP | POLLERR)) && !Drain(drain, collected))
                drain = -1;  // closed: nothing more to keep flowing
            if (collected && collected->size() > collectLimit) {
                result = WaitResult::OutputTooLong;
                break;
            }
        }
    }
    if (pidFd >= 0)
        ::close(pidFd);
    return result;
}

bool PollProcess(int pid, int* exitCode)
{
    if (pid <= 0)
        return false;
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r != pid)
        return false;
    NoteReaped(pid);
    if (exitCode)
        *exitCode = ExitCodeOf(status);
    return true;
}

void ReleaseProcess(int pid, int outputFd)
{
    if (pid <= 0) {
        CloseOutput(outputFd);
        return;
    }
    try {
        std::thread([pid, outputFd] {
            if (outputFd >= 0) {
                while (Drain(outputFd, nullptr)) {
                }
                ::close(outputFd);
            }
            int status;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            NoteReaped(pid);
        }).detach();
    } catch (...) {
        // Without a thread the child stays a zombie until we exit.
        CloseOutput(outputFd);
    }
}

bool SignalProcess(int pid, int signal)
{
    return pid > 0 && ::kill(pid, signal) == 0;
}

std::vector<int> StartedProcesses()
{
    std::lock_guard<std::mutex> guard(LiveChildrenLock());
    return std::vector<int>(LiveChildren().begin(), LiveChildren().end());
}

void EndStartedProcesses(long graceMs)
{
    const std::vector<int> children = StartedProcesses();
    for (int pid : children)
        ::kill(pid, SIGTERM);
    // Their waiters reap them; a child counts as gone once it is reaped or a zombie.
    auto running = [](int pid) { return IsProcessRunning(pid); };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMs < 0 ? 0 : graceMs);
    for (int pid : children) {
        while (running(pid) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (running(pid))
            ::kill(pid, SIGKILL);
    }
}

namespace {

std::atomic<int> g_processId{0};

void TakeProcessId()
{
    g_processId.store(static_cast<int>(::getpid()), std::memory_order_relaxed);
}

}  // namespace

int CurrentProcessId()
{
    static const bool kept = [] {
        ::pthread_atfork(nullptr, nullptr, TakeProcessId);
        TakeProcessId();
        return true;
    }();
    (void)kept;
    return g_processId.load(std::memory_order_relaxed);
}

}  // namespace platform
