// Long and huge inputs through "vyx" as a real child process: a check of 100,000 products
// and the list made from it, a product whose name and description are a megabyte each, and
// a catalogue that one of the reading's guards refuses. The catalogue comes from the
// loopback release service, the update records from the release-service library's local
// records file. Each run has a bound of time many times its linear cost on a loaded
// machine, so that a path quadratic in the products or the bytes fails it; what a check
// costs is measured by bench/growth, never here.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <json/value.h>
#include <wx/filefn.h>

#include "ChildProgram.h"
#include "ExitCodes.h"
#include "JsonUtil.h"
#include "Logger.h"
#include "PreferenceFiles.h"
#include "ReleaseService.h"
#include "ScratchMount.h"
#include "TestPaths.h"
#include "TestRoot.h"
#include "platform/Files.h"

using zarnu::test::ChildProgram;
using zarnu::test::ReleaseService;
using zarnu::test::Root;
using zarnu::test::ScratchMount;
using zarnu::test::StageDir;

namespace {

// A product the machine takes, with the given name attribute.
std::string CatalogueProduct(int i)
{
    return "<product id=\"" + std::to_string(30000000 + i) + "\" name=\"Zarnu Product " + std::to_string(i) +
           "\">\n<vyx_min_version>6.0</vyx_min_version>\n<system_type>client,server</system_type>\n"
           "<os type=\"win\">\n<os_version>10.0:17763</os_version>\n<processor_type>x64</processor_type>\n</os>\n"
           "</product>\n";
}

std::string JsonText(const std::string& text)
{
    Json::Value value(text);
    return value.toStyledString();  // a quoted JSON string and a line break
}

class VyxLargeInputs : public ::testing::Test {
protected:
    void SetUp() override
    {
        content = std::string(Root().utf8_str()) + "/content";
        ASSERT_TRUE(platform::MakeFolders(wxString::FromUTF8(content)));
        service = std::make_unique<ReleaseService>(wxString::FromUTF8(content), Root() + "/service");
        ASSERT_TRUE(service->IsRunning());
        program = Root() + "/program";
        ASSERT_TRUE(platform::MakeFolders(program));
        ASSERT_TRUE(wxCopyFile(StageDir() + "/vyx", program + "/vyx"));
        ASSERT_EQ(::chmod((program + "/vyx").utf8_str(), 0755), 0);
        ASSERT_EQ(::symlink((StageDir() + "/updater_lib").utf8_str(), (program + "/updater_lib").utf8_str()), 0);
        // A check makes the download folder of every product it offers (200,000 folders for
        // 100,000 products): made in memory, they do not cost the shared disk minutes to make
        // and remove. A plain folder where nothing can be mounted.
        packages = std::make_unique<ScratchMount>(ScratchMount::Kind::Tmpfs, Root() + "/pkgbase", 64ul << 20);
        if (!packages->IsMounted()) {
            ASSERT_TRUE(platform::MakeFolders(Root() + "/pkgbase"));
        }
        ASSERT_TRUE(SetUpdatePreferences("PkgBaseLocation", Root() + "/pkgbase"));
        ASSERT_TRUE(platform::MakeFolders(Root() + "/nurv"));
    }

    // The catalogue of `products` products on the service, and their update records in the
    // library's local file: product i is offered as version 2.0 under the short name P<i>,
    // with the given display name and description (INFO_HEADING) when given.
    void Offer(int products, const std::string& name = std::string(), const std::string& description = std::string())
    {
        const std::string base(service->BaseUrl().utf8_str());
        std::ofstream catalogue(content + "/ProductMaster.xml", std::ios::binary);
        catalogue << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<products>\n";
        std::ofstream records(std::string(Root().utf8_str()) + "/nurv/records.json", std::ios::binary);
        records << "{\"products\": {\n\"10000872\": [{\"version\": \"1.0\", \"settings\": \"\", \"urls\": [\"" << base
                << "/ProductMaster.xml\"]}]";
        for (int i = 0; i < products; ++i) {
            catalogue << CatalogueProduct(i);
            const std::string info =
                description.empty() ? "INFO_HEADING=Product " + std::to_string(i) : "INFO_HEADING=" + description;
            records << ",\n\"" << 30000000 + i << "\": [{\"version\": \"2.0\", \"name\": "
                    << JsonText(name.empty() ? "Zarnu Product " + std::to_string(i) : name)
                    << ", \"settings\": \"SHORT_NAME=P" << i << "\", \"info\": " << JsonText(info)
                    << ", \"size\": \"1048576\", \"urls\": [\"" << base << "/pkg/p.exe\"]}]";
        }
        catalogue << "</products>\n";
        records << "\n}}\n";
    }

    // Runs vyx with the arguments within the bound: its exit code (ChildProgram::kNotEnded
    // when it did not end in time) and its output in out.
    int Run(const std::vector<wxString>& arguments, double boundSeconds, std::string& out)
    {
        std::vector<wxString> words{program + "/vyx"};
        words.insert(words.end(), arguments.begin(), arguments.end());
        ChildProgram run(words);
        EXPECT_TRUE(run.started);
        const int code = run.Wait(static_cast<long>(boundSeconds * 1000));
        out = run.Output();
        return code;
    }

    std::string content;
    wxString program;
    std::unique_ptr<ScratchMount> packages;
    std::unique_ptr<ReleaseService> service;
};

size_t CountLinesStartingWith(const std::string& text, const std::string& prefix)
{
    size_t count = 0;
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\n', at);
        if (text.compare(at, prefix.size(), prefix) == 0)
            ++count;
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return count;
}

}  // namespace

// 100,000 products (a catalogue of 27 MB, above the guard of old): the check lists every one
// of them, the list made from the saved check too, each well within a bound that a path
// quadratic in the products would blow by far (the rows' de-duplication alone took more than
// ten minutes).
TEST_F(VyxLargeInputs, ACheckAndAListOf100000Products)
{
    constexpr int kProducts = 100000;
    Offer(kProducts);
    const struct {
        const char* command;
        double boundSeconds;
    } table[] = {{"check", 900}, {"list", 600}};
    for (const auto& row : table) {
        SCOPED_TRACE(row.command);
        std::string out;
        ASSERT_EQ(Run({row.command}, row.boundSeconds, out), EXIT_DONE) << out.substr(0, 2000);
        EXPECT_EQ(CountLinesStartingWith(out, "P"), static_cast<size_t>(kProducts)) << out.substr(0, 2000);
        EXPECT_NE(out.find("\nP99999 "), std::string::npos);
    }
}

// A name and a description of a megabyte each reach the table and the details whole.
TEST_F(VyxLargeInputs, ANameAndADescriptionOfAMegabyte)
{
    const std::string name = "N" + std::string(1024 * 1024, 'n');
    const std::string description = "D" + std::string(1024 * 1024, 'd');
    Offer(3, name, description);
    std::string out;
    ASSERT_EQ(Run({"check"}, 300, out), EXIT_DONE) << out.substr(0, 2000);
    EXPECT_NE(out.find("P2  " + name), std::string::npos);
    ASSERT_EQ(Run({"show", "P1", "--json"}, 300, out), EXIT_DONE) << out.substr(0, 2000);
    Json::Value shown;
    ASSERT_EQ(JsonUtil::ParseJsonQuietly(out.substr(out.find('{')), shown), JsonUtil::Success) << out.substr(0, 2000);
    EXPECT_EQ(shown["product"]["name"].asString(), name);
    ASSERT_TRUE(shown["product"]["description"].isArray());
    EXPECT_EQ(shown["product"]["description"][0].asString(), description);
}

// A catalogue refused by a guard is told as such, with the guard and why, and not as a
// network failure; the log says it too.
TEST_F(VyxLargeInputs, ARefusedCatalogueSaysWhichGuardAndWhy)
{
    Offer(1);
    {
        std::ofstream catalogue(content + "/ProductMaster.xml", std::ios::binary);
        catalogue << "<products>";
        for (int i = 0; i <= 2700000; ++i)
            catalogue << "<a/>";
        catalogue << "</products>";
    }
    std::string out;
    EXPECT_EQ(Run({"check"}, 300, out), EXIT_REFUSED) << out;
    EXPECT_NE(out.find("from the server was refused (element limit: the file has more than 2700000 elements)"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("could not be reached"), std::string::npos) << out;
    EXPECT_EQ(out.find("network"), std::string::npos) << out;
}
