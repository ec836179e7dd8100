#pragma once
// Facts of the simulated machine (Windows version, edition, administrator membership,
// drives, screen, ...), read from "facts.json" under the root with defaults for
// a Windows 10.0.19045 workstation. Never derived from the real kernel.
#include <string>
#include <json/value.h>

namespace platform {

// The value of a fact: the facts file's entry, else the built-in default, else null.
Json::Value Fact(const std::string& key);
std::string FactText(const std::string& key, const std::string& fallback = "");
long long FactNumber(const std::string& key, long long fallback = 0);
bool FactBool(const std::string& key, bool fallback = false);

// The machine's language ("system_language") follows the session's locale unless the facts
// file names one: the first of LC_ALL, LC_MESSAGES and LANG that is set, without its
// encoding and modifier ("de_DE.UTF-8" gives "de_DE"); "C", "POSIX" or none give "en_US".
std::string EnvironmentLanguage();

// Writes one fact into the facts file (atomically, under the root's lock). For tests and set-up.
bool SetFact(const std::string& key, const Json::Value& value);

struct WindowsVersion {
    unsigned major = 10;
    unsigned minor = 0;
    unsigned build = 19045;
};
WindowsVersion GetWindowsVersion();
bool IsWorkstation();        // fact "windows_edition": "workstation" (default) or "server"
bool IsUserAdministrator();  // fact "is_admin", default true
std::string UserName();      // fact "user_name", default "user"
std::string ComputerName();  // fact "computer_name", default "ZARNU-PC"

}  // namespace platform
