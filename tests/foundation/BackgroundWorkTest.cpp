// Work beside the program and the start-up's hold on it: held work waits for the release
// (or for someone who waits for it) and then runs in the order it was given.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "BackgroundWork.h"

namespace {

class Order {
public:
    void Add(const std::string& step)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_steps += step;
    }
    std::string Steps()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_steps;
    }

private:
    std::mutex m_mutex;
    std::string m_steps;
};

TEST(BackgroundWorkTest, WithoutAHoldWorkStartsAtOnce)
{
    std::atomic<bool> ran{false};
    BackgroundWork work;
    work.StartAfterStartupHold([&] { ran = true; });
    EXPECT_FALSE(work.IsHeld());
    work.Wait();
    EXPECT_TRUE(ran);
}

TEST(BackgroundWorkTest, HeldWorkStartsAtTheReleaseInTheOrderGiven)
{
    Order order;
    BackgroundWork first, second, untouched;
    BackgroundWork::HoldStartupWork();
    first.StartAfterStartupHold([&] { order.Add("x"); });  // replaced before it ran
    first.StartAfterStartupHold([&] { order.Add("1"); });
    second.StartAfterStartupHold([&] { order.Add("2"); });
    // Work given without the hold's say runs as before.
    untouched.Start([&] { order.Add("u"); });
    untouched.Wait();
    EXPECT_TRUE(first.IsHeld());
    EXPECT_TRUE(second.IsHeld());
    EXPECT_EQ(order.Steps(), "u");

    BackgroundWork::ReleaseStartupWork();
    EXPECT_FALSE(first.IsHeld());
    EXPECT_FALSE(second.IsHeld());
    first.Wait();
    second.Wait();
    // Each runs on its own thread: both ran, the replaced one never.
    const std::string steps = order.Steps();
    EXPECT_EQ(steps.size(), 3u) << steps;
    EXPECT_NE(steps.find('1'), std::string::npos);
    EXPECT_NE(steps.find('2'), std::string::npos);
    EXPECT_EQ(steps.find('x'), std::string::npos);

    // After the release new work starts at once; a second release changes nothing.
    first.StartAfterStartupHold([&] { order.Add("3"); });
    EXPECT_FALSE(first.IsHeld());
    BackgroundWork::ReleaseStartupWork();
    first.Wait();
    EXPECT_EQ(order.Steps().back(), '3');
}

TEST(BackgroundWorkTest, HeldCallsRunOnTheReleasingThreadAfterTheHeldWorkStarted)
{
    Order order;
    const std::thread::id self = std::this_thread::get_id();
    std::thread::id caller;
    BackgroundWork work;
    BackgroundWork::HoldStartupWork();
    work.StartAfterStartupHold([&] { order.Add("w"); });
    BackgroundWork::CallAfterStartupHold([&] {
        caller = std::this_thread::get_id();
        work.Wait();  // the held work has started by now
        order.Add("1");
    });
    BackgroundWork::CallAfterStartupHold([&] { order.Add("2"); });
    EXPECT_EQ(order.Steps(), "");

    BackgroundWork::ReleaseStartupWork();
    EXPECT_EQ(order.Steps(), "w12");
    EXPECT_EQ(caller, self);

    // Without the hold a call runs at once; a second release calls nothing again.
    BackgroundWork::CallAfterStartupHold([&] { order.Add("3"); });
    EXPECT_EQ(order.Steps(), "w123");
    BackgroundWork::ReleaseStartupWork();
    EXPECT_EQ(order.Steps(), "w123");
}

TEST(BackgroundWorkTest, WaitingForHeldWorkRunsItBeforeTheRelease)
{
    std::atomic<int> runs{0};
    std::atomic<bool> waited{false};
    BackgroundWork work;
    BackgroundWork::HoldStartupWork();
    work.StartAfterStartupHold([&] { ++runs; });
    // Another thread needs the result while the start-up still holds the work.
    std::thread reader([&] {
        work.Wait();
        waited = runs == 1;
    });
    reader.join();
    EXPECT_TRUE(waited);
    EXPECT_FALSE(work.IsHeld());
    // The release does not run it a second time.
    BackgroundWork::ReleaseStartupWork();
    work.Wait();
    EXPECT_EQ(runs, 1);
}

// An object that goes while its work is held (a static one at the process's end, when the
// program never reached its exit, which waits for the work) drops that work instead of
// starting it then: the libraries the work uses may be gone. Work that runs is waited for.
TEST(BackgroundWorkTest, HeldWorkOfAnObjectThatGoesIsDroppedAndRunningWorkWaitedFor)
{
    std::atomic<bool> ran{false};
    BackgroundWork::HoldStartupWork();
    {
        BackgroundWork work;
        work.StartAfterStartupHold([&] { ran = true; });
    }
    EXPECT_FALSE(ran) << "held work started as its object went";
    BackgroundWork::ReleaseStartupWork();  // and the hold forgot the object
    EXPECT_FALSE(ran);

    std::atomic<bool> finished{false};
    {
        BackgroundWork work;
        work.Start([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            finished = true;
        });
    }
    EXPECT_TRUE(finished) << "the object went before its running work ended";
}

// The work may wait for itself (a step it calls needs "the result"): that returns at once
// instead of ending the process, and a later wait from outside still waits for the end.
TEST(BackgroundWorkTest, WaitFromInsideTheWorkReturns)
{
    std::atomic<bool> returnedInside{false};
    std::atomic<bool> finished{false};
    BackgroundWork work;
    work.Start([&] {
        work.Wait();
        returnedInside = true;
        finished = true;
    });
    // The outer wait comes after the inner one returned: both take the object's lock.
    while (!returnedInside)
        std::this_thread::yield();
    work.Wait();
    EXPECT_TRUE(finished);

    // The same for held work, which the release starts on a thread of its own.
    returnedInside = false;
    finished = false;
    BackgroundWork::HoldStartupWork();
    work.StartAfterStartupHold([&] {
        work.Wait();
        returnedInside = true;
        finished = true;
    });
    BackgroundWork::ReleaseStartupWork();
    while (!returnedInside)
        std::this_thread::yield();
    work.Wait();
    EXPECT_TRUE(finished);
}

}  // namespace
