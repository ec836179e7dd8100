// What a product row does with each click: the request events it queues to the main
// window (ids, int and extra-long values, payloads), the warnings and the message box it
// shows first (answered through the modal-dialog hook), launching a program, the sign-in
// rule against the cloud connector stand-in, the description toggle and its links.
#include <vector>

#include <json/value.h>
#include <wx/checkbox.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/hyperlink.h>
#include <wx/msgdlg.h>
#include <wx/testing.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include "CloudConnector.h"
#include "PreferenceFiles.h"
#include "ProductAdditionalInfoPanel.h"
#include "ReservedPort.h"
#include "RowFixture.h"
#include "TestPaths.h"
#include "ZarnuServersWarningDialog.h"
#include "platform/Facts.h"
#include "platform/Journal.h"
#include "platform/Root.h"

using namespace rowtest;
using zarnu::test::CloudConnector;
using zarnu::test::Root;
using zarnu::test::RunEventLoopFor;
using zarnu::test::RunEventLoopUntil;

namespace {

// One event as the window received it, and the row's state at that moment.
struct Posted {
    // Tells which of the three bindings in SetUp recorded the event: wxEVT_BUTTON and wxEVT_MENU
    // for plain requests, wxEVT_THREAD for requests that carry a payload.
    wxEventType type = wxEVT_NULL;
    int id = 0;
    int intValue = 0;
    long extraLong = 0;
    // Only the wxEVT_THREAD handler sets this, and it fills data from the event's payload at the
    // same time. Button and menu entries keep false and a default data.
    bool hasPayload = false;
    PackageEventData data;
    // Read from m_row when Record runs, so a test can see whether the row was already idle when
    // the window got the request. It stays idle when no row has been made yet.
    RowOperationState rowState = ROW_STATE_IDLE;
};

// Runs the call with the modal-dialog hook in place and no dialog expected: a dialog shown
// meanwhile fails the test instead of waiting for a user.
template <typename Call>
void ExpectNoDialog(Call call)
{
    // Each modal dialog shown while the hook lives is checked against its expectations. With none
    // added, any dialog shown during call counts as unexpected and fails the test instead of
    // blocking.
    wxTestingModalHook hook(__FILE__, __LINE__, "ExpectNoDialog");
    call();
    // Reports any expectation that was added but never met before the hook goes out of scope.
    hook.CheckUnmetExpectations();
}

// The unsupported-servers warning: Continue needs its check box ticked first.
class AnswerServersWarning : public wxExpectModalBase<ZarnuServersScanner::WarningDialog, AnswerServersWarning> {
public:
    // answer is what the dialog's modal call returns. shown is written through the pointer, so the
    // flag it points to must outlive the expectation.
    AnswerServersWarning(int answer, bool* shown) : m_answer(answer), m_shown(shown) {}

protected:
    // Runs in place of showing the dialog. For wxID_OK it ticks the box and sends the check box
    // event itself, because SetValue alone sends no event and a handler bound to the box would not
    // see the tick.
    int OnInvoked(ZarnuServersScanner::WarningDialog* dialog) const override
    {
        *m_shown = true;
        if (m_answer == wxID_OK) {
            auto* box = dynamic_cast<wxCheckBox*>(wxWindow::FindWindowByName("check", dialog));
            // Without a window named check the tick cannot be made, so wxID_NONE comes back
            // instead of the requested answer.
            if (!box)
                return wxID_NONE;
            box->SetValue(true);
            wxCommandEvent ticked(wxEVT_CHECKBOX, box->GetId());
            // Int 1 is the checked state as a real click reports it. The event object lets a
            // handler find the box that sent it.
            ticked.SetInt(1);
            ticked.SetEventObject(box);
            box->ProcessWindowEvent(ticked);
        }
        // For wxID_CANCEL the box is left untouched and the answer is returned as given.
        return m_answer;
    }

private:
    int m_answer;
    bool* m_shown;
};

// Filled by ExpectMessageBox when the hooked message box is invoked. shown stays false if no box
// appeared.
struct SeenMessage {
    bool shown = false;
    wxString message, caption;
    long style = 0;
    // IsModalDialogShown as it was while the box was up, so a test can compare it with its value
    // after the box.
    bool modalFlag = false;
};

class ExpectMessageBox : public wxExpectModalBase<wxMessageDialog, ExpectMessageBox> {
public:
    explicit ExpectMessageBox(SeenMessage* seen) : m_seen(seen) {}

protected:
    int OnInvoked(wxMessageDialog* dialog) const override
    {
        m_seen->shown = true;
        m_seen->message = dialog->GetMessage();
        m_seen->caption = dialog->GetTitle();
        m_seen->style = dialog->GetMessageDialogStyle();
        // Sampled inside the hook, while the dialog counts as shown; the test checks it true here
        // and false once the call has returned.
        m_seen->modalFlag = IsModalDialogShown();
        // OK is returned whatever the style; the test checks the style on its own afterwards.
        return wxID_OK;
    }

private:
    SeenMessage* m_seen;
};

class ProductRowActionsTest : public RowFixture {
protected:
    void SetUp() override
    {
        RowFixture::SetUp();
        JIVListRowPanel::SetLaunchWaitForTesting(20);
        // The main window stands aside the list: nothing the rows send up reaches it.
        m_target = new wxWindow(m_frame, wxID_ANY, wxDefaultPosition, wxSize(1, 1));
        // Hidden and 1×1: it only receives events, and nothing of it is shown or measured.
        m_target->Hide();
        // Button and menu requests keep their int and extra long as sent. These three bindings are
        // the only way an event becomes a Posted entry.
        m_target->Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) { Record(e, e.GetInt(), e.GetExtraLong()); });
        m_target->Bind(wxEVT_MENU, [this](wxCommandEvent& e) { Record(e, e.GetInt(), e.GetExtraLong()); });
        // Thread requests are the only ones with a payload, read here as PackageEventData and kept
        // for comparison.
        m_target->Bind(wxEVT_THREAD, [this](wxThreadEvent& e) {
            Posted& p = Record(e, e.GetInt(), e.GetExtraLong());
            p.hasPayload = true;
            p.data = e.GetPayload<PackageEventData>();
        });
    }

    // Returns a reference to the stored entry so the thread handler can add the payload; it holds
    // only until the next push_back into m_posted.
    Posted& Record(wxEvent& event, int intValue, long extraLong)
    {
        Posted p;
        p.type = event.GetEventType();
        p.id = event.GetId();
        p.intValue = intValue;
        p.extraLong = extraLong;
        p.rowState = m_row ? m_row->GetOperationState() : ROW_STATE_IDLE;
        m_posted.push_back(p);
        return m_posted.back();
    }

    // Adds a row for the product as the newest in the list and remembers it in m_row, which Record
    // reads for rowState.
    JIVListRowPanel* Row(const Product& product, bool cloudAccount = false)
    {
        m_products.push_back(product);
        const bool flag = cloudAccount;
        m_row = new JIVListRowPanel(m_list, m_target, &m_products.back(), &flag);
        m_listSizer->Add(m_row, 0, wxEXPAND);
        Settle();
        return m_row;
    }

    // A click as the button delivers it: the action button queues its own event; a bitmap
    // button's event starts at the button and travels up to the row.
    void ClickAction(JIVListRowPanel* row) { row->GetActionButton()->SendClickEvent(); }
    // ProcessWindowEvent handles the event at once, so the row's handler has run before Click
    // returns; only what the handler queues arrives later.
    static void Click(wxWindow* button, int intValue = 0)
    {
        wxCommandEvent event(wxEVT_BUTTON, button->GetId());
        event.SetEventObject(button);
        event.SetInt(intValue);
        button->ProcessWindowEvent(event);
    }

    // Waits until count events arrived; then a moment more, so that extra ones show too.
    bool WaitForPosted(size_t count)
    {
        // The result says whether count was reached within 5000 ms, not whether exactly count
        // arrived; callers check the size themselves.
        const bool arrived = RunEventLoopUntil([&] { return m_posted.size() >= count; }, 5000);
        RunEventLoopFor(30);
        return arrived;
    }

    // A download request carries the package id twice, as int and as extra long: package 42 gives
    // intValue 42 and extraLong 42.
    void ExpectDownloadRequest(const Posted& p, int packageId)
    {
        EXPECT_EQ(p.type, wxEVT_BUTTON);
        EXPECT_EQ(p.id, ID_DOWNLOAD_PACKAGE);
        EXPECT_EQ(p.intValue, packageId);
        EXPECT_EQ(p.extraLong, packageId);
    }

    wxWindow* m_target = nullptr;
    JIVListRowPanel* m_row = nullptr;
    std::vector<Posted> m_posted;
};

// Entries of the ruz_analytics journal, compared whole by the description tests.
std::vector<std::string> Analytics()
{
    return platform::ReadJournal("ruz_analytics");
}
// Entries of the open_url journal: each address that was handed on to be opened.
std::vector<std::string> OpenedUrls()
{
    return platform::ReadJournal("open_url");
}

// An install product with the given extension value and cloud-install flag, the two product inputs
// of the sign-in rule below.
Product CloudProduct(int extension, bool cloud)
{
    Product p = InstallProduct();
    p.SetExtension(extension);
    p.SetQivInstall(cloud);
    return p;
}

// An up-to-date product with a heading and a release-notes address, so its row has a description
// to expand and a link to click.
Product DescribedProduct()
{
    Product p = UpToDateProduct("");
    p.SetInfoHeading(wxS("Print from anywhere"));
    p.SetReleaseNotesUrl(wxS("https://help.zarnu.example/quastor/notes"));
    return p;
}

// ---- Action button ----------------------------------------------------------------------------

TEST_F(ProductRowActionsTest, InstallUpdateAndUpgradeAskForTheDownload)
{
    struct Case {
        Product product;
        const char* label;
    };
    const Case cases[] = {
        {InstallProduct(), "Install"},
        {UpdateProduct("5.1.0.3", "5.1.0.1"), "Update"},
        {UpdateProduct("6.0", "5.1"), "Upgrade"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Cleared per case so each case sees only its own event; the rows of earlier cases stay in
        // the list.
        m_posted.clear();
        JIVListRowPanel* row = Row(c.product);
        ASSERT_EQ(row->GetActionButton()->GetLabelText(), c.label);
        // Entering the row first shows Remove, so the check below sees the click hide it again.
        wxMouseEvent enter(wxEVT_ENTER_WINDOW);
        row->ProcessWindowEvent(enter);

        // An ASSERT inside the lambda only leaves the lambda; the size check after it is what
        // stops the case.
        ExpectNoDialog([&] {
            ClickAction(row);
            ASSERT_TRUE(WaitForPosted(1));
        });
        ASSERT_EQ(m_posted.size(), 1u);
        ExpectDownloadRequest(m_posted[0], c.product.GetPackageId());
        // Left disabled for the window's answer; Remove is gone for the download.
        EXPECT_FALSE(row->GetActionButton()->IsEnabled());
        EXPECT_FALSE(row->GetRemoveButton()->IsEnabled());
        EXPECT_FALSE(row->GetRemoveButton()->IsShown());
        EXPECT_EQ(row->GetOperationState(), ROW_STATE_IDLE);
    }
    // None of the three clicks writes an analytics entry.
    EXPECT_TRUE(Analytics().empty());
}

TEST_F(ProductRowActionsTest, OpenLaunchesTheProgramPostsNothingAndGivesTheButtonsBack)
{
    const wxString output = Root() + "/launched.txt";
    const wxString program = Root() + "/quastor-app.sh";
    // The script writes its arguments to output, so the file shows both that the program ran and
    // what it was given; echo adds the trailing newline expected below.
    ASSERT_TRUE(zarnu::test::WriteTextFile(program, "#!/bin/sh\necho \"$@\" > \"" + output.utf8_string() + "\"\n"));

    Product product = UpToDateProduct(program);
    product.SetLaunchArgument(wxS("--from-row"));
    JIVListRowPanel* row = Row(product);
    ASSERT_EQ(row->GetActionButton()->GetLabelText(), "Open");

    ExpectNoDialog([&] {
        ClickAction(row);
        // The file appearing is the sign that the program started; no dialog may show meanwhile.
        ASSERT_TRUE(RunEventLoopUntil([&] { return wxFileExists(output); }, 5000));
    });
    RunEventLoopFor(50);
    EXPECT_TRUE(m_posted.empty());
    EXPECT_TRUE(row->GetActionButton()->IsEnabled());
    EXPECT_TRUE(row->GetRemoveButton()->IsEnabled());
    // No busy cursor is left on after the launch.
    EXPECT_FALSE(wxIsBusy());
    // The file can exist before echo has written into it, so its content is awaited on its own.
    ASSERT_TRUE(RunEventLoopUntil([&] { return zarnu::test::ReadTextFile(output) == "--from-row\n"; }, 3000))
        << zarnu::test::ReadTextFile(output);
    // A program path goes to launching, never to the address opener.
    EXPECT_TRUE(OpenedUrls().empty());
}

TEST_F(ProductRowActionsTest, OpenOfAWebAddressGoesToTheBrowser)
{
    // A product whose program is a web address.
    JIVListRowPanel* row = Row(UpToDateProduct(wxS("https://cloud.zarnu.example/quastor")));
    ExpectNoDialog([&] {
        ClickAction(row);
        // The result is not asserted here; the equality check below shows what was opened, if
        // anything.
        RunEventLoopUntil([&] { return !OpenedUrls().empty(); }, 3000);
    });
    RunEventLoopFor(30);
    EXPECT_EQ(OpenedUrls(), std::vector<std::string>{"https://cloud.zarnu.example/quastor"});
    EXPECT_TRUE(m_posted.empty());
    EXPECT_TRUE(row->GetActionButton()->IsEnabled());

    // A program that cannot start changes nothing for the row: the buttons come back.
    JIVListRowPanel* missing = Row(UpToDateProduct(Root() + "/no-such-program"));
    ClickAction(missing);
    RunEventLoopFor(100);
    EXPECT_TRUE(m_posted.empty());
    EXPECT_TRUE(missing->GetActionButton()->IsEnabled());
    EXPECT_TRUE(missing->GetRemoveButton()->IsEnabled());
}

TEST_F(ProductRowActionsTest, UnsupportedServersWarningDecidesTheDownload)
{
    // The servers file lists two Cutsheet servers, of codebases 9 and 12.
    SetRUZSharedServicesPathForTesting(zarnu::test::StageDir() + "/RUZSharedServices.dll");
    ASSERT_TRUE(zarnu::test::WriteTextFile(Root() + "/ruz/servers.json",
                                           R"({"servers":[{"type":"Zarnu Cutsheet","codebase":"9"},)"
                                           R"({"type":"Zarnu Cutsheet","codebase":"12"}]})"));
    Product product = UpdateProduct("7.3.1.22", "7.2.0.1");
    // With codebase 10 in the product's update block and servers of codebases 9 and 12 listed, the
    // click shows the unsupported-servers warning, as shown confirms in both runs below.
    product.SetDisableUpdate(wxS("{\"codebase\":10}"));
    JIVListRowPanel* row = Row(product);

    // The user keeps away from the update: nothing posted, buttons back.
    bool shown = false;
    // OnActionButtonClicked is called directly with an event of the action button's id, so
    // wxTEST_DIALOG can wrap the very call that shows the dialog.
    wxCommandEvent refused(wxEVT_BUTTON, ID_ROW_ACTION_BUTTON);
    wxTEST_DIALOG(row->OnActionButtonClicked(refused), AnswerServersWarning(wxID_CANCEL, &shown));
    EXPECT_TRUE(shown);
    RunEventLoopFor(50);
    EXPECT_TRUE(m_posted.empty());
    EXPECT_TRUE(row->GetActionButton()->IsEnabled());
    EXPECT_TRUE(row->GetRemoveButton()->IsEnabled());

    // The user confirms: the download is asked for.
    shown = false;
    wxCommandEvent click(wxEVT_BUTTON, ID_ROW_ACTION_BUTTON);
    wxTEST_DIALOG(row->OnActionButtonClicked(click), AnswerServersWarning(wxID_OK, &shown));
    EXPECT_TRUE(shown);
    ASSERT_TRUE(WaitForPosted(1));
    ASSERT_EQ(m_posted.size(), 1u);
    ExpectDownloadRequest(m_posted[0], product.GetPackageId());
    EXPECT_FALSE(row->GetActionButton()->IsEnabled());
    // No modal flag is left raised once the warning has been answered.
    EXPECT_FALSE(IsModalDialogShown());
}

TEST_F(ProductRowActionsTest, TooLittleDiskSpaceNamesTheDriveAndPostsNothing)
{
    // Drive D has 1 MiB free; the package needs 500 MiB.
    Json::Value drives(Json::arrayValue);
    for (const char* letter : {"C", "D"}) {
        Json::Value drive(Json::objectValue);
        drive["letter"] = letter;
        drive["type"] = "fixed";
        // C reports 64 GiB free (64 << 30 bytes) and D 1 MiB (1 << 20 bytes).
        drive["free_bytes"] = Json::Value::Int64(letter[0] == 'C' ? (64LL << 30) : (1LL << 20));
        drives.append(drive);
    }
    ASSERT_TRUE(platform::SetFact("drives", drives));
    // The download folder is made on drive D with all its parents; both cases use it.
    const wxString downloads = platform::DriveFolder('d') + "/Zarnu/Downloads/TESS";
    ASSERT_TRUE(wxFileName::Mkdir(downloads, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL));

    struct Case {
        const char* preference;  // PkgBaseLocation, or null for none
        const char* drive;
    };
    const Case cases[] = {
        {"D:\\Zarnu", "D"}, {nullptr, "C"},  // no preference: the drive of the Windows folder
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.drive);
        // An empty value stands for no preference; the assert confirms the stored value before the
        // row is built.
        if (c.preference)
            SetUpdatePreferences(wxS("PkgBaseLocation"), wxString::FromUTF8(c.preference));
        else
            SetUpdatePreferences(wxS("PkgBaseLocation"), wxEmptyString);
        ASSERT_EQ(GetUpdatePreference(wxS("PkgBaseLocation")), c.preference ? c.preference : "");

        Product product = InstallProduct();
        // 524288000 bytes is 500 × 1048576, so 500 MiB, far above D's 1 MiB.
        product.SetSize(wxS("524288000"));
        // The download folder is the same in both cases; only the preference changes, and with it
        // the drive the message names.
        product.SetDownloadFolder(downloads);
        product.SetPackageFileName(wxS("TESS.zip"));
        JIVListRowPanel* row = Row(product);

        SeenMessage seen;
        wxCommandEvent click(wxEVT_BUTTON, ID_ROW_ACTION_BUTTON);
        wxTEST_DIALOG(row->OnActionButtonClicked(click), ExpectMessageBox(&seen));
        ASSERT_TRUE(seen.shown);
        EXPECT_EQ(seen.message,
                  wxString("There is not enough space available to download the package on the following drive: ") +
                      c.drive);
        EXPECT_EQ(seen.caption, kProductName);
        EXPECT_TRUE(seen.style & wxOK);
        EXPECT_TRUE(seen.style & wxCENTRE);
        // A single OK button: no Yes/No or Cancel choice is offered.
        EXPECT_FALSE(seen.style & (wxYES_NO | wxCANCEL));
        // Raised while the box was shown, and lowered again once the call returned.
        EXPECT_TRUE(seen.modalFlag);
        EXPECT_FALSE(IsModalDialogShown());

        RunEventLoopFor(50);
        EXPECT_TRUE(m_posted.empty());
        EXPECT_TRUE(row->GetActionButton()->IsEnabled());
        EXPECT_TRUE(row->GetRemoveButton()->IsEnabled());
    }
}

// ---- Sign-in rule -----------------------------------------------------------------------------

TEST_F(ProductRowActionsTest, OnlyACloudProductAsksTheConnectorAndNeedsASignedInUser)
{
    CloudConnector connector;
    ASSERT_TRUE(connector.IsRunning());
    // Counted first so that queries made earlier in the connector's life do not count.
    const size_t loginQueriesAtStart = connector.Requests("/api/v1/qivlogin").size();

    // Decided without the connector: an extension, the window's cloud account switched
    // off, a product that does not install through the cloud.
    struct Case {
        const char* what;
        int extension;
        bool cloudAccount;
        bool cloudProduct;
    };
    // Each of these is decided without the connector: an extension value of 1, the window's cloud
    // account off, or a product not installed through the cloud.
    const Case direct[] = {
        {"extension", 1, true, true},
        {"cloud account off", 0, false, true},
        {"not a cloud product", 0, true, false},
    };
    for (const Case& c : direct) {
        SCOPED_TRACE(c.what);
        m_posted.clear();
        JIVListRowPanel* row = Row(CloudProduct(c.extension, c.cloudProduct), c.cloudAccount);
        ClickAction(row);
        ASSERT_TRUE(WaitForPosted(1));
        ASSERT_EQ(m_posted.size(), 1u);
        ExpectDownloadRequest(m_posted[0], row->GetPackageId());
    }
    EXPECT_EQ(connector.Requests("/api/v1/qivlogin").size(), loginQueriesAtStart) << "no sign-in query";

    // A cloud product while nobody is signed in.
    m_posted.clear();
    // Extension 0, a cloud product and the cloud account on: the one combination that asks the
    // connector.
    JIVListRowPanel* row = Row(CloudProduct(0, true), true);
    ClickAction(row);
    ASSERT_TRUE(WaitForPosted(1));
    ASSERT_EQ(m_posted.size(), 1u);
    // A sign-in request goes as a menu event, not a button event, with the package id as int and 0
    // as extra long.
    EXPECT_EQ(m_posted[0].type, wxEVT_MENU);
    EXPECT_EQ(m_posted[0].id, ID_SIGN_IN_REQUIRED);
    EXPECT_EQ(m_posted[0].intValue, row->GetPackageId());
    EXPECT_EQ(m_posted[0].extraLong, 0);
    EXPECT_FALSE(row->GetActionButton()->IsEnabled());
    EXPECT_FALSE(row->GetRemoveButton()->IsEnabled());
    // Exactly one login query was made for this click.
    EXPECT_EQ(connector.Requests("/api/v1/qivlogin").size(), loginQueriesAtStart + 1);

    // Signed in with a valid token: straight to the download.
    ASSERT_TRUE(connector.SetStateValue("signed_in", true));
    m_posted.clear();
    // The first click left the buttons disabled, so they are given back before the second click.
    row->EnableActionButtons(true);
    ClickAction(row);
    ASSERT_TRUE(WaitForPosted(1));
    ASSERT_EQ(m_posted.size(), 1u);
    ExpectDownloadRequest(m_posted[0], row->GetPackageId());
    // The signed-in path also checks the token with the connector.
    EXPECT_FALSE(connector.Requests("/api/v1/qivtokencheck").empty());
}

TEST_F(ProductRowActionsTest, CloudProductWithoutAConnectorNeedsASignIn)
{
    // The port file names a reserved port that this test serves nothing on, so the query reaches
    // no connector.
    zarnu::test::ReservedPort nothing;
    ASSERT_TRUE(zarnu::test::WriteTextFile(CloudConnector::PortFilePath(), nothing.Text()));
    JIVListRowPanel* row = Row(CloudProduct(0, true), true);
    ClickAction(row);
    ASSERT_TRUE(WaitForPosted(1));
    ASSERT_EQ(m_posted.size(), 1u);
    EXPECT_EQ(m_posted[0].id, ID_SIGN_IN_REQUIRED);
    EXPECT_EQ(m_posted[0].intValue, row->GetPackageId());
}

TEST_F(ProductRowActionsTest, RowRebuiltWhileTheConnectorAnswersAsksForNothing)
{
    // The query processes events while it waits; the window may rebuild its lists then.
    CloudConnector connector;
    ASSERT_TRUE(connector.IsRunning());
    Json::Value slow(Json::objectValue);
    // The login answer is held for 600 ms, longer than the 150 ms timer below, so the row is
    // destroyed while the query is still waiting.
    slow["delay_ms"] = 600;
    ASSERT_TRUE(connector.SetRule("/api/v1/qivlogin", slow));
    JIVListRowPanel* row = Row(CloudProduct(0, true), true);

    wxTimer rebuild;
    rebuild.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        // m_row is cleared before the row goes so that Record never reads a destroyed row.
        m_row = nullptr;
        row->Destroy();
    });
    rebuild.StartOnce(150);
    wxCommandEvent click(wxEVT_BUTTON, ID_ROW_ACTION_BUTTON);
    // Called directly; events keep running during the query, so the timer fires inside this call.
    row->OnActionButtonClicked(click);
    RunEventLoopFor(100);
    EXPECT_EQ(m_row, nullptr) << "the row went during the query";
    // Nothing is posted once the query returns to a row that no longer exists.
    EXPECT_TRUE(m_posted.empty());
}

// ---- Download controls ------------------------------------------------------------------------

TEST_F(ProductRowActionsTest, CancelStopsADownloadOrWithdrawsAQueuedOperation)
{
    JIVListRowPanel* row = Row(InstallProduct());
    const int id = row->GetPackageId();

    // Idle: the cancel button is not shown, and a stray click asks for nothing.
    Click(row->GetCancelButton());
    RunEventLoopFor(30);
    EXPECT_TRUE(m_posted.empty());

    // Downloading.
    row->ShowOperationProgress(0);
    row->EnableDownloadControls(true);
    Click(row->GetCancelButton());
    ASSERT_TRUE(WaitForPosted(1));
    ASSERT_EQ(m_posted.size(), 1u);
    EXPECT_EQ(m_posted[0].type, wxEVT_BUTTON);
    EXPECT_EQ(m_posted[0].id, ID_CANCEL_DOWNLOAD);
    EXPECT_EQ(m_posted[0].intValue, id);
    EXPECT_EQ(m_posted[0].extraLong, id);
    EXPECT_EQ(row->GetOperationState(), ROW_STATE_BUSY) << "the window's answer ends the download";

    // Waiting in the queue: the row is idle again before the window sees the request.
    m_posted.clear();
    // In the queue state the cancel button withdraws the queued operation instead of stopping a
    // download.
    row->ShowWaiting();
    Click(row->GetCancelButton());
    // Checked straight after the click, before the queued request reaches the window.
    EXPECT_EQ(row->GetOperationState(), ROW_STATE_IDLE);
    ASSERT_TRUE(WaitForPosted(1));
    ASSERT_EQ(m_posted.size(), 1u);
    EXPECT_EQ(m_posted[0].id, ID_REMOVE_QUEUED_OPERATION);
    EXPECT_EQ(m_posted[0].intValue, id);
    EXPECT_EQ(m_posted[0].extraLong, id);
    EXPECT_EQ(m_posted[0].rowState, ROW_STATE_IDLE);
    EXPECT_TRUE(row->GetActionButton()->IsShown());
    EXPECT_TRUE(row->GetActionButton()->IsEnabled());
    EXPECT_FALSE(row->GetStatusControl()->IsShown());
    EXPECT_TRUE(row->IsHoverRemoveEnabled());
}

TEST_F(ProductRowActionsTest, PauseAndResumeAlternateAndWaitForTheWindow)
{
    JIVListRowPanel* row = Row(InstallProduct());
    const int id = row->GetPackageId();
    row->ShowOperationProgress(0);
    row->EnableDownloadControls(true);

    struct Step {
        int id;
        bool paused;
        const unsigned char* image;
        size_t imageSize;
    };
    // Pause, resume, pause: after each click the button's image shows the next action, resume
    // after a pause and pause after a resume.
    const Step steps[] = {
        {ID_PAUSE_DOWNLOAD, true, kRowResumeImage, kRowResumeImageSize},
        {ID_RESUME_DOWNLOAD, false, kRowPauseImage, kRowPauseImageSize},
        {ID_PAUSE_DOWNLOAD, true, kRowResumeImage, kRowResumeImageSize},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.id);
        m_posted.clear();
        // Int 7 shows that the click's own int is passed on, while the package id travels in the
        // extra long.
        Click(row->GetPauseResumeButton(), 7);
        EXPECT_EQ(row->IsPaused(), s.paused);
        EXPECT_TRUE(SameImage(row->GetPauseResumeButton()->GetBitmap(), s.image, s.imageSize));
        // No second click until the window has answered.
        EXPECT_FALSE(row->GetPauseResumeButton()->IsEnabled());
        EXPECT_FALSE(row->GetCancelButton()->IsEnabled());
        ASSERT_TRUE(WaitForPosted(1));
        ASSERT_EQ(m_posted.size(), 1u);
        EXPECT_EQ(m_posted[0].type, wxEVT_BUTTON);
        EXPECT_EQ(m_posted[0].id, s.id);
        EXPECT_EQ(m_posted[0].extraLong, id);
        EXPECT_EQ(m_posted[0].intValue, 7) << "the click's own int stays";
        // Given back here, as the window's answer would, so the next step can click again.
        row->EnableDownloadControls(true);
    }

    // After a download error the button offers resume.
    row->ShowDownloadError();
    m_posted.clear();
    Click(row->GetPauseResumeButton());
    ASSERT_TRUE(WaitForPosted(1));
    EXPECT_EQ(m_posted[0].id, ID_RESUME_DOWNLOAD);
    EXPECT_FALSE(row->IsPaused());
}

// ---- Remove and install requests --------------------------------------------------------------

TEST_F(ProductRowActionsTest, RemoveShownOnHoverAsksForTheUninstallation)
{
    JIVListRowPanel* row = Row(UpToDateProduct(Root() + "/quastor"));
    wxMouseEvent enter(wxEVT_ENTER_WINDOW);
    // Hover shows Remove; it must be shown before it can be clicked.
    row->ProcessWindowEvent(enter);
    ASSERT_TRUE(row->GetRemoveButton()->IsShown());

    ExpectNoDialog([&] {
        Click(row->GetRemoveButton());
        ASSERT_TRUE(WaitForPosted(1));
    });
    ASSERT_EQ(m_posted.size(), 1u);
    const Posted& p = m_posted[0];
    // Uninstall goes as a thread event whose payload holds only the package id; every other field
    // keeps PackageEventData's defaults.
    EXPECT_EQ(p.type, wxEVT_THREAD);
    EXPECT_EQ(p.id, ID_UNINSTALL_PACKAGE);
    ASSERT_TRUE(p.hasPayload);
    PackageEventData expected;
    expected.packageId = row->GetPackageId();
    EXPECT_EQ(p.data, expected);
    EXPECT_FALSE(row->GetActionButton()->IsEnabled());
    EXPECT_FALSE(row->GetRemoveButton()->IsEnabled());
}

TEST_F(ProductRowActionsTest, InstallRequestCarriesWorkflowMajorUpdateAndPatch)
{
    Product withPatch = UpdateProduct("5.1.0.0", "5.1.0.0");
    withPatch.SetHasPatch(true);
    Product installWithPatch = InstallProduct();
    installWithPatch.SetHasPatch(true);
    installWithPatch.SetInstalledVersion(wxEmptyString);
    Product updateNotInstalled = UpdateProduct("5.2", "");

    struct Case {
        const char* what;
        Product product;
        bool majorUpdate;  // beyond the package id and the workflow
        bool patch;
    };
    const Case cases[] = {
        {"same major", UpdateProduct("5.2.0.0", "5.1.0.0"), false, false},
        {"new major", UpdateProduct("6.0.0.0", "5.1.0.0"), true, false},
        {"majors differ as texts", UpdateProduct("5.1", "05.1"), true, false},
        {"no dot", UpdateProduct("6", "5"), true, false},
        {"nothing installed", updateNotInstalled, true, false},
        {"patch", withPatch, false, true},
        {"install never carries update keys", installWithPatch, false, false},
        {"up to date", UpToDateProduct(""), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_posted.clear();
        JIVListRowPanel* row = Row(c.product);
        // Called directly: the install request needs no click.
        row->RequestInstall();
        ASSERT_TRUE(WaitForPosted(1));
        ASSERT_EQ(m_posted.size(), 1u);
        const Posted& p = m_posted[0];
        EXPECT_EQ(p.type, wxEVT_THREAD);
        EXPECT_EQ(p.id, ID_INSTALL_PACKAGE);
        ASSERT_TRUE(p.hasPayload);
        PackageEventData expected;
        expected.majorUpdate = c.majorUpdate;
        expected.patch = c.patch;
        expected.packageId = c.product.GetPackageId();
        expected.workflow = c.product.GetWorkflow();
        expected.operation = OPERATION_INSTALL;  // finished by the builder, ready for the queue
        EXPECT_EQ(p.data, expected);
    }
}

// ---- Description ------------------------------------------------------------------------------

TEST_F(ProductRowActionsTest, ExpandAndCollapseTheDescriptionAndReportIt)
{
    JIVListRowPanel* row = Row(DescribedProduct());
    ASSERT_NE(row->GetInfoPanel(), nullptr);
    ASSERT_TRUE(row->GetExpandButton()->IsEnabled());
    Settle();  // laid out before it is measured
    // Measured after layout, as the height that both toggles are compared with.
    const int collapsedHeight = row->GetSize().y;

    Click(row->GetExpandButton());
    Settle();
    EXPECT_TRUE(row->IsExpanded());
    EXPECT_TRUE(row->GetInfoPanel()->IsShown());
    EXPECT_TRUE(SameImage(row->GetExpandButton()->GetBitmap(), kRowExpandedArrowImage, kRowExpandedArrowImageSize));
    // The expanded arrow also has a disabled look.
    EXPECT_TRUE(row->GetExpandButton()->GetBitmapDisabled().IsOk());
    EXPECT_GT(row->GetSize().y, collapsedHeight) << "the list makes room for the description";

    Click(row->GetExpandButton());
    Settle();
    EXPECT_FALSE(row->IsExpanded());
    EXPECT_FALSE(row->GetInfoPanel()->IsShown());
    EXPECT_TRUE(SameImage(row->GetExpandButton()->GetBitmap(), kRowCollapsedArrowImage, kRowCollapsedArrowImageSize));
    // Collapsing gives back exactly the height the row had first.
    EXPECT_EQ(row->GetSize().y, collapsedHeight);

    // One entry per toggle, in order, with the event name ahead of the bar and QUAS after it.
    EXPECT_EQ(Analytics(), (std::vector<std::string>{"ButtonAction category=Accordion events=Expand|QUAS",
                                                     "ButtonAction category=Accordion events=Collapse|QUAS"}));
    EXPECT_TRUE(m_posted.empty());
}

TEST_F(ProductRowActionsTest, DescriptionLinkOpensOnceAndIsReported)
{
    JIVListRowPanel* row = Row(DescribedProduct());
    row->ExpandAdditionalInfo();
    Settle();
    auto* link = dynamic_cast<wxHyperlinkCtrl*>(wxWindow::FindWindowByName("hyperlink", row->GetInfoPanel()));
    ASSERT_NE(link, nullptr);
    ASSERT_EQ(link->GetURL(), "https://help.zarnu.example/quastor/notes");

    wxHyperlinkEvent clicked(link, link->GetId(), link->GetURL());
    EXPECT_TRUE(link->ProcessWindowEvent(clicked)) << "handled: the control must not open it as well";
    EXPECT_EQ(OpenedUrls(), std::vector<std::string>{"https://help.zarnu.example/quastor/notes"});
    EXPECT_EQ(Analytics(),
              std::vector<std::string>{
                  "ButtonAction category=Hyperlink events=QUAS|Learn more|https://help.zarnu.example/quastor/notes"});

    // An address that is no web address is reported but never handed to the shell.
    const char* notWeb[] = {"file:///etc/passwd", "C:\\Windows\\System32\\calc.exe", "javascript:alert(1)"};
    for (const char* address : notWeb) {
        wxHyperlinkEvent odd(link, link->GetId(), address);
        EXPECT_TRUE(link->ProcessWindowEvent(odd));
    }
    // Still only the first link's address was opened.
    EXPECT_EQ(OpenedUrls().size(), 1u);
    // 4 entries: the first link's, then one for each of the three other addresses.
    EXPECT_EQ(Analytics().size(), 4u);
    EXPECT_EQ(Analytics().back(), "ButtonAction category=Hyperlink events=QUAS|Learn more|javascript:alert(1)");
    EXPECT_TRUE(m_posted.empty());
}

}  // namespace
