// Stand-in for the outside crash-handler library "oxbrelhook.dll": an ELF shared object
// with the two exports the manager binds, InstallOxbrel and UninstallOxbrel (no arguments).
//
// InstallOxbrel catches the fatal signals (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT). On a
// crash the handler writes a dump file, starts the crash report sender with the three
// arguments (dump path, crashed program's path, mode) through fork and exec -- no shell, so
// no path is ever read as a command -- and lets the process die of its signal. The sender
// runs detached, in its own session, with standard input and output on /dev/null, as a GUI
// program would.
//
// Everything the handler needs is prepared at install time; the handler itself only uses
// async-signal-safe calls. Switches, read at install time:
//   OXBRELHOOK_SENDER    the program to start (default: "Oxbrel" beside this library, in the
//                        program tree that holds it, then beside the crashed executable)
//   OXBRELHOOK_MODE      the third argument (default "normal_mode"; "silent_mode" is silent)
//   OXBRELHOOK_DUMP_DIR  the folder for dump files (default "<platform root>/crashdumps",
//                        else the temporary folder)
// Calls and crashes are recorded in the platform journal (kind "oxbrelhook") when the
// platform root is known.
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

#define OXBRELHOOK_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr size_t kPathSize = PATH_MAX + 1;

struct HookState {
    bool installed = false;
    char sender[kPathSize] = {};
    char mode[256] = {};
    char program[kPathSize] = {};
    char programBase[256] = {};
    char dumpFolder[kPathSize] = {};
    char journal[kPathSize] = {};
    char journalLock[kPathSize] = {};
    struct sigaction previous[NSIG] = {};
};

HookState g_state;
std::atomic<bool> g_handling{false};
alignas(16) unsigned char g_alternateStack[256 * 1024];

// --- helpers for install time -------------------------------------------------------

void CopyText(char* target, size_t size, const std::string& text)
{
    if (text.size() >= size) {
        target[0] = '\0';
        return;
    }
    std::memcpy(target, text.c_str(), text.size() + 1);
}

std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string ResolvedPath(const std::string& path)
{
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

bool IsExecutableFile(const std::string& path)
{
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string OwnExecutable()
{
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

std::string ThisLibraryFolder()
{
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&ThisLibraryFolder), &info) == 0 || !info.dli_fname)
        return std::string();
    return FolderOf(ResolvedPath(info.dli_fname));
}

std::string FindSender(const std::string& program)
{
    const std::string configured = Env("OXBRELHOOK_SENDER");
    if (!configured.empty())
        return configured;
    // The library lies in updater_lib/Win/oxbrelkit of the program tree.
    std::vector<std::string> candidates;
    const std::string library = ThisLibraryFolder();
    if (!library.empty()) {
        candidates.push_back(library + "/Oxbrel");
        candidates.push_back(ResolvedPath(library + "/../../../Oxbrel"));
    }
    candidates.push_back(FolderOf(program) + "/Oxbrel");
    for (const std::string& candidate : candidates)
        if (IsExecutableFile(candidate))
            return candidate;
    return std::string();
}

std::string PlatformRoot()
{
    std::string root = Env("ZARNU_PLATFORM_ROOT");
    if (root.empty()) {
        const std::string dataHome = Env("XDG_DATA_HOME");
        const std::string base = !dataHome.empty()     ? dataHome
                                 : Env("HOME").empty() ? ""
                                                       : Env("HOME") + "/.local/share";
        if (base.empty())
            return std::string();
        root = base + "/zarnu-platform";
    }
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    struct stat st {};
    return ::stat(root.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? root : std::string();
}

std::string DumpFolder(const std::string& root)
{
    std::string folder = Env("OXBRELHOOK_DUMP_DIR");
    if (folder.empty() && !root.empty())
        folder = root + "/crashdumps";
    if (folder.empty())
        for (const char* name : {"TMPDIR", "TMP", "TEMP"})
            if (!(folder = Env(name)).empty())
                break;
    if (folder.empty())
        folder = "/tmp";
    ::mkdir(folder.c_str(), 0700);
    return folder;
}

// --- async-signal-safe helpers --------------------------------------------------------

struct Text {
    char data[4 * kPathSize];
    size_t length = 0;

    void Add(const char* text)
    {
        while (*text && length + 1 < sizeof data)
            data[length++] = *text++;
        data[length] = '\0';
    }
    void AddNumber(unsigned long long value)
    {
        char digits[24];
        size_t n = 0;
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value && n < sizeof digits);
        while (n && length + 1 < sizeof data)
            data[length++] = digits[--n];
        data[length] = '\0';
    }
    // The journal's escaping: backslash, line ends and tabs.
    void AddEscaped(const char* text)
    {
        for (; *text; ++text) {
            const char c = *text;
            const char* replacement = c == '\\'   ? "\\\\"
                                      : c == '\n' ? "\\n"
                                      : c == '\r' ? "\\r"
                                      : c == '\t' ? "\\t"
                                                  : nullptr;
            if (replacement) {
                Add(replacement);
            } else if (length + 1 < sizeof data) {
                data[length++] = c;
                data[length] = '\0';
            }
        }
    }
};

void WriteAll(int fd, const char* data, size_t length)
{
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        data += n;
        length -= static_cast<size_t>(n);
    }
}

void JournalLine(const char* text)
{
    if (!g_state.journal[0])
        return;
    Text line;
    line.Add("oxbrelhook\t");
    line.AddEscaped(text);
    line.Add("\n");
    const int lock = ::open(g_state.journalLock, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock >= 0)
        ::flock(lock, LOCK_EX);
    const int fd = ::open(g_state.journal, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        WriteAll(fd, line.data, line.length);
        ::close(fd);
    }
    if (lock >= 0)
        ::close(lock);
}

void CloseInheritedDescriptors()
{
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, 3u, ~0u, 0u) == 0)
        return;
#endif
    for (int fd = 3; fd < 4096; ++fd)
        ::close(fd);
}

// Starts the sender detached: a first child forks the sender and ends at once, so the
// crashed process waits only for that child and the sender is nobody's zombie.
void StartSender(const char* dumpPath)
{
    char* const argv[] = {g_state.sender, const_cast<char*>(dumpPath), g_state.program, g_state.mode, nullptr};
    const pid_t child = ::_Fork();
    if (child == 0) {
        ::setsid();
        if (::_Fork() == 0) {
            const int null = ::open("/dev/null", O_RDWR);
            if (null >= 0) {
                ::dup2(null, 0);
                ::dup2(null, 1);
                ::dup2(null, 2);
            }
            CloseInheritedDescriptors();
            ::execve(g_state.sender, argv, environ);
            ::_exit(127);
        }
        ::_exit(0);
    }
    if (child > 0)
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
}

void OnCrash(int signal, siginfo_t*, void*)
{
    if (g_handling.exchange(true)) {
        ::signal(signal, SIG_DFL);
        ::raise(signal);
        return;
    }
    const int savedErrno = errno;

    Text dump;
    dump.Add(g_state.dumpFolder);
    dump.Add("/");
    dump.Add(g_state.programBase);
    dump.Add("-");
    dump.AddNumber(static_cast<unsigned long long>(::getpid()));
    dump.Add("-");
    dump.AddNumber(static_cast<unsigned long long>(::time(nullptr)));
    dump.Add(".dmp");

    const int fd = ::open(dump.data, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        Text header;
        header.Add("OXBREL-DUMP 1\nsignal: ");
        header.AddNumber(static_cast<unsigned long long>(signal));
        header.Add("\npid: ");
        header.AddNumber(static_cast<unsigned long long>(::getpid()));
        header.Add("\nprogram: ");
        header.Add(g_state.program);
        header.Add("\nbacktrace:\n");
        WriteAll(fd, header.data, header.length);
        void* frames[64];
        const int count = ::backtrace(frames, 64);
        ::backtrace_symbols_fd(frames, count, fd);
        ::close(fd);
    }

    Text record;
    record.Add("crash signal=");
    record.AddNumber(static_cast<unsigned long long>(signal));
    record.Add(" dump=");
    record.Add(fd >= 0 ? dump.data : "");
    record.Add(" sender=");
    record.Add(g_state.sender);
    JournalLine(record.data);

    if (fd >= 0 && g_state.sender[0])
        StartSender(dump.data);

    // Die of the same signal, with the default action, once this handler returns.
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    ::sigaction(signal, &defaultAction, nullptr);
    ::raise(signal);
    errno = savedErrno;
}

}  // namespace

#ifndef OXBRELHOOK_WITHOUT_INSTALL
OXBRELHOOK_EXPORT void InstallOxbrel()
{
    if (g_state.installed)
        return;
    const std::string program = OwnExecutable();
    CopyText(g_state.program, sizeof g_state.program, program);
    const size_t slash = program.find_last_of('/');
    CopyText(g_state.programBase, sizeof g_state.programBase,
             (slash == std::string::npos ? program : program.substr(slash + 1)).substr(0, 200));
    CopyText(g_state.sender, sizeof g_state.sender, FindSender(program));
    const std::string mode = Env("OXBRELHOOK_MODE");
    CopyText(g_state.mode, sizeof g_state.mode, mode.empty() ? "normal_mode" : mode);
    const std::string root = PlatformRoot();
    CopyText(g_state.dumpFolder, sizeof g_state.dumpFolder, DumpFolder(root));
    if (!root.empty()) {
        CopyText(g_state.journal, sizeof g_state.journal, root + "/journal.log");
        CopyText(g_state.journalLock, sizeof g_state.journalLock, root + "/journal.lock");
    }

    // backtrace() loads its unwinder on first use: do that now, not in the handler.
    void* frames[2];
    ::backtrace(frames, 2);

    stack_t stack{};
    stack.ss_sp = g_alternateStack;
    stack.ss_size = sizeof g_alternateStack;
    ::sigaltstack(&stack, nullptr);

    struct sigaction action {};
    action.sa_sigaction = OnCrash;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signal : kSignals)
        ::sigaction(signal, &action, &g_state.previous[signal]);
    g_state.installed = true;

    JournalLine((std::string("InstallOxbrel sender=") + g_state.sender + " mode=" + g_state.mode).c_str());
}
#endif

#ifndef OXBRELHOOK_WITHOUT_UNINSTALL
OXBRELHOOK_EXPORT void UninstallOxbrel()
{
    if (g_state.installed) {
        for (int signal : kSignals)
            ::sigaction(signal, &g_state.previous[signal], nullptr);
        g_state.installed = false;
    }
    JournalLine("UninstallOxbrel");
}
#endif
