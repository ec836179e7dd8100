// The window's page commands and the dependency event without a full start: the window
// of the application object under test, the cloud connector stand-in on loopback, and the
// events as the web view panel and the dependency thread send them.
#include <gtest/gtest.h>

#include <memory>

#include <json/value.h>
#include <wx/clntdata.h>
#include <wx/stattext.h>

#include "AppFixture.h"
#include "CloudConnector.h"
#include "KOLPService.h"
#include "QIVWebViewPanel.h"
#include "ReservedPort.h"
#include "TabPanel.h"
#include "VYXDependencies.h"
#include "WEJIds.h"
#include "NurvStandIn.h"

using namespace apptest;
using zarnu::test::CloudConnector;
using zarnu::test::RunEventLoopFor;
using zarnu::test::RunEventLoopUntil;

namespace {

using zarnu::test::Object;

// The address the panel attaches, counting its own destruction.
class CountedAddress : public wxStringClientData {
public:
    CountedAddress(const wxString& url, int* destroyed) : wxStringClientData(url), m_destroyed(destroyed) {}
    ~CountedAddress() override { ++*m_destroyed; }

private:
    int* m_destroyed;
};

const wxString kCloudPage = "https://cloud.zarnu.example/navigatetoproductsvyx?target=vyx&cmd=";

class CloudCommandsTest : public AppFixture {
protected:
    // ID_WEB_SESSION_ENDED as the panel posts it to the application object.
    void PostPageCommand(const wxString& command, int* destroyed = nullptr)
    {
        auto* event = new wxCommandEvent(wxEVT_BUTTON, ID_WEB_SESSION_ENDED);
        const wxString url = kCloudPage + command;
        if (destroyed)
            event->SetClientObject(new CountedAddress(url, destroyed));
        else
            event->SetClientObject(new wxStringClientData(url));
        event->SetString(url);
        wxQueueEvent(m_app, event);
    }
};

}  // namespace

// The application object frees the address of every page command, with or without a window.
TEST_F(CloudCommandsTest, PageCommandAddressIsFreed)
{
    int destroyed = 0;
    PostPageCommand("none", &destroyed);
    ASSERT_TRUE(RunEventLoopUntil([&] { return destroyed == 1; }, 5000));
    CreateWindow();
    PostPageCommand("refresh", &destroyed);
    ASSERT_TRUE(RunEventLoopUntil([&] { return destroyed == 2; }, 5000));
    EXPECT_TRUE(Contains(LogText(), "QIV Webpage action recieved: 4"));
    EXPECT_FALSE(Contains(LogText(), "cmd=refresh")) << "the address may hold tokens: only the number is logged";
}

// A second sign-in asked for while the first waits for the connector starts none.
TEST_F(CloudCommandsTest, SecondSignInWhileOneRunsIsIgnored)
{
    CloudConnector connector(CloudConnector::ConnectorOnly, Object({{"login_ui", Object({{"delay_ms", 1500}})}}));
    ASSERT_TRUE(connector.IsRunning());
    KOLPUtility::SetForegroundRetryPauseForTesting(20);
    CreateWindow();
    m_app->m_window->GetTabPanel()->SelectTab(ID_TAB_APPS);
    // All three before the first deferred sign-in runs: it lets the other two through
    // while it waits for the connector.
    PostPageCommand("signin");
    PostPageCommand("signup");
    PostPageCommand("signin");
    ASSERT_TRUE(RunEventLoopUntil([&] { return connector.State()["signed_in"].asBool(); }, 20000));
    RunEventLoopFor(300);
    EXPECT_EQ(connector.Requests("/api/v1/qivloginui").size(), 1u);
    EXPECT_TRUE(connector.Requests("/api/v1/qivsignupui").empty());
    EXPECT_TRUE(Contains(LogText(), "A sign-in is running already; the request 1 is ignored."));
    EXPECT_TRUE(Contains(LogText(), "A sign-in is running already; the request 0 is ignored."));
    // Once it is over, the next request is heard again (and finds the user signed in).
    const size_t logins = connector.Requests("/api/v1/qivlogin").size();
    PostPageCommand("signin");
    ASSERT_TRUE(RunEventLoopUntil([&] { return connector.Requests("/api/v1/qivlogin").size() > logins; }, 20000));
    EXPECT_EQ(connector.Requests("/api/v1/qivloginui").size(), 1u);
}

// The deferred sign-in never runs on a window that has gone.
TEST_F(CloudCommandsTest, DeferredSignInDoesNotOutliveTheWindow)
{
    CloudConnector connector;
    ASSERT_TRUE(connector.IsRunning());
    CreateWindow();
    wxCommandEvent command(wxEVT_BUTTON, ID_WEB_SESSION_ENDED);
    command.SetString(kCloudPage + "signin");
    m_app->m_window->OnQIVWebViewSessionEnd(command);  // the sign-in now waits in the queue
    m_app->m_window->Destroy();
    m_app->m_window = nullptr;
    RunEventLoopFor(500);
    EXPECT_TRUE(Contains(LogText(), "QIV Webpage action recieved: 0"));
    EXPECT_TRUE(connector.Requests().empty());
}

// Sign-out and refresh act only on the account tab; without a connector (a port nothing
// listens on) a sign-in fails and the pending package stays remembered.
TEST_F(CloudCommandsTest, CommandsOutsideTheAccountTabAndWithoutAConnector)
{
    zarnu::test::ReservedPort nothing;
    ASSERT_TRUE(zarnu::test::WriteTextFile(CloudConnector::PortFilePath(), nothing.Text()));
    KOLPUtility::SetForegroundRetryPauseForTesting(1);
    CreateWindow();
    UpdaterWindow* window = m_app->m_window;
    window->GetTabPanel()->SelectTab(ID_TAB_APPS);
    RunEventLoopFor(100);  // the tab change shows the apps content first
    wxCommandEvent signIn(wxEVT_MENU, ID_SIGN_IN_REQUIRED);
    signIn.SetInt(6090);
    window->OnSignInRequired(signIn);
    EXPECT_TRUE(window->GetWebViewPanel()->IsShown());
    EXPECT_FALSE(window->GetAppsContent()->IsShown());

    for (const char* command : {"signout", "refresh", "signin"})
        PostPageCommand(command);
    ASSERT_TRUE(RunEventLoopUntil(
        [&] { return Contains(LogText(), "Running KOLP using CreateProcess is not successful"); }, 30000));
    RunEventLoopFor(200);
    EXPECT_TRUE(window->GetWebViewPanel()->IsShown()) << "the sign-in page stays";
    EXPECT_FALSE(window->GetAppsContent()->IsShown());
    bool signInFailed = false, signOut = false;
    for (const std::string& call : Journal("ruz_analytics")) {
        signInFailed = signInFailed || (Contains(call, "SignIn") && Contains(call, "fail"));
        signOut = signOut || Contains(call, "SignOut");
    }
    EXPECT_TRUE(signInFailed) << "the sign-in is reported as failed";
    EXPECT_FALSE(signOut) << "no sign-out outside the account tab";

    // Close brings the apps content back.
    PostPageCommand("close");
    ASSERT_TRUE(RunEventLoopUntil([&] { return window->GetAppsContent()->IsShown(); }, 5000));
    EXPECT_FALSE(window->GetWebViewPanel()->IsShown());
}

// The end of the dependency installation without a deferred check changes nothing.
TEST_F(CloudCommandsTest, DependencyEventWithoutADeferredCheckChangesNothing)
{
    CreateWindow();
    for (int state : {DependencyState::Installed, DependencyState::ServiceUnreachable}) {
        auto* event = new wxThreadEvent(wxEVT_THREAD, ID_INSTALL_DEPENDENCIES);
        event->SetInt(state);
        wxQueueEvent(m_app->m_window, event);
    }
    RunEventLoopFor(200);
    EXPECT_FALSE(m_app->m_window->IsUpdateCheckRunning());
    EXPECT_FALSE(Contains(LogText(), "Checking for updates..."));
    EXPECT_EQ(m_app->m_window->GetMessagePanel(), nullptr);
}
