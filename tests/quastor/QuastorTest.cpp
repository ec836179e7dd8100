// End-to-end tests of Quastor against the loopback print server: exact standard output,
// exit codes, the error file, the session cookie, time limits and certificate checks.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include "PrintServer.h"
#include "QuastorRun.h"
#include "TestRoot.h"

namespace zarnu::test {
namespace {

// Credentials of the deployment under test. Both must never show up in any output.
const std::string kUser = "operator";
// Written both into the tool's settings and into the server's expected credentials, so the login
// succeeds. ExpectNoSecrets searches every output for it.
const std::string kPassword = "3f9a77c61f07b072ee2795109a6a04cbece55a3434f1e5ab6f9771080df37cf7";
// Appends the 15-character piece until the length reaches 930. 62 pieces make exactly 930, and the
// padding adds 6, for 936 characters in all.
std::string AccessKey()
{
    std::string key;
    while (key.size() < 930)
        key += "Ra9x%2Bk3Q%2FmZ";  // percent-encoded Base64 ("+" and "/" encoded)
    return key + "%3D%3D";
}
const std::string kKey = AccessKey();

// Parses text into a value. Text that is not JSON records a test failure showing the text and the
// parser's errors, and the test goes on with what was parsed.
Json::Value J(const std::string& text)
{
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << text << errors;
    return value;
}

// What a healthy server with version 1.2.0.3 makes the tool print.
const std::string kName = "\"name\": \"Zarnu Press 7\",";
// Each piece is a member exactly as the tool prints it. Every piece ends with a comma, except the
// product id, which ends with a comma and a newline, and the settings, which close the output.
const std::string kOem = "\"oem\": \"Acme\",";
const std::string kProduct = "\"ProductSiebelId\": \"SBL-42\",\n";
const std::string kFinishers = "\"finishers\":[{\"name\":\"Booklet maker\"},{\"name\":\"Stapler\"}],";
const std::string kOptions = "\"installedOptions\": [\"Two-sided\",\"Hard disk\"],";
const std::string kSettings = "\"settings\": {\"jdf\":{\"enabled\": true}}";

// lists selects the output of a server whose version turns on the finishers and installed-options
// queries.
std::string Expected(bool lists)
{
    return kName + kOem + kProduct + (lists ? kFinishers + kOptions : std::string()) + kSettings;
}

// A loopback port where nothing listens (taken and given back at once).
int FreePort()
{
    // Binding to port 0 lets the kernel choose a free port, and getsockname reads it back. Closing
    // the socket at once leaves nothing listening there. The result is -1 if any step fails.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof sa;
    int port = -1;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &length) == 0)
        port = ntohs(sa.sin_port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

// The exact request sequence of a healthy full run. version is the only query not preceded by a
// login, and "login" appears 9 times.
const std::vector<std::string> kFullRunRoutes = {
    "version", "login",       "model",    "login", "login", "manufacturer", "device",   "login", "productid", "login",
    "login",   "installable", "localize", "login", "login", "features",     "localize", "login", "jdf"};

class QuastorTest : public ::testing::Test {
protected:
    // Every test gets a fresh certificate, print server and tool copy under Root()/quastor. An
    // ASSERT failing here ends the test before its body runs.
    void SetUp() override
    {
        m_dir = Root().utf8_string() + "/quastor";
        ASSERT_TRUE(MakeCertificate(m_dir, "server", m_cert));
        m_server = std::make_unique<PrintServer>(m_dir + "/server", m_cert);
        ASSERT_TRUE(m_server->IsRunning()) << ReadFile(m_dir + "/server/server.out");
        m_tool = std::make_unique<QuastorTool>(m_dir + "/app");
        ASSERT_TRUE(m_tool->Ok()) << "missing " << QuastorTool::BuiltTool();

        // The healthy server's answers. ModelName and Manufacturer carry their quotes inside the
        // value, which the tool prints as they stand. The installable, features and localizations
        // entries produce the two finishers and the two installed options in kFinishers and
        // kOptions.
        m_config = J(R"({
          "properties": {"TovikVersion": "1.2.0.3", "ModelName": "\"Zarnu Press 7\"", "Manufacturer": "\"Acme\"",
                         "prettyname": "ZarnuDemo", "productid": "SBL-42", "MORVEXENABLEJDF": "YES"},
          "installable": [{"id": "StapleOpt", "value": "True"}, {"id": "FoldOpt", "value": "Booklet Maker"},
                          {"id": "PunchOpt", "value": "Off"}],
          "features": {"duplex": "yes", "color": "no", "hdd": "yes"},
          "localizations": {"StapleOpt": "Stapler", "Booklet Maker|FoldOpt": "Booklet maker",
                            "duplex": "Two-sided", "hdd": "Hard disk"},
          "hangSeconds": 20
        })");
        // The same credentials go into the tool's settings below, so a test that changes only one
        // side makes the login fail.
        m_config["credentials"]["username"] = kUser;
        m_config["credentials"]["password"] = kPassword;
        m_config["credentials"]["accessrights"] = kKey;

        m_settings["ipadress"] = "127.0.0.1";
        m_settings["port"] = m_server->Port();
        m_settings["usrname"] = kUser;
        m_settings["passwrd"] = kPassword;
        m_settings["keyval"] = kKey;
        // Each request's time limit in the tool. Tests that provoke hangs or endless answers raise
        // or lower it.
        m_settings["requestTimeoutMs"] = 2000;
    }

    // Extra servers are stopped before the main one. The unique_ptr destructors would stop them as
    // well.
    void TearDown() override
    {
        for (auto& server : m_extraServers)
            server->Stop();
        if (m_server)
            m_server->Stop();
    }

    // Answers under "overrides" replace the server's normal answer for that route. The forms used
    // here are json, raw, status, action and location.
    void Override(const std::string& route, const std::string& answer) { m_config["overrides"][route] = J(answer); }
    void ClearOverrides() { m_config.removeMember("overrides"); }

    // Config and settings are written before each run, and the log is cleared, so Requests and
    // Routes afterwards show only this run's requests.
    QuastorResult Run(bool merged = false, int killAfterMs = 60000)
    {
        EXPECT_TRUE(m_server->SetConfig(m_config));
        EXPECT_TRUE(m_tool->WriteSettings(m_settings));
        m_server->ClearLog();
        QuastorResult r = m_tool->Run(merged, killAfterMs);
        EXPECT_TRUE(r.finished) << "Quastor had to be killed";
        return r;
    }

    static void ExpectNoSecrets(const QuastorResult& r)
    {
        // Beyond the password and the key, the login path must not appear either, so no login URL
        // with its query ends up in any output.
        for (const std::string& secret : {kPassword, kKey, std::string("Ra9x+k3Q/mZ"), std::string("/live/login")}) {
            EXPECT_EQ(r.out.find(secret), std::string::npos) << "stdout holds " << secret;
            EXPECT_EQ(r.err.find(secret), std::string::npos) << "stderr holds " << secret;
            EXPECT_EQ(r.errorFile.find(secret), std::string::npos) << "error file holds " << secret;
        }
        // The error file also names no https URL, so the cause never repeats a full request
        // address.
        EXPECT_EQ(r.errorFile.find("https://"), std::string::npos) << r.errorFile;
    }

    // A normal ending: exit code 0, nothing on standard error.
    static void ExpectClean(const QuastorResult& r)
    {
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.err, "");
    }

    std::string m_dir;
    Certificate m_cert;
    std::unique_ptr<PrintServer> m_server;
    std::vector<std::unique_ptr<PrintServer>> m_extraServers;
    std::unique_ptr<QuastorTool> m_tool;
    Json::Value m_config;
    Json::Value m_settings;
};

// Checks the exact output, the exact request sequence, that every request after a login carried
// the session, and the fixed request targets.
TEST_F(QuastorTest, FullRunPrintsEveryMemberInOrderWithTheSessionCookie)
{
    const QuastorResult r = Run();
    ExpectClean(r);
    EXPECT_EQ(r.out, Expected(true));
    EXPECT_FALSE(r.errorFileExists);

    EXPECT_EQ(m_server->Routes(), kFullRunRoutes);
    for (const auto& request : m_server->Requests()) {
        const std::string route = request["route"].asString();
        // version comes before any login and login creates the session, so only these two may
        // arrive without it.
        if (route != "login" && route != "version") {
            EXPECT_TRUE(request["session"].asBool()) << route << " came without the login's cookie";
        }
    }
    // Fixed paths and queries, exactly as sent.
    EXPECT_EQ(m_server->Requests("installable").at(0)["target"].asString(),
              "/live/api/v1/properties/scopes/ps&wejppinstallableoptions?&key[]=id&key[]=value");
    EXPECT_EQ(m_server->Requests("model").at(0)["target"].asString(), "/live/api/v1/properties/ModelName?key[]=value");
    EXPECT_EQ(m_server->Requests("jdf").at(0)["target"].asString(), "/live/api/v1/properties/MORVEXENABLEJDF");
    // The server logs query parameters as arrays, so [0] is the single value sent.
    const Json::Value login = m_server->Requests("login").at(0)["query"];
    EXPECT_EQ(login["username"][0].asString(), kUser);
    EXPECT_EQ(login["password"][0].asString(), kPassword);
}

// The tool prints a list of members without braces. Each case wraps the output in braces and
// parses it with the default reader settings, as the caller does.
TEST_F(QuastorTest, OutputParsesWhenTheCallerWrapsItInBraces)
{
    struct Case {
        const char* name;
        std::function<void(Json::Value&)> arrange;  // changes the server's answers
        bool lists;
        bool settings;
    };
    const std::vector<Case> cases = {
        {"full", [](Json::Value&) {}, true, true},
        {"old version", [](Json::Value& c) { c["properties"]["TovikVersion"] = "1.1.0.6"; }, false, true},
        {"no JDF value: ends with a comma", [](Json::Value& c) { c["properties"].removeMember("MORVEXENABLEJDF"); },
         true, false},
        {"texts that need escaping",
         [](Json::Value& c) {
             // Quotes, a backslash, a newline, a tab and a 0x01 control character must all be
             // escaped for the wrapped output to parse back to the same text.
             c["properties"]["productid"] = "SBL \"42\" \\ x\n\t\x01";
             c["localizations"]["StapleOpt"] = "Stapler \"Pro\" \\ 2";
             c["localizations"]["hdd"] = "Disk\n\"A\"";
         },
         true, true},
    };
    const Json::Value healthy = m_config;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_config = healthy;
        c.arrange(m_config);
        const QuastorResult r = Run(/*merged=*/true);  // one pipe for both streams, as the manager reads them
        EXPECT_EQ(r.exitCode, 0);

        const std::string wrapped = "{" + r.out + "}";
        Json::CharReaderBuilder defaults;  // the caller's reader settings
        std::unique_ptr<Json::CharReader> reader(defaults.newCharReader());
        Json::Value object;
        std::string errors;
        ASSERT_TRUE(reader->parse(wrapped.data(), wrapped.data() + wrapped.size(), &object, &errors)) << errors << "\n"
                                                                                                      << wrapped;
        ASSERT_TRUE(object.isObject());
        EXPECT_EQ(object["name"].asString(), "Zarnu Press 7");
        EXPECT_EQ(object["oem"].asString(), "Acme");
        // Compares against the raw text the server sent, so escaping must survive a round trip
        // exactly.
        EXPECT_EQ(object["ProductSiebelId"].asString(), m_config["properties"]["productid"].asString());
        EXPECT_EQ(object.isMember("finishers"), c.lists);
        EXPECT_EQ(object.isMember("installedOptions"), c.lists);
        if (c.lists) {
            ASSERT_EQ(object["finishers"].size(), 2u);
            // Index 1 is the stapler's name, because kFinishers lists the booklet maker first.
            EXPECT_EQ(object["finishers"][1]["name"].asString(), m_config["localizations"]["StapleOpt"].asString());
            ASSERT_EQ(object["installedOptions"].size(), 2u);
            EXPECT_EQ(object["installedOptions"][1].asString(), m_config["localizations"]["hdd"].asString());
        }
        EXPECT_EQ(object.isMember("settings"), c.settings);
        if (c.settings) {
            EXPECT_TRUE(object["settings"]["jdf"]["enabled"].asBool());
        }
    }
}

TEST_F(QuastorTest, VersionTestEnablesFinishersAndInstalledOptions)
{
    struct Case {
        const char* version;   // JSON of the TovikVersion member; nullptr: member missing
        const char* override;  // JSON of the version route's answer; nullptr: the normal answer
        bool lists;
    };
    const std::vector<Case> cases = {
        {R"("1.1.0.7")", nullptr, true},
        {R"("1.1.0.6")", nullptr, false},
        {R"("2.0.0.9")", nullptr, false},
        {R"("1.5")", nullptr, false},  // fewer than four fields
        {R"("1.2.0.0")", nullptr, true},
        {R"("1.2")", nullptr, false},
        {R"("0.9.9.9")", nullptr, false},
        {R"("1.1.x.7")", nullptr, true},    // the third field is not used
        {R"("1.1.0.7b")", nullptr, false},  // a field that is no integer reads as 0
        {R"("1 1 0 7")", nullptr, true},    // white space separates fields as well
        {R"("1.3.0.0.5")", nullptr, true},
        {R"(1.2)", nullptr, false},  // not a text
        {nullptr, nullptr, false},
        {nullptr, R"({"raw": "{\"TovikVersion\": \"1.2.0.0\""})", false},  // broken JSON
        {nullptr, R"({"json": null})", false},
        {nullptr, R"({"json": ["1.2.0.0"]})", false},
        {nullptr, R"({"action": "drop"})", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("version ") + (c.version ? c.version : "-") + " answer " +
                     (c.override ? c.override : "-"));
        ClearOverrides();
        if (c.version)
            m_config["properties"]["TovikVersion"] = J(c.version);
        else
            m_config["properties"].removeMember("TovikVersion");
        if (c.override)
            Override("version", c.override);
        const QuastorResult r = Run();
        ExpectClean(r);
        EXPECT_EQ(r.out, Expected(c.lists));
        // The installable-options query is sent only when the version qualifies, so its count is 1
        // or 0.
        EXPECT_EQ(m_server->Requests("installable").size(), c.lists ? 1u : 0u);
    }
}

// The Manufacturer value is printed as it stands, with one exception. JIV, with or without quotes,
// stays JIV only when prettyname is exactly "ZarnuDemo" or "ZarnuHalvane". Another name, a
// different case, a number or a missing member turns it into FREK. Lower-case or space-led jiv is
// not matched. A wrong device answer, or either request failing, drops the member.
TEST_F(QuastorTest, OemRules)
{
    struct Case {
        const char* manufacturer;  // JSON of the value member; nullptr: missing
        const char* prettyName;    // JSON of the prettyname member; nullptr: missing
        const char* deviceAnswer;  // override of the device route; nullptr: normal
        std::string expected;      // the oem member as printed; empty: left out
    };
    const std::vector<Case> cases = {
        {R"("\"Acme\"")", R"("ZarnuDemo")", nullptr, "\"oem\": \"Acme\","},
        {R"("Acme")", R"("ZarnuDemo")", nullptr, "\"oem\": Acme,"},  // a plain word stays without quotes
        {R"("JIV")", R"("ZarnuDemo")", nullptr, "\"oem\": \"JIV\","},
        {R"("JIV")", R"("ZarnuHalvane")", nullptr, "\"oem\": \"JIV\","},
        {R"("\"JIV\"")", R"("ZarnuDemo")", nullptr, "\"oem\": \"JIV\","},
        {R"("JIV")", R"("Other Press")", nullptr, "\"oem\": \"FREK\","},
        {R"("\"JIV\"")", R"("zarnudemo")", nullptr, "\"oem\": \"FREK\","},
        {R"("JIV")", nullptr, nullptr, "\"oem\": \"FREK\","},
        {R"("JIV")", R"(5)", nullptr, "\"oem\": \"FREK\","},
        {R"("jiv")", R"("ZarnuDemo")", nullptr, "\"oem\": jiv,"},
        {R"(" JIV")", R"("ZarnuDemo")", nullptr, "\"oem\":  JIV,"},
        {nullptr, R"("ZarnuDemo")", nullptr, "\"oem\": <nil>,"},
        {R"("JIV")", R"("ZarnuDemo")", R"({"json": ["ZarnuDemo"]})", ""},  // device answer of the wrong kind
        {R"("JIV")", R"("ZarnuDemo")", R"({"raw": "not json"})", ""},
        {R"("\"Acme\"")", R"("ZarnuDemo")", R"({"action": "drop"})", ""},  // either request failing ends it
        {R"("\"Acme\"")", R"("ZarnuDemo")", R"({"action": "truncate", "json": {}})", ""},
    };
    // A version below the lists' threshold keeps every expected output down to name, oem, product
    // id and settings.
    m_config["properties"]["TovikVersion"] = "1.0.0.0";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.manufacturer ? c.manufacturer : "-") + " / " + (c.prettyName ? c.prettyName : "-"));
        ClearOverrides();
        Json::Value& props = m_config["properties"];
        props.removeMember("Manufacturer");
        props.removeMember("prettyname");
        if (c.manufacturer)
            props["Manufacturer"] = J(c.manufacturer);
        if (c.prettyName)
            props["prettyname"] = J(c.prettyName);
        if (c.deviceAnswer)
            Override("device", c.deviceAnswer);
        const QuastorResult r = Run();
        ExpectClean(r);
        EXPECT_EQ(r.out, kName + c.expected + kProduct + kSettings);
    }
}

// Text instead of an object, null, an empty body, or JSON cut short each leave the oem member out,
// while the rest of the run is unchanged.
TEST_F(QuastorTest, ManufacturerAnswerOfTheWrongKindLeavesTheOemOut)
{
    m_config["properties"]["TovikVersion"] = "1.0.0.0";
    for (const char* answer :
         {R"({"json": "\"Acme\""})", R"({"json": null})", R"({"raw": ""})", R"({"raw": "{\"value\":"})"}) {
        SCOPED_TRACE(answer);
        Override("manufacturer", answer);
        const QuastorResult r = Run();
        ExpectClean(r);
        EXPECT_EQ(r.out, kName + kProduct + kSettings);
    }
}

// The same value goes to ModelName, printed bare after its head, and to productid, escaped between
// the tool's own quotes. Numbers take their shortest form: 1000000 prints as 1e+06, 123456 stays,
// and 0.000015 prints as 1.5e-05. A missing member or null prints <nil>, and an object is printed
// as compact JSON.
TEST_F(QuastorTest, ValuesArePrintedAsIsAndEscapedBetweenTheToolsOwnQuotes)
{
    struct Case {
        const char* value;   // JSON of the member; nullptr: missing
        std::string bare;    // as printed after the name head
        std::string quoted;  // as printed between the product id's quotes
    };
    const std::vector<Case> cases = {
        {R"("\"Quoted\"")", "\"Quoted\"", "\\\"Quoted\\\""},
        {R"("plain word")", "plain word", "plain word"},
        {R"("back\\slash\nline\ttab")", "back\\slash\nline\ttab", "back\\\\slash\\nline\\ttab"},
        {R"("caf\u00e9 \u0001")", "caf\xc3\xa9 \x01", "caf\xc3\xa9 \\u0001"},
        {R"(1000000)", "1e+06", "1e+06"},
        {R"(123456)", "123456", "123456"},
        {R"(0.000015)", "1.5e-05", "1.5e-05"},
        {R"(0.0001)", "0.0001", "0.0001"},
        {R"(1.5)", "1.5", "1.5"},
        {R"(-2)", "-2", "-2"},
        {R"(1e21)", "1e+21", "1e+21"},
        {R"(0.30000000000000004)", "0.30000000000000004", "0.30000000000000004"},
        {R"(12345678901234567890)", "1.2345678901234567e+19", "1.2345678901234567e+19"},
        {R"(true)", "true", "true"},
        {R"(false)", "false", "false"},
        {R"(null)", "<nil>", "<nil>"},
        {nullptr, "<nil>", "<nil>"},
        {R"({"a":[1,"x"]})", "{\"a\":[1,\"x\"]}", "{\\\"a\\\":[1,\\\"x\\\"]}"},
    };
    m_config["properties"]["TovikVersion"] = "1.0.0.0";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "missing");
        Json::Value& props = m_config["properties"];
        props.removeMember("ModelName");
        props.removeMember("productid");
        if (c.value) {
            props["ModelName"] = J(c.value);
            props["productid"] = J(c.value);
        }
        const QuastorResult r = Run();
        ExpectClean(r);
        EXPECT_EQ(r.out,
                  "\"name\": " + c.bare + "," + kOem + "\"ProductSiebelId\": \"" + c.quoted + "\",\n" + kSettings);
    }
}

// Each case breaks one route's answer. Only that route's member disappears, and no error file is
// written.
TEST_F(QuastorTest, AnswersOfTheWrongKindLeaveTheirMemberOut)
{
    struct Case {
        const char* route;
        const char* answer;
        std::string expected;
    };
    // A productid answer that is an object without a value member still prints its member, as
    // <nil> between quotes.
    const std::vector<Case> cases = {
        {"model", R"({"json": ["x"]})", kOem + kProduct + kSettings},
        {"model", R"({"json": "\"text\""})", kOem + kProduct + kSettings},
        {"model", R"({"json": null})", kOem + kProduct + kSettings},
        {"model", R"({"raw": ""})", kOem + kProduct + kSettings},
        {"model", R"({"raw": "{\"value\": \"x\"} trailing"})", kOem + kProduct + kSettings},
        {"model", R"({"action": "truncate", "json": {"value": "\"X\""}})", kOem + kProduct + kSettings},
        {"model", R"({"action": "drop"})", kOem + kProduct + kSettings},
        // An error status is not looked at: the body counts.
        {"model", R"({"status": 500, "json": {"value": "\"Busy\""}})",
         "\"name\": \"Busy\"," + kOem + kProduct + kSettings},
        {"productid", R"({"json": [1]})", kName + kOem + kSettings},
        {"productid", R"({"raw": "<html>"})", kName + kOem + kSettings},
        {"productid", R"({"json": {}})", kName + kOem + "\"ProductSiebelId\": \"<nil>\",\n" + kSettings},
        {"jdf", R"({"json": "YES"})", kName + kOem + kProduct},
        {"jdf", R"({"action": "drop"})", kName + kOem + kProduct},
    };
    m_config["properties"]["TovikVersion"] = "1.0.0.0";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.route) + " " + c.answer);
        ClearOverrides();
        Override(c.route, c.answer);
        const QuastorResult r = Run();
        ExpectClean(r);
        EXPECT_EQ(r.out, c.expected);
        EXPECT_FALSE(r.errorFileExists);
    }
}

// Only "YES" and "yes" turn JDF on. Any other text, a number or true prints enabled false, and
// null or a missing member leaves settings out.
TEST_F(QuastorTest, JdfSetting)
{
    struct Case {
        const char* value;  // JSON of the value member; nullptr: missing
        std::string expected;
    };
    const std::vector<Case> cases = {
        {R"("YES")", "\"settings\": {\"jdf\":{\"enabled\": true}}"},
        {R"("yes")", "\"settings\": {\"jdf\":{\"enabled\": true}}"},
        {R"("Yes")", "\"settings\": {\"jdf\":{\"enabled\": false}}"},
        {R"("no")", "\"settings\": {\"jdf\":{\"enabled\": false}}"},
        {R"("")", "\"settings\": {\"jdf\":{\"enabled\": false}}"},
        {R"(1)", "\"settings\": {\"jdf\":{\"enabled\": false}}"},
        {R"(true)", "\"settings\": {\"jdf\":{\"enabled\": false}}"},
        {R"(null)", ""},
        {nullptr, ""},
    };
    m_config["properties"]["TovikVersion"] = "1.0.0.0";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "missing");
        m_config["properties"].removeMember("MORVEXENABLEJDF");
        if (c.value)
            m_config["properties"]["MORVEXENABLEJDF"] = J(c.value);
        const QuastorResult r = Run();
        ExpectClean(r);
        EXPECT_EQ(r.out, kName + kOem + kProduct + c.expected);
    }
}

// The localize request's keys show which options count as finishers. A "True" value sends the id
// alone, and another value sends "value|id". Off-like values, WEJ ids, entries that are not
// objects, and entries with a non-text id or value or no id are all left out. "true" in lower case
// counts as a value, not as True.
TEST_F(QuastorTest, FinishersKeepInstalledOptionsAndAskForTheirEnglishNames)
{
    m_config["installable"] = J(R"([
        {"id": "StapleOpt", "value": "True"},
        {"id": "FoldOpt", "value": "Booklet Maker"},
        {"id": "PunchOpt", "value": "Off"},
        {"id": "WEJTrappingOpt", "value": "True"},
        "not an object",
        {"id": "TrayOpt", "value": ""},
        {"id": "BinOpt", "value": "Not Installed"},
        {"id": "CoverOpt", "value": "None"},
        {"id": "SortOpt", "value": "False"},
        {"id": "InserterOpt", "value": "Disabled"},
        {"id": "WEJStorageOption", "value": "Large"},
        {"id": "WEJCopierType", "value": "True"},
        {"id": 7, "value": "True"},
        {"id": "CountOpt", "value": 3},
        {"id": "SaddleOpt", "value": "Saddle & Fold #2"},
        {"value": "True"},
        {"id": "TrimOpt", "value": "true"}
    ])");
    m_config["localizations"] = J(R"({
        "StapleOpt": "Stapler", "Booklet Maker|FoldOpt": "Booklet \"Pro\" maker",
        "Saddle & Fold #2|SaddleOpt": "Saddle stitcher", "duplex": "Two-sided", "hdd": "Hard disk"
    })");
    const QuastorResult r = Run();
    ExpectClean(r);

    const auto localize = m_server->Requests("localize");
    ASSERT_EQ(localize.size(), 2u);
    std::vector<std::string> keys;
    for (const auto& key : localize[0]["query"]["key[]"])
        keys.push_back(key.asString());
    // The first key is always the empty one, and the others keep the order of the installable
    // answer.
    EXPECT_EQ(keys, (std::vector<std::string>{"", "StapleOpt", "Booklet Maker|FoldOpt", "Saddle & Fold #2|SaddleOpt",
                                              "true|TrimOpt"}));
    // Texts from the server cannot add parameters: they arrive encoded.
    EXPECT_NE(localize[0]["target"].asString().find("Saddle%20%26%20Fold%20%232|SaddleOpt"), std::string::npos);
    // The names are asked for in English whatever the device's language.
    EXPECT_EQ(localize[0]["query"]["locale"][0].asString(), "en");

    // "true|TrimOpt" has no English name (null): two commas for three items.
    EXPECT_EQ(r.out, kName + kOem + kProduct +
                         "\"finishers\":[{\"name\":\"Booklet \\\"Pro\\\" maker\"},{\"name\":\"Saddle stitcher\"},"
                         "{\"name\":\"Stapler\"}]," +
                         kOptions + kSettings);
}

// An installed-options answer that is an empty list, or one with nothing installed, still prints
// an empty finishers list. An answer that is not an array drops the member. A null name drops its
// finisher.
TEST_F(QuastorTest, FinishersWithNothingInstalledOrAnUnusableAnswer)
{
    struct Case {
        const char* installable;  // the installable-options answer
        const char* localize;     // override of the localize route; nullptr: normal
        std::string finishers;    // expected member; empty: left out
    };
    const std::vector<Case> cases = {
        {R"([{"id": "PunchOpt", "value": "Off"}])", nullptr, "\"finishers\":[],"},
        {R"([])", nullptr, "\"finishers\":[],"},
        {R"({"id": "StapleOpt", "value": "True"})", nullptr, ""},  // not an array
        {R"([{"id": "StapleOpt", "value": "True"}])", R"({"json": {"StapleOpt": null}})", "\"finishers\":[],"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.installable);
        ClearOverrides();
        m_config["installable"] = J(c.installable);
        if (c.localize)
            Override("localize", c.localize);
        const QuastorResult r = Run();
        ExpectClean(r);
        // The localize override also answers the installed options' request, which then has no
        // names for the features, so their list is compared against what that answer yields
        // instead of kOptions.
        const std::string options = c.localize ? "\"installedOptions\": [\"<nil>\"]," : kOptions;
        EXPECT_EQ(r.out, kName + kOem + kProduct + c.finishers + options + kSettings);
    }
    // The empty key list still sends the empty first key.
    ClearOverrides();
    m_config["installable"] = J(R"([])");
    Run();
    ASSERT_FALSE(m_server->Requests("localize").empty());
    // With no finisher ids, the target still ends with an empty key[] parameter.
    EXPECT_EQ(m_server->Requests("localize")[0]["target"].asString(), "/live/api/v1/localize?locale=en&key[]=");
}

TEST_F(QuastorTest, InstalledOptionsListFeaturesSwitchedOnWithTheirEnglishNames)
{
    // Only the exact text "yes" switches a feature on. "YES", true and "no" do not, so duplex, hdd
    // and stapler are requested, in that order.
    m_config["features"] = J(R"({"duplex": "yes", "color": "no", "hdd": "yes", "fax": "YES", "scan": true,
                                 "stapler": "yes"})");
    // A backslash in a name must come out escaped as two.
    m_config["localizations"]["hdd"] = "Hard \\ disk";
    const QuastorResult r = Run();
    ExpectClean(r);
    const auto localize = m_server->Requests("localize");
    ASSERT_EQ(localize.size(), 2u);
    EXPECT_EQ(localize[1]["target"].asString(), "/live/api/v1/localize?locale=en&key[]=duplex&key[]=hdd&key[]=stapler");
    // A null name is printed between quotes as well.
    EXPECT_EQ(r.out, kName + kOem + kProduct + kFinishers +
                         "\"installedOptions\": [\"Two-sided\",\"Hard \\\\ disk\",\"<nil>\"]," + kSettings);
}

// Without usable names, the installed-options list that was already opened is closed empty.
// Without a usable features answer, the member never appears.
TEST_F(QuastorTest, InstalledOptionsCloseTheirListWhenTheNamesCannotBeHad)
{
    struct Case {
        const char* route;
        const char* answer;
        std::string expected;
    };
    const std::string closedList = "\"installedOptions\": [],";
    const std::vector<Case> cases = {
        // The localize answer serves the finishers too, so they drop out.
        {"localize", R"({"action": "drop"})", kName + kOem + kProduct + closedList + kSettings},
        {"localize", R"({"raw": "{broken"})", kName + kOem + kProduct + closedList + kSettings},
        {"localize", R"({"json": null})", kName + kOem + kProduct + closedList + kSettings},
        {"localize", R"({"json": ["Two-sided"]})", kName + kOem + kProduct + closedList + kSettings},
        // Without a features answer the member is left out entirely.
        {"features", R"({"json": ["duplex"]})", kName + kOem + kProduct + kFinishers + kSettings},
        {"features", R"({"raw": ""})", kName + kOem + kProduct + kFinishers + kSettings},
        {"features", R"({"action": "truncate", "json": {"duplex": "yes"}})",
         kName + kOem + kProduct + kFinishers + kSettings},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.route) + " " + c.answer);
        ClearOverrides();
        Override(c.route, c.answer);
        const QuastorResult r = Run();
        ExpectClean(r);
        EXPECT_EQ(r.out, c.expected);
    }
}

// Each query's login fails in transport, so no query goes past its login, and the output stays
// empty while the exit code is still 0. The error file holds only a cause beginning with a space.
TEST_F(QuastorTest, LoginFailingInTransportWritesOnlyTheCauseAndTheRunGoesOn)
{
    Override("login", R"({"action": "drop"})");
    const QuastorResult r = Run();
    ExpectClean(r);
    EXPECT_EQ(r.out, "");
    ASSERT_TRUE(r.errorFileExists);
    ASSERT_FALSE(r.errorFile.empty());
    EXPECT_EQ(r.errorFile[0], ' ');
    ExpectNoSecrets(r);
    // Every query still tried its login (once or twice; the HTTP library may retry a request
    // that died on a reused connection); none went further.
    EXPECT_GE(m_server->Requests("login").size(), 9u);
    for (const auto& route : m_server->Routes()) {
        EXPECT_TRUE(route == "version" || route == "login") << route;
    }
}

// A redirect to a closed port, or a server that is gone, counts as unreachable. The run stops
// after the first login, and the error file names the port it tried.
TEST_F(QuastorTest, UnreachableServerEndsTheRunAtOnceWithEmptyOutput)
{
    // The login is sent on to a port where nothing listens: the run ends right there.
    const int closedPort = FreePort();
    ASSERT_GT(closedPort, 0);
    Override("login", "{\"action\": \"redirect\", \"location\": \"https://127.0.0.1:" + std::to_string(closedPort) +
                          "/live/login\"}");
    QuastorResult r = Run();
    ExpectClean(r);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(m_server->Routes(), (std::vector<std::string>{"version", "login"}));
    ASSERT_TRUE(r.errorFileExists);
    EXPECT_NE(r.errorFile.find(std::to_string(closedPort)), std::string::npos) << r.errorFile;
    ExpectNoSecrets(r);

    // No server at all.
    const int port = m_server->Port();
    // The same fixture run continues with the main server stopped, so the tool's connection is
    // refused outright.
    m_server->Stop();
    r = Run();
    ExpectClean(r);
    EXPECT_EQ(r.out, "");
    ASSERT_TRUE(r.errorFileExists);
    ASSERT_FALSE(r.errorFile.empty());
    EXPECT_EQ(r.errorFile[0], ' ');
    EXPECT_NE(r.errorFile.find(std::to_string(port)), std::string::npos) << r.errorFile;  // the cause names the port
    ExpectNoSecrets(r);
}

// A password of 64 'f' characters does not match the server's, so every login is answered with a
// refusal and no request carries a session. The finisher and option names are never asked for.
TEST_F(QuastorTest, RefusedLoginLeavesEveryQueryUnanswered)
{
    m_config["credentials"]["password"] = std::string(64, 'f');
    const QuastorResult r = Run();
    ExpectClean(r);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(r.errorFileExists);  // the login itself was answered
    // Every query was tried; the ones that need the session got 401 with a plain-text body.
    EXPECT_EQ(m_server->Routes(),
              (std::vector<std::string>{"version", "login", "model", "login", "login", "manufacturer", "device",
                                        "login", "productid", "login", "login", "installable", "login", "login",
                                        "features", "login", "jdf"}));
    for (const auto& request : m_server->Requests())
        EXPECT_FALSE(request["session"].asBool());
    EXPECT_EQ(m_server->Requests("localize").size(), 0u);
}

// With a minute-long request limit and server, only the tool's bound on answer size can end these
// answers before the 40-second check below. Each broken route loses only its own member.
TEST_F(QuastorTest, DeepAndEndlessAnswersFailOnlyTheirQuery)
{
    // Far longer than the tool's answer bound: an endless answer must be cut by its size,
    // not by the request's time limit.
    m_settings["requestTimeoutMs"] = 60000;
    m_config["hangSeconds"] = 60;
    // 1500 open brackets, or a value nested 5000 levels deep, test the tool's bound on nesting as
    // well as on size.
    const std::string deepArray(1500, '[');
    const std::string deepValue = "{\"value\": " + std::string(5000, '[') + std::string(5000, ']') + "}";
    struct Case {
        const char* route;
        Json::Value answer;
        std::string expected;
    };
    auto raw = [](const std::string& text) {
        Json::Value answer;
        answer["raw"] = text;
        return answer;
    };
    auto endless = [](const std::string& piece) {
        Json::Value answer;
        answer["action"] = "endless";
        answer["raw"] = piece;
        return answer;
    };
    const std::vector<Case> cases = {
        {"model", raw(deepArray), kOem + kProduct + kFinishers + kOptions + kSettings},
        {"model", raw(deepValue), kOem + kProduct + kFinishers + kOptions + kSettings},
        {"version", raw("{\"TovikVersion\": " + deepArray), Expected(false)},
        {"installable", raw(deepArray), kName + kOem + kProduct + kOptions + kSettings},
        {"model", endless("["), kOem + kProduct + kFinishers + kOptions + kSettings},
        {"manufacturer", endless("{\"value\": \"x"), kName + kProduct + kFinishers + kOptions + kSettings},
        {"localize", endless("{\"k\": 1, "), kName + kOem + kProduct + "\"installedOptions\": [" + "]," + kSettings},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.route) + " " + c.answer.toStyledString().substr(0, 80));
        ClearOverrides();
        m_config["overrides"][c.route] = c.answer;
        const auto started = std::chrono::steady_clock::now();
        const QuastorResult r = Run();
        ExpectClean(r);
        EXPECT_EQ(r.out, c.expected);
        ExpectNoSecrets(r);
        // Cut by size long before the server would stop sending.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(40));
    }
}

// A one-second request limit cuts each hanging answer. logins is the expected number of login
// requests when the run goes on to its end, fewer when a failed version query skips the list
// queries.
TEST_F(QuastorTest, HangingAnswersAreCutByTheRequestTimeLimit)
{
    m_settings["requestTimeoutMs"] = 1000;
    struct Case {
        const char* route;
        const char* answer;
        std::string expected;
        bool errorFile;
        size_t logins;  // the run goes on to the end
    };
    const std::vector<Case> cases = {
        {"model", R"({"action": "hang"})", kOem + kProduct + kFinishers + kOptions + kSettings, false, 9},
        {"version", R"({"action": "hang"})", Expected(false), false, 5},
        {"localize", R"({"action": "hang"})", kName + kOem + kProduct + "\"installedOptions\": []," + kSettings, false,
         9},
        // A login that times out after connecting is no unreachable server: the run goes on.
        {"login", R"({"action": "hang", "times": 1})", kOem + kProduct + kFinishers + kOptions + kSettings, true, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.route);
        ClearOverrides();
        Override(c.route, c.answer);
        const QuastorResult r = Run();
        ExpectClean(r);
        EXPECT_EQ(r.out, c.expected);
        EXPECT_EQ(r.errorFileExists, c.errorFile);
        ExpectNoSecrets(r);
        EXPECT_EQ(m_server->Requests("login").size(), c.logins);
    }
}

// A server that trickles or stalls in the middle of an answer: each request's own limit is
// far off, so only the whole run's bound ends the tool, which prints what it gathered by
// then, as members the caller can parse.
TEST_F(QuastorTest, TheWholeRunEndsAtItsBoundWithTheAnswersGatheredBefore)
{
    // The run's own bound, set in the settings, far below any request's 60-second limit.
    constexpr int kRunBoundMs = 3000;
    m_settings["requestTimeoutMs"] = 60000;
    m_settings["runTimeoutMs"] = kRunBoundMs;
    m_config["hangSeconds"] = 90;
    // A 23-character object plus 200 spaces is 223 bytes. At one byte a second that takes minutes,
    // so only the run bound can end it.
    const std::string padded = "{\"productid\": \"SBL-42\"}" + std::string(200, ' ');
    // Without "every", the answer stalls instead of trickling.
    auto trickle = [&](int everySeconds) {  // 0: a stall
        Json::Value answer;
        answer["action"] = "trickle";
        answer["raw"] = padded;
        if (everySeconds > 0)
            answer["every"] = everySeconds;
        return answer;
    };
    const Json::Value stall = trickle(0);
    Json::Value noList;
    noList["json"] = Json::Value(Json::objectValue);
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, Json::Value>> overrides;  // route, answer
        std::string expected;
    };
    std::vector<std::pair<std::string, Json::Value>> everyRoute;
    for (const char* route : {"version", "login", "model", "manufacturer", "device", "productid", "installable",
                              "features", "localize", "jdf"})
        everyRoute.emplace_back(route, trickle(1));
    // Output stops at the last member complete before the bound, and a trailing comma may remain.
    // The braces check below still requires the text to parse.
    const std::vector<Case> cases = {
        {"product id trickles a byte a second", {{"productid", trickle(1)}}, kName + kOem},
        {"product id stalls after half of it", {{"productid", stall}}, kName + kOem},
        {"the last query stalls: ends with a comma", {{"jdf", stall}}, kName + kOem + kProduct + kFinishers + kOptions},
        // No finishers (their options are no list), so the only names asked for are the
        // installed options'; the list opened before stays closed.
        {"the installed options' names stall",
         {{"installable", noList}, {"localize", stall}},
         kName + kOem + kProduct + "\"installedOptions\": [],"},
        {"every answer trickles", everyRoute, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearOverrides();
        for (const auto& [route, answer] : c.overrides)
            m_config["overrides"][route] = answer;
        const auto started = std::chrono::steady_clock::now();
        // Killed only after 40 s, so a tool that ignores its run bound shows up as too slow
        // instead of being cut short early.
        const QuastorResult r = Run(/*merged=*/true, 40000);
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, c.expected);
        ExpectNoSecrets(r);
        // Its own bound, with room for a loaded machine; each request's limit alone would
        // hold the tool for a minute or more.
        EXPECT_GE(took, std::chrono::milliseconds(kRunBoundMs));
        EXPECT_LT(took, std::chrono::milliseconds(kRunBoundMs + 15000));

        const std::string wrapped = "{" + r.out + "}";
        Json::CharReaderBuilder defaults;  // the caller's reader settings
        std::unique_ptr<Json::CharReader> reader(defaults.newCharReader());
        Json::Value object;
        std::string errors;
        EXPECT_TRUE(reader->parse(wrapped.data(), wrapped.data() + wrapped.size(), &object, &errors)) << errors << "\n"
                                                                                                      << wrapped;
    }
}

TEST_F(QuastorTest, RedirectsAreFollowedAtMostTenTimesAndCheckedHopByHop)
{
    m_extraServers.push_back(std::make_unique<PrintServer>(m_dir + "/elsewhere", m_cert, "127.0.0.2"));
    PrintServer& elsewhere = *m_extraServers.back();
    ASSERT_TRUE(elsewhere.IsRunning());
    // It gets the same answers, so a request that did reach it would succeed and show up in its
    // log.
    elsewhere.SetConfig(m_config);

    // The session cookie belongs to the host the tool logged in to.
    const std::string self = "https://127.0.0.1:" + std::to_string(m_server->Port());
    const std::string far = "https://127.0.0.2:" + std::to_string(elsewhere.Port());
    struct Case {
        std::string location;
        std::string name;  // expected name member; empty: left out
        size_t modelRequests;
    };
    const std::vector<Case> cases = {
        // Followed on the loopback host, with the session cookie (the target needs it).
        {self + "/live/api/v1/properties/MORVEXENABLEJDF", "\"name\": YES,", 1},
        {"/live/api/v1/properties/MORVEXENABLEJDF", "\"name\": YES,", 1},
        // Redirecting to itself: the first request and ten redirects, then it gives up.
        {self + "/live/api/v1/properties/ModelName?key[]=value", "", 11},
        // Another host is verified: its self-signed certificate is refused.
        {far + "/live/api/v1/properties/ModelName?key[]=value", "", 1},
        // Plain HTTP is never followed.
        {"http://127.0.0.1:" + std::to_string(m_server->Port()) + "/live/version", "", 1},
    };
    m_config["properties"]["TovikVersion"] = "1.0.0.0";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location);
        elsewhere.ClearLog();
        Json::Value redirect;
        redirect["action"] = "redirect";
        redirect["location"] = c.location;
        m_config["overrides"]["model"] = redirect;
        const QuastorResult r = Run();
        ExpectClean(r);
        EXPECT_EQ(r.out, c.name + kOem + kProduct + kSettings);
        EXPECT_EQ(m_server->Requests("model").size(), c.modelRequests);
        EXPECT_TRUE(elsewhere.Requests().empty());
    }
}

// The certificate is accepted without checks only on the loopback host, with or without a pin that
// matches it. Any other host, or a pin naming another certificate, is refused in the handshake,
// before any request reaches a log.
TEST_F(QuastorTest, CertificateIsAcceptedUncheckedOnlyOnTheLoopbackHostOrWhenPinned)
{
    Certificate other;
    ASSERT_TRUE(MakeCertificate(m_dir, "other", other));
    m_extraServers.push_back(std::make_unique<PrintServer>(m_dir + "/elsewhere", m_cert, "127.0.0.2"));
    PrintServer& elsewhere = *m_extraServers.back();
    ASSERT_TRUE(elsewhere.IsRunning());
    elsewhere.SetConfig(m_config);
    // No answer hangs here, and a refusal comes in the handshake: a handshake slowed by a
    // loaded machine (or by the sanitizers) must not end in a time-out instead.
    m_settings["requestTimeoutMs"] = 20000;

    struct Case {
        const char* name;
        std::string host;
        int port;
        std::string pin;
        bool works;
    };
    const std::vector<Case> cases = {
        {"loopback, own certificate", "127.0.0.1", m_server->Port(), "", true},
        {"localhost, own certificate", "localhost", m_server->Port(), "", true},
        {"loopback, pinned to its certificate", "127.0.0.1", m_server->Port(), m_cert.cert, true},
        {"loopback, pinned to another certificate", "127.0.0.1", m_server->Port(), other.cert, false},
        {"other host", "127.0.0.2", elsewhere.Port(), "", false},
        {"other host, pin does not apply", "127.0.0.2", elsewhere.Port(), m_cert.cert, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_settings["ipadress"] = c.host;
        m_settings["port"] = c.port;
        // An empty text sets no pin.
        m_settings["serverCertificate"] = c.pin;
        elsewhere.ClearLog();
        const QuastorResult r = Run();
        ExpectClean(r);
        ExpectNoSecrets(r);
        if (c.works) {
            EXPECT_EQ(r.out, Expected(true));
            EXPECT_FALSE(r.errorFileExists);
        } else {
            EXPECT_EQ(r.out, "");
            EXPECT_TRUE(r.errorFileExists);
            EXPECT_NE(r.errorFile.find("certificate"), std::string::npos) << r.errorFile;
            // Refused during the handshake: the credentials never left the tool.
            EXPECT_TRUE(m_server->Requests().empty());
            EXPECT_TRUE(elsewhere.Requests().empty());
        }
    }
}

// A pin matches on the certificate's key, so the expired certificate is trusted when pinned and on
// loopback without a pin. Another valid certificate, or a file holding only a key, is refused.
TEST_F(QuastorTest, APinnedCertificateIsTrustedByItsKeyWhateverItsDates)
{
    Certificate expired;
    ASSERT_TRUE(MakeExpiredCertificate(m_dir, "expired", expired));
    Certificate other;
    ASSERT_TRUE(MakeCertificate(m_dir, "other", other));
    m_extraServers.push_back(std::make_unique<PrintServer>(m_dir + "/expired-server", expired));
    PrintServer& server = *m_extraServers.back();
    ASSERT_TRUE(server.IsRunning());
    server.SetConfig(m_config);

    struct Case {
        const char* name;
        std::string pin;
        bool works;
    };
    const std::vector<Case> cases = {
        {"pinned to its expired certificate", expired.cert, true},
        {"not pinned", "", true},
        {"pinned to another, valid certificate", other.cert, false},
        {"pin that holds no certificate", m_dir + "/expired.key", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_settings["port"] = server.Port();
        m_settings["serverCertificate"] = c.pin;
        server.ClearLog();
        const QuastorResult r = Run();
        ExpectClean(r);
        ExpectNoSecrets(r);
        if (c.works) {
            EXPECT_EQ(r.out, Expected(true));
            EXPECT_FALSE(r.errorFileExists) << r.errorFile;
        } else {
            EXPECT_EQ(r.out, "");
            EXPECT_TRUE(r.errorFileExists);
            EXPECT_NE(r.errorFile.find("certificate"), std::string::npos) << r.errorFile;
            EXPECT_TRUE(server.Requests().empty()) << "refused in the handshake";
        }
    }
}

// With the three credential members gone from the settings, the tool's built-in defaults must
// match the server's credentials here for the full output to appear.
TEST_F(QuastorTest, CredentialsDefaultToTheDeploymentPlaceholders)
{
    m_settings.removeMember("usrname");
    m_settings.removeMember("passwrd");
    m_settings.removeMember("keyval");
    m_config["credentials"]["username"] = "admin";
    m_config["credentials"]["password"] = std::string(64, '0');
    m_config["credentials"]["accessrights"] = std::string(930, 'A') + "%3D%3D";
    const QuastorResult r = Run();
    ExpectClean(r);
    EXPECT_EQ(r.out, Expected(true));
    const auto login = m_server->Requests("login").at(0);
    // The login target must be the fixed text plus exactly 64 password characters and 936 key
    // characters.
    EXPECT_EQ(login["target"].asString().size(),
              std::string("/live/login?username=admin&password=&accessrights[a1]=").size() + 64 + 936);
}

// Each broken settings text must stop the tool before any request. That means a non-zero exit, no
// output at all, and an error file that mentions the settings.
TEST_F(QuastorTest, UnusableSettingsFileEndsWithoutOutput)
{
    const std::string deep = "{\"usrname\": " + std::string(5000, '[') + std::string(5000, ']') + "}";
    for (const std::string& text :
         {std::string("{"), std::string("[]"), std::string(R"({"port": "443"})"), std::string(R"({"port": 70000})"),
          std::string(R"({"passwrd": 5})"), std::string(R"({"requestTimeoutMs": 0})"),
          std::string(R"({"runTimeoutMs": 0})"), std::string(R"({"runTimeoutMs": 120000})"),
          std::string(R"({"ipadress": ""})"), deep}) {
        SCOPED_TRACE(text.substr(0, 40));
        // The tool's own Run is used, not the fixture's, which would overwrite this text with
        // m_settings.
        ASSERT_TRUE(m_tool->WriteSettings(text));
        // Clearing the log makes the check below show that this text led to no request at all.
        m_server->ClearLog();
        const QuastorResult r = m_tool->Run();
        EXPECT_TRUE(r.finished);
        EXPECT_NE(r.exitCode, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(r.errorFileExists);
        EXPECT_NE(r.errorFile.find("settings"), std::string::npos) << r.errorFile;
        EXPECT_TRUE(m_server->Requests().empty());
    }
}

}  // namespace
}  // namespace zarnu::test
