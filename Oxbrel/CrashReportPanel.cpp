/*
 * Builds the report panel and drives the send. OK either starts an upload under a pulsing progress
 * dialog or goes straight to CloseApp, which may relaunch the crashed program and then closes the
 * frame from the event loop. The uploader's completion callback, the progress dialog's Cancel or
 * close, and a one-shot timer share m_uploadEnded and m_closing. Whichever arrives first decides
 * what happens, and CloseNow runs CloseApp at most once. The uploader is a singleton that is given
 * the typed texts before its thread starts.
 */
#include "CrashReportPanel.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/hyperlink.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/progdlg.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include "CrashReportDetails.h"
#include "LaunchArguments.h"
#include "Logo.h"
#include "OxbrelDataSource/ApplicationData.h"
#include "OxbrelSettings.h"
#include "Relaunch.h"
#include "ScreenReaderNames.h"
#include "ReportUploader.h"
#include "Theme.h"
#include "platform/Journal.h"

namespace {

// Flags shared by the right column's items: no stretch, a 5-pixel border on all sides, and full
// width.
wxSizerFlags Item()
{
    return wxSizerFlags(0).Border(wxALL, 5).Expand();
}

// How long the progress dialog tells that the report arrived, or that it did not, before
// the program closes (the second takes longer to read).
constexpr int kSentConfirmationMs = 1500;
constexpr int kNotSentNoticeMs = 4000;

}  // namespace

CrashReportPanel::CrashReportPanel(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style,
                                   const wxString& name)
    : wxPanel(parent, id, pos, size, style, name)
{
}

void CrashReportPanel::Initialize()
{
    const wxString& applicationPath = GetLaunchArguments().applicationPath;
    wxString title;
    // The title is looked up in the application data by the crashed program's path; it names the
    // program in the apology and in the frame title.
    ApplicationData::GetInstance().GetTitle(applicationPath, title);

    auto* top = new wxBoxSizer(wxHORIZONTAL);

    auto* left = new wxBoxSizer(wxVERTICAL);
    left->AddSpacer(20);
    left->Add(new wxStaticBitmap(this, wxID_ANY, wxBitmap(oxbrel::LogoImage())), 0, 0, 0);
    top->Add(left, 0, wxALL | wxEXPAND, 5);

    auto* right = new wxBoxSizer(wxVERTICAL);
    right->AddSpacer(10);
    auto* headline = new wxStaticText(this, wxID_ANY, _("Well... this is awkward."));
    headline->SetFont(*Theme::GetInstance().GetFont());
    right->Add(headline, Item());
    right->Add(new wxStaticLine(this, wxID_ANY), Item());
    right->Add(new wxStaticText(this, wxID_ANY,
                                wxString::Format(_("%s has experienced a problem and needs to close."), title) + "\n" +
                                    _("We're terribly sorry.\n\nPlease help us improve our software by sending the "
                                      "problem report to Zarnu.\nWe will treat the contents of this report as "
                                      "confidential and anonymous.")),
               Item());

    auto* consent = new wxBoxSizer(wxHORIZONTAL);
    m_sendReportCheckBox = new wxCheckBox(this, wxID_ANY, _("Send Report to Zarnu"));
    // Sending is preselected; unchecking the box makes OK close, and perhaps relaunch, without
    // uploading.
    m_sendReportCheckBox->SetValue(true);
    consent->Add(m_sendReportCheckBox, Item());
    auto* whatsInIt = new wxButton(this, wxID_ANY, _("What's in it"));
    consent->Add(whatsInIt, 0, 0, 0);
    whatsInIt->Bind(wxEVT_BUTTON, &CrashReportPanel::OnWhatsInIt, this);
    right->Add(consent, Item());

    right->Add(new wxStaticLine(this, wxID_ANY), Item());
    const wxString descriptionLabel =
        _("Enter a description of what you were doing when the problem occurred. (optional)");
    right->Add(new wxStaticText(this, wxID_ANY, descriptionLabel), Item());
    m_descriptionText =
        new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(200, 100), wxTE_MULTILINE);
    right->Add(m_descriptionText, Item());
    const wxString emailLabel = _("Email: (optional)");
    right->Add(new wxStaticText(this, wxID_ANY, emailLabel), Item());
    // Return in the address field acts as OK, the way the user finishes the form.
    m_emailText = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxTE_PROCESS_ENTER);
    right->Add(m_emailText, Item());
    // Screen readers call the fields by the labels above them.
    NameForScreenReaders(m_descriptionText, descriptionLabel);
    NameForScreenReaders(m_emailText, emailLabel);
    right->Add(new wxStaticLine(this, wxID_ANY), Item());

    auto* buttons = new wxStdDialogButtonSizer();
    auto* privacy =
        new wxHyperlinkCtrl(this, wxID_ANY, _("Privacy Policy"), oxbrel::PrivacyStatementUrl(oxbrel::GetSettings()),
                            wxDefaultPosition, wxDefaultSize, wxNO_BORDER | wxHL_CONTEXTMENU | wxHL_ALIGN_LEFT);
    privacy->Bind(wxEVT_HYPERLINK, &CrashReportPanel::OnPrivacyLink, this);
    buttons->Add(privacy, 0, 0, 0);
    // The label reads Relaunch when the application data marks this program for relaunch, which is
    // what CloseApp then does.
    auto* ok = new wxButton(this, wxID_OK,
                            ApplicationData::GetInstance().IsRelaunch(applicationPath) ? _("Relaunch") : _("OK"));
    auto* cancel = new wxButton(this, wxID_CANCEL, _("Cancel"));
    buttons->AddButton(ok);
    buttons->AddButton(cancel);
    buttons->Realize();
    right->Add(buttons, Item());
    ok->Bind(wxEVT_BUTTON, &CrashReportPanel::OnOkButton, this);
    // Enter in the e-mail field runs the same handler as OK, so it also honours the consent box.
    m_emailText->Bind(wxEVT_TEXT_ENTER, &CrashReportPanel::OnOkButton, this);
    cancel->Bind(wxEVT_BUTTON, &CrashReportPanel::OnCancelButton, this);

    top->Add(right, 1, wxALL | wxEXPAND, 5);

    SetSizer(top);
    SetBackgroundColour(*Theme::GetInstance().GetColor());
    Layout();
    // The frame title is set through the top-level parent, after layout.
    if (wxWindow* frame = wxGetTopLevelParent(this))
        frame->SetLabel(wxString::Format(_("%s Problem Report"), title));
}

void CrashReportPanel::OnOkButton(wxCommandEvent&)
{
    if (m_sendReportCheckBox->GetValue())
        SendReportWithProgress();
    else
        CloseApp();
}

void CrashReportPanel::OnWhatsInIt(wxCommandEvent&)
{
    CrashReportDetails details(this, GetLaunchArguments().dumpFilePath);
    details.ShowModal();
}

void CrashReportPanel::OnCancelButton(wxCommandEvent&)
{
    // Cancel closes the frame directly rather than through CloseApp, so nothing is sent and
    // nothing is relaunched.
    GetParent()->Close(true);
}

void CrashReportPanel::OnPrivacyLink(wxHyperlinkEvent& event)
{
    // Recorded in the journal, and opened in the desktop's browser.
    platform::Journal("open_url", std::string(event.GetURL().utf8_str()));
    wxLogNull noLog;  // a desktop without a browser must not open an error box
    wxLaunchDefaultBrowser(event.GetURL(), wxBROWSER_NOBUSYCURSOR);
}

void CrashReportPanel::SendReportWithProgress()
{
    static const wxString sending = _("Sending crash report...");
    // The range of 100 matters only for the final Update at range minus one; until then the bar
    // just pulses.
    m_progressDialog =
        new wxProgressDialog(sending, sending, 100, this, wxPD_APP_MODAL | wxPD_AUTO_HIDE | wxPD_CAN_ABORT);
    // The dialog's own handlers run too (they disable its Cancel button).
    m_progressDialog->Bind(
        wxEVT_BUTTON,
        [this](wxCommandEvent& event) {
            event.Skip();
            OnCancelSending();
        },
        wxID_CANCEL);
    m_progressDialog->Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& event) {
        event.Skip();
        OnCancelSending();
    });
    m_progressDialog->Pulse(wxEmptyString);
    SendReport();
}

void CrashReportPanel::OnCancelSending()
{
    // Before the upload ends, Cancel only asks the uploader to stop and the closing follows from
    // OnReportUploaded; after it ends, the closing message is already up, so Cancel skips the
    // timer's wait.
    if (m_uploadEnded)
        CloseNow();  // the closing message needs no more reading
    else
        ReportUploader::GetInstance().CancelUpload();  // its completion follows at once
}

void CrashReportPanel::SendReport()
{
    ReportUploader& uploader = ReportUploader::GetInstance();
    uploader.Init(m_descriptionText->GetValue(), m_emailText->GetValue());
    uploader.StartUploadThread();
    uploader.SetOnCompleted([this] { OnReportUploaded(); });
}

void CrashReportPanel::OnReportUploaded()
{
    m_uploadEnded = true;
    // No dialog means SendReport ran without SendReportWithProgress, so there is nothing to show
    // and the program closes straight away.
    if (!m_progressDialog) {
        CloseApp();
        return;
    }
    const bool sent = ReportUploader::GetInstance().WasReportSent();
    // After a Cancel the dialog takes no new message until it is resumed.
    m_progressDialog->Resume();
    // Short of the maximum: the dialog hides itself when it reaches it.
    m_progressDialog->Update(m_progressDialog->GetRange() - 1,
                             sent ? _("The problem report was sent. Thank you.")
                                  : _("The problem report was not sent. It is kept on this computer."));
    // The timer only calls CloseNow, so an expiry after Cancel has already closed does nothing
    // more.
    m_closeTimer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { CloseNow(); });
    // When m_closing is already set, Cancel or the dialog's close has run CloseNow and no timer
    // starts. Otherwise a sent report closes after 1500 ms and an unsent one after 4000 ms.
    if (!m_closing)
        m_closeTimer.StartOnce(sent ? kSentConfirmationMs : kNotSentNoticeMs);
}

void CrashReportPanel::CloseNow()
{
    // The timer and the dialog's Cancel can both arrive; only the first one closes.
    if (m_closing)
        return;
    m_closing = true;
    // Stopping the timer keeps a pending expiry from calling back after an earlier close.
    m_closeTimer.Stop();
    CloseApp();
}

void CrashReportPanel::CloseApp()
{
    const wxString& applicationPath = GetLaunchArguments().applicationPath;
    const ApplicationData& applications = ApplicationData::GetInstance();
    // The relaunch happens before the frame closes, with the parameters stored for this program
    // path.
    if (applications.IsRelaunch(applicationPath)) {
        wxString parameters;
        applications.GetRelaunchParams(applicationPath, parameters);
        RelaunchApplication(applicationPath, parameters);
    }
    wxWindow* frame = GetParent();
    // CallAfter defers the close until the current button, timer or dialog handler has returned.
    CallAfter([frame] { frame->Close(true); });
}
