#include "JIVCustomButton.h"

#include <wx/dc.h>
#include <wx/dcclient.h>

namespace {

constexpr int kDefaultWidth = 120;
constexpr int kDefaultHeight = 35;
constexpr int kBorderWidth = 3;
constexpr int kPressedLightness = 130;  // above 100: lighter

wxColour Disabled(wxColour colour)
{
    return colour.MakeDisabled(255);
}

}  // namespace

wxBEGIN_EVENT_TABLE(JIVCustomButton, wxControl)
    EVT_LEFT_DOWN(JIVCustomButton::OnLeftDown)
    EVT_LEFT_UP(JIVCustomButton::OnLeftUp)
    EVT_LEAVE_WINDOW(JIVCustomButton::OnLeaveWindow)
    EVT_PAINT(JIVCustomButton::OnPaint)
    EVT_ERASE_BACKGROUND(JIVCustomButton::OnEraseBackground)
wxEND_EVENT_TABLE()

JIVCustomButton::JIVCustomButton(wxWindow* parent, wxWindowID id, const wxString& label,
                                 const wxSize& size, bool handleEnter)
    : m_pressed(false), m_borderColour(wxNullColour)
{
    Create(parent, id, wxDefaultPosition, size, wxBORDER_NONE, wxDefaultValidator, wxS("control"));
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

    if (handleEnter)
        Bind(wxEVT_KEY_UP, &JIVCustomButton::OnKeyUp, this);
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
    Redraw();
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

void JIVCustomButton::OnEraseBackground(wxEraseEvent& WXUNUSED(event))
{
    // Consumed: the paint handler fills the whole area.
}
