#include "CrashReportPanel.h"

#include <wx/button.h>
#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "LaunchArguments.h"
#include "OxbrelDataSource/ApplicationData.h"

CrashReportPanel::CrashReportPanel(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
                                   long style, const wxString& name)
    : wxPanel(parent, id, pos, size, style, name)
{
}

void CrashReportPanel::Initialize()
{
    const wxString& applicationPath = GetLaunchArguments().applicationPath;
    wxString title;
    ApplicationData::GetInstance().GetTitle(applicationPath, title);

    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(new wxStaticText(this, wxID_ANY, wxString::Format(_("%s has experienced a problem and needs to close."), title)),
                0, wxALL | wxEXPAND, 5);
    auto* buttons = new wxStdDialogButtonSizer();
    auto* ok = new wxButton(this, wxID_OK,
                            ApplicationData::GetInstance().IsRelaunch(applicationPath) ? _("Relaunch") : _("OK"));
    auto* cancel = new wxButton(this, wxID_CANCEL, _("Cancel"));
    buttons->AddButton(ok);
    buttons->AddButton(cancel);
    buttons->Realize();
    column->Add(buttons, 0, wxALL | wxEXPAND, 5);
    ok->Bind(wxEVT_BUTTON, &CrashReportPanel::OnOkButton, this);
    cancel->Bind(wxEVT_BUTTON, &CrashReportPanel::OnCancelButton, this);

    SetSizer(column);
    Layout();
    if (wxWindow* top = wxGetTopLevelParent(this))
        top->SetLabel(wxString::Format(_("%s Problem Report"), title));
}

void CrashReportPanel::SendReport() { CloseApp(); }

void CrashReportPanel::CloseApp()
{
    wxWindow* frame = GetParent();
    CallAfter([frame] { frame->Close(true); });
}

void CrashReportPanel::OnOkButton(wxCommandEvent&) { CloseApp(); }

void CrashReportPanel::OnCancelButton(wxCommandEvent&) { GetParent()->Close(true); }
