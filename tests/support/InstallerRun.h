#pragma once
// The window's side of the installer thread in the worker-thread tests: one run of the
// thread over the queue of pending operations, started as the window starts it. Header
// only: the suites link the program's libraries, the support library does not.
#include <gtest/gtest.h>
#include <wx/thread.h>

#include "Product.h"
#include "TestRoot.h"
#include "ThreadEventRecorder.h"
#include "WEJIds.h"
#include "WEJPackageInstaller.h"

namespace zarnu::test {

// Starts an installer for the queue (under its lock, with the slot the thread clears when it
// ends) and runs the loop until it has reported its completion; then the slot is empty and
// the queue done.
inline void RunInstallerUntilCompleted(ThreadEventRecorder& window, ProductList& products,
                                       PendingOperationQueue& queue, wxCriticalSection& queueLock,
                                       PackageInstaller*& slot)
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
