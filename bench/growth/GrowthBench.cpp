// How the costs grow with the work: the cost per item at the largest size against the cost
// per item at the smallest, for
//   definition  the package definition reader, 1,000 to 1,000,000 attributes (in-process):
//               ten to an element, and all on one element against a bare expat pass
//   catalogue   the catalogue parser, 1,000 to 100,000 products of the richer shape
//               (in-process)
//   check       the whole update check as a process, the engine's own (update_check_bench
//               --subject) and "vyx check", 1,000 to 100,000 products: CPU per product, and
//               the memory each product adds to the process's peak, vyx's against the
//               engine's
// Each size is measured in several rounds and printed with min/median/max. Targets: at most
// 1.3x per item at the largest size against the smallest, and vyx's memory per product at
// most 1.5x the engine's. Exits 1 when a target is missed.
//
//   growth_bench [definition|catalogue|check ...] [--rounds N] [--sizes a,b,c]
//       (default: all three; rounds 5 in-process, 3 for the check; ZARNU_BENCH_ROUNDS also
//       sets them)
//
// The check runs against a loopback release service that serves the catalogue; the
// products' update records come from the release-service library's local records file, so
// that the figures are the program's and not the loopback service's, whose per-request
// cost is the same at every size.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <expat.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/init.h>
#include <wx/log.h>

#include "CatalogueShape.h"
#include "PackageDefinitionParser.h"
#include "PackageFolders.h"
#include "PreferenceFiles.h"
#include "ReleaseService.h"
#include "SideBySide.h"
#include "TestPaths.h"
#include "WEJXmlFileParser.h"
#include "platform/Files.h"
#include "platform/Registry.h"

namespace {

using zarnu::bench::GrowthPoint;
using zarnu::bench::Median;

constexpr double kGrowthLimit = 1.3;
constexpr double kVyxMemoryLimit = 1.5;

// The in-process parts count this thread's CPU time: on a shared machine the wall time also
// counts the turns of other programs, which come in bursts and would make the sizes unlike.
double CpuMillisecondsSince(double start)
{
    return zarnu::bench::ThreadCpuMilliseconds() - start;
}

// ---- The definition reader -------------------------------------------------------------

// A definition with `attributes` attributes: ten to an element on elements the reader passes
// over, or all of them on the module element itself (a hostile file: the names must differ).
std::string DefinitionWithAttributes(size_t attributes, bool oneElement)
{
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<modules>\n<module name=\"Growth\"";
    text.reserve(text.size() + attributes * 14 + 200);
    if (!oneElement)
        text += ">\n";
    for (size_t i = 0; i < attributes; ++i) {
        if (!oneElement && i % 10 == 0)
            text += "<flags";
        text += " a";
        text += std::to_string(oneElement ? i : i % 10);
        text += "=\"v\"";
        if (!oneElement && (i % 10 == 9 || i + 1 == attributes))
            text += "/>\n";
    }
    if (oneElement)
        text += ">\n";
    text += "<client><executables><execute><path>setup.exe</path><param>/quiet</param></execute>"
            "</executables></client>\n</module>\n</modules>\n";
    return text;
}

bool BareExpatPass(const std::string& text)
{
    XML_Parser parser = XML_ParserCreate(nullptr);
    const bool ok = XML_Parse(parser, text.data(), static_cast<int>(text.size()), XML_TRUE) == XML_STATUS_OK;
    XML_ParserFree(parser);
    return ok;
}

// CPU microseconds per attribute of passes over the text, enough of them that a round takes
// tens of milliseconds.
double MicrosecondsPerAttribute(size_t attributes, const std::function<bool()>& pass)
{
    const size_t passes = std::max<size_t>(1, 1000000 / attributes);
    const double start = zarnu::bench::ThreadCpuMilliseconds();
    for (size_t i = 0; i < passes; ++i)
        if (!pass())
            return -1;
    return CpuMillisecondsSince(start) * 1000.0 / static_cast<double>(passes * attributes);
}

// Spread over elements, the reader's cost per attribute must stay flat. All on one element,
// expat's own cost per attribute grows (its table of an element's distinct attribute names
// outgrows the caches: 5-6x from 1,000 to 1,000,000 here), so there the reader is measured
// against a bare expat pass over the same text, round by round.
bool MeasureDefinitionReader(int rounds, const std::vector<size_t>& sizes)
{
    bool met = true;
    for (const bool oneElement : {false, true}) {
        std::vector<GrowthPoint> reader, bare, relative;
        for (const size_t attributes : sizes) {
            const std::string text = DefinitionWithAttributes(attributes, oneElement);
            GrowthPoint point, expat, ratio;
            point.items = expat.items = ratio.items = attributes;
            for (int round = 0; round < rounds; ++round) {
                const double ours = MicrosecondsPerAttribute(attributes, [&] {
                    InstallationDetails details;
                    return ParsePackageDefinitionText(text, wxS("Growth"), false, details) &&
                           details.m_executables.size() == 1;
                });
                const double theirs = MicrosecondsPerAttribute(attributes, [&] { return BareExpatPass(text); });
                if (ours < 0 || theirs < 0) {
                    std::fprintf(stderr, "the definition of %zu attributes was not read\n", attributes);
                    return false;
                }
                point.perItem.push_back(ours);
                expat.perItem.push_back(theirs);
                ratio.perItem.push_back(ours / theirs);
            }
            reader.push_back(point);
            bare.push_back(expat);
            relative.push_back(ratio);
        }
        if (!oneElement) {
            met = zarnu::bench::PrintGrowth("definition reader, 10 attributes an element", "us per attribute", reader,
                                            kGrowthLimit) &&
                  met;
            continue;
        }
        zarnu::bench::PrintGrowth("definition reader, all on one element", "us per attribute", reader, 0);
        zarnu::bench::PrintGrowth("bare expat pass, all on one element", "us per attribute", bare, 0);
        met = zarnu::bench::PrintGrowth("definition reader / bare expat, all on one element", "x (reader / expat)", relative,
                                        kGrowthLimit) &&
              met;
    }
    return met;
}

// ---- The catalogue parser --------------------------------------------------------------

bool MeasureCatalogueParser(const std::string& root, int rounds, const std::vector<size_t>& sizes)
{
    // Some products are installed, as on a real machine: one in a hundred (every key written
    // rewrites and syncs the whole registry file, so that more would make minutes of set-up).
    for (size_t i = 0; i < sizes.back(); i += 100) {
        platform::RegKey key("HKEY_LOCAL_MACHINE\\SOFTWARE\\JIV\\Package\\Product" + std::to_string(i));
        key.Create(true);
        key.SetValue("version", "2.0");
    }
    std::vector<GrowthPoint> points;
    for (const size_t products : sizes) {
        const std::string path = root + "/ProductMaster-" + std::to_string(products) + ".xml";
        std::ofstream(path, std::ios::binary) << zarnu::bench::Catalogue(static_cast<int>(products));
        const size_t passes = std::max<size_t>(1, 100000 / products);
        GrowthPoint point;
        point.items = products;
        for (int round = 0; round < rounds; ++round) {
            const double start = zarnu::bench::ThreadCpuMilliseconds();
            for (size_t pass = 0; pass < passes; ++pass) {
                bool merrowan = false, loaded = false;
                const auto nodes =
                    ParseProductMasterAndGetPIDs(wxString::FromUTF8(path), wxString(), true, merrowan, loaded);
                if (!loaded || nodes.size() < products / 2) {
                    std::fprintf(stderr, "the catalogue of %zu products was not read (%zu nodes)\n", products,
                                 nodes.size());
                    return false;
                }
            }
            point.perItem.push_back(CpuMillisecondsSince(start) * 1000.0 / static_cast<double>(passes * products));
        }
        points.push_back(point);
        ::unlink(path.c_str());
    }
    return zarnu::bench::PrintGrowth("catalogue parser", "us per product", points, kGrowthLimit);
}

// ---- The whole check: the engine's and vyx's -------------------------------------------

// The update records of every product, in the library's local records file, and the
// catalogue's record pointing at the service.
std::string RecordsFile(size_t products, const std::string& base)
{
    std::string text = "{\"environment\": 0, \"products\": {\n\"10000872\": [{\"version\": \"1.0\", \"settings\": \"\", "
                       "\"urls\": [\"" + base + "/ProductMaster.xml\"]}]";
    for (size_t i = 0; i < products; ++i) {
        const std::string id = std::to_string(10000000 + i);
        if (id == "10000872")
            continue;  // the catalogue's own record
        text += ",\n\"" + id + "\": [{\"version\": \"2.0\", \"name\": \"Zarnu Product " + std::to_string(i) +
                "\", \"settings\": \"SHORT_NAME=P" + std::to_string(i) +
                "\", \"info\": \"INFO_HEADING=Product " + std::to_string(i) +
                "|INFO_SHORT_DESC=What it does.\", \"md5\": \"0123456789abcdef0123456789abcdef\", \"size\": "
                "\"1048576\", \"config_url\": \"" + base + "/pkg/config.xml\", \"urls\": [\"" + base + "/pkg/p.exe\"]}]";
    }
    return text + "\n}}\n";
}

struct CheckSample {
    double cpuMs = 0;
    double peakMiB = 0;
};

double MedianOf(const std::vector<CheckSample>& samples, double CheckSample::*figure)
{
    std::vector<double> values;
    for (const CheckSample& sample : samples)
        values.push_back(sample.*figure);
    return Median(values);
}

bool MeasureCheck(const std::string& root, int rounds, const std::vector<size_t>& sizes)
{
    const wxString rootText = wxString::FromUTF8(root);
    const std::string content = root + "/content";
    platform::MakeFolders(wxString::FromUTF8(content));
    zarnu::test::ReleaseService service(wxString::FromUTF8(content), wxString::FromUTF8(root + "/service"));
    if (!service.IsRunning()) {
        std::fprintf(stderr, "the release service did not start\n");
        return false;
    }
    const std::string base(service.BaseUrl().utf8_str());

    // vyx as it is installed: its folder with the tool tree beside it.
    const std::string program = root + "/program";
    platform::MakeFolders(wxString::FromUTF8(program));
    if (!wxCopyFile(ZARNU_VYX_PROGRAM, wxString::FromUTF8(program + "/vyx")) ||
        ::chmod((program + "/vyx").c_str(), 0755) != 0 ||
        ::symlink((zarnu::test::StageDir() + "/updater_lib").utf8_str(), (program + "/updater_lib").c_str()) != 0) {
        std::fprintf(stderr, "vyx could not be set up in %s\n", program.c_str());
        return false;
    }
    platform::MakeFolders(rootText + "/pkgbase");
    SetUpdatePreferences("PkgBaseLocation", rootText + "/pkgbase");

    zarnu::bench::ProcessOptions options;
    options.environment = zarnu::bench::InheritedEnvironment(
        {"ZARNU_PLATFORM_ROOT=" + root, "HOME=" + root + "/home", "XDG_DATA_HOME=" + root + "/xdg/data",
         "XDG_CONFIG_HOME=" + root + "/xdg/config", "XDG_CACHE_HOME=" + root + "/xdg/cache"});
    options.standardError = root + "/stderr.txt";

    struct SizeFigures {
        size_t products;
        std::vector<CheckSample> engine, vyx;
    };
    std::vector<SizeFigures> figures;
    for (const size_t products : sizes) {
        // Some of them installed, one version behind.
        platform::RegKey(wxS("HKEY_LOCAL_MACHINE\\SOFTWARE\\JIV\\Package")).DeleteSelf();
        for (size_t i = 0; i < products; i += 50) {
            platform::RegKey key("HKEY_LOCAL_MACHINE\\SOFTWARE\\JIV\\Package\\Product" + std::to_string(i));
            key.Create(true);
            key.SetValue("short_name", wxString("P" + std::to_string(i)));
            key.SetValue("version", wxString("1.0"));
        }
        std::ofstream(content + "/ProductMaster.xml", std::ios::binary)
            << zarnu::bench::Catalogue(static_cast<int>(products));
        std::ofstream(root + "/nurv/records.json", std::ios::binary) << RecordsFile(products, base);
        // The products' icons as an earlier check left them: a missing one is fetched by a
        // curl process of its own at every check, which would measure curl's start a
        // product and not the check.
        const std::string icons(GetPackageDownloadFolder(wxS("assets"), wxS("icons"), false).utf8_str());
        if (icons.empty()) {
            std::fprintf(stderr, "no icon folder under %s/pkgbase\n", root.c_str());
            return false;
        }
        for (size_t i = 0; i < products; ++i)
            std::ofstream(icons + "/product-" + std::to_string(i) + ".png", std::ios::binary) << "PNG";

        const std::vector<std::string> engine = {ZARNU_UPDATE_CHECK_BENCH, "--subject", "1"};
        const std::vector<std::string> vyx = {program + "/vyx", "check"};
        SizeFigures size{products, {}, {}};
        // A check of each first: the package folders are made once, as on a machine that
        // checked before.
        zarnu::bench::MeasureProcess(engine, options);
        for (int round = 0; round < rounds; ++round) {
            for (int side = 0; side < 2; ++side) {
                const bool engineSide = (round + side) % 2 == 0;
                const zarnu::bench::Sample sample = zarnu::bench::MeasureProcess(engineSide ? engine : vyx, options);
                if (sample.Failed()) {
                    std::fprintf(stderr, "the %s check of %zu products failed (exit %d; see %s)\n",
                                 engineSide ? "engine's" : "vyx", products, sample.exitCode,
                                 options.standardError.c_str());
                    return false;
                }
                (engineSide ? size.engine : size.vyx).push_back({sample.cpuMs, sample.peakMiB});
            }
        }
        std::printf("check of %zu products: engine cpu %.0f ms peak %.1f MiB, vyx cpu %.0f ms peak %.1f MiB (medians)\n",
                    products, MedianOf(size.engine, &CheckSample::cpuMs), MedianOf(size.engine, &CheckSample::peakMiB),
                    MedianOf(size.vyx, &CheckSample::cpuMs), MedianOf(size.vyx, &CheckSample::peakMiB));
        std::fflush(stdout);
        figures.push_back(size);
    }

    bool met = true;
    for (const bool engineSide : {true, false}) {
        std::vector<GrowthPoint> points;
        for (const SizeFigures& size : figures) {
            GrowthPoint point;
            point.items = size.products;
            for (const CheckSample& sample : engineSide ? size.engine : size.vyx)
                point.perItem.push_back(sample.cpuMs / static_cast<double>(size.products));
            points.push_back(point);
        }
        met = zarnu::bench::PrintGrowth(engineSide ? "engine check cpu" : "vyx check cpu", "ms per product", points,
                                        kGrowthLimit) &&
              met;
    }
    // What each product adds to the peak: the peaks at the largest and the smallest size,
    // round by round.
    const SizeFigures& small = figures.front();
    const SizeFigures& large = figures.back();
    const double addedProducts = static_cast<double>(large.products - small.products);
    std::vector<double> engineKiB, vyxKiB, ratios;
    for (int round = 0; round < rounds; ++round) {
        const double e = (large.engine[round].peakMiB - small.engine[round].peakMiB) * 1024 / addedProducts;
        const double v = (large.vyx[round].peakMiB - small.vyx[round].peakMiB) * 1024 / addedProducts;
        engineKiB.push_back(e);
        vyxKiB.push_back(v);
        if (e > 0)
            ratios.push_back(v / e);
    }
    if (ratios.empty()) {
        std::printf("check memory per product: not measured; target missed\n");
        return false;
    }
    const double ratio = Median(ratios);
    const bool memoryMet = ratio <= kVyxMemoryLimit;
    std::printf("check memory per product (%zu -> %zu products): engine %.2f KiB, vyx %.2f KiB (medians); vyx/engine "
                "min/median/max %.2f/%.2f/%.2fx; target at most %.2fx: %s\n",
                small.products, large.products, Median(engineKiB), Median(vyxKiB),
                *std::min_element(ratios.begin(), ratios.end()), ratio, *std::max_element(ratios.begin(), ratios.end()),
                kVyxMemoryLimit, memoryMet ? "met" : "MISSED");
    std::fflush(stdout);
    return met && memoryMet;
}

std::vector<size_t> ParseSizes(const std::string& text)
{
    std::vector<size_t> sizes;
    size_t start = 0;
    while (start < text.size()) {
        const size_t comma = text.find(',', start);
        sizes.push_back(static_cast<size_t>(std::atoll(text.substr(start, comma - start).c_str())));
        start = comma == std::string::npos ? text.size() : comma + 1;
    }
    sizes.erase(std::remove(sizes.begin(), sizes.end(), 0u), sizes.end());
    std::sort(sizes.begin(), sizes.end());
    return sizes;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> parts;
    int rounds = 0;
    std::vector<size_t> sizes;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--rounds" && i + 1 < argc)
            rounds = std::max(2, std::atoi(argv[++i]));
        else if (word == "--sizes" && i + 1 < argc)
            sizes = ParseSizes(argv[++i]);
        else
            parts.push_back(word);
    }
    if (parts.empty())
        parts = {"definition", "catalogue", "check"};

    char pattern[] = "/tmp/growth-bench-XXXXXX";
    if (!::mkdtemp(pattern))
        return 2;
    const std::string root = pattern;
    ::setenv("ZARNU_PLATFORM_ROOT", pattern, 1);
    ::setenv("HOME", (root + "/home").c_str(), 1);
    for (const char* sub : {"/home", "/xdg/data", "/xdg/config", "/xdg/cache", "/nurv"})
        platform::MakeFolders(wxString::FromUTF8(root + sub));
    ::setenv("XDG_DATA_HOME", (root + "/xdg/data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root + "/xdg/config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root + "/xdg/cache").c_str(), 1);

    bool met = true;
    {
        wxInitializer initializer(argc, argv);
        if (!initializer.IsOk())
            return 2;
        delete wxLog::SetActiveTarget(new wxLogStderr);
        zarnu::bench::PrintMachineLoad("before");
        for (const std::string& part : parts) {
            std::printf("\n");
            if (part == "definition")
                met = MeasureDefinitionReader(rounds ? rounds : zarnu::bench::BenchRounds(5),
                                              sizes.size() > 1 ? sizes : std::vector<size_t>{1000, 10000, 100000, 1000000}) &&
                      met;
            else if (part == "catalogue")
                met = MeasureCatalogueParser(root, rounds ? rounds : zarnu::bench::BenchRounds(5),
                                             sizes.size() > 1 ? sizes : std::vector<size_t>{1000, 10000, 100000}) &&
                      met;
            else if (part == "check")
                met = MeasureCheck(root, rounds ? rounds : zarnu::bench::BenchRounds(3),
                                   sizes.size() > 1 ? sizes : std::vector<size_t>{1000, 10000, 100000}) &&
                      met;
            else {
                std::fprintf(stderr, "unknown part \"%s\": definition, catalogue or check\n", part.c_str());
                met = false;
            }
        }
        zarnu::bench::PrintMachineLoad("after");
    }
    if (!std::getenv("ZARNU_KEEP_BENCH_ROOT"))
        wxFileName::Rmdir(wxString::FromUTF8(root), wxPATH_RMDIR_RECURSIVE);
    std::printf("\n%s\n", met ? "all targets met" : "a target was MISSED");
    return met ? 0 : 1;
}
