#pragma once
// The report panel of the sender's window.
//
// For now it holds the least that start-up needs: the message naming the crashed program,
// the affirmative button ("OK", or "Relaunch" when the program's entry asks for a relaunch)
// and "Cancel", and the window title. Consent box, description and e-mail fields, details
// dialog and the upload come with the report window, report files and upload; until then
// SendReport has nothing to send and goes straight to CloseApp.
#include <wx/panel.h>

class CrashReportPanel : public wxPanel {
public:
    CrashReportPanel(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style,
                     const wxString& name);

    // Builds the controls and sets the frame's title. Called once, by the frame.
    void Initialize();
    // Starts sending the report; in silent mode called from the frame's construction.
    void SendReport();
    // Ends the program: a deferred, forced close of the frame.
    void CloseApp();

private:
    void OnOkButton(wxCommandEvent& event);
    void OnCancelButton(wxCommandEvent& event);
};
