// The download thread against the loopback release service: Debian's curl behind
// "curl.exe", the "md5sum.exe" stand-in of the tool folder, a real wx event loop and an
// event handler in the window's place. The tests look at the events that arrived, the
// files left behind, the requests the service saw and the usage reports posted to it.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <wx/app.h>
#include <wx/apptrait.h>
#include <wx/event.h>
#include <wx/evtloop.h>
#include <wx/filename.h>
#include <wx/thread.h>

#include <json/reader.h>
#include <json/writer.h>

#include "CurlCommands.h"
#include "DownloadOutcome.h"
#include "NginxServer.h"
#include "Logger.h"
#include "MetadataSignature.h"
#include "MetadataSigning.h"
#include "NurvInterface.h"
#include "ProgramSettings.h"
#include "DownloadFiles.h"
#include "PreferenceFiles.h"
#include "ProcessRunner.h"
#include "Product.h"
#include "ReleaseService.h"
#include "TestPaths.h"
#include "StagedProgram.h"
#include "TestRoot.h"
#include "ThreadEventRecorder.h"
#include "WorkerThreadRuns.h"
#include "WEJDataReporter.h"
#include "WEJIds.h"
#include "WEJPackageDownloader.h"
#include "XmlSafeLoad.h"
#include "platform/Files.h"
#include "platform/Root.h"
#include "ReportPosts.h"

using zarnu::test::ReadTextFile;
using zarnu::test::ReleaseService;
using zarnu::test::Root;
using zarnu::test::RunEventLoopUntil;
using zarnu::test::ServiceRequest;
using zarnu::test::StageDir;
using zarnu::test::ToolDir;
using zarnu::test::WriteTextFile;

namespace {

constexpr int kPackageId = 6100;
constexpr int64_t kMiB = 1048576;
const char* const kPackagePath = "/pkg/tovik.bin";
const char* const kConfigPath = "/pkg/config.xml";
const char* const kConfigText = "<modules><module name=\"tovik\"/></modules>\n";
const char* const kReportPath = "/api/v1/analytics/vyx";

using zarnu::test::Md5Of;
using zarnu::test::PackageBytes;

// Whether the file holds exactly these bytes (without printing megabytes when not).
::testing::AssertionResult Holds(const wxString& path, const std::string& bytes)
{
    const std::string actual = ReadTextFile(path);
    if (actual == bytes)
        return ::testing::AssertionSuccess();
    size_t same = 0;
    while (same < actual.size() && same < bytes.size() && actual[same] == bytes[same])
        ++same;
    return ::testing::AssertionFailure() << path << " holds " << actual.size() << " bytes, expected " << bytes.size()
                                         << "; they differ from byte " << same;
}

using Event = zarnu::test::ThreadEventRecord;
using EventRecorder = zarnu::test::ThreadEventRecorder;

class PackageDownloaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // One event loop for the whole test: a thread that posts an event wakes the active
        // loop, which must not be a short-lived one that is gone by then.
        eventLoop = std::make_unique<zarnu::test::ActiveEventLoop>();
        // The program runs in its own folder; the tool folder is relative to it.
        ASSERT_NO_FATAL_FAILURE(zarnu::test::RunInStagedTree());
        SetNurvInterfacePathForTesting(ToolDir() + "/NurvInterface.dll");
        content = Root() + "/content";
        service = std::make_unique<ReleaseService>(content);
        ASSERT_TRUE(service->IsRunning());
        // Usage reports go to the service too.
        Json::Value answer(Json::objectValue);
        answer["method"] = "POST";
        answer["body"] = "{}";
        ASSERT_NO_FATAL_FAILURE(zarnu::test::SendReportsTo(*service, kReportPath, answer));
        ASSERT_TRUE(WriteTextFile(content + kConfigPath, kConfigText));
        folder = Root() + "/downloads/Tovik/1.0";
        ASSERT_TRUE(platform::MakeFolders(folder));
        file = folder + "/tovik.bin";
        SetPackage(3 * kMiB + 123);
    }

    void TearDown() override
    {
        EXPECT_TRUE(zarnu::test::WaitForReportPostsToEnd());
        eventLoop.reset();
    }

    void SetPackage(int64_t size)
    {
        package = PackageBytes(size);
        ASSERT_TRUE(WriteTextFile(content + kPackagePath, package));
        md5 = Md5Of(content + kPackagePath);
        ASSERT_EQ(md5.size(), 32u);
        product = Product();
        product.SetShortName("Tovik");
        product.SetAvailableVersion("1.0");
        product.SetPackageId(kPackageId);
        product.SetUrl(service->Url(kPackagePath));
        product.SetPackageFileName("tovik.bin");
        product.SetMd5(wxString(md5).Upper());  // letter case does not matter
        product.SetSize(wxString::Format("%lld", static_cast<long long>(size)));
        product.SetConfigUrl(service->Url(kConfigPath));
        product.SetDownloadFolder(folder);
    }

    // Starts a detached thread as the window does: slot, lock, then Run.
    void Start(int commandBeforeRun = 0)
    {
        zarnu::test::StartDownloader(recorder, product, slot, lock, running, commandBeforeRun);
    }

    // Runs the event loop until the thread has ended; its final status.
    int WaitForThread(int timeoutMs = 30000)
    {
        const Event* finished = zarnu::test::WaitForDownloader(recorder, lock, running, timeoutMs);
        if (!finished)
            return 1000;
        EXPECT_EQ(finished->data.packageId, kPackageId);
        EXPECT_EQ(slot, nullptr) << "the ending thread clears the window's slot";
        return finished->data.status;
    }

    int Download(int commandBeforeRun = 0)
    {
        Start(commandBeforeRun);
        return WaitForThread();
    }

    // STATUS of the one ID_DOWNLOAD_COMPLETED.
    int CompletedStatus() const
    {
        EXPECT_EQ(recorder.Count(ID_DOWNLOAD_COMPLETED), 1u);
        const Event* completed = recorder.First(ID_DOWNLOAD_COMPLETED);
        if (!completed)
            return 1000;
        EXPECT_EQ(completed->data.packageId, kPackageId);
        return completed->data.status;
    }

    std::vector<ServiceRequest> PackageRequests() const
    {
        service->WaitForFinishedRequests(service->Requests().size(), 5000);
        return service->Requests(kPackagePath);
    }

    // The "downloadDetails" of the usage reports that reached the service so far. The
    // thread hands its report over before it ends, so a report of a finished thread is
    // either counted as in flight or has arrived.
    std::vector<Json::Value> Reports()
    {
        EXPECT_TRUE(zarnu::test::WaitForReportPostsToEnd());
        service->WaitForFinishedRequests(service->Requests().size(), 5000);
        std::vector<Json::Value> details;
        for (const auto& post : service->Requests(kReportPath)) {
            Json::Value report;
            std::string errors;
            const std::string body = post.Body();
            std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
            EXPECT_TRUE(reader->parse(body.data(), body.data() + body.size(), &report, &errors)) << body;
            details.push_back(report["downloadDetails"]);
        }
        return details;
    }

    wxString Info(const char* key) const { return GetDownloadInfoValue(product, key); }

    void WritePartialFile(int64_t bytes)
    {
        ASSERT_TRUE(WriteTextFile(file, package.substr(0, static_cast<size_t>(bytes))));
        SetDownloadPreferenceForProduct(product, kDownloadInfoMd5, md5);
    }

    void Throttle(double bytesPerSecond)
    {
        Json::Value rule(Json::objectValue);
        rule["throttle_bps"] = bytesPerSecond;
        ASSERT_TRUE(service->SetRule(kPackagePath, rule));
    }

    std::unique_ptr<zarnu::test::ActiveEventLoop> eventLoop;
    wxString content;
    wxString folder;
    wxString file;
    std::string package;
    std::string md5;
    Product product;
    std::unique_ptr<ReleaseService> service;
    EventRecorder recorder;
    wxThread* slot = nullptr;
    wxCriticalSection lock;
    WEJDownloader* running = nullptr;  // valid until its ID_DOWNLOAD_THREAD_FINISHED
};

TEST_F(PackageDownloaderTest, CompleteDownloadReportsProgressVerifiesAndFetchesTheDefinition)
{
    Throttle(0.75 * kMiB);  // a few progress reads, also on a busy machine
    EXPECT_EQ(Download(), 0);
    EXPECT_EQ(CompletedStatus(), 0);

    // Order: started, progress, completed, finished.
    ASSERT_GE(recorder.events.size(), 3u);
    EXPECT_EQ(recorder.events.front().id, ID_DOWNLOAD_STARTED);
    EXPECT_EQ(recorder.events.front().data.packageId, kPackageId);
    EXPECT_EQ(recorder.events.back().id, ID_DOWNLOAD_THREAD_FINISHED);
    EXPECT_EQ(recorder.events[recorder.events.size() - 2].id, ID_DOWNLOAD_COMPLETED);
    bool sawMidway = false;
    int lastPercent = 0;
    for (const auto& e : recorder.events) {
        if (e.id != ID_DOWNLOAD_PROGRESS)
            continue;
        EXPECT_EQ(e.progress.packageId, kPackageId);
        if (e.progress.percent > 0 && e.progress.percent < 100) {
            sawMidway = true;
            EXPECT_GE(e.progress.percent, lastPercent) << e.text;
            lastPercent = e.progress.percent;
            EXPECT_TRUE(e.text.Contains(" MB of 3 MB, approximately ")) << e.text;
        }
    }
    EXPECT_TRUE(sawMidway);

    EXPECT_TRUE(Holds(file, package));
    EXPECT_EQ(ReadTextFile(folder + "/config.xml"), kConfigText);
    EXPECT_EQ(product.GetDownloadState(), DOWNLOAD_STATE_DOWNLOADING) << "the window marks it downloaded";

    const auto requests = PackageRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].range, "") << "nothing to resume";
    EXPECT_EQ(requests[0].bytesSent, static_cast<long long>(package.size()));
    EXPECT_EQ(service->Requests(kConfigPath).size(), 1u);

    EXPECT_TRUE(Info(kDownloadInfoMd5).IsSameAs(md5, false));
    long long start = 0;
    EXPECT_TRUE(Info(kDownloadInfoStartTime).ToLongLong(&start) && start > 1600000000) << Info(kDownloadInfoStartTime);
    EXPECT_EQ(Info(kDownloadInfoTime), "") << "totals are kept only for unfinished downloads";

    const auto sent = Reports();
    ASSERT_EQ(sent.size(), 1u);
    const Json::Value& report = sent[0];
    EXPECT_TRUE(wxFileExists(folder + "/jiv_tmp_download.json")) << "written in the package folder";
    ASSERT_EQ(report["packages"].size(), 1u);
    EXPECT_EQ(report["packages"][0]["name"].asString(), "Tovik");
    EXPECT_EQ(report["packages"][0]["version"].asString(), "1.0");
    EXPECT_EQ(report["statusCode"].asString(), "0");
    EXPECT_EQ(report["totalSize"].asString(), "3");
    EXPECT_EQ(report["downloadedSize"].asString(), "3");
    EXPECT_EQ(report["percentComplete"].asString(), "100");
    EXPECT_EQ(report["startTime"].asString().size(), 19u) << report["startTime"];
    EXPECT_EQ(report["endTime"].asString().size(), 19u) << report["endTime"];
    long long duration = -1;
    EXPECT_TRUE(wxString(report["totalDuration"].asString()).ToLongLong(&duration) && duration >= 1 && duration < 60)
        << report["totalDuration"];
}

// Without signed metadata the usage report goes out while the definition is fetched: here
// the definition's answer is held back, and the report reaches the service before the
// download is completed.
TEST_F(PackageDownloaderTest, TheUsageReportGoesOutWhileTheDefinitionIsFetched)
{
    Json::Value held(Json::objectValue);
    held["delay_ms"] = 15000;
    ASSERT_TRUE(service->SetRule(kConfigPath, held));
    Start();
    ASSERT_TRUE(RunEventLoopUntil(
        [&] { return !service->Requests(kReportPath).empty() || recorder.Has(ID_DOWNLOAD_COMPLETED); }, 30000));
    EXPECT_FALSE(recorder.Has(ID_DOWNLOAD_COMPLETED)) << "the report waited for the definition";
    EXPECT_EQ(WaitForThread(), 0);
    EXPECT_EQ(CompletedStatus(), 0);
    EXPECT_EQ(ReadTextFile(folder + "/config.xml"), kConfigText);
    const auto sent = Reports();
    ASSERT_EQ(sent.size(), 1u) << "one report a download";
    EXPECT_EQ(sent[0]["statusCode"].asString(), "0");
    EXPECT_EQ(sent[0]["percentComplete"].asString(), "100");
}

TEST_F(PackageDownloaderTest, ResumeTransfersOnlyTheMissingPart)
{
    const struct {
        const char* name;
        bool dropMidway;   // the service cuts the connection after 1 MiB
        bool partialFile;  // 1 MiB left by an earlier, paused run
    } cases[] = {
        {"connection dropped mid-body", true, false},
        {"partial file of a paused run", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(file.utf8_str());
        ::unlink(GetDownloadInfoPath(product).utf8_str());
        ASSERT_TRUE(service->ClearRules());
        const size_t before = PackageRequests().size();
        const size_t reportsBefore = Reports().size();
        if (c.dropMidway) {
            Json::Value rule(Json::objectValue);
            rule["drop_after"] = static_cast<Json::Int64>(kMiB);
            rule["times"] = 1;
            ASSERT_TRUE(service->SetRule(kPackagePath, rule));
        }
        if (c.partialFile) {
            WritePartialFile(kMiB);
            SetDownloadPreferenceForProduct(product, kDownloadInfoSize, "1");
        }

        EXPECT_EQ(Download(), 0);
        EXPECT_EQ(CompletedStatus(), 0);
        EXPECT_TRUE(Holds(file, package));

        const auto all = PackageRequests();
        const std::vector<ServiceRequest> requests(all.begin() + static_cast<long>(before), all.end());
        const long long missing = static_cast<long long>(package.size()) - kMiB;
        if (c.dropMidway) {
            ASSERT_EQ(requests.size(), 2u);
            EXPECT_TRUE(requests[0].dropped);
            EXPECT_EQ(requests[0].bytesSent, kMiB);
            EXPECT_EQ(requests[1].range, "bytes=1048576-");
            EXPECT_EQ(requests[1].status, 206);
            EXPECT_EQ(requests[1].bytesSent, missing);
        } else {
            ASSERT_EQ(requests.size(), 1u);
            EXPECT_EQ(requests[0].range, "bytes=1048576-");
            EXPECT_EQ(requests[0].status, 206);
            EXPECT_EQ(requests[0].bytesSent, missing);
            // The report counts the part from the earlier run.
            const auto sent = Reports();
            ASSERT_EQ(sent.size(), reportsBefore + 1);
            EXPECT_EQ(sent.back()["downloadedSize"].asString(), "3");
        }
    }
}

TEST_F(PackageDownloaderTest, MeterLinesSplitAcrossReadsAreReadWhole)
{
    // curl writes its meter a character at a time, so a read can end inside a line. A
    // stand-in "curl.exe" in the program's folder writes each line in two halves with a
    // pause between them: a half line must neither show as progress nor count as a read
    // without transfer speed (which would end this healthy download as stalled).
    const wxString app = Root() + "/app";
    ASSERT_TRUE(platform::MakeFolders(app + "/updater_lib/Win"));
    ASSERT_EQ(::symlink((ToolDir() + "/md5sum.exe").utf8_str(), (app + "/updater_lib/Win/md5sum.exe").utf8_str()), 0);
    ASSERT_TRUE(WriteTextFile(app + "/package.bin", package));
    ASSERT_TRUE(WriteTextFile(app + "/curl.exe", R"(#!/bin/sh
case " $* " in *" -C "*) ;; *) exec /usr/bin/curl "$@" ;; esac  # not the package download (the usage report)
out=""
while [ $# -gt 0 ]; do
    if [ "$1" = "--output" ]; then out="$2"; shift; fi
    shift
done
printf '  %% Total    %% Received %% Xferd  Average Speed   Time    Time     Time  Current\n' >&2
printf '                                 Dload  Upload   Total   Spent    Left  Speed\n' >&2
for i in 1 2 3 4 5 6 7 8 9; do
    printf '\r %2d0 3072k   %2d0 %4dk' $i $i $((i * 307)) >&2
    sleep 0.7
    printf '    0     0   700k      0  0:00:04  0:00:01  0:00:03  700k' >&2
    sleep 0.3
done
cat package.bin > "$out"
printf '\r100 3072k  100 3072k    0     0   700k      0  0:00:04  0:00:04 --:--:--  700k\n' >&2
)"));
    ASSERT_EQ(::chdir(app.utf8_str()), 0);
    product.SetConfigUrl(wxString());

    EXPECT_EQ(Download(), 0) << "no stall";
    EXPECT_EQ(CompletedStatus(), 0);
    EXPECT_TRUE(Holds(file, package));
    int shown = 0;
    int lastPercent = 0;
    for (const auto& e : recorder.events) {
        if (e.id != ID_DOWNLOAD_PROGRESS)
            continue;
        if (e.text.empty()) {
            EXPECT_EQ(e.progress.percent, 0) << "the last line: the whole package is there";
            continue;
        }
        ++shown;
        EXPECT_GE(e.progress.percent, lastPercent) << e.text;
        lastPercent = e.progress.percent;
        EXPECT_TRUE(e.text.EndsWith(" left at 700.0 kB/s")) << e.text;
    }
    EXPECT_GE(shown, 4);
    EXPECT_GE(lastPercent, 70);
    EXPECT_TRUE(PackageRequests().empty()) << "the stand-in did all the work";
}

TEST_F(PackageDownloaderTest, RefusedOrUnneededRanges)
{
    const struct {
        const char* name;
        bool ignoreRange;       // the service answers 200 with the whole body
        int64_t existingBytes;  // file left by an earlier run of the same record
        bool recordHasSize;
        int status;
        bool fileKept;
        int serverStatus;
        long long serverBytes;
        size_t requests;  // package requests of the run
    } cases[] = {
        // A whole answer to the range (curl cannot resume, 33): the partial file goes and
        // the same run starts again from the beginning.
        {"Range ignored", true, kMiB, true, 0, true, 200, -1, 2},
        // A file longer than the package's signed size belongs to no download of it: it goes
        // before curl starts, and the package is fetched whole.
        {"a file longer than the package", false, 6 * kMiB, true, 0, true, 200, 3 * kMiB + 123, 1},
        // The file is complete but the record gives no size (no shortcut): 416, verified.
        {"416 for a complete file", false, 3 * kMiB + 123, false, 0, true, 416, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(service->ClearRules());
        product.SetSize(c.recordHasSize ? wxString::Format("%lld", static_cast<long long>(package.size()))
                                        : wxString());
        if (c.ignoreRange) {
            Json::Value rule(Json::objectValue);
            rule["ignore_range"] = true;
            ASSERT_TRUE(service->SetRule(kPackagePath, rule));
        }
        std::string existing = package;
        while (static_cast<int64_t>(existing.size()) < c.existingBytes)
            existing += package;
        ASSERT_TRUE(WriteTextFile(file, existing.substr(0, static_cast<size_t>(c.existingBytes))));
        SetDownloadPreferenceForProduct(product, kDownloadInfoMd5, md5);
        const size_t before = PackageRequests().size();

        EXPECT_EQ(Download(), c.status);
        EXPECT_EQ(CompletedStatus(), c.status);
        EXPECT_EQ(wxFileExists(file), c.fileKept);
        if (c.fileKept) {
            EXPECT_TRUE(Holds(file, package));
        }

        const auto requests = PackageRequests();
        ASSERT_EQ(requests.size(), before + c.requests);
        const bool resumed = c.existingBytes <= static_cast<int64_t>(package.size());
        EXPECT_EQ(requests[before].range,
                  resumed ? wxString::Format("bytes=%lld-", static_cast<long long>(c.existingBytes)).ToStdString()
                          : std::string());
        EXPECT_EQ(requests[before].status, c.serverStatus);
        if (c.serverBytes >= 0) {
            EXPECT_EQ(requests[before].bytesSent, c.serverBytes);
        }
        if (c.requests == 2) {
            EXPECT_EQ(requests.back().range, "") << "the restart asks for the whole file";
        }
    }

    // After the refused range the next run downloads the whole package.
    ASSERT_TRUE(service->ClearRules());
    product.SetSize(wxString::Format("%lld", static_cast<long long>(package.size())));
    EXPECT_EQ(Download(), 0);
    EXPECT_TRUE(Holds(file, package));
}

TEST_F(PackageDownloaderTest, StalledTransferEndsWithMinusThreeAndKeepsTheFile)
{
    WritePartialFile(kMiB);
    Json::Value rule(Json::objectValue);
    rule["stall_after"] = 0;
    rule["stall_ms"] = 120000;
    ASSERT_TRUE(service->SetRule(kPackagePath, rule));

    Start();
    EXPECT_EQ(WaitForThread(40000), DOWNLOAD_STATUS_STALLED);
    EXPECT_EQ(CompletedStatus(), DOWNLOAD_STATUS_STALLED);
    EXPECT_TRUE(Holds(file, package.substr(0, kMiB))) << "kept for the next resume";
    // Ended at exactly the tenth reading without transfer.
    EXPECT_NE(ReadTextFile(Logger::GetInstance().GetCurrentLogFilePath())
                  .find("The download stalled: no transfer on 10 progress reads"),
              std::string::npos);
    EXPECT_FALSE(wxFileExists(folder + "/config.xml")) << "a stalled package's definition is not fetched";
    EXPECT_NE(Info(kDownloadInfoTime), "");
    EXPECT_EQ(Info(kDownloadInfoSize), "0");
    EXPECT_TRUE(Reports().empty());
}

TEST_F(PackageDownloaderTest, CommandsStopTheDownloadAlsoBeforeCurlStarts)
{
    const struct {
        const char* name;
        int command;
        bool beforeRun;
    } cases[] = {
        {"pause before curl starts", DOWNLOAD_STATUS_PAUSED, true},
        {"cancel before curl starts", DOWNLOAD_STATUS_CANCELLED, true},
        {"pause for exit before curl starts", DOWNLOAD_STATUS_PAUSED_FOR_EXIT, true},
        {"pause while curl runs", DOWNLOAD_STATUS_PAUSED, false},
        {"cancel while curl runs", DOWNLOAD_STATUS_CANCELLED, false},
    };
    Throttle(kMiB);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(file.utf8_str());
        ::unlink(GetDownloadInfoPath(product).utf8_str());
        const size_t reportsBefore = Reports().size();
        const size_t before = PackageRequests().size();
        if (c.beforeRun)
            WritePartialFile(kMiB);
        ::unlink((folder + "/config.xml").utf8_str());
        const size_t definitionsBefore = service->Requests(kConfigPath).size();

        recorder.onEvent = [&](const Event& e) {
            if (!c.beforeRun && e.id == ID_DOWNLOAD_PROGRESS && running)
                running->SetCommand(c.command);
        };
        EXPECT_EQ(Download(c.beforeRun ? c.command : 0), c.command);
        recorder.onEvent = nullptr;
        EXPECT_EQ(CompletedStatus(), c.command);
        // The definition belongs to a complete package: a stopped run does not fetch it.
        EXPECT_FALSE(wxFileExists(folder + "/config.xml"));
        EXPECT_EQ(service->Requests(kConfigPath).size(), definitionsBefore);

        const auto requests = PackageRequests();
        if (c.beforeRun) {
            EXPECT_EQ(requests.size(), before) << "curl never ran";
            EXPECT_TRUE(Holds(file, package.substr(0, kMiB)));
            EXPECT_EQ(Info(kDownloadInfoTime), "");
            EXPECT_EQ(Reports().size(), reportsBefore);
            continue;
        }
        ASSERT_EQ(requests.size(), before + 1);
        const std::string partial = ReadTextFile(file);
        EXPECT_LT(partial.size(), package.size());
        EXPECT_TRUE(partial == package.substr(0, partial.size())) << "kept as a clean prefix";
        if (c.command == DOWNLOAD_STATUS_CANCELLED) {
            // The file stays for the window to delete; the report says cancelled.
            const auto sent = Reports();
            ASSERT_EQ(sent.size(), reportsBefore + 1);
            EXPECT_EQ(sent.back()["statusCode"].asString(), "-1");
            EXPECT_EQ(sent.back()["totalSize"].asString(), "3");
            EXPECT_EQ(Info(kDownloadInfoTime), "");
        } else {
            EXPECT_EQ(Reports().size(), reportsBefore);
            EXPECT_NE(Info(kDownloadInfoTime), "");
            EXPECT_NE(Info(kDownloadInfoSize), "");
        }
    }
}

// Against a definition server that accepts and never answers: pause and cancel reach the
// window at once (the definition of an incomplete package is not fetched), and a complete
// package's fetch ends at its limit, leaving no definition that was cut short.
TEST_F(PackageDownloaderTest, StopsAnswerAtOnceAndTheDefinitionFetchHasALimit)
{
    Json::Value frozen(Json::objectValue);
    frozen["delay_ms"] = 3600000;
    ASSERT_TRUE(service->SetRule(kConfigPath, frozen));
    constexpr long kFetchLimitMs = 2000;
    SetCurlRunLimitForTesting(kFetchLimitMs);
    using Clock = std::chrono::steady_clock;

    const struct {
        const char* name;
        int command;
    } cases[] = {{"pause", DOWNLOAD_STATUS_PAUSED}, {"cancel", DOWNLOAD_STATUS_CANCELLED}};
    Throttle(kMiB / 2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(file.utf8_str());
        ::unlink(GetDownloadInfoPath(product).utf8_str());
        Clock::time_point commanded{};
        recorder.onEvent = [&](const Event& e) {
            if (e.id == ID_DOWNLOAD_PROGRESS && running && commanded == Clock::time_point{}) {
                commanded = Clock::now();
                running->SetCommand(c.command);
            }
        };
        Start();
        ASSERT_TRUE(RunEventLoopUntil([&] { return recorder.Has(ID_DOWNLOAD_COMPLETED); }, 30000));
        const auto answered = Clock::now() - commanded;
        recorder.onEvent = nullptr;
        EXPECT_EQ(WaitForThread(), c.command);
        // curl's meter comes once a second and is read every half second: well under the
        // definition fetch's limit, which the stop no longer waits for.
        EXPECT_LT(answered, std::chrono::milliseconds(kFetchLimitMs + 500));
        EXPECT_EQ(CompletedStatus(), c.command);
    }
    EXPECT_TRUE(service->Requests(kConfigPath).empty());

    ASSERT_TRUE(service->SetRule(kPackagePath, Json::Value(Json::objectValue)));
    ::unlink(file.utf8_str());
    ::unlink(GetDownloadInfoPath(product).utf8_str());
    const auto start = Clock::now();
    EXPECT_EQ(Download(), 0);
    const auto took = Clock::now() - start;
    EXPECT_EQ(CompletedStatus(), 0);
    EXPECT_GE(took, std::chrono::milliseconds(kFetchLimitMs));
    EXPECT_LT(took, std::chrono::milliseconds(kFetchLimitMs + 10000));
    EXPECT_FALSE(wxFileExists(folder + "/config.xml"));
    EXPECT_NE(ReadTextFile(Logger::GetInstance().GetCurrentLogFilePath()).find("no complete answer within"),
              std::string::npos);
    SetCurlRunLimitForTesting(0);
}

// Debian's nginx, frozen in the middle of the package: pause and cancel answer at once, a
// stall is reported as soon as it is seen, and nothing waits for the definition of a
// package that did not complete.
TEST_F(PackageDownloaderTest, FrozenNginxDoesNotHoldPauseCancelOrStall)
{
    const wxString www = Root() + "/www";
    ASSERT_TRUE(platform::MakeFolders(www));
    ASSERT_TRUE(WriteTextFile(www + "/tovik.bin", package));
    ASSERT_TRUE(WriteTextFile(www + "/config.xml", kConfigText));
    zarnu::test::NginxServer nginx(www);
    ASSERT_TRUE(nginx.IsRunning()) << nginx.ErrorLog();
    nginx.SetLocation("/tovik.bin", "limit_rate 256k;");
    ASSERT_TRUE(nginx.Reload());
    product.SetUrl(nginx.HttpUrl("/tovik.bin"));
    product.SetConfigUrl(nginx.HttpUrl("/config.xml"));
    using Clock = std::chrono::steady_clock;

    const struct {
        const char* name;
        int command;  // 0: none, the stall rule ends it
        int status;
        long boundMs;
    } cases[] = {
        {"pause", DOWNLOAD_STATUS_PAUSED, DOWNLOAD_STATUS_PAUSED, 3000},
        {"cancel", DOWNLOAD_STATUS_CANCELLED, DOWNLOAD_STATUS_CANCELLED, 3000},
        // curl's speed falls to 0 a few seconds after the data stops, then ten reads.
        {"stall", 0, DOWNLOAD_STATUS_STALLED, 30000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        nginx.Thaw();
        ::unlink(file.utf8_str());
        ::unlink((folder + "/config.xml").utf8_str());
        ::unlink(GetDownloadInfoPath(product).utf8_str());
        Clock::time_point frozen{};
        recorder.onEvent = [&](const Event& e) {
            if (e.id == ID_DOWNLOAD_PROGRESS && running && frozen == Clock::time_point{}) {
                nginx.Freeze();
                frozen = Clock::now();
                if (c.command != 0)
                    running->SetCommand(c.command);
            }
        };
        Start();
        ASSERT_TRUE(RunEventLoopUntil([&] { return recorder.Has(ID_DOWNLOAD_COMPLETED); }, 60000));
        const auto answered = Clock::now() - frozen;
        recorder.onEvent = nullptr;
        EXPECT_EQ(WaitForThread(), c.status);
        EXPECT_EQ(CompletedStatus(), c.status);
        EXPECT_LT(answered, std::chrono::milliseconds(c.boundMs));
        EXPECT_FALSE(wxFileExists(folder + "/config.xml"));
        EXPECT_TRUE(wxFileExists(file)) << "the partial file stays for a resume or for the window";
    }
    nginx.Thaw();
}

// A pause that arrives once the download has completed (the thread may still be ending)
// never undoes it: the completion stands and the verified file stays.
TEST_F(PackageDownloaderTest, PauseAfterCompletionKeepsTheFinishedDownload)
{
    recorder.onEvent = [&](const Event& e) {
        if (e.id == ID_DOWNLOAD_COMPLETED && running)
            running->SetCommand(DOWNLOAD_STATUS_PAUSED);
    };
    const int status = Download();
    EXPECT_TRUE(status == 0 || status == DOWNLOAD_STATUS_PAUSED) << status;
    EXPECT_EQ(CompletedStatus(), 0);
    EXPECT_TRUE(Holds(file, package));
}

TEST_F(PackageDownloaderTest, DigestMismatchDeletesTheFileAndReportsEighteen)
{
    Json::Value rule(Json::objectValue);
    rule["body"] = "this is not the package";
    ASSERT_TRUE(service->SetRule(kPackagePath, rule));

    EXPECT_EQ(Download(), kDownloadStatusCorrupted);
    EXPECT_EQ(CompletedStatus(), kDownloadStatusCorrupted);
    EXPECT_FALSE(wxFileExists(file));
    EXPECT_EQ(PackageRequests().size(), 1u);
    EXPECT_NE(Info(kDownloadInfoTime), "");
    EXPECT_TRUE(Reports().empty());
}

// Where the signed offer gives a SHA-256, the file must match it as well as the MD5: after
// the transfer, and for a file already there.
TEST_F(PackageDownloaderTest, SignedSha256IsCheckedBesideTheMd5)
{
    const wxString right = wxString::FromUTF8(Sha256Hex(package));
    const struct {
        const char* name;
        wxString sha256;
        bool fileThere;
        int status;
        size_t transfers;
    } cases[] = {
        {"md5 and SHA-256 match", right.Upper(), false, 0, 1},
        {"md5 matches, SHA-256 does not", wxString('0', 64), false, kDownloadStatusCorrupted, 1},
        {"file there, SHA-256 matches", right, true, 0, 0},
        {"file there, SHA-256 does not: fetched again and refused", wxString('1', 64), true, kDownloadStatusCorrupted,
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(file.utf8_str());
        if (c.fileThere) {
            ASSERT_TRUE(WriteTextFile(file, package));
        }
        product.SetSha256(c.sha256);
        const size_t before = PackageRequests().size();
        EXPECT_EQ(Download(), c.status);
        EXPECT_EQ(CompletedStatus(), c.status);
        EXPECT_EQ(PackageRequests().size(), before + c.transfers);
        EXPECT_EQ(wxFileExists(file), c.status == 0);
        recorder.events.clear();
    }
}

// With signed metadata the package definition, which names the installation's commands,
// is kept only with a valid envelope beside it, and only the one the package's envelope
// names: a definition the vendor signed for another release is not taken beside this one.
TEST_F(PackageDownloaderTest, SignedMetadataKeepsOnlyASignedDefinition)
{
    const zarnu::test::SigningKey key("vendor"), stranger("vendor");
    Json::Value settings(Json::objectValue);
    settings["metadataSigningKeys"] = zarnu::test::KeySetting({&key});
    settings["analyticsProductionUrl"] = std::string(service->Url(kReportPath).utf8_str());  // reports still counted
    ASSERT_TRUE(WriteTextFile(Root() + "/settings.json", zarnu::test::ToJsonText(settings)));
    SetProgramSettingsFileForTesting(Root() + "/settings.json");
    const std::string envelopePath = std::string(content.utf8_str()) + kConfigPath + ".sig";
    product.SetProductId("20000501");
    const zarnu::test::EnvelopeFields definition = zarnu::test::FieldsFor("definition", "20000501", Json::Value());
    zarnu::test::EnvelopeFields otherProduct = definition;
    otherProduct.subject = "20000502";
    const std::string release = kConfigText;
    const struct {
        const char* name;
        std::string envelope;  // empty: none published
        std::string named;     // the definition the package's envelope names; empty: none
        int status;
    } cases[] = {
        {"signed definition", key.Envelope(kConfigText, definition), release, 0},
        {"no envelope", "", release, kDownloadStatusRejected},
        {"envelope by another key", stranger.Envelope(kConfigText, definition), release, kDownloadStatusRejected},
        {"envelope of other bytes", key.Envelope("<modules/>", definition), release, kDownloadStatusRejected},
        {"the definition of another product", key.Envelope(kConfigText, otherProduct), release,
         kDownloadStatusRejected},
        {"signed as a catalogue", key.Envelope(kConfigText), release, kDownloadStatusRejected},
        {"a definition signed for another release of the product", key.Envelope(kConfigText, definition),
         "<modules><module name=\"of the release before\"/></modules>", kDownloadStatusRejected},
        {"a package envelope that names no definition", key.Envelope(kConfigText, definition), "",
         kDownloadStatusRejected},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        product.SetSignedDefinitionSha256(c.named.empty() ? wxString() : wxString(zarnu::test::HexSha256(c.named)));
        ::unlink(envelopePath.c_str());
        if (!c.envelope.empty()) {
            ASSERT_TRUE(WriteTextFile(envelopePath, c.envelope));
        }
        const size_t reportsBefore = Reports().size();
        EXPECT_EQ(Download(), c.status);
        EXPECT_EQ(CompletedStatus(), c.status);
        EXPECT_EQ(wxFileExists(folder + "/config.xml"), c.status == 0);
        // The installation runs only a definition the download took (InstallationCopy.h).
        EXPECT_EQ(product.GetDefinitionSha256(),
                  c.status == 0 ? wxString(zarnu::test::HexSha256(kConfigText)) : wxString());
        // The verdict comes before the report: a refused definition sends none.
        EXPECT_EQ(Reports().size(), reportsBefore + (c.status == 0 ? 1 : 0));
        recorder.events.clear();
    }
    SetProgramSettingsFileForTesting(wxString());
}

TEST_F(PackageDownloaderTest, RepeatedDigestMismatchesEndInAFinalFailure)
{
    Json::Value wrong(Json::objectValue);
    wrong["body"] = "this is not the package";
    // A verified download in between starts the count again.
    const struct {
        bool wrongBody;
        int status;
        bool transfers;
    } runs[] = {
        {true, 18, true},
        {false, 0, true},
        {true, 18, true},
        {true, 18, true},
        {true, kDownloadStatusRejected, true},
        {true, kDownloadStatusRejected, false},  // the record is not downloaded any more
    };
    int run = 0;
    for (const auto& r : runs) {
        SCOPED_TRACE(::testing::Message() << "run " << ++run);
        ASSERT_TRUE(r.wrongBody ? service->SetRule(kPackagePath, wrong) : service->ClearRules());
        ::unlink(file.utf8_str());
        const size_t before = PackageRequests().size();
        EXPECT_EQ(Download(), r.status);
        EXPECT_EQ(CompletedStatus(), r.status);
        EXPECT_EQ(PackageRequests().size(), before + (r.transfers ? 1 : 0));
        EXPECT_EQ(wxFileExists(file), r.status == 0);
    }
}

TEST_F(PackageDownloaderTest, ExistingFilesAreNotDownloadedAgain)
{
    const struct {
        const char* name;
        int downloadState;
        bool fetchesDefinition;
        bool progress100;
    } cases[] = {
        {"present with a matching digest", DOWNLOAD_STATE_NONE, true, true},
        {"marked downloaded by the window", DOWNLOAD_STATE_DOWNLOADED, false, false},
    };
    ASSERT_TRUE(WriteTextFile(file, package));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink((folder + "/config.xml").utf8_str());
        product.SetDownloadState(c.downloadState);
        EXPECT_EQ(Download(), 0);
        EXPECT_EQ(CompletedStatus(), 0);
        EXPECT_EQ(recorder.events.front().id, ID_DOWNLOAD_STARTED);
        const Event* progress = recorder.First(ID_DOWNLOAD_PROGRESS);
        EXPECT_EQ(progress != nullptr, c.progress100);
        if (progress) {
            EXPECT_EQ(progress->progress.percent, 100);
            EXPECT_EQ(progress->text, "");
        }
        EXPECT_EQ(wxFileExists(folder + "/config.xml"), c.fetchesDefinition);
        EXPECT_TRUE(Holds(file, package));
    }
    EXPECT_TRUE(PackageRequests().empty());
    EXPECT_TRUE(Reports().empty()) << "nothing was transferred";
}

TEST_F(PackageDownloaderTest, RecordsThatCannotBeVerifiedOrPlacedAreRefused)
{
    const struct {
        const char* name;
        const char* md5;
        const char* fileName;
    } cases[] = {
        {"no md5 in the update record", "", "tovik.bin"},
        {"file name leading out of the folder", nullptr, ".."},
        {"file name with a path", nullptr, "..\\..\\tovik.bin"},
        {"file name with a query", nullptr, "tovik.bin?x=1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        product.SetMd5(c.md5 ? wxString(c.md5) : wxString(md5));
        product.SetPackageFileName(c.fileName);
        EXPECT_EQ(Download(), kDownloadStatusRejected);
        EXPECT_EQ(CompletedStatus(), kDownloadStatusRejected);
    }
    EXPECT_TRUE(service->Requests().empty()) << "nothing was fetched";
    EXPECT_FALSE(wxFileExists(file));
    EXPECT_TRUE(Reports().empty());
}

TEST_F(PackageDownloaderTest, MissingDownloadFolderIsMadeAndUsed)
{
    const wxString base = Root() + "/base";
    ASSERT_TRUE(platform::MakeFolders(base));
    SetUpdatePreferences("PkgBaseLocation", base);
    product.SetDownloadFolder(Root() + "/gone/Tovik/1.0");

    EXPECT_EQ(Download(), 0);
    const wxString made = base + "/Downloads/Tovik/1.0";
    EXPECT_EQ(product.GetDownloadFolder(), made);
    EXPECT_TRUE(Holds(made + "/tovik.bin", package));
    EXPECT_EQ(ReadTextFile(made + "/config.xml"), kConfigText);
    EXPECT_FALSE(wxDirExists(Root() + "/gone"));
}

TEST_F(PackageDownloaderTest, WindowlessJoinableRunLeavesPackageAndDefinition)
{
    WEJDownloader thread(nullptr, &product, wxTHREAD_JOINABLE);
    ASSERT_EQ(thread.Create(), wxTHREAD_NO_ERROR);
    ASSERT_EQ(thread.Run(), wxTHREAD_NO_ERROR);
    thread.Wait();
    EXPECT_EQ(thread.GetStatus(), 0);
    EXPECT_TRUE(Holds(file, package));
    EXPECT_EQ(ReadTextFile(folder + "/config.xml"), kConfigText);
}

}  // namespace

namespace {

std::string LogText()
{
    return ReadTextFile(Logger::GetInstance().GetCurrentLogFilePath());
}

// A "curl.exe" of the tool folder, found before Debian's curl: records its arguments
// (one line per call, each argument in <>) and then runs the body.
void InstallFakeCurl(const std::string& body)
{
    const wxString path = platform::KnownFolderPath(platform::KnownFolder::Tools) + "/curl.exe";
    ASSERT_TRUE(WriteTextFile(path, "#!/bin/sh\n{ printf 'CALL'; for a in \"$@\"; do printf ' <%s>' \"$a\"; done; "
                                    "printf '\\n'; } >> \"$ZARNU_PLATFORM_ROOT/curl-calls.txt\"\n" +
                                        body + "\n"));
    ::chmod(path.utf8_str(), 0755);
}

}  // namespace

// One download at a time writes a package file: a second one waits for the lock beside
// the file without touching it, stops on a command, and runs once the lock is free.
TEST_F(PackageDownloaderTest, PackageFileIsWrittenByOneDownloadAtATime)
{
    WritePartialFile(kMiB);
    {
        platform::FileLock other(file + ".lock");
        ASSERT_TRUE(other.IsLocked());
        Start();
        ASSERT_TRUE(
            RunEventLoopUntil([&] { return LogText().find("Another download writes") != std::string::npos; }, 20000));
        EXPECT_TRUE(PackageRequests().empty());
        EXPECT_TRUE(Holds(file, package.substr(0, kMiB))) << "untouched while another writes it";
        running->SetCommand(DOWNLOAD_STATUS_PAUSED);
        EXPECT_EQ(WaitForThread(), DOWNLOAD_STATUS_PAUSED);
        EXPECT_EQ(CompletedStatus(), DOWNLOAD_STATUS_PAUSED);
        EXPECT_TRUE(PackageRequests().empty());
        EXPECT_TRUE(Holds(file, package.substr(0, kMiB)));
    }
    EXPECT_EQ(Download(), 0);
    EXPECT_TRUE(Holds(file, package));
    ASSERT_EQ(PackageRequests().size(), 1u);
    EXPECT_EQ(PackageRequests()[0].range, "bytes=1048576-");
}

// curl's exit 36 (a resume it could not make): the partial file goes, 36 is reported.
TEST_F(PackageDownloaderTest, BadResumeDeletesThePartialFileAndReportsThirtySix)
{
    WritePartialFile(kMiB);
    InstallFakeCurl("prev=; for a in \"$@\"; do [ \"$prev\" = --output ] && printf 'more' >> \"$a\"; prev=$a; done\n"
                    "exit 36");
    EXPECT_EQ(Download(), 36);
    EXPECT_EQ(CompletedStatus(), 36);
    EXPECT_FALSE(wxFileName::FileExists(file));
    EXPECT_NE(LogText().find("curl ended with 36; deleting the partial file"), std::string::npos);
}

// A server that cuts every transfer after 16 KB: no drop costs a byte. The first run
// resumes through ten drops, each after the first pause (every drop brought bytes), until
// the server refuses (its part kept); the next run goes on from that part through ten
// drops more and completes.
TEST_F(PackageDownloaderTest, ADroppingServerCostsNoByteAndTheDownloadCompletesAcrossTwentyDrops)
{
    constexpr int64_t kCut = 16 * 1024;
    SetPackage(20 * kCut + 5000);
    const zarnu::test::RecordedRetryPauses recorded;
    const std::vector<unsigned>& pauses = recorded.pauses;

    Json::Value drop(Json::objectValue);
    drop["drop_after"] = static_cast<Json::Int64>(kCut);
    Json::Value firstRun(Json::arrayValue);
    Json::Value tenDrops = drop;
    tenDrops["times"] = 10;
    firstRun.append(tenDrops);
    Json::Value refused(Json::objectValue);
    refused["status"] = 404;
    refused["body"] = "gone for now";
    firstRun.append(refused);
    Json::Value rules(Json::objectValue);
    rules[kPackagePath] = firstRun;
    ASSERT_TRUE(service->SetRules(rules));

    EXPECT_EQ(Download(), kDownloadStatusHttpError);
    const Event* completed = recorder.First(ID_DOWNLOAD_COMPLETED);
    ASSERT_NE(completed, nullptr);
    EXPECT_EQ(completed->data.download.httpStatus, 404);
    EXPECT_EQ(completed->data.download.bytesKept, 10 * kCut);
    EXPECT_TRUE(Holds(file, package.substr(0, static_cast<size_t>(10 * kCut)))) << "every byte of the ten drops kept";
    ASSERT_EQ(pauses.size(), 10u);
    for (const unsigned pause : pauses)
        EXPECT_EQ(pause, kDropResumeFirstPauseMs) << "a drop that brought bytes never makes the pause longer";

    // The next run (a restart of the program) goes on from the kept part.
    ASSERT_TRUE(service->SetRule(kPackagePath, drop));
    EXPECT_EQ(Download(), 0);
    EXPECT_EQ(CompletedStatus(), 0);
    EXPECT_TRUE(Holds(file, package));

    const auto requests = PackageRequests();
    int drops = 0;
    int64_t offset = 0;
    for (const ServiceRequest& request : requests) {
        if (request.status == 404)
            continue;
        EXPECT_EQ(request.range, offset == 0 ? std::string() : "bytes=" + std::to_string(offset) + "-")
            << "each request asks for exactly the rest";
        offset += request.bytesSent;
        drops += request.dropped ? 1 : 0;
    }
    EXPECT_EQ(drops, 20);
    EXPECT_EQ(offset, static_cast<int64_t>(package.size())) << "no byte was fetched twice";
}

// A connection that keeps dropping without delivering anything more ends the run after a
// bound, with 18, the part that did arrive kept and the report saying how much.
TEST_F(PackageDownloaderTest, DropsWithoutNewBytesGiveUpAfterTheBoundAndKeepThePart)
{
    const zarnu::test::RecordedRetryPauses recorded;
    Json::Value rules(Json::arrayValue);
    Json::Value first(Json::objectValue);
    first["drop_after"] = static_cast<Json::Int64>(kMiB);
    first["times"] = 1;
    rules.append(first);
    Json::Value nothing(Json::objectValue);
    nothing["drop_after"] = 0;
    rules.append(nothing);
    Json::Value all(Json::objectValue);
    all[kPackagePath] = rules;
    ASSERT_TRUE(service->SetRules(all));

    EXPECT_EQ(Download(), kDownloadStatusCorrupted);
    const Event* completed = recorder.First(ID_DOWNLOAD_COMPLETED);
    ASSERT_NE(completed, nullptr);
    EXPECT_EQ(completed->data.status, 18);
    EXPECT_FALSE(completed->data.download.digestFailed);
    EXPECT_EQ(completed->data.download.bytesKept, kMiB);
    EXPECT_TRUE(Holds(file, package.substr(0, static_cast<size_t>(kMiB)))) << "the part is kept";
    EXPECT_EQ(PackageRequests().size(), static_cast<size_t>(1 + kMaxDropsWithoutBytes));
    EXPECT_EQ(recorded.pauses.size(), static_cast<size_t>(kMaxDropsWithoutBytes));
    EXPECT_EQ(ClassifyDownload(completed->data.download), DownloadOutcome::ConnectionLost);
    // The first drop brought the part: its pause is the first; each empty one doubles it.
    EXPECT_EQ(recorded.pauses, (std::vector<unsigned>{kDropResumeFirstPauseMs, 2 * kDropResumeFirstPauseMs,
                                                      4 * kDropResumeFirstPauseMs}));
}

// How the thread takes answers cut in the middle of the body, against the loopback
// service: every run ends in a bounded number of requests, with the file whole or its
// part kept (never a byte fetched twice but after a restart from zero, never one spliced
// from another version of the file).
TEST_F(PackageDownloaderTest, CutAnswersEndWithTheFileWholeOrKeptWithinTheBound)
{
    constexpr int64_t kCut = 4096;
    struct Case {
        const char* name;
        int64_t packageSize;
        std::vector<Json::Value> rules;  // for the package path, in order
        int status;                      // the thread's end
        size_t requests;                 // package requests in all
        int64_t bytesKept;               // of the package file, -1: the whole package
        size_t longerPauses;             // pauses after drops that brought nothing
        bool reset;                      // a reset may lose bytes the server sent: ranges not summed
    };
    auto rule = [](const char* key, Json::Int64 value, int times) {
        Json::Value r(Json::objectValue);
        r[key] = value;
        if (times > 0)
            r["times"] = times;
        return r;
    };
    const Case cases[] = {
        // Each resume adds 4 KB: the run ends after its resumes, the part kept for the next.
        {"every answer cut after 4 KB",
         200 * kCut,
         {rule("drop_after", kCut, 0)},
         kDownloadStatusCorrupted,
         1 + kMaxDropResumes,
         (1 + kMaxDropResumes) * kCut,
         0,
         false},
        // A reset (curl 56) is a drop like a clean close: resumed, nothing lost.
        {"reset mid-body three times", 3 * kMiB, {rule("reset_after", 300000, 3)}, 0, 4, -1, 0, true},
        {"reset on every answer", 40 * kCut, {rule("reset_after", kCut, 0)}, 0, 40, -1, 0, true},
        // Drops that bring bytes go on; then empty ones end the run with the part.
        {"productive then unproductive drops",
         3 * kMiB,
         {rule("drop_after", kMiB / 2, 3), rule("drop_after", 0, 0)},
         kDownloadStatusCorrupted,
         3 + kMaxDropsWithoutBytes,
         3 * (kMiB / 2),
         kMaxDropsWithoutBytes - 1,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(service->ClearRules());
        ::unlink(file.utf8_str());
        SetDownloadPreferenceForProduct(product, kDownloadInfoValidator, wxString());
        SetPackage(c.packageSize);
        const size_t earlier = service->Requests(kPackagePath).size();
        Json::Value list(Json::arrayValue);
        for (const Json::Value& r : c.rules)
            list.append(r);
        Json::Value all(Json::objectValue);
        all[kPackagePath] = list;
        ASSERT_TRUE(service->SetRules(all));
        const zarnu::test::RecordedRetryPauses recorded;

        // A hundred curl runs take a minute or two on a loaded machine.
        Start();
        ASSERT_EQ(WaitForThread(300000), c.status);
        const auto requests = PackageRequests();
        EXPECT_EQ(requests.size() - earlier, c.requests);
        if (c.bytesKept < 0) {
            EXPECT_TRUE(Holds(file, package));
        } else {
            EXPECT_TRUE(Holds(file, package.substr(0, static_cast<size_t>(c.bytesKept)))) << "the part is kept";
        }
        int64_t offset = 0;
        for (size_t i = earlier; i < requests.size() && !c.reset; ++i) {
            EXPECT_EQ(requests[i].range, offset == 0 ? std::string() : "bytes=" + std::to_string(offset) + "-");
            offset += std::max<int64_t>(0, requests[i].bytesSent);
        }
        ASSERT_EQ(recorded.pauses.size(), c.requests - 1);
        for (size_t i = 0; i < recorded.pauses.size(); ++i) {
            const size_t longer =
                i + c.longerPauses >= recorded.pauses.size() ? i + c.longerPauses + 1 - recorded.pauses.size() : 0;
            EXPECT_EQ(recorded.pauses[i], kDropResumeFirstPauseMs << longer) << "pause " << i;
        }
    }
}

// The file changes on the server between two drops, and the server ignores If-Range: its
// answer to the resume names another version (ETag). Not a byte of it is appended: the
// download starts from zero at once and ends with the new file, no digest check failing.
TEST_F(PackageDownloaderTest, TheRestOfAChangedFileIsNeverAppended)
{
    const std::string oldPackage = package;
    Json::Value first(Json::objectValue);
    first["drop_after"] = static_cast<Json::Int64>(kMiB);
    first["times"] = 1;
    first["headers"]["ETag"] = "\"v1\"";
    Json::Value later(Json::objectValue);
    later["headers"]["ETag"] = "\"v2\"";
    Json::Value list(Json::arrayValue);
    list.append(first);
    list.append(later);
    Json::Value all(Json::objectValue);
    all[kPackagePath] = list;
    ASSERT_TRUE(service->SetRules(all));
    // The record names the new version; the first answer still sends the old one.
    std::string changed = oldPackage;
    for (size_t i = 0; i < changed.size(); i += 997)
        changed[i] = static_cast<char>(changed[i] ^ 0x5a);
    ASSERT_TRUE(WriteTextFile(content + "/pkg/old.bin", oldPackage));
    all[kPackagePath][0]["body_file"] = "/pkg/old.bin";
    ASSERT_TRUE(service->SetRules(all));
    ASSERT_TRUE(WriteTextFile(content + kPackagePath, changed));
    product.SetMd5(wxString(Md5Of(content + kPackagePath)));

    EXPECT_EQ(Download(), 0);
    EXPECT_TRUE(Holds(file, changed));
    const Event* completed = recorder.First(ID_DOWNLOAD_COMPLETED);
    ASSERT_NE(completed, nullptr);
    EXPECT_FALSE(completed->data.download.digestFailed) << "caught before the digest check";
    const auto requests = PackageRequests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].range, "bytes=" + std::to_string(kMiB) + "-");
    EXPECT_EQ(requests[1].Header("If-Range"), "\"v1\"");
    EXPECT_EQ(requests[2].range, "") << "from zero at once";
    EXPECT_NE(LogText().find("the rest is not appended"), std::string::npos);
    EXPECT_FALSE(wxFileName::FileExists(file + ".rest"));
}

// The thread refuses a package URL that curl would read as an option.
TEST_F(PackageDownloaderTest, UrlThatWouldBeAnOptionIsRefused)
{
    InstallFakeCurl("exec /usr/bin/curl \"$@\"");
    const wxString stolen = Root() + "/stolen";
    product.SetUrl("-o" + stolen);
    EXPECT_EQ(Download(), kDownloadStatusCurlNotStarted);
    EXPECT_EQ(CompletedStatus(), kDownloadStatusCurlNotStarted);
    EXPECT_FALSE(wxFileName::FileExists(stolen));
    EXPECT_EQ(ReadTextFile(Root() + "/curl-calls.txt").find("<-o"), std::string::npos);
    EXPECT_NE(LogText().find("Refused command line: the URL begins with \"-\""), std::string::npos);
}

// A definition fetch that brings no byte leaves no empty "config.xml" behind.
TEST_F(PackageDownloaderTest, EmptyDefinitionIsNotKept)
{
    Json::Value rule(Json::objectValue);
    rule["body"] = "";
    ASSERT_TRUE(service->SetRule(kConfigPath, rule));
    ASSERT_TRUE(WriteTextFile(folder + "/config.xml", "<modules>an older definition</modules>"));
    EXPECT_EQ(Download(), 0);
    EXPECT_TRUE(Holds(file, package));
    EXPECT_FALSE(wxFileName::FileExists(folder + "/config.xml"));
    EXPECT_NE(LogText().find("The package definition could not be fetched from"), std::string::npos);
}

// curl's exits 23 (the file cannot be written) and 35 (no secure connection) are logged
// with what they mean.
TEST_F(PackageDownloaderTest, WriteAndSecureConnectionFailuresAreLogged)
{
    for (const int code : {23, 35}) {
        SCOPED_TRACE(code);
        InstallFakeCurl("exit " + std::to_string(code));
        EXPECT_EQ(Download(), code);
        EXPECT_EQ(CompletedStatus(), code);
    }
    const std::string log = LogText();
    EXPECT_NE(log.find("(exit 23: the disk is full or the file cannot be written)"), std::string::npos);
    EXPECT_NE(
        log.find("could not make a secure connection for " + std::string(product.GetUrl().utf8_str()) + " (exit 35)"),
        std::string::npos);
}

// curl opens its output by name and, on a resume, appends to it: a link planted at the
// package file's or the definition's path must never lead curl to another file.
TEST_F(PackageDownloaderTest, ALinkPlantedAtThePackageOrDefinitionPathIsNeverWrittenThrough)
{
    const wxString definition = folder + "/config.xml";
    const std::string victimText = package.substr(0, static_cast<size_t>(kMiB));  // looks like a partial download
    const struct {
        const char* name;
        bool atPackage;  // else at config.xml
        bool dangling;   // the link leads nowhere
    } cases[] = {
        {"link at the package file to a partial download elsewhere", true, false},
        {"dangling link at the package file", true, true},
        {"link at the definition to a file elsewhere", false, false},
        {"dangling link at the definition", false, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(file.utf8_str());
        ::unlink(definition.utf8_str());
        ::unlink(GetDownloadInfoPath(product).utf8_str());
        const wxString target = Root() + wxString::Format("/outside/target-%d", ++n);
        ASSERT_TRUE(platform::MakeFolders(Root() + "/outside"));
        if (!c.dangling) {
            ASSERT_TRUE(WriteTextFile(target, victimText));
        }
        const wxString at = c.atPackage ? file : definition;
        ASSERT_EQ(::symlink(target.utf8_str(), at.utf8_str()), 0);
        // The stored digest says the file at the path is a part of this package: a resume.
        SetDownloadPreferenceForProduct(product, kDownloadInfoMd5, md5);

        EXPECT_EQ(Download(), 0);
        EXPECT_EQ(CompletedStatus(), 0);

        struct stat st {};
        ASSERT_EQ(::lstat(at.utf8_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << "the program's own file took the link's place";
        EXPECT_TRUE(Holds(file, package));
        EXPECT_TRUE(Holds(definition, kConfigText));
        if (c.dangling)
            EXPECT_NE(::lstat(target.utf8_str(), &st), 0) << "nothing was created where the link pointed";
        else
            EXPECT_TRUE(Holds(target, victimText)) << "the file behind the link is unchanged";
    }
}

// Every download stops at its bound: the package at its signed size (announced or not by the
// server), its definition at the definition reader's bound. The download ends with that
// cause, nothing larger than the bound is kept, and the server is capped so that a download
// without its bound could not write without end.
TEST_F(PackageDownloaderTest, DownloadsStopAtTheirBoundWithTheirCauseAndKeepNothingLarger)
{
    const int64_t signedSize = 3 * kMiB + 123;
    constexpr int64_t kEndless = 64 * kMiB;  // what the capped server sends at most
    // What may arrive before curl is ended: the sockets' buffers and one watch interval.
    constexpr int64_t kSlack = 16 * kMiB;
    const int64_t definitionBound = static_cast<int64_t>(XmlLoadLimits().maxFileBytes);
    struct Case {
        const char* name;
        int64_t servedSize;       // the package as served (the record says signedSize)
        Json::Value packageRule;  // for the package path
        Json::Value configRule;   // for the definition's path
        DownloadOutcome outcome;
        const char* boundedPath;  // whose answer is bounded
        int64_t bound;
    };
    auto rule = [](const char* key, Json::Int64 value) {
        Json::Value r(Json::objectValue);
        r[key] = value;
        return r;
    };
    auto noLength = [] {
        Json::Value r(Json::objectValue);
        r["no_length"] = true;
        return r;
    };
    const Json::Value none(Json::objectValue);
    const Case cases[] = {
        {"a normal download passes", signedSize, none, none, DownloadOutcome::Done, nullptr, 0},
        {"an endless package", signedSize, rule("endless", kEndless), none, DownloadOutcome::TooLarge, kPackagePath,
         signedSize},
        {"a package longer than its signed size, announced", signedSize + 4096, none, none, DownloadOutcome::TooLarge,
         kPackagePath, signedSize},
        {"a package longer than its signed size, not announced", 12 * kMiB, noLength(), none, DownloadOutcome::TooLarge,
         kPackagePath, signedSize},
        {"an endless definition", signedSize, none, rule("endless", kEndless), DownloadOutcome::TooLarge, kConfigPath,
         definitionBound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(service->ClearRules());
        ::unlink(file.utf8_str());
        ::unlink((folder + "/config.xml").utf8_str());
        SetPackage(signedSize);
        if (c.servedSize != signedSize) {
            ASSERT_TRUE(WriteTextFile(content + kPackagePath, PackageBytes(c.servedSize)));
        }
        Json::Value all(Json::objectValue);
        if (!c.packageRule.empty())
            all[kPackagePath] = c.packageRule;
        if (!c.configRule.empty())
            all[kConfigPath] = c.configRule;
        ASSERT_TRUE(service->SetRules(all));
        const size_t earlier = service->Requests().size();

        recorder.events.clear();
        Start();
        DownloadReport report;
        report.status = WaitForThread(120000);
        EXPECT_EQ(ClassifyDownload(report), c.outcome) << "status " << report.status;
        if (c.outcome == DownloadOutcome::Done) {
            EXPECT_TRUE(Holds(file, package));
            EXPECT_EQ(ReadTextFile(folder + "/config.xml"), kConfigText);
            continue;
        }
        const std::string bounded = c.boundedPath;
        EXPECT_FALSE(wxFileName::FileExists(bounded == kPackagePath ? file : folder + "/config.xml"))
            << "nothing larger than the bound is kept";
        ASSERT_TRUE(service->WaitForFinishedRequests(service->Requests().size(), 10000));
        const auto requests = service->Requests(bounded);
        ASSERT_FALSE(requests.empty());
        for (size_t i = 0; i < requests.size(); ++i) {
            if (requests[i].seq > static_cast<long long>(earlier)) {
                EXPECT_LE(requests[i].bytesSent, c.bound + kSlack) << "the download stopped near its bound";
            }
        }
        EXPECT_EQ(DownloadOutcomeName(ClassifyDownload(report)), std::string("too-large"));
    }
}
