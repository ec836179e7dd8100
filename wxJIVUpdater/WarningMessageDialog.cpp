#include "WarningMessageDialog.h"

#include <algorithm>

#include <wx/dcclient.h>
#include <wx/intl.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/toplevel.h>
#include <wx/utils.h>

#include "JIVCustomButton.h"
#include "KeyboardFocus.h"
#include "UIConstants.h"
#include "AccessibleControls.h"
#include "UIHelpers.h"
#include "UIStyle.h"
#include "WEJIds.h"

namespace {

// A frame in the title grey around the warning: the list behind it stops at a clear edge
// instead of running into the warning's pale background.
constexpr int kFrameWidth = 2;
const UIColour& kColourWarningFrame = kColourTitleGrey;

}  // namespace

// While a warning is shown its window takes no click: a click there goes to the warning.
class WarningMessageDialog::OwnerClicks : public wxEventFilter {
public:
    explicit OwnerClicks(WarningMessageDialog& warning) : m_warning(warning) { wxEvtHandler::AddFilter(this); }
    ~OwnerClicks() override { wxEvtHandler::RemoveFilter(this); }

    int FilterEvent(wxEvent& event) override
    {
        const wxEventType type = event.GetEventType();
        const bool press = type == wxEVT_LEFT_DOWN || type == wxEVT_RIGHT_DOWN || type == wxEVT_MIDDLE_DOWN ||
                           type == wxEVT_LEFT_DCLICK || type == wxEVT_RIGHT_DCLICK;
        const bool release = type == wxEVT_LEFT_UP || type == wxEVT_RIGHT_UP || type == wxEVT_MIDDLE_UP;
        if ((!press && !release) || !m_warning.IsShown())
            return Event_Skip;
        auto* window = dynamic_cast<wxWindow*>(event.GetEventObject());
        if (!window || wxGetTopLevelParent(window) != m_warning.m_owner)
            return Event_Skip;
        if (press)
            m_warning.Enter();
        return Event_Processed;
    }

private:
    WarningMessageDialog& m_warning;
};

wxBEGIN_EVENT_TABLE(WarningMessageDialog, wxDialog)
    EVT_BUTTON(ID_WARNING_DIALOG_BUTTON1, WarningMessageDialog::OnButton)
        EVT_BUTTON(ID_WARNING_DIALOG_BUTTON2, WarningMessageDialog::OnButton) wxEND_EVENT_TABLE()

            WarningMessageDialog::WarningMessageDialog(wxWindow* owner, const wxString& title, const wxString& message,
                                                       const wxString& firstLabel, const wxString& secondLabel)
    : wxDialog(owner, wxID_ANY, title, wxDefaultPosition, wxSize(400, -1),
               wxBORDER_SIMPLE | wxFRAME_NO_TASKBAR | wxFRAME_FLOAT_ON_PARENT, wxS("dialog")),
      m_owner(owner)
{
    // Only where the display can blend windows: without a compositor the window would be
    // blended with black instead, a tenth darker than its colours.
    if (CanSetTransparent())
        m_transparent = SetTransparent(230);
    SetBackgroundColour(kColourDialogBackground);
    // A frame around the content panel sets the warning apart from the list it lies over.
    Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
        wxPaintDC dc(this);
        const wxSize size = GetClientSize();
        dc.SetPen(*wxTRANSPARENT_PEN);
        dc.SetBrush(wxBrush(kColourWarningFrame.ToColour()));
        dc.DrawRectangle(0, 0, size.GetWidth(), kFrameWidth);
        dc.DrawRectangle(0, size.GetHeight() - kFrameWidth, size.GetWidth(), kFrameWidth);
        dc.DrawRectangle(0, 0, kFrameWidth, size.GetHeight());
        dc.DrawRectangle(size.GetWidth() - kFrameWidth, 0, kFrameWidth, size.GetHeight());
    });
    // The window has no title bar: screen readers hear the title as its name.
    SetAccessibleRoleAndName(this, AccessibleRole::Alert, title);
    // Heard when it appears, while the keyboard stays in the window: with the way to it.
    SetAccessibleDescription(this, message + wxS(" ") + _("Press F6 to answer."));

    // Both buttons take the width of the wider label (at least 140); two wide buttons
    // widen the message with them.
    const wxFont& buttonFont = kFont01;
    const auto measure = [this, &buttonFont](const wxString& label) {
        int width = 0;
        int height = 0;
        GetTextExtent(label, &width, &height, nullptr, nullptr, &buttonFont);
        return width;
    };
    const int width1 = measure(firstLabel) + 15;
    const int width2 = secondLabel.empty() ? 0 : measure(secondLabel) + 15;
    const int widest = std::max(width1, width2);
    const int buttonWidth = std::max(widest, 140);
    const int textWidth = widest > 140 && !secondLabel.empty() ? 2 * widest + 40 : 400;

    m_panel =
        new PlainPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE, wxS("panel"));
    // A panel paints its own background here, where Windows shows the dialog's through it.
    m_panel->SetBackgroundColour(kColourDialogBackground);
    m_mainSizer = new wxBoxSizer(wxVERTICAL);
    auto* inner = new wxBoxSizer(wxVERTICAL);

    m_title = new wxStaticText(m_panel, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, 0, wxS("staticText"));
    m_title->SetFont(kFont03);
    m_title->SetForegroundColour(kColourText);
    inner->Add(m_title, 0, wxEXPAND | wxALL, 10);

    // Japanese messages get a fixed three-line area.
    const wxSize messageSize(textWidth, GetUILanguage() == wxS("ja") ? 60 : -1);
    m_message = new wxStaticText(m_panel, wxID_ANY, message, wxDefaultPosition, messageSize, 0, wxS("staticText"));
    m_message->SetFont(kFont11);
    m_message->SetForegroundColour(kColourText);
    m_message->Wrap(textWidth - 40);
    inner->Add(m_message, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 10);

    m_button1 = new JIVCustomButton(m_panel, ID_WARNING_DIALOG_BUTTON1, firstLabel, wxSize(buttonWidth, 35), false);
    m_button1->SetFont(kFont01);
    m_button1->SetColours(kColourButtonBlue, kColourButtonText, wxNullColour);
    m_button2 = new JIVCustomButton(m_panel, ID_WARNING_DIALOG_BUTTON2, secondLabel, wxSize(buttonWidth, 35), false);
    m_button2->SetFont(kFont01);
    m_button2->SetColours(kColourButtonText, kColourButtonBlue, kColourButtonBlue);

    // Cancel-like second button on the left, the primary one on the right.
    auto* buttonRow = new wxBoxSizer(wxHORIZONTAL);
    buttonRow->Add(m_button2, 1, wxEXPAND | wxALL, 5);
    buttonRow->Add(m_button1, 1, wxEXPAND | wxALL, 5);
    inner->Add(buttonRow, 0, wxEXPAND | wxALL, 5);
    if (secondLabel.empty())
        m_button2->Hide();

    inner->AddSpacer(10);
    m_mainSizer->Add(inner, 1, wxEXPAND | wxALL, 20);

    m_panel->SetSizer(m_mainSizer);
    m_panel->Layout();
    m_mainSizer->Fit(m_panel);
    // The dialog fits itself to the panel through a sizer of its own, so that it also
    // keeps the panel's minimum size (the buttons' height) when the texts are measured anew.
    auto* dialogSizer = new wxBoxSizer(wxVERTICAL);
    dialogSizer->Add(m_panel, 1, wxEXPAND | wxALL, kFrameWidth);
    SetSizerAndFit(dialogSizer);
    if (owner)
        CentreOnParent(wxBOTH);
    else
        Centre(wxBOTH);
    Bind(wxEVT_CHAR_HOOK, &WarningMessageDialog::OnCharHook, this);
    for (JIVCustomButton* button : {m_button1, m_button2})
        button->Bind(wxEVT_KEY_UP, &WarningMessageDialog::OnButtonKeyUp, this);
    Bind(wxEVT_ACTIVATE, &WarningMessageDialog::OnActivate, this);
    Bind(wxEVT_IDLE, [this](wxIdleEvent& event) {
        event.Skip();
        if (!m_heldKeys.empty())
            ForgetReleasedKeys();
        KeepFocusInside();
    });
    if (owner)
        m_ownerClicks = std::make_unique<OwnerClicks>(*this);
    // No button is the default and the keyboard stays where it was: the warning comes by
    // itself, and a key typed for the window must not answer it.
    ShowWaiting();
}

void WarningMessageDialog::ShowWaiting()
{
    m_entered = false;
    ShowWithoutActivating();
    m_shownAt = DisplayTimeNow(this);
}

bool WarningMessageDialog::WasEntered()
{
    // A click on the warning makes it active while the button is still down.
    if (!m_entered && IsActive() && wxGetMouseState().ButtonIsDown(wxMOUSE_BTN_ANY))
        m_entered = true;
    return m_entered;
}

void WarningMessageDialog::OnActivate(wxActivateEvent& event)
{
    event.Skip();
    if (!event.GetActive() || !m_owner || WasEntered())
        return;
    // Not the user's move: the keyboard goes back to the window (which puts it back on the
    // control that had it), once the activation has been handled.
    CallAfter([this] {
        if (IsActive() && !WasEntered() && m_owner->IsShown())
            m_owner->Raise();
    });
}

JIVCustomButton* WarningMessageDialog::GetEntryButton() const
{
    if (JIVCustomButton* harmless = GetEscapeButton())
        return harmless;
    return m_button1;
}

void WarningMessageDialog::Enter()
{
    if (!IsShown())
        ShowWaiting();
    m_entered = true;
    NoteHeldKeys();
    Raise();
    if (GetEntryButton()->IsEnabled())
        GetEntryButton()->SetFocus();
}

bool WarningMessageDialog::TypedBeforeShown(const wxKeyEvent& event) const
{
    return TypedBefore(event, m_shownAt);
}

void WarningMessageDialog::NoteHeldKeys()
{
    for (const wxKeyCode key : {WXK_RETURN, WXK_NUMPAD_ENTER, WXK_SPACE})
        if (wxGetKeyState(key))
            m_heldKeys.insert(key);
}

bool WarningMessageDialog::IsKeyForAnotherWindow(const wxKeyEvent& event)
{
    if (TypedBeforeShown(event))
        return true;
    const int key = event.GetKeyCode() == WXK_NUMPAD_SPACE ? WXK_SPACE : event.GetKeyCode();
    // Until the user has gone to it, no key answers it (the keyboard is on its way back).
    const bool answers = key == WXK_RETURN || key == WXK_NUMPAD_ENTER || key == WXK_SPACE;
    return m_heldKeys.count(key) != 0 || (answers && !WasEntered());
}

void WarningMessageDialog::ForgetReleasedKeys()
{
    // Asked of the display: the release may have gone to another window, or to none.
    for (auto it = m_heldKeys.begin(); it != m_heldKeys.end();)
        it = wxGetKeyState(static_cast<wxKeyCode>(*it)) ? std::next(it) : m_heldKeys.erase(it);
}

void WarningMessageDialog::OnButtonKeyUp(wxKeyEvent& event)
{
    // The release of a press the warning never took: its button must not act on it.
    if (TypedBeforeShown(event) || !WasEntered())
        return;
    event.Skip();
}

JIVCustomButton* WarningMessageDialog::GetEscapeButton() const
{
    if (m_button2->IsShown())
        return m_button2;
    return m_button1->GetLabelText() == _("OK") ? m_button1 : nullptr;
}

wxString WarningMessageDialog::DescribeWaitFor(const wxString& product) const
{
    const bool restartOnly = m_button1->GetLabelText() == _("Restart Now") && !m_button2->IsShown();
    if (restartOnly)
        return product.empty() ? wxString(_("The computer must restart before anything can be installed, updated or "
                                            "removed. Press F6 to go to the restart question."))
                               : wxString::Format(_("The computer must restart before %s can be installed, updated "
                                                    "or removed. Press F6 to go to the restart question."),
                                                  product);
    const wxString title = GetTitle();
    return product.empty()
               ? wxString::Format(_("Nothing is done until \"%s\" is answered. Press F6 to answer it."), title)
               : wxString::Format(_("Nothing is done for %s until \"%s\" is answered. Press F6 to answer it."), product,
                                  title);
}

void WarningMessageDialog::OnCharHook(wxKeyEvent& event)
{
    // A key typed for the window before the warning came, or the repeats of one held since:
    // dropped here, before a button could act on it.
    if (IsKeyForAnotherWindow(event))
        return;
    switch (event.GetKeyCode()) {
    case WXK_ESCAPE:
        if (JIVCustomButton* harmless = GetEscapeButton(); harmless && harmless->IsEnabled())
            harmless->SendClickEvent();
        return;
    case WXK_TAB:
        if (!event.ControlDown() && !event.AltDown() && MoveFocusWithin(m_panel, !event.ShiftDown()))
            return;
        break;
    default: break;
    }
    event.Skip();
}

void WarningMessageDialog::KeepFocusInside()
{
    if (!IsShown() || !IsActive() || !WasEntered() || FocusedControlIn(m_panel))
        return;
    // Made active by the window manager (a click on it): answer keys already down are not
    // the user's answer.
    NoteHeldKeys();
    if (GetEntryButton()->IsEnabled())
        GetEntryButton()->SetFocus();
}

WarningMessageDialog::~WarningMessageDialog() = default;

void WarningMessageDialog::OnButton(wxCommandEvent& event)
{
    const JIVCustomButton* clicked = event.GetId() == ID_WARNING_DIALOG_BUTTON2 ? m_button2 : m_button1;
    // Only the label travels: the owner may destroy this dialog before it handles the post.
    wxCommandEvent choice(wxEVT_BUTTON, ID_WARNING_DIALOG_CHOICE);
    choice.SetString(clicked->GetLabelText());
    if (m_owner)
        wxPostEvent(m_owner, choice);
}
