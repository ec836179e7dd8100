// The licence-agreement view of the main window: shown in place of the tab panel while
// the licence in force (the program's own text, or a newer one the catalogue announces)
// has not been accepted. Agreeing records the version and the usage-data choice and
// starts a download that waited for the agreement. Every other way out (Cancel, another
// panel taking its place) records nothing: the box may show usage data ticked, but the
// stored choice changes only when the user agrees.
#include "WEJUpdaterWindow.h"

#include <wx/app.h>
#include <wx/checkbox.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include "AccessibleControls.h"
#include "AnalyticsConsent.h"
#include "HardBreakWrapper.h"
#include "UIHelpers.h"
#include "JIVCustomButton.h"
#include "LicenseAgreement.h"
#include "Logger.h"
#include "ProcessRunner.h"
#include "ProgramFolders.h"
#include "TabPanel.h"
#include "UIConstants.h"
#include "UIStyle.h"
#include "VersionCompare.h"
#include "WEJIds.h"
#include "WEJPreferencesPanel.h"
#include "WEJUpdateChecker.h"

namespace {

constexpr int kUsageTextWrapWidth = 526;
constexpr int kUsageTextWidth = 546;
constexpr int kLicenseButtonHeight = 45;

// Only web addresses leave the licence text: no file, mail or program links.
bool IsOpenableLicenseLink(const wxString& url)
{
    const wxString lower = url.Lower();
    return (lower.StartsWith(wxS("http://")) && lower.length() > 7) ||
           (lower.StartsWith(wxS("https://")) && lower.length() > 8);
}

}  // namespace

int UpdaterWindow::ShowEULA()
{
    const wxString& offered = m_checkSession.LastCatalogueRecord().licenseVersion;
    VYX_LOG(Trace) << "Accepted licence: " << m_license.Accepted() << " catalogue's version: " << offered
                   << " VYX_EULA_VERSION: " << kProductRelease;
    return m_license.ToAccept(offered);
}

bool UpdaterWindow::CreateAndShowLicenseView()
{
    if (m_licenseView) {
        m_mainSizer->Detach(m_licenseView);
        m_licenseView->Hide();
        m_licenseView->Destroy();
        m_licenseView = nullptr;
        m_licenseText = nullptr;
        m_usageCheckBox = nullptr;
        m_agreeButton = nullptr;
    }

    m_licenseView = new PlainPanel(m_backgroundPanel, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                   wxTAB_TRAVERSAL | wxBORDER_NONE, wxS("panel"));
    auto* viewSizer = new wxBoxSizer(wxVERTICAL);

    auto* title = new wxStaticText(m_licenseView, wxID_ANY, _("License Agreement"), wxDefaultPosition, wxDefaultSize, 0,
                                   wxS("staticText"));
    title->SetFont(kFont03);
    title->SetForegroundColour(kColourTitleGrey);
    viewSizer->Add(title, 0, wxTOP, 20);

    const wxString path = LicenseTextPath(m_license.Waiting(), m_checkSession.LastCatalogueRecord().licenseVersion);
    VYX_LOG(Trace) << "Eula path : " << path;

    m_licenseText = new wxTextCtrl(m_licenseView, ID_LICENSE_TEXT, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                   wxTE_MULTILINE | wxTE_READONLY | wxTE_RICH | wxTE_AUTO_URL | wxBORDER_NONE,
                                   wxDefaultValidator, wxS("text"));

    bool loaded = false;
    if (wxFileName::FileExists(path)) {
        wxLogNull quiet;  // an unreadable file is reported below, not in a box
        loaded = m_licenseText->LoadFile(path);
    }
    if (!loaded) {
        VYX_LOG(Warning) << "Eula file is not found at " << path;
        m_licenseText->SetValue(_("Error: License file not found!"));
        // Never placed: it would lie over the tab panel.
        m_licenseView->Hide();
        m_licenseView->Destroy();
        m_licenseView = nullptr;
        m_licenseText = nullptr;
        return false;
    }

    m_usageCheckBox = new wxCheckBox(m_licenseView, ID_LICENSE_USAGE_CHECKBOX, wxEmptyString, wxDefaultPosition,
                                     wxDefaultSize, 0, wxDefaultValidator, wxS("check"));
    m_usageCheckBox->SetValue(true);

    auto* usageText = new wxStaticText(m_licenseView, wxID_ANY, wxEmptyString, wxDefaultPosition,
                                       wxSize(kUsageTextWidth, -1), 0, wxS("staticText"));
    HardBreakWrapper wrapper;
    usageText->SetLabel(wrapper.WrapText(usageText,
                                         _("Help Zarnu improve its software. In addition to aggregated installation "
                                           "data, Zarnu will collect anonymous application usage data so that we can "
                                           "improve our products and services."),
                                         kUsageTextWrapWidth));

    m_usageCheckBox->Bind(wxEVT_CHECKBOX, &UpdaterWindow::OnLicenseUsageCheckbox, this);

    // The check box's text is the separate static text beside it: it names the box.
    SetAccessibleLabel(m_usageCheckBox, usageText);

    auto* usageRow = new wxBoxSizer(wxHORIZONTAL);
    usageRow->Add(m_usageCheckBox, 0, 0, 0);
    usageRow->Add(usageText, 0, wxLEFT, 5);

    m_licenseText->SetBackgroundColour(kColourDialogBackground);
    // The view's title names the text for a screen reader.
    SetAccessibleLabel(m_licenseText, title);
    viewSizer->Add(m_licenseText, 1, wxEXPAND | wxTOP, 10);
    viewSizer->AddSpacer(10);
    viewSizer->Add(usageRow, 0, wxEXPAND | wxBOTTOM, 15);

    auto* buttonRow = new wxBoxSizer(wxHORIZONTAL);
    auto* cancel = new JIVCustomButton(m_licenseView, ID_LICENSE_CANCEL, _("Cancel"), wxSize(-1, kLicenseButtonHeight));
    cancel->SetFont(kFont02);
    cancel->SetColours(kColourButtonText, kColourButtonBlue, kColourButtonBlue);
    m_agreeButton =
        new JIVCustomButton(m_licenseView, ID_LICENSE_AGREE, _("Agree & Continue"), wxSize(-1, kLicenseButtonHeight));
    m_agreeButton->SetFont(kFont02);
    m_agreeButton->SetColours(kColourButtonBlue, kColourButtonText, wxNullColour);
    buttonRow->Add(cancel, 1, wxEXPAND | wxRIGHT, 5);
    buttonRow->Add(m_agreeButton, 1, wxEXPAND | wxLEFT, 5);
    viewSizer->Add(buttonRow, 0, wxEXPAND | wxBOTTOM, 20);
    m_licenseView->SetSizer(viewSizer);
    m_licenseView->Layout();

    m_tabPanel->Hide();
    DetachMainContent();
    m_mainSizer->Add(m_licenseView, 1, wxEXPAND | wxLEFT | wxRIGHT, 35);
    m_escapeButton = cancel;
    m_licenseView->Show();
    m_mainSizer->Layout();
    // The focus starts on the text, so that a screen reader reads it first; Tab goes on to
    // the usage check box, Cancel and "Agree & Continue".
    FocusMainContent(m_licenseText);
    return true;
}

void UpdaterWindow::CloseLicenseView()
{
    if (!m_licenseView)
        return;
    DismissLicenseView();  // at idle time: the click that closed it is still being handled
    DetachMainContent();
    m_mainSizer->Add(m_tabPanel, 1, wxEXPAND, 0);
    m_tabPanel->Show();
    m_mainSizer->Layout();
    FocusMainContent(nullptr);
}

void UpdaterWindow::DismissLicenseView()
{
    if (!m_licenseView)
        return;
    m_mainSizer->Detach(m_licenseView);
    wxWindow* view = m_licenseView;
    m_licenseView = nullptr;
    m_licenseText = nullptr;
    m_usageCheckBox = nullptr;
    m_agreeButton = nullptr;
    view->Hide();
    if (wxTheApp)
        wxTheApp->ScheduleForDestruction(view);
    else
        view->Destroy();
}

bool UpdaterWindow::ShowLicenseRefusal()
{
    const CheckSession::CatalogueRecord& record = m_checkSession.LastCatalogueRecord();
    const LicenseAgreementVerdict agreement =
        JudgeLicenseAgreement(m_license.Waiting(), record.licenseVersion, record.licenseRefusal);
    if (agreement.mayAgree)
        return false;
    VYX_LOG(Error) << agreement.why;
    ShowWarningMessageWindow(_("Error"), agreement.why, _("OK"), wxString());
    return true;
}

bool UpdaterWindow::AskForLicenseBeforeDownload(int packageId)
{
    if (!m_license.IsWaiting())
        return false;
    if (ShowLicenseRefusal())
        return true;  // the download waits until a text of that version can be agreed to
    m_pendingDownloadPackageId = packageId;
    if (!CreateAndShowLicenseView())
        ShowWarningMessageWindow(_("Error"), ConnectionErrorMessage(), _("OK"), wxString());
    return true;
}

bool UpdaterWindow::IsFromLicenseView(const wxCommandEvent& event) const
{
    if (!m_licenseView)
        return false;
    auto* source = wxDynamicCast(event.GetEventObject(), wxWindow);
    if (!source)
        return true;  // called directly, as the program's own steps do
    for (wxWindow* window = source; window; window = window->GetParent())
        if (window == m_licenseView)
            return true;
    return false;
}

void UpdaterWindow::OnLicenseUsageCheckbox(wxCommandEvent& event)
{
    // Only shown for now: the choice is stored when the user agrees.
    VYX_LOG(Trace) << "Usage data box " << (event.IsChecked() ? "ticked" : "cleared");
}

void UpdaterWindow::OnLicenseAgree(wxCommandEvent& event)
{
    // One answer per view: a second click queued behind the first finds the view gone.
    if (!IsFromLicenseView(event)) {
        VYX_LOG(Info) << "Licence agreement click ignored: the view has already been answered";
        return;
    }
    // A check that ended while the view was open may have refused the text of that version.
    if (ShowLicenseRefusal()) {
        m_pendingDownloadPackageId = -1;
        CloseLicenseView();
        return;
    }
    const bool usage = m_usageCheckBox ? m_usageCheckBox->GetValue() : true;
    const wxString version = m_license.Agree(m_checkSession.LastCatalogueRecord().licenseVersion, usage);
    if (PreferencesPanel* preferences = GetPreferencesPanel())
        preferences->SetUsageInformation(usage);
    else
        ToggleJIVQormAnalyticsFlag(usage);
    if (PreferencesPanel* preferences = GetPreferencesPanel())
        preferences->SetAcceptedEulaVersion(version);
    VYX_LOG(Info) << "Licence agreement " << version << " accepted";

    CloseLicenseView();

    if (m_pendingDownloadPackageId != -1) {
        const int packageId = m_pendingDownloadPackageId;
        m_pendingDownloadPackageId = -1;
        DownloadUpdate(false, packageId);
    }
}

void UpdaterWindow::OnLicenseCancel(wxCommandEvent& event)
{
    if (!IsFromLicenseView(event))
        return;
    // Nothing is stored: the usage-data choice and the accepted version stay as they were.
    CloseLicenseView();
}

void UpdaterWindow::OnLicenseTextUrl(wxTextUrlEvent& event)
{
    if (!event.GetMouseEvent().LeftDown() || !m_licenseText)
        return;
    const wxString url = m_licenseText->GetRange(event.GetURLStart(), event.GetURLEnd()).Strip(wxString::both);
    if (!IsOpenableLicenseLink(url)) {
        VYX_LOG(Warning) << "Licence text link not opened: " << url;
        return;
    }
    wxBusyCursor busy;
    // The browser route of the other panels: the desktop's browser and the journal, never
    // run as a program.
    VYX_LOG(Info) << "Licence text link: " << url;
    OpenWebAddress(url);
}
