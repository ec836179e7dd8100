#pragma once
// The report panel of the sender's window: the apology naming the crashed program, the
// consent box "Send Report to Zarnu" with "What's in it", the description and e-mail
// fields, the privacy link, and "OK" (or "Relaunch") and "Cancel".
#include <wx/panel.h>
#include <wx/timer.h>

class wxCheckBox;
class wxHyperlinkEvent;
class wxProgressDialog;
class wxTextCtrl;

class CrashReportPanel : public wxPanel {
public:
    CrashReportPanel(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style,
                     const wxString& name);

    // Builds the controls, binds the buttons, applies the theme and sets the frame's title.
    // Called once, by the frame.
    void Initialize();
    // Shows the pulsing "Sending crash report..." dialog (application-modal, so the panel's
    // buttons stay blocked), then sends.
    void SendReportWithProgress();
    // Hands the typed texts to the uploader, connects and starts the upload thread; its end
    // runs CloseApp. In silent mode called from the frame's construction.
    void SendReport();
    // Relaunches the crashed program when its entry asks for it, then closes the frame
    // (deferred), which ends the program.
    void CloseApp();

private:
    void OnOkButton(wxCommandEvent& event);
    void OnWhatsInIt(wxCommandEvent& event);
    void OnCancelButton(wxCommandEvent& event);
    void OnPrivacyLink(wxHyperlinkEvent& event);
    // The end of the upload: with the progress dialog up, the dialog says for a moment
    // whether the report reached the server before the program closes; without it (silent
    // mode) the program closes at once.
    void OnReportUploaded();
    // The progress dialog's Cancel (or its closing): ends a send under way; once the
    // closing message shows, closes at once.
    void OnCancelSending();
    // CloseApp, once.
    void CloseNow();

    wxCheckBox* m_sendReportCheckBox = nullptr;
    wxTextCtrl* m_descriptionText = nullptr;
    wxTextCtrl* m_emailText = nullptr;
    wxProgressDialog* m_progressDialog = nullptr;
    wxTimer m_closeTimer;  // closes the program after the closing message
    bool m_uploadEnded = false;
    bool m_closing = false;
};
