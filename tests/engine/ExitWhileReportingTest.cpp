// The program's own exit while a usage report is still being posted: a report thread that
// ran on while the process destroyed its statics crashed about one exit in eight. The
// manager stand-in starts a report against a service that answers late and ends through
// the program's exit, again and again: it must end cleanly every time, without tearing
// down the statics under the running report, while an exit with no report in flight
// stays the ordinary one.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <json/value.h>
#include <json/writer.h>

#include "ChildProgram.h"
#include "ReleaseService.h"
#include "TestPaths.h"
#include "TestRoot.h"
#include "platform/Files.h"

namespace {

using zarnu::test::ChildProgram;
using zarnu::test::ReleaseService;
using zarnu::test::Root;
using zarnu::test::ToolDir;
using zarnu::test::WriteTextFile;

const std::string kReportPath = "/api/v1/analytics/vyx";
const std::string kTestReportPath = "/test/api/v1/analytics/vyx";
const std::string kTornDown = "statics destroyed";

class ExitWhileReportingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_service = std::make_unique<ReleaseService>(Root() + "/content");
        ASSERT_TRUE(m_service->IsRunning());
        // The answer comes long after the program has gone: the post is in flight at exit
        // (the stand-in waits for its curl).
        Json::Value late(Json::objectValue);
        late["method"] = "POST";
        late["delay_ms"] = 3000;
        late["body"] = "{}";
        ASSERT_TRUE(m_service->SetRule(kReportPath, late));
        ASSERT_TRUE(m_service->SetRule(kTestReportPath, late));
        Json::Value settings(Json::objectValue);
        settings["analyticsProductionUrl"] = std::string(m_service->Url(kReportPath).utf8_str());
        settings["analyticsTestUrl"] = std::string(m_service->Url(kTestReportPath).utf8_str());
        m_settings = Root() + "/settings.json";
        ASSERT_TRUE(WriteTextFile(m_settings, Json::writeString(Json::StreamWriterBuilder(), settings)));
        m_reports = Root() + "/reports";
        ASSERT_TRUE(platform::MakeFolders(m_reports));
    }

    // One run of the stand-in; its exit code, and its output in output.
    int Run(bool reporting, std::string& output)
    {
        std::vector<wxString> arguments = {ZARNU_MANAGER_PROGRAM_DRIVER, "report-and-exit", m_settings,
                                           ToolDir() + "/NurvInterface.dll", m_reports};
        if (!reporting)
            arguments.emplace_back("idle");
        ChildProgram program(arguments);
        if (!program.started)
            return ChildProgram::kNotEnded;
        const int code = program.Wait(30000);
        output = program.Output();
        return code;
    }

    std::unique_ptr<ReleaseService> m_service;
    wxString m_settings;
    wxString m_reports;
};

TEST_F(ExitWhileReportingTest, ExitWithAReportInFlightEndsCleanlyEveryTime)
{
    constexpr int kRuns = 8;
    for (int run = 0; run < kRuns; ++run) {
        SCOPED_TRACE(run);
        std::string output;
        // 4: no report started; 5: its curl never ran.
        ASSERT_EQ(Run(true, output), 0) << output;
        EXPECT_EQ(output.find(kTornDown), std::string::npos) << "the statics were destroyed under the running report";
    }
}

TEST_F(ExitWhileReportingTest, ExitWithoutAReportIsTheOrdinaryOne)
{
    std::string output;
    ASSERT_EQ(Run(false, output), 0) << output;
    EXPECT_NE(output.find(kTornDown), std::string::npos) << output;
}

}  // namespace
