#include "WEJTabMenuButton.h"

#include <wx/bmpbuttn.h>
#include <wx/sizer.h>

#include "AccessibleControls.h"
#include "UIHelpers.h"

namespace {

const wxColour kTabFocused(0x4F, 0x5B, 0x73);
const wxColour kTabFocusedSelected(0x2F, 0x7F, 0xC8);

}  // namespace

WEJTabMenuButton::WEJTabMenuButton(wxWindow* parent, int tabId, const wxString& tabName, const wxSize& size)
    : wxWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, wxS("panel")), m_tabName(tabName)
{
    m_normalImage = LoadImageBitmap(wxString::Format(wxS("i_%s.png"), tabName));
    m_selectedImage = LoadImageBitmap(wxString::Format(wxS("i_%s_selected.png"), tabName));
    // The two updates looks are read when the tab first has updates.

    // The holder never takes the focus itself (also not from the toolkit's own Tab chain):
    // the inner button does.
    SetCanFocus(false);
    m_button = new wxBitmapButton(this, tabId, m_normalImage, wxDefaultPosition, size, wxBORDER_NONE,
                                  wxDefaultValidator, wxS("button"));
    // While the mouse button is held on a tab it shows its selected look.
    if (m_selectedImage.IsOk())
        m_button->SetBitmapPressed(m_selectedImage);

    // The keyboard focus shows as a lighter (or, on the selected tab, darker) background.
    m_button->Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent& event) {
        event.Skip();
        ShowCurrentLook();
    });
    m_button->Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& event) {
        event.Skip();
        CallAfter([this] { ShowCurrentLook(); });
    });

    auto* sizer = new wxBoxSizer(wxHORIZONTAL);
    // Expanded, the button is centred already; the library rejects alignment flags
    // together with wxEXPAND.
    sizer->Add(m_button, 1, wxEXPAND, 0);
    SetBackgroundColour(kColourTabBackground);
    SetSizer(sizer);
    Layout();
}

WEJTabMenuButton::~WEJTabMenuButton() = default;

void WEJTabMenuButton::SetLabel(const wxString& label)
{
    m_button->SetLabel(label);
}

bool WEJTabMenuButton::SetBackgroundColour(const wxColour& colour)
{
    wxWindow::SetBackgroundColour(colour);
    return m_button->SetBackgroundColour(colour);
}

void WEJTabMenuButton::SetUnselected()
{
    m_selected = false;
    ShowCurrentLook();
}

void WEJTabMenuButton::SetSelected()
{
    m_selected = true;
    ShowCurrentLook();
}

void WEJTabMenuButton::SetHasUpdates(bool hasUpdates)
{
    m_hasUpdates = hasUpdates;
    ShowCurrentLook();
}

void WEJTabMenuButton::SetToolTip(const wxString& text)
{
    m_button->SetToolTip(text);
    SetAccessibleName(m_button, text);
}

void WEJTabMenuButton::SetFocus()
{
    m_button->SetFocus();
}

void WEJTabMenuButton::ShowCurrentLook()
{
    ++m_looksShown;
    if (m_hasUpdates && !m_updatesImagesLoaded) {
        m_updatesImage = LoadImageBitmap(wxString::Format(wxS("i_%s_updates.png"), m_tabName));
        m_selectedUpdatesImage = LoadImageBitmap(wxString::Format(wxS("i_%s_updates_selected.png"), m_tabName));
        m_updatesImagesLoaded = true;
    }
    const wxBitmap& image = m_selected ? (m_hasUpdates ? m_selectedUpdatesImage : m_selectedImage)
                                       : (m_hasUpdates ? m_updatesImage : m_normalImage);
    m_button->SetBitmapLabel(image);
    SetBackgroundColour(m_selected ? kColourTabSelected : kColourTabBackground);
    if (m_button->HasFocus())
        m_button->SetBackgroundColour(m_selected ? kTabFocusedSelected : kTabFocused);
    Refresh();
}
