#pragma once
// "Problem Details": the report XML as it will be sent (without the user data, which is
// added only when sending), and "Save crash report to a file" for a zip of the report in a
// folder of the user's choice.
#include <wx/dialog.h>

class CrashReportDetails : public wxDialog {
public:
    CrashReportDetails(wxWindow* parent, const wxString& dumpFilePath);
    ~CrashReportDetails() override;

private:
    void Initialize();
    void OnSaveReport(wxCommandEvent& event);

    wxString m_dumpFilePath;
};
