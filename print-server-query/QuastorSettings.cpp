/*
 * Reads the tool's deployment settings. LoadSettings treats a missing file as "keep the defaults";
 * otherwise it reads the whole file and passes the bytes to ParseSettings. ParseSettings parses
 * them as a lenient JSON object and copies each known member through ReadText or ReadInteger,
 * stopping at the first bad one with a reason that is prefixed by the settings file name. Text
 * members are written as they are read, but integers are held in locals and stored only after
 * every member has passed. A relative certificate path is then made absolute against
 * ExecutableFolder.
 */
#include "QuastorSettings.h"

#include "JsonText.h"

#include <cerrno>
#include <fstream>
#include <memory>
#include <sstream>

#include <limits.h>
#include <unistd.h>

#include <json/reader.h>
#include <json/value.h>

namespace quastor {

namespace {

// Placeholders of the deployed form: the real values come with the deployment's settings file.
std::string DefaultPassword()
{
    return std::string(64, '0');
}
std::string DefaultAccessKey()
{
    return std::string(930, 'A') + "%3D%3D";
}

// An absent member leaves target untouched and counts as success; only a member that is present
// but not a string fails.
bool ReadText(const Json::Value& root, const char* name, std::string& target, std::string& reason)
{
    if (!root.isMember(name))
        return true;
    const Json::Value& v = root[name];
    if (!v.isString()) {
        reason = std::string("member \"") + name + "\" must be a text";
        return false;
    }
    target = v.asString();
    return true;
}

bool ReadInteger(const Json::Value& root, const char* name, long low, long high, long& target, std::string& reason)
{
    if (!root.isMember(name))
        return true;
    const Json::Value& v = root[name];
    // isInt64 is checked before asInt64 is called, so a number too large for 64 bits becomes a
    // reason rather than a jsoncpp exception; for example, port 70000 fails with "from 1 to
    // 65535".
    if (!v.isIntegral() || !v.isInt64() || v.asInt64() < low || v.asInt64() > high) {
        reason = std::string("member \"") + name + "\" must be a whole number from " + std::to_string(low) + " to " +
                 std::to_string(high);
        return false;
    }
    target = static_cast<long>(v.asInt64());
    return true;
}

}  // namespace

Settings::Settings() : passwrd(DefaultPassword()), keyval(DefaultAccessKey())
{
}

std::string ExecutableFolder()
{
    char buf[PATH_MAX];
    // readlink does not add a terminator, so n is the length; on failure the current folder "." is
    // used, and "/quastor" yields "/".
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return ".";
    std::string path(buf, static_cast<size_t>(n));
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

bool LoadSettings(const std::string& path, Settings& settings, std::string& reason)
{
    // Only ENOENT means there is no file; any other access failure goes on to the open, which
    // reports the file as unreadable if it cannot be opened.
    if (::access(path.c_str(), F_OK) != 0 && errno == ENOENT)
        return true;  // no file: the defaults hold
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        reason = std::string(kSettingsFileName) + ": the settings file cannot be read";
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return ParseSettings(text.str(), settings, reason);
}

bool ParseSettings(const std::string& bytes, Settings& settings, std::string& reason)
{
    Json::Value root;
    if (!ParseJson(bytes, root, JsonRules::Lenient) || !root.isObject()) {
        // jsoncpp's messages name line and column only, never the text.
        reason = std::string(kSettingsFileName) + ": the settings file is not a JSON object";
        return false;
    }

    // The values are read into longs so they can be checked against wide bounds; port is narrowed
    // to int only after its range of 1 to 65535 has been checked.
    long port = settings.port;
    long timeout = settings.requestTimeoutMs;
    long runTimeout = settings.runTimeoutMs;
    if (!ReadText(root, "ipadress", settings.ipadress, reason) || !ReadInteger(root, "port", 1, 65535, port, reason) ||
        !ReadText(root, "usrname", settings.usrname, reason) || !ReadText(root, "passwrd", settings.passwrd, reason) ||
        !ReadText(root, "keyval", settings.keyval, reason) ||
        !ReadInteger(root, "requestTimeoutMs", 1, 3600000, timeout, reason) ||
        !ReadInteger(root, "runTimeoutMs", 1, kMaxRunTimeoutMs, runTimeout, reason) ||
        !ReadText(root, "serverCertificate", settings.serverCertificate, reason)) {
        reason = std::string(kSettingsFileName) + ": " + reason;
        return false;
    }
    settings.port = static_cast<int>(port);
    settings.requestTimeoutMs = timeout;
    settings.runTimeoutMs = runTimeout;
    // This check runs after the members are read, so an explicit "" in the file fails even though
    // the default host is not empty.
    if (settings.ipadress.empty()) {
        reason = std::string(kSettingsFileName) + ": member \"ipadress\" must not be empty";
        return false;
    }
    // For example, "server.pem" beside an executable in /opt/q becomes "/opt/q/server.pem"; a path
    // starting with '/' is kept as given.
    if (!settings.serverCertificate.empty() && settings.serverCertificate[0] != '/')
        settings.serverCertificate = ExecutableFolder() + "/" + settings.serverCertificate;
    return true;
}

}  // namespace quastor
