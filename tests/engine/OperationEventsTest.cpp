// The operations read each worker event's payload (WEJIds.h) and tell their observer: the
// progress of a download and of an installation by package, a download thread's end with its
// status, and the installer queue's end with the operations it finished, one list in their
// order that both front ends present (the window's balloon, vyx's results).
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include <wx/event.h>

#include "InstallNotice.h"
#include "PackageOperations.h"
#include "Product.h"
#include "WEJIds.h"

namespace {

// Each call the operations make is recorded in the order it arrives, so the tests compare whole
// sequences. `products` is the only source FindProduct answers from, so a package id with no entry
// here has no record.
struct RecordingObserver : OperationObserver {
    std::map<int, Product> products;
    std::vector<std::pair<int, int>> downloadProgress, installProgress;  // package id, percent
    std::vector<wxString> progressTexts;
    std::vector<std::pair<int, int>> threadEnds;  // package id, status
    std::vector<InstallQueueEnd> queueEnds;

    // Returns a pointer into the map, or nullptr for an unknown id. In the queue test, 6999 gets
    // nullptr and is missing from the finished list.
    Product* FindProduct(int packageId) override
    {
        const auto found = products.find(packageId);
        return found == products.end() ? nullptr : &found->second;
    }
    // Texts from download and install progress share one vector, so its order mixes both kinds as
    // they were told.
    void DownloadProgress(int packageId, int percent, const wxString& text) override
    {
        downloadProgress.emplace_back(packageId, percent);
        progressTexts.push_back(text);
    }
    // Download ends and single install results record nothing because these tests check neither.
    void DownloadEnded(int, Product*, const DownloadVerdict&) override {}
    void DownloadThreadEnded(int packageId, int status) override { threadEnds.emplace_back(packageId, status); }
    void InstallProgress(int packageId, int percent, const wxString& text) override
    {
        installProgress.emplace_back(packageId, percent);
        progressTexts.push_back(text);
    }
    void InstallFinished(const InstallStatus&) override {}
    void InstallQueueEnded(const InstallQueueEnd& end) override { queueEnds.push_back(end); }
};

// Sets only id, name and workflow. The workflow is what the balloon's kind is checked against
// later: WORKFLOW_UPDATE for 6102 is expected to come out as FinishedKind::Update.
Product Named(int packageId, const char* name, int workflow)
{
    Product product;
    product.SetPackageId(packageId);
    product.SetName(name);
    product.SetWorkflow(workflow);
    return product;
}

// Builds the wxEVT_THREAD event a worker would post, with the payload and text, and hands it
// straight to HandleWorkerEvent instead of queueing it. Every id sent here must be claimed as
// handled.
template <typename Payload>
void Send(PackageOperations& operations, int id, const Payload& payload, const wxString& text = wxString())
{
    wxThreadEvent event(wxEVT_THREAD, id);
    event.SetPayload(payload);
    event.SetString(text);
    EXPECT_TRUE(operations.HandleWorkerEvent(event));
}

// A status of 0 means success and -1 means failure.
void SendStatus(PackageOperations& operations, int packageId, int operation, int workflow, bool succeeded)
{
    PackageEventData data;
    data.packageId = packageId;
    data.operation = operation;
    data.workflow = workflow;
    data.status = succeeded ? 0 : -1;
    Send(operations, ID_INSTALL_STATUS, data);
}

TEST(OperationEvents, ProgressAndThreadEndsAreReadFromTheirPayloads)
{
    wxEvtHandler target;
    RecordingObserver observer;
    PackageOperations operations(&target, observer);
    // The percent decides whether anything is told. 0 means no figure yet and is dropped, while -1
    // is still passed on as a value.
    const struct {
        int id;
        int packageId;
        int percent;
        const char* text;
    } cases[] = {
        {ID_DOWNLOAD_PROGRESS, 6101, 40, "1 MB of 3 MB"},
        {ID_DOWNLOAD_PROGRESS, 6102, 0, ""},  // no figure yet: not told
        {ID_INSTALL_PROGRESS, 6103, 55, "Installing..."},
        {ID_INSTALL_PROGRESS, 6104, -1, "Extracting files..."},
    };
    for (const auto& c : cases) {
        ProgressEventData progress;
        progress.packageId = c.packageId;
        progress.percent = c.percent;
        Send(operations, c.id, progress, c.text);
    }
    // Dropping 6102 drops its text too, so three texts are expected from four events. The empty
    // string never reaches the observer.
    EXPECT_EQ(observer.downloadProgress, (std::vector<std::pair<int, int>>{{6101, 40}}));
    EXPECT_EQ(observer.installProgress, (std::vector<std::pair<int, int>>{{6103, 55}, {6104, -1}}));
    EXPECT_EQ(observer.progressTexts, (std::vector<wxString>{"1 MB of 3 MB", "Installing...", "Extracting files..."}));

    // The thread-end status passes through unchanged, here DOWNLOAD_STATUS_PAUSED, together with
    // its package id.
    PackageEventData end;
    end.packageId = 6101;
    end.status = DOWNLOAD_STATUS_PAUSED;
    Send(operations, ID_DOWNLOAD_THREAD_FINISHED, end);
    EXPECT_EQ(observer.threadEnds, (std::vector<std::pair<int, int>>{{6101, DOWNLOAD_STATUS_PAUSED}}));
}

TEST(OperationEvents, TheQueueEndCarriesTheFinishedOperationsOfThatQueueOnly)
{
    wxEvtHandler target;
    RecordingObserver observer;
    // 6999 is left out of this map on purpose, so its status has no record.
    observer.products.emplace(6101, Named(6101, "Tovik", WORKFLOW_INSTALL));
    observer.products.emplace(6102, Named(6102, "Halvard", WORKFLOW_UPDATE));
    observer.products.emplace(6103, Named(6103, "Mirel", WORKFLOW_UP_TO_DATE));
    PackageOperations operations(&target, observer);

    SendStatus(operations, 6101, OPERATION_INSTALL, WORKFLOW_INSTALL, true);
    SendStatus(operations, 6102, OPERATION_INSTALL, WORKFLOW_UPDATE, false);
    SendStatus(operations, 6999, OPERATION_INSTALL, WORKFLOW_INSTALL, true);  // no record: not told
    SendStatus(operations, 6103, OPERATION_UNINSTALL, WORKFLOW_UP_TO_DATE, true);
    // Only restartLevel and succeeded are set. The error text travels as the event's string.
    InstallQueueEventData data;
    data.restartLevel = RESTART_REQUESTED;
    data.succeeded = false;
    Send(operations, ID_INSTALL_COMPLETED, data, "The installer failed.");

    ASSERT_EQ(observer.queueEnds.size(), 1u);
    const InstallQueueEnd& end = observer.queueEnds[0];
    EXPECT_EQ(end.restartLevel, RESTART_REQUESTED);
    EXPECT_FALSE(end.succeeded);
    // The test expects restartWaiting to be set for RESTART_REQUESTED even though it assigned only
    // restartLevel.
    EXPECT_TRUE(end.restartWaiting);
    EXPECT_EQ(end.errorText, "The installer failed.");
    // The statuses appear in the order they were sent. The failed 6102 stays in the list with
    // succeeded false, and only the record-less 6999 is dropped.
    ASSERT_EQ(end.finished.size(), 3u);
    EXPECT_EQ(end.finished[0].packageId, 6101);
    EXPECT_EQ(end.finished[1].packageId, 6102);
    EXPECT_FALSE(end.finished[1].succeeded);
    EXPECT_EQ(end.finished[2].packageId, 6103);

    // What the balloon names, from the same list.
    const std::vector<FinishedOperation> named = FinishedOperationsOf(end.finished);
    // Each status is resolved to its product's name and a kind: 6101 installed becomes Install,
    // 6102 on an update workflow becomes Update, and 6103's uninstall becomes Remove.
    ASSERT_EQ(named.size(), 3u);
    EXPECT_EQ(named[0].name, "Tovik");
    EXPECT_EQ(named[0].kind, FinishedKind::Install);
    EXPECT_EQ(named[1].kind, FinishedKind::Update);
    EXPECT_EQ(named[2].name, "Mirel");
    EXPECT_EQ(named[2].kind, FinishedKind::Remove);

    // The next queue starts its own list.
    SendStatus(operations, 6101, OPERATION_UNINSTALL, WORKFLOW_UP_TO_DATE, true);
    // A default payload is used here. The test expects the queue end to report success and to list
    // only the uninstall sent after the first end, so the first end started a fresh list.
    Send(operations, ID_INSTALL_COMPLETED, InstallQueueEventData());
    ASSERT_EQ(observer.queueEnds.size(), 2u);
    ASSERT_EQ(observer.queueEnds[1].finished.size(), 1u);
    EXPECT_EQ(observer.queueEnds[1].finished[0].operation, OPERATION_UNINSTALL);
    EXPECT_TRUE(observer.queueEnds[1].succeeded);
}

}  // namespace
