#include "BackgroundWork.h"

#include <algorithm>
#include <system_error>
#include <vector>

namespace {

// The start-up hold. Its lock is taken before an object's own lock, never after it.
std::mutex g_holdMutex;
bool g_holding = false;
std::vector<BackgroundWork*> g_heldWork;         // in the order the work was given
std::vector<std::function<void()>> g_heldCalls;  // likewise

}  // namespace

BackgroundWork::~BackgroundWork()
{
    {
        std::lock_guard<std::mutex> hold(g_holdMutex);
        g_heldWork.erase(std::remove(g_heldWork.begin(), g_heldWork.end(), this), g_heldWork.end());
        TakeHeldWork();
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_thread.joinable())
        return;
    if (m_thread.get_id() == std::this_thread::get_id())
        m_thread.detach();  // the work ends its own object
    else
        m_thread.join();
}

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
            if (std::find(g_heldWork.begin(), g_heldWork.end(), this) == g_heldWork.end())
                g_heldWork.push_back(this);
            return;
        }
    }
    Start(std::move(work));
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
        g_heldWork.erase(std::remove(g_heldWork.begin(), g_heldWork.end(), this), g_heldWork.end());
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
    std::vector<std::function<void()>> calls;
    {
        // Started under the hold's lock, so that no object goes away in between.
        std::lock_guard<std::mutex> hold(g_holdMutex);
        g_holding = false;
        for (BackgroundWork* held : g_heldWork) {
            if (std::function<void()> work = held->TakeHeldWork())
                held->Start(std::move(work));
        }
        g_heldWork.clear();
        calls.swap(g_heldCalls);
    }
    // Outside the lock: a call may hold work back or wait for work itself.
    for (const std::function<void()>& call : calls)
        call();
}

void BackgroundWork::CallAfterStartupHold(std::function<void()> call)
{
    {
        std::lock_guard<std::mutex> hold(g_holdMutex);
        if (g_holding) {
            g_heldCalls.push_back(std::move(call));
            return;
        }
    }
    call();
}
