// What a package download through the download thread costs next to the pair of programs it
// stands for, in the same run and against the same loopback release service, side by side
// in interleaved rounds, each side a whole process from its start to its end:
//   subject:   this executable again, "--thread ...": WEJDownloader as the window runs it
//              (curl "-C -" with the progress meter read every 500 ms, the definition
//              "config.xml", the digest through "md5sum.exe", the usage report), until
//              ID_DOWNLOAD_THREAD_FINISHED on a wx event loop, then the end of the process
//   reference: /bin/sh running curl -q -sS -o <file> <url>, then md5sum of the file and a
//              comparison with the expected digest
// Wall time, CPU time and peak memory (the largest process of each tree) are compared round
// by round against the targets below; the program exits 1 when one is missed or a round
// failed. Afterwards it prints the downloading process's own peak memory for two package
// sizes (it must not grow with the package), the bytes the service sent when a transfer
// is cut off and resumed, and the time of a download cut twenty times (against a target).
//
//   download_bench [size in MiB, default 256]     (ZARNU_BENCH_ROUNDS: rounds, default 7)
//
// Packages are generated into a temporary folder at run time and removed afterwards.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <json/value.h>
#include <json/writer.h>
#include <wx/app.h>
#include <wx/apptrait.h>
#include <wx/event.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/thread.h>

#include "NurvInterface.h"
#include "ProcessRunner.h"
#include "ProgramSettings.h"
#include "Product.h"
#include "ReleaseService.h"
#include "SideBySide.h"
#include "TestPaths.h"
#include "WEJDataReporter.h"
#include "WEJIds.h"
#include "WEJPackageDownloader.h"
#include "platform/Files.h"
#include "platform/Process.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr long long kMiB = 1048576;

// Both sides stream the package through curl and read it once more for its digest; the
// thread's process adds the library's start, the definition request, the progress meter
// and the usage report. The release-service stand-in sends files with sendfile (256 MiB in
// about 0.5 s; its Python loop took 5.8 s and set both sides' pace). Measured so at
// 1.20/1.39/2.87x in wall time (the target missed), 1.25/1.38/1.78x in CPU time and 1.02x
// peak memory under a load of 27-31 on 8 processors (bench/README.md); with the Python loop
// it read 1.07-1.16x wall and 1.09-1.39x CPU. Curl is the largest process of either tree;
// the downloading process itself stays at about 8.4 MiB for any package size.
constexpr zarnu::bench::RatioTargets kTargets{1.3, 1.5, 1.2};

long PeakMemoryKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

// Runs the program with the arguments and waits; its exit code (-1 when it cannot start).
int Run(const std::vector<std::string>& args, const char* output = nullptr)
{
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output)
        posix_spawn_file_actions_addopen(&actions, 1, output, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WritePackage(const std::string& path, long long size)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    std::vector<uint64_t> block(kMiB / sizeof(uint64_t));
    uint64_t x = 88172645463325252ull;
    for (long long written = 0; written < size; written += kMiB) {
        for (auto& v : block) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            v = x;
        }
        std::fwrite(block.data(), 1, static_cast<size_t>(std::min<long long>(kMiB, size - written)), f);
    }
    return std::fclose(f) == 0;
}

std::string Md5Of(const std::string& path, const std::string& scratch)
{
    Run({"md5sum", path}, scratch.c_str());
    const std::string text = ReadFile(scratch);
    return text.substr(0, text.find(' '));
}

// ---- The child: one download through the thread --------------------------------------

class Window : public wxEvtHandler {
public:
    Window() { Bind(wxEVT_THREAD, &Window::OnThreadEvent, this); }
    Clock::time_point completedAt;
    int completedStatus = 1000;
    bool completed = false;
    bool finished = false;

private:
    void OnThreadEvent(wxThreadEvent& event)
    {
        if (event.GetId() == ID_DOWNLOAD_COMPLETED) {
            completedAt = Clock::now();
            completed = true;
            completedStatus = event.GetPayload<PackageEventData>().status;
        } else if (event.GetId() == ID_DOWNLOAD_THREAD_FINISHED) {
            finished = true;
        }
    }
};

// Prints "<seconds to ID_DOWNLOAD_COMPLETED> <status> <VmHWM KiB>".
int ThreadDownload(const std::string& url, const std::string& configUrl, long long size, const std::string& md5,
                   const std::string& folder)
{
    std::unique_ptr<wxEventLoopBase> loop(wxTheApp->GetTraits()->CreateEventLoop());
    wxEventLoopActivator activator(loop.get());

    Product product;
    product.SetShortName("Bench");
    product.SetAvailableVersion("1.0");
    product.SetPackageId(6100);
    product.SetUrl(url);
    product.SetConfigUrl(configUrl);
    product.SetPackageFileName("bench.bin");
    product.SetMd5(md5);
    product.SetSize(wxString::Format("%lld", size));
    product.SetDownloadFolder(folder);

    Window window;
    wxThread* slot = nullptr;
    wxCriticalSection lock;
    auto* thread = new WEJDownloader(&window, &product);
    if (thread->Create() != wxTHREAD_NO_ERROR)
        return 1;
    slot = thread;
    thread->SetLinks(&slot, &lock);
    const Clock::time_point start = Clock::now();
    thread->Run();
    while (!window.finished) {
        loop->DispatchTimeout(1000);  // posted events wake the loop, as they wake the window's
        wxTheApp->ProcessPendingEvents();
    }
    {
        wxCriticalSectionLocker locker(lock);
    }
    // The usage report is posted on a thread of its own; the program waits for it at exit.
    // Asked often, so that the wait adds no more than a few milliseconds to the figures.
    for (int round = 0; round < 3000 && DataReporter::IsReportingInProgress(); ++round)
        wxMilliSleep(5);
    const double seconds = std::chrono::duration<double>(window.completedAt - start).count();
    std::printf("%.3f %d %ld\n", seconds, window.completedStatus, PeakMemoryKiB());
    return window.completed && window.completedStatus == 0 ? 0 : 1;
}

struct ThreadResult {
    double seconds = 0;
    int status = 1000;
    long peakKiB = 0;
    zarnu::bench::Sample sample;
};

// The thread's download in a process of its own: what it printed and how it was measured.
ThreadResult RunThreadChild(const std::string& self, const std::string& url, const std::string& configUrl,
                            long long size, const std::string& md5, const std::string& folder,
                            const std::string& scratch)
{
    ::unlink((folder + "/bench.bin").c_str());
    ::unlink((folder + "/download.info").c_str());
    zarnu::bench::ProcessOptions options;
    options.environment = zarnu::bench::InheritedEnvironment();
    options.standardOutput = scratch;
    ThreadResult result;
    result.sample =
        zarnu::bench::MeasureProcess({self, "--thread", url, configUrl, std::to_string(size), md5, folder}, options);
    std::sscanf(ReadFile(scratch).c_str(), "%lf %d %ld", &result.seconds, &result.status, &result.peakKiB);
    return result;
}

// curl -o and md5sum in a shell, as a user would check a download by hand.
zarnu::bench::Sample RunBarePair(const std::string& file, const std::string& url, const std::string& md5,
                                 const std::string& home)
{
    ::unlink(file.c_str());
    zarnu::bench::ProcessOptions options;
    options.environment = {"PATH=/usr/bin:/bin", "HOME=" + home};
    return zarnu::bench::MeasureProcess(
        {"/bin/sh", "-c",
         "curl -q -sS -o \"$1\" \"$2\" || exit 1; sum=$(md5sum < \"$1\") || exit 1; [ \"${sum%% *}\" = \"$3\" ]",
         "bare-download", file, url, md5},
        options);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 7 && std::strcmp(argv[1], "--thread") == 0) {
        wxInitializer initializer(argc, argv);
        const wxString stage = zarnu::test::StageDir();
        if (::chdir(stage.utf8_str()) != 0)  // the tool folder is relative to the program's folder
            return 1;
        SetNurvInterfacePathForTesting(stage + "/updater_lib/Win/NurvInterface.dll");
        SetProgramSettingsFileForTesting(wxString::FromUTF8(std::getenv("ZARNU_PLATFORM_ROOT")) + "/settings.json");
        return ThreadDownload(argv[2], argv[3], std::atoll(argv[4]), argv[5], argv[6]);
    }

    const long long sizeMiB = argc > 1 ? std::atoll(argv[1]) : 256;
    const long long smallMiB = std::max(1LL, sizeMiB / 8);
    char pattern[] = "/tmp/download-bench-XXXXXX";
    if (!::mkdtemp(pattern))
        return 1;
    const std::string root = pattern;
    ::setenv("ZARNU_PLATFORM_ROOT", root.c_str(), 1);
    const std::string self = platform::OwnExecutablePath().ToStdString();
    wxInitializer initializer(argc, argv);

    const std::string content = root + "/content";
    platform::MakeFolders(content + "/pkg");
    const std::string scratch = root + "/scratch.txt";
    const std::string big = content + "/pkg/big.bin";
    const std::string small = content + "/pkg/small.bin";
    std::printf("generating packages of %lld MiB and %lld MiB in %s ...\n", sizeMiB, smallMiB, root.c_str());
    if (!WritePackage(big, sizeMiB * kMiB) || !WritePackage(small, smallMiB * kMiB)) {
        std::printf("cannot write the packages\n");
        return 1;
    }
    std::ofstream(content + "/pkg/config.xml") << "<modules/>\n";
    const std::string bigMd5 = Md5Of(big, scratch);
    const std::string smallMd5 = Md5Of(small, scratch);

    int exitCode = 0;
    {
        zarnu::test::ReleaseService service(wxString::FromUTF8(content), wxString::FromUTF8(root + "/service"));
        if (!service.IsRunning()) {
            std::printf("the release service did not start\n");
            return 1;
        }
        const std::string bigUrl = service.Url("/pkg/big.bin").ToStdString();
        const std::string smallUrl = service.Url("/pkg/small.bin").ToStdString();
        const std::string configUrl = service.Url("/pkg/config.xml").ToStdString();
        // Usage reports of the thread go to the service as well.
        Json::Value answer(Json::objectValue);
        answer["method"] = "POST";
        answer["body"] = "{}";
        service.SetRule("/api/v1/analytics/vyx", answer);
        Json::Value settings(Json::objectValue);
        settings["analyticsProductionUrl"] = service.Url("/api/v1/analytics/vyx").ToStdString();
        std::ofstream(root + "/settings.json") << Json::writeString(Json::StreamWriterBuilder(), settings);

        const std::string bareFile = root + "/bare.bin";
        const std::string home = root + "/home";
        const std::string folder = root + "/downloads";
        platform::MakeFolders(folder);
        platform::MakeFolders(home);

        // Warm-up, not counted: both read the package once, so the page cache serves every
        // round alike.
        RunBarePair(bareFile, bigUrl, bigMd5, home);
        RunThreadChild(self, bigUrl, configUrl, sizeMiB * kMiB, bigMd5, folder, scratch);

        zarnu::bench::PrintMachineLoad("before");
        const auto figures = zarnu::bench::RunMeasuredSideBySide(
            zarnu::bench::BenchRounds(7),
            [&] {
                const ThreadResult r = RunThreadChild(self, bigUrl, configUrl, sizeMiB * kMiB, bigMd5, folder, scratch);
                if (r.status != 0)
                    std::printf("thread download ended with status %d\n", r.status);
                return r.sample;
            },
            [&] { return RunBarePair(bareFile, bigUrl, bigMd5, home); });
        char label[160];
        std::snprintf(label, sizeof label, "%lld MiB download, thread process against curl -o + md5sum", sizeMiB);
        if (!zarnu::bench::PrintMeasuredFigures(label, figures, kTargets) || figures.failedRounds)
            exitCode = 1;
        zarnu::bench::PrintMachineLoad("after");

        // Peak memory of a process that ran the thread, for two sizes.
        const ThreadResult smallRun =
            RunThreadChild(self, smallUrl, configUrl, smallMiB * kMiB, smallMd5, folder, scratch);
        const ThreadResult bigRun = RunThreadChild(self, bigUrl, configUrl, sizeMiB * kMiB, bigMd5, folder, scratch);
        std::printf("\npeak memory (VmHWM) of the downloading process:\n");
        std::printf("  %5lld MiB package: %6ld KiB (status %d)\n", smallMiB, smallRun.peakKiB, smallRun.status);
        std::printf("  %5lld MiB package: %6ld KiB (status %d)\n", sizeMiB, bigRun.peakKiB, bigRun.status);

        // A transfer cut off after 40 % and resumed by the thread.
        const long long dropAfter = sizeMiB * kMiB * 4 / 10;
        Json::Value rule(Json::objectValue);
        rule["drop_after"] = static_cast<Json::Int64>(dropAfter);
        rule["times"] = 1;
        service.SetRule("/pkg/big.bin", rule);
        const size_t before = service.Requests("/pkg/big.bin").size();
        const ThreadResult dropRun = RunThreadChild(self, bigUrl, configUrl, sizeMiB * kMiB, bigMd5, folder, scratch);
        service.WaitForFinishedRequests(service.Requests().size(), 10000);
        const auto requests = service.Requests("/pkg/big.bin");
        std::printf("\nresume after a drop (status %d, %.3f s):\n", dropRun.status, dropRun.seconds);
        long long total = 0;
        for (size_t i = before; i < requests.size(); ++i) {
            const auto& r = requests[i];
            total += r.bytesSent;
            std::printf("  request %zu: status %d, range \"%s\", sent %lld bytes%s\n", i - before + 1, r.status,
                        r.range.c_str(), r.bytesSent, r.dropped ? " (dropped)" : "");
        }
        std::printf("  sent in all: %lld bytes for a package of %lld bytes (%+lld)\n", total, sizeMiB * kMiB,
                    total - sizeMiB * kMiB);
        if (dropRun.status != 0)
            exitCode = 1;

        // Twenty drops, each after some bytes: every resume brings bytes, so none of the pauses
        // grows; the run costs the clean download's time and twenty short pauses and
        // reconnections (it once took 458 s for a 3 MiB package, its pauses doubling to 30 s).
        constexpr int kDrops = 20;
        Json::Value cut(Json::objectValue);
        cut["drop_after"] = static_cast<Json::Int64>(smallMiB * kMiB / (kDrops + 1));
        cut["times"] = kDrops;
        service.SetRule("/pkg/small.bin", cut);
        const size_t beforeDrops = service.Requests("/pkg/small.bin").size();
        const ThreadResult drops =
            RunThreadChild(self, smallUrl, configUrl, smallMiB * kMiB, smallMd5, folder, scratch);
        service.WaitForFinishedRequests(service.Requests().size(), 10000);
        const size_t requestsMade = service.Requests("/pkg/small.bin").size() - beforeDrops;
        const double allowed = smallRun.seconds + kDrops * (kDropResumeFirstPauseMs / 1000.0 + 1.0);
        std::printf("\n%d drops of a %lld MiB package: %.3f s in %zu requests (status %d; clean %.3f s; "
                    "target below %.1f s)\n",
                    kDrops, smallMiB, drops.seconds, requestsMade, drops.status, smallRun.seconds, allowed);
        if (drops.status != 0 || requestsMade != static_cast<size_t>(kDrops + 1) || drops.seconds > allowed)
            exitCode = 1;
    }

    Run({"rm", "-rf", root});
    return exitCode;
}
