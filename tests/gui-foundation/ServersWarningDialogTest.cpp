// The update warning for connected print servers that an update drops: the dialog's
// layout and its confirmation box, under the modal-dialog hook and as a real modal
// window, with the servers coming from the built "RUZSharedServices.dll" stand-in.
#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/frame.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/testing.h>

#include "TestPaths.h"
#include "TestRoot.h"
#include "UIConstants.h"
#include "ZarnuServersWarningDialog.h"
#include "platform/Journal.h"

using zarnu::test::Root;
using zarnu::test::StageDir;
using zarnu::test::WriteTextFile;

namespace {

using WarningDialog = ZarnuServersScanner::WarningDialog;

// Tests that expect a warning pass this rule. In the no-warning test, the same rule with 8, with a
// quoted "10", or an empty rule shows no dialog.
const char* const kRule = "{\"codebase\":10}";

// What the expectation saw while the dialog was up.
struct Seen {
    // Stays false if the expectation never ran, so tests assert it before trusting the other
    // fields.
    bool invoked = false;
    bool modalFlag = false;
    wxWindow* parent = nullptr;
    wxString title, name, message, checkLabel;
    long style = 0;
    // These defaults are the opposite of what a correct dialog yields. If OnInvoked returns early,
    // the fields stay unset and the expectations fail.
    bool continueEnabledAtFirst = true;
    bool continueEnabledWhenTicked = false;
    bool continueEnabledWhenCleared = true;
    wxSize iconSize;
    // Checked apart from iconSize: the control is expected at 56x56, but the bitmap it holds must
    // be 64 pixels wide.
    bool iconOk = false;
};

// Looks the box up by the library's default check-box name "check". It yields null if there is
// none, which OnInvoked turns into a failed run.
wxCheckBox* CheckBoxOf(wxWindow* dialog)
{
    return dynamic_cast<wxCheckBox*>(wxWindow::FindWindowByName("check", dialog));
}

// SetValue sends no event. This sends the wxEVT_CHECKBOX a click would send, with 1 or 0, so that
// whatever the dialog binds to it runs.
void Toggle(wxCheckBox* box, bool ticked)
{
    box->SetValue(ticked);
    wxCommandEvent event(wxEVT_CHECKBOX, box->GetId());
    event.SetInt(ticked ? 1 : 0);
    event.SetEventObject(box);
    box->ProcessWindowEvent(event);
}

class ExpectWarning : public wxExpectModalBase<WarningDialog, ExpectWarning> {
public:
    ExpectWarning(Seen& seen, int answer) : m_seen(&seen), m_answer(answer) {}

protected:
    // Called by the hook in place of a real modal loop; its return value becomes ShowModal's
    // result.
    int OnInvoked(WarningDialog* dialog) const override
    {
        Seen& s = *m_seen;
        s.invoked = true;
        // Read while the dialog counts as shown. The test later checks that the flag is down again
        // once it is over.
        s.modalFlag = IsModalDialogShown();
        s.parent = dialog->GetParent();
        s.title = dialog->GetTitle();
        s.name = dialog->GetName();
        s.style = dialog->GetWindowStyleFlag();
        // Finding controls by their default names requires the dialog to keep those names for its
        // text and icon.
        if (auto* text = dynamic_cast<wxStaticText*>(wxWindow::FindWindowByName("staticText", dialog)))
            s.message = text->GetLabel();
        if (auto* icon = dynamic_cast<wxStaticBitmap*>(wxWindow::FindWindowByName("staticBitmap", dialog))) {
            s.iconSize = icon->GetSize();
            s.iconOk = icon->GetBitmap().IsOk() && icon->GetBitmap().GetWidth() == 64;
        }
        wxWindow* continueButton = dialog->FindWindow(wxID_OK);
        wxCheckBox* box = CheckBoxOf(dialog);
        // Gives an answer that is neither Continue nor Cancel and leaves the Seen fields failing.
        if (!continueButton || !box || !dialog->FindWindow(wxID_CANCEL))
            return wxID_NONE;
        s.checkLabel = box->GetLabel();
        s.continueEnabledAtFirst = continueButton->IsEnabled();
        // Tick, read, clear, read: this shows that Continue follows the box both ways, not just
        // that it gets enabled once.
        Toggle(box, true);
        s.continueEnabledWhenTicked = continueButton->IsEnabled();
        Toggle(box, false);
        s.continueEnabledWhenCleared = continueButton->IsEnabled();
        // Before answering Continue, the box is ticked again, as a user pressing Continue would
        // have left it.
        if (m_answer == wxID_OK)
            Toggle(box, true);
        return m_answer;
    }

private:
    // Held as a pointer so that the const OnInvoked can still write into the caller's Seen.
    Seen* m_seen;
    int m_answer;
};

// Runs the call with the modal-dialog hook in place and no dialog expected: a dialog
// shown meanwhile fails the test instead of waiting for a user.
template <typename Call>
void ExpectNoDialog(Call call)
{
    // The hook holds no expectations, so any modal dialog shown during call() counts as
    // unexpected.
    wxTestingModalHook hook(__FILE__, __LINE__, "ExpectNoDialog");
    call();
    hook.CheckUnmetExpectations();
}

// The dialog may insert line feeds when wrapping, so both sides turn every line feed into a blank
// before comparing.
wxString Unwrapped(wxString text)
{
    text.Replace("\n", " ");
    return text;
}

class ServersWarningDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetRUZSharedServicesPathForTesting(StageDir() + "/RUZSharedServices.dll");
        // The connected servers have codebases 9, "10.0" and 12. The warning's message names
        // System 9 and 10/10q.
        ASSERT_TRUE(
            WriteTextFile(Root() + "/ruz/servers.json",
                          R"({"servers":[{"type":"Zarnu Cutsheet","codebase":"9"},)"
                          R"({"type":"Zarnu YKUL","codebase":"10.0"},{"type":"Zarnu Cutsheet","codebase":"12"}]})"));
        m_frame = new wxFrame(nullptr, wxID_ANY, "top");
        // The warning is shown without a parent argument, and the test expects this top window to
        // become its parent.
        wxTheApp->SetTopWindow(m_frame);
    }
    void TearDown() override
    {
        // Cleared before the frame is destroyed so the application never refers to a frame being
        // deleted.
        wxTheApp->SetTopWindow(nullptr);
        m_frame->Destroy();
    }

    wxFrame* m_frame = nullptr;
};

}  // namespace

TEST_F(ServersWarningDialogTest, ContinueNeedsTheTickAndProceeds)
{
    Seen seen;
    bool proceed = false;
    bool shown = false;
    wxTEST_DIALOG(shown = ZarnuServersScanner::ShowUpdateWarningDialog("7.3.1.22", kRule, proceed),
                  ExpectWarning(seen, wxID_OK));
    EXPECT_TRUE(shown);
    EXPECT_TRUE(proceed);
    ASSERT_TRUE(seen.invoked);
    EXPECT_TRUE(seen.modalFlag);
    // Once the dialog is over, the modal flag must be down again.
    EXPECT_FALSE(IsModalDialogShown());
    EXPECT_EQ(seen.parent, m_frame);
    EXPECT_EQ(seen.title, kProductName);
    EXPECT_EQ(seen.name, "dialog");
    EXPECT_TRUE(seen.style & wxCLOSE_BOX);
    EXPECT_TRUE(seen.style & wxCAPTION);
    EXPECT_FALSE(seen.style & wxRESIZE_BORDER);
    EXPECT_EQ(seen.checkLabel, "I understand and would like to proceed with this update");
    EXPECT_FALSE(seen.continueEnabledAtFirst);
    EXPECT_TRUE(seen.continueEnabledWhenTicked);
    EXPECT_FALSE(seen.continueEnabledWhenCleared);
    EXPECT_EQ(seen.iconSize, wxSize(56, 56));
    EXPECT_TRUE(seen.iconOk);
    EXPECT_EQ(Unwrapped(seen.message),
              Unwrapped("One or more of your connected Zarnu servers use Zarnu System 9, 10/10q software, which is "
                        "not supported with this Zarnu Tessaline v7.3 update.\nThese servers will be automatically "
                        "removed from Zarnu Tessaline."));
}

TEST_F(ServersWarningDialogTest, CancelKeepsTheUserFromTheUpdate)
{
    Seen seen;
    bool proceed = true;
    bool shown = false;
    wxTEST_DIALOG(shown = ZarnuServersScanner::ShowUpdateWarningDialog("8", kRule, proceed),
                  ExpectWarning(seen, wxID_CANCEL));
    EXPECT_TRUE(shown);
    EXPECT_FALSE(proceed);
    EXPECT_TRUE(Unwrapped(seen.message).Contains("v8. update"));
}

TEST_F(ServersWarningDialogTest, NoWarningWhenEveryServerKeepsItsSupport)
{
    bool proceed = true;
    bool shown = true;
    ExpectNoDialog([&] { shown = ZarnuServersScanner::ShowUpdateWarningDialog("7.3", "", proceed); });
    EXPECT_FALSE(shown);
    ExpectNoDialog([&] { shown = ZarnuServersScanner::ShowUpdateWarningDialog("7.3", "{\"codebase\":8}", proceed); });
    EXPECT_FALSE(shown);
    ExpectNoDialog(
        [&] { shown = ZarnuServersScanner::ShowUpdateWarningDialog("7.3", "{\"codebase\":\"10\"}", proceed); });
    EXPECT_FALSE(shown);
    // When no dialog is shown, proceed keeps whatever value the caller gave it.
    EXPECT_TRUE(proceed);  // untouched
    EXPECT_FALSE(IsModalDialogShown());
}

TEST_F(ServersWarningDialogTest, NoWarningWithoutTheClientsLibrary)
{
    // Without the clients library there are no servers to report, so no dialog appears and proceed
    // is untouched.
    SetRUZSharedServicesPathForTesting(Root() + "/missing/RUZSharedServices.dll");
    bool proceed = true;
    bool shown = true;
    ExpectNoDialog([&] { shown = ZarnuServersScanner::ShowUpdateWarningDialog("7.3", kRule, proceed); });
    EXPECT_FALSE(shown);
    EXPECT_TRUE(proceed);
}

TEST_F(ServersWarningDialogTest, RealModalWindowEndsWithContinueOrTheCloseBox)
{
    for (const int expected : {wxID_OK, wxID_CANCEL}) {
        auto* dialog = new WarningDialog(m_frame, "Servers 9 and 10/10q lose support.");
        bool wasShown = false;
        // CallAfter runs only once the modal loop is pumping events, so the dialog is already
        // shown; wasShown records this.
        dialog->CallAfter([dialog, expected, &wasShown] {
            wasShown = dialog->IsShown();
            if (expected == wxID_OK) {
                Toggle(CheckBoxOf(dialog), true);
                // The click reaches Continue only after the box was ticked, while Continue is
                // enabled.
                wxCommandEvent click(wxEVT_BUTTON, wxID_OK);
                click.SetEventObject(dialog->FindWindow(wxID_OK));
                dialog->FindWindow(wxID_OK)->ProcessWindowEvent(click);
            } else {
                // Closing through the close box must end the modal loop with wxID_CANCEL.
                dialog->Close();  // the close box
            }
        });
        EXPECT_EQ(dialog->ShowModal(), expected);
        EXPECT_TRUE(wasShown);
        // ShowModal does not delete the dialog, so each pass destroys its own.
        dialog->Destroy();
    }
}
