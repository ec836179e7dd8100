// The update-check thread end to end: the release service on loopback answers the
// stand-in library's queries and serves the catalogue and icons, Debian's curl fetches
// them, and the completed check arrives at an event handler through a real event loop.
#include "UpdateCheckFixture.h"

#include <algorithm>

#include <wx/datetime.h>

#include "DownloadFiles.h"
#include "Logger.h"
#include "PreferenceFiles.h"
#include "platform/Clock.h"

using namespace checktest;

namespace {

// Catalogue product ids. Each one is passed both to CatalogueProduct and to ProductRecord, so a
// catalogue entry and the service's record for it share the same id.
const char* const kIdA = "20000101";
const char* const kIdB = "20000102";
const char* const kIdC = "20000103";
// Icon files: the checks take only a PNG.
const std::string kIconA = zarnu::test::PngIconBytes(48, 48, "A");
// Differs from kIconA only in its label, so a second check can tell from the stored bytes whether
// the icon was fetched again.
const std::string kIconA2 = zarnu::test::PngIconBytes(48, 48, "A2");

// Counts the entries equal to id. It is used to count how often one product id reached the
// service.
size_t CountOf(const std::vector<std::string>& ids, const std::string& id)
{
    return static_cast<size_t>(std::count(ids.begin(), ids.end(), id));
}

// Adds a package base folder under the test root and points the PkgBaseLocation update preference
// at it. The tests then expect download folders and stored icons under pkgBase + "/Downloads".
class UpdateCheckerTest : public UpdateCheckTest {
protected:
    // The ASSERT ends SetUp, and so the test, if the folder cannot be made. The preference is
    // written only once the folder exists.
    void SetUp() override
    {
        UpdateCheckTest::SetUp();
        pkgBase = Root() + "/pkgbase";
        ASSERT_TRUE(platform::MakeFolders(pkgBase));
        SetUpdatePreferences("PkgBaseLocation", pkgBase);
    }

    // Three catalogue products: AAA installed at 1.0 with 2.0 offered, BBB up to date at
    // 2.0, CCC not installed; AAA has an icon. Plus a package only the registry knows.
    void ThreeProducts(const std::string& managerOs = std::string())
    {
        // AAA carries an icon on the service and names BBB as its dependent product, and BBB is
        // hidden with uiVisible false. The manager entry is added only for a non-empty managerOs,
        // so tests that pass nothing see no VYX.
        ServeCatalogue(Catalogue(CatalogueProduct(kIdA, "    <icon_path>" + base +
                                                            "/icons/aaa.png</icon_path>\n"
                                                            "    <dependentProduct>BBB</dependentProduct>\n") +
                                 CatalogueProduct(kIdB, "    <uiVisible>false</uiVisible>\n") + CatalogueProduct(kIdC) +
                                 (managerOs.empty() ? std::string() : ManagerEntry(managerOs))));
        // Written into the served content folder, so the service can answer /icons/aaa.png.
        ASSERT_TRUE(WriteTextFile(content + "/icons/aaa.png", kIconA));
        // The service offers AAA 2.0 against a registry 1.0 (update), BBB 2.0 against 2.0 (up to
        // date) and CCC 1.5 with nothing installed (install).
        ProductRecord(kIdA, "2.0", "AAA");
        ProductRecord(kIdB, "2.0", "BBB");
        ProductRecord(kIdC, "1.5", "CCC");
        InstallPackage(kRootNative, "Zarnu AAA Package",
                       {{"short_name", "AAA"}, {"version", "1.0"}, {"uninstallstring", "x"}});
        InstallPackage(kRootNative, "Zarnu BBB Package",
                       {{"short_name", "BBB"}, {"version", "2.0"}, {"uninstallstring", "x"}});
        // ZZZ exists only in the registry, so it can only come back as a registry-only package,
        // listed after the catalogue and the manager.
        InstallPackage(kRootNative, "Zarnu ZZZ Package",
                       {{"short_name", "ZZZ"}, {"version", "3.1"}, {"uninstallstring", "x"}});
    }

    // Set in SetUp; expected folders and icon paths are built from it.
    wxString pkgBase;
};

}  // namespace

TEST_F(UpdateCheckerTest, ProductsFromCatalogueRecordsManagerEntryAndRegistry)
{
    // Manager fields for the catalogue. The manager comes back as the product VYX with this
    // version as its available version.
    ThreeProducts("      <version>7.3.0.1</version>\n      <md5>aa00aa00aa00aa00aa00aa00aa00aa00</md5>\n      <url>" +
                  base + "/vyx/ZSM.exe</url>\n      <size>48</size>\n");
    // A fixed clock makes the check time predictable. The wxDateTime constructor reads the fields
    // as local time, and GetTicks gives seconds since the epoch.
    platform::SetClock(wxDateTime(1, wxDateTime::Mar, 2024, 12, 0, 0));
    const long expectedSeconds = static_cast<long>(wxDateTime(1, wxDateTime::Mar, 2024, 12, 0, 0).GetTicks());
    RunCheck();

    EXPECT_EQ(Status(), kUpdateCheckSucceeded);
    // Catalogue order, then the manager, then the registry-only package.
    EXPECT_EQ(ShortNames(), (std::vector<wxString>{"AAA", "BBB", "CCC", "VYX", "ZZZ"}));
    // What the event handler received once the check completed on the event loop.
    const UpdateCheckResult& result = receiver->result;
    EXPECT_EQ(result.GetState(), UpdateCheckResult::STATE_UPDATES_AVAILABLE);
    // The result holds the check time in milliseconds and the preference holds it in seconds, so
    // the same instant is the seconds value times 1000 here and the plain decimal seconds below.
    EXPECT_EQ(result.GetCheckTime(), static_cast<int64_t>(expectedSeconds) * 1000);
    EXPECT_EQ(GetUpdatePreference("LastUpdateCheck"), wxString::Format("%ld", expectedSeconds));

    const Product* a = Find("AAA");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->GetWorkflow(), WORKFLOW_UPDATE);
    EXPECT_EQ(a->GetInstalledVersion(), "1.0");
    EXPECT_EQ(a->GetAvailableVersion(), "2.0");
    EXPECT_EQ(a->GetProductId(), kIdA);
    EXPECT_EQ(a->GetDisplayName(), "Zarnu AAA");
    EXPECT_EQ(a->GetUrl(), base + "/pkg/AAA/AAA.exe");
    EXPECT_EQ(a->GetPackageFileName(), "AAA.exe");
    EXPECT_EQ(a->GetDependentProduct(), "BBB");
    EXPECT_EQ(a->GetModuleRegistryPath(), "Zarnu AAA Package");
    EXPECT_TRUE(a->IsUiVisible());
    EXPECT_TRUE(a->CanUninstallSeparately());
    // The folder is <pkgBase>/Downloads/<short name>/<available version>. The check creates it, as
    // the DirExists line confirms.
    EXPECT_EQ(a->GetDownloadFolder(), pkgBase + "/Downloads/AAA/2.0");
    EXPECT_TRUE(wxFileName::DirExists(a->GetDownloadFolder()));
    // The icon is stored under Downloads/assets/icons with the file name taken from the icon
    // address.
    const wxString icon = pkgBase + "/Downloads/assets/icons/aaa.png";
    EXPECT_EQ(a->GetIconPath(), icon);
    EXPECT_EQ(ReadTextFile(icon), kIconA);

    const Product* b = Find("BBB");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->GetWorkflow(), WORKFLOW_UP_TO_DATE);
    EXPECT_FALSE(b->IsUiVisible());
    // BBB has no icon_path in the catalogue, so no icon is stored for it.
    EXPECT_TRUE(b->GetIconPath().empty());
    const Product* c = Find("CCC");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->GetWorkflow(), WORKFLOW_INSTALL);

    const Product* vyx = Find("VYX");
    ASSERT_NE(vyx, nullptr);
    // The manager gets the fixed ID_MANAGER_PACKAGE instead of a counter id, which is why the loop
    // below leaves VYX out.
    EXPECT_EQ(vyx->GetPackageId(), ID_MANAGER_PACKAGE);
    EXPECT_EQ(vyx->GetAvailableVersion(), "7.3.0.1");

    const Product* z = Find("ZZZ");
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(z->GetWorkflow(), WORKFLOW_UP_TO_DATE);
    EXPECT_EQ(z->GetInstalledVersion(), "3.1");

    // Every other product has an id of its own from the process counter.
    std::vector<int> ids;
    // After sorting, adjacent_find finds any two equal ids. The front element above
    // kPackageIdCounterStart shows that even the smallest id came from the counter.
    for (const Product& p : Products())
        if (p.GetShortName() != "VYX")
            ids.push_back(p.GetPackageId());
    std::sort(ids.begin(), ids.end());
    EXPECT_TRUE(std::adjacent_find(ids.begin(), ids.end()) == ids.end());
    EXPECT_GT(ids.front(), kPackageIdCounterStart);

    // What the service saw: the catalogue record first, then one query per product, each
    // with this check's AdditionalData; one catalogue and one icon download.
    EXPECT_EQ(QueriedProducts(), (std::vector<std::string>{"10000872", kIdA, kIdB, kIdC}));
    // Percent-encoding turns '=' into %3D, ':' into %3A and ',' into %2C. Each query therefore
    // carries check_mode=manual, because RunCheck is called without its argument. It also carries
    // installed_products=aaa:1.0,bbb:2.0,zzz:3.1: the registry's short names in lower case with
    // their installed versions.
    for (const ServiceRequest& r : service->Requests("/nurv/records.json")) {
        EXPECT_NE(r.query.find("check_mode%3Dmanual"), std::string::npos) << r.query;
        EXPECT_NE(r.query.find("installed_products%3Daaa%3A1.0%2Cbbb%3A2.0%2Czzz%3A3.1"), std::string::npos) << r.query;
    }
    // Exactly one catalogue download, answered with HTTP 200.
    ASSERT_EQ(service->Requests("/ProductMaster.xml").size(), 1u);
    EXPECT_EQ(service->Requests("/ProductMaster.xml")[0].status, 200);
    EXPECT_EQ(service->Requests("/icons/aaa.png").size(), 1u);
    // The stored catalogue is byte for byte the one served.
    EXPECT_EQ(ReadTextFile(CataloguePath()), ReadTextFile(content + "/ProductMaster.xml"));
}

TEST_F(UpdateCheckerTest, SecondCheckKeepsTheIconAndReplacesTheCatalogue)
{
    // No manager entry, so VYX is absent from both checks.
    ThreeProducts();
    // Passing true makes the queries carry check_mode=auto, as the loop below asserts.
    RunCheck(true);
    EXPECT_EQ(Status(), kUpdateCheckSucceeded);
    for (const ServiceRequest& r : service->Requests("/nurv/records.json"))
        EXPECT_NE(r.query.find("check_mode%3Dauto"), std::string::npos) << r.query;

    // A new icon under the same name is not fetched again; the catalogue is.
    ASSERT_TRUE(WriteTextFile(content + "/icons/aaa.png", kIconA2));
    // The new catalogue lists only AAA, at the same icon address as before.
    ServeCatalogue(Catalogue(CatalogueProduct(kIdA, "    <icon_path>" + base + "/icons/aaa.png</icon_path>\n")));
    RunCheck();
    EXPECT_EQ(Status(), kUpdateCheckSucceeded);
    // The request count is still one from the first check, and the stored bytes are still kIconA.
    // An icon already on disk under that name is kept.
    EXPECT_EQ(service->Requests("/icons/aaa.png").size(), 1u);
    EXPECT_EQ(ReadTextFile(pkgBase + "/Downloads/assets/icons/aaa.png"), kIconA);
    EXPECT_EQ(service->Requests("/ProductMaster.xml").size(), 2u);
    EXPECT_EQ(ReadTextFile(CataloguePath()), ReadTextFile(content + "/ProductMaster.xml"));
    // BBB is no longer in the catalogue but is still installed, so it returns as a registry
    // package. CCC was never installed and drops out.
    EXPECT_EQ(ShortNames(), (std::vector<wxString>{"AAA", "BBB", "ZZZ"}));
}

TEST_F(UpdateCheckerTest, IconNamesThatAreNoPlainFileNameAreNotStored)
{
    // None of the three icon addresses ends in a plain file name: one ends in "..", one ends in a
    // slash, and one has a name built from backslashes and "..".
    ServeCatalogue(
        Catalogue(CatalogueProduct(kIdA, "    <icon_path>" + base + "/icons/..</icon_path>\n") +
                  CatalogueProduct(kIdB, "    <icon_path>" + base + "/icons/</icon_path>\n") +
                  CatalogueProduct(kIdC, "    <icon_path>" + base + "/icons/a\\..\\..\\x.png</icon_path>\n")));
    ProductRecord(kIdA, "2.0", "AAA");
    ProductRecord(kIdB, "2.0", "BBB");
    ProductRecord(kIdC, "2.0", "CCC");
    RunCheck();

    EXPECT_EQ(Status(), kUpdateCheckSucceeded);
    ASSERT_EQ(Products().size(), 3u);
    for (const Product& p : Products())
        EXPECT_TRUE(p.GetIconPath().empty()) << p.GetShortName() << ": " << p.GetIconPath();
    // rfind(prefix, 0) returns 0 only when the path starts with "/icons". npos for every request
    // shows that no icon was even requested.
    for (const ServiceRequest& r : service->Requests())
        EXPECT_EQ(r.path.rfind("/icons", 0), std::string::npos) << r.path;
}

// Icon addresses are fetched over http and https only: a file address would copy a
// local file into the icon folder, other schemes reach other services.
TEST_F(UpdateCheckerTest, IconAddressesOtherThanWebAreNotFetched)
{
    // A local file outside the package base. If the file address were followed, it would turn up
    // as secret.png in the icon folder.
    const wxString secret = Root() + "/secret.png";
    ASSERT_TRUE(WriteTextFile(secret, "SECRET"));
    ServeCatalogue(
        Catalogue(CatalogueProduct(kIdA, "    <icon_path>file://" + std::string(secret.utf8_str()) + "</icon_path>\n") +
                  CatalogueProduct(kIdB, "    <icon_path>ftp://127.0.0.1:1/icons/b.png</icon_path>\n") +
                  CatalogueProduct(kIdC, "    <icon_path>" + base + "/icons/aaa.png</icon_path>\n")));
    ASSERT_TRUE(WriteTextFile(content + "/icons/aaa.png", kIconA));
    ProductRecord(kIdA, "2.0", "AAA");
    ProductRecord(kIdB, "2.0", "BBB");
    ProductRecord(kIdC, "2.0", "CCC");
    RunCheck();

    EXPECT_EQ(Status(), kUpdateCheckSucceeded);
    ASSERT_NE(Find("AAA"), nullptr);
    EXPECT_TRUE(Find("AAA")->GetIconPath().empty());
    EXPECT_TRUE(Find("BBB")->GetIconPath().empty());
    // The http icon in the same catalogue is still fetched, so the other two are refused one
    // product at a time and not as a whole.
    EXPECT_EQ(Find("CCC")->GetIconPath(), pkgBase + "/Downloads/assets/icons/aaa.png");
    EXPECT_FALSE(wxFileName::FileExists(pkgBase + "/Downloads/assets/icons/secret.png"));
    EXPECT_FALSE(wxFileName::FileExists(pkgBase + "/Downloads/assets/icons/b.png"));
    // Each refusal is logged under the product's id.
    const std::string log = ReadTextFile(Logger::GetInstance().GetCurrentLogFilePath());
    EXPECT_NE(log.find(std::string("Icon of PID:") + kIdA + " not fetched"), std::string::npos);
    EXPECT_NE(log.find(std::string("Icon of PID:") + kIdB + " not fetched"), std::string::npos);
}

TEST_F(UpdateCheckerTest, OneFailingProductQueryFailsTheCheckButKeepsTheOthers)
{
    ThreeProducts();
    // BBB's record is replaced by an object holding only status 5, then published to the service.
    records["products"][kIdB] = Json::Value(Json::objectValue);
    records["products"][kIdB]["status"] = 5;
    PublishRecords();
    RunCheck();

    EXPECT_EQ(Status(), kUpdateCheckFailed);
    EXPECT_EQ(receiver->result.GetState(), UpdateCheckResult::STATE_NOTHING_TO_DO);
    // BBB is still installed, so it comes back as a registry package after the others.
    EXPECT_EQ(ShortNames(), (std::vector<wxString>{"AAA", "CCC", "BBB", "ZZZ"}));
    // The failing query is tried exactly three times.
    EXPECT_EQ(CountOf(QueriedProducts(), kIdB), 3u) << "three calls, no more";
    // A failed check still records its time in the result and in LastUpdateCheck.
    EXPECT_TRUE(receiver->result.IsCheckTimeValid());
    EXPECT_FALSE(GetUpdatePreference("LastUpdateCheck").empty());
}

TEST_F(UpdateCheckerTest, ProductAnsweredWithoutRecordsIsAFailedQuery)
{
    ThreeProducts();
    // An empty array gives the product no offered record, and the check counts that as a failed
    // query.
    records["products"][kIdC] = Json::Value(Json::arrayValue);  // status 0, nothing offered
    PublishRecords();
    RunCheck();
    EXPECT_EQ(Status(), kUpdateCheckFailed);
    // CCC is not installed, so unlike BBB in the previous test it does not come back from the
    // registry.
    EXPECT_EQ(ShortNames(), (std::vector<wxString>{"AAA", "BBB", "ZZZ"}));
}

// The catalogue query fails for the first `failing` calls with `status`.
struct CatalogueFailure {
    // The number of leading catalogue queries that fail.
    int failing;
    // The status those failing calls return.
    int status;
    // Whether the check is expected to succeed with this failure pattern.
    bool checkSucceeds;
};

// Lets gtest print the parameter readably in failure messages.
void PrintTo(const CatalogueFailure& f, std::ostream* out)
{
    *out << f.failing << " failed calls with status " << f.status;
}

class CatalogueQueryFailureTest : public UpdateCheckerTest, public ::testing::WithParamInterface<CatalogueFailure> {};

TEST_P(CatalogueQueryFailureTest, ThreeCallsAndEveryFailureStatusFailsTheCheck)
{
    // An old catalogue file is planted first, so the test can show that a failed catalogue query
    // leaves it untouched.
    const CatalogueFailure failure = GetParam();
    ThreeProducts();
    ASSERT_TRUE(WriteTextFile(CataloguePath(), "<products>old</products>"));
    Json::Value local;
    // The fail_next and fail_status settings make the library fail the next calls locally. The
    // test message below confirms that these calls never reach the service.
    local["fail_next"] = failure.failing;
    local["fail_status"] = failure.status;
    WriteLocalRecords(local);
    RunCheck();

    // Two failures leave the third call to succeed, so the catalogue is fetched exactly once.
    if (failure.checkSucceeds) {
        EXPECT_EQ(Status(), kUpdateCheckSucceeded);
        EXPECT_EQ(ShortNames(), (std::vector<wxString>{"AAA", "BBB", "CCC", "ZZZ"}));
        EXPECT_EQ(service->Requests("/ProductMaster.xml").size(), 1u);
        return;
    }
    // A failure status is never a catalogue, whatever its sign: nothing was fetched, the
    // old file stays, and only the registry's packages are listed.
    EXPECT_EQ(Status(), kUpdateCheckFailed);
    EXPECT_EQ(receiver->result.GetState(), UpdateCheckResult::STATE_NOTHING_TO_DO);
    // With no catalogue, only registry packages remain. Nothing is offered, so each of them is up
    // to date.
    EXPECT_EQ(ShortNames(), (std::vector<wxString>{"AAA", "BBB", "ZZZ"}));
    for (const Product& p : Products())
        EXPECT_EQ(p.GetWorkflow(), WORKFLOW_UP_TO_DATE);
    EXPECT_TRUE(service->Requests("/ProductMaster.xml").empty());
    EXPECT_TRUE(QueriedProducts().empty()) << "the failures never reached the service";
    EXPECT_EQ(ReadTextFile(CataloguePath()), "<products>old</products>");
}

// The cases are two failures with status 7 (third call succeeds), three with 7 and three with -9
// (all calls fail), and five with 1, of which only three are ever made. The name generator writes
// a negative status as "Minus" because gtest names cannot hold '-'. For example, {3, -9} becomes
// Fail3WithStatusMinus9.
INSTANTIATE_TEST_SUITE_P(Calls, CatalogueQueryFailureTest,
                         ::testing::Values(CatalogueFailure{2, 7, true}, CatalogueFailure{3, 7, false},
                                           CatalogueFailure{3, -9, false}, CatalogueFailure{5, 1, false}),
                         [](const ::testing::TestParamInfo<CatalogueFailure>& info) {
                             return "Fail" + std::to_string(info.param.failing) + "WithStatus" +
                                    (info.param.status < 0 ? "Minus" + std::to_string(-info.param.status)
                                                           : std::to_string(info.param.status));
                         });

TEST_F(UpdateCheckerTest, MissingLibraryFailsTheCheckWithTheRegistryPackages)
{
    // The library path points into a folder that does not exist. The check fails before any
    // request reaches the service.
    SetNurvInterfacePathForTesting(Root() + "/nowhere/NurvInterface.dll");
    ThreeProducts();
    RunCheck();
    EXPECT_EQ(Status(), kUpdateCheckFailed);
    EXPECT_EQ(ShortNames(), (std::vector<wxString>{"AAA", "BBB", "ZZZ"}));
    EXPECT_TRUE(service->Requests().empty());
}

TEST_F(UpdateCheckerTest, PatchesJoinTheirParentOnlyWhenItIsListedAndNewer)
{
    const std::string patch = "    <parent_product>DDD</parent_product>\n";
    // The order is deliberate. The DDD patch comes before DDD. The AAA patch follows an AAA that
    // has an update. BBB's differential patch follows a BBB that is up to date. CCC's differential
    // patch follows a CCC that moves from 1.0 to 1.5. The last patch names a parent, NONE, that is
    // never listed.
    ServeCatalogue(Catalogue(CatalogueProduct("20000201", patch, "patch") +  // before its parent
                             CatalogueProduct("20000202") +                  // DDD
                             CatalogueProduct(kIdA) +                        // AAA, 1.0 -> 2.0
                             CatalogueProduct("20000203", "    <parent_product>AAA</parent_product>\n", "patch") +
                             CatalogueProduct(kIdB) +  // BBB, up to date
                             CatalogueProduct("20000204",
                                              "    <parent_product>BBB</parent_product>\n"
                                              "    <differential_patch>true</differential_patch>\n",
                                              "patch") +
                             CatalogueProduct(kIdC) +  // CCC, 1.0 -> 1.5
                             CatalogueProduct("20000205",
                                              "    <parent_product>CCC</parent_product>\n"
                                              "    <differential_patch>true</differential_patch>\n",
                                              "patch") +
                             CatalogueProduct("20000206", "    <parent_product>NONE</parent_product>\n", "patch")));
    // DDD's offered 1.0 equals its installed 1.0, so DDD is up to date.
    ProductRecord("20000201", "9.9", "DDDSP");
    ProductRecord("20000202", "1.0", "DDD");
    ProductRecord(kIdA, "2.0", "AAA");
    ProductRecord("20000203", "2.0.1", "AAASP");
    ProductRecord(kIdB, "2.0", "BBB");
    ProductRecord("20000204", "2.0.2", "BBBDU");
    ProductRecord(kIdC, "1.5", "CCC");
    ProductRecord("20000205", "1.5.3", "CCCDU");
    ProductRecord("20000206", "1.0", "NONESP");
    InstallPackage(kRootNative, "Zarnu AAA Package",
                   {{"short_name", "AAA"}, {"version", "1.0"}, {"uninstallstring", "x"}});
    InstallPackage(kRootNative, "Zarnu BBB Package",
                   {{"short_name", "BBB"}, {"version", "2.0"}, {"uninstallstring", "x"}});
    // CCC is installed at 1.0 here, so its 1.5 offer makes it an update that the differential
    // patch can join.
    InstallPackage(kRootNative, "Zarnu CCC Package",
                   {{"short_name", "CCC"}, {"version", "1.0"}, {"uninstallstring", "x"}});
    InstallPackage(kRootNative, "Zarnu DDD Package",
                   {{"short_name", "DDD"}, {"version", "1.0"}, {"uninstallstring", "x"}});
    RunCheck();

    EXPECT_EQ(Status(), kUpdateCheckSucceeded);
    // Patches are never listed by themselves.
    EXPECT_EQ(ShortNames(), (std::vector<wxString>{"DDD", "AAA", "BBB", "CCC"}));

    const Product* d = Find("DDD");
    ASSERT_NE(d, nullptr);
    // The patch came earlier in the catalogue than its parent, so it had nothing to join yet.
    EXPECT_FALSE(d->HasPatch()) << "a patch before its parent is dropped";
    EXPECT_EQ(d->GetWorkflow(), WORKFLOW_UP_TO_DATE);

    const Product* a = Find("AAA");
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(a->HasPatch());
    EXPECT_EQ(a->GetAvailablePatchVersion(), "2.0.1");
    EXPECT_FALSE(a->IsDifferentialPatch());
    ASSERT_TRUE(a->GetLinkedPatch());
    EXPECT_EQ(a->GetLinkedPatch()->GetShortName(), "AAASP");
    // Once a patch joins its parent, the parent's package address is taken from the patch's
    // record.
    EXPECT_EQ(a->GetUrl(), base + "/pkg/AAASP/AAASP.exe") << "package data comes from the patch";
    EXPECT_EQ(a->GetWorkflow(), WORKFLOW_UPDATE);

    const Product* b = Find("BBB");
    ASSERT_NE(b, nullptr);
    EXPECT_FALSE(b->HasPatch()) << "a differential patch of an up-to-date parent is dropped";
    EXPECT_EQ(b->GetWorkflow(), WORKFLOW_UP_TO_DATE);

    const Product* c = Find("CCC");
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(c->HasPatch());
    EXPECT_TRUE(c->IsDifferentialPatch());
    EXPECT_EQ(c->GetAvailablePatchVersion(), "1.5.3");
    // A differential patch is kept when its parent has an update.
    EXPECT_EQ(c->GetWorkflow(), WORKFLOW_UPDATE);
}

// Overall state of a successful check.
struct StateCase {
    // Used as the case name in gtest output.
    const char* name;
    // Registry packages installed before the check.
    std::vector<std::pair<std::string, std::string>> installed;  // short name, version (AAA..CCC)
    // Serve only an unlisted patch and the manager entry instead of the three products.
    bool managerOnly;
    // Compared directly with the result's GetState().
    int state;
};

void PrintTo(const StateCase& c, std::ostream* out)
{
    *out << c.name;
}

class OverallStateTest : public UpdateCheckerTest, public ::testing::WithParamInterface<StateCase> {};

TEST_P(OverallStateTest, FromTheListedWorkflows)
{
    const StateCase& c = GetParam();
    // The patch's parent, XYZ, is never listed, so the manager is the only product that can
    // appear.
    if (c.managerOnly) {
        // A compatible product that is not listed (a patch without its parent) and the
        // manager's entry.
        ServeCatalogue(Catalogue(CatalogueProduct(kIdA, "    <parent_product>XYZ</parent_product>\n", "patch") +
                                 ManagerEntry("      <version>7.3</version>\n")));
        ProductRecord(kIdA, "1.0", "AAASP");
    } else {
        ServeCatalogue(Catalogue(CatalogueProduct(kIdA) + CatalogueProduct(kIdB) + CatalogueProduct(kIdC)));
        ProductRecord(kIdA, "2.0", "AAA");
        ProductRecord(kIdB, "2.0", "BBB");
        ProductRecord(kIdC, "2.0", "CCC");
    }
    // Each pair becomes a registry package with an uninstall string, named as in ThreeProducts.
    for (const auto& [name, version] : c.installed)
        InstallPackage(kRootNative, "Zarnu " + name + " Package",
                       {{"short_name", name}, {"version", version}, {"uninstallstring", "x"}});
    RunCheck();
    EXPECT_EQ(Status(), kUpdateCheckSucceeded);
    EXPECT_EQ(receiver->result.GetState(), c.state);
    // In the manager-only case, VYX is listed alone with the update workflow.
    if (c.managerOnly) {
        EXPECT_EQ(ShortNames(), std::vector<wxString>{"VYX"});
        EXPECT_EQ(Products().front().GetWorkflow(), WORKFLOW_UPDATE);
    }
}

// The case names double as the gtest instance names through the generator.
INSTANTIATE_TEST_SUITE_P(States, OverallStateTest,
                         ::testing::Values(StateCase{"UpdateAndUpToDate", {{"AAA", "1.0"}, {"BBB", "2.0"}}, false, 1},
                                           StateCase{"UpToDateAndNotInstalled", {{"BBB", "2.0"}}, false, 0},
                                           StateCase{"NothingInstalled", {}, false, 2},
                                           StateCase{"OnlyTheManagerWithAnUpdate", {}, true, 2}),
                         [](const ::testing::TestParamInfo<StateCase>& info) { return std::string(info.param.name); });
