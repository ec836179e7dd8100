// Long and huge inputs through the engine's readers: a catalogue of 100,000 products of the
// richer shape, a package definition of 1,000,000 attributes and one with texts of a
// megabyte. A reader quadratic in the products, the attributes or the bytes fails them: the
// catalogue by a bound of time many times its linear cost on a loaded machine, the
// definitions by the ratio of the same work at two sizes; what the readers cost is measured
// by bench/growth, never here.
#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "Logger.h"
#include "PackageDefinitionParser.h"
#include "TestPaths.h"
#include "TestRoot.h"
#include "WEJXmlFileParser.h"
#include "platform/Registry.h"

using zarnu::test::ReadTextFile;
using zarnu::test::Root;

namespace {

double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A product as a rich catalogue has it, indented: an OS section with exceptions, an icon,
// an installed-version lookup, and for some a prerequisite (the first product, which is
// installed). About 1 KB and 18 elements.
std::string RichProduct(int i)
{
    const std::string n = std::to_string(i);
    std::string out = "  <product id=\"" + std::to_string(10000000 + i) + "\" name=\"Zarnu Product " + n +
                      "\">\n"
                      "    <vyx_min_version>6.0</vyx_min_version>\n"
                      "    <system_type>client,server</system_type>\n"
                      "    <icon_path>http://127.0.0.1:8080/icons/product-" +
                      n +
                      ".png</icon_path>\n"
                      "    <uiVisible>true</uiVisible>\n    <notify>0</notify>\n"
                      "    <os type=\"win\">\n      <os_version>10.0:17763</os_version>\n"
                      "      <os_exception>\n        <excluded_versions>6.1,6.2,6.3</excluded_versions>\n"
                      "      </os_exception>\n      <processor_type>x64</processor_type>\n    </os>\n";
    if (i % 5 == 1)
        out += "    <prerequisites>\n      <version type=\"REG\">\n"
               "        <version_path>JIV\\Package\\Product0</version_path>\n"
               "        <version_key>version</version_key>\n        <required_version>1.0</required_version>\n"
               "        <version_compare_flag>ge</version_compare_flag>\n      </version>\n    </prerequisites>\n";
    out += "    <installed_version type=\"REG\">\n"
           "      <version_path>JIV\\Package\\Product" +
           n +
           "</version_path>\n"
           "      <version_key>version</version_key>\n      <show_if_installed>true</show_if_installed>\n"
           "    </installed_version>\n    <package_type>classic</package_type>\n  </product>\n";
    return out;
}

// The whole module of a definition with the given attributes on its module element and the
// given text as the content of its commands.
std::string Definition(const std::string& attributes, const std::string& command)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<modules>\n<module name=\"Big\"" + attributes +
           ">\n"
           "<client><preinstall><cmd>" +
           command +
           "</cmd></preinstall>\n"
           "<executables><execute><path>setup.exe</path></execute></executables></client>\n</module>\n</modules>\n";
}

}  // namespace

// A rich catalogue of 100,000 products is taken whole by the catalogue's guards and read in
// a time linear in its products.
TEST(LargeInputs, ACatalogueOf100000RichProductsIsReadWhole)
{
    constexpr int kProducts = 100000;
    const std::string path = std::string(Root().utf8_str()) + "/ProductMaster.xml";
    {
        std::ofstream file(path, std::ios::binary);
        file << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<products>\n";
        for (int i = 0; i < kProducts; ++i)
            file << RichProduct(i);
        file << "</products>\n";
    }
    for (int i = 0; i < kProducts; i += 100) {
        platform::RegKey key("HKEY_LOCAL_MACHINE\\SOFTWARE\\JIV\\Package\\Product" + std::to_string(i));
        ASSERT_TRUE(key.Create(true));
        ASSERT_TRUE(key.SetValue("version", wxString("2.0")));
    }
    const auto start = std::chrono::steady_clock::now();
    bool merrowan = false, loaded = false;
    const auto nodes = ParseProductMasterAndGetPIDs(wxString::FromUTF8(path), wxString(), true, merrowan, loaded);
    const double seconds = SecondsSince(start);
    EXPECT_TRUE(loaded);
    EXPECT_EQ(nodes.size(), static_cast<size_t>(kProducts));
    // Linear: a few seconds under load; a reader quadratic in the products takes hours.
    EXPECT_LT(seconds, 120.0);
}

// A definition of a million attributes (13 MB), and one whose commands are texts just under
// the value guard, are read whole in a time linear in their bytes: each is read at its size
// and at an eighth of it, and the times compared (on a loaded machine an absolute bound
// fails a linear reader; the ratio of the same work at two sizes does not: a linear reader
// costs about 8 times as much, a quadratic one 64 times).
TEST(LargeInputs, DefinitionsOfAMillionAttributesAndLongTextsAreReadInLinearTime)
{
    constexpr int kFactor = 8;
    const auto attributes = [](int count) {
        std::string text;
        for (int i = 0; i < count; ++i)
            text += " a" + std::to_string(i) + "=\"v\"";
        return text;
    };
    constexpr size_t kLongCommand = 63 * 1024;
    constexpr size_t kLines = 32 * 1024;
    struct Size {
        std::string definition;
        size_t commandLength;
    };
    const struct {
        const char* name;
        Size small, large;
        int runs;  // the best of these many reads is taken, against the machine's noise
    } table[] = {
        {"a million attributes",
         {Definition(attributes(1000000 / kFactor), "run.exe"), 7},
         {Definition(attributes(1000000), "run.exe"), 7},
         3},
        {"a long command text",
         {Definition("", std::string(kLongCommand / kFactor, 'c')), kLongCommand / kFactor},
         {Definition("", std::string(kLongCommand, 'c')), kLongCommand},
         20},
        {"a long command text in many lines",
         {Definition("", "x" + std::string(kLines / kFactor, '\n')), kLines / kFactor + 1},
         {Definition("", "x" + std::string(kLines, '\n')), kLines + 1},
         20},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        const auto secondsToRead = [&](const Size& size) {
            const auto start = std::chrono::steady_clock::now();
            InstallationDetails details;
            EXPECT_TRUE(ParsePackageDefinitionText(size.definition, wxS("Big"), false, details));
            const double seconds = SecondsSince(start);
            EXPECT_EQ(details.m_preinstallCommands.size(), 1u);
            if (details.m_preinstallCommands.size() == 1) {
                EXPECT_EQ(details.m_preinstallCommands[0].length(), size.commandLength);
            }
            EXPECT_EQ(details.m_executables.size(), 1u);
            if (details.m_executables.size() == 1) {
                EXPECT_EQ(details.m_executables[0].m_path, "setup.exe");
            }
            return seconds;
        };
        // The two sizes are read in turn and the best of each taken, so a busy spell of the
        // machine falls on both alike instead of on one of them.
        double small = 1e9, large = 1e9;
        for (int run = 0; run < row.runs; ++run) {
            small = std::min(small, secondsToRead(row.small));
            large = std::min(large, secondsToRead(row.large));
        }
        // A floor for the small read keeps the timer's grain out of the ratio.
        EXPECT_LT(large / std::max(small, 0.002), 3.0 * kFactor)
            << "the same work at " << kFactor << " times the size took " << large << " s against " << small << " s";
    }
}

// A catalogue that one of the guards refuses says which guard and why in the log.
TEST(LargeInputs, ARefusedCatalogueSaysWhichGuardAndWhy)
{
    const std::string path = std::string(Root().utf8_str()) + "/ProductMaster.xml";
    {
        std::ofstream file(path, std::ios::binary);
        file << "<products>";
        for (size_t i = 0; i <= CatalogueLimits().maxElements; ++i)
            file << "<a/>";
        file << "</products>";
    }
    bool merrowan = false, loaded = true;
    StringMap self;
    XmlLoadStatus status = XmlLoadStatus::Loaded;
    EXPECT_TRUE(
        ParseProductMasterAndSelfUpdate(wxString::FromUTF8(path), wxString(), true, merrowan, loaded, self, &status)
            .empty());
    EXPECT_FALSE(loaded);
    EXPECT_EQ(status, XmlLoadStatus::TooManyElements);
    EXPECT_EQ(DescribeXmlRefusal(status, CatalogueLimits()), "element limit: the file has more than 2700000 elements");
    const std::string log = ReadTextFile(Logger::GetInstance().GetCurrentLogFilePath());
    EXPECT_NE(log.find("<Error>"), std::string::npos) << log;
    EXPECT_NE(log.find("catalogue refused by its element limit: the file has more than 2700000 elements"),
              std::string::npos)
        << log;
}
