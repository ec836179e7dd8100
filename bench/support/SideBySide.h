#pragma once
// Side-by-side rounds for the benchmarks that compare the program with a reference (a bare
// system call sequence, curl, a minimal program) on this machine in the same run. Each
// round times both, the order alternating from round to round so that a burst of load on
// a shared machine falls on either side, and the ratio subject / reference of every round
// is kept. The figures to read are the median ratio and its spread.
#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace zarnu::bench {

inline double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// ---- Whole measurements: wall, CPU and peak memory of each side ----
//
// A side is best measured as a whole process (MeasureProcess): its start, its libraries and
// its children count as they would for a user, and wait4 hands back the CPU time and the
// peak resident size of that process and of every child it waited for. A side run inside
// the benchmark's own thread (MeasureInThread) has wall and CPU time but no peak memory of
// its own, which its figures then leave out.

struct Sample {
    double wallMs = -1;  // negative: the run failed and the round is left out
    double cpuMs = 0;    // user + system time
    double peakMiB = 0;  // peak resident size; 0 when not measured
    int exitCode = -1;

    bool Failed() const { return wallMs < 0; }
};

inline double MillisecondsOfTimeval(const timeval& value)
{
    return value.tv_sec * 1000.0 + value.tv_usec / 1000.0;
}

struct ProcessOptions {
    std::vector<std::string> environment;  // "NAME=value"; empty: PATH=/usr/bin:/bin only
    std::string standardOutput = "/dev/null";
    std::string standardError;  // empty: the benchmark's own
};

// The texts as the null-terminated list exec takes (pointing into texts).
inline std::vector<char*> ExecList(std::vector<std::string>& texts)
{
    std::vector<char*> list;
    for (std::string& text : texts)
        list.push_back(text.data());
    list.push_back(nullptr);
    return list;
}

// What zarnu_bench_launcher wrote of the program it ran (see MeasureProcess) into sample:
// its wall time, CPU time and peak memory; a failed sample when it did not exit 0. False
// when there was nothing to read.
inline bool ReadLauncherResult(const std::string& path, Sample& sample)
{
    int exitCode = -1;
    long long wallNs = 0, userUs = 0, systemUs = 0;
    long peakKiB = 0;
    std::FILE* result = std::fopen(path.c_str(), "r");
    const bool read =
        result && std::fscanf(result, "%d %lld %lld %lld %ld", &exitCode, &wallNs, &userUs, &systemUs, &peakKiB) == 5;
    if (result)
        std::fclose(result);
    if (!read)
        return false;
    sample.exitCode = exitCode;
    sample.cpuMs = (userUs + systemUs) / 1000.0;
    sample.peakMiB = peakKiB / 1024.0;
    sample.wallMs = exitCode == 0 ? wallNs / 1e6 : -1;
    return true;
}

namespace detail {

inline Sample SpawnAndWait(std::vector<std::string> argv, const ProcessOptions& options)
{
    const std::vector<char*> args = ExecList(argv);
    std::vector<std::string> environment = options.environment;
    if (environment.empty())
        environment.push_back("PATH=/usr/bin:/bin");
    const std::vector<char*> env = ExecList(environment);

    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, options.standardOutput.c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!options.standardError.empty())
        ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, options.standardError.c_str(),
                                           O_WRONLY | O_CREAT | O_TRUNC, 0600);
    Sample sample;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data());
    ::posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return sample;
    int status = 0;
    rusage usage{};
    pid_t waited;
    do
        waited = ::wait4(pid, &status, 0, &usage);
    while (waited < 0 && errno == EINTR);
    const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (waited != pid)
        return sample;
    sample.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    sample.cpuMs = MillisecondsOfTimeval(usage.ru_utime) + MillisecondsOfTimeval(usage.ru_stime);
    sample.peakMiB = usage.ru_maxrss / 1024.0;
    sample.wallMs = sample.exitCode == 0 ? wall : -1;
    return sample;
}

}  // namespace detail

// Runs argv (argv[0] a full path) to its end and measures it. exitCode is its exit code, or
// -1 when it could not be run or was killed; a run that did not exit 0 counts as failed.
//
// The program is started through the small launcher zarnu_add_bench builds (its path in
// ZARNU_BENCH_LAUNCHER), which forks it, waits for it and hands back wait4's figures of it:
// Linux counts the memory of the process that calls exec into the peak of the program it
// becomes, so a program spawned straight from the benchmark would report at least the
// benchmark's own resident size. Wall time is taken in the launcher from the fork to the
// reaping, so its own start does not count either.
inline Sample MeasureProcess(std::vector<std::string> argv, const ProcessOptions& options = {})
{
#ifdef ZARNU_BENCH_LAUNCHER
    char resultPath[] = "/tmp/zarnu-bench-measure-XXXXXX";
    const int resultFd = ::mkstemp(resultPath);
    if (resultFd < 0)
        return Sample{};
    ::close(resultFd);
    argv.insert(argv.begin(), {ZARNU_BENCH_LAUNCHER, resultPath});
    const Sample launched = detail::SpawnAndWait(std::move(argv), options);
    Sample sample;
    const bool read = ReadLauncherResult(resultPath, sample);
    ::unlink(resultPath);
    if (launched.exitCode != 0 || !read)
        return Sample{};
    return sample;
#else
    return detail::SpawnAndWait(std::move(argv), options);
#endif
}

// The calling thread's CPU time in milliseconds, to the nanosecond the kernel counts (the
// thread's resource usage comes in whole scheduler ticks of 4 ms here, a third of a small
// benchmark's work).
inline double ThreadCpuMilliseconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Runs body in the calling thread: its wall time and the thread's CPU time.
inline Sample MeasureInThread(const std::function<bool()>& body)
{
    const double cpuBefore = ThreadCpuMilliseconds();
    const auto start = std::chrono::steady_clock::now();
    const bool ok = body();
    const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const double cpuAfter = ThreadCpuMilliseconds();
    Sample sample;
    sample.cpuMs = cpuAfter - cpuBefore;
    sample.exitCode = ok ? 0 : 1;
    sample.wallMs = ok ? wall : -1;
    return sample;
}

struct MeasuredFigures {
    std::vector<Sample> subject;
    std::vector<Sample> reference;
    int failedRounds = 0;

    enum class Figure { Wall, Cpu, PeakMemory };

    static double Of(const Sample& sample, Figure figure)
    {
        switch (figure) {
        case Figure::Wall: return sample.wallMs;
        case Figure::Cpu: return sample.cpuMs;
        case Figure::PeakMemory: return sample.peakMiB;
        }
        return 0;
    }
    std::vector<double> Values(const std::vector<Sample>& side, Figure figure) const
    {
        std::vector<double> values;
        for (const Sample& sample : side)
            values.push_back(Of(sample, figure));
        return values;
    }
    // Per round, subject / reference; empty when either side lacks the figure.
    std::vector<double> Ratios(Figure figure) const
    {
        std::vector<double> ratios;
        for (size_t i = 0; i < subject.size() && i < reference.size(); ++i) {
            const double s = Of(subject[i], figure), r = Of(reference[i], figure);
            if (s <= 0 || r <= 0)
                return {};
            ratios.push_back(s / r);
        }
        return ratios;
    }
};

// Rounds of both sides, the order alternating from round to round; a round in which either
// side failed is left out and counted.
inline MeasuredFigures RunMeasuredSideBySide(int rounds, const std::function<Sample()>& subject,
                                             const std::function<Sample()>& reference)
{
    MeasuredFigures figures;
    for (int round = 0; round < rounds; ++round) {
        Sample s, r;
        if (round % 2 == 0) {
            s = subject();
            r = reference();
        } else {
            r = reference();
            s = subject();
        }
        if (s.Failed() || r.Failed()) {
            ++figures.failedRounds;
            continue;
        }
        figures.subject.push_back(s);
        figures.reference.push_back(r);
    }
    return figures;
}

// The most the median ratio may be, per figure; 0 for a figure without a target.
struct RatioTargets {
    double wall = 0;
    double cpu = 0;
    double peakMemory = 0;
};

// Prints one line per figure, e.g.
//   "<label> cpu: subject 12.3 ms, reference 11.2 ms (medians); ratio min/median/max
//    1.02/1.10/1.31x over 9 rounds; target at most 1.2x: met"
// and returns whether every target was met (no round at all counts as missed).
inline bool PrintMeasuredFigures(const char* label, const MeasuredFigures& figures, const RatioTargets& targets)
{
    using Figure = MeasuredFigures::Figure;
    struct Row {
        const char* name;
        Figure figure;
        const char* unit;
        double target;
    };
    const Row rows[] = {{"wall", Figure::Wall, "ms", targets.wall},
                        {"cpu", Figure::Cpu, "ms", targets.cpu},
                        {"peak memory", Figure::PeakMemory, "MiB", targets.peakMemory}};
    bool met = !figures.subject.empty();
    for (const Row& row : rows) {
        const std::vector<double> ratios = figures.Ratios(row.figure);
        const double subjectMedian = Median(figures.Values(figures.subject, row.figure));
        const double referenceMedian = Median(figures.Values(figures.reference, row.figure));
        // A figure neither side measured (a part of the work timed but not weighed) has no line.
        if (ratios.empty() && row.target <= 0 && subjectMedian == 0 && referenceMedian == 0)
            continue;
        if (ratios.empty()) {
            std::printf("%s %s: subject %.3f %s, reference %.3f %s (medians); no ratio%s\n", label, row.name,
                        subjectMedian, row.unit, referenceMedian, row.unit, row.target > 0 ? "; target missed" : "");
            met = met && row.target <= 0;
            continue;
        }
        const double median = Median(ratios);
        std::printf("%s %s: subject %.3f %s, reference %.3f %s (medians); ratio min/median/max %.2f/%.2f/%.2fx "
                    "over %zu rounds",
                    label, row.name, subjectMedian, row.unit, referenceMedian, row.unit,
                    *std::min_element(ratios.begin(), ratios.end()), median,
                    *std::max_element(ratios.begin(), ratios.end()), ratios.size());
        if (row.target > 0) {
            const bool rowMet = median <= row.target;
            std::printf("; target at most %.2fx: %s", row.target, rowMet ? "met" : "MISSED");
            met = met && rowMet;
        }
        std::printf("\n");
    }
    if (figures.failedRounds)
        std::printf("%s: %d rounds failed and are left out\n", label, figures.failedRounds);
    std::fflush(stdout);
    return met;
}

// ---- Growth: the cost per added item as the work grows ----
//
// A path that is linear in its items costs the same for every item it adds; one that is
// quadratic costs ten times more per added item between 10,000 and 100,000 items than
// between 1,000 and 10,000. The cost per item at one size is no measure of that: it divides
// the process start and the fixed set-up among the items, so that linear code reads well
// below 1x from small to large and a quadratic term hides behind the fixed part. What is
// judged is the marginal cost: (cost at the larger size - cost at the smaller) / (items
// added), round by round, of each step between sizes against that of the first step.
//
// Fresh memory costs more as a process grows (on a virtual machine a page fault may cost
// tens of microseconds), so even a bare pass over the same bytes grows somewhat. A floor
// measured in the same run (a bare read and a bare expat pass over the same input) shows
// what the machine adds: its growth is printed beside the subject's, and only the growth
// beyond the floor's counts against the target.

struct GrowthPoint {
    size_t items = 0;
    std::vector<double> perItem;  // one cost per item for each round (the whole cost / items)

    double Whole(size_t round) const { return perItem[round] * static_cast<double>(items); }
};

namespace detail {

// Per round, the cost each item added from small to large, rounds paired in order.
inline std::vector<double> MarginalPerItem(const GrowthPoint& small, const GrowthPoint& large)
{
    std::vector<double> marginal;
    if (large.items <= small.items)
        return marginal;
    const double added = static_cast<double>(large.items - small.items);
    for (size_t i = 0; i < small.perItem.size() && i < large.perItem.size(); ++i)
        marginal.push_back((large.Whole(i) - small.Whole(i)) / added);
    return marginal;
}

inline void PrintSpread(const std::vector<double>& values, const char* format)
{
    if (values.empty()) {
        std::printf("no rounds");
        return;
    }
    std::printf(format, *std::min_element(values.begin(), values.end()), Median(values),
                *std::max_element(values.begin(), values.end()));
}

}  // namespace detail

// Prints, for the subject (and the floor, when given, with the same sizes):
//   "<label> at 10000 items: 1.234/1.250/1.301 us per product (min/median/max over 5 rounds)"
//   "<label> per added item 1000 -> 10000: 1.20/1.22/1.25 us per product; floor 0.05 us"
//   "<label> marginal growth 10000 -> 100000 against 1000 -> 10000: 1.04x (floor 1.10x);
//    beyond the floor 1.00x; target at most 1.30x: met"
// The judged figure is the subject's marginal growth divided by the floor's (taken as 1 when
// the floor grows less than that, or when there is none). Returns whether every later
// step met the limit (no measurement at all counts as missed); a limit of 0 prints the
// figures without a target. Three sizes at least: two steps to compare.
inline bool PrintGrowth(const char* label, const char* unit, const std::vector<GrowthPoint>& points, double limit = 1.3,
                        const std::vector<GrowthPoint>* floor = nullptr)
{
    for (const GrowthPoint& point : points) {
        if (point.perItem.empty()) {
            std::printf("%s at %zu items: no measurement\n", label, point.items);
            continue;
        }
        std::printf("%s at %zu items: ", label, point.items);
        detail::PrintSpread(point.perItem, "%.4g/%.4g/%.4g");
        std::printf(" %s (min/median/max over %zu rounds)\n", unit, point.perItem.size());
    }
    const bool floorUsable = floor && floor->size() == points.size();
    std::vector<double> subjectSteps, floorSteps;
    for (size_t k = 1; k < points.size(); ++k) {
        const std::vector<double> marginal = detail::MarginalPerItem(points[k - 1], points[k]);
        std::printf("%s per added item %zu -> %zu: ", label, points[k - 1].items, points[k].items);
        detail::PrintSpread(marginal, "%.4g/%.4g/%.4g");
        std::printf(" %s (min/median/max)", unit);
        subjectSteps.push_back(marginal.empty() ? 0 : Median(marginal));
        if (floorUsable) {
            const std::vector<double> bare = detail::MarginalPerItem((*floor)[k - 1], (*floor)[k]);
            floorSteps.push_back(bare.empty() ? 0 : Median(bare));
            std::printf("; floor %.4g %s", floorSteps.back(), unit);
        }
        std::printf("\n");
    }
    if (subjectSteps.empty() || subjectSteps.front() <= 0) {
        std::printf("%s growth: not measured; target missed\n", label);
        std::fflush(stdout);
        return false;
    }
    bool met = true;
    for (size_t k = 1; k < subjectSteps.size(); ++k) {
        const double growth = subjectSteps[k] / subjectSteps.front();
        double floorGrowth = 1;
        std::printf("%s marginal growth %zu -> %zu against %zu -> %zu: %.2fx", label, points[k].items,
                    points[k + 1].items, points[0].items, points[1].items, growth);
        if (floorUsable && floorSteps.front() > 0) {
            floorGrowth = floorSteps[k] / floorSteps.front();
            std::printf(" (floor %.2fx)", floorGrowth);
        }
        const double judged = growth / std::max(1.0, floorGrowth);
        std::printf("; beyond the floor %.2fx", judged);
        if (limit > 0) {
            const bool stepMet = judged <= limit;
            std::printf("; target at most %.2fx: %s", limit, stepMet ? "met" : "MISSED");
            met = met && stepMet;
        }
        std::printf("\n");
    }
    if (subjectSteps.size() < 2) {
        std::printf("%s marginal growth: three sizes are needed to compare two steps%s\n", label,
                    limit > 0 ? "; target missed" : "");
        met = limit <= 0;
    }
    std::fflush(stdout);
    return met;
}

// ---- A benchmark that runs itself as one side ----
//
// The fairest subject is often the benchmark's own executable started again in a mode that
// does one run of the program's code ("<bench> --subject ..."): it starts, loads its
// libraries and ends like any process, and MeasureProcess times it as it times the
// reference. The helpers below give the executable's path, the environment to hand on, the
// number of rounds and the machine's load, which every report should state.

// The running executable's full path (empty when /proc is not there).
inline std::string OwnExecutable()
{
    char path[4096];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

// This process's environment, with the given "NAME=value" entries set over it: for a subject
// that must see the benchmark's platform root, HOME and temporary folder.
inline std::vector<std::string> InheritedEnvironment(const std::vector<std::string>& overrides = {})
{
    std::vector<std::string> result;
    auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string text = *entry;
        const bool overridden = std::any_of(overrides.begin(), overrides.end(),
                                            [&](const std::string& o) { return nameOf(o) == nameOf(text); });
        if (!overridden)
            result.push_back(text);
    }
    result.insert(result.end(), overrides.begin(), overrides.end());
    return result;
}

// ZARNU_BENCH_ROUNDS when set (at least `least`), otherwise the benchmark's own number.
inline int BenchRounds(int fallback, int least = 3)
{
    const char* text = std::getenv("ZARNU_BENCH_ROUNDS");
    return text && *text ? std::max(least, std::atoi(text)) : fallback;
}

// "<label>: load average 1.02 0.87 0.65 on 8 processors", for the record of what the machine
// was doing while the figures were taken.
inline void PrintMachineLoad(const char* label)
{
    double one = -1, five = -1, fifteen = -1;
    if (std::FILE* file = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(file, "%lf %lf %lf", &one, &five, &fifteen) != 3)
            one = five = fifteen = -1;
        std::fclose(file);
    }
    std::printf("%s: load average %.2f %.2f %.2f on %ld processors\n", label, one, five, fifteen,
                ::sysconf(_SC_NPROCESSORS_ONLN));
    std::fflush(stdout);
}

}  // namespace zarnu::bench
