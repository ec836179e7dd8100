// Parse time of the catalogue parser for catalogues of 100, 1,000 and 5,000 products,
// beside a bare expat pass over the same file (read the file, parse it, no handlers).
// The parser's figure covers everything a check pays: reading the file, the guarding
// scan, building the document, every compatibility rule (registry reads included) and
// freeing the document. Runs in a temporary platform root of its own.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <expat.h>
#include <malloc.h>
#include <wx/init.h>
#include <wx/xml/xml.h>

#include "WEJXmlFileParser.h"
#include "XmlSafeLoad.h"
#include "platform/Registry.h"
#include "SideBySide.h"

namespace {

// One product of a realistic mix: most carry an OS section, an installed-version lookup
// and an icon; some are patches, extensions, "_product" entries or carry prerequisites.
std::string Product(int i, const std::string& lookup)
{
    const std::string id = std::to_string(10000000 + i);
    std::string tag = "product";
    std::string extra;
    if (i % 10 == 3) {
        tag = "patch";
        extra = "    <parent_product>P" + std::to_string(i - 1) + "</parent_product>\n"
                "    <differential_patch>true</differential_patch>\n";
    } else if (i % 10 == 7) {
        tag = "_product";
    }
    const std::string type = i % 8 == 5 ? " type=\"Extension\"" : "";
    std::string out = "  <" + tag + " id=\"" + id + "\" name=\"Zarnu Product " + std::to_string(i) + "\"" + type + ">\n";
    out += "    <vyx_min_version>6.0</vyx_min_version>\n";
    out += i % 4 == 0 ? "    <system_type>client</system_type>\n" : "    <system_type>client,server</system_type>\n";
    out += "    <icon_path>http://127.0.0.1:8080/icons/product-" + std::to_string(i) + ".png</icon_path>\n";
    out += "    <uiVisible>true</uiVisible>\n    <notify>0</notify>\n";
    out += extra;
    out += "    <os type=\"win\">\n      <os_version>10.0:17763</os_version>\n"
           "      <os_exception><excluded_versions>6.1,6.2,6.3</excluded_versions></os_exception>\n"
           "      <processor_type>x64</processor_type>\n    </os>\n";
    if (i % 5 == 1)
        out += "    <prerequisites>\n      <version type=\"" + lookup + "\">\n"
               "        <version_path>JIV\\Package\\Product" + std::to_string(i - 1) + "</version_path>\n"
               "        <version_key>version</version_key>\n        <required_version>1.0</required_version>\n"
               "        <version_compare_flag>ge</version_compare_flag>\n        <clean_install>true</clean_install>\n"
               "      </version>\n    </prerequisites>\n";
    out += "    <installed_version type=\"" + lookup + "\">\n"
           "      <version_path>JIV\\Package\\Product" + std::to_string(i) + "</version_path>\n"
           "      <version_key>version</version_key>\n      <show_if_installed>true</show_if_installed>\n"
           "    </installed_version>\n";
    out += "    <package_type>classic</package_type>\n";
    out += "  </" + tag + ">\n";
    return out;
}

std::string Catalogue(int products, const std::string& lookup)
{
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<products>\n  <config><merrowan>0</merrowan></config>\n";
    for (int i = 0; i < products; ++i)
        out += Product(i, lookup);
    return out + "</products>\n";
}

double Milliseconds(std::chrono::steady_clock::duration elapsed)
{
    return std::chrono::duration<double, std::milli>(elapsed).count();
}

// The fastest of several runs: the figure least disturbed by other work on the machine.
template <typename F>
double Fastest(int runs, F&& body)
{
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        body();
        best = std::min(best, Milliseconds(std::chrono::steady_clock::now() - start));
    }
    return best;
}

bool BareExpatPass(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string bytes = buffer.str();
    XML_Parser parser = XML_ParserCreate(nullptr);
    const bool ok = XML_Parse(parser, bytes.data(), static_cast<int>(bytes.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(parser);
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    // glibc puts small freed chunks aside ("fast bins") and merges them only when a later
    // large request or free comes. In rounds that alternate the parse and the document
    // floor, one side would then pay for merging what the other left. Without fast bins
    // each side pays for its own frees when it makes them.
    ::mallopt(M_MXFAST, 0);
    char pattern[] = "/tmp/catalogue-bench-XXXXXX";
    if (!::mkdtemp(pattern))
        return 1;
    ::setenv("ZARNU_PLATFORM_ROOT", pattern, 1);
    int status = 0;
    {
        wxInitializer initializer(argc, argv);
        // Some products are installed, as on a real machine.
        for (int i = 0; i < 5000; i += 9) {
            platform::RegKey key("HKEY_LOCAL_MACHINE\\SOFTWARE\\JIV\\Package\\Product" + std::to_string(i));
            key.Create(true);
            key.SetValue("version", "2.0");
        }

        // "REG": every product's installed version and prerequisites are read from the
        // registry stand-in, as in a real check. "FILE": the same catalogue with lookups
        // that never reach the registry, to show what the XML and the rules cost alone.
        for (const char* lookup : {"REG", "FILE"}) {
            std::printf("\nversion lookups of type %s\n", lookup);
            std::printf("%9s %10s %7s %11s %10s %9s %8s %15s\n", "products", "bytes", "nodes", "parser ms", "expat ms",
                        "load ms", "ratio", "parser us/prod");
            for (const int products : {100, 1000, 5000}) {
                const std::string path = std::string(pattern) + "/ProductMaster-" + lookup + std::to_string(products) + ".xml";
                const std::string text = Catalogue(products, lookup);
                std::ofstream(path, std::ios::binary) << text;
                const int runs = products <= 1000 ? 25 : 9;

                size_t nodes = 0;
                const double parser = Fastest(runs, [&] {
                    bool merrowan = false;
                    bool loaded = false;
                    nodes = ParseProductMasterAndGetPIDs(wxString::FromUTF8(path), wxString(), false, merrowan, loaded).size();
                    if (!loaded)
                        status = 2;
                });
                const double expat = Fastest(runs, [&] {
                    if (!BareExpatPass(path))
                        status = 2;
                });
                const double load = Fastest(runs, [&] {
                    wxXmlDocument document;
                    if (LoadXmlFileSafely(wxString::FromUTF8(path), document) != XmlLoadStatus::Loaded)
                        status = 2;
                });
                std::printf("%9d %10zu %7zu %11.2f %10.2f %9.2f %7.2fx %15.2f\n", products, text.size(), nodes, parser,
                            expat, load, parser / expat, parser * 1000.0 / products);
            }
        }
        std::printf("\nratio = parser / bare expat pass (target: within 3x, growing linearly);\n"
                    "load = reading, guarding scan, document build and free, without the rules\n");

        // Side by side in interleaved rounds: the whole parse against the floor of building
        // and freeing the same document, with and without registry lookups.
        const int rounds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 15;
        std::printf("\n");
        for (const char* lookup : {"REG", "FILE"}) {
            const wxString path = wxString::FromUTF8(std::string(pattern) + "/ProductMaster-" + lookup + "1000.xml");
            const auto figures = zarnu::bench::RunSideBySide(
                rounds,
                [&] {
                    return zarnu::bench::MillisecondsOf([&] {
                        bool merrowan = false, loaded = false;
                        ParseProductMasterAndGetPIDs(path, wxString(), false, merrowan, loaded);
                        if (!loaded)
                            status = 2;
                    });
                },
                [&] {
                    return zarnu::bench::MillisecondsOf([&] {
                        wxXmlDocument document;
                        if (LoadXmlFileSafely(path, document) != XmlLoadStatus::Loaded)
                            status = 2;
                    });
                });
            const bool registry = std::string(lookup) == "REG";
            zarnu::bench::PrintRatioLine(registry ? "1000 products, with registry lookups, against the document floor"
                                                  : "1000 products, no registry lookups, against the document floor",
                                         figures, registry ? 1.3 : 1.1);
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(pattern, ec);
    return status;
}
