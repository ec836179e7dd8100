// The main window's download control against the loopback release service: a demo
// package downloaded for real by the window's download thread, shown on its product row,
// paused and resumed (with an HTTP range), cancelled, lost to a stopped service (the retry
// timer then resumes it) and refused for a record without an MD5 digest; and the
// manager's own update, from its offer to the hand-over to the update helper.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include <unistd.h>

#include <json/writer.h>
#include <wx/bmpbuttn.h>
#include <wx/dir.h>
#include <wx/eventfilter.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <wx/testing.h>
#include <wx/timer.h>

#include "CheckSessionTestAccess.h"
#include "DownloadOutcomeCases.h"
#include "OperationsTestAccess.h"
#include "JIVCustomButton.h"
#include "LaunchRequest.h"
#include "Logger.h"
#include "ModalAnswerer.h"
#include "NginxServer.h"
#include "NurvInterface.h"
#include "ProcessRunner.h"
#include "ProgramFolders.h"
#include "ProgramSettings.h"
#include "Product.h"
#include "ReleaseService.h"
#include "ReportPosts.h"
#include "TestPaths.h"
#include "DownloadFiles.h"
#include "StagedProgram.h"
#include "TestRoot.h"
#include "ShippedImages.h"
#include "WEJDataReporter.h"
#include "WEJIds.h"
#include "WEJPackageDownloader.h"
#include "WEJProductRowUI.h"
#include "WEJSelfUpdater.h"
#include "WEJUpdaterWindow.h"
#include "WindowTestSupport.h"
#include "WorkerThreadRuns.h"
#include "platform/Facts.h"
#include "platform/Files.h"
#include "platform/Process.h"

using zarnu::test::ModalAnswerer;
using zarnu::test::ReadTextFile;
using zarnu::test::ReleaseService;
using zarnu::test::Root;
using zarnu::test::RunEventLoopUntil;
using zarnu::test::SourceDir;
using zarnu::test::StageDir;
using zarnu::test::ToolDir;
using zarnu::test::WriteTextFile;

// Reaches the window's download members, which only the flows set.
struct UpdaterWindowTestAccess {
    static void SetCheckResult(UpdaterWindow& window, UpdateCheckResult* result)
    {
        CheckSessionTestAccess::LendResult(window.m_checkSession, result);
    }
    static bool HasDownload(const UpdaterWindow& window, int packageId)
    {
        return PackageOperationsTestAccess::Downloads(*window.m_operations).count(packageId) != 0;
    }
    static wxTimer* RetryTimer(const UpdaterWindow& window) { return window.m_retryTimer; }
    static const wxString& WarningText(const UpdaterWindow& window) { return window.m_warningText; }
    static bool DownloadCommandSent(const UpdaterWindow& window) { return window.m_operations->WasCommandSent(); }
    // Marks a download thread as running for the package (never dereferenced), as
    // DownloadUpdate registers one; its end event erases it.
    static void SetDownloadRunning(UpdaterWindow& window, int packageId)
    {
        PackageOperationsTestAccess::Downloads(*window.m_operations)[packageId] =
            PackageOperationsTestAccess::Marker<WEJDownloader>();
    }
    static bool IsWarningShownOrPending(const UpdaterWindow& window)
    {
        return window.m_pendingWarning || window.m_warningDialog != nullptr;
    }
    static ProductRow* DownloadRow(const UpdaterWindow& window, int packageId)
    {
        auto it = window.m_downloadRows.find(packageId);
        return it == window.m_downloadRows.end() ? nullptr : it->second;
    }
};

namespace {

constexpr int kPackageId = 6100;
const char* const kPackagePath = "/pkg/PrintDriver/PrintDriver.exe";
const char* const kConfigPath = "/pkg/PrintDriver/config.xml";
const char* const kReportPath = "/api/v1/analytics/vyx";

using Access = UpdaterWindowTestAccess;

// Watches the window's events: the install requests are recorded and swallowed (the
// installation flow is not under test), the others are counted and go on.
class EventWatcher : public wxEventFilter {
public:
    EventWatcher() { wxEvtHandler::AddFilter(this); }
    ~EventWatcher() override { wxEvtHandler::RemoveFilter(this); }
    int FilterEvent(wxEvent& event) override
    {
        if (event.GetEventType() != wxEVT_THREAD)
            return Event_Skip;
        auto& thread = static_cast<wxThreadEvent&>(event);
        switch (event.GetId()) {
        case ID_INSTALL_PACKAGE:
            installRequests.push_back(thread.GetPayload<PackageEventData>());
            return Event_Processed;
        case ID_DOWNLOAD_COMPLETED: statuses.push_back(thread.GetPayload<PackageEventData>().status); break;
        case ID_DOWNLOAD_STARTED: ++started; break;
        case ID_DOWNLOAD_PROGRESS: {
            const int percent = thread.GetPayload<ProgressEventData>().percent;
            if (percent > 0 && percent < 100)
                ++midwayProgress;
            break;
        }
        case ID_DOWNLOAD_THREAD_FINISHED: ++finished; break;
        }
        return Event_Skip;
    }

    std::vector<PackageEventData> installRequests;
    std::vector<int> statuses;
    int started = 0;
    int midwayProgress = 0;
    int finished = 0;
};

class DownloadControlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(platform::SetFact("is_admin", Json::Value(true)));
        InstallImages();
        ASSERT_TRUE(wxSetWorkingDirectory(StageDir()));
        SetNurvInterfacePathForTesting(ToolDir() + "/NurvInterface.dll");
        content = Root() + "/content";
        StartService();

        const wxString demoFile = SourceDir() + "/demo/release" + kPackagePath;
        package = ReadTextFile(demoFile);
        ASSERT_FALSE(package.empty());
        md5 = Md5Of(demoFile);
        ASSERT_EQ(md5.size(), 32u);
        // The service serves a copy of the demo package, which a test may make larger.
        ASSERT_TRUE(WriteTextFile(content + kPackagePath, package));
        ASSERT_TRUE(WriteTextFile(content + kConfigPath, ReadTextFile(SourceDir() + "/demo/release" + kConfigPath)));

        folder = Root() + "/downloads/PrintDriver/1.0";
        ASSERT_TRUE(platform::MakeFolders(folder));
        file = folder + "/PrintDriver.exe";

        result = std::make_unique<UpdateCheckResult>();
        Product p;
        p.SetPackageId(kPackageId);
        p.SetShortName("PrintDriver");
        p.SetName("Zarnu Print Driver");
        p.SetDisplayName("Zarnu Print Driver");
        p.SetProductId("7100");
        p.SetWorkflow(WORKFLOW_INSTALL);
        p.SetAvailableVersion("1.0");
        p.SetPackageFileName("PrintDriver.exe");
        p.SetMd5(wxString(md5));
        p.SetSize(wxString::Format("%zu", package.size()));
        p.SetDownloadFolder(folder);
        result->GetProducts().push_back(p);
        product = &result->GetProducts().back();
        PointAtService();

        window = new UpdaterWindow(nullptr);
        Access::SetCheckResult(*window, result.get());
        int download = -1;
        window->CreateProductRow(*product, {}, true, download);
        row = window->GetRowListItemForPackage(kPackageId);
        ASSERT_NE(row, nullptr);
    }

    void TearDown() override
    {
        // Every thread that was started has ended before the window and its lock go.
        EXPECT_TRUE(RunEventLoopUntil([&] { return watcher.finished >= watcher.started; }, 30000));
        if (window) {
            Access::SetCheckResult(*window, nullptr);
            window->Destroy();
            zarnu::test::RunEventLoopFor(30);
        }
        EXPECT_TRUE(zarnu::test::WaitForReportPostsToEnd());
    }

    static void InstallImages() { zarnu::test::InstallShippedImages(); }

    static std::string Md5Of(const wxString& path) { return zarnu::test::Md5Of(path); }

    void StartService()
    {
        service = std::make_unique<ReleaseService>(content, Root() + "/service");
        ASSERT_TRUE(service->IsRunning());
        Json::Value answer(Json::objectValue);
        answer["method"] = "POST";
        answer["body"] = "{}";
        ASSERT_NO_FATAL_FAILURE(zarnu::test::SendReportsTo(*service, kReportPath, answer));
    }

    void PointAtService()
    {
        product->SetUrl(service->Url(kPackagePath));
        product->SetConfigUrl(service->Url(kConfigPath));
    }

    // The demo package repeated to the size: curl writes its file in blocks of some
    // kilobytes, so a pause leaves part of the file only when the package is larger.
    void UseLargePackage(size_t size)
    {
        std::string large;
        while (large.size() < size)
            large += package;
        large.resize(size);
        package = large;
        ASSERT_TRUE(WriteTextFile(content + kPackagePath, package));
        md5 = Md5Of(content + kPackagePath);
        product->SetMd5(wxString(md5));
        product->SetSize(wxString::Format("%zu", package.size()));
    }

    void Throttle(double bytesPerSecond)
    {
        Json::Value rule(Json::objectValue);
        rule["throttle_bps"] = bytesPerSecond;
        ASSERT_TRUE(service->SetRule(kPackagePath, rule));
    }

    void SendCommand(int id)
    {
        wxCommandEvent event(wxEVT_BUTTON, id);
        event.SetExtraLong(kPackageId);
        event.SetInt(kPackageId);
        window->ProcessWindowEvent(event);
    }

    // Waits until every started thread has ended (its end event reached the window).
    bool WaitForThreads(int timeoutMs = 30000)
    {
        return RunEventLoopUntil([&] { return watcher.started > 0 && watcher.finished >= watcher.started; }, timeoutMs);
    }

    bool WaitForBytesOnDisk()
    {
        return RunEventLoopUntil([&] { return wxFileName::GetSize(file).GetValue() > 0 && wxFileExists(file); }, 15000);
    }

    // The end of a download as its thread posts it.
    void PostCompleted(int packageId, int status)
    {
        PackageEventData data;
        data.packageId = packageId;
        data.status = status;
        wxThreadEvent event(wxEVT_THREAD, ID_DOWNLOAD_COMPLETED);
        event.SetPayload(data);
        window->ProcessWindowEvent(event);
    }

    // The download reports that reached the service with this status code.
    size_t ReportsWithStatus(const std::string& code) const
    {
        size_t found = 0;
        for (const auto& post : service->Requests(kReportPath)) {
            if (post.Body().find("\"statusCode\" : \"" + code + "\"") != std::string::npos)
                ++found;
        }
        return found;
    }

    wxString Status() const { return row->GetStatusControl()->GetLabel(); }
    wxString Detail() const { return row->GetDetailControl()->GetLabel(); }

    EventWatcher watcher;
    std::unique_ptr<ReleaseService> service;
    std::unique_ptr<UpdateCheckResult> result;
    Product* product = nullptr;
    UpdaterWindow* window = nullptr;
    ProductRow* row = nullptr;
    std::string package;
    std::string md5;
    wxString content;
    wxString folder;
    wxString file;
};

TEST_F(DownloadControlTest, DownloadShowsProgressOnTheRowAndEndsInAnInstallRequest)
{
    Throttle(600);  // a few seconds, so the row shows progress on the way
    SendCommand(ID_DOWNLOAD_PACKAGE);
    EXPECT_TRUE(Access::HasDownload(*window, kPackageId));
    EXPECT_TRUE(window->IsBusy());
    EXPECT_FALSE(window->IsIdle());
    EXPECT_FALSE(window->GetCheckButton()->IsEnabled()) << "no check while a download runs";
    EXPECT_EQ(product->GetDownloadState(), DOWNLOAD_STATE_DOWNLOADING);

    ASSERT_TRUE(RunEventLoopUntil([&] { return row->GetGaugeValue() > 0 && row->GetGaugeValue() < 100; }, 15000));
    EXPECT_EQ(Access::DownloadRow(*window, kPackageId), row);
    EXPECT_EQ(Status(), "Downloading");
    EXPECT_TRUE(row->GetPauseResumeButton()->IsEnabled()) << "progress below 99 enables pause and cancel";
    EXPECT_TRUE(row->GetCancelButton()->IsEnabled());

    ASSERT_TRUE(RunEventLoopUntil([&] { return !watcher.installRequests.empty(); }, 20000));
    EXPECT_GT(watcher.midwayProgress, 0);
    ASSERT_EQ(watcher.installRequests.size(), 1u);
    const PackageEventData& request = watcher.installRequests[0];
    EXPECT_EQ(request.packageId, kPackageId);
    EXPECT_EQ(request.workflow, WORKFLOW_INSTALL);
    EXPECT_FALSE(request.majorUpdate) << "only updates carry MAJOR_UPDATE";
    EXPECT_EQ(ReadTextFile(file), package);
    EXPECT_EQ(product->GetDownloadState(), DOWNLOAD_STATE_DOWNLOADED);
    EXPECT_FALSE(Access::HasDownload(*window, kPackageId));
    EXPECT_FALSE(window->IsBusy());
    EXPECT_TRUE(window->GetCheckButton()->IsEnabled());
    EXPECT_TRUE(WaitForThreads());
}

// A second request for the package while it downloads (a click queued behind the first,
// or the cloud session's request after a sign-in, which reaches the same handler) leaves
// the running download alone: one thread, one transfer, one installation asked for.
TEST_F(DownloadControlTest, ASecondRequestWhileItDownloadsStartsNoSecondThreadAndAsksForOneInstallation)
{
    Throttle(600);  // a few seconds: the second request comes while the first runs
    SendCommand(ID_DOWNLOAD_PACKAGE);
    ASSERT_TRUE(Access::HasDownload(*window, kPackageId));
    ASSERT_TRUE(RunEventLoopUntil([&] { return watcher.started == 1; }, 15000));
    // The row's request and the cloud session's are the same event: the package id in both
    // its int and its long.
    SendCommand(ID_DOWNLOAD_PACKAGE);
    SendCommand(ID_DOWNLOAD_PACKAGE);
    ASSERT_TRUE(RunEventLoopUntil([&] { return !watcher.installRequests.empty(); }, 30000));
    EXPECT_TRUE(WaitForThreads());
    EXPECT_EQ(watcher.started, 1) << "one download thread";
    EXPECT_EQ(watcher.finished, 1);
    EXPECT_EQ(service->Requests(kPackagePath).size(), 1u) << "one transfer";
    EXPECT_EQ(watcher.installRequests.size(), 1u) << "one installation asked for";
    EXPECT_EQ(ReadTextFile(file), package);
}

TEST_F(DownloadControlTest, UpdateOfAnInstalledProductAsksFirstAndMarksMajorUpdates)
{
    product->SetWorkflow(WORKFLOW_UPDATE);
    product->SetInstalledVersion("0.9");
    // Refused: nothing starts and the row's action buttons come back.
    wxTEST_DIALOG(SendCommand(ID_DOWNLOAD_PACKAGE), wxExpectModal<wxMessageDialog>(wxID_CANCEL));
    EXPECT_FALSE(Access::HasDownload(*window, kPackageId));
    EXPECT_EQ(watcher.started, 0);

    wxTEST_DIALOG(SendCommand(ID_DOWNLOAD_PACKAGE), wxExpectModal<wxMessageDialog>(wxID_OK));
    ASSERT_TRUE(RunEventLoopUntil([&] { return !watcher.installRequests.empty(); }, 20000));
    EXPECT_EQ(watcher.installRequests[0].workflow, WORKFLOW_UPDATE);
    EXPECT_EQ(watcher.installRequests[0].majorUpdate, 1) << "0.9 -> 1.0 changes the major version";
    EXPECT_FALSE(watcher.installRequests[0].patch);
    EXPECT_TRUE(WaitForThreads());
}

TEST_F(DownloadControlTest, PauseThenResumeContinuesTheFileWithARange)
{
    UseLargePackage(96 * 1024);
    Throttle(24 * 1024);
    SendCommand(ID_DOWNLOAD_PACKAGE);
    ASSERT_TRUE(WaitForBytesOnDisk());

    SendCommand(ID_PAUSE_DOWNLOAD);
    EXPECT_EQ(Status(), "Pausing");
    EXPECT_TRUE(Access::DownloadCommandSent(*window));
    EXPECT_FALSE(row->GetPauseResumeButton()->IsEnabled());
    ASSERT_TRUE(WaitForThreads());
    ASSERT_EQ(watcher.statuses, std::vector<int>{DOWNLOAD_STATUS_PAUSED});
    EXPECT_EQ(product->GetDownloadState(), DOWNLOAD_STATE_PAUSED);
    EXPECT_EQ(Status(), "Paused");
    EXPECT_TRUE(row->GetPauseResumeButton()->IsEnabled());
    EXPECT_TRUE(Detail().EndsWith(" KB done.")) << Detail();  // the test package is under 1 MiB
    EXPECT_FALSE(window->IsBusy());
    EXPECT_TRUE(watcher.installRequests.empty());
    const wxULongLong kept = wxFileName::GetSize(file);
    ASSERT_GT(kept.GetValue(), 0u);
    ASSERT_LT(kept.GetValue(), package.size());

    ASSERT_TRUE(service->ClearRules());
    SendCommand(ID_RESUME_DOWNLOAD);
    EXPECT_EQ(Detail(), "Resuming download...");
    EXPECT_EQ(Status(), "Downloading");
    ASSERT_TRUE(RunEventLoopUntil([&] { return !watcher.installRequests.empty(); }, 20000));
    EXPECT_EQ(ReadTextFile(file), package) << "the resumed file is whole";

    const auto requests = service->Requests(kPackagePath);
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests.front().range, "");
    EXPECT_EQ(requests.back().range, wxString::Format("bytes=%llu-", kept.GetValue()).ToStdString());
    EXPECT_TRUE(WaitForThreads());
}

// The row shows the running download the moment it starts, not when its thread first
// reports: Pause and Cancel are there and take a press at once, for a new download and for
// a resumed one, and a pause given before any byte came is honoured.
TEST_F(DownloadControlTest, PauseAndCancelTakeAPressTheMomentTheDownloadStarts)
{
    UseLargePackage(96 * 1024);
    Throttle(24 * 1024);
    const auto expectRunningNow = [&] {
        EXPECT_EQ(watcher.started, 0) << "before any event of the thread";
        EXPECT_FALSE(row->GetActionButton()->IsShown());
        EXPECT_TRUE(row->GetPauseResumeButton()->IsShown());
        EXPECT_TRUE(row->GetPauseResumeButton()->IsEnabled());
        EXPECT_TRUE(row->GetCancelButton()->IsEnabled());
        EXPECT_EQ(Status(), "Downloading");
    };
    SendCommand(ID_DOWNLOAD_PACKAGE);
    expectRunningNow();

    SendCommand(ID_PAUSE_DOWNLOAD);
    EXPECT_EQ(Status(), "Pausing");
    ASSERT_TRUE(WaitForThreads());
    EXPECT_EQ(watcher.statuses, std::vector<int>{DOWNLOAD_STATUS_PAUSED});
    EXPECT_EQ(Status(), "Paused") << "the thread's start changed the row no more";
    EXPECT_TRUE(row->GetPauseResumeButton()->IsEnabled());
    EXPECT_TRUE(watcher.installRequests.empty());

    ASSERT_TRUE(service->ClearRules());
    watcher.started = watcher.finished = 0;
    SendCommand(ID_RESUME_DOWNLOAD);
    expectRunningNow();
    ASSERT_TRUE(RunEventLoopUntil([&] { return !watcher.installRequests.empty(); }, 20000));
    EXPECT_EQ(ReadTextFile(file), package);
    EXPECT_TRUE(WaitForThreads());
}

TEST_F(DownloadControlTest, CancelStopsARunningDownloadAndRemovesTheFile)
{
    UseLargePackage(96 * 1024);
    Throttle(24 * 1024);
    SendCommand(ID_DOWNLOAD_PACKAGE);
    ASSERT_TRUE(WaitForBytesOnDisk());

    // Answered No: the download goes on.
    wxTEST_DIALOG(SendCommand(ID_CANCEL_DOWNLOAD), wxExpectModal<wxMessageDialog>(wxID_NO));
    EXPECT_TRUE(Access::HasDownload(*window, kPackageId));

    wxTEST_DIALOG(SendCommand(ID_CANCEL_DOWNLOAD), wxExpectModal<wxMessageDialog>(wxID_YES));
    EXPECT_EQ(Status(), "Cancelling");
    ASSERT_TRUE(WaitForThreads());
    EXPECT_EQ(watcher.statuses, std::vector<int>{DOWNLOAD_STATUS_CANCELLED});
    EXPECT_EQ(product->GetDownloadState(), DOWNLOAD_STATE_CANCELLED);
    EXPECT_FALSE(wxFileExists(file));
    EXPECT_EQ(row->GetOperationState(), ROW_STATE_IDLE);
    EXPECT_EQ(row->GetGaugeValue(), 0);
    EXPECT_TRUE(watcher.installRequests.empty());
    EXPECT_FALSE(window->IsBusy());
}

TEST_F(DownloadControlTest, CancelOfAPausedDownloadFinishesWithoutAThreadAndReportsIt)
{
    UseLargePackage(96 * 1024);
    Throttle(24 * 1024);
    SendCommand(ID_DOWNLOAD_PACKAGE);
    ASSERT_TRUE(WaitForBytesOnDisk());
    SendCommand(ID_PAUSE_DOWNLOAD);
    ASSERT_TRUE(WaitForThreads());
    ASSERT_TRUE(wxFileExists(file));
    const int started = watcher.started;

    wxTEST_DIALOG(SendCommand(ID_CANCEL_DOWNLOAD), wxExpectModal<wxMessageDialog>(wxID_YES));
    EXPECT_EQ(watcher.started, started) << "no thread for a paused download";
    EXPECT_FALSE(wxFileExists(file));
    EXPECT_EQ(product->GetDownloadState(), DOWNLOAD_STATE_CANCELLED);
    EXPECT_EQ(row->GetOperationState(), ROW_STATE_IDLE);

    // The cancel report reaches the service with status -1.
    ASSERT_TRUE(RunEventLoopUntil(
        [&] {
            for (const auto& post : service->Requests(kReportPath)) {
                if (post.Body().find("\"statusCode\" : \"-1\"") != std::string::npos)
                    return true;
            }
            return false;
        },
        20000));
}

TEST_F(DownloadControlTest, LostServiceStartsTheRetryTimerWhichResumesTheDownload)
{
    service->Stop();  // connection refused: curl exit code 7
    SendCommand(ID_DOWNLOAD_PACKAGE);
    ASSERT_TRUE(WaitForThreads());
    ASSERT_EQ(watcher.statuses, std::vector<int>{7});
    EXPECT_EQ(product->GetDownloadState(), DOWNLOAD_STATE_FAILED);
    EXPECT_EQ(Status(), "Error");
    wxTimer* timer = Access::RetryTimer(*window);
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(timer->IsRunning());
    EXPECT_EQ(timer->GetInterval(), 120000);
    EXPECT_FALSE(timer->IsOneShot());
    EXPECT_TRUE(window->IsWarningPending()) << "the hidden window keeps the warning for later";
    EXPECT_EQ(Access::WarningText(*window), "Network connection was lost. Error #7. Will retry in 2 minutes.");
    EXPECT_TRUE(window->GetCheckButton()->IsThisEnabled()) << "enabled under the warning";

    // The service is back; the timer's round resumes every failed download.
    StartService();
    PointAtService();
    wxTimerEvent tick(*timer);
    window->ProcessWindowEvent(tick);
    EXPECT_FALSE(window->IsWarningPending());
    EXPECT_TRUE(Access::HasDownload(*window, kPackageId));
    ASSERT_TRUE(RunEventLoopUntil([&] { return !watcher.installRequests.empty(); }, 20000));
    EXPECT_EQ(ReadTextFile(file), package);
    EXPECT_TRUE(WaitForThreads());
}

TEST_F(DownloadControlTest, StalledTransferWaitsForTheRetryTimer)
{
    UseLargePackage(96 * 1024);
    Json::Value rule(Json::objectValue);
    rule["stall_after"] = 16 * 1024;
    rule["stall_ms"] = 60000;
    ASSERT_TRUE(service->SetRule(kPackagePath, rule));
    SendCommand(ID_DOWNLOAD_PACKAGE);
    ASSERT_TRUE(WaitForThreads(40000));
    ASSERT_EQ(watcher.statuses, std::vector<int>{DOWNLOAD_STATUS_STALLED});
    EXPECT_EQ(product->GetDownloadState(), DOWNLOAD_STATE_FAILED);
    EXPECT_EQ(Status(), "Error");
    ASSERT_NE(Access::RetryTimer(*window), nullptr);
    EXPECT_TRUE(Access::RetryTimer(*window)->IsRunning());
    EXPECT_EQ(Access::WarningText(*window), "Network connection was lost. Error #-3. Will retry in 2 minutes.");
    EXPECT_TRUE(wxFileExists(file)) << "kept for the resume";
    EXPECT_EQ(watcher.started, 1) << "no immediate restart";
}

TEST_F(DownloadControlTest, RejectedRecordShowsAFailureThatIsNeverRestarted)
{
    product->SetMd5(wxString());  // nothing to verify the package against
    SendCommand(ID_DOWNLOAD_PACKAGE);
    ASSERT_TRUE(WaitForThreads());
    ASSERT_EQ(watcher.statuses, std::vector<int>{kDownloadStatusRejected});
    EXPECT_EQ(Status(), "Error");
    EXPECT_NE(product->GetDownloadState(), DOWNLOAD_STATE_FAILED) << "not waiting for a retry";
    EXPECT_EQ(Access::RetryTimer(*window), nullptr) << "no retry timer of its own";
    EXPECT_TRUE(service->Requests(kPackagePath).empty());
    EXPECT_TRUE(watcher.installRequests.empty());

    // A retry round started by another failure leaves it alone.
    wxTimer other(window, ID_DOWNLOAD_RETRY_TIMER);
    wxTimerEvent tick(other);
    window->ProcessWindowEvent(tick);
    zarnu::test::RunEventLoopFor(300);
    EXPECT_EQ(watcher.started, 1);
    EXPECT_FALSE(Access::HasDownload(*window, kPackageId));
}

TEST_F(DownloadControlTest, UntrustedCertificateIsShownAsSuchAndNotRetried)
{
    // nginx over HTTPS with a certificate that nothing vouches for: curl ends with 60.
    zarnu::test::NginxServer nginx(content);
    ASSERT_TRUE(nginx.IsRunning()) << nginx.ErrorLog();
    product->SetUrl(nginx.HttpsUrl(kPackagePath));
    product->SetConfigUrl(wxString());
    SendCommand(ID_DOWNLOAD_PACKAGE);
    ASSERT_TRUE(WaitForThreads());
    ASSERT_EQ(watcher.statuses, std::vector<int>{60});
    EXPECT_EQ(Status(), "Error");
    EXPECT_EQ(Access::WarningText(*window), "The server's certificate could not be verified. Error #60.");
    EXPECT_NE(product->GetDownloadState(), DOWNLOAD_STATE_FAILED) << "not a lost connection waiting for a retry";
    EXPECT_EQ(Access::RetryTimer(*window), nullptr);
    EXPECT_NE(ReadTextFile(Logger::GetInstance().GetCurrentLogFilePath())
                  .find("failed: certificate problem: the server's certificate is not trusted (curl 60)"),
              std::string::npos);

    // A retry round started by another failure leaves it alone.
    wxTimer other(window, ID_DOWNLOAD_RETRY_TIMER);
    wxTimerEvent tick(other);
    window->ProcessWindowEvent(tick);
    EXPECT_FALSE(Access::HasDownload(*window, kPackageId));
    EXPECT_EQ(watcher.started, 1);
}

TEST_F(DownloadControlTest, ProgressEventsUpdateTheRowUnlessZero)
{
    const struct {
        int percent;
        bool commandSent;
        int gauge;        // expected gauge afterwards
        bool controlsOn;  // pause and cancel enabled afterwards
    } cases[] = {
        {0, false, 0, false},  // ignored
        {42, false, 42, true},
        {99, false, 99, false},  // near the end: left as they are
        {50, true, 50, false},   // a pause or cancel was sent
    };
    row->ShowOperationProgress(0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.percent);
        row->SetProgress(0, wxString());
        row->EnableDownloadControls(false);
        if (c.commandSent)
            SendCommand(ID_PAUSE_DOWNLOAD);  // sets the flag; no thread runs
        wxThreadEvent progress(wxEVT_THREAD, ID_DOWNLOAD_PROGRESS);
        ProgressEventData data;
        data.packageId = kPackageId;
        data.percent = c.percent;
        progress.SetPayload(data);
        progress.SetString("1 MB of 3 MB");
        window->ProcessWindowEvent(progress);
        EXPECT_EQ(row->GetGaugeValue(), c.gauge);
        EXPECT_EQ(row->GetPauseResumeButton()->IsEnabled(), c.controlsOn);
        if (c.percent != 0) {
            EXPECT_EQ(Detail(), "1 MB of 3 MB");
        }
    }
}

// A launch request that names an extension starts its download once the list is shown;
// the deferred request must reach the service as the package's own request.
TEST_F(DownloadControlTest, LaunchRequestForAnExtensionDownloadsItsPackage)
{
    product->SetExtension(1);
    product->SetWorkflow(WORKFLOW_UPDATE);  // installed: shown without a connected server
    product->SetInstalledVersion("0.9");
    LaunchRequest::Set(product->GetProductId(), LaunchRequest::KIND_EXTENSION);
    window->ShowProductsList();
    row = window->GetRowListItemForPackage(kPackageId);  // the list made the row again
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(LaunchRequest::IsHandled());

    ASSERT_TRUE(RunEventLoopUntil([&] { return !watcher.installRequests.empty(); }, 20000))
        << "the launch request started no download";
    EXPECT_EQ(watcher.installRequests[0].packageId, kPackageId);
    EXPECT_FALSE(service->Requests(kPackagePath).empty());
    EXPECT_EQ(ReadTextFile(file), package);
    EXPECT_EQ(zarnu::test::ReadTextFile(Logger::GetInstance().GetCurrentLogFilePath())
                  .find("Not able to find row with package ID: 0"),
              std::string::npos);
    EXPECT_TRUE(WaitForThreads());
}

// The question of an update names the program, whatever product it is about.
TEST_F(DownloadControlTest, UpdateQuestionIsCaptionedWithTheProgramName)
{
    product->SetWorkflow(WORKFLOW_UPDATE);
    product->SetInstalledVersion("0.9");
    wxString caption;
    wxString text;
    ModalAnswerer answerer([&](wxDialog* dialog) {
        caption = dialog->GetTitle();
        if (auto* box = dynamic_cast<wxMessageDialog*>(dialog))
            text = box->GetMessage();
        return wxID_CANCEL;
    });
    SendCommand(ID_DOWNLOAD_PACKAGE);
    EXPECT_EQ(answerer.shown, 1);
    EXPECT_EQ(caption, "Zarnu Software Manager");
    EXPECT_TRUE(text.StartsWith("Updating will close all running Zarnu applications")) << text;
    EXPECT_EQ(watcher.started, 0);
}

// The download ends while "Are you sure" is open: Yes then cancels nothing; the file and
// its install request stay, and no cancel is reported.
TEST_F(DownloadControlTest, DownloadThatFinishesWhileCancelIsAskedKeepsItsFile)
{
    UseLargePackage(48 * 1024);
    Throttle(24 * 1024);
    SendCommand(ID_DOWNLOAD_PACKAGE);
    ASSERT_TRUE(WaitForBytesOnDisk());

    bool endedWhileAsked = false;
    ModalAnswerer answerer([&](wxDialog*) {
        endedWhileAsked = RunEventLoopUntil([&] { return !watcher.installRequests.empty(); }, 30000);
        return wxID_YES;
    });
    SendCommand(ID_CANCEL_DOWNLOAD);
    ASSERT_TRUE(endedWhileAsked);
    ASSERT_TRUE(WaitForThreads());
    EXPECT_EQ(watcher.statuses, std::vector<int>{DOWNLOAD_STATUS_SUCCESS});
    EXPECT_EQ(product->GetDownloadState(), DOWNLOAD_STATE_DOWNLOADED);
    EXPECT_EQ(ReadTextFile(file), package) << "the install request needs the file";
    EXPECT_NE(Status(), "Cancelling");
    ASSERT_TRUE(RunEventLoopUntil([] { return !DataReporter::IsReportingInProgress(); }, 20000));
    EXPECT_EQ(ReportsWithStatus("-1"), 0u) << "nothing was cancelled";
}

// Cancel right after Pause, while the paused thread is still ending: the cancel wins; the
// late "paused" end does not bring back a paused product without its file.
TEST_F(DownloadControlTest, CancelRightAfterPauseEndsCancelled)
{
    UseLargePackage(96 * 1024);
    Throttle(24 * 1024);
    SendCommand(ID_DOWNLOAD_PACKAGE);
    ASSERT_TRUE(WaitForBytesOnDisk());

    SendCommand(ID_PAUSE_DOWNLOAD);
    ASSERT_TRUE(Access::HasDownload(*window, kPackageId)) << "the paused thread has not ended yet";
    wxTEST_DIALOG(SendCommand(ID_CANCEL_DOWNLOAD), wxExpectModal<wxMessageDialog>(wxID_YES));
    ASSERT_TRUE(WaitForThreads());
    ASSERT_EQ(watcher.statuses.size(), 1u);
    EXPECT_EQ(product->GetDownloadState(), DOWNLOAD_STATE_CANCELLED);
    EXPECT_NE(Status(), "Paused");
    EXPECT_EQ(row->GetOperationState(), ROW_STATE_IDLE);
    EXPECT_EQ(row->GetGaugeValue(), 0);
    EXPECT_FALSE(wxFileExists(file));
    EXPECT_TRUE(watcher.installRequests.empty());

    // A resume is a new download again.
    ASSERT_TRUE(service->ClearRules());
    SendCommand(ID_DOWNLOAD_PACKAGE);
    ASSERT_TRUE(RunEventLoopUntil([&] { return !watcher.installRequests.empty(); }, 20000));
    EXPECT_EQ(ReadTextFile(file), package);
    EXPECT_TRUE(WaitForThreads());
}

// A server that cuts every transfer short after 8 KB: the download thread resumes after
// each drop, the window never deletes the part or starts again from zero, and the package
// completes in one download.
TEST_F(DownloadControlTest, ATransferCutShortAgainAndAgainResumesToTheEndWithoutARestart)
{
    UseLargePackage(64 * 1024);
    const zarnu::test::RecordedRetryPauses recorded;  // the growing pauses, not waited
    Json::Value rule(Json::objectValue);
    rule["drop_after"] = 8 * 1024;
    ASSERT_TRUE(service->SetRule(kPackagePath, rule));
    SendCommand(ID_DOWNLOAD_PACKAGE);
    ASSERT_TRUE(RunEventLoopUntil([&] { return !watcher.installRequests.empty(); }, 30000));
    ASSERT_TRUE(WaitForThreads());
    EXPECT_EQ(watcher.statuses, std::vector<int>{DOWNLOAD_STATUS_SUCCESS});
    EXPECT_EQ(watcher.started, 1) << "no restart from the beginning";
    EXPECT_EQ(ReadTextFile(file), package);
    EXPECT_EQ(product->GetDownloadState(), DOWNLOAD_STATE_DOWNLOADED);
    EXPECT_EQ(Access::RetryTimer(*window), nullptr);
    EXPECT_FALSE(Access::IsWarningShownOrPending(*window));
    EXPECT_EQ(recorded.pauses.size(), 7u);
    size_t offset = 0;
    for (const auto& request : service->Requests(kPackagePath)) {
        EXPECT_EQ(request.range, offset == 0 ? std::string() : "bytes=" + std::to_string(offset) + "-");
        offset += static_cast<size_t>(request.bytesSent);
    }
    EXPECT_EQ(offset, package.size()) << "no byte fetched twice";
}

// The same ends of a download as vyx meets them (DownloadOutcomeCases.h): the window
// shows each with the engine's text for it and leaves the product where the engine's next
// step says.
TEST_F(DownloadControlTest, EveryEndOfTheSharedTableReadsAsTheEngineSaysIt)
{
    int started = 0;
    for (const zarnu::test::CurlEndCase& c : zarnu::test::kCurlEndCases) {
        SCOPED_TRACE(c.name);
        window->CloseWarningMessageWindow();
        ASSERT_TRUE(zarnu::test::InstallCurlStandIn(c.curlBody));
        wxRemoveFile(file);
        product->SetDownloadState(DOWNLOAD_STATE_NONE);
        row->ResetToInstall();
        SendCommand(ID_DOWNLOAD_PACKAGE);
        const bool restarts =
            c.outcome == DownloadOutcome::DigestMismatch || c.outcome == DownloadOutcome::ResumeRefused;
        started += restarts ? 2 : 1;
        ASSERT_TRUE(
            RunEventLoopUntil([&] { return watcher.started == started && watcher.finished >= started; }, 30000));
        ASSERT_FALSE(watcher.statuses.empty());
        EXPECT_EQ(watcher.statuses.back(), c.code);
        DownloadVerdict expected = zarnu::test::ExpectedVerdict(c);
        if (c.outcome == DownloadOutcome::DiskFull) {
            // A full disk is told with its folder and what the package still needs there.
            expected.folder = product->GetDownloadFolder();
            expected.bytesMissing = PackageSizeBytesFromText(product->GetSize());
        }
        const int state = product->GetDownloadState();
        if (c.next == NextDownloadStep::GiveUp) {
            EXPECT_EQ(state, DOWNLOAD_STATE_NONE);
        } else {
            EXPECT_EQ(state, DOWNLOAD_STATE_FAILED) << "waits for a retry round";
        }
        const bool warned = c.next == NextDownloadStep::RetryLater || c.next == NextDownloadStep::GiveUp ||
                            c.outcome == DownloadOutcome::DiskFull;
        EXPECT_EQ(Access::IsWarningShownOrPending(*window), warned);
        if (warned) {
            EXPECT_EQ(Access::WarningText(*window), DownloadOutcomeMessage(expected, RetryMeans::Timer));
            EXPECT_TRUE(Access::WarningText(*window).StartsWith(wxString::FromUTF8(c.cause)))
                << Access::WarningText(*window);
        }
        EXPECT_EQ(Status(), "Error");
        EXPECT_TRUE(watcher.installRequests.empty());
    }
}

// How the window takes the ends of a download that need no transfer to show: the TLS
// failure and the write error start no timer of their own, the exit pause leaves the row.
TEST_F(DownloadControlTest, EndStatusesWithoutATimerOfTheirOwn)
{
    const struct {
        int status;
        int state;            // download state afterwards, -1 untouched
        const char* warning;  // the warning's text, or nullptr for none
        bool rowTouched;
    } cases[] = {
        {35, DOWNLOAD_STATE_FAILED, nullptr, true},
        {23, DOWNLOAD_STATE_FAILED, "Unable to write to file. Error #23", true},
        {DOWNLOAD_STATUS_PAUSED_FOR_EXIT, -1, nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        window->CloseWarningMessageWindow();
        product->SetDownloadState(DOWNLOAD_STATE_DOWNLOADING);
        row->ShowOperationProgress(0);
        row->SetStatusText("Downloading");
        row->EnableDownloadControls(true);
        UpdaterWindowTestAccess::SetDownloadRunning(*window, kPackageId);
        PostCompleted(kPackageId, c.status);
        EXPECT_FALSE(Access::HasDownload(*window, kPackageId));
        EXPECT_EQ(product->GetDownloadState(), c.state == -1 ? DOWNLOAD_STATE_DOWNLOADING : c.state);
        EXPECT_EQ(Access::RetryTimer(*window), nullptr) << "no retry timer";
        EXPECT_EQ(Access::IsWarningShownOrPending(*window), c.warning != nullptr);
        if (c.warning) {
            EXPECT_EQ(Access::WarningText(*window), c.warning);
        }
        if (c.rowTouched) {
            EXPECT_EQ(Status(), "Error");
        } else {
            EXPECT_EQ(Status(), "Downloading");
            EXPECT_TRUE(row->GetPauseResumeButton()->IsEnabled()) << "the row is left alone";
        }
    }
    EXPECT_EQ(watcher.started, 0);
}

// Two downloads lost to the network share the one retry timer; its round resumes both,
// and one that failed without a timer of its own (35) too.
TEST_F(DownloadControlTest, NetworkFailuresShareOneRetryTimer)
{
    Product second = *product;
    second.SetPackageId(kPackageId + 1);
    second.SetShortName("PrintDriver2");
    second.SetDownloadFolder(Root() + "/downloads/PrintDriver2/1.0");
    ASSERT_TRUE(platform::MakeFolders(second.GetDownloadFolder()));
    result->GetProducts().push_back(second);
    Product* other = &result->GetProducts().back();
    int download = -1;
    window->CreateProductRow(*other, {}, true, download);
    ASSERT_NE(window->GetRowListItemForPackage(kPackageId + 1), nullptr);
    Product* third = nullptr;
    {
        Product p = *product;
        p.SetPackageId(kPackageId + 2);
        p.SetShortName("PrintDriver3");
        p.SetDownloadFolder(Root() + "/downloads/PrintDriver3/1.0");
        ASSERT_TRUE(platform::MakeFolders(p.GetDownloadFolder()));
        result->GetProducts().push_back(p);
        third = &result->GetProducts().back();
        window->CreateProductRow(*third, {}, true, download);
    }

    service->Stop();
    SendCommand(ID_DOWNLOAD_PACKAGE);
    wxCommandEvent request(wxEVT_BUTTON, ID_DOWNLOAD_PACKAGE);
    request.SetExtraLong(kPackageId + 1);
    request.SetInt(kPackageId + 1);
    window->ProcessWindowEvent(request);
    ASSERT_TRUE(RunEventLoopUntil([&] { return watcher.finished >= 2; }, 30000));
    ASSERT_EQ(watcher.statuses, (std::vector<int>{7, 7}));
    wxTimer* timer = Access::RetryTimer(*window);
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(timer->IsRunning());
    EXPECT_EQ(product->GetDownloadState(), DOWNLOAD_STATE_FAILED);
    EXPECT_EQ(other->GetDownloadState(), DOWNLOAD_STATE_FAILED);
    third->SetDownloadState(DOWNLOAD_STATE_DOWNLOADING);
    UpdaterWindowTestAccess::SetDownloadRunning(*window, kPackageId + 2);
    PostCompleted(kPackageId + 2, 35);
    EXPECT_EQ(Access::RetryTimer(*window), timer) << "one timer for all";

    StartService();
    for (Product* p : {product, other, third}) {
        p->SetUrl(service->Url(kPackagePath));
        p->SetConfigUrl(service->Url(kConfigPath));
    }
    wxTimerEvent tick(*timer);
    window->ProcessWindowEvent(tick);
    ASSERT_TRUE(RunEventLoopUntil([&] { return watcher.installRequests.size() >= 3; }, 30000));
    std::set<int> resumed;
    for (const auto& r : watcher.installRequests)
        resumed.insert(r.packageId);
    EXPECT_EQ(resumed, (std::set<int>{kPackageId, kPackageId + 1, kPackageId + 2}));
    EXPECT_TRUE(WaitForThreads());
}

// At the end of the session the program ends the children it started: a running
// download's curl goes at once instead of writing on after the program has gone.
TEST_F(DownloadControlTest, EndingTheStartedChildrenEndsTheDownloadsCurl)
{
    UseLargePackage(96 * 1024);
    Throttle(8 * 1024);
    SendCommand(ID_DOWNLOAD_PACKAGE);
    ASSERT_TRUE(WaitForBytesOnDisk());
    const std::vector<int> children = platform::StartedProcesses();
    ASSERT_FALSE(children.empty()) << "the download's curl";

    platform::EndStartedProcesses(2000);
    for (int pid : children) {
        EXPECT_TRUE(RunEventLoopUntil([&] { return !platform::IsProcessRunning(pid); }, 10000)) << pid;
    }
    ASSERT_TRUE(WaitForThreads());
    ASSERT_EQ(watcher.statuses.size(), 1u);
    EXPECT_NE(watcher.statuses[0], DOWNLOAD_STATUS_SUCCESS);
    const wxULongLong left = wxFileName::GetSize(file);
    zarnu::test::RunEventLoopFor(300);
    EXPECT_EQ(wxFileName::GetSize(file), left) << "nothing writes to the file any more";
    EXPECT_LT(left.GetValue(), package.size());
}

// The manager's own update as the user meets it: the offer's "Update", the question, the
// download of the new manager from the release service by the window's download thread,
// and the hand-over: the update helper starts with the downloaded executable and the
// window is asked to exit. No installation is queued for the manager.
TEST_F(DownloadControlTest, ManagerOfferUpdateDownloadsTheManagerAndHandsOverToTheHelper)
{
    const char* const managerPath = "/pkg/ZarnuSoftwareManager/ZarnuSoftwareManager-7.3.0.1.exe";
    std::string newManager = "#!/bin/sh\necho 7.3.0.1\n";
    while (newManager.size() < 48 * 1024)
        newManager += "# the new manager\n";
    ASSERT_TRUE(WriteTextFile(content + managerPath, newManager));
    const wxString managerFolder = Root() + "/downloads/Zarnu Software Manager/7.3.0.1";
    ASSERT_TRUE(platform::MakeFolders(managerFolder));

    // The helper of the program's tool folder stand-in records its arguments.
    const wxString work = Root() + "/work";
    const wxString helper = work + "/updater_lib/Win/JivUpdateHelper.exe";
    ASSERT_TRUE(platform::MakeFolders(work + "/updater_lib/Win"));
    ASSERT_TRUE(WriteTextFile(helper,
                              "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > "
                              "\"$ZARNU_PLATFORM_ROOT/helper-args.tmp\"\n"
                              "mv \"$ZARNU_PLATFORM_ROOT/helper-args.tmp\" \"$ZARNU_PLATFORM_ROOT/helper-args\"\n"));
    ASSERT_TRUE(wxFileName(helper).SetPermissions(wxPOSIX_USER_READ | wxPOSIX_USER_WRITE | wxPOSIX_USER_EXECUTE));
    SetSelfUpdateWorkingFolderForTesting(work);
    struct WorkingFolderReset {
        ~WorkingFolderReset() { SetSelfUpdateWorkingFolderForTesting(wxString()); }
    } reset;

    Product manager;
    manager.SetPackageId(ID_MANAGER_PACKAGE);
    manager.SetShortName("VYX");
    manager.SetName("Zarnu Software Manager");
    manager.SetDisplayName("Zarnu Software Manager");
    manager.SetProductId("7000");
    manager.SetWorkflow(WORKFLOW_UPDATE);
    manager.SetInstalledVersion("7.2.0.13");
    manager.SetAvailableVersion("7.3.0.1");
    manager.SetPackageFileName("Zarnu Software Manager.exe");
    manager.SetMd5(wxString(Md5Of(content + managerPath)));
    manager.SetSize(wxString::Format("%zu", newManager.size()));
    manager.SetDownloadFolder(managerFolder);
    manager.SetUrl(service->Url(managerPath));
    manager.SetSkipForceUpdate(1);
    UpdateCheckResult offer;
    offer.AddProduct(manager);

    int exitRequests = 0;
    zarnu::test::EventWatch exits([&](wxEvent& event) {
        if (event.GetEventType() != wxEVT_MENU || event.GetId() != ID_EXIT_APPLICATION)
            return static_cast<int>(wxEventFilter::Event_Skip);
        ++exitRequests;
        return static_cast<int>(wxEventFilter::Event_Processed);  // the test goes on
    });
    std::vector<wxString> questions;
    ModalAnswerer answerer([&](wxDialog* dialog) {
        questions.push_back(dialog->GetTitle() + "|" + static_cast<wxMessageDialog*>(dialog)->GetMessage());
        return wxID_OK;
    });

    window->Show();
    window->OnUpdateCheckCompleted(0, offer, true);
    ASSERT_TRUE(zarnu::test::ProcessQueuedEvents());
    wxPanel* panel = window->GetMessagePanel();
    ASSERT_NE(panel, nullptr) << "the offer";
    EXPECT_FALSE(window->IsIdle()) << "no check runs behind the offer";
    JIVCustomButton* update = nullptr;
    for (wxWindow* child : panel->GetChildren()) {
        auto* button = dynamic_cast<JIVCustomButton*>(child);
        if (button && button->GetLabelText() == "Update")
            update = button;
    }
    ASSERT_NE(update, nullptr);
    update->SendClickEvent();

    ASSERT_TRUE(
        RunEventLoopUntil([&] { return exitRequests > 0 && wxFileName::FileExists(Root() + "/helper-args"); }, 60000))
        << "downloads started: " << watcher.started
        << ", first status: " << (watcher.statuses.empty() ? -100 : watcher.statuses[0])
        << ", exit requests: " << exitRequests;
    EXPECT_EQ(window->GetMessagePanel(), nullptr);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_TRUE(questions[0].StartsWith("Zarnu Software Manager|Updating will close all running Zarnu applications"))
        << questions[0];

    // The new manager came from the release service, whole, into its download folder.
    EXPECT_EQ(service->Requests(managerPath).size(), 1u);
    EXPECT_TRUE(service->Requests(kPackagePath).empty()) << "only the manager is downloaded";
    EXPECT_EQ(ReadTextFile(managerFolder + "/Zarnu Software Manager.exe"), newManager);
    EXPECT_EQ(watcher.statuses, std::vector<int>{DOWNLOAD_STATUS_SUCCESS});
    EXPECT_TRUE(watcher.installRequests.empty()) << "the helper, not the installer, puts the manager in place";
    // Only the manager's row is left, and it takes no further action.
    ASSERT_EQ(window->GetRows().size(), 1u);
    EXPECT_EQ(window->GetRows().front(), window->GetRowListItemForPackage(ID_MANAGER_PACKAGE));

    // The helper got this process to wait for, the checked private copy of the downloaded
    // executable (not the download itself) and the old version.
    const std::string args = ReadTextFile(Root() + "/helper-args");
    const std::string expectedStart = "-update\n" + std::to_string(::getpid()) + "\n";
    ASSERT_EQ(args.compare(0, expectedStart.size(), expectedStart), 0) << args;
    const size_t pathEnd = args.find('\n', expectedStart.size());
    ASSERT_NE(pathEnd, std::string::npos) << args;
    const wxString handedOver = wxString::FromUTF8(args.substr(expectedStart.size(), pathEnd - expectedStart.size()));
    EXPECT_TRUE(handedOver.StartsWith(GetUserDataFolder() + "/self-update-")) << handedOver;
    EXPECT_TRUE(handedOver.EndsWith("/Zarnu Software Manager.exe")) << handedOver;
    EXPECT_EQ(ReadTextFile(handedOver), newManager) << "the copy is the downloaded manager";
    EXPECT_NE(args.find("\n7.2.0.13\n"), std::string::npos) << args;
    EXPECT_EQ(exitRequests, 1);
    EXPECT_TRUE(WaitForThreads());
}

}  // namespace
