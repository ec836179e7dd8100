#include "BackgroundWork.h"

#include <algorithm>
#include <deque>
#include <system_error>

namespace {

// What the start-up holds back, in the order it was given: the held work of an object, or
// a start to call.
struct HeldStart {
    BackgroundWork* work = nullptr;
    std::function<void()> start;
};

// The start-up hold. Its lock is taken before an object's own lock, never after it.
std::mutex g_holdMutex;
bool g_holding = false;
std::deque<HeldStart> g_held;

}  // namespace

void BackgroundWork::Start(std::function<void()> work)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_thread.joinable())
        m_thread.join();
    try {
        m_thread = std::thread(work);
    } catch (const std::system_error&) {
        work();
    }
}

void BackgroundWork::StartAfterStartupHold(std::function<void()> work)
{
    {
        std::lock_guard<std::mutex> hold(g_holdMutex);
        if (g_holding) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_held = std::move(work);
            const auto known = std::find_if(g_held.begin(), g_held.end(), [this](const HeldStart& h) { return h.work == this; });
            if (known == g_held.end())
                g_held.push_back(HeldStart{this, nullptr});
            return;
        }
    }
    Start(std::move(work));
}

void BackgroundWork::RunAfterStartupHold(std::function<void()> start)
{
    {
        std::lock_guard<std::mutex> hold(g_holdMutex);
        if (g_holding) {
            g_held.push_back(HeldStart{nullptr, std::move(start)});
            return;
        }
    }
    start();
}

std::function<void()> BackgroundWork::TakeHeldWork()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::function<void()> work = std::move(m_held);
    m_held = nullptr;
    return work;
}

void BackgroundWork::Wait()
{
    {
        // Work still held starts now: whoever waits needs it done.
        std::lock_guard<std::mutex> hold(g_holdMutex);
        g_held.erase(std::remove_if(g_held.begin(), g_held.end(), [this](const HeldStart& h) { return h.work == this; }),
                     g_held.end());
        if (std::function<void()> work = TakeHeldWork())
            Start(std::move(work));
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

bool BackgroundWork::IsHeld() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<bool>(m_held);
}

void BackgroundWork::HoldStartupWork()
{
    std::lock_guard<std::mutex> hold(g_holdMutex);
    g_holding = true;
}

void BackgroundWork::ReleaseStartupWork()
{
    // One at a time, in order; what a start gives while the release runs comes after it.
    for (;;) {
        std::function<void()> start;
        {
            std::lock_guard<std::mutex> hold(g_holdMutex);
            if (g_held.empty()) {
                g_holding = false;
                return;
            }
            HeldStart next = std::move(g_held.front());
            g_held.pop_front();
            if (next.work) {
                // Started under the hold's lock, so that the object cannot go in between.
                if (std::function<void()> work = next.work->TakeHeldWork())
                    next.work->Start(std::move(work));
                continue;
            }
            start = std::move(next.start);
        }
        start();
    }
}
