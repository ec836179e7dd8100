// Start-up and idle figures of the manager beside a minimal wxWidgets GTK program that shows
// one frame and a tray icon, both on the X display of the calling script (Xvfb with a window
// manager and a tray host: bench/startup/startup-bench.sh sets them up).
//
// Start-up, in interleaved rounds, once with a fresh platform root for every start of the
// manager (its first start) and once in a root it has started in before: from the process
// start to its main window being managed by the window manager (a window of the process in
// the root's _NET_CLIENT_LIST with its title), the CPU time the process tree used up to then
// and the tree's peak resident size at that moment, each against the minimal program's.
// A whole start costs little more than 100 ms of CPU, so CPU time is read to the
// nanosecond from each process's CPU clock (all its threads, ended ones too), never in the
// 10 ms scheduler ticks of /proc/PID/stat; only the children a process of the tree has
// already ended and reaped come from its stat in ticks, the one place the kernel keeps them
// (both sides alike; a start of either program reaps none).
// Idle, in rounds: both programs started side by side, the manager as a user starts it
// (its window shown, its first check run and the product list shown); the CPU time used
// between 60 s and 75 s after the start and the memory at 75 s, each counted over the
// program's whole process tree, with each child listed. Then the account tab is opened (a
// click on its tab button) until the engine's web process runs and the tree holds still
// (measured there), and left for the apps tab: the memory 30 s later must be back near the
// idle figure (the web view is given back and its web process ends). The same for the sign-in page, which the Install button of the
// demo catalogue's cloud product shows (the demo user is not signed in), left by Escape. The tree's memory is its resident pages counted once each, however
// many of its processes map them (read from /proc/PID/pagemap, which needs root: without it
// the idle part fails rather than measure something else); the summed resident sizes and
// the proportional size are printed beside it, not judged. Each figure with min/median/max over the rounds.
// Exits 1 when a target is missed.
//
//   startup_bench MANAGER MINIMAL [ROUNDS] [--no-idle] [--idle-only] [--idle-rounds N]
//   ZARNU_BENCH_FRESH_ROOT=<a platform root never started in>: copied for each first start
// The manager's licence must have been accepted in the root (startup-bench.sh records it),
// so that its window shows the list.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <poll.h>
#include <set>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "SideBySide.h"
#include "WaitUntil.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

const char* const kManagerTitle = "Zarnu Software Manager";
const char* const kMinimalTitle = "Minimal Tray Program";
// What the tree's memory figure is: its resident pages, each counted once however many of
// its processes map it, found through /proc/PID/pagemap (the page frame numbers, which read
// as 0 without root). Not the proportional size (PSS), which splits a shared page among
// its processes and on a busy machine gives a third of it.
const char* const kMemoryMeasure = "resident pages counted once (pagemap)";
// The manager's whole process tree at idle (each resident page once), web processes included.
// Measured: 49 MiB with OpenGL kept out of the process (about 100 MiB while GTK loaded the
// software OpenGL driver, 231 MiB while the web views were made with the first check).
const double kIdleTreeTargetMiB = 150;
// The tree 30 s after the account tab or the sign-in page was left, above its idle figure of
// the same round.
const double kAfterAccountMarginMiB = 25;
const int kAfterAccountSeconds = 30;
// Idle CPU of the manager's tree, in percent of a core.
const double kIdleCpuTargetPercent = 1.0;
// Start-up against the minimal program (median ratios).
const double kStartWallTarget = 1.2;
const double kStartCpuTarget = 1.2;
const double kStartPeakMemoryTarget = 1.3;

// A listed window may be gone by the time its properties are read: not an error here.
int IgnoreXError(Display*, XErrorEvent*)
{
    return 0;
}

class ClientListWatch {
public:
    explicit ClientListWatch(Display* display)
        : m_display(display), m_root(DefaultRootWindow(display)),
          m_clientList(XInternAtom(display, "_NET_CLIENT_LIST", False)),
          m_netWmName(XInternAtom(display, "_NET_WM_NAME", False)), m_utf8(XInternAtom(display, "UTF8_STRING", False)),
          m_netWmPid(XInternAtom(display, "_NET_WM_PID", False))
    {
        XSelectInput(m_display, m_root, PropertyChangeMask);
        XFlush(m_display);
    }

    // Waits until the process shows a managed window with the title (window ids of ended
    // programs come back, so the window is known by its process); false at the deadline.
    bool WaitFor(const std::string& title, pid_t pid, Clock::time_point deadline)
    {
        for (;;) {
            if (Find(title, pid) != None)
                return true;
            // Sleep until the next property change of the root (or the deadline).
            bool changed = false;
            while (!changed) {
                while (XPending(m_display)) {
                    XEvent event;
                    XNextEvent(m_display, &event);
                    if (event.type == PropertyNotify)
                        changed = true;
                }
                if (changed)
                    break;
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
                if (left <= 0)
                    return false;
                pollfd fd{ConnectionNumber(m_display), POLLIN, 0};
                ::poll(&fd, 1, static_cast<int>(std::min<long long>(left, 200)));
            }
        }
    }

    // The managed window of the process with the title; None when there is none.
    Window Find(const std::string& title, pid_t pid)
    {
        for (const Window window : Clients())
            if (Pid(window) == pid && Title(window) == title)
                return window;
        return None;
    }

private:
    std::vector<Window> Clients()
    {
        std::vector<Window> windows;
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(m_display, m_root, m_clientList, 0, 4096, False, XA_WINDOW, &type, &format, &count,
                               &after, &data) == Success &&
            data && format == 32) {
            const auto* list = reinterpret_cast<const Window*>(data);
            windows.assign(list, list + count);
        }
        if (data)
            XFree(data);
        return windows;
    }

    pid_t Pid(Window window)
    {
        pid_t pid = 0;
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(m_display, window, m_netWmPid, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                               &data) == Success &&
            data && format == 32 && count == 1)
            pid = static_cast<pid_t>(*reinterpret_cast<const unsigned long*>(data));
        if (data)
            XFree(data);
        return pid;
    }

    std::string Title(Window window)
    {
        std::string title;
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(m_display, window, m_netWmName, 0, 1024, False, m_utf8, &type, &format, &count, &after,
                               &data) == Success &&
            data && format == 8)
            title.assign(reinterpret_cast<const char*>(data), count);
        if (data)
            XFree(data);
        return title;
    }

    Display* m_display;
    Window m_root;
    Atom m_clientList;
    Atom m_netWmName;
    Atom m_utf8;
    Atom m_netWmPid;
};

pid_t Start(const std::string& program, const std::vector<std::string>& arguments,
            const std::vector<std::string>& environmentOverrides = {})
{
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> args;
    for (std::string& arg : argv)
        args.push_back(arg.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> environment = zarnu::bench::InheritedEnvironment(environmentOverrides);
    std::vector<char*> env;
    for (std::string& entry : environment)
        env.push_back(entry.data());
    env.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// The end of the session (SIGTERM), then SIGKILL when the program has not gone in 20 s.
void Stop(pid_t pid)
{
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// ---- /proc figures

struct ProcessFigures {
    pid_t pid = 0;
    pid_t parent = 0;
    std::string name;
    unsigned long long startTicks = 0;           // when it started, after the boot: with the pid, which process it is
    unsigned long long cpuNs = 0;                // user + system of all its threads, ended ones included
    unsigned long long reapedChildrenCpuNs = 0;  // of the children it ended and waited for (ticks' precision)
    long rssKiB = 0;
    long pssKiB = 0;   // resident memory with each shared page split among the processes mapping it
    long peakKiB = 0;  // the highest resident size so far (VmHWM)
};

bool ReadProcess(pid_t pid, ProcessFigures& figures)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text))
        return false;
    const size_t open = text.find('(');
    const size_t close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos)
        return false;
    figures.pid = pid;
    figures.name = text.substr(open + 1, close - open - 1);
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    std::vector<std::string> fields;
    while (rest >> field)
        fields.push_back(field);
    // Fields from the state on: state(3) ppid(4) ... utime(14) stime(15) ... rss(24).
    if (fields.size() < 22)
        return false;
    figures.parent = std::atoi(fields[1].c_str());
    const double nsPerTick = 1e9 / static_cast<double>(::sysconf(_SC_CLK_TCK));
    const unsigned long long ticks =
        std::strtoull(fields[11].c_str(), nullptr, 10) + std::strtoull(fields[12].c_str(), nullptr, 10);
    const unsigned long long childTicks =
        std::strtoull(fields[13].c_str(), nullptr, 10) + std::strtoull(fields[14].c_str(), nullptr, 10);
    figures.startTicks = std::strtoull(fields[19].c_str(), nullptr, 10);
    figures.reapedChildrenCpuNs = static_cast<unsigned long long>(childTicks * nsPerTick);
    // The process's CPU clock: the kernel's own nanosecond sum over its threads, live and
    // ended (also while it is a zombie). The ticks stand in only when the clock is gone.
    clockid_t clock;
    timespec cpu{};
    if (::clock_getcpuclockid(pid, &clock) == 0 && ::clock_gettime(clock, &cpu) == 0)
        figures.cpuNs = static_cast<unsigned long long>(cpu.tv_sec) * 1000000000ULL + cpu.tv_nsec;
    else
        figures.cpuNs = static_cast<unsigned long long>(ticks * nsPerTick);
    figures.rssKiB = std::atol(fields[21].c_str()) * (::sysconf(_SC_PAGESIZE) / 1024);
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            figures.peakKiB = std::atol(line.c_str() + 6);
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(rollup, line);)
        if (line.rfind("Pss:", 0) == 0)
            figures.pssKiB = std::atol(line.c_str() + 4);
    return true;
}

// Every process below pid (children, their children, ...).
std::vector<ProcessFigures> Descendants(pid_t pid)
{
    std::vector<ProcessFigures> all;
    if (DIR* dir = ::opendir("/proc")) {
        while (const dirent* entry = ::readdir(dir)) {
            const int id = std::atoi(entry->d_name);
            ProcessFigures figures;
            if (id > 0 && ReadProcess(id, figures))
                all.push_back(figures);
        }
        ::closedir(dir);
    }
    std::vector<ProcessFigures> found;
    std::set<pid_t> parents{pid};
    for (bool more = true; more;) {
        more = false;
        for (const ProcessFigures& p : all) {
            if (parents.count(p.parent) && !parents.count(p.pid)) {
                parents.insert(p.pid);
                found.push_back(p);
                more = true;
            }
        }
    }
    return found;
}

void SleepUntil(Clock::time_point when)
{
    std::this_thread::sleep_until(when);
}

// A program and every process below it at one moment.
struct TreeFigures {
    bool running = false;
    std::vector<ProcessFigures> processes;  // the program first

    long RssKiB() const
    {
        long total = 0;
        for (const ProcessFigures& p : processes)
            total += p.rssKiB;
        return total;
    }

    // The tree's own memory: the web processes map the same engine libraries as the
    // manager, which the sum of resident sizes counts once per process.
    long PssKiB() const
    {
        long total = 0;
        for (const ProcessFigures& p : processes)
            total += p.pssKiB;
        return total;
    }

    long PeakKiB() const
    {
        long total = 0;
        for (const ProcessFigures& p : processes)
            total += p.peakKiB;
        return total;
    }

    // The CPU time of the tree's processes and of the children they ended and reaped.
    unsigned long long CpuNs() const
    {
        unsigned long long total = 0;
        for (const ProcessFigures& p : processes)
            total += p.cpuNs + p.reapedChildrenCpuNs;
        return total;
    }

    const ProcessFigures* Find(pid_t pid, unsigned long long startTicks) const
    {
        for (const ProcessFigures& p : processes)
            if (p.pid == pid && p.startTicks == startTicks)
                return &p;
        return nullptr;
    }
};

// The tree's resident pages, each counted once however many of its processes map it (a
// library page shared by the manager and its web process is one page of memory); -1 when
// the page frames cannot be read (they read as 0 without CAP_SYS_ADMIN).
long UniqueResidentKiB(const TreeFigures& tree)
{
    std::vector<unsigned long long> frames;
    const long pageKiB = ::sysconf(_SC_PAGESIZE) / 1024;
    for (const ProcessFigures& p : tree.processes) {
        std::ifstream maps("/proc/" + std::to_string(p.pid) + "/maps");
        const int pagemap = ::open(("/proc/" + std::to_string(p.pid) + "/pagemap").c_str(), O_RDONLY | O_CLOEXEC);
        if (pagemap < 0)
            return -1;
        std::vector<unsigned long long> entries;
        for (std::string line; std::getline(maps, line);) {
            unsigned long long from = 0, to = 0;
            if (std::sscanf(line.c_str(), "%llx-%llx", &from, &to) != 2 || line.find("[vsyscall]") != std::string::npos)
                continue;
            const unsigned long long pages = (to - from) / (pageKiB * 1024);
            entries.resize(pages);
            const ssize_t wanted = static_cast<ssize_t>(pages * sizeof(unsigned long long));
            if (::pread(pagemap, entries.data(), wanted, static_cast<off_t>(from / (pageKiB * 1024) * 8)) != wanted)
                continue;
            for (const unsigned long long entry : entries)
                if (entry >> 63)  // present
                    frames.push_back(entry & ((1ULL << 55) - 1));
        }
        ::close(pagemap);
    }
    std::sort(frames.begin(), frames.end());
    frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
    if (frames.empty() || (frames.size() == 1 && frames[0] == 0))
        return -1;
    return static_cast<long>(frames.size()) * pageKiB;
}

TreeFigures ReadTree(pid_t pid)
{
    TreeFigures tree;
    ProcessFigures self;
    if (!ReadProcess(pid, self))
        return tree;
    tree.running = true;
    tree.processes.push_back(self);
    for (const ProcessFigures& child : Descendants(pid))
        tree.processes.push_back(child);
    return tree;
}

// One start to the main window: the wall time, the CPU time of the process tree up to the
// window and the sum of its processes' peak resident sizes then. A start that showed no
// window within 60 s is a failed sample.
zarnu::bench::Sample StartToWindow(ClientListWatch& watch, const std::string& program,
                                   const std::vector<std::string>& environment, const std::string& title)
{
    zarnu::bench::Sample sample;
    const auto start = Clock::now();
    const pid_t pid = Start(program, {}, environment);
    if (pid <= 0)
        return sample;
    const bool shown = watch.WaitFor(title, pid, start + std::chrono::seconds(60));
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    const TreeFigures tree = ReadTree(pid);
    Stop(pid);
    if (!shown || !tree.running)
        return sample;
    sample.wallMs = ms;
    sample.cpuMs = tree.CpuNs() / 1e6;
    sample.peakMiB = tree.PeakKiB() / 1024.0;
    sample.exitCode = 0;
    return sample;
}

// CPU time the tree used from before to after. A process that started meanwhile counts
// whole. A process that ended meanwhile and was reaped by its parent in the tree is in
// that parent's reaped-children figure, whole: what it had used before is taken off. One
// that ended otherwise (its parent gone too) is left out from before on, on both sides alike.
long long TreeCpuNsBetween(const TreeFigures& before, const TreeFigures& after)
{
    long long ns = 0;
    for (const ProcessFigures& now : after.processes) {
        const ProcessFigures* then = before.Find(now.pid, now.startTicks);
        ns += static_cast<long long>(now.cpuNs + now.reapedChildrenCpuNs);
        if (then)
            ns -= static_cast<long long>(then->cpuNs + then->reapedChildrenCpuNs);
    }
    for (const ProcessFigures& then : before.processes) {
        if (after.Find(then.pid, then.startTicks))
            continue;
        bool parentStayed = false;
        for (const ProcessFigures& parent : before.processes)
            if (parent.pid == then.parent && after.Find(parent.pid, parent.startTicks))
                parentStayed = true;
        if (parentStayed)
            ns -= static_cast<long long>(then.cpuNs);
    }
    return std::max(0LL, ns);
}

void PrintMemory(const char* label, const TreeFigures& tree)
{
    if (!tree.running) {
        std::printf("%s: not running at the measurement\n", label);
        return;
    }
    const long unique = UniqueResidentKiB(tree);
    char uniqueText[32] = "unreadable";
    if (unique >= 0)
        std::snprintf(uniqueText, sizeof uniqueText, "%.1f MiB", unique / 1024.0);
    std::printf("%s: whole tree %s (%s); beside it, not judged: %.1f MiB proportional (PSS), "
                "%.1f MiB resident summed (RSS), %zu processes\n",
                label, uniqueText, kMemoryMeasure, tree.PssKiB() / 1024.0, tree.RssKiB() / 1024.0,
                tree.processes.size());
    for (size_t i = 0; i < tree.processes.size(); ++i) {
        const ProcessFigures& p = tree.processes[i];
        std::printf("  %s %d %-24s PSS %.1f MiB, RSS %.1f MiB\n", i == 0 ? "program" : "child  ",
                    static_cast<int>(p.pid), p.name.c_str(), p.pssKiB / 1024.0, p.rssKiB / 1024.0);
    }
}

// The tree's memory in MiB as kMemoryMeasure says; -1 when the page frames cannot be read:
// then the figure is not measured, and the round fails rather than reports another measure.
double TreeMiB(const TreeFigures& tree)
{
    const long unique = UniqueResidentKiB(tree);
    return unique >= 0 ? unique / 1024.0 : -1;
}

// The engine's web processes in the tree (the kernel keeps 15 characters of a name).
int WebProcesses(const TreeFigures& tree)
{
    int count = 0;
    for (const ProcessFigures& p : tree.processes)
        if (p.name == "WebKitWebProces")
            ++count;
    return count;
}

// A click of the left button at (x, y) of the window, as a user makes it (xdotool).
bool Click(Window window, int x, int y)
{
    const pid_t pid = Start("/usr/bin/xdotool", {"mousemove", "--window", std::to_string(window), std::to_string(x),
                                                 std::to_string(y), "click", "1"});
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The tab buttons: a bar 48 pixels wide at the window's left, the logo and then the apps tab
// at its top, the account tab at its bottom; each tab 48 pixels square.
const int kTabX = 24;
const int kAppsTabY = 48 + 24;
const int kAccountTabFromBottom = 24;
// The Install button of the list's fourth row, the demo catalogue's Zarnu Cloud Print Hub, in
// the window's first size (660 x 655): right-aligned, 18 pixels from the list's right edge.
const int kCloudInstallFromRight = 78;
const int kCloudInstallY = 348;

// Each look reads the whole of /proc: a few a second are enough.
const std::chrono::milliseconds kLookEvery(200);

// A shown page has settled once the tree holds still: the same processes, their resident
// sizes summed moving by less than kSettledKiB, for kSettledSpan. Loading, laying out and
// painting move it by megabytes; an idle page by a few pages.
const long kSettledKiB = 1024;
const std::chrono::seconds kSettledSpan(3);

// True once the tree has held still for kSettledSpan; false when it still moved at the limit.
bool WaitUntilTreeSettles(pid_t pid, std::chrono::seconds limit)
{
    TreeFigures tree = ReadTree(pid);
    size_t processes = tree.processes.size();
    long low = tree.RssKiB(), high = low;
    auto since = Clock::now();
    return zarnu::test::WaitUntil(
        [&] {
            tree = ReadTree(pid);
            const long rss = tree.RssKiB();
            low = std::min(low, rss);
            high = std::max(high, rss);
            if (!tree.running || tree.processes.size() != processes || high - low >= kSettledKiB) {
                processes = tree.processes.size();
                low = high = rss;
                since = Clock::now();
            }
            return tree.running && Clock::now() - since >= kSettledSpan;
        },
        static_cast<int>(std::chrono::milliseconds(limit).count()), kLookEvery);
}

struct IdleRound {
    bool complete = false;
    double managerCpuPercent = 0;
    double minimalCpuPercent = 0;
    double idleMiB = 0;
    double minimalMiB = 0;
    double accountMiB = 0;
    double afterAccountMiB = 0;
    int webProcessesAfter = 0;
    double signInMiB = 0;
    double afterSignInMiB = 0;
    int webProcessesAfterSignIn = 0;
};

// A key pressed and released in the window that has the keyboard focus, as a user types it.
bool PressKey(const char* key)
{
    const pid_t pid = Start("/usr/bin/xdotool", {"key", "--clearmodifiers", key});
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

IdleRound MeasureIdleRound(Display* display, ClientListWatch& watch, const std::string& manager,
                           const std::string& minimal, int round)
{
    IdleRound result;
    const auto start = Clock::now();
    const pid_t managerPid = Start(manager, {});
    const pid_t minimalPid = Start(minimal, {});
    if (managerPid <= 0 || minimalPid <= 0) {
        Stop(managerPid);
        Stop(minimalPid);
        return result;
    }
    std::printf("\nidle round %d\n", round);
    SleepUntil(start + std::chrono::seconds(60));
    const TreeFigures managerBefore = ReadTree(managerPid), minimalBefore = ReadTree(minimalPid);
    SleepUntil(start + std::chrono::seconds(75));
    const TreeFigures managerAfter = ReadTree(managerPid), minimalAfter = ReadTree(minimalPid);
    const Window window = watch.Find(kManagerTitle, managerPid);
    if (!managerBefore.running || !minimalBefore.running || !managerAfter.running || !minimalAfter.running ||
        window == None) {
        std::printf("  a program ended (or the manager showed no window) before the measurement\n");
        Stop(managerPid);
        Stop(minimalPid);
        return result;
    }
    const double seconds = 15;
    result.managerCpuPercent = TreeCpuNsBetween(managerBefore, managerAfter) / 1e6 / 1000 / seconds * 100;
    result.minimalCpuPercent = TreeCpuNsBetween(minimalBefore, minimalAfter) / 1e6 / 1000 / seconds * 100;
    result.idleMiB = TreeMiB(managerAfter);
    result.minimalMiB = TreeMiB(minimalAfter);
    std::printf("  CPU from 60 s to 75 s: manager %.3f%% of a core, minimal program %.3f%%\n", result.managerCpuPercent,
                result.minimalCpuPercent);
    if (result.idleMiB < 0 || result.minimalMiB < 0) {
        std::printf("  memory: the page frames could not be read (/proc/PID/pagemap needs root); not measured\n");
        Stop(managerPid);
        Stop(minimalPid);
        return result;
    }
    std::printf("  memory at idle (75 s), %s: manager %.1f MiB, minimal program %.1f MiB\n", kMemoryMeasure,
                result.idleMiB, result.minimalMiB);
    PrintMemory("  manager at idle", managerAfter);

    // Without the page frames the memory is not measured: the round ends (false).
    const auto unmeasured = [&](const char* when, const char* page) {
        std::printf("  memory %s %s: the page frames could not be read; not measured\n", when, page);
        Stop(managerPid);
        Stop(minimalPid);
        return false;
    };

    // A page shown (false when it could not be) until it runs in the engine's web process and
    // the tree has settled, then the tree measured; false when no page showed (the round ends).
    const auto measureOnPage = [&](bool shown, const char* page, double& mib) {
        if (!shown ||
            !zarnu::test::WaitUntil([&] { return WebProcesses(ReadTree(managerPid)) > 0; }, 60000, kLookEvery)) {
            std::printf("  the %s showed no page (no web process within 60 s)\n", page);
            Stop(managerPid);
            Stop(minimalPid);
            return false;
        }
        const auto shownAt = Clock::now();
        const bool settled = WaitUntilTreeSettles(managerPid, std::chrono::seconds(60));
        const double settling = std::chrono::duration<double>(Clock::now() - shownAt).count();
        if (settled)
            std::printf("  the %s settled %.1f s after its web process ran\n", page, settling);
        else
            std::printf("  the %s did not settle within 60 s: measured as it is\n", page);
        const TreeFigures tree = ReadTree(managerPid);
        mib = TreeMiB(tree);
        if (mib < 0)
            return unmeasured("on the", page);
        PrintMemory((std::string("  manager on the ") + page).c_str(), tree);
        return true;
    };

    // The account tab, then the apps tab.
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, window, &attributes);
    if (!measureOnPage(Click(window, kTabX, attributes.height - kAccountTabFromBottom), "account tab",
                       result.accountMiB))
        return result;

    // The tree kAfterAccountSeconds after a page was left (false when it could not be left).
    const auto measureAfterLeaving = [&](bool left, const char* how, const char* page, double& mib, int& webProcesses) {
        SleepUntil(Clock::now() + std::chrono::seconds(kAfterAccountSeconds));
        const TreeFigures after = ReadTree(managerPid);
        if (!left || !after.running) {
            std::printf("  %s or the manager ended\n", how);
            Stop(managerPid);
            Stop(minimalPid);
            return false;
        }
        mib = TreeMiB(after);
        if (mib < 0)
            return unmeasured("after the", page);
        webProcesses = WebProcesses(after);
        std::printf("  %d s after leaving the %s: %.1f MiB (%+.1f MiB against idle), %d web process(es)\n",
                    kAfterAccountSeconds, page, mib, mib - result.idleMiB, webProcesses);
        PrintMemory((std::string("  manager after the ") + page).c_str(), after);
        return true;
    };
    if (!measureAfterLeaving(Click(window, kTabX, kAppsTabY), "the apps tab could not be clicked", "account tab",
                             result.afterAccountMiB, result.webProcessesAfter))
        return result;

    // The sign-in page (its page runs in a web process started anew), then Escape.
    XGetWindowAttributes(display, window, &attributes);
    if (!measureOnPage(Click(window, attributes.width - kCloudInstallFromRight, kCloudInstallY), "sign-in page",
                       result.signInMiB))
        return result;
    if (!measureAfterLeaving(PressKey("Escape"), "Escape could not be pressed", "sign-in page", result.afterSignInMiB,
                             result.webProcessesAfterSignIn))
        return result;
    result.complete = true;
    std::fflush(stdout);
    Stop(managerPid);
    Stop(minimalPid);
    return result;
}

// "min/median/max" of one figure over the rounds.
std::string Spread(const std::vector<IdleRound>& rounds, double IdleRound::*figure, const char* format)
{
    std::vector<double> values;
    for (const IdleRound& r : rounds)
        values.push_back(r.*figure);
    std::sort(values.begin(), values.end());
    char text[128];
    std::snprintf(text, sizeof text, (std::string(format) + "/" + format + "/" + format).c_str(), values.front(),
                  zarnu::bench::Median(values), values.back());
    return text;
}

int MeasureIdle(Display* display, ClientListWatch& watch, const std::string& manager, const std::string& minimal,
                int rounds)
{
    if (TreeMiB(ReadTree(::getpid())) < 0) {
        std::printf("\nidle: the memory figure is %s, and the page frames cannot be read here "
                    "(/proc/PID/pagemap needs root): not measured; target missed\n",
                    kMemoryMeasure);
        return 1;
    }
    std::vector<IdleRound> complete;
    int failed = 0;
    for (int round = 1; round <= rounds; ++round) {
        const IdleRound r = MeasureIdleRound(display, watch, manager, minimal, round);
        if (r.complete)
            complete.push_back(r);
        else
            ++failed;
    }
    std::printf("\nidle, whole process trees, manager started as a user starts it (window and list shown), "
                "min/median/max over %zu rounds (%d failed):\n",
                complete.size(), failed);
    if (complete.empty())
        return 1;
    std::vector<double> cpu, idle, growth, signInGrowth;
    for (const IdleRound& r : complete) {
        cpu.push_back(r.managerCpuPercent);
        idle.push_back(r.idleMiB);
        growth.push_back(r.afterAccountMiB - r.idleMiB);
        signInGrowth.push_back(r.afterSignInMiB - r.idleMiB);
    }
    const double cpuMedian = zarnu::bench::Median(cpu);
    const double idleWorst = *std::max_element(idle.begin(), idle.end());
    const double growthWorst = *std::max_element(growth.begin(), growth.end());
    const double signInGrowthWorst = *std::max_element(signInGrowth.begin(), signInGrowth.end());
    bool webProcessLeft = false, webProcessLeftAfterSignIn = false;
    for (const IdleRound& r : complete) {
        webProcessLeft = webProcessLeft || r.webProcessesAfter > 0;
        webProcessLeftAfterSignIn = webProcessLeftAfterSignIn || r.webProcessesAfterSignIn > 0;
    }
    const bool cpuMet = cpuMedian <= kIdleCpuTargetPercent;
    const bool idleMet = idleWorst <= kIdleTreeTargetMiB;
    const bool afterMet = growthWorst <= kAfterAccountMarginMiB && !webProcessLeft;
    const bool afterSignInMet = signInGrowthWorst <= kAfterAccountMarginMiB && !webProcessLeftAfterSignIn;
    std::printf("  idle CPU 60-75 s: manager %s%% of a core, minimal program %s%%; target: median at most %.1f%%: %s\n",
                Spread(complete, &IdleRound::managerCpuPercent, "%.3f").c_str(),
                Spread(complete, &IdleRound::minimalCpuPercent, "%.3f").c_str(), kIdleCpuTargetPercent,
                cpuMet ? "met" : "MISSED");
    std::printf("  idle memory at 75 s: manager %s MiB, minimal program %s MiB; target: each round at most %.0f MiB: "
                "%s\n",
                Spread(complete, &IdleRound::idleMiB, "%.1f").c_str(),
                Spread(complete, &IdleRound::minimalMiB, "%.1f").c_str(), kIdleTreeTargetMiB,
                idleMet ? "met" : "MISSED");
    std::printf("  on the account tab: %s MiB\n", Spread(complete, &IdleRound::accountMiB, "%.1f").c_str());
    std::printf("  %d s after leaving it: %s MiB, above idle by %.1f/%.1f/%.1f MiB, web processes left: %s; "
                "target: each round at most %.0f MiB above idle and no web process: %s\n",
                kAfterAccountSeconds, Spread(complete, &IdleRound::afterAccountMiB, "%.1f").c_str(),
                *std::min_element(growth.begin(), growth.end()), zarnu::bench::Median(growth), growthWorst,
                webProcessLeft ? "yes" : "none", kAfterAccountMarginMiB, afterMet ? "met" : "MISSED");
    std::printf("  on the sign-in page: %s MiB\n", Spread(complete, &IdleRound::signInMiB, "%.1f").c_str());
    std::printf("  %d s after leaving it: %s MiB, above idle by %.1f/%.1f/%.1f MiB, web processes left: %s; "
                "target: each round at most %.0f MiB above idle and no web process: %s\n",
                kAfterAccountSeconds, Spread(complete, &IdleRound::afterSignInMiB, "%.1f").c_str(),
                *std::min_element(signInGrowth.begin(), signInGrowth.end()), zarnu::bench::Median(signInGrowth),
                signInGrowthWorst, webProcessLeftAfterSignIn ? "yes" : "none", kAfterAccountMarginMiB,
                afterSignInMet ? "met" : "MISSED");
    std::fflush(stdout);
    return cpuMet && idleMet && afterMet && afterSignInMet && failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s MANAGER MINIMAL [ROUNDS] [--no-idle] [--idle-only] [--idle-rounds N]\n",
                     argv[0]);
        return 2;
    }
    const std::string manager = argv[1];
    const std::string minimal = argv[2];
    int rounds = 7;
    int idleRounds = 3;
    bool idle = true;
    bool startup = true;
    for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-idle") == 0)
            idle = false;
        else if (std::strcmp(argv[i], "--idle-only") == 0)
            startup = false;
        else if (std::strcmp(argv[i], "--idle-rounds") == 0 && i + 1 < argc)
            idleRounds = std::max(1, std::atoi(argv[++i]));
        else
            rounds = std::max(5, std::atoi(argv[i]));
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "no X display (DISPLAY=%s)\n", std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "");
        return 2;
    }
    XSetErrorHandler(IgnoreXError);
    ClientListWatch watch(display);

    zarnu::bench::PrintMachineLoad("start");
    const std::vector<std::string> sameRoot;  // the root of the calling script
    // One unmeasured start of each: the manager's first start in the script's root (licence,
    // first files) makes the root one it has started in, and both take their libraries into
    // the page cache.
    const zarnu::bench::Sample warmManager = StartToWindow(watch, manager, sameRoot, kManagerTitle);
    const zarnu::bench::Sample warmMinimal = StartToWindow(watch, minimal, sameRoot, kMinimalTitle);
    std::printf("warm-up: manager %.0f ms, minimal program %.0f ms\n", warmManager.wallMs, warmMinimal.wallMs);
    std::fflush(stdout);

    bool met = true;
    if (startup) {
        const zarnu::bench::RatioTargets targets{kStartWallTarget, kStartCpuTarget, kStartPeakMemoryTarget};
        // First starts: each in a copy of a root nobody has started in.
        const char* freshTemplate = std::getenv("ZARNU_BENCH_FRESH_ROOT");
        if (freshTemplate && *freshTemplate) {
            int copies = 0;
            // The copy leaves out the root's program folder (a quarter of a gigabyte): the
            // manager runs from the script's program folder, which the root's registry names.
            // It is on the disk before the clock starts, so that its write-back does not fall
            // on the measured start, which the minimal program's start never shares.
            auto freshRoot = [&] {
                const std::string copy = std::string(freshTemplate) + ".start-" + std::to_string(++copies);
                const std::string command = "rm -rf '" + copy + "' && mkdir '" + copy + "' && cd '" + freshTemplate +
                                            "' && find . -mindepth 1 -maxdepth 1 ! -name program -exec cp -a {} '" +
                                            copy + "/' ';' && sync -f '" + copy + "'";
                return std::system(command.c_str()) == 0 ? copy : std::string();
            };
            const auto fresh = zarnu::bench::RunMeasuredSideBySide(
                rounds,
                [&] {
                    const std::string root = freshRoot();  // made before the clock starts
                    return root.empty() ? zarnu::bench::Sample{}
                                        : StartToWindow(watch, manager, {"ZARNU_PLATFORM_ROOT=" + root}, kManagerTitle);
                },
                [&] { return StartToWindow(watch, minimal, sameRoot, kMinimalTitle); });
            met = zarnu::bench::PrintMeasuredFigures("first start (fresh root) to the main window, manager against the "
                                                     "minimal frame and tray icon",
                                                     fresh, targets) &&
                  met;
        } else {
            std::printf("first start: ZARNU_BENCH_FRESH_ROOT is not set; left out\n");
        }
        const auto again = zarnu::bench::RunMeasuredSideBySide(
            rounds, [&] { return StartToWindow(watch, manager, sameRoot, kManagerTitle); },
            [&] { return StartToWindow(watch, minimal, sameRoot, kMinimalTitle); });
        met = zarnu::bench::PrintMeasuredFigures("later start (root started in before) to the main window, manager "
                                                 "against the minimal frame and tray icon",
                                                 again, targets) &&
              met;
        zarnu::bench::PrintMachineLoad("end of the start-up rounds");
    }

    int status = met ? 0 : 1;
    if (idle)
        status |= MeasureIdle(display, watch, manager, minimal, idleRounds);
    zarnu::bench::PrintMachineLoad("end");
    XCloseDisplay(display);
    return status;
}
