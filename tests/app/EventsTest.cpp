// What reaches the application object after start-up: the end of update checks and the
// schedule timer, the signal files of the job-management client, the show command, the
// exit (with report posts and downloads still running, and with a reboot), the answer to
// the restart prompt, and the restart markers left for the next start.
#include <gtest/gtest.h>

#include <json/json.h>

#include <cstdio>
#include <thread>

#include <wx/filename.h>
#include <wx/bmpbuttn.h>
#include <wx/fswatcher.h>
#include <wx/stattext.h>
#include <wx/time.h>
#include <wx/timer.h>

#include "AppFixture.h"
#include "CheckPacing.h"
#include "JIVCustomButton.h"
#include "Product.h"
#include "ProgramSettings.h"
#include "ReleaseService.h"
#include "WEJDataReporter.h"
#include "WEJIds.h"
#include "WEJPackageDownloader.h"
#include "WEJProductRowUI.h"
#include "WEJUpdateChecker.h"
#include "WarningMessageDialog.h"
#include "WindowsTools.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Registry.h"

using namespace apptest;
using zarnu::test::ReadTextFile;
using zarnu::test::Root;
using zarnu::test::RunEventLoopFor;
using zarnu::test::RunEventLoopUntil;
using zarnu::test::WriteTextFile;

namespace {

using Access = UpdaterWindowTestAccess;

// Creates the key when it is missing and then writes the text value. ASSERT_TRUE in a void helper
// returns only from this helper, so a failed write marks the test failed while the caller carries
// on.
void SetRegText(const wxString& keyPath, const wxString& name, const wxString& value)
{
    platform::RegKey key(keyPath);
    ASSERT_TRUE(key.Create(true));
    ASSERT_TRUE(key.SetValue(name, value));
}

// True only when the key exists and also holds the named value. A missing key therefore reads as
// no value.
bool HasRegValue(const wxString& keyPath, const wxString& name)
{
    const platform::RegKey key(keyPath);
    return key.Exists() && key.HasValue(name);
}

// A hidden window stays in wxTopLevelWindows, while a destroyed one leaves it. The tests use this
// to tell a close that hides from an exit that destroys.
bool IsTopLevel(wxWindow* window)
{
    for (wxWindow* top : wxTopLevelWindows)
        if (top == window)
            return true;
    return false;
}

// Each test starts with the application window created. The helpers below deliver events the way
// the tray icon and the timers would. m_products and m_idleDownloads own the objects that the
// window's download maps only point to.
class EventsTest : public AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        CreateWindow();
    }

    UpdaterWindow* Window() { return m_app->m_window; }
    WEJTaskBarIcon* Icon() { return m_app->m_taskBarIcon; }

    // The end of an update check, as the checker posts it: to the tray icon.
    void PostCheckCompleted(long status = 0)
    {
        // The status travels as the event's extra long: the tests pass 0 for a good check and -2
        // for a failed one. The payload is an empty UpdateCheckResult, so the handler has a result
        // to read.
        auto* done = new wxThreadEvent(wxEVT_THREAD, ID_UPDATE_CHECK_COMPLETED);
        done->SetExtraLong(status);
        SetUpdateCheckResultPayload(*done, UpdateCheckResult());
        // wxQueueEvent takes ownership of the heap-allocated event, so it is not deleted here.
        wxQueueEvent(Icon(), done);
        // The schedule timer appears only once a completed check has been handled. The wait's
        // result is ignored because callers assert on the timer themselves; the extra 20 ms lets
        // follow-up events run.
        RunEventLoopUntil([&] { return m_app->GetScheduleTimer() != nullptr; }, 2000);
        RunEventLoopFor(20);
    }

    // Heap-allocated because the queue takes ownership. The default type wxEVT_MENU matches the
    // tray menu's commands.
    void PostToIcon(int id, wxEventType type = wxEVT_MENU) { wxQueueEvent(Icon(), new wxCommandEvent(type, id)); }

    // A download the window counts as running: a thread object that is never started
    // (the exit only hands it a command), with its slot set as the download flow does.
    WEJDownloader* AddIdleDownload(int packageId)
    {
        // The product lives in m_products, so it outlives the downloader that keeps a pointer to
        // it.
        m_products.push_back(std::make_unique<Product>());
        m_products.back()->SetPackageId(packageId);
        // Joinable and never created as a thread here, so nothing runs until a test calls Run
        // itself.
        auto* downloader = new WEJDownloader(nullptr, m_products.back().get(), wxTHREAD_JOINABLE);
        m_idleDownloads.emplace_back(downloader);
        // An entry in Downloads is what makes the window count a download as running.
        Access::Downloads(*Window())[packageId] = downloader;
        // The slot is where the exit hands its pause command, as the real download flow sets it
        // up.
        Access::DownloadSlots(*Window())[packageId] = downloader;
        return downloader;
    }

    void TearDown() override
    {
        // Window() is null once an exit has destroyed the window.
        if (Window()) {
            // These are the only ids AddIdleDownload is given in this file. Erasing them means the
            // window no longer counts downloads that m_idleDownloads owns when the fixture tears
            // down.
            for (int id : {1, 2, 3})
                Access::Downloads(*Window()).erase(id);
        }
        // Report posts run on their own threads, so the test waits up to 20 s for them to finish
        // before the application object goes.
        RunEventLoopUntil([] { return !DataReporter::IsReportingInProgress(); }, 20000);
        AppFixture::TearDown();
    }

    // The tick of the schedule (or a failed check) starts the one-shot pacing timer; this
    // runs what it does when it comes due, after checking it waits no longer than limitMs.
    void FirePacedCheck(long long limitMs)
    {
        // Null means no tick or failed check has started the pacing wait.
        wxTimer* paced = m_app->GetPacedCheckTimer();
        ASSERT_NE(paced, nullptr);
        EXPECT_TRUE(paced->IsRunning());
        EXPECT_TRUE(paced->IsOneShot());
        // The paced delay is spread up to a bound, so only its upper limit can be checked, for
        // example kDefaultSpreadMinutes * 60000.
        EXPECT_LE(paced->GetInterval(), limitMs);
        // An event built from the timer and processed directly runs the due handler at once
        // instead of waiting real minutes.
        wxTimerEvent due(*paced);
        m_app->ProcessEvent(due);
    }

    std::vector<std::unique_ptr<Product>> m_products;
    std::vector<std::unique_ptr<WEJDownloader>> m_idleDownloads;
};

// ---- Schedule --------------------------------------------------------------------------------

TEST_F(EventsTest, CompletedChecksStartTheScheduleAndTheMarkerShortensItAtTheNextCheck)
{
    // The schedule is created only when a check completes, never at start.
    EXPECT_EQ(m_app->GetScheduleTimer(), nullptr) << "no schedule before the first completed check";
    // When this marker exists at a completed check, the period becomes 3 minutes instead of a day.
    const wxString marker = GetUserDataFolder() + "/checkforupdates";

    PostCheckCompleted();
    wxTimer* timer = m_app->GetScheduleTimer();
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->GetId(), ID_UPDATE_SCHEDULE_TIMER);
    EXPECT_EQ(timer->GetOwner(), m_app);
    EXPECT_TRUE(timer->IsRunning());
    EXPECT_FALSE(timer->IsOneShot());
    // 86400000 ms is 24 × 60 × 60 × 1000, one day, the period without the marker.
    EXPECT_EQ(timer->GetInterval(), 86400000);

    // Created now, it counts from the next completed check on.
    ASSERT_TRUE(WriteTextFile(marker, ""));
    // Writing the marker alone changes nothing: the period is read again only when a check
    // completes.
    EXPECT_EQ(timer->GetInterval(), 86400000);
    // Status -2 is a failed check. It restarts the same timer object, and with the marker now
    // present the period becomes 180000 ms, 3 minutes.
    PostCheckCompleted(-2);  // a failed check restarts it as well
    EXPECT_EQ(m_app->GetScheduleTimer(), timer) << "one timer, restarted";
    EXPECT_EQ(timer->GetInterval(), 180000);
    EXPECT_TRUE(timer->IsRunning());

    // With the marker gone, the next completed check returns the period to one day.
    ASSERT_TRUE(wxRemoveFile(marker));
    PostCheckCompleted();
    EXPECT_EQ(timer->GetInterval(), 86400000);
}

TEST_F(EventsTest, TicksAndFailedChecksWaitOnThePacingTimerAndAGoodCheckEndsTheWait)
{
    const wxString marker = GetUserDataFolder() + "/checkforupdates";
    PostCheckCompleted();
    // After a good check only the period matters, so no pacing timer is ever made.
    EXPECT_EQ(m_app->GetPacedCheckTimer(), nullptr) << "a good check plans nothing but the period";

    // The tick spreads the check over the window: at most half the 3-minute period with the marker.
    ASSERT_TRUE(WriteTextFile(marker, ""));
    // The tick is delivered by hand, so the test does not wait for the real period.
    wxTimerEvent tick(*m_app->GetScheduleTimer());
    m_app->ProcessEvent(tick);
    ASSERT_NE(m_app->GetPacedCheckTimer(), nullptr);
    // With the marker the period is 180000 ms, so the spread is capped at half of it, 90000 ms.
    EXPECT_LE(m_app->GetPacedCheckTimer()->GetInterval(), 90000);
    ASSERT_TRUE(wxRemoveFile(marker));

    // Failed checks come back after a growing back-off, within minutes, never at once.
    const long long limits[] = {31 * 60000, 61 * 60000, 121 * 60000};
    for (const long long limit : limits) {
        PostCheckCompleted(-2);
        wxTimer* paced = m_app->GetPacedCheckTimer();
        ASSERT_NE(paced, nullptr);
        EXPECT_TRUE(paced->IsRunning());
        EXPECT_TRUE(paced->IsOneShot());
        EXPECT_GE(paced->GetInterval(), 60000);
        EXPECT_LE(paced->GetInterval(), limit);
        // A failure only arms the pacing timer; the daily schedule keeps its one-day period.
        EXPECT_EQ(m_app->GetScheduleTimer()->GetInterval(), 86400000) << "the period stays as it is";
        // A start after this session would keep the retry's due time.
        EXPECT_GE(LoadUnaskedCheckDueMs(), wxGetUTCTimeMillis().GetValue() + paced->GetInterval() - 1000);
    }
    PostCheckCompleted();
    // A good check stops the pacing timer but keeps the object, which is why the pointer can be
    // used here.
    EXPECT_FALSE(m_app->GetPacedCheckTimer()->IsRunning()) << "a check has just been made";
    EXPECT_EQ(LoadUnaskedCheckDueMs(), 0) << "a completed check leaves nothing due";
}

TEST_F(EventsTest, ScheduledTickChecksOnlyWhenTheWindowIsIdle)
{
    PostCheckCompleted();
    wxTimer* timer = m_app->GetScheduleTimer();
    ASSERT_NE(timer, nullptr);

    wxTimerEvent tick(*timer);
    // The tick itself starts no check; the check starts only when the paced timer fires, so the
    // log line appears once, after FirePacedCheck.
    m_app->ProcessEvent(tick);
    FirePacedCheck(kDefaultSpreadMinutes * 60000);
    EXPECT_EQ(CountOf(LogText(), "Update interval reached. Will check for updates."), 1u);
    EXPECT_TRUE(Window()->IsUpdateCheckRunning());
    // A check started from the schedule counts as automatic.
    EXPECT_TRUE(Access::AutomaticCheck(*Window()));
    // The real check must end so that the busy cases below start from an idle window.
    ASSERT_TRUE(RunEventLoopUntil([&] { return !Window()->IsUpdateCheckRunning(); }, 20000));

    // There are two busy states: a running check (false) and a download in the window's maps
    // (true). Each one makes the tick skip.
    for (bool download : {false, true}) {
        if (download)
            AddIdleDownload(1);
        else
            Access::SetCheckRunning(*Window(), true);
        wxTimerEvent busyTick(*timer);
        m_app->ProcessEvent(busyTick);
        FirePacedCheck(kDefaultSpreadMinutes * 60000);
        // Only the check flag is cleared; the download with id 1 stays in the map until TearDown
        // erases it.
        Access::SetCheckRunning(*Window(), false);
        // The skipped check is not lost: asked again in a few minutes.
        EXPECT_TRUE(m_app->GetPacedCheckTimer()->IsRunning());
        // A skipped check is asked again after a pacing delay of 1 to 31 minutes, not dropped.
        EXPECT_GE(m_app->GetPacedCheckTimer()->GetInterval(), 60000);
        EXPECT_LE(m_app->GetPacedCheckTimer()->GetInterval(), 31 * 60000);
    }
    const std::string log = LogText();
    // One skip line for each of the two busy states.
    EXPECT_EQ(CountOf(log, "Update interval reached. Will skip update check since updater is not in idle state."), 2u);
    EXPECT_EQ(CountOf(log, "Update interval reached. Will check for updates."), 1u);
    EXPECT_TRUE(timer->IsRunning()) << "a skipped check leaves the schedule running";
    EXPECT_EQ(timer->GetInterval(), 86400000);
}

// ---- Signal files ------------------------------------------------------------------------------

TEST(IpcSignalValue, OnlyTheEndOfThePathCountsInExactCase)
{
    // 1 means the automatic signal, 2 the manual signal, 0 no signal. Only the end of the path is
    // compared, in exact case, so an "old_" prefix still matches, while ".tmp", upper case or a
    // missing ".sig" give 0.
    const struct {
        const char* path;
        int value;
    } cases[] = {
        {"/u/ipc/ipc_ruz_auto.sig", 1},     {"/u/ipc/ipc_ruz_manual.sig", 2},
        {"/u/ipc/old_ipc_ruz_auto.sig", 1}, {"/u/ipc/IPC_RUZ_AUTO.SIG", 0},
        {"/u/ipc/ipc_ruz_auto.sig.tmp", 0}, {"/u/ipc/ipc_ruz_manual", 0},
        {"ipc_ruz_manual.sig", 2},          {"", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetIpcSignalValue(c.path), c.value) << c.path;
}

// Adds the IPC folder watcher to the window fixture and records each signal value that reaches the
// tray icon, in order.
class SignalFilesTest : public EventsTest {
protected:
    void SetUp() override
    {
        EventsTest::SetUp();
        // The watcher object exists only once the event loop has run, which is why the next line
        // waits for it.
        m_app->StartIpcWatcher();
        // The watch begins once the event loop runs.
        ASSERT_TRUE(RunEventLoopUntil([&] { return m_app->GetIpcWatcher() != nullptr; }, 2000));
        folder = UpdaterApp::GetIpcFolder();
        // Signals reach the application through the tray icon.
        Icon()->Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) {
            // The extra long carries the signal value, 1 or 2; other button events on the icon are
            // ignored.
            if (e.GetId() == ID_IPC_SIGNAL_RECEIVED)
                signals.push_back(e.GetExtraLong());
            // Skip lets the application's own handler on the icon still run after the recording.
            e.Skip();
        });
    }

    // Created in place, as the client creates its signal files (no rename).
    static void CreatePlain(const wxString& path)
    {
        // Opening with "w" creates the file in place, so the watcher sees a creation under the
        // final name, as with the client's own files.
        FILE* file = std::fopen(path.utf8_str(), "w");
        ASSERT_NE(file, nullptr) << path;
        std::fclose(file);
    }
    // Both helpers work on names inside the watched folder only.
    void Create(const wxString& name) { CreatePlain(folder + "/" + name); }
    bool Exists(const wxString& name) const { return wxFileName::FileExists(folder + "/" + name); }

    // Runs the loop until the signals have come and their handling has run.
    // With waitForCheck, also until the update check that a signal started has reported.
    void Settle(size_t expected, bool waitForCheck = true)
    {
        // Waits up to 5 s for the signals to arrive, then 200 ms more so that file deletion and
        // logging have run.
        RunEventLoopUntil([&] { return signals.size() >= expected; }, 5000);
        RunEventLoopFor(200);
        if (waitForCheck)
            RunEventLoopUntil([&] { return !Window()->IsUpdateCheckRunning(); }, 20000);
    }

    wxString folder;
    std::vector<long> signals;
};

TEST_F(SignalFilesTest, WatcherWatchesTheIpcFolderItCreated)
{
    EXPECT_TRUE(wxFileName::DirExists(folder));
    EXPECT_TRUE(folder.EndsWith("/Zarnu Software Manager/ipc")) << folder;
    ASSERT_NE(m_app->GetIpcWatcher(), nullptr);
    // Only the IPC folder itself is watched, which is why a file in a sub-folder raises nothing.
    EXPECT_EQ(m_app->GetIpcWatcher()->GetWatchedPathsCount(), 1);
    EXPECT_EQ(m_app->GetIpcWatcher()->GetOwner(), m_app);
}

TEST_F(SignalFilesTest, AutomaticSignalChecksWithoutShowingTheWindowAndBothFilesGo)
{
    // Hidden first, so the test can show that the automatic signal leaves the window hidden.
    Window()->Show(false);
    // The ".part" name gives signal value 0: it raises nothing and is not deleted.
    Create("ipc_ruz_manual.sig.part");  // not a signal
    Create("ipc_ruz_auto.sig");
    Settle(1);
    ASSERT_EQ(signals, std::vector<long>{1});
    EXPECT_TRUE(Contains(LogText(), "RUZ IPC message:AutoCheck: VYX will check for updates."));
    EXPECT_TRUE(Contains(LogText(), "Checking for updates..."));
    // Even the automatic signal starts a check that is not flagged automatic; only the schedule
    // sets that flag.
    EXPECT_FALSE(Access::AutomaticCheck(*Window())) << "the client's signal asks for a manual check";
    EXPECT_FALSE(Window()->IsShown());
    EXPECT_FALSE(Exists("ipc_ruz_auto.sig"));
    EXPECT_TRUE(Exists("ipc_ruz_manual.sig.part"));
}

TEST_F(SignalFilesTest, ManualSignalAlsoShowsTheWindowAndRemovesTheOtherFile)
{
    Window()->Show(false);
    // The other file was left behind earlier (its creation was seen then): it goes too.
    Create("ipc_ruz_auto.sig");
    Settle(1);
    ASSERT_EQ(signals.size(), 1u);
    Create("ipc_ruz_auto.sig");
    Settle(2);
    // Deletion can lag behind the signal's handling, hence the wait for the file to go.
    ASSERT_TRUE(RunEventLoopUntil([&] { return !Exists("ipc_ruz_auto.sig"); }, 2000));

    // The file created in this sub-folder must raise no signal and must survive.
    wxFileName::Mkdir(folder + "/keep", wxS_DIR_DEFAULT);
    CreatePlain(folder + "/keep/ipc_ruz_auto.sig");  // a sub-folder is not watched
    Create("ipc_ruz_manual.sig");
    Settle(3);
    ASSERT_EQ(signals.size(), 3u);
    // The third signal is the manual one, value 2, and it is the one that shows the window.
    EXPECT_EQ(signals.back(), 2);
    EXPECT_TRUE(Contains(LogText(), "RUZ IPC message:ManualCheck: VYX will check for updates."));
    EXPECT_TRUE(Window()->IsShown());
    // Shown but also not minimised, so the user actually sees it.
    EXPECT_FALSE(Window()->IsIconized());
    EXPECT_FALSE(Exists("ipc_ruz_manual.sig"));
    EXPECT_TRUE(wxFileName::FileExists(folder + "/keep/ipc_ruz_auto.sig"));
}

TEST_F(SignalFilesTest, PrefixTriggersButCapitalLettersDoNot)
{
    Create("IPC_RUZ_MANUAL.SIG");
    Create("old_ipc_ruz_auto.sig");
    // Only the "old_" file raises a signal: the upper-case name reads as 0.
    Settle(1);
    RunEventLoopFor(200);
    EXPECT_EQ(signals, std::vector<long>{1});
    EXPECT_TRUE(Exists("IPC_RUZ_MANUAL.SIG"));
    // Deletion targets only the two exact signal names, so the prefixed file stays even though it
    // raised a signal.
    EXPECT_TRUE(Exists("old_ipc_ruz_auto.sig")) << "only the two exact names are deleted";
}

TEST_F(SignalFilesTest, BusyWindowIsStillShownForTheManualSignal)
{
    Window()->Show(false);
    // The check flag makes the window busy, so neither signal starts a check; the Settle calls
    // therefore do not wait for one.
    Access::SetCheckRunning(*Window(), true);
    Create("ipc_ruz_auto.sig");
    Settle(1, false);
    // The automatic signal never shows the window, busy or not.
    EXPECT_FALSE(Window()->IsShown());
    Create("ipc_ruz_manual.sig");
    Settle(2, false);
    // Cleared so that TearDown does not find a check marked as running.
    Access::SetCheckRunning(*Window(), false);
    const std::string log = LogText();
    // The two signals log different wordings while busy: "busy" versus "is busy".
    EXPECT_TRUE(Contains(log, "RUZ IPC message:AutoCheck: VYX busy."));
    EXPECT_TRUE(Contains(log, "RUZ IPC message:ManualCheck: VYX is busy."));
    EXPECT_FALSE(Contains(log, "will check for updates"));
    EXPECT_TRUE(Window()->IsShown());
    // Both signal files are deleted even though no check ran.
    EXPECT_FALSE(Exists("ipc_ruz_auto.sig"));
    EXPECT_FALSE(Exists("ipc_ruz_manual.sig"));
}

// ---- Show and close --------------------------------------------------------------------------------

TEST_F(EventsTest, ClosingHidesAndTheTrayCommandShowsTheWindowAgain)
{
    Window()->Show(true);
    RunEventLoopFor(50);
    // The close box only hides the window; the next line waits for the hide.
    Window()->Close();  // the close box
    EXPECT_TRUE(RunEventLoopUntil([&] { return !Window()->IsShown(); }, 2000));
    EXPECT_TRUE(IsTopLevel(Window())) << "hidden, not destroyed";

    // The tray menu's open item reaches the icon, which shows the window again.
    PostToIcon(ID_SHOW_MAIN_WINDOW);  // the tray menu's open item
    ASSERT_TRUE(RunEventLoopUntil([&] { return Window()->IsShown(); }, 2000));

    // Processed directly on the window, so the hide has already happened when the next line runs.
    wxCommandEvent ctrlW(wxEVT_MENU, ID_CLOSE_WINDOW_ACCEL);
    Window()->ProcessWindowEvent(ctrlW);
    EXPECT_FALSE(Window()->IsShown());

    // The same command queued to the application instead of the icon also shows the window.
    wxQueueEvent(m_app, new wxCommandEvent(wxEVT_MENU, ID_SHOW_MAIN_WINDOW));
    ASSERT_TRUE(RunEventLoopUntil([&] { return Window()->IsShown(); }, 2000));
    EXPECT_EQ(m_app->exitMainLoopCalls, 0);
}

// ---- Exit ------------------------------------------------------------------------------------------

TEST_F(EventsTest, ExitRemovesTimerWindowAndIconThenLeavesTheLoop)
{
    // A schedule exists first, so the test can see the exit remove it.
    PostCheckCompleted();
    ASSERT_NE(m_app->GetScheduleTimer(), nullptr);
    // Kept because GetWindow() returns null after the exit.
    UpdaterWindow* window = Window();

    PostToIcon(ID_EXIT_APPLICATION);  // the tray menu's exit item
    ASSERT_TRUE(RunEventLoopUntil([&] { return m_app->exitMainLoopCalls > 0; }, 3000));
    // The extra 50 ms makes sure the loop was left exactly once and not asked again.
    RunEventLoopFor(50);
    EXPECT_EQ(m_app->exitMainLoopCalls, 1);
    EXPECT_EQ(m_app->GetScheduleTimer(), nullptr);
    EXPECT_EQ(m_app->GetWindow(), nullptr);
    EXPECT_FALSE(IsTopLevel(window)) << "destroyed";
    EXPECT_FALSE(Icon()->IsIconInstalled());
    // A plain exit writes no reboot entry; only exit-and-restart does.
    EXPECT_TRUE(Journal("reboot").empty());

    // What the library then runs after the loop.
    m_app->OnExit();
    EXPECT_EQ(m_app->GetTaskBarIcon(), nullptr);
    EXPECT_EQ(m_app->GetLocale(), nullptr);
    const std::vector<std::string> analytics = Journal("ruz_analytics");
    ASSERT_FALSE(analytics.empty());
    // The last analytics call is UnInitialize, so the analytics session ends during OnExit.
    EXPECT_EQ(analytics.back(), "UnInitialize");
    const std::string log = LogText();
    EXPECT_TRUE(Contains(log, "Zarnu Software Manager is exiting"));
    EXPECT_TRUE(Contains(log, "Zarnu Software Manager is exited"));
}

// Building the window processes events, so the tray menu's exit can arrive while the
// start-up still runs: the exit follows once the start-up has finished.
TEST_F(EventsTest, ExitChosenDuringStartUpFollowsItsEnd)
{
    // Sets the flag as it stands while InitAppWindow is still building the window.
    m_app->m_starting = true;
    PostToIcon(ID_EXIT_AND_RESTART);
    RunEventLoopFor(200);
    // During start-up the exit is only noted: window and icon stay.
    EXPECT_EQ(m_app->exitMainLoopCalls, 0);
    EXPECT_NE(m_app->GetWindow(), nullptr);
    EXPECT_TRUE(Icon()->IsIconInstalled());
    EXPECT_TRUE(Contains(LogText(), "Exit requested during start-up"));

    // Ending the start-up runs the postponed exit.
    m_app->EndStartup();
    ASSERT_TRUE(RunEventLoopUntil([&] { return m_app->exitMainLoopCalls > 0; }, 3000));
    EXPECT_EQ(m_app->GetWindow(), nullptr);
    // The postponed command is still exit-and-restart, so exactly one reboot is recorded.
    EXPECT_EQ(Journal("reboot").size(), 1u) << "the command keeps its kind";
}

// The checker's thread posts to the tray icon until it ends: the exit lets it report.
TEST_F(EventsTest, ExitDuringAnUpdateCheckFollowsItsReport)
{
    Window()->Show(true);
    RunEventLoopFor(100);
    // Marks a check as running without starting one; the exit must wait for its report.
    Access::SetCheckRunning(*Window(), true);
    PostToIcon(ID_EXIT_AND_RESTART);
    ASSERT_TRUE(
        RunEventLoopUntil([&] { return Contains(LogText(), "Waiting for the update check to return..."); }, 20000));
    EXPECT_EQ(m_app->exitMainLoopCalls, 0);
    // The window hides at once while the exit waits.
    EXPECT_FALSE(Window()->IsShown());
    EXPECT_TRUE(Icon()->IsExiting()) << "the tray menu is withheld meanwhile";
    EXPECT_TRUE(Contains(LogText(), "Waiting for the update check to return..."));

    // The report from the check's end lets the waiting exit go on.
    PostCheckCompleted();  // the window's handler lets its checker go
    ASSERT_TRUE(RunEventLoopUntil([&] { return m_app->exitMainLoopCalls > 0; }, 3000));
    EXPECT_EQ(m_app->GetWindow(), nullptr);
    EXPECT_EQ(Journal("reboot").size(), 1u);
}

TEST_F(EventsTest, ExitAndRestartAsksForTheReboot)
{
    // Without downloads or a running check the exit goes straight through and asks for the reboot.
    PostToIcon(ID_EXIT_AND_RESTART);  // the window posts it to the icon
    ASSERT_TRUE(RunEventLoopUntil([&] { return m_app->exitMainLoopCalls > 0; }, 3000));
    const std::vector<std::string> reboots = Journal("reboot");
    ASSERT_EQ(reboots.size(), 1u);
    EXPECT_EQ(m_app->GetWindow(), nullptr);
}

TEST_F(EventsTest, ExitWaitsForRunningReportPosts)
{
    zarnu::test::ReleaseService service(Root() + "/content");
    ASSERT_TRUE(service.IsRunning());
    // POSTs to /analytics are answered only after 2500 ms, so a report post is still running when
    // the exit comes.
    Json::Value slow(Json::objectValue);
    slow["method"] = "POST";
    slow["body"] = "{}";
    slow["delay_ms"] = 2500;
    ASSERT_TRUE(service.SetRule("/analytics", slow));
    Json::Value settings(Json::objectValue);
    settings["analyticsProductionUrl"] = std::string(service.Url("/analytics").utf8_str());
    // The settings file points the analytics address at the local service.
    ASSERT_TRUE(WriteTextFile(Root() + "/settings.json", Json::writeString(Json::StreamWriterBuilder(), settings)));
    SetProgramSettingsFileForTesting(Root() + "/settings.json");

    // Starts a report post on a thread, which is why reporting is in progress on the next line.
    DataReporter::SendVCRepairDataToServer("x", 0);
    ASSERT_TRUE(DataReporter::IsReportingInProgress());
    wxCommandEvent exit(wxEVT_MENU, ID_EXIT_APPLICATION);
    // Processed synchronously, so it returns only after the post has ended.
    m_app->ProcessEvent(exit);  // blocks while it waits
    EXPECT_FALSE(DataReporter::IsReportingInProgress());
    const size_t waits = CountOf(LogText(), "Waiting for reporting threads to return...");
    // The wait line is logged repeatedly during the 2500 ms delay; the test accepts between 2 and
    // 4 of them.
    EXPECT_GE(waits, 2u);
    EXPECT_LE(waits, 4u);
    EXPECT_EQ(m_app->exitMainLoopCalls, 1);
    // Exactly one POST: the exit waits for the post and does not send it again.
    EXPECT_EQ(service.Requests("/analytics").size(), 1u);
}

TEST_F(EventsTest, ExitDuringADownloadAnsweredNoChangesNothing)
{
    Window()->Show(false);
    AddIdleDownload(1);
    SeenBox box;
    wxCommandEvent exit(wxEVT_MENU, ID_EXIT_APPLICATION);
    // The running download makes the exit ask first; this answers No.
    wxTEST_DIALOG(m_app->ProcessEvent(exit), AnswerMessageBox(&box, wxID_NO));
    EXPECT_EQ(box.count, 1);
    EXPECT_EQ(box.message, "Download is in progress. Do you want to quit?");
    EXPECT_EQ(box.caption, "Confirm");
    EXPECT_TRUE(box.style & wxYES_NO);
    // The question shows and raises the hidden window, and after No it stays shown.
    EXPECT_TRUE(Window()->IsShown()) << "shown and raised for the question";
    EXPECT_FALSE(Icon()->IsExiting());
    EXPECT_EQ(Access::ExitWaitTimer(*Window()), nullptr);
    // After No nothing was sent to the downloads and no wait timer exists.
    EXPECT_FALSE(Access::DownloadCommandSent(*Window()));
    EXPECT_EQ(m_app->exitMainLoopCalls, 0);
    EXPECT_EQ(m_app->GetWindow(), Window());
}

TEST_F(EventsTest, DownloadsThatDoNotStopBringTheQuestionBackAfterElevenTicks)
{
    WEJDownloader* downloader = AddIdleDownload(1);
    SeenBox box;
    wxCommandEvent exit(wxEVT_MENU, ID_EXIT_APPLICATION);
    // Yes starts the exit wait: window hidden, tray menu withheld, pause command sent.
    wxTEST_DIALOG(m_app->ProcessEvent(exit), AnswerMessageBox(&box, wxID_YES));
    ASSERT_EQ(box.count, 1);
    EXPECT_TRUE(Icon()->IsExiting()) << "the tray menu is withheld";
    EXPECT_FALSE(Window()->IsShown());
    EXPECT_TRUE(Access::DownloadCommandSent(*Window()));
    wxTimer* wait = Access::ExitWaitTimer(*Window());
    ASSERT_NE(wait, nullptr);
    EXPECT_EQ(wait->GetId(), ID_EXIT_WAIT_TIMER);
    // A repeating 1000 ms timer.
    EXPECT_EQ(wait->GetInterval(), 1000);
    EXPECT_FALSE(wait->IsOneShot());
    // Stopped so that real seconds cannot add ticks while events are processed by hand below.
    wait->Stop();  // the ticks below stand in for its seconds

    // The download was told to pause because the application exits.
    ASSERT_EQ(downloader->Run(), wxTHREAD_NO_ERROR);
    downloader->Wait();
    EXPECT_EQ(downloader->GetStatus(), DOWNLOAD_STATUS_PAUSED_FOR_EXIT);

    // While the download stays in the window's map, each of the first ten ticks only counts.
    for (int tick = 1; tick <= 10; ++tick) {
        wxTimerEvent event(*wait);
        Window()->ProcessWindowEvent(event);
        EXPECT_EQ(Access::ExitWaitTicks(*Window()), tick);
    }
    // The exit has not gone on during the ten counted ticks.
    EXPECT_FALSE(Contains(LogText(), "All threads destroyed...Exiting app."));
    SeenBox again;
    // The eleventh tick gives up waiting, removes the timer and, since the download still counts
    // as running, asks the question again; this time the answer is No.
    wxTimerEvent eleventh(*wait);
    wxTEST_DIALOG(
        {
            Window()->ProcessWindowEvent(eleventh);
            RunEventLoopUntil([&] { return again.count > 0; }, 3000);
        },
        AnswerMessageBox(&again, wxID_NO));
    EXPECT_EQ(Access::ExitWaitTimer(*Window()), nullptr);
    EXPECT_TRUE(Contains(LogText(), "All threads destroyed...Exiting app."));
    EXPECT_EQ(again.count, 1) << "still busy: asked again";
    EXPECT_EQ(m_app->exitMainLoopCalls, 0);
}

TEST_F(EventsTest, ExitContinuesAtTheFirstTickWithoutDownloads)
{
    AddIdleDownload(1);
    SeenBox box;
    wxCommandEvent exit(wxEVT_MENU, ID_EXIT_AND_RESTART);
    // Exit-and-restart with a download in progress also asks first; the answer is Yes.
    wxTEST_DIALOG(m_app->ProcessEvent(exit), AnswerMessageBox(&box, wxID_YES));
    ASSERT_EQ(box.count, 1);
    ASSERT_NE(Access::ExitWaitTimer(*Window()), nullptr);
    // The download's completion takes its entry away, as the download flow does, and
    // its thread ends.
    Access::Downloads(*Window()).erase(1);
    Access::DownloadSlots(*Window())[1] = nullptr;
    // The real timer ticks: one second later the exit command comes again.
    ASSERT_TRUE(RunEventLoopUntil([&] { return m_app->exitMainLoopCalls > 0; }, 4000));
    EXPECT_EQ(m_app->GetWindow(), nullptr);
    EXPECT_TRUE(Contains(LogText(), "All threads destroyed...Exiting app."));
    // The repeated command is a plain exit, so the original restart kind is lost and no reboot is
    // recorded.
    EXPECT_TRUE(Journal("reboot").empty()) << "the repeated command is a plain exit";
}

// A real download on a slow loopback server, paused because the application exits.
TEST_F(EventsTest, RunningDownloadIsPausedForTheExitAndTheApplicationEnds)
{
    zarnu::test::ReleaseService service(Root() + "/content");
    ASSERT_TRUE(service.IsRunning());
    // 4 << 20 is 4194304 bytes, 4 MiB.
    ASSERT_TRUE(WriteTextFile(Root() + "/content/pkg/tovik.bin", std::string(4 << 20, 'z')));
    ASSERT_TRUE(WriteTextFile(Root() + "/content/pkg/config.xml", "<config/>"));
    wxArrayString digest, errors;
    // md5sum prints the digest followed by the path; the digest lets the downloader verify the
    // file.
    wxExecute("md5sum \"" + Root() + "/content/pkg/tovik.bin\"", digest, errors, wxEXEC_SYNC | wxEXEC_NODISABLE);
    ASSERT_FALSE(digest.empty());
    Json::Value slow(Json::objectValue);
    // At 65536 bytes per second, 4 MiB takes about 64 s, so the transfer is still running when the
    // exit comes.
    slow["throttle_bps"] = 65536;
    ASSERT_TRUE(service.SetRule("/pkg/tovik.bin", slow));
    Json::Value settings(Json::objectValue);
    settings["analyticsProductionUrl"] = std::string(service.Url("/analytics").utf8_str());
    ASSERT_TRUE(WriteTextFile(Root() + "/settings.json", Json::writeString(Json::StreamWriterBuilder(), settings)));
    SetProgramSettingsFileForTesting(Root() + "/settings.json");

    // Owned by m_products, so it outlives the downloader thread that keeps a pointer to it.
    Product& product = *m_products.emplace_back(std::make_unique<Product>());
    product.SetShortName("Tovik");
    product.SetName("Zarnu Tovik");
    product.SetProductId("1001");
    product.SetAvailableVersion("1.0");
    product.SetWorkflow(WORKFLOW_INSTALL);
    product.SetPackageId(6090);
    product.SetUrl(service.Url("/pkg/tovik.bin"));
    product.SetPackageFileName("tovik.bin");
    // The size is given as a decimal string, here "4194304".
    product.SetSize(wxString::Format("%d", 4 << 20));
    // Takes the text before the first space, which is the digest alone.
    product.SetMd5(digest[0].BeforeFirst(' '));
    product.SetConfigUrl(service.Url("/pkg/config.xml"));
    product.SetDownloadFolder(Root() + "/downloads/Tovik/1.0");
    ASSERT_TRUE(platform::MakeFolders(Root() + "/downloads/Tovik/1.0"));
    int ignored = -1;
    // The last out value is not needed here.
    Window()->CreateProductRow(product, {}, true, ignored);
    ProductRow* row = Window()->GetRowListItemForPackage(6090);
    ASSERT_NE(row, nullptr);

    // Started as the download flow starts it; the flow's completion handler erases the entry.
    bool completed = false;
    // Records the completion event; Skip lets the window's own handler still run.
    Window()->Bind(wxEVT_THREAD, [&](wxThreadEvent& e) {
        if (e.GetId() == ID_DOWNLOAD_COMPLETED)
            completed = true;
        e.Skip();
    });
    // Created before Run, as the download flow does, and posting to the window.
    auto* thread = new WEJDownloader(Window(), &product);
    ASSERT_EQ(thread->Create(), wxTHREAD_NO_ERROR);
    Access::Downloads(*Window())[6090] = thread;
    Access::DownloadRows(*Window())[6090] = row;
    Access::DownloadSlots(*Window())[6090] = thread;
    // Gives the thread its own slot and the window's lock; the slot is what the check below reads.
    thread->SetLinks(&Access::DownloadSlots(*Window())[6090], &Access::DownloadLock(*Window()));
    row->ShowOperationProgress(0);
    // The buttons are enabled so the test can see the exit disable them.
    row->EnableDownloadControls(true);  // as the download's start event leaves them
    ASSERT_TRUE(row->GetCancelButton()->IsEnabled());
    ASSERT_EQ(thread->Run(), wxTHREAD_NO_ERROR);
    ASSERT_TRUE(RunEventLoopUntil([&] { return service.Requests("/pkg/tovik.bin").size() > 0; }, 5000));
    RunEventLoopFor(300);
    // The window counts as busy only once the transfer is under way.
    ASSERT_TRUE(Window()->IsBusy());

    SeenBox box;
    // Both the post and the wait run inside wxTEST_DIALOG, so the quit question is answered Yes
    // while the loop runs.
    wxTEST_DIALOG(PostToIcon(ID_EXIT_APPLICATION);
                  RunEventLoopUntil([&] { return box.count > 0; }, 3000), AnswerMessageBox(&box, wxID_YES));
    ASSERT_EQ(box.count, 1);
    // Answering Yes pauses the row: its status reads "Pausing" and its cancel and pause buttons
    // are disabled.
    EXPECT_EQ(row->GetStatusControl()->GetLabel(), "Pausing");
    EXPECT_FALSE(row->GetCancelButton()->IsEnabled());
    EXPECT_FALSE(row->GetPauseResumeButton()->IsEnabled());
    EXPECT_FALSE(Window()->IsShown());
    EXPECT_TRUE(Contains(LogText(), "Pausing downloads..."));
    EXPECT_TRUE(Contains(LogText(), "Waiting for download threads to return..."));

    // The exit comes again once the thread has ended, not only its transfer.
    bool threadEnded = false;
    // Observes each exit command and records, at that moment, whether the thread's slot is already
    // empty; Skip lets the exit itself run.
    m_app->Bind(wxEVT_MENU, [&](wxCommandEvent& e) {
        if (e.GetId() == ID_EXIT_APPLICATION && Window())
            threadEnded = Access::DownloadSlots(*Window())[6090] == nullptr;
        e.Skip();
    });
    // The 15 s limit is far below the 64 s the full transfer would take, so it can only be met
    // because the download paused.
    ASSERT_TRUE(RunEventLoopUntil([&] { return m_app->exitMainLoopCalls > 0; }, 15000));
    EXPECT_TRUE(completed);
    EXPECT_TRUE(threadEnded);
    EXPECT_EQ(m_app->GetWindow(), nullptr);
    EXPECT_TRUE(Contains(LogText(), "All threads destroyed...Exiting app."));
}

// ---- The answer to the restart prompt -------------------------------------------------------------

class RestartAnswerTest : public EventsTest {
protected:
    // The prompt as the start shows it, then the click on one of its buttons.
    void Answer(const wxString& label)
    {
        Window()->ShowAndRaise();
        // For "Restart Now" the second button label is left empty, and the click goes to the first
        // button.
        Window()->ShowWarningMessageWindow("Restart required", "You must restart your computer in order to continue.",
                                           "Restart Now", label == "Restart Now" ? wxString() : label);
        RunEventLoopFor(50);
        WarningMessageDialog* dialog = Window()->GetWarningDialog();
        ASSERT_NE(dialog, nullptr);
        JIVCustomButton* button = label == "Restart Now" ? dialog->GetFirstButton() : dialog->GetSecondButton();
        ASSERT_NE(button, nullptr);
        // The click event is processed directly on the button, as a real click would deliver it.
        wxCommandEvent click(wxEVT_BUTTON, button->GetId());
        click.SetEventObject(button);
        button->ProcessWindowEvent(click);
        RunEventLoopFor(100);
    }

    wxString RestartFile() const { return GetUserDataFolder() + "/restartFile.txt"; }
};

TEST_F(RestartAnswerTest, RestartNowRecordsTheMomentHidesAndRebootsOnExit)
{
    // With the clock fixed, the file must hold exactly that moment in seconds since the epoch.
    platform::SetClock(wxDateTime(1, wxDateTime::Jun, 2024, 10, 30, 0));
    Answer("Restart Now");
    // The window may already be gone here, so it is checked before it is used.
    EXPECT_EQ(Window() ? Window()->GetWarningDialog() : nullptr, nullptr);
    EXPECT_EQ(
        ReadTextFile(RestartFile()),
        wxString::Format("%lld", static_cast<long long>(wxDateTime(1, wxDateTime::Jun, 2024, 10, 30, 0).GetTicks()))
            .ToStdString());
    ASSERT_TRUE(RunEventLoopUntil([&] { return m_app->exitMainLoopCalls > 0; }, 3000));
    EXPECT_EQ(Journal("reboot").size(), 1u);
    EXPECT_EQ(m_app->GetWindow(), nullptr);
}

TEST_F(RestartAnswerTest, RestartLaterRecordsTheMomentAndKeepsRunning)
{
    Answer("Restart Later");
    EXPECT_EQ(Window()->GetWarningDialog(), nullptr);
    // "Restart Later" writes the file too and keeps a restart pending in the running window.
    EXPECT_TRUE(Access::RestartPending(*Window()));
    EXPECT_FALSE(ReadTextFile(RestartFile()).empty());
    EXPECT_TRUE(Window()->IsShown());
    RunEventLoopFor(200);
    EXPECT_EQ(m_app->exitMainLoopCalls, 0);
}

TEST_F(RestartAnswerTest, ExitEndsWithoutRecordAndOtherLabelsOnlyClose)
{
    // A label that is neither restart answer nor "Exit" just closes the prompt, with no pending
    // restart and no file.
    Answer("Later, maybe");
    EXPECT_EQ(Window()->GetWarningDialog(), nullptr);
    EXPECT_FALSE(Access::RestartPending(*Window()));
    RunEventLoopFor(200);
    EXPECT_EQ(m_app->exitMainLoopCalls, 0);

    // "Exit" ends the program without writing the file and without a reboot.
    Answer("Exit");
    ASSERT_TRUE(RunEventLoopUntil([&] { return m_app->exitMainLoopCalls > 0; }, 3000));
    EXPECT_FALSE(wxFileName::FileExists(RestartFile()));
    EXPECT_TRUE(Journal("reboot").empty());
}

TEST_F(RestartAnswerTest, RestartNowDuringADownloadAsksAndExitsWithoutReboot)
{
    AddIdleDownload(2);
    SeenBox box;
    // "Restart Now" with a download running leads to the quit question; it is answered Yes.
    wxTEST_DIALOG(
        {
            Answer("Restart Now");
            RunEventLoopUntil([&] { return box.count > 0; }, 3000);
        },
        AnswerMessageBox(&box, wxID_YES));
    ASSERT_EQ(box.count, 1);
    EXPECT_FALSE(Window()->IsShown());
    // Clears the entries as the download's end would, so the exit can go on.
    Access::Downloads(*Window()).erase(2);  // the paused download has ended
    Access::DownloadSlots(*Window())[2] = nullptr;
    ASSERT_TRUE(RunEventLoopUntil([&] { return m_app->exitMainLoopCalls > 0; }, 4000));
    // The exit that follows the wait is a plain one, so no reboot happens, although the file was
    // written.
    EXPECT_TRUE(Journal("reboot").empty());
    EXPECT_FALSE(ReadTextFile(GetUserDataFolder() + "/restartFile.txt").empty());
}

// ---- Restart markers ------------------------------------------------------------------------------

const wxString kUserRunOnce = "HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
// The 32-bit registry view of the same RunOnce key, under Wow6432Node.
const wxString kUserRunOnce32 = "HKEY_CURRENT_USER\\SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
const wxString kMachineRunOnce = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
const wxString kMachineRunOnce32 =
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\RunOnce";

class RestartMarkersTest : public AppFixture {};

TEST_F(RestartMarkersTest, RebootValueInAnyRunOnceKeyMeansARestartIsPending)
{
    // The expected log texts are as the code writes them: two have " at " and two run the key
    // straight after "exists".
    const struct {
        wxString key;
        const char* log;
    } cases[] = {
        {kUserRunOnce, "VUNTReboot key existsHKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce"},
        {kUserRunOnce32, "VUNTReboot key exists at HKEY_CURRENT_USER\\SOFTWARE\\Wow6432Node\\Microsoft"},
        {kMachineRunOnce, "VUNTReboot key existsHKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows"},
        {kMachineRunOnce32, "VUNTReboot key exists at HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Microsoft"},
    };
    // With no value set, no restart is pending.
    EXPECT_FALSE(m_app->CheckIfSystemRestartIsPending());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        SetRegText(c.key, "VUNTReboot", "1");
        m_app->m_launchMode = LAUNCH_AT_LOGIN;
        // A start at login skips the check altogether, even with a value present.
        EXPECT_FALSE(m_app->CheckIfSystemRestartIsPending()) << "not looked at in a start at login";
        m_app->m_launchMode = LAUNCH_NORMAL;
        EXPECT_TRUE(m_app->CheckIfSystemRestartIsPending());
        EXPECT_TRUE(Contains(LogText(), c.log)) << LogText();
        platform::RegKey key(c.key);
        // Deleted so that each case sees only its own key.
        ASSERT_TRUE(key.DeleteValue("VUNTReboot"));
    }
    // Another value of the key is no restart sign.
    SetRegText(kUserRunOnce, "SomethingElse", "1");
    EXPECT_FALSE(m_app->CheckIfSystemRestartIsPending());
}

class RebootTimeTest : public RestartMarkersTest {
protected:
    void SetUp() override
    {
        RestartMarkersTest::SetUp();
        ASSERT_TRUE(zarnu::test::InstallWindowsTools());
        // The last boot time is given as text for noon on 1 May 2024.
        ASSERT_TRUE(platform::SetFact("last_boot_time", "20240501120000"));
        // VUNTReboot is set in all four views; the native ones must never be removed.
        for (const wxString& key : {kUserRunOnce, kUserRunOnce32, kMachineRunOnce, kMachineRunOnce32})
            SetRegText(key, "VUNTReboot", "1");
        // GrudekReboot in the 32-bit machine key is removed along with VUNTReboot, but OtherValue
        // never is.
        SetRegText(kMachineRunOnce32, "GrudekReboot", "1");
        SetRegText(kMachineRunOnce32, "OtherValue", "1");
    }
    // Noon on the given day of 2024, in seconds since the epoch, matching the boot time's form.
    static long long Epoch(int day, wxDateTime::Month month)
    {
        return static_cast<long long>(wxDateTime(day, month, 2024, 12, 0, 0).GetTicks());
    }
    wxString RestartFile() const { return UpdaterApp::GetRestartFilePath(); }
    // 32-bit values present or absent as asked, while the native values and OtherValue stay in
    // every case.
    void ExpectThirtyTwoBitValues(bool present)
    {
        EXPECT_EQ(HasRegValue(kUserRunOnce32, "VUNTReboot"), present);
        EXPECT_EQ(HasRegValue(kMachineRunOnce32, "VUNTReboot"), present);
        EXPECT_EQ(HasRegValue(kMachineRunOnce32, "GrudekReboot"), present);
        // Never touched: the native view and other values.
        EXPECT_TRUE(HasRegValue(kUserRunOnce, "VUNTReboot"));
        EXPECT_TRUE(HasRegValue(kMachineRunOnce, "VUNTReboot"));
        EXPECT_TRUE(HasRegValue(kMachineRunOnce32, "OtherValue"));
    }
};

TEST_F(RebootTimeTest, AnswerBeforeTheLastBootRemovesThe32BitValuesAndTheFile)
{
    // 1 April is before the 1 May boot, so the machine has rebooted since the answer was given.
    ASSERT_TRUE(WriteTextFile(RestartFile(), std::to_string(Epoch(1, wxDateTime::Apr))));
    m_app->Delete32BitRunOnceKeys();
    ExpectThirtyTwoBitValues(false);
    EXPECT_FALSE(wxFileName::FileExists(RestartFile()));
    const std::string log = LogText();
    // The logged boot time is 1 May 2024 at noon in epoch seconds, parsed from the fact.
    EXPECT_TRUE(Contains(log, "System Reboot time: " + std::to_string(Epoch(1, wxDateTime::May))));
    EXPECT_TRUE(Contains(log, "restart button click time: " + std::to_string(Epoch(1, wxDateTime::Apr))));
    EXPECT_TRUE(
        Contains(log, "VYX was expected to reboot. Since the system is rebooted, Delete 32 bit RunOnce keys if exist"));
    EXPECT_TRUE(Contains(log, "GrudekReboot key exists at HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node"));
}

TEST_F(RebootTimeTest, AnswerAfterTheLastBootKeepsValuesAndFileSoThePromptComesAgain)
{
    // 1 June is after the boot, so the reboot has not happened yet and everything is kept.
    ASSERT_TRUE(WriteTextFile(RestartFile(), std::to_string(Epoch(1, wxDateTime::Jun))));
    m_app->Delete32BitRunOnceKeys();
    ExpectThirtyTwoBitValues(true);
    EXPECT_TRUE(wxFileName::FileExists(RestartFile()));
    // The values that were kept mean the restart prompt is still pending.
    EXPECT_TRUE(m_app->CheckIfSystemRestartIsPending());
}

TEST_F(RebootTimeTest, FileWithoutANumberCountsFromItsModificationTime)
{
    // With an empty file, the modification time stands in for the answer: April is before the boot
    // and deletes, June is after it and keeps.
    for (bool beforeBoot : {false, true}) {
        SCOPED_TRACE(beforeBoot ? "written before the boot" : "written after the boot");
        ASSERT_TRUE(WriteTextFile(RestartFile(), ""));
        const wxDateTime when(1, beforeBoot ? wxDateTime::Apr : wxDateTime::Jun, 2024, 12, 0, 0);
        // Sets both access and modification times to the chosen moment.
        ASSERT_TRUE(wxFileName(RestartFile()).SetTimes(&when, &when, nullptr));
        m_app->Delete32BitRunOnceKeys();
        EXPECT_EQ(wxFileName::FileExists(RestartFile()), !beforeBoot);
        EXPECT_EQ(HasRegValue(kUserRunOnce32, "VUNTReboot"), !beforeBoot);
    }
}

TEST_F(RebootTimeTest, SelfUpdatedStartRemovesThe32BitValuesAndKeepsTheFile)
{
    ASSERT_TRUE(WriteTextFile(RestartFile(), std::to_string(Epoch(1, wxDateTime::Jun))));
    // After a self-update the 32-bit values go whatever the file holds, and the file is kept.
    m_app->m_launchMode = LAUNCH_AFTER_SELF_UPDATE;
    m_app->Delete32BitRunOnceKeys();
    ExpectThirtyTwoBitValues(false);
    EXPECT_TRUE(wxFileName::FileExists(RestartFile()));
    EXPECT_TRUE(Contains(LogText(), "VYX is self updated. Delete 32 bit RunOnce keys if exist"));
}

TEST_F(RebootTimeTest, WithoutAnAnswerOrABootTimeNothingChanges)
{
    // Without a restart file, nothing is compared and nothing is removed.
    m_app->Delete32BitRunOnceKeys();  // no file
    ExpectThirtyTwoBitValues(true);
    // A boot time that cannot be parsed is logged as -1, and nothing is removed, even for an
    // answer from April.
    ASSERT_TRUE(platform::SetFact("last_boot_time", "not a time"));
    ASSERT_TRUE(WriteTextFile(RestartFile(), std::to_string(Epoch(1, wxDateTime::Apr))));
    m_app->Delete32BitRunOnceKeys();
    ExpectThirtyTwoBitValues(true);
    EXPECT_TRUE(wxFileName::FileExists(RestartFile()));
    EXPECT_TRUE(Contains(LogText(), "System Reboot time: -1"));
}

}  // namespace
