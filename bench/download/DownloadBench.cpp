// What a package download through the download thread costs next to the bare pair it
// stands for, in the same run and against the same loopback release service:
//   bare:   curl -s -o <file> <url>, then md5sum <file>
//   thread: WEJDownloader (curl "-C -" with the progress meter read every 500 ms, the
//           digest through "md5sum.exe", "config.xml"), timed from Run() to the
//           ID_DOWNLOAD_COMPLETED event on a wx event loop
// It also prints the peak memory (VmHWM) of a process that ran the thread, for two package
// sizes, and the bytes the service sent when a transfer is cut off and resumed.
//
//   download_bench [size in MiB, default 256]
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
#include "WEJDataReporter.h"
#include "WEJIds.h"
#include "WEJPackageDownloader.h"
#include "platform/Files.h"
#include "platform/Process.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr long long kMiB = 1048576;

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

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
            completedStatus = event.GetPayload<PackageEventData>().at(kEventKeyStatus);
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
        loop->DispatchTimeout(10);
        wxTheApp->ProcessPendingEvents();
    }
    { wxCriticalSectionLocker locker(lock); }
    // The usage report is posted on a thread of its own; the program waits for it at exit.
    for (int round = 0; round < 150 && DataReporter::IsReportingInProgress(); ++round)
        wxMilliSleep(100);
    const double seconds = std::chrono::duration<double>(window.completedAt - start).count();
    std::printf("%.3f %d %ld\n", seconds, window.completedStatus, PeakMemoryKiB());
    return 0;
}

struct ThreadResult {
    double seconds = 0;
    int status = 1000;
    long peakKiB = 0;
};

ThreadResult RunThreadChild(const std::string& self, const std::string& url, const std::string& configUrl,
                            long long size, const std::string& md5, const std::string& folder,
                            const std::string& scratch)
{
    Run({self, "--thread", url, configUrl, std::to_string(size), md5, folder}, scratch.c_str());
    ThreadResult result;
    std::sscanf(ReadFile(scratch).c_str(), "%lf %d %ld", &result.seconds, &result.status, &result.peakKiB);
    return result;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 7 && std::strcmp(argv[1], "--thread") == 0) {
        wxInitializer initializer(argc, argv);
        if (::chdir(ZARNU_STAGE_DIR) != 0)  // the tool folder is relative to the program's folder
            return 1;
        SetNurvInterfacePathForTesting(ZARNU_STAGE_DIR "/updater_lib/Win/NurvInterface.dll");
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
        const std::string folder = root + "/downloads";
        platform::MakeFolders(folder);
        const std::string threadFile = folder + "/bench.bin";
        const std::string info = folder + "/download.info";

        // Warm-up: both read the package once, so the page cache serves every round alike.
        Run({"curl", "-q", "-s", "-o", bareFile, bigUrl});

        std::vector<double> bare, thread;
        for (int round = 0; round < 3; ++round) {
            ::unlink(bareFile.c_str());
            const Clock::time_point start = Clock::now();
            Run({"curl", "-q", "-s", "-o", bareFile, bigUrl});
            const std::string digest = Md5Of(bareFile, scratch);
            bare.push_back(SecondsSince(start));
            if (digest != bigMd5)
                std::printf("bare download gave a wrong digest\n");

            ::unlink(threadFile.c_str());
            ::unlink(info.c_str());
            const ThreadResult r = RunThreadChild(self, bigUrl, configUrl, sizeMiB * kMiB, bigMd5, folder, scratch);
            if (r.status != 0) {
                std::printf("thread download ended with status %d\n", r.status);
                exitCode = 1;
            }
            thread.push_back(r.seconds);
            std::printf("round %d: bare %.3f s, thread %.3f s\n", round + 1, bare.back(), thread.back());
        }
        const double bareMedian = Median(bare), threadMedian = Median(thread);
        std::printf("\n%lld MiB over loopback (median of 3):\n", sizeMiB);
        std::printf("  bare curl -o + md5sum:  %7.3f s\n", bareMedian);
        std::printf("  download thread:        %7.3f s (to ID_DOWNLOAD_COMPLETED)\n", threadMedian);
        std::printf("  ratio:                  %7.3f (target <= 1.10)\n", threadMedian / bareMedian);

        // Peak memory of a process that ran the thread, for two sizes.
        ::unlink(threadFile.c_str());
        ::unlink(info.c_str());
        const ThreadResult smallRun = RunThreadChild(self, smallUrl, configUrl, smallMiB * kMiB, smallMd5, folder, scratch);
        ::unlink(threadFile.c_str());
        ::unlink(info.c_str());
        const ThreadResult bigRun = RunThreadChild(self, bigUrl, configUrl, sizeMiB * kMiB, bigMd5, folder, scratch);
        std::printf("\npeak memory (VmHWM) of the downloading process:\n");
        std::printf("  %5lld MiB package: %6ld KiB (status %d)\n", smallMiB, smallRun.peakKiB, smallRun.status);
        std::printf("  %5lld MiB package: %6ld KiB (status %d)\n", sizeMiB, bigRun.peakKiB, bigRun.status);

        // A transfer cut off after 40 % and resumed by the thread.
        ::unlink(threadFile.c_str());
        ::unlink(info.c_str());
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
    }

    Run({"rm", "-rf", root});
    return exitCode;
}
