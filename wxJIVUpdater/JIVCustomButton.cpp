#include "JIVCustomButton.h"

#include <wx/dc.h>
#include <wx/dcclient.h>

#include "AccessibleControls.h"

namespace {

constexpr int kDefaultWidth = 120;
constexpr int kDefaultHeight = 35;
constexpr int kBorderWidth = 3;
constexpr int kPressedLightness = 130;  // above 100: lighter
constexpr int kFocusInset = 4;          // the focus ring lies this far inside the edge
constexpr int kFocusWidth = 2;

wxColour Disabled(wxColour colour)
{
    return colour.MakeDisabled(255);
}

}  // namespace

wxBEGIN_EVENT_TABLE(JIVCustomButton, wxControl) EVT_LEFT_DOWN(JIVCustomButton::OnLeftDown)
    EVT_LEFT_UP(JIVCustomButton::OnLeftUp) EVT_LEAVE_WINDOW(JIVCustomButton::OnLeaveWindow)
        EVT_PAINT(JIVCustomButton::OnPaint) EVT_ERASE_BACKGROUND(JIVCustomButton::OnEraseBackground)
            EVT_KEY_DOWN(JIVCustomButton::OnKeyDown) EVT_KEY_UP(JIVCustomButton::OnKeyboardRelease)
                EVT_SET_FOCUS(JIVCustomButton::OnFocusChange) EVT_KILL_FOCUS(JIVCustomButton::OnFocusChange)
                    wxEND_EVENT_TABLE()

                        JIVCustomButton::JIVCustomButton(wxWindow* parent, wxWindowID id, const wxString& label,
                                                         const wxSize& size, bool handleEnter)
    : m_pressed(false), m_borderColour(wxNullColour)
{
    Create(parent, id, wxDefaultPosition, size, wxBORDER_NONE, wxDefaultValidator, wxS("control"));
    m_handleEnter = handleEnter;
    // A screen reader hears a push button named by its label (SetLabelText keeps the name).
    SetAccessibleRole(this, AccessibleRole::PushButton);
    // The paint handler fills the whole area; nothing may erase it first.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    SetLabelText(label);
    m_pressed = false;
    m_borderColour = wxNullColour;

    wxSize finalSize = size;
    if (finalSize.GetWidth() == -1)
        finalSize.SetWidth(kDefaultWidth);
    if (finalSize.GetHeight() == -1)
        finalSize.SetHeight(kDefaultHeight);
    SetMinSize(finalSize);
    SetSize(finalSize);

    SetBackgroundColour(wxColour(44, 44, 44));
    SetForegroundColour(wxColour(253, 253, 254));
}

JIVCustomButton::~JIVCustomButton() = default;

void JIVCustomButton::SetColours(const wxColour& background, const wxColour& foreground, const wxColour& border)
{
    SetBackgroundColour(background);
    SetForegroundColour(foreground);
    m_borderColour = border;
    Redraw();
}

void JIVCustomButton::SetLabelText(const wxString& text)
{
    // The stored label has each "&" doubled, so that drawing it with the mnemonic
    // markers removed shows the text unchanged ("Agree & Continue").
    SetLabel(EscapeMnemonics(text));
    SetAccessibleName(this, m_subject.empty() ? text : text + wxS(" ") + m_subject);
    Redraw();
}

void JIVCustomButton::SetAccessibleSubject(const wxString& subject)
{
    m_subject = subject;
    SetLabelText(GetLabelText());
}

bool JIVCustomButton::Enable(bool enable)
{
    const bool changed = wxControl::Enable(enable);
    Redraw();
    return changed;
}

void JIVCustomButton::EnableButton(bool enable)
{
    Enable(enable);
    Redraw();
}

void JIVCustomButton::Redraw()
{
    // A window that is not on screen has nothing to draw on yet; its first paint
    // event draws the current state.
    if (!IsShownOnScreen())
        return;
    wxClientDC dc(this);
    Draw(dc);
}

void JIVCustomButton::Draw(wxDC& dc)
{
    const wxSize size = GetClientSize();
    const wxRect rect(0, 0, size.GetWidth(), size.GetHeight());
    const bool hasBorder = m_borderColour.IsOk();

    wxColour background = GetBackgroundColour();
    wxColour text = GetForegroundColour();
    wxColour border = m_borderColour;

    if (!IsEnabled()) {  // its own state and its parents'
        background = Disabled(background);
        text = Disabled(text);
        if (hasBorder)
            border = Disabled(border);
    } else if (m_pressed) {
        background = background.ChangeLightness(kPressedLightness);
        text = text.ChangeLightness(kPressedLightness);
        if (hasBorder)
            border = border.ChangeLightness(kPressedLightness);
    }

    dc.SetBrush(wxBrush(background, wxBRUSHSTYLE_SOLID));
    if (hasBorder)
        dc.SetPen(wxPen(border, kBorderWidth, wxPENSTYLE_SOLID));
    else
        dc.SetPen(wxPen(background, 1, wxPENSTYLE_SOLID));
    dc.DrawRectangle(rect);

    dc.SetFont(GetFont());
    dc.SetTextForeground(text);
    dc.DrawLabel(GetLabelText(), wxNullBitmap, rect, wxALIGN_CENTER_HORIZONTAL | wxALIGN_CENTER_VERTICAL, -1);

    // The keyboard focus: a ring in the label's colour inside the edge.
    if (HasFocus() && rect.GetWidth() > 2 * kFocusInset && rect.GetHeight() > 2 * kFocusInset) {
        dc.SetBrush(*wxTRANSPARENT_BRUSH);
        dc.SetPen(wxPen(text, kFocusWidth, wxPENSTYLE_SOLID));
        dc.DrawRectangle(wxRect(rect).Deflate(kFocusInset));
    }
}

void JIVCustomButton::SendClickEvent()
{
    wxCommandEvent event(wxEVT_BUTTON, GetId());
    event.SetEventObject(this);
    // Queued: the owner sees the click only after the current mouse event is done.
    wxPostEvent(this, event);
}

void JIVCustomButton::OnPaint(wxPaintEvent& WXUNUSED(event))
{
    wxPaintDC dc(this);
    Draw(dc);
}

void JIVCustomButton::OnLeftDown(wxMouseEvent& WXUNUSED(event))
{
    m_pressed = true;
    Redraw();
}

void JIVCustomButton::OnLeftUp(wxMouseEvent& WXUNUSED(event))
{
    // The mouse is not captured: a release over the button clicks it wherever the
    // press began; a disabled button drops the click.
    m_pressed = false;
    Redraw();
    if (IsEnabled())
        SendClickEvent();
}

void JIVCustomButton::OnLeaveWindow(wxMouseEvent& WXUNUSED(event))
{
    if (!m_pressed)
        return;
    m_pressed = false;
    Redraw();
}

void JIVCustomButton::OnKeyUp(wxKeyEvent& event)
{
    if (event.GetKeyCode() == WXK_RETURN && IsEnabled())
        SendClickEvent();
}

void JIVCustomButton::OnKeyDown(wxKeyEvent& event)
{
    switch (event.GetKeyCode()) {
    case WXK_RETURN:
    case WXK_NUMPAD_ENTER:
        // Return acts on its press, as on a native button, once while it is held (a held
        // key repeats its press); a button made with handleEnter acts on the release
        // instead (OnKeyUp). The key event's own repeat flag is not set on every toolkit
        // (GTK leaves it undefined), so the button keeps the key's state itself.
        if (m_returnHeld)
            return;
        m_returnHeld = true;
        if (!m_handleEnter && IsEnabled())
            SendClickEvent();
        return;
    case WXK_SPACE:
    case WXK_NUMPAD_SPACE:
        // Space looks pressed while held and acts on its release.
        if (IsEnabled() && !m_pressed) {
            m_pressed = true;
            m_spacePressed = true;
            Redraw();
        }
        return;
    default: event.Skip();  // Tab, Escape and the rest go on to navigation and the owners
    }
}

void JIVCustomButton::OnKeyboardRelease(wxKeyEvent& event)
{
    const int key = event.GetKeyCode();
    if ((key == WXK_SPACE || key == WXK_NUMPAD_SPACE) && m_spacePressed) {
        m_spacePressed = false;
        m_pressed = false;
        Redraw();
        if (IsEnabled())
            SendClickEvent();
        return;
    }
    if (key == WXK_RETURN || key == WXK_NUMPAD_ENTER)
        m_returnHeld = false;
    if (m_handleEnter && key == WXK_RETURN) {
        OnKeyUp(event);
        return;
    }
    event.Skip();
}

void JIVCustomButton::OnFocusChange(wxFocusEvent& event)
{
    // A key released elsewhere (the click moved the focus) is not held here any more.
    m_returnHeld = false;
    if (event.GetEventType() == wxEVT_KILL_FOCUS && m_spacePressed) {
        // Focus moved away while Space was held: no click, normal look.
        m_spacePressed = false;
        m_pressed = false;
    }
    Refresh();
    event.Skip();
}

void JIVCustomButton::OnEraseBackground(wxEraseEvent& WXUNUSED(event))
{
    // Consumed: the paint handler fills the whole area.
}
