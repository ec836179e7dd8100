// The main window with the keyboard alone, real keys through the X server: Tab reaches
// every action in order and stops at nothing else, the licence view and the message
// panels take the focus when they appear, Return and Space act, Escape is their Cancel, and
// the focus comes back to the tabs when they close.
#include <algorithm>

#include <wx/bmpbuttn.h>
#include <wx/checkbox.h>
#include <wx/hyperlink.h>
#include <wx/msgdlg.h>
#include <wx/generic/hyperlink.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>
#include <wx/webview.h>

#include "JIVCustomButton.h"
#include "ModalAnswerer.h"
#include "PreferenceFiles.h"
#include "UIStyle.h"
#include "UserPanel.h"
#include "WarningMessageDialog.h"
#include "WEJTabMenuButton.h"
#include "WindowFixture.h"

using windowtest::MakeProduct;
using zarnu::test::FindChild;
using zarnu::test::PressKey;
using zarnu::test::RunEventLoopUntil;
using zarnu::test::TabTo;
using zarnu::test::WaitForFocus;

namespace {

JIVCustomButton* ButtonLabelled(wxWindow* parent, const wxString& label)
{
    return FindChild<JIVCustomButton>(parent, [&](JIVCustomButton* b) { return b->GetLabelText() == label; });
}

bool IsWithin(wxWindow* window, wxWindow* ancestor)
{
    for (; window; window = window->GetParent())
        if (window == ancestor)
            return true;
    return false;
}

// The controls a keyboard user acts on; anything else with the focus is a stop too many.
bool IsAction(wxWindow* window)
{
    return dynamic_cast<JIVCustomButton*>(window) || dynamic_cast<wxAnyButton*>(window) ||
           dynamic_cast<wxCheckBox*>(window) || dynamic_cast<wxTextCtrl*>(window) ||
           dynamic_cast<wxHyperlinkCtrlBase*>(window);
}

wxString Describe(wxWindow* window)
{
    if (!window)
        return "nothing";
    return window->GetClassInfo()->GetClassName() + wxString(" '") + window->GetLabel() + "'";
}

class KeyboardWindowTest : public windowtest::WindowFixture {
protected:
    void SetUp() override
    {
        InstallLicenseTexts();
        SetUpWindow();
    }

    void ShowForKeyboard()
    {
        // The pointer away from the window: the test is the keyboard's alone.
        wxUIActionSimulator().MouseMove(wxPoint(0, wxGetDisplaySize().GetHeight() - 1));
        ASSERT_TRUE(zarnu::test::ShowAndSettle(m_window));
        ASSERT_TRUE(zarnu::test::ActivateForKeyboard(m_window));
    }

    bool LicenseShown() { return ButtonLabelled(m_window, "Agree & Continue") != nullptr; }
};

}  // namespace

TEST_F(KeyboardWindowTest, TabGoesRoundEveryActionOfTheListAndStopsAtNothingElse)
{
    ProductRow* update = AddRow(Keep(MakeProduct(101, wxS("HFT"), WORKFLOW_UPDATE, wxS("1.0.0"), wxS("1.0.1"))));
    ProductRow* install = AddRow(Keep(MakeProduct(103, wxS("CPH"), WORKFLOW_INSTALL, wxS(""), wxS("3.0"))));
    ASSERT_TRUE(update && install);
    m_window->UpdateListHeaders();
    ShowForKeyboard();

    TabPanel* tabs = m_window->GetTabPanel();
    wxWindow* appsTab = FindChild<WEJTabMenuButton>(tabs, [](WEJTabMenuButton* b) {
                            return b->GetButton()->GetId() == ID_TAB_APPS;
                        })->GetButton();
    wxWindow* settingsTab = FindChild<WEJTabMenuButton>(tabs, [](WEJTabMenuButton* b) {
                                return b->GetButton()->GetId() == ID_TAB_SETTINGS;
                            })->GetButton();
    appsTab->SetFocus();
    ASSERT_TRUE(WaitForFocus(appsTab));

    // Once round: back at the first tab.
    PressKey(WXK_TAB);
    ASSERT_TRUE(RunEventLoopUntil([&] { return wxWindow::FindFocus() != appsTab; }, 5000));
    std::vector<wxWindow*> stops = {wxWindow::FindFocus()};
    for (wxWindow* stop : TabTo(appsTab, 40))
        stops.push_back(stop);
    wxString path;
    for (wxWindow* stop : stops)
        path += Describe(stop) + "\n";
    ASSERT_EQ(stops.back(), appsTab) << "Tab goes round and comes back:\n" << path;
    for (wxWindow* stop : stops)
        EXPECT_TRUE(stop && IsAction(stop) && !dynamic_cast<wxPanel*>(stop)) << Describe(stop) << " in\n" << path;

    const auto indexOf = [&](wxWindow* window) {
        const auto at = std::find(stops.begin(), stops.end(), window);
        return at == stops.end() ? -1 : static_cast<int>(at - stops.begin());
    };
    // The sidebar first, then the page from its top down, each row left to right (a row
    // without a description has no expander to reach).
    std::vector<wxWindow*> order = {settingsTab, m_window->FindWindow(ID_CHECK_FOR_UPDATES)};
    for (ProductRow* row : {update, install}) {
        if (row->GetExpandButton()->IsEnabled())
            order.push_back(row->GetExpandButton());
        order.push_back(row->GetActionButton());
    }
    int last = -1;
    for (wxWindow* window : order) {
        const int at = indexOf(window);
        EXPECT_GT(at, last) << Describe(window) << " in\n" << path;
        last = std::max(last, at);
    }

    // Return on a tab button selects its page.
    TabTo(settingsTab, 40, true);
    ASSERT_TRUE(WaitForFocus(settingsTab));
    zarnu::test::MaybeScreenshot("keyboard-settings-tab-focused");
    // The focused tab shows it: its background is neither the bar's nor the selected one's.
    const auto tabLook = [&] {
        const wxColour colour = settingsTab->GetBackgroundColour();
        return wxColour(colour.Red(), colour.Green(), colour.Blue());
    };
    EXPECT_TRUE(RunEventLoopUntil(
        [&] { return tabLook() != kColourTabBackground.ToColour() && tabLook() != kColourTabSelected.ToColour(); },
        5000));
    ASSERT_TRUE(PressKey(WXK_RETURN) || PressKey(WXK_SPACE));
    EXPECT_TRUE(RunEventLoopUntil([&] { return tabs->GetSelectedTab() == ID_TAB_SETTINGS; }, 10000));
    // Selected and still focused: still told apart from the selected look.
    EXPECT_TRUE(RunEventLoopUntil([&] { return tabLook() != kColourTabSelected.ToColour(); }, 5000));
    // Focus elsewhere: the tab's own look again.
    appsTab->SetFocus();
    ASSERT_TRUE(WaitForFocus(appsTab));
    EXPECT_TRUE(RunEventLoopUntil([&] { return tabLook() == kColourTabSelected.ToColour(); }, 5000));
}

TEST_F(KeyboardWindowTest, TheLicenceViewTakesTheFocusAndReturnOnAgreeAccepts)
{
    ShowForKeyboard();
    ASSERT_TRUE(m_window->CreateAndShowLicenseView());
    JIVCustomButton* agree = ButtonLabelled(m_window, "Agree & Continue");
    ASSERT_TRUE(agree);
    wxWindow* view = agree->GetParent();
    auto* text = FindChild<wxTextCtrl>(view, [](wxTextCtrl* t) { return t->IsMultiLine(); });
    auto* usage = FindChild<wxCheckBox>(view);
    JIVCustomButton* cancel = ButtonLabelled(view, "Cancel");
    ASSERT_TRUE(text && usage && cancel);
    ASSERT_TRUE(WaitForFocus(text)) << "the text first, for the screen reader: " << Describe(wxWindow::FindFocus());

    const std::vector<wxWindow*> stops = TabTo(agree, 6);
    wxString path;
    for (wxWindow* stop : stops)
        path += Describe(stop) + "\n";
    EXPECT_EQ(stops, (std::vector<wxWindow*>{usage, cancel, agree})) << path;
    zarnu::test::MaybeScreenshot("keyboard-licence-agree-focused");

    // Space on the box clears it; Return on the button agrees.
    TabTo(usage, 4, true);
    ASSERT_TRUE(WaitForFocus(usage));
    ASSERT_TRUE(PressKey(WXK_SPACE));
    ASSERT_TRUE(RunEventLoopUntil([&] { return !usage->GetValue(); }, 5000));
    TabTo(agree, 4);
    ASSERT_TRUE(WaitForFocus(agree));
    ASSERT_TRUE(PressKey(WXK_RETURN));
    ASSERT_TRUE(RunEventLoopUntil([&] { return !LicenseShown() && m_window->GetTabPanel()->IsShown(); }, 10000));
    EXPECT_NE(GetUpdatePreference(wxS("acceptedEulaVersion")), "");
    // The focus is not left behind on the view that went: it is in the tabs.
    EXPECT_TRUE(RunEventLoopUntil([&] { return IsWithin(wxWindow::FindFocus(), m_window->GetTabPanel()); }, 5000))
        << Describe(wxWindow::FindFocus());
}

TEST_F(KeyboardWindowTest, EscapeIsTheCancelOfTheLicenceViewAndOfAMessagePanel)
{
    ShowForKeyboard();
    ASSERT_TRUE(m_window->CreateAndShowLicenseView());
    ASSERT_TRUE(RunEventLoopUntil([&] { return wxWindow::FindFocus() != nullptr; }, 5000));
    ASSERT_TRUE(PressKey(WXK_ESCAPE));
    ASSERT_TRUE(RunEventLoopUntil([&] { return !LicenseShown() && m_window->GetTabPanel()->IsShown(); }, 10000));
    EXPECT_EQ(GetUpdatePreference(wxS("acceptedEulaVersion")), "") << "Escape agrees to nothing";

    // A message panel: the focus starts on its primary button; Escape is its outlined one.
    m_window->CreateMessagePanel(m_window, wxS("Update available"), wxS("A newer Zarnu Software Manager is ready."),
                                 false, wxS("Update"), nullptr, wxS("Cancel"), &UpdaterWindow::OnPackageNoticeCancel,
                                 false);
    JIVCustomButton* primary = ButtonLabelled(m_window->GetMessagePanel(), "Update");
    ASSERT_TRUE(primary);
    ASSERT_TRUE(WaitForFocus(primary)) << Describe(wxWindow::FindFocus());
    ASSERT_TRUE(PressKey(WXK_ESCAPE));
    ASSERT_TRUE(
        RunEventLoopUntil([&] { return !m_window->GetMessagePanel() && m_window->GetTabPanel()->IsShown(); }, 10000));

    // With nothing to cancel, Escape leaves the window as it is.
    ASSERT_TRUE(PressKey(WXK_ESCAPE));
    ASSERT_TRUE(zarnu::test::ProcessQueuedEvents());
    EXPECT_TRUE(m_window->IsShown());
    EXPECT_TRUE(m_window->GetTabPanel()->IsShown());
}

// Remove shows while the mouse is over a row; for the keyboard, while the focus is in it.
TEST_F(KeyboardWindowTest, RemoveShowsWhileTheFocusIsInTheRowAndIsReachedByShiftTab)
{
    ProductRow* update = AddRow(Keep(MakeProduct(101, wxS("HFT"), WORKFLOW_UPDATE, wxS("1.0.0"), wxS("1.0.1"))));
    ProductRow* install = AddRow(Keep(MakeProduct(103, wxS("CPH"), WORKFLOW_INSTALL, wxS(""), wxS("3.0"))));
    ASSERT_TRUE(update && install);
    m_window->UpdateListHeaders();
    ShowForKeyboard();
    wxWindow* remove = update->GetRemoveButton();
    ASSERT_FALSE(remove->IsShown());

    update->GetActionButton()->SetFocus();
    ASSERT_TRUE(WaitForFocus(update->GetActionButton()));
    ASSERT_TRUE(RunEventLoopUntil([&] { return remove->IsShown(); }, 5000)) << "the focus came into the row";
    EXPECT_EQ(TabTo(remove, 3, true).back(), remove);

    // On to the next row: this row's Remove goes, the uninstalled product never shows one.
    TabTo(install->GetActionButton(), 6);
    ASSERT_TRUE(WaitForFocus(install->GetActionButton()));
    EXPECT_TRUE(RunEventLoopUntil([&] { return !remove->IsShown(); }, 5000));
    EXPECT_FALSE(install->GetRemoveButton()->IsShown());
}

// The manager's own row offers no removal (the mouse never shows it one): its Remove stays
// out of the keyboard's way too, so Tab and Shift+Tab pass the row the same way.
TEST_F(KeyboardWindowTest, TheManagersOwnRowHasNoRemoveEitherWay)
{
    ProductRow* manager = AddRow(Keep(MakeProduct(100, wxS("VYX"), WORKFLOW_UPDATE, wxS("7.2.0.13"), wxS("7.3.0.1"))));
    ASSERT_TRUE(manager);
    m_window->UpdateListHeaders();
    ShowForKeyboard();
    wxWindow* action = manager->GetActionButton();
    wxWindow* remove = manager->GetRemoveButton();
    action->SetFocus();
    ASSERT_TRUE(WaitForFocus(action));

    ASSERT_TRUE(PressKey(WXK_TAB, wxMOD_SHIFT));
    ASSERT_TRUE(RunEventLoopUntil([&] { return wxWindow::FindFocus() && wxWindow::FindFocus() != action; }, 10000));
    EXPECT_NE(wxWindow::FindFocus(), remove) << "Shift+Tab reached the row's Remove";
    EXPECT_FALSE(remove->IsShown());
    ASSERT_TRUE(PressKey(WXK_TAB));
    EXPECT_TRUE(WaitForFocus(action)) << "Tab goes back the way Shift+Tab came, to " << Describe(wxWindow::FindFocus());
    EXPECT_FALSE(remove->IsShown());
}

// At the start the check switches the account page's web view on while the manager's offer
// is on the screen, and the page loads behind it: Return on the offer's focused button
// answers it, as Space does. (Return was taken for a held key's repeat at random: the
// toolkit leaves the key event's repeat flag undefined.)
TEST_F(KeyboardWindowTest, ReturnAnswersTheOfferWhileTheAccountPageLoadsBehindIt)
{
    ShowForKeyboard();
    m_window->CreateMessagePanel(m_window, wxS("Update available"), wxS("A newer Zarnu Software Manager is ready."),
                                 false, wxS("Update"), &UpdaterWindow::OnPackageNoticeCancel, wxEmptyString, nullptr,
                                 false);
    JIVCustomButton* primary = ButtonLabelled(m_window->GetMessagePanel(), "Update");
    ASSERT_TRUE(primary);
    ASSERT_TRUE(WaitForFocus(primary)) << Describe(wxWindow::FindFocus());

    // The page behind the offer: the account page is asked for, its web view is made
    // (made only for a page to show) and has loaded.
    m_window->GetUserPanel()->EnableAndLoadDefaultPage();
    m_window->GetUserPanel()->LoadAccountPage();
    wxWebView* web = nullptr;
    ASSERT_TRUE(RunEventLoopUntil(
        [&] {
            web = dynamic_cast<wxWebView*>(wxWindow::FindWindowByName("wxWebView", m_window->GetUserPanel()));
            return web && !web->IsBusy();
        },
        30000));
    EXPECT_EQ(wxWindow::FindFocus(), primary) << Describe(wxWindow::FindFocus());

    ASSERT_TRUE(PressKey(WXK_RETURN));
    EXPECT_TRUE(RunEventLoopUntil([&] { return !m_window->GetMessagePanel(); }, 10000)) << "Return did not answer";
}

// A warning that came by itself waits beside the window, and the window acts on no key
// meanwhile. A control pressed with the keyboard (Return, Enter, Space) does nothing then,
// and the window says why, naming the product of the row pressed; the keyboard stays on
// that control, the row is untouched, and F6 still goes to the warning.
TEST_F(KeyboardWindowTest, APressWhileAWarningWaitsDoesNothingAndIsToldWhy)
{
    ProductRow* install = AddRow(Keep(MakeProduct(103, wxS("CPH"), WORKFLOW_INSTALL, wxS(""), wxS("3.0"))));
    ASSERT_TRUE(install);
    m_window->UpdateListHeaders();
    ShowForKeyboard();
    wxWindow* appsTab = FindChild<WEJTabMenuButton>(m_window->GetTabPanel(), [](WEJTabMenuButton* b) {
                            return b->GetButton()->GetId() == ID_TAB_APPS;
                        })->GetButton();
    std::vector<wxString> told;
    zarnu::test::ModalAnswerer answerer([&](wxDialog* dialog) {
        if (auto* box = dynamic_cast<wxMessageDialog*>(dialog))
            told.push_back(box->GetMessage());
        return wxID_OK;
    });
    const wxString restartFirst = wxS("The computer must restart before %s can be installed, updated or removed. "
                                      "Press F6 to go to the restart question.");
    const struct {
        const char* second;  // the warning's second answer ("": a restart that cannot be put off)
        int key;
        bool onRow;  // pressed on the row's Install, else on the sidebar's first tab
        wxString told;
    } cases[] = {
        {"", WXK_RETURN, true, wxString::Format(restartFirst, "Zarnu CPH")},
        {"", WXK_SPACE, true, wxString::Format(restartFirst, "Zarnu CPH")},
        {"", WXK_NUMPAD_ENTER, false,
         wxS("The computer must restart before anything can be installed, updated or removed. Press F6 to go to "
             "the restart question.")},
        {"Restart Later", WXK_RETURN, true,
         wxS("Nothing is done for Zarnu CPH until \"Restart required\" is answered. Press F6 to answer it.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(wxString::Format("%s, key %d, on the row: %d", c.second, c.key, c.onRow).utf8_string());
        told.clear();
        m_window->ShowWarningMessageWindow(wxS("Restart required"), wxS("Restart the computer."), wxS("Restart Now"),
                                           c.second);
        WarningMessageDialog* warning = m_window->GetWarningDialog();
        ASSERT_TRUE(warning && zarnu::test::WaitUntilSettled(warning));
        wxWindow* pressed = c.onRow ? static_cast<wxWindow*>(install->GetActionButton()) : appsTab;
        pressed->SetFocus();
        ASSERT_TRUE(WaitForFocus(pressed)) << Describe(wxWindow::FindFocus());

        ASSERT_TRUE(PressKey(c.key));
        ASSERT_TRUE(RunEventLoopUntil([&] { return !told.empty(); }, 10000)) << "the press was not answered";
        ASSERT_TRUE(zarnu::test::ProcessQueuedEvents());
        EXPECT_EQ(told, std::vector<wxString>{c.told});
        EXPECT_EQ(wxWindow::FindFocus(), pressed) << Describe(wxWindow::FindFocus());
        EXPECT_EQ(install->GetOperationState(), ROW_STATE_IDLE);
        EXPECT_EQ(install->GetActionButton()->GetLabelText(), wxS("Install"));
        EXPECT_FALSE(m_window->IsBusy());
        EXPECT_TRUE(warning->IsShown());

        ASSERT_TRUE(PressKey(WXK_F6));
        EXPECT_TRUE(RunEventLoopUntil([&] { return wxWindow::FindFocus() == warning->GetEntryButton(); }, 10000))
            << Describe(wxWindow::FindFocus());
        EXPECT_EQ(told.size(), 1u) << "F6 goes to the warning and is not told";
        m_window->CloseWarningMessageWindow();
        ASSERT_TRUE(zarnu::test::ActivateForKeyboard(m_window));
    }
}
