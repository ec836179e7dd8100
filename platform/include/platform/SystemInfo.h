#pragma once
// Facts of the simulated machine that the GUI library would report on Windows:
// the operating-system description and the primary screen's size.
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

}  // namespace platform
