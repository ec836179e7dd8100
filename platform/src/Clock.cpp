#include "platform/Clock.h"

#include <mutex>

#include "platform/Facts.h"

namespace platform {
namespace {
std::mutex g_clockMutex;
wxDateTime g_fixed;  // invalid: not set
}  // namespace

wxDateTime Now()
{
    {
        std::lock_guard<std::mutex> lock(g_clockMutex);
        if (g_fixed.IsValid())
            return g_fixed;
    }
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
    std::lock_guard<std::mutex> lock(g_clockMutex);
    fixed = g_fixed;
    return fixed.IsValid();
}

void SetClock(const wxDateTime& fixed)
{
    std::lock_guard<std::mutex> lock(g_clockMutex);
    g_fixed = fixed;
}

void ResetClock()
{
    std::lock_guard<std::mutex> lock(g_clockMutex);
    g_fixed = wxDateTime();
}

}  // namespace platform
