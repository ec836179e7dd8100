#pragma once
// The window's side of the worker threads in the worker-thread tests: the download thread
// and the installer thread, each started as the window starts it and run to its end, with a
// ThreadEventRecorder in the window's place. Header only: the suites link the program's
// libraries, the support library does not.
#include <gtest/gtest.h>
#include <wx/thread.h>

#include <vector>

#include "Product.h"
#include "TestRoot.h"
#include "ThreadEventRecorder.h"
#include "WEJIds.h"
#include "WEJPackageDownloader.h"
#include "WEJPackageInstaller.h"

namespace zarnu::test {

// While it lives, the download threads append their retry and resume pauses to `pauses`
// instead of waiting them.
struct RecordedRetryPauses {
    std::vector<unsigned> pauses;
    RecordedRetryPauses() { WEJDownloader::SetRetryPauseRecorderForTesting(&pauses); }
    ~RecordedRetryPauses() { WEJDownloader::SetRetryPauseRecorderForTesting(nullptr); }
    RecordedRetryPauses(const RecordedRetryPauses&) = delete;
    RecordedRetryPauses& operator=(const RecordedRetryPauses&) = delete;
};

// Starts a detached download thread for the product as the window does: the window's slot
// and its lock, an optional command, then Run. running holds the thread until it has ended.
inline void StartDownloader(ThreadEventRecorder& window, Product& product, wxThread*& slot, wxCriticalSection& lock,
                            WEJDownloader*& running, int commandBeforeRun = 0)
{
    window.events.clear();
    auto* thread = new WEJDownloader(&window, &product);
    ASSERT_EQ(thread->Create(), wxTHREAD_NO_ERROR);
    slot = thread;
    thread->SetLinks(&slot, &lock);
    if (commandBeforeRun != 0)
        thread->SetCommand(commandBeforeRun);
    running = thread;
    ASSERT_EQ(thread->Run(), wxTHREAD_NO_ERROR);
}

// Runs the event loop until the download thread has ended; its last event, or null when it
// did not come in time.
inline const ThreadEventRecord* WaitForDownloader(ThreadEventRecorder& window, wxCriticalSection& lock,
                                                  WEJDownloader*& running, int timeoutMs)
{
    EXPECT_TRUE(RunEventLoopUntil([&] { return window.Has(ID_DOWNLOAD_THREAD_FINISHED); }, timeoutMs));
    running = nullptr;
    // The thread posts its last event under the lock: once we hold it, the thread has let go
    // of the lock, which the fixture destroys at its end.
    {
        wxCriticalSectionLocker locker(lock);
    }
    return window.First(ID_DOWNLOAD_THREAD_FINISHED);
}

// Starts an installer for the queue (under its lock, with the slot the thread clears when it
// ends) and runs the loop until it has reported its completion; then the slot is empty and
// the queue done.
inline void RunInstallerUntilCompleted(ThreadEventRecorder& window, ProductList& products, PendingOperationQueue& queue,
                                       wxCriticalSection& queueLock, PackageInstaller*& slot)
{
    const size_t before = window.All(ID_INSTALL_COMPLETED).size();
    {
        wxCriticalSectionLocker locker(queueLock);
        slot = new PackageInstaller(&window, &products, &queue);
        ASSERT_EQ(slot->Create(), wxTHREAD_NO_ERROR);
        slot->SetLinks(&slot, &queueLock);
        ASSERT_EQ(slot->Run(), wxTHREAD_NO_ERROR);
    }
    ASSERT_TRUE(RunEventLoopUntil([&] { return window.All(ID_INSTALL_COMPLETED).size() > before; }, 60000));
    wxCriticalSectionLocker locker(queueLock);
    EXPECT_EQ(slot, nullptr);
    EXPECT_TRUE(queue.empty());
}

}  // namespace zarnu::test
