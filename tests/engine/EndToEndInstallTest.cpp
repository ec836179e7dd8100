// A package's whole way, as the window drives it, over the bundled demo release service
// (demo/release served on loopback as it stands): the update check finds the demo
// packages, the download thread fetches the Hot Folder Tool with curl and checks its
// digest, the installer thread installs it for real inside the test root and the
// installation report reaches the service; a second check sees it installed; then the
// uninstall removes it again.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>
#include <wx/app.h>
#include <wx/apptrait.h>
#include <wx/event.h>
#include <wx/evtloop.h>
#include <wx/filename.h>
#include <wx/thread.h>
#include <wx/xml/xml.h>

#include "ConfigData.h"
#include "CurlCommands.h"
#include "NurvInterface.h"
#include "NurvStandIn.h"
#include "PreferenceFiles.h"
#include "ProgramSettings.h"
#include "Product.h"
#include "ReleaseService.h"
#include "TestPaths.h"
#include "StagedProgram.h"
#include "RegistryText.h"
#include "TestRoot.h"
#include "WorkerThreadRuns.h"
#include "ThreadEventRecorder.h"
#include "WEJDataReporter.h"
#include "WEJIds.h"
#include "WEJPackageDownloader.h"
#include "WEJPackageInstaller.h"
#include "WEJUpdateChecker.h"
#include "WindowsTools.h"
#include "platform/Files.h"
#include "platform/Registry.h"
#include "platform/StandInTools.h"
#include "ReportPosts.h"

using platform::RegKey;
using zarnu::test::ParseJsonText;
using zarnu::test::ReadTextFile;
using zarnu::test::ReleaseService;
using zarnu::test::Root;
using zarnu::test::RunEventLoopUntil;
using zarnu::test::ServiceRequest;
using zarnu::test::SourceDir;
using zarnu::test::StageDir;
using zarnu::test::ToJsonText;
using zarnu::test::ToolDir;
using zarnu::test::WriteTextFile;

namespace {

const std::string kReportPath = "/api/v1/analytics/vyx";
const wxString kPackageKey = wxS("HKEY_LOCAL_MACHINE\\SOFTWARE\\JIV\\Package\\HotFolderTool");

using zarnu::test::RegText;

// Stands in for the main window and its tray icon: keeps every thread event, with the
// check's result taken out of its payload.
using WindowStandIn = zarnu::test::ThreadEventRecorder;

class EndToEndInstallTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        eventLoop = std::make_unique<zarnu::test::ActiveEventLoop>();
        // The demo release content as it is shipped; usage reports go to its service as well.
        ASSERT_NO_FATAL_FAILURE(
            zarnu::test::SetUpDemoInstallation(service, packageBase, kReportPath, "{\"result\":\"accepted\"}"));
    }

    void TearDown() override
    {
        EXPECT_TRUE(zarnu::test::WaitForReportPostsToEnd());
        eventLoop.reset();
    }

    // One manual check as the tray icon starts it; the window keeps the result's products.
    void Check()
    {
        const size_t before = window.All(ID_UPDATE_CHECK_COMPLETED).size();
        auto* checker = new UpdateChecker(&window, false, wxString());
        ASSERT_EQ(checker->Create(), wxTHREAD_NO_ERROR);
        ASSERT_EQ(checker->Run(), wxTHREAD_NO_ERROR);
        ASSERT_TRUE(RunEventLoopUntil([&] { return window.All(ID_UPDATE_CHECK_COMPLETED).size() > before; }, 60000));
        ASSERT_EQ(window.All(ID_UPDATE_CHECK_COMPLETED).back().extra, kUpdateCheckSucceeded);
        products = window.checkResult.GetProducts();
    }

    Product* Find(const wxString& shortName)
    {
        for (Product& p : products)
            if (p.GetShortName() == shortName)
                return &p;
        return nullptr;
    }

    void Download(Product& product)
    {
        wxThread* slot = nullptr;
        auto* thread = new WEJDownloader(&window, &product);
        ASSERT_EQ(thread->Create(), wxTHREAD_NO_ERROR);
        slot = thread;
        thread->SetLinks(&slot, &downloadLock);
        ASSERT_EQ(thread->Run(), wxTHREAD_NO_ERROR);
        ASSERT_TRUE(RunEventLoopUntil(
            [&] {
                wxCriticalSectionLocker locker(downloadLock);
                return slot == nullptr && !window.All(ID_DOWNLOAD_THREAD_FINISHED).empty();
            },
            60000));
    }

    void RunQueuedOperation(int packageId, int operation)
    {
        PackageEventData data;
        data.packageId = packageId;
        data.operation = operation;
        if (operation == OPERATION_UNINSTALL)
            data.deletePreferences = 0;
        {
            wxCriticalSectionLocker locker(queueLock);
            queue.push_back(data);
        }
        zarnu::test::RunInstallerUntilCompleted(window, products, queue, queueLock, installer);
    }

    // The reports the service received, parsed, once every post has ended.
    std::vector<Json::Value> Reports()
    {
        EXPECT_TRUE(zarnu::test::WaitForReportPostsToEnd());
        std::vector<Json::Value> reports;
        for (const ServiceRequest& r : service->Requests(kReportPath))
            reports.push_back(ParseJsonText(r.Body()));
        return reports;
    }

    std::unique_ptr<zarnu::test::ActiveEventLoop> eventLoop;
    std::unique_ptr<ReleaseService> service;
    wxString packageBase;
    WindowStandIn window;
    ProductList products;
    wxCriticalSection downloadLock;
    PendingOperationQueue queue;
    wxCriticalSection queueLock;
    PackageInstaller* installer = nullptr;
};

TEST_F(EndToEndInstallTest, CheckDownloadInstallAndUninstallAHotFolderTool)
{
    // ---- check: the demo catalogue's three packages, none installed ----
    Check();
    for (const char* shortName : {"HFT", "PDR", "OQV"}) {
        const Product* p = Find(shortName);
        ASSERT_NE(p, nullptr) << shortName;
        EXPECT_EQ(p->GetWorkflow(), WORKFLOW_INSTALL) << shortName;
        EXPECT_EQ(p->GetAvailableVersion(), "2.0") << shortName;
        EXPECT_EQ(p->GetMd5().length(), 32u) << shortName;
    }
    Product* tool = Find("HFT");
    ASSERT_NE(tool, nullptr);
    EXPECT_EQ(tool->GetDisplayName(), "Zarnu Hot Folder Tool");
    EXPECT_EQ(tool->GetModuleStandardName(), "HotFolderTool");
    EXPECT_EQ(tool->GetPackageFileName(), "HotFolderTool.exe");
    const wxString folder = tool->GetDownloadFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_TRUE(folder.StartsWith(packageBase)) << folder;
    const int packageId = tool->GetPackageId();

    // ---- download: curl over loopback, digest against the record, "config.xml" ----
    Download(*tool);
    const auto completed = window.All(ID_DOWNLOAD_COMPLETED);
    ASSERT_EQ(completed.size(), 1u);
    EXPECT_EQ(completed[0].data.status, DOWNLOAD_STATUS_SUCCESS);
    EXPECT_EQ(completed[0].data.packageId, packageId);
    const wxString demo = SourceDir() + "/demo/release/pkg/HotFolderTool";
    EXPECT_EQ(ReadTextFile(folder + "/HotFolderTool.exe"), ReadTextFile(demo + "/HotFolderTool.exe"));
    EXPECT_EQ(ReadTextFile(folder + "/config.xml"), ReadTextFile(demo + "/config.xml"));
    EXPECT_EQ(GetFileMD5(folder + "/HotFolderTool.exe").Lower(), tool->GetMd5().Lower());
    EXPECT_EQ(service->Requests("/pkg/HotFolderTool/HotFolderTool.exe").size(), 1u);

    // ---- install: the installer thread from the window's queue ----
    window.events.clear();
    RunQueuedOperation(packageId, OPERATION_INSTALL);
    const auto started = window.All(ID_INSTALL_STARTED);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].data.packageId, packageId);
    const auto status = window.All(ID_INSTALL_STATUS);
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0].data.status, 0);
    EXPECT_EQ(status[0].data.operation, OPERATION_INSTALL);
    std::vector<wxString> steps;
    for (const auto& e : window.All(ID_INSTALL_PROGRESS)) {
        EXPECT_EQ(e.progress.packageId, packageId);
        steps.push_back(e.text);
    }
    for (const char* step : {"Extracting files...", "Installing Zarnu Hot Folder Tool...", "PHASE_FinishInstall"})
        EXPECT_NE(std::find(steps.begin(), steps.end(), step), steps.end()) << step;
    const auto done = window.All(ID_INSTALL_COMPLETED);
    EXPECT_TRUE(done.at(0).queueEnd.succeeded);
    EXPECT_EQ(done.at(0).queueEnd.restartLevel, RESTART_NONE);

    const wxString installed = packageBase + "/resources/HotFolderTool";
    EXPECT_TRUE(wxFileName::FileExists(installed + "/HotFolderTool.exe"));
    EXPECT_TRUE(wxFileName::FileExists(installed + "/registered"));  // its postinstall command ran
    EXPECT_EQ(ReadTextFile(installed + "/Resources/readme.txt"), "hot folder resources\n");
    EXPECT_EQ(RegText(kPackageKey, "version"), "2.0");
    EXPECT_EQ(RegText(kPackageKey, "short_name"), "HFT");
    EXPECT_EQ(RegText(kPackageKey, "installed_path"), installed);
    EXPECT_EQ(RegText(kPackageKey, "uninstallstring"), "\"" + installed + "/uninstall.exe\" -s");
    EXPECT_EQ(tool->GetInstalledVersion(), "2.0");

    // The installation report the service captured: one clean install of 2.0, status 0.
    std::vector<Json::Value> reports = Reports();
    const Json::Value* installReport = nullptr;
    for (const Json::Value& r : reports)
        if (r["statusCode"] == "2")
            installReport = &r;
    ASSERT_NE(installReport, nullptr) << reports.size() << " reports";
    const Json::Value& apps = (*installReport)["applications"];
    ASSERT_TRUE(apps.isArray());
    ASSERT_EQ(apps.size(), 1u) << ToJsonText(*installReport);
    EXPECT_EQ(apps[0]["name"], "HFT");
    EXPECT_EQ(apps[0]["workflow"], "clean_install");
    EXPECT_EQ(apps[0]["selectedVersion"], "2.0");
    EXPECT_EQ(apps[0]["statusCode"], "0");
    // ...and before it, the download report of the same package.
    EXPECT_TRUE(
        std::any_of(reports.begin(), reports.end(), [](const Json::Value& r) { return r["statusCode"] == "1"; }))
        << reports.size() << " reports";

    // ---- a later check reads the installed version from the registry ----
    window.events.clear();
    Check();
    tool = Find("HFT");
    ASSERT_NE(tool, nullptr);
    EXPECT_EQ(tool->GetWorkflow(), WORKFLOW_UP_TO_DATE);
    EXPECT_EQ(tool->GetInstalledVersion(), "2.0");
    EXPECT_EQ(Find("PDR")->GetWorkflow(), WORKFLOW_INSTALL);

    // ---- uninstall: the package's own uninstaller from the key ----
    window.events.clear();
    RunQueuedOperation(tool->GetPackageId(), OPERATION_UNINSTALL);
    const auto removed = window.All(ID_INSTALL_STATUS);
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0].data.status, 0);
    EXPECT_EQ(removed[0].data.operation, OPERATION_UNINSTALL);
    EXPECT_TRUE(window.All(ID_INSTALL_COMPLETED).at(0).queueEnd.succeeded);
    EXPECT_FALSE(wxFileName::DirExists(installed));
    EXPECT_FALSE(RegKey(kPackageKey).Exists());
}

}  // namespace

// Every package record of the demo service names a package and a definition that the
// service holds, with the package's real digest and size (a stale record would make
// the demo's downloads fail their digest check).
// Every product that the demo installs can be removed again: each definition of a product
// row registers the uninstall command that the Remove button needs (the language pack is
// removed by the manager itself), for every system type it installs on. Without it the
// button ends in "Installation resources are missing".
TEST(DemoPackages, EveryProductRegistersItsUninstallCommand)
{
    const wxString release = SourceDir() + "/demo/release/pkg";
    const struct {
        const char* package;
        bool removedByTheManager;
    } cases[] = {
        {"HotFolderTool", false},
        {"PrintDriver", false},
        {"CloudPrintHub", false},
        {"LanguagePack", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.package);
        wxXmlDocument definition;
        ASSERT_TRUE(definition.Load(release + "/" + c.package + "/config.xml"));
        const wxXmlNode* module = definition.GetRoot()->GetChildren();
        while (module && module->GetName() != "module")
            module = module->GetNext();
        ASSERT_NE(module, nullptr);
        int systems = 0;
        for (const wxXmlNode* system = module->GetChildren(); system; system = system->GetNext()) {
            if (system->GetName() != "client" && system->GetName() != "server")
                continue;
            ++systems;
            bool uninstall = false;
            for (const wxXmlNode* part = system->GetChildren(); part; part = part->GetNext())
                if (part->GetName() == "registry")
                    for (const wxXmlNode* reg = part->GetChildren(); reg; reg = reg->GetNext())
                        for (const wxXmlNode* field = reg->GetChildren(); field; field = field->GetNext())
                            if (field->GetName() == "key" && field->GetNodeContent() == "uninstallstring")
                                uninstall = true;
            EXPECT_EQ(uninstall, !c.removedByTheManager) << system->GetName();
        }
        EXPECT_GE(systems, 1);
    }
    // The Cloud Print Hub's package brings the uninstaller that its command names.
    EXPECT_NE(ReadTextFile(release + "/CloudPrintHub/CloudPrintHub.exe").find("Hub/hub/uninstall.exe"),
              std::string::npos);
}

TEST(DemoReleaseRecords, MatchTheirPackages)
{
    ASSERT_EQ(::chdir(StageDir().utf8_str()), 0);  // "md5sum.exe" of the tool folder
    const wxString release = SourceDir() + "/demo/release";
    const Json::Value records = ParseJsonText(ReadTextFile(release + "/nurv/records.json.tmpl"));
    const std::string prefix = "{{BASE_URL}}/";
    int packages = 0;
    for (const std::string& id : records["products"].getMemberNames()) {
        for (const Json::Value& record : records["products"][id]) {
            if (!record.isMember("md5"))
                continue;  // the catalogue's own record
            SCOPED_TRACE(id);
            ++packages;
            const std::string url = record["urls"][0].asString();
            const std::string config = record["config_url"].asString();
            ASSERT_EQ(url.rfind(prefix, 0), 0u) << url;
            ASSERT_EQ(config.rfind(prefix, 0), 0u) << config;
            const wxString file = release + "/" + wxString::FromUTF8(url.substr(prefix.size()));
            EXPECT_EQ(GetFileMD5(file).Lower(), wxString::FromUTF8(record["md5"].asString()));
            EXPECT_EQ(std::to_string(ReadTextFile(file).size()), record["size"].asString());
            EXPECT_TRUE(wxFileName::FileExists(release + "/" + wxString::FromUTF8(config.substr(prefix.size()))));
        }
    }
    EXPECT_EQ(packages, 6);
}

namespace {

// Every product the demo offers, over the demo's own release service: downloaded, installed
// for real inside the root, seen as installed by the next check, removed again (by its own
// uninstaller or, for the language pack, by the manager) and offered for installation once
// more. None ends in "Installation resources are missing", none is refused as part of
// another product's suite.
TEST_F(EndToEndInstallTest, EveryDemoProductInstallsAndIsRemovedAgain)
{
    const struct {
        const char* shortName;
        const char* packageKey;
    } cases[] = {
        {"HFT", "HotFolderTool"},
        {"PDR", "PrintDriver"},
        {"OQV", "LanguagePack"},
        {"CPH", "CloudPrintHub"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shortName);
        const wxString key = wxString(wxS("HKEY_LOCAL_MACHINE\\SOFTWARE\\JIV\\Package\\")) + c.packageKey;
        window.events.clear();
        Check();
        Product* product = Find(c.shortName);
        ASSERT_NE(product, nullptr);
        ASSERT_EQ(product->GetWorkflow(), WORKFLOW_INSTALL);
        const int packageId = product->GetPackageId();

        Download(*product);
        const auto downloaded = window.All(ID_DOWNLOAD_COMPLETED);
        ASSERT_EQ(downloaded.size(), 1u);
        ASSERT_EQ(downloaded[0].data.status, DOWNLOAD_STATUS_SUCCESS);

        window.events.clear();
        RunQueuedOperation(packageId, OPERATION_INSTALL);
        const auto installed = window.All(ID_INSTALL_STATUS);
        ASSERT_EQ(installed.size(), 1u);
        EXPECT_EQ(installed[0].data.status, 0) << "install";
        EXPECT_NE(RegText(key, "version"), "<missing>");

        window.events.clear();
        Check();
        product = Find(c.shortName);
        ASSERT_NE(product, nullptr);
        EXPECT_EQ(product->GetWorkflow(), WORKFLOW_UP_TO_DATE);
        // What the package wrote lets its row's Remove go ahead (a value without "Yes"
        // would turn it into the notice about another product's suite).
        EXPECT_TRUE(product->CanUninstallSeparately()) << RegText(key, "sep_uninstall");

        window.events.clear();
        RunQueuedOperation(product->GetPackageId(), OPERATION_UNINSTALL);
        const auto removed = window.All(ID_INSTALL_STATUS);
        ASSERT_EQ(removed.size(), 1u);
        EXPECT_EQ(removed[0].data.status, 0) << "removal";
        EXPECT_EQ(removed[0].data.operation, OPERATION_UNINSTALL);
        EXPECT_FALSE(RegKey(key).Exists());

        window.events.clear();
        Check();
        product = Find(c.shortName);
        ASSERT_NE(product, nullptr);
        EXPECT_EQ(product->GetWorkflow(), WORKFLOW_INSTALL) << "offered again";
    }
}

}  // namespace
