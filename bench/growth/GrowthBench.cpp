// How the costs grow with the work, as the cost each added item costs between sizes (see
// PrintGrowth in SideBySide.h), each beside a floor measured in the same run:
//   definition  the package definition reader, 1,000 to 1,000,000 attributes (in-process):
//               ten to an element, and all on one element; floor: a bare expat pass over the
//               same text
//   catalogue   the catalogue parser, 1,000 to 100,000 products of the richer shape
//               (in-process); floor: a plain read of the file into a new buffer and a bare
//               expat pass over it
//   check       the whole update check as a process, the engine's own (update_check_bench
//               --subject) and "vyx check", 1,000 to 100,000 products, with a fixed number of
//               packages installed (100, and many: 1,000): CPU, and the memory each product
//               adds to the process's peak, vyx's against the engine's; floor: a process
//               reading the same catalogue into a new buffer and passing expat over it
// Each size is measured in several rounds and printed with min/median/max. Targets: the
// cost per added item of each later step at most 1.3x that of the first step (beyond what
// the floor grows), and vyx's memory per added product at most 1.5x the engine's. Exits 1
// when a target is missed.
//
//   growth_bench [definition|catalogue|check ...] [--rounds N] [--sizes a,b,c] [--installed a,b]
//       (default: all three; rounds 5 in-process, 3 for the check; ZARNU_BENCH_ROUNDS also
//       sets them)
//
// The check runs against a loopback release service that serves the catalogue; the
// products' update records come from the release-service library's local records file, so
// that the figures are the program's and not the loopback service's, whose per-request
// cost is the same at every size. Each query sends the list of installed packages: its cost
// per product grows with the packages installed, not with the catalogue, so the installed
// count is held at each size and the many-installed case shows that cost.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <expat.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/init.h>
#include <wx/log.h>

#include "CatalogueShape.h"
#include "DownloadFiles.h"
#include "MetadataSignature.h"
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
// The bytes of each product's icon after its header: one block of the file system.
constexpr size_t kIconBytes = 4000;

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

// The floor of reading a file: the whole file into a new buffer, and a bare expat pass
// over it (what any reader of the same bytes pays, fresh memory included).
bool BareReadAndExpat(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return !text.empty() && BareExpatPass(text);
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
                                            kGrowthLimit, &bare) &&
                  met;
            continue;
        }
        // Here expat's own cost per attribute grows (its table of one element's attribute
        // names): the reader is judged beyond the bare pass, and its share of the pass printed.
        met = zarnu::bench::PrintGrowth("definition reader, all on one element", "us per attribute", reader,
                                        kGrowthLimit, &bare) &&
              met;
        for (const GrowthPoint& ratio : relative)
            std::printf("definition reader / bare expat, all on one element, at %zu attributes: %.2fx (median)\n",
                        ratio.items, Median(ratio.perItem));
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
    std::vector<GrowthPoint> points, floor;
    for (const size_t products : sizes) {
        const std::string path = root + "/ProductMaster-" + std::to_string(products) + ".xml";
        std::ofstream(path, std::ios::binary) << zarnu::bench::Catalogue(static_cast<int>(products));
        const size_t passes = std::max<size_t>(1, 100000 / products);
        GrowthPoint point, bare;
        point.items = bare.items = products;
        for (int round = 0; round < rounds; ++round) {
            const double floorStart = zarnu::bench::ThreadCpuMilliseconds();
            for (size_t pass = 0; pass < passes; ++pass)
                if (!BareReadAndExpat(path)) {
                    std::fprintf(stderr, "the catalogue of %zu products was not read bare\n", products);
                    return false;
                }
            bare.perItem.push_back(CpuMillisecondsSince(floorStart) * 1000.0 / static_cast<double>(passes * products));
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
        floor.push_back(bare);
        ::unlink(path.c_str());
    }
    return zarnu::bench::PrintGrowth("catalogue parser", "us per product", points, kGrowthLimit, &floor);
}

// ---- The whole check: the engine's and vyx's -------------------------------------------

// The update records of every product, in the library's local records file, and the
// catalogue's record pointing at the service. The stand-in keeps no journal of its calls
// here, as the real library keeps none: each entry holds the query text, which lists the
// installed packages (20 KB with 2,000 of them), and a check of 100,000 products would
// write gigabytes of it.
std::string RecordsFile(size_t products, const std::string& base)
{
    std::string text = "{\"environment\": 0, \"journal\": false, \"products\": {\n"
                       "\"10000872\": [{\"version\": \"1.0\", \"settings\": \"\", \"urls\": [\"" +
                       base + "/ProductMaster.xml\"]}]";
    for (size_t i = 0; i < products; ++i) {
        const std::string id = std::to_string(10000000 + i);
        if (id == "10000872")
            continue;  // the catalogue's own record
        text += ",\n\"" + id + "\": [{\"version\": \"2.0\", \"name\": \"Zarnu Product " + std::to_string(i) +
                "\", \"settings\": \"SHORT_NAME=P" + std::to_string(i) + "\", \"info\": \"INFO_HEADING=Product " +
                std::to_string(i) +
                "|INFO_SHORT_DESC=What it does.\", \"md5\": \"0123456789abcdef0123456789abcdef\", \"size\": "
                "\"1048576\", \"config_url\": \"" +
                base + "/pkg/config.xml\", \"urls\": [\"" + base + "/pkg/p.exe\"]}]";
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

// HKLM with `installed` packages spread over a catalogue of `products`, one version behind,
// written as one hive file: through the registry each key rewrites and syncs the whole
// file, which makes minutes of set-up for thousands of packages.
bool WriteInstalledPackages(const std::string& root, size_t products, size_t installed)
{
    std::string hive = "ZARNU-REGISTRY-HIVE\t1\nK\tSOFTWARE\tJIV\tPackage\n";
    size_t records = 1;
    for (size_t k = 0; k < installed; ++k) {
        const size_t i = k * products / installed;
        hive += "K\tSOFTWARE\tJIV\tPackage\tProduct" + std::to_string(i) + "\n";
        hive += "V\tshort_name\tsz\tP" + std::to_string(i) + "\n";
        hive += "V\tversion\tsz\t1.0\n";
        records += 3;
    }
    hive += "E\t" + std::to_string(records) + "\n";
    return platform::AtomicWriteFile(wxString::FromUTF8(root + "/registry/HKLM.hive"), hive);
}

// A product's icon: a 48 x 48 PNG's header and bytes of its own, the size of a small icon.
std::string IconBytes(size_t product)
{
    std::string tail = "product " + std::to_string(product) + " ";
    while (tail.size() < kIconBytes)
        tail += tail;
    tail.resize(kIconBytes);
    return zarnu::test::PngIconBytes(48, 48, tail);
}

// The check's floor as a process: the catalogue read into a new buffer and a bare expat
// pass over it ("growth_bench --floor <catalogue>").
int RunFloor(const char* path)
{
    return BareReadAndExpat(path) ? 0 : 1;
}

// What the benchmark's root holds on the disk (the blocks its files take): the disk is
// shared, and a check of 100,000 products leaves a folder and an icon per product and its
// logs besides the catalogue and the records.
uint64_t BytesOnDisk(const std::string& root)
{
    static uint64_t total;
    total = 0;
    ::nftw(
        root.c_str(),
        [](const char*, const struct stat* st, int, FTW*) {
            total += static_cast<uint64_t>(st->st_blocks) * 512;
            return 0;
        },
        32, FTW_PHYS);
    return total;
}

// The most the root may hold: a run that would pass it stops with a failure.
constexpr uint64_t kDiskBudgetBytes = 3ull << 30;

bool WithinDiskBudget(uint64_t used)
{
    if (used <= kDiskBudgetBytes)
        return true;
    std::fprintf(stderr, "the benchmark's root holds %.2f GiB, more than its budget of %.2f GiB: stopped\n",
                 static_cast<double>(used) / (1 << 30), static_cast<double>(kDiskBudgetBytes) / (1 << 30));
    return false;
}

struct SizeFigures {
    size_t products;
    std::vector<CheckSample> engine, vyx, floor;
};

// One growth case: the sizes with `installed` packages at each.
bool MeasureCheckCase(const std::string& root, const std::string& base, const zarnu::bench::ProcessOptions& options,
                      int rounds, const std::vector<size_t>& sizes, size_t installed)
{
    const std::string content = root + "/content";
    const std::string program = root + "/program";
    std::printf("\ncheck with %zu packages installed, %d rounds\n", installed, rounds);
    std::vector<SizeFigures> figures;
    for (const size_t products : sizes) {
        if (!WriteInstalledPackages(root, products, std::min(installed, products))) {
            std::fprintf(stderr, "the installed packages could not be written under %s\n", root.c_str());
            return false;
        }
        // The products' icons as an earlier check left them, each of its own bytes, and the
        // catalogue's digest of each, as a signed catalogue gives them: a kept icon passes
        // its checks at every check. An icon that failed them would be fetched again by a
        // curl process of its own at every check, which would measure curl's start a
        // product and not the check.
        const std::string icons(GetPackageDownloadFolder(wxS("assets"), wxS("icons"), false).utf8_str());
        if (icons.empty()) {
            std::fprintf(stderr, "no icon folder under %s/pkgbase\n", root.c_str());
            return false;
        }
        std::vector<std::string> iconDigests(products);
        for (size_t i = 0; i < products; ++i) {
            const std::string icon = IconBytes(i);
            iconDigests[i] = Sha256Hex(icon);
            std::ofstream(icons + "/product-" + std::to_string(i) + ".png", std::ios::binary) << icon;
        }
        const std::string catalogue = content + "/ProductMaster.xml";
        std::ofstream(catalogue, std::ios::binary) << zarnu::bench::Catalogue(
            static_cast<int>(products), [&iconDigests](int i) { return iconDigests[static_cast<size_t>(i)]; });
        std::ofstream(root + "/nurv/records.json", std::ios::binary) << RecordsFile(products, base);

        const std::vector<std::string> engine = {ZARNU_UPDATE_CHECK_BENCH, "--subject", "1"};
        const std::vector<std::string> vyx = {program + "/vyx", "check"};
        const std::vector<std::string> floor = {zarnu::bench::OwnExecutable(), "--floor", catalogue};
        SizeFigures size{products, {}, {}, {}};
        // A check of each first: the package folders are made once, as on a machine that
        // checked before.
        zarnu::bench::MeasureProcess(engine, options);
        for (int round = 0; round < rounds; ++round) {
            for (int side = 0; side < 3; ++side) {
                const int which = (round + side) % 3;
                const std::vector<std::string>& argv = which == 0 ? engine : which == 1 ? vyx : floor;
                const zarnu::bench::Sample sample = zarnu::bench::MeasureProcess(argv, options);
                if (sample.Failed()) {
                    std::fprintf(stderr, "the %s of %zu products failed (exit %d; see %s)\n",
                                 which == 0   ? "engine's check"
                                 : which == 1 ? "vyx check"
                                              : "floor",
                                 products, sample.exitCode, options.standardError.c_str());
                    return false;
                }
                (which == 0   ? size.engine
                 : which == 1 ? size.vyx
                              : size.floor)
                    .push_back({sample.cpuMs, sample.peakMiB});
            }
        }
        const uint64_t onDisk = BytesOnDisk(root);
        if (!WithinDiskBudget(onDisk))
            return false;
        std::printf("check of %zu products: %.0f MiB on the disk; engine cpu %.0f ms peak %.1f MiB, vyx cpu %.0f ms "
                    "peak %.1f MiB, floor cpu %.1f ms peak %.1f MiB (medians)\n",
                    products, static_cast<double>(onDisk) / (1 << 20), MedianOf(size.engine, &CheckSample::cpuMs),
                    MedianOf(size.engine, &CheckSample::peakMiB), MedianOf(size.vyx, &CheckSample::cpuMs),
                    MedianOf(size.vyx, &CheckSample::peakMiB), MedianOf(size.floor, &CheckSample::cpuMs),
                    MedianOf(size.floor, &CheckSample::peakMiB));
        std::fflush(stdout);
        figures.push_back(size);
    }

    auto points = [&](std::vector<CheckSample> SizeFigures::*side, double CheckSample::*figure, double scale) {
        std::vector<GrowthPoint> result;
        for (const SizeFigures& size : figures) {
            GrowthPoint point;
            point.items = size.products;
            for (const CheckSample& sample : size.*side)
                point.perItem.push_back(sample.*figure * scale / static_cast<double>(size.products));
            result.push_back(point);
        }
        return result;
    };
    const std::string label = " check, " + std::to_string(installed) + " installed";
    bool met = true;
    const std::vector<GrowthPoint> floorCpu = points(&SizeFigures::floor, &CheckSample::cpuMs, 1);
    const std::vector<GrowthPoint> floorMemory = points(&SizeFigures::floor, &CheckSample::peakMiB, 1024);
    met = zarnu::bench::PrintGrowth(("engine" + label + " cpu").c_str(), "ms per product",
                                    points(&SizeFigures::engine, &CheckSample::cpuMs, 1), kGrowthLimit, &floorCpu) &&
          met;
    met = zarnu::bench::PrintGrowth(("vyx" + label + " cpu").c_str(), "ms per product",
                                    points(&SizeFigures::vyx, &CheckSample::cpuMs, 1), kGrowthLimit, &floorCpu) &&
          met;
    met = zarnu::bench::PrintGrowth(("engine" + label + " peak memory").c_str(), "KiB per product",
                                    points(&SizeFigures::engine, &CheckSample::peakMiB, 1024), kGrowthLimit,
                                    &floorMemory) &&
          met;
    met =
        zarnu::bench::PrintGrowth(("vyx" + label + " peak memory").c_str(), "KiB per product",
                                  points(&SizeFigures::vyx, &CheckSample::peakMiB, 1024), kGrowthLimit, &floorMemory) &&
        met;

    // What each product adds to the peak, vyx's against the engine's, over the whole range.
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
    std::printf("check memory per added product (%zu -> %zu products, %zu installed): engine %.2f KiB, vyx %.2f KiB "
                "(medians); vyx/engine min/median/max %.2f/%.2f/%.2fx; target at most %.2fx: %s\n",
                small.products, large.products, installed, Median(engineKiB), Median(vyxKiB),
                *std::min_element(ratios.begin(), ratios.end()), ratio, *std::max_element(ratios.begin(), ratios.end()),
                kVyxMemoryLimit, memoryMet ? "met" : "MISSED");
    std::fflush(stdout);
    return met && memoryMet;
}

bool MeasureCheck(const std::string& root, int rounds, const std::vector<size_t>& sizes,
                  const std::vector<size_t>& installedCounts)
{
    const wxString rootText = wxString::FromUTF8(root);
    const std::string content = root + "/content";
    platform::MakeFolders(wxString::FromUTF8(content));
    platform::MakeFolders(wxString::FromUTF8(root + "/registry"));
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

    bool met = true;
    for (const size_t installed : installedCounts)
        met = MeasureCheckCase(root, base, options, rounds, sizes, installed) && met;
    return met;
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
    if (argc == 3 && std::string(argv[1]) == "--floor")
        return RunFloor(argv[2]);
    std::vector<std::string> parts;
    std::vector<size_t> installed = {100, 1000};
    int rounds = 0;
    std::vector<size_t> sizes;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--rounds" && i + 1 < argc)
            rounds = std::max(2, std::atoi(argv[++i]));
        else if (word == "--sizes" && i + 1 < argc)
            sizes = ParseSizes(argv[++i]);
        else if (word == "--installed" && i + 1 < argc)
            installed = ParseSizes(argv[++i]);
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
                                              sizes.size() > 1 ? sizes
                                                               : std::vector<size_t>{1000, 10000, 100000, 1000000}) &&
                      met;
            else if (part == "catalogue")
                met = MeasureCatalogueParser(root, rounds ? rounds : zarnu::bench::BenchRounds(5),
                                             sizes.size() > 1 ? sizes : std::vector<size_t>{1000, 10000, 100000}) &&
                      met;
            else if (part == "check")
                met = MeasureCheck(root, rounds ? rounds : zarnu::bench::BenchRounds(3),
                                   sizes.size() > 1 ? sizes : std::vector<size_t>{1000, 10000, 100000}, installed) &&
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
