// Prints what a log record costs: dropped below the level, written alone, and written
// from several threads at once. Runs in a temporary platform root of its own.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <wx/filename.h>
#include <wx/init.h>

#include "Logger.h"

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

    wxFileName::Rmdir(pattern, wxPATH_RMDIR_RECURSIVE);
    return 0;
}
