// What a log record costs. First, inside this process: a record dropped below the level,
// written alone, and written from several threads at once. Then, side by side in
// interleaved rounds, two whole processes of this same executable, each with the library
// initialised in a fresh platform root of its own:
//   subject:   --subject N    writes N records through the logger (its run's log file)
//   reference: --reference N  appends N lines of the same form to a file of its own in the log
//                             folder that it keeps open: each line put together by appends (its
//                             time stamp, made once per second, then level, source, line number
//                             and text copied in, no format parsing) and written with one write;
//                             every 100 ms it looks whether the file was removed, and opens it
//                             anew then (the cheapest a logger can be that keeps its file open and
//                             notices a removed one)
// Both start, load the same libraries and end alike, so the ratios of wall time, CPU time
// and peak memory are the logger's own. Exits 1 when a target is missed or a round failed.
//
//   logger_bench [rounds]          (default 15; ZARNU_BENCH_ROUNDS also sets them)
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/filename.h>
#include <wx/init.h>

#include "Logger.h"
#include "SideBySide.h"

namespace {

constexpr int kRecordsPerRun = 100000;
// Beyond the reference, the logger escapes the text, masks addresses, keeps the file's size
// against its limit (runs started in the same second share a file) and takes its mutex.
// The targets: at most 1.2x in time; memory alike.
constexpr zarnu::bench::RatioTargets kTargets{1.2, 1.2, 1.1};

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

// A line number of as many digits as the subject's record's, for the reference's lines.
constexpr int kSubjectLine = 75;

int RunSubject(int records)
{
    for (int i = 0; i < records; ++i)
        VYX_LOG(Warning) << kText;
    return 0;
}

int64_t CoarseMilliseconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int RunReference(int records)
{
    const std::string path =
        std::string(Logger::GetInstance().GetLogFolder().utf8_str()) + "bare-" + std::to_string(::getpid()) + ".log";
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    int64_t lastLook = CoarseMilliseconds();
    time_t stampSecond = -1;
    char stamp[32] = {};
    size_t stampLength = 0;
    char line[512];
    for (int i = 0; i < records; ++i) {
        if (fd < 0)
            return 1;
        const time_t now = std::time(nullptr);
        if (now != stampSecond) {
            std::tm local{};
            ::localtime_r(&now, &local);
            stampLength = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
            stampSecond = now;
        }
        char* end = line;
        const auto append = [&end](const char* text, size_t length) {
            std::memcpy(end, text, length);
            end += length;
        };
        append(stamp, stampLength);
        append(" <Warning> LoggerBench.cpp::RunSubject::", 40);
        end = std::to_chars(end, line + sizeof line, kSubjectLine).ptr;
        *end++ = ' ';
        append(kText.data(), kText.size());
        *end++ = '\n';
        const ssize_t length = end - line;
        if (::write(fd, line, static_cast<size_t>(length)) != length)
            return 1;
        const int64_t look = CoarseMilliseconds();
        if (look - lastLook >= Logger::kFileLookIntervalMs) {
            lastLook = look;
            struct stat status {};
            if (::fstat(fd, &status) != 0 || status.st_nlink == 0) {
                ::close(fd);
                fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
            }
        }
    }
    if (fd >= 0)
        ::close(fd);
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
            options.environment =
                zarnu::bench::InheritedEnvironment({"ZARNU_PLATFORM_ROOT=" + sideRoot, "HOME=" + sideRoot});
            const zarnu::bench::Sample sample =
                zarnu::bench::MeasureProcess({self, mode, std::to_string(kRecordsPerRun)}, options);
            wxFileName::Rmdir(wxString::FromUTF8(sideRoot), wxPATH_RMDIR_RECURSIVE);
            return sample;
        };
        const auto figures = zarnu::bench::RunMeasuredSideBySide(
            rounds, [&] { return side("--subject"); }, [&] { return side("--reference"); });
        char label[160];
        std::snprintf(label, sizeof label,
                      "process writing %d records against a kept-open write of lines put together by appends",
                      kRecordsPerRun);
        const bool met = zarnu::bench::PrintMeasuredFigures(label, figures, kTargets);
        zarnu::bench::PrintMachineLoad("after");
        exitCode = met && figures.failedRounds == 0 ? 0 : 1;
    }
    wxFileName::Rmdir(pattern, wxPATH_RMDIR_RECURSIVE);
    return exitCode;
}
