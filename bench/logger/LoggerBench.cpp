// What a log record costs. First, inside this process: a record dropped below the level,
// written alone, and written from several threads at once. Then, side by side in
// interleaved rounds, two whole processes of this same executable, each with the library
// initialised in a fresh platform root of its own:
//   subject:   --subject N    writes N records through the logger (its run's log file)
//   reference: --reference N  appends N lines of the same length to a file of its own in the
//                             log folder, opening, writing and closing it for each line (the
//                             least any logger must do that keeps no file open)
// Both start, load the same libraries and end alike, so the ratios of wall time, CPU time
// and peak memory are the logger's own. Exits 1 when a target is missed or a round failed.
//
//   logger_bench [rounds]          (default 15; ZARNU_BENCH_ROUNDS also sets them)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

constexpr int kRecordsPerRun = 20000;
// Beyond the bare calls, the logger formats the time stamp, level and source of each record
// and takes the file's lock and reads its end (runs started in the same second share a
// file, and the file has a size limit): open, flock, lseek, write, close against open,
// write, close, about 1.4-1.6x here. The targets leave room for a loaded machine and catch
// one more system call per record or a formatting that costs as much as the write.
constexpr zarnu::bench::RatioTargets kTargets{1.7, 1.7, 1.1};

const std::string kText = "side by side " + std::string(64, 'x');

template <typename F>
double NanosecondsPer(int count, F&& body)
{
    const auto start = std::chrono::steady_clock::now();
    body();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    return std::chrono::duration<double, std::nano>(elapsed).count() / count;
}

// A level above the Info records, so that the dropped ones cost only the level test.
void ConfigureWarningLevel(const wxString& root)
{
    const wxString config = root + "/config";
    wxFileName::Mkdir(config, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
    if (FILE* f = std::fopen((config + "/logconfig.json").utf8_str(), "w")) {
        std::fputs("{\"logSeverityLevel\": \"Warning\"}", f);
        std::fclose(f);
    }
    Logger::SetConfigFolderForTesting(config);
}

int RunSubject(int records)
{
    for (int i = 0; i < records; ++i)
        VYX_LOG(Warning) << kText;
    return 0;
}

int RunReference(int records)
{
    // The line the logger writes for kText, of the same length.
    const std::string line = "2026-12-14 22:00:00 <Warning> LoggerBench.cpp::RunSubject::66 " + kText + "\n";
    const std::string path =
        std::string(Logger::GetInstance().GetLogFolder().utf8_str()) + "bare-" + std::to_string(::getpid()) + ".log";
    for (int i = 0; i < records; ++i) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0 || ::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            return 1;
        ::close(fd);
    }
    return 0;
}

void PrintInProcessFigures()
{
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
    std::printf("written record, %d threads: %8.1f us (wall time per record)\n\n", kThreads, contended / 1000);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    const bool subject = argc == 3 && std::strcmp(argv[1], "--subject") == 0;
    const bool reference = argc == 3 && std::strcmp(argv[1], "--reference") == 0;
    if (subject || reference) {
        // One side of a round, in the platform root the benchmark made for it.
        wxInitializer initializer(argc, argv);
        const char* root = std::getenv("ZARNU_PLATFORM_ROOT");
        if (!initializer.IsOk() || !root)
            return 2;
        ConfigureWarningLevel(wxString::FromUTF8(root));
        const int records = std::atoi(argv[2]);
        return subject ? RunSubject(records) : RunReference(records);
    }

    char pattern[] = "/tmp/logger-bench-XXXXXX";
    if (!::mkdtemp(pattern))
        return 1;
    const std::string root = pattern;
    ::setenv("ZARNU_PLATFORM_ROOT", pattern, 1);
    int exitCode = 1;
    {
        wxInitializer initializer(argc, argv);
        ConfigureWarningLevel(wxString::FromUTF8(root));
        zarnu::bench::PrintMachineLoad("before");
        PrintInProcessFigures();

        const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : zarnu::bench::BenchRounds(15);
        const std::string self = zarnu::bench::OwnExecutable();
        int runs = 0;
        // Each side in a platform root of its own, fresh every round, so that neither finds
        // the other's files or a log folder grown over the rounds.
        auto side = [&](const char* mode) {
            const std::string sideRoot = root + "/run-" + std::to_string(++runs);
            wxFileName::Mkdir(wxString::FromUTF8(sideRoot), wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
            zarnu::bench::ProcessOptions options;
            options.environment = zarnu::bench::InheritedEnvironment({"ZARNU_PLATFORM_ROOT=" + sideRoot,
                                                                     "HOME=" + sideRoot});
            const zarnu::bench::Sample sample =
                zarnu::bench::MeasureProcess({self, mode, std::to_string(kRecordsPerRun)}, options);
            wxFileName::Rmdir(wxString::FromUTF8(sideRoot), wxPATH_RMDIR_RECURSIVE);
            return sample;
        };
        const auto figures = zarnu::bench::RunMeasuredSideBySide(
            rounds,
            [&] { return side("--subject"); },
            [&] { return side("--reference"); });
        char label[160];
        std::snprintf(label, sizeof label, "process writing %d records against bare open-append-write-close",
                      kRecordsPerRun);
        const bool met = zarnu::bench::PrintMeasuredFigures(label, figures, kTargets);
        zarnu::bench::PrintMachineLoad("after");
        exitCode = met && figures.failedRounds == 0 ? 0 : 1;
    }
    wxFileName::Rmdir(pattern, wxPATH_RMDIR_RECURSIVE);
    return exitCode;
}
