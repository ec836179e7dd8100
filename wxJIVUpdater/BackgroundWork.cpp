#include "BackgroundWork.h"

#include <system_error>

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

void BackgroundWork::Wait()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}
