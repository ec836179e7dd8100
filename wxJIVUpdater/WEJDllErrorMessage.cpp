#include "WEJDllErrorMessage.h"

#include <wx/intl.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "HardBreakWrapper.h"
#include "JIVCustomButton.h"
#include "UIHelpers.h"
#include "UIConstants.h"
#include "UIStyle.h"

namespace {

constexpr int kTextWidth = 400;

wxStaticText* MakeWrappedText(wxWindow* parent, const wxString& label, const wxFont& font, const wxColour& colour)
{
    auto* text = new wxStaticText(parent, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize, 0, wxS("staticText"));
    text->SetFont(font);
    text->SetForegroundColour(colour);
    HardBreakWrapper wrapper;
    text->SetLabel(wrapper.WrapText(text, label, kTextWidth));
    return text;
}

}  // namespace

WEJDllErrorMessage::WEJDllErrorMessage(wxWindow* parent, const wxString& title, const wxString& message,
                                       const wxString& caption)
    : wxDialog(parent, wxID_ANY, caption, wxDefaultPosition, wxDefaultSize, wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX,
               wxS("dialog"))
{
    SetBackgroundColour(kColourDialogBackground);
    auto* panel =
        new PlainPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE, wxS("panel"));
    // A panel paints its own background here, where Windows shows the dialog's through it.
    panel->SetBackgroundColour(kColourDialogBackground);
    auto* column = new wxBoxSizer(wxVERTICAL);

    m_title = MakeWrappedText(panel, title, kFont03, kColourTitleGrey);
    column->Add(m_title, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 20);
    // Without a title the message stands at the top.
    if (title.empty())
        m_title->Hide();
    m_message = MakeWrappedText(panel, message, kFont11, kColourText);
    column->Add(m_message, 0, wxEXPAND | wxALL, 20);

    // The button's click is a wxEVT_BUTTON with wxID_OK: the dialog's own handling of the
    // affirmative id ends it.
    m_ok = new JIVCustomButton(panel, wxID_OK, _("OK"), wxSize(-1, 35), false);
    m_ok->SetFont(kFont01);
    m_ok->SetColours(kColourButtonBlue, kColourButtonText, wxNullColour);
    column->Add(m_ok, 0, wxALIGN_RIGHT | wxRIGHT | wxBOTTOM, 20);

    panel->SetSizer(column);
    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(panel, 1, wxEXPAND, 0);
    SetSizerAndFit(top);
    if (parent)
        CentreOnParent(wxBOTH);
    else
        Centre(wxBOTH);
    // The owner-drawn button is no native button, so Escape is handled here.
    Bind(wxEVT_CHAR_HOOK, &WEJDllErrorMessage::OnCharHook, this);
}

WEJDllErrorMessage::~WEJDllErrorMessage() = default;

void WEJDllErrorMessage::OnCharHook(wxKeyEvent& event)
{
    if (event.GetKeyCode() == WXK_ESCAPE) {
        EndDialog(wxID_CANCEL);
        return;
    }
    event.Skip();
}

int ShowDllErrorMessage(wxWindow* parent, const wxString& title, const wxString& message, const wxString& caption)
{
    WEJDllErrorMessage dialog(parent, title, message, caption);
    SetModalDialogShown(true);
    const int result = dialog.ShowModal();
    SetModalDialogShown(false);
    return result;
}
