// The message panels of the main window: a panel that stands in place of the tab panel
// with a title, an optional warning icon, a text that may carry links and up to two
// buttons, each bound to one of the window's panel callbacks. (The attached warning
// dialog lives with the frame code in WEJUpdaterWindow.cpp.)
#include "WEJUpdaterWindow.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/hyperlink.h>
#include <wx/generic/hyperlink.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "JIVCustomButton.h"
#include "KeyboardFocus.h"
#include "WarningMessageDialog.h"
#include "LinkMarkup.h"
#include "Logger.h"
#include "ManagerInstall.h"
#include "NonAdminWarningPanel.h"
#include "PackageFolders.h"
#include "ProductRow.h"
#include "ProcessRunner.h"
#include "TabPanel.h"
#include "UIConstants.h"
#include "UIHelpers.h"
#include "UIStyle.h"
#include "WEJProductRowUI.h"
#include "WEJSelfUpdater.h"
#include "WEJTaskBarIcon.h"

namespace {

constexpr int kMessageWrapWidth = 420;
constexpr int kButtonHeight = 45;
// The version that the manager re-registers itself with after an upgrade notice.
const wxString kManagerRegistrationVersion = wxS("7.2.0.13");

wxStaticText* CreateMessageText(wxWindow* parent, const wxString& text)
{
    auto* label = new wxStaticText(parent, wxID_ANY, text, wxDefaultPosition, wxDefaultSize, 0, wxS("staticText"));
    label->SetFont(kFont11);
    label->SetForegroundColour(kColourTitleGrey);
    return label;
}

// A window of the main sizer that the panels own: the previous message panel or its
// warning strip. The tab panel and the licence view belong to the window and survive.
bool IsPanelOwned(wxWindow* window, wxWindow* tabPanel, wxWindow* licenseView)
{
    return window && window != tabPanel && window != licenseView;
}

}  // namespace

// ---- Message panel ------------------------------------------------------------------------

void UpdaterWindow::DetachMainContent()
{
    // Windows are detached, never deleted here: a panel is taken down while one of its own
    // buttons is still handling the click, so the panel windows go at idle time.
    while (!m_mainSizer->GetChildren().IsEmpty()) {
        wxSizerItem* item = m_mainSizer->GetItem(static_cast<size_t>(0));
        wxWindow* window = item->GetWindow();
        m_mainSizer->Detach(0);
        if (!window)
            continue;
        window->Hide();
        if (window == m_licenseView) {
            // Replaced before the user answered: no answer is recorded.
            VYX_LOG(Info) << "Licence view replaced without an answer";
            DismissLicenseView();
            continue;
        }
        if (IsPanelOwned(window, m_tabPanel, m_licenseView)) {
            if (window == m_messagePanel)
                m_messagePanel = nullptr;
            if (wxTheApp)
                wxTheApp->ScheduleForDestruction(window);
            else
                window->Destroy();
        }
    }
    m_messagePanel = nullptr;
    m_escapeButton = nullptr;
    m_managerOfferShown = false;
}

void UpdaterWindow::FocusMainContent(wxWindow* preferred)
{
    m_screenFocus = preferred;
    if (preferred && preferred->IsShown() && preferred->IsEnabled()) {
        FocusControl(preferred);
        return;
    }
    // Back to the list after a panel: the row the keyboard was in, as before the panel.
    if (JIVListRowPanel* panel = preferred ? nullptr : PanelOfFocusRow(GetKeyboardScreen())) {
        const RowFocusChoice choice = ChooseRowFocus(*panel, m_focusRowControl, m_focusRowSame.get());
        if (choice.wait)
            return;
        if (choice.control) {
            m_placedFocus = choice.control;
            m_placedExact = choice.exact;
            FocusControl(choice.control);
            return;
        }
    }
    // The first control of the content, as Tab would reach it.
    const std::vector<wxWindow*> stops = KeyboardStops(GetKeyboardScreen());
    if (!stops.empty())
        FocusControl(stops.front());
    else if (wxWindow* content = GetKeyboardScreen())
        content->SetFocus();
}

wxWindow* UpdaterWindow::GetKeyboardScreen() const
{
    const size_t count = m_mainSizer ? m_mainSizer->GetItemCount() : 0;
    return count > 0 ? m_mainSizer->GetItem(count - 1)->GetWindow() : nullptr;
}

namespace {

bool IsWithin(const wxWindow* window, const wxWindow* ancestor)
{
    for (; window; window = window->GetParent())
        if (window == ancestor)
            return true;
    return false;
}

JIVListRowPanel* RowPanelOf(wxWindow* window)
{
    for (; window; window = window->GetParent())
        if (auto* panel = dynamic_cast<JIVListRowPanel*>(window))
            return panel;
    return nullptr;
}

// A key that presses the focused control (Return, Enter, Space); Space typed into a text
// field or a web page is text.
bool IsPressKey(const wxKeyEvent& event, const wxWindow* focused)
{
    if (event.ControlDown() || event.AltDown())
        return false;
    switch (event.GetKeyCode()) {
    case WXK_RETURN:
    case WXK_NUMPAD_ENTER: return true;
    case WXK_SPACE:
    case WXK_NUMPAD_SPACE: return focused && !dynamic_cast<const wxTextCtrl*>(focused) && !IsWebPage(focused);
    default: return false;
    }
}

}  // namespace

void UpdaterWindow::TellWarningWaits()
{
    // Asked again (a key pressed while the message is open) is answered by the message.
    if (IsModalDialogShown())
        return;
    JIVListRowPanel* panel = RowPanelOf(FocusedControlIn(GetKeyboardScreen()));
    const ProductRow* row = panel ? panel->GetRow() : nullptr;
    const wxString text = m_warningDialog->DescribeWaitFor(row ? row->GetShownName() : wxString());
    VYX_LOG(Info) << "A control was pressed while the warning \"" << m_warningDialog->GetTitle()
                  << "\" waits; told: " << text;
    // Once the message is answered the keyboard is back on the control that was pressed.
    ShowMessageBoxModal(text, kProductName, wxOK | wxICON_INFORMATION, this);
}

void UpdaterWindow::NoteFocusedControl(wxWindow* focused)
{
    m_lastFocusHolder = focused->GetParent();
    if (focused == m_placedFocus.get() && !m_placedExact)
        return;  // a stand-in the window chose: what was wanted stays
    JIVListRowPanel* panel = RowPanelOf(focused);
    // The toolkit moved the focus on in the row when its control was disabled (a pause on
    // its way): not the user's move, the control is wanted back once it is enabled.
    if (wxWindow* same = m_focusRowSame.get();
        same && same != focused && panel && IsWithin(same, panel) && same->IsShown() && !same->IsEnabled()) {
        m_placedFocus = focused;
        m_placedExact = false;
        return;
    }
    m_placedFocus = nullptr;
    ProductRow* row = panel ? panel->GetRow() : nullptr;
    m_focusPackageId = row ? row->GetPackageId() : -1;
    m_focusRowControl = row ? RowControlOf(*panel, focused) : RowControl::None;
    m_focusRowSame = focused;
}

JIVListRowPanel* UpdaterWindow::PanelOfFocusRow(wxWindow* screen)
{
    if (m_focusPackageId == -1 || !m_listWindow || !IsWithin(m_listWindow, screen) || !m_listWindow->IsShownOnScreen())
        return nullptr;
    for (ProductRow* row : m_rows)
        if (row->GetPackageId() == m_focusPackageId)
            return row->GetView() ? row->GetView() : ShowRow(row);
    m_focusPackageId = -1;  // the row went (removed with its product, or a new list)
    return nullptr;
}

void UpdaterWindow::KeepFocusOnScreen()
{
    if (!IsShown() || IsIconized() || !IsActive() || IsModalDialogShown())
        return;
    wxWindow* screen = GetKeyboardScreen();
    if (!screen)
        return;
    if (wxWindow* focused = FocusedControlIn(screen)) {
        NoteFocusedControl(focused);
        // Put on another control of the row for want of the one that went: back on that one
        // (or the one that took its place) once it is there.
        if (focused == m_placedFocus.get() && !m_placedExact) {
            JIVListRowPanel* panel = PanelOfFocusRow(screen);
            const RowFocusChoice choice = panel && IsWithin(focused, panel)
                                              ? ChooseRowFocus(*panel, m_focusRowControl, m_focusRowSame.get())
                                              : RowFocusChoice();
            if (choice.control && choice.exact && choice.control != focused) {
                m_placedFocus = choice.control;
                m_placedExact = true;
                FocusControl(choice.control);
            }
        }
        return;
    }
    const std::vector<wxWindow*> stops = KeyboardStops(screen);
    if (stops.empty())
        return;
    // The row the keyboard was in, on the control that took the place of the one it was on
    // (the row's button went when its download started, a question or a warning took the
    // keyboard away).
    if (JIVListRowPanel* panel = PanelOfFocusRow(screen); panel && panel->IsShownOnScreen()) {
        const RowFocusChoice choice = ChooseRowFocus(*panel, m_focusRowControl, m_focusRowSame.get());
        if (choice.wait)
            return;
        if (choice.control) {
            VYX_LOG(Debug) << "The keyboard focus went with its control: back to its row, "
                           << choice.control->GetName();
            m_placedFocus = choice.control;
            m_placedExact = choice.exact;
            FocusControl(choice.control);
            return;
        }
    }
    // Where the focus was (a panel's control), else the control the screen started with,
    // else the first.
    wxWindow* target = nullptr;
    if (wxWindow* holder = m_lastFocusHolder.get(); holder && holder != screen) {
        const auto near =
            std::find_if(stops.begin(), stops.end(), [&](wxWindow* stop) { return IsWithin(stop, holder); });
        if (near != stops.end())
            target = *near;
    }
    if (!target && std::find(stops.begin(), stops.end(), m_screenFocus.get()) != stops.end())
        target = m_screenFocus.get();
    if (!target)
        target = stops.front();
    VYX_LOG(Debug) << "The keyboard focus was on nothing of the window: back to " << target->GetName();
    FocusControl(target);
}

void UpdaterWindow::OnWindowCharHook(wxKeyEvent& event)
{
    const bool menuKey = event.GetKeyCode() == WXK_MENU || event.GetKeyCode() == WXK_WINDOWS_MENU ||
                         (event.GetKeyCode() == WXK_F10 && event.GetModifiers() == wxMOD_SHIFT);
    // A warning waits for its answer: nothing of the window acts on a key meanwhile, and the
    // keyboard stays where the user is (Tab and Shift+Tab still move it). F6, the key that
    // goes to the next pane, typed since the warning came takes the user to it: a user typing
    // Tab and Return for the window never lands on its buttons by chance.
    const bool closeKey = event.GetKeyCode() == 'W' && event.GetModifiers() == wxMOD_CONTROL;  // hides the window
    if (m_warningDialog && m_warningDialog->IsShown() && !menuKey && !closeKey && event.GetKeyCode() != WXK_TAB) {
        if (event.GetKeyCode() == WXK_F6 && !event.ControlDown() && !event.AltDown() &&
            !m_warningDialog->TypedBeforeShown(event))
            m_warningDialog->Enter();
        else if (IsPressKey(event, FocusedControlIn(GetKeyboardScreen())))
            TellWarningWaits();
        return;
    }
    if (event.GetKeyCode() == WXK_ESCAPE && m_escapeButton && m_escapeButton->IsShownOnScreen() &&
        m_escapeButton->IsEnabled()) {
        m_escapeButton->SendClickEvent();
        return;
    }
    // The tray's menu (to open or exit) for the keyboard: its host takes no keyboard focus, so
    // the window's menu key or Shift+F10, the keys that open a menu, open it from here.
    // (wxGTK gives the Menu key as WXK_MENU, other toolkits as WXK_WINDOWS_MENU.)
    if (menuKey && m_taskBarIcon && !IsModalDialogShown() && m_taskBarIcon->ShowMenuForKeyboard())
        return;
    // On the sign-in page Escape is its "Not now": nothing is downloaded.
    if (event.GetKeyCode() == WXK_ESCAPE && IsSignInPageShown() && !IsModalDialogShown()) {
        CloseSignInPage();
        return;
    }
    if (HandleListKey(event))
        return;
    if (event.GetKeyCode() == WXK_TAB && !event.ControlDown() && !event.AltDown()) {
        // The next row's panel is made before the focus moves on to it.
        BindRowsInView();
        wxWindow* screen = GetKeyboardScreen();
        wxWindow* focused = FocusedControlIn(screen);
        // A web page moves the focus among its own fields and links (the window hears those
        // keys only when the page leaves them).
        if (IsWebPage(focused)) {
            m_pageWithFocus = focused;
            event.Skip();
            return;
        }
        // Past its last (or before its first) link the page moves the focus out of itself to
        // the next control, and then hands the key back: it has done its work.
        if (wxWindow* page = m_pageWithFocus.get()) {
            m_pageWithFocus = nullptr;
            const std::vector<wxWindow*> stops = KeyboardStops(screen);
            const auto at = std::find(stops.begin(), stops.end(), page);
            if (at != stops.end() && focused) {
                const bool forward = !event.ShiftDown();
                wxWindow* next = forward ? (std::next(at) == stops.end() ? stops.front() : *std::next(at))
                                         : (at == stops.begin() ? stops.back() : *std::prev(at));
                if (focused == next)
                    return;
            }
        }
        if (wxWindow* moved = MoveFocusWithin(screen, !event.ShiftDown())) {
            if (IsWebPage(moved))
                m_pageWithFocus = moved;
            // A row's control: its row scrolls into view, and the rows after it get panels.
            for (wxWindow* window = moved; window; window = window->GetParent())
                if (auto* panel = dynamic_cast<JIVListRowPanel*>(window)) {
                    ShowRow(panel->GetRow());
                    break;
                }
            return;
        }
    }
    event.Skip();
}

void UpdaterWindow::OnLeaveWebPage(wxCommandEvent& event)
{
    auto* page = dynamic_cast<wxWindow*>(event.GetEventObject());
    wxWindow* screen = GetKeyboardScreen();
    const std::vector<wxWindow*> stops = KeyboardStops(screen);
    if (!page || std::find(stops.begin(), stops.end(), page) == stops.end()) {
        event.Skip();
        return;
    }
    wxWindow* moved = MoveFocusFrom(screen, page, event.GetInt() != 0);
    m_pageWithFocus = IsWebPage(moved) ? moved : nullptr;
}

void UpdaterWindow::BindOneAnswer(JIVCustomButton* button, MessagePanelCallback callback,
                                  const std::shared_ptr<PanelAnswer>& answer)
{
    answer->buttons.emplace_back(button);
    button->Bind(wxEVT_BUTTON, [this, callback, answer](wxCommandEvent& event) {
        // A click is posted when the button is released: a double click queues two before
        // the first has been handled. Each of these answers starts something once only.
        if (answer->answered) {
            VYX_LOG(Info) << "Panel already answered: click ignored";
            return;
        }
        answer->answered = true;
        for (JIVCustomButton* other : answer->buttons)
            other->EnableButton(false);
        (this->*callback)(event);
    });
}

void UpdaterWindow::CreateMessagePanel(wxWindow* /*window*/, const wxString& title, const wxString& text, bool showIcon,
                                       const wxString& button1Label, MessagePanelCallback button1Callback,
                                       const wxString& button2Label, MessagePanelCallback button2Callback,
                                       bool showWarningStrip)
{
    // On the background panel whatever the caller names: the main sizer lays it out.
    auto* panel = new PlainPanel(m_backgroundPanel, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                 wxTAB_TRAVERSAL | wxBORDER_NONE, wxS("panel"));
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    wxFont linkFont(kFont11.Get());
    linkFont.SetUnderlined(true);

    sizer->AddStretchSpacer(1);

    if (showIcon) {
        auto* icon = new wxStaticBitmap(panel, wxID_ANY, LoadImageBitmap(wxS("warning_icon.png")), wxDefaultPosition,
                                        wxDefaultSize, 0, wxS("staticBitmap"));
        icon->SetBackgroundColour(wxColour(0xf5, 0xf8, 0xfb));
        sizer->Add(icon, 0, wxALIGN_CENTRE | wxLEFT | wxRIGHT, 50);
        sizer->AddSpacer(30);
    }

    if (!title.empty()) {
        auto* titleText =
            new wxStaticText(panel, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, 0, wxS("staticText"));
        titleText->SetFont(kFont03);
        titleText->SetForegroundColour(kColourTitleGrey);
        // Centred as far as an expanded item can be: the text spans the width.
        sizer->Add(titleText, 0, wxEXPAND | wxLEFT | wxRIGHT, 50);
        sizer->AddSpacer(30);
    }

    wxStaticText* wrapped = nullptr;
    const LinkMarkup markup = ParseLinkMarkup(text);
    if (!markup.HasLinks()) {
        wrapped = CreateMessageText(panel, text);
        sizer->Add(wrapped, 1, wxEXPAND | wxLEFT | wxRIGHT, 50);
    } else {
        auto* linkSizer = new wxBoxSizer(markup.linesOfTheirOwn ? wxVERTICAL : wxHORIZONTAL);
        const int trailingFlags = markup.linesOfTheirOwn ? wxLEFT : wxALL;
        wrapped = CreateMessageText(panel, markup.leading);
        linkSizer->Add(wrapped, 0, wxLEFT, 0);
        for (const MarkupLink& link : markup.links) {
            auto* control =
                new wxGenericHyperlinkCtrl(panel, wxID_ANY, link.label, link.address, wxDefaultPosition, wxDefaultSize,
                                           wxBORDER_NONE | wxHL_ALIGN_LEFT, wxS("hyperlink"));
            control->SetFont(linkFont);
            UseThemeLinkColours(control);
            // The address goes to the browser and the journal; a link control left alone
            // would start a browser by itself, unrecorded.
            control->Bind(wxEVT_HYPERLINK, [](wxHyperlinkEvent& event) {
                VYX_LOG(Info) << "Message panel link: " << event.GetURL();
                OpenWebAddress(event.GetURL());
            });
            linkSizer->Add(control, 0, wxLEFT, 0);
            if (!link.trailing.empty())
                linkSizer->Add(CreateMessageText(panel, link.trailing), 0, trailingFlags, 0);
        }
        sizer->Add(linkSizer, 1, wxEXPAND | wxLEFT | wxRIGHT, 50);
    }

    sizer->AddSpacer(30);

    // Cancel (button 2, outlined) stands left of the primary button 1.
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    JIVCustomButton* primaryButton = nullptr;
    JIVCustomButton* cancelButton = nullptr;
    const auto answer = std::make_shared<PanelAnswer>();
    auto addButton = [&](const wxString& label, MessagePanelCallback callback, bool primary) {
        if (label.empty())
            return;
        auto* button = new JIVCustomButton(panel, wxID_ANY, label, wxSize(-1, kButtonHeight));
        button->SetFont(kFont19);
        if (primary)
            button->SetColours(kColourButtonBlue, kColourButtonText, wxNullColour);
        else
            button->SetColours(kColourButtonText, kColourButtonBlue, kColourButtonBlue);
        if (callback)
            BindOneAnswer(button, callback, answer);
        buttons->Add(button, 1, wxEXPAND | wxALL, 5);
        (primary ? primaryButton : cancelButton) = button;
    };
    addButton(button2Label, button2Callback, false);
    addButton(button1Label, button1Callback, true);
    sizer->Add(buttons, 0, wxEXPAND | wxLEFT | wxRIGHT, 40);

    sizer->AddStretchSpacer(1);

    wrapped->Wrap(kMessageWrapWidth);
    panel->SetSizer(sizer);
    panel->Layout();

    // Only one panel at a time: the one before it (and its strip) goes.
    m_tabPanel->Hide();
    DetachMainContent();
    if (showWarningStrip) {
        auto* strip = new NonAdminWarningPanel(m_backgroundPanel);
        m_mainSizer->Add(strip, 0, wxEXPAND, 0);
    }
    m_mainSizer->Add(panel, 1, wxEXPAND | wxALL, 50);
    m_messagePanel = panel;
    // Escape is the outlined (cancel-like) button; the focus starts on the primary one.
    m_escapeButton = cancelButton;
    panel->Show();
    m_mainSizer->Layout();
    FocusMainContent(primaryButton);
}

void UpdaterWindow::CloseMessagePanel()
{
    DetachMainContent();
    m_mainSizer->Add(m_tabPanel, 1, wxEXPAND, 0);
    m_tabPanel->Show();
    m_mainSizer->Layout();
    FocusMainContent(nullptr);
}

// ---- Panel callbacks ----------------------------------------------------------------------

void UpdaterWindow::OnPackageNoticeCancel(wxCommandEvent& /*event*/)
{
    CloseMessagePanel();
    m_upgradeNoticeShown = false;  // the notice comes again with the next request
    m_pendingDownloadPackageId = -1;
}

void UpdaterWindow::OnPackageNoticeContinue(wxCommandEvent& /*event*/)
{
    CloseMessagePanel();
    CopyVYXAndUpdateTasksNRegistry(kManagerRegistrationVersion);
    if (m_pendingDownloadPackageId != -1) {
        const int packageId = m_pendingDownloadPackageId;
        m_pendingDownloadPackageId = -1;
        // The notice comes before the licence: a licence still open is asked for first.
        if (!AskForLicenseBeforeDownload(packageId))
            DownloadUpdate(false, packageId);
    }
}

void UpdaterWindow::OnManagerNoticeContinue(wxCommandEvent& /*event*/)
{
    CloseMessagePanel();
    CopyVYXAndUpdateTasksNRegistry(kManagerRegistrationVersion);
    CheckIfUpdatesAvailable(false, true);
}

void UpdaterWindow::OnManagerNoticeCancel(wxCommandEvent& /*event*/)
{
    // The panel stays: either the self-update takes the program down, or the exit does.
    if (m_launchMode == LAUNCH_AFTER_SELF_UPDATE) {
        const wxString folder = GetManagePackagePath();
        if (!folder.empty()) {
            SelfUpdater updater(this);
            if (updater.StartSelfUpdate(folder, m_oldManagerVersion, m_launchMode))
                return;
            VYX_LOG(Error) << "Self-update from the managed package folder did not start: " << folder;
            ShowSelfUpdateFailureAndExit(updater.Refusal());
            return;
        }
    }
    PostExitCommand();
}

void UpdaterWindow::OnManagerUpdate(wxCommandEvent& /*event*/)
{
    CloseMessagePanel();
    ClearProductRows();
}

void UpdaterWindow::OnRerunCheckCompletion(wxCommandEvent& /*event*/)
{
    CloseMessagePanel();
    CompleteUpdateCheck(m_checkSession.Rejudge(), false);
}

// Minimise and restore: an attached warning goes and comes with the window, and a warning
// that waited for the window is shown once it is restored.
void UpdaterWindow::OnIconize(wxIconizeEvent& event)
{
    const bool iconized = event.IsIconized();
    if (IsIconized() != iconized)
        Iconize(iconized);
    if (m_warningDialog) {
        // The window manager minimises the warning (a window kept above this one) with the
        // window and restores it with it. Hidden here and shown again at once (a window
        // brought back is minimised and restored in one go), the warning's window was asked
        // back before the window manager had let go of it, and stayed off the screen while
        // the window went on refusing every key for it.
        if (!iconized)
            ShowWarningWaiting();
        return;
    }
    if (!iconized && m_pendingWarning)
        ShowWarningMessageWindow(m_warningTitle, m_warningText, m_warningButton1, m_warningButton2);
}
