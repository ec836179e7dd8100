/*
 * Gives the program's current time: a time pinned in memory with SetClock wins, then a valid
 * "clock" fact, then the real system time.
 */
#include "platform/Clock.h"

#include <atomic>
#include <mutex>

#include "platform/Facts.h"

namespace platform {
namespace {
std::mutex g_clockMutex;
wxDateTime g_fixed;  // invalid: not set
// Whether g_fixed is set, read without the lock: every log record asks.
std::atomic<bool> g_isFixed{false};
}  // namespace

wxDateTime Now()
{
    {
        std::lock_guard<std::mutex> lock(g_clockMutex);
        if (g_fixed.IsValid())
            return g_fixed;
    }
    // The fact must match "%Y-%m-%d %H:%M:%S" and be consumed to its end; trailing text or a
    // failed parse falls back to the real time.
    const std::string fact = FactText("clock");
    if (!fact.empty()) {
        wxDateTime parsed;
        wxString::const_iterator end;
        const wxString text = wxString::FromUTF8(fact);
        if (parsed.ParseFormat(text, "%Y-%m-%d %H:%M:%S", &end) && end == text.end())
            return parsed;
    }
    return wxDateTime::Now();
}

bool GetFixedClock(wxDateTime& fixed)
{
    // The acquire load pairs with the release stores below, so callers take no lock while no clock
    // is pinned.
    if (!g_isFixed.load(std::memory_order_acquire))
        return false;
    std::lock_guard<std::mutex> lock(g_clockMutex);
    fixed = g_fixed;
    return fixed.IsValid();
}

void SetClock(const wxDateTime& fixed)
{
    std::lock_guard<std::mutex> lock(g_clockMutex);
    g_fixed = fixed;
    // Pinning an invalid time clears the pin, as ResetClock does.
    g_isFixed.store(g_fixed.IsValid(), std::memory_order_release);
}

void ResetClock()
{
    std::lock_guard<std::mutex> lock(g_clockMutex);
    g_fixed = wxDateTime();
    g_isFixed.store(false, std::memory_order_release);
}

}  // namespace platform
