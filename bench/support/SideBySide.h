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
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace zarnu::bench {

struct RatioFigures {
    std::vector<double> subject;    // per round, the subject's time [ms]
    std::vector<double> reference;  // per round, the reference's time [ms]
    std::vector<double> ratios;     // per round, subject / reference

    static double Median(std::vector<double> values)
    {
        if (values.empty())
            return 0;
        std::sort(values.begin(), values.end());
        const size_t middle = values.size() / 2;
        return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
    }
    double MinRatio() const { return ratios.empty() ? 0 : *std::min_element(ratios.begin(), ratios.end()); }
    double MedianRatio() const { return Median(ratios); }
    double MaxRatio() const { return ratios.empty() ? 0 : *std::max_element(ratios.begin(), ratios.end()); }
};

inline double MillisecondsOf(const std::function<void()>& body)
{
    const auto start = std::chrono::steady_clock::now();
    body();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Each callable does one timed unit of work and returns its time in milliseconds (so that a
// callable can leave its set-up and clean-up out of the figure), or a negative number when
// it failed; a failed round is left out.
inline RatioFigures RunSideBySide(int rounds, const std::function<double()>& subject,
                                  const std::function<double()>& reference)
{
    RatioFigures figures;
    for (int round = 0; round < rounds; ++round) {
        double s = 0, r = 0;
        if (round % 2 == 0) {
            s = subject();
            r = reference();
        } else {
            r = reference();
            s = subject();
        }
        if (s < 0 || r <= 0)
            continue;
        figures.subject.push_back(s);
        figures.reference.push_back(r);
        figures.ratios.push_back(s / r);
    }
    return figures;
}

// "<label>: ratio min/median/max 1.02/1.10/1.31x over 9 rounds (subject median 12.3 ms,
// reference median 11.2 ms; target: median at most 1.3x)"
inline void PrintRatioLine(const char* label, const RatioFigures& figures, double targetMedian)
{
    std::printf("%s: ratio min/median/max %.2f/%.2f/%.2fx over %zu rounds (median %.3f ms against %.3f ms; "
                "target: median at most %.1fx)\n",
                label, figures.MinRatio(), figures.MedianRatio(), figures.MaxRatio(), figures.ratios.size(),
                RatioFigures::Median(figures.subject), RatioFigures::Median(figures.reference), targetMedian);
    std::fflush(stdout);
}

// Runs a reference program (argv[0] a full path) with a clean environment: PATH and the
// given HOME only, so no proxy variable or personal configuration changes what it does.
// Its exit code, or -1 when it could not be run or did not exit.
inline int RunReferenceProgram(std::vector<std::string> argv, const std::string& home)
{
    std::vector<char*> args;
    for (std::string& arg : argv)
        args.push_back(arg.data());
    args.push_back(nullptr);
    std::string homeVariable = "HOME=" + home;
    char path[] = "PATH=/usr/bin:/bin";
    char* env[] = {path, homeVariable.data(), nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), env) != 0)
        return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
    std::string standardError;             // empty: the benchmark's own
};

// Runs argv (argv[0] a full path) to its end and measures it. exitCode is its exit code, or
// -1 when it could not be run or was killed; a run that did not exit 0 counts as failed.
//
// The peak memory is the process's own: Linux starts a process's peak at the size of what
// it replaced at exec, which for a process spawned straight from the benchmark is the
// benchmark itself. So the process is started through a small launcher (MeasureLauncher.c)
// that forks it and reports its peak on a pipe; without the launcher the figure is left out.
inline Sample MeasureProcess(std::vector<std::string> argv, const ProcessOptions& options = {})
{
#ifdef ZARNU_MEASURE_LAUNCHER
    const std::string launcher = ZARNU_MEASURE_LAUNCHER;
    const bool launched = ::access(launcher.c_str(), X_OK) == 0;
#else
    const std::string launcher;
    const bool launched = false;
#endif
    constexpr int kReportFd = 3;
    int report[2] = {-1, -1};
    if (launched) {
        if (::pipe2(report, O_CLOEXEC) != 0)
            return Sample();
        if (report[1] == kReportFd) {  // dup2 onto itself would keep close-on-exec
            const int moved = ::fcntl(report[1], F_DUPFD_CLOEXEC, kReportFd + 1);
            ::close(report[1]);
            report[1] = moved;
        }
        argv.insert(argv.begin(), {launcher, std::to_string(kReportFd)});
    }
    std::vector<char*> args;
    for (std::string& arg : argv)
        args.push_back(arg.data());
    args.push_back(nullptr);
    std::vector<std::string> environment = options.environment;
    if (environment.empty())
        environment.push_back("PATH=/usr/bin:/bin");
    std::vector<char*> env;
    for (std::string& entry : environment)
        env.push_back(entry.data());
    env.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, options.standardOutput.c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!options.standardError.empty())
        ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, options.standardError.c_str(),
                                           O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (launched)
        ::posix_spawn_file_actions_adddup2(&actions, report[1], kReportFd);
    Sample sample;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data());
    ::posix_spawn_file_actions_destroy(&actions);
    if (launched)
        ::close(report[1]);
    if (spawned != 0) {
        if (launched)
            ::close(report[0]);
        return sample;
    }
    int status = 0;
    rusage usage{};
    pid_t waited;
    do
        waited = ::wait4(pid, &status, 0, &usage);
    while (waited < 0 && errno == EINTR);
    const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    double peakKiB = 0;
    if (launched) {
        char line[32] = {};
        ssize_t length;
        do
            length = ::read(report[0], line, sizeof line - 1);
        while (length < 0 && errno == EINTR);
        ::close(report[0]);
        if (length > 0)
            peakKiB = std::atof(line);
    }
    if (waited != pid)
        return sample;
    sample.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    sample.cpuMs = MillisecondsOfTimeval(usage.ru_utime) + MillisecondsOfTimeval(usage.ru_stime);
    sample.peakMiB = peakKiB / 1024.0;
    sample.wallMs = sample.exitCode == 0 ? wall : -1;
    return sample;
}

// Runs body in the calling thread: its wall time and the thread's CPU time.
inline Sample MeasureInThread(const std::function<bool()>& body)
{
    rusage before{}, after{};
    ::getrusage(RUSAGE_THREAD, &before);
    const auto start = std::chrono::steady_clock::now();
    const bool ok = body();
    const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    ::getrusage(RUSAGE_THREAD, &after);
    Sample sample;
    sample.cpuMs = MillisecondsOfTimeval(after.ru_utime) + MillisecondsOfTimeval(after.ru_stime) -
                   MillisecondsOfTimeval(before.ru_utime) - MillisecondsOfTimeval(before.ru_stime);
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
        const double subjectMedian = RatioFigures::Median(figures.Values(figures.subject, row.figure));
        const double referenceMedian = RatioFigures::Median(figures.Values(figures.reference, row.figure));
        if (ratios.empty()) {
            std::printf("%s %s: subject %.3f %s, reference %.3f %s (medians); no ratio%s\n", label, row.name,
                        subjectMedian, row.unit, referenceMedian, row.unit,
                        row.target > 0 ? "; target missed" : "");
            met = met && row.target <= 0;
            continue;
        }
        const double median = RatioFigures::Median(ratios);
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

}  // namespace zarnu::bench
