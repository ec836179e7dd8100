// The usage reports end to end: each report is built from the store, written to its
// file and posted by Debian's curl (behind "curl.exe") to the loopback release service,
// which keeps every body it received. The tests read the JSON that arrived, the headers
// the service saw, the files left behind and the count of posts in flight.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>
#include <wx/filename.h>

#include "Logger.h"
#include "NurvInterface.h"
#include "Product.h"
#include "ProgramFolders.h"
#include "ProgramSettings.h"
#include "ReleaseService.h"
#include "TestPaths.h"
#include "TestRoot.h"
#include "WEJDataReporter.h"
#include "platform/Facts.h"
#include "platform/Registry.h"
#include "ReportPosts.h"

using zarnu::test::ReadTextFile;
using zarnu::test::ReleaseService;
using zarnu::test::Root;
using zarnu::test::ServiceRequest;
using zarnu::test::ToolDir;
using zarnu::test::WriteTextFile;

namespace {

// Production report path. SetUp gives both paths the same accepted answer, so only the path shows
// which endpoint a report went to.
const std::string kReportPath = "/api/v1/analytics/vyx";
// Test endpoint path. The settings always carry it as analyticsTestUrl.
const std::string kTestEndpointPath = "/test/api/v1/analytics/vyx";
// "Basic " and 80 characters of Base64, as the deployment's value.
const std::string kAuthorization =
    "Basic dGVzdC11c2VyOnRlc3QtcGFzc3dvcmQtZm9yLXRoZS1sb29wYmFjay1hbmFseXRpY3Mtc2VydmljZS0w";

// Reads the current log whole, so tests can search it for substrings.
std::string LogText()
{
    return ReadTextFile(Logger::GetInstance().GetCurrentLogFilePath());
}

// An empty indentation makes the writer produce a single line. It is used both to write the
// records and settings files and to print reports in failure messages.
std::string ToJson(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

// strictMode makes the JsonCpp reader reject comments, duplicate keys and trailing text. A parse
// failure is a non-fatal EXPECT carrying the errors and the text, and the value that came back is
// still returned, so the calling test goes on.
Json::Value ParseStrict(const std::string& text)
{
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << errors << "\n" << text;
    return value;
}

// An ASSERT failing in this void helper returns from the helper only. The calling test carries on
// unless it checks for fatal failures.
void SetRegText(const wxString& keyPath, const wxString& name, const wxString& value)
{
    platform::RegKey key(keyPath);
    ASSERT_TRUE(key.Create(true));
    ASSERT_TRUE(key.SetValue(name, value));
}

// patchIsUpdate is false unless given.
InstallReportEntry Entry(const char* shortName, const char* key, const char* module, const char* version,
                         const char* status, bool patchIsUpdate = false)
{
    InstallReportEntry entry;
    entry.m_shortName = shortName;
    entry.m_packageKey = key;
    entry.m_moduleStandardName = module;
    entry.m_version = version;
    entry.m_status = status;
    entry.m_patchIsUpdate = patchIsUpdate;
    return entry;
}

// Times, sizes and percentage are fixed. Only the package folder, status and package list change
// from test to test.
DataReporter::DownloadDetails Details(const wxString& folder, const wxString& status, const wxString& packages)
{
    return {{"PKG_DIR", folder},
            {"startTime", "2024-05-01 10:00:00"},
            {"endTime", "2024-05-01 10:01:40"},
            {"totalDuration", "100"},
            {"totalSize", "2048"},
            {"downloadedSize", "1024"},
            {"percentComplete", "50"},
            {"statusCode", status},
            {"selectedPkgs", packages}};
}

class UsageReportsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The working folder is the application folder, whose tool folder holds the
        // monitor-details helper (each test its own, so its document is its own).
        app = Root() + "/app";
        // The tool folder inside the app folder gets a symlink to the shared monitor-details
        // helper. A document the helper writes next to it therefore belongs to this test's folder.
        ASSERT_TRUE(wxFileName::Mkdir(app + "/updater_lib/Win", wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL));
        ASSERT_EQ(
            ::symlink((ToolDir() + "/Glassweir.exe").utf8_str(), (app + "/updater_lib/Win/Glassweir.exe").utf8_str()),
            0);
        ASSERT_EQ(::chdir(app.utf8_str()), 0);

        // Environment 0 sends posts to the production URL. The non-production test shows that
        // environment 2 sends them to the test URL.
        SetNurvInterfacePathForTesting(ToolDir() + "/NurvInterface.dll");
        SetEnvironment(0);

        // Both report paths answer a POST with 200 and the JSON body that later appears in the log
        // as the reporting status.
        service = std::make_unique<ReleaseService>(Root() + "/content");
        ASSERT_TRUE(service->IsRunning());
        Json::Value answer;
        answer["method"] = "POST";
        answer["status"] = 200;
        answer["body"] = "{\"result\":\"accepted\"}";
        answer["content_type"] = "application/json";
        ASSERT_TRUE(service->SetRule(kReportPath, answer));
        ASSERT_TRUE(service->SetRule(kTestEndpointPath, answer));
        WriteSettings(std::string(service->Url(kReportPath).utf8_str()));

        // This static data appears at the top of every report. The nId holds an é in UTF-8 so the
        // file test can check how non-ASCII is written.
        DataReporter::SetStaticData("applicationId", "VYX_7.2.0.13");
        DataReporter::SetStaticData("instanceId", "0123456789abcdef0123456789abcdef");
        DataReporter::SetStaticData("nId", wxString::FromUTF8("NID-Caf\xC3\xA9"));
    }

    // Every test waits for its posts to end, so none is still running when the next test starts.
    void TearDown() override { EXPECT_TRUE(zarnu::test::WaitForReportPostsToEnd()); }

    // Written to records.json under the test root, where the library reads the environment.
    void SetEnvironment(int environment)
    {
        Json::Value records(Json::objectValue);
        records["environment"] = environment;
        ASSERT_TRUE(WriteTextFile(Root() + "/nurv/records.json", ToJson(records)));
    }

    // The settings hold the authorization header value, the production URL and the test endpoint's
    // URL. They are then registered as the program settings file.
    void WriteSettings(const std::string& productionUrl, const std::string& authorization = kAuthorization)
    {
        Json::Value settings(Json::objectValue);
        settings["analyticsBasicAuthorization"] = authorization;
        settings["analyticsProductionUrl"] = productionUrl;
        settings["analyticsTestUrl"] = std::string(service->Url(kTestEndpointPath).utf8_str());
        ASSERT_TRUE(WriteTextFile(Root() + "/settings.json", ToJson(settings)));
        SetProgramSettingsFileForTesting(Root() + "/settings.json");
    }

    // Posts that reached the report path, after all posts ended.
    std::vector<ServiceRequest> Arrived(size_t expected, const std::string& path = kReportPath)
    {
        // Waits first for the reporter's posts to end, then for the service to finish the expected
        // count, then takes the requests on the path. It returns them even when the count is
        // wrong, so callers must check the size before indexing.
        EXPECT_TRUE(zarnu::test::WaitForReportPostsToEnd());
        EXPECT_TRUE(service->WaitForFinishedRequests(expected));
        const std::vector<ServiceRequest> requests = service->Requests(path);
        EXPECT_EQ(requests.size(), expected);
        return requests;
    }

    Json::Value OnlyReport(const std::string& path = kReportPath)
    {
        // Gives a null value when nothing arrived, so callers fail on the comparison instead of
        // indexing an empty vector.
        const std::vector<ServiceRequest> requests = Arrived(1, path);
        return requests.empty() ? Json::Value() : ParseStrict(requests[0].Body());
    }

    // The application folder the process works in during each test.
    wxString app;
    std::unique_ptr<ReleaseService> service;
};

}  // namespace

TEST_F(UsageReportsTest, DownloadReportArrivesAsBuiltWithItsHeaders)
{
    const wxString folder = Root() + "/packages/tovik";
    ASSERT_TRUE(wxFileName::Mkdir(folder, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL));
    // The list " A :1.0 ,B:2.0\t,C,, D:" becomes " A" 1.0, "B" 2.0 and " D" with an empty version.
    // Trailing blanks of each part are cut and leading ones kept. "C" has no colon and the empty
    // part is skipped, so both are left out.
    DataReporter::DownloadDetails details = Details(folder, "", " A :1.0 ,B:2.0\t,C,, D:");
    // An empty percentComplete is sent as "0", and the empty statusCode inside downloadDetails is
    // sent as "0" as well. The report's own top-level statusCode is "1".
    details["percentComplete"] = "";
    DataReporter::SendDownloadDataToServer(details);

    const std::vector<ServiceRequest> requests = Arrived(1);
    ASSERT_EQ(requests.size(), 1u);
    const ServiceRequest& post = requests[0];
    EXPECT_EQ(post.method, "POST");
    EXPECT_EQ(post.Header("Authorization"), kAuthorization);
    EXPECT_EQ(post.Header("Content-Type"), "application/json");
    EXPECT_EQ(post.Header("Accept"), "application/json");

    const Json::Value report = ParseStrict(post.Body());
    // Members are compared as parsed JSON, so their order in the body does not matter here.
    const Json::Value expected = ParseStrict(R"J({
        "applicationId": "VYX_7.2.0.13", "instanceId": "0123456789abcdef0123456789abcdef",
        "nId": "NID-Caf\u00e9", "statusCode": "1",
        "downloadDetails": {
            "downloadedSize": "1024", "endTime": "2024-05-01 10:01:40", "percentComplete": "0",
            "startTime": "2024-05-01 10:00:00", "statusCode": "0", "totalDuration": "100", "totalSize": "2048",
            "packages": [{"name": " A", "version": "1.0"}, {"name": "B", "version": "2.0"}, {"name": " D", "version": ""}]
        }})J");
    EXPECT_EQ(report, expected) << post.Body();

    // The file stays in the package folder: plain ASCII, tab-indented, members by name.
    const std::string file = ReadTextFile(folder + "/jiv_tmp_download.json");
    EXPECT_EQ(ParseStrict(file), expected);
    EXPECT_NE(file.find("\"nId\" : \"NID-Caf\\u00e9\""), std::string::npos) << file;
    EXPECT_NE(file.find("\n\t\"applicationId\""), std::string::npos);
    EXPECT_LT(file.find("\"applicationId\""), file.find("\"downloadDetails\""));
    EXPECT_NE(file.back(), '\n');

    const std::string log = LogText();
    // The log shows the URL and the service's answer body.
    EXPECT_NE(log.find("Reporting URL:: " + std::string(service->Url(kReportPath).utf8_str())), std::string::npos);
    EXPECT_NE(log.find("Reporting Status:: {\"result\":\"accepted\"}"), std::string::npos);
    // The text searched for is the start of the encoded credentials, which must never reach the
    // log.
    EXPECT_EQ(log.find("dGVzdC11c2Vy"), std::string::npos);  // the authorization never shows
}

TEST_F(UsageReportsTest, DownloadReportWithoutPackageFolderGoesToTheUserDataFolder)
{
    // With an empty package folder the file goes to the user data folder. Status 18 passes through
    // as is, and an empty package list becomes an empty array.
    DataReporter::SendDownloadDataToServer(Details("", "18", ""));
    const Json::Value report = OnlyReport();
    EXPECT_EQ(report["downloadDetails"]["statusCode"], "18");
    EXPECT_TRUE(report["downloadDetails"]["packages"].isArray());
    EXPECT_EQ(report["downloadDetails"]["packages"].size(), 0u);
    EXPECT_EQ(ParseStrict(ReadTextFile(GetUserDataFolder() + "/jiv_tmp_download.json")), report);
}

TEST_F(UsageReportsTest, InstallationReportCarriesApplicationsPlatformAndPreferences)
{
    // The installed list is the tovik 4.1, tovikSP 1.0 and bravo 2.0 entries. The trailing blank
    // after 2.0 and the empty last part both disappear in the expected applications.
    DataReporter::SetStaticData("installedStandaloneApps", "tovik:4.1,tovikSP:1.0,bravo:2.0 ,");
    DataReporter::SetStaticData("startAtLogin", "true");
    // "True" arrives as false, and only the exact "true" gives true.
    DataReporter::SetStaticData("showAllNotifications", "True");
    DataReporter::SetStaticData("sendUsageInformation", "false");
    DataReporter::SetStaticData("osLocale", "en_US");
    DataReporter::SetStaticData("osName", "Windows 10 Pro");
    DataReporter::SetStaticData("osProcessor", "Test CPU");
    DataReporter::SetStaticData("osType", "win64");
    DataReporter::SetStaticData("osVersion", "10.0");
    DataReporter::SetStaticData("defaultBrowser", "firefox.exe");
    DataReporter::SetStaticData("smartappcontrol", "Off");
    DataReporter::SetStaticData("screenResolution", "1920x1080");
    // Read through TOVIK's module name, TovikModule, and sent as its install_workflow.
    SetRegText("HKEY_LOCAL_MACHINE\\SOFTWARE\\JIV\\Package\\TovikModule", "update_workflow", "major");
    SetRegText("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Internet Explorer", "svcVersion", "11.1.19041.0");
    Json::Value monitors(Json::arrayValue);
    monitors.append(Json::Value(Json::objectValue));
    monitors[0]["name"] = "Panel";
    // This list arrives as monitorDetails in the report, with no screenResolution beside it in
    // misc.
    ASSERT_TRUE(platform::SetFact("monitors", monitors));

    const std::vector<InstallReportEntry> entries = {
        Entry("tovik", "TOVIK", "TovikModule", "4.2", "0"),
        Entry("tovik", "tovikSP", "TovikPatch", "4.2.1", "0", true),  // version already taken
        Entry("", "ignored", "Ignored", "1", "0"),
        Entry("delta", "delta", "DeltaModule", "1.0", "-1"),
    };
    // TOVIK matches tovik's installed 4.1 and is reported as an update. The entry with an empty
    // short name is skipped. tovikSP and delta are clean installs. Installed applications not
    // matched by any entry are listed after the entries with only name and installedVersion.
    DataReporter::SendInstallationDataToServer(entries);

    const Json::Value report = OnlyReport();
    const Json::Value expected = ParseStrict(R"J({
        "applicationId": "VYX_7.2.0.13", "instanceId": "0123456789abcdef0123456789abcdef",
        "nId": "NID-Caf\u00e9", "statusCode": "2",
        "preferences": [{"startAtLogin": true}, {"showAllNotifications": false}, {"sendUsageInformation": false}],
        "applications": [
            {"name": "TOVIK", "workflow": "update", "installedVersion": "4.1", "selectedVersion": "4.2",
             "statusCode": "0", "install_workflow": "major"},
            {"name": "tovikSP", "workflow": "clean_install", "selectedVersion": "4.2.1", "statusCode": "0"},
            {"name": "delta", "workflow": "clean_install", "selectedVersion": "1.0", "statusCode": "-1"},
            {"installedVersion": "2.0", "name": "bravo"},
            {"installedVersion": "1.0", "name": "tovikSP"}
        ],
        "platform": {
            "os": {"locale": "en_US", "name": "Windows 10 Pro", "processor": "Test CPU", "type": "win64",
                   "version": "10.0"},
            "misc": {"defaultBrowser": "firefox.exe", "smartappcontrol": "Off"},
            "monitorDetails": [{"name": "Panel"}],
            "systemBrowser": {"name": "Internet Explorer", "version": "11.1"}
        }})J");
    EXPECT_EQ(report, expected) << ToJson(report);
    // The helper's document is read once and removed.
    EXPECT_FALSE(wxFileExists(app + "/updater_lib/Win/monitorAnalyticsDetails.txt"));
    // GetUserDataSubFolder ends in a separator, since the file name is appended without one.
    EXPECT_EQ(ParseStrict(ReadTextFile(GetUserDataSubFolder("Analytics") + "jiv_tmp_install.json")), report);
}

TEST_F(UsageReportsTest, InstallationReportZarnuMemberFromTheQueryToolText)
{
    DataReporter::SetStaticData("zarnuCodebase", "11.0");
    DataReporter::SetStaticData("zarnuProductName", "Zarnu Demo");
    DataReporter::SetStaticData("zarnuOemName", "JIV");
    struct Case {
        const char* name;
        std::string details;
        // The report must carry no zarnu member.
        Json::Value expected;  // null: no zarnu member
    };
    // The text is read as a list of object members. A trailing comma is accepted, and codebase is
    // always replaced by zarnuCodebase. For an empty text, the member is built from the name and
    // oem static data. Text that cannot be read yields no member, and the report is still sent.
    const Case cases[] = {
        {"members ending with a comma",
         "\"name\": \"Zarnu Demo\",\"oem\": \"JIV\",\"ProductSiebelId\": \"5501\",\n"
         "\"finishers\":[{\"name\":\"Stapler\"}],\"codebase\": \"old\",",
         ParseStrict(R"J({"name": "Zarnu Demo", "oem": "JIV", "ProductSiebelId": "5501",
                         "finishers": [{"name": "Stapler"}], "codebase": "11.0"})J")},
        {"settings last, non-ASCII name",
         "\"name\": \"Zarnu \xC3\xA9\",\"ProductSiebelId\": \"1\",\n\"settings\": {\"jdf\":{\"enabled\": true}}",
         ParseStrict(R"J({"name": "Zarnu \u00e9", "ProductSiebelId": "1", "settings": {"jdf": {"enabled": true}},
                         "codebase": "11.0"})J")},
        {"crash trace", "\"name\": \"X\",panic: unexpected answer\ngoroutine 1 [running]:\n", Json::Value()},
        {"cut inside a text", "\"name\": \"Zarnu De", Json::Value()},
        {"not members", "Zarnu Demo JIV", Json::Value()},
        // Nested deeper than the reader allows: no member, and the report still goes.
        {"model name of 1,500 brackets", "\"name\": " + std::string(1500, '['), Json::Value()},
        {"closed nesting 5,000 deep", "\"name\": " + std::string(5000, '[') + std::string(5000, ']') + ",",
         Json::Value()},
        {"empty text", "", ParseStrict(R"J({"codebase": "11.0", "name": "Zarnu Demo", "oem": "JIV"})J")},
    };
    // Requests pile up across the cases, so the expected count grows by one each time and the
    // newest body is the last one.
    size_t posts = 0;
    for (const Case& c : cases) {
        DataReporter::SetStaticData("zarnuDetails", wxString::FromUTF8(c.details.c_str()));
        DataReporter::SendInstallationDataToServer({});
        const std::vector<ServiceRequest> requests = Arrived(++posts);
        ASSERT_EQ(requests.size(), posts) << c.name;
        const Json::Value report = ParseStrict(requests.back().Body());
        if (c.expected.isNull())
            EXPECT_FALSE(report["platform"].isMember("zarnu")) << c.name << ": " << ToJson(report);
        else
            EXPECT_EQ(report["platform"]["zarnu"], c.expected) << c.name << ": " << ToJson(report);
        // With no entries, the report has neither member.
        EXPECT_FALSE(report.isMember("applications")) << c.name;
        EXPECT_FALSE(report.isMember("preferences")) << c.name;
    }
}

TEST_F(UsageReportsTest, FirstInstallationReportTakesThePendingQueryToolText)
{
    // The query tool is a shell script that waits 0.3 s and then prints the members. The report is
    // requested before it has finished.
    ASSERT_TRUE(WriteTextFile(app + "/updater_lib/Win/Quastor.exe",
                              "#!/bin/sh\nsleep 0.3\nprintf '%s' '\"name\": \"Zarnu Demo\",\"oem\": \"JIV\",'\n"));
    DataReporter::SetStaticData("zarnuCodebase", "12.1");
    DataReporter::StartServerDetailsTask();
    // The report waits for the pending task, as the log line below shows, and then uses the
    // printed text.
    DataReporter::SendInstallationDataToServer({});

    const Json::Value report = OnlyReport();
    EXPECT_EQ(report["platform"]["zarnu"],
              ParseStrict(R"J({"name": "Zarnu Demo", "oem": "JIV", "codebase": "12.1"})J"));
    // The printed text is kept as the zarnuDetails static data, and nothing is left pending.
    EXPECT_EQ(DataReporter::GetStaticData("zarnuDetails"), "\"name\": \"Zarnu Demo\",\"oem\": \"JIV\",");
    EXPECT_FALSE(DataReporter::HasPendingServerDetails());
    EXPECT_NE(LogText().find("Checking if Zarnu data collection task finished..."), std::string::npos);
}

TEST_F(UsageReportsTest, MonitorDetailsThatAreMissingGiveTheScreenResolution)
{
    DataReporter::SetStaticData("screenResolution", "1280x720");
    struct Case {
        const char* name;
        std::string output;  // the helper's "output" switch; "absent": no helper at all
        bool screenResolution;
        Json::Value monitorDetails;  // when the member is there
    };
    // Without a helper, with no document or with an empty one, the report falls back to
    // screenResolution. A document that is present but unusable gives a monitorDetails member
    // holding null and no screenResolution. The "absent" case comes last because it deletes the
    // helper's link.
    const Case cases[] = {
        {"no document", "none", true, Json::Value()},
        {"empty document", "empty", true, Json::Value()},
        {"not JSON", "invalid", false, Json::Value()},
        {"object without the member", "no_member", false, Json::Value()},
        {"nested deeper than the reader allows", "deep", false, Json::Value()},
        {"larger than a helper document may be", "huge", false, Json::Value()},
        {"an array, no object", "array", false, Json::Value()},
        {"a number, no object", "number", false, Json::Value()},
        {"helper missing", "absent", true, Json::Value()},
    };
    size_t posts = 0;
    for (const Case& c : cases) {
        const wxString document = app + "/updater_lib/Win/monitorAnalyticsDetails.txt";
        // The previous case's document is removed, so each case sees only what its helper run
        // wrote.
        wxRemoveFile(document);
        Json::Value glassweir(Json::objectValue);
        glassweir["output"] = c.output;
        ASSERT_TRUE(platform::SetFact("glassweir", glassweir));
        if (c.output == "absent") {
            // Removes the symlink made in SetUp, so there is no helper to run.
            ASSERT_TRUE(wxRemoveFile(app + "/updater_lib/Win/Glassweir.exe"));
        }
        DataReporter::SendInstallationDataToServer({});
        const std::vector<ServiceRequest> requests = Arrived(++posts);
        ASSERT_EQ(requests.size(), posts);
        const Json::Value platformObject = ParseStrict(requests.back().Body())["platform"];
        EXPECT_EQ(platformObject["misc"].isMember("screenResolution"), c.screenResolution) << c.name;
        EXPECT_EQ(platformObject.isMember("monitorDetails"), !c.screenResolution) << c.name;
        EXPECT_EQ(platformObject["monitorDetails"], c.monitorDetails) << c.name;
        // No browser version is set in this test, so systemBrowser never appears.
        EXPECT_FALSE(platformObject.isMember("systemBrowser")) << c.name;
    }
    const std::string log = LogText();
    // The log names both files with backslash paths.
    EXPECT_NE(log.find("updater_lib\\Win\\Glassweir.exe failed to exeute"), std::string::npos);
    EXPECT_NE(log.find("updater_lib\\Win\\monitorAnalyticsDetails.txt failed to open"), std::string::npos);
}

TEST_F(UsageReportsTest, AHangingMonitorHelperIsEndedAtItsLimit)
{
    Json::Value glassweir(Json::objectValue);
    // The helper would wait a minute. The run limit of 300 ms ends it, and the report falls back
    // to screenResolution.
    glassweir["delay_ms"] = 60000;
    ASSERT_TRUE(platform::SetFact("glassweir", glassweir));
    DataReporter::SetMonitorDetailsRunLimitForTesting(300);
    DataReporter::SetStaticData("screenResolution", "800x600");
    DataReporter::SendInstallationDataToServer({});
    const Json::Value report = OnlyReport();
    EXPECT_EQ(report["platform"]["misc"]["screenResolution"], "800x600");
    EXPECT_NE(LogText().find("Glassweir.exe did not end within 300 ms"), std::string::npos);
}

TEST_F(UsageReportsTest, RuntimeRepairReport)
{
    // The status is sent as a JSON integer, including this negative value, and not as text. A
    // repair report has no top-level statusCode.
    DataReporter::SendVCRepairDataToServer("Microsoft Visual C++ 2015-2022 Redistributable (x64)", -1073741819);
    const Json::Value report = OnlyReport();
    const Json::Value expected = ParseStrict(R"J({
        "applicationId": "VYX_7.2.0.13", "instanceId": "0123456789abcdef0123456789abcdef", "nId": "NID-Caf\u00e9",
        "vcruntime_repair": {"name": "vcruntime",
                             "selectedVersion": "Microsoft Visual C++ 2015-2022 Redistributable (x64)",
                             "statusCode": -1073741819, "workflow": "repair"}})J");
    EXPECT_EQ(report, expected);
    EXPECT_TRUE(report["vcruntime_repair"]["statusCode"].isInt());
}

TEST_F(UsageReportsTest, ANonProductionEnvironmentPostsToTheTestEndpoint)
{
    // Environment 2 sends the report to the test endpoint, and the production path receives
    // nothing.
    SetEnvironment(2);
    DataReporter::SendVCRepairDataToServer("runtime", 0);
    EXPECT_EQ(OnlyReport(kTestEndpointPath)["vcruntime_repair"]["statusCode"], 0);
    EXPECT_TRUE(service->Requests(kReportPath).empty());
}

// While a post of one kind is still running (the service holds its answer), the next
// report of that kind goes to a file of its own, so neither post reads the other's text.
TEST_F(UsageReportsTest, PostsOfOneKindAtOnceBothArriveWhole)
{
    Json::Value slow;
    slow["method"] = "POST";
    // The service holds each answer for 800 ms, which keeps every post running while the others
    // are sent.
    slow["delay_ms"] = 800;
    slow["body"] = "ok";
    ASSERT_TRUE(service->SetRule(kReportPath, slow));
    const wxString folder = Root() + "/pkg";
    ASSERT_TRUE(wxFileName::Mkdir(folder, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL));

    constexpr int kReports = 6;
    std::vector<std::thread> senders;
    // Six threads each send a download report into the same folder. Sender i uses status i and (i
    // + 1) * 40 packages, from 40 up to 240.
    for (int i = 0; i < kReports; ++i) {
        senders.emplace_back([i, folder] {
            // Package lists of very different lengths: a file rewritten under a running
            // post would arrive cut or mixed.
            wxString packages;
            for (int n = 0; n < (i + 1) * 40; ++n)
                packages += wxString::Format("pkg%d_%d:%d.0,", i, n, n);
            DataReporter::SendDownloadDataToServer(Details(folder, wxString::Format("%d", i), packages));
        });
    }
    for (std::thread& sender : senders)
        sender.join();
    // After the senders have joined, the posts are still held by the delay, so reporting is still
    // in progress.
    EXPECT_TRUE(DataReporter::IsReportingInProgress());
    DataReporter::SendVCRepairDataToServer("a", 1);
    DataReporter::SendVCRepairDataToServer("b", 2);

    const std::vector<ServiceRequest> requests = Arrived(kReports + 2);
    std::set<std::string> downloads, repairs;
    for (const ServiceRequest& post : requests) {
        const Json::Value report = ParseStrict(post.Body());
        if (report.isMember("vcruntime_repair")) {
            repairs.insert(report["vcruntime_repair"]["selectedVersion"].asString());
            continue;
        }
        const std::string status = report["downloadDetails"]["statusCode"].asString();
        const Json::Value& packages = report["downloadDetails"]["packages"];
        // A whole report from sender i has exactly (i + 1) * 40 packages, each named with the
        // "pkg<i>_" prefix. A cut or mixed file fails one of the two checks.
        EXPECT_EQ(packages.size(), static_cast<unsigned>((std::stoi(status) + 1) * 40)) << status;
        for (const Json::Value& package : packages)
            EXPECT_EQ(package["name"].asString().rfind("pkg" + status + "_", 0), 0u) << status;
        downloads.insert(status);
    }
    // Each of the six download reports and both repair reports arrived exactly once.
    EXPECT_EQ(downloads, (std::set<std::string>{"0", "1", "2", "3", "4", "5"}));
    EXPECT_EQ(repairs, (std::set<std::string>{"a", "b"}));
    // Once the posts have ended the usual name is free again.
    EXPECT_EQ(DataReporter::AcquireReportFile(folder, "jiv_tmp_download.json"), folder + "/jiv_tmp_download.json");
}

// An answer to a post that never ends is cut at its bound: the post is ended with the cause
// in the log, nothing of the answer is kept, and the count and the file are given back.
TEST_F(UsageReportsTest, AnEndlessAnswerToAPostIsCutAtItsBound)
{
    // The service would send 1 GiB of answer. The log line below gives the bound as 1048576 bytes.
    constexpr Json::Int64 kEndless = Json::Int64(1024) * 1024 * 1024;
    Json::Value endless;
    endless["method"] = "POST";
    endless["endless"] = kEndless;
    ASSERT_TRUE(service->SetRule(kReportPath, endless));
    DataReporter::SendVCRepairDataToServer("x", 0);
    const std::vector<ServiceRequest> requests = Arrived(1);
    ASSERT_EQ(requests.size(), 1u);
    // Fewer bytes were sent than the answer's full length, so the post was ended early.
    EXPECT_LT(requests[0].bytesSent, kEndless) << "the post was not ended";
    EXPECT_FALSE(DataReporter::IsReportingInProgress());
    const std::string log = LogText();
    EXPECT_NE(log.find("The answer to the report post is longer than 1048576 bytes: the post was ended and its answer "
                       "dropped"),
              std::string::npos)
        << log;
    // The reporting status line stays empty.
    EXPECT_NE(log.find("Reporting Status:: \n"), std::string::npos) << "nothing of the answer is kept";
}

// A post that fails, or that is refused before curl runs, still lowers the count and
// gives its file back. Settings are read once per process, so each case is a test.
struct FailedPost {
    const char* name;
    // Empty means the service's production URL.
    std::string url;  // empty: the service's own endpoint
    // Written as the analyticsBasicAuthorization setting.
    std::string authorization;
};

void PrintTo(const FailedPost& post, std::ostream* out)
{
    *out << post.name;
}

class FailedPostTest : public UsageReportsTest, public ::testing::WithParamInterface<FailedPost> {};

TEST_P(FailedPostTest, LeavesNoCountBehind)
{
    const FailedPost& c = GetParam();
    // Each case writes its own settings before the only post of its test.
    WriteSettings(c.url.empty() ? std::string(service->Url(kReportPath).utf8_str()) : c.url, c.authorization);
    DataReporter::SendVCRepairDataToServer("x", 0);
    ASSERT_TRUE(zarnu::test::WaitForReportPostsToEnd());
    EXPECT_FALSE(DataReporter::IsReportingInProgress());
    // The install file name is free again, so the failed post gave it back.
    EXPECT_EQ(DataReporter::AcquireReportFile(GetUserDataSubFolder("Analytics"), "jiv_tmp_install.json"),
              GetUserDataSubFolder("Analytics") + "jiv_tmp_install.json");
    EXPECT_TRUE(service->Requests(kReportPath).empty());
    const std::string log = LogText();
    EXPECT_NE(log.find("Reporting Status:: "), std::string::npos);
    // Holds for every case. The quoted authorization must not let "-o /tmp/x" reach curl's command
    // line in the log.
    EXPECT_EQ(log.find("-o /tmp/x"), std::string::npos);
}

// Port 1 on loopback has nothing listening. "-o/tmp/x" is a URL that starts like a curl option.
// The last case puts quotes inside the authorization value.
INSTANTIATE_TEST_SUITE_P(UsageReports, FailedPostTest,
                         ::testing::Values(FailedPost{"NothingListens", "http://127.0.0.1:1/api/v1/analytics/vyx",
                                                      kAuthorization},
                                           FailedPost{"UrlThatWouldBeAnOption", "-o/tmp/x", kAuthorization},
                                           FailedPost{"AuthorizationWithAQuote", "", "Basic \" -o /tmp/x \""}),
                         [](const ::testing::TestParamInfo<FailedPost>& info) { return std::string(info.param.name); });

TEST_F(UsageReportsTest, AReportFileThatCannotBeWrittenIsNotPosted)
{
    // The folder does not exist, so the report file cannot be written and no post is started.
    DataReporter::SendDownloadDataToServer(Details(Root() + "/missing/folder", "0", "A:1"));
    EXPECT_FALSE(DataReporter::IsReportingInProgress());
    EXPECT_NE(LogText().find("ERROR: File open error in DataReporter::SendDownloadDataToServer()"), std::string::npos);
    // The held name was given back.
    EXPECT_EQ(DataReporter::AcquireReportFile(Root() + "/missing/folder", "jiv_tmp_download.json"),
              Root() + "/missing/folder/jiv_tmp_download.json");
    EXPECT_TRUE(service->Requests(kReportPath).empty());
}

TEST_F(UsageReportsTest, SystemBrowserNeedsTwoPartsOfTheExplorerVersion)
{
    struct Case {
        const char* version;
        const char* expected;  // null: no systemBrowser
    };
    // At least two dot-separated parts are needed, and only the first two are kept: "11.1.19041.0"
    // gives "11.1" and "9.11" stays "9.11". "11" and "" give no systemBrowser.
    const Case cases[] = {{"11.1.19041.0", "11.1"}, {"9.11", "9.11"}, {"11", nullptr}, {"", nullptr}};
    for (const Case& c : cases) {
        SetRegText("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Internet Explorer", "svcVersion", c.version);
        // BuildInstallationReport only builds the report, without writing a file or posting.
        const Json::Value platformObject = DataReporter::BuildInstallationReport({})["platform"];
        if (c.expected) {
            EXPECT_EQ(platformObject["systemBrowser"]["name"], "Internet Explorer") << c.version;
            EXPECT_EQ(platformObject["systemBrowser"]["version"], c.expected) << c.version;
        } else {
            EXPECT_FALSE(platformObject.isMember("systemBrowser")) << c.version;
        }
    }
    EXPECT_FALSE(DataReporter::IsReportingInProgress());  // building alone posts nothing
}
