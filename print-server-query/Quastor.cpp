// Quastor: logs in to the print server on this machine and prints a few of its
// properties as JSON object members (without the enclosing braces) on standard output.
// The caller merges standard output and standard error, wraps the text in braces and
// parses it, so nothing but those members is ever written to either stream, and the
// exit code is 0 whatever the server answers.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <curl/curl.h>
#include <json/value.h>

#include "Answers.h"
#include "HttpsClient.h"
#include "JsonText.h"
#include "OutputPieces.h"
#include "QuastorSettings.h"

using namespace quastor;

namespace {

constexpr const char* kErrorFile = "next_err.err";  // in the current folder
constexpr int kUnreachable = -443;
constexpr const char* kLocalizePath = "/live/api/v1/localize?locale=en";

Settings settings;
CookieJar* jar = nullptr;
HttpsClient* client = nullptr;

void Print(const std::string& text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
}

std::string Address(const std::string& pathAndQuery)
{
    const bool bareIpv6 = settings.ipadress.find(':') != std::string::npos && settings.ipadress[0] != '[';
    std::string address = "https://" + (bareIpv6 ? "[" + settings.ipadress + "]" : settings.ipadress);
    if (settings.port != 443)
        address += ":" + std::to_string(settings.port);
    return address + pathAndQuery;
}

bool Usable(const Response& r)
{
    return r.transportOk && r.bodyOk;
}

// A request whose answer decodes to a value; false for every kind of failure.
bool Query(const std::string& pathAndQuery, Json::Value& answer)
{
    const Response r = client->Get(Address(pathAndQuery));
    return Usable(r) && DecodeAnswer(r.body, answer);
}

void WriteErrorFile(const std::string& text)
{
    // Never through a link planted at the file's name: such a link goes, and the file is
    // made anew.
    int fd = ::open(kErrorFile, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno == ELOOP && ::unlink(kErrorFile) == 0)
        fd = ::open(kErrorFile, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return;
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
}

enum class LoginResult { Ok, Failed, Unreachable };

// Logs in; the session cookie lands in the jar. Only a failure in transport counts (the
// last of the tries is looked at). The error file then gets a blank and the cause; the
// address, which carries the credentials, is never written.
LoginResult Login(int times)
{
    const std::string address = Address("/live/login?username=" + settings.usrname + "&password=" + settings.passwrd +
                                        "&accessrights[a1]=" + settings.keyval);
    Response r;
    for (int i = 0; i < times; ++i)
        r = client->Get(address);
    if (r.transportOk)
        return LoginResult::Ok;
    WriteErrorFile(" " + r.cause);
    return r.unreachable ? LoginResult::Unreachable : LoginResult::Failed;
}

}  // namespace

bool TovikVersion()
{
    Json::Value answer;
    if (!Query("/live/version", answer) || !answer.isObject())
        return false;
    const Json::Value& version = answer["TovikVersion"];
    return version.isString() && VersionEnablesLists(version.asString());
}

int wejModelName()
{
    switch (Login(1)) {
    case LoginResult::Unreachable: return kUnreachable;
    case LoginResult::Failed: return -1;
    case LoginResult::Ok: break;
    }
    Json::Value answer;
    if (!Query("/live/api/v1/properties/ModelName?key[]=value", answer) || !answer.isObject())
        return -1;
    Print(kNameHead + AsIs(answer["value"]) + kComma);
    return 0;
}

int wejOEMName()
{
    if (Login(2) != LoginResult::Ok)
        return -1;
    const Response manufacturer = client->Get(Address("/live/api/v1/properties/Manufacturer?key[]=value"));
    const Response device = client->Get(Address("/live/api/v1/devices/0?key[]=prettyname"));
    if (!Usable(manufacturer) || !Usable(device))
        return -1;

    Json::Value m;
    if (!DecodeAnswer(manufacturer.body, m) || !m.isObject())
        return -1;
    Json::Value d;
    const bool haveDevice = NeedsDevice(m) && DecodeAnswer(device.body, d);
    std::string oem;
    if (!OemValue(m, haveDevice ? &d : nullptr, oem))
        return -1;
    Print(kOemHead + oem + kComma);
    return 0;
}

int jdfProductSiebelID()
{
    if (Login(1) != LoginResult::Ok)
        return -1;
    Json::Value answer;
    if (!Query("/live/api/v1/info?key[]=productid", answer) || !answer.isObject())
        return -1;
    Print(kProductIdHead + QuotedAsIs(answer["productid"]) + kClosingQuote + kComma + "\n");
    return 0;
}

int wejFinishers()
{
    if (Login(2) != LoginResult::Ok)
        return -1;
    Json::Value options;
    if (!Query("/live/api/v1/properties/scopes/ps&wejppinstallableoptions?&key[]=id&key[]=value", options) ||
        !options.isArray())
        return -1;
    Json::Value names;
    if (!Query(std::string(kLocalizePath) + "&key[]=" + FinisherKeyList(options), names) || !names.isObject())
        return -1;
    Print(kFinishersHead + FinisherItems(names) + kListEnd);
    return 0;
}

int installedOptions()
{
    if (Login(2) != LoginResult::Ok)
        return -1;
    Json::Value features;
    if (!Query("/live/api/v1/features/options", features) || !features.isObject())
        return -1;
    Print(kInstalledOptionsHead);
    Json::Value names;
    if (!Query(kLocalizePath + FeatureKeyList(features), names) || !names.isObject())
        return -2;  // the opening bracket stays printed; main closes the list
    Print(OptionItems(names) + kListEnd);
    return 0;
}

int jdfenabled()
{
    if (Login(1) != LoginResult::Ok)
        return -1;
    Json::Value answer;
    if (!Query("/live/api/v1/properties/MORVEXENABLEJDF", answer) || !answer.isObject())
        return -1;
    const Json::Value& value = answer["value"];
    if (value.isNull())
        return -1;
    const bool enabled = IsText(value, "YES") || IsText(value, "yes");
    Print(std::string(kSettingsHead) + (enabled ? "true" : "false") + kSettingsTail);
    return 0;
}

// Reads the settings and makes the client with its cookie jar.
bool init()
{
    std::string reason;
    if (!LoadSettings(ExecutableFolder() + "/" + kSettingsFileName, settings, reason)) {
        WriteErrorFile(" " + reason);
        return false;
    }
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        WriteErrorFile(" the HTTP library could not be started");
        return false;
    }
    jar = new CookieJar();
    ClientOptions options;
    options.timeoutMs = settings.requestTimeoutMs;
    options.runDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(settings.runTimeoutMs);
    options.pinnedCertificate = settings.serverCertificate;
    options.secrets = {settings.passwrd, settings.keyval};
    client = new HttpsClient(*jar, options);
    if (!client->Ok()) {
        WriteErrorFile(" the HTTP client could not be created");
        return false;
    }
    return true;
}

int Run()
{
    if (!init())
        return 1;  // no usable settings: nothing is asked, nothing printed

    const bool v = TovikVersion();
    if (wejModelName() == kUnreachable)
        return 0;
    wejOEMName();
    jdfProductSiebelID();
    if (v)
        wejFinishers();
    if (v && installedOptions() == -2)
        Print(kListEnd);
    jdfenabled();

    std::fflush(stdout);
    delete client;
    delete jar;
    curl_global_cleanup();
    return 0;
}

// Whatever the server answers, the tool ends with code 0 and writes nothing to standard
// error; an exception that escaped would abort with a message there instead.
int main()
{
    try {
        return Run();
    } catch (...) {
        std::fflush(stdout);
        return 0;
    }
}
