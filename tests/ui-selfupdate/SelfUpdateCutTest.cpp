// The self-update helper cut at each of its steps, as a crash or a power cut would end it,
// and then the manager started as the user starts it: whatever step the helper reached, the
// program in the installation folder is one whole version and runs, the registry names the
// version that runs, the operation an outside tool queued for after the update is replayed,
// and nothing of the hand-over is left beside the program.
//
// The hand-over's steps, in their order:
//   the manager   records the attempt ("<this version>><new version>"), starts the helper, ends;
//   the helper    "-update ..."   started, waits for the manager to end
//                 "ended"         the manager has ended
//                 "copied"        the new program is copied beside the old one (".update-tmp")
//                 "replaced"      the copy is renamed over the old program
//                 "started"       the new version is started with "-selfupdate -oldvyx <old>"
//   the new version (started by the helper or plainly) registers itself, checks and replays.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include <wx/dir.h>
#include <wx/uiaction.h>

#include "InstalledManager.h"
#include "PreferenceFiles.h"
#include "PrivateSessionBus.h"
#include "RegistryAccess.h"
#include "SelfUpdateFixture.h"
#include "WEJSelfUpdater.h"
#include "platform/Journal.h"
#include "platform/Process.h"
#include "platform/Root.h"

namespace {

using namespace selfupdatetest;

const char* const kOldVersion = "7.2.0.13";
const char* const kNewVersion = "7.3.0.1";

struct HelperCut {
    const char* name;
    const char* step;  // the helper's journal entry it is ended after
    bool swapped;      // the new program is in place after it
};

class SelfUpdateCut : public ::testing::TestWithParam<HelperCut> {
protected:
    void TearDown() override
    {
        if (!m_installation.executable.empty())
            platform::TerminateProcessesByExecutable(m_installation.executable, 0, 5000);
        m_bus.reset();
    }

    // The journal entry of a step, as the helper writes it for this installation.
    std::string Entry(const std::string& step) const
    {
        const std::string target(m_installation.executable.utf8_str());
        if (step == "-update")
            return "-update\t0\t" + std::string(m_newProgram.utf8_str()) + "\t" + target + "\t" + kOldVersion;
        if (step == "ended")
            return "ended\t0";
        if (step == "copied")
            return "copied\t" + target + ".update-tmp";
        if (step == "replaced")
            return "replaced\t" + target;
        return "started\t" + target + "\t-selfupdate -oldvyx " + kOldVersion;
    }

    // Runs the helper as the manager starts it (the manager has ended: process 0) and ends
    // it with SIGKILL right after the step.
    void RunHelperCutAfter(const std::string& step)
    {
        // As the journal keeps it: a tab inside the entry is written "\t".
        std::string escaped;
        for (const char c : Entry(step))
            escaped += c == '\t' ? std::string("\\t") : c == '\\' ? std::string("\\\\") : std::string(1, c);
        const std::string entry = "jiv_update_helper\t" + escaped;
        ::setenv("ZARNU_KILL_AT_JOURNAL", entry.c_str(), 1);
        platform::ChildProcess helper;
        const bool started = platform::StartProcessArgs(
            {ToolDir() + "/JivUpdateHelper.exe", "-update", "0", m_newProgram, m_installation.executable, kOldVersion},
            helper);
        ::unsetenv("ZARNU_KILL_AT_JOURNAL");
        ASSERT_TRUE(started);
        int exitCode = -1;
        ASSERT_EQ(platform::WaitForProcess(helper.pid, 30000, &exitCode, helper.output), platform::WaitResult::Exited);
        platform::CloseOutput(helper.output);
        EXPECT_EQ(exitCode, 128 + SIGKILL) << "ended by the kill, not by itself";
        const std::vector<std::string> steps = platform::ReadJournal("jiv_update_helper");
        ASSERT_FALSE(steps.empty());
        ASSERT_EQ(steps.back(), Entry(step)) << "the helper was ended after its step";
    }

    static wxString RegisteredVersion()
    {
        wxString version;
        ReadRegistryText(GetHKLMRegistryPath(wxS("Brennholt\\Zarnu Software Manager")), wxS("version"), version);
        return version;
    }

    // The managers that run from the installation folder.
    std::vector<int> RunningManagers() const
    {
        std::vector<int> pids;
        for (const platform::ProcessEntry& process : platform::ListProcesses())
            if (process.executable == m_installation.executable)
                pids.push_back(process.pid);
        return pids;
    }

    // What the hand-over may leave: the helper's copies beside the program.
    std::vector<wxString> LeftBeside() const
    {
        std::vector<wxString> left;
        for (const wxString& folder :
             {m_installation.folder, platform::KnownFolderPath(platform::KnownFolder::Temp) + wxS("/VYX_SU")}) {
            if (!wxFileName::DirExists(folder))
                continue;
            wxArrayString files;
            wxDir::GetAllFiles(folder, &files, wxS("*") + wxString(kSelfUpdateTemporarySuffix),
                               wxDIR_FILES | wxDIR_HIDDEN);
            for (const wxString& file : files)
                left.push_back(file);
        }
        return left;
    }

    InstalledManager m_installation;
    wxString m_newProgram;
    std::unique_ptr<zarnu::test::PrivateSessionBus> m_bus;
};

TEST_P(SelfUpdateCut, TheNextStartRunsOneWholeVersionRegisteredWithTheQueueReplayed)
{
    const HelperCut& cut = GetParam();
    ASSERT_NO_FATAL_FAILURE(InstallManagerInRoot(m_installation));
    const std::string oldBytes = ReadTextFile(m_installation.executable);
    // The manager downloaded its new version and handed over: the attempt on record, the
    // usage choice kept, an operation an outside tool queued for after the update.
    const wxString next = StageDir() + "/demo-release" + kManagerPackagePath;
    const wxString download = Root() + "/downloads/VYX/" + kNewVersion;
    ASSERT_TRUE(platform::MakeFolders(download));
    m_newProgram = download + "/Zarnu Software Manager.exe";
    ASSERT_TRUE(wxCopyFile(next, m_newProgram, true));
    ASSERT_TRUE(wxFileName(m_newProgram).SetPermissions(wxPOSIX_USER_READ | wxPOSIX_USER_WRITE | wxPOSIX_USER_EXECUTE));
    const std::string newBytes = ReadTextFile(m_newProgram);
    SetUpdatePreferences(kSelfUpdateAttemptKey, wxString(kOldVersion) + ">" + kNewVersion);
    SetUpdatePreferences(wxS("su_jivqorm"), wxS("0"));
    ASSERT_TRUE(WriteTextFile(GetSelfUpdateStateFilePath(), "HFT:1\n"));

    ManagerServices services;
    ASSERT_TRUE(services.IsRunning());
    const ReleaseService& service = services.service;

    m_bus = std::make_unique<zarnu::test::PrivateSessionBus>();
    ASSERT_FALSE(m_bus->Address().empty());

    ASSERT_NO_FATAL_FAILURE(RunHelperCutAfter(cut.step));

    // The user starts the manager: plainly, from the installation folder.
    ASSERT_GT(platform::StartDetachedProcessArgs({m_installation.executable}, m_installation.folder), 0);

    const std::string expected = cut.swapped ? kNewVersion : kOldVersion;
    // The old version tells in a box that the update did not happen, before it checks: Enter
    // closes it. The queued operation reaches the service as its package's download.
    CheckAsker asker;
    wxUIActionSimulator input;
    auto lastEnter = std::chrono::steady_clock::now();
    const bool replayed = RunEventLoopUntil(
        [&] {
            asker.AskForACheck();
            const bool boxUp = !cut.swapped && service.Requests("/ProductMaster.xml").empty();
            if (boxUp && std::chrono::steady_clock::now() - lastEnter >= std::chrono::seconds(1)) {
                lastEnter = std::chrono::steady_clock::now();
                input.Char(WXK_RETURN);
            }
            return !service.Requests(kHotFolderPackagePath).empty();
        },
        180000);
    MaybeScreenshot(wxString("self-update-cut-") + cut.name);
    EXPECT_TRUE(replayed) << cut.name << ": the queued operation was neither replayed";
    EXPECT_TRUE(RunEventLoopUntil([&] { return RegisteredVersion() == expected; }, 30000))
        << cut.name << ": the registry names " << RegisteredVersion();
    EXPECT_FALSE(wxFileName::FileExists(GetSelfUpdateStateFilePath())) << cut.name << ": the queue is left";
    EXPECT_EQ(GetUpdatePreference(kSelfUpdateAttemptKey), "") << cut.name << ": the attempt is taken up";

    // One whole version in the installation folder, and it runs.
    const std::string inPlace = ReadTextFile(m_installation.executable);
    EXPECT_TRUE(inPlace == (cut.swapped ? newBytes : oldBytes)) << cut.name << ": the program is not one whole version";
    EXPECT_EQ(RunningManagers().size(), 1u) << cut.name;
    EXPECT_TRUE(LeftBeside().empty()) << cut.name << ": left beside the program: " << LeftBeside().front();
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(HelperSteps, SelfUpdateCut, ::testing::Values(
    HelperCut{"BeforeTheManagerEnded", "-update", false},
    HelperCut{"AfterTheManagerEnded", "ended", false},
    HelperCut{"AfterTheCopyBesideTheProgram", "copied", false},
    HelperCut{"AfterTheSwap", "replaced", true},
    HelperCut{"AfterStartingTheNewVersion", "started", true}),
    [](const ::testing::TestParamInfo<HelperCut>& info) { return std::string(info.param.name); });
// clang-format on

}  // namespace
