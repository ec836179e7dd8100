#pragma once
// Deployment settings of the tool, read from an optional file beside the executable.
// The credentials live here rather than in the code; they are never printed or logged.
#include <string>

namespace quastor {

inline constexpr const char* kSettingsFileName = "Quastor.settings.json";

struct Settings {
    std::string ipadress = "localhost";  // host part of every request address
    int port = 443;
    std::string usrname = "admin";
    std::string passwrd;            // 64 hexadecimal characters
    std::string keyval;             // percent-encoded Base64 access-rights key (936 characters)
    long requestTimeoutMs = 30000;  // per request, redirects included
    // The whole run, every request included: the manager ends the tool after 120 s and then
    // loses all of its output, so the tool ends well before and prints what it has by then.
    long runTimeoutMs = 60000;
    // PEM certificate that the loopback print server must present; empty accepts the
    // loopback server's own certificate unchecked. Relative to the executable's folder.
    std::string serverCertificate;

    Settings();
};

inline constexpr long kMaxRunTimeoutMs = 100000;

// Folder of the running executable, without trailing separator.
std::string ExecutableFolder();

// Fills settings from the file when it exists (missing members keep their defaults).
// False with a short reason, which never quotes the file's content, when the file
// exists but cannot be read or holds a member of the wrong kind.
bool LoadSettings(const std::string& path, Settings& settings, std::string& reason);
// The same for the file's bytes.
bool ParseSettings(const std::string& bytes, Settings& settings, std::string& reason);

}  // namespace quastor
