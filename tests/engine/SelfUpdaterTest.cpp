// The self-update start: the helper's command line, a real detached helper, the exit
// request posted to a real event handler, and the stand-in helper replacing a manager
// stand-in in an application folder of the root.
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <wx/dir.h>
#include <wx/event.h>
#include <wx/filefn.h>
#include <wx/filename.h>

#include "AnotherAccount.h"
#include "PlantedPaths.h"
#include "MetadataSignature.h"
#include "MetadataSigning.h"
#include "NurvStandIn.h"
#include "PreferenceFiles.h"
#include "ProgramSettings.h"
#include "ProgramFolders.h"
#include "ScratchMount.h"
#include "UIConstants.h"
#include "TestPaths.h"
#include "TestRoot.h"
#include "WEJIds.h"
#include "WEJSelfUpdater.h"
#include "platform/Files.h"
#include "platform/Journal.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "platform/Root.h"

using platform::RegKey;
using zarnu::test::ReadTextFile;
using zarnu::test::Root;
using zarnu::test::WriteTextFile;

namespace {

const wxString kKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Brennholt\\Zarnu Software Manager";
const wxString kExe = "Zarnu Software Manager.exe";

bool WriteScript(const wxString& path, const std::string& text)
{
    return platform::MakeFolders(wxFileName(path).GetPath()) && WriteTextFile(path, text) &&
           wxFileName(path).SetPermissions(wxPOSIX_USER_READ | wxPOSIX_USER_WRITE | wxPOSIX_USER_EXECUTE);
}

// A window stand-in that counts the exit requests it receives.
struct Window : wxEvtHandler {
    int exits = 0;
    Window()
    {
        Bind(
            wxEVT_MENU, [this](wxCommandEvent&) { ++exits; }, ID_EXIT_APPLICATION);
    }
};

class SelfUpdaterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_download = Root() + "/dl/Zarnu Software Manager/7.3.0.1";
        m_work = Root() + "/work";
        ASSERT_TRUE(WriteScript(m_download + "/" + kExe, "#!/bin/sh\necho new\n"));
        ASSERT_TRUE(platform::MakeFolders(m_work));
        SetSelfUpdateWorkingFolderForTesting(m_work);
    }

    // A helper that records its arguments, one a line, and ends.
    void InstallRecordingHelper()
    {
        ASSERT_TRUE(WriteScript(
            m_work + "/updater_lib/Win/JivUpdateHelper.exe",
            "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$ZARNU_PLATFORM_ROOT/helper-args.tmp\"\n"
            "mv \"$ZARNU_PLATFORM_ROOT/helper-args.tmp\" \"$ZARNU_PLATFORM_ROOT/helper-args\"\n"));
    }

    std::string WaitForHelperArgs()
    {
        const wxString file = Root() + "/helper-args";
        zarnu::test::RunEventLoopUntil([&] { return wxFileName::FileExists(file); }, 20000);
        return ReadTextFile(file);
    }

    // The helper's arguments, one each.
    std::vector<std::string> HelperArgs()
    {
        std::vector<std::string> args;
        std::string text = WaitForHelperArgs();
        for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n')) {
            args.push_back(text.substr(0, end));
            text.erase(0, end + 1);
        }
        return args;
    }

    // Where the copies handed to the helper are made: the user's data folder.
    static std::string HandOverFolderPrefix() { return std::string(GetUserDataFolder().utf8_str()) + "/self-update-"; }

    wxString m_download;
    wxString m_work;
};

TEST_F(SelfUpdaterTest, CommandLineHasTheHelpersFixedShape)
{
    EXPECT_EQ(SelfUpdater::BuildCommandLine(4321, "/r/dl", "/r/app", ""),
              "updater_lib\\Win\\JivUpdateHelper.exe -update  4321  \"/r/dl/Zarnu Software Manager.exe\" "
              "\"/r/app/Zarnu Software Manager.exe\" 7.2.0.13 ");
    EXPECT_TRUE(SelfUpdater::BuildCommandLine(1, "/a", "/b", "-noflags").EndsWith(" 7.2.0.13 -noflags"));
}

TEST_F(SelfUpdaterTest, FoldersFromOutsideStayOneArgumentEach)
{
    const wxString hostile = "/r/x\" -evil \"y\\";
    const auto args = platform::SplitCommandLine(SelfUpdater::BuildCommandLine(7, hostile, "/r/app\\", ""));
    ASSERT_EQ(args.size(), 6u);
    EXPECT_EQ(args[1], "-update");
    EXPECT_EQ(args[2], "7");
    EXPECT_EQ(args[3], hostile + "/" + kExe);
    EXPECT_EQ(args[4], "/r/app\\/" + kExe);
    EXPECT_EQ(args[5], "7.2.0.13");
}

TEST_F(SelfUpdaterTest, StartsTheHelperDetachedAndAsksTheWindowToExit)
{
    InstallRecordingHelper();
    const wxString app = Root() + "/c/Program Files/Zarnu/Zarnu Software Manager";
    RegKey key(kKey);
    ASSERT_TRUE(key.Create(true));
    key.SetValue("InstallPath", app);

    Window window;
    SelfUpdater updater(&window);
    ASSERT_TRUE(updater.InitiateSelfUpdate(m_download, 0, ""));
    EXPECT_TRUE(zarnu::test::RunEventLoopUntil([&] { return window.exits == 1; }));
    EXPECT_TRUE(wxFileName::DirExists(app));  // created for the helper
    // The new executable is handed over as the copy that was checked, in a folder of its own.
    const std::vector<std::string> args = HelperArgs();
    ASSERT_EQ(args.size(), 5u);
    EXPECT_EQ(args[0], "-update");
    EXPECT_EQ(args[1], std::to_string(::getpid()));
    EXPECT_EQ(args[2].rfind(HandOverFolderPrefix(), 0), 0u) << args[2];
    EXPECT_EQ(ReadTextFile(wxString::FromUTF8(args[2])), ReadTextFile(m_download + "/" + kExe));
    EXPECT_EQ(args[3], std::string((app + "/" + kExe).utf8_str()));
    EXPECT_EQ(args[4], "7.2.0.13");
}

TEST_F(SelfUpdaterTest, WithoutManagerKeyTheTargetIsVyxSuInTemp)
{
    InstallRecordingHelper();
    const wxString target = platform::KnownFolderPath(platform::KnownFolder::Temp) + "/VYX_SU";
    ASSERT_FALSE(wxFileName::DirExists(target));
    Window window;
    ASSERT_TRUE(SelfUpdater(&window).InitiateSelfUpdate(m_download, 0, "-noflags"));
    EXPECT_TRUE(wxFileName::DirExists(target));
    const std::string args = WaitForHelperArgs();
    EXPECT_NE(args.find(std::string((target + "/" + kExe).utf8_str()) + "\n7.2.0.13\n-noflags\n"), std::string::npos)
        << args;
}

TEST_F(SelfUpdaterTest, FailuresReturnFalseAndDoNotAskForExit)
{
    struct Case {
        const char* name;
        bool helper;
        bool newExecutable;
    } cases[] = {{"helper missing", false, true}, {"new executable missing", true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wxFileName::Rmdir(m_work + "/updater_lib", wxPATH_RMDIR_RECURSIVE);
        if (c.helper)
            InstallRecordingHelper();
        const wxString folder = c.newExecutable ? m_download : Root() + "/empty";
        Window window;
        EXPECT_FALSE(SelfUpdater(&window).InitiateSelfUpdate(folder, 0, ""));
        zarnu::test::RunEventLoopFor(200);
        EXPECT_EQ(window.exits, 0);
        EXPECT_FALSE(wxFileName::FileExists(Root() + "/helper-args"));
    }
}

// The version and the pending operations change only once the helper runs: a start
// that fails (no new executable, or no helper) leaves both as they were.
TEST_F(SelfUpdaterTest, StartSelfUpdateRecordsVersionAndDropsPendingFileOnlyOnceTheHelperRuns)
{
    struct Case {
        const char* name;
        bool helper;
        bool newExecutable;
        bool started;
    } cases[] = {{"new executable missing", true, false, false},
                 {"helper missing", false, true, false},
                 {"helper started", true, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wxFileName::Rmdir(m_work + "/updater_lib", wxPATH_RMDIR_RECURSIVE);
        if (c.helper)
            InstallRecordingHelper();
        RegKey key(kKey);
        ASSERT_TRUE(key.Create(true));
        key.SetValue("version", "6.0.0.0");
        ASSERT_TRUE(WriteTextFile(GetSelfUpdateStateFilePath(), "Product:1\n"));
        Window window;
        const wxString folder = c.newExecutable ? m_download : Root() + "/empty";
        EXPECT_EQ(SelfUpdater(&window).StartSelfUpdate(folder, "6.5.0.0", 5), c.started);
        wxString version;
        key.QueryValue("version", version);
        EXPECT_EQ(version, c.started ? "6.5.0.0" : "6.0.0.0");
        EXPECT_EQ(wxFileName::FileExists(GetSelfUpdateStateFilePath()), !c.started);
        zarnu::test::RunEventLoopUntil([&] { return window.exits > 0; }, c.started ? 5000 : 200);
        EXPECT_EQ(window.exits, c.started ? 1 : 0);
        if (c.started) {
            EXPECT_NE(WaitForHelperArgs().find("7.2.0.13\n-noflags\n"), std::string::npos);
        }
    }
}

// The hand-over runs only the new executable that its offer signed: with signatures
// required it needs the signed SHA-256, and a file that differs from the SHA-256 given is
// refused for that cause, whether signatures are required or not. A refused one starts no
// helper and asks for no exit. The managed-package folder's executable comes with no
// signed SHA-256 at all: with signatures required it is not handed over, and the version
// recorded stays.
TEST_F(SelfUpdaterTest, HandOverTakesOnlyTheExecutableItsOfferSigned)
{
    const zarnu::test::SigningKey vendor("vendor");
    const std::string genuine = Sha256Hex(ReadTextFile(m_download + "/" + kExe));
    const std::string other = Sha256Hex("another program");
    struct Case {
        const char* name;
        bool signaturesRequired;
        std::string sha256;  // of the offer; empty: none given
        MetadataRefusal refusal;
    };
    const std::vector<Case> cases = {
        {"unsigned offer without a SHA-256, as before", false, "", MetadataRefusal::None},
        {"unsigned offer with the file's SHA-256", false, genuine, MetadataRefusal::None},
        {"unsigned offer with another file's SHA-256", false, other, MetadataRefusal::DigestMismatch},
        {"signed offer of this file", true, genuine, MetadataRefusal::None},
        {"signed offer of another file", true, other, MetadataRefusal::DigestMismatch},
        {"signatures required, no signed SHA-256", true, "", MetadataRefusal::SignatureMissing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink((Root() + "/helper-args").utf8_str());
        InstallRecordingHelper();
        Json::Value settings(Json::objectValue);
        if (c.signaturesRequired)
            settings["metadataSigningKeys"] = vendor.SettingEntry();
        ASSERT_TRUE(WriteTextFile(Root() + "/settings.json", zarnu::test::ToJsonText(settings)));
        SetProgramSettingsFileForTesting(Root() + "/settings.json");

        Window window;
        SelfUpdater updater(&window);
        updater.SetExpectedSha256(wxString::FromUTF8(c.sha256));
        const bool started = updater.InitiateSelfUpdate(m_download, 0, "");
        EXPECT_EQ(started, c.refusal == MetadataRefusal::None);
        EXPECT_EQ(MetadataRefusalName(updater.Refusal()), std::string(MetadataRefusalName(c.refusal)));
        zarnu::test::RunEventLoopUntil([&] { return window.exits > 0; }, started ? 5000 : 200);
        EXPECT_EQ(window.exits, started ? 1 : 0);
        if (started) {
            EXPECT_FALSE(WaitForHelperArgs().empty());
        } else {
            EXPECT_FALSE(wxFileName::FileExists(Root() + "/helper-args")) << "no helper runs a refused executable";
        }
    }

    RegKey key(kKey);
    ASSERT_TRUE(key.Create(true));
    key.SetValue("version", "6.0.0.0");
    Window window;
    SelfUpdater managed(&window);
    EXPECT_FALSE(managed.StartSelfUpdate(m_download, "6.5.0.0", 5));
    EXPECT_EQ(managed.Refusal(), MetadataRefusal::SignatureMissing);
    wxString version;
    key.QueryValue("version", version);
    EXPECT_EQ(version, "6.0.0.0");
    zarnu::test::RunEventLoopFor(200);
    EXPECT_EQ(window.exits, 0);
    EXPECT_FALSE(wxFileName::FileExists(Root() + "/helper-args"));
    SetProgramSettingsFileForTesting(wxString());
}

TEST_F(SelfUpdaterTest, ArgumentsKeepEachPathWhole)
{
    const wxString hostile = "/r/x\" -evil \"y\\";
    const std::vector<wxString> args = SelfUpdater::BuildArguments(7, hostile, "/r/app", "");
    const std::vector<wxString> expected{
        "updater_lib\\Win\\JivUpdateHelper.exe", "-update", "7", hostile + "/" + kExe, "/r/app/" + kExe, "7.2.0.13"};
    EXPECT_EQ(args, expected);
    EXPECT_EQ(SelfUpdater::BuildArguments(7, "/a", "/b", "-noflags").back(), "-noflags");
}

// The manager stand-in asks for the update and ends; the real helper stand-in waits for
// it, replaces the executable in the application folder and starts the new one.
TEST_F(SelfUpdaterTest, HelperReplacesTheManagerAfterItEndsAndStartsTheNewVersion)
{
    const wxString app = Root() + "/c/Program Files/Zarnu/Zarnu Software Manager";
    ASSERT_TRUE(WriteScript(app + "/" + kExe, "#!/bin/sh\necho old\n"));
    ASSERT_TRUE(WriteScript(m_download + "/" + kExe,
                            "#!/bin/sh\nprintf '%s|' \"$@\" > \"$ZARNU_PLATFORM_ROOT/new-started.tmp\"\n"
                            "mv \"$ZARNU_PLATFORM_ROOT/new-started.tmp\" \"$ZARNU_PLATFORM_ROOT/new-started\"\n"));
    RegKey key(kKey);
    ASSERT_TRUE(key.Create(true));
    key.SetValue("InstallPath", app);

    platform::ChildProcess manager;
    ASSERT_TRUE(platform::StartProcessArgs(
        {ZARNU_MANAGER_PROGRAM_DRIVER, "selfupdate", m_download, zarnu::test::StageDir()}, manager));
    int exitCode = -1;
    ASSERT_EQ(platform::WaitForProcess(manager.pid, 30000, &exitCode, manager.output), platform::WaitResult::Exited);
    platform::CloseOutput(manager.output);
    EXPECT_EQ(exitCode, 0);  // started, and the exit event reached the window

    const wxString started = Root() + "/new-started";
    ASSERT_TRUE(zarnu::test::RunEventLoopUntil([&] { return wxFileName::FileExists(started); }, 30000));
    EXPECT_EQ(ReadTextFile(started), "-selfupdate|-oldvyx|7.2.0.13|");
    EXPECT_EQ(ReadTextFile(app + "/" + kExe), ReadTextFile(m_download + "/" + kExe));
    const auto steps = platform::ReadJournal("jiv_update_helper");
    ASSERT_GE(steps.size(), 3u);
    EXPECT_EQ(steps[1], "ended\t" + std::to_string(manager.pid));
}

// The helper cannot replace the executable: the disk of the application folder is full, or
// the file cannot be replaced. Nothing of the new version is left behind, the old version
// is untouched and started again (as the user would start it), and the helper says why.
struct ReplaceFault {
    const char* name;
    zarnu::test::ScratchMount::Kind disk;
    bool immutable;  // the target cannot be replaced (chattr +i)
};

class HelperFault : public ::testing::TestWithParam<ReplaceFault> {};

TEST_P(HelperFault, OldVersionStaysAndStartsAgain)
{
    const ReplaceFault& fault = GetParam();
    const wxString app = Root() + "/apps/Zarnu";
    zarnu::test::ScratchMount disk(fault.disk, app, 64 * 1024);
    if (!disk.IsMounted())
        GTEST_SKIP() << disk.Why();
    const wxString target = app + "/" + kExe;
    const std::string old = "#!/bin/sh\nprintf 'old|%s' \"$*\" > \"$ZARNU_PLATFORM_ROOT/old-started.tmp\"\n"
                            "mv \"$ZARNU_PLATFORM_ROOT/old-started.tmp\" \"$ZARNU_PLATFORM_ROOT/old-started\"\n";
    ASSERT_TRUE(WriteScript(target, old));
    // The new version does not fit on a disk of 64 KiB.
    const wxString download = Root() + "/dl/new";
    ASSERT_TRUE(WriteScript(download + "/" + kExe, "#!/bin/sh\n# " + std::string(256 * 1024, 'n') + "\necho new\n"));
    if (fault.immutable) {
        ASSERT_TRUE(WriteScript(download + "/" + kExe, "#!/bin/sh\necho new\n"));
        ASSERT_EQ(std::system(("chattr +i '" + std::string(target.utf8_str()) + "'").c_str()), 0);
    }

    platform::ChildProcess helper;
    ASSERT_TRUE(platform::StartProcessArgs(
        {zarnu::test::ToolDir() + "/JivUpdateHelper.exe", "-update", "0", download + "/" + kExe, target, "7.2.0.13"},
        helper));
    int exitCode = -1;
    ASSERT_EQ(platform::WaitForProcess(helper.pid, 30000, &exitCode, helper.output), platform::WaitResult::Exited);
    platform::CloseOutput(helper.output);
    if (fault.immutable)
        std::system(("chattr -i '" + std::string(target.utf8_str()) + "'").c_str());

    EXPECT_EQ(exitCode, 4) << fault.name;
    EXPECT_EQ(ReadTextFile(target), old) << fault.name << ": the old version is untouched";
    wxArrayString left;
    wxDir::GetAllFiles(app, &left, wxEmptyString, wxDIR_FILES | wxDIR_HIDDEN);
    for (const wxString& file : left)
        EXPECT_EQ(wxFileName(file).GetFullName(), kExe) << fault.name << ": left behind: " << file;
    const wxString started = Root() + "/old-started";
    ASSERT_TRUE(zarnu::test::RunEventLoopUntil([&] { return wxFileName::FileExists(started); }, 30000))
        << fault.name << ": the old version was not started again";
    EXPECT_EQ(ReadTextFile(started), "old|") << "a plain start";
    bool said = false;
    for (const std::string& step : platform::ReadJournal("jiv_update_helper"))
        said = said || step.rfind("error\treplace\t", 0) == 0;
    EXPECT_TRUE(said) << fault.name;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, HelperFault,
    ::testing::Values(ReplaceFault{"FullDisk", zarnu::test::ScratchMount::Kind::Tmpfs, false},
                      ReplaceFault{"FileCannotBeReplaced", zarnu::test::ScratchMount::Kind::Ext4, true}),
    [](const ::testing::TestParamInfo<ReplaceFault>& info) { return std::string(info.param.name); });

// The next start takes up an attempt that did not happen (the helper failed or was killed):
// the temporary copy beside the executable goes, and the version that failed is named once.
TEST_F(SelfUpdaterTest, NextStartTakesUpAFailedAttempt)
{
    const struct {
        const char* what;
        wxString attempt;
        bool afterSelfUpdate;
        wxString failed;
        wxString handOverCutFrom;  // the new version runs, started plainly: the start finishes the hand-over
    } cases[] = {
        {"no attempt", "", false, "", ""},
        {"this version's attempt, started plainly", wxString(kProductVersion) + ">7.3.0.1", false, "7.3.0.1", ""},
        {"an attempt without the new version", wxString(kProductVersion) + ">", false, "*", ""},
        {"the new version's start after the update", wxString(kProductVersion) + ">7.3.0.1", true, "", ""},
        {"the new version started by the helper", "7.1.0.0>" + wxString(kProductVersion), true, "", ""},
        {"the new version started plainly (helper killed after the swap)", "7.1.0.0>" + wxString(kProductVersion),
         false, "", "7.1.0.0"},
        {"an attempt between two other versions", "7.1.0.0>7.2.0.0", false, "", ""},
    };
    const wxString temporary = GetExecutableFolderPath() + "/" + kExe + ".update-tmp";
    for (const auto& c : cases) {
        SetUpdatePreferences(kSelfUpdateAttemptKey, c.attempt);
        ASSERT_TRUE(WriteTextFile(temporary, "half a copy"));
        const SelfUpdater::AttemptEnd end = SelfUpdater::TakeAttempt(c.afterSelfUpdate);
        EXPECT_EQ(end.failedVersion, c.failed) << c.what;
        EXPECT_EQ(end.handOverCutFrom, c.handOverCutFrom) << c.what;
        EXPECT_EQ(wxFileName::FileExists(temporary), c.failed.empty()) << c.what;
        EXPECT_EQ(GetUpdatePreference(kSelfUpdateAttemptKey), "") << c.what << ": taken up once";
        EXPECT_EQ(SelfUpdater::TakeFailedAttempt(c.afterSelfUpdate), "") << c.what;
    }
    wxRemoveFile(temporary);
}

// A started helper leaves the attempt on record for the next start.
TEST_F(SelfUpdaterTest, StartedHelperRecordsTheAttempt)
{
    InstallRecordingHelper();
    Window window;
    SelfUpdater updater(&window);
    updater.SetNewVersion("7.3.0.1");
    ASSERT_TRUE(updater.InitiateSelfUpdate(m_download, 0, wxEmptyString));
    EXPECT_EQ(GetUpdatePreference(kSelfUpdateAttemptKey), wxString(kProductVersion) + ">7.3.0.1");
    WaitForHelperArgs();
}

// The helper copies the new executable only after the manager has ended, so it is handed a
// copy no other account can change, and the check is made on that copy: a download swapped
// after the check changes nothing the helper installs. Where no such copy can be made (a link
// in place of the download or of the copies' folder, a folder others may write or another
// account owns) nothing is handed over, for that cause, and nothing is left. The next start
// removes the copies of the attempt.
TEST_F(SelfUpdaterTest, TheHelperIsHandedTheCheckedCopyThatNoOtherAccountCanChange)
{
    const zarnu::test::SigningKey vendor("vendor");
    const std::string genuine = ReadTextFile(m_download + "/" + kExe);
    Json::Value settings(Json::objectValue);
    settings["metadataSigningKeys"] = vendor.SettingEntry();
    ASSERT_TRUE(WriteTextFile(Root() + "/settings.json", zarnu::test::ToJsonText(settings)));
    SetProgramSettingsFileForTesting(Root() + "/settings.json");
    const std::string download((m_download + "/" + kExe).fn_str());
    const std::string data(GetUserDataFolder().fn_str());
    const std::string above = data.substr(0, data.rfind('/'));
    struct stat aboveInfo {};
    ASSERT_EQ(::stat(above.c_str(), &aboveInfo), 0);
    const mode_t aboveMode = aboveInfo.st_mode & 07777;
    const auto swapDownload = [=] { ASSERT_TRUE(WriteTextFile(m_download + "/" + kExe, "#!/bin/sh\necho evil\n")); };
    const auto restoreDownload = [=] { ASSERT_TRUE(WriteTextFile(m_download + "/" + kExe, genuine)); };
    const auto mode = zarnu::test::ModeStep;
    const auto owner = zarnu::test::OwnerStep;
    const auto linkInPlaceOf = zarnu::test::LinkStep;
    const auto undoLink = zarnu::test::UndoLinkStep;
    struct Case {
        const char* name;
        std::function<void()> plant, undo;
        bool rootOnly;  // owners other than this account can only be made by root
    };
    // clang-format off
    const std::vector<Case> refused = {
        {"a link to the genuine file in place of the download", linkInPlaceOf(download), undoLink(download), false},
        {"a link in place of the copies' folder", linkInPlaceOf(data), undoLink(data), false},
        {"the group may write the copies' folder", mode(data, 0770), mode(data, 0700), false},
        {"anyone may write the folder above", mode(above, 0777), mode(above, aboveMode), false},
        {"the copies' folder is another account's", owner(data, zarnu::test::kOtherAccount), owner(data, ::geteuid()), true},
    };
    // clang-format on
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        if (c.rootOnly && ::geteuid() != 0)
            continue;
        ::unlink((Root() + "/helper-args").utf8_str());
        InstallRecordingHelper();
        c.plant();
        Window window;
        SelfUpdater updater(&window);
        updater.SetExpectedSha256(wxString::FromUTF8(Sha256Hex(genuine)));
        EXPECT_FALSE(updater.InitiateSelfUpdate(m_download, 0, ""));
        EXPECT_EQ(updater.Refusal(), MetadataRefusal::HandOverUnsafe);
        c.undo();
        zarnu::test::RunEventLoopFor(200);
        EXPECT_EQ(window.exits, 0);
        EXPECT_FALSE(wxFileName::FileExists(Root() + "/helper-args")) << "no helper runs";
        EXPECT_EQ(wxFindFirstFile(wxString::FromUTF8(HandOverFolderPrefix()) + "*", wxDIR), wxString())
            << "no copy is left";
    }

    // The download swapped once the helper has its copy: the helper still has the checked bytes.
    ::unlink((Root() + "/helper-args").utf8_str());
    Window window;
    SelfUpdater updater(&window);
    updater.SetExpectedSha256(wxString::FromUTF8(Sha256Hex(genuine)));
    updater.SetNewVersion("7.3.0.1");
    ASSERT_TRUE(updater.InitiateSelfUpdate(m_download, 0, ""));
    swapDownload();
    const std::vector<std::string> args = HelperArgs();
    ASSERT_EQ(args.size(), 5u);
    const wxString handed = wxString::FromUTF8(args[2]);
    EXPECT_EQ(args[2].rfind(HandOverFolderPrefix(), 0), 0u) << args[2];
    EXPECT_EQ(ReadTextFile(handed), genuine);
    struct stat folder {};
    ASSERT_EQ(::lstat(wxFileName(handed).GetPath().fn_str(), &folder), 0);
    EXPECT_EQ(folder.st_uid, ::geteuid());
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    // A download swapped before the hand-over is refused by its digest, as before.
    SelfUpdater swapped(&window);
    swapped.SetExpectedSha256(wxString::FromUTF8(Sha256Hex(genuine)));
    EXPECT_FALSE(swapped.InitiateSelfUpdate(m_download, 0, ""));
    EXPECT_EQ(swapped.Refusal(), MetadataRefusal::DigestMismatch);
    restoreDownload();

    // The next start, whatever the attempt's end, removes the copy.
    SelfUpdater::TakeAttempt(true);
    EXPECT_FALSE(wxFileName::FileExists(handed));
    EXPECT_EQ(wxFindFirstFile(wxString::FromUTF8(HandOverFolderPrefix()) + "*", wxDIR), wxString());
    SetProgramSettingsFileForTesting(wxString());
}

}  // namespace
