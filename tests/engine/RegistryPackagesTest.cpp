// The manager's own catalogue entry and the packages that only the registry knows, as
// one update check lists them.
#include "CaseNames.h"
#include "UpdateCheckFixture.h"

#include "PreferenceFiles.h"
#include "UIConstants.h"
#include "platform/Facts.h"

using namespace checktest;

namespace {

// The single catalogue product (ABC); it is queried right after the catalogue module's id.
const char* const kProductId = "20000101";

class RegistryPackagesTest : public UpdateCheckTest {
protected:
    // Download folders are expected under pkgBase/Downloads, so the folder is made and named in
    // the preferences before any check runs.
    void SetUp() override
    {
        UpdateCheckTest::SetUp();
        pkgBase = Root() + "/pkgbase";
        ASSERT_TRUE(platform::MakeFolders(pkgBase));
        SetUpdatePreferences("PkgBaseLocation", pkgBase);
        // The service offers 2.0 of ABC, so ABC is listed in every test of this file.
        ProductRecord(kProductId, "2.0", "ABC");
    }

    // One catalogue product (ABC) so that the check reaches the manager and registry steps.
    void ServeWithManager(const std::string& managerOs)
    {
        // An empty managerOs serves the catalogue without a manager entry, so only ABC and
        // registry packages can be listed.
        ServeCatalogue(
            Catalogue(CatalogueProduct(kProductId) + (managerOs.empty() ? std::string() : ManagerEntry(managerOs))));
    }

    wxString pkgBase;
};

// os is an XML fragment. major and minor become the windows_major and windows_minor facts. offered
// says whether VYX appears in the list.
struct ManagerCase {
    const char* name;
    const char* os;  // children of the manager's Windows section
    unsigned major;
    unsigned minor;
    bool offered;
};

// gtest uses this to print a parameter; only the case name is shown.
void PrintTo(const ManagerCase& c, std::ostream* out)
{
    *out << c.name;
}

class ManagerEntryTest : public RegistryPackagesTest, public ::testing::WithParamInterface<ManagerCase> {};

}  // namespace

TEST_P(ManagerEntryTest, OfferedOnlyWhenNewerAndRunnableHere)
{
    const ManagerCase& c = GetParam();
    // The facts are set before the check runs, so the entry's OS conditions are weighed against
    // them.
    ASSERT_TRUE(platform::SetFact("windows_major", c.major));
    ASSERT_TRUE(platform::SetFact("windows_minor", c.minor));
    ServeWithManager(c.os);
    RunCheck();
    // A refused manager entry never fails the check.
    EXPECT_EQ(Status(), kUpdateCheckSucceeded);
    EXPECT_EQ(Find("VYX") != nullptr, c.offered);
    // ABC stays first in every case, whether or not VYX is listed.
    EXPECT_EQ(Products().front().GetShortName(), "ABC");
}

INSTANTIATE_TEST_SUITE_P(
    Entries, ManagerEntryTest,
    ::testing::Values(
        ManagerCase{"SameVersion", "<version>7.2.0.13</version>", 10, 0, false},
        ManagerCase{"OlderVersion", "<version>7.2.0.9</version>", 10, 0, false},
        ManagerCase{"NoVersion", "<md5>x</md5>", 10, 0, false},
        ManagerCase{"OsTooOld", "<version>7.3</version><os_version>10.0</os_version>", 6, 3, false},
        ManagerCase{"OsExcluded",
                    "<version>7.3</version><os_exception><excluded_versions>6.1,10.0"
                    "</excluded_versions></os_exception>",
                    10, 0, false},
        ManagerCase{"WrongProcessor", "<version>7.3</version><processor_type>x86</processor_type>", 10, 0, false},
        // An offer that could never be downloaded into its folder or checked.
        ManagerCase{"VersionThatIsNoFolderName", "<version>7.3..1</version>", 10, 0, false},
        ManagerCase{"Md5TooShort", "<version>7.3</version><md5>0123</md5>", 10, 0, false},
        ManagerCase{"Md5NotHexadecimal", "<version>7.3</version><md5>0123456789abcdef0123456789abcdeg</md5>", 10, 0,
                    false},
        ManagerCase{"Md5Empty", "<version>7.3</version><md5></md5>", 10, 0, false},
        ManagerCase{"AddressEmpty", "<version>7.3</version><url></url>", 10, 0, false},
        ManagerCase{"AddressOfAFile", "<version>7.3</version><url>file:///etc/passwd</url>", 10, 0, false},
        ManagerCase{"AddressOfAnFtpServer", "<version>7.3</version><url>ftp://127.0.0.1/m.exe</url>", 10, 0, false},
        ManagerCase{"AddressWithoutScheme", "<version>7.3</version><url>127.0.0.1/m.exe</url>", 10, 0, false},
        ManagerCase{"AddressHttps", "<version>7.3</version><url>https://127.0.0.1/m.exe</url>", 10, 0, true},
        ManagerCase{"Md5WellFormed", "<version>7.3</version><md5>0123456789ABCDEF0123456789abcdef</md5>", 10, 0, true},
        ManagerCase{"Runnable",
                    "<version>7.3</version><os_version>10.0</os_version><os_exception>"
                    "<excluded_versions>6.1,6.3</excluded_versions></os_exception>"
                    "<processor_type>x64</processor_type>",
                    10, 0, true}),
    [](const ::testing::TestParamInfo<ManagerCase>& info) { return std::string(info.param.name); });

// The entry names product 10000001, but the service's answer for it carries only a status, so
// every offered field comes from the catalogue entry.
TEST_F(RegistryPackagesTest, ManagerRecordFromTheEntryWhenTheServiceHasNone)
{
    ServeWithManager(
        "      <version>7.3.0.0</version>\n      <md5>00112233445566778899AABBCCDDEEFF</md5>\n      <url>" + base +
        "/vyx/ZSM.exe</url>\n      <size>4096</size>\n      <product_id>10000001</product_id>\n");
    // Replaces whatever record ProductRecord might have made for this id with a bare object.
    records["products"]["10000001"] = Json::Value(Json::objectValue);
    records["products"]["10000001"]["status"] = 5;  // the query fails: the entry's data counts
    PublishRecords();
    RunCheck();

    EXPECT_EQ(Status(), kUpdateCheckSucceeded);
    // The manager is listed after the catalogue product.
    EXPECT_EQ(ShortNames(), (std::vector<wxString>{"ABC", "VYX"}));
    const Product* vyx = Find("VYX");
    ASSERT_NE(vyx, nullptr);
    EXPECT_EQ(vyx->GetAvailableVersion(), "7.3.0.0");
    EXPECT_EQ(vyx->GetMd5(), "00112233445566778899AABBCCDDEEFF");
    EXPECT_EQ(vyx->GetUrl(), base + "/vyx/ZSM.exe");
    // The entry's size text is kept as the string "4096".
    EXPECT_EQ(vyx->GetSize(), "4096");
    EXPECT_EQ(vyx->GetName(), kProductName);
    EXPECT_EQ(vyx->GetDisplayName(), kProductName);
    EXPECT_EQ(vyx->GetModuleRegistryPath(), kProductName);
    EXPECT_EQ(vyx->GetInstalledVersion(), kProductVersion);
    EXPECT_EQ(vyx->GetWorkflow(), WORKFLOW_UPDATE);
    EXPECT_EQ(vyx->GetIconPath(), GetImagesFolder() + "vyx_48.png");
    EXPECT_EQ(vyx->GetPackageId(), ID_MANAGER_PACKAGE);
    EXPECT_EQ(vyx->GetPackageFileName(), kProductName + ".exe");
    EXPECT_EQ(vyx->GetDownloadFolder(), pkgBase + "/Downloads/VYX/7.3.0.0");
    EXPECT_TRUE(wxFileName::DirExists(vyx->GetDownloadFolder()));
    EXPECT_TRUE(vyx->IsUiVisible());
    // The manager is left out of the overall state: ABC (not installed) decides.
    EXPECT_EQ(receiver->result.GetState(), UpdateCheckResult::STATE_NOTHING_INSTALLED);
}

// The service record for 10000001 takes the place of the entry's version, md5, address and size.
// The entry's md5 0123 would be refused on its own (Md5TooShort), yet the offer still stands with
// the record's values.
TEST_F(RegistryPackagesTest, ManagerRecordFromTheServiceKeepsItsOwnNamesAndFolder)
{
    // Made beforehand so the test can show that a folder of another version is removed.
    ASSERT_TRUE(platform::MakeFolders(pkgBase + "/Downloads/VYX/7.1.0.0"));
    ServeWithManager("      <version>7.3.0.0</version>\n      <md5>0123</md5>\n      <url>" + base +
                     "/vyx/ZSM.exe</url>\n      <product_id>10000001</product_id>\n");
    ProductRecord("10000001", "7.4.0.1", "SVC");
    RunCheck();

    const Product* vyx = Find("VYX");
    ASSERT_NE(vyx, nullptr);
    EXPECT_EQ(vyx->GetAvailableVersion(), "7.4.0.1");
    EXPECT_EQ(vyx->GetMd5(), "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(vyx->GetUrl(), base + "/pkg/SVC/SVC.exe");
    EXPECT_EQ(vyx->GetSize(), "1048576");
    EXPECT_EQ(vyx->GetInfoHeading(), "SVC");
    EXPECT_EQ(vyx->GetConfigUrl(), base + "/pkg/SVC/config.xml");
    // Names and the short name stay the manager's own, not the record's SVC.
    EXPECT_EQ(vyx->GetName(), kProductName);
    EXPECT_EQ(vyx->GetDisplayName(), kProductName);
    EXPECT_EQ(vyx->GetShortName(), "VYX");
    EXPECT_EQ(vyx->GetPackageFileName(), kProductName + ".exe");
    EXPECT_EQ(vyx->GetPackageId(), ID_MANAGER_PACKAGE);
    // Named after the catalogue's version; the other versions' folders are cleaned away.
    EXPECT_EQ(vyx->GetDownloadFolder(), pkgBase + "/Downloads/VYX/7.3.0.0");
    EXPECT_FALSE(wxFileName::DirExists(pkgBase + "/Downloads/VYX/7.1.0.0"));
    // The service was asked with the manager's version as the lowest one to offer.
    EXPECT_EQ(QueriedProducts(), (std::vector<std::string>{"10000872", kProductId, "10000001"}));
}

TEST_F(RegistryPackagesTest, ServerMaskStepRunsOnlyWhenNoManagerUpdateIsOffered)
{
    // A print server; the mask step records its outcome in the preferences.
    InstallPackage("HKEY_LOCAL_MACHINE\\SOFTWARE\\JIV", "SERVER", {{"ProgramPath", "C:\\Server"}});
    // The entry's version equals the manager's, so no manager update is offered and the mask step
    // runs.
    ServeWithManager("<version>7.2.0.13</version><check_server_mask>true</check_server_mask>");
    RunCheck();
    EXPECT_EQ(Find("VYX"), nullptr);
    // The step writes its outcome; for this print server it records NotRequired.
    EXPECT_EQ(GetUpdatePreference("check_server_mask"), "NotRequired");
}

TEST_F(RegistryPackagesTest, ServerMaskStepSkippedWhenTheManagerHasAnUpdate)
{
    InstallPackage("HKEY_LOCAL_MACHINE\\SOFTWARE\\JIV", "SERVER", {{"ProgramPath", "C:\\Server"}});
    // Version 7.3 is offered, so the mask step is skipped and the preference stays unset.
    ServeWithManager("<version>7.3</version><check_server_mask>true</check_server_mask>");
    RunCheck();
    EXPECT_NE(Find("VYX"), nullptr);
    EXPECT_TRUE(GetUpdatePreference("check_server_mask").empty());
}

TEST_F(RegistryPackagesTest, RegistryPackageFieldsFromTheirKeys)
{
    ServeWithManager("");
    // Both sp_version and du_version are set, so the choice between them is visible in the patch
    // kind.
    InstallPackage(kRootNative, "Zarnu Tool Package",
                   {{"short_name", "TTT"},
                    {"version", "1.2"},
                    {"sp_version", "3"},
                    {"du_version", "4"},
                    {"uninstallstring", "x"},
                    {"icon_path", "C:\\icons\\ttt.png"},
                    {"launch_path", "C:\\ttt.exe"},
                    {"argument", "-x"},
                    {"dependent_product", "ABC"},
                    {"sep_uninstall", "No"}});
    // A sep_uninstall of "Yes please" reads as yes, as the expectations below show.
    InstallPackage(kRootNative, "Zarnu Service Pack Only",
                   {{"short_name", "SPO"},
                    {"version", "1.0"},
                    {"sp_version", "2"},
                    {"uninstallstring", "x"},
                    {"sep_uninstall", "Yes please"}});
    // Found under the extensions root, which makes IsExtension() return 1.
    InstallPackage(kRootExtensions, "Zarnu Finishing Extension",
                   {{"short_name", "FIN"}, {"version", "5.0"}, {"uninstallstring", "x"}});
    // The icon of a package without icon_path comes from the shared icon folder.
    ASSERT_TRUE(WriteTextFile(pkgBase + "/Downloads/assets/icons/FIN.png", "png"));
    RunCheck();

    // ABC comes first, then the packages of the native root, then the extension.
    EXPECT_EQ(ShortNames(), (std::vector<wxString>{"ABC", "SPO", "TTT", "FIN"}));
    const Product* t = Find("TTT");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->GetInstalledVersion(), "1.2");
    EXPECT_EQ(t->GetInstalledPatchVersion(), "4") << "an update version wins over a service pack";
    EXPECT_EQ(t->GetInstalledPatchKind(), PATCH_KIND_UPDATE);
    EXPECT_EQ(t->GetIconPath(), "C:\\icons\\ttt.png");
    EXPECT_EQ(t->GetLaunchPath(), "C:\\ttt.exe");
    EXPECT_EQ(t->GetLaunchArgument(), "-x");
    EXPECT_EQ(t->GetDependentProduct(), "ABC");
    EXPECT_FALSE(t->CanUninstallSeparately());
    EXPECT_EQ(t->GetName(), "Zarnu Tool Package");
    EXPECT_EQ(t->GetModuleRegistryPath(), "Zarnu Tool Package");
    // A registry-only package has no offer, so it is up to date.
    EXPECT_EQ(t->GetWorkflow(), WORKFLOW_UP_TO_DATE);
    EXPECT_TRUE(t->IsUiVisible());
    EXPECT_EQ(t->IsExtension(), 0);
    // Ids of registry packages count up from kPackageIdCounterStart, and each package gets its
    // own, as the FIN comparison checks.
    EXPECT_GT(t->GetPackageId(), kPackageIdCounterStart);

    const Product* s = Find("SPO");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->GetInstalledPatchVersion(), "2");
    EXPECT_EQ(s->GetInstalledPatchKind(), PATCH_KIND_SERVICE_PACK);
    EXPECT_TRUE(s->CanUninstallSeparately());
    // SPO has no icon_path and no file in the shared icon folder, so its icon stays empty.
    EXPECT_TRUE(s->GetIconPath().empty());

    const Product* f = Find("FIN");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->IsExtension(), 1);
    EXPECT_EQ(f->GetIconPath(), pkgBase + "/Downloads/assets/icons/FIN.png");
    EXPECT_TRUE(f->CanUninstallSeparately()) << "no sep_uninstall value means yes";
    EXPECT_NE(f->GetPackageId(), t->GetPackageId());
}

// The 32-bit view supplies the version, and the native view, read afterwards, overwrites the
// separate-uninstall flag.
TEST_F(RegistryPackagesTest, PackageInBothViewsIsListedOnceFromThe32BitView)
{
    ServeWithManager("");
    InstallPackage(kRoot32, "Zarnu Tool Package",
                   {{"short_name", "TTT"}, {"version", "1.0"}, {"uninstallstring", "x"}, {"sep_uninstall", "Yes"}});
    InstallPackage(kRootNative, "Zarnu Tool Package",
                   {{"short_name", "TTT"}, {"version", "1.1"}, {"uninstallstring", "x"}, {"sep_uninstall", "No"}});
    RunCheck();
    // Listed once even though both views hold the key.
    EXPECT_EQ(ShortNames(), (std::vector<wxString>{"ABC", "TTT"}));
    const Product* t = Find("TTT");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->GetInstalledVersion(), "1.0");
    EXPECT_FALSE(t->CanUninstallSeparately()) << "set again from the native view";
}

TEST_F(RegistryPackagesTest, CatalogueProductTakesTheRegistrysSeparateUninstallSetting)
{
    ServeWithManager("");
    // The key's short name ABC matches the catalogue product, so it merges into that entry instead
    // of becoming a second one.
    InstallPackage(kRootNative, "Zarnu ABC Package",
                   {{"short_name", "ABC"}, {"version", "1.0"}, {"uninstallstring", "x"}, {"sep_uninstall", "No"}});
    RunCheck();
    EXPECT_EQ(ShortNames(), std::vector<wxString>{"ABC"});
    EXPECT_FALSE(Products().front().CanUninstallSeparately());
    // With 1.0 installed and the service offering 2.0, ABC needs an update.
    EXPECT_EQ(Products().front().GetWorkflow(), WORKFLOW_UPDATE);
}

TEST_F(RegistryPackagesTest, KeysWithoutUninstallStringOrVersionAreNotListed)
{
    ServeWithManager("");
    InstallPackage(kRootNative, "Zarnu No Uninstall", {{"short_name", "NOU"}, {"version", "1.0"}});
    InstallPackage(kRootNative, "Zarnu No Version", {{"short_name", "NOV"}, {"uninstallstring", "x"}});
    InstallPackage(kRootNative, "Zarnu No Name", {{"version", "1.0"}, {"uninstallstring", "x"}});
    RunCheck();
    // Each key lacks one of short_name, version or uninstallstring, and none is listed.
    EXPECT_EQ(ShortNames(), std::vector<wxString>{"ABC"});
}

class NotifyAllTest : public RegistryPackagesTest, public ::testing::WithParamInterface<bool> {};

// The Quedrin key has neither a short name nor an uninstall string, and the Language key has no
// short name; with NotifyAll both still appear, as OQV and QEJ. XTR, marked additional_feature,
// appears only with NotifyAll, while PLN appears either way.
TEST_P(NotifyAllTest, IntegrationLanguageAndAdditionalPackagesOnlyWithNotifyAll)
{
    const bool notifyAll = GetParam();
    // The preference is written as "1" or "0" before the catalogue is served and the check runs.
    SetUpdatePreferences("NotifyAll", notifyAll ? "1" : "0");
    ServeWithManager("");
    InstallPackage(kRootNative, "Zarnu Quedrin Package", {{"version", "5.0"}});
    InstallPackage(kRootNative, "Zarnu Language Package", {{"version", "1.0"}, {"uninstallstring", "x"}});
    InstallPackage(kRootNative, "Zarnu Extra Feature",
                   {{"short_name", "XTR"}, {"version", "1.0"}, {"uninstallstring", "x"}, {"additional_feature", "1"}});
    InstallPackage(kRootNative, "Zarnu Plain Package",
                   {{"short_name", "PLN"}, {"version", "1.0"}, {"uninstallstring", "x"}});
    RunCheck();
    if (notifyAll)
        EXPECT_EQ(ShortNames(), (std::vector<wxString>{"ABC", "XTR", "OQV", "PLN", "QEJ"}));
    else
        EXPECT_EQ(ShortNames(), (std::vector<wxString>{"ABC", "PLN"}));
}

// The test names read NotifyAllOn and NotifyAllOff instead of the parameter's plain index.
INSTANTIATE_TEST_SUITE_P(Preference, NotifyAllTest, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "NotifyAllOn" : "NotifyAllOff"); });
