// The window's reaction to the client's launch records, sent for real by the zarnu-ipc
// tool (a second process of the same user and root), and the launch request itself.
#include <signal.h>

#include <string>
#include <vector>

#include "LaunchRequest.h"
#include "WindowFixture.h"
#include "platform/Process.h"
#include "platform/WindowMessages.h"

namespace {

// Runs zarnu-ipc with the arguments while the event loop serves the window; the exit code.
int RunIpcTool(const std::vector<std::string>& args)
{
    // The tool is run from the staged build's platform-tools directory; argv[0] is its path and
    // each argument follows in order, converted from UTF-8.
    std::vector<wxString> argv{zarnu::test::StageDir() + "/platform-tools/zarnu-ipc"};
    for (const std::string& arg : args)
        argv.push_back(wxString::FromUTF8(arg));
    platform::ChildProcess child;
    // A tool that cannot start fails the test and returns -1, the same value as a run that never
    // reported an exit code.
    if (!platform::StartProcessArgs(argv, child)) {
        ADD_FAILURE() << "cannot start zarnu-ipc";
        return -1;
    }
    int exitCode = -1;
    // The event loop keeps running while the child is polled, so the window can take the tool's
    // message in the meantime. The wait gives up after 10000 ms.
    const bool ended =
        zarnu::test::RunEventLoopUntil([&] { return platform::PollProcess(child.pid, &exitCode); }, 10000);
    // A tool still running after the wait is killed and then reaped. The exit code stays -1 unless
    // a poll had already set it.
    if (!ended) {
        platform::SignalProcess(child.pid, SIGKILL);
        platform::WaitForProcess(child.pid, platform::kWaitForever);
        ADD_FAILURE() << "zarnu-ipc did not end";
    }
    // The child's output is closed on both paths, whether it ended in time or was killed.
    platform::CloseOutput(child.output);
    return exitCode;
}

class IpcLaunchTest : public windowtest::WindowFixture {
protected:
    void SetUp() override { SetUpWindow(); }
};

}  // namespace

TEST(LaunchRequestTest, SetStoresIdAndKindAndClearsHandled)
{
    LaunchRequest& record = LaunchRequest::Get();
    // Get returns the same object on every call. Before any Set, the id is empty, the kind is
    // product and the request is not handled.
    EXPECT_EQ(&record, &LaunchRequest::Get());
    EXPECT_TRUE(LaunchRequest::GetId().empty());
    EXPECT_EQ(LaunchRequest::GetKind(), LaunchRequest::KIND_PRODUCT);
    EXPECT_FALSE(LaunchRequest::IsHandled());

    LaunchRequest::Set(wxS("77"), LaunchRequest::KIND_EXTENSION);
    EXPECT_EQ(LaunchRequest::GetId(), "77");
    // The kinds compare as plain numbers: extension is 1 here and product is 0 below.
    EXPECT_EQ(LaunchRequest::GetKind(), 1);
    LaunchRequest::SetHandled(true);
    EXPECT_TRUE(LaunchRequest::IsHandled());

    // A new Set clears the handled flag set just before, so each record waits to be handled again.
    LaunchRequest::Set(wxS("1234"), LaunchRequest::KIND_PRODUCT);
    EXPECT_EQ(LaunchRequest::GetId(), "1234");
    EXPECT_EQ(LaunchRequest::GetKind(), 0);
    EXPECT_FALSE(LaunchRequest::IsHandled());
}

TEST_F(IpcLaunchTest, TheWindowOwnsTheHiddenIpcWindowForItsLife)
{
    ASSERT_NE(m_window->GetIpcChannel(), nullptr);
    EXPECT_EQ(m_window->GetIpcChannel()->GetListener(), static_cast<INotificationEventHandler*>(m_window));
    EXPECT_TRUE(platform::WindowExists(kVyxIpcWindowTitle));

    // Destroy is deferred, so the loop runs 50 ms to let the window and its hidden IPC window go.
    m_window->Destroy();
    m_window = nullptr;
    zarnu::test::RunEventLoopFor(50);
    EXPECT_FALSE(platform::WindowExists(kVyxIpcWindowTitle));
}

TEST_F(IpcLaunchTest, LaunchRecordsSetTheRequestRaiseTheWindowAndStartACheck)
{
    struct Case {
        std::vector<std::string> args;
        const char* id;
        int kind;
    };
    // Each case gives the tool's arguments, then the id and kind the request must hold afterwards.
    // The raw send case expects id "-1" and the product kind.
    const Case cases[] = {
        {{"launch", "1234"}, "1234", LaunchRequest::KIND_PRODUCT},
        {{"launch", "77", "--extension"}, "77", LaunchRequest::KIND_EXTENSION},
        {{"send", kVyxIpcWindowTitle, "abc:LaunchVYX"}, "-1", LaunchRequest::KIND_PRODUCT},
    };
    for (const Case& each : cases) {
        windowtest::ButtonCatcher checks(ID_CHECK_FOR_UPDATES);
        // The window is hidden and the request marked handled first, so each case shows that its
        // own record raised the window and cleared the flag.
        m_window->Show(false);
        LaunchRequest::SetHandled(true);

        // Exit code 0 means the tool delivered the record; args[1] names the failing case.
        ASSERT_EQ(RunIpcTool(each.args), 0) << each.args[1];
        EXPECT_EQ(LaunchRequest::GetId(), each.id);
        EXPECT_EQ(LaunchRequest::GetKind(), each.kind);
        EXPECT_FALSE(LaunchRequest::IsHandled());
        EXPECT_TRUE(m_window->IsShown());

        // The check starts through the check button's command, after the record.
        EXPECT_TRUE(zarnu::test::RunEventLoopUntil([&] { return checks.Count() > 0; }, 2000));
        // The window manager's answers to the minimise and the restore come later.
        zarnu::test::RunEventLoopFor(300);
        // After the late minimise and restore answers there is still one check, so the restore
        // started no second one.
        EXPECT_EQ(checks.Count(), 1);
        EXPECT_TRUE(m_window->IsShown());
        EXPECT_FALSE(m_window->IsIconized());
    }
}

TEST_F(IpcLaunchTest, OtherRecordsAreIgnored)
{
    windowtest::ButtonCatcher checks(ID_CHECK_FOR_UPDATES);
    LaunchRequest::Set(wxS("5"), LaunchRequest::KIND_PRODUCT);
    LaunchRequest::SetHandled(true);
    // Each text differs from "12:LaunchVYX": no number, different letter case, a trailing space,
    // another word, or nothing after the colon. None of them may touch the request.
    for (const char* text : {"LaunchVYX", "12:launchvyx", "12:LaunchVYX ", "1:RefreshInstalledApps", "12:"}) {
        ASSERT_EQ(RunIpcTool({"send", kVyxIpcWindowTitle, text}), 0) << text;
        Settle();
        EXPECT_EQ(LaunchRequest::GetId(), "5") << text;
        EXPECT_TRUE(LaunchRequest::IsHandled()) << text;
    }
    // None of these records showed the window or pressed the check button.
    EXPECT_FALSE(m_window->IsShown());
    EXPECT_EQ(checks.Count(), 0);
}

TEST_F(IpcLaunchTest, ABusyWindowIsRaisedButStartsNoCheck)
{
    windowtest::ButtonCatcher checks(ID_CHECK_FOR_UPDATES);
    // A running download of product 6101 makes the window busy. The record is still stored and the
    // window raised, but no check starts and the log says why.
    UpdaterWindowTestAccess::SetDownloadRunning(*m_window, 6101, true);
    ASSERT_EQ(RunIpcTool({"launch", "4321"}), 0);
    Settle();
    EXPECT_EQ(LaunchRequest::GetId(), "4321");
    EXPECT_TRUE(m_window->IsShown());
    EXPECT_EQ(checks.Count(), 0);
    EXPECT_NE(windowtest::LogText().find("IPC message:LaunchVYX: VYX busy."), std::string::npos);

    // The same line for an extension, and while a check runs.
    UpdaterWindowTestAccess::SetDownloadRunning(*m_window, 6101, false);
    // A running check blocks the same way. Both flags are reset afterwards so the window is left
    // idle.
    UpdaterWindowTestAccess::SetCheckRunning(*m_window, true);
    ASSERT_EQ(RunIpcTool({"launch", "88", "--extension"}), 0);
    Settle();
    EXPECT_EQ(LaunchRequest::GetId(), "88");
    EXPECT_EQ(LaunchRequest::GetKind(), LaunchRequest::KIND_EXTENSION);
    EXPECT_EQ(checks.Count(), 0);
    UpdaterWindowTestAccess::SetCheckRunning(*m_window, false);
}
