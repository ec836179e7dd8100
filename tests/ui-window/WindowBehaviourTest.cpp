// Showing, hiding and closing the main window, its attached warning, the busy row and the
// busy and idle queries.
#include <memory>

#include <wx/accel.h>
#include <wx/animate.h>
#include <wx/stattext.h>

#include "JIVCustomButton.h"
#include "TestRoot.h"
#include "WarningMessageDialog.h"
#include "WindowFixture.h"

using windowtest::MakeProduct;

namespace {

class WindowBehaviourTest : public windowtest::WindowFixture {
protected:
    void SetUp() override { SetUpWindow(); }
};

}  // namespace

// Ctrl+W has to reach ID_CLOSE_WINDOW_ACCEL through the frame's accelerator table, and that
// command has to hide the frame without starting its deletion.
TEST_F(WindowBehaviourTest, CtrlWSendsTheCloseCommandWhichOnlyHidesTheWindow)
{
    // ASSERT rather than EXPECT, so that the test stops instead of calling GetCommand through a
    // null or invalid table.
    const wxAcceleratorTable* table = m_window->GetAcceleratorTable();
    ASSERT_NE(table, nullptr);
    ASSERT_TRUE(table->IsOk());
    wxKeyEvent key(wxEVT_KEY_DOWN);
    key.m_keyCode = 'W';
    key.m_controlDown = true;
    // The same key without Ctrl must not match any entry, which GetCommand reports as -1; this
    // shows the entry depends on the modifier.
    EXPECT_EQ(table->GetCommand(key), ID_CLOSE_WINDOW_ACCEL);
    key.m_controlDown = false;
    EXPECT_EQ(table->GetCommand(key), -1);

    // The frame is shown and settled first; otherwise the hidden state checked below would be no
    // different from the state the fixture starts in.
    ASSERT_TRUE(zarnu::test::ShowAndSettle(m_window));
    // The command goes straight to the frame's handlers, as the accelerator would deliver it, so
    // no real keystroke is needed.
    wxCommandEvent command(wxEVT_MENU, ID_CLOSE_WINDOW_ACCEL);
    command.SetEventObject(m_window);
    m_window->ProcessWindowEvent(command);
    // The hide may not happen at once, so the event loop runs until the frame is hidden, bounded
    // by the helper's timeout argument.
    EXPECT_TRUE(zarnu::test::RunEventLoopUntil([&] { return !m_window->IsShown(); }, 20000));
    // Hidden but not on its way to deletion, which separates hiding from a real close.
    EXPECT_FALSE(m_window->IsBeingDeleted());
}

TEST_F(WindowBehaviourTest, TheCloseBoxAndTheExitButtonHideWithoutDestroying)
{
    m_window->Show();
    Settle();
    // The handler outlives this body (the window goes in the tear-down): it holds its flag.
    const auto destroyedFlag = std::make_shared<bool>(false);
    // The plain reference is only read inside this body, while the shared flag is still owned by
    // the handler as well.
    bool& destroyed = *destroyedFlag;
    wxWindow* const window = m_window;
    // wxWindowDestroyEvent is a command event and can reach the frame from its children, so
    // comparing the event object keeps a child's destruction from setting the flag.
    m_window->Bind(wxEVT_DESTROY, [destroyedFlag, window](wxWindowDestroyEvent& event) {
        if (event.GetEventObject() == window)
            *destroyedFlag = true;
        // Skip lets any other destroy handlers on the frame run too.
        event.Skip();
    });
    // Close() returns true when no handler vetoed it; the test expects that, yet also expects the
    // frame to survive, only hidden.
    EXPECT_TRUE(m_window->Close());
    Settle();
    EXPECT_FALSE(m_window->IsShown());
    EXPECT_FALSE(destroyed);

    m_window->Show();
    Settle();  // mapped before it hides again
    // The exit button is a second path, checked separately, to the same hide without destruction.
    wxCommandEvent exit(wxEVT_BUTTON, wxID_EXIT);
    m_window->ProcessWindowEvent(exit);
    Settle();
    EXPECT_FALSE(m_window->IsShown());
    EXPECT_FALSE(destroyed);
}

TEST_F(WindowBehaviourTest, AWarningRequestedWhileHiddenIsShownWithTheWindow)
{
    ASSERT_FALSE(m_window->IsShown());
    // Two requests while hidden: only the second one's texts are expected once the frame shows, so
    // a later pending request replaces an earlier one.
    m_window->ShowWarningMessageWindow("First", "Not this one.", "OK", "");
    m_window->ShowWarningMessageWindow("Restart required", "You must restart your computer in order to continue.",
                                       "Restart Now", "Restart Later");
    // No dialog is made while the frame is hidden; the request is only recorded as pending.
    EXPECT_EQ(m_window->GetWarningDialog(), nullptr);
    EXPECT_TRUE(m_window->IsWarningPending());
    // It waits for the user: the window keeps its controls until the user goes to it.
    EXPECT_TRUE(m_window->GetBackgroundPanel()->IsEnabled());

    // Shown with the window: the texts of the last request.
    m_window->Show(true);
    // Showing the frame is what turns the pending request into a dialog.
    Settle();
    WarningMessageDialog* dialog = m_window->GetWarningDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(m_window->IsWarningPending());
    EXPECT_TRUE(dialog->IsShown());
    EXPECT_EQ(dialog->GetTitleText()->GetLabel(), "Restart required");
    EXPECT_EQ(dialog->GetFirstButton()->GetLabelText(), "Restart Now");
    EXPECT_EQ(dialog->GetSecondButton()->GetLabelText(), "Restart Later");

    // The dialog hides and shows with the window; a further request leaves its texts.
    m_window->Show(false);
    // Checked without Settle, so the dialog hides together with the frame at once.
    EXPECT_FALSE(dialog->IsShown());
    // With a dialog already made, a new request reuses it and keeps its earlier texts ("Restart
    // required", not "Error").
    m_window->ShowWarningMessageWindow("Error", "Something else.", "OK", "");
    EXPECT_EQ(m_window->GetWarningDialog(), dialog);
    EXPECT_FALSE(dialog->IsShown());
    m_window->Show(true);
    Settle();
    EXPECT_TRUE(dialog->IsShown());
    EXPECT_EQ(dialog->GetTitleText()->GetLabel(), "Restart required");

    // Closing it gives the window back its controls.
    m_window->CloseWarningMessageWindow();
    // After closing, the dialog pointer is cleared and the background panel is expected to be
    // enabled.
    Settle();
    EXPECT_EQ(m_window->GetWarningDialog(), nullptr);
    EXPECT_TRUE(m_window->GetBackgroundPanel()->IsEnabled());
}

TEST_F(WindowBehaviourTest, AWarningWhileShownDisablesTheRowsUntilItCloses)
{
    // Keep owns the product for the whole test, because the row points to it.
    Product& product = Keep(MakeProduct(6101, "SKAR", WORKFLOW_UPDATE, "1.0", "2.0"));
    ProductRow* row = AddRow(product);
    m_window->Show();
    Settle();
    m_window->ShowWarningMessageWindow("Error", "Unable to write to file. Error #23", "OK", "");
    ASSERT_NE(m_window->GetWarningDialog(), nullptr);
    EXPECT_TRUE(m_window->GetWarningDialog()->IsShown());
    EXPECT_FALSE(m_window->IsWarningPending());
    // The row keeps the keyboard until the user goes to the warning, then goes out of use.
    EXPECT_TRUE(row->GetView()->IsEnabled());
    m_window->GetWarningDialog()->Enter();
    // The streamed text is printed only when the wait runs out before the row is disabled.
    ASSERT_TRUE(zarnu::test::RunEventLoopUntil([&] { return !row->GetView()->IsEnabled(); }, 20000))
        << "the warning never became active";
    Settle();
    windowtest::MaybeScreenshot("window-warning");

    m_window->CloseWarningMessageWindow();
    // Checked without Settle: closing the warning re-enables the row immediately.
    EXPECT_TRUE(row->GetView()->IsEnabled());
}

TEST_F(WindowBehaviourTest, ShowErrorAndExitRaisesTheWindowFirst)
{
    // Called on a hidden frame: the frame and the dialog are expected to show right away, with no
    // pending step, titled "Error" with an "Exit" button.
    m_window->ShowErrorAndExit("The Zarnu workflow applications package is not supported on this computer.");
    Settle();
    EXPECT_TRUE(m_window->IsShown());
    WarningMessageDialog* dialog = m_window->GetWarningDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(m_window->IsWarningPending());
    EXPECT_EQ(dialog->GetTitleText()->GetLabel(), "Error");
    EXPECT_EQ(dialog->GetFirstButton()->GetLabelText(), "Exit");
}

TEST_F(WindowBehaviourTest, ShowAndRaiseShowsAHiddenOrMinimisedWindow)
{
    m_window->ShowAndRaise();
    Settle();
    EXPECT_TRUE(m_window->IsShown());

    m_window->Iconize(true);
    // Minimising goes through the window manager, so the loop waits for the frame to report itself
    // minimised before restoring it.
    zarnu::test::RunEventLoopUntil([&] { return m_window->IsIconized(); }, 2000);
    m_window->ShowAndRaise();
    zarnu::test::RunEventLoopUntil([&] { return !m_window->IsIconized(); }, 2000);
    EXPECT_FALSE(m_window->IsIconized());
    EXPECT_TRUE(m_window->IsShown());
}

TEST_F(WindowBehaviourTest, BusyIndicatorShowsTheTextAndTheAnimationWhenAsked)
{
    m_window->Show();
    Settle();
    // The second argument asks for the animation as well as the text.
    m_window->ShowBusyIndicator("Checking for updates...", true);
    EXPECT_EQ(m_window->GetStatusText()->GetLabel(), "Checking for updates...");
    EXPECT_TRUE(m_window->GetStatusText()->IsShown());
    EXPECT_TRUE(m_window->GetBusyAnimation()->IsShown());
    EXPECT_TRUE(m_window->GetBusyAnimation()->IsPlaying());
    EXPECT_TRUE(m_window->GetBusyAnimation()->GetAnimation().IsOk());
    // Settle runs the layout, so the rectangles read below show the busy row in its final place.
    Settle();
    // The busy row sits centred between the title and the list.
    const wxRect status = m_window->GetStatusText()->GetRect();
    const wxRect animation = m_window->GetBusyAnimation()->GetRect();
    EXPECT_GT(status.GetTop(), m_window->GetPageTitle()->GetRect().GetBottom());
    EXPECT_LT(status.GetBottom(), m_window->GetListWindow()->GetRect().GetTop());
    EXPECT_LT(animation.GetRight(), status.GetLeft());
    const int contentWidth = m_window->GetAppsContent()->GetClientSize().GetWidth();
    // The midpoint of the row, from the animation's left edge to the text's right edge, must lie
    // within 12 pixels of the content's centre; e.g. content 640 wide gives a centre of 320, and a
    // row spanning 200 to 440 gives (200+440)/2 = 320.
    EXPECT_NEAR((animation.GetLeft() + status.GetRight()) / 2, contentWidth / 2, 12);
    windowtest::MaybeScreenshot("window-busy");

    // Without animation the control hides; a long text is wrapped at 560 pixels.
    const wxString text = "Connection error. Please check your network connection and try again. "
                          "Connection error. Please check your network connection and try again.";
    // false hides the animation but keeps the text.
    m_window->ShowBusyIndicator(text, false);
    EXPECT_FALSE(m_window->GetBusyAnimation()->IsShown());
    EXPECT_TRUE(m_window->GetStatusText()->IsShown());
    EXPECT_TRUE(m_window->GetStatusText()->GetLabel().Contains("\n"));
    // The wrapped label must still fit within 560 pixels, plus 8 pixels of slack for the control's
    // own margins.
    EXPECT_LE(m_window->GetStatusText()->GetBestSize().GetWidth(), 560 + 8);
}

TEST_F(WindowBehaviourTest, IdleOnlyWithoutCheckDownloadOrInstaller)
{
    // With nothing running the frame is idle and not busy.
    EXPECT_FALSE(m_window->IsBusy());
    EXPECT_TRUE(m_window->IsIdle());

    // A downloads entry for package 6101 holding a non-null marker pointer is enough to count as a
    // running download.
    UpdaterWindowTestAccess::SetDownloadRunning(*m_window, 6101, true);
    EXPECT_TRUE(m_window->IsBusy());
    EXPECT_FALSE(m_window->IsIdle());
    // Each state is cleared before the next one is set, so each case tests one source on its own.
    UpdaterWindowTestAccess::SetDownloadRunning(*m_window, 6101, false);

    // A running check makes the frame not idle and yet not busy: IsBusy and IsIdle are not
    // opposites.
    UpdaterWindowTestAccess::SetCheckRunning(*m_window, true);
    EXPECT_FALSE(m_window->IsBusy());
    EXPECT_FALSE(m_window->IsIdle());
    UpdaterWindowTestAccess::SetCheckRunning(*m_window, false);

    // A running installer behaves like a check: not idle and not busy.
    UpdaterWindowTestAccess::SetInstallerRunning(*m_window, true);
    EXPECT_FALSE(m_window->IsBusy());
    EXPECT_FALSE(m_window->IsIdle());
    UpdaterWindowTestAccess::SetInstallerRunning(*m_window, false);
    // Once all three are cleared, the frame is idle again.
    EXPECT_TRUE(m_window->IsIdle());
}

TEST_F(WindowBehaviourTest, LaunchModeIsStored)
{
    // The launch mode starts as LAUNCH_NORMAL, and the setter's value is read back unchanged.
    EXPECT_EQ(m_window->GetLaunchMode(), LAUNCH_NORMAL);
    m_window->SetLaunchMode(LAUNCH_BY_RUZ_SILENT);
    EXPECT_EQ(m_window->GetLaunchMode(), LAUNCH_BY_RUZ_SILENT);
}
