// Secrets never reach a child's command line, which every local user can read: proxy
// credentials and the analytics authorization go to curl in a private settings file,
// which is gone after the run, and which the next start removes when a run was killed.
// A "curl.exe" in the tool folder records what it was given and runs Debian's curl.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <json/value.h>
#include <json/writer.h>
#include <wx/base64.h>
#include <wx/dir.h>
#include <wx/filename.h>

#include "CurlCommands.h"
#include "CurlConfigFile.h"
#include "Logger.h"
#include "NurvInterface.h"
#include "ProgramSettings.h"
#include "ReleaseService.h"
#include "TestPaths.h"
#include "TestRoot.h"
#include "WEJDataReporter.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/Root.h"
#include "ReportPosts.h"

namespace {
constexpr uint64_t kOneMegabyte = 1024 * 1024;  // the byte bound of the test's downloads
}  // namespace

using zarnu::test::ReadTextFile;
using zarnu::test::ReleaseService;
using zarnu::test::Root;
using zarnu::test::ToolDir;
using zarnu::test::WriteTextFile;

namespace {

const std::string kReportPath = "/api/v1/analytics/vyx";
const std::string kAuthorization = "Basic c2VjcmV0LWFuYWx5dGljcy1hdXRob3JpemF0aW9u";
const char kProxyPassword[] = "s3cretPr0xy";
const char kAddressPassword[] = "AddressPa55";

const char kRecordingCurl[] = R"SH(#!/bin/sh
rec="$ZARNU_PLATFORM_ROOT/curl-calls.txt"
printf 'CALL' >> "$rec"
for a in "$@"; do printf ' <%s>' "$a" >> "$rec"; done
printf '\n' >> "$rec"
prev=
for a in "$@"; do
  if [ "$prev" = "-K" ]; then
    printf 'SETTINGS %s %s\n' "$(stat -c %a "$a")" "$(tr '\n' '|' < "$a")" >> "$rec"
  fi
  prev=$a
done
exec /usr/bin/curl "$@"
)SH";

std::string ToJson(const Json::Value& value)
{
    return Json::writeString(Json::StreamWriterBuilder(), value);
}

std::string Basic(const std::string& credentials)
{
    return "Basic " + std::string(wxBase64Encode(credentials.data(), credentials.size()).utf8_str());
}

std::vector<wxString> SettingsFilesInTemp()
{
    std::vector<wxString> found;
    const wxString temp = platform::KnownFolderPath(platform::KnownFolder::Temp);
    wxDir dir(temp);
    wxString name;
    for (bool more = dir.IsOpened() && dir.GetFirst(&name, "qivcurl.*", wxDIR_FILES); more; more = dir.GetNext(&name))
        found.push_back(name);
    return found;
}

class CurlSecretsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetNurvInterfacePathForTesting(ToolDir() + "/NurvInterface.dll");
        content = Root() + "/content";
        ASSERT_TRUE(WriteTextFile(content + "/file.txt", "the body\n"));
        service = std::make_unique<ReleaseService>(content);
        ASSERT_TRUE(service->IsRunning());
        Json::Value answer;
        answer["method"] = "POST";
        answer["body"] = "{}";
        ASSERT_TRUE(service->SetRule(kReportPath, answer));
        Json::Value settings(Json::objectValue);
        settings["analyticsBasicAuthorization"] = kAuthorization;
        settings["analyticsProductionUrl"] = "http://zarnu.invalid" + kReportPath;
        ASSERT_TRUE(WriteTextFile(Root() + "/settings.json", ToJson(settings)));
        SetProgramSettingsFileForTesting(Root() + "/settings.json");
        ASSERT_TRUE(
            WriteTextFile(platform::KnownFolderPath(platform::KnownFolder::Tools) + "/curl.exe", kRecordingCurl));
        ::chmod((platform::KnownFolderPath(platform::KnownFolder::Tools) + "/curl.exe").utf8_str(), 0755);
        out = Root() + "/out/result.txt";
        ASSERT_TRUE(platform::MakeFolders(Root() + "/out"));
    }

    void TearDown() override { EXPECT_TRUE(zarnu::test::WaitForReportPostsToEnd()); }

    // The release service is the proxy; the library names it with these credentials.
    void SetProxy(const std::string& host, const std::string& user, const std::string& password)
    {
        Json::Value records(Json::objectValue);
        records["environment"] = 0;
        records["proxy"]["host"] = host;
        records["proxy"]["user"] = user;
        records["proxy"]["password"] = password;
        ASSERT_TRUE(WriteTextFile(Root() + "/nurv/records.json", ToJson(records)));
    }

    wxString content;
    wxString out;
    std::unique_ptr<ReleaseService> service;
};

}  // namespace

TEST_F(CurlSecretsTest, ProxyCredentialsAndAuthorizationStayOffCommandLines)
{
    const std::string proxy = "127.0.0.1:" + std::to_string(service->Port());
    const struct {
        const char* what;
        std::string host, user, password;
        std::string proxyAuthorization;
        const char* secret;
    } cases[] = {
        {"proxy user and password", proxy, "zarnu user", kProxyPassword,
         Basic(std::string("zarnu user:") + kProxyPassword), kProxyPassword},
        {"credentials in the proxy address", "http://puser:" + std::string(kAddressPassword) + "@" + proxy, "", "",
         Basic(std::string("puser:") + kAddressPassword), kAddressPassword},
    };
    size_t expectedRequests = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetProxy(c.host, c.user, c.password);
        wxRemoveFile(out);
        DownloadFileWithCurl("http://zarnu.invalid/file.txt", out, kOneMegabyte);
        EXPECT_EQ(ReadTextFile(out), "the body\n");
        EXPECT_TRUE(IsUrlReachable("http://zarnu.invalid/file.txt"));
        DataReporter::SendDownloadDataToServer({{"PKG_DIR", Root() + "/out"}, {"statusCode", "0"}});
        ASSERT_TRUE(zarnu::test::WaitForReportPostsToEnd());
        expectedRequests += 3;
        ASSERT_TRUE(service->WaitForFinishedRequests(expectedRequests));
        const auto requests = service->Requests();
        ASSERT_EQ(requests.size(), expectedRequests);
        for (size_t i = expectedRequests - 3; i < expectedRequests; ++i)
            EXPECT_EQ(requests[i].Header("Proxy-Authorization"), c.proxyAuthorization) << requests[i].target;
        EXPECT_EQ(requests.back().Header("Authorization"), kAuthorization);

        const std::string calls = ReadTextFile(Root() + "/curl-calls.txt");
        std::istringstream lines(calls);
        int callCount = 0, settingsCount = 0;
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("CALL", 0) == 0) {
                ++callCount;
                EXPECT_EQ(line.find(c.secret), std::string::npos) << line;
                EXPECT_EQ(line.find("Authorization"), std::string::npos) << line;
                EXPECT_EQ(line.find("c2VjcmV0"), std::string::npos) << line;
                EXPECT_NE(line.find("<-K>"), std::string::npos) << line;
            } else if (line.rfind("SETTINGS", 0) == 0) {
                ++settingsCount;
                EXPECT_EQ(line.rfind("SETTINGS 600 ", 0), 0u) << line;  // only we can read it
                EXPECT_NE(line.find(c.secret), std::string::npos) << line;
            }
        }
        EXPECT_EQ(callCount, 3);
        EXPECT_EQ(settingsCount, 3);
        EXPECT_NE(calls.find("header = \"Authorization:" + kAuthorization + "\""), std::string::npos) << calls;
        wxRemoveFile(Root() + "/curl-calls.txt");
        // Each run's file went with it.
        EXPECT_TRUE(SettingsFilesInTemp().empty());
    }
    const std::string log = ReadTextFile(Logger::GetInstance().GetCurrentLogFilePath());
    EXPECT_EQ(log.find(kProxyPassword), std::string::npos);
    EXPECT_EQ(log.find(kAddressPassword), std::string::npos);
    EXPECT_EQ(log.find("c2VjcmV0"), std::string::npos);
}

// User information in the address itself ("http://user:secret@host/") is a secret too:
// the address goes to curl in the settings file, and the log shows it masked.
TEST_F(CurlSecretsTest, CredentialsInsideTheAddressStayOffCommandLinesAndLogs)
{
    const std::string secret = "Addr3ssS3cret";
    const wxString address =
        wxString::Format("http://reader:%s@127.0.0.1:%d/file.txt", secret.c_str(), service->Port());
    DownloadFileWithCurl(address, out, kOneMegabyte);
    EXPECT_EQ(ReadTextFile(out), "the body\n");
    EXPECT_TRUE(IsUrlReachable(address));
    ASSERT_TRUE(service->WaitForFinishedRequests(2));
    for (const auto& request : service->Requests())
        EXPECT_EQ(request.Header("Authorization"), Basic("reader:" + secret)) << request.target;

    const std::string calls = ReadTextFile(Root() + "/curl-calls.txt");
    std::istringstream lines(calls);
    int callCount = 0, settingsCount = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("CALL", 0) == 0) {
            ++callCount;
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
        } else if (line.rfind("SETTINGS", 0) == 0) {
            ++settingsCount;
            EXPECT_EQ(line.rfind("SETTINGS 600 ", 0), 0u) << line;
            EXPECT_NE(line.find("url = \"http://reader:" + secret + "@"), std::string::npos) << line;
        }
    }
    EXPECT_EQ(callCount, 2);
    EXPECT_EQ(settingsCount, 2);
    EXPECT_TRUE(SettingsFilesInTemp().empty());

    wxString command;
    ASSERT_TRUE(MakeCurlDownloadCommand(address, out, command));
    EXPECT_EQ(MaskCurlCommandLine(command).Find(wxString(secret)), wxNOT_FOUND);
    EXPECT_NE(MaskCurlCommandLine(command).Find("http://reader:****@127.0.0.1"), wxNOT_FOUND);
    VYX_LOG(Error) << "Could not fetch " << address;
    const std::string log = ReadTextFile(Logger::GetInstance().GetCurrentLogFilePath());
    EXPECT_EQ(log.find(secret), std::string::npos);
    EXPECT_NE(log.find("reader:****@"), std::string::npos);
}

// Without a secret the command line runs as it was built, and no file is made.
TEST_F(CurlSecretsTest, CommandsWithoutSecretsRunAsBuilt)
{
    const PrivateCurlCommand plain("curl.exe -s --output \"" + out + "\" \"http://127.0.0.1/x\"");
    EXPECT_TRUE(plain.IsOk());
    EXPECT_EQ(plain.Command(), "curl.exe -s --output \"" + out + "\" \"http://127.0.0.1/x\"");
    EXPECT_TRUE(SettingsFilesInTemp().empty());

    const PrivateCurlCommand secret("curl.exe -s -x 127.0.0.1:9 -U \"u:p w\" -H \"Accept:x\" \"http://h/x\"");
    ASSERT_TRUE(secret.IsOk());
    const auto arguments = platform::SplitCommandLine(secret.Command());
    ASSERT_EQ(arguments.size(), 7u) << secret.Command();
    EXPECT_EQ(arguments[1], "-K");
    EXPECT_EQ(ReadTextFile(arguments[2]), "proxy = \"127.0.0.1:9\"\nproxy-user = \"u:p w\"\n");
    EXPECT_EQ(arguments[3], "-s");
    EXPECT_EQ(arguments[4], "-H");
    EXPECT_EQ(arguments[5], "Accept:x");
    EXPECT_EQ(arguments[6], "http://h/x");
}

// The CA bundle of the settings and the caller's extra lines (a validator with double
// quotes) reach curl in the same private file, for every command.
TEST_F(CurlSecretsTest, CABundleAndExtraSettingsTravelInTheSettingsFile)
{
    const struct {
        const char* name;
        std::string bundle;  // the setting, empty: absent
        wxString extra;
        std::string file;  // expected settings file, empty: none made
    } cases[] = {
        {"nothing", "", "", ""},
        {"bundle", "/etc/zarnu/ca bundle.pem", "", "cacert = \"/etc/zarnu/ca bundle.pem\"\n"},
        {"extra only", "", "header = \"If-Range: \\\"abc\\\"\"\n", "header = \"If-Range: \\\"abc\\\"\"\n"},
        {"both", "/ca.pem", "dump-header = \"/h\"\n", "cacert = \"/ca.pem\"\ndump-header = \"/h\"\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json::Value settings(Json::objectValue);
        if (!c.bundle.empty())
            settings[kServerCABundleSetting] = c.bundle;
        ASSERT_TRUE(WriteTextFile(Root() + "/settings.json", Json::writeString(Json::StreamWriterBuilder(), settings)));
        SetProgramSettingsFileForTesting(Root() + "/settings.json");
        const wxString line = "curl.exe -s --output \"" + out + "\" \"http://127.0.0.1/x\"";
        const PrivateCurlCommand run(line, c.extra);
        ASSERT_TRUE(run.IsOk());
        if (c.file.empty()) {
            EXPECT_EQ(run.Command(), line);
            EXPECT_TRUE(SettingsFilesInTemp().empty());
            continue;
        }
        const auto arguments = platform::SplitCommandLine(run.Command());
        ASSERT_GE(arguments.size(), 3u) << run.Command();
        EXPECT_EQ(arguments[1], "-K");
        EXPECT_EQ(ReadTextFile(arguments[2]), c.file);
    }

    // A bundle path that cannot be written into the file stops the command, and so does a
    // bundle the settings file means but no longer gives: trusting every authority the
    // system knows instead would widen what the bundle narrowed.
    const struct {
        const char* name;
        std::string file;
    } refused[] = {
        {"a line break in the path", R"({"serverCABundle": "/ca\n--insecure"})"},
        {"the path as a list", R"({"serverCABundle": ["/ca.pem"]})"},
        {"a comma left out", R"({"serverCABundle": "/ca.pem" "servicesHost": "https://h"})"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteTextFile(Root() + "/settings.json", c.file));
        SetProgramSettingsFileForTesting(Root() + "/settings.json");
        EXPECT_FALSE(PrivateCurlCommand("curl.exe \"http://127.0.0.1/x\"").IsOk());
    }
    // A slip in a file that names no bundle leaves the system's store in use.
    ASSERT_TRUE(WriteTextFile(Root() + "/settings.json", R"({"servicesHost": "https://h" "x": "y"})"));
    SetProgramSettingsFileForTesting(Root() + "/settings.json");
    EXPECT_TRUE(PrivateCurlCommand("curl.exe \"http://127.0.0.1/x\"").IsOk());
}

// A run killed while curl worked leaves its settings file; the next start removes it,
// and only the files of processes that have ended.
TEST_F(CurlSecretsTest, SettingsFileOfAKilledRunIsRemovedAtTheNextStart)
{
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t killed = ::fork();
    if (killed == 0) {
        CurlConfigFile file("proxy-user = \"u:secret\"\n");
        const char ok = file.IsOk() ? 'y' : 'n';
        if (::write(ready[1], &ok, 1) != 1)
            ::_exit(1);
        for (;;)
            ::pause();
    }
    ASSERT_GT(killed, 0);
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');
    ::kill(killed, SIGKILL);
    int status = 0;
    ::waitpid(killed, &status, 0);
    ASSERT_EQ(SettingsFilesInTemp().size(), 1u);

    const CurlConfigFile ours("proxy-user = \"u:mine\"\n");
    ASSERT_TRUE(ours.IsOk());
    const wxString temp = platform::KnownFolderPath(platform::KnownFolder::Temp);
    ASSERT_TRUE(WriteTextFile(temp + "/qivcurl.abcdef", "no process id: not ours to judge"));
    RemoveStaleCurlConfigFiles();
    const auto left = SettingsFilesInTemp();
    ASSERT_EQ(left.size(), 2u);
    EXPECT_TRUE(wxFileName::FileExists(ours.Path()));
    EXPECT_TRUE(wxFileName::FileExists(temp + "/qivcurl.abcdef"));
}
