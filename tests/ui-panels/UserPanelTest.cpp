// The account page with the real browser engine under Xvfb: which page it loads when its
// tab becomes current (per signed-in state of the cloud connector stand-in), when the
// window switches the web view on and when it asks for the default or the account page,
// and that the web view (with the engine's web process) goes when the tab has been left
// and comes back with the page when the tab is shown again.
// The cloud hosts point at closed loopback ports, or at the stand-in's token service, so
// the pages are seen as navigations; their content does not matter here.
#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/filesys.h>
#include <wx/frame.h>
#include <wx/sizer.h>
#include <wx/webview.h>

#include "CloudConnector.h"
#include "GlobalUtils.h"
#include "PanelsTestSupport.h"
#include "ProgramFolders.h"
#include "ProgramSettings.h"
#include "QIVUtility.h"
#include "QIVWebViewPanel.h"
#include "ShippedImages.h"
#include "TabPanel.h"
#include "TestPaths.h"
#include "TestRoot.h"
#include "UserPanel.h"
#include "WEJIds.h"
#include "WebBrowserModule.h"
#include "WindowTestSupport.h"

using namespace panelstest;
using zarnu::test::ChildProcessesNamed;
using zarnu::test::CloudConnector;
using zarnu::test::InstallLocalPages;
using zarnu::test::Root;
using zarnu::test::RunEventLoopFor;
using zarnu::test::RunEventLoopUntil;
using zarnu::test::SourceDir;
using zarnu::test::WebProcessesOfThisProgram;
using zarnu::test::WriteTextFile;

namespace {

wxString LoadingPageUrl()
{
    return wxFileSystem::FileNameToURL(wxFileName(GetUserDataSubFolder("Temp") + "tempLoadingDefaultVYX.html"));
}

// Whether Mesa's OpenGL (EGL) vendor library is mapped: it is loaded when the engine starts
// OpenGL in this process (GTK's own look for OpenGL goes through GLX).
bool EglDriverMapped()
{
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find("/libEGL_mesa") != std::string::npos)
            return true;
    return false;
}

// How long a web view stays off screen on the local page, for one test.
class ReleaseDelay {
public:
    explicit ReleaseDelay(int milliseconds) : m_previous(QIVWebViewPanel::SetReleaseDelayForTesting(milliseconds)) {}
    ~ReleaseDelay() { QIVWebViewPanel::SetReleaseDelayForTesting(m_previous); }
    void Set(int milliseconds) { QIVWebViewPanel::SetReleaseDelayForTesting(milliseconds); }

private:
    int m_previous;
};

void UseSettings(const std::string& json)
{
    const wxString settings = Root() + "/settings.json";
    ASSERT_TRUE(WriteTextFile(settings, json));
    SetProgramSettingsFileForTesting(settings);
}

class UserPanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        InstallLocalPages();
        m_frame = MakeFrame("account");
    }

    void TearDown() override
    {
        m_frame->Destroy();
        RunEventLoopFor(50);
    }

    // The cloud and account hosts on closed loopback ports: pages fail at once.
    void UseUnreachableCloud()
    {
        UseSettings(
            std::string(wxString::Format("{\"qivCloudHost\": \"127.0.0.1:%d\", \"qivAccountHost\": \"127.0.0.1:%d\"}",
                                         ClosedPort(), ClosedPort())
                            .utf8_str()));
    }

    // The account page inside a tab panel, as the main window holds it, beside a settings page.
    void CreateTabs()
    {
        m_tabs = new TabPanel(m_frame, nullptr);
        Place(m_frame, m_tabs);
        m_settings = new wxPanel(m_tabs);
        m_tabs->AddTab(ID_TAB_SETTINGS, "settings", m_settings, "Settings", wxTOP);
        m_page = new UserPanel(m_tabs);
        m_tabs->AddTab(ID_TAB_ACCOUNT, "user", m_page, "Account", wxBOTTOM);
        Watch();
    }

    void CreateAlone()
    {
        m_page = new UserPanel(m_frame);
        Place(m_frame, m_page);
        Watch();
    }

    // Records the addresses that the page's web view starts to load and finishes.
    void Watch()
    {
        m_page->Bind(wxEVT_WEBVIEW_NAVIGATING, [this](wxWebViewEvent& event) {
            m_navigating.push_back(event.GetURL());
            event.Skip();
        });
        m_page->Bind(wxEVT_WEBVIEW_LOADED, [this](wxWebViewEvent& event) {
            m_loaded.push_back(event.GetURL());
            event.Skip();
        });
    }

    wxWebView* WebView() const { return dynamic_cast<wxWebView*>(wxWindow::FindWindowByName("wxWebView", m_page)); }

    // The first load starts the engine's web and network processes: slow on a loaded machine.
    bool WaitForLoad(const wxString& url)
    {
        return RunEventLoopUntil([&] { return std::find(m_loaded.begin(), m_loaded.end(), url) != m_loaded.end(); },
                                 30000);
    }

    // Waits for a navigation whose address holds the part (after a web view has been made
    // the engine's processes start first: slow on a loaded machine).
    bool WaitForNavigation(const wxString& part, int timeoutMs = 60000)
    {
        return RunEventLoopUntil(
            [&] {
                return std::any_of(m_navigating.begin(), m_navigating.end(),
                                   [&](const wxString& url) { return url.Contains(part); });
            },
            timeoutMs);
    }

    size_t CountNavigations(const wxString& part) const
    {
        return std::count_if(m_navigating.begin(), m_navigating.end(),
                             [&](const wxString& url) { return url.Contains(part); });
    }

    // Switches the web view on and waits until the loading page shows.
    void EnableAndWait()
    {
        m_page->EnableAndLoadDefaultPage();
        ASSERT_NE(WebView(), nullptr);
        ASSERT_TRUE(WaitForLoad(LoadingPageUrl()));
        RunEventLoopFor(200);
    }

    // Switches the web view on while another tab is current: nothing is made or loaded
    // until the account tab is shown.
    void EnableWhileHidden()
    {
        m_page->EnableAndLoadDefaultPage();
        RunEventLoopFor(300);
        ASSERT_EQ(WebView(), nullptr);
        ASSERT_TRUE(m_navigating.empty());
    }

    // Shows the account tab and waits until its page is asked for after the local page.
    void ShowTabAndWaitFor(const wxString& url)
    {
        m_loaded.clear();
        m_navigating.clear();
        m_tabs->SelectTab(ID_TAB_ACCOUNT);
        ASSERT_TRUE(WaitForNavigation(url));
        ASSERT_NE(WebView(), nullptr);
        // (The engine's empty document of a new view is no page.)
        const auto page =
            std::find_if(m_loaded.begin(), m_loaded.end(), [](const wxString& url) { return url != "about:blank"; });
        ASSERT_NE(page, m_loaded.end());
        EXPECT_EQ(*page, LoadingPageUrl()) << "the local page comes first";
        ASSERT_FALSE(m_navigating.empty());
        EXPECT_EQ(m_navigating.front(), LoadingPageUrl());
    }

    wxFrame* m_frame = nullptr;
    TabPanel* m_tabs = nullptr;
    wxPanel* m_settings = nullptr;
    UserPanel* m_page = nullptr;
    std::vector<wxString> m_navigating;
    std::vector<wxString> m_loaded;
};

}  // namespace

TEST_F(UserPanelTest, AFrameForOneWebViewPanelThatLoadsNothingAtFirst)
{
    UseUnreachableCloud();
    CreateAlone();
    EXPECT_EQ(m_page->GetName(), "panel");
    EXPECT_TRUE(m_page->HasFlag(wxTAB_TRAVERSAL));
    EXPECT_TRUE(m_page->HasFlag(wxBORDER_NONE));
    QIVWebViewPanel* web = m_page->GetWebViewPanel();
    ASSERT_NE(web, nullptr);
    EXPECT_EQ(web->GetParent(), m_page);
    EXPECT_EQ(m_page->GetChildren().size(), 1u);
    auto* sizer = dynamic_cast<wxBoxSizer*>(m_page->GetSizer());
    ASSERT_NE(sizer, nullptr);
    EXPECT_EQ(sizer->GetOrientation(), wxVERTICAL);
    ASSERT_NE(sizer->GetItem(web), nullptr);
    EXPECT_EQ(sizer->GetItem(web)->GetProportion(), 1);
    EXPECT_EQ(sizer->GetItem(web)->GetBorder(), 0);
    EXPECT_EQ(web->GetSize(), m_page->GetClientSize()) << "the web view panel fills the page";

    // Nothing is created or loaded until the window switches the web view on.
    m_page->LoadAccountPage();
    m_page->LoadDefaultPage();
    RunEventLoopFor(300);
    EXPECT_EQ(WebView(), nullptr);
    EXPECT_TRUE(m_navigating.empty());
}

TEST_F(UserPanelTest, SwitchingTheWebViewOnLoadsTheDefaultPageOnce)
{
    UseUnreachableCloud();
    CreateAlone();
    EnableAndWait();
    EXPECT_EQ(WebView()->GetCurrentURL(), LoadingPageUrl());
    EXPECT_EQ(WebView()->GetSize(), m_page->GetWebViewPanel()->GetClientSize());
    MaybeScreenshot("account_default");

    // Once on, a second switch-on loads nothing more.
    m_loaded.clear();
    m_navigating.clear();
    m_page->EnableAndLoadDefaultPage();
    RunEventLoopFor(500);
    EXPECT_TRUE(m_navigating.empty());
    EXPECT_TRUE(m_loaded.empty());
}

TEST_F(UserPanelTest, NobodySignedInTheAccountTabLoadsTheStartPageEachTimeItIsShown)
{
    UseUnreachableCloud();
    CloudConnector connector;
    ASSERT_TRUE(connector.IsRunning());
    CreateTabs();
    CommandRecorder atWindow(m_frame, ID_TAB_CHANGED);
    m_tabs->SelectTab(ID_TAB_SETTINGS);
    EnableWhileHidden();

    const wxString start = QIVUtility::GetQIVBaseURL() + "/zarnuaccount/#/start?origin=vyx&workflow=normal";
    ShowTabAndWaitFor(start);
    EXPECT_EQ(CountNavigations("/launcher/"), 0u);

    // Another tab: the page itself loads nothing (the window loads the default page).
    m_navigating.clear();
    m_tabs->SelectTab(ID_TAB_SETTINGS);
    RunEventLoopFor(500);
    EXPECT_EQ(CountNavigations("workflow=normal"), 0u);

    m_page->LoadDefaultPage();
    m_loaded.clear();
    ASSERT_TRUE(WaitForLoad(LoadingPageUrl()));

    m_navigating.clear();
    m_tabs->SelectTab(ID_TAB_ACCOUNT);
    ASSERT_TRUE(WaitForNavigation(start));
    EXPECT_EQ(CountNavigations(start), 1u);

    // Every tab change reached the window.
    ASSERT_TRUE(RunEventLoopUntil([&] { return atWindow.ints.size() == 4; }));
    EXPECT_EQ(atWindow.ints, std::vector<int>({ID_TAB_SETTINGS, ID_TAB_ACCOUNT, ID_TAB_SETTINGS, ID_TAB_ACCOUNT}));
}

TEST_F(UserPanelTest, SignedInTheAccountTabLoadsTheProfileThroughTheLauncher)
{
    Json::Value state(Json::objectValue);
    state["signed_in"] = true;
    CloudConnector connector(CloudConnector::WithTokenService, state);
    ASSERT_TRUE(connector.IsRunning());
    const wxString host = connector.TokenHost();
    // The test hosts of the marker: the stand-in's token service for both.
    ASSERT_TRUE(
        WriteTextFile(GetUserDataFolder() + "/" + kQIVQAServerMarkerName, std::string((host + "," + host).utf8_str())));
    UseSettings("{\"qivCACertificate\": \"" + std::string(connector.CertificatePath().utf8_str()) + "\"}");

    CreateTabs();
    m_tabs->SelectTab(ID_TAB_SETTINGS);
    EnableWhileHidden();
    ShowTabAndWaitFor("https://" + host + "/launcher/#/start/?origin=vyx");
    EXPECT_EQ(CountNavigations("context=profile"), 1u);
    EXPECT_EQ(CountNavigations("workflow=normal"), 0u);
    EXPECT_EQ(connector.Requests("/api/zarnu/user/v1/generatetoken").size(), 1u);

    // Signed out meanwhile: the start page the next time.
    ASSERT_TRUE(connector.SetStateValue("signed_in", false));
    m_tabs->SelectTab(ID_TAB_SETTINGS);
    m_navigating.clear();
    m_page->LoadAccountPage();
    ASSERT_TRUE(WaitForNavigation("https://" + host + "/zarnuaccount/#/start?origin=vyx&workflow=normal"));
    EXPECT_EQ(CountNavigations("/launcher/"), 0u);
}

TEST_F(UserPanelTest, LeavingTheTabGivesTheWebProcessBackAndShowingItAgainBringsThePage)
{
    UseUnreachableCloud();
    CloudConnector connector;
    ASSERT_TRUE(connector.IsRunning());
    CreateTabs();
    m_tabs->SelectTab(ID_TAB_SETTINGS);
    EnableWhileHidden();
    EXPECT_TRUE(WebProcessesOfThisProgram().empty()) << "no engine process before a page is shown";

    const wxString start = QIVUtility::GetQIVBaseURL() + "/zarnuaccount/#/start?origin=vyx&workflow=normal";
    ShowTabAndWaitFor(start);
    ASSERT_TRUE(RunEventLoopUntil([] { return !WebProcessesOfThisProgram().empty(); }, 30000));
    // Without a GPU the engine has not started OpenGL in this process for the page.
    if (!HasGpuRenderNode()) {
        EXPECT_FALSE(EglDriverMapped());
    }

    // Back soon: the same view, the page again without a new start.
    ReleaseDelay delay(600000);
    wxWebView* view = WebView();
    m_tabs->SelectTab(ID_TAB_SETTINGS);
    m_page->LoadDefaultPage();  // as the window does for another tab
    ASSERT_TRUE(WaitForLoad(LoadingPageUrl()));
    m_navigating.clear();
    m_tabs->SelectTab(ID_TAB_ACCOUNT);
    ASSERT_TRUE(WaitForNavigation(start));
    EXPECT_EQ(WebView(), view);

    // Left for longer: the view goes, the engine ends its web process, and its network
    // process is ended once no view is left.
    delay.Set(200);
    m_tabs->SelectTab(ID_TAB_SETTINGS);
    m_page->LoadDefaultPage();
    EXPECT_TRUE(RunEventLoopUntil([&] { return WebView() == nullptr; }, 30000));
    EXPECT_TRUE(RunEventLoopUntil([] { return WebProcessesOfThisProgram().empty(); }, 60000))
        << WebProcessesOfThisProgram().size() << " web process(es) left";
    EXPECT_TRUE(RunEventLoopUntil([] { return ChildProcessesNamed("WebKitNetworkPr").empty(); }, 60000))
        << "the network process is left";

    // Shown again: a new view, the local page first and then the account page.
    ShowTabAndWaitFor(start);
    EXPECT_EQ(CountNavigations(start), 1u);
    ASSERT_TRUE(RunEventLoopUntil([] { return !WebProcessesOfThisProgram().empty(); }, 30000));

    // A view on screen stays, however long it shows the local page.
    m_page->LoadDefaultPage();
    ASSERT_TRUE(WaitForLoad(LoadingPageUrl()));
    RunEventLoopFor(600);
    EXPECT_NE(WebView(), nullptr);
}
