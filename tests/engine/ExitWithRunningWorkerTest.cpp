// The program's end while one of its worker threads still runs. The end waits a bounded
// time for the workers; tearing the library down under one still inside it crashed the
// process now and then (a vyx run printed its whole answer, then ended by a signal). A
// worker's hold on the end lasted only as long as its object, and a detached worker's
// object goes while its thread still runs the library's end of the thread.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "ChildProgram.h"
#include "WorkerThreads.h"

namespace {

using zarnu::test::ChildProgram;

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

TEST(RunningWorkerTest, AThreadsHoldEndsWhenTheThreadEndsNotWithItsObject)
{
    ASSERT_TRUE(WaitForRunningWorkers(0)) << "no worker runs at the start";
    {
        // A worker that never ran: its object alone holds.
        RunningWorker unstarted;
        EXPECT_FALSE(WaitForRunningWorkers(0));
    }
    EXPECT_TRUE(WaitForRunningWorkers(0));

    std::mutex lock;
    std::condition_variable changed;
    bool objectGone = false;
    bool mayEnd = false;
    auto* worker = new RunningWorker;
    std::thread thread([&] {
        worker->HoldUntilThisThreadEnds();
        // As a detached worker's object is deleted by its own thread before the thread ends.
        delete worker;
        std::unique_lock<std::mutex> guard(lock);
        objectGone = true;
        changed.notify_all();
        changed.wait(guard, [&] { return mayEnd; });
    });
    {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [&] { return objectGone; });
    }
    EXPECT_FALSE(WaitForRunningWorkers(50)) << "the object is gone, but its thread still runs";
    {
        std::lock_guard<std::mutex> guard(lock);
        mayEnd = true;
    }
    changed.notify_all();
    thread.join();
    EXPECT_TRUE(WaitForRunningWorkers(0));
}

// The manager stand-in starts a detached worker that uses the library for the time given,
// then ends as vyx does: 300 ms for the workers, then its exit. Whatever the timing, the
// process ends with its own code, and the library and the statics are torn down only
// after the worker has ended.
TEST(ExitWithRunningWorkerTest, TheEndNeverTearsDownUnderAWorker)
{
    constexpr int kCode = 7;
    const std::string kWorkerEnded = "worker ended";
    const std::string kTornDown = "statics destroyed";
    struct Case {
        const char* holdMs;
        int runs;
        bool workerEnds;  // surely within the wait, so the ordinary end follows
    };
    const Case cases[] = {
        {"0", 3, true},
        // About the wait's limit: either way, never a tear-down under the worker.
        {"250", 6, false},
        {"300", 6, false},
        {"350", 6, false},
        {"60000", 2, false},
    };
    for (const Case& c : cases) {
        for (int run = 0; run < c.runs; ++run) {
            SCOPED_TRACE(std::string("hold ") + c.holdMs + " ms, run " + std::to_string(run));
            ChildProgram program({ZARNU_MANAGER_PROGRAM_DRIVER, "worker-and-exit", c.holdMs});
            ASSERT_TRUE(program.started);
            const int code = program.Wait(60000);
            const std::string& output = program.Output();
            ASSERT_EQ(code, kCode) << output;
            if (c.workerEnds) {
                EXPECT_TRUE(Contains(output, kWorkerEnded)) << output;
                EXPECT_TRUE(Contains(output, kTornDown)) << "the ordinary end: " << output;
            }
            if (Contains(output, kTornDown)) {
                EXPECT_LT(output.find(kWorkerEnded), output.find(kTornDown)) << output;
            }
            if (std::string(c.holdMs) == "60000") {
                EXPECT_FALSE(Contains(output, kWorkerEnded) || Contains(output, kTornDown)) << output;
            }
        }
    }
}

}  // namespace
