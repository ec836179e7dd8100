// The hidden IPC window, its records and the sender, with real windows, a real event loop
// and the client played by the zarnu-ipc tool as a second process.
#include <signal.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/thread.h>
#include <wx/toplevel.h>

#include "ChildProgram.h"
#include "IPCHelperWindow.h"
#include "TestPaths.h"
#include "TestRoot.h"
#include "platform/Files.h"
#include "platform/Journal.h"
#include "platform/Process.h"
#include "platform/Text.h"
#include "platform/WindowMessages.h"

using zarnu::test::RunEventLoopUntil;

namespace {

// One recorded listener call: the number and text the window decoded, and whether the handler ran
// on the main thread, which every delivery test checks.
struct Notification {
    long number;
    wxString text;
    bool onMainThread;
};

// Listener that appends each notification to calls and then runs the optional during hook, so a
// test can sample outside state at the exact moment of handling.
class RecordingListener : public INotificationEventHandler {
public:
    void HandleIpcNotification(long number, const wxString& text) override
    {
        // wxIsMainThread is evaluated inside the handler, so it records the thread the window
        // delivered on, not the thread or process that sent the record.
        calls.push_back({number, text, wxIsMainThread()});
        // during is empty unless a test sets it; the threading and client tests use it to see
        // whether the sender was still blocked while the handler ran.
        if (during)
            during();
    }
    std::vector<Notification> calls;
    std::function<void()> during;
};

// The record as the client writes it: id 1, then the text and zeros.
std::string ClientRecord(const std::string& text)
{
    // Starting from an all-zero record leaves zeros after a short text, so the text is terminated
    // without writing the zero byte explicitly.
    std::string record(kIpcRecordSize, '\0');
    // Only byte 0 is set and bytes 1 to 3 stay zero, so the four-byte id reads as 1 with its low
    // byte first, the same layout checked for id 2 as "\x02\0\0\0" further down.
    record[0] = 1;
    // Text longer than kIpcRecordTextSize is cut to exactly that size and then has no zero byte
    // inside the text area, which the unterminated decode case relies on.
    record.replace(4, std::min(text.size(), kIpcRecordTextSize), text.substr(0, kIpcRecordTextSize));
    return record;
}

// The zarnu-ipc tool as a real child process of the same user and root.
std::vector<wxString> IpcTool(const std::vector<std::string>& args)
{
    // The first element is the tool's path under the staged build; the arguments follow, converted
    // from UTF-8.
    std::vector<wxString> argv{zarnu::test::StageDir() + "/platform-tools/zarnu-ipc"};
    for (const auto& arg : args)
        argv.push_back(wxString::FromUTF8(arg));
    return argv;
}

// Tool runs one zarnu-ipc child process; a failed start is only a non-fatal failure, so the test
// goes on and its later waits fail.
class Tool : public zarnu::test::ChildProgram {
public:
    explicit Tool(const std::vector<std::string>& args) : ChildProgram(IpcTool(args))
    {
        if (!started)
            ADD_FAILURE() << "cannot start zarnu-ipc";
    }
    // Blocks until the child has printed the line ready; tests wait for it before sending to a
    // window the child must already own.
    bool WaitForReady() { return WaitForOutput("ready\n"); }
};

class IpcWindowTest : public ::testing::Test {
protected:
    // Each test gets a fresh channel bound to the recording listener; the channel creates the
    // hidden window that holds the VYX title.
    void SetUp() override { m_channel = std::make_unique<IpcChannel>(&m_listener); }
    void TearDown() override
    {
        // Destroying the channel first releases the title, so the next test's channel can take it
        // again.
        m_channel.reset();
        zarnu::test::RunEventLoopFor(20);  // lets the window's deferred deletion happen
    }
    // Sends a record to the hidden window from this (the user-interface) thread.
    platform::SendStatus SendToWindow(const std::string& record)
    {
        // The target window belongs to this thread, and the tests expect the listener to have
        // already run when this returns.
        return platform::SendCopyData(kVyxIpcWindowTitle, 0, record.data(), record.size());
    }

    RecordingListener m_listener;
    std::unique_ptr<IpcChannel> m_channel;
};

}  // namespace

TEST_F(IpcWindowTest, TheChannelKeepsAHiddenTopLevelDialogTitledVyxIpcWindow)
{
    IPCHelperWindow* window = m_channel->GetWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(m_channel->GetListener(), &m_listener);
    EXPECT_EQ(window->GetTitle(), "VYX IPC Window");
    EXPECT_EQ(window->GetName(), "dialog");
    EXPECT_EQ(window->GetParent(), nullptr);
    EXPECT_TRUE(window->IsTopLevel());
    // Masking with the default dialog style checks that all its bits are set, whatever extra style
    // bits the window also carries.
    EXPECT_EQ(window->GetWindowStyleFlag() & wxDEFAULT_DIALOG_STYLE, static_cast<long>(wxDEFAULT_DIALOG_STYLE));
    // Pumping the loop first lets pending creation or show events run before visibility and
    // receiving are checked.
    zarnu::test::RunEventLoopFor(50);
    EXPECT_FALSE(window->IsShown());
    EXPECT_TRUE(window->IsReceiving());
    EXPECT_TRUE(platform::WindowExists("VYX IPC Window"));

    // IpcWindowIds is the table of titles the sender accepts; lookup is case-sensitive, as the
    // missing lower-case key shows.
    EXPECT_EQ(IpcWindowIds.size(), 2u);
    EXPECT_EQ(IpcWindowIds.at("VYX IPC Window"), 1);
    EXPECT_EQ(IpcWindowIds.at("RUZ IPC Window"), 2);
    EXPECT_EQ(IpcWindowIds.count("vyx ipc window"), 0u);
}

TEST_F(IpcWindowTest, RecordsAreDecodedIntoNumberAndText)
{
    struct Case {
        const char* name;
        std::string record;
        long number;
        wxString text;
    };
    const std::string filled = "9:" + std::string(1021, 'x');                // 1023 bytes and the zero byte
    std::string unterminated = ClientRecord("8:" + std::string(1022, 'y'));  // no zero byte in the text
    // The expected values show the parse: leading digits give the number ("12ab" gives 12, letters
    // give -1), text starts after the first colon, no colon gives empty text, invalid UTF-8 gives
    // -1 and empty text, and records shorter than full size still decode.
    const std::vector<Case> cases = {
        {"product", ClientRecord("1234:LaunchVYX"), 1234, "LaunchVYX"},
        {"extension", ClientRecord("77:LaunchVYXExtension"), 77, "LaunchVYXExtension"},
        {"letters before the colon", ClientRecord("abc:LaunchVYX"), -1, "LaunchVYX"},
        {"digits then letters", ClientRecord("12ab:LaunchVYX"), 12, "LaunchVYX"},
        {"no colon", ClientRecord("LaunchVYX"), -1, ""},
        {"number without colon", ClientRecord("1234LaunchVYX"), 1234, ""},
        {"lower case passes through as it is", ClientRecord("5:launchvyx"), 5, "launchvyx"},
        {"only the first colon splits", ClientRecord("3:a:b"), 3, "a:b"},
        {"empty", ClientRecord(""), -1, ""},
        {"invalid UTF-8", ClientRecord("1234:Launch\xff\xfeVYX"), -1, ""},
        {"UTF-8 text",
         ClientRecord("6:Gr\xc3\xbc\xc3\x9f"
                      "e"),
         6,
         wxString::FromUTF8("Gr\xc3\xbc\xc3\x9f"
                            "e")},
        {"1023 bytes fill the record", ClientRecord(filled), 9, wxString(std::string(1021, 'x'))},
        {"text without zero byte stops at 1024", unterminated, 8, wxString(std::string(1022, 'y'))},
        {"short data",
         std::string("\x01\0\0\0"
                     "42:LaunchVYX",
                     16),
         42, "LaunchVYX"},
        {"shorter than the id", std::string("\x01\0", 2), -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_listener.calls.clear();
        // Every record must be reported Handled even when decoding fails; the two-byte record
        // still yields one call with -1 and empty text.
        ASSERT_EQ(SendToWindow(c.record), platform::SendStatus::Handled);
        ASSERT_EQ(m_listener.calls.size(), 1u);
        EXPECT_EQ(m_listener.calls[0].number, c.number);
        EXPECT_EQ(m_listener.calls[0].text, c.text);
        EXPECT_TRUE(m_listener.calls[0].onMainThread);
    }
}

TEST_F(IpcWindowTest, RecordsFromAnotherThreadAreHandledOnTheUserInterfaceThread)
{
    // returned is atomic because the sender thread writes it while the handler on the main thread
    // reads it.
    std::atomic<bool> returned{false};
    // Starts true so the final check also fails if the handler never runs.
    bool returnedBeforeHandling = true;
    m_listener.during = [&] { returnedBeforeHandling = returned; };
    std::thread sender([&] {
        const std::string record = ClientRecord("1234:LaunchVYX");
        // The test expects this call to stay blocked until the main thread has dispatched the
        // record and the handler has returned.
        platform::SendCopyData(kVyxIpcWindowTitle, 0, record.data(), record.size());
        returned = true;
    });
    // The main thread has to pump its loop here, since the record from the other thread is only
    // handled while this loop runs.
    EXPECT_TRUE(RunEventLoopUntil([&] { return !m_listener.calls.empty(); }));
    // Joining only after the loop has run, because the sender is expected not to return before the
    // handler has run on this thread.
    sender.join();
    ASSERT_EQ(m_listener.calls.size(), 1u);
    EXPECT_TRUE(m_listener.calls[0].onMainThread);
    EXPECT_FALSE(returnedBeforeHandling);
    EXPECT_EQ(m_listener.calls[0].number, 1234);
}

TEST_F(IpcWindowTest, LaunchRecordsFromTheClientProcessReachTheListener)
{
    struct Case {
        std::vector<std::string> args;
        long number;
        wxString text;
    };
    const std::vector<Case> cases = {
        {{"launch", "1234"}, 1234, "LaunchVYX"},
        {{"launch", "77", "--extension"}, 77, "LaunchVYXExtension"},
        {{"send", "VYX IPC Window", "313a4c61756e6368ff565958", "--hex"}, -1, ""},  // "1:Launch\xffVYX"
    };
    for (const Case& c : cases) {
        // args[1] is the number or the window title, used only as the trace label.
        SCOPED_TRACE(c.args[1]);
        m_listener.calls.clear();
        Tool client(c.args);
        bool clientWasWaiting = false;
        // Sampled inside the handler: if the client had already exited here, its send would not
        // have waited for handling.
        m_listener.during = [&] { clientWasWaiting = !client.Ended(); };
        ASSERT_TRUE(RunEventLoopUntil([&] { return !m_listener.calls.empty(); }));
        EXPECT_TRUE(clientWasWaiting);  // the client's send returns only after the handler
        EXPECT_EQ(client.Wait(), 0) << client.Output();
        ASSERT_EQ(m_listener.calls.size(), 1u);
        EXPECT_EQ(m_listener.calls[0].number, c.number);
        EXPECT_EQ(m_listener.calls[0].text, c.text);
        EXPECT_TRUE(m_listener.calls[0].onMainThread);
    }
}

TEST_F(IpcWindowTest, RefreshInstalledAppsReachesTheClientByteForByteBeforeTheSendReturns)
{
    // Directory under the test root where the client writes each received record as record-N.bin.
    const wxString dump = zarnu::test::Root() + "/dump";
    Tool client({"client", "--count", "1", "--dump", platform::ToAnsi(dump)});
    ASSERT_TRUE(client.WaitForReady()) << client.Output();

    IpcMessageSender sender;
    // The RUZ title maps to id 2 in IpcWindowIds, hence the "|2|" in the journal line and the id
    // byte 2 in the dumped record.
    sender.SendIpcMessage("RefreshInstalledApps", kRuzIpcWindowTitle);
    // Handled (and journalled by the client) when the call returns.
    EXPECT_EQ(platform::ReadJournal("ipc_received"),
              std::vector<std::string>{"RUZ IPC Window|2|1:RefreshInstalledApps"});
    EXPECT_EQ(client.Wait(), 0) << client.Output();

    std::string record;
    ASSERT_TRUE(platform::ReadWholeFile(dump + "/record-1.bin", record));
    // 1028 bytes: id 2 in the first four, the 22-byte "1:RefreshInstalledApps" from offset 4,
    // zeros after.
    std::string expected(1028, '\0');
    expected[0] = 2;
    expected.replace(4, 22, "1:RefreshInstalledApps");
    EXPECT_EQ(record, expected);
    // Our own listener sees nothing because the message went only to the RUZ window.
    EXPECT_TRUE(m_listener.calls.empty());
}

TEST_F(IpcWindowTest, TheSenderCutsLongMessagesSoThatTheZeroByteFits)
{
    struct Case {
        const char* name;
        wxString message;
        wxString received;
    };
    const wxString fits(wxString('a', 1021));  // "1:" + 1021 bytes = 1023
    wxString manyAccents;
    // 600 two-byte characters are 1200 bytes; after the "1:" prefix 1021 bytes remain, so the cut
    // keeps 510 characters (1020 bytes) rather than half of the 511th.
    for (int i = 0; i < 600; ++i)
        manyAccents += wxString::FromUTF8("\xc3\xa9");  // two bytes each
    const std::vector<Case> cases = {
        {"exactly 1023 bytes", fits, fits},
        {"one byte more", fits + "b", fits},
        {"far longer", wxString('c', 3000), wxString('c', 1021)},
        {"not in the middle of a character", manyAccents, manyAccents.Left(510)},
    };
    IpcMessageSender sender;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_listener.calls.clear();
        // The window is this program's own: the send is handled while it waits.
        sender.SendIpcMessage(c.message, kVyxIpcWindowTitle);
        ASSERT_EQ(m_listener.calls.size(), 1u);
        // The sender puts "1:" before the message, so each message arrives as number 1 with the
        // message as text.
        EXPECT_EQ(m_listener.calls[0].number, 1);
        EXPECT_EQ(m_listener.calls[0].text, c.received);
    }
    // The record itself: 1023 text bytes and the zero byte fill it; more is cut.
    const wxString full('a', 1023);
    // Called directly, BuildIpcRecord adds no prefix: 1023 'a' bytes fill the text and byte 1027
    // is the zero byte.
    const std::string record = BuildIpcRecord(2, full);
    ASSERT_EQ(record.size(), 1028u);
    EXPECT_EQ(record.substr(0, 4), std::string("\x02\0\0\0", 4));
    EXPECT_EQ(record.substr(4, 1023), std::string(1023, 'a'));
    EXPECT_EQ(record[1027], '\0');
    // Two bytes beyond the 1023 are dropped, giving an identical record.
    EXPECT_EQ(BuildIpcRecord(2, full + "zz"), record);
}

TEST_F(IpcWindowTest, NothingIsSentToUnknownTitlesOrMissingWindows)
{
    // A window with a title outside the table gets nothing even though it exists.
    Tool other({"own", "Other IPC Window"});
    ASSERT_TRUE(other.WaitForReady()) << other.Output();
    IpcMessageSender sender;
    sender.SendIpcMessage("RefreshInstalledApps", "Other IPC Window");
    // Lower-case spelling is not in the table, since title lookup is case-sensitive.
    sender.SendIpcMessage("RefreshInstalledApps", "ruz ipc window");
    // The client is not running.
    sender.SendIpcMessage("RefreshInstalledApps", kRuzIpcWindowTitle);
    EXPECT_TRUE(platform::ReadJournal("ipc_received").empty());
    // The other program keeps running; the sends did not reach it or end it.
    EXPECT_FALSE(other.Ended());
    EXPECT_TRUE(m_listener.calls.empty());
}

TEST_F(IpcWindowTest, AfterTheChannelIsGoneNoRecordReachesItsListener)
{
    IPCHelperWindow* window = m_channel->GetWindow();
    m_channel.reset();  // the window itself is deleted later by the GUI library
    // The title is released at once even though the window object still awaits deletion.
    EXPECT_FALSE(platform::WindowExists(kVyxIpcWindowTitle));
    EXPECT_EQ(SendToWindow(ClientRecord("1234:LaunchVYX")), platform::SendStatus::NoWindow);
    Tool client({"launch", "1234"});
    // The launch command exits with 1 here, the exit code the test expects when no window has the
    // title.
    EXPECT_EQ(client.Wait(), 1);
    // A record handed straight to the pending window's procedure goes nowhere either.
    bool stillPending = false;
    // The saved pointer may already be freed; it is used only if it is still among the top-level
    // windows.
    for (wxWindow* top : wxTopLevelWindows)
        stillPending = stillPending || top == window;
    if (stillPending) {
        const std::string record = ClientRecord("1:LaunchVYX");
        platform::CopyData copy{0, static_cast<uint32_t>(record.size()), record.data()};
        // A copy-data message passed straight to the window procedure must return 0 and produce no
        // listener call.
        EXPECT_EQ(window->MSWWindowProc(platform::kWmCopyData, 0, reinterpret_cast<platform::MessageLParam>(&copy)), 0);
    }
    // Pumping the loop lets any deferred delivery appear before the listener is checked.
    zarnu::test::RunEventLoopFor(20);
    EXPECT_TRUE(m_listener.calls.empty());

    // A new channel takes the title again.
    m_channel = std::make_unique<IpcChannel>(&m_listener);
    EXPECT_TRUE(m_channel->GetWindow()->IsReceiving());
    // The new window receives at once and decodes number 5.
    EXPECT_EQ(SendToWindow(ClientRecord("5:LaunchVYX")), platform::SendStatus::Handled);
    ASSERT_EQ(m_listener.calls.size(), 1u);
    EXPECT_EQ(m_listener.calls[0].number, 5);
}
