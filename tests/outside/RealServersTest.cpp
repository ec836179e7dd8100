// The Debian servers the network tests run against (nginx, vsftpd), checked with curl alone:
// they start on private loopback ports, do what the tests rely on (ranges, If-Range, gzip,
// HTTPS with their own certificate, error answers switched on by a reload, a disk that is
// full, a frozen server) and leave nothing running.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "LoopbackService.h"
#include "NginxServer.h"
#include "TestPaths.h"
#include "TestRoot.h"
#include "VsftpdServer.h"
#include "platform/Files.h"

namespace {

using zarnu::test::NginxServer;
using zarnu::test::ReadTextFile;
using zarnu::test::Root;
using zarnu::test::RunToEnd;
using zarnu::test::VsftpdServer;
using zarnu::test::WriteTextFile;

// Converts a wxString to UTF-8 bytes for curl's arguments and for file names.
std::string Utf8(const wxString& text)
{
    return std::string(text.utf8_str());
}

struct CurlRun {
    int exitCode = -1;
    // Both streams go to one file, so a -w value written first appears at the start.
    std::string output;  // what -w wrote, then curl's messages
};

// Debian's curl with a bound, ignoring any curlrc.
CurlRun Curl(std::vector<std::string> args, int timeoutMs = 20000)
{
    // A function-level counter names the output files curl-1.out, curl-2.out and so on, across
    // every test in the process. A run therefore never reads a file an earlier run left.
    static int count = 0;
    // curl honours -q only as its first argument, so it goes in ahead of the caller's arguments.
    // -sS hides the progress meter but keeps error messages.
    args.insert(args.begin(), {"/usr/bin/curl", "-q", "-sS"});
    const std::string out = Utf8(Root()) + "/curl-" + std::to_string(++count) + ".out";
    CurlRun run;
    // RunToEnd writes curl's output to the file and bounds the run by timeoutMs. Its result is
    // stored as the exit code.
    run.exitCode = RunToEnd(args, out, timeoutMs);
    run.output = ReadTextFile(wxString::FromUTF8(out));
    return run;
}

// Byte i is 'a' + (7i mod 26), so the file starts "ahovc". Content joined at a wrong offset
// differs from the original unless the offset is a multiple of 26.
std::string Bytes(size_t size)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>('a' + (i * 7) % 26);
    return bytes;
}

class NginxFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test gets a www folder with a 100000-byte package and a 5021-byte XML file that is
        // almost all spaces, which gzip shrinks well.
        m_content = Root() + "/www";
        ASSERT_TRUE(platform::MakeFolders(m_content));
        ASSERT_TRUE(WriteTextFile(m_content + "/pkg.bin", Bytes(100000)));
        ASSERT_TRUE(
            WriteTextFile(m_content + "/ProductMaster.xml", "<products>" + std::string(5000, ' ') + "</products>"));
        m_nginx = std::make_unique<NginxServer>(m_content);
        // nginx starts in the constructor. If it did not come up, its error log is printed and the
        // test stops.
        ASSERT_TRUE(m_nginx->IsRunning()) << m_nginx->ErrorLog();
    }

    wxString m_content;
    std::unique_ptr<NginxServer> m_nginx;
};

TEST_F(NginxFixture, ServesRangesOverHttpAndHttpsWithItsOwnCertificate)
{
    const std::string file = Utf8(Root()) + "/part.bin";
    // The partial file holds the first 40000 bytes. -C - makes curl ask for bytes=40000-, so 60000
    // bytes are sent and the joined file must equal the whole 100000.
    ASSERT_TRUE(WriteTextFile(wxString::FromUTF8(file), Bytes(100000).substr(0, 40000)));
    CurlRun run = Curl({"-C", "-", "-o", file, "-w", "%{http_code}", Utf8(m_nginx->HttpUrl("/pkg.bin"))});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    // -w writes the status before any curl messages, so the first three characters of the output
    // are the code.
    EXPECT_EQ(run.output.substr(0, 3), "206");
    EXPECT_EQ(ReadTextFile(wxString::FromUTF8(file)), Bytes(100000));

    // HTTPS: refused without the certificate (curl 60), served with it.
    run = Curl({"-o", "/dev/null", Utf8(m_nginx->HttpsUrl("/pkg.bin"))});
    EXPECT_EQ(run.exitCode, 60) << run.output;
    run = Curl({"--cacert", Utf8(m_nginx->CertificateFile()), "-o", "/dev/null", "-w", "%{http_code}",
                Utf8(m_nginx->HttpsUrl("/pkg.bin"))});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output.substr(0, 3), "200");

    // Requests for this path are returned in arrival order: the resumed HTTP request first, then
    // the HTTPS one.
    const auto requests = m_nginx->Requests("/pkg.bin");
    ASSERT_EQ(requests.size(), 2u);  // the refused handshake never reached HTTP
    EXPECT_EQ(requests[0].range, "bytes=40000-");
    EXPECT_EQ(requests[0].status, 206);
    EXPECT_EQ(requests[0].bytesSent, 60000);
    EXPECT_FALSE(requests[0].tls);
    EXPECT_TRUE(requests[1].tls);
}

TEST_F(NginxFixture, CompressesTextForClientsThatAskAndHonoursIfRange)
{
    // --compressed makes curl send Accept-Encoding. The log must show gzip and fewer than 1000
    // bytes for the 5021-byte file.
    CurlRun run = Curl({"--compressed", "-o", "/dev/null", Utf8(m_nginx->HttpUrl("/ProductMaster.xml"))});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    // A validator that no longer matches: the whole file, 200.
    run = Curl({"-r", "10-", "-H", "If-Range: \"not-the-etag\"", "-o", "/dev/null", "-w", "%{http_code}",
                Utf8(m_nginx->HttpUrl("/pkg.bin"))});
    EXPECT_EQ(run.output.substr(0, 3), "200") << run.output;
    // The unfiltered request log covers every request since start, so exactly these two are
    // expected.
    const auto requests = m_nginx->Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].contentEncoding, "gzip");
    EXPECT_LT(requests[0].bytesSent, 1000);
    EXPECT_EQ(requests[1].ifRange, "\"not-the-etag\"");
    EXPECT_EQ(requests[1].bytesSent, 100000);
}

TEST_F(NginxFixture, ReloadSwitchesAnswersWhileItRuns)
{
    struct Case {
        std::string directives;
        std::string code;
        std::string header;  // a header the answer must carry, or empty
    };
    const Case cases[] = {
        {zarnu::test::nginx::ErrorAnswer(503, "add_header Retry-After 7 always;"), "503", "Retry-After: 7"},
        {zarnu::test::nginx::ErrorAnswer(404), "404", ""},
        {"return 302 /moved.bin;", "302", "Location: "},
        {"max_ranges 0;", "200", ""},  // ranges switched off: a whole answer to a range request
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.directives);
        m_nginx->SetLocation("/pkg.bin", c.directives);
        ASSERT_TRUE(m_nginx->Reload()) << m_nginx->ErrorLog();
        // -D - puts the response headers on stdout and -o discards the body. The status line
        // "HTTP/1.1 503 ..." has its code at characters 9 to 11. A range from 100 is asked for, so
        // the max_ranges case shows 200 instead of 206.
        const CurlRun run = Curl({"-r", "100-", "-D", "-", "-o", "/dev/null", Utf8(m_nginx->HttpUrl("/pkg.bin"))});
        EXPECT_EQ(run.output.substr(9, 3), c.code) << run.output;
        if (!c.header.empty()) {
            EXPECT_NE(run.output.find(c.header), std::string::npos) << run.output;
        }
    }
}

TEST_F(NginxFixture, AFrozenWorkerKeepsTheConnectionButNeverAnswers)
{
    // Freeze keeps the connection open but gives no answer. -m 1 limits curl to one second, and
    // the ten-second bound shows that curl's limit ended the run.
    m_nginx->Freeze();
    const auto start = std::chrono::steady_clock::now();
    const CurlRun run = Curl({"-m", "1", "-o", "/dev/null", Utf8(m_nginx->HttpUrl("/pkg.bin"))});
    EXPECT_EQ(run.exitCode, 28) << run.output;  // connected, then timed out
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    m_nginx->Thaw();
    // After Thaw the same server answers normally again.
    EXPECT_EQ(Curl({"-o", "/dev/null", Utf8(m_nginx->HttpUrl("/pkg.bin"))}).exitCode, 0);
}

TEST(NginxServer, StopLeavesNoProcessBehind)
{
    auto nginx = std::make_unique<NginxServer>(Root() + "/www");
    ASSERT_TRUE(nginx->IsRunning()) << nginx->ErrorLog();
    // The port is read before Stop so that it can be probed afterwards.
    const int port = nginx->HttpPort();
    nginx->Freeze();  // stopping must not hang on a frozen worker
    nginx->Stop();
    // A failed connect means no process is left holding the listening port.
    EXPECT_FALSE(zarnu::test::CanConnect("127.0.0.1", port));
}

TEST(VsftpdServer, TakesAnonymousUploadsIntoItsWritableFolderOnly)
{
    VsftpdServer ftp;
    ASSERT_TRUE(ftp.IsRunning()) << ftp.Problem();
    const std::string file = Utf8(Root()) + "/a1.dmp";
    ASSERT_TRUE(WriteTextFile(wxString::FromUTF8(file), Bytes(5000)));
    const std::string base = "ftp://" + Utf8(ftp.Address());
    // --ftp-create-dirs lets curl create external under upload. The file must then appear in
    // WritableDir()/external, so /upload on the server is the writable folder.
    CurlRun run = Curl({"--ftp-create-dirs", "-T", file, base + "/upload/external/a1.dmp"});
    EXPECT_EQ(run.exitCode, 0) << run.output << ftp.Log();
    EXPECT_EQ(ReadTextFile(ftp.WritableDir() + "/external/a1.dmp"), Bytes(5000));
    run = Curl({"-T", file, base + "/a1.dmp"});
    EXPECT_NE(run.exitCode, 0) << "the anonymous root must stay read-only";
    const auto commands = ftp.Commands();
    // curl changes into each folder before STOR, so the logged command carries the bare file name.
    EXPECT_NE(std::find(commands.begin(), commands.end(), "STOR a1.dmp"), commands.end());
}

TEST(VsftpdServer, AFullDiskRefusesTheUpload)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a small disk of its own needs root (tmpfs)";
    VsftpdServer::Options options;
    // A 64 KiB quota against a 256 KiB upload forces a write failure. The server's log must show
    // both its 451 reply and the failed upload.
    options.quotaBytes = 64 * 1024;
    VsftpdServer ftp(options);
    ASSERT_TRUE(ftp.IsRunning()) << ftp.Problem();
    const std::string file = Utf8(Root()) + "/big.dmp";
    ASSERT_TRUE(WriteTextFile(wxString::FromUTF8(file), Bytes(256 * 1024)));
    const CurlRun run = Curl({"-T", file, "ftp://" + Utf8(ftp.Address()) + "/upload/big.dmp"});
    EXPECT_NE(run.exitCode, 0) << run.output;
    EXPECT_NE(ftp.Log().find("451 Failure writing to local file."), std::string::npos) << ftp.Log();
    EXPECT_NE(ftp.Log().find("FAIL UPLOAD"), std::string::npos) << ftp.Log();
}

TEST(VsftpdServer, AFrozenServerStopsReading)
{
    VsftpdServer ftp;
    ASSERT_TRUE(ftp.IsRunning()) << ftp.Problem();
    ftp.Freeze();
    // A listing of the anonymous root with a one-second limit has to time out while the server is
    // frozen.
    const CurlRun run = Curl({"-m", "1", "ftp://" + Utf8(ftp.Address()) + "/"});
    EXPECT_EQ(run.exitCode, 28) << run.output;
    ftp.Thaw();
    EXPECT_EQ(Curl({"-o", "/dev/null", "ftp://" + Utf8(ftp.Address()) + "/"}).exitCode, 0);
}

}  // namespace
