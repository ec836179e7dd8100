// The operations know while a download thread of theirs exists: their owner ends only after
// the last has gone (each thread clears its slot and takes the lock as it goes).
#include <gtest/gtest.h>

#include <memory>

#include <wx/event.h>
#include <wx/filename.h>

#include "DownloadOutcomeCases.h"
#include "OperationsTestAccess.h"
#include "PackageOperations.h"
#include "Product.h"
#include "TestPaths.h"
#include "TestRoot.h"
#include "WaitUntil.h"
#include "WEJPackageDownloader.h"
#include "platform/Files.h"

namespace {

using Access = PackageOperationsTestAccess;
using zarnu::test::Root;

struct NoObserver : OperationObserver {
    Product* FindProduct(int) override { return nullptr; }
    void DownloadEnded(int, Product*, const DownloadVerdict&) override {}
    void InstallFinished(const InstallStatus&) override {}
    void InstallQueueEnded(const InstallQueueEnd&) override {}
};

// A restart from zero starts the package's next thread while the earlier one, whose end was
// handled, may still be going: the earlier one going must not make the new one uncounted
// (its owner then ended under it: a write into freed memory as it went).
TEST(DownloadThreadSlots, AnEarlierThreadGoingLateLeavesTheNewThreadCounted)
{
    const wxString folder = Root() + "/downloads/Tovik/1.0";
    ASSERT_TRUE(platform::MakeFolders(folder));
    Product product = zarnu::test::TableProductIn(folder);
    // The new thread's curl runs until the test lets it end.
    const wxString gate = Root() + "/gate";
    ASSERT_TRUE(zarnu::test::InstallCurlStandIn("i=0; while [ ! -e '" + std::string(gate.utf8_str()) +
                                                "' ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done; exit 7"));

    wxEvtHandler target;
    NoObserver observer;
    PackageOperations operations(&target, observer);
    // The earlier thread of the package: its end handled, not gone yet.
    auto* earlier = new WEJDownloader(nullptr, &product);
    wxThread*& slot = Access::DownloadSlots(operations)[6100];
    slot = earlier;
    earlier->SetLinks(&slot, &Access::DownloadLock(operations));

    ASSERT_EQ(operations.StartDownload(product), PackageOperations::DownloadStart::Started);
    delete earlier;  // goes now, as a late thread does
    EXPECT_TRUE(operations.AnyDownloadThreadAlive()) << "the new thread is no longer counted";
    EXPECT_TRUE(operations.IsDownloading(6100));

    ASSERT_TRUE(zarnu::test::WriteTextFile(gate, ""));
    EXPECT_TRUE(zarnu::test::WaitUntil([&] { return !operations.AnyDownloadThreadAlive(); }, 60000));
}

// The operations' own guard, without a caller that checks first: a second start of a
// package's download while its thread runs is refused and starts no second transfer; once
// the first has ended, a start is taken again.
TEST(DownloadThreadSlots, ASecondStartWhileTheDownloadRunsIsRefusedByTheOperationsThemselves)
{
    const wxString folder = Root() + "/downloads/Tovik/1.0";
    ASSERT_TRUE(platform::MakeFolders(folder));
    Product product = zarnu::test::TableProductIn(folder);
    const wxString gate = Root() + "/gate";
    const wxString starts = Root() + "/curl-starts";
    ASSERT_TRUE(zarnu::test::InstallCurlStandIn("echo start >> '" + std::string(starts.utf8_str()) +
                                                "'; i=0; while [ ! -e '" + std::string(gate.utf8_str()) +
                                                "' ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done; exit 7"));
    wxEvtHandler target;
    NoObserver observer;
    PackageOperations operations(&target, observer);
    ASSERT_EQ(operations.StartDownload(product), PackageOperations::DownloadStart::Started);
    ASSERT_TRUE(zarnu::test::WaitUntil([&] { return wxFileName::FileExists(starts); }, 30000));
    EXPECT_EQ(operations.StartDownload(product), PackageOperations::DownloadStart::AlreadyRunning);
    EXPECT_EQ(operations.StartDownload(product), PackageOperations::DownloadStart::AlreadyRunning);
    EXPECT_TRUE(operations.IsDownloading(product.GetPackageId()));

    ASSERT_TRUE(zarnu::test::WriteTextFile(gate, ""));
    EXPECT_TRUE(zarnu::test::WaitUntil([&] { return !operations.AnyDownloadThreadAlive(); }, 60000));
    EXPECT_EQ(zarnu::test::ReadTextFile(starts), "start\n") << "one transfer only";
}

// The owner of the operations goes while a download runs (the window closed under a
// transfer, or just after its end was handled): the thread is paused and gone before the
// target it posts to and the product it reads go, so it posts nothing into freed memory.
TEST(DownloadThreadSlots, OperationsEndTheirThreadsBeforeTheTargetGoes)
{
    const wxString folder = Root() + "/downloads/Tovik/1.0";
    ASSERT_TRUE(platform::MakeFolders(folder));
    Product product = zarnu::test::TableProductIn(folder);
    const wxString starts = Root() + "/curl-starts";
    // A transfer that would run for a minute unless it is stopped, its meter going as curl's does.
    ASSERT_TRUE(zarnu::test::InstallCurlStandIn(
        "echo start >> '" + std::string(starts.utf8_str()) +
        "'; i=0; while [ $i -lt 1200 ]; do printf '  1  100M    1 1024k    0     0   512k      0 --:--:-- "
        "--:--:-- --:--:--  512k\\r' | tee /dev/stderr; sleep 0.05; i=$((i+1)); done; exit 7"));
    auto target = std::make_unique<wxEvtHandler>();
    NoObserver observer;
    auto operations = std::make_unique<PackageOperations>(target.get(), observer);
    ASSERT_EQ(operations->StartDownload(product), PackageOperations::DownloadStart::Started);
    ASSERT_TRUE(zarnu::test::WaitUntil([&] { return wxFileName::FileExists(starts); }, 30000));

    EXPECT_TRUE(operations->EndThreads(PackageOperations::kEndThreadsLimitMs));
    EXPECT_FALSE(operations->AnyDownloadThreadAlive());
    EXPECT_FALSE(operations->IsInstallerRunning());
    operations.reset();  // its own end waits again, and finds nothing
    target.reset();
    EXPECT_EQ(zarnu::test::ReadTextFile(starts), "start\n");
}

}  // namespace
