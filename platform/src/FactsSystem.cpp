/*
 * Describes the pretended system, screen, administrator membership and restart from facts;
 * failures are chosen by facts too, so callers' error paths can be driven.
 */
#include "platform/SystemInfo.h"

#include "platform/Clock.h"
#include "platform/Facts.h"
#include "platform/Journal.h"

namespace platform {
namespace {

// Maps major.minor and the edition to a product name; for 10.0 a build of 22000 or more picks the
// newer workstation name, and an unlisted pair gives the generic form, e.g. 6.4 gives "Windows NT
// 6.4".
std::string ProductName(const WindowsVersion& v, bool workstation)
{
    if (v.major == 10 && v.minor == 0) {
        if (!workstation)
            return "Windows Server 2016";
        return v.build >= 22000 ? "Windows 11" : "Windows 10";
    }
    if (v.major == 6) {
        switch (v.minor) {
        case 0: return workstation ? "Windows Vista" : "Windows Server 2008";
        case 1: return workstation ? "Windows 7" : "Windows Server 2008 R2";
        case 2: return workstation ? "Windows 8" : "Windows Server 2012";
        case 3: return workstation ? "Windows 8.1" : "Windows Server 2012 R2";
        default: break;
        }
    }
    if (v.major == 5 && v.minor == 1)
        return "Windows XP";
    if (v.major == 5 && v.minor == 2)
        return workstation ? "Windows XP Professional x64 Edition" : "Windows Server 2003";
    return "Windows NT " + std::to_string(v.major) + "." + std::to_string(v.minor);
}

}  // namespace

std::string OsDescription()
{
    // A non-empty os_description fact replaces the built description.
    const std::string fixed = FactText("os_description");
    if (!fixed.empty())
        return fixed;
    const WindowsVersion v = GetWindowsVersion();
    return ProductName(v, IsWorkstation()) + " (build " + std::to_string(v.build) + "), 64-bit edition";
}

ScreenSize PrimaryScreenSize()
{
    ScreenSize size;
    // A default ScreenSize's values are the fallbacks for a stored value of unusable type.
    size.width = static_cast<int>(FactNumber("screen_width", size.width));
    size.height = static_cast<int>(FactNumber("screen_height", size.height));
    return size;
}

TokenQuery QueryAdministratorsMembership(bool& member)
{
    member = false;
    // "open" and "groups" choose which failure is reported; member then stays false.
    const std::string failure = FactText("token_failure");
    if (failure == "open")
        return TokenQuery::OpenFailed;
    if (failure == "groups")
        return TokenQuery::GroupsFailed;
    member = IsUserAdministrator();
    return TokenQuery::Ok;
}

bool RequestSystemRestart()
{
    if (FactBool("reboot_refused", false))
        return false;
    Journal("reboot", "restart");
    // Records the restart time from Now(), a pinned clock included, as 14 digits; the result tells
    // whether the fact was written.
    return SetFact("last_boot_time", std::string(Now().Format(wxS("%Y%m%d%H%M%S")).utf8_str()));
}

}  // namespace platform
