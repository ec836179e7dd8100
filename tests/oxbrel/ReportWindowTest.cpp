// The report window under the display: built as the program builds it, driven by real
// mouse clicks and by the modal-dialog hook, sending to a real FTP server on the loopback
// interface and relaunching a real program.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dirdlg.h>
#include <wx/filename.h>
#include <wx/hyperlink.h>
#include <wx/progdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/testing.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>
#include <wx/weakref.h>

#include "ChildProcess.h"
#include "CrashReportDetails.h"
#include "CrashReportPanel.h"
#include "Frame.h"
#include "FtpServer.h"
#include "LoopbackService.h"
#include "ReportTestSupport.h"
#include "TestPaths.h"
#include "TestRoot.h"
#include "WaitUntil.h"
#include "WindowTestSupport.h"
#include "platform/Files.h"
#include "platform/Journal.h"

// The details dialog, handed to a check of the test's own.
class ExpectDetails : public wxExpectModalBase<CrashReportDetails, ExpectDetails> {
public:
    // The check runs with the dialog built but never shown. It can read the dialog's controls and
    // press its buttons before the code that opened the dialog carries on.
    explicit ExpectDetails(std::function<void(CrashReportDetails*)> check) : m_check(std::move(check)) {}

protected:
    // wxTEST_DIALOG's hook calls this in place of the dialog's modal loop. Anything the check
    // opens, such as the folder chooser, must be answered by the next expectation in the same
    // wxTEST_DIALOG.
    int OnInvoked(CrashReportDetails* dialog) const override
    {
        m_check(dialog);
        // Always OK, whatever the check found, so the caller carries on as if the user had closed
        // the dialog with OK.
        return wxID_OK;
    }

private:
    std::function<void(CrashReportDetails*)> m_check;
};

// The folder chooser, answered with a folder as if the user had picked it.
class ExpectFolder : public wxExpectModalBase<wxDirDialog, ExpectFolder> {
public:
    explicit ExpectFolder(const wxString& folder) : m_folder(folder) {}

protected:
    int OnInvoked(wxDirDialog* dialog) const override
    {
        // The native dialog keeps its own choice; the common part holds what GetPath returns.
        dialog->wxDirDialogBase::SetPath(m_folder);
        // With wxID_OK the caller goes on to read GetPath, which now returns m_folder, and saves
        // there.
        return wxID_OK;
    }

private:
    wxString m_folder;
};

namespace {

using oxbrel::test::Documents;
using oxbrel::test::FtpServer;
using zarnu::test::FindChild;
using zarnu::test::Root;

// Gives the UTF-8 bytes, for comparison with files read as bytes and for building the JSON
// documents and the shell script.
std::string Utf8(const wxString& text)
{
    return std::string(text.utf8_str());
}

// Makes the parent folders first, so a path under a fresh root can be written; only the write's
// result is returned.
bool Write(const wxString& path, const std::string& bytes)
{
    platform::MakeFolders(wxFileName(path).GetPath());
    return zarnu::test::WriteTextFile(path, bytes);
}

// Presses the window's centre (a check box: its box) with the real mouse.
void Click(wxWindow* window, bool atLeftEdge = false)
{
    // An ASSERT here returns only from this helper: the test records the failure but keeps
    // running.
    ASSERT_TRUE(window);
    const wxRect rect = window->GetScreenRect();
    // With atLeftEdge the point is 8 pixels in from the left and halfway down, so a check box is
    // hit on its box rather than its label. For a rect at x=100, y=50, 200 wide and 20 high:
    // (108,60) instead of (200,60).
    const wxPoint point = atLeftEdge ? wxPoint(rect.x + 8, rect.y + rect.height / 2)
                                     : wxPoint(rect.x + rect.width / 2, rect.y + rect.height / 2);
    wxUIActionSimulator mouse;
    ASSERT_TRUE(mouse.MouseMove(point));
    // The 100 ms of event loop between the move and the press let the window see the pointer over
    // it before the click arrives.
    zarnu::test::RunEventLoopFor(100);
    ASSERT_TRUE(mouse.MouseClick());
}

// Reaches the button's handlers without the mouse. The tests use it on dialogs that the modal hook
// keeps off the screen, where no real click can land.
void SendButtonEvent(wxWindow* button)
{
    ASSERT_TRUE(button);
    wxCommandEvent event(wxEVT_BUTTON, button->GetId());
    event.SetEventObject(button);
    // ProcessWindowEvent runs the button's own handlers and then passes the event up to its
    // parents, as a real click's event would go.
    button->ProcessWindowEvent(event);
}

// Searches parent and its descendants. It returns null when no window carries the label, so
// callers assert on the result or cast it first.
wxWindow* ByLabel(wxWindow* parent, const wxString& label)
{
    return wxWindow::FindWindowByLabel(label, parent);
}

class OxbrelReportWindow : public ::testing::Test {
protected:
    // m_frame is a weak reference, so it is null once the window has closed itself. Destroy only
    // schedules the deletion, and the short loop run lets that happen before the next test.
    void TearDown() override
    {
        if (m_frame)
            m_frame->Destroy();
        zarnu::test::RunEventLoopFor(50);
    }

    // The crashed program is a small script that records how it was started again.
    void Place(bool relaunch, const std::string& server = "127.0.0.1:1", const std::string& timeout = "10")
    {
        // The dump, the program and the record all lie under Root().
        m_dump = Root() + "/dumps/a1.dmp";
        ASSERT_TRUE(Write(m_dump, "MDMP dump"));
        m_program = Root() + "/bin/tool";
        m_record = Root() + "/relaunched.txt";
        // The script prints each argument on its own line into a .tmp file and then renames it.
        // Relaunched therefore never sees a half-written record, and the quoted "$@" keeps "two
        // words" as one line.
        ASSERT_TRUE(Write(m_program, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + Utf8(m_record) +
                                         ".tmp'\nmv '" + Utf8(m_record) + ".tmp' '" + Utf8(m_record) + "'\n"));
        // Without the execute bit the script could not be started as the relaunched program.
        ASSERT_EQ(::chmod(m_program.utf8_str(), 0755), 0);
        Documents documents;
        // relaunchparams carries a quoted two-word argument; the relaunch tests expect it to
        // arrive as "--after-crash" and "two words".
        documents.applicationInfo = std::string(R"([{"appname": "tool", "title": "Zarnu Tool", "relaunch": ")") +
                                    (relaunch ? "yes" : "no") +
                                    R"(", "relaunchparams": "--after-crash \"two words\"", "savelogs": "no"}])";
        // The server's account is written only if StartServer ran before Place; otherwise
        // placeholder credentials go into the document.
        documents.ftpInfo = R"({"server": ")" + server + R"(", "user": ")" +
                            (m_server ? m_server->User() : "reporter") + R"(", "password": ")" +
                            (m_server ? m_server->Password() : "secret") +
                            R"(", "crashdumpsexternal": "/external", "timeout": ")" + timeout + R"("})";
        oxbrel::test::PlaceDocuments(documents, m_dump, m_program);
    }

    void StartServer()
    {
        m_server = std::make_unique<FtpServer>();
        ASSERT_TRUE(m_server->IsRunning());
    }

    // Waits up to 5 s for the frame to be on screen and then 300 ms more, so layout settles before
    // clicks aim at screen rectangles. A frame that never shows turns up as failures later.
    void Open()
    {
        m_frame = new Frame();
        m_frame->Centre(wxBOTH);
        m_frame->Show();
        m_frame->Raise();
        zarnu::test::RunEventLoopUntil([this] { return m_frame->IsShownOnScreen(); }, 5000);
        zarnu::test::RunEventLoopFor(300);
    }

    // Depends on the weak reference clearing m_frame when the Frame is destroyed. Returns false if
    // that does not happen within timeoutMs.
    bool WaitForClose(int timeoutMs = 30000)
    {
        return zarnu::test::RunEventLoopUntil([this] { return !m_frame; }, timeoutMs);
    }

    std::vector<std::string> Relaunched()
    {
        // The rename in the script makes the file appear only when complete, so its existence is
        // enough to wait for.
        zarnu::test::WaitUntil([this] { return wxFileName::FileExists(m_record); }, 10000);
        const std::string text = zarnu::test::ReadTextFile(m_record);
        std::vector<std::string> lines;
        // Splits on '\n' with no empty last entry: "a\nb c\n" gives "a" (0 to 1), then "b c" (2 to
        // 5), and stops at start 6, the size.
        for (size_t start = 0; start < text.size();) {
            const size_t end = text.find('\n', start);
            lines.push_back(text.substr(start, end - start));
            start = end == std::string::npos ? text.size() : end + 1;
        }
        return lines;
    }

    wxWeakRef<Frame> m_frame;
    std::unique_ptr<FtpServer> m_server;
    wxString m_dump, m_program, m_record;
};

TEST_F(OxbrelReportWindow, ShowsTheReportForTheCrashedProgram)
{
    Place(true);
    Open();
    EXPECT_EQ(m_frame->GetTitle(), "Zarnu Tool Problem Report");
    // Without a close box, resize border or system menu, the user can leave only through the
    // window's buttons.
    EXPECT_FALSE(m_frame->HasFlag(wxCLOSE_BOX));
    EXPECT_FALSE(m_frame->HasFlag(wxRESIZE_BORDER));
    EXPECT_FALSE(m_frame->HasFlag(wxSYSTEM_MENU));

    auto* panel = dynamic_cast<CrashReportPanel*>(wxWindow::FindWindowByName("CrashReportPanel", m_frame));
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->GetBackgroundColour(), wxColour(232, 234, 233));
    auto* ok = dynamic_cast<wxButton*>(wxWindow::FindWindowById(wxID_OK, m_frame));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->GetLabel(), "Relaunch");
    EXPECT_TRUE(wxWindow::FindWindowById(wxID_CANCEL, m_frame));
    auto* consent = dynamic_cast<wxCheckBox*>(ByLabel(m_frame, "Send Report to Zarnu"));
    ASSERT_TRUE(consent);
    EXPECT_TRUE(consent->GetValue());
    EXPECT_TRUE(ByLabel(m_frame, "What's in it"));
    auto* headline = dynamic_cast<wxStaticText*>(ByLabel(m_frame, "Well... this is awkward."));
    ASSERT_TRUE(headline);
    EXPECT_EQ(headline->GetFont().GetWeight(), wxFONTWEIGHT_BOLD);
    EXPECT_TRUE(FindChild<wxStaticText>(m_frame, [](wxStaticText* t) {
        return t->GetLabel().StartsWith(
            "Zarnu Tool has experienced a problem and needs to close.\nWe're terribly sorry.");
    }));
    EXPECT_EQ(FindChild<wxTextCtrl>(m_frame, [](wxTextCtrl* t) { return t->IsMultiLine(); })->GetSize().y, 100);

    // The frame fits its contents.
    const wxSize fitted = m_frame->GetClientSize();
    // Comparing the client size with the sizer's minimum shows that the frame was fitted to its
    // contents.
    EXPECT_EQ(fitted, m_frame->GetSizer()->GetMinSize());
}

// No Place and empty documents. The title comes from the program path with folder and extension
// removed: "C:\Apps\Other.Tool.exe" gives "Other.Tool". With no relaunch entry the button reads
// OK.
TEST_F(OxbrelReportWindow, WithoutAnEntryTheProgramsNameAndOk)
{
    Documents documents;
    oxbrel::test::PlaceDocuments(documents, Root() + "/dumps/a1.dmp", "C:\\Apps\\Other.Tool.exe");
    Open();
    EXPECT_EQ(m_frame->GetTitle(), "Other.Tool Problem Report");
    EXPECT_EQ(wxWindow::FindWindowById(wxID_OK, m_frame)->GetLabel(), "OK");
}

TEST_F(OxbrelReportWindow, UntickedOkSendsNothingButStillRelaunches)
{
    StartServer();
    Place(true, Utf8(m_server->Address()));
    Open();
    auto* consent = dynamic_cast<wxCheckBox*>(ByLabel(m_frame, "Send Report to Zarnu"));
    // The click goes to the box's left edge; the wait then confirms that it really unticked the
    // box.
    Click(consent, true);
    ASSERT_TRUE(zarnu::test::RunEventLoopUntil([&] { return !consent->GetValue(); }, 5000)) << "the click unticks";
    Click(wxWindow::FindWindowById(wxID_OK, m_frame));
    ASSERT_TRUE(WaitForClose()) << "OK closes the window";

    EXPECT_EQ(Relaunched(), (std::vector<std::string>{"--after-crash", "two words"}));
    // An empty command log means no connection was made at all, not just that no file was stored.
    EXPECT_TRUE(m_server->CommandLines().empty()) << "no server is contacted";
    EXPECT_TRUE(wxFileName::FileExists(m_dump));
    EXPECT_FALSE(wxFileName::FileExists(Root() + "/dumps/a1.xml"));
}

TEST_F(OxbrelReportWindow, RelaunchSendsTheReportThenStartsTheProgram)
{
    StartServer();
    Place(true, Utf8(m_server->Address()));
    Open();
    // ChangeValue fills in the multi-line comments and the single-line email without sending
    // change events.
    FindChild<wxTextCtrl>(m_frame, [](wxTextCtrl* t) { return t->IsMultiLine(); })->ChangeValue("Printed twice");
    FindChild<wxTextCtrl>(m_frame, [](wxTextCtrl* t) { return t->IsSingleLine(); })->ChangeValue("me@example.com");

    Click(wxWindow::FindWindowById(wxID_OK, m_frame));
    // The flag keeps its value across loop turns, because the progress dialog may exist only
    // briefly before the frame goes.
    bool sawProgress = false;
    ASSERT_TRUE(zarnu::test::RunEventLoopUntil(
        [&] {
            for (wxWindow* window : wxTopLevelWindows)
                if (auto* progress = dynamic_cast<wxGenericProgressDialog*>(window))
                    sawProgress = sawProgress || progress->GetTitle() == "Sending crash report...";
            return !m_frame;
        },
        30000));
    EXPECT_TRUE(sawProgress) << "the pulsing progress dialog is up while sending";

    // The remote folder comes from crashdumpsexternal "/external" and the dump's base name a1.
    EXPECT_EQ(zarnu::test::ReadTextFile(m_server->Home() + "/external/a1/a1.dmp"), "MDMP dump");
    const Json::Value xml = oxbrel::test::ReadXml(m_server->Home() + "/external/a1/a1.xml");
    ASSERT_TRUE(xml.isObject());
    // Each attrib entry is a name-value pair: entry 0 holds the email, entry 1 the comments.
    const Json::Value& userData = xml["children"][2]["attrib"];
    EXPECT_EQ(userData[0][1].asString(), "me@example.com");
    EXPECT_EQ(userData[1][1].asString(), "Printed twice");
    // The local dump goes once the server holds it.
    EXPECT_FALSE(wxFileName::FileExists(m_dump));
    EXPECT_EQ(Relaunched(), (std::vector<std::string>{"--after-crash", "two words"}));
}

TEST_F(OxbrelReportWindow, CancelLeavesEverythingAsItWas)
{
    StartServer();
    Place(true, Utf8(m_server->Address()));
    // A report with known content lies beside the dump; after Cancel it must be unchanged, not
    // written over.
    ASSERT_TRUE(Write(Root() + "/dumps/a1.xml", "<CrashReport/>"));
    Open();
    Click(wxWindow::FindWindowById(wxID_CANCEL, m_frame));
    ASSERT_TRUE(WaitForClose());
    // The extra 300 ms give a relaunch that comes late time to leave its record before its absence
    // is checked.
    zarnu::test::RunEventLoopFor(300);
    EXPECT_FALSE(wxFileName::FileExists(m_record)) << "no relaunch";
    EXPECT_TRUE(m_server->CommandLines().empty());
    EXPECT_TRUE(wxFileName::FileExists(m_dump));
    EXPECT_EQ(zarnu::test::ReadTextFile(Root() + "/dumps/a1.xml"), "<CrashReport/>");
}

TEST_F(OxbrelReportWindow, WhatsInItShowsTheReportAndSavesIt)
{
    Place(false);
    Open();
    const wxString chosen = Root() + "/chosen";
    ASSERT_TRUE(platform::MakeFolders(chosen));
    wxString shown;
    // wxTEST_DIALOG runs the first expression and expects the listed dialogs in order. The details
    // dialog comes first; the folder chooser follows, opened from inside the check.
    wxTEST_DIALOG(SendButtonEvent(ByLabel(m_frame, "What's in it")), ExpectDetails([&](CrashReportDetails* details) {
                      EXPECT_EQ(details->GetTitle(), "Problem Details");
                      auto* text = FindChild<wxTextCtrl>(details);
                      ASSERT_TRUE(text);
                      EXPECT_FALSE(text->IsEditable());
                      shown = text->GetValue();
                      // The save button opens the folder chooser, which ExpectFolder(chosen)
                      // answers.
                      SendButtonEvent(ByLabel(details, "Save crash report to a file"));
                  }),
                  ExpectFolder(chosen));

    const wxString xml = Root() + "/dumps/a1.xml";
    // The shown text must equal the file beside the dump byte for byte.
    EXPECT_EQ(Utf8(shown), zarnu::test::ReadTextFile(xml)) << "the report as it lies beside the dump";
    EXPECT_NE(shown.find("<ModuleInfo>"), wxString::npos);
    EXPECT_EQ(shown.find("UserData"), wxString::npos) << "the user data is added only when sending";
    const Json::Value zip = oxbrel::test::ReadZip(chosen + "/a1.zip");
    // The saved zip holds the dump and the report under their base names.
    EXPECT_EQ(oxbrel::test::ZipNames(zip), (std::vector<std::string>{"a1.dmp", "a1.xml"}));

    // A second opening shows the same file, not a new one.
    ASSERT_TRUE(Write(xml, zarnu::test::ReadTextFile(xml) + "<!-- kept -->\n"));
    wxTEST_DIALOG(SendButtonEvent(ByLabel(m_frame, "What's in it")), ExpectDetails([&](CrashReportDetails* details) {
                      shown = FindChild<wxTextCtrl>(details)->GetValue();
                  }));
    EXPECT_NE(shown.find("<!-- kept -->"), wxString::npos);
    EXPECT_TRUE(m_frame) << "the window stays open";
}

TEST_F(OxbrelReportWindow, PrivacyLinkIsRecordedNotOpened)
{
    Place(false);
    Open();
    auto* link = FindChild<wxHyperlinkCtrl>(m_frame);
    ASSERT_TRUE(link);
    EXPECT_EQ(link->GetLabel(), "Privacy Policy");
    EXPECT_EQ(link->GetURL(), "http://links.zarnu.com/privacy#info-we-collect");
    // The link event goes straight to its handler, so no mouse and no browser take part; the
    // outcome is read from the platform journal.
    wxHyperlinkEvent event(link, link->GetId(), link->GetURL());
    link->ProcessWindowEvent(event);
    // Exactly one entry is expected: one event, one recorded open.
    EXPECT_EQ(platform::ReadJournal("open_url"),
              std::vector<std::string>{"http://links.zarnu.com/privacy#info-we-collect"});
}

}  // namespace

// The form as a keyboard user finishes it: the labels read with a blank before "(optional)",
// Return in the address field sends as OK does, and the progress dialog says that the
// report arrived before the window goes.
TEST_F(OxbrelReportWindow, ReturnInTheAddressSendsAndTheDialogConfirmsTheReportArrived)
{
    StartServer();
    Place(false, Utf8(m_server->Address()));
    Open();
    // FindWindowByLabel needs the exact text, so the blank before "(optional)" is part of what is
    // checked.
    for (const char* label :
         {"Enter a description of what you were doing when the problem occurred. (optional)", "Email: (optional)"})
        EXPECT_TRUE(ByLabel(m_frame, label)) << label;

    auto* email = FindChild<wxTextCtrl>(m_frame, [](wxTextCtrl* t) { return t->IsSingleLine(); });
    ASSERT_TRUE(email);
    // Keys go to the focused window, so typing waits until the real click has given the field
    // focus.
    Click(email);
    ASSERT_TRUE(zarnu::test::RunEventLoopUntil([&] { return wxWindow::FindFocus() == email; }, 10000));
    wxUIActionSimulator keys;
    ASSERT_TRUE(keys.Text("me@example.com"));
    ASSERT_TRUE(zarnu::test::RunEventLoopUntil([&] { return email->GetValue() == "me@example.com"; }, 10000));
    // Return in the single-line address field must start the send just as OK does.
    ASSERT_TRUE(keys.Char(WXK_RETURN));

    wxString lastMessage;
    // lastMessage is read again on every turn, so it holds the last "sent" label seen before the
    // frame went.
    ASSERT_TRUE(zarnu::test::RunEventLoopUntil(
        [&] {
            for (wxWindow* window : wxTopLevelWindows)
                if (auto* progress = dynamic_cast<wxGenericProgressDialog*>(window))
                    if (auto* message = FindChild<wxStaticText>(progress, [](wxStaticText* t) {
                            return t->GetLabel().StartsWith("The problem report was sent");
                        }))
                        lastMessage = message->GetLabel();
            return !m_frame;
        },
        30000));
    EXPECT_EQ(lastMessage, "The problem report was sent. Thank you.");
    EXPECT_EQ(zarnu::test::ReadTextFile(m_server->Home() + "/external/a1/a1.dmp"), "MDMP dump");
    const Json::Value xml = oxbrel::test::ReadXml(m_server->Home() + "/external/a1/a1.xml");
    ASSERT_TRUE(xml.isObject());
    EXPECT_EQ(xml["children"][2]["attrib"][0][1].asString(), "me@example.com");
}

namespace {

// The message of the progress dialog that starts with prefix, or an empty text.
wxString ProgressMessage(const wxString& prefix)
{
    // Scans every top-level window and returns the label of the first progress-dialog text that
    // starts with prefix. Callers treat an empty result as "not shown yet".
    for (wxWindow* window : wxTopLevelWindows)
        if (auto* progress = dynamic_cast<wxGenericProgressDialog*>(window))
            if (auto* message = FindChild<wxStaticText>(
                    progress, [&](wxStaticText* t) { return t->GetLabel().StartsWith(prefix); }))
                return message->GetLabel();
    return wxString();
}

// The exact text the progress dialog shows when the upload failed or was cancelled.
const wxString kNotSent = "The problem report was not sent. It is kept on this computer.";

}  // namespace

// A report that never reached the server is not confirmed: the dialog says it was not sent
// before the window closes.
TEST_F(OxbrelReportWindow, AReportThatDidNotArriveIsNotConfirmed)
{
    Place(false, "127.0.0.1:1");
    Open();
    Click(wxWindow::FindWindowById(wxID_OK, m_frame));
    bool confirmed = false;
    wxString notSent;
    ASSERT_TRUE(zarnu::test::RunEventLoopUntil(
        [&] {
            // confirmed stays true once any "sent" message has been seen; notSent keeps the first
            // "not sent" label it finds.
            confirmed = confirmed || !ProgressMessage("The problem report was sent").empty();
            if (notSent.empty())
                notSent = ProgressMessage("The problem report was not sent");
            return !m_frame;
        },
        30000));
    EXPECT_FALSE(confirmed);
    EXPECT_EQ(notSent, kNotSent);
    EXPECT_TRUE(wxFileName::FileExists(m_dump)) << "the dump stays for a later try";
}

namespace {

// A report server whose address never answers: a loopback listener whose backlog is full
// drops every further connection request, so a connection to it stays in the making, as
// to an address that swallows its packets, until the client gives up.
class NeverConnectingAddress {
public:
    NeverConnectingAddress()
    {
        // Port 0 lets the system choose; m_port receives the chosen port. A failed listen leaves
        // m_listener negative and the loop never runs.
        m_listener = zarnu::test::ListenOnLoopback(0, m_port);
        // The backlog takes one connection; the first that does not come through shows it full.
        for (int tries = 0; m_listener >= 0 && tries < 8 && !m_full; ++tries) {
            // Non-blocking, so connect returns at once instead of waiting. CLOEXEC keeps the probe
            // sockets out of any program started from the test.
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (fd < 0)
                return;
            m_sockets.push_back(fd);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            to.sin_port = htons(static_cast<uint16_t>(m_port));
            // An immediate connect means the listener still queued it; the loop tries another.
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0)
                continue;
            pollfd made{fd, POLLOUT, 0};
            // errno is read before poll runs. EINPROGRESS with no writability after 1 s means the
            // request was dropped, so the backlog is full. A poll that reports ready means it went
            // through, and the loop tries again.
            m_full = errno == EINPROGRESS && ::poll(&made, 1, 1000) == 0;
        }
    }
    ~NeverConnectingAddress()
    {
        // The listener never accepts, so the queued connections stay until these sockets are
        // closed.
        for (int fd : m_sockets)
            ::close(fd);
        if (m_listener >= 0)
            ::close(m_listener);
    }
    // The destructor closes the descriptors, so a copy would close them a second time.
    NeverConnectingAddress(const NeverConnectingAddress&) = delete;
    NeverConnectingAddress& operator=(const NeverConnectingAddress&) = delete;

    // True only once a probe showed the backlog full. A failed listener or socket leaves it false.
    bool Ok() const { return m_full; }
    std::string Address() const { return "127.0.0.1:" + std::to_string(m_port); }

private:
    int m_listener = -1;
    int m_port = 0;
    std::vector<int> m_sockets;
    bool m_full = false;
};

}  // namespace

// The report server's address never answers, under a time-out longer than the test may
// take. While the sender waits the window repaints and the progress dialog's Cancel works;
// Cancel ends the wait, the dialog says that the report was not sent, the window closes,
// and every file stays. (The window used to freeze in the connection for the whole
// time-out, with no Cancel.)
TEST_F(OxbrelReportWindow, CancelEndsASendThatCannotConnectAndSaysItWasNotSent)
{
    // Built before Place, so that its address goes into the documents.
    NeverConnectingAddress server;
    ASSERT_TRUE(server.Ok()) << "the listener's backlog never filled";
    // A 300-second time-out is longer than any wait below, so only Cancel can end the send in
    // time.
    Place(false, server.Address(), "300");
    Open();
    auto* panel = wxWindow::FindWindowByName("CrashReportPanel", m_frame);
    ASSERT_TRUE(panel);
    int paints = 0;
    // Counts the panel's paints. Skip lets the panel's own paint handler still run.
    panel->Bind(wxEVT_PAINT, [&paints](wxPaintEvent& event) {
        ++paints;
        event.Skip();
    });

    Click(wxWindow::FindWindowById(wxID_OK, m_frame));
    wxWindow* cancel = nullptr;
    ASSERT_TRUE(zarnu::test::RunEventLoopUntil(
        [&] {
            for (wxWindow* window : wxTopLevelWindows)
                if (auto* progress = dynamic_cast<wxGenericProgressDialog*>(window))
                    if (progress->IsShownOnScreen())
                        cancel = wxWindow::FindWindowById(wxID_CANCEL, progress);
            // Only a Cancel in a progress dialog that is on screen, and that is itself shown and
            // enabled, counts as clickable.
            return cancel && cancel->IsShownOnScreen() && cancel->IsEnabled();
        },
        20000))
        << "the progress dialog shows no Cancel";

    // The sender is still connecting: the window repaints meanwhile.
    const int paintsBefore = paints;
    // The requested repaint raises the count only if the event loop keeps running while the sender
    // is connecting.
    panel->Refresh();
    EXPECT_TRUE(zarnu::test::RunEventLoopUntil([&] { return paints > paintsBefore; }, 20000)) << "no repaint";
    EXPECT_TRUE(m_frame);
    // No outcome message may have appeared yet: the send has neither succeeded nor failed.
    EXPECT_TRUE(ProgressMessage("The problem report was").empty()) << "the send is still under way";

    Click(cancel);
    wxString notSent;
    ASSERT_TRUE(zarnu::test::RunEventLoopUntil(
        [&] {
            if (notSent.empty())
                notSent = ProgressMessage("The problem report was not sent");
            return !m_frame;
        },
        60000))
        << "Cancel did not end the send";
    EXPECT_EQ(notSent, kNotSent);
    EXPECT_EQ(zarnu::test::ReadTextFile(m_dump), "MDMP dump") << "the dump stays for the next time";
    // Place(false) asks for no relaunch, so the record file must never appear.
    EXPECT_FALSE(wxFileName::FileExists(m_record)) << "no relaunch was asked for";
}
