// One whole update check against the loopback release service, measured as a user meets
// it: a process that starts, checks a catalogue of N products with 100 installed packages
// and ends, side by side with one curl process making the same requests to the same
// service (the URLs the check asked for, read from the service's log; HTTP/1.0 with a
// connection per request, as the release-service library asks). The rounds interleave,
// and each side is measured whole by wait4: wall time, CPU time and peak memory.
//
// The service's latency is the same for both sides and dominates the wall time; the
// figures to read are CPU and peak memory, with their targets:
//   CPU         at most 1.2x curl's (median ratio)
//   peak memory at most 2x curl's (median ratio)
// The program exits 1 when a target is missed.
//
// The reference is what it is: one curl process making the same HTTP requests, the
// catalogue's among them, with their bodies thrown away. It parses nothing (no expat over
// the catalogue, no JSON of the records), writes no log and starts no process; the subject
// does all of that as well, so the ratio is an upper bound of the program's overhead. The
// stand-in library keeps no journal of its calls here ("journal": false in its records
// file), as the real library keeps none: its two entries a product are the tests' window on
// the stand-in, not work of the program.
//
// Where the subject's CPU goes beside curl's (1,000 products; perf trace -s and perf record
// -e page-faults per thread, strace for what each call was): not in user code (callgrind:
// 163 M instructions against curl's 459 M), but in the kernel. The connections cost both
// alike (socket, connect, poll, close and the loopback's softirq). What the subject adds,
// per product: the log's seven records, one write each to a file (about 20 us a write on
// this virtual machine, where curl's writes go to /dev/null), the stand-in's two journal
// entries with a look at the journal file before each (fstat and geteuid), a look at the
// registry hive, the records file, the settings file and the package folder (a newfstatat
// each), and fresh memory: a page fault on fresh anonymous memory costs 40-85 us here (a
// page filled by MAP_POPULATE 3 us) and the worker thread's heap grows a page at a time (one
// mprotect each). At 7e8d0d2 the subject took 2,214 faults a check (the worker thread
// 1,177, the start 433, the catalogue's curl 601) against curl's 1,026, and each product
// held by the result cost 4.7 KB (a 2,120-byte record of 48-byte library strings, four
// bytes a character, and a 768-byte array for a single description text). The record's
// texts are now CompactText (one pointer, a byte a character, shared by copies): 1.6 KB a
// product held, 0.66 KB a copy (ProductMemory test). Earlier the query text (which lists
// the installed packages) was copied twice per product, wide and narrow; the queries share
// the one text made per check (CurrentAdditionalData) and the stand-in keeps its buffers
// per thread.
//
// The subject is this program again in "--subject" mode: the engine's update checker in
// a process of its own, its result taken from the completion event as the window takes
// it. The stand-in "NurvInterface.dll" asks the service once per product (one small
// records document each), curl downloads the catalogue, and the completed check arrives
// through the event loop.
//
// Runs in a temporary platform root of its own (ZARNU_KEEP_BENCH_ROOT keeps it):
//   update_check_bench [rounds [products ...]]      (default: 9 rounds at 1000 and 5000)
//   update_check_bench growth [runs [products installed]]
//       the in-process table of time per product for 100, 1,000 and 5,000 products with
//       10 and 100 installed, and the CPU each added product costs (it should stay flat as
//       the catalogue grows, beyond what a bare read and expat pass of the catalogue grow;
//       exits 1 otherwise)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <expat.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <wx/filename.h>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/log.h>

#include "ConfigData.h"
#include "NurvInterface.h"
#include "PreferenceFiles.h"
#include "RegistryAccess.h"
#include "ReleaseService.h"
#include "SideBySide.h"
#include "TestPaths.h"
#include "TestRoot.h"
#include "WaitUntil.h"
#include "WEJUpdateCheckUtility.h"
#include "WEJUpdateChecker.h"
#include "platform/Files.h"
#include "platform/Registry.h"

namespace {

using zarnu::test::ReleaseService;
using zarnu::test::WriteTextFile;

constexpr int kInstalled = 100;
const wxString kPackageRoot = "HKEY_LOCAL_MACHINE\\SOFTWARE\\JIV\\Package";

std::string ProductId(int i)
{
    return std::to_string(30000000 + i);
}
std::string ShortName(int i)
{
    return "P" + std::to_string(i);
}

// A product with the usual rules: a minimum manager version, the machine side and an
// OS section. Its installed version comes from the registry by its short name.
std::string CatalogueProduct(int i)
{
    return "  <product id=\"" + ProductId(i) + "\" name=\"Zarnu Product " + std::to_string(i) +
           "\">\n"
           "    <vyx_min_version>6.0</vyx_min_version>\n    <system_type>client,server</system_type>\n"
           "    <os type=\"win\">\n      <os_version>10.0:17763</os_version>\n"
           "      <processor_type>x64</processor_type>\n    </os>\n  </product>\n";
}

std::string RecordsDocument(const std::string& id, const std::string& version, const std::string& settings,
                            const std::string& url)
{
    return "{\"products\": {\"" + id + "\": [{\"version\": \"" + version + "\", \"name\": \"Zarnu " + id +
           "\", \"settings\": \"" + settings +
           "\", \"md5\": \"0123456789abcdef0123456789abcdef\", "
           "\"size\": \"1048576\", \"config_url\": \"" +
           url + "/config.xml\", \"urls\": [\"" + url + "/pkg.exe\"]}]}}\n";
}

// Takes the result out of the completion event as the application does.
class Receiver : public wxEvtHandler {
public:
    Receiver()
    {
        Bind(wxEVT_THREAD, [this](wxThreadEvent& event) {
            status = event.GetExtraLong();
            result = std::make_unique<UpdateCheckResult>(TakeUpdateCheckResult(event));
            done = true;
        });
    }
    bool done = false;
    long status = 0;
    std::unique_ptr<UpdateCheckResult> result;
};

class Checker : public UpdateChecker {
public:
    Checker(wxEvtHandler* target, std::atomic<bool>& gone, std::atomic<pid_t>& threadId)
        : UpdateChecker(target, false, wxString()), m_gone(gone), m_threadId(threadId)
    {
    }
    ~Checker() override { m_gone = true; }

private:
    ExitCode Entry() override
    {
        m_threadId = static_cast<pid_t>(::syscall(SYS_gettid));
        return UpdateChecker::Entry();
    }

    std::atomic<bool>& m_gone;
    std::atomic<pid_t>& m_threadId;
};

double ProcessCpuMs()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return zarnu::bench::MillisecondsOfTimeval(usage.ru_utime) + zarnu::bench::MillisecondsOfTimeval(usage.ru_stime);
}

// The program's settings as it finds them beside itself: the release-service library, the
// configuration table and the package base folder.
bool SetUpProgram(const wxString& root)
{
    if (::chdir(zarnu::test::StageDir().utf8_str()) != 0)
        return false;
    SetNurvInterfacePathForTesting(zarnu::test::ToolDir() + "/NurvInterface.dll");
    SetConfigDataFileForTesting(zarnu::test::ToolDir() + "/CryptOpFile.txt");
    platform::MakeFolders(root + "/pkgbase");
    SetUpdatePreferences("PkgBaseLocation", root + "/pkgbase");
    return true;
}

// The catalogue, one records document per product, the service's address for the
// library, and installed packages spread over the catalogue, one version behind.
bool Prepare(const wxString& root, int products, int installed, std::unique_ptr<ReleaseService>& service)
{
    const wxString content = wxString::Format("%s/content-%d-%d", root, products, installed);
    service = std::make_unique<ReleaseService>(content, content + "-service");
    if (!service->IsRunning())
        return false;
    const std::string base(service->BaseUrl().utf8_str());

    std::string catalogue = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<products>\n";
    for (int i = 0; i < products; ++i) {
        catalogue += CatalogueProduct(i);
        WriteTextFile(
            content + "/nurv/p/" + ProductId(i) + ".json",
            RecordsDocument(ProductId(i), "2.0", "SHORT_NAME=" + ShortName(i), base + "/pkg/" + ShortName(i)));
    }
    WriteTextFile(content + "/ProductMaster.xml", catalogue + "</products>\n");
    const std::string module =
        "{\"products\": {\"10000872\": [{\"version\": \"1.0\", \"settings\": \"\", \"urls\": [\"" + base +
        "/ProductMaster.xml\"]}]}}\n";
    WriteTextFile(content + "/nurv/p/10000872.json", module);
    // The stand-in keeps no journal of its calls, as the real library keeps none.
    WriteTextFile(root + "/nurv/records.json",
                  "{\"service\": \"" + base + "/nurv/p/{product}.json\", \"journal\": false}\n");

    platform::RegKey(kPackageRoot).DeleteSelf();
    for (int k = 0; k < installed; ++k) {
        const int i = static_cast<int>(static_cast<long long>(k) * products / installed);
        platform::RegKey key(kPackageRoot + "\\Zarnu Product " + std::to_string(i) + " Package");
        key.Create();
        key.SetValue("short_name", wxString(ShortName(i)));
        key.SetValue("version", wxString("1.0"));
        key.SetValue("uninstallstring", wxString("C:\\uninstall.exe"));
    }
    return true;
}

struct CheckOutcome {
    double ms = 0;     // wall time of the check
    double cpuMs = 0;  // this process's CPU time during the check (the service is another process)
    long status = 0;
    size_t listed = 0;
};

// The event loop as the program runs it: asleep until an event comes (the checker's events
// wake it). The tests' loop wakes every 10 ms to ask its condition, which would count
// against the subject's CPU time what the program never spends.
bool WaitForEvent(const std::function<bool()>& done, int timeoutMs)
{
    zarnu::test::RunEventLoopUntil([] { return true; });  // sets up the loop that stays active
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    if (!loop)
        return zarnu::test::RunEventLoopUntil(done, timeoutMs);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        loop->DispatchTimeout(1000);
        wxTheApp->ProcessPendingEvents();
    }
    return done();
}

bool RunCheck(CheckOutcome& outcome)
{
    Receiver receiver;
    std::atomic<bool> gone{false};
    std::atomic<pid_t> threadId{0};
    auto* checker = new Checker(&receiver, gone, threadId);
    const double cpuStart = ProcessCpuMs();
    const auto start = std::chrono::steady_clock::now();
    if (checker->Create() != wxTHREAD_NO_ERROR || checker->Run() != wxTHREAD_NO_ERROR)
        return false;
    if (!WaitForEvent([&] { return receiver.done; }, 30 * 60 * 1000))
        return false;
    outcome.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    outcome.cpuMs = ProcessCpuMs() - cpuStart;
    WaitForEvent([&] { return gone.load(); }, 10000);
    // The checker's thread still runs the library's clean-up after its destructor: the
    // process must not end (and tear down the library's thread-local keys) before it is gone.
    const std::string task = "/proc/self/task/" + std::to_string(threadId.load());
    zarnu::test::WaitUntil([&] { return threadId == 0 || ::access(task.c_str(), F_OK) != 0; }, 10000);
    outcome.status = receiver.status;
    outcome.listed = receiver.result ? receiver.result->GetProducts().size() : 0;
    return true;
}

// ---- The subject process ---------------------------------------------------------------

// One check in a process of its own (the root and HOME come from the environment, the
// service from the root's records file). Exits 0 when the check succeeded and listed the
// expected products.
int RunSubject(int argc, char** argv, int expectedProducts)
{
    wxInitializer initializer(argc, argv);
    if (!initializer.IsOk())
        return 2;
    delete wxLog::SetActiveTarget(new wxLogStderr);
    const char* root = std::getenv("ZARNU_PLATFORM_ROOT");
    if (!root || !SetUpProgram(wxString::FromUTF8(root)))
        return 2;
    CheckOutcome outcome;
    if (!RunCheck(outcome))
        return 3;
    if (outcome.status != kUpdateCheckSucceeded || outcome.listed < static_cast<size_t>(expectedProducts)) {
        std::fprintf(stderr, "subject: status %ld, %zu products listed of %d\n", outcome.status, outcome.listed,
                     expectedProducts);
        return 4;
    }
    return 0;
}

// ---- Side by side ----------------------------------------------------------------------

std::string SelfPath()
{
    char path[4096];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

// N products, 100 installed: the whole check against curl, interleaved. False when a
// target was missed or the rounds failed.
bool CompareWithCurl(const wxString& root, int products, int rounds)
{
    std::unique_ptr<ReleaseService> service;
    if (!Prepare(root, products, kInstalled, service)) {
        std::fprintf(stderr, "set-up failed for %d products\n", products);
        return false;
    }
    const std::string rootText(root.utf8_str());
    const std::string self = SelfPath();
    zarnu::bench::ProcessOptions subjectOptions;
    subjectOptions.environment = {"PATH=/usr/bin:/bin", "ZARNU_PLATFORM_ROOT=" + rootText,
                                  "HOME=" + rootText + "/home"};
    subjectOptions.standardError = rootText + "/subject-stderr.txt";
    const std::vector<std::string> subject = {self, "--subject", std::to_string(products)};

    // The warm-up check makes the package folders and icons; its requests are what curl
    // repeats.
    const size_t before = service->Requests().size();
    const zarnu::bench::Sample warmUp = zarnu::bench::MeasureProcess(subject, subjectOptions);
    if (warmUp.Failed()) {
        std::fprintf(stderr, "the warm-up check failed (exit %d; see %s)\n", warmUp.exitCode,
                     subjectOptions.standardError.c_str());
        return false;
    }
    const std::vector<zarnu::test::ServiceRequest> requests = service->Requests();
    const std::string base(service->BaseUrl().utf8_str());
    std::string config;
    for (size_t i = before; i < requests.size(); ++i)
        config += "url = \"" + base + requests[i].target + "\"\noutput = \"/dev/null\"\n";
    const wxString configPath = wxString::Format("%s/curl-requests-%d.txt", root, products);
    WriteTextFile(configPath, config);
    zarnu::bench::ProcessOptions curlOptions;
    curlOptions.environment = {"PATH=/usr/bin:/bin", "HOME=" + rootText + "/home"};
    const std::vector<std::string> curl = {"/usr/bin/curl", "-q", "-sS",
                                           "--http1.0",     "-K", std::string(configPath.utf8_str())};

    std::printf("\n%d products, %d installed: %zu requests per check; %d interleaved rounds\n", products, kInstalled,
                requests.size() - before, rounds);
    std::fflush(stdout);
    const zarnu::bench::MeasuredFigures figures = zarnu::bench::RunMeasuredSideBySide(
        rounds, [&] { return zarnu::bench::MeasureProcess(subject, subjectOptions); },
        [&] { return zarnu::bench::MeasureProcess(curl, curlOptions); });
    const std::string label =
        "update check of " + std::to_string(products) + " products against one curl process making its requests";
    zarnu::bench::RatioTargets targets;
    targets.cpu = 1.2;
    targets.peakMemory = 2.0;
    const bool met = zarnu::bench::PrintMeasuredFigures(label.c_str(), figures, targets);
    const double perProduct =
        zarnu::bench::Median(figures.Values(figures.subject, zarnu::bench::MeasuredFigures::Figure::Cpu)) / products;
    const double curlPerProduct =
        zarnu::bench::Median(figures.Values(figures.reference, zarnu::bench::MeasuredFigures::Figure::Cpu)) / products;
    std::printf("%s: CPU per product %.3f ms, curl %.3f ms (medians)\n", label.c_str(), perProduct, curlPerProduct);
    std::fflush(stdout);
    return met;
}

// ---- The growth table (in-process) ------------------------------------------------------

// What each catalogue product costs in registry scans that grow with the installed
// packages: the installed-products list of its query text and the lookup of its package
// key by short name (a product that is not installed scans every key).
double RegistryScanMsPerProduct(int products)
{
    constexpr int kRounds = 200;
    const auto start = std::chrono::steady_clock::now();
    size_t sink = 0;
    for (int round = 0; round < kRounds; ++round) {
        sink += GetInstalledProductsList().length();
        sink += GetPackageRegistryPath(ShortName((round * 7919) % products), "Zarnu Product").length();
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return sink > 0 ? ms / kRounds : 0.0;
}

// The floor of one check's catalogue: the file read into a new buffer and a bare expat pass
// over it, in this thread (CPU milliseconds); negative when it could not be read.
double BareCatalogueMs(const wxString& path)
{
    const double start = zarnu::bench::ThreadCpuMilliseconds();
    std::string text;
    if (!platform::ReadWholeFile(path, text) || text.empty())
        return -1;
    XML_Parser parser = XML_ParserCreate(nullptr);
    const bool parsed = XML_Parse(parser, text.data(), static_cast<int>(text.size()), XML_TRUE) == XML_STATUS_OK;
    XML_ParserFree(parser);
    return parsed ? zarnu::bench::ThreadCpuMilliseconds() - start : -1;
}

int RunGrowthTable(const wxString& root, int runs, std::vector<int> productSizes, std::vector<int> installedSizes)
{
    std::printf("Update check against the loopback release service, in-process (%d runs a size)\n", runs);
    zarnu::bench::PrintMachineLoad("before");
    std::printf("%9s %10s %11s %12s %12s %14s %7s %7s %9s\n", "products", "installed", "check [ms]", "per product",
                "CPU/product", "registry scans", "status", "listed", "requests");
    std::printf("%9s %10s %11s %12s %12s %14s\n", "", "", "(fastest)", "[ms]", "[ms]", "/product [ms]");
    bool met = true;
    for (const int installed : installedSizes) {
        std::vector<zarnu::bench::GrowthPoint> wall, cpu, floor;
        for (const int products : productSizes) {
            std::unique_ptr<ReleaseService> service;
            if (!Prepare(root, products, installed, service)) {
                std::fprintf(stderr, "set-up failed for %d products\n", products);
                return 3;
            }
            const wxString catalogue =
                wxString::Format("%s/content-%d-%d/ProductMaster.xml", root, products, installed);
            zarnu::bench::GrowthPoint wallPoint, cpuPoint, floorPoint;
            wallPoint.items = cpuPoint.items = floorPoint.items = static_cast<size_t>(products);
            CheckOutcome outcome;
            for (int run = 0; run < runs; ++run) {
                if (!RunCheck(outcome)) {
                    std::fprintf(stderr, "the check did not complete for %d products\n", products);
                    return 4;
                }
                const double bare = BareCatalogueMs(catalogue);
                if (bare < 0) {
                    std::fprintf(stderr, "the catalogue of %d products could not be read bare\n", products);
                    return 4;
                }
                wallPoint.perItem.push_back(outcome.ms / products);
                cpuPoint.perItem.push_back(outcome.cpuMs / products);
                floorPoint.perItem.push_back(bare / products);
            }
            const size_t requests = service->Requests().size() / static_cast<size_t>(runs);
            std::printf("%9d %10d %11.1f %12.3f %12.3f %14.3f %7ld %7zu %9zu\n", products, installed,
                        *std::min_element(wallPoint.perItem.begin(), wallPoint.perItem.end()) * products,
                        zarnu::bench::Median(wallPoint.perItem), zarnu::bench::Median(cpuPoint.perItem),
                        RegistryScanMsPerProduct(products), outcome.status, outcome.listed, requests);
            std::fflush(stdout);
            wall.push_back(wallPoint);
            cpu.push_back(cpuPoint);
            floor.push_back(floorPoint);
        }
        // The cost each added product adds, the service's latency included in the wall time;
        // the CPU time is this process's (the service is another).
        const std::string label = "in-process check, " + std::to_string(installed) + " installed";
        if (productSizes.size() >= 3) {
            met = zarnu::bench::PrintGrowth((label + ", cpu").c_str(), "ms per product", cpu, 1.3, &floor) && met;
            zarnu::bench::PrintGrowth((label + ", wall").c_str(), "ms per product", wall, 0);
        }
    }
    zarnu::bench::PrintMachineLoad("after");
    return met ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 2 && std::string(argv[1]) == "--subject")
        return RunSubject(argc, argv, std::max(1, std::atoi(argv[2])));

    const bool growth = argc > 1 && std::string(argv[1]) == "growth";
    int rounds = 9;
    std::vector<int> sizes = {1000, 5000};
    int runs = 3;
    std::vector<int> growthProducts = {100, 1000, 5000};
    std::vector<int> growthInstalled = {10, 100};
    if (growth) {
        if (argc > 2)
            runs = std::max(1, std::atoi(argv[2]));
        if (argc > 4) {
            growthProducts = {std::max(1, std::atoi(argv[3]))};
            growthInstalled = {std::max(1, std::atoi(argv[4]))};
        }
    } else {
        if (argc > 1)
            rounds = std::max(3, std::atoi(argv[1]));
        if (argc > 2) {
            sizes.clear();
            for (int i = 2; i < argc; ++i)
                sizes.push_back(std::max(1, std::atoi(argv[i])));
        }
    }

    char pattern[] = "/tmp/update-check-bench-XXXXXX";
    if (!::mkdtemp(pattern)) {
        std::perror("mkdtemp");
        return 2;
    }
    const wxString root = wxString::FromUTF8(pattern);
    // The root goes away on every way out, unless asked to keep it.
    struct RootRemover {
        wxString folder;
        ~RootRemover()
        {
            if (!std::getenv("ZARNU_KEEP_BENCH_ROOT"))
                wxFileName::Rmdir(folder, wxPATH_RMDIR_RECURSIVE);
        }
    } remover{root};
    ::setenv("ZARNU_PLATFORM_ROOT", pattern, 1);
    ::setenv("HOME", (std::string(pattern) + "/home").c_str(), 1);
    platform::MakeFolders(root + "/home");

    wxInitializer initializer(argc, argv);
    if (!initializer.IsOk())
        return 2;
    delete wxLog::SetActiveTarget(new wxLogStderr);
    if (!SetUpProgram(root))
        return 2;

    if (growth)
        return RunGrowthTable(root, runs, growthProducts, growthInstalled);

    std::printf("Update check as a whole process against one curl process making the same requests (root %s)\n",
                pattern);
    zarnu::bench::PrintMachineLoad("before");
    bool met = true;
    for (const int products : sizes)
        met = CompareWithCurl(root, products, rounds) && met;
    zarnu::bench::PrintMachineLoad("after");
    std::printf("\n%s\n", met ? "all targets met" : "a target was MISSED");
    return met ? 0 : 1;
}
