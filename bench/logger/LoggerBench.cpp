// Prints what a log record costs: dropped below the level, written alone, and written
// from several threads at once; then, side by side in interleaved rounds, a written record
// against a bare open-append-write-close of a line of the same length (the least any
// logger must do that opens, writes and closes its file per record).
// Runs in a temporary platform root of its own:   logger_bench [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <wx/filename.h>
#include <wx/init.h>

#include "Logger.h"
#include "SideBySide.h"

namespace {

template <typename F>
double NanosecondsPer(int count, F&& body)
{
    const auto start = std::chrono::steady_clock::now();
    body();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    return std::chrono::duration<double, std::nano>(elapsed).count() / count;
}

}  // namespace

int main(int argc, char** argv)
{
    char pattern[] = "/tmp/logger-bench-XXXXXX";
    if (!::mkdtemp(pattern))
        return 1;
    ::setenv("ZARNU_PLATFORM_ROOT", pattern, 1);
    wxInitializer initializer(argc, argv);

    // A level above every record: nothing is formatted or written.
    const wxString config = wxString(pattern) + "/config";
    wxFileName::Mkdir(config);
    FILE* f = std::fopen((config + "/logconfig.json").utf8_str(), "w");
    std::fputs("{\"logSeverityLevel\": \"Warning\"}", f);
    std::fclose(f);
    Logger::SetConfigFolderForTesting(config);

    constexpr int kDropped = 2000000;
    const double dropped = NanosecondsPer(kDropped, [] {
        for (int i = 0; i < kDropped; ++i)
            VYX_LOG(Info) << "dropped " << i << " " << std::string(64, 'x');
    });
    std::printf("dropped record:            %8.1f ns\n", dropped);

    constexpr int kWritten = 20000;
    const double written = NanosecondsPer(kWritten, [] {
        for (int i = 0; i < kWritten; ++i)
            VYX_LOG(Warning) << "written " << i << " " << std::string(64, 'x');
    });
    std::printf("written record, 1 thread:  %8.1f us\n", written / 1000);

    constexpr int kThreads = 4, kEach = 5000;
    const double contended = NanosecondsPer(kThreads * kEach, [] {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([t] {
                for (int i = 0; i < kEach; ++i)
                    VYX_LOG(Error) << "thread " << t << " record " << i;
            });
        for (auto& thread : threads)
            thread.join();
    });
    std::printf("written record, %d threads: %8.1f us (wall time per record)\n", kThreads, contended / 1000);

    // Side by side: the same line length as the logger writes, appended by bare calls.
    const int rounds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 21;
    constexpr int kPerRound = 2000;
    const std::string text = "side by side " + std::string(64, 'x');
    const std::string line = "2026-12-14 22:00:00 <Warning> LoggerBench.cpp::main::123 " + text + "\n";
    // In the log folder, so that both open a path of the same depth.
    const std::string barePath = std::string(Logger::GetInstance().GetLogFolder().utf8_str()) + "bare.log";
    const auto figures = zarnu::bench::RunSideBySide(
        rounds,
        [&] {
            return zarnu::bench::MillisecondsOf([&] {
                for (int i = 0; i < kPerRound; ++i)
                    VYX_LOG(Warning) << text;
            });
        },
        [&] {
            return zarnu::bench::MillisecondsOf([&] {
                for (int i = 0; i < kPerRound; ++i) {
                    const int fd = ::open(barePath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
                    if (fd < 0 || ::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
                        std::abort();
                    ::close(fd);
                }
            });
        });
    zarnu::bench::PrintRatioLine("record against bare open-append-write-close", figures, 1.3);

    wxFileName::Rmdir(pattern, wxPATH_RMDIR_RECURSIVE);
    return 0;
}
