// The usage-report store: values, the facts collected at start, the installation id, the
// background run of the query tool (a small script standing in for Quastor.exe in a test
// application folder), the count of posts in flight and the report files in use.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include <json/value.h>
#include <wx/filename.h>
#include <wx/longlong.h>
#include <wx/variant.h>

#include "Logger.h"
#include "ModelTestHelpers.h"
#include "PreferenceFiles.h"
#include "ProgramSettings.h"
#include "SystemProbes.h"
#include "TestPaths.h"
#include "TestRoot.h"
#include "WEJDataReporter.h"
#include "WindowsTools.h"
#include "platform/Facts.h"
#include "platform/Journal.h"
#include "platform/Root.h"

using modeltest::SetRegText;
using zarnu::test::ReadTextFile;
using zarnu::test::Root;
using zarnu::test::ToolDir;
using zarnu::test::WriteTextFile;

namespace {

// Collecting the static data starts the system probes on a thread of their own; the
// program waits for them before it exits, and so does this test program, or the thread
// would still log while the process tears its objects down.
class SystemProbesEnd : public ::testing::Environment {
public:
    void TearDown() override { DataReporter::WaitForSystemProbes(); }
};
const ::testing::Environment* const kSystemProbesEnd = ::testing::AddGlobalTestEnvironment(new SystemProbesEnd);

std::string LogText()
{
    return ReadTextFile(Logger::GetInstance().GetCurrentLogFilePath());
}

std::string ShellQuoted(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The application folder of the test: the working folder, holding updater_lib/Win.
wxString AppFolder()
{
    return Root() + "/app";
}

void EnterAppFolder()
{
    ASSERT_TRUE(wxFileName::Mkdir(AppFolder() + "/updater_lib/Win", wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL));
    ASSERT_EQ(::chdir(AppFolder().utf8_str()), 0);
}

// A stand-in Quastor.exe: prints the texts and ends with the exit code; with a body it
// runs that shell text after printing.
void WriteFakeQuastor(const std::string& out, const std::string& err = std::string(), int exitCode = 0,
                      const std::string& body = std::string())
{
    std::string script = "#!/bin/sh\n";
    script += "printf '%s' " + ShellQuoted(out) + "\n";
    if (!err.empty())
        script += "printf '%s' " + ShellQuoted(err) + " >&2\n";
    script += body;
    script += "exit " + std::to_string(exitCode) + "\n";
    ASSERT_TRUE(WriteTextFile(AppFolder() + "/updater_lib/Win/Quastor.exe", script));
}

const std::string kQuastorOutput = "\"name\": \"Zarnu Demo\",\"oem\": \"JIV\",\"ProductSiebelId\": \"5501\",\n"
                                   "\"settings\": {\"jdf\":{\"enabled\": true}}";

}  // namespace

TEST(DataReporterStoreTest, ValuesAreStoredReplacedAndReadAsCopies)
{
    EXPECT_EQ(DataReporter::GetStaticData("neverSet"), "");
    DataReporter::SetStaticData("osLocale", "de_DE");
    DataReporter::SetStaticData("osLocale", "en_US");
    EXPECT_EQ(DataReporter::GetStaticData("osLocale"), "en_US");
    const wxString text = wxString::FromUTF8("caf\xC3\xA9:1.0,");
    DataReporter::SetStaticData("installedStandaloneApps", text);
    EXPECT_EQ(DataReporter::GetStaticData("installedStandaloneApps"), text);
    EXPECT_EQ(DataReporter::GetStaticData("OSLOCALE"), "");  // keys compare with case

    // Writers and readers on several threads at once.
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t, &mismatches] {
            const wxString key = wxString::Format("key%d", t % 3);
            for (int i = 0; i < 2000; ++i) {
                DataReporter::SetStaticData(key, wxString::Format("value-%d-%d", t, i));
                if (!DataReporter::GetStaticData(key).StartsWith("value-"))
                    ++mismatches;
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}

TEST(DataReporterStoreTest, AnyToJsonValueByVariantType)
{
    EXPECT_EQ(DataReporter::AnyToJsonValue(wxVariant(wxString("true"))), Json::Value("true"));
    EXPECT_EQ(DataReporter::AnyToJsonValue(wxVariant(true)), Json::Value(true));
    EXPECT_EQ(DataReporter::AnyToJsonValue(wxVariant(2.5)), Json::Value(2.5));
    EXPECT_EQ(DataReporter::AnyToJsonValue(wxVariant(-7L)), Json::Value(-7));
    EXPECT_EQ(DataReporter::AnyToJsonValue(wxVariant(0x100000005L)), Json::Value(5));  // low 32 bits
    EXPECT_EQ(DataReporter::AnyToJsonValue(wxVariant(wxLongLong(0x1FFFFFFFFLL))), Json::Value(-1));
    EXPECT_EQ(DataReporter::AnyToJsonValue(wxVariant(wxString::FromUTF8("Caf\xC3\xA9"))), Json::Value("Caf\xC3\xA9"));
    EXPECT_TRUE(DataReporter::AnyToJsonValue(wxVariant(wxULongLong(5))).isNull());
    EXPECT_TRUE(DataReporter::AnyToJsonValue(wxVariant()).isNull());
    EXPECT_NE(LogText().find("Unknown type: ulonglong"), std::string::npos);
}

namespace {

class InitDataReporterTest : public ::testing::Test {
protected:
    void SetUp() override { SetFennimeterPathForTesting(ToolDir() + "/Fennimeter.dll"); }

    static void LibraryAnswers(const char* uuid, const char* nid)
    {
        Json::Value fennimeter;
        fennimeter["uuid"] = uuid;
        fennimeter["nid"] = nid;
        ASSERT_TRUE(platform::SetFact("fennimeter", fennimeter));
    }
};

const char* const kLibraryUuid = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";

}  // namespace

TEST_F(InitDataReporterTest, StoredIdOf32CharactersIsKept)
{
    LibraryAnswers(kLibraryUuid, "NID-1");
    SetUpdatePreferences("UUID", "0123456789abcdef0123456789abcdef");
    DataReporter::IncrementReportsInFlight();
    DataReporter::InitDataReporter();
    EXPECT_EQ(DataReporter::GetStaticData("instanceId"), "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(GetUpdatePreference("UUID"), "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(DataReporter::GetStaticData("nId"), "NID-1");
    EXPECT_EQ(DataReporter::GetStaticData("applicationId"), "VYX_7.2.0.13");
    EXPECT_FALSE(DataReporter::IsReportingInProgress());  // the count starts at 0
    EXPECT_NE(LogText().find("UUID:: 0123456789abcdef0123456789abcdef"), std::string::npos);
}

TEST_F(InitDataReporterTest, OtherStoredIdsAreReplacedByTheLibrarys)
{
    LibraryAnswers(kLibraryUuid, "NID-2");
    for (const char* stored : {"0123456789abcdef0123456789abcde", "01234567-89ab-cdef-0123-456789abcdef", ""}) {
        SetUpdatePreferences("UUID", stored);
        DataReporter::InitDataReporter();
        EXPECT_EQ(DataReporter::GetStaticData("instanceId"), kLibraryUuid) << stored;
        EXPECT_EQ(GetUpdatePreference("UUID"), kLibraryUuid) << stored;
    }
}

TEST_F(InitDataReporterTest, WithoutTheLibraryTheIdIsEmptyAndWrittenBack)
{
    SetFennimeterPathForTesting(Root() + "/missing/Fennimeter.dll");
    SetUpdatePreferences("UUID", "short");
    DataReporter::InitDataReporter();
    EXPECT_EQ(DataReporter::GetStaticData("instanceId"), "");
    EXPECT_EQ(DataReporter::GetStaticData("nId"), "");
    const auto preferences = GetAllUpdatePreferences();
    ASSERT_EQ(preferences.count("UUID"), 1u);
    EXPECT_EQ(preferences.at("UUID"), "");
}

TEST(DataReporterStoreTest, ServerNameRuleFollowsTheBuild)
{
    struct Case {
        const char* description;
        const char* expected;
    };
    const Case cases[] = {
        {"Windows Server 2016 Datacenter (build 20348), 64-bit edition",
         "Windows Server 2022 Datacenter (build 20348), 64-bit edition"},
        {"Windows Server 2016 (build 17763), 64-bit edition", "Windows Server 2019 (build 17763), 64-bit edition"},
        {"Windows Server 2016 (build 17623)", "Windows Server 2019 (build 17623)"},
        {"Windows Server 2016 (build 17622)", "Windows Server 2016 (build 17622)"},
        {"Windows Server 2016 (build 14393), 64-bit edition", "Windows Server 2016 (build 14393), 64-bit edition"},
        {"Windows Server 2016 (build 0)", "Windows Server 2016 (build 0)"},
        {"Windows Server 2012 R2 (build 9600)", "Windows Server 2012 R2 (build 9600)"},
        {"Windows 10 (build 26100), 64-bit edition", "Windows 10 (build 26100), 64-bit edition"},
    };
    for (const Case& c : cases) {
        wxString description = c.description;
        ApplyWindowsServerNameRule(description);
        EXPECT_EQ(description, c.expected) << c.description;
    }
    EXPECT_NE(LogText().find("OsName is : Windows Server 2022 Datacenter"), std::string::npos);
    EXPECT_NE(LogText().find("Windows Server buildNumber : 0"), std::string::npos);

    // Without a build in the description the registry tells it, the native view first.
    wxString description = "Windows Server 2016";
    ApplyWindowsServerNameRule(description);
    EXPECT_EQ(description, "Windows Server 2016");
    EXPECT_NE(LogText().find("serverBuildVersionStr is Empty"), std::string::npos);
    SetRegText("HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion", "CurrentBuildNumber",
               "17763");
    ApplyWindowsServerNameRule(description);
    EXPECT_EQ(description, "Windows Server 2019");
    description = "Windows Server 2016";
    SetRegText("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion", "CurrentBuildNumber", "20348.1");
    ApplyWindowsServerNameRule(description);
    EXPECT_EQ(description, "Windows Server 2022");
}

TEST(DataReporterStoreTest, FactsOfAWorkstationWithoutPrintServer)
{
    ASSERT_TRUE(zarnu::test::InstallWindowsTools());
    ASSERT_TRUE(platform::SetFact("smart_app_control", 1));
    ASSERT_TRUE(platform::SetFact("processor_name", "Test CPU 3000"));
    ASSERT_TRUE(platform::SetFact("screen_width", 2560));
    ASSERT_TRUE(platform::SetFact("screen_height", 1440));
    DataReporter::CollectStaticData();
    EXPECT_EQ(DataReporter::GetStaticData("workstation"), "1");
    EXPECT_EQ(DataReporter::GetStaticData("osName"), "Windows 10 (build 19045), 64-bit edition");
    EXPECT_EQ(DataReporter::GetStaticData("osVersion"), "10.0");
    EXPECT_EQ(DataReporter::GetStaticData("osProcessor"), "Test CPU 3000");
    EXPECT_EQ(DataReporter::GetStaticData("osType"), "win64");
    EXPECT_EQ(DataReporter::GetStaticData("smartappcontrol"), "On");
    EXPECT_EQ(DataReporter::GetStaticData("screenResolution"), "2560x1440");
    for (const char* key : {"zarnuCodebase", "zarnuProductName", "zarnuOemName"})
        EXPECT_EQ(DataReporter::GetStaticData(key), "") << key;
    EXPECT_FALSE(DataReporter::HasPendingServerDetails());
    EXPECT_NE(LogText().find("Smart App Control value is: On"), std::string::npos);
}

// While the start-up holds background work back, the PowerShell probes wait for the
// release, or for the first read of one of their keys. (The processor name is asked once
// per process: later collections run only the other probe.)
TEST(DataReporterStoreTest, HeldProbesRunAtTheReleaseOrAtTheFirstReadOfTheirKeys)
{
    ASSERT_TRUE(zarnu::test::InstallWindowsTools());
    ASSERT_TRUE(platform::SetFact("smart_app_control", 1));
    ASSERT_TRUE(platform::SetFact("processor_name", "Test CPU 3000"));
    for (const bool release : {true, false}) {
        SCOPED_TRACE(release ? "released" : "read first");
        const size_t before = platform::ReadJournal("powershell").size();
        BackgroundWork::HoldStartupWork();
        DataReporter::CollectStaticData();
        EXPECT_EQ(DataReporter::GetStaticData("osType"), "win64") << "the other facts are there at once";
        EXPECT_EQ(platform::ReadJournal("powershell").size(), before) << "no probe before the release";
        if (release) {
            BackgroundWork::ReleaseStartupWork();
            DataReporter::WaitForSystemProbes();
            EXPECT_GT(platform::ReadJournal("powershell").size(), before);
        }
        EXPECT_EQ(DataReporter::GetStaticData("osProcessor"), "Test CPU 3000");
        EXPECT_EQ(DataReporter::GetStaticData("smartappcontrol"), "On");
        const size_t ran = platform::ReadJournal("powershell").size();
        EXPECT_GT(ran, before);
        BackgroundWork::ReleaseStartupWork();
        DataReporter::WaitForSystemProbes();
        EXPECT_EQ(platform::ReadJournal("powershell").size(), ran) << "the probes ran once";
    }
}

TEST(DataReporterStoreTest, FactsOfAServerEditionPrintServerStartTheQueryTool)
{
    ASSERT_TRUE(platform::SetFact("windows_edition", "server"));
    ASSERT_TRUE(platform::SetFact("os_description", "Windows Server 2016 Standard (build 17763), 64-bit edition"));
    SetRegText("HKEY_LOCAL_MACHINE\\SOFTWARE\\JIV\\SERVER", "CodebaseVersion", "11.0");
    SetRegText("HKEY_LOCAL_MACHINE\\SOFTWARE\\JIV\\SERVER", "ProgramPath", "C:\\Zarnu");
    ASSERT_TRUE(WriteTextFile(platform::NativePath("C:\\Zarnu\\server\\dev0\\English\\zarnu.ppd"),
                              "*Manufacturer: \"JIV\"\n*ModelName: \"Zarnu Demo\"\n"));
    EnterAppFolder();
    WriteFakeQuastor(kQuastorOutput);

    DataReporter::CollectStaticData();
    EXPECT_EQ(DataReporter::GetStaticData("workstation"), "0");
    EXPECT_EQ(DataReporter::GetStaticData("osName"), "Windows Server 2019 Standard (build 17763), 64-bit edition");
    EXPECT_EQ(DataReporter::GetStaticData("zarnuCodebase"), "11.0");
    EXPECT_EQ(DataReporter::GetStaticData("zarnuProductName"), "Zarnu Demo");
    EXPECT_EQ(DataReporter::GetStaticData("zarnuOemName"), "JIV");

    ASSERT_TRUE(DataReporter::HasPendingServerDetails());
    wxString text;
    ASSERT_TRUE(DataReporter::TakeServerDetails(text, 20000));
    EXPECT_EQ(text, kQuastorOutput);
    EXPECT_FALSE(DataReporter::HasPendingServerDetails());  // taken once
    EXPECT_FALSE(DataReporter::TakeServerDetails(text, 0));
    EXPECT_NE(LogText().find("Will retrieve Zarnu information from zarnu_reporting_tool."), std::string::npos);
}

TEST(DataReporterStoreTest, QueryToolOutputAsItPrintedIt)
{
    EnterAppFolder();
    struct Case {
        const char* name;
        std::string out, err;
        int exitCode;
        std::string expected;
    };
    const Case cases[] = {
        {"members", kQuastorOutput, "", 0, kQuastorOutput},
        {"error report after members", "\"name\": \"X\",", "panic: unexpected answer\n", 2,
         "\"name\": \"X\",panic: unexpected answer\n"},
        {"nothing printed", "", "", 0, ""},
        {"non-ASCII", "\"name\": \"Zarnu \xC3\xA9\",", "", 0, "\"name\": \"Zarnu \xC3\xA9\","},
    };
    for (const Case& c : cases) {
        WriteFakeQuastor(c.out, c.err, c.exitCode);
        EXPECT_EQ(GetServerDetailsFromZarnuReportingTool(), wxString::FromUTF8(c.expected)) << c.name;
    }
    // A tool that is not there gives an empty text.
    ASSERT_TRUE(wxRemoveFile(AppFolder() + "/updater_lib/Win/Quastor.exe"));
    EXPECT_EQ(GetServerDetailsFromZarnuReportingTool(), "");
}

TEST(DataReporterStoreTest, QueryToolThatHangsIsEndedAtTheLimit)
{
    EnterAppFolder();
    DataReporter::SetQueryToolRunLimitForTesting(500);
    const wxString pidFile = Root() + "/quastor.pid";
    struct Case {
        const char* name;
        std::string body;
    };
    const Case cases[] = {
        {"never ends", "echo $$ > '" + std::string(pidFile.utf8_str()) + "'\nexec sleep 60\n"},
        {"closes its output and stays",
         "echo $$ > '" + std::string(pidFile.utf8_str()) + "'\nexec >/dev/null 2>&1\nexec sleep 60\n"},
    };
    for (const Case& c : cases) {
        wxRemoveFile(pidFile);
        WriteFakeQuastor("\"name\": \"half", "", 0, c.body);
        EXPECT_EQ(GetServerDetailsFromZarnuReportingTool(), "") << c.name;
        const int pid = std::atoi(ReadTextFile(pidFile).c_str());
        ASSERT_GT(pid, 0) << c.name;
        EXPECT_NE(::kill(pid, 0), 0) << c.name;  // ended and reaped
        EXPECT_EQ(errno, ESRCH) << c.name;
    }
    EXPECT_NE(LogText().find("Quastor.exe did not end within 500 ms and was ended"), std::string::npos);
}

TEST(DataReporterStoreTest, PendingTextWaitsAreLimitedAndTheTextStaysForALaterReport)
{
    EnterAppFolder();
    DataReporter::SetQueryToolRunLimitForTesting(1500);
    WriteFakeQuastor("", "", 0, "exec sleep 60\n");
    DataReporter::StartServerDetailsTask();
    wxString text = "unchanged";
    EXPECT_FALSE(DataReporter::TakeServerDetails(text, 50));  // the run is still going
    EXPECT_EQ(text, "unchanged");
    EXPECT_TRUE(DataReporter::HasPendingServerDetails());
    EXPECT_NE(LogText().find("Zarnu data collection task did not finish within 50 ms"), std::string::npos);
    // The run's own limit ends it; a later report takes the (empty) text.
    EXPECT_TRUE(DataReporter::TakeServerDetails(text, 20000));
    EXPECT_EQ(text, "");
    EXPECT_FALSE(DataReporter::HasPendingServerDetails());
}

TEST(DataReporterStoreTest, ANewStartDropsTheEarlierPendingText)
{
    EnterAppFolder();
    WriteFakeQuastor("\"name\": \"first\",");
    DataReporter::StartServerDetailsTask();
    WriteFakeQuastor("\"name\": \"second\",");
    DataReporter::StartServerDetailsTask();
    wxString text;
    ASSERT_TRUE(DataReporter::TakeServerDetails(text, 20000));
    EXPECT_EQ(text, "\"name\": \"second\",");
    EXPECT_FALSE(DataReporter::HasPendingServerDetails());
}

TEST(DataReporterStoreTest, PostsInFlightAreCountedUnderOneLock)
{
    EXPECT_FALSE(DataReporter::IsReportingInProgress());
    DataReporter::IncrementReportsInFlight();
    DataReporter::IncrementReportsInFlight();
    EXPECT_TRUE(DataReporter::IsReportingInProgress());
    EXPECT_EQ(DataReporter::GetReportsInFlight(), 2);
    DataReporter::DecrementReportsInFlight();
    DataReporter::DecrementReportsInFlight();
    EXPECT_FALSE(DataReporter::IsReportingInProgress());

    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 5000; ++i) {
                DataReporter::IncrementReportsInFlight();
                DataReporter::DecrementReportsInFlight();
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(DataReporter::GetReportsInFlight(), 0);
}

TEST(DataReporterStoreTest, ReportFilesInUseAreNeverHandedOutTwice)
{
    const wxString folder = Root() + "/Analytics";
    const wxString first = DataReporter::AcquireReportFile(folder, "jiv_tmp_install.json");
    EXPECT_EQ(first, folder + "/jiv_tmp_install.json");
    // While a post still reads it, the next report of the kind gets a file of its own.
    const wxString second = DataReporter::AcquireReportFile(folder + "/", "jiv_tmp_install.json");
    EXPECT_EQ(second, folder + "/jiv_tmp_install_2.json");
    EXPECT_EQ(DataReporter::AcquireReportFile(folder, "jiv_tmp_install.json"), folder + "/jiv_tmp_install_3.json");
    // Other kinds and folders are independent.
    EXPECT_EQ(DataReporter::AcquireReportFile(folder, "jiv_tmp_download.json"), folder + "/jiv_tmp_download.json");
    EXPECT_EQ(DataReporter::AcquireReportFile(Root() + "/pkg", "jiv_tmp_download.json"),
              Root() + "/pkg/jiv_tmp_download.json");
    EXPECT_EQ(DataReporter::AcquireReportFile(folder, "report"), folder + "/report");
    EXPECT_EQ(DataReporter::AcquireReportFile(folder, "report"), folder + "/report_2");

    DataReporter::ReleaseReportFile(first);
    EXPECT_EQ(DataReporter::AcquireReportFile(folder, "jiv_tmp_install.json"), first);
    DataReporter::ReleaseReportFile(second);
    EXPECT_EQ(DataReporter::AcquireReportFile(folder, "jiv_tmp_install.json"), second);

    // Posts starting on several threads at once each get a distinct file.
    std::vector<wxString> paths(16);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < paths.size(); ++i)
        threads.emplace_back([i, &paths, folder] { paths[i] = DataReporter::AcquireReportFile(folder, "many.json"); });
    for (auto& thread : threads)
        thread.join();
    std::set<wxString> distinct(paths.begin(), paths.end());
    EXPECT_EQ(distinct.size(), paths.size());
}

TEST(DataReporterStoreTest, AnalyticsEndpointSettings)
{
    SetProgramSettingsFileForTesting(Root() + "/settings.json");
    const wxString authorization = DataReporter::GetAnalyticsBasicAuthorization();
    EXPECT_TRUE(authorization.StartsWith("Basic "));
    EXPECT_EQ(authorization.length(), 86u);
    EXPECT_TRUE(DataReporter::GetAnalyticsProductionUrl().StartsWith("https://"));
    EXPECT_TRUE(DataReporter::GetAnalyticsProductionUrl().EndsWith("/api/v1/analytics/vyx"));
    EXPECT_TRUE(DataReporter::GetAnalyticsTestUrl().EndsWith("/api/v1/analytics/vyx"));
    EXPECT_NE(DataReporter::GetAnalyticsTestUrl(), DataReporter::GetAnalyticsProductionUrl());
}

TEST(DataReporterStoreTest, AnalyticsEndpointSettingsComeFromTheSettingsFile)
{
    ASSERT_TRUE(WriteTextFile(Root() + "/settings.json",
                              R"({"analyticsBasicAuthorization": "Basic c2VjcmV0", )"
                              R"("analyticsProductionUrl": "https://127.0.0.1:9/api/v1/analytics/vyx"})"));
    SetProgramSettingsFileForTesting(Root() + "/settings.json");
    EXPECT_EQ(DataReporter::GetAnalyticsBasicAuthorization(), "Basic c2VjcmV0");
    EXPECT_EQ(DataReporter::GetAnalyticsProductionUrl(), "https://127.0.0.1:9/api/v1/analytics/vyx");
    EXPECT_TRUE(DataReporter::GetAnalyticsTestUrl().StartsWith("https://"));
    EXPECT_EQ(LogText().find("c2VjcmV0"), std::string::npos);  // never logged
}
