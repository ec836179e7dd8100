#pragma once
// Side-by-side rounds for the benchmarks that compare the program with a reference (a bare
// system call sequence, curl, a minimal program) on this machine in the same run. Each
// round times both, the order alternating from round to round so that a burst of load on
// a shared machine falls on either side, and the ratio subject / reference of every round
// is kept. The figures to read are the median ratio and its spread.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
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

}  // namespace zarnu::bench
