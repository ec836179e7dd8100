// Stand-in of the analytics library: it sends nothing anywhere and writes every call to
// the platform journal (kind "ruz_analytics"), where tests and the demo read them:
//   Initialize
//   SetAnalyticsEnabled true|false
//   SetAppInfo name=<name> version=<version> language=<language>
//   ButtonAction category=<category> events=<event>|<event>|...
//   UnInitialize
#include "RUZAnalytics.h"

#include "platform/Journal.h"

namespace {

void Record(const std::string& text)
{
    platform::Journal("ruz_analytics", text);
}

}  // namespace

namespace RUZAnalytics {

void Initialize()
{
    Record("Initialize");
}

void SetAnalyticsEnabled(bool enabled)
{
    Record(std::string("SetAnalyticsEnabled ") + (enabled ? "true" : "false"));
}

void SetAppInfo(const AppInfo& info)
{
    Record("SetAppInfo name=" + info.applicationName + " version=" + info.version + " language=" + info.language);
}

void ButtonAction(const std::string& category, const std::vector<std::string>& events)
{
    std::string joined;
    for (size_t i = 0; i < events.size(); ++i)
        joined += (i ? "|" : "") + events[i];
    Record("ButtonAction category=" + category + " events=" + joined);
}

void UnInitialize()
{
    Record("UnInitialize");
}

}  // namespace RUZAnalytics
