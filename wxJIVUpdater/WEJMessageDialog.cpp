/*
 * Builds a modal confirmation dialog from top to bottom: a row holding the icon and the wrapped
 * message, one check box per option, and a right-aligned row with OK and Cancel. The constructor
 * stores each check box in m_checkBoxes under its option key. ShowModalAndGetOptions then runs the
 * modal loop and reads those boxes back by key. ShowOptionsDialog owns the dialog on its stack, so
 * the dialog is destroyed when that function returns.
 */
#include "WEJMessageDialog.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include "ProgramImages.h"
#include "UIConstants.h"
#include "UIHelpers.h"
#include "UIStyle.h"

WEJMessageDialog::WEJMessageDialog(wxWindow* parent, const wxString& message, const wxString& title,
                                   const std::map<wxString, wxString>& options, OptionsDefault answer)
    : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX,
               wxS("dialog"))
{
    SetBackgroundColour(kColourDialogBackground);
    auto* topSizer = new wxBoxSizer(wxVERTICAL);
    auto* messageRow = new wxBoxSizer(wxHORIZONTAL);

    auto* icon = new wxStaticBitmap(this, wxID_ANY, BitmapFromMemory(kQuestionMarkImage, kQuestionMarkImageSize),
                                    wxDefaultPosition, wxSize(56, 56), wxBORDER_NONE, wxS("staticBitmap"));
    icon->SetBackgroundColour(kColourDialogBackground);
    messageRow->Add(icon, 0, wxALIGN_CENTER | wxRIGHT, 15);

    auto* text = new wxStaticText(this, wxID_ANY, message, wxDefaultPosition, wxSize(280, -1), 0, wxS("staticText"));
    // The text wraps at 270 pixels, inside the 280-pixel width the control was given.
    text->Wrap(270);
    messageRow->Add(text, 0, wxALIGN_CENTER, 0);
    topSizer->Add(messageRow, 0, wxALIGN_CENTER | wxALL, 15);

    // std::map keeps the keys in ascending order, whatever order the caller filled them in.
    for (const auto& [key, label] : options) {
        // The leading space puts a gap between the box and its label.
        auto* box = new wxCheckBox(this, wxID_ANY, wxS(" ") + label, wxDefaultPosition, wxDefaultSize, 0,
                                   wxDefaultValidator, wxS("check"));
        topSizer->Add(box, 0, wxLEFT, 15);
        topSizer->AddSpacer(5);
        // Keys come from a map, so each key gets exactly one box here.
        m_checkBoxes[key] = box;
    }

    auto* buttonRow = new wxBoxSizer(wxHORIZONTAL);
    auto* ok =
        new wxButton(this, wxID_OK, _("OK"), wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, wxS("button"));
    buttonRow->Add(ok, 0, wxTOP, 10);
    auto* cancel = new wxButton(this, wxID_CANCEL, _("Cancel"), wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator,
                                wxS("button"));
    buttonRow->Add(cancel, 0, wxTOP | wxLEFT, 10);
    topSizer->Add(buttonRow, 0, wxALIGN_RIGHT | wxTOP | wxBOTTOM | wxRIGHT, 10);

    // Any answer other than Cancel makes OK the default.
    wxButton* first = answer == OptionsDefault::Cancel ? cancel : ok;
    first->SetDefault();
    first->SetFocus();
    SetSizer(topSizer);
    // The dialog's size follows its content, so longer messages or more options make it taller.
    topSizer->Fit(this);
    if (parent)
        CentreOnParent(wxBOTH);
    else
        Centre(wxBOTH);
    // Only OK, Cancel or Escape end the dialog.
    EnableCloseButton(false);
}

WEJMessageDialog::~WEJMessageDialog() = default;

int WEJMessageDialog::ShowModalAndGetOptions(std::map<wxString, bool>& states)
{
    const int result = ShowModal();
    // The boxes can still be read after ShowModal returns, because the dialog and its children
    // exist until its destructor runs.
    for (const auto& [key, box] : m_checkBoxes)
        states[key] = box->IsChecked();
    return result;
}

int ShowOptionsDialog(wxWindow* parent, const wxString& message, const wxString& title,
                      const std::map<wxString, wxString>& options, std::map<wxString, bool>& states,
                      OptionsDefault answer)
{
    WEJMessageDialog dialog(parent, message, title, options, answer);
    // The flag is raised only after construction, and it is lowered once states has been filled.
    SetModalDialogShown(true);
    const int result = dialog.ShowModalAndGetOptions(states);
    SetModalDialogShown(false);
    return result;
}
