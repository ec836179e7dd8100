#pragma once
// The outside analytics library "RUZAnalytics", linked by import. The program calls
// Initialize, SetAnalyticsEnabled and SetAppInfo once at start, ButtonAction for events
// of the windows, and UnInitialize at exit; it relies on no result of these calls.
// Texts are UTF-8.
#include <string>
#include <vector>

#define RUZ_ANALYTICS_API __attribute__((visibility("default")))

namespace RUZAnalytics {

struct AppInfo {
    std::string applicationName;
    std::string version;
    std::string language;  // short canonical locale name, e.g. en_US
};

RUZ_ANALYTICS_API void Initialize();
RUZ_ANALYTICS_API void SetAnalyticsEnabled(bool enabled);
RUZ_ANALYTICS_API void SetAppInfo(const AppInfo& info);
RUZ_ANALYTICS_API void ButtonAction(const std::string& category, const std::vector<std::string>& events);
RUZ_ANALYTICS_API void UnInitialize();

}  // namespace RUZAnalytics
