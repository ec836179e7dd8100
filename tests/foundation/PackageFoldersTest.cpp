// Package download folders, the clean-up of old versions and extraction folders, path
// tokens, and the guarded in-process folder removal.
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>
#include <json/value.h>
#include <wx/filename.h>

#include "Logger.h"
#include "ModelTestHelpers.h"
#include "PackageFolders.h"
#include "PreferenceFiles.h"
#include "ProgramFolders.h"
#include "TestPaths.h"
#include "TestRoot.h"
#include "platform/Facts.h"
#include "platform/Files.h"
#include "platform/Journal.h"
#include "platform/Root.h"

using modeltest::SetRegText;
using zarnu::test::ReadTextFile;
using zarnu::test::Root;
using zarnu::test::WriteTextFile;

namespace {

// Reads the whole current log file. Tests search it for messages, sometimes starting from a length
// recorded earlier.
std::string LogText()
{
    return ReadTextFile(Logger::GetInstance().GetCurrentLogFilePath());
}

bool Exists(const wxString& path)
{
    return wxFileName::DirExists(path) || wxFileName::FileExists(path);
}

// Callers pass paths whose parent folders do not exist yet, for example a version folder under a
// new product, and rely on this write making them.
void Touch(const wxString& file)
{
    ASSERT_TRUE(WriteTextFile(file, "data\n"));
}

// Builds one entry of the "drives" fact. The free space is given in GiB and shifted left by 30, so
// 10 becomes 10737418240 bytes.
Json::Value Drive(const char* letter, const char* type, const char* bus, long long freeGiB)
{
    Json::Value drive(Json::objectValue);
    drive["letter"] = letter;
    drive["type"] = type;
    drive["bus"] = bus;
    drive["free_bytes"] = Json::Value::Int64(freeGiB << 30);
    return drive;
}

// Replaces the whole fact with the given array. An empty vector gives an empty array, meaning the
// machine has no drives.
void SetDrives(const std::vector<Json::Value>& drives)
{
    Json::Value list(Json::arrayValue);
    for (const auto& drive : drives)
        list.append(drive);
    ASSERT_TRUE(platform::SetFact("drives", list));
}

// Returns the folders recorded in the journal under "hidden_attribute", in the order they were
// asked to be hidden.
std::vector<std::string> HiddenFolders()
{
    return platform::ReadJournal("hidden_attribute");
}

std::string Utf8(const wxString& text)
{
    return std::string(text.utf8_str());
}

// Every folder below the test's root except the log folder.
std::set<std::string> AllFolders()
{
    // Paths containing "/Logs" are left out because the logger keeps writing there during a test.
    // The set is compared before and after a call to prove that the call neither made nor removed
    // any folder.
    std::set<std::string> folders;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(Utf8(Root())))
        if (entry.is_directory() && entry.path().string().find("/Logs") == std::string::npos)
            folders.insert(entry.path().string());
    return folders;
}

// A package base with the downloads of two products.
class PackageDownloadsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The base folder is named "packages", not the default name, so no hiding is expected
        // while it is in use.
        base = Root() + "/packages";
        downloads = base + "/Downloads";
        // OQV has one version. QEJ has versions 2.0, 1.0 and 1.5, a "Resources" folder and a
        // hidden ".partial" folder.
        Touch(downloads + "/OQV/1.0/oqv.exe");
        Touch(downloads + "/QEJ/2.0/qej.exe");
        Touch(downloads + "/QEJ/1.0/old.exe");
        Touch(downloads + "/QEJ/1.5/older.exe");
        Touch(downloads + "/QEJ/Resources/resource.txt");
        Touch(downloads + "/QEJ/.partial/hidden.txt");
        SetUpdatePreferences(wxS("PkgBaseLocation"), base);
    }

    // These files are ones that no clean-up of QEJ's other versions may touch.
    void ExpectOtherProductsIntact()
    {
        EXPECT_TRUE(wxFileName::FileExists(downloads + "/OQV/1.0/oqv.exe"));
        EXPECT_TRUE(wxFileName::FileExists(downloads + "/QEJ/2.0/qej.exe"));
        EXPECT_TRUE(wxFileName::FileExists(downloads + "/QEJ/Resources/resource.txt"));
    }

    wxString base;
    wxString downloads;
};

}  // namespace

// ---- one safe path component --------------------------------------------------------------

TEST(SafePathComponent, Table)
{
    // A name is refused if it is empty, made of dots, contains "..", a separator, a colon, a
    // control character (including DEL and a C1 control) or one of the listed reserved characters,
    // ends in a dot or space, or runs past 255 UTF-16 units. A device name is refused in any case
    // and with any extension, while names that merely start with one or contain one pass.
    const struct {
        wxString name;
        bool safe;
    } table[] = {
        {wxS("QEJ"), true},
        {wxS("Zarnu Halvane"), true},
        {wxS("7.2.0.13"), true},
        {wxS("assets"), true},
        {wxS("a-b_c (2)"), true},
        {wxString::FromUTF8("Zarnu \xc3\x9c"
                            "bersetzung"),
         true},
        {wxString('x', 255), true},
        {wxString(), false},
        {wxS("."), false},
        {wxS(".."), false},
        {wxS("1..2"), false},
        {wxS("../OQV"), false},
        {wxS("a/b"), false},
        {wxS("a\\b"), false},
        {wxS("C:"), false},
        {wxS("x:y"), false},
        {wxS("a\tb"), false},
        {wxS("a\nb"), false},
        {wxString("a\0b", 3), false},
        {wxS("a\x7f"), false},
        {wxString::FromUTF8("a\xc2\x85"), false},  // a C1 control
        {wxS("x."), false},
        {wxS("x "), false},
        {wxS(" "), false},
        {wxS("a<b"), false},
        {wxS("a>b"), false},
        {wxS("a\"b"), false},
        {wxS("a|b"), false},
        {wxS("a?b"), false},
        {wxS("a*b"), false},
        {wxString('x', 256), false},
        // Devices in every folder, in any case and with any extension.
        {wxS("CON"), false},
        {wxS("con"), false},
        {wxS("Nul.txt"), false},
        {wxS("PRN.tar.gz"), false},
        {wxS("aux"), false},
        {wxS("COM1"), false},
        {wxS("lpt9.log"), false},
        {wxS("COM1 .log"), false},
        {wxString::FromUTF8("COM\xc2\xb9"), false},
        {wxS("CONIN$"), false},
        {wxS("conout$"), false},
        {wxS("CONSOLE"), true},
        {wxS("COM0"), true},
        {wxS("COM10"), true},
        {wxS("LPT"), true},
        {wxS("xCON"), true},
        {wxS("CON_1"), true},
        // The length counts UTF-16 units: 128 characters beyond U+FFFF are 256 units.
        {wxString(128, wxUniChar(0x1F600)), false},
        {wxString(127, wxUniChar(0x1F600)), true},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(Utf8(row.name));
        // Each row is checked on its own. SCOPED_TRACE names the row in any failure.
        EXPECT_EQ(IsSafePathComponent(row.name), row.safe);
    }
}

// ---- download folders and the clean-up of old versions --------------------------------------

TEST_F(PackageDownloadsTest, FolderIsCreatedAndOtherVersionsOfThatPackageRemoved)
{
    // The requested version folder is returned, and with clean set, QEJ's 1.0 and 1.5 are removed.
    const wxString folder = GetPackageDownloadFolder(wxS("QEJ"), wxS("2.0"), true);
    EXPECT_EQ(folder, downloads + "/QEJ/2.0");
    EXPECT_FALSE(Exists(downloads + "/QEJ/1.0"));
    EXPECT_FALSE(Exists(downloads + "/QEJ/1.5"));
    EXPECT_TRUE(Exists(downloads + "/QEJ/.partial/hidden.txt"));  // hidden folders are not listed
    ExpectOtherProductsIntact();
    EXPECT_TRUE(HiddenFolders().empty());  // the base is not named like the default one
}

TEST_F(PackageDownloadsTest, WithoutCleanNothingIsRemoved)
{
    // With clean off, 3.0 is made and the old versions stay. An unknown product is simply created,
    // even with clean on.
    EXPECT_EQ(GetPackageDownloadFolder(wxS("QEJ"), wxS("3.0"), false), downloads + "/QEJ/3.0");
    EXPECT_TRUE(wxFileName::DirExists(downloads + "/QEJ/3.0"));
    EXPECT_TRUE(Exists(downloads + "/QEJ/1.0/old.exe"));
    EXPECT_EQ(GetPackageDownloadFolder(wxS("NEW"), wxS("1.0"), true), downloads + "/NEW/1.0");
    EXPECT_TRUE(wxFileName::DirExists(downloads + "/NEW/1.0"));
}

TEST_F(PackageDownloadsTest, EmptyVersionGivesThePackageFolderAndRemovesNothing)
{
    // An empty version returns the package folder itself and removes nothing, even with clean on.
    EXPECT_EQ(GetPackageDownloadFolder(wxS("QEJ"), wxString(), true), downloads + "/QEJ");
    EXPECT_TRUE(Exists(downloads + "/QEJ/1.0/old.exe"));
    // Any safe name works as a version; "icons" is just another path component.
    EXPECT_EQ(GetPackageDownloadFolder(wxS("assets"), wxS("icons"), false), downloads + "/assets/icons");
}

TEST_F(PackageDownloadsTest, HostileNamesNeverReachAnotherProductsDownloads)
{
    const struct {
        wxString shortName;
        wxString version;
    } table[] = {
        {wxString(), wxS("2.0")},
        {wxS(".."), wxS("2.0")},
        {wxS("."), wxS("2.0")},
        {wxS("../OQV"), wxS("1.0")},
        {wxS("QEJ/.."), wxS("2.0")},
        {wxS("..\\.."), wxS("x")},
        {wxS("C:"), wxS("1.0")},
        {wxS("QEJ."), wxS("2.0")},
        {wxS(" "), wxS("2.0")},
        {wxS("Q\tEJ"), wxS("1.0")},
        {wxS("QEJ"), wxS("..")},
        {wxS("QEJ"), wxS("../../OQV")},
        {wxS("QEJ"), wxS("1.0/../../OQV")},
        {wxS("QEJ"), wxS("C:\\x")},
        {wxS("OQV"), wxS(".")},
    };
    VYX_LOG(Info) << "hostile names follow";
    // Every row has an unsafe product name or version. Each call must return empty, and the folder
    // set must match this snapshot exactly, so nothing was made or removed.
    const std::set<std::string> before = AllFolders();
    for (const auto& row : table) {
        SCOPED_TRACE(Utf8(row.shortName) + " / " + Utf8(row.version));
        EXPECT_TRUE(GetPackageDownloadFolder(row.shortName, row.version, true).empty());
        ExpectOtherProductsIntact();
        EXPECT_TRUE(Exists(downloads + "/QEJ/1.0/old.exe"));
        EXPECT_EQ(AllFolders(), before);  // nothing made, nothing removed
    }
    // At least one refusal must have logged the reason.
    EXPECT_NE(LogText().find("not a plain folder name"), std::string::npos);
}

TEST_F(PackageDownloadsTest, LinkedVersionFolderIsRemovedWithoutFollowingIt)
{
    // QEJ/0.9 is a link to the whole OQV product folder. Clean-up must remove the link itself, and
    // the intact OQV files show that it was not followed.
    ASSERT_EQ(::symlink((downloads + "/OQV").utf8_str(), (downloads + "/QEJ/0.9").utf8_str()), 0);
    GetPackageDownloadFolder(wxS("QEJ"), wxS("2.0"), true);
    EXPECT_FALSE(Exists(downloads + "/QEJ/0.9"));
    ExpectOtherProductsIntact();
}

TEST_F(PackageDownloadsTest, DeleteOtherPackageVersionsDirectly)
{
    // Called with a package folder and the version to keep. An empty version and ".." both do
    // nothing. "1.0" removes every other version folder, including 2.0, but keeps "Resources".
    DeleteOtherPackageVersions(downloads + "/QEJ", wxString());  // no version: nothing happens
    EXPECT_TRUE(Exists(downloads + "/QEJ/1.0"));
    DeleteOtherPackageVersions(downloads + "/QEJ", wxS(".."));  // not a version folder name
    EXPECT_TRUE(Exists(downloads + "/QEJ/1.0"));
    DeleteOtherPackageVersions(downloads + "/QEJ", wxS("1.0"));
    EXPECT_TRUE(Exists(downloads + "/QEJ/1.0"));
    EXPECT_FALSE(Exists(downloads + "/QEJ/2.0"));
    EXPECT_TRUE(Exists(downloads + "/QEJ/Resources"));
    EXPECT_TRUE(Exists(downloads + "/OQV/1.0/oqv.exe"));
}

// Checks after the first find the package folder holding just its version folder, which is
// told without a listing; whatever else appears between checks is still found and removed.
TEST_F(PackageDownloadsTest, LaterChecksStillRemoveWhatAppearedBetweenThem)
{
    // The first call does the full clean-up, which the later rows build on.
    ASSERT_EQ(GetPackageDownloadFolder(wxS("QEJ"), wxS("2.0"), true), downloads + "/QEJ/2.0");
    ASSERT_FALSE(Exists(downloads + "/QEJ/1.0"));
    const struct {
        const char* added;  // made inside QEJ before the next check
        bool removed;
    } table[] = {
        {"1.9", true},                // an older version, downloaded by an older run
        {"3.0", true},                // a newer one: anything but the offered version goes
        {"Resources", false},         // kept by name
        {".partial2", false},         // hidden folders are not the check's
        {"1.8/nested/deeper", true},  // a version folder with folders of its own
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.added);
        const wxString added = downloads + "/QEJ/" + row.added;
        ASSERT_TRUE(wxFileName::Mkdir(added, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL));
        // The folder whose presence is checked is the first component of what was added. For
        // example, "1.8/nested/deeper" checks QEJ/1.8.
        const wxString top = downloads + "/QEJ/" + wxString(row.added).BeforeFirst('/');
        EXPECT_EQ(GetPackageDownloadFolder(wxS("QEJ"), wxS("2.0"), true), downloads + "/QEJ/2.0");
        EXPECT_EQ(Exists(top), !row.removed);
        EXPECT_TRUE(Exists(downloads + "/QEJ/2.0"));
        EXPECT_TRUE(Exists(downloads + "/QEJ/.partial/hidden.txt"));
        ExpectOtherProductsIntact();
    }
    // The version folder itself gone between checks: it is made again, and the others go.
    ASSERT_TRUE(wxFileName::Rmdir(downloads + "/QEJ/2.0", wxPATH_RMDIR_RECURSIVE));
    ASSERT_TRUE(wxFileName::Mkdir(downloads + "/QEJ/1.7", wxS_DIR_DEFAULT, 0));
    EXPECT_EQ(GetPackageDownloadFolder(wxS("QEJ"), wxS("2.0"), true), downloads + "/QEJ/2.0");
    EXPECT_TRUE(wxFileName::DirExists(downloads + "/QEJ/2.0"));
    EXPECT_FALSE(Exists(downloads + "/QEJ/1.7"));
    // A file (not a folder) beside the version is no version and stays, as before.
    ASSERT_TRUE(zarnu::test::WriteTextFile(downloads + "/QEJ/notes.txt", "x"));
    EXPECT_EQ(GetPackageDownloadFolder(wxS("QEJ"), wxS("2.0"), true), downloads + "/QEJ/2.0");
    EXPECT_TRUE(Exists(downloads + "/QEJ/notes.txt"));
}

// A folder found in place is answered with two looks; every change to what those looks stand
// for, made between two calls, is followed by the next one.
TEST_F(PackageDownloadsTest, FolderFoundInPlaceFollowsEveryChangeBetweenCalls)
{
    // A second base with a space in its name is used for the last row.
    const wxString otherBase = Root() + "/other packages";
    ASSERT_TRUE(platform::MakeFolders(otherBase));
    const struct {
        const char* name;
        std::function<void()> change;
        wxString expected;           // the folder given
        std::vector<wxString> gone;  // and what the call removed
    } table[] = {
        {"nothing changed", [] {}, downloads + "/QEJ/2.0", {}},
        {"version folder removed",
         [&] { wxFileName::Rmdir(downloads + "/QEJ/2.0", wxPATH_RMDIR_RECURSIVE); },
         downloads + "/QEJ/2.0",
         {}},
        {"package folder removed",
         [&] { wxFileName::Rmdir(downloads + "/QEJ", wxPATH_RMDIR_RECURSIVE); },
         downloads + "/QEJ/2.0",
         {}},
        {"downloads folder removed",
         [&] { wxFileName::Rmdir(downloads, wxPATH_RMDIR_RECURSIVE); },
         downloads + "/QEJ/2.0",
         {}},
        {"another version beside it",
         [&] { wxFileName::Mkdir(downloads + "/QEJ/0.5", wxS_DIR_DEFAULT, 0); },
         downloads + "/QEJ/2.0",
         {downloads + "/QEJ/0.5"}},
        {"base preference moved",
         [&] { SetUpdatePreferences(wxS("PkgBaseLocation"), otherBase); },
         otherBase + "/Downloads/QEJ/2.0",
         {}},
    };
    // The first call finds everything in place. Each row's change then applies on top of whatever
    // the previous rows and calls left behind.
    ASSERT_EQ(GetPackageDownloadFolder(wxS("QEJ"), wxS("2.0"), true), downloads + "/QEJ/2.0");
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        row.change();
        EXPECT_EQ(GetPackageDownloadFolder(wxS("QEJ"), wxS("2.0"), true), row.expected);
        // Whatever the change, the returned folder must exist afterwards, so a removed version,
        // package or downloads folder is made again.
        EXPECT_TRUE(wxFileName::DirExists(row.expected));
        for (const wxString& gone : row.gone)
            EXPECT_FALSE(Exists(gone)) << gone;
        // A second call without clean must return the same folder, now that the changed state has
        // been followed.
        EXPECT_EQ(GetPackageDownloadFolder(wxS("QEJ"), wxS("2.0"), false), row.expected) << "without clean too";
    }
}

// ---- the package base folder ----------------------------------------------------------------

TEST(PackageBaseFolder, DefaultIsTheFixedNonUsbDriveWithMostRoom)
{
    // C has the least room. E is fixed but on USB, F is removable and G is remote. That leaves D,
    // with 100 GiB, as the expected choice.
    SetDrives({Drive("C", "fixed", "sata", 10), Drive("D", "fixed", "nvme", 100), Drive("E", "fixed", "usb", 500),
               Drive("F", "removable", "sd", 900), Drive("G", "remote", "unknown", 800)});
    // DriveFolder('d') is the folder that stands for drive D here.
    const wxString expectedBase = platform::DriveFolder('d') + "/Zarnu Software Manager";
    EXPECT_EQ(ChooseDefaultPackageBaseLocation(), expectedBase);

    // With no base preference set, the call picks the default, makes the version folder there and
    // stores the base in the preferences.
    EXPECT_EQ(GetPackageDownloadFolder(wxS("QEJ"), wxS("1.0"), true), expectedBase + "/Downloads/QEJ/1.0");
    EXPECT_TRUE(wxFileName::DirExists(expectedBase + "/Downloads/QEJ/1.0"));
    EXPECT_EQ(GetUpdatePreference(wxS("PkgBaseLocation")), expectedBase);
    GetPackageDownloadFolder(wxS("OQV"), wxS("1.0"), true);
    // The second product's call hides nothing new, so the journal lists the base once.
    EXPECT_EQ(HiddenFolders(), std::vector<std::string>{Utf8(expectedBase)});  // hidden once
}

TEST(PackageBaseFolder, DriveWhoseFolderCannotBeMadeIsPassedOver)
{
    SetDrives({Drive("C", "fixed", "sata", 10), Drive("D", "fixed", "sata", 100)});
    // A file occupies D's base path, so the folder cannot be made there and C is chosen despite
    // having less room.
    Touch(platform::DriveFolder('d') + "/Zarnu Software Manager");  // a file where the folder should go
    EXPECT_EQ(ChooseDefaultPackageBaseLocation(), platform::DriveFolder('c') + "/Zarnu Software Manager");
}

TEST(PackageBaseFolder, DeletedBaseIsReplacedAndThePreferenceOverwritten)
{
    SetDrives({Drive("C", "fixed", "sata", 10)});
    // The preference names a folder that does not exist. The call falls back to the default on C
    // and overwrites the preference.
    SetUpdatePreferences(wxS("PkgBaseLocation"), Root() + "/gone");
    const wxString expectedBase = platform::DriveFolder('c') + "/Zarnu Software Manager";
    EXPECT_EQ(GetPackageDownloadFolder(wxS("QEJ"), wxS("1.0"), false), expectedBase + "/Downloads/QEJ/1.0");
    EXPECT_EQ(GetUpdatePreference(wxS("PkgBaseLocation")), expectedBase);
}

TEST(PackageBaseFolder, WithoutAQualifyingDriveTheTemporaryFolderServes)
{
    SetDrives({Drive("E", "fixed", "usb", 500), Drive("F", "removable", "usb", 900)});
    // Only USB and removable drives exist, so no default drive qualifies.
    EXPECT_TRUE(ChooseDefaultPackageBaseLocation().empty());
    const wxString expectedBase = platform::KnownFolderPath(platform::KnownFolder::Temp) + "/Zarnu Software Manager";
    EXPECT_EQ(GetPackageDownloadFolder(wxS("QEJ"), wxS("1.0"), false), expectedBase + "/Downloads/QEJ/1.0");
    EXPECT_EQ(GetUpdatePreference(wxS("PkgBaseLocation")), expectedBase);
    // The temporary-folder base is stored in the preferences and hidden like a drive base.
    EXPECT_EQ(HiddenFolders(), std::vector<std::string>{Utf8(expectedBase)});
}

TEST(PackageBaseFolder, NoDriveAndNoTemporaryFolderGivesNoFolder)
{
    SetDrives({});
    // With no drives and no temporary folder, there is nowhere to put downloads, so nothing is
    // returned or stored.
    platform::SetKnownFolderFailure(platform::KnownFolder::Temp, true);
    EXPECT_TRUE(GetPackageDownloadFolder(wxS("QEJ"), wxS("1.0"), false).empty());
    EXPECT_TRUE(GetUpdatePreference(wxS("PkgBaseLocation")).empty());
    // Turns the simulated failure of the temporary folder off again.
    platform::SetKnownFolderFailure(platform::KnownFolder::Temp, false);
}

TEST(PackageBaseFolder, UserChosenBaseNamedLikeTheDefaultIsHiddenToo)
{
    // A base the user picked is hidden too, because its last component equals the default folder
    // name.
    const wxString base = Root() + "/mine/Zarnu Software Manager";
    ASSERT_TRUE(platform::MakeFolders(base));
    SetUpdatePreferences(wxS("PkgBaseLocation"), base);
    EXPECT_EQ(GetPackageDownloadFolder(wxS("QEJ"), wxS("1.0"), false), base + "/Downloads/QEJ/1.0");
    EXPECT_EQ(HiddenFolders(), std::vector<std::string>{Utf8(base)});
}

// Hiding is asked for on every call (every catalogue product of a check): each folder named
// like the default is hidden once, whichever base the preference names between the calls.
TEST(PackageBaseFolder, EveryBaseNamedLikeTheDefaultIsHiddenOnceAcrossManyCalls)
{
    const wxString first = Root() + "/one/Zarnu Software Manager";
    const wxString second = Root() + "/two/Zarnu Software Manager";
    const wxString plain = Root() + "/three/Packages";
    const struct {
        wxString base;
        // The rows run in order against a single journal. The plain-named base adds nothing, and
        // returning to the first base does not hide it again.
        std::vector<std::string> hidden;  // the journal's hidden folders afterwards
    } table[] = {
        {first, {Utf8(first)}},
        {second, {Utf8(first), Utf8(second)}},
        {plain, {Utf8(first), Utf8(second)}},
        {first, {Utf8(first), Utf8(second)}},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(Utf8(row.base));
        ASSERT_TRUE(platform::MakeFolders(row.base));
        SetUpdatePreferences(wxS("PkgBaseLocation"), row.base);
        // Three calls per row, with QEJ asked for twice, so repeated calls for the same base are
        // covered.
        for (const wxString name : {wxS("QEJ"), wxS("OQV"), wxS("QEJ")})
            EXPECT_EQ(GetPackageDownloadFolder(name, wxS("1.0"), true), row.base + "/Downloads/" + name + "/1.0");
        EXPECT_EQ(HiddenFolders(), row.hidden);
    }
}

TEST(PackageBaseFolder, WindowsStylePreferenceIsReadAsADriveFolder)
{
    ASSERT_TRUE(platform::MakeFolders(platform::DriveFolder('e') + "/Packages"));
    // A Windows-style value with a trailing backslash is read as the folder for drive E.
    SetUpdatePreferences(wxS("PkgBaseLocation"), wxS("E:\\Packages\\"));
    EXPECT_EQ(GetPackageDownloadFolder(wxS("QEJ"), wxS("1.0"), false),
              platform::DriveFolder('e') + "/Packages/Downloads/QEJ/1.0");
    EXPECT_EQ(GetUpdatePreference(wxS("PkgBaseLocation")), wxS("E:\\Packages\\"));  // kept as the user wrote it
}

// ---- path tokens -----------------------------------------------------------------------------

TEST(PathTokens, ExpansionOnAClient)
{
    const wxString base = Root() + "/packages";
    ASSERT_TRUE(platform::MakeFolders(base));
    SetUpdatePreferences(wxS("PkgBaseLocation"), base);
    // The tool folder comes back with a trailing separator. Removing its last character lets the
    // expected paths add "/md5sum.exe".
    wxString tools = GetToolFolder();
    tools.RemoveLast();
    const struct {
        wxString path;
        // Tokens expand at the start, after a space, quote or semicolon, and only when followed by
        // a backslash or the end, and they compare with case. Backslashes become slashes, and
        // MANAGE means the base's "resources". A ".." that stays inside the folder is kept. One
        // that leads out, or a "/" form of it, leaves the whole text unexpanded. On a client, the
        // VOMB token alone gives an empty string.
        wxString expanded;
    } table[] = {
        {wxS("VYX_DEPENDENCY_PATH\\md5sum.exe"), tools + "/md5sum.exe"},
        {wxS("C:\\x\\VYX_DEPENDENCY_PATH"), wxS("C:\\x\\VYX_DEPENDENCY_PATH")},
        {wxS("VYX_BASE_PATH\\Apps\\X"), base + "/Apps/X"},
        {wxS("VYX_BASE_PATH"), base},
        {wxS("VYX_MANAGE_PATH\\Tools\\t.exe"), base + "/resources/Tools/t.exe"},
        {wxS("\"VYX_BASE_PATH\\a b\\x.exe\" -s C:\\y"), "\"" + base + "/a b/x.exe\" -s C:\\y"},
        {wxS("cmd /c VYX_BASE_PATH\\setup.exe /quiet"), "cmd /c " + base + "/setup.exe /quiet"},
        {wxS("VYX_BASE_PATH\\a;VYX_MANAGE_PATH\\b"), base + "/a;" + base + "/resources/b"},
        {wxS("VYX_BASE_PATH\\a\\..\\b"), base + "/a/../b"},
        {wxS("VYX_BASE_PATH\\..\\..\\etc\\passwd"), wxS("VYX_BASE_PATH\\..\\..\\etc\\passwd")},
        {wxS("VYX_BASE_PATH\\a\\..\\..\\x"), wxS("VYX_BASE_PATH\\a\\..\\..\\x")},
        {wxS("VYX_BASE_PATH/../x"), wxS("VYX_BASE_PATH/../x")},
        {wxS("VYX_BASE_PATHx\\y"), wxS("VYX_BASE_PATHx\\y")},
        {wxS("VYX_BASE_PATH ..\\x"), wxS("VYX_BASE_PATH ..\\x")},
        {wxS("vyx_base_path\\x"), wxS("vyx_base_path\\x")},
        {wxS("VYX_VOMB_PATH"), wxString()},
        {wxS("VYX_VOMB_PATH\\x"), wxS("VYX_VOMB_PATH\\x")},
        {wxString(), wxString()},
        {wxS("C:\\Program Files\\X"), wxS("C:\\Program Files\\X")},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(Utf8(row.path));
        EXPECT_EQ(GetExpandedPath(row.path), row.expanded);
        // Both expansion functions must agree on every row.
        EXPECT_EQ(ExpandPackagePath(row.path), row.expanded);
    }
    // At least one row must have logged an escape from a token's folder.
    EXPECT_NE(LogText().find("leads out of its folder"), std::string::npos);
}

TEST(PathTokens, MissingPreferencesLeaveTheTokens)
{
    // Without any preferences, both tokens stay unexpanded, and each gets its own error line in
    // the log.
    EXPECT_EQ(GetExpandedPath(wxS("VYX_BASE_PATH\\x")), wxS("VYX_BASE_PATH\\x"));
    EXPECT_EQ(GetExpandedPath(wxS("VYX_MANAGE_PATH\\x")), wxS("VYX_MANAGE_PATH\\x"));
    const std::string log = LogText();
    EXPECT_NE(log.find("Error::GetExpandedPath: PkgBaseLocation attribute missing from preference file."),
              std::string::npos);
    EXPECT_NE(log.find("Error::GetExpandedPath: ManagePkg attribute missing from preference file."), std::string::npos);
    EXPECT_TRUE(GetManageOrServerPath().empty());
}

TEST(PathTokens, ManagePkgFolder)
{
    // The managed package path stays empty until the ManagePkg preference exists and its
    // Windows_User_SW folder holding the default-named folder exists too.
    EXPECT_TRUE(GetManagePackagePath().empty());
    ASSERT_TRUE(platform::MakeFolders(platform::DriveFolder('d') + "/Managed"));
    SetUpdatePreferences(wxS("ManagePkg"), wxS("D:\\Managed"));
    EXPECT_EQ(GetManageOrServerPath(), platform::DriveFolder('d') + "/Managed");
    EXPECT_EQ(GetExpandedPath(wxS("VYX_MANAGE_PATH\\VYX\\x.exe")), platform::DriveFolder('d') + "/Managed/VYX/x.exe");
    EXPECT_TRUE(GetManagePackagePath().empty());  // its Windows_User_SW folder is missing
    const wxString own = platform::DriveFolder('d') + "/Managed/Windows_User_SW/Zarnu Software Manager";
    ASSERT_TRUE(platform::MakeFolders(own));
    EXPECT_EQ(GetManagePackagePath(), own);
}

TEST(PathTokens, ExpansionOnAPrintServer)
{
    // Setting ProgramPath under the server key makes this machine a print server. The manage token
    // then points into the program folder rather than the base.
    SetRegText(wxS("HKEY_LOCAL_MACHINE\\SOFTWARE\\JIV\\SERVER"), wxS("ProgramPath"),
               wxS("C:\\Program Files\\Zarnu Server"));
    // NativePath maps the Windows path to its folder under the test's root.
    const wxString program = platform::NativePath(wxS("C:\\Program Files\\Zarnu Server"));
    EXPECT_EQ(GetManageOrServerPath(), program + "/user_sw");
    EXPECT_EQ(GetExpandedPath(wxS("VYX_MANAGE_PATH\\a")), program + "/user_sw/a");
    EXPECT_EQ(GetExpandedPath(wxS("VYX_VOMB_PATH\\tool.js")),
              program + "/server/httpd/htdocs/kradil/Utilities/tool.js");
    // A VOMB path that climbs out of its folder is left whole, as on a client.
    EXPECT_EQ(GetExpandedPath(wxS("VYX_VOMB_PATH\\..\\..\\..\\x")), wxS("VYX_VOMB_PATH\\..\\..\\..\\x"));
}

// ---- folder and file removal -----------------------------------------------------------------

TEST(RemoveFolder, RootsAreRefused)
{
    // The platform root moves inside this test's root, so that a refusal that failed could
    // only ever reach this test's own folders.
    const wxString outer = Root() + "/outer";
    const wxString inner = outer + "/root";
    Touch(inner + "/c/keep.txt");
    VYX_LOG(Info) << "the logger starts in this test's own root";
    // The current platform root is saved so that it can be put back once the table has run.
    const std::string savedRoot(platform::RootFolder().utf8_str());
    // The environment variable moves the platform root to "inner", so inner and its drive folders
    // become the roots that removal must refuse.
    ASSERT_EQ(::setenv("ZARNU_PLATFORM_ROOT", inner.utf8_str(), 1), 0);
    // The table holds a drive root, the filesystem root, top-level folders that exist or not, the
    // platform root and its drive folder in several spellings, and the folder above the root.
    const wxString table[] = {
        wxS("C:\\"),
        wxS("/"),
        wxS("/usr"),
        wxS("/zarnu-no-such-top-folder"),
        wxS("/zarnu-no-such-top-folder/"),
        inner,
        inner + "/",
        inner + "/c",
        inner + "/./c/",
        outer,
        outer + "/../outer",
    };
    for (const auto& folder : table) {
        SCOPED_TRACE(Utf8(folder));
        // The log's length before the call limits the search to what this row wrote.
        const std::string before = LogText();
        EXPECT_FALSE(JivRemoveDir(folder));
        EXPECT_NE(LogText().find("You possibly asked for removing a root dir. Aborting!", before.size()),
                  std::string::npos);
    }
    ASSERT_EQ(::setenv("ZARNU_PLATFORM_ROOT", savedRoot.c_str(), 1), 0);
    // The refusals left the file under inner's "c" folder in place.
    EXPECT_TRUE(wxFileName::FileExists(inner + "/c/keep.txt"));
}

TEST(RemoveFolder, MissingFolder)
{
    const wxString folder = Root() + "/not-there";
    // A missing folder returns false and logs the path with the reason.
    EXPECT_FALSE(JivRemoveDir(folder));
    EXPECT_NE(LogText().find(Utf8(folder) + " does not exist.  Could not remove directory."), std::string::npos);
}

TEST(RemoveFolder, RemovesInProcessWithoutFollowingLinks)
{
    const wxString folder = Root() + "/work/old";
    const wxString outside = Root() + "/elsewhere";
    Touch(folder + "/a/b/c.txt");
    Touch(folder + "/.hidden");
    Touch(outside + "/precious.txt");
    // A link inside the folder points outside it. Removal must delete the link, the nested files
    // and the hidden file, but never what the link points to.
    ASSERT_EQ(::symlink(outside.utf8_str(), (folder + "/a/link").utf8_str()), 0);
    EXPECT_TRUE(JivRemoveDir(folder));
    EXPECT_FALSE(Exists(folder));
    EXPECT_TRUE(wxFileName::FileExists(outside + "/precious.txt"));

    // A link given as the folder goes away itself; its target stays.
    const wxString link = Root() + "/work/link";
    ASSERT_EQ(::symlink(outside.utf8_str(), link.utf8_str()), 0);
    EXPECT_TRUE(JivRemoveDir(link));
    EXPECT_FALSE(wxFileName::Exists(link, wxFILE_EXISTS_SYMLINK));
    EXPECT_TRUE(wxFileName::FileExists(outside + "/precious.txt"));

    // Windows paths name folders of the root's drives.
    Touch(platform::DriveFolder('c') + "/Work/old/x.txt");
    // The Windows path "C:\\Work\\old" names the folder under drive C's folder. Only "old" goes,
    // and its parent stays.
    EXPECT_TRUE(JivRemoveDir(wxS("C:\\Work\\old")));
    EXPECT_FALSE(Exists(platform::DriveFolder('c') + "/Work/old"));
    EXPECT_TRUE(Exists(platform::DriveFolder('c') + "/Work"));
}

TEST(RemoveFolder, OldExtractFoldersExceptOurOwn)
{
    const wxString extract = GetUserDataFolder() + "/extract";
    // "own" is the name of the executable folder's parent, the extract folder belonging to this
    // run.
    const wxString own = GetParentFolder(GetExecutableFolderPath()).AfterLast('/');
    ASSERT_FALSE(own.empty());
    Touch(extract + "/A/VYX/old.exe");
    Touch(extract + "/B/VYX/old.exe");
    Touch(extract + "/" + own + "/VYX/current.exe");
    Touch(extract + "/C/other.txt");
    Touch(extract + "/.D/VYX/hidden.exe");
    // The folders holding a VYX folder, A and B, are removed. This run's own folder, C without a
    // VYX folder, and hidden .D all stay.
    CleanupOldExtractFolders();
    EXPECT_FALSE(Exists(extract + "/A"));
    EXPECT_FALSE(Exists(extract + "/B"));
    EXPECT_TRUE(Exists(extract + "/" + own + "/VYX/current.exe"));
    EXPECT_TRUE(Exists(extract + "/C/other.txt"));
    EXPECT_TRUE(Exists(extract + "/.D/VYX/hidden.exe"));
}

TEST(RemoveFile, DeletesAndIgnoresWhatIsNotAFile)
{
    const wxString file = Root() + "/downloads/pkg.exe";
    Touch(file);
    // The file is deleted. The second call, on a missing file, must simply return.
    RemoveFileWithRetry(file);
    EXPECT_FALSE(Exists(file));
    RemoveFileWithRetry(file);  // already gone: returns at once
    const wxString folder = Root() + "/downloads/folder";
    ASSERT_TRUE(platform::MakeFolders(folder));
    // A folder is not a file, so it is left untouched.
    RemoveFileWithRetry(folder);
    EXPECT_TRUE(wxFileName::DirExists(folder));
}
