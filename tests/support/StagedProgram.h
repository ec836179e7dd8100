#pragma once
// The program under test as it runs from its staged tree: its working folder, the tool
// libraries it loads from there, the tools its installers call, the loopback release
// service its release-service library asks, and where its reports go. Header only: the
// suites link the program's libraries, the support library does not.
#include <memory>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>
#include <json/value.h>
#include <wx/string.h>

#include "ConfigData.h"
#include "NurvInterface.h"
#include "NurvStandIn.h"
#include "PreferenceFiles.h"
#include "ProgramSettings.h"
#include "ReleaseService.h"
#include "TestPaths.h"
#include "TestRoot.h"
#include "WEJDataReporter.h"
#include "WindowsTools.h"
#include "platform/Files.h"
#include "platform/StandInTools.h"

namespace zarnu::test {

// The program's working folder is its executable's folder, the staged tree: the tool
// folder ("updater_lib/Win", "md5sum.exe" in it) is found relative to it.
inline void RunInStagedTree()
{
    ASSERT_EQ(::chdir(StageDir().utf8_str()), 0);
}

// The staged release-service library and the enciphered configuration beside it.
inline void UseStagedToolLibraries()
{
    SetNurvInterfacePathForTesting(ToolDir() + "/NurvInterface.dll");
    SetConfigDataFileForTesting(ToolDir() + "/CryptOpFile.txt");
}

// The Windows tools in the root's tools folder, and the platform tools (zarnu-reg, with
// which the demo installers set their values) on the children's PATH.
inline void InstallToolsForInstallers()
{
    ASSERT_TRUE(InstallWindowsTools());
    ASSERT_TRUE(platform::InstallStandInTools(StageDir() + "/platform-tools"));
}

// The release service over a content folder, the demo release content as it is shipped
// when none is given; the service's own files go into the root. The library stand-in asks
// it for the records.
inline void StartReleaseService(std::unique_ptr<ReleaseService>& service, const wxString& content = wxString())
{
    service = std::make_unique<ReleaseService>(content.empty() ? SourceDir() + "/demo/release" : content,
                                               Root() + "/service");
    ASSERT_TRUE(service->IsRunning());
    PointNurvAt(*service);
}

// Usage and installation reports go to the service as well: it answers a post to path
// with answer, and the program's settings name that address.
inline void SendReportsTo(ReleaseService& service, const std::string& path, const Json::Value& answer)
{
    ASSERT_TRUE(service.SetRule(path, answer));
    Json::Value settings(Json::objectValue);
    settings["analyticsProductionUrl"] = std::string(service.Url(path).utf8_str());
    ASSERT_TRUE(WriteTextFile(Root() + "/settings.json", ToJsonText(settings)));
    SetProgramSettingsFileForTesting(Root() + "/settings.json");
}

// The package base folder (with its resources folder) in the root, set in the
// preferences as the installers' base.
inline void MakePackageBase(wxString& base)
{
    base = Root() + "/pkgbase";
    ASSERT_TRUE(platform::MakeFolders(base + "/resources"));
    SetUpdatePreferences("PkgBaseLocation", base);
}

// A real installation against the demo release: the staged tree with the installers' tools
// and the tool libraries, the demo release service, reports posted to it at reportPath
// (answered with the JSON answerBody) under a fixed identity, and the package base.
inline void SetUpDemoInstallation(std::unique_ptr<ReleaseService>& service, wxString& packageBase,
                                  const std::string& reportPath, const std::string& answerBody)
{
    ASSERT_NO_FATAL_FAILURE(RunInStagedTree());
    ASSERT_NO_FATAL_FAILURE(InstallToolsForInstallers());
    UseStagedToolLibraries();
    ASSERT_NO_FATAL_FAILURE(StartReleaseService(service));
    Json::Value answer(Json::objectValue);
    answer["method"] = "POST";
    answer["status"] = 200;
    answer["body"] = answerBody;
    answer["content_type"] = "application/json";
    ASSERT_NO_FATAL_FAILURE(SendReportsTo(*service, reportPath, answer));
    DataReporter::SetStaticData("applicationId", "VYX_7.2.0.13");
    DataReporter::SetStaticData("instanceId", "0123456789abcdef0123456789abcdef");
    ASSERT_NO_FATAL_FAILURE(MakePackageBase(packageBase));
}

}  // namespace zarnu::test
