// The catalogue step of the update check: the catalogue module's record, the licence-
// agreement text it offers (fetched into "EULA_NEW"), and the download and parse of
// "ProductMaster.xml" with curl against the loopback release service.
#include "UpdateCheckFixture.h"

#include <cstring>

#include <wx/dir.h>

#include <json/reader.h>

#include "Logger.h"
#include "UIConstants.h"
#include "WEJXmlFileParser.h"

using namespace checktest;

namespace {

// Product id under which SetUp publishes the licence-text module's record. OfferEula names it in
// the catalogue record, and the check then asks the service about it only when it fetches a text.
const char* const kEulaProductId = "20009001";
// The only product in the catalogue that SetUp serves. Its record offers version 2.0 with the
// short name AAA, which is why successful checks list "AAA" before the registry's "ZZZ".
const char* const kProductId = "20000101";
// Served at /eula/en.txt. Tests compare the written EULA_en.txt with it byte for byte, so the
// download must keep the trailing newline.
const std::string kEulaText = "Licence text 2024.2\n";

// Every test starts from the same setup. The service offers one catalogue product and its record,
// the licence module's record, and the text file. The registry holds one native package, ZZZ 3.1.
// Tests change parts of this, then call RunCheck.
class CatalogueDownloadTest : public UpdateCheckTest {
protected:
    void SetUp() override
    {
        UpdateCheckTest::SetUp();
        // Replaces the service's catalogue. CatalogueFaultTest may replace it again with its own
        // body after this SetUp has run.
        ServeCatalogue(Catalogue(CatalogueProduct(kProductId)));
        ProductRecord(kProductId, "2.0", "AAA");
        // The licence-agreement text module: its config URL is the text's address.
        Json::Value eula = Record("1.0", "EULA", base);
        // Overrides the address that Record set. Later tests rewrite element [0] of this list and
        // must call PublishRecords again for the change to reach the service.
        eula["config_url"] = base + "/eula/en.txt";
        // A fresh array, so the licence record is always element [0], which the tests index
        // directly.
        records["products"][kEulaProductId] = Json::Value(Json::arrayValue);
        records["products"][kEulaProductId].append(eula);
        PublishRecords();
        // Written under the served content folder, so a request for /eula/en.txt returns this
        // text.
        ASSERT_TRUE(WriteTextFile(content + "/eula/en.txt", kEulaText));
        // The uninstall string marks it as an installed package. It is the one product that
        // survives a failed catalogue, so ShortNames() is then exactly {"ZZZ"}.
        InstallPackage(kRootNative, "Zarnu ZZZ Package",
                       {{"short_name", "ZZZ"}, {"version", "3.1"}, {"uninstallstring", "x"}});
    }

    // Builds the module's settings as semicolon-separated key=value pairs. `extra` is appended as
    // it stands, so it must begin with ";" (for example ";QIV_INSTALL=1").
    void OfferEula(const std::string& version, const std::string& extra = std::string())
    {
        CatalogueRecord(Json::Value("EULA_NEW_VERSION=" + version + ";EULA_PRODUCT_ID=" + kEulaProductId + extra));
    }

    // Counts requests, not files, so a test can tell a fresh download from a text already on disk.
    size_t EulaRequests() const { return service->Requests("/eula/en.txt").size(); }
    // Texts land in EULA_NEW/<version>/EULA_<language>.txt, as the assertions below read them.
    wxString EulaFolder() const { return GetUserDataFolder() + "/EULA_NEW"; }
};

}  // namespace

// The table pins the rule. An offered version at or below the carried 2024.1 is never fetched, and
// neither is an empty one. An accepted version equal to the offer blocks the fetch. A different
// accepted version does not, even a higher one: 2024.2 against accepted 2025.1 is fetched.
TEST(EulaRules, FetchOnlyANewerTextThanCarriedThatWasNotAccepted)
{
    struct Case {
        const char* offered;
        const char* accepted;
        bool fetch;
    } cases[] = {
        {"2024.1", "", false},  // the text the program carries
        {"2024.1", "2023.1", false}, {"2024.0", "", false},    {"2024.2", "2024.2", false},  // already accepted
        {"2024.2", "2025.1", true},  // accepted a higher one: still differs
        {"2024.2", "", true},        {"2025", "2024.2", true}, {"", "", false},
    };
    // The failure message names both versions, so a failing row can be found in the table.
    for (const Case& c : cases)
        EXPECT_EQ(ShouldFetchEulaText(c.offered, c.accepted), c.fetch) << c.offered << " / " << c.accepted;
}

// Only digits joined by single dots pass. Empty parts, leading or trailing dots, spaces, path
// separators, a drive colon, letters and non-ASCII bytes all fail.
TEST(EulaRules, OnlyDottedNumbersNameAVersionFolder)
{
    for (const char* good : {"2024.2", "7", "10.0.1.22"})
        EXPECT_TRUE(IsEulaVersionFolderName(good)) << good;
    for (const char* bad : {"", ".", "..", "../2025.1", "2025.1/..", "2025..1", ".2025", "2025.", "2025.1 ", " 2025",
                            "2025.1\\..\\x", "2025a", "C:", "2025.1/x", "\xD9\xA1.1"})
        EXPECT_FALSE(IsEulaVersionFolderName(wxString::FromUTF8(bad))) << bad;
    // Sixty-five ASCII digits with no dot still fail, so length is bounded somewhere at or below
    // 64 characters.
    EXPECT_FALSE(IsEulaVersionFolderName(wxString('1', 65)));
}

TEST_F(CatalogueDownloadTest, OfferedTextIsFetchedAndOlderTextsOfTheLanguageRemoved)
{
    // One older folder holds only this language's text, another one a second language too.
    ASSERT_TRUE(WriteTextFile(EulaFolder() + "/2023.9/EULA_en.txt", "old"));
    ASSERT_TRUE(WriteTextFile(EulaFolder() + "/2024.0/EULA_en.txt", "old"));
    ASSERT_TRUE(WriteTextFile(EulaFolder() + "/2024.0/EULA_de.txt", "alt"));
    ASSERT_TRUE(WriteTextFile(EulaFolder() + "/2024.2/EULA_en.txt", "stale"));
    OfferEula("2024.2", ";QIV_INSTALL=1");
    RunCheck(false, "2024.1");

    EXPECT_EQ(Status(), kUpdateCheckSucceeded);
    EXPECT_EQ(ReadTextFile(EulaFolder() + "/2024.2/EULA_en.txt"), kEulaText);
    // The 2023.9 folder held only the English text, so the whole folder goes. 2024.0 also holds a
    // German text, so only EULA_en.txt is removed from it.
    EXPECT_FALSE(wxFileName::DirExists(EulaFolder() + "/2023.9"));
    EXPECT_FALSE(wxFileName::FileExists(EulaFolder() + "/2024.0/EULA_en.txt"));
    EXPECT_EQ(ReadTextFile(EulaFolder() + "/2024.0/EULA_de.txt"), "alt");
    EXPECT_EQ(EulaRequests(), 1u);
    // The query order is the first id, then the licence module (only because a text is fetched),
    // then the catalogue's product.
    EXPECT_EQ(QueriedProducts(), (std::vector<std::string>{"10000872", kEulaProductId, kProductId}));

    const UpdateCheckResult& result = receiver->result;
    EXPECT_EQ(result.GetEulaNewVersion(), "2024.2");
    EXPECT_EQ(result.GetEulaProductId(), kEulaProductId);
    EXPECT_TRUE(result.GetQivInstall());
    EXPECT_EQ(ShortNames(), (std::vector<wxString>{"AAA", "ZZZ"}));
}

// resultVersion is what GetEulaNewVersion() reports. It is empty when the offered text cannot name
// a version folder.
struct NoFetchCase {
    const char* name;
    const char* offered;
    const char* accepted;
    const char* resultVersion;
};

// Lets gtest print the case name instead of the struct's bytes.
void PrintTo(const NoFetchCase& c, std::ostream* out)
{
    *out << c.name;
}

class EulaNotFetchedTest : public CatalogueDownloadTest, public ::testing::WithParamInterface<NoFetchCase> {};

// No case passes an extra setting, so QIV install is always false here. The licence module's id
// never appears among the queried products.
TEST_P(EulaNotFetchedTest, NothingIsAskedOrWritten)
{
    const NoFetchCase& c = GetParam();
    OfferEula(c.offered);
    RunCheck(false, c.accepted);

    EXPECT_EQ(Status(), kUpdateCheckSucceeded) << "the licence text never changes the check's outcome";
    EXPECT_EQ(EulaRequests(), 0u);
    // Not even the EULA_NEW folder is created when nothing is fetched.
    EXPECT_FALSE(wxFileName::DirExists(EulaFolder()));
    EXPECT_EQ(QueriedProducts(), (std::vector<std::string>{"10000872", kProductId}));
    EXPECT_EQ(receiver->result.GetEulaNewVersion(), c.resultVersion);
    EXPECT_EQ(receiver->result.GetEulaProductId(), kEulaProductId);
    EXPECT_FALSE(receiver->result.GetQivInstall());
    EXPECT_EQ(ShortNames(), (std::vector<wxString>{"AAA", "ZZZ"}));
}

// The name generator turns each case's name into the test name, so names must be unique and
// consist only of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Versions, EulaNotFetchedTest,
                         ::testing::Values(NoFetchCase{"CarriedRelease", "2024.1", "", "2024.1"},
                                           NoFetchCase{"AlreadyAccepted", "2024.2", "2024.2", "2024.2"},
                                           // Service texts that are no dotted number never become a folder name.
                                           NoFetchCase{"ParentFolders", "../../../escape", "", ""},
                                           NoFetchCase{"NestedPath", "2025.1/../../../escape", "", ""},
                                           NoFetchCase{"Backslashes", "2025.1\\..\\..\\escape", "", ""},
                                           NoFetchCase{"Absolute", "/tmp/escape", "", ""}),
                         [](const ::testing::TestParamInfo<NoFetchCase>& info) {
                             return std::string(info.param.name);
                         });

// Four ".." parts after a valid-looking number. No EULA_* file may appear anywhere under Root(),
// inside or outside the data folder.
TEST_F(CatalogueDownloadTest, HostileVersionLeavesNothingOutsideTheDataFolder)
{
    OfferEula("2025.1/../../../../escape");
    RunCheck();
    EXPECT_FALSE(wxFileName::FileExists(Root() + "/escape/EULA_en.txt"));
    wxArrayString files;
    wxDir::GetAllFiles(Root(), &files, "EULA_*");
    // gtest evaluates the streamed message only when the expectation fails, so files[0] is read
    // only when the list is not empty.
    EXPECT_TRUE(files.empty()) << files[0];
}

TEST_F(CatalogueDownloadTest, TextModuleWithoutAddressFetchesNothing)
{
    records["products"][kEulaProductId][0]["config_url"] = "";
    PublishRecords();
    ASSERT_TRUE(WriteTextFile(EulaFolder() + "/2023.9/EULA_en.txt", "old"));
    OfferEula("2024.2");
    RunCheck();
    EXPECT_EQ(Status(), kUpdateCheckSucceeded);
    EXPECT_EQ(EulaRequests(), 0u);
    EXPECT_FALSE(wxFileName::DirExists(EulaFolder() + "/2024.2"));
    EXPECT_EQ(ReadTextFile(EulaFolder() + "/2023.9/EULA_en.txt"), "old") << "older texts go once a new one is taken";
}

// The licence text's address comes from the release record: only a web address is
// fetched, never a local file.
TEST_F(CatalogueDownloadTest, TextAtAnAddressOtherThanWebIsNotFetched)
{
    const wxString secret = Root() + "/secret.txt";
    ASSERT_TRUE(WriteTextFile(secret, "SECRET"));
    records["products"][kEulaProductId][0]["config_url"] = "file://" + std::string(secret.utf8_str());
    PublishRecords();
    OfferEula("2024.2");
    RunCheck();
    EXPECT_EQ(Status(), kUpdateCheckSucceeded);
    wxArrayString files;
    // Every file under EULA_NEW is read, so the secret may appear under no name at all.
    wxDir::GetAllFiles(EulaFolder(), &files);
    for (const wxString& file : files)
        EXPECT_NE(ReadTextFile(file), "SECRET") << file;
    // The refusal is logged with the module's id.
    EXPECT_NE(ReadTextFile(Logger::GetInstance().GetCurrentLogFilePath())
                  .find(std::string("Licence text of ") + kEulaProductId + " not fetched"),
              std::string::npos);
}

// Catalogue faults: each one fails the check and lists only the registry's packages.
struct CatalogueFault {
    const char* name;
    const char* rule;     // rule of the catalogue path (JSON), or null
    const char* body;     // catalogue served, or null for the normal one
    const char* urlPath;  // the catalogue module's URL path ("" for none)
    // True replaces the 10000872 record list with an empty array, so the id the check asks about
    // first has no record at all.
    bool emptyRecordList;
    // Expected requests for /ProductMaster.xml. It is zero when the module's URL points elsewhere
    // or nowhere, or when there is no record.
    size_t catalogueRequests;
};

void PrintTo(const CatalogueFault& f, std::ostream* out)
{
    *out << f.name;
}

class CatalogueFaultTest : public CatalogueDownloadTest, public ::testing::WithParamInterface<CatalogueFault> {};

TEST_P(CatalogueFaultTest, CheckFailsWithTheRegistryPackagesOnly)
{
    const CatalogueFault& f = GetParam();
    if (f.body)
        ServeCatalogue(f.body);
    if (f.rule) {
        Json::Value rule;
        Json::CharReaderBuilder builder;
        std::string errors;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        // A rule that does not parse aborts the test before the check runs.
        ASSERT_TRUE(reader->parse(f.rule, f.rule + strlen(f.rule), &rule, &errors));
        // For example, {"status": 404} answers every request for the path with 404. {"drop_after":
        // 20} is the rule the DroppedMidBody case uses for a body that breaks off.
        ASSERT_TRUE(service->SetRule("/ProductMaster.xml", rule));
    }
    if (f.emptyRecordList) {
        records["products"]["10000872"] = Json::Value(Json::arrayValue);
        PublishRecords();
    } else {
        // urlPath becomes the module's catalogue address: "/Missing.xml" points at a file the
        // service lacks, and "" gives no address.
        CatalogueRecord(Json::Value("EULA_NEW_VERSION=2024.2;EULA_PRODUCT_ID=" + std::string(kEulaProductId)),
                        f.urlPath);
    }
    RunCheck();

    EXPECT_EQ(Status(), kUpdateCheckFailed);
    // The installed ZZZ package is still reported as nothing to do, not as nothing installed.
    EXPECT_EQ(receiver->result.GetState(), UpdateCheckResult::STATE_NOTHING_TO_DO);
    EXPECT_EQ(ShortNames(), std::vector<wxString>{"ZZZ"});
    EXPECT_EQ(service->Requests("/ProductMaster.xml").size(), f.catalogueRequests);
    const std::vector<std::string> queried = QueriedProducts();
    ASSERT_FALSE(queried.empty());
    EXPECT_EQ(queried.front(), "10000872");
    EXPECT_EQ(std::count(queried.begin(), queried.end(), std::string(kProductId)), 0) << "no product was asked about";
    // The licence text is fetched even though the catalogue failed, because the module's own
    // settings were read. With no module record there are no settings to read.
    if (!f.emptyRecordList) {
        // The module's settings count even when its catalogue does not.
        EXPECT_EQ(receiver->result.GetEulaNewVersion(), "2024.2");
        EXPECT_EQ(ReadTextFile(EulaFolder() + "/2024.2/EULA_en.txt"), kEulaText);
    }
}

// Only the 404, malformed, wrong-root and dropped cases reach /ProductMaster.xml, once each.
// Missing, ModuleWithoutUrl and NoModuleRecord never ask for it.
INSTANTIATE_TEST_SUITE_P(
    Faults, CatalogueFaultTest,
    ::testing::Values(CatalogueFault{"NotFound", "{\"status\": 404, \"body\": \"Not Found\"}", nullptr,
                                     "/ProductMaster.xml", false, 1},
                      CatalogueFault{"Missing", nullptr, nullptr, "/Missing.xml", false, 0},
                      CatalogueFault{"Malformed", nullptr, "<products><product id=\"1\" name=\"x\">",
                                     "/ProductMaster.xml", false, 1},
                      CatalogueFault{"WrongRoot", nullptr, "<catalogue/>", "/ProductMaster.xml", false, 1},
                      CatalogueFault{"DroppedMidBody", "{\"drop_after\": 20}", nullptr, "/ProductMaster.xml", false, 1},
                      CatalogueFault{"ModuleWithoutUrl", nullptr, nullptr, "", false, 0},
                      CatalogueFault{"NoModuleRecord", nullptr, nullptr, "/ProductMaster.xml", true, 0}),
    [](const ::testing::TestParamInfo<CatalogueFault>& info) { return std::string(info.param.name); });

TEST_F(CatalogueDownloadTest, OldCatalogueIsReplaced)
{
    // An older catalogue with a different product already sits where the check stores it.
    ASSERT_TRUE(WriteTextFile(CataloguePath(), Catalogue(CatalogueProduct("1"))));
    RunCheck();
    EXPECT_EQ(Status(), kUpdateCheckSucceeded);
    EXPECT_EQ(ReadTextFile(CataloguePath()), ReadTextFile(content + "/ProductMaster.xml"));
    EXPECT_EQ(service->Requests("/ProductMaster.xml").size(), 1u);
}

TEST_F(CatalogueDownloadTest, NoCompatibleProductIsASuccessWithoutTheManagerEntry)
{
    // The manager's entry offers a newer version, but the catalogue has no product for
    // this client, so the manager's entry is not looked at.
    ServeCatalogue(Catalogue(CatalogueProduct(kProductId, "    <system_type>server</system_type>\n") +
                             ManagerEntry("      <version>9.0</version>\n")));
    RunCheck();
    EXPECT_EQ(Status(), kUpdateCheckSucceeded);
    EXPECT_EQ(ShortNames(), std::vector<wxString>{"ZZZ"});
    EXPECT_EQ(receiver->result.GetState(), UpdateCheckResult::STATE_NOTHING_TO_DO);
    EXPECT_EQ(QueriedProducts(), std::vector<std::string>{"10000872"});
}

TEST_F(CatalogueDownloadTest, NoCompatibleProductAndNothingInstalledMeansNothingInstalled)
{
    // Deletes the only registry package, so the check finds nothing at all and reports
    // STATE_NOTHING_INSTALLED rather than nothing to do.
    ASSERT_TRUE(platform::RegKey(kRootNative + "\\Zarnu ZZZ Package").DeleteSelf());
    ServeCatalogue(Catalogue(CatalogueProduct(kProductId, "    <system_type>server</system_type>\n")));
    RunCheck();
    EXPECT_EQ(Status(), kUpdateCheckSucceeded);
    EXPECT_TRUE(Products().empty());
    EXPECT_EQ(receiver->result.GetState(), UpdateCheckResult::STATE_NOTHING_INSTALLED);
}

TEST_F(CatalogueDownloadTest, DemoCatalogueGivesOneProductPerCompatibleEntry)
{
    // The demo catalogue as the run command serves it; every product has a record.
    const std::string demo = ReadTextFile(zarnu::test::SourceDir() + "/demo/catalogue/ProductMaster.xml");
    ASSERT_FALSE(demo.empty());
    ASSERT_TRUE(WriteTextFile(content + "/ProductMaster.xml.tmpl", demo));
    ASSERT_TRUE(wxRemoveFile(content + "/ProductMaster.xml"));
    int n = 0;
    size_t pos = 0;
    std::vector<std::string> ids;
    // Scans the raw text for ` id="`. Skipping its five characters leaves pos on the value:
    // `<product id="42">` gives "42". A repeated id gets no second record, so records are named
    // D1, D2 and so on, in order of first appearance.
    while ((pos = demo.find(" id=\"", pos)) != std::string::npos) {
        pos += 5;
        const std::string id = demo.substr(pos, demo.find('"', pos) - pos);
        if (std::find(ids.begin(), ids.end(), id) == ids.end()) {
            ids.push_back(id);
            ProductRecord(id, "9.0", "D" + std::to_string(++n));
        }
    }
    RunCheck();

    EXPECT_EQ(Status(), kUpdateCheckSucceeded);
    // Every compatible product element that is no patch is listed once per element, in
    // catalogue order, followed by the manager's own record (the demo offers 7.2.0.20).
    bool merrowan = false, loaded = false;
    // The expected list comes from the program's own parser over the stored catalogue, so the test
    // follows whatever the demo contains.
    const auto nodes = ParseProductMasterAndGetPIDs(CataloguePath(), "", false, merrowan, loaded);
    ASSERT_TRUE(loaded);
    std::vector<wxString> expected;
    for (const ProductMasterNode& node : nodes)
        if (!node.m_isPatch)
            expected.push_back(node.m_id);
    std::vector<wxString> listed;
    for (const Product& p : Products())
        if (!p.GetProductId().empty())  // neither the manager nor a registry package
            listed.push_back(p.GetProductId());
    EXPECT_EQ(listed, expected);
    const std::vector<wxString> names = ShortNames();
    ASSERT_GE(names.size(), 2u);
    // The manager ("VYX") comes after every catalogue product and before the registry package ZZZ.
    EXPECT_EQ(names[names.size() - 2], "VYX");
    EXPECT_EQ(names.back(), "ZZZ");
    const Product* vyx = Find("VYX");
    ASSERT_NE(vyx, nullptr);
    EXPECT_EQ(vyx->GetPackageId(), ID_MANAGER_PACKAGE);
    EXPECT_EQ(vyx->GetAvailableVersion(), "9.0") << "the service's record for the manager's product id";
    EXPECT_EQ(ReadTextFile(CataloguePath()).find("{{BASE_URL}}"), std::string::npos);
}
