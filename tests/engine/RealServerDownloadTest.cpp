// The download thread against Debian's nginx over HTTP and HTTPS: resumes that send the
// partial file's validator (If-Range), a file changed between pause and resume, error
// answers to a resume (transient ones retried after growing pauses, the partial file
// kept), a server that ignores ranges, a worker that freezes mid-transfer, and a server
// certificate that only the CA-bundle setting makes trusted.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <wx/app.h>
#include <wx/apptrait.h>
#include <wx/evtloop.h>
#include <wx/thread.h>

#include <json/writer.h>

#include "CurlConfigFile.h"
#include "Logger.h"
#include "NginxServer.h"
#include "NurvInterface.h"
#include "DownloadFiles.h"
#include "PreferenceFiles.h"
#include "ProcessRunner.h"
#include "Product.h"
#include "ProgramSettings.h"
#include "ReportPosts.h"
#include "TestPaths.h"
#include "StagedProgram.h"
#include "TestRoot.h"
#include "ThreadEventRecorder.h"
#include "WorkerThreadRuns.h"
#include "WEJIds.h"
#include "WEJPackageDownloader.h"
#include "platform/Files.h"

using zarnu::test::NginxRequest;
using zarnu::test::NginxServer;
using zarnu::test::ReadTextFile;
using zarnu::test::Root;
using zarnu::test::RunEventLoopUntil;
using zarnu::test::StageDir;
using zarnu::test::ToolDir;
using zarnu::test::WriteTextFile;

namespace {

constexpr int kPackageId = 6200;
constexpr int64_t kKiB = 1024;
const char* const kPackagePath = "/pkg/tovik.bin";
const char* const kConfigPath = "/pkg/config.xml";
const char* const kReportPath = "/report";

using zarnu::test::Md5Of;
using zarnu::test::PackageBytes;

std::string LogText()
{
    return ReadTextFile(Logger::GetInstance().GetCurrentLogFilePath());
}

int64_t SizeOf(const wxString& path)
{
    struct stat info;
    return ::stat(path.utf8_str(), &info) == 0 ? static_cast<int64_t>(info.st_size) : -1;
}

// Each test gets its own nginx, content folder, download folder and settings file from SetUp. The
// thread's slot, lock and running pointer are shared with the helpers that start and wait for it.
class RealServerDownloadTest : public ::testing::Test {
protected:
    // Order matters here. The event loop exists before anything posts to it. The config file is
    // written before nginx starts serving the content folder. The report location only takes
    // effect after Reload.
    void SetUp() override
    {
        eventLoop = std::make_unique<zarnu::test::ActiveEventLoop>();
        ASSERT_NO_FATAL_FAILURE(zarnu::test::RunInStagedTree());
        SetNurvInterfacePathForTesting(ToolDir() + "/NurvInterface.dll");
        content = Root() + "/www";
        ASSERT_TRUE(WriteTextFile(content + kConfigPath, "<modules><module name=\"tovik\"/></modules>\n"));
        nginx = std::make_unique<NginxServer>(content);
        ASSERT_TRUE(nginx->IsRunning()) << nginx->ErrorLog();
        // Usage reports go to nginx too (its answer to the post is all the program reads).
        nginx->SetLocation(kReportPath, "default_type application/json; return 200 '{}';");
        ASSERT_TRUE(nginx->Reload()) << nginx->ErrorLog();
        folder = Root() + "/downloads/Tovik/1.0";
        ASSERT_TRUE(platform::MakeFolders(folder));
        file = folder + "/tovik.bin";
        // A 768 KiB package (786432 bytes) at the 64k rate limit takes about twelve seconds. Pause
        // points at 64 or 128 KiB are therefore reached well before the transfer ends.
        SetPackage(PackageBytes(768 * kKiB), false);
        WriteSettings(false);
    }

    // Tests pass the address of a local vector as the pause recorder, so it is cleared before that
    // vector goes away. Report posts are awaited before the event loop they may post to is
    // destroyed.
    void TearDown() override
    {
        WEJDownloader::SetRetryPauseRecorderForTesting(nullptr);
        EXPECT_TRUE(zarnu::test::WaitForReportPostsToEnd());
        eventLoop.reset();
    }

    // withBundle: the setting names the server's certificate as the CA bundle.
    void WriteSettings(bool withBundle)
    {
        Json::Value settings(Json::objectValue);
        // Url follows the https flag, so after UseHttps the report URL is also HTTPS. It then
        // needs the bundle to be trusted.
        settings["analyticsProductionUrl"] = std::string(Url(kReportPath).utf8_str());
        if (withBundle)
            settings[kServerCABundleSetting] = std::string(nginx->CertificateFile().utf8_str());
        ASSERT_TRUE(WriteTextFile(Root() + "/settings.json", Json::writeString(Json::StreamWriterBuilder(), settings)));
        SetProgramSettingsFileForTesting(Root() + "/settings.json");
    }

    // The scheme is read at call time. Records built before UseHttps keep their http URLs until
    // SetPackage rebuilds them.
    wxString Url(const char* path) const { return https ? nginx->HttpsUrl(path) : nginx->HttpUrl(path); }

    // The server's file; the update record names its md5 (recordToo) or stays as it was.
    void SetPackage(const std::string& bytes, bool keepRecord)
    {
        package = bytes;
        // With keepRecord the product and md5 still describe the previous bytes. Tests then update
        // the md5 themselves.
        ASSERT_TRUE(WriteTextFile(content + kPackagePath, package));
        if (keepRecord)
            return;
        // The md5 is taken from the file nginx serves, not from the in-memory bytes, so it matches
        // what the thread will receive.
        md5 = Md5Of(content + kPackagePath);
        product = Product();
        product.SetShortName("Tovik");
        product.SetAvailableVersion("1.0");
        product.SetPackageId(kPackageId);
        product.SetUrl(Url(kPackagePath));
        product.SetPackageFileName("tovik.bin");
        product.SetMd5(md5);
        // The size goes in as a decimal string: 768 KiB gives "786432".
        product.SetSize(wxString::Format("%lld", static_cast<long long>(package.size())));
        product.SetConfigUrl(Url(kConfigPath));
        product.SetDownloadFolder(folder);
    }

    void UseHttps()
    {
        // The flag must be set before SetPackage, because the rebuilt record takes its URLs from
        // Url.
        https = true;
        SetPackage(package, false);
    }

    // Directives for the package's path, in force once the call returns.
    void Answer(const std::string& directives)
    {
        // An empty string removes the location, so nginx serves the package plainly with ranges
        // and validators.
        if (directives.empty())
            nginx->ClearLocation(kPackagePath);
        else
            nginx->SetLocation(kPackagePath, directives);
        ASSERT_TRUE(nginx->Reload()) << nginx->ErrorLog();
    }

    void Start() { zarnu::test::StartDownloader(recorder, product, slot, lock, running); }

    int WaitForThread(int timeoutMs = 60000)
    {
        // A status of 1000 means no finished event arrived within the timeout, which no tested
        // status equals.
        const auto* finished = zarnu::test::WaitForDownloader(recorder, lock, running, timeoutMs);
        return finished ? finished->data.status : 1000;
    }

    int Download()
    {
        Start();
        return WaitForThread();
    }

    // A partial file of the current package as a paused run leaves it, validator included
    // (taken from the server's own answer to a plain request).
    void PauseMidway(int64_t atBytes)
    {
        // The rate limit makes the file grow slowly enough to catch midway: 128 KiB at 64 KiB/s is
        // about two seconds.
        Answer("limit_rate 64k;");
        Start();
        // The partial file on disk is polled rather than events, because the pause point is
        // defined by bytes written.
        ASSERT_TRUE(RunEventLoopUntil([&] { return SizeOf(file) >= atBytes; }, 30000));
        running->SetCommand(DOWNLOAD_STATUS_PAUSED);
        ASSERT_EQ(WaitForThread(), DOWNLOAD_STATUS_PAUSED);
        ASSERT_GT(SizeOf(file), 0);
        // The partial file must be strictly between empty and whole, or there would be nothing to
        // resume.
        ASSERT_LT(SizeOf(file), static_cast<int64_t>(package.size()));
        // The limit is lifted so the later resume runs at full speed.
        Answer("");
    }

    std::vector<NginxRequest> PackageRequests() const { return nginx->Requests(kPackagePath); }

    bool PartialFileIsIntact(int64_t size) const
    {
        // Both size and prefix must match: a truncated, grown or spliced file fails.
        return SizeOf(file) == size && ReadTextFile(file) == package.substr(0, static_cast<size_t>(size));
    }

    std::unique_ptr<zarnu::test::ActiveEventLoop> eventLoop;
    std::unique_ptr<NginxServer> nginx;
    bool https = false;
    wxString content, folder, file;
    std::string package, md5;
    Product product;
    zarnu::test::ThreadEventRecorder recorder;
    // These three are filled in by StartDownloader. running is the thread object that SetCommand
    // pauses or cancels.
    wxThread* slot = nullptr;
    wxCriticalSection lock;
    WEJDownloader* running = nullptr;
};

TEST_F(RealServerDownloadTest, APausedDownloadResumesWithItsValidatorOverHttpAndHttps)
{
    for (const bool secure : {false, true}) {
        SCOPED_TRACE(secure ? "https" : "http");
        // The second pass removes the partial file and its download info, so the HTTPS run starts
        // fresh instead of resuming the HTTP one.
        if (secure) {
            ::unlink(file.utf8_str());
            ::unlink(GetDownloadInfoPath(product).utf8_str());
            // The bundle setting is written before the record switches to HTTPS; without it the
            // run would end with curl 60.
            WriteSettings(true);
            UseHttps();
        }
        // Requests are counted from here, so each pass checks only its own two requests.
        const size_t before = PackageRequests().size();
        PauseMidway(128 * kKiB);
        const wxString validator = GetDownloadInfoValue(product, kDownloadInfoValidator);
        const auto paused = PackageRequests();
        ASSERT_EQ(paused.size(), before + 1);
        EXPECT_FALSE(validator.empty()) << "the paused run keeps the validator of its answer";
        // A strong ETag begins with a quote; a weak one would begin with W/ and could not serve as
        // an If-Range validator.
        EXPECT_TRUE(validator.StartsWith("\"")) << "nginx's strong ETag: " << validator;
        const int64_t kept = SizeOf(file);

        EXPECT_EQ(Download(), 0);
        EXPECT_EQ(ReadTextFile(file), package);
        const auto requests = PackageRequests();
        ASSERT_EQ(requests.size(), before + 2);
        const NginxRequest& resume = requests.back();
        // The resume asks from the kept size onward: if kept is 131072, the header is
        // "bytes=131072-".
        EXPECT_EQ(resume.range, "bytes=" + std::to_string(kept) + "-");
        EXPECT_EQ(resume.ifRange, std::string(validator.utf8_str()));
        EXPECT_EQ(resume.status, 206);
        EXPECT_EQ(resume.bytesSent, static_cast<long long>(package.size()) - kept);
        EXPECT_EQ(resume.tls, secure);
    }
}

TEST_F(RealServerDownloadTest, AFileChangedBetweenPauseAndResumeIsFetchedWholeNotSpliced)
{
    PauseMidway(128 * kKiB);
    // The mirror gets the build that the update record already names (same size, other bytes).
    const std::string changed = PackageBytes(static_cast<int64_t>(package.size()), 12345u);
    ASSERT_TRUE(WriteTextFile(content + kPackagePath, changed));
    // Touching the file gives it a new modification time. nginx's ETag is built from that time and
    // the length, so the stored validator no longer matches.
    ASSERT_EQ(::utime((content + kPackagePath).utf8_str(), nullptr), 0);
    package = changed;
    md5 = Md5Of(content + kPackagePath);
    product.SetMd5(md5);
    // Both the record and the stored download info take the new md5, so the final check compares
    // against the changed bytes.
    SetDownloadPreferenceForProduct(product, kDownloadInfoMd5, md5);

    EXPECT_EQ(Download(), 0);
    EXPECT_EQ(ReadTextFile(file), changed);
    const auto requests = PackageRequests();
    // Three requests are expected: the paused run, a resume whose If-Range fails and gets a whole
    // 200, and a fresh request without a range.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_FALSE(requests[1].ifRange.empty());
    EXPECT_EQ(requests[1].status, 200) << "the validator no longer matches: the whole file";
    EXPECT_EQ(requests[2].range, "") << "started again from the beginning";
    EXPECT_EQ(requests[2].status, 200);
    // No md5 mismatch in the log shows the old prefix was not joined to the new bytes.
    EXPECT_EQ(LogText().find("MD5 of the downloaded file does not match"), std::string::npos);
}

TEST_F(RealServerDownloadTest, ErrorAnswersToAResumeKeepThePartialFile)
{
    std::vector<unsigned> pauses;
    WEJDownloader::SetRetryPauseRecorderForTesting(&pauses);
    // The expected pauses are in milliseconds. Retry-After 7 holds the first two at 7000, then the
    // own doubling continues with 8000 and 16000. A Retry-After of 1 does not shorten the own 2000
    // ms pause. 404 and a redirect are not retried at all.
    const struct {
        std::string name;
        std::string directives;
        std::vector<unsigned> pauses;  // before the thread's own retries
    } cases[] = {
        {"503 with Retry-After",
         zarnu::test::nginx::ErrorAnswer(503, "add_header Retry-After 7 always;"),
         {7000, 7000, 8000, 16000}},
        {"500", zarnu::test::nginx::ErrorAnswer(500), {2000, 4000, 8000, 16000}},
        {"429 with a short Retry-After",
         zarnu::test::nginx::ErrorAnswer(429, "add_header Retry-After 1 always;"),
         {2000, 4000, 8000, 16000}},
        {"404", zarnu::test::nginx::ErrorAnswer(404), {}},
        {"redirect", "return 302 /elsewhere/tovik.bin;", {}},
    };
    const int64_t kept = 200 * kKiB;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pauses.clear();
        // Every case starts from the same 200 KiB prefix with a matching md5 in the download info.
        ASSERT_TRUE(WriteTextFile(file, package.substr(0, kept)));
        SetDownloadPreferenceForProduct(product, kDownloadInfoMd5, md5);
        Answer(c.directives);
        const size_t before = PackageRequests().size();

        EXPECT_EQ(Download(), kDownloadStatusHttpError);
        EXPECT_TRUE(PartialFileIsIntact(kept)) << "nothing lost, nothing spliced";
        EXPECT_EQ(pauses, c.pauses);
        const auto requests = PackageRequests();
        // One first request plus one per recorded pause; every one of them asks for the rest from
        // the kept size.
        ASSERT_EQ(requests.size(), before + 1 + c.pauses.size());
        for (size_t i = before; i < requests.size(); ++i)
            EXPECT_EQ(requests[i].range, "bytes=" + std::to_string(kept) + "-");

        // The server is well again: the next attempt (the window's retry) fetches only the rest.
        Answer("");
        EXPECT_EQ(Download(), 0);
        EXPECT_EQ(ReadTextFile(file), package);
        // 206 shows the retry after the error fetched only the missing part.
        EXPECT_EQ(PackageRequests().back().status, 206);
        ::unlink(file.utf8_str());
    }
}

TEST_F(RealServerDownloadTest, AnErrorAnswerToAFreshDownloadLeavesNoErrorPageAsThePackage)
{
    std::vector<unsigned> pauses;
    WEJDownloader::SetRetryPauseRecorderForTesting(&pauses);
    Answer(zarnu::test::nginx::ErrorAnswer(503));
    EXPECT_EQ(Download(), kDownloadStatusHttpError);
    // A size of -1 means no file exists: the 503 body was not left as the package.
    EXPECT_EQ(SizeOf(file), -1) << "the error page is not kept as the package";
    // A fresh download with no Retry-After pauses once per transient retry, up to the maximum.
    EXPECT_EQ(pauses.size(), static_cast<size_t>(kMaxTransientRetries));
    EXPECT_EQ(LogText().find("MD5 of the downloaded file does not match"), std::string::npos);
}

TEST_F(RealServerDownloadTest, AServerThatIgnoresRangesIsDownloadedAgainFromTheStart)
{
    const int64_t kept = 100 * kKiB;
    ASSERT_TRUE(WriteTextFile(file, package.substr(0, kept)));
    SetDownloadPreferenceForProduct(product, kDownloadInfoMd5, md5);
    // max_ranges 0 makes nginx ignore Range and answer 200 with the whole file. The thread then
    // starts again with a request without a range.
    Answer("max_ranges 0;");
    EXPECT_EQ(Download(), 0);
    EXPECT_EQ(ReadTextFile(file), package);
    const auto requests = PackageRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].range, "bytes=" + std::to_string(kept) + "-");
    EXPECT_EQ(requests[0].status, 200);
    EXPECT_EQ(requests[1].range, "");
}

TEST_F(RealServerDownloadTest, PauseAnswersAtOnceWhileTheThreadWaitsToRetry)
{
    const int64_t kept = 64 * kKiB;
    ASSERT_TRUE(WriteTextFile(file, package.substr(0, kept)));
    SetDownloadPreferenceForProduct(product, kDownloadInfoMd5, md5);
    // A 120 s Retry-After makes the thread wait long enough that only an interruptible wait can
    // meet the 5 s bound.
    Answer(zarnu::test::nginx::ErrorAnswer(503, "add_header Retry-After 120 always;"));
    Start();
    // The log line shows the thread is already in its first 120000 ms wait before the pause is
    // sent.
    ASSERT_TRUE(RunEventLoopUntil([&] { return LogText().find("retry 1 in 120000 ms") != std::string::npos; }, 30000));
    const auto asked = std::chrono::steady_clock::now();
    running->SetCommand(DOWNLOAD_STATUS_PAUSED);
    EXPECT_EQ(WaitForThread(), DOWNLOAD_STATUS_PAUSED);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));
    EXPECT_TRUE(PartialFileIsIntact(kept));
}

TEST_F(RealServerDownloadTest, PauseAndCancelAnswerWithinSecondsWhenTheServerFreezes)
{
    // The package definition would come from the same frozen server; its fetch is bounded
    // on its own, so it stays out of this measure.
    product.SetConfigUrl(wxString());
    for (const int command : {DOWNLOAD_STATUS_PAUSED, DOWNLOAD_STATUS_CANCELLED}) {
        SCOPED_TRACE(command);
        ::unlink(file.utf8_str());
        Answer("limit_rate 64k;");
        Start();
        // Freezing after 64 KiB leaves a partial file that both commands must keep.
        ASSERT_TRUE(RunEventLoopUntil([&] { return SizeOf(file) >= 64 * kKiB; }, 30000));
        nginx->Freeze();
        const auto asked = std::chrono::steady_clock::now();
        running->SetCommand(command);
        EXPECT_EQ(WaitForThread(), command);
        EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));
        // Thawing restores the server for the next pass and for the report posts awaited in
        // TearDown.
        nginx->Thaw();
        EXPECT_GT(SizeOf(file), 0) << "the part already there stays";
    }
}

TEST_F(RealServerDownloadTest, AnUntrustedCertificateIsACertificateProblemUntilTheBundleNamesIt)
{
    UseHttps();
    // 60 is curl's code for a certificate that cannot be verified. Without the bundle setting the
    // HTTPS download ends with it.
    EXPECT_EQ(Download(), 60);
    const std::string log = LogText();
    EXPECT_NE(log.find("certificate problem: the server's certificate is not trusted (curl 60)"), std::string::npos);

    // The usage report of a finished download meets the same certificate.
    WriteSettings(true);
    // The product still names HTTPS URLs, so this run and its report both depend on the bundle now
    // set.
    EXPECT_EQ(Download(), 0);
    EXPECT_EQ(ReadTextFile(file), package);
    EXPECT_TRUE(zarnu::test::WaitForReportPostsToEnd());
    EXPECT_TRUE(nginx->WaitForRequests(nginx->Requests().size(), 1000));
    const auto posts = nginx->Requests(kReportPath);
    // Exactly one report arrives, from the successful run; the failed one posted none that reached
    // the server.
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].method, "POST");
    EXPECT_TRUE(posts[0].tls);
}

TEST_F(RealServerDownloadTest, AReportRefusedForItsCertificateSaysSo)
{
    // The package comes over HTTP; only the report server's certificate is unknown.
    Json::Value settings(Json::objectValue);
    // The report URL is HTTPS while the product's URLs stay http, and no bundle is set.
    settings["analyticsProductionUrl"] = std::string(nginx->HttpsUrl(kReportPath).utf8_str());
    ASSERT_TRUE(WriteTextFile(Root() + "/settings.json", Json::writeString(Json::StreamWriterBuilder(), settings)));
    SetProgramSettingsFileForTesting(Root() + "/settings.json");
    // The download itself succeeds; only the report fails.
    EXPECT_EQ(Download(), 0);
    EXPECT_TRUE(zarnu::test::WaitForReportPostsToEnd());
    const std::string log = LogText();
    EXPECT_NE(log.find("Reporting Status:: curl: (60)"), std::string::npos) << "the status carries curl's cause";
    EXPECT_NE(log.find("Report not sent to " + std::string(nginx->HttpsUrl(kReportPath).utf8_str()) +
                       ": certificate problem: the server's certificate is not trusted (curl 60)"),
              std::string::npos);
    // No request reached the report location, since the connection failed on the certificate
    // before any HTTP request was sent.
    EXPECT_TRUE(nginx->Requests(kReportPath).empty());
}

}  // namespace
