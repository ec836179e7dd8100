// Time of one whole update check for catalogues of 100, 1,000 and 5,000 products with
// 10 and 100 installed packages in the registry, against the loopback release service:
// the stand-in "NurvInterface.dll" asks the service once per product (one small records
// document each), curl downloads the catalogue, and the completed check arrives through
// the event loop. The figure to watch is the time per product: it should stay flat as
// the catalogue grows and as more packages are installed.
//
// Then, side by side in interleaved rounds at 1,000 products and 100 installed, the whole
// check against one curl process making the same requests to the same service (the URLs
// the check asked for, read from the service's log; HTTP/1.0 with a connection per request,
// as the release-service library asks).
//
// Runs in a temporary platform root of its own:
//   update_check_bench [runs per size [products installed]]   (one size only, for profiling)
//   update_check_bench ratio [rounds]                         (the side-by-side rounds only)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include <wx/filename.h>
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
#include "WEJUpdateCheckUtility.h"
#include "WEJUpdateChecker.h"
#include "platform/Files.h"
#include "platform/Registry.h"

namespace {

using zarnu::test::ReleaseService;
using zarnu::test::WriteTextFile;

const wxString kPackageRoot = "HKEY_LOCAL_MACHINE\\SOFTWARE\\JIV\\Package";

std::string ProductId(int i) { return std::to_string(30000000 + i); }
std::string ShortName(int i) { return "P" + std::to_string(i); }

// A product with the usual rules: a minimum manager version, the machine side and an
// OS section. Its installed version comes from the registry by its short name.
std::string CatalogueProduct(int i)
{
    return "  <product id=\"" + ProductId(i) + "\" name=\"Zarnu Product " + std::to_string(i) + "\">\n"
           "    <vyx_min_version>6.0</vyx_min_version>\n    <system_type>client,server</system_type>\n"
           "    <os type=\"win\">\n      <os_version>10.0:17763</os_version>\n"
           "      <processor_type>x64</processor_type>\n    </os>\n  </product>\n";
}

std::string RecordsDocument(const std::string& id, const std::string& version, const std::string& settings,
                            const std::string& url)
{
    return "{\"products\": {\"" + id + "\": [{\"version\": \"" + version + "\", \"name\": \"Zarnu " + id +
           "\", \"settings\": \"" + settings + "\", \"md5\": \"0123456789abcdef0123456789abcdef\", "
           "\"size\": \"1048576\", \"config_url\": \"" + url + "/config.xml\", \"urls\": [\"" + url + "/pkg.exe\"]}]}}\n";
}

class Receiver : public wxEvtHandler {
public:
    Receiver() { Bind(wxEVT_THREAD, [this](wxThreadEvent& event) {
        status = event.GetExtraLong();
        products = event.GetPayload<UpdateCheckResult>().GetProducts().size();
        done = true;
    }); }
    bool done = false;
    long status = 0;
    size_t products = 0;
};

class Checker : public UpdateChecker {
public:
    Checker(wxEvtHandler* target, std::atomic<bool>& gone) : UpdateChecker(target, false, wxString()), m_gone(gone) {}
    ~Checker() override { m_gone = true; }

private:
    std::atomic<bool>& m_gone;
};

struct Figure {
    int products;
    int installed;
    double ms;      // wall time of the check
    double cpuMs;   // this process's CPU time during the check (the service is another process)
    double scanMs;  // per product: the registry scans of the query text and the package key lookup
    long status;
    size_t listed;
    size_t requests;
};

double ProcessCpuMs()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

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
        WriteTextFile(content + "/nurv/p/" + ProductId(i) + ".json",
                      RecordsDocument(ProductId(i), "2.0", "SHORT_NAME=" + ShortName(i), base + "/pkg/" + ShortName(i)));
    }
    WriteTextFile(content + "/ProductMaster.xml", catalogue + "</products>\n");
    const std::string module = "{\"products\": {\"10000872\": [{\"version\": \"1.0\", \"settings\": \"\", \"urls\": [\"" +
                               base + "/ProductMaster.xml\"]}]}}\n";
    WriteTextFile(content + "/nurv/p/10000872.json", module);
    WriteTextFile(root + "/nurv/records.json", "{\"service\": \"" + base + "/nurv/p/{product}.json\"}\n");

    // Installed packages spread over the catalogue, one version behind.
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

bool RunCheck(double& ms, double& cpuMs, long& status, size_t& listed)
{
    Receiver receiver;
    std::atomic<bool> gone{false};
    auto* checker = new Checker(&receiver, gone);
    const double cpuStart = ProcessCpuMs();
    const auto start = std::chrono::steady_clock::now();
    if (checker->Create() != wxTHREAD_NO_ERROR || checker->Run() != wxTHREAD_NO_ERROR)
        return false;
    if (!zarnu::test::RunEventLoopUntil([&] { return receiver.done; }, 30 * 60 * 1000))
        return false;
    ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    cpuMs = ProcessCpuMs() - cpuStart;
    zarnu::test::RunEventLoopUntil([&] { return gone.load(); }, 10000);
    status = receiver.status;
    listed = receiver.products;
    return true;
}

// The check against curl fetching what the check fetched, in interleaved rounds.
bool RunSideBySide(const wxString& root, int rounds)
{
    constexpr int kProducts = 1000, kInstalled = 100;
    std::unique_ptr<ReleaseService> service;
    if (!Prepare(root, kProducts, kInstalled, service))
        return false;
    double ms = 0, cpuMs = 0;
    long status = 0;
    size_t listed = 0;
    const size_t before = service->Requests().size();
    if (!RunCheck(ms, cpuMs, status, listed))  // warm-up; its requests are what curl repeats
        return false;
    const std::vector<zarnu::test::ServiceRequest> requests = service->Requests();
    const std::string base(service->BaseUrl().utf8_str());
    std::string config;
    for (size_t i = before; i < requests.size(); ++i)
        config += "url = \"" + base + requests[i].target + "\"\noutput = \"/dev/null\"\n";
    const wxString configPath = root + "/curl-requests.txt";
    WriteTextFile(configPath, config);
    std::printf("\nside by side: %zu requests per check\n", requests.size() - before);

    bool ok = true;
    const auto figures = zarnu::bench::RunSideBySide(
        rounds,
        [&] {
            ok = RunCheck(ms, cpuMs, status, listed) && status == 0 && listed > 0 && ok;
            return ms;
        },
        [&] {
            int exitCode = -1;
            const double curlMs = zarnu::bench::MillisecondsOf([&] {
                exitCode = zarnu::bench::RunReferenceProgram(
                    {"/usr/bin/curl", "-q", "-sS", "--http1.0", "-K", std::string(configPath.utf8_str())},
                    std::string((root + "/home").utf8_str()));
            });
            ok = exitCode == 0 && ok;
            return exitCode == 0 ? curlMs : -1;
        });
    zarnu::bench::PrintRatioLine("update check of 1000 products against curl making the same requests", figures, 1.2);
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    const bool ratioOnly = argc > 1 && std::string(argv[1]) == "ratio";
    const int ratioRounds = ratioOnly && argc > 2 ? std::max(5, std::atoi(argv[2])) : 7;
    const int runs = argc > 1 && !ratioOnly ? std::max(1, std::atoi(argv[1])) : 1;
    std::vector<int> productSizes = {100, 1000, 5000};
    std::vector<int> installedSizes = {10, 100};
    if (ratioOnly) {
        productSizes.clear();
        installedSizes.clear();
    } else if (argc > 3) {
        productSizes = {std::max(1, std::atoi(argv[2]))};
        installedSizes = {std::max(1, std::atoi(argv[3]))};
    }
    char pattern[] = "/tmp/update-check-bench-XXXXXX";
    if (!::mkdtemp(pattern)) {
        std::perror("mkdtemp");
        return 1;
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
    if (::chdir(zarnu::test::StageDir().utf8_str()) != 0)
        return 2;
    // The program's tool folder, as the program finds it beside itself: the release-service
    // library and the configuration table (read once; a missing table is asked for again
    // by every product's query).
    SetNurvInterfacePathForTesting(zarnu::test::ToolDir() + "/NurvInterface.dll");
    SetConfigDataFileForTesting(zarnu::test::ToolDir() + "/CryptOpFile.txt");
    platform::MakeFolders(root + "/pkgbase");
    SetUpdatePreferences("PkgBaseLocation", root + "/pkgbase");

    std::printf("Update check against the loopback release service (fastest of %d runs; root %s)\n", runs, pattern);
    std::printf("%9s %10s %11s %12s %12s %14s %7s %7s %9s\n", "products", "installed", "check [ms]",
                "per product", "CPU/product", "registry scans", "status", "listed", "requests");
    std::printf("%9s %10s %11s %12s %12s %14s\n", "", "", "", "[ms]", "[ms]", "/product [ms]");
    std::vector<Figure> figures;
    for (const int products : productSizes) {
        for (const int installed : installedSizes) {
            std::unique_ptr<ReleaseService> service;
            if (!Prepare(root, products, installed, service)) {
                std::fprintf(stderr, "set-up failed for %d products\n", products);
                return 3;
            }
            Figure figure{products, installed, 1e300, 1e300, 0, 0, 0, 0};
            for (int run = 0; run < runs; ++run) {
                double ms = 0, cpuMs = 0;
                if (!RunCheck(ms, cpuMs, figure.status, figure.listed)) {
                    std::fprintf(stderr, "the check did not complete for %d products\n", products);
                    return 4;
                }
                figure.ms = std::min(figure.ms, ms);
                figure.cpuMs = std::min(figure.cpuMs, cpuMs);
            }
            figure.scanMs = RegistryScanMsPerProduct(products);
            figure.requests = service->Requests().size() / static_cast<size_t>(runs);
            figures.push_back(figure);
            std::printf("%9d %10d %11.1f %12.3f %12.3f %14.3f %7ld %7zu %9zu\n", products, installed, figure.ms,
                        figure.ms / products, figure.cpuMs / products, figure.scanMs, figure.status, figure.listed,
                        figure.requests);
            std::fflush(stdout);
        }
    }

    // Growth: per-product time of the largest catalogue against the smallest, and of 100
    // installed packages against 10 at the same size. Linear growth keeps both near 1.
    auto perProduct = [&](int products, int installed) {
        for (const Figure& f : figures)
            if (f.products == products && f.installed == installed)
                return f.ms / products;
        return 0.0;
    };
    if (figures.size() == 6) {
        for (const int installed : {10, 100})
            std::printf("per-product time 5000 vs 100 products, %3d installed: %.2fx\n", installed,
                        perProduct(5000, installed) / perProduct(100, installed));
        for (const int products : {100, 1000, 5000})
            std::printf("per-product time 100 vs 10 installed, %4d products: %.2fx\n", products,
                        perProduct(products, 100) / perProduct(products, 10));
    }
    if (!RunSideBySide(root, ratioRounds)) {
        std::fprintf(stderr, "the side-by-side rounds failed\n");
        return 5;
    }
    return 0;
}
