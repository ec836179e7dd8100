// The modeless warning: its sizes for short, long and single labels, the Japanese message
// area, the palette of its two buttons and the choice that a click posts to the owner.
#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/stattext.h>
#include <wx/sysopt.h>
#include <wx/uiaction.h>

#include "DialogTestSupport.h"
#include "JIVCustomButton.h"
#include "TestRoot.h"
#include "UIConstants.h"
#include "WEJIds.h"
#include "WarningMessageDialog.h"
#include "WindowTestSupport.h"

using dialogs_test::ClickWithMouse;
using dialogs_test::ExpectFont;
using zarnu::test::RunEventLoopFor;
using zarnu::test::RunEventLoopUntil;

namespace {

// The window that owns the warning and records every choice it receives.
class OwnerFrame : public wxFrame {
public:
    OwnerFrame() : wxFrame(nullptr, wxID_ANY, "owner", wxPoint(100, 80), wxSize(800, 600))
    {
        Bind(wxEVT_BUTTON, [this](wxCommandEvent& event) {
            if (event.GetId() == ID_WARNING_DIALOG_CHOICE)
                choices.push_back(event.GetString());
            else
                others.push_back(event.GetId());
        });
    }
    std::vector<wxString> choices;
    std::vector<int> others;
};

class WarningMessageDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_owner = new OwnerFrame;
        m_owner->Show();
        // A window manager gives the frame its size a little after it is shown.
        RunEventLoopUntil([this] { return m_owner->GetSize() == wxSize(800, 600); }, 3000);
    }
    void TearDown() override
    {
        if (m_dialog)
            m_dialog->Destroy();
        m_owner->Destroy();
        RunEventLoopFor(20);
        SetUILanguageFromSystemLanguage(wxLANGUAGE_ENGLISH);
    }

    WarningMessageDialog* Open(const wxString& first, const wxString& second,
                               const wxString& message = "The installation needs a restart of this computer.")
    {
        m_dialog = new WarningMessageDialog(m_owner, "Restart required", message, first, second);
        RunEventLoopFor(50);
        return m_dialog;
    }

    int LabelWidth(const wxString& label) const
    {
        int width = 0;
        int height = 0;
        const wxFont& font = kFont01;
        m_owner->GetTextExtent(label, &width, &height, nullptr, nullptr, &font);
        return width;
    }

    OwnerFrame* m_owner = nullptr;
    WarningMessageDialog* m_dialog = nullptr;
};

}  // namespace

TEST_F(WarningMessageDialogTest, ShowsTitleMessageAndTwoButtonsInThePalette)
{
    const wxString message = "The installation of Zarnu Tessaline needs a restart of this computer before the new "
                             "version can be used. Save your work in other programs first.";
    WarningMessageDialog* dialog = Open("Restart Now", "Later", message);
    dialogs_test::MaybeSaveScreenshot(dialog, "warning-two-buttons");

    EXPECT_TRUE(dialog->IsShown());
    EXPECT_FALSE(dialog->IsModal());
    EXPECT_FALSE(IsModalDialogShown());  // modeless: the tray menu stays available
    EXPECT_EQ(dialog->GetName(), "dialog");
    EXPECT_EQ(dialog->GetParent(), m_owner);
    // Its window carries its title (for the window list a screen reader and the window manager
    // show), while no title bar shows it.
    EXPECT_EQ(dialog->GetTitle(), "Restart required");
    const long style = dialog->GetWindowStyleFlag();
    EXPECT_TRUE(style & wxBORDER_SIMPLE);
    EXPECT_TRUE(style & wxFRAME_NO_TASKBAR);
    EXPECT_TRUE(style & wxFRAME_FLOAT_ON_PARENT);
    EXPECT_FALSE(style & wxCAPTION);
    EXPECT_EQ(dialog->GetBackgroundColour(), kColourDialogBackground.ToColour());

    wxWindow* panel = wxWindow::FindWindowByName("panel", dialog);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->GetParent(), dialog);

    wxStaticText* title = dialog->GetTitleText();
    EXPECT_EQ(title->GetLabel(), "Restart required");
    EXPECT_EQ(title->GetName(), "staticText");
    ExpectFont(title->GetFont(), kFont03);
    EXPECT_EQ(title->GetForegroundColour(), kColourText.ToColour());

    wxStaticText* text = dialog->GetMessageText();
    EXPECT_EQ(dialogs_test::Unwrapped(text->GetLabel()), message);
    EXPECT_TRUE(text->GetLabel().Contains("\n"));  // wrapped at 360 pixels
    ExpectFont(text->GetFont(), kFont11);
    EXPECT_EQ(text->GetForegroundColour(), kColourText.ToColour());
    EXPECT_EQ(text->GetSize().x, 400);

    JIVCustomButton* first = dialog->GetFirstButton();
    JIVCustomButton* second = dialog->GetSecondButton();
    EXPECT_EQ(first->GetId(), ID_WARNING_DIALOG_BUTTON1);
    EXPECT_EQ(second->GetId(), ID_WARNING_DIALOG_BUTTON2);
    EXPECT_EQ(first->GetLabelText(), "Restart Now");
    EXPECT_EQ(second->GetLabelText(), "Later");
    for (JIVCustomButton* button : {first, second}) {
        EXPECT_TRUE(button->IsShown());
        // 140 x 35 at least; the row shares its width between the two.
        EXPECT_EQ(button->GetMinSize(), wxSize(140, 35));
        EXPECT_EQ(button->GetSize().y, 35);
        EXPECT_EQ(button->GetSize().x, first->GetSize().x);
        ExpectFont(button->GetFont(), kFont01);
    }
    // Primary on the right, outline on the left.
    EXPECT_EQ(first->GetBackgroundColour(), kColourButtonBlue.ToColour());
    EXPECT_EQ(first->GetForegroundColour(), kColourButtonText.ToColour());
    EXPECT_FALSE(first->GetBorderColour().IsOk());
    EXPECT_EQ(second->GetBackgroundColour(), kColourButtonText.ToColour());
    EXPECT_EQ(second->GetForegroundColour(), kColourButtonBlue.ToColour());
    EXPECT_EQ(second->GetBorderColour(), kColourButtonBlue.ToColour());
    EXPECT_LT(second->GetScreenPosition().x + second->GetSize().x, first->GetScreenPosition().x);
    EXPECT_EQ(second->GetScreenPosition().y, first->GetScreenPosition().y);
    EXPECT_GT(first->GetScreenPosition().y, text->GetScreenPosition().y + text->GetSize().y);
}

TEST_F(WarningMessageDialogTest, WideLabelsWidenButtonsAndMessage)
{
    // Long enough to measure well over 140 pixels in the 13 pt bold font.
    const wxString wide = "Restart the computer now and install";
    ASSERT_GT(LabelWidth(wide) + 15, 140);
    struct Case {
        wxString second;
        bool secondShown;
    } const cases[] = {{"Later", true}, {wxString(), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.second);
        WarningMessageDialog* dialog = Open(wide, c.second);
        dialogs_test::MaybeSaveScreenshot(dialog, c.secondShown ? "warning-wide-two" : "warning-wide-one");
        const int buttonWidth = LabelWidth(wide) + 15;
        EXPECT_EQ(dialog->GetFirstButton()->GetMinSize(), wxSize(buttonWidth, 35));
        EXPECT_EQ(dialog->GetSecondButton()->GetMinSize(), wxSize(buttonWidth, 35));
        EXPECT_EQ(dialog->GetFirstButton()->GetSize().y, 35);
        EXPECT_GE(dialog->GetFirstButton()->GetSize().x, buttonWidth);
        EXPECT_EQ(dialog->GetSecondButton()->IsShown(), c.secondShown);
        // Two wide buttons widen the message to fit both; a single one keeps 400.
        EXPECT_EQ(dialog->GetMessageText()->GetSize().x, c.secondShown ? 2 * buttonWidth + 40 : 400);
        m_dialog->Destroy();
        m_dialog = nullptr;
        RunEventLoopFor(20);
    }
}

TEST_F(WarningMessageDialogTest, TheWiderSecondLabelSetsBothWidths)
{
    const wxString wide = "Remind me again tomorrow morning";
    WarningMessageDialog* dialog = Open("OK", wide);
    const int buttonWidth = LabelWidth(wide) + 15;
    ASSERT_GT(buttonWidth, 140);
    EXPECT_EQ(dialog->GetFirstButton()->GetMinSize().x, buttonWidth);
    EXPECT_EQ(dialog->GetSecondButton()->GetMinSize().x, buttonWidth);
    EXPECT_EQ(dialog->GetFirstButton()->GetSize(), dialog->GetSecondButton()->GetSize());
    EXPECT_EQ(dialog->GetMessageText()->GetSize().x, 2 * buttonWidth + 40);
}

// A control of the window pressed while the warning waits: the window says why nothing
// happens, naming the product pressed for. A restart that cannot be put off comes first;
// any other warning is to be answered first.
TEST_F(WarningMessageDialogTest, SaysWhyTheWindowWaitsNamingTheProductPressedFor)
{
    const struct {
        const char* first;
        const char* second;
        const char* product;
        const char* told;
    } cases[] = {
        {"Restart Now", "", "Zarnu Print Driver",
         "The computer must restart before Zarnu Print Driver can be installed, updated or removed. Press F6 to go "
         "to the restart question."},
        {"Restart Now", "", "",
         "The computer must restart before anything can be installed, updated or removed. Press F6 to go to the "
         "restart question."},
        {"Restart Now", "Restart Later", "Zarnu Language Pack",
         "Nothing is done for Zarnu Language Pack until \"Restart required\" is answered. Press F6 to answer it."},
        {"OK", "", "", "Nothing is done until \"Restart required\" is answered. Press F6 to answer it."},
        {"Exit", "", "Zarnu Hot Folder Tool",
         "Nothing is done for Zarnu Hot Folder Tool until \"Restart required\" is answered. Press F6 to answer it."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " / " + c.second + " / " + c.product);
        WarningMessageDialog* dialog = Open(c.first, c.second);
        EXPECT_EQ(dialog->DescribeWaitFor(c.product), c.told);
        dialog->Destroy();
        m_dialog = nullptr;
    }
}

TEST_F(WarningMessageDialogTest, JapaneseMessageAreaIsSixtyPixelsHigh)
{
    Open("OK", "Cancel");
    const int englishHeight = m_dialog->GetMessageText()->GetSize().y;
    EXPECT_NE(englishHeight, 60);
    m_dialog->Destroy();
    m_dialog = nullptr;

    SetUILanguageFromSystemLanguage(wxLANGUAGE_JAPANESE);
    ASSERT_EQ(GetUILanguage(), "ja");
    Open("OK", "Cancel");
    EXPECT_EQ(m_dialog->GetMessageText()->GetSize(), wxSize(400, 60));
}

TEST_F(WarningMessageDialogTest, EachClickPostsTheChosenLabelToTheOwner)
{
    WarningMessageDialog* dialog = Open("Save & Restart", "Not now");

    ClickWithMouse(dialog->GetSecondButton());  // left-hand button
    EXPECT_TRUE(m_owner->choices.empty());      // posted, not sent at once
    ASSERT_TRUE(RunEventLoopUntil([&] { return m_owner->choices.size() == 1; }, 3000));
    EXPECT_EQ(m_owner->choices[0], "Not now");

    ClickWithMouse(dialog->GetFirstButton());  // right-hand button; "&" arrives as shown
    ASSERT_TRUE(RunEventLoopUntil([&] { return m_owner->choices.size() == 2; }, 3000));
    EXPECT_EQ(m_owner->choices[1], "Save & Restart");

    ClickWithMouse(dialog->GetFirstButton());
    ASSERT_TRUE(RunEventLoopUntil([&] { return m_owner->choices.size() == 3; }, 3000));
    RunEventLoopFor(50);
    EXPECT_EQ(m_owner->choices.size(), 3u);  // one choice per click
    EXPECT_TRUE(m_owner->others.empty());    // the buttons' own events stay in the dialog
    EXPECT_TRUE(dialog->IsShown());          // the owner closes it, not the click
}

TEST_F(WarningMessageDialogTest, TheOwnerMayDestroyTheDialogWhileHandlingTheChoice)
{
    WarningMessageDialog* dialog = Open("Exit", wxString());
    m_owner->Bind(wxEVT_BUTTON, [this](wxCommandEvent& event) {
        if (event.GetId() == ID_WARNING_DIALOG_CHOICE && m_dialog) {
            EXPECT_EQ(event.GetEventObject(), nullptr);  // only the label travels
            m_dialog->Destroy();
            m_dialog = nullptr;
        }
        event.Skip();
    });
    ClickWithMouse(dialog->GetFirstButton());
    ClickWithMouse(dialog->GetFirstButton());  // a second click already queued
    ASSERT_TRUE(RunEventLoopUntil([&] { return m_owner->choices.size() == 2; }, 3000));
    EXPECT_EQ(m_owner->choices[0], "Exit");
    EXPECT_EQ(m_dialog, nullptr);
}

TEST_F(WarningMessageDialogTest, ADisabledButtonPostsNothing)
{
    WarningMessageDialog* dialog = Open("Restart Now", "Later");
    dialog->GetFirstButton()->EnableButton(false);
    ClickWithMouse(dialog->GetFirstButton());
    RunEventLoopFor(100);
    EXPECT_TRUE(m_owner->choices.empty());
}

TEST_F(WarningMessageDialogTest, TransparentOnlyWhereTheDisplayCanBlendWindows)
{
    // What the display says (a bare X server without a compositor cannot blend), then both
    // answers forced through the library's own switch.
    WarningMessageDialog* dialog = Open("Restart Now", "");
    EXPECT_EQ(dialog->IsTransparent(), dialog->CanSetTransparent());
    dialog->Destroy();
    m_dialog = nullptr;
    for (const int can : {1, 0}) {
        SCOPED_TRACE(can);
        wxSystemOptions::SetOption("gtk.tlw.can-set-transparent", can);
        dialog = Open("Restart Now", "Restart Later");
        EXPECT_EQ(dialog->IsTransparent(), can == 1);
        dialog->Destroy();
        m_dialog = nullptr;
    }
    wxSystemOptions::SetOption("gtk.tlw.can-set-transparent", wxString());
}

// The warning lies over the list: a frame sets it apart, its content inside the frame.
// It comes by itself: the window keeps the keyboard, no button is the default, and its
// window carries its title (for the window manager and a screen reader's window list).
TEST_F(WarningMessageDialogTest, AFramedWarningThatLeavesTheKeyboardWhereItWas)
{
    auto* ownButton = new wxButton(m_owner, wxID_ANY, "Owner's button");
    ASSERT_TRUE(zarnu::test::ActivateForKeyboard(m_owner));
    ownButton->SetFocus();
    ASSERT_TRUE(zarnu::test::WaitForFocus(ownButton));

    WarningMessageDialog* dialog = Open("Restart Now", "Restart Later");
    ASSERT_TRUE(zarnu::test::WaitUntilSettled(dialog));
    wxWindow* panel = wxWindow::FindWindowByName("panel", dialog);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->GetPosition(), wxPoint(2, 2));
    EXPECT_EQ(dialog->GetClientSize(), panel->GetSize() + wxSize(4, 4));
    EXPECT_EQ(dialog->GetTitle(), "Restart required");
    zarnu::test::MaybeScreenshot("warning-dialog-frame");

    // Keys pressed now are the window's: the warning is neither active nor answered.
    ASSERT_TRUE(zarnu::test::PressKey(WXK_SPACE));
    ASSERT_TRUE(zarnu::test::PressKey(WXK_RETURN));
    ASSERT_TRUE(zarnu::test::ProcessQueuedEvents());
    EXPECT_TRUE(m_owner->choices.empty());
    EXPECT_FALSE(dialog->IsActive());
    EXPECT_EQ(wxWindow::FindFocus(), ownButton);

    // The user goes to it: the keyboard starts on the answer that changes nothing.
    dialog->Enter();
    ASSERT_TRUE(RunEventLoopUntil([&] { return dialog->IsActive(); }, 10000));
    EXPECT_TRUE(RunEventLoopUntil([&] { return wxWindow::FindFocus() == dialog->GetSecondButton(); }, 10000));
    ASSERT_TRUE(zarnu::test::PressKey(WXK_RETURN));
    ASSERT_TRUE(RunEventLoopUntil([&] { return !m_owner->choices.empty(); }, 10000));
    EXPECT_EQ(m_owner->choices, (std::vector<wxString>{"Restart Later"}));
}

// The window manager may make the warning active by itself: when a question over the window
// closes it passes the keyboard on to the last window shown. That is not the user's move:
// the keyboard goes back to where the user was, and a Return typed next is the window's,
// never the warning's "Restart Now". Going to the warning still answers it.
TEST_F(WarningMessageDialogTest, MadeActiveByTheWindowManagerItGivesTheKeyboardBack)
{
    auto* ownButton = new wxButton(m_owner, wxID_ANY, "Owner's button");
    int ownClicks = 0;
    ownButton->Bind(wxEVT_BUTTON, [&](wxCommandEvent&) { ++ownClicks; });
    const struct {
        const char* first;
        const char* second;
    } cases[] = {{"Restart Now", ""}, {"Restart Now", "Restart Later"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " / " + c.second);
        m_owner->choices.clear();
        ownClicks = 0;
        ASSERT_TRUE(zarnu::test::ActivateForKeyboard(m_owner));
        ownButton->SetFocus();
        ASSERT_TRUE(zarnu::test::WaitForFocus(ownButton));
        WarningMessageDialog* dialog = Open(c.first, c.second);
        ASSERT_TRUE(zarnu::test::WaitUntilSettled(dialog));
        int activations = 0;
        dialog->Bind(wxEVT_ACTIVATE, [&](wxActivateEvent& event) {
            event.Skip();
            activations += event.GetActive() ? 1 : 0;
        });

        // Activated as the window manager does it, without the user.
        dialog->Raise();
        ASSERT_TRUE(RunEventLoopUntil([&] { return activations > 0; }, 20000)) << "never activated";
        ASSERT_TRUE(RunEventLoopUntil([&] { return m_owner->IsActive() && wxWindow::FindFocus() == ownButton; }, 20000))
            << "the keyboard stayed on the warning";
        ASSERT_TRUE(zarnu::test::WaitForFocus(ownButton));
        ASSERT_TRUE(zarnu::test::PressKey(WXK_RETURN));
        ASSERT_TRUE(RunEventLoopUntil([&] { return ownClicks == 1; }, 20000)) << "the Return went elsewhere";
        ASSERT_TRUE(zarnu::test::ProcessQueuedEvents());
        EXPECT_TRUE(m_owner->choices.empty()) << "the warning took the Return";
        EXPECT_FALSE(dialog->IsActive());

        // The user goes to it: a Return there answers.
        dialog->Enter();
        ASSERT_TRUE(RunEventLoopUntil(
            [&] { return dialog->IsActive() && wxWindow::FindFocus() == dialog->GetEntryButton(); }, 20000));
        ASSERT_TRUE(zarnu::test::PressKey(WXK_RETURN));
        ASSERT_TRUE(RunEventLoopUntil([&] { return !m_owner->choices.empty(); }, 20000));
        EXPECT_EQ(m_owner->choices, (std::vector<wxString>{*c.second ? c.second : c.first}));
        EXPECT_EQ(ownClicks, 1);
        dialog->Destroy();
        m_dialog = nullptr;
        RunEventLoopFor(20);
    }
}

// A key held down since before the user went to the warning (its repeats and its
// release) never answers it, nor does a click into the window behind it, which takes the
// user to the warning instead; a press on the warning's own button does.
TEST_F(WarningMessageDialogTest, OnlyAKeyPressedOnTheWarningAnswersIt)
{
    ASSERT_TRUE(zarnu::test::ActivateForKeyboard(m_owner));
    WarningMessageDialog* dialog = Open("Restart Now", "");
    ASSERT_TRUE(zarnu::test::WaitUntilSettled(dialog));

    wxUIActionSimulator keys;
    ASSERT_TRUE(keys.KeyDown(WXK_RETURN));
    ASSERT_TRUE(zarnu::test::ProcessQueuedEvents());
    dialog->Enter();
    ASSERT_TRUE(RunEventLoopUntil([&] { return wxWindow::FindFocus() == dialog->GetFirstButton(); }, 10000));
    ASSERT_TRUE(keys.KeyUp(WXK_RETURN));
    ASSERT_TRUE(zarnu::test::PressKey(WXK_TAB));
    ASSERT_TRUE(zarnu::test::ProcessQueuedEvents());
    EXPECT_TRUE(m_owner->choices.empty()) << "the held Return answered the warning";

    // A click into the owner goes to the warning, not to the window.
    auto* ownButton = new wxButton(m_owner, wxID_ANY, "Owner's button", wxPoint(10, 10));
    int ownClicks = 0;
    ownButton->Bind(wxEVT_BUTTON, [&](wxCommandEvent&) { ++ownClicks; });
    ASSERT_TRUE(zarnu::test::WaitUntilSettled(m_owner));
    ASSERT_TRUE(keys.MouseMove(ownButton->GetScreenRect().GetPosition() + wxPoint(5, 5)));
    ASSERT_TRUE(keys.MouseClick());
    ASSERT_TRUE(zarnu::test::ProcessQueuedEvents());
    EXPECT_EQ(ownClicks, 0);
    EXPECT_TRUE(m_owner->choices.empty());
    EXPECT_TRUE(RunEventLoopUntil([&] { return dialog->IsActive(); }, 10000));

    ASSERT_TRUE(zarnu::test::PressKey(WXK_RETURN));
    ASSERT_TRUE(RunEventLoopUntil([&] { return !m_owner->choices.empty(); }, 10000));
    EXPECT_EQ(m_owner->choices, (std::vector<wxString>{"Restart Now"}));
}

// Escape gives the answer that changes nothing and loses nothing, with real keys: the
// second button ("Restart Later", the "OK" beside "Try again"), a lone "OK"; a lone button
// that acts ("Restart Now", "Exit") is never chosen by it, and the warning stays up with the
// focus inside. Tab and Shift+Tab go round its buttons.
TEST_F(WarningMessageDialogTest, EscapeAnswersWithWhatChangesNothingAndTabStaysInside)
{
    const struct {
        const char* first;
        const char* second;
        const char* escapeAnswer;  // nullptr: Escape answers nothing
    } cases[] = {
        {"Restart Now", "Restart Later", "Restart Later"},
        {"Try again", "OK", "OK"},
        {"OK", "", "OK"},
        {"Restart Now", "", nullptr},
        {"Exit", "", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " / " + c.second);
        m_owner->choices.clear();
        WarningMessageDialog* dialog = Open(c.first, c.second);
        ASSERT_TRUE(zarnu::test::WaitUntilSettled(dialog));
        dialog->Enter();
        // The keyboard enters on what Escape would answer, else on the lone button.
        wxWindow* entry = *c.second ? dialog->GetSecondButton() : dialog->GetFirstButton();
        ASSERT_TRUE(RunEventLoopUntil([&] { return wxWindow::FindFocus() == entry; }, 10000));
        if (*c.second) {
            ASSERT_TRUE(zarnu::test::PressKey(WXK_TAB));
            EXPECT_TRUE(RunEventLoopUntil([&] { return wxWindow::FindFocus() == dialog->GetFirstButton(); }, 10000));
            ASSERT_TRUE(zarnu::test::PressKey(WXK_TAB, wxMOD_SHIFT));
            EXPECT_TRUE(RunEventLoopUntil([&] { return wxWindow::FindFocus() == dialog->GetSecondButton(); }, 10000));
        }
        ASSERT_TRUE(zarnu::test::PressKey(WXK_ESCAPE));
        if (c.escapeAnswer) {
            ASSERT_TRUE(RunEventLoopUntil([&] { return !m_owner->choices.empty(); }, 10000));
            EXPECT_EQ(m_owner->choices, (std::vector<wxString>{c.escapeAnswer}));
        } else {
            // Nothing is posted; the press is handled by the time a press after it is.
            ASSERT_TRUE(zarnu::test::PressKey(WXK_TAB));
            ASSERT_TRUE(zarnu::test::ProcessQueuedEvents());
            EXPECT_TRUE(m_owner->choices.empty());
            EXPECT_TRUE(dialog->IsShown()) << "Escape does not hide the warning unanswered";
            EXPECT_EQ(wxWindow::FindFocus(), entry);
        }
        dialog->Destroy();
        m_dialog = nullptr;
        RunEventLoopFor(20);
    }
}
