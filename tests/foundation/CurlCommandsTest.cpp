// The curl command lines, with Debian's curl behind "curl.exe" and the loopback release
// service; proxy details come from the built "NurvInterface.dll" stand-in.
#include <gtest/gtest.h>

#include <chrono>

#include <unistd.h>

#include <json/value.h>
#include <json/writer.h>
#include <wx/base64.h>
#include <wx/filename.h>

#include "CurlCommands.h"
#include "NginxServer.h"
#include "Logger.h"
#include "NurvInterface.h"
#include "ProcessRunner.h"
#include "ReleaseService.h"
#include "TestPaths.h"
#include "TestRoot.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/Root.h"

namespace {
constexpr uint64_t kOneMegabyte = 1024 * 1024;  // the byte bound of the test's downloads
}  // namespace

using zarnu::test::ReadTextFile;
using zarnu::test::ReleaseService;
using zarnu::test::Root;
using zarnu::test::StageDir;
using zarnu::test::ToolDir;
using zarnu::test::WriteTextFile;

namespace {

std::string LogText()
{
    return ReadTextFile(Logger::GetInstance().GetCurrentLogFilePath());
}

std::string Basic(const std::string& credentials)
{
    return "Basic " + std::string(wxBase64Encode(credentials.data(), credentials.size()).utf8_str());
}

class CurlCommandsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetNurvInterfacePathForTesting(ToolDir() + "/NurvInterface.dll");
        content = Root() + "/content";
        ASSERT_TRUE(WriteTextFile(content + "/file.txt", "the body\n"));
        service = std::make_unique<ReleaseService>(content);
        ASSERT_TRUE(service->IsRunning());
        out = Root() + "/out/result.txt";
        platform::MakeFolders(Root() + "/out");
    }

    void SetProxy(const std::string& host, const std::string& user, const std::string& password)
    {
        Json::Value records(Json::objectValue);
        records["proxy"]["host"] = host;
        records["proxy"]["user"] = user;
        records["proxy"]["password"] = password;
        ASSERT_TRUE(
            WriteTextFile(Root() + "/nurv/records.json", Json::writeString(Json::StreamWriterBuilder(), records)));
    }

    // Runs a curl line of our own through the process runner; output and exit code.
    std::string RunCurl(const wxString& line, int& exitCode)
    {
        ProcessInformation info;
        PipeHandle pipe = CreateWinProcess(std::string(line.utf8_str()), info);
        EXPECT_NE(pipe, kNoPipe) << line;
        const std::string output = platform::ReadAllOutput(pipe);
        ClosePipe(pipe);
        WaitForWinProcess(info, kWaitInfinite);
        GetWinProcessExitCode(info, exitCode);
        CloseWinProcess(info);
        return output;
    }

    wxString content;
    wxString out;
    std::unique_ptr<ReleaseService> service;
};

}  // namespace

TEST_F(CurlCommandsTest, CurlNameAndQuoting)
{
    EXPECT_EQ(GetCurlPath(), "curl.exe");
    EXPECT_EQ(&GetCurlPath(), &GetCurlPath());
    struct Case {
        const char* text;
        const char* quoted;
    };
    const Case cases[] = {
        {"C:\\Users\\a b\\file.txt", "\"C:\\Users\\a b\\file.txt\""},  // unchanged: no trailing backslash
        {"http://h/x?a=1&b=%20", "\"http://h/x?a=1&b=%20\""},
        {"C:\\dir\\", "\"C:\\dir\\\\\""},  // a trailing backslash must not escape the closing quote
        {"", "\"\""},
    };
    for (const auto& c : cases) {
        const wxString quoted = CurlQuoted(c.text);
        EXPECT_EQ(quoted, c.quoted);
        // Read back by the Windows rules, the argument is the text itself.
        const auto args = platform::SplitCommandLine("curl.exe --output " + quoted + " next");
        ASSERT_EQ(args.size(), 4u) << c.text;
        EXPECT_EQ(args[2], wxString::FromUTF8(c.text));
        EXPECT_EQ(args[3], "next");
    }
}

TEST_F(CurlCommandsTest, CommandLinesHoldOnlyTheirPieces)
{
    const wxString path = Root() + "/out dir/ProductMaster.xml";
    const wxString url = "https://127.0.0.1:9/ProductMaster.xml?x=1&y=%20";
    using Args = std::vector<wxString>;
    wxString line;
    ASSERT_TRUE(MakeCurlDownloadCommand(url, path, line));
    EXPECT_EQ(line, "curl.exe -s   --output \"" + path + "\" " + kCurlWebProtocolOptions + "\"" + url + "\"");
    EXPECT_EQ(platform::SplitCommandLine(line), (Args{"curl.exe", "-s", "--output", path, "--proto", "=http,https",
                                                      "--proto-redir", "=http,https", url}));
    ASSERT_TRUE(MakeCurlProbeCommand(url, line));
    EXPECT_EQ(platform::SplitCommandLine(line), (Args{"curl.exe", "-sw", "%{http_code}", "-o", "/dev/null", "--proto",
                                                      "=http,https", "--proto-redir", "=http,https", url}));

    SetProxy("proxy.local:3128", "u", "p w");
    ASSERT_TRUE(MakeCurlDownloadCommand(url, path, line));
    EXPECT_EQ(platform::SplitCommandLine(line),
              (Args{"curl.exe", "-s", "-x", "proxy.local:3128", "-U", "u:p w", "--output", path, "--proto",
                    "=http,https", "--proto-redir", "=http,https", url}));
    ASSERT_TRUE(MakeCurlProbeCommand(url, line));
    EXPECT_EQ(platform::SplitCommandLine(line),
              (Args{"curl.exe", "-sw", "%{http_code}", "-x", "proxy.local:3128", "-U", "u:p w", "-o", "/dev/null",
                    "--proto", "=http,https", "--proto-redir", "=http,https", url}));
    EXPECT_FALSE(MakeCurlProbeCommand("-K/etc/passwd", line));
    EXPECT_EQ(line, "");
    line = "curl.exe -s ";
    EXPECT_FALSE(AppendCurlUrl(line, "--config=/tmp/x"));
    EXPECT_TRUE(AppendCurlUrl(line, "http://h/-x"));
    EXPECT_EQ(line, "curl.exe -s " + std::string(kCurlWebProtocolOptions) + "\"http://h/-x\"");
}

TEST_F(CurlCommandsTest, MaskHidesOnlyThePassword)
{
    const struct {
        const char* line;
        const char* masked;
    } cases[] = {
        {"curl.exe -s  -x p:8080 -U \"user:secret\" --output \"f\" \"u\"",
         "curl.exe -s  -x p:8080 -U \"user:****\" --output \"f\" \"u\""},
        {"curl.exe -s  -x p:8080 -U \"user:pa:ss word\" \"u\"", "curl.exe -s  -x p:8080 -U \"user:****\" \"u\""},
        {"curl.exe -s  -x p:8080 --output \"f\" \"u\"", "curl.exe -s  -x p:8080 --output \"f\" \"u\""},
        {"curl.exe -U \"user:", "curl.exe -U \"user:****"},
        {"curl.exe -s  -x http://pu:pp@proxy:8080 -U \"u:p\" \"u\"",
         "curl.exe -s  -x http://pu:****@proxy:8080 -U \"u:****\" \"u\""},
        {"curl.exe -s  -x pu:pp@proxy:8080 \"u\"", "curl.exe -s  -x pu:****@proxy:8080 \"u\""},
        // Credentials inside the address are masked too (the address reaches curl in its
        // settings file).
        {"curl.exe -s  -x http://proxy:8080 \"http://a:b@c/\"",
         "curl.exe -s  -x http://proxy:8080 \"http://a:****@c/\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MaskCurlCommandLine(c.line), c.masked) << c.line;
}

TEST_F(CurlCommandsTest, DownloadWritesWhatTheServerAnswered)
{
    service->SetRule("/missing.txt", [] {
        Json::Value r;
        r["status"] = 404;
        r["body"] = "not here";
        return r;
    }());
    service->SetRule("/moved.txt", [this] {
        Json::Value r;
        r["redirect"] = std::string(service->Url("/file.txt").utf8_str());
        r["body"] = "moved";
        return r;
    }());
    DownloadFileWithCurl(service->Url("/file.txt"), out, kOneMegabyte);
    EXPECT_EQ(ReadTextFile(out), "the body\n");
    // An error status still leaves the server's answer in the file.
    DownloadFileWithCurl(service->Url("/missing.txt"), out, kOneMegabyte);
    EXPECT_EQ(ReadTextFile(out), "not here");
    // A redirect is the result; it is not followed.
    DownloadFileWithCurl(service->Url("/moved.txt"), out, kOneMegabyte);
    EXPECT_EQ(ReadTextFile(out), "moved");
    ASSERT_TRUE(service->WaitForFinishedRequests(3));
    const auto requests = service->Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[2].path, "/moved.txt");
    // Without a proxy: a direct request, no proxy credentials.
    EXPECT_EQ(requests[0].target, "/file.txt");
    EXPECT_EQ(requests[0].Header("Proxy-Authorization"), "");
}

// Addresses from the catalogue and the release records are fetched over http and https
// only: a file address would copy a local file, other schemes reach other services.
// curl is told so too, so that a redirect cannot lead elsewhere either.
TEST_F(CurlCommandsTest, OnlyWebAddressesAreFetched)
{
    const char* const refused[] = {"file:///etc/hostname",
                                   "FILE:///etc/hostname",
                                   "ftp://127.0.0.1/x",
                                   "dict://127.0.0.1:1/x",
                                   "gopher://h/x",
                                   "scp://h/x",
                                   "ldap://h",
                                   "//h/x",
                                   "http:/h/x",
                                   "C:\\Windows\\win.ini",
                                   "/etc/hostname",
                                   ""};
    for (const char* url : refused) {
        SCOPED_TRACE(url);
        wxString line = "curl.exe -s ";
        EXPECT_FALSE(AppendCurlUrl(line, url));
        EXPECT_EQ(line, "curl.exe -s ");
        EXPECT_FALSE(IsHttpAddress(url));
    }
    for (const char* url : {"http://h/x", "https://h/x", "HTTP://h/x", "Https://h/x"}) {
        SCOPED_TRACE(url);
        wxString line = "curl.exe ";
        EXPECT_TRUE(AppendCurlUrl(line, url));
        EXPECT_EQ(line, "curl.exe " + std::string(kCurlWebProtocolOptions) + "\"" + url + "\"");
    }
    wxString line;
    EXPECT_FALSE(MakeCurlDownloadCommand("file:///etc/hostname", out, line));
    DownloadFileWithCurl("file:///etc/hostname", out, kOneMegabyte);
    EXPECT_FALSE(wxFileName::FileExists(out));
    EXPECT_FALSE(IsUrlReachable("file:///etc/hostname"));
    EXPECT_NE(LogText().find("is not an http or https address: file:///etc/hostname"), std::string::npos);

    // A redirect to another scheme is refused by curl itself (exit code 1, unsupported
    // protocol), not followed (7, no connection).
    service->SetRule("/to-ftp", [] {
        Json::Value r;
        r["redirect"] = "ftp://127.0.0.1:1/x";
        return r;
    }());
    int exitCode = -1;
    line = GetCurlPath() + " -s -L -o /dev/null ";
    ASSERT_TRUE(AppendCurlUrl(line, service->Url("/to-ftp")));
    RunCurl(line, exitCode);
    EXPECT_EQ(exitCode, 1);
    RunCurl(GetCurlPath() + " -s -L -o /dev/null " + CurlQuoted(service->Url("/to-ftp")), exitCode);
    EXPECT_EQ(exitCode, 7) << "without the protocol options curl follows the redirect";
}

TEST_F(CurlCommandsTest, ProxyOptionsComeFromTheLibrary)
{
    wxString options = "x";
    ASSERT_TRUE(GetCurlProxyOptions(service->Url("/file.txt"), options));
    EXPECT_EQ(options, "");

    const std::string proxy = "127.0.0.1:" + std::to_string(service->Port());
    SetProxy(proxy, "", "ignored");
    ASSERT_TRUE(GetCurlProxyOptions("http://zarnu.invalid/file.txt", options));
    EXPECT_EQ(options, wxString("-x " + proxy));

    SetProxy(proxy, "zarnu user", "s3cret pa:ss");
    ASSERT_TRUE(GetCurlProxyOptions("http://zarnu.invalid/file.txt", options));
    EXPECT_EQ(options, wxString("-x " + proxy + " -U \"zarnu user:s3cret pa:ss\""));

    // Through the service acting as the proxy: the request goes to it with the whole URL,
    // and user and password arrive as one argument.
    DownloadFileWithCurl("http://zarnu.invalid/file.txt", out, kOneMegabyte);
    EXPECT_EQ(ReadTextFile(out), "the body\n");
    EXPECT_TRUE(IsUrlReachable("http://zarnu.invalid/file.txt"));
    ASSERT_TRUE(service->WaitForFinishedRequests(2));
    const auto requests = service->Requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& request : requests) {
        EXPECT_EQ(request.target, "http://zarnu.invalid/file.txt");
        EXPECT_EQ(request.Header("Proxy-Authorization"), Basic("zarnu user:s3cret pa:ss"));
    }
    EXPECT_EQ(LogText().find("s3cret"), std::string::npos);  // the password never reaches the log
}

TEST_F(CurlCommandsTest, OutsideTextCannotAddOptions)
{
    const wxString good = service->Url("/file.txt");
    const struct {
        const char* what;
        wxString url;
        wxString path;
    } texts[] = {
        {"quote in URL", good + "\" --output \"" + Root() + "/injected", out},
        {"line break in URL", good + "\n-o/tmp/x", out},
        {"URL as an option", "--config=" + Root() + "/x", out},
        {"quote in path", good, Root() + "/out/a\" -K \"b"},
        {"carriage return in path", good, Root() + "/out/a\rb"},
    };
    for (const auto& t : texts) {
        DownloadFileWithCurl(t.url, t.path, kOneMegabyte);
        if (t.url != good) {
            EXPECT_FALSE(IsUrlReachable(t.url)) << t.what;
        }
    }
    EXPECT_FALSE(wxFileName::FileExists(Root() + "/injected"));
    EXPECT_FALSE(wxFileName::FileExists(out));

    const std::string proxy = "127.0.0.1:" + std::to_string(service->Port());
    const struct {
        const char* what;
        std::string host, user, password;
    } proxies[] = {
        {"blank in proxy", proxy + " -k", "", ""},
        {"quote in proxy", proxy + "\"", "", ""},
        {"quote in user", proxy, "u\" -k \"", "p"},
        {"quote in password", proxy, "u", "TopSecret\" -k \""},
        {"line break in password", proxy, "u", "TopSecret\nline"},
    };
    for (const auto& p : proxies) {
        SetProxy(p.host, p.user, p.password);
        wxString options = "x";
        EXPECT_FALSE(GetCurlProxyOptions(good, options)) << p.what;
        EXPECT_EQ(options, "") << p.what;
        DownloadFileWithCurl(good, out, kOneMegabyte);
        EXPECT_FALSE(IsUrlReachable(good)) << p.what;
    }
    EXPECT_FALSE(wxFileName::FileExists(out));
    EXPECT_TRUE(service->Requests().empty());  // nothing reached the network
    const std::string log = LogText();
    EXPECT_NE(log.find("Refused command line: the URL holds a double quote or a line break"), std::string::npos);
    EXPECT_NE(log.find("Refused command line: the proxy password holds a double quote or a line break"),
              std::string::npos);
    EXPECT_EQ(log.find("TopSecret"), std::string::npos);
}

TEST_F(CurlCommandsTest, OverLongCommandIsNotRun)
{
    const wxString url = service->Url("/file.txt?" + wxString('a', 1000));
    DownloadFileWithCurl(url, out, kOneMegabyte);
    EXPECT_FALSE(wxFileName::FileExists(out));
    EXPECT_FALSE(IsUrlReachable(url));
    EXPECT_TRUE(service->Requests().empty());
}

TEST_F(CurlCommandsTest, ReachabilityProbe)
{
    service->SetRule("/missing", [] {
        Json::Value r;
        r["status"] = 404;
        return r;
    }());
    service->SetRule("/broken", [] {
        Json::Value r;
        r["status"] = 500;
        return r;
    }());
    EXPECT_TRUE(IsUrlReachable(service->Url("/file.txt")));
    EXPECT_TRUE(IsUrlReachable(service->Url("/missing")));  // a server answered
    EXPECT_TRUE(IsUrlReachable(service->Url("/broken")));
    const int port = service->Port();
    service->Stop();
    EXPECT_FALSE(IsUrlReachable(wxString::Format("http://127.0.0.1:%d/file.txt", port)));  // "000"
}

TEST_F(CurlCommandsTest, CurlThatCannotStartIsNotReachable)
{
    // An ELF "curl.exe" without the exec bit in the tools folder: found first, cannot run.
    std::string bytes;
    ASSERT_TRUE(platform::ReadWholeFile(platform::FindProgram("env"), bytes));
    ASSERT_TRUE(
        platform::AtomicWriteFile(platform::KnownFolderPath(platform::KnownFolder::Tools) + "/curl.exe", bytes));
    EXPECT_FALSE(IsUrlReachable(service->Url("/file.txt")));
    DownloadFileWithCurl(service->Url("/file.txt"), out, kOneMegabyte);
    EXPECT_FALSE(wxFileName::FileExists(out));
    EXPECT_TRUE(service->Requests().empty());
}

TEST_F(CurlCommandsTest, UserProxySettingsNeverReachCurl)
{
    // Proxy variables of our own environment and a user's curlrc would send curl to a dead proxy.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "ALL_PROXY", "all_proxy"})
        ::setenv(name, "http://127.0.0.1:9", 1);
    const char* home = std::getenv("HOME");
    ASSERT_TRUE(home);
    ASSERT_TRUE(WriteTextFile(wxString::FromUTF8(home) + "/.curlrc", "proxy = \"http://127.0.0.1:9\"\n"));
    for (const wxString& folder : {wxString::FromUTF8(std::getenv("XDG_CONFIG_HOME")),
                                   platform::KnownFolderPath(platform::KnownFolder::UserProfile)})
        for (const char* name : {"/curlrc", "/.curlrc"})
            ASSERT_TRUE(WriteTextFile(folder + name, "proxy = \"http://127.0.0.1:9\"\n"));
    DownloadFileWithCurl(service->Url("/file.txt"), out, kOneMegabyte);
    EXPECT_EQ(ReadTextFile(out), "the body\n");
}

TEST_F(CurlCommandsTest, FileDigestThroughTheToolFolder)
{
    // The tool folder is relative to the working folder, which the program sets to its own folder.
    ASSERT_EQ(::chdir(StageDir().utf8_str()), 0);
    const wxString file = Root() + "/pkg/a\\b c.bin";  // a backslash in the name is not escaped
    ASSERT_TRUE(WriteTextFile(file, "abc"));
    EXPECT_EQ(GetFileMD5(file), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(GetFileMD5(Root() + "/pkg/missing.bin"), "");
    EXPECT_EQ(GetFileMD5(Root() + "/pkg/a\"b"), "");

    // What the tool prints decides: a token of any other length is no digest; the case is kept.
    const wxString fake = Root() + "/fake";
    ASSERT_TRUE(platform::MakeFolders(fake));
    ASSERT_EQ(::chdir(fake.utf8_str()), 0);
    const struct {
        const char* printed;
        const char* digest;
    } cases[] = {
        {"900150983CD24FB0D6963F7D28E17F72 *x\n", "900150983CD24FB0D6963F7D28E17F72"},
        {"900150983cd24fb0d6963f7d28e17f72\t *x\n", "900150983cd24fb0d6963f7d28e17f72"},
        {"900150983cd24fb0d6963f7d28e17f7 *x\n", ""},
        {"900150983cd24fb0d6963f7d28e17f72\n", ""},  // no space at all
        {"", ""},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(
            WriteTextFile(fake + "/updater_lib/Win/md5sum.exe", "printf '%s' '" + std::string(c.printed) + "'\n"));
        EXPECT_EQ(GetFileMD5(file), c.digest) << c.printed;
    }
}

// What the program relies on of Debian's curl behind "curl.exe" with the option sets of
// the package download and the report post.
TEST_F(CurlCommandsTest, CurlProgramResumesReportsProgressAndPosts)
{
    std::string bytes;
    for (int i = 0; i < 40000; ++i)
        bytes += static_cast<char>('a' + i % 26);
    ASSERT_TRUE(WriteTextFile(content + "/pkg.bin", bytes));
    ASSERT_TRUE(WriteTextFile(out, bytes.substr(0, 10000)));  // a partial file
    int code = -1;
    const std::string progress = RunCurl(
        GetCurlPath() + "  -C -  --output " + CurlQuoted(out) + " " + CurlQuoted(service->Url("/pkg.bin")), code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(ReadTextFile(out), bytes);
    ASSERT_TRUE(service->WaitForFinishedRequests(1));
    EXPECT_EQ(service->Requests("/pkg.bin").at(0).range, "bytes=10000-");
    // The meter: two header lines, then update lines begun by a carriage return, of twelve columns.
    const size_t update = progress.rfind('\r');
    ASSERT_NE(update, std::string::npos) << progress;
    const wxArrayString columns = wxSplit(wxString::FromUTF8(progress.substr(update + 1)).Trim(), ' ', 0);
    int nonEmpty = 0;
    for (const auto& column : columns)
        nonEmpty += column.empty() ? 0 : 1;
    EXPECT_EQ(nonEmpty, 12) << progress;

    // A server that ignores the range: curl refuses to resume (33), the partial file must go.
    service->SetRule("/pkg.bin", [] {
        Json::Value r;
        r["ignore_range"] = true;
        return r;
    }());
    ASSERT_TRUE(WriteTextFile(out, bytes.substr(0, 10000)));
    RunCurl(GetCurlPath() + "  -C -  --output " + CurlQuoted(out) + " " + CurlQuoted(service->Url("/pkg.bin")), code);
    EXPECT_EQ(code, 33);

    // The report post: headers, method and the body from a file; the answer is the output.
    const wxString report = Root() + "/report.json";
    ASSERT_TRUE(WriteTextFile(report, "{\"event\":\"download\"}"));
    RunCurl(GetCurlPath() + " -s -H \"Content-Type: application/json\" -X POST -d @" + CurlQuoted(report) + " " +
                CurlQuoted(service->Url("/api/v1/analytics/vyx")),
            code);
    EXPECT_EQ(code, 0);
    ASSERT_TRUE(service->WaitForFinishedRequests(3));
    const auto posts = service->Requests("/api/v1/analytics/vyx");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].method, "POST");
    EXPECT_EQ(posts[0].Header("Content-Type"), "application/json");
    EXPECT_EQ(posts[0].Body(), "{\"event\":\"download\"}");
}

// Debian's nginx with its workers frozen (the kernel still accepts connections, nothing is
// answered): each request ends at its limit, a download leaves no file cut short, and the
// probe says the address is not reachable.
TEST_F(CurlCommandsTest, RequestsToAFrozenServerEndAtTheirLimit)
{
    const wxString www = zarnu::test::Root() + "/www";
    ASSERT_TRUE(platform::MakeFolders(www));
    ASSERT_TRUE(zarnu::test::WriteTextFile(www + "/catalogue.xml", "<products/>"));
    zarnu::test::NginxServer nginx(www);
    ASSERT_TRUE(nginx.IsRunning()) << nginx.ErrorLog();
    const wxString out = zarnu::test::Root() + "/catalogue.xml";
    EXPECT_EQ(DownloadFileWithCurl(nginx.HttpUrl("/catalogue.xml"), out, kOneMegabyte), 0);
    EXPECT_EQ(zarnu::test::ReadTextFile(out), "<products/>");

    nginx.Freeze();
    constexpr long kLimitMs = 1500;
    SetCurlRunLimitForTesting(kLimitMs);
    for (const wxString& url : {nginx.HttpUrl("/catalogue.xml"), nginx.HttpsUrl("/catalogue.xml")}) {
        SCOPED_TRACE(std::string(url.utf8_str()));
        ASSERT_TRUE(zarnu::test::WriteTextFile(out, "an older catalogue"));
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(DownloadFileWithCurl(url, out, kOneMegabyte), kCurlTimedOut);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kLimitMs + 5000));
        EXPECT_FALSE(wxFileName::FileExists(out));
        start = std::chrono::steady_clock::now();
        EXPECT_FALSE(IsUrlReachable(url));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kLimitMs + 5000));
    }
    SetCurlRunLimitForTesting(0);
    EXPECT_NE(LogText().find("no complete answer within 1500 ms"), std::string::npos);
}
