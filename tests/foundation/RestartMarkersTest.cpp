// Restart markers: the reboot batch and its marker in the user data folder, the RunOnce
// and "Reboot" signs in the registry, the install-time file against the last boot (from
// the PowerShell stand-in), and the restart request in the journal.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>
#include <wx/filename.h>

#include "CaseNames.h"
#include "ModelTestHelpers.h"
#include "ProgramFolders.h"
#include "RestartMarkers.h"
#include "TestPaths.h"
#include "TestRoot.h"
#include "WindowsTools.h"
#include "platform/Clock.h"
#include "platform/Facts.h"
#include "platform/Journal.h"
#include "platform/Registry.h"
#include "platform/Root.h"

using modeltest::CreateRegKey;
using modeltest::ReadRegText;
using modeltest::SetRegText;
using zarnu::test::ReadTextFile;
using zarnu::test::Root;
using zarnu::test::WriteTextFile;

namespace {

// The RunOnce keys in both views of both hives; the tests write them directly to arrange the signs
// or to check them.
const wxString kUserRunOnce = wxS("HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce");
const wxString kUserRunOnce32 =
    wxS("HKEY_CURRENT_USER\\SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\RunOnce");
const wxString kMachineRunOnce = wxS("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce");
const wxString kMachineRunOnce32 =
    wxS("HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\RunOnce");
// The company keys that may hold a Reboot value, in the same four places.
const wxString kUserCompany = wxS("HKEY_CURRENT_USER\\SOFTWARE\\Brennholt");
const wxString kUserCompany32 = wxS("HKEY_CURRENT_USER\\SOFTWARE\\Wow6432Node\\Brennholt");
const wxString kMachineCompany = wxS("HKEY_LOCAL_MACHINE\\SOFTWARE\\Brennholt");
const wxString kMachineCompany32 = wxS("HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Brennholt");

std::string Utf8(const wxString& text)
{
    return std::string(text.utf8_str());
}

// The two lines every new batch starts with: echo off, and a delete of the marker file. Both end
// in CRLF.
std::string BatchHead()
{
    return "@echo off\r\ndel /S /Q \"" + Utf8(GetRebootMarkerFilePath()) + "\"\r\n";
}

// False for a missing key as well as a missing value, so removal checks also pass when the whole
// key is gone.
bool HasValue(const wxString& key, const wxString& value)
{
    platform::RegKey k(key);
    return k.Exists() && k.HasValue(value);
}

// Writes a number rather than text, for the cases where the type of Reboot matters.
void SetRegNumber(const wxString& keyPath, const wxString& name, long value)
{
    platform::RegKey key(keyPath);
    ASSERT_TRUE(key.Create(true));
    ASSERT_TRUE(key.SetValue(name, value));
}

}  // namespace

// ---- The reboot batch -----------------------------------------------------------------

TEST(RebootBatch, FirstAppendCreatesBatchAndMarker)
{
    // The first append writes the head, then the line with CRLF, and creates an empty sys_restart
    // marker in the same folder.
    ASSERT_TRUE(AppendToRebootBatchFile(wxS("rd /S /Q \"C:\\Pkg\\Downloads\\HFT\\1.0\";")));
    EXPECT_EQ(GetRebootBatchFilePath(), GetUserDataFolder() + "/vyx_reboot.bat");
    EXPECT_EQ(ReadTextFile(GetRebootBatchFilePath()), BatchHead() + "rd /S /Q \"C:\\Pkg\\Downloads\\HFT\\1.0\";\r\n");
    EXPECT_TRUE(wxFileName::FileExists(GetUserDataFolder() + "/sys_restart"));
    EXPECT_EQ(ReadTextFile(GetRebootMarkerFilePath()), "");
}

TEST(RebootBatch, SameLineIsAddedOnce)
{
    ASSERT_TRUE(AppendToRebootBatchFile(wxS("rmdir \"C:\\a\"")));
    ASSERT_TRUE(AppendToRebootBatchFile(wxS("rmdir \"C:\\b\"")));
    // The repeat of line a is dropped, and lines keep the order in which they first appeared.
    ASSERT_TRUE(AppendToRebootBatchFile(wxS("rmdir \"C:\\a\"")));
    EXPECT_EQ(ReadTextFile(GetRebootBatchFilePath()), BatchHead() + "rmdir \"C:\\a\"\r\nrmdir \"C:\\b\"\r\n");
    // Exact comparison: another case is another line.
    ASSERT_TRUE(AppendToRebootBatchFile(wxS("rmdir \"C:\\A\"")));
    EXPECT_EQ(ReadTextFile(GetRebootBatchFilePath()),
              BatchHead() + "rmdir \"C:\\a\"\r\nrmdir \"C:\\b\"\r\nrmdir \"C:\\A\"\r\n");
}

TEST(RebootBatch, BatchThatRanStartsOver)
{
    ASSERT_TRUE(AppendToRebootBatchFile(wxS("rmdir \"C:\\old\"")));
    // Without the marker the old batch counts as having run.
    ASSERT_TRUE(wxRemoveFile(GetRebootMarkerFilePath()));  // the batch deleted its marker when it ran
    ASSERT_TRUE(AppendToRebootBatchFile(wxS("rmdir \"C:\\new\"")));
    // So the next append starts a fresh batch holding only the new line, and creates the marker
    // again.
    EXPECT_EQ(ReadTextFile(GetRebootBatchFilePath()), BatchHead() + "rmdir \"C:\\new\"\r\n");
    EXPECT_TRUE(wxFileName::FileExists(GetRebootMarkerFilePath()));
}

TEST(RebootBatch, BatchWrittenWithLineFeedsIsReadToo)
{
    // A batch with LF endings and a marker. Line a is found as a duplicate, and the file is
    // rewritten with CRLF endings, keeping its old head.
    ASSERT_TRUE(WriteTextFile(GetRebootBatchFilePath(), "@echo off\ndel /S /Q \"x\"\nrmdir \"C:\\a\"\n"));
    ASSERT_TRUE(WriteTextFile(GetRebootMarkerFilePath(), ""));
    ASSERT_TRUE(AppendToRebootBatchFile(wxS("rmdir \"C:\\a\"")));
    ASSERT_TRUE(AppendToRebootBatchFile(wxS("rmdir \"C:\\b\"")));
    EXPECT_EQ(ReadTextFile(GetRebootBatchFilePath()),
              "@echo off\r\ndel /S /Q \"x\"\r\nrmdir \"C:\\a\"\r\nrmdir \"C:\\b\"\r\n");
}

TEST(RebootBatch, CreateDropsEveryLineButTheFirstTwo)
{
    ASSERT_TRUE(AppendToRebootBatchFile(wxS("rmdir \"C:\\a\"")));
    // Resets the file to the head, dropping every appended line.
    CreateRebootBatchFile();
    EXPECT_EQ(ReadTextFile(GetRebootBatchFilePath()), BatchHead());
}

// A line that could run anything besides its own command never reaches the batch.
TEST(RebootBatch, UnsafeLinesAreRefused)
{
    // Refused: embedded CR or LF; &, | or > outside quotes; a trailing caret; a lone % or a %VAR%
    // reference; an unclosed quote; and an empty line.
    const char* const refused[] = {
        "rd /S /Q \"C:\\a\"\r\ndel /Q C:\\important",
        "rd /S /Q \"C:\\a\"\ncalc",
        "rd /S /Q \"C:\\a\" & calc",
        "rd /S /Q \"C:\\a\" | calc",
        "rd /S /Q \"C:\\a\" > C:\\x",
        "rd /S /Q C:\\a^",
        "rd /S /Q \"C:\\100%\"",
        "rd /S /Q \"C:\\%PATH%\"",
        "rd /S /Q \"C:\\a",
        "",
    };
    for (const char* line : refused) {
        EXPECT_FALSE(IsSafeRebootBatchLine(wxString::FromUTF8(line))) << line;
        EXPECT_FALSE(AppendToRebootBatchFile(wxString::FromUTF8(line))) << line;
    }
    // Refused lines never create the batch file.
    EXPECT_FALSE(wxFileName::FileExists(GetRebootBatchFilePath())) << "nothing was written";

    // Accepted: quoted paths, where & and parentheses inside the quotes are allowed, and %% for a
    // literal percent sign.
    const char* const accepted[] = {
        "rd /S /Q \"C:\\Pkg\\Downloads\\HFT\\1.0\";",
        "rmdir \"C:\\Program Files\\Zarnu\"",
        "rd /S /Q \"C:\\R&D (old)\";",
        "rd /S /Q \"C:\\100%%\";",
    };
    for (const char* line : accepted)
        EXPECT_TRUE(IsSafeRebootBatchLine(wxString::FromUTF8(line))) << line;
}

TEST(RebootBatch, PathsAreQuotedForTheBatch)
{
    // QuoteBatchPath wraps the path in quotes and doubles every %. A path with a quote, with CR or
    // LF, or an empty path is refused, and the output becomes empty, replacing "stale".
    struct Case {
        const char* path;
        bool ok;
        const char* quoted;
    } cases[] = {
        {"C:\\Pkg\\Downloads\\HFT\\1.0", true, "\"C:\\Pkg\\Downloads\\HFT\\1.0\""},
        {"C:\\R&D (old)", true, "\"C:\\R&D (old)\""},
        {"C:\\100%\\x", true, "\"C:\\100%%\\x\""},
        {"C:\\a\"&calc&\"", false, ""},
        {"C:\\a\r\ncalc", false, ""},
        {"", false, ""},
    };
    for (const Case& c : cases) {
        wxString quoted = wxS("stale");
        EXPECT_EQ(QuoteBatchPath(wxString::FromUTF8(c.path), quoted), c.ok) << c.path;
        EXPECT_EQ(Utf8(quoted), c.quoted) << c.path;
        if (c.ok) {
            // Every quoted path, put into an rd line, passes the line check.
            EXPECT_TRUE(IsSafeRebootBatchLine("rd /S /Q " + quoted + ";")) << c.path;
        }
    }
}

// ---- RunOnce values ------------------------------------------------------------------

TEST(RebootRunOnce, RegisterNeedsTheBatch)
{
    CreateRegKey(kUserRunOnce);
    // The key exists but there is no batch, so nothing is registered.
    EXPECT_FALSE(RegisterRebootBatchRunOnce());
    EXPECT_FALSE(HasValue(kUserRunOnce, wxS("vyx_reboot")));
}

TEST(RebootRunOnce, RegisterNeverCreatesTheKey)
{
    ASSERT_TRUE(AppendToRebootBatchFile(wxS("rmdir \"C:\\a\"")));
    // The batch exists but the RunOnce key does not; registration fails rather than creating the
    // key.
    EXPECT_FALSE(RegisterRebootBatchRunOnce());
    EXPECT_FALSE(platform::RegKey(kUserRunOnce).Exists());
}

TEST(RebootRunOnce, RegisterWritesTheBatchPath)
{
    CreateRegKey(kUserRunOnce);
    ASSERT_TRUE(AppendToRebootBatchFile(wxS("rmdir \"C:\\a\"")));
    // With both present, vyx_reboot holds the batch path, and one journal entry records name=path.
    EXPECT_TRUE(RegisterRebootBatchRunOnce());
    EXPECT_EQ(ReadRegText(kUserRunOnce, wxS("vyx_reboot")), GetRebootBatchFilePath());
    const std::vector<std::string> journal = platform::ReadJournal("runonce");
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0], "vyx_reboot=" + Utf8(GetRebootBatchFilePath()));
}

TEST(RebootRunOnce, VuntRebootIsSetOnlyInAnExistingKey)
{
    // Without the key, true is still returned and no key is created. With the key, VUNTReboot=1 is
    // written and journaled.
    EXPECT_TRUE(SetVUNTRebootRunOnceValue());
    EXPECT_FALSE(platform::RegKey(kUserRunOnce).Exists());
    CreateRegKey(kUserRunOnce);
    EXPECT_TRUE(SetVUNTRebootRunOnceValue());
    EXPECT_EQ(ReadRegText(kUserRunOnce, wxS("VUNTReboot")), "1");
    EXPECT_EQ(platform::ReadJournal("runonce"), std::vector<std::string>{"VUNTReboot=1"});
}

// ---- Deleting the installers' signs ---------------------------------------------------------

TEST(RestartSigns, DeletionTakesTheUserSignsAndThe32BitMachineCompanyKey)
{
    // Each case sets its listed values to "1", runs the deletion and checks which values are gone
    // and which stay. Every key is then deleted, so cases don't mix.
    struct Case {
        const char* name;
        std::vector<std::pair<wxString, wxString>> present;  // key, value
        std::vector<std::pair<wxString, wxString>> gone;
        std::vector<std::pair<wxString, wxString>> kept;
    } cases[] = {
        {"user native signs",
         {{kUserCompany, "Reboot"},
          {kUserRunOnce, "VUNTReboot"},
          {kUserCompany32, "Reboot"},
          {kUserRunOnce32, "VUNTReboot"}},
         {{kUserCompany, "Reboot"}, {kUserRunOnce, "VUNTReboot"}},
         {{kUserCompany32, "Reboot"}, {kUserRunOnce32, "VUNTReboot"}}},
        {"32-bit signs when the native keys lack them",
         {{kUserCompany, "Other"},
          {kUserCompany32, "Reboot"},
          {kMachineCompany32, "Reboot"},
          {kUserRunOnce, "Other"},
          {kUserRunOnce32, "VUNTReboot"}},
         {{kUserCompany32, "Reboot"}, {kMachineCompany32, "Reboot"}, {kUserRunOnce32, "VUNTReboot"}},
         {{kUserCompany, "Other"}, {kUserRunOnce, "Other"}}},
        // Without a native user key the user's 32-bit key is the user key: the machine's
        // 32-bit key is then left alone.
        {"only 32-bit keys",
         {{kUserCompany32, "Reboot"}, {kMachineCompany32, "Reboot"}},
         {{kUserCompany32, "Reboot"}},
         {{kMachineCompany32, "Reboot"}}},
        {"machine native keys are never changed",
         {{kMachineCompany, "Reboot"}, {kMachineRunOnce, "VUNTReboot"}, {kMachineRunOnce32, "VUNTReboot"}},
         {},
         {{kMachineCompany, "Reboot"}, {kMachineRunOnce, "VUNTReboot"}, {kMachineRunOnce32, "VUNTReboot"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& kv : c.present)
            SetRegText(kv.first, kv.second, wxS("1"));
        // In the first case the native user keys hold the signs, so only they go. In the second
        // the native keys lack them, so the user's 32-bit signs and the 32-bit machine company
        // Reboot go.
        EXPECT_TRUE(DeleteVUNTRebootKeyIfPresent());
        for (const auto& kv : c.gone)
            EXPECT_FALSE(HasValue(kv.first, kv.second)) << Utf8(kv.first);
        for (const auto& kv : c.kept)
            EXPECT_TRUE(HasValue(kv.first, kv.second)) << Utf8(kv.first);
        for (const wxString& key : {kUserCompany, kUserCompany32, kMachineCompany, kMachineCompany32, kUserRunOnce,
                                    kUserRunOnce32, kMachineRunOnce, kMachineRunOnce32})
            platform::RegKey(key).DeleteSelf();
    }
}

TEST(RestartSigns, DeletionWithoutSignsSucceeds)
{
    // With no keys at all, deletion still returns true.
    EXPECT_TRUE(DeleteVUNTRebootKeyIfPresent());
}

// ---- Is a restart pending? -------------------------------------------------------------

namespace {

// arrange writes the registry before the check runs, and pending is the expected answer.
struct PendingCase {
    const char* name;
    std::function<void()> arrange;
    bool pending;
};

void PrintTo(const PendingCase& c, std::ostream* os)
{
    *os << c.name;
}

class RestartPendingTest : public ::testing::TestWithParam<PendingCase> {};

TEST_P(RestartPendingTest, Decides)
{
    GetParam().arrange();
    EXPECT_EQ(CheckIfSystemRestartRequired(), GetParam().pending);
}

// A Reboot of text 1 or number 1 is pending on its own. Any VUNTReboot in a RunOnce key counts,
// even an empty one, while other RunOnce values don't count.
INSTANTIATE_TEST_SUITE_P(
    Signs, RestartPendingTest,
    ::testing::Values(PendingCase{"Nothing", [] {}, false},
                      PendingCase{"UserRebootText1", [] { SetRegText(kUserCompany, "Reboot", "1"); }, true},
                      PendingCase{"UserRebootNumber1", [] { SetRegNumber(kUserCompany, "Reboot", 1); }, true},
                      PendingCase{"RebootNumber0LetsRunOnceDecide",
                                  [] {
                                      // A number 0 does not decide: the RunOnce sign makes the
                                      // restart pending.
                                      SetRegNumber(kUserCompany, "Reboot", 0);
                                      SetRegText(kUserRunOnce, "VUNTReboot", "x");
                                  },
                                  true},
                      PendingCase{"RebootNumber0Alone", [] { SetRegNumber(kUserCompany, "Reboot", 0); }, false},
                      PendingCase{"RebootText0Decides",
                                  [] {
                                      // A text 0 decides, and the RunOnce sign is ignored.
                                      SetRegText(kUserCompany, "Reboot", "0");
                                      SetRegText(kUserRunOnce, "VUNTReboot", "1");
                                  },
                                  false},
                      PendingCase{"UserValueWinsOverMachineValue",
                                  [] {
                                      // The user's 0 is read first and settles it, so the
                                      // machine's 1 does not count.
                                      SetRegText(kUserCompany, "Reboot", "0");
                                      SetRegText(kMachineCompany, "Reboot", "1");
                                  },
                                  false},
                      PendingCase{"MachineReboot", [] { SetRegText(kMachineCompany, "Reboot", "1"); }, true},
                      PendingCase{"Empty32BitUserValueFallsToThe32BitMachineValue",
                                  [] {
                                      SetRegText(kUserCompany, "Other", "x");
                                      SetRegText(kMachineCompany, "Other", "x");
                                      // The native keys exist without Reboot, so the empty 32-bit
                                      // user value lets the 32-bit machine value decide.
                                      SetRegText(kUserCompany32, "Reboot", "");
                                      SetRegText(kMachineCompany32, "Reboot", "1");
                                  },
                                  true},
                      PendingCase{"Only32BitKeysTheUserValueDecides",
                                  [] {
                                      // Without a native user key, the 32-bit user key acts as the
                                      // user key, and its empty value leaves the restart not
                                      // pending.
                                      SetRegText(kUserCompany32, "Reboot", "");
                                      SetRegText(kMachineCompany32, "Reboot", "1");
                                  },
                                  false},
                      PendingCase{"OnlyVuntRebootInThe32BitMachineRunOnce",
                                  [] { SetRegText(kMachineRunOnce32, "VUNTReboot", "whatever"); }, true},
                      PendingCase{"VuntRebootInTheUserRunOnce", [] { SetRegText(kUserRunOnce, "VUNTReboot", ""); },
                                  true},
                      PendingCase{"OtherRunOnceValues", [] { SetRegText(kUserRunOnce, "vyx_reboot", "x"); }, false}),
    [](const auto& info) { return zarnu::test::CaseName(info.index, {info.param.name}); });

}  // namespace

// ---- The install-time file against the last boot ------------------------------------------

namespace {

class RebootInstallTimeTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(zarnu::test::InstallWindowsTools()); }

    // Sets the reported boot time and administrator state as facts, then writes the install-time
    // file's text.
    static void Arrange(const std::string& installLine, const std::string& bootTime, bool admin)
    {
        ASSERT_TRUE(platform::SetFact("last_boot_time", Json::Value(bootTime)));
        ASSERT_TRUE(platform::SetFact("is_admin", Json::Value(admin)));
        ASSERT_TRUE(WriteTextFile(GetInstallTimeFilePath(), installLine));
    }

    static bool FileKept() { return wxFileName::FileExists(GetInstallTimeFilePath()); }
};

}  // namespace

TEST_F(RebootInstallTimeTest, FileLiesInTheAllUsersFolder)
{
    EXPECT_EQ(GetInstallTimeFilePath(),
              platform::KnownFolderPath(platform::KnownFolder::CommonAppData) + "/jivApps/zarnuapp_install_time");
}

TEST_F(RebootInstallTimeTest, BootBeforeTheInstallationNeedsARestart)
{
    // Install at 14:03, boot at 14:00. The first line is trimmed and parsed and the later lines
    // are ignored. The boot came first, so a restart is needed, the file stays and the overall
    // check agrees.
    Arrange("  2024-05-17-14-03  \r\nanything\r\n", "20240517140000", true);
    EXPECT_TRUE(IsRebootRequiredCheckInstallTime());
    EXPECT_TRUE(FileKept());
    EXPECT_TRUE(CheckIfSystemRestartRequired());
}

TEST_F(RebootInstallTimeTest, BootAtTheInstallationTimeDeletesTheFileForAnAdministrator)
{
    // A boot at 14:03:00, the install minute itself, needs no restart, and an administrator
    // deletes the file.
    Arrange("2024-05-17-14-03\n", "20240517140300", true);
    EXPECT_FALSE(IsRebootRequiredCheckInstallTime());
    EXPECT_FALSE(FileKept());
}

TEST_F(RebootInstallTimeTest, NonAdministratorKeepsTheFile)
{
    // A boot a day later needs no restart, but without administrator rights the file stays.
    Arrange("2024-05-17-14-03", "20240518090000", false);
    EXPECT_FALSE(IsRebootRequiredCheckInstallTime());
    EXPECT_TRUE(FileKept());
}

TEST_F(RebootInstallTimeTest, UnparsableInstallTimeIsDeletedByAnAdministrator)
{
    // Unparsable text means no restart, and an administrator removes the file.
    Arrange("yesterday", "20240517140000", true);
    EXPECT_FALSE(IsRebootRequiredCheckInstallTime());
    EXPECT_FALSE(FileKept());
}

TEST_F(RebootInstallTimeTest, UnknownBootTimeKeepsTheFile)
{
    // A boot time that cannot be read gives no restart and leaves the file in place.
    Arrange("2024-05-17-14-03", "not a time", true);
    EXPECT_FALSE(IsRebootRequiredCheckInstallTime());
    EXPECT_TRUE(FileKept());
}

TEST_F(RebootInstallTimeTest, NoFileNoRestart)
{
    // No install-time file means no restart.
    ASSERT_TRUE(platform::SetFact("last_boot_time", Json::Value("20240517140000")));
    EXPECT_FALSE(IsRebootRequiredCheckInstallTime());
}

TEST(RestartRequest, IsRecordedInTheJournal)
{
    // A request that is not refused returns true and journals "restart".
    EXPECT_TRUE(RebootSystem());
    EXPECT_EQ(platform::ReadJournal("reboot"), std::vector<std::string>{"restart"});
}

TEST_F(RebootInstallTimeTest, ARestartRequestedAfterAnInstallationEndsThePendingRestart)
{
    // With the clock at 14:03 and the boot at 08:00, RecordRestartPending leaves a restart
    // pending, even over the empty file.
    platform::SetClock(wxDateTime(17, wxDateTime::May, 2024, 14, 3, 0));
    Arrange("", "20240517080000", true);
    ASSERT_TRUE(RecordRestartPending());
    EXPECT_TRUE(IsRebootRequiredCheckInstallTime());
    // A restart requested at 14:20 ends it: the check turns false and the file is gone.
    platform::SetClock(wxDateTime(17, wxDateTime::May, 2024, 14, 20, 0));
    ASSERT_TRUE(RebootSystem());
    EXPECT_FALSE(IsRebootRequiredCheckInstallTime());
    EXPECT_FALSE(FileKept());
    // Restores the real clock for later tests.
    platform::ResetClock();
}

TEST(RestartRequest, RefusedRequestIsReported)
{
    // A refused request returns false and journals nothing.
    ASSERT_TRUE(platform::SetFact("reboot_refused", Json::Value(true)));
    EXPECT_FALSE(RebootSystem());
    EXPECT_TRUE(platform::ReadJournal("reboot").empty());
}
