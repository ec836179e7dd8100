// The cloud account pages: base addresses for each host choice (production, the test-host
// marker, settings), the page address of each page type, the token request against the
// stand-in's HTTPS token service, the proxy settings, and the reading of page commands.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include <json/value.h>
#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/intl.h>

#include "CloudConnector.h"
#include "CloudTestSupport.h"
#include "KOLPService.h"
#include "NurvInterface.h"
#include "QIVUtility.h"
#include "TestPaths.h"
#include "TestRoot.h"
#include "WaitUntil.h"
#include "platform/Root.h"
#include "NurvStandIn.h"

using cloudtest::Contains;
using cloudtest::LogText;
using cloudtest::UseSettings;
using cloudtest::WriteMarker;
using cloudtest::WriteNurvRecords;
using zarnu::test::CloudConnector;
using zarnu::test::Root;
using zarnu::test::ToolDir;
using PageType = QIVUtility::QIVWebPageType;

namespace {

using zarnu::test::Object;

// Converts a wxString to a std::string through its UTF-8 bytes, so marker text, settings values
// and log searches get the same bytes the program writes.
std::string Text(const wxString& text)
{
    return std::string(text.utf8_str());
}

// The most memory this process has held at once so far (VmHWM), in KiB; 0 when unknown.
long long PeakMemoryKiB()
{
    // Reads the process status file and finds the "VmHWM:" label in it.
    const std::string status = zarnu::test::ReadTextFile("/proc/self/status");
    const size_t at = status.find("VmHWM:");
    // Parsing starts just past the six characters of the label; atoll skips the spaces and stops
    // at the unit, so "VmHWM:   51234 kB" gives 51234. Without the label the result is 0, which
    // the memory test rejects with ASSERT_GT.
    return at == std::string::npos ? 0 : std::atoll(status.c_str() + at + 6);
}

}  // namespace

// ---- Page commands and query reading -------------------------------------------------------

TEST(QIVPageQuery, QueryPairsAreReadFromTheQueryOrTheFragment)
{
    using Map = std::map<wxString, wxString>;
    // Pairs each address with the exact map ParseUrlQuery must return; an empty map means nothing
    // was read.
    struct Row {
        const char* url;
        Map pairs;
    };
    // Together the rows show these rules. A query is read only when it holds an "&". The query
    // before "#" wins over one inside the fragment. A "?" after "#" starts a query within the
    // fragment. Empty segments from "&&" are skipped. A pair splits at its first "=". A later
    // duplicate key overwrites an earlier one. A segment without "=" is dropped. Percent escapes
    // stay undecoded. An empty key or value is kept.
    const Row rows[] = {
        {"https://c/x?target=vyx&cmd=close", {{"target", "vyx"}, {"cmd", "close"}}},
        {"https://c/x?target=vyx", {}},  // no "&": not read at all
        {"https://c/x", {}},
        {"https://c/zarnuaccount/#/start?origin=vyx&workflow=install&lang=de",
         {{"origin", "vyx"}, {"workflow", "install"}, {"lang", "de"}}},
        {"https://c/x?a=1&b=2#/route?c=3&d=4", {{"a", "1"}, {"b", "2"}}},  // the query wins over the fragment
        {"https://c/x#frag?a=1&b=2", {{"a", "1"}, {"b", "2"}}},            // "?" after "#" belongs to the fragment
        {"https://c/x?a=1&&cmd=signout", {{"a", "1"}, {"cmd", "signout"}}},
        {"https://c/x?a=1&cmd=x=y", {{"a", "1"}, {"cmd", "x=y"}}},
        {"https://c/x?a=1&a=2&b", {{"a", "2"}}},
        {"https://c/x?a=1&b=%20c&", {{"a", "1"}, {"b", "%20c"}}},
        {"https://c/x?=v&k=", {{"", "v"}, {"k", ""}}},
        {"https://c/#/account&origin=vyx&at=A&rt=R", {}},  // the fragment has no "?": no query
    };
    // Streaming the address into the failure message lets a failed row name itself.
    for (const Row& row : rows)
        EXPECT_EQ(QIVUtility::ParseUrlQuery(row.url), row.pairs) << row.url;
}

// Checks three readings of one address: the command, the page type taken from "workflow", and
// whether the address is an app action request.
TEST(QIVPageQuery, CommandTypeAndActionRequestOfAddresses)
{
    struct Row {
        const char* url;
        QIVPageCommand command;
        PageType type;
        bool action;
    };
    // Command values and "vyx" are matched without regard to case, as CLOSE, SignUp and VYX show.
    // A target of "vyxx" makes no action and no command. An unknown cmd such as launch is still an
    // action request but gives no command. Rows without "&" yield nothing, because the query is
    // not read at all. An unknown workflow gives type None. Command and workflow can both come
    // from one fragment query.
    const Row rows[] = {
        {"https://c/navigatetoproductsvyx?target=vyx&cmd=close", QIVPageCommand::Close, PageType::None, true},
        {"https://c/navigatetoproductsvyx?target=VYX&cmd=CLOSE", QIVPageCommand::Close, PageType::None, true},
        {"https://c/p?target=vyx&cmd=signin", QIVPageCommand::SignIn, PageType::None, true},
        {"https://c/p?target=vyx&cmd=SignUp", QIVPageCommand::SignUp, PageType::None, true},
        {"https://c/p?target=vyx&&cmd=signout", QIVPageCommand::SignOut, PageType::None, true},
        {"https://c/p?cmd=refresh&target=vyxx", QIVPageCommand::Refresh, PageType::None, false},
        {"https://c/p?target=vyx&cmd=launch", QIVPageCommand::None, PageType::None, true},
        {"https://c/p?target=vyx&cmd=x=y", QIVPageCommand::None, PageType::None, true},
        {"https://c/p?target=vyx", QIVPageCommand::None, PageType::None, false},
        {"https://c/p?cmd=close", QIVPageCommand::None, PageType::None, false},
        {"https://c/zarnuaccount/#/start?origin=vyx&workflow=install&lang=de", QIVPageCommand::None, PageType::Install,
         false},
        {"https://c/zarnuaccount/#/start?origin=vyx&workflow=NORMAL&lang=de", QIVPageCommand::None, PageType::Normal,
         false},
        {"https://c/zarnuaccount/#/start?origin=vyx&workflow=other", QIVPageCommand::None, PageType::None, false},
        {"https://c/#/start?target=vyx&cmd=signin&workflow=install", QIVPageCommand::SignIn, PageType::Install, true},
    };
    for (const Row& row : rows) {
        // Labels all three checks of the row with its address.
        SCOPED_TRACE(row.url);
        EXPECT_EQ(QIVUtility::GetPageCommand(row.url), row.command);
        EXPECT_EQ(QIVUtility::GetWebPageType(row.url), row.type);
        EXPECT_EQ(QIVUtility::IsAppActionRequest(row.url), row.action);
    }
}

// Only the values of the whole keys "at" and "rt" are emptied, and the key names stay. This holds
// inside a nested redirect part and right before a fragment. Keys that merely contain those
// letters, such as cat or format, are untouched.
TEST(QIVPageQuery, TokensAreLeftOutOfAddressesForLogs)
{
    EXPECT_EQ(QIVUtility::RemoveTokensFromURL("https://a/launcher/#/start/?origin=vyx&redirect=https://a/zarnuaccount/"
                                              "#/account&origin=vyx&at=SECRET1&rt=SECRET2&context=profile"),
              "https://a/launcher/#/start/?origin=vyx&redirect=https://a/zarnuaccount/#/"
              "account&origin=vyx&at=&rt=&context=profile");
    EXPECT_EQ(QIVUtility::RemoveTokensFromURL("https://a/x?at=1#f"), "https://a/x?at=#f");
    EXPECT_EQ(QIVUtility::RemoveTokensFromURL("https://a/x?cat=1&format=2"), "https://a/x?cat=1&format=2");
}

// ---- Hosts -------------------------------------------------------------------------------

TEST(QIVHosts, WithoutMarkerTheProductionHostsServe)
{
    // Nothing in this test has made the marker yet, so the file must not exist. Its path is fixed
    // under the user data folder.
    EXPECT_FALSE(wxFileName::FileExists(QIVUtility::GetQAServerMarkerPath()));
    EXPECT_EQ(QIVUtility::GetQAServerMarkerPath(), GetUserDataFolder() + "/useQIVQAServer");
    EXPECT_EQ(QIVUtility::GetQIVBaseURL(), "https://cloud.zarnu.example");
    EXPECT_EQ(QIVUtility::GetAccountsBaseURL(), "https://account.zarnu.example");
    // The close address is the cloud base address with the close command of target vyx.
    EXPECT_EQ(QIVUtility::GetPageCloseURL(), "https://cloud.zarnu.example/navigatetoproductsvyx?target=vyx&cmd=close");
    // A marker made later in the run changes nothing.
    WriteMarker("late.example,later.example");
    // The first lookup fixes the hosts. This is why every other test writes its marker or settings
    // before its first address lookup.
    EXPECT_EQ(QIVUtility::GetQIVBaseURL(), "https://cloud.zarnu.example");
    EXPECT_EQ(QIVUtility::GetAccountsBaseURL(), "https://account.zarnu.example");
}

TEST(QIVHosts, SettingsNameTheProductionHosts)
{
    // Setting values replace the production host names verbatim, with a port if given, and get
    // only the https scheme put in front.
    UseSettings(Object({{"qivCloudHost", "cloud.example.org"}, {"qivAccountHost", "account.example.org:8443"}}));
    EXPECT_EQ(QIVUtility::GetQIVBaseURL(), "https://cloud.example.org");
    EXPECT_EQ(QIVUtility::GetAccountsBaseURL(), "https://account.example.org:8443");
}

TEST(QIVHosts, MarkerWithTwoHostsNamesBoth)
{
    // In a marker of the form "first,second", index 0 is the cloud host and index 1 is the account
    // host.
    WriteMarker("qa-cloud.example,qa-account.example");
    EXPECT_EQ(QIVUtility::GetQAServerHost(0), "qa-cloud.example");
    EXPECT_EQ(QIVUtility::GetQAServerHost(1), "qa-account.example");
    EXPECT_EQ(QIVUtility::GetQIVBaseURL(), "https://qa-cloud.example");
    EXPECT_EQ(QIVUtility::GetAccountsBaseURL(), "https://qa-account.example");
    // Removing the marker during the run changes nothing either.
    ASSERT_TRUE(wxRemoveFile(QIVUtility::GetQAServerMarkerPath()));
    EXPECT_EQ(QIVUtility::GetQIVBaseURL(), "https://qa-cloud.example");
}

TEST(QIVHosts, MarkerTextIsCutAtTheLastAndTheFirstCommaWithoutTrimming)
{
    // Host 0 runs up to the last comma and host 1 starts after the first comma. With two commas,
    // the middle piece appears in both. Traced: host 0 ends before "c.example", giving "a.example,
    // b.example". Host 1 begins after "a.example", keeping its leading space and the trailing
    // newline. The bytes before "a" do not appear in host 0.
    WriteMarker("\xEF\xBB\xBF"
                "a.example, b.example,c.example\n");
    EXPECT_EQ(QIVUtility::GetQAServerHost(0), "a.example, b.example");
    EXPECT_EQ(QIVUtility::GetQAServerHost(1), " b.example,c.example\n");
}

TEST(QIVHosts, MarkerWithoutCommaLeavesBothHostsEmpty)
{
    // A marker with no comma leaves both hosts empty, so each base address is the scheme alone.
    WriteMarker("only-one.example");
    EXPECT_EQ(QIVUtility::GetQIVBaseURL(), "https://");
    EXPECT_EQ(QIVUtility::GetAccountsBaseURL(), "https://");
}

TEST(QIVHosts, EmptyMarkerSelectsTheBuiltInTestHosts)
{
    // An existing but empty marker differs from no marker: it selects the built-in test hosts
    // instead of production.
    WriteMarker("");
    EXPECT_EQ(QIVUtility::GetQIVBaseURL(), "https://cloud-qa.zarnu.example");
    EXPECT_EQ(QIVUtility::GetAccountsBaseURL(), "https://account-qa.zarnu.example");
}

TEST(QIVHosts, EmptyMarkerSelectsTheTestHostsOfTheSettings)
{
    // Test hosts from the settings take the place of the built-in ones when the marker is empty.
    UseSettings(Object({{"qivCloudTestHost", "c.qa.example"}, {"qivAccountTestHost", "a.qa.example"}}));
    WriteMarker("");
    EXPECT_EQ(QIVUtility::GetQIVBaseURL(), "https://c.qa.example");
    EXPECT_EQ(QIVUtility::GetAccountsBaseURL(), "https://a.qa.example");
}

TEST(QIVHosts, FolderInPlaceOfTheMarkerIsNoMarker)
{
    // A directory at the marker path does not count as a marker, so production hosts serve.
    ASSERT_TRUE(wxFileName::Mkdir(QIVUtility::GetQAServerMarkerPath()));
    EXPECT_EQ(QIVUtility::GetQIVBaseURL(), "https://cloud.zarnu.example");
}

// ---- Page addresses ------------------------------------------------------------------------

TEST(QIVPages, InstallAndNonePages)
{
    // The assertion stops the test on systems without German. No catalog is loaded, because only
    // the locale name reaches the address.
    ASSERT_TRUE(wxLocale::IsAvailable(wxLANGUAGE_GERMAN));
    wxLocale german(wxLANGUAGE_GERMAN, wxLOCALE_DONT_LOAD_DEFAULT);
    const wxString install = QIVUtility::GetQIVURL(PageType::Install);
    // The lang value is the full locale name, here de_DE.
    EXPECT_EQ(install, "https://cloud.zarnu.example/zarnuaccount/#/start?origin=vyx&workflow=install&lang=de_DE");
    EXPECT_EQ(QIVUtility::GetWebPageType(install), PageType::Install);
    // Type None has no page, so its address is empty.
    EXPECT_EQ(QIVUtility::GetQIVURL(PageType::None), "");
}

TEST(QIVPages, NormalPageForNobodySignedInIsTheStartPage)
{
    // The connector starts with nobody signed in. The assertion keeps a failed start from posing
    // as the start-page case.
    CloudConnector connector;
    ASSERT_TRUE(connector.IsRunning());
    // The lang value follows the current locale rather than a fixed name.
    const wxString expected = "https://cloud.zarnu.example/zarnuaccount/#/start?origin=vyx&workflow=normal&lang=" +
                              KOLPUtility::GetCurrentLocaleName();
    EXPECT_EQ(QIVUtility::GetQIVURL(PageType::Normal), expected);
    EXPECT_EQ(QIVUtility::GetWebPageType(expected), PageType::Normal);
    // Signed in but with a token the connector no longer trusts: the same.
    ASSERT_TRUE(connector.SetStateValue("signed_in", true));
    ASSERT_TRUE(connector.SetStateValue("token_valid", "0"));
    EXPECT_EQ(QIVUtility::GetQIVURL(PageType::Normal), expected);
    // A stopped connector no longer answers, and the start page is still served.
    connector.Stop();
    EXPECT_EQ(QIVUtility::GetQIVURL(PageType::Normal), expected);
}

// The signed-in account page: the connector's credentials buy tokens from the cloud's
// token service (the stand-in over HTTPS, trusted through the CA setting).
class QIVAccountPage : public ::testing::Test {
protected:
    // Order matters here. The interface path is set first. Then the connector starts signed in
    // with its token service. The marker names the token host as both cloud and account host, so
    // every address goes to it. Last, the CA setting makes its certificate trusted;
    // QIVTokenService shows that without it no request arrives.
    void SetUp() override
    {
        SetNurvInterfacePathForTesting(ToolDir() + "/NurvInterface.dll");
        connector = std::make_unique<CloudConnector>(CloudConnector::WithTokenService, Object({{"signed_in", true}}));
        ASSERT_TRUE(connector->IsRunning());
        // The token host includes a port, which the redirect test cuts off after the last ":".
        host = connector->TokenHost();
        WriteMarker(Text(host + "," + host));
        UseSettings(Object({{"qivCACertificate", Text(connector->CertificatePath())}}));
    }

    // Builds the signed-in launcher address. Empty arguments give the log form that
    // RemoveTokensFromURL produces.
    wxString LauncherUrl(const std::string& access, const std::string& refresh) const
    {
        return "https://" + host + "/launcher/#/start/?origin=vyx&redirect=https://" + host +
               "/zarnuaccount/#/account&origin=vyx&at=" + access + "&rt=" + refresh + "&context=profile";
    }

    // Builds the start page that every failed sign-in or token path falls back to.
    wxString StartPage() const
    {
        return "https://" + host +
               "/zarnuaccount/#/start?origin=vyx&workflow=normal&lang=" + KOLPUtility::GetCurrentLocaleName();
    }

    // Owned by the fixture, so each test gets a fresh connector that is destroyed with the
    // fixture.
    std::unique_ptr<CloudConnector> connector;
    wxString host;
};

TEST_F(QIVAccountPage, SignedInUserGetsTheLauncherWithFreshTokens)
{
    // Environment 2 in the Nurv records is the case under which the address is logged. The next
    // test leaves it out and finds no log line.
    WriteNurvRecords(Object({{"environment", 2}}));
    EXPECT_EQ(QIVUtility::GetQIVURL(PageType::Normal), LauncherUrl("access-token-7d21", "refresh-token-44b0"));

    // One page lookup makes exactly one POST to the token service.
    const auto requests = connector->Requests("/api/zarnu/user/v1/generatetoken");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    // The service records whether the key and secret it got match its own.
    EXPECT_TRUE(requests[0].raw["credentials_ok"].asBool());
    EXPECT_EQ(requests[0].Header("Content-Type"), "application/json");
    // The key header arrives, but the service log keeps only its last two characters.
    EXPECT_EQ(requests[0].Header("qiv-api-key"), "****1e") << "the stand-in masks what it logs";

    // The test environment logs the address, without the tokens; nothing secret is logged.
    const std::string log = LogText();
    // The logged address has both token values emptied.
    EXPECT_TRUE(Contains(log, Text("QIV URL = " + LauncherUrl("", "")))) << log;
    // Neither the tokens nor the key and secret appear anywhere in the log.
    for (const char* secret : {"access-token-7d21", "refresh-token-44b0", "kolp-api-key-5c1e", "kolp-api-secret-9f3a"})
        EXPECT_FALSE(Contains(log, secret)) << secret;
    // The request's settings file is gone again.
    wxArrayString left;
    // The request writes a settings file named qivcurl.* into the temp folder and must remove it
    // before returning.
    wxDir::GetAllFiles(platform::KnownFolderPath(platform::KnownFolder::Temp), &left, "qivcurl.*");
    EXPECT_TRUE(left.empty());
}

TEST_F(QIVAccountPage, ProductionEnvironmentDoesNotLogTheAddress)
{
    // Without the environment record the page is still served, but its address is not logged.
    EXPECT_EQ(QIVUtility::GetQIVURL(PageType::Normal), LauncherUrl("access-token-7d21", "refresh-token-44b0"));
    EXPECT_FALSE(Contains(LogText(), "QIV URL = "));
}

TEST_F(QIVAccountPage, TokenAnswersThatAreNoSuccessGiveTheStartPage)
{
    // Each row sets the service's rule for the token path. A "json" rule answers with that object,
    // a "body" rule answers with that raw text, and "drop" ends the connection.
    const std::string path = "/api/zarnu/user/v1/generatetoken";
    const Json::Value tokens = Object({{"accessToken", "A1"}, {"refreshToken", "R1"}});
    struct Row {
        const char* name;
        Json::Value rule;
        bool success;
    };
    // Success needs statusCode to be a JSON number equal to 200, so 200.0 passes while 200.5 and
    // the text "200" fail. It also needs both tokens under body.response. Every other answer gives
    // the start page.
    const Row rows[] = {
        {"status number 200",
         Object({{"json", Object({{"statusCode", 200}, {"body", Object({{"response", tokens}})}})}}), true},
        {"status 200.0",
         Object({{"body",
                  "{\"statusCode\":200.0,\"body\":{\"response\":{\"accessToken\":\"A1\",\"refreshToken\":\"R1\"}}}"}}),
         true},
        {"status text 200",
         Object({{"json", Object({{"statusCode", "200"}, {"body", Object({{"response", tokens}})}})}}), false},
        {"status 401", Object({{"json", Object({{"statusCode", 401}, {"body", Object({{"response", tokens}})}})}}),
         false},
        {"status 200.5",
         Object({{"body",
                  "{\"statusCode\":200.5,\"body\":{\"response\":{\"accessToken\":\"A1\",\"refreshToken\":\"R1\"}}}"}}),
         false},
        {"no status", Object({{"json", Object({{"body", Object({{"response", tokens}})}})}}), false},
        {"tokens missing",
         Object({{"json",
                  Object({{"statusCode", 200}, {"body", Object({{"response", Object({{"accessToken", "A1"}})}})}})}}),
         false},
        {"not JSON", Object({{"body", "<html>A1 R1</html>"}}), false},
        {"dropped", Object({{"drop", true}}), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Setting a rule replaces the previous row's rule for this path, so the rows do not build
        // on one another.
        ASSERT_TRUE(connector->SetRule(path, row.rule));
        EXPECT_EQ(QIVUtility::GetQIVURL(PageType::Normal), row.success ? LauncherUrl("A1", "R1") : StartPage());
    }
    // The HTML answer holds "A1 R1", so this shows that the failed answer's text is not written
    // out.
    EXPECT_FALSE(Contains(LogText(), "A1 R1")) << "an unparsable token answer is never logged";
}

// An answer that never ends, from the connector or from the cloud's token service, is cut at
// its bound while the program waits for it: each query ends at once with the cause named in
// the log, its transfer is ended, nothing of the answer is taken, and the program never holds
// more of it than the bound.
TEST_F(QIVAccountPage, EndlessAnswersAreCutAtTheirBound)
{
    KOLPUtility::SetConnectorLimitsForTesting(20000, 300000, 1000);  // raising the sign-in window: briefly
    // True only when the launcher page comes back, which needs every query on its path to be
    // answered.
    const auto accountPage = [&] { return QIVUtility::GetQIVURL(PageType::Normal) != StartPage(); };
    // Each row names one query's path and a check that succeeds only if that query gets its
    // answer. Sign-in and sign-out report through their own results.
    const struct {
        const char* name;
        std::string path;
        std::function<bool()> succeeds;
    } rows[] = {
        {"the login status", "/api/v1/qivlogin", accountPage},
        {"the token check", "/api/v1/qivtokencheck", accountPage},
        {"the token request", "/api/zarnu/user/v1/generatetoken", accountPage},
        {"the sign-in", "/api/v1/qivloginui", [] { return QIVUtility::SignInQIV(); }},
        {"the sign-out", "/api/v1/qivlogout", [] { return QIVUtility::SignOutQIV(); }},
    };
    // With no rules set, every check must succeed first, so a later failure comes from the endless
    // answer alone.
    ASSERT_TRUE(accountPage()) << "every query answered";
    // The high-water mark is taken after this warm-up, so the comparison counts only the endless
    // answers.
    const long long peakBefore = PeakMemoryKiB();
    ASSERT_GT(peakBefore, 0);
    // One GiB, which is 1073741824 bytes and a thousand times the logged bound of 1048576 bytes.
    constexpr Json::Int64 kEndless = Json::Int64(1024) * 1024 * 1024;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Remembering the log length lets each row check only the lines written for it.
        const size_t logged = LogText().size();
        ASSERT_TRUE(connector->SetRule(row.path, Object({{"endless", kEndless}})));
        EXPECT_FALSE(row.succeeds());
        const std::string told = LogText().substr(logged);
        EXPECT_TRUE(Contains(told, " is longer than 1048576 bytes: the query was ended and its answer dropped"))
            << told;
        // No timeout message appears, so the query ended because of its size and not by waiting.
        EXPECT_FALSE(Contains(told, "did not answer within")) << told;
        // The service saw its client go long before the stream's end.
        EXPECT_TRUE(zarnu::test::WaitUntil(
            [&] {
                for (const auto& request : connector->Requests(row.path))
                    if (request.raw.isMember("bytes_sent"))
                        return true;
                return false;
            },
            60000))
            << "the transfer was not ended";
        for (const auto& request : connector->Requests(row.path))
            if (request.raw.isMember("bytes_sent")) {
                // The stream stopped because the client went away, and it stopped well before 1
                // GiB was sent.
                EXPECT_TRUE(request.raw["client_gone"].asBool());
                EXPECT_LT(request.raw["bytes_sent"].asLargestInt(), kEndless);
            }
        // An empty rule restores the normal answer for this path, which the later rows need to
        // reach their own query.
        ASSERT_TRUE(connector->SetRule(row.path, Json::Value(Json::objectValue)));
    }
    // At most the bound of an answer was held at any time (the libraries' own growth aside).
    EXPECT_LT(PeakMemoryKiB() - peakBefore, 32 * 1024);
}

// The API key and secret go only to the cloud host over https: a redirect is followed
// when it stays there, never to another host name (the same server under "localhost" here)
// or to plain http.
TEST_F(QIVAccountPage, TokenRequestFollowsRedirectsOnlyOverHttpsOnTheCloudHost)
{
    const std::string path = "/api/zarnu/user/v1/generatetoken";
    // The port is taken after the last ":" of the token host, so the "other host name" row reaches
    // the same server under another name.
    const wxString port = host.AfterLast(':');
    struct Row {
        const char* name;
        wxString location;
        bool followed;
    };
    const Row rows[] = {
        {"same host", "https://" + host + path + "?hop=2", true},
        {"relative", wxString(path) + "?hop=relative", true},
        {"other host name", "https://localhost:" + port + path + "?hop=2", false},
        {"plain http", "http://" + host + path + "?hop=2", false},
        {"other port", "https://127.0.0.1:1" + path, false},
    };
    size_t seen = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Json::Value rules(Json::arrayValue);
        // "times" 1 makes the redirect answer once, so a followed hop gets the normal token
        // answer.
        rules.append(Object({{"location", Text(row.location)}, {"times", 1}}));
        ASSERT_TRUE(connector->SetRule(path, rules));
        EXPECT_EQ(QIVUtility::GetQIVURL(PageType::Normal),
                  row.followed ? LauncherUrl("access-token-7d21", "refresh-token-44b0") : StartPage());
        const auto requests = connector->Requests(path);
        // A followed redirect adds two requests, the first and the hop, while a refused one adds
        // only the first. Here seen holds the count from earlier rows.
        ASSERT_EQ(requests.size(), seen + (row.followed ? 2u : 1u));
        for (size_t i = seen; i < requests.size(); ++i) {
            EXPECT_EQ(requests[i].method, "POST");
            // The key header is sent again on the followed hop to the same host.
            EXPECT_EQ(requests[i].Header("qiv-api-key"), "****1e");
        }
        // Carries the running count into the next row, since the service keeps every request.
        seen = requests.size();
    }
    // Each refused redirect is written to the log with this fixed message.
    EXPECT_TRUE(Contains(LogText(), "QIV token request redirected away from https on the cloud host; not followed"));
}

TEST_F(QIVAccountPage, WrongCredentialsGetNoTokens)
{
    // The connector's secret changes, so the credentials the login query returns no longer match
    // it.
    ASSERT_TRUE(connector->SetStateValue("api_secret", "changed-meanwhile"));
    // The stale secret holds quotes and a backslash. It still reaches the service, as the single
    // request shows, and is rejected there with status 401.
    ASSERT_TRUE(connector->SetRule("/api/v1/qivlogin",
                                   Object({{"json", Object({{"isLoginSuccess", "yes"},
                                                            {"apiKey", "kolp-api-key-5c1e"},
                                                            {"apiSceret", "stale \"secret\" \\ with quotes"}})}})));
    EXPECT_EQ(QIVUtility::GetQIVURL(PageType::Normal), StartPage());
    const auto requests = connector->Requests("/api/zarnu/user/v1/generatetoken");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_FALSE(requests[0].raw["credentials_ok"].asBool());
    EXPECT_TRUE(Contains(LogText(), "QIV token request failed with status code 401"));
}

TEST_F(QIVAccountPage, SecretWithALineBreakIsNeverSent)
{
    // A secret whose line break would start a proxy line in curl's settings text.
    ASSERT_TRUE(connector->SetRule("/api/v1/qivlogin",
                                   Object({{"json", Object({{"isLoginSuccess", "yes"},
                                                            {"apiKey", "k"},
                                                            {"apiSceret", "s\nproxy = \"http://127.0.0.1:9\""}})}})));
    // The secret is refused before any request, so the service records none.
    EXPECT_EQ(QIVUtility::GetQIVURL(PageType::Normal), StartPage());
    EXPECT_TRUE(connector->Requests("/api/zarnu/user/v1/generatetoken").empty());
    EXPECT_TRUE(Contains(LogText(), "Refused request: the API secret holds a control character"));
}

// Uses no fixture, so no CA setting is made and the self-signed certificate is not trusted.
TEST(QIVTokenService, ServerCertificateIsVerified)
{
    // Without the CA setting the stand-in's self-signed certificate is not trusted.
    CloudConnector connector(CloudConnector::WithTokenService, Object({{"signed_in", true}}));
    ASSERT_TRUE(connector.IsRunning());
    const wxString host = connector.TokenHost();
    WriteMarker(Text(host + "," + host));
    EXPECT_EQ(QIVUtility::GetQIVURL(PageType::Normal),
              "https://" + host +
                  "/zarnuaccount/#/start?origin=vyx&workflow=normal&lang=" + KOLPUtility::GetCurrentLocaleName());
    // The TLS handshake fails, so no request reaches the token path.
    EXPECT_TRUE(connector.Requests("/api/zarnu/user/v1/generatetoken").empty());
}

// ---- Proxy --------------------------------------------------------------------------------

TEST(QIVProxy, ProxyAndItsCredentialsGoIntoCurlsSettingsNotTheCommandLine)
{
    // Proxy values come from the Nurv records, which each row rewrites.
    SetNurvInterfacePathForTesting(ToolDir() + "/NurvInterface.dll");
    struct Row {
        const char* name;
        Json::Value proxy;
        bool ok;
        wxString config;
    };
    // The host becomes a quoted proxy line. User and password are joined by ":" on a proxy-user
    // line. Quotes and backslashes are escaped, so u"1 becomes u\"1 and p\w becomes p\\w. A user
    // without a host adds nothing. A line break makes the call fail.
    const Row rows[] = {
        {"none", Json::Value(Json::objectValue), true, ""},
        {"host only", Object({{"host", "http://proxy.example:3128"}}), true, "proxy = \"http://proxy.example:3128\"\n"},
        {"host and user", Object({{"host", "proxy.example:3128"}, {"user", "u\"1"}, {"password", "p\\w"}}), true,
         "proxy = \"proxy.example:3128\"\nproxy-user = \"u\\\"1:p\\\\w\"\n"},
        {"user without host", Object({{"user", "u"}, {"password", "p"}}), true, ""},
        {"line break in the password", Object({{"host", "proxy.example"}, {"user", "u"}, {"password", "p\nx"}}), false,
         ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WriteNurvRecords(Object({{"proxy", row.proxy}}));
        // Both start with content, to show that options are appended and nothing is replaced.
        wxString command = "curl.exe";
        wxString config = "header = \"x: y\"\n";
        EXPECT_EQ(QIVUtility::GetCurlProxyOptions(command, config), row.ok);
        // On success "-s" is added to the command even without a proxy. On failure, command and
        // settings stay as they were.
        EXPECT_EQ(command, row.ok ? "curl.exe -s" : "curl.exe");
        EXPECT_EQ(config, "header = \"x: y\"\n" + row.config);
    }
    // The refused password is not written to the log.
    EXPECT_FALSE(Contains(LogText(), "p\nx"));
}
