// The cloud connector client against the connector stand-in over loopback: the port file,
// the API addresses, the queries with their port retry, the account operations, the
// raising of the connector's window and the analytics. The sign-in and sign-up runner,
// which disables the windows, is tested in CloudSignInWindowTest.cpp.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <json/value.h>
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/log.h>

#include "CloudConnector.h"
#include "CloudTestSupport.h"
#include "CurlCommands.h"
#include "KOLPService.h"
#include "LoopbackService.h"
#include "ReservedPort.h"
#include "QIVUtility.h"
#include "TestPaths.h"
#include "TestRoot.h"
#include "WaitUntil.h"
#include "platform/Facts.h"
#include "platform/Files.h"
#include "platform/Root.h"
#include "NurvStandIn.h"

using cloudtest::AnalyticsCalls;
using cloudtest::Contains;
using cloudtest::LogText;
using cloudtest::RaisedWindows;
using zarnu::test::CloudConnector;
using zarnu::test::ReadTextFile;
using zarnu::test::ReservedPort;
using zarnu::test::Root;
using zarnu::test::WriteTextFile;
using Option = KOLPUtility::KOLPURLOption;

namespace {

// Writes the bytes exactly as given, with no line break added, to the port file the client reads.
// A failed write stops only this helper, because ASSERT returns from the function it is in; the
// calling test records the failure and goes on.
void WritePortFile(const std::string& bytes)
{
    ASSERT_TRUE(WriteTextFile(CloudConnector::PortFilePath(), bytes));
}

using zarnu::test::Object;

Json::Value SignedIn()
{
    return Object({{"signed_in", true}});
}

}  // namespace

// ---- Port and addresses ------------------------------------------------------------------

TEST(KOLPPort, WithoutPortFileTheDefaultPortApplies)
{
    // The test relies on starting with no port file, so the port has to come from the client's
    // default and not from any file.
    EXPECT_FALSE(wxFileName::FileExists(CloudConnector::PortFilePath()));
    // With false the cache is not reset. Since nothing is cached yet, the client still looks for
    // the file, as the cache test below shows, and here it finds none.
    EXPECT_EQ(KOLPUtility::GetKOLPLocalServerPort(false), "7285");
    EXPECT_EQ(KOLPUtility::GetKOLPURL(Option::Login), "http://localhost:7285/api/v1/qivlogin");
    // The log names the option by its number, which is 0 for Login.
    EXPECT_TRUE(Contains(LogText(), "GetKOLPURL for option: 0 is: http://localhost:7285/api/v1/qivlogin"));
}

TEST(KOLPPort, PortFileTextIsTakenAsWritten)
{
    // One case: the bytes written to the file and the port text expected back, with any line break
    // kept.
    struct Row {
        const char* name;
        std::string bytes;
        wxString port;
    };
    // The UTF-16 case is built with an explicit length of 10: two mark bytes, then four digits,
    // each followed by a zero byte. Built from a plain char pointer, the string would stop at the
    // first zero byte.
    const Row rows[] = {
        {"plain", "8123", "8123"},
        {"line break stays", "8124\n", "8124\n"},
        {"UTF-8 byte-order mark",
         "\xEF\xBB\xBF"
         "8125",
         "8125"},
        {"UTF-16 byte-order mark",
         std::string("\xFF\xFE"
                     "8\0"
                     "1\0"
                     "2\0"
                     "6\0",
                     10),
         "8126"},
        {"Windows line break stays", "8127\r\n", "8127\r\n"},
    };
    // Each row is read with a reset, so the file is read again each time and no row sees the port
    // cached from the row before.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WritePortFile(row.bytes);
        EXPECT_EQ(KOLPUtility::GetKOLPLocalServerPort(true), row.port);
    }
    // The reset call is made only to load "8123\n" into the cache; its return value is not needed.
    WritePortFile("8123\n");
    KOLPUtility::GetKOLPLocalServerPort(true);
    // The port text is placed between the host and the path as it stands, so its line break ends
    // up inside the address.
    EXPECT_EQ(KOLPUtility::GetKOLPURL(Option::TokenCheck), "http://localhost:8123\n/api/v1/qivtokencheck");
    EXPECT_TRUE(Contains(LogText(), "KOLPLocalServerPort: 8123"));
}

TEST(KOLPPort, CacheIsReadOnlyOnResetAndKeepsTheLastKnownPort)
{
    WritePortFile("8123");
    // Nothing is cached yet, so a read without a reset still takes the file's port.
    EXPECT_EQ(KOLPUtility::GetKOLPLocalServerPort(false), "8123");
    WritePortFile("8200");
    EXPECT_EQ(KOLPUtility::GetKOLPLocalServerPort(false), "8123") << "no reset: the cache holds";
    // Only a reset reads the changed file.
    EXPECT_EQ(KOLPUtility::GetKOLPLocalServerPort(true), "8200");
    // An empty or vanished file keeps the last port rather than the default.
    WritePortFile("");
    // An empty file is read, holds no port, and the cached 8200 stays.
    EXPECT_EQ(KOLPUtility::GetKOLPLocalServerPort(true), "8200");
    // With the file removed, the reset read finds nothing and the cache is again kept.
    ASSERT_TRUE(wxRemoveFile(CloudConnector::PortFilePath()));
    EXPECT_EQ(KOLPUtility::GetKOLPLocalServerPort(true), "8200");
}

// The port goes into the connector's address: a text that is no port number (1-65535)
// could name another host or path, and keeps the port known so far.
TEST(KOLPPort, PortFileThatHoldsNoPortKeepsTheCachedPort)
{
    // Each text would put a host, a path, whitespace, a sign, an out-of-range value, a non-ASCII
    // byte or a hexadecimal form into the address. Two trailing line breaks are refused, while the
    // single one in the test above is kept.
    const std::string rows[] = {
        "8200@example.com", "127.0.0.1:8200", "8200/evil", "82 00", " 8200", "+8200", "0", "65536", "99999999", "-1",
        "8200\n\n",         "81\xE9",         "0x1F90",    "8200#",
    };
    // A valid port is cached first, so that each refused text can be seen to leave 8123 in place.
    WritePortFile("8123");
    ASSERT_EQ(KOLPUtility::GetKOLPLocalServerPort(true), "8123");
    for (const std::string& text : rows) {
        SCOPED_TRACE(text);
        WritePortFile(text);
        EXPECT_EQ(KOLPUtility::GetKOLPLocalServerPort(true), "8123");
    }
    // The log line names the port that was kept.
    EXPECT_TRUE(Contains(LogText(), "KOLP port file holds no port number (1-65535); the port stays 8123"));
    // Both ends of the range are taken, and "08123" comes back with its leading zero, so the text
    // is checked as digits and returned as written.
    for (const char* port : {"1", "65535", "08123"}) {
        WritePortFile(port);
        EXPECT_EQ(KOLPUtility::GetKOLPLocalServerPort(true), port);
    }
}

TEST(KOLPPort, PortFileThatHoldsNoPortAtFirstGivesTheDefault)
{
    // Text that holds a host and a second port is refused as a whole. With nothing cached yet, the
    // default 7285 is used.
    WritePortFile("7285@127.0.0.1:9");
    EXPECT_EQ(KOLPUtility::GetKOLPLocalServerPort(false), "7285");
    EXPECT_EQ(KOLPUtility::GetKOLPURL(Option::Login), "http://localhost:7285/api/v1/qivlogin");
    EXPECT_TRUE(Contains(LogText(), "the port stays 7285"));
}

TEST(KOLPPort, EmptyPortFileGivesTheDefault)
{
    // An empty file with no cached port also gives the default.
    WritePortFile("");
    EXPECT_EQ(KOLPUtility::GetKOLPLocalServerPort(false), "7285");
}

TEST(KOLPPort, AddressOfEveryOptionCarriesTheLocaleWhereNeeded)
{
    // The locale has to exist on the machine; the test fails rather than skips when it does not.
    ASSERT_TRUE(wxLocale::IsAvailable(wxLANGUAGE_GERMAN)) << "the de_DE locale comes from scripts/setup.sh";
    // Only the locale's name is needed here, so no message catalogue is loaded. The locale stays
    // in force until the end of the test.
    wxLocale german(wxLANGUAGE_GERMAN, wxLOCALE_DONT_LOAD_DEFAULT);
    WritePortFile("8123");
    // Only the two address options that open a window carry the locale and the origin as a query.
    const std::pair<Option, wxString> rows[] = {
        {Option::Login, "http://localhost:8123/api/v1/qivlogin"},
        {Option::LoginUI, "http://localhost:8123/api/v1/qivloginui?locale=de_DE&origin=vyx"},
        {Option::SignUpUI, "http://localhost:8123/api/v1/qivsignupui?locale=de_DE&origin=vyx"},
        {Option::Logout, "http://localhost:8123/api/v1/qivlogout"},
        {Option::TokenCheck, "http://localhost:8123/api/v1/qivtokencheck"},
        {Option::Data, "http://localhost:8123/api/v1/kolpdata"},
    };
    // On a mismatch, the option is printed as its number.
    for (const auto& [option, url] : rows)
        EXPECT_EQ(KOLPUtility::GetKOLPURL(option), url) << static_cast<int>(option);
}

TEST(KOLPPort, ShellUserDecidesWhoseRoamingFolderHoldsThePortFile)
{
    // With no shell user set, the roaming folder is the process's own, and the port file lies two
    // levels below it.
    const wxString own = platform::KnownFolderPath(platform::KnownFolder::RoamingAppData);
    EXPECT_EQ(KOLPUtility::GetShellUserRoamingAppDataPath(), own);
    EXPECT_EQ(KOLPUtility::GetKOLPPortFilePath(), own + "/ZarnuAppsCloudConnector/webserverport");

    // Elevated under another account: the interactive user's folder.
    const wxString other =
        platform::KnownFolderPath(platform::KnownFolder::UserProfile).BeforeLast('/') + "/interactive/AppData/Roaming";
    // A profile named interactive next to the running user's profile, with its own port file
    // holding 9001.
    ASSERT_TRUE(platform::MakeFolders(other + "/ZarnuAppsCloudConnector"));
    ASSERT_TRUE(WriteTextFile(other + "/ZarnuAppsCloudConnector/webserverport", "9001"));
    // The running user's own file holds a different port, so reading 9001 proves the other user's
    // folder was used.
    WritePortFile("8123");
    ASSERT_TRUE(platform::SetFact("shell_user_name", "interactive"));
    EXPECT_EQ(KOLPUtility::GetShellUserRoamingAppDataPath(), other);
    // A reset is needed for the client to read the file at its new path.
    EXPECT_EQ(KOLPUtility::GetKOLPLocalServerPort(true), "9001");

    // No shell, or a known-folder query that fails: the relative path, normally absent.
    ASSERT_TRUE(platform::SetFact("shell_user_name", ""));
    // An empty shell user name gives an empty folder, so the file path becomes relative.
    EXPECT_EQ(KOLPUtility::GetShellUserRoamingAppDataPath(), "");
    EXPECT_EQ(KOLPUtility::GetKOLPPortFilePath(), "ZarnuAppsCloudConnector/webserverport");
    // With the fact set to null, the known-folder failure that follows is what decides the result.
    ASSERT_TRUE(platform::SetFact("shell_user_name", Json::Value()));
    platform::SetKnownFolderFailure(platform::KnownFolder::RoamingAppData, true);
    EXPECT_EQ(KOLPUtility::GetShellUserRoamingAppDataPath(), "");
    // The failure is switched off again so the rest of the run sees the folder.
    platform::SetKnownFolderFailure(platform::KnownFolder::RoamingAppData, false);
}

// ---- Queries against the stand-in --------------------------------------------------------

TEST(KOLPQueries, RunningConnectorIsFoundAndAStoppedOneIsNot)
{
    CloudConnector connector;
    ASSERT_TRUE(connector.IsRunning());
    EXPECT_TRUE(KOLPUtility::IsKOLPRunning());
    EXPECT_EQ(KOLPUtility::GetKOLPLocalServerPort(false), wxString::Format("%d", connector.Port()));
    // A single check of whether the connector is running sends exactly one login query.
    ASSERT_EQ(connector.Requests("/api/v1/qivlogin").size(), 1u);

    connector.Stop();
    // After the stop, the query goes unanswered and the port is read again. The port is unchanged,
    // so no second try is logged.
    EXPECT_FALSE(KOLPUtility::IsKOLPRunning());
    EXPECT_TRUE(Contains(LogText(), "KOLP is not running or KOLP port is changed, reset KOLP port"));
    EXPECT_FALSE(Contains(LogText(), "KOLP port is reset, try the KOLP URL once again"));
}

TEST(KOLPQueries, NothingInstalledMeansEveryOperationFails)
{
    // A port from ReservedPort, where the test expects no connector to answer.
    ReservedPort nothing;
    WritePortFile(nothing.Text());
    // A pause of 1 keeps the ten foreground tries of ForceKOLPWindowToForeground short.
    KOLPUtility::SetForegroundRetryPauseForTesting(1);
    // Sentinel values: a failed login check has to leave both outputs exactly as they were.
    wxString key = "untouched", secret = "untouched";
    EXPECT_FALSE(KOLPUtility::IsKOLPRunning());
    EXPECT_FALSE(QIVUtility::CheckQIVLoginStatus(key, secret));
    EXPECT_EQ(key, "untouched");
    EXPECT_EQ(secret, "untouched");
    EXPECT_FALSE(QIVUtility::CheckQIVTokenValidity());
    EXPECT_FALSE(QIVUtility::IsUserSignedIn());
    EXPECT_FALSE(QIVUtility::SignOutQIV());
    QIVUtility::ForceKOLPWindowToForeground();
    // With no connector there is no handle to raise.
    EXPECT_TRUE(RaisedWindows().empty());
}

// A port file that names another host after an unanswered query: the query is not sent
// there (the connector stand-in plays that host).
TEST(KOLPQueries, PortFileNamingAnotherHostIsNotFollowed)
{
    CloudConnector other;
    ASSERT_TRUE(other.IsRunning());
    ReservedPort nothing;
    WritePortFile(nothing.Text());
    // The reset caches the port nobody answers on, so the first query fails and leads to a read of
    // the file.
    ASSERT_EQ(KOLPUtility::GetKOLPLocalServerPort(true), wxString(nothing.Text()));

    WritePortFile("1@127.0.0.1:" + std::to_string(other.Port()));
    EXPECT_FALSE(KOLPUtility::IsKOLPRunning());
    EXPECT_FALSE(QIVUtility::IsUserSignedIn());
    // The other connector receiving nothing shows that the text was never used as an address.
    EXPECT_TRUE(other.Requests().empty());
    // The refused text leaves the previously cached port in place.
    EXPECT_EQ(KOLPUtility::GetKOLPLocalServerPort(false), wxString(nothing.Text()));
    EXPECT_TRUE(Contains(LogText(), "KOLP port file holds no port number"));
}

TEST(KOLPQueries, ChangedPortIsReadAgainAndTheQueryRunsOnceMore)
{
    CloudConnector connector;
    ASSERT_TRUE(connector.IsRunning());
    ASSERT_TRUE(KOLPUtility::IsKOLPRunning());
    const int oldPort = connector.Port();
    ASSERT_TRUE(connector.Restart());
    ASSERT_NE(connector.Port(), oldPort);

    // The first query on the old port fails. The file is read again, the new port differs, and the
    // query runs once more, this time answered.
    EXPECT_TRUE(KOLPUtility::IsKOLPRunning());
    EXPECT_TRUE(Contains(LogText(), "KOLP port is reset, try the KOLP URL once again"));
    EXPECT_EQ(connector.Requests("/api/v1/qivlogin").size(), 2u) << "one before the restart, one retry after it";
    // Addresses built afterwards use the port found on the retry.
    EXPECT_EQ(KOLPUtility::GetKOLPURL(Option::Logout),
              wxString::Format("http://localhost:%d/api/v1/qivlogout", connector.Port()));
}

TEST(KOLPQueries, EmptyAnswerOnTheCachedPortIsNotRetried)
{
    CloudConnector connector;
    ASSERT_TRUE(connector.IsRunning());
    ASSERT_TRUE(connector.SetRule("/api/v1/qivlogin", Object({{"drop", true}})));
    EXPECT_FALSE(KOLPUtility::IsKOLPRunning());
    // Only one query: the port read again is the same one, so there is no retry.
    EXPECT_EQ(connector.Requests("/api/v1/qivlogin").size(), 1u);
    EXPECT_TRUE(Contains(LogText(), "KOLP is not running or KOLP port is changed, reset KOLP port"));
}

TEST(KOLPQueries, SlowConnectorIsWaitedFor)
{
    CloudConnector connector(CloudConnector::ConnectorOnly, SignedIn());
    ASSERT_TRUE(connector.IsRunning());
    // The token check is answered only after the stated delay, so the test passes only if the
    // client waits at least that long.
    ASSERT_TRUE(connector.SetRule("/api/v1/qivtokencheck", Object({{"delay_ms", 700}})));
    EXPECT_TRUE(QIVUtility::CheckQIVTokenValidity());
}

TEST(KOLPQueries, ErrorStatusWithABodyStillCountsAsAnAnswer)
{
    // Any answer means the connector is reachable; only its members decide the operations.
    CloudConnector connector(CloudConnector::ConnectorOnly, SignedIn());
    ASSERT_TRUE(connector.IsRunning());
    // A 500 status with a plain-text body is still a reachable connector, but the body has none of
    // the members a login needs.
    ASSERT_TRUE(connector.SetRule("/api/v1/qivlogin", Object({{"status", 500}, {"body", "internal error"}})));
    EXPECT_TRUE(KOLPUtility::IsKOLPRunning());
    wxString key, secret;
    EXPECT_FALSE(QIVUtility::CheckQIVLoginStatus(key, secret));
}

TEST(KOLPQueries, PortTextThatWouldChangeTheCommandIsRefused)
{
    const wxString target = Root() + "/injected.txt";
    // The text holds quotes and an -o option. If it ever reached the curl command line, curl would
    // write the target file.
    WritePortFile("1\" -o \"" + std::string(target.utf8_str()) + "\" \"http://localhost:1");
    EXPECT_FALSE(KOLPUtility::IsKOLPRunning());
    // No file appearing shows that the text never reached curl.
    EXPECT_FALSE(wxFileName::FileExists(target));
    // The port file holds no port: the default port stays, and the text never reaches a
    // command line.
    EXPECT_TRUE(Contains(LogText(), "KOLP port file holds no port number"));
    // Nothing valid was ever cached in this test, so the address uses the default port.
    EXPECT_EQ(KOLPUtility::GetKOLPURL(Option::Login), "http://localhost:7285/api/v1/qivlogin");
}

TEST(KOLPQueries, QueryCommandIsCurlAndTheQuotedAddress)
{
    // The command is curl.exe, then the shared web-protocol options, then the address in double
    // quotes.
    EXPECT_EQ(KOLPUtility::MakeKOLPQueryCommand("http://localhost:7285/api/v1/kolpdata"),
              "curl.exe " + wxString(kCurlWebProtocolOptions) + "\"http://localhost:7285/api/v1/kolpdata\"");
    // Text that does not start like an address, such as one beginning with a dash, gives no
    // command at all.
    EXPECT_EQ(KOLPUtility::MakeKOLPQueryCommand("-o x"), "");
}

TEST(KOLPQueries, ExecuteCommandGivesStandardOutputLinesAndDropsStandardError)
{
    const wxString script = Root() + "/talk.sh";
    // The script writes a line to standard output, one to standard error, then a CRLF line and a
    // final line with no line break, and exits with status 3.
    ASSERT_TRUE(WriteTextFile(script, "#!/bin/sh\necho one\necho noise >&2\nprintf 'two\\r\\nthree'\nexit 3\n"));
    // The result is only standard output: the carriage return is dropped, every line ends in a
    // line feed, the last one included, and the exit status plays no part.
    EXPECT_EQ(QIVUtility::ExecuteCommand("/bin/sh \"" + script + "\""), "one\ntwo\nthree\n");
    // A program that cannot be started gives empty output rather than an error.
    EXPECT_EQ(QIVUtility::ExecuteCommand("no-such-program-here"), "");
}

// ---- Account operations -------------------------------------------------------------------

TEST(QIVAccount, LoginStatusGivesTheCredentialsOfASignedInUser)
{
    CloudConnector connector(CloudConnector::ConnectorOnly, SignedIn());
    ASSERT_TRUE(connector.IsRunning());
    const Json::Value state = connector.State();
    wxString key, secret;
    ASSERT_TRUE(QIVUtility::CheckQIVLoginStatus(key, secret));
    EXPECT_EQ(key, "kolp-api-key-5c1e");
    EXPECT_EQ(secret, "kolp-api-secret-9f3a");
    // The credentials come back to the caller but never appear in the log.
    EXPECT_FALSE(Contains(LogText(), "kolp-api-key-5c1e"));
    EXPECT_FALSE(Contains(LogText(), "kolp-api-secret-9f3a"));
}

TEST(QIVAccount, LoginStatusAnswersThatAreNoSignedInUser)
{
    CloudConnector connector;
    ASSERT_TRUE(connector.IsRunning());
    struct Row {
        const char* name;
        Json::Value rule;
        bool signedIn;
    };
    const Row rows[] = {
        {"not signed in", Json::Value(Json::objectValue), false},
        {"YES in capitals",
         Object({{"json", Object({{"isLoginSuccess", "YES"}, {"apiKey", "k"}, {"apiSceret", "s"}})}}), true},
        {"no", Object({{"json", Object({{"isLoginSuccess", "no"}, {"apiKey", "k"}, {"apiSceret", "s"}})}}), false},
        {"not a string", Object({{"json", Object({{"isLoginSuccess", true}, {"apiKey", "k"}, {"apiSceret", "s"}})}}),
         false},
        {"secret under apiSecret",
         Object({{"json", Object({{"isLoginSuccess", "yes"}, {"apiKey", "k"}, {"apiSecret", "s"}})}}), false},
        {"key not a string", Object({{"json", Object({{"isLoginSuccess", "yes"}, {"apiKey", 5}, {"apiSceret", "s"}})}}),
         false},
        {"an array", Object({{"body", "[\"yes\"]"}}), false},
        {"not JSON, holding a secret", Object({{"body", "{\"isLoginSuccess\":\"yes\",\"apiKey\":\"leaked-key-77\""}}),
         false},
        {"nested deeper than the reader allows",
         Object({{"body", "{\"isLoginSuccess\":\"yes\",\"apiKey\":\"k\",\"apiSceret\":\"s\",\"x\":" +
                              std::string(5000, '[') + std::string(5000, ']') + "}"}}),
         false},
        {"longer than a connector answer may be",
         Object({{"body", "{\"isLoginSuccess\":\"yes\",\"apiKey\":\"k\",\"apiSceret\":\"s\",\"pad\":\"" +
                              std::string(2 * 1024 * 1024, 'x') + "\"}"}}),
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(connector.SetRule("/api/v1/qivlogin", row.rule));
        // The sentinels are reset on every row, so each row shows its own effect on the outputs.
        wxString key = "untouched", secret = "untouched";
        EXPECT_EQ(QIVUtility::CheckQIVLoginStatus(key, secret), row.signedIn);
        if (row.signedIn) {
            EXPECT_EQ(key, "k");
            EXPECT_EQ(secret, "s");
        } else {
            EXPECT_EQ(key, "untouched");
            EXPECT_EQ(secret, "untouched");
        }
    }
    EXPECT_FALSE(Contains(LogText(), "leaked-key-77")) << "a malformed login answer is never logged";
}

// Each reading of a connector answer, on texts no connector should send.
TEST(QIVAccount, AnswersNestedTooDeepOrMalformedAreNoAnswer)
{
    // 5000 opening brackets followed by 5000 closing ones: well formed, but nested deeper than the
    // readers accept.
    const std::string deep = std::string(5000, '[') + std::string(5000, ']');
    const struct {
        const char* name;
        std::string answer;
    } rows[] = {
        {"open brackets", std::string(1500, '[')},
        {"closed nesting", deep},
        {"deep member",
         "{\"isLoginSuccess\":\"yes\",\"isTokenValid\":\"1\",\"kolpwinids\":\"0x1A\",\"x\":" + deep + "}"},
        {"cut short", "{\"isLoginSuccess\":\"yes\""},
        {"empty", ""},
    };
    // Every reader is given each text and has to refuse it, leaving its outputs unchanged.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const wxString answer = wxString::FromUTF8(row.answer);
        wxString key = "untouched", secret = "untouched";
        EXPECT_FALSE(QIVUtility::ReadLoginStatusAnswer(answer, key, secret));
        EXPECT_EQ(key, "untouched");
        EXPECT_FALSE(QIVUtility::ReadTokenValidityAnswer(answer));
        EXPECT_FALSE(QIVUtility::ReadAnswerFlag(answer, "isLoginSuccess"));
        unsigned long long handle = 0;
        EXPECT_FALSE(QIVUtility::ReadWindowHandleAnswer(answer, handle));
    }
    unsigned long long handle = 0;
    // From a comma-separated list, the first value is read as hexadecimal, giving 0x1A2B.
    EXPECT_TRUE(QIVUtility::ReadWindowHandleAnswer("{\"kolpwinids\":\"0x1A2B,0x3C\"}", handle));
    EXPECT_EQ(handle, 0x1A2Bu);
}

TEST(QIVAccount, TokenCheckTakesOnlyTheTextOne)
{
    CloudConnector connector(CloudConnector::ConnectorOnly, SignedIn());
    ASSERT_TRUE(connector.IsRunning());
    struct Row {
        const char* name;
        Json::Value rule;
        bool valid;
        // The log line the row has to add, or a null pointer when no "QIV Token" line may appear.
        const char* logLine;  // expected in the log, or null for none
    };
    const Row rows[] = {
        {"valid", Json::Value(Json::objectValue), true, nullptr},
        {"true is not 1", Object({{"json", Object({{"isTokenValid", "true"}})}}), false,
         "QIV Token is not valid : true"},
        {"zero", Object({{"json", Object({{"isTokenValid", "0"}})}}), false, "QIV Token is not valid : 0"},
        {"number 1", Object({{"json", Object({{"isTokenValid", 1}})}}), false, nullptr},
        {"missing", Object({{"json", Object({{"other", "1"}})}}), false, nullptr},
        {"not JSON", Object({{"body", "token? <html>"}}), false,
         "QIV Token response is not valid JSON : token? <html>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(connector.SetRule("/api/v1/qivtokencheck", row.rule));
        // The log's length is taken first, so only the lines this call adds are examined.
        const size_t before = LogText().size();
        EXPECT_EQ(QIVUtility::CheckQIVTokenValidity(), row.valid);
        const std::string added = LogText().substr(before);
        if (row.logLine)
            EXPECT_TRUE(Contains(added, row.logLine)) << added;
        else
            EXPECT_FALSE(Contains(added, "QIV Token")) << added;
    }
}

TEST(QIVAccount, SignedInNeedsLoginStatusAndThenAValidToken)
{
    CloudConnector connector;
    ASSERT_TRUE(connector.IsRunning());
    // With nobody signed in, the answer is decided by the login query alone.
    EXPECT_FALSE(QIVUtility::IsUserSignedIn());
    EXPECT_TRUE(connector.Requests("/api/v1/qivtokencheck").empty()) << "no token check without a login";

    ASSERT_TRUE(connector.SetStateValue("signed_in", true));
    EXPECT_TRUE(QIVUtility::IsUserSignedIn());
    ASSERT_TRUE(connector.SetStateValue("token_valid", "0"));
    EXPECT_FALSE(QIVUtility::IsUserSignedIn());
    // One token check for each of the two calls made after the login succeeded.
    EXPECT_EQ(connector.Requests("/api/v1/qivtokencheck").size(), 2u);
}

TEST(QIVAccount, SignOutEndsTheConnectorsSession)
{
    CloudConnector connector(CloudConnector::ConnectorOnly, SignedIn());
    ASSERT_TRUE(connector.IsRunning());
    EXPECT_TRUE(QIVUtility::SignOutQIV());
    EXPECT_FALSE(connector.State()["signed_in"].asBool());
    EXPECT_FALSE(QIVUtility::IsUserSignedIn());

    ASSERT_TRUE(connector.SetStateValue("signed_in", true));
    ASSERT_TRUE(connector.SetStateValue("logout_result", "no"));
    EXPECT_FALSE(QIVUtility::SignOutQIV());
    EXPECT_TRUE(connector.State()["signed_in"].asBool());
    // A body in form style rather than JSON is not read as a success.
    ASSERT_TRUE(connector.SetRule("/api/v1/qivlogout", Object({{"body", "isLogoutSuccess=yes"}})));
    EXPECT_FALSE(QIVUtility::SignOutQIV());
}

TEST(QIVAccount, ConnectorWindowIsRaisedByItsFirstHandle)
{
    KOLPUtility::SetForegroundRetryPauseForTesting(5);
    CloudConnector connector(CloudConnector::ConnectorOnly, Object({{"window_ids_always", true}}));
    ASSERT_TRUE(connector.IsRunning());
    struct Row {
        const char* ids;
        const char* raised;  // null: none, after 10 tries
    };
    // Handles are read as hexadecimal with or without 0x, only the first entry of a list counts,
    // and the raised handle is recorded in upper case with 0x. Empty text, a leading comma or a
    // word raise nothing.
    const Row rows[] = {
        {"1a2b", "0x1A2B"}, {"0x1a2b,3c4d", "0x1A2B"}, {"1A2B,ffff,0", "0x1A2B"},
        {"", nullptr},      {",1a2b", nullptr},        {"window", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.ids);
        ASSERT_TRUE(connector.SetStateValue("window_ids", row.ids));
        // The counts are taken before the call, so each row is checked only against what it added.
        const size_t queriesBefore = connector.Requests("/api/v1/kolpdata").size();
        const size_t raisedBefore = RaisedWindows().size();
        QIVUtility::ForceKOLPWindowToForeground();
        // Every query was answered before the call returned; the connector's log of them may
        // come a moment later on a loaded machine: the count is waited for, then checked.
        const size_t expected = row.raised ? 1u : 10u;
        size_t queries = 0;
        zarnu::test::WaitUntil(
            [&] {
                queries = connector.Requests("/api/v1/kolpdata").size() - queriesBefore;
                return queries >= expected;
            },
            20000, std::chrono::milliseconds(20));
        const std::vector<std::string> raised = RaisedWindows();
        if (row.raised) {
            // A readable handle stops the tries after the first query.
            EXPECT_EQ(queries, 1u);
            ASSERT_EQ(raised.size(), raisedBefore + 1);
            EXPECT_EQ(raised.back(), row.raised);
        } else {
            // With no usable handle, all ten tries are made and nothing is raised.
            EXPECT_EQ(queries, 10u);
            EXPECT_EQ(raised.size(), raisedBefore);
        }
    }
    // The log keeps the handle text as the connector sent it, in lower case.
    EXPECT_TRUE(Contains(LogText(), "Force KOLP Window to Foreground: Handle: 1a2b"));
    EXPECT_TRUE(Contains(LogText(), "Force KOLP Window to Foreground: Sleep"));
}

TEST(QIVAccount, AnalyticsReportEachStepOfTheAccountOperations)
{
    QIVUtility::ReportSignInStarted();
    QIVUtility::ReportSignInFinished(true);
    QIVUtility::ReportSignUpStarted();
    QIVUtility::ReportSignUpFinished(false);
    QIVUtility::ReportSignOutStarted();
    QIVUtility::ReportSignOutFinished(true);
    QIVUtility::ReportSignOutFinished(false);
    // Each call adds one line in the order made. Starts are always reported as success, and
    // finishes as the value passed in.
    EXPECT_EQ(AnalyticsCalls(), (std::vector<std::string>{
                                    "ButtonAction category=ZarnuAccount events=SignIn|started|success",
                                    "ButtonAction category=ZarnuAccount events=SignIn|finished|success",
                                    "ButtonAction category=ZarnuAccount events=SignUp|started|success",
                                    "ButtonAction category=ZarnuAccount events=SignUp|finished|fail",
                                    "ButtonAction category=ZarnuAccount events=SignOut|started|success",
                                    "ButtonAction category=ZarnuAccount events=SignOut|finished|success",
                                    "ButtonAction category=ZarnuAccount events=SignOut|finished|fail",
                                }));
}

// ---- The stand-in itself -------------------------------------------------------------------

TEST(CloudConnectorStandIn, WithoutPortFileArgumentItUsesThePortFileOfThePlatformRoot)
{
    const std::string ready = std::string(Root().utf8_str()) + "/ready";
    const pid_t pid = zarnu::test::StartServiceProcess(
        {"/usr/bin/python3", std::string(CloudConnector::ScriptPath().utf8_str()), "--ready-file", ready},
        std::string(Root().utf8_str()) + "/service.out");
    ASSERT_GT(pid, 0);
    const int port = zarnu::test::WaitForServicePort(pid, ready, "127.0.0.1", 15000);
    ASSERT_GT(port, 0);
    // The file holds the port number alone, which the client reads as written.
    EXPECT_EQ(ReadTextFile(CloudConnector::PortFilePath()), std::to_string(port)) << "bare text, no line break";
    EXPECT_TRUE(KOLPUtility::IsKOLPRunning());
    wxString key, secret;
    EXPECT_FALSE(QIVUtility::CheckQIVLoginStatus(key, secret)) << "nobody is signed in at first";
    // The process is stopped, with up to 5000 allowed for it to end.
    zarnu::test::StopServiceProcess(pid, 5000);
}
