// Sign-in and sign-up through the connector's own window, with real windows under Xvfb:
// while curl waits for the simulated user the application's windows are disabled and
// events keep being processed; the connector's window is raised; an empty answer of the
// process runner falls back to one synchronous query.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <vector>

#include <json/value.h>
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/timer.h>

#include "CloudConnector.h"
#include "CloudTestSupport.h"
#include "KOLPService.h"
#include "QIVUtility.h"
#include "ReservedPort.h"
#include "TestRoot.h"
#include "NurvStandIn.h"

using cloudtest::AnalyticsCalls;
using cloudtest::Contains;
using cloudtest::LogText;
using cloudtest::RaisedWindows;
using zarnu::test::CloudConnector;

namespace {

using zarnu::test::Object;

// A shown frame with a button, and a timer that samples whether they take input while
// the program waits for the connector.
class WindowWatch {
public:
    WindowWatch()
    {
        m_frame = new wxFrame(nullptr, wxID_ANY, "Zarnu Software Manager");
        m_button = new wxButton(m_frame, wxID_ANY, "Sign in");
        m_frame->Show();
        zarnu::test::RunEventLoopFor(50);
        m_timer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { m_samples.push_back(m_frame->IsEnabled()); });
        m_timer.Start(40);
    }
    ~WindowWatch()
    {
        m_timer.Stop();
        m_frame->Destroy();
        zarnu::test::RunEventLoopFor(20);
    }

    void Stop() { m_timer.Stop(); }
    bool SawDisabled() const { return std::find(m_samples.begin(), m_samples.end(), false) != m_samples.end(); }
    size_t Samples() const { return m_samples.size(); }
    wxFrame* Frame() const { return m_frame; }
    wxButton* Button() const { return m_button; }

private:
    wxFrame* m_frame;
    wxButton* m_button;
    wxTimer m_timer;
    std::vector<bool> m_samples;
};

}  // namespace

TEST(QIVSignIn, UserFinishesInTheConnectorsWindowWhileOurWindowsAreDisabled)
{
    KOLPUtility::SetForegroundRetryPauseForTesting(100);
    CloudConnector connector(CloudConnector::ConnectorOnly,
                             Object({{"login_ui", Object({{"delay_ms", 1200}, {"result", "yes"}})}}));
    ASSERT_TRUE(connector.IsRunning());
    WindowWatch watch;

    QIVUtility::ReportSignInStarted();
    const bool signedIn = QIVUtility::SignInQIV();
    QIVUtility::ReportSignInFinished(signedIn);
    watch.Stop();

    EXPECT_TRUE(signedIn);
    EXPECT_TRUE(connector.State()["signed_in"].asBool());
    EXPECT_GE(watch.Samples(), 5u) << "timers keep running while curl waits";
    EXPECT_TRUE(watch.SawDisabled());
    EXPECT_TRUE(watch.Frame()->IsEnabled()) << "the windows take input again afterwards";
    EXPECT_TRUE(watch.Button()->IsEnabled());
    // The connector's window came to the front while its sign-in was open.
    EXPECT_EQ(RaisedWindows(), (std::vector<std::string>{"0x1A2B"}));
    const auto requests = connector.Requests("/api/v1/qivloginui");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].query,
              "locale=" + std::string(KOLPUtility::GetCurrentLocaleName().utf8_str()) + "&origin=vyx");
    EXPECT_EQ(AnalyticsCalls(), (std::vector<std::string>{
                                    "ButtonAction category=ZarnuAccount events=SignIn|started|success",
                                    "ButtonAction category=ZarnuAccount events=SignIn|finished|success",
                                }));
    EXPECT_TRUE(QIVUtility::IsUserSignedIn());
}

TEST(QIVSignIn, SignUpThatTheUserAbandonsFails)
{
    KOLPUtility::SetForegroundRetryPauseForTesting(50);
    CloudConnector connector(CloudConnector::ConnectorOnly,
                             Object({{"signup_ui", Object({{"delay_ms", 300}, {"result", "no"}})}}));
    ASSERT_TRUE(connector.IsRunning());
    WindowWatch watch;
    EXPECT_FALSE(QIVUtility::SignUpQIV());
    EXPECT_FALSE(connector.State()["signed_in"].asBool());
    EXPECT_EQ(connector.Requests("/api/v1/qivsignupui").size(), 1u);
    EXPECT_TRUE(connector.Requests("/api/v1/qivloginui").empty());
    EXPECT_TRUE(watch.Frame()->IsEnabled());
}

TEST(QIVSignIn, EmptyAnswerOfTheRunnerIsFollowedByOneSynchronousQuery)
{
    KOLPUtility::SetForegroundRetryPauseForTesting(20);
    CloudConnector connector(CloudConnector::ConnectorOnly, Object({{"login_ui", Object({{"delay_ms", 50}})}}));
    ASSERT_TRUE(connector.IsRunning());
    Json::Value rules(Json::arrayValue);
    rules.append(Object({{"drop", true}, {"times", 1}}));
    ASSERT_TRUE(connector.SetRule("/api/v1/qivloginui", rules));

    EXPECT_TRUE(QIVUtility::SignInQIV());
    const auto requests = connector.Requests("/api/v1/qivloginui");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[0].dropped);
    EXPECT_EQ(requests[1].target, requests[0].target) << "the same address";
    EXPECT_TRUE(Contains(LogText(), "Running KOLP using CreateProcess is not successful. Try to run sync"));
}

TEST(QIVSignIn, MalformedAnswersAreNoSignIn)
{
    KOLPUtility::SetForegroundRetryPauseForTesting(20);
    CloudConnector connector(CloudConnector::ConnectorOnly,
                             Object({{"login_ui", Object({{"delay_ms", 10}})}, {"window_ids_always", true}}));
    ASSERT_TRUE(connector.IsRunning());
    for (const char* body : {"isLoginSuccess=yes", "{\"isLoginSuccess\": 1}", "{\"isLoginSuccess\": \"yes\"", "[]"}) {
        SCOPED_TRACE(body);
        ASSERT_TRUE(connector.SetRule("/api/v1/qivloginui", Object({{"body", body}, {"no_action", true}})));
        EXPECT_FALSE(QIVUtility::SignInQIV());
    }
    ASSERT_TRUE(connector.SetRule("/api/v1/qivloginui",
                                  Object({{"json", Object({{"isLoginSuccess", "Yes"}})}, {"no_action", true}})));
    EXPECT_TRUE(QIVUtility::SignInQIV());
}

TEST(QIVSignIn, NoConnectorMeansNoSignInAndNoWindowRaised)
{
    zarnu::test::ReservedPort nothing;
    ASSERT_TRUE(zarnu::test::WriteTextFile(CloudConnector::PortFilePath(), nothing.Text()));
    KOLPUtility::SetForegroundRetryPauseForTesting(5);
    WindowWatch watch;
    EXPECT_FALSE(QIVUtility::SignInQIV());
    EXPECT_FALSE(QIVUtility::SignUpQIV());
    EXPECT_TRUE(RaisedWindows().empty());
    EXPECT_TRUE(watch.Frame()->IsEnabled());
}

TEST(QIVSignIn, SynchronousQueriesAlsoKeepTheWindowsDisabledWhileTheyRun)
{
    CloudConnector connector;
    ASSERT_TRUE(connector.IsRunning());
    ASSERT_TRUE(connector.SetRule("/api/v1/qivlogin", Object({{"delay_ms", 800}})));
    WindowWatch watch;
    EXPECT_TRUE(KOLPUtility::IsKOLPRunning());
    watch.Stop();
    EXPECT_GE(watch.Samples(), 3u);
    EXPECT_TRUE(watch.SawDisabled());
    EXPECT_TRUE(watch.Frame()->IsEnabled());
}

// The web view's process library takes over SIGCHLD once it starts children of its own:
// a query must still see its curl end, with the windows given back afterwards.
TEST(QIVSignIn, QueriesEndWhenAnotherLibraryHasTakenTheChildSignal)
{
    CloudConnector connector;
    ASSERT_TRUE(connector.IsRunning());
    ASSERT_TRUE(KOLPUtility::IsKOLPRunning());  // a first query, before the takeover
    struct sigaction other {};
    other.sa_handler = [](int) {};
    sigemptyset(&other.sa_mask);
    other.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGCHLD, &other, &previous), 0);
    WindowWatch watch;
    const bool running = KOLPUtility::IsKOLPRunning();
    ::sigaction(SIGCHLD, &previous, nullptr);
    EXPECT_TRUE(running);
    EXPECT_TRUE(watch.Frame()->IsEnabled());
}

// A connector that never answers a plain query: the query ends at its limit, nothing is
// taken for an answer, and the windows take input again.
TEST(QIVSignIn, QueryOfAConnectorThatNeverAnswersEndsAtItsLimit)
{
    CloudConnector connector;
    ASSERT_TRUE(connector.IsRunning());
    ASSERT_TRUE(connector.SetRule("/api/v1/qivlogin", Object({{"delay_ms", 600000}})));
    KOLPUtility::SetConnectorLimitsForTesting(1500, 300000, 10000);
    WindowWatch watch;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(KOLPUtility::IsKOLPRunning());
    const auto took = std::chrono::steady_clock::now() - start;
    watch.Stop();
    EXPECT_GE(took, std::chrono::milliseconds(1500));
    EXPECT_LT(took, std::chrono::milliseconds(1500 + 5000));
    EXPECT_TRUE(watch.SawDisabled());
    EXPECT_TRUE(watch.Frame()->IsEnabled());
    EXPECT_TRUE(Contains(LogText(), "did not answer within 1500 ms"));
    KOLPUtility::SetConnectorLimitsForTesting(10000, 300000, 10000);
}

namespace {

// The wait window while it is shown, or null.
wxWindow* ConnectorWaitWindow()
{
    for (wxWindow* window : wxTopLevelWindows)
        if (window->GetName() == kConnectorWaitWindowName && window->IsShown())
            return window;
    return nullptr;
}

}  // namespace

// A sign-in that the user never finishes in the connector's window: after a moment a window
// says what the program waits for, and its Cancel ends the sign-in at once, without the
// second, synchronous try; a sign-in left alone ends at its own limit.
TEST(QIVSignIn, LongSignInShowsAWayOutAndHasALimit)
{
    KOLPUtility::SetForegroundRetryPauseForTesting(50);
    CloudConnector connector(CloudConnector::ConnectorOnly,
                             Object({{"login_ui", Object({{"delay_ms", 600000}, {"result", "yes"}})}}));
    ASSERT_TRUE(connector.IsRunning());
    using Clock = std::chrono::steady_clock;
    {
        SCOPED_TRACE("cancelled");
        WindowWatch watch;
        bool sawWindow = false;
        Clock::time_point clicked{};
        wxTimer clicker;
        clicker.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            wxWindow* window = ConnectorWaitWindow();
            if (!window || clicked != Clock::time_point{})
                return;
            sawWindow = true;
            EXPECT_TRUE(window->IsEnabled()) << "the one window that takes input";
            EXPECT_FALSE(watch.Frame()->IsEnabled());
            auto* cancel = wxDynamicCast(window->FindWindow(wxID_CANCEL), wxButton);
            ASSERT_NE(cancel, nullptr);
            clicked = Clock::now();
            wxCommandEvent click(wxEVT_BUTTON, wxID_CANCEL);
            click.SetEventObject(cancel);
            cancel->GetEventHandler()->ProcessEvent(click);
        });
        clicker.Start(50);
        EXPECT_FALSE(QIVUtility::SignInQIV());
        const auto answered = Clock::now() - clicked;
        clicker.Stop();
        watch.Stop();
        EXPECT_TRUE(sawWindow);
        EXPECT_LT(answered, std::chrono::seconds(2));
        EXPECT_FALSE(Contains(LogText(), "Try to run sync")) << "no synchronous try after a cancel";
        EXPECT_TRUE(Contains(LogText(), "cancelled by the user"));
        EXPECT_EQ(ConnectorWaitWindow(), nullptr);
        EXPECT_TRUE(watch.Frame()->IsEnabled());
    }
    {
        SCOPED_TRACE("left alone");
        KOLPUtility::SetConnectorLimitsForTesting(1500, 2000, 10000);
        WindowWatch watch;
        const auto start = Clock::now();
        EXPECT_FALSE(QIVUtility::SignInQIV());
        const auto took = Clock::now() - start;
        // The sign-in's limit, then the synchronous try's query limit.
        EXPECT_GE(took, std::chrono::milliseconds(3500));
        EXPECT_LT(took, std::chrono::milliseconds(3500 + 6000));
        EXPECT_TRUE(watch.Frame()->IsEnabled());
        KOLPUtility::SetConnectorLimitsForTesting(10000, 300000, 10000);
    }
}
