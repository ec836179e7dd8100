// The application's start with its dependency installation and the cloud session, end to
// end: the real window and WebKit on the test display, the demo release service (with the
// demo's connector and web-view runtime packages, installed for real inside the root),
// and the cloud connector stand-in with its cloud host over HTTPS.
#include <gtest/gtest.h>

#include <memory>

#include <json/value.h>
#include <wx/log.h>
#include <wx/stattext.h>
#include <wx/timer.h>
#include <wx/webview.h>

#include "AppFixture.h"
#include "CaseNames.h"
#include "CloudConnector.h"
#include "ConfigData.h"
#include "JIVCustomButton.h"
#include "KOLPService.h"
#include "NurvStandIn.h"
#include "NurvInterface.h"
#include "PreferenceFiles.h"
#include "ProgramSettings.h"
#include "QIVWebViewPanel.h"
#include "ReleaseService.h"
#include "TabPanel.h"
#include "UserPanel.h"
#include "WEJTabMenuButton.h"
#include "VYXDependencies.h"
#include "WEJDllErrorMessage.h"
#include "WEJDataReporter.h"
#include "WEJIds.h"
#include "WEJProductRowUI.h"
#include "WindowsTools.h"
#include "platform/Files.h"
#include "platform/StandInTools.h"

using namespace apptest;
using zarnu::test::CloudConnector;
using zarnu::test::ReleaseService;
using zarnu::test::Root;
using zarnu::test::RunEventLoopFor;
using zarnu::test::RunEventLoopUntil;
using zarnu::test::SourceDir;
using zarnu::test::StageDir;
using zarnu::test::ToolDir;
using zarnu::test::WriteTextFile;

namespace {

constexpr int kLongWaitMs = 90000;  // a start installs two packages first
const std::string kCataloguePath = "/ProductMaster.xml";
const std::string kConnectorPackagePath = "/pkg/ZarnuAppsCloudConnector/ZarnuAppsCloudConnector.exe";
const std::string kHubPackagePath = "/pkg/CloudPrintHub/CloudPrintHub.exe";
const std::string kTokenPath = "/api/zarnu/user/v1/generatetoken";
const char* const kDependencyError = "Failed to load the dependent files. Please relaunch Zarnu Software Manager.";

std::string Utf8(const wxString& text)
{
    return std::string(text.utf8_str());
}

using zarnu::test::Object;

// The dependency error as the program shows it, and how it was closed.
struct SeenDllError {
    int count = 0;
    wxString caption, title, message;
    bool titleShown = true;
    bool modalFlag = false;
};

class AnswerDllError : public wxExpectModalBase<WEJDllErrorMessage, AnswerDllError> {
public:
    AnswerDllError(SeenDllError* seen, int answer) : m_seen(seen), m_answer(answer) {}

protected:
    int OnInvoked(WEJDllErrorMessage* dialog) const override
    {
        ++m_seen->count;
        m_seen->caption = dialog->GetTitle();
        m_seen->title = dialog->GetTitleText()->GetLabel();
        m_seen->titleShown = dialog->GetTitleText()->IsShown();
        wxString message = dialog->GetMessageText()->GetLabel();
        message.Replace("\n", " ");  // wrapped at the dialog's width
        m_seen->message = message;
        m_seen->modalFlag = IsModalDialogShown();
        return m_answer;
    }

private:
    SeenDllError* m_seen;
    int m_answer;
};

// The browser inside a web view panel.
wxWebView* BrowserOf(wxWindow* panel)
{
    return dynamic_cast<wxWebView*>(wxWindow::FindWindowByName(wxS("wxWebView"), panel));
}

// The program's local pages beside this test program, where the panel looks for them.
void InstallLocalPages()
{
    const wxString pages = GetExecutableFolder() + "updater_lib/Common/HTMLPages/";
    ASSERT_TRUE(platform::MakeFolders(pages));
    for (const char* name : {"default_load.html", "default_error.html", "default_error_close.html"})
        if (!wxFileName::FileExists(pages + name)) {
            ASSERT_TRUE(wxCopyFile(SourceDir() + "/wxJIVUpdater/HTMLPages/" + name, pages + name));
        }
}

class CloudSessionTest : public AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        ASSERT_TRUE(wxSetWorkingDirectory(StageDir()));
        ASSERT_TRUE(zarnu::test::InstallWindowsTools());
        ASSERT_TRUE(platform::InstallStandInTools(StageDir() + "/platform-tools"));
        SetNurvInterfacePathForTesting(ToolDir() + "/NurvInterface.dll");
        SetConfigDataFileForTesting(ToolDir() + "/CryptOpFile.txt");
        InstallImages();
        InstallLocalPages();

        service = std::make_unique<ReleaseService>(SourceDir() + "/demo/release", Root() + "/service");
        ASSERT_TRUE(service->IsRunning());
        ASSERT_TRUE(service->SetRule("/api/v1/analytics/vyx", Object({{"method", "POST"}, {"body", "{}"}})));
        zarnu::test::WriteNurvRecords(Object({{"service", Utf8(service->Url("/nurv/records.json"))}}));

        connector = std::make_unique<CloudConnector>(CloudConnector::WithTokenService,
                                                     Object({{"login_ui", Object({{"delay_ms", 300}})}}));
        ASSERT_TRUE(connector->IsRunning());
        KOLPUtility::SetForegroundRetryPauseForTesting(20);
        const Json::Value settings = Object({
            {"analyticsProductionUrl", Utf8(service->Url("/api/v1/analytics/vyx"))},
            {"qivCloudHost", Utf8(connector->TokenHost())},
            {"qivAccountHost", Utf8(connector->TokenHost())},
            {"qivCACertificate", Utf8(connector->CertificatePath())},
        });
        ASSERT_TRUE(WriteTextFile(Root() + "/settings.json", zarnu::test::ToJsonText(settings)));
        SetProgramSettingsFileForTesting(Root() + "/settings.json");
        ASSERT_TRUE(platform::MakeFolders(Root() + "/pkgbase"));
        SetUpdatePreferences("PkgBaseLocation", Root() + "/pkgbase");
        // The demo catalogue offers a licence version: it counts as accepted here.
        SetUpdatePreferences("acceptedEulaVersion", "2025.1");
    }

    void TearDown() override
    {
        RunEventLoopUntil([] { return !VYXDependenciesImpl::IsInstalling(); }, kLongWaitMs);
        if (m_app->m_window)
            RunEventLoopUntil([&] { return m_app->m_window->IsIdle(); }, kLongWaitMs);
        RunEventLoopUntil([] { return !DataReporter::IsReportingInProgress(); }, 20000);
        // The services end before the application object goes: its signal handling
        // hears of their exit.
        connector.reset();
        service.reset();
        AppFixture::TearDown();
    }

    // InitAppWindow as OnInit calls it, after the tray icon.
    void Start(bool administrator)
    {
        ASSERT_TRUE(platform::SetFact("is_admin", Json::Value(administrator)));
        m_app->m_taskBarIcon = new WEJTaskBarIcon();
        m_app->m_launchMode = LAUNCH_NORMAL;
        m_app->InitAppWindow();
        ASSERT_NE(m_app->m_window, nullptr);
    }

    // The normal start until the first check has shown the demo products.
    void StartAndWaitForTheProducts()
    {
        Start(true);
        UpdaterWindow* window = m_app->m_window;
        ASSERT_TRUE(RunEventLoopUntil([&] { return window->GetRows().size() == 4 && window->IsIdle(); }, kLongWaitMs))
            << window->GetStatusText()->GetLabel();
    }

    ProductRow* RowOf(const wxString& shortName) const
    {
        for (ProductRow* row : m_app->m_window->GetRows())
            if (row->GetShortName() == shortName)
                return row;
        return nullptr;
    }

    // Waits until the browser of the panel shows a page of the cloud host whose address
    // holds part and which has a link to the command, then clicks that link.
    void ClickPageLink(wxWindow* panel, const wxString& part, const char* command)
    {
        const wxString link = wxString::Format("document.querySelector('a[href*=\"cmd=%s\"]')", command);
        wxWebView* browser = nullptr;
        ASSERT_TRUE(RunEventLoopUntil(
            [&] {
                browser = BrowserOf(panel);
                if (!browser || browser->IsBusy() || !browser->GetCurrentURL().Contains(part))
                    return false;
                wxLogNull quiet;  // a page that is still loading has no document yet
                wxString found;
                return browser->RunScript(link + " ? 'found' : 'none'", &found) && found == "found";
            },
            30000))
            << (browser ? browser->GetCurrentURL() : wxString("no browser"));
        wxString result;
        ASSERT_TRUE(browser->RunScript(link + ".click(); 'clicked'", &result));
        EXPECT_EQ(result, "clicked");
    }

    // The release service answers the program's record requests from the demo's records,
    // less the given products; the first answer comes only after firstAnswerDelayMs.
    void ServeRecordsWithout(std::initializer_list<const char*> products, int firstAnswerDelayMs = 0)
    {
        std::string text = zarnu::test::ReadTextFile(SourceDir() + "/demo/release/nurv/records.json.tmpl");
        const std::string token = "{{BASE_URL}}";
        for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at))
            text.replace(at, token.size(), Utf8(service->BaseUrl()));
        Json::Value records = zarnu::test::ParseJsonText(text);
        ASSERT_TRUE(records["products"].isObject());
        for (const char* product : products) {
            Json::Value removed;
            ASSERT_TRUE(records["products"].removeMember(product, &removed)) << product;
        }
        const std::string body = zarnu::test::ToJsonText(records);
        Json::Value rules(Json::arrayValue);
        if (firstAnswerDelayMs > 0)
            rules.append(Object({{"times", 1},
                                 {"delay_ms", firstAnswerDelayMs},
                                 {"body", body},
                                 {"content_type", "application/json"}}));
        rules.append(Object({{"body", body}, {"content_type", "application/json"}}));
        ASSERT_TRUE(service->SetRule("/nurv/records.json", rules));
    }

    std::unique_ptr<ReleaseService> service;
    std::unique_ptr<CloudConnector> connector;
};

}  // namespace

// The first check runs by itself once the dependencies are in place: the catalogue is
// asked for, the rows appear, and the schedule timer exists.
TEST_F(CloudSessionTest, NormalStartChecksOnceTheDependenciesAreInstalled)
{
    StartAndWaitForTheProducts();
    UpdaterWindow* window = m_app->m_window;
    EXPECT_TRUE(window->IsShown());
    EXPECT_FALSE(service->Requests(kCataloguePath).empty());
    EXPECT_FALSE(service->Requests(kConnectorPackagePath).empty()) << "the connector was installed";
    EXPECT_NE(m_app->GetScheduleTimer(), nullptr);
    EXPECT_TRUE(m_app->GetScheduleTimer()->IsRunning());
    EXPECT_EQ(m_app->exitMainLoopCalls, 0);
    EXPECT_FALSE(window->GetStatusText()->IsShown()) << "no longer checking";
    EXPECT_TRUE(window->GetTabPanel()->GetTabButton(ID_TAB_ACCOUNT)->IsShown()) << "the catalogue enables the account";
    const std::string log = LogText();
    EXPECT_TRUE(Contains(log, "VYXDependencies are being installed/checked. Check for updates later."));
    EXPECT_TRUE(Contains(log, "VYX Dependencies are installed."));
    EXPECT_FALSE(connector->Requests("/api/v1/qivlogin").empty()) << "the connector was asked whether it runs";
    MaybeScreenshot("start-with-dependencies");
}

// A product that needs a cloud sign-in: its row shows the sign-in page; the page's sign-in
// link signs in through the connector and the pending download reaches the release service.
TEST_F(CloudSessionTest, SignInRequiredRowSignsInThroughThePageAndDownloads)
{
    StartAndWaitForTheProducts();
    UpdaterWindow* window = m_app->m_window;
    ProductRow* row = RowOf(wxS("CPH"));
    ASSERT_NE(row, nullptr);
    row->GetActionButton()->SendClickEvent();
    ASSERT_TRUE(RunEventLoopUntil([&] { return window->GetWebViewPanel()->IsShown(); }, 20000));
    EXPECT_FALSE(window->GetAppsContent()->IsShown());
    EXPECT_TRUE(service->Requests(kHubPackagePath).empty());

    ClickPageLink(window->GetWebViewPanel(), "/zarnuaccount/", "signin");
    MaybeScreenshot("sign-in-page");
    ASSERT_TRUE(RunEventLoopUntil([&] { return !service->Requests(kHubPackagePath).empty(); }, 30000));
    EXPECT_TRUE(window->GetAppsContent()->IsShown());
    EXPECT_FALSE(window->GetWebViewPanel()->IsShown());
    EXPECT_EQ(connector->Requests("/api/v1/qivloginui").size(), 1u);
    EXPECT_TRUE(connector->State()["signed_in"].asBool());
    EXPECT_TRUE(Contains(LogText(), "QIV Webpage action recieved: 0"));
    EXPECT_FALSE(Contains(LogText(), "QIV Webpage action recieved: http")) << "the window logs only the command number";
    ASSERT_TRUE(RunEventLoopUntil([&] { return window->IsIdle(); }, kLongWaitMs));

    // The remembered download is forgotten once it has started: a later sign-in command
    // (already signed in, on the apps tab) fetches nothing again.
    EXPECT_EQ(UpdaterWindowTestAccess::SignInPackage(*window), -1);
    const size_t fetched = service->Requests(kHubPackagePath).size();
    window->OnWebSessionEndedDeferred(QIVPageCommand::SignIn);
    EXPECT_TRUE(window->IsIdle()) << "no second download";
    ASSERT_TRUE(zarnu::test::ProcessQueuedEvents());
    EXPECT_EQ(service->Requests(kHubPackagePath).size(), fetched);
    EXPECT_EQ(connector->Requests("/api/v1/qivloginui").size(), 1u) << "signed in already: no second sign-in";
}

// A sign-in that fails leaves the download remembered and the page up; a later sign-in in
// the same run works and starts it.
TEST_F(CloudSessionTest, AFailedSignInLeavesTheDownloadForALaterOne)
{
    ASSERT_TRUE(connector->SetStateValue("login_ui", Object({{"delay_ms", 300}, {"result", "no"}})));
    StartAndWaitForTheProducts();
    UpdaterWindow* window = m_app->m_window;
    ProductRow* row = RowOf(wxS("CPH"));
    ASSERT_NE(row, nullptr);
    const int package = row->GetPackageId();
    row->GetActionButton()->SendClickEvent();
    ASSERT_TRUE(RunEventLoopUntil([&] { return window->GetWebViewPanel()->IsShown(); }, 20000));

    ClickPageLink(window->GetWebViewPanel(), "/zarnuaccount/", "signin");
    ASSERT_TRUE(RunEventLoopUntil([&] { return connector->Requests("/api/v1/qivloginui").size() == 1; }, 30000));
    ASSERT_TRUE(RunEventLoopUntil([&] { return !UpdaterWindowTestAccess::SignInRunning(*window); }, 30000));
    ASSERT_TRUE(zarnu::test::ProcessQueuedEvents());
    EXPECT_FALSE(connector->State()["signed_in"].asBool());
    EXPECT_TRUE(service->Requests(kHubPackagePath).empty());
    EXPECT_EQ(UpdaterWindowTestAccess::SignInPackage(*window), package) << "still remembered";
    EXPECT_TRUE(window->GetWebViewPanel()->IsShown());
    EXPECT_FALSE(window->GetAppsContent()->IsShown());

    ASSERT_TRUE(connector->SetStateValue("login_ui", Object({{"delay_ms", 300}, {"result", "yes"}})));
    ClickPageLink(window->GetWebViewPanel(), "/zarnuaccount/", "signin");
    ASSERT_TRUE(RunEventLoopUntil([&] { return !service->Requests(kHubPackagePath).empty(); }, 30000))
        << "the second sign-in was not taken";
    EXPECT_EQ(connector->Requests("/api/v1/qivloginui").size(), 2u);
    EXPECT_TRUE(connector->State()["signed_in"].asBool());
    EXPECT_EQ(UpdaterWindowTestAccess::SignInPackage(*window), -1);
    EXPECT_TRUE(window->GetAppsContent()->IsShown());
    ASSERT_TRUE(RunEventLoopUntil([&] { return window->IsIdle(); }, kLongWaitMs));
}

// The dependencies cannot be installed: an administrator gets the message and the program
// exits; another user gets the administrator-rights panel and the program stays.
TEST_F(CloudSessionTest, FailedDependencyInstallationStopsAnAdministratorOnly)
{
    ASSERT_TRUE(service->SetRule(kConnectorPackagePath, Object({{"status", 404}, {"body", "gone"}})));
    SeenDllError box;
    Start(true);
    wxTEST_DIALOG(RunEventLoopUntil([&] { return box.count == 1; }, kLongWaitMs), AnswerDllError(&box, wxID_OK));
    EXPECT_EQ(box.message, kDependencyError);
    EXPECT_EQ(box.caption, "Message");
    EXPECT_FALSE(box.titleShown);
    EXPECT_TRUE(box.modalFlag);
    EXPECT_FALSE(IsModalDialogShown());
    ASSERT_TRUE(RunEventLoopUntil([&] { return m_app->exitMainLoopCalls == 1; }, 30000));
    EXPECT_TRUE(Contains(LogText(), "Failed to install KOLP Service."));
    EXPECT_TRUE(service->Requests(kCataloguePath).empty()) << "no check";
}

TEST_F(CloudSessionTest, FailedDependencyInstallationKeepsOtherUsersWithAPanel)
{
    Start(false);
    UpdaterWindow* window = m_app->m_window;
    ASSERT_TRUE(RunEventLoopUntil(
        [&] { return window->GetMessagePanel() != nullptr && window->GetMessagePanel()->IsShownOnScreen(); },
        kLongWaitMs));
    MaybeScreenshot("dependencies-non-admin");
    bool textFound = false;
    for (wxWindow* child : window->GetMessagePanel()->GetChildren()) {
        if (dynamic_cast<JIVCustomButton*>(child))
            ADD_FAILURE() << "the panel has no buttons";
        if (auto* text = dynamic_cast<wxStaticText*>(child)) {
            wxString label = text->GetLabel();
            label.Replace("\n", " ");
            textFound = textFound || label.Contains("administrator privileges");
        }
    }
    EXPECT_TRUE(textFound);
    EXPECT_FALSE(window->GetStatusText()->IsShown());
    EXPECT_EQ(m_app->exitMainLoopCalls, 0);
    EXPECT_TRUE(window->IsShown());
    EXPECT_TRUE(Contains(LogText(), "User is not an admin. Cannot install KOLP Service."));
    EXPECT_TRUE(service->Requests(kCataloguePath).empty()) << "no check";
}

// The release service knows neither dependency (it answers their record requests with no
// record): the check that waited for the installation ends with the dependency error, and
// the program exits however the message is closed. The installation may end before the
// first check asks (its two questions are answered at once) or while the check is held
// back for it (the first answer comes late); the user is told either way.
struct UnknownDependenciesCase {
    const char* name;
    int firstAnswerDelayMs;
    int answer;
};

class UnknownDependenciesTest : public CloudSessionTest,
                                public ::testing::WithParamInterface<UnknownDependenciesCase> {};

TEST_P(UnknownDependenciesTest, TheWaitingCheckEndsWithTheDependencyErrorAndTheProgramExits)
{
    const UnknownDependenciesCase& c = GetParam();
    ServeRecordsWithout({"10001423", "10001424"}, c.firstAnswerDelayMs);
    SeenDllError box;
    Start(true);
    wxTEST_DIALOG(RunEventLoopUntil([&] { return box.count == 1; }, kLongWaitMs), AnswerDllError(&box, c.answer));
    ASSERT_EQ(box.count, 1) << LogText();
    EXPECT_EQ(box.message, kDependencyError);
    EXPECT_EQ(box.caption, "Message");
    EXPECT_FALSE(box.titleShown);
    EXPECT_TRUE(box.modalFlag);
    ASSERT_TRUE(RunEventLoopUntil([&] { return m_app->exitMainLoopCalls == 1; }, 30000));
    const std::string log = LogText();
    EXPECT_TRUE(Contains(log, "KOLP Service and/or WebView2 is not installed.")) << log;
    EXPECT_FALSE(service->Requests(kCataloguePath).empty()) << "the waiting check ran";
    EXPECT_TRUE(service->Requests(kConnectorPackagePath).empty()) << "nothing to install";
}

INSTANTIATE_TEST_SUITE_P(Cases, UnknownDependenciesTest,
                         ::testing::Values(UnknownDependenciesCase{"answered at once", 0, wxID_OK},
                                           UnknownDependenciesCase{"first answer late", 5000, wxID_CANCEL}),
                         [](const auto& info) { return zarnu::test::CaseName(info.index, {info.param.name}); });
