#include "NonAdminWarningPanel.h"

#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include "HardBreakWrapper.h"
#include "UIHelpers.h"

namespace {

const wxColour kStripBackground(0xFF, 0xF5, 0xE1);
constexpr int kIconSize = 40;
// Room the icon and the margins take from the parent's width.
constexpr int kTextMargin = 64;

}  // namespace

NonAdminWarningPanel::NonAdminWarningPanel(wxWindow* parent)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE, wxS("panel"))
{
    SetBackgroundColour(kStripBackground);

    auto* row = new wxBoxSizer(wxHORIZONTAL);
    auto* column = new wxBoxSizer(wxVERTICAL);

    // LoadImageBitmap reports nothing: a missing image leaves the icon empty.
    auto* icon = new wxStaticBitmap(this, wxID_ANY, LoadImageBitmap(wxS("warning.png")), wxDefaultPosition,
                                    wxSize(kIconSize, kIconSize), wxBORDER_NONE, wxS("staticBitmap"));
    icon->SetBackgroundColour(kStripBackground);
    row->Add(icon, 0, wxALIGN_CENTER, 0);

    const wxString sentence = _("You do not have the administrator privileges required to install, update, or "
                                "remove software. Please contact your administrator for help.");
    wxString label = sentence;
    const int parentWidth = parent ? parent->GetSize().GetWidth() : 0;
    if (parentWidth > kTextMargin) {
        HardBreakWrapper wrapper;
        label = wrapper.WrapText(this, sentence, parentWidth - kTextMargin);
    }
    auto* text = new wxStaticText(this, wxID_ANY, label, wxDefaultPosition, wxDefaultSize, 0, wxS("staticText"));
    column->Add(text, 1, wxALIGN_CENTER | wxTOP | wxBOTTOM, 4);

    // Expanded to the row's height, the column is centred already (the library rejects
    // alignment flags next to wxEXPAND).
    row->Add(column, 0, wxEXPAND, 0);
    SetSizer(row);
    Fit();
    Layout();
}
