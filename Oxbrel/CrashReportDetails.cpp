/*
 * Builds the modal "Problem Details" dialog: a read-only box showing the report XML beside the
 * dump, and a button that zips the report into a folder the user picks. The XML is first created
 * when nothing lies at its path, and is shown only if it can then be read.
 */
#include "CrashReportDetails.h"

#include <string>

#include <wx/button.h>
#include <wx/dirdlg.h>
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include "FilesCreatorUtil.h"
#include "ScreenReaderNames.h"
#include "platform/Files.h"

CrashReportDetails::CrashReportDetails(wxWindow* parent, const wxString& dumpFilePath)
    : wxDialog(parent, wxID_ANY, _("Problem Details"), wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE,
               "dialog"),
      m_dumpFilePath(dumpFilePath)
{
    Initialize();
    CentreOnParent(wxBOTH);
}

CrashReportDetails::~CrashReportDetails() = default;

void CrashReportDetails::Initialize()
{
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    SetSizer(sizer);
    auto* text = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(350, 200),
                                wxTE_MULTILINE | wxTE_READONLY);
    sizer->Add(text, 0, wxALL, 5);
    // The window's title names the report text for a screen reader.
    NameForScreenReaders(text, GetTitle());

    auto* row = new wxBoxSizer(wxHORIZONTAL);
    auto* save = new wxButton(this, wxID_ANY, _("Save crash report to a file"));
    save->Bind(wxEVT_BUTTON, &CrashReportDetails::OnSaveReport, this);
    row->Add(save, 0, 0, 0);
    row->AddSpacer(2);
    row->AddStretchSpacer(1);
    row->Add(new wxButton(this, wxID_OK), 0, 0, 0);
    sizer->Add(row, 0, wxALL | wxEXPAND, 10);
    sizer->SetSizeHints(this);

    // Created only when absent, so a report already beside the dump is shown as it stands; if
    // creation or reading fails, the box stays empty.
    const wxString reportXml = oxbrel::ReportXmlPathOf(m_dumpFilePath);
    if (!wxFileName::FileExists(reportXml))
        FilesCreatorUtil::CreateReportXml(reportXml);
    std::string bytes;
    if (wxFileName::FileExists(reportXml) && platform::ReadWholeFile(reportXml, bytes))
        text->SetValue(wxString::FromUTF8(bytes.data(), bytes.size()));
}

void CrashReportDetails::OnSaveReport(wxCommandEvent&)
{
    wxDirDialog chooser(this, _("Choose a folder"), wxEmptyString, wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
    // Dismissing the chooser writes nothing.
    if (chooser.ShowModal() != wxID_OK)
        return;
    const wxString folder = chooser.GetPath();
    // The chooser already requires an existing folder, but the path is checked again before
    // writing, and an empty path writes nothing.
    if (!folder.empty() && wxFileName::DirExists(folder))
        FilesCreatorUtil::SaveReportZip(folder);
}
