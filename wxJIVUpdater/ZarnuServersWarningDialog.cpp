/*
 * Builds and runs the warning shown before an update that would drop connected print servers.
 * ShowUpdateWarningDialog scans the rule first and builds the dialog only when some server loses
 * support. The dialog's check box gates its Continue button, and the user's choice comes back as
 * whether ShowModal returned wxID_OK.
 */
#include "ZarnuServersWarningDialog.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include "HardBreakWrapper.h"
#include "Logger.h"
#include "ProgramImages.h"
#include "UIConstants.h"
#include "UIHelpers.h"
#include "UIStyle.h"

ZarnuServersScanner::WarningDialog::WarningDialog(wxWindow* parent, const wxString& message)
    : wxDialog(parent, wxID_ANY, kProductName, wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX, wxS("dialog"))
{
    SetBackgroundColour(kColourDialogBackground);
    auto* mainSizer = new wxBoxSizer(wxVERTICAL);

    auto* messageRow = new wxBoxSizer(wxHORIZONTAL);
    auto* icon = new wxStaticBitmap(this, wxID_ANY, BitmapFromMemory(kQuestionMarkImage, kQuestionMarkImageSize),
                                    wxDefaultPosition, wxSize(56, 56), wxBORDER_NONE, wxS("staticBitmap"));
    icon->SetBackgroundColour(kColourDialogBackground);
    messageRow->Add(icon, 0, wxALIGN_CENTER | wxRIGHT, 15);
    auto* text = new wxStaticText(this, wxID_ANY, wxString(), wxDefaultPosition, wxSize(280, -1), 0, wxS("staticText"));
    HardBreakWrapper wrapper;
    // The message is wrapped at 270 pixels, 10 less than the control's 280-pixel width, so the
    // inserted breaks fit inside it.
    text->SetLabel(wrapper.WrapText(text, message, 270));
    messageRow->Add(text, 0, wxALIGN_CENTER, 0);
    mainSizer->Add(messageRow, 0, wxALIGN_CENTER | wxALL, 15);

    mainSizer->AddSpacer(20);
    m_confirm = new wxCheckBox(this, wxID_ANY, _("I understand and would like to proceed with this update"),
                               wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, wxS("check"));
    m_confirm->Bind(wxEVT_CHECKBOX, &WarningDialog::OnConfirmToggled, this);
    mainSizer->Add(m_confirm, 0, wxEXPAND | wxLEFT | wxRIGHT, 20);

    auto* buttonRow = new wxBoxSizer(wxHORIZONTAL);
    m_continue = new wxButton(this, wxID_OK, _("Continue"));
    buttonRow->Add(m_continue, 0, wxTOP, 10);
    buttonRow->Add(new wxButton(this, wxID_CANCEL, _("Cancel")), 0, wxTOP | wxLEFT, 10);
    mainSizer->Add(buttonRow, 0, wxALIGN_RIGHT | wxTOP | wxRIGHT | wxBOTTOM, 10);

    // Continue starts disabled, and OnConfirmToggled enables it only while the box is ticked, so
    // it cannot be pressed before confirmation.
    m_continue->Disable();
    SetSizer(mainSizer);
    // Fit sizes the dialog to its content before Centre, so centring uses the final size.
    mainSizer->Fit(this);
    Centre(wxBOTH);
}

ZarnuServersScanner::WarningDialog::~WarningDialog() = default;

void ZarnuServersScanner::WarningDialog::OnConfirmToggled(wxCommandEvent& event)
{
    m_continue->Enable(event.IsChecked());
}

bool ZarnuServersScanner::ShowUpdateWarningDialog(const wxString& version, const wxString& rule, bool& proceed)
{
    std::set<int> unsupported;
    // Both SCAN_NONE_SUPPORTED and SCAN_SOME_SUPPORTED lead to the warning. Only the all-supported
    // result returns false and leaves proceed untouched.
    if (ScanZarnuServerData(rule, unsupported) == SCAN_ALL_SUPPORTED)
        return false;
    VYX_LOG(Info) << "Show Zarnu Unsupported dialog";
    const wxString message = GetUnsupportedServersMessage(version, unsupported);

    SetModalDialogShown(true);
    auto* dialog = new WarningDialog(wxTheApp ? wxTheApp->GetTopWindow() : nullptr, message);
    proceed = dialog->ShowModal() == wxID_OK;
    SetModalDialogShown(false);
    // wxWidgets top-level windows are released through Destroy, which schedules deletion, rather
    // than delete.
    dialog->Destroy();
    return true;
}
