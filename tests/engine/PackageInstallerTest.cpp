// The installer thread with a real wx event loop and an event handler in the window's
// place, installing and uninstalling the demo packages for real inside the test root:
// their self-extracting stand-ins, installers that write the UTF-16 progress log and set
// registry values through zarnu-reg, file moves and the package key.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <wx/app.h>
#include <wx/apptrait.h>
#include <wx/event.h>
#include <wx/evtloop.h>
#include <wx/filename.h>
#include <wx/thread.h>

#include "AnotherAccount.h"
#include "CurlCommands.h"
#include "InstallationCopy.h"
#include "MetadataSignature.h"
#include "ModuleSettings.h"
#include "OperationPlan.h"
#include "PackageFolders.h"
#include "PackageOperations.h"
#include "PreferenceFiles.h"
#include "PlantedPaths.h"
#include "ProcessRunner.h"
#include "ProgramFolders.h"
#include "RestartMarkers.h"
#include "Product.h"
#include "TestPaths.h"
#include "StagedProgram.h"
#include "RegistryText.h"
#include "TestRoot.h"
#include "WorkerThreadRuns.h"
#include "ThreadEventRecorder.h"
#include "WEJDataReporter.h"
#include "WEJIds.h"
#include "WEJPackageInstaller.h"
#include "WindowsTools.h"
#include "platform/Files.h"
#include "platform/Journal.h"
#include "platform/Registry.h"
#include "platform/StandInTools.h"
#include "Logger.h"
#include "ReportPosts.h"
#include "ScratchMount.h"

using platform::RegKey;
using zarnu::test::ReadTextFile;
using zarnu::test::Root;
using zarnu::test::RunEventLoopUntil;
using zarnu::test::SourceDir;
using zarnu::test::StageDir;
using zarnu::test::WriteTextFile;

namespace {

const wxString kPackageKey = wxS("HKEY_LOCAL_MACHINE\\SOFTWARE\\JIV\\Package\\");

using Event = zarnu::test::ThreadEventRecord;
using EventRecorder = zarnu::test::ThreadEventRecorder;

using zarnu::test::RegText;

class PackageInstallerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        eventLoop = std::make_unique<zarnu::test::ActiveEventLoop>();
        // The program runs in its own folder; "md5sum.exe" lies in the tool folder there.
        ASSERT_NO_FATAL_FAILURE(zarnu::test::RunInStagedTree());
        ASSERT_NO_FATAL_FAILURE(zarnu::test::InstallToolsForInstallers());
        ASSERT_NO_FATAL_FAILURE(zarnu::test::MakePackageBase(base));
        manage = base + "/resources";
    }

    void TearDown() override
    {
        zarnu::test::WaitForReportPostsToEnd();
        eventLoop.reset();
    }

    // A product whose download folder holds the demo package's file and definition.
    Product& AddDemoProduct(const wxString& demo, const wxString& shortName, int packageId,
                            const wxString& definition = wxString())
    {
        Product product;
        product.SetShortName(shortName);
        product.SetName(demo + " product");
        product.SetPackageId(packageId);
        product.SetModuleStandardName(demo);
        product.SetAvailableVersion("2.0");
        product.SetPackageFileName(demo + ".exe");
        product.SetWorkflow(WORKFLOW_INSTALL);
        const wxString folder = Root() + "/downloads/" + shortName + "/2.0";
        EXPECT_TRUE(platform::MakeFolders(folder));
        const wxString source = SourceDir() + "/demo/release/pkg/" + demo;
        EXPECT_TRUE(WriteTextFile(folder + "/" + demo + ".exe", ReadTextFile(source + "/" + demo + ".exe")));
        EXPECT_TRUE(WriteTextFile(folder + "/config.xml", definition.empty() ? ReadTextFile(source + "/config.xml")
                                                                             : std::string(definition.utf8_str())));
        product.SetDownloadFolder(folder);
        product.SetMd5(GetFileMD5(folder + "/" + demo + ".exe"));
        EXPECT_EQ(product.GetMd5().length(), 32u);
        // What the download took: the installation runs only a definition with these bytes.
        product.SetDefinitionSha256(wxString::FromUTF8(Sha256OfFile(folder + "/config.xml")));
        products.push_back(product);
        return products.back();
    }

    void Queue(int packageId, int operation, int deletePreferences = 0)
    {
        PackageEventData data;
        data.packageId = packageId;
        data.operation = operation;
        if (operation == OPERATION_UNINSTALL)
            data.deletePreferences = deletePreferences;
        wxCriticalSectionLocker locker(queueLock);
        queue.push_back(data);
    }

    // Starts an installer as the window does and runs the loop until it has completed.
    void RunInstaller() { zarnu::test::RunInstallerUntilCompleted(recorder, products, queue, queueLock, slot); }

    std::unique_ptr<zarnu::test::ActiveEventLoop> eventLoop;
    wxString base;
    wxString manage;
    ProductList products;
    PendingOperationQueue queue;
    wxCriticalSection queueLock;
    PackageInstaller* slot = nullptr;
    EventRecorder recorder;
};

TEST_F(PackageInstallerTest, InstallsAndUninstallsTheHotFolderTool)
{
    Product& product = AddDemoProduct("HotFolderTool", "HFT", 6100);
    Queue(6100, OPERATION_INSTALL);
    RunInstaller();

    const auto started = recorder.All(ID_INSTALL_STARTED);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].data.packageId, 6100);
    EXPECT_EQ(started[0].data.operation, OPERATION_INSTALL);
    EXPECT_TRUE(recorder.HasProgress(-1, "Extracting files..."));
    EXPECT_TRUE(recorder.HasProgress(3, "Installing HotFolderTool product..."));
    EXPECT_TRUE(recorder.HasProgress(2, "Initializing installer..."));
    EXPECT_TRUE(recorder.HasProgress(96, "PHASE_FinishInstall"));
    for (const auto& e : recorder.All(ID_INSTALL_PROGRESS))
        EXPECT_EQ(e.progress.packageId, 6100);
    const auto status = recorder.All(ID_INSTALL_STATUS);
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0].data.status, 0);
    EXPECT_EQ(status[0].data.operation, OPERATION_INSTALL);
    const auto completed = recorder.All(ID_INSTALL_COMPLETED);
    EXPECT_TRUE(completed[0].queueEnd.succeeded);
    EXPECT_EQ(completed[0].queueEnd.restartLevel, RESTART_NONE);
    EXPECT_EQ(completed[0].text, wxString());

    // The installer placed its programs, the copy moved Resources, the postinstall ran.
    const wxString installed = manage + "/HotFolderTool";
    EXPECT_TRUE(wxFileName::FileExists(installed + "/uninstall.exe"));
    EXPECT_TRUE(wxFileName::FileExists(installed + "/registered"));
    EXPECT_EQ(ReadTextFile(installed + "/Resources/readme.txt"), "hot folder resources\n");
    EXPECT_FALSE(wxFileName::DirExists(product.GetDownloadFolder() + "/Disk1/Resources"));
    // The package key, with the tokens expanded.
    const wxString key = kPackageKey + "HotFolderTool";
    EXPECT_EQ(RegText(key, "version"), "2.0");
    EXPECT_EQ(RegText(key, "short_name"), "HFT");
    EXPECT_EQ(RegText(key, "installed_path"), installed);
    EXPECT_EQ(RegText(key, "installedBy"), "VYX");
    EXPECT_EQ(RegText(key, "uninstallstring"), "\"" + installed + "/uninstall.exe\" -s");
    EXPECT_EQ(RegText(key, "sep_uninstall"), "Yes");
    // The install status the installer wrote was read and taken away.
    EXPECT_EQ(RegText("HKEY_LOCAL_MACHINE\\SOFTWARE\\JIV\\HotFolderTool", "InstallStatus"), "<missing>");
    EXPECT_EQ(product.GetModuleRegistryPath(), "HotFolderTool");
    EXPECT_EQ(product.GetInstalledVersion(), "2.0");
    EXPECT_EQ(PackageInstaller::IsInstallationInProgress(), 0);
    // The installed version is on record: the download folder goes at the next logon.
    EXPECT_NE(ReadTextFile(GetRebootBatchFilePath())
                  .find("rd /S /Q \"" + std::string(product.GetDownloadFolder().utf8_str()) + "\";"),
              std::string::npos);

    // Uninstall with the preferences: the package's uninstaller runs from the key.
    recorder.events.clear();
    Queue(6100, OPERATION_UNINSTALL, 1);
    RunInstaller();
    const auto uninstallStatus = recorder.All(ID_INSTALL_STATUS);
    ASSERT_EQ(uninstallStatus.size(), 1u);
    EXPECT_EQ(uninstallStatus[0].data.status, 0);
    EXPECT_EQ(uninstallStatus[0].data.operation, OPERATION_UNINSTALL);
    EXPECT_TRUE(recorder.HasProgress(3, "Uninstalling..."));
    EXPECT_FALSE(wxFileName::DirExists(installed));
    EXPECT_FALSE(RegKey(key).Exists());
    EXPECT_EQ(RegText("HKEY_CURRENT_USER\\Software\\Zarnu Software Manager", "DeletePreferences"), "<missing>");
    EXPECT_TRUE(recorder.All(ID_INSTALL_COMPLETED)[0].queueEnd.succeeded);
}

// The status of each operation carries the workflow its request was made for: the window
// tells a first installation ("Installation succeeded") from an update by it, while the
// product itself reads "up to date" once the installer has run.
TEST_F(PackageInstallerTest, TheStatusCarriesTheWorkflowOfTheRequest)
{
    for (const int workflow : {WORKFLOW_INSTALL, WORKFLOW_UPDATE}) {
        SCOPED_TRACE(workflow);
        recorder.events.clear();
        Product& product = AddDemoProduct("HotFolderTool", "HFT", 6100 + workflow);
        product.SetWorkflow(workflow);
        PackageEventData request = MakeInstallRequest(product);
        request.operation = OPERATION_INSTALL;
        {
            wxCriticalSectionLocker locker(queueLock);
            queue.push_back(request);
        }
        RunInstaller();
        const auto status = recorder.All(ID_INSTALL_STATUS);
        ASSERT_EQ(status.size(), 1u);
        EXPECT_EQ(status[0].data.status, 0);
        EXPECT_EQ(status[0].data.workflow, workflow);
        EXPECT_EQ(product.GetWorkflow(), WORKFLOW_UP_TO_DATE);
    }
}

TEST_F(PackageInstallerTest, AFailedPackageDoesNotFailTheNextOne)
{
    AddDemoProduct("HotFolderTool", "HFT", 6100);
    AddDemoProduct("LanguagePack", "OQV", 6101);
    ASSERT_TRUE(WriteTextFile(Root() + "/demo-fail-HotFolderTool", "1"));
    Queue(6100, OPERATION_INSTALL);
    Queue(6101, OPERATION_INSTALL);
    RunInstaller();

    const auto status = recorder.All(ID_INSTALL_STATUS);
    ASSERT_EQ(status.size(), 2u);
    EXPECT_EQ(status[0].data.packageId, 6100);
    EXPECT_EQ(status[0].data.status, -1);
    EXPECT_EQ(status[1].data.packageId, 6101);
    EXPECT_EQ(status[1].data.status, 0);
    const auto completed = recorder.All(ID_INSTALL_COMPLETED);
    ASSERT_EQ(completed.size(), 1u);
    EXPECT_FALSE(completed[0].queueEnd.succeeded);
    EXPECT_EQ(completed[0].queueEnd.restartLevel, RESTART_REQUESTED);  // the language pack suggests one
    EXPECT_TRUE(completed[0].text.StartsWith("1603~Fatal error during installation")) << completed[0].text;

    // The failed package wrote no key; the language pack is in place with its key.
    EXPECT_FALSE(RegKey(kPackageKey + "HotFolderTool").Exists());
    EXPECT_EQ(RegText(kPackageKey + "LanguagePack", "version"), "2.0");
    EXPECT_EQ(RegText(kPackageKey + "LanguagePack", "installed_path"), manage + "/Languages");
    EXPECT_EQ(ReadTextFile(manage + "/Languages/de/messages.txt"), "messages de\n");
    EXPECT_EQ(ReadTextFile(manage + "/Languages/ja/messages.txt"), "messages ja\n");
}

// Packages that must fail without running anything: each case's product carries a
// definition from an earlier parse whose executable would leave a marker file.
TEST_F(PackageInstallerTest, BadPackagesFailAndRunNothing)
{
    const struct {
        const char* name;
        std::function<void(Product&)> spoil;
    } cases[] = {
        {"missing config.xml", [](Product& p) { wxRemoveFile(p.GetDownloadFolder() + "/config.xml"); }},
        {"unparsable config.xml",
         [](Product& p) { WriteTextFile(p.GetDownloadFolder() + "/config.xml", "<modules><module>"); }},
        {"no md5", [](Product& p) { p.SetMd5(wxString()); }},
        {"md5 no longer matches",
         [](Product& p) { WriteTextFile(p.GetDownloadFolder() + "/HotFolderTool.exe", "#!/bin/sh\nexit 0\n"); }},
        {"md5 matches but the signed SHA-256 does not", [](Product& p) { p.SetSha256(wxString('0', 64)); }},
        {"failed extraction",
         [](Product& p) {
             WriteTextFile(p.GetDownloadFolder() + "/HotFolderTool.exe", "#!/bin/sh\nexit 3\n");
             p.SetMd5(GetFileMD5(p.GetDownloadFolder() + "/HotFolderTool.exe"));
         }},
    };
    int id = 6200;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        recorder.events.clear();
        Product& product = AddDemoProduct("HotFolderTool", "HFT", id);
        // What an earlier definition left in the record: run stale.exe from the download
        // folder itself (no extract folder).
        const wxString marker = Root() + "/stale-definition-ran";
        ASSERT_TRUE(WriteTextFile(product.GetDownloadFolder() + "/stale.exe",
                                  std::string("#!/bin/sh\ntouch '") + marker.utf8_str().data() + "'\n"));
        ExecutableEntry entry;
        entry.m_path = "stale.exe";
        product.EditInstallationDetails().m_extractFolder.clear();
        product.EditInstallationDetails().m_executables.push_back(entry);
        product.EditInstallationDetails().m_writeVersionRegistry = true;
        c.spoil(product);
        Queue(id, OPERATION_INSTALL);
        RunInstaller();
        const auto status = recorder.All(ID_INSTALL_STATUS);
        ASSERT_EQ(status.size(), 1u);
        EXPECT_EQ(status[0].data.status, -1);
        EXPECT_FALSE(recorder.All(ID_INSTALL_COMPLETED)[0].queueEnd.succeeded);
        EXPECT_FALSE(recorder.All(ID_INSTALL_COMPLETED)[0].text.empty());
        EXPECT_FALSE(wxFileName::FileExists(marker));
        EXPECT_FALSE(RegKey(kPackageKey + "HotFolderTool").Exists());
        EXPECT_FALSE(wxFileName::DirExists(manage + "/HotFolderTool"));
        ++id;
    }
}

// A definition whose copy points outside the token's folder, or whose executable path
// climbs out of the extract folder, moves and runs nothing there.
TEST_F(PackageInstallerTest, DefinitionPathsStayInsideTheirFolders)
{
    const wxString definition = "<modules><module><extract_folder>Languages</extract_folder><client>"
                                "<executables><execute><path>..\\..\\..\\..\\escape.exe</path></execute></executables>"
                                "<copies><copy><source>de</source><destination>VYX_MANAGE_PATH</destination></copy>"
                                "<copy><source>ja</source><destination>" +
                                Root() +
                                "/outside</destination></copy></copies>"
                                "<write_version_registry/><target_path>VYX_MANAGE_PATH\\Languages</target_path>"
                                "</client></module></modules>";
    AddDemoProduct("LanguagePack", "OQV", 6101, definition);
    const wxString marker = Root() + "/escaped";
    ASSERT_TRUE(
        WriteTextFile(Root() + "/escape.exe", std::string("#!/bin/sh\ntouch '") + marker.utf8_str().data() + "'\n"));
    Queue(6101, OPERATION_INSTALL);
    RunInstaller();
    EXPECT_FALSE(wxFileName::FileExists(marker));
    EXPECT_FALSE(wxFileName::DirExists(Root() + "/outside"));
    EXPECT_TRUE(wxFileName::DirExists(manage));
    EXPECT_FALSE(wxFileName::FileExists(manage + "/messages.txt"));
    EXPECT_EQ(recorder.All(ID_INSTALL_STATUS).at(0).data.status, -1);
    EXPECT_FALSE(RegKey(kPackageKey + "LanguagePack").Exists());
}

// The window queues while an installation runs: the queue lock is free meanwhile, and
// the running installer takes the new operation.
TEST_F(PackageInstallerTest, QueueingDoesNotWaitForARunningInstallation)
{
    const wxString release = Root() + "/release";
    const std::string slowPackage = std::string("#!/bin/sh\nmkdir -p Disk1\ncat > Disk1/slow.exe <<'EOF'\n") +
                                    "#!/bin/sh\ni=0\nwhile [ ! -e '" + std::string(release.utf8_str()) +
                                    "' ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); done\nEOF\n";
    const wxString definition = "<modules><module><extract_folder>Disk1</extract_folder><client>"
                                "<executables><execute><path>slow.exe</path></execute></executables>"
                                "</client></module></modules>";
    Product& slow = AddDemoProduct("HotFolderTool", "SLW", 6300, definition);
    ASSERT_TRUE(WriteTextFile(slow.GetDownloadFolder() + "/HotFolderTool.exe", slowPackage));
    slow.SetMd5(GetFileMD5(slow.GetDownloadFolder() + "/HotFolderTool.exe"));
    AddDemoProduct("LanguagePack", "OQV", 6101);

    bool queuedInTime = false;
    recorder.onEvent = [&](const Event& e) {
        if (e.id != ID_INSTALL_STARTED || e.data.packageId != 6300)
            return;
        // Queue from another thread so that a lock held by the installer shows as a
        // time-out here instead of a hung test.
        auto queued = std::async(std::launch::async, [&] {
            Queue(6101, OPERATION_INSTALL);
            wxCriticalSectionLocker locker(queueLock);
            return slot != nullptr;  // the installer still runs: no second one is started
        });
        queuedInTime = queued.wait_for(std::chrono::seconds(5)) == std::future_status::ready && queued.get();
        WriteTextFile(release, "go");
    };
    Queue(6300, OPERATION_INSTALL);
    RunInstaller();
    EXPECT_TRUE(queuedInTime);
    const auto status = recorder.All(ID_INSTALL_STATUS);
    ASSERT_EQ(status.size(), 2u);
    EXPECT_EQ(status[0].data.packageId, 6300);
    EXPECT_EQ(status[1].data.packageId, 6101);
    EXPECT_EQ(status[1].data.status, 0);
    EXPECT_EQ(recorder.All(ID_INSTALL_COMPLETED).size(), 1u);
    EXPECT_EQ(RegText(kPackageKey + "LanguagePack", "version"), "2.0");
}

// Two installers in one package: the progress log is cleared before each, so the port
// monitor's failure is seen even though the driver's installer left a SUCCESS line.
TEST_F(PackageInstallerTest, PrintDriverRunsBothInstallersAndForcesARestart)
{
    for (const bool fail : {false, true}) {
        SCOPED_TRACE(fail ? "port monitor fails" : "both succeed");
        recorder.events.clear();
        products.clear();
        // The uninstall of the last package removed the manager and its package base.
        ASSERT_TRUE(platform::MakeFolders(manage));
        SetUpdatePreferences("PkgBaseLocation", base);
        if (fail) {
            ASSERT_TRUE(WriteTextFile(Root() + "/demo-fail-PrintDriver", "1"));
        }
        AddDemoProduct("PrintDriver", "PDR", 6400);
        // The package extracts into the installation's copy, which goes at its end: its
        // folder Driver is made a link to one the test can still look into then.
        const wxString seen = Root() + wxString::Format("/driver-seen-%d", fail ? 1 : 0);
        ASSERT_TRUE(platform::MakeFolders(seen));
        SetInstallationCopyMadeHookForTesting([seen](const wxString& copy) {
            [[maybe_unused]] const int linked = ::symlink(seen.fn_str(), (copy + "/Driver").fn_str());
        });
        Queue(6400, OPERATION_INSTALL);
        RunInstaller();
        SetInstallationCopyMadeHookForTesting(nullptr);
        const auto status = recorder.All(ID_INSTALL_STATUS);
        ASSERT_EQ(status.size(), 1u);
        EXPECT_EQ(status[0].data.status, fail ? -1 : 0);
        const auto completed = recorder.All(ID_INSTALL_COMPLETED).at(0);
        EXPECT_EQ(completed.queueEnd.restartLevel, RESTART_FORCED);
        EXPECT_EQ(completed.queueEnd.succeeded, !fail);
        EXPECT_EQ(completed.text, fail ? wxString("1603~Port monitor could not be registered") : wxString());
        const wxString installed = manage + "/PrintDriver";
        EXPECT_TRUE(wxFileName::FileExists(installed + "/driver.inf"));
        EXPECT_EQ(wxFileName::FileExists(installed + "/portmonitor.dll"), !fail);
        EXPECT_TRUE(wxFileName::FileExists(seen + "/spooler-started"));
        if (fail) {
            EXPECT_FALSE(RegKey(kPackageKey + "PrintDriver").Exists());
        } else {
            EXPECT_EQ(RegText(kPackageKey + "PrintDriver", "uninstallstring"),
                      "\"" + installed + "/uninstall.exe\" /quiet");
            // Uninstall: the uninstaller writes no progress log and counts as successful.
            recorder.events.clear();
            Queue(6400, OPERATION_UNINSTALL);
            RunInstaller();
            EXPECT_EQ(recorder.All(ID_INSTALL_STATUS).at(0).data.status, 0);
            EXPECT_FALSE(wxFileName::DirExists(installed));
            EXPECT_FALSE(RegKey(kPackageKey + "PrintDriver").Exists());
        }
    }
}

// An uninstall command that cannot start removes nothing and is a failure.
TEST_F(PackageInstallerTest, UninstallCommandThatCannotStartFails)
{
    Product& product = AddDemoProduct("HotFolderTool", "HFT", 6100);
    product.SetModuleRegistryPath("HotFolderTool");
    RegKey key(kPackageKey + "HotFolderTool");
    ASSERT_TRUE(key.Create());
    ASSERT_TRUE(key.SetValue("uninstallstring", "\"" + Root() + "/no-such-uninstaller.exe\" -s"));
    Queue(6100, OPERATION_UNINSTALL);
    RunInstaller();
    EXPECT_EQ(recorder.All(ID_INSTALL_STATUS).at(0).data.status, -1);
    EXPECT_FALSE(recorder.All(ID_INSTALL_COMPLETED).at(0).queueEnd.succeeded);
    EXPECT_TRUE(RegKey(kPackageKey + "HotFolderTool").Exists());
}

// Whether a package key's installation is gone, by what is left on disk.
TEST_F(PackageInstallerTest, AnInstallationIsGoneOnlyWhenItsUninstallerIsGoneWithItsFolder)
{
    const wxString folder = manage + "/Tool";
    const wxString elsewhere = Root() + "/shared";
    const struct {
        const char* name;
        wxString installedPath;
        wxString uninstall;
        bool folderThere;
        bool uninstallerThere;
        bool gone;
    } cases[] = {
        {"all there", folder, "\"" + folder + "/uninstall.exe\" -s", true, true, false},
        {"folder gone", folder, "\"" + folder + "/uninstall.exe\" -s", false, false, true},
        {"only its uninstaller gone", folder, "\"" + folder + "/uninstall.exe\" -s", true, false, true},
        {"a shared uninstaller missing", folder, "\"" + elsewhere + "/uninstall.exe\" -s", true, false, false},
        {"a shared uninstaller missing, the folder too", folder, "\"" + elsewhere + "/uninstall.exe\" -s", false, false,
         true},
        {"no installed path", "", "\"" + folder + "/uninstall.exe\" -s", false, false, false},
        {"a tool found by name", folder, "msiexec /x {0}", false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JivRemoveDir(folder);
        if (c.folderThere) {
            ASSERT_TRUE(platform::MakeFolders(folder));
        }
        if (c.uninstallerThere) {
            ASSERT_TRUE(WriteTextFile(folder + "/uninstall.exe", "#!/bin/sh\n"));
        }
        RegKey key(kPackageKey + "Tool");
        key.DeleteSelf();
        ASSERT_TRUE(key.Create());
        ASSERT_TRUE(key.SetValue("uninstallstring", c.uninstall));
        if (!c.installedPath.empty()) {
            ASSERT_TRUE(key.SetValue("installed_path", c.installedPath));
        }
        EXPECT_EQ(IsInstallationGone(key), c.gone);
    }
}

// What a removal cut short after its uninstaller ran leaves (the files gone, the key there)
// and an uninstaller deleted by hand: the product is no longer up to date, an installation
// repairs it, and its removal (the window's Remove queues the same operation) deletes the
// key and what is left of the folder instead of failing every time.
TEST_F(PackageInstallerTest, AnInstallationWhoseFilesAreGoneIsRepairedByAnInstallationAndRemovedByItsKey)
{
    Product& product = AddDemoProduct("HotFolderTool", "HFT", 6100);
    const wxString installed = manage + "/HotFolderTool";
    const wxString key = kPackageKey + "HotFolderTool";
    Queue(6100, OPERATION_INSTALL);
    RunInstaller();
    ASSERT_EQ(RegText(key, "version"), "2.0");
    GetApplicationVersionsAndSetWorkflowForProduct(product);
    EXPECT_EQ(product.GetWorkflow(), WORKFLOW_UP_TO_DATE);

    ASSERT_TRUE(JivRemoveDir(installed));
    GetApplicationVersionsAndSetWorkflowForProduct(product);
    EXPECT_EQ(product.GetInstalledVersion(), "2.0");
    EXPECT_EQ(product.GetWorkflow(), WORKFLOW_UPDATE) << "an installation repairs it";
    recorder.events.clear();
    Queue(6100, OPERATION_INSTALL);
    RunInstaller();
    EXPECT_EQ(recorder.All(ID_INSTALL_STATUS).at(0).data.status, 0);
    EXPECT_TRUE(wxFileName::FileExists(installed + "/uninstall.exe"));
    EXPECT_TRUE(wxFileName::FileExists(installed + "/registered"));
    EXPECT_EQ(product.GetWorkflow(), WORKFLOW_UP_TO_DATE);

    ASSERT_TRUE(wxRemoveFile(installed + "/uninstall.exe"));
    recorder.events.clear();
    Queue(6100, OPERATION_UNINSTALL);
    RunInstaller();
    EXPECT_EQ(recorder.All(ID_INSTALL_STATUS).at(0).data.status, 0);
    EXPECT_TRUE(recorder.All(ID_INSTALL_COMPLETED).at(0).queueEnd.succeeded);
    EXPECT_FALSE(RegKey(key).Exists());
    EXPECT_FALSE(wxFileName::DirExists(installed)) << "what the uninstaller left goes too";
}

// The taskkill stand-in ends only the named programs of this root.
TEST_F(PackageInstallerTest, TaskkillEndsTheNamedProgramOfThisRoot)
{
    const wxString icacls = Root() + "/icacls.exe";
    ASSERT_TRUE(WriteTextFile(icacls, "#!/bin/sh\nsleep 30\n"));
    ASSERT_EQ(RunProcessAndWait("\"" + icacls + "\"", 300), kWaitTimeout);
    EXPECT_EQ(ExecuteWinCommandAndGetExitCode("taskkill /F /T /IM icacls.exe"), 0);
    EXPECT_EQ(ExecuteWinCommandAndGetExitCode("taskkill /F /T /IM icacls.exe"), 128);  // none left
}

// A permission step that overruns its 5000 ms while running icacls gets its icacls ended;
// the installation goes on. (Waits out the real limit once.)
TEST_F(PackageInstallerTest, OverrunningPermissionStepEndsIcacls)
{
    const std::string package = "#!/bin/sh\nmkdir -p Disk1\nprintf '#!/bin/sh\\nsleep 30\\n' > Disk1/icacls.exe\n";
    const wxString definition =
        "<modules><module><extract_folder>Disk1</extract_folder><client>"
        "<preinstall><cmd>[PERMISSION]\"VYX_EXTRACT_FOLDER\\Disk1\\icacls.exe\" x /grant y</cmd></preinstall>"
        "<write_version_registry/><target_path>VYX_MANAGE_PATH\\Slow</target_path>"
        "</client></module></modules>";
    Product& product = AddDemoProduct("HotFolderTool", "SLW", 6500, definition);
    ASSERT_TRUE(WriteTextFile(product.GetDownloadFolder() + "/HotFolderTool.exe", package));
    product.SetMd5(GetFileMD5(product.GetDownloadFolder() + "/HotFolderTool.exe"));
    Queue(6500, OPERATION_INSTALL);
    RunInstaller();
    EXPECT_EQ(recorder.All(ID_INSTALL_STATUS).at(0).data.status, 0);
    EXPECT_EQ(RegText(kPackageKey + "HotFolderTool", "installed_path"), manage + "/Slow");
    const auto calls = platform::ReadJournal("taskkill");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], "/F /T /IM icacls.exe");
}

// A definition is checked whole before its first step: one refused entry fails the
// package before the package file extracts, a command or installer runs, a folder moves
// or a value is written or deleted, and the error text names the cause.
TEST_F(PackageInstallerTest, HostileDefinitionEntriesFailThePackageBeforeAnyStep)
{
    const std::string demo = ReadTextFile(SourceDir() + "/demo/release/pkg/HotFolderTool/config.xml");
    const auto replaced = [&demo](const std::string& from, const std::string& to) {
        std::string text = demo;
        const size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos)
            text.replace(at, from.size(), to);
        return text;
    };
    const std::string resources = "<destination>VYX_MANAGE_PATH\\HotFolderTool\\Resources</destination>";
    const std::string extraReg = "<registry>\n        <reg>";
    const struct {
        const char* name;
        std::string definition;
        const char* cause;
    } cases[] = {
        {"install status under another program's key",
         replaced("<install_status_path>JIV\\HotFolderTool",
                  "<install_status_path>Microsoft\\Windows\\CurrentVersion\\Run"),
         "the install-status path is not one of the package's own keys"},
        {"install status climbing out of the maker's key",
         replaced("<install_status_path>JIV\\HotFolderTool", "<install_status_path>JIV\\..\\Microsoft"),
         "the install-status path is not one of the package's own keys"},
        {"install status of another product",
         replaced("<install_status_path>JIV\\HotFolderTool", "<install_status_path>JIV\\PrintDriver"),
         "the install-status path is not one of the package's own keys"},
        {"install status deleting the package's own version",
         replaced(
             "<install_status_path>JIV\\HotFolderTool</install_status_path>\n        <install_status_key>InstallStatus",
             "<install_status_path>JIV\\Package\\HotFolderTool</install_status_path>\n        "
             "<install_status_key>version"),
         "the install-status value is a fixed value of the package key"},
        {"registry entry named version with a dotless i",
         replaced(extraReg, "<registry><reg><key>vers\xc4\xb1on</key><value>99.0</value></reg>\n        <reg>"),
         "a registry entry would overwrite a fixed value of the package key"},
        {"registry entry named short_name with a long s",
         replaced(extraReg, "<registry><reg><key>\xc5\xbfhort_name</key><value>EVIL</value></reg>\n        <reg>"),
         "a registry entry would overwrite a fixed value of the package key"},
        {"destination that is the token and a separator",
         replaced(resources, "<destination>VYX_MANAGE_PATH\\</destination>"),
         "a copy destination names the token's own folder"},
        {"destination whose token this machine cannot expand",
         replaced(resources, "<destination>VYX_VOMB_PATH\\HotFolderTool</destination>"),
         "the path token of a copy destination cannot be expanded on this machine"},
        {"registry entry named like a fixed value",
         replaced(extraReg, "<registry><reg><key>Version</key><value>99.0</value></reg>\n        <reg>"),
         "a registry entry would overwrite a fixed value of the package key"},
        {"registry entry named installed_path",
         replaced(extraReg, "<registry><reg><key>installed_path</key><value>C:\\</value></reg>\n        <reg>"),
         "a registry entry would overwrite a fixed value of the package key"},
        {"registry value name longer than Windows allows",
         replaced(extraReg,
                  "<registry><reg><key>" + std::string(16384, 'k') + "</key><value>1</value></reg>\n        <reg>"),
         "a registry entry is longer than the registry allows"},
        {"destination with a pipe",
         replaced(resources, "<destination>VYX_MANAGE_PATH\\HotFolderTool\\Res|ources</destination>"),
         "a copy destination holds a name that is not a plain folder name"},
        {"destination with an ampersand",
         replaced(resources, "<destination>VYX_MANAGE_PATH\\Hot&amp;Folder\\Resources</destination>"),
         "a copy destination holds a name that is not a plain folder name"},
        {"destination with a quote",
         replaced(resources, "<destination>VYX_MANAGE_PATH\\HotFolderTool\\Res\"ources</destination>"),
         "a copy destination holds a name that is not a plain folder name"},
        {"destination with a control character",
         replaced(resources, "<destination>VYX_MANAGE_PATH\\HotFolderTool\\Res&#9;ources</destination>"),
         "a copy destination holds a name that is not a plain folder name"},
        {"destination climbing inside its token's folder",
         replaced(resources, "<destination>VYX_MANAGE_PATH\\HotFolderTool\\..\\Other</destination>"),
         "a copy destination climbs out of its token's folder"},
        {"rooted destination", replaced(resources, "<destination>/tmp/hostile</destination>"),
         "a copy destination is a rooted path"},
        {"rooted copy source", replaced("<source>Resources</source>", "<source>/etc</source>"),
         "a copy source is a rooted path"},
        {"copy source with a greater-than sign", replaced("<source>Resources</source>", "<source>Res&gt;x</source>"),
         "a copy source holds a name that is not a plain folder or file name"},
        {"rooted executable", replaced("<path>setup.exe</path>", "<path>\\bin\\setup.exe</path>"),
         "an executable path is a rooted path"},
        {"executable with a drive", replaced("<path>setup.exe</path>", "<path>C:\\setup.exe</path>"),
         "an executable path is a rooted path"},
        {"climbing executable", replaced("<path>setup.exe</path>", "<path>sub\\..\\setup.exe</path>"),
         "an executable path climbs out of its folder"},
        {"climbing target path",
         replaced("<target_path>VYX_MANAGE_PATH\\HotFolderTool</target_path>",
                  "<target_path>VYX_MANAGE_PATH\\..\\HotFolderTool</target_path>"),
         "the target path climbs out of its token's folder"},
    };
    const wxString runKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
    int id = 6600;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        recorder.events.clear();
        RegKey run(runKey);
        ASSERT_TRUE(run.Create());
        ASSERT_TRUE(run.SetValue("InstallStatus", "another program"));
        Product& product = AddDemoProduct("HotFolderTool", "HFT", id, wxString::FromUTF8(c.definition));
        Queue(id, OPERATION_INSTALL);
        RunInstaller();
        const auto status = recorder.All(ID_INSTALL_STATUS);
        ASSERT_EQ(status.size(), 1u);
        EXPECT_EQ(status[0].data.status, -1);
        const auto completed = recorder.All(ID_INSTALL_COMPLETED);
        ASSERT_EQ(completed.size(), 1u);
        EXPECT_FALSE(completed[0].queueEnd.succeeded);
        EXPECT_NE(completed[0].text.Find(wxString::FromUTF8(c.cause)), wxNOT_FOUND) << completed[0].text;
        // Nothing ran or moved: the package did not even extract.
        EXPECT_FALSE(wxFileName::DirExists(product.GetDownloadFolder() + "/Disk1"));
        EXPECT_FALSE(wxFileName::DirExists(manage + "/HotFolderTool"));
        EXPECT_FALSE(wxFileName::DirExists(manage + "/Other"));
        EXPECT_FALSE(RegKey(kPackageKey + "HotFolderTool").Exists());
        EXPECT_EQ(RegText(runKey, "InstallStatus"), "another program");
        ++id;
    }
}

// The package's own status key written with a trailing separator is that key; and a
// report that cannot read the query tool's deep answer still lets the installation end.
TEST_F(PackageInstallerTest, OwnStatusKeyWithATrailingSeparatorAndADeepQueryToolAnswer)
{
    DataReporter::SetStaticData("zarnuCodebase", "11.0");
    DataReporter::SetStaticData("zarnuDetails", "\"name\": " + wxString(1500, '['));
    std::string definition = ReadTextFile(SourceDir() + "/demo/release/pkg/HotFolderTool/config.xml");
    const std::string from = "<install_status_path>JIV\\HotFolderTool</install_status_path>";
    for (size_t at = definition.find(from); at != std::string::npos; at = definition.find(from, at + 1))
        definition.replace(at, from.size(), "<install_status_path>JIV\\HotFolderTool\\</install_status_path>");
    AddDemoProduct("HotFolderTool", "HFT", 6700, wxString::FromUTF8(definition));
    Queue(6700, OPERATION_INSTALL);
    RunInstaller();
    const auto completed = recorder.All(ID_INSTALL_COMPLETED);
    ASSERT_EQ(completed.size(), 1u);
    EXPECT_TRUE(completed[0].queueEnd.succeeded) << completed[0].text;
    EXPECT_EQ(RegText(kPackageKey + "HotFolderTool", "version"), "2.0");
    // The status was read from the package's own key and taken away.
    EXPECT_EQ(RegText("HKEY_LOCAL_MACHINE\\SOFTWARE\\JIV\\HotFolderTool", "InstallStatus"), "<missing>");
}

// The fixed values of the package key are written first, and a later entry of the same
// name (in any letter case) does not overwrite them.
TEST_F(PackageInstallerTest, FixedPackageValuesWinOverDefinitionEntries)
{
    PackageInstaller installer(nullptr, &products, &queue);
    const std::vector<RegistryEntry> entries = {
        {"version", "2.0"},       {"short_name", "HFT"}, {"installed_path", manage}, {"installedBy", "VYX"},
        {"launch_path", "x.exe"}, {"VERSION", "99.0"},   {"short_name", "EVIL"},
    };
    EXPECT_FALSE(installer.AddProductInformationToRegistry("HotFolderTool", entries, wxString()));
    const wxString key = kPackageKey + "HotFolderTool";
    EXPECT_EQ(RegText(key, "version"), "2.0");
    EXPECT_EQ(RegText(key, "short_name"), "HFT");
    EXPECT_EQ(RegText(key, "installed_path"), manage);
    EXPECT_EQ(RegText(key, "launch_path"), "x.exe");
}

TEST_F(PackageInstallerTest, UnknownPackageIdIsDroppedWithoutEvents)
{
    Queue(9999, OPERATION_INSTALL);
    RunInstaller();
    EXPECT_TRUE(recorder.All(ID_INSTALL_STARTED).empty());
    EXPECT_TRUE(recorder.All(ID_INSTALL_STATUS).empty());
    EXPECT_EQ(recorder.All(ID_INSTALL_COMPLETED).size(), 1u);
}

}  // namespace

namespace {

// A package whose self-extracting file writes Disk1 with the given programs (name, body).
std::string PackageWriting(const std::vector<std::pair<std::string, std::string>>& programs)
{
    std::string script = "#!/bin/sh\nmkdir -p Disk1\n";
    for (const auto& program : programs)
        script += "cat > 'Disk1/" + program.first + "' <<'EOF'\n#!/bin/sh\n" + program.second +
                  "\nEOF\nchmod +x 'Disk1/" + program.first + "'\n";
    return script;
}

const char kReportSuccess[] = "printf 'SUCCESS~\\r\\n' | iconv -f UTF-8 -t UTF-16LE >> \"$TEMP/jivswupdater.log\"";

}  // namespace

// Every way an installation can fail reads as a failure: an installer killed by a signal
// or ending non-zero without a SUCCESS line, a failing preinstall or postinstall command,
// a command whose path token cannot be expanded (which does not run). None leaves the
// package key, and the error text says what happened.
TEST_F(PackageInstallerTest, EveryFailedStepFailsThePackage)
{
    const wxString stageMarkers = StageDir() + wxString::Format("/VYX_VOMB_PATH/%d", static_cast<int>(::getpid()));
    ASSERT_TRUE(platform::MakeFolders(stageMarkers));
    const wxString ranMarker = Root() + "/unexpanded-ran";
    ASSERT_TRUE(
        WriteTextFile(stageMarkers + "/mark.exe", "#!/bin/sh\ntouch '" + std::string(ranMarker.utf8_str()) + "'\n"));
    const struct {
        const char* what;
        std::string setup;
        std::string preinstall;
        std::string postinstall;
        const char* errorStart;
    } cases[] = {
        {"installer killed", "kill -9 $$", "", "", "137~"},
        {"installer exits 4 without a verdict", "exit 4", "", "", "4~"},
        {"preinstall command fails", kReportSuccess, "\"VYX_EXTRACT_FOLDER\\Disk1\\fail.exe\"", "", nullptr},
        {"postinstall command fails", kReportSuccess, "", "\"VYX_EXTRACT_FOLDER\\Disk1\\fail.exe\"", nullptr},
        {"preinstall token cannot be expanded", kReportSuccess,
         wxString::Format("\"VYX_VOMB_PATH\\%d\\mark.exe\"", static_cast<int>(::getpid())).ToStdString(), "", nullptr},
    };
    int id = 6600;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        recorder.events.clear();
        products.clear();
        wxString definition = "<modules><module><extract_folder>Disk1</extract_folder><client>";
        if (!c.preinstall.empty())
            definition += "<preinstall><cmd>" + wxString::FromUTF8(c.preinstall) + "</cmd></preinstall>";
        definition += "<executables><execute><path>setup.exe</path></execute></executables>";
        if (!c.postinstall.empty())
            definition += "<postinstall><cmd>" + wxString::FromUTF8(c.postinstall) + "</cmd></postinstall>";
        definition += "<write_version_registry/><target_path>VYX_MANAGE_PATH\\Faulty</target_path>"
                      "<registry><reg><key>uninstallstring</key><value>u.exe</value></reg></registry>"
                      "</client></module></modules>";
        Product& product = AddDemoProduct("HotFolderTool", "FLT", id, definition);
        ASSERT_TRUE(WriteTextFile(product.GetDownloadFolder() + "/HotFolderTool.exe",
                                  PackageWriting({{"setup.exe", c.setup}, {"fail.exe", "exit 1"}})));
        product.SetMd5(GetFileMD5(product.GetDownloadFolder() + "/HotFolderTool.exe"));
        Queue(id, OPERATION_INSTALL);
        RunInstaller();
        const auto status = recorder.All(ID_INSTALL_STATUS);
        ASSERT_EQ(status.size(), 1u);
        EXPECT_EQ(status[0].data.status, -1);
        const auto completed = recorder.All(ID_INSTALL_COMPLETED).at(0);
        EXPECT_FALSE(completed.queueEnd.succeeded);
        EXPECT_FALSE(completed.text.empty());
        if (c.errorStart) {
            EXPECT_TRUE(completed.text.StartsWith(c.errorStart)) << completed.text;
        }
        EXPECT_FALSE(RegKey(kPackageKey + "HotFolderTool").Exists());
        EXPECT_TRUE(product.GetInstalledVersion().empty());
        ++id;
    }
    EXPECT_FALSE(wxFileName::FileExists(ranMarker)) << "a command with an unexpanded token ran";
    wxFileName::Rmdir(StageDir() + "/VYX_VOMB_PATH", wxPATH_RMDIR_RECURSIVE);
}

// The registry's disk is full when the package key is written: the package fails with a
// log line and an error text that say so.
TEST_F(PackageInstallerTest, PackageKeyThatCannotBeWrittenFailsWithTheReason)
{
    zarnu::test::ScratchMount disk(zarnu::test::ScratchMount::Kind::Tmpfs, Root() + "/registry", 64 * 1024);
    if (!disk.IsMounted())
        GTEST_SKIP() << disk.Why();
    const wxString definition = "<modules><module><extract_folder>Disk1</extract_folder><client>"
                                "<executables><execute><path>setup.exe</path></execute></executables>"
                                "<write_version_registry/><target_path>VYX_MANAGE_PATH\\Full</target_path>"
                                "</client></module></modules>";
    Product& product = AddDemoProduct("HotFolderTool", "FUL", 6700, definition);
    ASSERT_TRUE(WriteTextFile(product.GetDownloadFolder() + "/HotFolderTool.exe",
                              PackageWriting({{"setup.exe", kReportSuccess}})));
    product.SetMd5(GetFileMD5(product.GetDownloadFolder() + "/HotFolderTool.exe"));
    {
        // Everything the small disk holds.
        FILE* filler = std::fopen((Root() + "/registry/filler").utf8_str(), "wb");
        ASSERT_NE(filler, nullptr);
        const std::string block(4096, 'f');
        while (std::fwrite(block.data(), 1, block.size(), filler) == block.size() && std::fflush(filler) == 0) {
        }
        std::fclose(filler);
    }
    Queue(6700, OPERATION_INSTALL);
    RunInstaller();

    const auto completed = recorder.All(ID_INSTALL_COMPLETED).at(0);
    EXPECT_FALSE(completed.queueEnd.succeeded);
    EXPECT_NE(completed.text.Find("package key could not be written"), wxNOT_FOUND) << completed.text;
    const std::string log = ReadTextFile(Logger::GetInstance().GetCurrentLogFilePath());
    const size_t line = log.find("Package key could not be written: ");
    ASSERT_NE(line, std::string::npos) << log;
    const std::string said = log.substr(line, log.find('\n', line) - line);
    EXPECT_NE(said.find("\\JIV\\Package\\HotFolderTool"), std::string::npos) << said;
    EXPECT_NE(said.find("disk full"), std::string::npos) << said;
}

// The md5 of the record and the one the tool prints compare without case.
TEST_F(PackageInstallerTest, Md5ComparisonIgnoresLetterCase)
{
    for (const bool upper : {true, false}) {
        SCOPED_TRACE(upper ? "upper case record" : "lower case record");
        recorder.events.clear();
        products.clear();
        Product& product = AddDemoProduct("LanguagePack", "OQV", 6101);
        product.SetMd5(upper ? product.GetMd5().Upper() : product.GetMd5().Lower());
        Queue(6101, OPERATION_INSTALL);
        RunInstaller();
        EXPECT_EQ(recorder.All(ID_INSTALL_STATUS).at(0).data.status, 0);
        EXPECT_EQ(RegText(kPackageKey + "LanguagePack", "version"), "2.0");
    }
}

// The restart level of a queue only rises: a package that asks for less after one that
// forced a restart leaves it forced.
TEST_F(PackageInstallerTest, RestartLevelOfAQueueOnlyRises)
{
    AddDemoProduct("PrintDriver", "PDR", 6400);   // forces a restart
    AddDemoProduct("LanguagePack", "OQV", 6101);  // suggests one
    Queue(6400, OPERATION_INSTALL);
    Queue(6101, OPERATION_INSTALL);
    RunInstaller();
    const auto status = recorder.All(ID_INSTALL_STATUS);
    ASSERT_EQ(status.size(), 2u);
    EXPECT_EQ(status[0].data.status, 0);
    EXPECT_EQ(status[1].data.status, 0);
    EXPECT_EQ(recorder.All(ID_INSTALL_COMPLETED).at(0).queueEnd.restartLevel, RESTART_FORCED);
}

// An uninstall removes a recorded folder only when it lies inside a package folder by
// whole path components: the package base folder's name with more letters is outside.
TEST_F(PackageInstallerTest, UninstallFolderContainmentComparesWholeComponents)
{
    const struct {
        const char* what;
        wxString folder;
        bool removed;
    } cases[] = {
        {"sibling sharing the base's name", base + "Other", false},
        {"sibling sharing the base's name, deeper", base + "Other/Languages", false},
        {"the base folder itself", base, false},
        {"inside the manage folder", manage + "/Languages", true},
    };
    // Another package stays installed, so the manager itself is not removed after the queue.
    ASSERT_TRUE(RegKey(kPackageKey + "Other").SetValues({{"version", "1.0"}}));
    int id = 6700;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        recorder.events.clear();
        products.clear();
        ASSERT_TRUE(platform::MakeFolders(c.folder));
        ASSERT_TRUE(WriteTextFile(c.folder + "/kept.txt", "data"));
        Product& product = AddDemoProduct("LanguagePack", "OQV", id);
        product.SetModuleRegistryPath("LanguagePack");
        RegKey key(kPackageKey + "LanguagePack");
        ASSERT_TRUE(key.SetValues({{"version", "2.0"}, {"installed_path", c.folder}}));
        Queue(id, OPERATION_UNINSTALL);
        RunInstaller();
        EXPECT_EQ(wxFileName::DirExists(c.folder), !c.removed);
        EXPECT_FALSE(RegKey(kPackageKey + "LanguagePack").Exists());
        ++id;
    }
}

// The installer's own guard, with no front end planning first (a request made by hand, a
// queue filled by any caller): a removal of the manager's own record fails without running
// anything of it, and the queue's end does not take the manager away for a removal that did
// not happen. The manager goes only with the last product, at the queue's end.
TEST_F(PackageInstallerTest, ARemovalOfTheManagersOwnRecordIsRefusedByTheInstallerItself)
{
    const struct {
        const char* name;
        bool packageKey;  // the manager's record has a package key with an uninstaller
    } cases[] = {{"with an uninstaller in its package key", true}, {"with nothing else installed", false}};
    const wxString managerKey = wxS("HKEY_LOCAL_MACHINE\\SOFTWARE\\Brennholt\\Zarnu Software Manager");
    const wxString installFolder = Root() + "/c/Program Files/Zarnu/Zarnu Software Manager";
    const wxString ran = Root() + "/manager-uninstaller-ran";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        recorder.events.clear();
        products.clear();
        ASSERT_TRUE(platform::MakeFolders(installFolder));
        RegKey key(managerKey);
        ASSERT_TRUE(key.Create(true));
        ASSERT_TRUE(key.SetValue("InstallPath", installFolder));
        RegKey package(kPackageKey + "ZarnuSoftwareManager");
        if (c.packageKey) {
            const wxString uninstaller = Root() + "/uninstall-manager.sh";
            ASSERT_TRUE(WriteTextFile(uninstaller, "#!/bin/sh\ntouch '" + std::string(ran.utf8_str()) + "'\n"));
            ASSERT_TRUE(wxFileName(uninstaller).SetPermissions(wxPOSIX_USER_READ | wxPOSIX_USER_EXECUTE));
            ASSERT_TRUE(package.Create(true));
            ASSERT_TRUE(package.SetValue("uninstallstring", "\"" + uninstaller + "\" -s"));
        } else if (package.Exists()) {
            ASSERT_TRUE(package.DeleteSelf());
        }
        Product manager;
        manager.SetShortName(kManagerShortName);
        manager.SetName("Zarnu Software Manager");
        manager.SetPackageId(ID_MANAGER_PACKAGE);
        manager.SetModuleStandardName("ZarnuSoftwareManager");
        manager.SetModuleRegistryPath("ZarnuSoftwareManager");
        manager.SetInstalledVersion("7.2.0.13");
        manager.SetAvailableVersion("7.2.0.13");
        manager.SetWorkflow(WORKFLOW_UP_TO_DATE);
        products.push_back(manager);

        {
            wxCriticalSectionLocker locker(queueLock);
            queue.push_back(MakeUninstallRequest(products.front(), true));
        }
        RunInstaller();

        const auto status = recorder.All(ID_INSTALL_STATUS);
        ASSERT_EQ(status.size(), 1u);
        EXPECT_NE(status[0].data.status, 0) << "refused";
        const auto completed = recorder.All(ID_INSTALL_COMPLETED);
        ASSERT_EQ(completed.size(), 1u);
        EXPECT_FALSE(completed[0].queueEnd.succeeded);
        EXPECT_NE(completed[0].text.Find("not removed"), wxNOT_FOUND) << completed[0].text;
        EXPECT_FALSE(wxFileName::FileExists(ran)) << "the manager's uninstaller ran";
        EXPECT_TRUE(RegKey(managerKey).Exists()) << "the manager was taken away at the queue's end";
        EXPECT_EQ(RegText(kPackageKey + "ZarnuSoftwareManager", "uninstallstring") != "<missing>", c.packageKey);
        EXPECT_EQ(ReadTextFile(GetRebootBatchFilePath()).find("Zarnu Software Manager"), std::string::npos);
        EXPECT_EQ(RegText("HKEY_CURRENT_USER\\Software\\Zarnu Software Manager", "DeletePreferences"), "<missing>");
    }
}

// The installation acts on a copy of the package and its definition that no other account
// can change, checked there: what is swapped in the download folder once the copy is made
// changes nothing installed; a package or definition that is not the one its download took is
// a digest refusal, a link in place of a file and a copies' folder others may change are
// refusals of the copy's place, each with its cause, before anything runs. The download folder
// is left as it was and no copy is left, whichever way the installation ends.
TEST_F(PackageInstallerTest, TheInstallationActsOnlyOnACheckedCopyNoOtherAccountCanChange)
{
    const wxString marker = Root() + "/planted-ran";
    const std::string planted = std::string("#!/bin/sh\ntouch '") + marker.utf8_str().data() + "'\n";
    const std::string data(GetUserDataFolder().fn_str());
    const std::string above = data.substr(0, data.rfind('/'));
    struct stat aboveInfo {};
    ASSERT_EQ(::stat(above.c_str(), &aboveInfo), 0);
    const mode_t aboveMode = aboveInfo.st_mode & 07777;
    const auto mode = zarnu::test::ModeStep;
    const auto owner = zarnu::test::OwnerStep;
    const auto linkInPlaceOf = zarnu::test::LinkStep;
    const auto undoLink = zarnu::test::UndoLinkStep;
    const auto none = [] {};
    struct Case {
        const char* name;
        std::function<void(Product&)> plant;  // before the installation starts
        std::function<void()> undo;
        InstallRefusal kind;
        const char* refusal;  // nullptr: installed (from the copy)
        bool rootOnly;        // owners other than this account can only be made by root
    };
    // What the download folder holds once the test has done its part: the installation
    // changes nothing in it.
    std::map<std::string, std::string> downloaded;
    const auto snapshotOf = [](const Product& p) {
        return zarnu::test::FolderSnapshot(std::string(p.GetDownloadFolder().fn_str()));
    };
    const auto packageOf = [](const Product& p) {
        return std::string((p.GetDownloadFolder() + "/HotFolderTool.exe").fn_str());
    };
    const auto definitionOf = [](const Product& p) {
        return std::string((p.GetDownloadFolder() + "/config.xml").fn_str());
    };
    const auto swapAtTheCopy = [&](Product&) {
        SetInstallationCopyMadeHookForTesting([&](const wxString&) {
            for (const Product& p : products) {
                WriteTextFile(p.GetDownloadFolder() + "/HotFolderTool.exe", planted);
                WriteTextFile(p.GetDownloadFolder() + "/config.xml",
                              "<modules><module><client><executables>"
                              "<execute><path>HotFolderTool.exe</path>"
                              "</execute></executables></client></module></modules>");
                downloaded = snapshotOf(p);
            }
        });
    };
    const InstallRefusal digest = InstallRefusal::Digest, unsafe = InstallRefusal::UnsafeCopy;
    const char* const unsafePlace = "cannot be kept where no other account can change it";
    // clang-format off
    const std::vector<Case> cases = {
        {"the package and its definition swapped once the copy is made", swapAtTheCopy,
         [] { SetInstallationCopyMadeHookForTesting(nullptr); }, InstallRefusal::None, nullptr, false},
        {"config.xml changed after its download",
         [](Product& p) { WriteTextFile(p.GetDownloadFolder() + "/config.xml", ReadTextFile(p.GetDownloadFolder() + "/config.xml") + "<!-- -->"); },
         none, digest, "does not match the one checked at its download", false},
        {"a definition no download took", [](Product& p) { p.SetDefinitionSha256(wxString()); },
         none, digest, "was not checked at its download", false},
        {"the package changed after its download", [&](Product& p) { WriteTextFile(packageOf(p), planted); },
         none, digest, "does not match its md5", false},
        {"the definition is gone", [&](Product& p) { ::unlink(definitionOf(p).c_str()); },
         none, InstallRefusal::Failed, "config.xml is missing", false},
        {"a link to the genuine package in its place", [&](Product& p) { linkInPlaceOf(packageOf(p))(); },
         none, unsafe, "is a symbolic link", false},
        {"a link to the genuine definition in its place", [&](Product& p) { linkInPlaceOf(definitionOf(p))(); },
         none, unsafe, "is a symbolic link", false},
        {"the group may write the copies' folder", [&](Product&) { mode(data, 0770)(); }, mode(data, 0700),
         unsafe, unsafePlace, false},
        {"anyone may write the folder above", [&](Product&) { mode(above, 0777)(); }, mode(above, aboveMode),
         unsafe, unsafePlace, false},
        {"a link in place of the copies' folder", [&](Product&) { linkInPlaceOf(data)(); }, undoLink(data),
         unsafe, unsafePlace, false},
        {"the copies' folder is another account's", [&](Product&) { owner(data, zarnu::test::kOtherAccount)(); },
         owner(data, ::geteuid()), unsafe, unsafePlace, true},
    };
    // clang-format on
    ASSERT_TRUE(platform::MakeFolders(GetUserDataFolder()));
    ::chmod(data.c_str(), 0700);
    int id = 7100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.rootOnly && ::geteuid() != 0)
            continue;
        recorder.events.clear();
        products.clear();
        wxFileName::Rmdir(Root() + "/downloads", wxPATH_RMDIR_RECURSIVE);
        wxFileName::Rmdir(manage + "/HotFolderTool", wxPATH_RMDIR_RECURSIVE);
        RegKey(kPackageKey + "HotFolderTool").DeleteSelf();
        Product& product = AddDemoProduct("HotFolderTool", "HFT", id);
        c.plant(product);
        downloaded = snapshotOf(product);
        Queue(id, OPERATION_INSTALL);
        RunInstaller();
        c.undo();
        const auto completed = recorder.All(ID_INSTALL_COMPLETED);
        ASSERT_EQ(completed.size(), 1u);
        const auto status = recorder.All(ID_INSTALL_STATUS);
        ASSERT_EQ(status.size(), 1u);
        EXPECT_EQ(status[0].data.refusal, c.kind);
        EXPECT_FALSE(wxFileName::FileExists(marker)) << "the planted package ran";
        EXPECT_EQ(snapshotOf(product), downloaded) << "the download folder changed";
        if (c.refusal) {
            EXPECT_FALSE(completed[0].queueEnd.succeeded);
            EXPECT_NE(completed[0].text.Find(c.refusal), wxNOT_FOUND) << completed[0].text;
            EXPECT_NE(status[0].data.refusalCause.Find(c.refusal), wxNOT_FOUND) << status[0].data.refusalCause;
            EXPECT_FALSE(RegKey(kPackageKey + "HotFolderTool").Exists());
            EXPECT_FALSE(wxFileName::DirExists(manage + "/HotFolderTool"));
        } else {
            EXPECT_TRUE(completed[0].queueEnd.succeeded) << completed[0].text;
            EXPECT_TRUE(status[0].data.refusalCause.empty()) << status[0].data.refusalCause;
            EXPECT_EQ(RegText(kPackageKey + "HotFolderTool", "version"), "2.0");
            EXPECT_TRUE(wxFileName::FileExists(manage + "/HotFolderTool/uninstall.exe"));
        }
        EXPECT_EQ(wxFindFirstFile(InstallationCopyParent() + "/installation-*", wxDIR), wxString()) << "a copy is left";
        ++id;
    }
}

// The package is held twice while it is installed: a disk that takes no copy of it refuses the
// installation with that cause and leaves no part of a copy; the download stays as it was, and
// the same download installs once there is room again.
TEST_F(PackageInstallerTest, ADiskThatTakesNoCopyRefusesCleanlyAndTheDownloadInstallsOnceThereIsRoom)
{
    const wxString parent = InstallationCopyParent();
    zarnu::test::ScratchMount disk(zarnu::test::ScratchMount::Kind::Tmpfs, parent, 64 * 1024);
    if (!disk.IsMounted())
        GTEST_SKIP() << disk.Why();
    const std::string filler = std::string(parent.fn_str()) + "/filler";
    {
        // Everything the small disk holds but one page: the package fits, its definition not.
        const int file = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(file, 0);
        const std::string block(4096, 'f');
        off_t size = 0;
        while (::write(file, block.data(), block.size()) == static_cast<ssize_t>(block.size()))
            size += static_cast<off_t>(block.size());
        ASSERT_EQ(::ftruncate(file, size > 4096 ? size - 4096 : 0), 0);
        ::close(file);
    }
    Product& product = AddDemoProduct("HotFolderTool", "HFT", 7300);
    const std::string folder(product.GetDownloadFolder().fn_str());
    const auto downloaded = zarnu::test::FolderSnapshot(folder);
    Queue(7300, OPERATION_INSTALL);
    RunInstaller();

    const auto status = recorder.All(ID_INSTALL_STATUS);
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0].data.status, -1);
    EXPECT_EQ(status[0].data.refusal, InstallRefusal::DiskFull);
    EXPECT_NE(status[0].data.refusalCause.Find("not enough disk space"), wxNOT_FOUND) << status[0].data.refusalCause;
    EXPECT_NE(status[0].data.refusalCause.Find("No space left on device"), wxNOT_FOUND) << status[0].data.refusalCause;
    EXPECT_NE(recorder.All(ID_INSTALL_COMPLETED).at(0).text.Find("not enough disk space"), wxNOT_FOUND);
    EXPECT_EQ(wxFindFirstFile(parent + "/installation-*", wxDIR), wxString()) << "a part of a copy is left";
    EXPECT_EQ(zarnu::test::FolderSnapshot(folder), downloaded) << "the download changed";
    EXPECT_FALSE(RegKey(kPackageKey + "HotFolderTool").Exists());
    EXPECT_FALSE(wxFileName::DirExists(manage + "/HotFolderTool"));

    // Room again: the same download installs, and its copy goes.
    ASSERT_EQ(::unlink(filler.c_str()), 0);
    recorder.events.clear();
    Queue(7300, OPERATION_INSTALL);
    RunInstaller();
    const auto again = recorder.All(ID_INSTALL_COMPLETED);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_TRUE(again[0].queueEnd.succeeded) << again[0].text;
    EXPECT_EQ(recorder.All(ID_INSTALL_STATUS).at(0).data.refusal, InstallRefusal::None);
    EXPECT_EQ(RegText(kPackageKey + "HotFolderTool", "version"), "2.0");
    EXPECT_EQ(wxFindFirstFile(parent + "/installation-*", wxDIR), wxString()) << "a copy is left";
}

// A copy left by a program that ended before removing it goes when the operations of the
// next start are made; the copies of a program that still runs stay.
TEST_F(PackageInstallerTest, CopiesLeftByAProgramThatEndedGoAtTheNextStart)
{
    struct NoObserver : OperationObserver {
        Product* FindProduct(int) override { return nullptr; }
        void DownloadEnded(int, Product*, const DownloadVerdict&) override {}
        void InstallFinished(const InstallStatus&) override {}
        void InstallQueueEnded(const InstallQueueEnd&) override {}
    };
    const pid_t ended = ::fork();
    if (ended == 0)
        ::_exit(0);
    ASSERT_GT(ended, 0);
    ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
    const wxString parent = InstallationCopyParent();
    const wxString left = parent + wxString::Format("/installation-%d-1", static_cast<int>(ended));
    const wxString running = parent + wxString::Format("/installation-%d-2", static_cast<int>(::getppid()));
    for (const wxString& folder : {left, running}) {
        ASSERT_TRUE(platform::MakeFolders(folder + "/Disk1"));
        ASSERT_TRUE(WriteTextFile(folder + "/config.xml", "<modules/>"));
        ASSERT_TRUE(WriteTextFile(folder + "/Disk1/setup.exe", "#!/bin/sh\n"));
        ::chmod(folder.fn_str(), 0700);
    }
    // A link among them is taken away, never followed.
    const wxString outside = Root() + "/outside";
    ASSERT_TRUE(WriteTextFile(outside, "kept"));
    ASSERT_EQ(::symlink(outside.fn_str(), (left + "/Disk1/link").fn_str()), 0);

    wxEvtHandler target;
    NoObserver observer;
    {
        PackageOperations operations(&target, observer);
    }
    EXPECT_FALSE(wxFileName::DirExists(left));
    EXPECT_TRUE(wxFileName::FileExists(running + "/Disk1/setup.exe"));
    EXPECT_EQ(ReadTextFile(outside), "kept");
    wxFileName::Rmdir(running, wxPATH_RMDIR_RECURSIVE);
}
