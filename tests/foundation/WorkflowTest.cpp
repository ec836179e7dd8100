/*
 * Checks the product model: how a settings text is parsed into a Product, how the workflow
 * (install, update or up to date) is chosen from installed and offered versions, how installed
 * state is read from package and uninstall registry keys, the uninstall flags, and the package id
 * counter. Most tests build a Product, pass it through one call and read its getters. The registry
 * tests first write keys with SetRegText, then let GetApplicationVersionsAndSetWorkflowForProduct
 * find the key, fill in the versions and set the workflow in that one call. Two values are not
 * held by any single Product: the open-source licence link set by ApplyAcceptedRecordLinks, and
 * the package id counter that every caller draws from.
 */
#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "CaseNames.h"
#include "ModelTestHelpers.h"
#include "ModuleSettings.h"
#include "PreferenceFiles.h"
#include "Product.h"
#include "RegistryAccess.h"
#include "TestPaths.h"
#include "platform/Registry.h"
#include "platform/Root.h"

using modeltest::CreateRegKey;
using modeltest::SetRegText;
using modeltest::Utf8;

// Everything below is local to this file: test types of other files may share names.
namespace {

namespace {

// Package keys live here or, for the 32-bit registry view, under the Wow6432Node path below; the
// lookup tests write under both and expect either to be found.
const wxString kPackages = wxS("HKEY_LOCAL_MACHINE\\SOFTWARE\\JIV\\Package\\");
const wxString kPackages32 = wxS("HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\JIV\\Package\\");

}  // namespace

// --- module settings text

TEST(ModuleSettingsText, PiecesAreSplitTrimmedAndMatchedExactly)
{
    // The name is set before parsing so the test can show that a settings text leaves alone the
    // fields it does not name.
    Product p;
    p.SetName(wxS("kept"));
    // Pieces split on ';' and then at the first '=' only: 'SHORT_NAME =  ABC ' trims to key
    // SHORT_NAME and value ABC, 'DISPLAY_NAME=A=B' keeps 'A=B' as the value, and the empty piece
    // and the unknown key are skipped.
    ParseProductConfigString(
        wxS("SHORT_NAME =  ABC ;DISPLAY_NAME=A=B;;UNKNOWN_KEY=1;NOTIFY_UPDATE=NOTIFY_UPDATE_MINOR"), p);
    EXPECT_EQ(p.GetShortName(), wxS("ABC"));
    EXPECT_EQ(p.GetDisplayName(), wxS("A=B"));
    // NOTIFY_UPDATE_MINOR alone gives flags 2; fields the text never mentions keep their defaults,
    // as the checks below show.
    EXPECT_EQ(p.GetNotifyUpdateFlags(), 2);
    EXPECT_EQ(p.GetName(), wxS("kept"));
    EXPECT_FALSE(p.GetNotifyCleanInstall());
    EXPECT_EQ(p.GetForceUpdate(), 0);

    // 'short_name' in lower case is not the key SHORT_NAME and is ignored; MAJOR after MINOR moves
    // the flags from 2 to 3, so a later NOTIFY_UPDATE combines with the earlier one instead of
    // replacing it.
    ParseProductConfigString(wxS("short_name=x;NOTIFY_UPDATE=NOTIFY_UPDATE_MAJOR;SHORT_NAME=DEF;;;"), p);
    EXPECT_EQ(p.GetShortName(), wxS("DEF")) << "keys match with case; the later value wins";
    EXPECT_EQ(p.GetNotifyUpdateFlags(), 3) << "notify bits accumulate";

    // A copy taken before parsing texts that have nothing to apply: an empty string and pieces
    // without '=' must leave the fields as they were.
    const Product before = p;
    ParseProductConfigString(wxS(""), p);
    ParseProductConfigString(wxS("no equals;;;"), p);
    EXPECT_EQ(p.GetShortName(), before.GetShortName());
    EXPECT_EQ(p.GetDisplayName(), before.GetDisplayName());
}

// One table row: the settings text, a reader that turns the parsed Product into an int, and the
// int expected.
struct SettingCase {
    const char* text;
    // A plain function pointer lets one parameter type cover both bool and int settings.
    int (*read)(const Product&);
    int expected;
};

// Found by googletest through argument-dependent lookup, so a failing case prints its settings
// text instead of raw bytes.
void PrintTo(const SettingCase& c, std::ostream* os)
{
    *os << c.text;
}

// Each reader below maps a bool getter to 0 or 1, or passes an int getter through, so the table
// compares plain ints.
int NotificationDisabled(const Product& p)
{
    return p.IsNotificationDisabled() ? 1 : 0;
}
int ForceUpdate(const Product& p)
{
    return p.GetForceUpdate();
}
int SkipForceUpdate(const Product& p)
{
    return p.GetSkipForceUpdate();
}
int NotifyCleanInstall(const Product& p)
{
    return p.GetNotifyCleanInstall() ? 1 : 0;
}
int ReleaseNotesDisabled(const Product& p)
{
    return p.IsReleaseNotesUrlDisabled() ? 1 : 0;
}
int HelperTool(const Product& p)
{
    return p.GetInstallHelperTool() ? 1 : 0;
}
int QivInstall(const Product& p)
{
    return p.GetQivInstall() ? 1 : 0;
}

class SettingValueTest : public ::testing::TestWithParam<SettingCase> {};

TEST_P(SettingValueTest, TakesTheValueByItsRule)
{
    // A fresh Product for each case, so the only setting applied is the one in the case text.
    Product p;
    ParseProductConfigString(wxString::FromUTF8(GetParam().text), p);
    EXPECT_EQ(GetParam().read(p), GetParam().expected) << GetParam().text;
}

// The table shows two rules. DISABLE_NOTIFICATION, SKIP_FORCE_UPDATE, NOTIFY_CLEAN_INSTALL and
// DISABLE_RN_URL are on for any value except a trimmed '0': empty, '00', 'yes' and 'true' all give
// 1, while ' 0 ' gives 0. FORCE_UPDATE, INSTALL_HELPERTOOL and QIV_INSTALL accept only '1': '2',
// 'true' and '11' give 0, while ' 1' trims to '1' and gives 1.
INSTANTIATE_TEST_SUITE_P(Cases, SettingValueTest,
                         ::testing::Values(SettingCase{"DISABLE_NOTIFICATION=", NotificationDisabled, 1},
                                           SettingCase{"DISABLE_NOTIFICATION= 0 ", NotificationDisabled, 0},
                                           SettingCase{"DISABLE_NOTIFICATION=00", NotificationDisabled, 1},
                                           SettingCase{"FORCE_UPDATE=2", ForceUpdate, 0},
                                           SettingCase{"FORCE_UPDATE=1", ForceUpdate, 1},
                                           SettingCase{"SKIP_FORCE_UPDATE=yes", SkipForceUpdate, 1},
                                           SettingCase{"SKIP_FORCE_UPDATE=0", SkipForceUpdate, 0},
                                           SettingCase{"NOTIFY_CLEAN_INSTALL=", NotifyCleanInstall, 1},
                                           SettingCase{"NOTIFY_CLEAN_INSTALL=0", NotifyCleanInstall, 0},
                                           SettingCase{"DISABLE_RN_URL=true", ReleaseNotesDisabled, 1},
                                           SettingCase{"DISABLE_RN_URL=0", ReleaseNotesDisabled, 0},
                                           SettingCase{"INSTALL_HELPERTOOL=true", HelperTool, 0},
                                           SettingCase{"INSTALL_HELPERTOOL=1", HelperTool, 1},
                                           SettingCase{"QIV_INSTALL= 1", QivInstall, 1},
                                           SettingCase{"QIV_INSTALL=11", QivInstall, 0}),
                         [](const auto& info) { return zarnu::test::CaseName(info.index, {info.param.text}); });

TEST(ModuleSettingsText, TextFieldsAndTheLicenceLink)
{
    Product p;
    // Text fields keep their values as written, including '<' and braces; only the open-source
    // link shows trimming here, losing its leading and trailing blanks.
    ParseProductConfigString(
        wxS("RN_URL=http://127.0.0.1/rn;SP_VERSION=2;MODULE_LOCALIZED_NAME=Loc;MODULE_STANDARD_NAME=Std;"
            "EULA_NEW_VERSION=2024.2;EULA_PRODUCT_ID=10000872;REQUIRED_PRODUCT=REQ;ADD_CMD_ARGS=/quiet;"
            "UPDATE_CMD_ARGS=/update;GUID={G};PRODUCTCODE={P};DISABLE_UPDATE=server<9;"
            "OPEN_SOURCE_LICENSE_LINK_WIN= http://127.0.0.1/oss "),
        p);
    EXPECT_EQ(p.GetReleaseNotesUrl(), wxS("http://127.0.0.1/rn"));
    EXPECT_EQ(p.GetModuleLocalizedName(), wxS("Loc"));
    EXPECT_EQ(p.GetModuleStandardName(), wxS("Std"));
    EXPECT_EQ(p.GetEulaNewVersion(), wxS("2024.2"));
    EXPECT_EQ(p.GetEulaProductId(), wxS("10000872"));
    EXPECT_EQ(p.GetRequiredProduct(), wxS("REQ"));
    EXPECT_EQ(p.GetAddCmdArgs(), wxS("/quiet"));
    EXPECT_EQ(p.GetUpdateCmdArgs(), wxS("/update"));
    EXPECT_EQ(p.GetGuid(), wxS("{G}"));
    EXPECT_EQ(p.GetProductCode(), wxS("{P}"));
    EXPECT_EQ(p.GetDisableUpdate(), wxS("server<9"));
    // SP_VERSION=2 from the text is joined to the available version set afterwards, so '5.0' reads
    // back as '5.0 SP2'.
    p.SetAvailableVersion(wxS("5.0"));
    EXPECT_EQ(p.GetAvailableVersionText(), wxS("5.0 SP2"));
    // The link is the record's until the record is accepted: a refused one changes nothing.
    EXPECT_EQ(p.GetOpenSourceLicenseLink(), wxS("http://127.0.0.1/oss"));
    // Expects that no link has been applied earlier in the process; the value is not held by the
    // Product, so it outlives p and is still there for the later product.
    EXPECT_EQ(OpenSourceLicenseLink(wxString()), wxString());
    ApplyAcceptedRecordLinks(p);
    EXPECT_EQ(OpenSourceLicenseLink(wxString()), wxS("http://127.0.0.1/oss"));
    Product without;
    // Trimming turns ' ' into an empty link, and applying an empty link leaves the earlier one in
    // place, as the final check expects.
    ParseProductConfigString(wxS("OPEN_SOURCE_LICENSE_LINK_WIN= "), without);
    ApplyAcceptedRecordLinks(without);
    EXPECT_EQ(OpenSourceLicenseLink(wxString()), wxS("http://127.0.0.1/oss")) << "an empty value leaves the link";
}

// --- workflow rules

struct WorkflowCase {
    // Installed and offered versions; an empty installed version stands for a product that is not
    // installed.
    const char* installed;
    const char* available;
    const char* installedPatch;
    const char* availablePatch;
    // Attaches an empty linked patch Product; in the table, HasPatch is expected true only where
    // this is set and the product is installed.
    bool linkPatch;
    int expectedWorkflow;
    bool expectHasPatch;
};

// Prints the four versions so that a failure names its case.
void PrintTo(const WorkflowCase& c, std::ostream* os)
{
    *os << "installed " << c.installed << " sp " << c.installedPatch << ", offered " << c.available << " sp "
        << c.availablePatch;
}

class WorkflowRuleTest : public ::testing::TestWithParam<WorkflowCase> {};

TEST_P(WorkflowRuleTest, SetsTheWorkflow)
{
    const WorkflowCase& c = GetParam();
    Product p;
    p.SetInstalledVersion(c.installed);
    p.SetAvailableVersion(c.available);
    p.SetInstalledPatchVersion(c.installedPatch);
    p.SetAvailablePatchVersion(c.availablePatch);
    if (c.linkPatch)
        p.SetLinkedPatch(Product());
    // Presets a workflow so the check below sees what UpdateProductStateFromVersions wrote, not
    // what construction left.
    p.SetWorkflow(99);
    UpdateProductStateFromVersions(p);
    EXPECT_EQ(p.GetWorkflow(), c.expectedWorkflow)
        << c.installed << "/" << c.available << " patch " << c.installedPatch << "/" << c.availablePatch;
    EXPECT_EQ(p.HasPatch(), c.expectHasPatch);
    // For a product that is not installed, the update clears the offered patch version but keeps
    // the linked patch object; HasPatch is still expected to be false.
    if (std::string(c.installed).empty()) {
        EXPECT_TRUE(p.GetAvailablePatchVersion().empty());
        EXPECT_EQ(static_cast<bool>(p.GetLinkedPatch()), c.linkPatch) << "the link itself stays";
    }
}

// Traced outcomes: no installed version always means install, even with a patch offered and
// linked. Equal versions with no patch installed and '2' offered give update. An installed patch
// of '2' or '3' against an offered '2' is up to date. An older offer ('5.2' installed, '5.1'
// offered) or no offer is up to date. The last row shows that versions compare by parts: as text
// '5.10' sorts before '5.9', yet 5.9 to 5.10 is an update.
INSTANTIATE_TEST_SUITE_P(
    Cases, WorkflowRuleTest,
    ::testing::Values(WorkflowCase{"", "5.1", "", "", false, WORKFLOW_INSTALL, false},
                      WorkflowCase{"", "5.1", "", "2", true, WORKFLOW_INSTALL, false},  // not installed drops the patch
                      WorkflowCase{"5.1", "5.1", "", "", false, WORKFLOW_UP_TO_DATE, false},
                      WorkflowCase{"5.1", "5.1", "", "2", true, WORKFLOW_UPDATE, true},  // a patch with none installed
                      WorkflowCase{"5.1", "5.1", "2", "2", true, WORKFLOW_UP_TO_DATE, true},
                      WorkflowCase{"5.1", "5.1", "3", "2", true, WORKFLOW_UP_TO_DATE, true},
                      WorkflowCase{"5.1", "5.1", "2", "", false, WORKFLOW_UP_TO_DATE, false},  // no patch offered
                      WorkflowCase{"5.1", "5.2", "", "", false, WORKFLOW_UPDATE, false},
                      WorkflowCase{"5.2", "5.1", "", "", false, WORKFLOW_UP_TO_DATE, false},  // downgrade offered
                      WorkflowCase{"5.1", "", "", "", false, WORKFLOW_UP_TO_DATE, false},     // nothing offered
                      WorkflowCase{"5.9", "5.10", "", "", false, WORKFLOW_UPDATE, false}),
    [](const auto& info) {
        // Names are built from the index and the four version strings.
        return zarnu::test::CaseName(info.index, {info.param.installed, info.param.available, info.param.installedPatch,
                                                  info.param.availablePatch});
    });

// --- installed state from the registry

TEST(InstalledState, ReadsVersionsPatchKindAndLaunchData)
{
    // The key name 'Example' differs from both the short name and the product name; the lookup
    // matches on the short_name value stored inside the key.
    SetRegText(kPackages + wxS("Example"), wxS("short_name"), wxS("EXA"));
    SetRegText(kPackages + wxS("Example"), wxS("version"), wxS("3.1.0.5"));
    SetRegText(kPackages + wxS("Example"), wxS("sp_version"), wxS("1"));
    // Both sp_version and du_version are set; the test expects du_version's '4' to become the
    // installed patch, with the update kind.
    SetRegText(kPackages + wxS("Example"), wxS("du_version"), wxS("4"));
    SetRegText(kPackages + wxS("Example"), wxS("launch_path"), wxS("C:\\Apps\\Example.exe"));
    SetRegText(kPackages + wxS("Example"), wxS("argument"), wxS("-open"));

    Product p;
    p.SetShortName(wxS("EXA"));
    p.SetName(wxS("Example Name"));
    p.SetAvailableVersion(wxS("3.1.0.7"));
    GetApplicationVersionsAndSetWorkflowForProduct(p);
    EXPECT_EQ(p.GetInstalledVersion(), wxS("3.1.0.5"));
    EXPECT_EQ(p.GetInstalledPatchVersion(), wxS("4")) << "the update version wins";
    EXPECT_EQ(p.GetInstalledPatchKind(), PATCH_KIND_UPDATE);
    EXPECT_EQ(p.GetLaunchPath(), wxS("C:\\Apps\\Example.exe"));
    EXPECT_EQ(p.GetLaunchArgument(), wxS("-open"));
    // The registry path recorded is the key's own name, not the product name 'Example Name'.
    EXPECT_EQ(p.GetModuleRegistryPath(), wxS("Example"));
    EXPECT_EQ(p.GetWorkflow(), WORKFLOW_UPDATE);
    // The versions differ only in their fourth part, and that is expected to count as a build
    // update.
    EXPECT_TRUE(p.IsBuildUpdate());
}

TEST(InstalledState, KeyWithoutPatchValuesKeepsThePatchKind)
{
    // Written under the 32-bit view only, so the test also shows that this view is searched.
    SetRegText(kPackages32 + wxS("Example"), wxS("short_name"), wxS("EXA"));
    SetRegText(kPackages32 + wxS("Example"), wxS("version"), wxS("2.0"));
    Product p;
    p.SetShortName(wxS("EXA"));
    // Values are preset so the test can see which ones a key without patch or launch values
    // clears: the patch version is emptied, while the patch kind and the launch path survive.
    p.SetInstalledPatchVersion(wxS("old"));
    p.SetInstalledPatchKind(PATCH_KIND_SERVICE_PACK);
    p.SetLaunchPath(wxS("kept.exe"));
    p.SetAvailableVersion(wxS("2.0"));
    GetApplicationVersionsAndSetWorkflowForProduct(p);
    EXPECT_EQ(p.GetInstalledVersion(), wxS("2.0"));
    EXPECT_TRUE(p.GetInstalledPatchVersion().empty());
    EXPECT_EQ(p.GetInstalledPatchKind(), PATCH_KIND_SERVICE_PACK);
    EXPECT_EQ(p.GetLaunchPath(), wxS("kept.exe"));
    // 2.0 installed and 2.0 offered is up to date.
    EXPECT_EQ(p.GetWorkflow(), WORKFLOW_UP_TO_DATE);
}

TEST(InstalledState, MissingKeyMeansNotInstalledUnderTheDefaultKeyName)
{
    Product p;
    p.SetShortName(wxS("NONE"));
    p.SetName(wxS("Some Product"));
    // A stale installed version plus a linked, offered patch; a missing key must clear all of
    // them.
    p.SetInstalledVersion(wxS("9.9"));
    p.SetAvailableVersion(wxS("1.0"));
    p.SetLinkedPatch(Product());
    p.SetAvailablePatchVersion(wxS("2"));
    GetApplicationVersionsAndSetWorkflowForProduct(p);
    EXPECT_TRUE(p.GetInstalledVersion().empty());
    // With no key found, the registry path falls back to the product name.
    EXPECT_EQ(p.GetModuleRegistryPath(), wxS("Some Product"));
    EXPECT_EQ(p.GetWorkflow(), WORKFLOW_INSTALL);
    EXPECT_FALSE(p.HasPatch());
    EXPECT_TRUE(p.GetAvailablePatchVersion().empty());
}

TEST(InstalledState, UninstallEntryFallback)
{
    // UQO has no package key; its version comes from this one uninstall entry's DisplayVersion
    // under the 32-bit view.
    SetRegText(wxS("HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
                   "{4E7A1C2D-9B3F-4A68-B5D1-7C0E2F9A6B34}"),
               wxS("DisplayVersion"), wxS("1.5"));
    Product p;
    p.SetShortName(wxS("UQO"));
    p.SetAvailableVersion(wxS("1.6"));
    // 1.5 installed against 1.6 offered gives an update.
    GetApplicationVersionsAndSetWorkflowForProduct(p);
    EXPECT_EQ(p.GetInstalledVersion(), wxS("1.5"));
    EXPECT_EQ(p.GetWorkflow(), WORKFLOW_UPDATE);

    Product other;
    other.SetShortName(wxS("XYZ"));
    // XYZ has no package key either, so only the short name separates it from UQO.
    GetApplicationVersionsAndSetWorkflowForProduct(other);
    EXPECT_TRUE(other.GetInstalledVersion().empty()) << "the fallback belongs to one product only";
}

TEST(InstalledState, AcrobatFallbackNeedsTheProgramFile)
{
    // The install key's default value names the program folder, while the version itself is read
    // from the key given as the product's version path.
    const wxString installFolder = wxS("C:\\Program Files\\Adobe\\Acrobat 2020\\Acrobat");
    platform::RegKey installKey(wxS("HKEY_LOCAL_MACHINE\\SOFTWARE\\Adobe\\Adobe Acrobat\\2020\\InstallPath"));
    ASSERT_TRUE(installKey.Create(true));
    // An empty value name writes the key's default value, which ResolveProductRegistryKey reads
    // back below.
    ASSERT_TRUE(installKey.SetValue(wxString(), installFolder));
    const wxString versionKey = wxS("HKEY_LOCAL_MACHINE\\SOFTWARE\\Adobe\\Acrobat Versions\\2020");
    SetRegText(versionKey, wxS("version"), wxS("20.5"));

    Product p;
    p.SetShortName(wxS("ACR2020"));
    // Points the product at the version key written above.
    p.SetVersionPath(versionKey);
    p.SetAvailableVersion(wxS("20.6"));
    GetApplicationVersionsAndSetWorkflowForProduct(p);
    EXPECT_TRUE(p.GetInstalledVersion().empty()) << "no Acrobat.exe yet";

    wxString folder;
    // The path is given below SOFTWARE, without the HKEY_LOCAL_MACHINE prefix, and resolves to the
    // folder written above.
    ASSERT_TRUE(ResolveProductRegistryKey(wxS("Adobe\\Adobe Acrobat\\2020\\InstallPath"), folder));
    EXPECT_EQ(folder, installFolder);
    // Creates the program file inside that folder; once it exists, the same call reads 20.5 and,
    // with 20.6 offered, sets update.
    ASSERT_TRUE(zarnu::test::WriteTextFile(platform::NativePath(installFolder + wxS("\\Acrobat.exe")), "MZ"));
    GetApplicationVersionsAndSetWorkflowForProduct(p);
    EXPECT_EQ(p.GetInstalledVersion(), wxS("20.5"));
    EXPECT_EQ(p.GetWorkflow(), WORKFLOW_UPDATE);
}

TEST(InstalledState, ResolveProductRegistryKeyLeavesTheTextWhenMissing)
{
    // Preset so the test can show that a failed lookup leaves the output alone.
    wxString value = wxS("untouched");
    EXPECT_FALSE(ResolveProductRegistryKey(wxS("Nobody\\Here"), value));
    EXPECT_EQ(value, wxS("untouched"));
    // Created under the 32-bit view with no values; the short path 'Somebody' still resolves, so
    // this view is searched too.
    CreateRegKey(wxS("HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Somebody"));
    EXPECT_TRUE(ResolveProductRegistryKey(wxS("Somebody"), value));
    EXPECT_TRUE(value.empty()) << "a key without a default value gives an empty text";
}

// --- uninstall flags

TEST(UninstallFlags, ByShortNameAndPackageKey)
{
    // Preset to true so each call can be seen to write the flag.
    bool hasPreferences = true;
    Product p;
    p.SetShortName(wxS("NOKEY"));
    // No package key and a short name with no special treatment give false, and the preferences
    // flag is reset to false.
    EXPECT_FALSE(GetProductUninstallFlags(p, hasPreferences));
    EXPECT_FALSE(hasPreferences);

    // QEJ and OQV are answered true without any key, by short name alone, and the preferences flag
    // stays false.
    p.SetShortName(wxS("QEJ"));
    hasPreferences = true;
    EXPECT_TRUE(GetProductUninstallFlags(p, hasPreferences));
    EXPECT_FALSE(hasPreferences);
    p.SetShortName(wxS("OQV"));
    EXPECT_TRUE(GetProductUninstallFlags(p, hasPreferences));

    // OZU's key has a non-empty uninstallstring, yet the answer is false, so for this short name
    // the name outweighs the key.
    SetRegText(kPackages + wxS("Ozu"), wxS("short_name"), wxS("OZU"));
    SetRegText(kPackages + wxS("Ozu"), wxS("uninstallstring"), wxS("x"));
    p.SetShortName(wxS("OZU"));
    EXPECT_FALSE(GetProductUninstallFlags(p, hasPreferences));

    // A key holding only short_name gives false. Adding an empty preferences value sets the
    // preferences flag but still gives false; adding an empty uninstallstring then gives true.
    SetRegText(kPackages + wxS("Tool"), wxS("short_name"), wxS("TOOL"));
    p.SetShortName(wxS("TOOL"));
    EXPECT_FALSE(GetProductUninstallFlags(p, hasPreferences));
    SetRegText(kPackages + wxS("Tool"), wxS("preferences"), wxS(""));
    EXPECT_FALSE(GetProductUninstallFlags(p, hasPreferences));
    EXPECT_TRUE(hasPreferences);
    SetRegText(kPackages + wxS("Tool"), wxS("uninstallstring"), wxS(""));
    EXPECT_TRUE(GetProductUninstallFlags(p, hasPreferences)) << "presence counts, not content";
}

// --- package ids

TEST(PackageIds, FreshProcessCountsFrom6082)
{
    // The draws happen in a forked child, so they do not advance this process's counter.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Three draws in a row must give 6082, 6083 and 6084; the child reports through its exit
        // code, and _exit skips exit handlers and googletest teardown in the copied process.
        const bool ok = GetNextPackageId() == 6082 && GetNextPackageId() == 6083 && GetNextPackageId() == 6084;
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    // The parent waits for that child and passes only if it exited normally with code 0.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(PackageIds, IdsDrawnOnManyThreadsAreDistinctAndContiguous)
{
    // 8 threads draw 2000 ids each, 16000 in all; each thread appends only to its own vector, so
    // the test itself needs no lock.
    const int threads = 8, perThread = 2000;
    std::vector<std::vector<int>> drawn(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&drawn, t] {
            for (int i = 0; i < perThread; ++i)
                drawn[t].push_back(GetNextPackageId());
        });
    for (auto& w : workers)
        w.join();
    // Merged and sorted so the checks below can use the lowest and highest ids.
    std::vector<int> all;
    for (const auto& ids : drawn)
        all.insert(all.end(), ids.begin(), ids.end());
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), static_cast<size_t>(threads * perThread));
    // Only a lower bound: earlier draws in this process may already have moved the counter past
    // 6082.
    EXPECT_GT(all.front(), 6081);
    EXPECT_EQ(all.back() - all.front() + 1, threads * perThread) << "no id drawn twice, none skipped";
    EXPECT_EQ(std::find(all.begin(), all.end(), static_cast<int>(ID_MANAGER_PACKAGE)), all.end())
        << "the manager's fixed id is never handed out";
}

}  // namespace
