// The usage-consent file in the companion's folder of the all-users application data, the
// companion's installation, and the start of the analytics library (whose stand-in
// journals its calls).
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/dir.h>
#include <wx/filename.h>

#include "AnalyticsConsent.h"
#include "Logger.h"
#include "ModelTestHelpers.h"
#include "TestPaths.h"
#include "TestRoot.h"
#include "platform/Files.h"
#include "platform/Journal.h"
#include "platform/Root.h"

using modeltest::SetRegText;
using zarnu::test::ReadTextFile;
using zarnu::test::Root;
using zarnu::test::WriteTextFile;

namespace {

// All paths below are built from the all-users data folder, so a test that makes this lookup fail
// changes every one of them.
wxString CommonAppData()
{
    return platform::KnownFolderPath(platform::KnownFolder::CommonAppData);
}
wxString CompanionFolder()
{
    return CommonAppData() + "/jivQORM";
}
wxString ConsentFile()
{
    return CompanionFolder() + "/wxWidgets.conf.json";
}

// ASSERT inside a void helper only returns from the helper, so a test calling it goes on even when
// the folder could not be made.
void MakeCompanionFolder()
{
    ASSERT_TRUE(platform::MakeFolders(CompanionFolder()));
}

}  // namespace

TEST(ManagerUsageConsent, FilesLieInTheCompanionFolder)
{
    // Asking for the paths only joins strings; the folder check below shows that no folder is
    // created as a side effect.
    EXPECT_EQ(GetQormDataFolder(), CompanionFolder());
    EXPECT_EQ(GetQormAnalyticsFlagFilePath(), ConsentFile());
    EXPECT_FALSE(wxFileName::DirExists(CompanionFolder())) << "asking creates nothing";
}

// With the companion folder absent, enabling creates neither the folder nor the file, and consent
// stays off.
TEST(ManagerUsageConsent, EnablingWithoutTheCompanionFolderLeavesNothingBehind)
{
    ToggleJIVQormAnalyticsFlag(true);
    EXPECT_FALSE(wxFileName::DirExists(CompanionFolder()));
    EXPECT_FALSE(QormAnalyticsFlagFileExists());
    EXPECT_FALSE(IsQormAnalyticsFlagEnabled());
}

TEST(ManagerUsageConsent, ChoicesAreStoredAsOneLineForTheCrashReportSender)
{
    MakeCompanionFolder();
    ToggleJIVQormAnalyticsFlag(true);
    EXPECT_TRUE(QormAnalyticsFlagFileExists());
    // The flag is written as a single line ending in CR LF; the test compares the exact bytes.
    EXPECT_EQ(ReadTextFile(ConsentFile()), "{\"enabled\":true}\r\n");
    EXPECT_TRUE(IsQormAnalyticsFlagEnabled());

    ToggleJIVQormAnalyticsFlag(false);
    EXPECT_EQ(ReadTextFile(ConsentFile()), "{\"enabled\":false}\r\n");
    EXPECT_FALSE(IsQormAnalyticsFlagEnabled());

    ToggleJIVQormAnalyticsFlag(true);
    EXPECT_EQ(ReadTextFile(ConsentFile()), "{\"enabled\":true}\r\n");
    // Replaced whole, never through a half-written file: no temporary file stays behind.
    wxArrayString files;
    // GetAllFiles also walks subfolders, so a count of one means the consent file is the only file
    // left anywhere under the folder.
    wxDir::GetAllFiles(CompanionFolder(), &files);
    EXPECT_EQ(files.size(), 1u);
}

TEST(ManagerUsageConsent, WithdrawingWithoutAFileCreatesNone)
{
    MakeCompanionFolder();
    // Withdrawing consent when no file exists leaves the folder empty instead of writing a false
    // flag.
    ToggleJIVQormAnalyticsFlag(false);
    EXPECT_FALSE(QormAnalyticsFlagFileExists());
    EXPECT_FALSE(IsQormAnalyticsFlagEnabled());
}

TEST(ManagerUsageConsent, ConsentFileIsReadLineByLine)
{
    // The rows show the reading rule. Consent holds when a single line contains both the quoted
    // key and the word true, matched case-sensitively, wherever they stand on that line. A file
    // with a byte-order mark is converted before matching.
    struct Case {
        const char* name;
        std::string bytes;
        bool consent;
    } cases[] = {
        {"written by us", "{\"enabled\":true}\r\n", true},
        {"blank after the colon", "{\"enabled\": true}\r\n", true},
        {"true of another member", "{\"x\":true,\"enabled\":false}", true},
        {"third line", "{}\r\n# note\n{\"enabled\":true}", true},
        {"no consent", "{\"enabled\":false}\r\n", false},
        {"other case", "{\"Enabled\":TRUE}\r\n", false},
        {"parts on two lines", "{\"enabled\":\n true}", false},
        {"empty", "", false},
        {"UTF-16 with byte-order mark", std::string("\xFF\xFE{\0\"\0e\0n\0a\0b\0l\0e\0d\0\"\0:\0t\0r\0u\0e\0}\0", 34),
         true},
    };
    MakeCompanionFolder();
    for (const Case& c : cases) {
        // Each row overwrites the same file, so no earlier row can affect a later one.
        ASSERT_TRUE(WriteTextFile(ConsentFile(), c.bytes));
        EXPECT_EQ(IsQormAnalyticsFlagEnabled(), c.consent) << c.name;
    }
}

TEST(ManagerUsageConsent, FolderInPlaceOfTheFileIsNoConsent)
{
    // MakeFolders on the file's own path leaves a folder where the consent file should be.
    ASSERT_TRUE(platform::MakeFolders(ConsentFile()));
    EXPECT_FALSE(QormAnalyticsFlagFileExists());
    EXPECT_FALSE(IsQormAnalyticsFlagEnabled());
    ToggleJIVQormAnalyticsFlag(true);  // cannot replace a folder: logged, nothing breaks
    EXPECT_TRUE(wxFileName::DirExists(ConsentFile()));
    // The failure is reported only through the log, so the test searches the current log file for
    // the message.
    EXPECT_NE(
        ReadTextFile(Logger::GetInstance().GetCurrentLogFilePath()).find("Failed to open wxWidgets.conf.json file"),
        std::string::npos);
}

TEST(ManagerUsageConsent, UnknownAllUsersFolderMeansNoConsent)
{
    MakeCompanionFolder();
    ASSERT_TRUE(WriteTextFile(ConsentFile(), "{\"enabled\":true}\r\n"));
    // While the lookup fails, the data folder path is empty and the existing true flag is not
    // read.
    platform::SetKnownFolderFailure(platform::KnownFolder::CommonAppData, true);
    EXPECT_TRUE(GetQormDataFolder().empty());
    EXPECT_FALSE(QormAnalyticsFlagFileExists());
    EXPECT_FALSE(IsQormAnalyticsFlagEnabled());
    // The withdrawal cannot reach the file, so it is skipped. Restoring the lookup before reading
    // the file shows the flag still says true.
    ToggleJIVQormAnalyticsFlag(false);
    platform::SetKnownFolderFailure(platform::KnownFolder::CommonAppData, false);
    EXPECT_EQ(ReadTextFile(ConsentFile()), "{\"enabled\":true}\r\n");
}

TEST(ManagerUsageConsent, CompanionInstallation)
{
    // With no registry value, the install path is empty and the companion counts as not installed.
    EXPECT_TRUE(GetQormInstallPath().empty());
    EXPECT_FALSE(IsQormAppInstalled());

    // The older key names the folder; the program is not there yet.
    SetRegText(wxS("HKEY_LOCAL_MACHINE\\SOFTWARE\\Brennholt\\jiv_QORM"), wxS("InstallPath"), wxS("C:\\Old\\jivQORM"));
    EXPECT_EQ(GetQormInstallPath(), "C:\\Old\\jivQORM");
    // A path from the registry alone is not enough to count as installed; the executable must
    // exist in that folder.
    EXPECT_FALSE(IsQormAppInstalled());

    // The current key wins.
    SetRegText(wxS("HKEY_LOCAL_MACHINE\\SOFTWARE\\JIV\\jivQORM"), wxS("InstallPath"),
               wxS("C:\\Program Files\\JIV\\jivQORM"));
    EXPECT_EQ(GetQormInstallPath(), "C:\\Program Files\\JIV\\jivQORM");
    // The executable is written at the native form of the registry path; its content does not
    // matter, only that the file exists.
    ASSERT_TRUE(WriteTextFile(platform::NativePath(wxS("C:\\Program Files\\JIV\\jivQORM\\jivQORM.exe")), "MZ"));
    EXPECT_TRUE(IsQormAppInstalled());
}

// ---- The analytics library ------------------------------------------------------------

TEST(RUZAnalyticsStart, CallsTheLibraryAndMakesItsWorkingFolder)
{
    // The journal records the library calls in order: initialise, enable, then app info carrying
    // the product version and the language given here.
    initRUZAnalytics(wxS("de_DE"));
    const std::vector<std::string> calls = platform::ReadJournal("ruz_analytics");
    const std::vector<std::string> expected = {
        "Initialize",
        "SetAnalyticsEnabled true",
        "SetAppInfo name=JIV-ZarnuSoftwareManager version=7.2.0.13 language=de_DE",
    };
    EXPECT_EQ(calls, expected);
    // The start also creates a working folder under the companion folder and logs its path.
    EXPECT_TRUE(wxFileName::DirExists(CompanionFolder() + "/RUZServer"));
    EXPECT_NE(ReadTextFile(Logger::GetInstance().GetCurrentLogFilePath())
                  .find("RUZ Analytics path  : " + std::string((CompanionFolder() + "/RUZServer").utf8_str())),
              std::string::npos);
}

TEST(RUZAnalyticsStart, ExistingWorkingFolderIsLeftAsItIs)
{
    // Writing a file creates the working folder first, so the start finds the folder already
    // there.
    ASSERT_TRUE(WriteTextFile(CompanionFolder() + "/RUZServer/state.db", "kept"));
    initRUZAnalytics(wxS("en_US"));
    EXPECT_EQ(ReadTextFile(CompanionFolder() + "/RUZServer/state.db"), "kept");
    // The same three calls are made whether or not the folder already existed.
    EXPECT_EQ(platform::ReadJournal("ruz_analytics").size(), 3u);
}

TEST(RUZAnalyticsStart, UnknownAllUsersFolderStillStartsTheLibrary)
{
    // The lookup failure lasts only for the start, so the check below looks in the normal folder
    // and finds nothing created there.
    platform::SetKnownFolderFailure(platform::KnownFolder::CommonAppData, true);
    initRUZAnalytics(wxS("en_US"));
    platform::SetKnownFolderFailure(platform::KnownFolder::CommonAppData, false);
    EXPECT_EQ(platform::ReadJournal("ruz_analytics").size(), 3u);
    EXPECT_FALSE(wxFileName::DirExists(CompanionFolder() + "/RUZServer"));
    EXPECT_NE(ReadTextFile(Logger::GetInstance().GetCurrentLogFilePath())
                  .find("RuzAnalytics does not exists and Vyx failed to create it"),
              std::string::npos);
}

TEST(RUZAnalyticsStart, ButtonActionsReachTheLibraryAsUtf8)
{
    wxArrayString events;
    events.push_back(wxS("started"));
    events.push_back(wxString::FromUTF8("Gr\xC3\xBC\xC3\x9F"
                                        "e"));
    // The events reach the library joined by "|", with non-ASCII text passed through as UTF-8
    // bytes.
    ReportRUZButtonAction(wxS("ZarnuAccount"), events);
    EXPECT_EQ(platform::ReadJournal("ruz_analytics"),
              std::vector<std::string>{"ButtonAction category=ZarnuAccount events=started|Gr\xC3\xBC\xC3\x9F"
                                       "e"});
}
