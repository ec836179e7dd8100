#pragma once
// The whole manager as processes, for the tests that run it as a user would: the manager
// installed inside the root, the release content that offers its next version, and the
// job-management client's way of asking a running manager for a check. Shared by this
// folder's tests only.
#include <chrono>

#include <gtest/gtest.h>
#include <wx/dir.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>

#include "CloudConnector.h"
#include "PreferenceFiles.h"
#include "ProgramFolders.h"
#include "RegistryAccess.h"
#include "ReleaseService.h"
#include "StagedProgram.h"
#include "TestPaths.h"
#include "TestRoot.h"
#include "platform/Files.h"
#include "platform/Registry.h"

namespace selfupdatetest {

using zarnu::test::Root;
using zarnu::test::SourceDir;
using zarnu::test::StageDir;
using zarnu::test::WriteTextFile;

// The release content's packages that the self-update runs ask for.
const char* const kHotFolderPackagePath = "/pkg/HotFolderTool/HotFolderTool.exe";
const char* const kManagerPackagePath = "/pkg/ZarnuSoftwareManager/Zarnu Software Manager.exe";

// Copies a folder tree.
inline void CopyTree(const wxString& from, const wxString& to)
{
    ASSERT_TRUE(platform::MakeFolders(to));
    wxDir dir(from);
    ASSERT_TRUE(dir.IsOpened()) << from;
    wxString name;
    for (bool more = dir.GetFirst(&name); more; more = dir.GetNext(&name)) {
        const wxString source = from + "/" + name;
        if (wxFileName::DirExists(source)) {
            CopyTree(source, to + "/" + name);
        } else {
            ASSERT_TRUE(wxCopyFile(source, to + "/" + name, true)) << source;
        }
    }
}

// The manager 7.2.0.13 installed inside the root: the staged program tree with the manager
// as "Zarnu Software Manager.exe", its machine key (version, InstallPath), the tools the
// installers and probes call as the demo root has them, and the licence agreed before.
struct InstalledManager {
    wxString folder;
    wxString executable;
};

inline void InstallManagerInRoot(InstalledManager& installed)
{
    installed.folder = Root() + "/c/Program Files/Zarnu/Zarnu Software Manager";
    CopyTree(StageDir() + "/updater_lib", installed.folder + "/updater_lib");
    for (const char* file : {"libRUZAnalytics.so", "RUZSharedServices.dll", "logconfig.json", "settings.json"})
        if (wxFileName::FileExists(StageDir() + "/" + file)) {
            ASSERT_TRUE(wxCopyFile(StageDir() + "/" + file, installed.folder + "/" + file, true));
        }
    installed.executable = installed.folder + "/Zarnu Software Manager.exe";
    ASSERT_TRUE(wxCopyFile(StageDir() + "/Zarnu Software Manager", installed.executable, true));
    ASSERT_TRUE(
        wxFileName(installed.executable).SetPermissions(wxPOSIX_USER_READ | wxPOSIX_USER_WRITE | wxPOSIX_USER_EXECUTE));
    platform::RegKey key(GetHKLMRegistryPath(wxS("Brennholt\\Zarnu Software Manager")));
    ASSERT_TRUE(key.Create(true));
    ASSERT_TRUE(key.SetValue(wxS("version"), wxS("7.2.0.13")));
    ASSERT_TRUE(key.SetValue(wxS("InstallPath"), installed.folder));
    CopyTree(StageDir() + "/windows-tools", Root() + "/tools");
    CopyTree(StageDir() + "/platform-tools", Root() + "/tools");
    SetUpdatePreferences(wxS("acceptedEulaVersion"), wxS("2025.1"));
}

// The test release content: the demo's with the build's part in front of it (the newer
// manager, 7.3.0.1, offered).
inline void MakeReleaseContent(const wxString& content)
{
    CopyTree(SourceDir() + "/demo/release", content);
    wxRemoveFile(content + "/ProductMaster.xml");  // the build's template stands in for it
    CopyTree(StageDir() + "/demo-release", content);
}

// What the installed manager meets on the machine: the release service with that content in
// <root>/content (the library stand-in pointed at it) and the cloud connector service that the
// dependency installation installs, which a check of either version asks whether it answers.
inline wxString ReleaseContentIn(const wxString& content)
{
    MakeReleaseContent(content);
    return content;
}

struct ManagerServices {
    ManagerServices() : service(ReleaseContentIn(Root() + "/content"), Root() + "/service")
    {
        zarnu::test::PointNurvAt(service);
    }
    bool IsRunning() const { return service.IsRunning() && connector.IsRunning(); }

    zarnu::test::ReleaseService service;
    zarnu::test::CloudConnector connector;
};

// Asks a running manager for a check the way the job-management client does:
// "ipc_ruz_auto.sig" in the ipc folder (an idle manager checks and deletes the file). A
// check asked for while the dependencies are still being installed waits, so it is asked
// again, at most every two seconds.
class CheckAsker {
public:
    void AskForACheck()
    {
        const auto now = std::chrono::steady_clock::now();
        if (now - m_lastAsked < std::chrono::seconds(2))
            return;
        m_lastAsked = now;
        const wxString signal = GetUserDataFolder() + "/ipc/ipc_ruz_auto.sig";
        if (!wxFileName::DirExists(GetUserDataFolder() + "/ipc"))
            return;
        // A file the manager did not see (its watch had not begun) is made anew.
        if (wxFileName::FileExists(signal)) {
            wxLogNull quiet;
            wxRemoveFile(signal);
        }
        WriteTextFile(signal, "");
    }

private:
    std::chrono::steady_clock::time_point m_lastAsked;
};

}  // namespace selfupdatetest
