// The message about a library that cannot be loaded: texts, fonts and colours, wrapping at
// 400 pixels, the primary OK button and the answer of each way out, with the modal flag.
#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/stattext.h>
#include <wx/testing.h>

#include "DialogTestSupport.h"
#include "JIVCustomButton.h"
#include "TestRoot.h"
#include "UIConstants.h"
#include "WEJDllErrorMessage.h"

using dialogs_test::ClickWithMouse;
using dialogs_test::ExpectFont;
using zarnu::test::RunEventLoopFor;

namespace {

const wxString kTitle = "A component of Zarnu Software Manager could not be loaded";
const wxString kMessage = "The file NurvInterface.dll is missing or damaged. Reinstall Zarnu Software Manager "
                          "from the Zarnu download site and start it again.";

// Splits the label at newline characters, with '\0' as the escape character so that nothing
// escapes a newline, measures each line in the control's own font and returns the largest width in
// pixels, or 0 for an empty label. The tests require this width to be at most 400 and above 250,
// so the text is wrapped but not into needlessly short lines.
int WidestLine(wxStaticText* text)
{
    int widest = 0;
    for (const wxString& line : wxSplit(text->GetLabel(), '\n', '\0')) {
        int width = 0;
        int height = 0;
        text->GetTextExtent(line, &width, &height);
        widest = std::max(widest, width);
    }
    return widest;
}

// Each test gets a fresh, shown 700x500 frame to use as a parent. Destroy rather than delete lets
// wxWidgets remove the top-level frame once its pending events are handled.
class DllErrorMessageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_frame = new wxFrame(nullptr, wxID_ANY, "window", wxPoint(50, 50), wxSize(700, 500));
        m_frame->Show();
    }
    void TearDown() override { m_frame->Destroy(); }

    wxFrame* m_frame = nullptr;
};

// The wxTEST_DIALOG expectation for a WEJDllErrorMessage. Instead of running a modal loop, the
// framework calls OnInvoked, which records IsModalDialogShown() into the caller's bool and answers
// wxID_OK as if the button had been pressed. A true value therefore shows that the flag is already
// set when ShowModal is reached. The bool must outlive the expectation.
class ExpectDllError : public wxExpectModalBase<WEJDllErrorMessage, ExpectDllError> {
public:
    explicit ExpectDllError(bool& flag) : m_flag(&flag) {}

protected:
    int OnInvoked(WEJDllErrorMessage*) const override
    {
        *m_flag = IsModalDialogShown();
        return wxID_OK;
    }

private:
    bool* m_flag;
};

}  // namespace

TEST_F(DllErrorMessageTest, ShowsWrappedTitleAndMessageInThePalette)
{
    // The dialog is only constructed here, so layout and colours are checked without any event
    // loop.
    WEJDllErrorMessage dialog(m_frame, kTitle, kMessage);
    EXPECT_FALSE(dialog.IsShown());  // built, not shown
    EXPECT_EQ(dialog.GetTitle(), kProductName);
    EXPECT_EQ(dialog.GetName(), "dialog");
    EXPECT_EQ(dialog.GetParent(), m_frame);
    EXPECT_EQ(dialog.GetBackgroundColour(), kColourDialogBackground.ToColour());

    wxStaticText* title = dialog.GetTitleText();
    wxStaticText* message = dialog.GetMessageText();
    EXPECT_EQ(dialogs_test::Unwrapped(title->GetLabel()), kTitle);
    EXPECT_EQ(dialogs_test::Unwrapped(message->GetLabel()), kMessage);
    ExpectFont(title->GetFont(), kFont03);
    EXPECT_EQ(title->GetForegroundColour(), kColourTitleGrey.ToColour());
    ExpectFont(message->GetFont(), kFont11);
    EXPECT_EQ(message->GetForegroundColour(), kColourText.ToColour());
    // Both texts are long enough to need wrapping, so each label must gain at least one newline,
    // and every line must stay within the 400-pixel limit.
    for (wxStaticText* text : {title, message}) {
        EXPECT_TRUE(text->GetLabel().Contains("\n"));
        EXPECT_LE(WidestLine(text), 400);
        EXPECT_GT(WidestLine(text), 250);
    }

    JIVCustomButton* ok = dialog.GetOkButton();
    EXPECT_EQ(ok->GetId(), wxID_OK);
    EXPECT_EQ(ok->GetLabelText(), "OK");
    EXPECT_EQ(ok->GetSize(), wxSize(120, 35));
    EXPECT_EQ(ok->GetBackgroundColour(), kColourButtonBlue.ToColour());
    EXPECT_EQ(ok->GetForegroundColour(), kColourButtonText.ToColour());
    // No border colour is set on the primary button, so it reports an invalid colour.
    EXPECT_FALSE(ok->GetBorderColour().IsOk());
    ExpectFont(ok->GetFont(), kFont01);
    // Title above message above the button, which stands at the right.
    EXPECT_LT(title->GetPosition().y + title->GetSize().y, message->GetPosition().y);
    EXPECT_LT(message->GetPosition().y + message->GetSize().y, ok->GetPosition().y);
    const wxWindow* panel = ok->GetParent();
    EXPECT_EQ(panel->GetName(), "panel");
    // The button's right edge is 20 pixels inside the panel. For example, a panel 440 pixels wide
    // puts the 120-pixel button at x 300, so its right edge is at 420.
    EXPECT_EQ(ok->GetPosition().x + ok->GetSize().x, panel->GetClientSize().x - 20);
}

// The main window's dependency error: its own caption and no title, so the message stands
// at the top, above the button.
TEST_F(DllErrorMessageTest, GivenCaptionAndNoTitleLeavesOnlyTheMessage)
{
    // An empty title with an explicit caption: the title control exists but is hidden, and the
    // message moves up to the 20-pixel top margin.
    WEJDllErrorMessage dialog(nullptr, wxString(), kMessage, "Message");
    EXPECT_EQ(dialog.GetTitle(), "Message");
    EXPECT_EQ(dialog.GetParent(), nullptr);
    EXPECT_FALSE(dialog.GetTitleText()->IsShown());
    wxStaticText* message = dialog.GetMessageText();
    EXPECT_TRUE(message->IsShown());
    EXPECT_EQ(dialogs_test::Unwrapped(message->GetLabel()), kMessage);
    EXPECT_EQ(message->GetPosition().y, 20) << "no room is kept for the title";
    EXPECT_LT(message->GetPosition().y + message->GetSize().y, dialog.GetOkButton()->GetPosition().y);
    EXPECT_EQ(dialog.GetOkButton()->GetId(), wxID_OK);

    // Without the caption argument, the caption falls back to kProductName and the title is shown
    // above the message.
    WEJDllErrorMessage titled(nullptr, kTitle, kMessage);
    EXPECT_EQ(titled.GetTitle(), kProductName) << "the default caption";
    EXPECT_TRUE(titled.GetTitleText()->IsShown());
    EXPECT_GT(titled.GetMessageText()->GetPosition().y, titled.GetTitleText()->GetPosition().y);
}

TEST_F(DllErrorMessageTest, ShowDllErrorMessageKeepsTheModalFlagWhileOpen)
{
    bool flagWhileOpen = false;
    int result = 0;
    // The result and the flag are written only inside the intercepted call. After it returns, the
    // modal flag must be cleared again.
    wxTEST_DIALOG(result = ShowDllErrorMessage(m_frame, kTitle, kMessage), ExpectDllError(flagWhileOpen));
    EXPECT_EQ(result, wxID_OK);
    EXPECT_TRUE(flagWhileOpen);
    EXPECT_FALSE(IsModalDialogShown());
}

TEST_F(DllErrorMessageTest, RealModalWindowEndsWithTheButtonEscapeOrTheCloseBox)
{
    enum Way { ClickOk, EscapeKey, CloseBox };
    struct Case {
        Way way;
        int expected;
    } const cases[] = {{ClickOk, wxID_OK}, {EscapeKey, wxID_CANCEL}, {CloseBox, wxID_CANCEL}};
    for (const Case& c : cases) {
        // The trace prints the numeric value of the Way enumerator: 0, 1 or 2.
        SCOPED_TRACE(c.way);
        bool shown = false;
        bool flagWhileOpen = false;
        // CallAfter queues the lambda until the event loop inside ShowModal handles events, so the
        // dialog it looks for among the top-level windows is already shown and modal. Non-modal or
        // other windows are skipped.
        wxTheApp->CallAfter([&] {
            for (wxWindow* window : wxTopLevelWindows) {
                auto* dialog = dynamic_cast<WEJDllErrorMessage*>(window);
                if (!dialog || !dialog->IsModal())
                    continue;
                shown = dialog->IsShown();
                flagWhileOpen = IsModalDialogShown();
                dialogs_test::MaybeSaveScreenshot(dialog, "dll-error");
                if (c.way == ClickOk) {
                    ClickWithMouse(dialog->GetOkButton());  // the click is queued, then ends the dialog
                } else if (c.way == EscapeKey) {
                    // Escape is delivered as wxEVT_CHAR_HOOK, the event a dialog sees before its
                    // children do. The test expects it to end the dialog with wxID_CANCEL, the
                    // same answer the close box gives.
                    wxKeyEvent escape(wxEVT_CHAR_HOOK);
                    escape.m_keyCode = WXK_ESCAPE;
                    escape.SetEventObject(dialog);
                    dialog->ProcessWindowEvent(escape);
                } else {
                    dialog->Close();
                }
            }
        });
        EXPECT_EQ(ShowDllErrorMessage(nullptr, kTitle, kMessage), c.expected);
        EXPECT_TRUE(shown);
        EXPECT_TRUE(flagWhileOpen);
        // The flag is checked after each of the three ways, so none of them may leave it set.
        EXPECT_FALSE(IsModalDialogShown());
    }
}
