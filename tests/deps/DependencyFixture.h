#pragma once
// The dependency packages against the demo release service on loopback: the release
// service's library stand-in answers from the demo records (or a variant of them written
// into the root), curl downloads the demo packages "ZarnuAppsCloudConnector" and
// "WebView2Runtime" from the service, and their installers run for real inside the test
// root, writing the registry keys the records read back.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>
#include <wx/event.h>
#include <wx/filename.h>
#include <wx/dir.h>

#include "ConfigData.h"
#include "GlobalUtils.h"
#include "NurvInterface.h"
#include "NurvStandIn.h"
#include "PreferenceFiles.h"
#include "ProgramSettings.h"
#include "RegistryText.h"
#include "ReleaseService.h"
#include "ReportPosts.h"
#include "StagedProgram.h"
#include "TestPaths.h"
#include "TestRoot.h"
#include "VYXDependencies.h"
#include "WEJDataReporter.h"
#include "WEJIds.h"
#include "WindowsTools.h"
#include "platform/Files.h"
#include "platform/Registry.h"
#include "platform/StandInTools.h"

namespace deps_test {

using platform::RegKey;
using zarnu::test::ReadTextFile;
using zarnu::test::ReleaseService;
using zarnu::test::Root;
using zarnu::test::RunEventLoopUntil;
using zarnu::test::SourceDir;
using zarnu::test::StageDir;
using zarnu::test::ToolDir;
using zarnu::test::WriteTextFile;

// What the demo packages' installers write (see demo/release/pkg/*/ and the records).
const wxString kConnectorVersionKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Brennholt\\ZarnuAppsCloudConnector";
const wxString kConnectorGuidKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
                                   "{3F6C2A1E-8B4D-4E7A-9C15-2D7E6B0A4F13}";
const wxString kConnectorCodeKey =
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\Installer\\Products\\E1A2C6F3D4B8A7E4C951D2E7B6A0F431";
const wxString kRuntimeVersionKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Brennholt\\WebView2";
const wxString kRuntimeGuidKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
                                 "{9B1D4E27-5C3A-4F68-A2E0-7D41C8B6F952}";
const wxString kRuntimeCodeKey =
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\Installer\\Products\\72E4D1B9A3C586F42A0ED7148C6B9F25";
const wxString kMicrosoftMachineKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\Clients\\"
                                      "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
const wxString kMicrosoftUserKey =
    "HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

const std::string kConnectorId = "10001423";
const std::string kRuntimeId = "10001424";
const std::string kConnectorPackagePath = "/pkg/ZarnuAppsCloudConnector/ZarnuAppsCloudConnector.exe";
const std::string kRuntimePackagePath = "/pkg/WebView2Runtime/WebView2Runtime.exe";
const std::string kReportPath = "/api/v1/analytics/vyx";

using zarnu::test::RegText;

inline void SetRegText(const wxString& key, const wxString& name, const wxString& value)
{
    RegKey k(key);
    ASSERT_TRUE(k.Create(true)) << key;
    ASSERT_TRUE(k.SetValue(name, value)) << key << " " << name;
}

inline void CreateKey(const wxString& key)
{
    ASSERT_TRUE(RegKey(key).Create(true)) << key;
}

// The log lines written so far in this process.
inline std::vector<std::string> LogLines()
{
    std::vector<std::string> lines;
    const wxString folder = GetUserDataSubFolder("Logs");
    wxArrayString files;
    wxDir::GetAllFiles(folder, &files, "*.log", wxDIR_FILES);
    for (const wxString& file : files) {
        std::istringstream in(ReadTextFile(file));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
    }
    return lines;
}

inline bool LogHas(const std::string& text)
{
    for (const std::string& line : LogLines())
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

// Keeps the ID_INSTALL_DEPENDENCIES events it receives, in place of the main window.
class DependencyEventRecorder : public wxEvtHandler {
public:
    DependencyEventRecorder() { Bind(wxEVT_THREAD, &DependencyEventRecorder::OnThreadEvent, this); }
    std::vector<int> results;  // int payload of each event
    int otherEvents = 0;

private:
    void OnThreadEvent(wxThreadEvent& event)
    {
        if (event.GetId() == ID_INSTALL_DEPENDENCIES)
            results.push_back(event.GetInt());
        else
            ++otherEvents;
    }
};

class DependencyFixture : public ::testing::Test {
public:
    void SetUp() override
    {
        // The program in its own folder, the demo release service; download and installation
        // reports go to the service as well.
        ASSERT_NO_FATAL_FAILURE(zarnu::test::SetUpDemoInstallation(service, packageBase, kReportPath, "{}"));
        VYXDependenciesImpl::SetEventTargetForTesting(&recorder);
    }

    void TearDown() override
    {
        // Nothing of a test may still run when its root goes.
        EXPECT_TRUE(RunEventLoopUntil([] { return !VYXDependenciesImpl::IsInstalling(); }, 60000));
        EXPECT_TRUE(zarnu::test::WaitForReportPostsToEnd());
        VYXDependenciesImpl::SetEventTargetForTesting(nullptr);
    }

    // Writes the demo records with the service's address into the root, after letting the
    // test change them (products by catalogue id).
    void UseRecords(const std::function<void(Json::Value& products)>& change)
    {
        std::string text = ReadTextFile(SourceDir() + "/demo/release/nurv/records.json.tmpl");
        const std::string token = "{{BASE_URL}}";
        const std::string base(service->BaseUrl().utf8_str());
        for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + base.size()))
            text.replace(at, token.size(), base);
        Json::Value records = zarnu::test::ParseJsonText(text);
        change(records["products"]);
        zarnu::test::WriteNurvRecords(records);
    }

    // Adds a module setting to a product's record.
    void AddSetting(const std::string& productId, const std::string& setting)
    {
        UseRecords([&](Json::Value& products) {
            Json::Value& record = products[productId][0];
            record["settings"] = record["settings"].asString() + ";" + setting;
        });
    }

    // The connector (or runtime) as its installer leaves it, optionally only in part.
    static void RegisterConnector(const wxString& version, bool guidKey = true, bool codeKey = true)
    {
        if (!version.empty())
            SetRegText(kConnectorVersionKey, "Version", version);
        if (guidKey)
            CreateKey(kConnectorGuidKey);
        if (codeKey)
            CreateKey(kConnectorCodeKey);
    }
    static void RegisterRuntime(const wxString& version)
    {
        SetRegText(kRuntimeVersionKey, "Version", version);
        CreateKey(kRuntimeGuidKey);
        CreateKey(kRuntimeCodeKey);
    }

    // Runs the whole installation and waits for its event.
    void InstallAndWait()
    {
        VYXDependenciesImpl::Install();
        ASSERT_TRUE(RunEventLoopUntil([&] { return !recorder.results.empty(); }, 90000));
        // No second event follows.
        zarnu::test::RunEventLoopFor(200);
    }

    // The catalogue ids the release-service library was asked for, in order.
    static std::vector<std::string> QueriedProducts()
    {
        std::vector<std::string> ids;
        for (const Json::Value& call : zarnu::test::NurvCalls("RetrieveUpdateInfoForProduct"))
            ids.push_back(call["product"].asString());
        return ids;
    }
    static bool Queried(const std::string& id)
    {
        for (const std::string& queried : QueriedProducts())
            if (queried == id)
                return true;
        return false;
    }

    // Sequence number of the first finished request for the path; -1 when none.
    long long FirstRequest(const std::string& path) const
    {
        for (const auto& request : service->Requests(path))
            return request.seq;
        return -1;
    }
    size_t RequestCount(const std::string& path) const { return service->Requests(path).size(); }

    std::unique_ptr<ReleaseService> service;
    wxString packageBase;
    DependencyEventRecorder recorder;
};

}  // namespace deps_test
