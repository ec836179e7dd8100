// The loopback release service, driven by Debian's curl as the program will drive it.
#include <gtest/gtest.h>

#include <json/value.h>

#include "ReleaseService.h"
#include "TestPaths.h"
#include "TestRoot.h"
#include "platform/Process.h"

using zarnu::test::ReleaseService;
using zarnu::test::Root;
using zarnu::test::WriteTextFile;

namespace {

struct CurlResult {
    int exitCode = -1;
    std::string output;
};

// Runs curl with the arguments (no shell), collecting what it prints.
CurlResult Curl(std::vector<wxString> arguments)
{
    // The program is named without a path, so whichever curl the process start finds by that name
    // is run.
    arguments.insert(arguments.begin(), "curl");
    CurlResult result;
    platform::ChildProcess child;
    // If the start fails, the result keeps exit code -1 and empty output.
    if (!platform::StartProcessArgs(arguments, child))
        return result;
    // All output is read until the child closes its end, and only then does the wait start. The
    // wait allows up to 30000 ms for the exit code.
    result.output = platform::ReadAllOutput(child.output);
    platform::CloseOutput(child.output);
    platform::WaitForProcess(child.pid, 30000, &result.exitCode);
    return result;
}

class ReleaseServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // content holds the served files and a template. secret.txt lies one level above it, as
        // the target of the path escape checks. The writes' results are not checked.
        content = Root() + "/content";
        WriteTextFile(content + "/ProductMaster.xml", "<products/>\n");
        WriteTextFile(content + "/pkg/data.bin", "0123456789");
        WriteTextFile(content + "/nurv/records.json.tmpl", "{\"url\": \"{{BASE_URL}}/ProductMaster.xml\"}");
        WriteTextFile(Root() + "/secret.txt", "outside the content folder");
        service = std::make_unique<ReleaseService>(content);
        ASSERT_TRUE(service->IsRunning());
    }

    wxString content;
    std::unique_ptr<ReleaseService> service;
};

}  // namespace

TEST_F(ReleaseServiceTest, ServesFilesOnLoopbackAndLogsEachRequest)
{
    EXPECT_TRUE(service->BaseUrl().StartsWith("http://127.0.0.1:"));
    // The body "<products/>\n" is 12 bytes, which must match the bytesSent that the log later
    // reports.
    const CurlResult got = Curl({"-s", "-H", "X-Probe: one", service->Url("/ProductMaster.xml")});
    EXPECT_EQ(got.exitCode, 0);
    EXPECT_EQ(got.output, "<products/>\n");

    // Only the status code is printed, because the body goes to /dev/null.
    const CurlResult missing = Curl({"-s", "-w", "%{http_code}", "-o", "/dev/null", service->Url("/none.xml")});
    EXPECT_EQ(missing.output, "404");

    // curl can exit before the service has recorded a request, so the test waits for two finished
    // requests before reading the log.
    ASSERT_TRUE(service->WaitForFinishedRequests(2));
    const auto requests = service->Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/ProductMaster.xml");
    // The header was sent as "X-Probe" and is looked up as "x-probe", so header names match
    // regardless of case.
    EXPECT_EQ(requests[0].Header("x-probe"), "one");
    EXPECT_EQ(requests[0].status, 200);
    EXPECT_EQ(requests[0].bytesSent, 12);
    EXPECT_EQ(requests[1].status, 404);
}

TEST_F(ReleaseServiceTest, AnswersByteRangesAndRefusesUnsatisfiableOnes)
{
    struct Case {
        const char* range;
        const char* status;
        const char* body;
    };
    // Ranges over the 10-byte "0123456789": 4- gives the last six bytes, 9- the last byte, 10-
    // starts past the end and gets 416 with no body, and -3 gives the last three bytes.
    const Case cases[] = {
        {"bytes=4-", "206", "456789"}, {"bytes=0-2", "206", "012"}, {"bytes=9-", "206", "9"},
        {"bytes=10-", "416", ""},      {"bytes=-3", "206", "789"},
    };
    for (const auto& c : cases) {
        const CurlResult got =
            Curl({"-s", "-H", wxString("Range: ") + c.range, "-w", " %{http_code}", service->Url("/pkg/data.bin")});
        EXPECT_EQ(got.output, std::string(c.body) + " " + c.status) << c.range;
    }
    // curl's own resume asks "bytes=N-" of a partial file.
    const wxString partial = Root() + "/partial.bin";
    // With a 4-byte partial file, curl asks for bytes=4-. The joined file must be the whole 10
    // bytes, and the last logged request must carry that range.
    WriteTextFile(partial, "0123");
    EXPECT_EQ(Curl({"-s", "-C", "-", "--output", partial, service->Url("/pkg/data.bin")}).exitCode, 0);
    EXPECT_EQ(zarnu::test::ReadTextFile(partial), "0123456789");
    EXPECT_EQ(service->Requests().back().range, "bytes=4-");
}

TEST_F(ReleaseServiceTest, RulesSetStatusRedirectsBodiesAndCountDown)
{
    // The rule is an array of one object: answer 503 for the next two requests, after which normal
    // serving resumes. Three requests therefore give 503, 503, 200.
    Json::Value failTwice(Json::arrayValue);
    failTwice.append(Json::Value(Json::objectValue));
    failTwice[0]["status"] = 503;
    failTwice[0]["times"] = 2;
    ASSERT_TRUE(service->SetRule("/ProductMaster.xml", failTwice));
    Json::Value redirect;
    redirect["redirect"] = "/pkg/data.bin";
    ASSERT_TRUE(service->SetRule("/old.bin", redirect));
    Json::Value wrong;
    wrong["body"] = "not the package";
    // The replacement body is served whole with status 200 even though the request asks for a
    // range from byte 3.
    wrong["ignore_range"] = true;
    ASSERT_TRUE(service->SetRule("/pkg/data.bin", wrong));

    std::string statuses;
    for (int i = 0; i < 3; ++i)
        statuses += Curl({"-s", "-o", "/dev/null", "-w", "%{http_code} ", service->Url("/ProductMaster.xml")}).output;
    EXPECT_EQ(statuses, "503 503 200 ");

    // Redirects are answered, not followed (curl is not told to follow them).
    const CurlResult moved = Curl({"-s", "-w", "%{http_code} %{redirect_url}", service->Url("/old.bin")});
    // The redirect target is reported as an absolute URL on the service's own base.
    EXPECT_EQ(moved.output, "302 " + std::string(service->Url("/pkg/data.bin").utf8_str()));

    const CurlResult replaced = Curl({"-s", "-r", "3-", "-w", " %{http_code}", service->Url("/pkg/data.bin")});
    EXPECT_EQ(replaced.output, "not the package 200");
}

TEST_F(ReleaseServiceTest, DropsTheConnectionMidBody)
{
    Json::Value drop;
    // After 4 bytes the connection is closed. curl reports a partial transfer, the file holds
    // those 4 bytes, and the log marks the request dropped with 4 bytes sent.
    drop["drop_after"] = 4;
    ASSERT_TRUE(service->SetRule("/pkg/data.bin", drop));
    const wxString target = Root() + "/dropped.bin";
    const CurlResult got = Curl({"-s", "--output", target, service->Url("/pkg/data.bin")});
    EXPECT_EQ(got.exitCode, 18);  // partial transfer
    EXPECT_EQ(zarnu::test::ReadTextFile(target), "0123");
    ASSERT_TRUE(service->WaitForFinishedRequests(1));
    EXPECT_TRUE(service->Requests()[0].dropped);
    EXPECT_EQ(service->Requests()[0].bytesSent, 4);
}

TEST_F(ReleaseServiceTest, SavesPostedBodies)
{
    const wxString report = Root() + "/report.json";
    WriteTextFile(report, "{\"event\":\"install\"}");
    // -d @file posts the file's contents. {"event":"install"} is 19 bytes, and that size and body
    // must appear in the log.
    const CurlResult got = Curl({"-s", "-H", "Content-Type: application/json", "-X", "POST", "-d", "@" + report,
                                 service->Url("/api/v1/analytics/vyx")});
    EXPECT_EQ(got.exitCode, 0);
    const auto posts = service->Requests("/api/v1/analytics/vyx");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].method, "POST");
    EXPECT_EQ(posts[0].Header("Content-Type"), "application/json");
    EXPECT_EQ(posts[0].bodySize, 19);
    EXPECT_EQ(posts[0].Body(), "{\"event\":\"install\"}");
}

TEST_F(ReleaseServiceTest, FillsTemplatesWithItsBaseUrlAndStaysInsideItsFolder)
{
    // Asking for records.json serves records.json.tmpl with {{BASE_URL}} replaced by the service's
    // base URL.
    const CurlResult records = Curl({"-s", service->Url("/nurv/records.json")});
    EXPECT_EQ(records.output, "{\"url\": \"" + std::string(service->Url("/ProductMaster.xml").utf8_str()) + "\"}");

    const CurlResult escape =
        Curl({"-s", "--path-as-is", "-o", "/dev/null", "-w", "%{http_code}", service->Url("/../secret.txt")});
    EXPECT_EQ(escape.output, "404");
    const CurlResult encoded =
        Curl({"-s", "-o", "/dev/null", "-w", "%{http_code}", service->Url("/%2e%2e/secret.txt")});
    EXPECT_EQ(encoded.output, "404");
}

TEST(ReleaseServiceFixture, StopsTheServiceAndReportsAFailedStart)
{
    const wxString content = Root() + "/content";
    WriteTextFile(content + "/a.txt", "a");
    wxString url;
    {
        ReleaseService service(content);
        ASSERT_TRUE(service.IsRunning());
        url = service.Url("/a.txt");
        // The service is stopped explicitly and then destroyed at the end of the scope. After
        // that, the saved URL gets "000", which curl prints when no HTTP answer arrives.
        service.Stop();
        EXPECT_FALSE(service.IsRunning());
    }
    EXPECT_EQ(Curl({"-s", "-o", "/dev/null", "-w", "%{http_code}", url}).output, "000");

    // A file given as the content folder must leave the service not running.
    ReleaseService notAFolder(Root() + "/content/a.txt");
    EXPECT_FALSE(notAFolder.IsRunning());
}
