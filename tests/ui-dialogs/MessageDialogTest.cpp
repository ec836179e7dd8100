// The options dialog: its layout, the order of its check boxes, the answer of each way out
// and the modal-dialog flag, under the modal-dialog hook and as a real modal window.
#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/frame.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/testing.h>

#include "DialogTestSupport.h"
#include "TestRoot.h"
#include "UIConstants.h"
#include "WEJMessageDialog.h"

using zarnu::test::RunEventLoopFor;

namespace {

const wxString kMessage = "Do you want to uninstall Zarnu Tessaline? Your print settings stay on the servers.";

// What the expectation saw while the dialog was up.
struct Seen {
    // Set only inside OnInvoked, so a test can tell whether the expectation ran before it reads
    // any other field.
    bool invoked = false;
    // Read inside OnInvoked, so it records the modal-dialog flag while the dialog is up, not
    // before or after the call.
    bool modalFlag = false;
    wxWindow* parent = nullptr;
    wxString title, name, message;
    long style = 0;
    wxSize iconSize, messageSize;
    bool iconOk = false;
    // These three vectors run in parallel, one entry per check box in the dialog's child order.
    std::vector<wxString> checkLabels;
    std::vector<bool> checkTicked;
    std::vector<wxString> checkNames;
    wxString okLabel, cancelLabel, okName, cancelName;
    // True only when OK is further left than Cancel and both sit at the same y, i.e. on one row.
    bool okLeftOfCancel = false;
    // Starts true and is cleared by any check box out of place, so a dialog with no check boxes
    // keeps it true.
    bool checksBetweenMessageAndButtons = true;
};

// Only direct children of the window are looked at, in child order; any other control is skipped
// and nested windows are not found.
std::vector<wxCheckBox*> CheckBoxesOf(wxWindow* dialog)
{
    std::vector<wxCheckBox*> boxes;
    for (wxWindow* child : dialog->GetChildren()) {
        if (auto* box = dynamic_cast<wxCheckBox*>(child))
            boxes.push_back(box);
    }
    return boxes;
}

// wxTEST_DIALOG hands the dialog to this expectation instead of running a modal loop, and whatever
// OnInvoked returns becomes the dialog's result.
class ExpectOptions : public wxExpectModalBase<WEJMessageDialog, ExpectOptions> {
public:
    // answer is the id the dialog should end with; tick lists zero-based check box indices to tick
    // before answering.
    ExpectOptions(Seen& seen, int answer, std::vector<size_t> tick) : m_seen(&seen), m_answer(answer), m_tick(tick) {}

protected:
    // Records everything first, then ticks, then returns the answer, so the recorded tick states
    // are the dialog's initial ones.
    int OnInvoked(WEJMessageDialog* dialog) const override
    {
        Seen& s = *m_seen;
        s.invoked = true;
        s.modalFlag = IsModalDialogShown();
        s.parent = dialog->GetParent();
        s.title = dialog->GetTitle();
        s.name = dialog->GetName();
        s.style = dialog->GetWindowStyleFlag();
        // Found by the control's window name across the dialog's descendants; if no such control
        // exists, message and messageSize keep their empty defaults.
        if (auto* text = dynamic_cast<wxStaticText*>(wxWindow::FindWindowByName("staticText", dialog))) {
            s.message = text->GetLabel();
            s.messageSize = text->GetSize();
        }
        if (auto* icon = dynamic_cast<wxStaticBitmap*>(wxWindow::FindWindowByName("staticBitmap", dialog))) {
            s.iconSize = icon->GetSize();
            // The bitmap itself must be 64 pixels wide, although the first test expects the
            // control that holds it to be 56 by 56.
            s.iconOk = icon->GetBitmap().IsOk() && icon->GetBitmap().GetWidth() == 64;
        }
        auto* ok = dynamic_cast<wxButton*>(dialog->FindWindow(wxID_OK));
        auto* cancel = dynamic_cast<wxButton*>(dialog->FindWindow(wxID_CANCEL));
        // wxID_NONE matches none of the answers the tests expect, so a dialog without both buttons
        // fails on its result.
        if (!ok || !cancel)
            return wxID_NONE;
        s.okLabel = ok->GetLabel();
        s.cancelLabel = cancel->GetLabel();
        s.okName = ok->GetName();
        s.cancelName = cancel->GetName();
        s.okLeftOfCancel =
            ok->GetPosition().x < cancel->GetPosition().x && ok->GetPosition().y == cancel->GetPosition().y;
        const std::vector<wxCheckBox*> boxes = CheckBoxesOf(dialog);
        // Each box must lie lower than the one before it, the first lower than the message's
        // height, and above the OK button. For example, with message height 60, boxes at y 70 and
        // 95 and OK at 130, the flag stays true.
        int lastY = s.messageSize.y;
        for (wxCheckBox* box : boxes) {
            s.checkLabels.push_back(box->GetLabel());
            s.checkTicked.push_back(box->IsChecked());
            s.checkNames.push_back(box->GetName());
            if (box->GetPosition().y <= lastY || box->GetPosition().y >= ok->GetPosition().y)
                s.checksBetweenMessageAndButtons = false;
            lastY = box->GetPosition().y;
        }
        // Indices past the last box are ignored. The ticks land before the answer is returned, so
        // the dialog reads them when it ends, whatever the answer.
        for (size_t index : m_tick) {
            if (index < boxes.size())
                boxes[index]->SetValue(true);
        }
        return m_answer;
    }

private:
    // Held by pointer so the const OnInvoked can still write into the test's Seen.
    Seen* m_seen;
    int m_answer;
    std::vector<size_t> m_tick;
};

class MessageDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A shown frame that the dialogs can take as their parent.
        m_frame = new wxFrame(nullptr, wxID_ANY, "window", wxPoint(50, 50), wxSize(700, 500));
        m_frame->Show();
    }
    // Destroy, not delete, because a wxWidgets top-level window is freed later by the event loop.
    void TearDown() override { m_frame->Destroy(); }

    wxFrame* m_frame = nullptr;
};

}  // namespace

// Runs the free function under wxTEST_DIALOG, so no window is really shown modally.
TEST_F(MessageDialogTest, ShowsIconMessageOptionsInKeyOrderAndButtons)
{
    // Filled out of order: the boxes follow the keys.
    std::map<wxString, wxString> options;
    // Filled in reverse key order. The map sorts by key, so "1_cache" gets the first box.
    options["2_settings"] = "Delete saved preferences";
    options["1_cache"] = "Delete downloaded packages";
    // A key that is not an option, to show that the call leaves other entries of the map alone.
    std::map<wxString, bool> states{{"unrelated", true}};
    Seen seen;
    int result = 0;
    wxTEST_DIALOG(result = ShowOptionsDialog(m_frame, kMessage, "Zarnu Software Manager", options, states),
                  ExpectOptions(seen, wxID_OK, {1}));
    EXPECT_EQ(result, wxID_OK);
    ASSERT_TRUE(seen.invoked);
    EXPECT_TRUE(seen.modalFlag);
    EXPECT_FALSE(IsModalDialogShown());
    EXPECT_EQ(seen.parent, m_frame);
    EXPECT_EQ(seen.title, "Zarnu Software Manager");
    EXPECT_EQ(seen.name, "dialog");
    EXPECT_TRUE(seen.style & wxCAPTION);
    EXPECT_TRUE(seen.style & wxSYSTEM_MENU);
    EXPECT_FALSE(seen.style & wxRESIZE_BORDER);
    EXPECT_EQ(seen.iconSize, wxSize(56, 56));
    EXPECT_TRUE(seen.iconOk);
    EXPECT_EQ(dialogs_test::Unwrapped(seen.message), kMessage);
    EXPECT_TRUE(seen.message.Contains("\n"));  // wrapped at 270 pixels
    EXPECT_EQ(seen.messageSize.x, 280);
    // Each box label is the option's value with a leading space.
    EXPECT_EQ(seen.checkLabels, (std::vector<wxString>{" Delete downloaded packages", " Delete saved preferences"}));
    // Both are false because they were recorded before the expectation ticked box 1.
    EXPECT_EQ(seen.checkTicked, (std::vector<bool>{false, false}));
    EXPECT_EQ(seen.checkNames, (std::vector<wxString>{"check", "check"}));
    EXPECT_TRUE(seen.checksBetweenMessageAndButtons);
    EXPECT_EQ(seen.okLabel, "OK");
    EXPECT_EQ(seen.cancelLabel, "Cancel");
    EXPECT_EQ(seen.okName, "button");
    EXPECT_EQ(seen.cancelName, "button");
    EXPECT_TRUE(seen.okLeftOfCancel);
    // The ticked option reads true, the untouched one false, and the unrelated entry stays as it
    // was.
    EXPECT_EQ(states, (std::map<wxString, bool>{{"1_cache", false}, {"2_settings", true}, {"unrelated", true}}));
}

// Even when the answer is Cancel, the states of all boxes are written back.
TEST_F(MessageDialogTest, CancelStillReportsEveryTick)
{
    const std::map<wxString, wxString> options{{"a", "First"}, {"b", "Second"}, {"c", "Third"}};
    std::map<wxString, bool> states;
    Seen seen;
    int result = 0;
    wxTEST_DIALOG(result = ShowOptionsDialog(m_frame, "Remove?", "Title", options, states),
                  ExpectOptions(seen, wxID_CANCEL, {0, 2}));
    EXPECT_EQ(result, wxID_CANCEL);
    EXPECT_EQ(states, (std::map<wxString, bool>{{"a", true}, {"b", false}, {"c", true}}));
    EXPECT_FALSE(IsModalDialogShown());
}

// A null parent and no options: the dialog has no check boxes, and the states map gets no entries.
TEST_F(MessageDialogTest, WithoutOptionsOnlyIconMessageAndButtons)
{
    std::map<wxString, bool> states;
    Seen seen;
    int result = 0;
    wxTEST_DIALOG(result = ShowOptionsDialog(nullptr, "Short.", "Title", {}, states), ExpectOptions(seen, wxID_OK, {}));
    EXPECT_EQ(result, wxID_OK);
    EXPECT_TRUE(seen.checkLabels.empty());
    EXPECT_TRUE(states.empty());
    EXPECT_EQ(seen.parent, nullptr);
    EXPECT_EQ(seen.message, "Short.");
}

// Each case builds a real dialog and ends it from inside its own modal loop.
TEST_F(MessageDialogTest, RealModalWindowEndsWithOkCancelOrEscape)
{
    enum Way { OkButton, CancelButton, EscapeKey };
    struct Case {
        Way way;
        int expected;
    } const cases[] = {{OkButton, wxID_OK}, {CancelButton, wxID_CANCEL}, {EscapeKey, wxID_CANCEL}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.way);
        const std::map<wxString, wxString> options{{"prefs", "Delete saved preferences"}};
        WEJMessageDialog dialog(m_frame, kMessage, "Zarnu Software Manager", options);
        bool shown = false;
        // CallAfter runs once ShowModalAndGetOptions has entered its loop, so the dialog is up and
        // modal when this body runs.
        dialog.CallAfter([&] {
            shown = dialog.IsShown() && dialog.IsModal();
            dialogs_test::MaybeSaveScreenshot(&dialog, "options-dialog");
            // front() relies on the single option made above.
            CheckBoxesOf(&dialog).front()->SetValue(true);
            if (c.way == EscapeKey) {
                // A char-hook event carrying Escape is what the dialog receives for that key.
                wxKeyEvent escape(wxEVT_CHAR_HOOK);
                escape.m_keyCode = WXK_ESCAPE;
                escape.SetEventObject(&dialog);
                dialog.ProcessWindowEvent(escape);
            } else {
                wxWindow* button = dialog.FindWindow(c.way == OkButton ? wxID_OK : wxID_CANCEL);
                // The click is processed by the button itself, so it travels up to the dialog as a
                // real click would.
                wxCommandEvent click(wxEVT_BUTTON, button->GetId());
                click.SetEventObject(button);
                button->ProcessWindowEvent(click);
            }
        });
        // A fresh map for each case, so earlier cases cannot leak into the comparison.
        std::map<wxString, bool> states;
        // The flag around the run is ShowOptionsDialog's (tested below), not the dialog's.
        EXPECT_EQ(dialog.ShowModalAndGetOptions(states), c.expected);
        EXPECT_TRUE(shown);
        // The tick made in the callback comes back for all three ways out, Cancel and Escape
        // included.
        EXPECT_EQ(states, (std::map<wxString, bool>{{"prefs", true}}));
    }
}

// The answer a fresh dialog gives to Return or Space, with real keys: its default, on which
// the keyboard starts. OK as a rule; Cancel where going on cannot be undone, so a key typed
// on for something else never removes the last product.
TEST_F(MessageDialogTest, ReturnAndSpaceOnTheFreshDialogGiveItsDefaultAnswer)
{
    // The default answer passed to the constructor, the key pressed, and the button id both should
    // lead to.
    struct Case {
        OptionsDefault answer;
        int key;
        int expected;
    } const cases[] = {
        {OptionsDefault::Ok, WXK_RETURN, wxID_OK},
        {OptionsDefault::Ok, WXK_SPACE, wxID_OK},
        {OptionsDefault::Cancel, WXK_RETURN, wxID_CANCEL},
        {OptionsDefault::Cancel, WXK_SPACE, wxID_CANCEL},
    };
    // The window under the dialog is on the screen first: a window the window manager maps
    // after the dialog has the keyboard would take it, and the key with it.
    ASSERT_TRUE(zarnu::test::WaitUntilSettled(m_frame));
    // Each case uses its own dialog, destroyed at the end, so every key meets a fresh dialog.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "default " << c.expected << ", key " << c.key);
        // Created on the heap because it is shown without a modal loop and ended with Destroy.
        auto* dialog = new WEJMessageDialog(m_frame, kMessage, "Zarnu Software Manager",
                                            {{"prefs", "Delete saved preferences"}}, c.answer);
        // The expected answer id is also the id of the button that gives it, so this finds the
        // default button.
        wxWindow* expected = dialog->FindWindow(c.expected);
        ASSERT_NE(expected, nullptr);
        EXPECT_EQ(dialog->GetDefaultItem(), expected);
        // A dialog shown without its own loop ends by hiding: the button pressed is its answer.
        int answer = wxID_NONE;
        // Skip lets the dialog's own button handling still run after the id is recorded.
        dialog->Bind(wxEVT_BUTTON, [&answer](wxCommandEvent& event) {
            answer = event.GetId();
            event.Skip();
        });
        dialog->Show();
        ASSERT_TRUE(zarnu::test::ActivateForKeyboard(dialog));
        // The key goes to the focused window, so focus must be on the default button before the
        // key is pressed.
        ASSERT_TRUE(zarnu::test::WaitForFocus(expected));
        ASSERT_TRUE(zarnu::test::PressKey(c.key));
        // Waits up to 20000 ms. On failure it reports whether the key ticked the check box instead
        // of pressing the button.
        ASSERT_TRUE(zarnu::test::RunEventLoopUntil([&] { return !dialog->IsShown(); }, 20000))
            << "the option ticked instead: " << CheckBoxesOf(dialog).front()->IsChecked();
        EXPECT_EQ(answer, c.expected);
        // The option must stay unticked, showing that the key pressed the button and did not reach
        // the check box.
        EXPECT_FALSE(CheckBoxesOf(dialog).front()->IsChecked());
        dialog->Destroy();
        // Lets the event loop run briefly so the destroyed dialog is gone before the next case.
        RunEventLoopFor(30);
    }
}

// The free function is run for real, with a modal loop, not under wxTEST_DIALOG.
TEST_F(MessageDialogTest, ShowOptionsDialogRaisesTheFlagOnlyWhileTheDialogRuns)
{
    // A real run through the free function: the flag is up while the window is open.
    bool flagWhileOpen = false;
    // Queued before the call, so it runs inside the modal loop that ShowOptionsDialog starts.
    wxTheApp->CallAfter([&] {
        flagWhileOpen = IsModalDialogShown();
        // The test holds no pointer to the dialog, so it is found among the top-level windows.
        for (wxWindow* window : wxTopLevelWindows) {
            if (auto* dialog = dynamic_cast<WEJMessageDialog*>(window); dialog && dialog->IsModal()) {
                wxCommandEvent click(wxEVT_BUTTON, wxID_OK);
                click.SetEventObject(dialog->FindWindow(wxID_OK));
                dialog->FindWindow(wxID_OK)->ProcessWindowEvent(click);
            }
        }
    });
    // The flag must be down before the call, or reading it afterwards would prove nothing.
    EXPECT_FALSE(IsModalDialogShown());
    std::map<wxString, bool> states;
    EXPECT_EQ(ShowOptionsDialog(m_frame, kMessage, "Title", {{"k", "Option"}}, states), wxID_OK);
    EXPECT_TRUE(flagWhileOpen);
    EXPECT_FALSE(IsModalDialogShown());
    // The option was never ticked, yet its key is still written, as false.
    EXPECT_EQ(states, (std::map<wxString, bool>{{"k", false}}));
}
