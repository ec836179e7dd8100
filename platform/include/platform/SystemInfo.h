#pragma once
// Facts of the simulated machine that the GUI library would report on Windows:
// the operating-system description and the primary screen's size; the system restart.
#include <string>

namespace platform {

// As wxGetOsDescription on Windows: the product name, " (build <n>)" and
// ", 64-bit edition", e.g. "Windows 10 (build 19045), 64-bit edition". The product name
// follows the Windows version and edition facts (server editions of 10.0 all read
// "Windows Server 2016", as the library reports them); the fact "os_description"
// replaces the whole text.
std::string OsDescription();

struct ScreenSize {
    int width = 1920;
    int height = 1080;
};
// Facts "screen_width" and "screen_height".
ScreenSize PrimaryScreenSize();

// The process token's membership in the built-in Administrators group (fact "is_admin";
// a deny-only entry of a process that is not elevated counts as membership, as the group
// list holds it). The fact "token_failure" ("open" or "groups") makes the query fail.
enum class TokenQuery { Ok, OpenFailed, GroupsFailed };
TokenQuery QueryAdministratorsMembership(bool& member);

// As a shutdown request with the restart flag: fails when the fact "reboot_refused" is set.
// The machine must not restart for real here, so the request is journalled (kind "reboot",
// text "restart") and the fact "last_boot_time" becomes now, as the next boot would set it:
// a later start then finds a restart asked for before this one done.
bool RequestSystemRestart();

}  // namespace platform
