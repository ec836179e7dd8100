#include "WEJPreferencesPanel.h"

#include <wx/checkbox.h>
#include <wx/filename.h>
#include <wx/hyperlink.h>
#include <wx/intl.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "AnalyticsConsent.h"
#include "CurlCommands.h"
#include "GlobalUtils.h"
#include "Logger.h"
#include "PreferenceFiles.h"
#include "ProcessRunner.h"
#include "UIHelpers.h"
#include "UIStyle.h"
#include "WEJIds.h"
#include "platform/Facts.h"
#include "platform/Journal.h"
#include "platform/Root.h"

namespace {

const wxString kStartAtLogin = wxS("StartAtLogin");
const wxString kLaunchAtLoginAllowed = wxS("pref_launch_login");
const wxString kNotifyAll = wxS("NotifyAll");
const wxString kUsageInformation = wxS("jivQorm");
const wxString kAcceptedEulaVersion = wxS("acceptedEulaVersion");

constexpr int kChoicesBoxHeight = 200;

// Blanks around a value count for nothing, as for the program's other readers of the
// file (GetUpdatePreference), so the page shows at start what it shows after a refresh.
wxString Trimmed(wxString value)
{
    return value.Trim(true).Trim(false);
}

// "1" unless the value is "0".
wxString OnUnlessZero(const wxString& value)
{
    return Trimmed(value) == wxS("0") ? wxS("0") : wxS("1");
}

// "0" unless the value is "1".
wxString OffUnlessOne(const wxString& value)
{
    return Trimmed(value) == wxS("1") ? wxS("1") : wxS("0");
}

// The licence location comes with the update data; only a web address goes to the
// system's default handler, which would start a program for a local path.
bool IsWebLocation(const wxString& url)
{
    const wxString lower = url.Lower();
    return lower.StartsWith(wxS("https://")) || lower.StartsWith(wxS("http://"));
}

// The system's default handler for a document or address. Nothing is opened for real on
// this machine: a successful open is recorded in the journal ("open_document"). Like the
// shell, it fails for a file that does not exist, for a target that is neither a file nor
// a web address, and on a machine without file associations (fact
// "default_handler_available" false).
// A local document goes to the desktop as a file address: a bare path would reach the
// browser as "http:///<path>".
wxString DesktopAddress(const wxString& target)
{
    return IsWebLocation(target) || target.StartsWith(wxS("file:")) ? target : wxFileName::FileNameToURL(target);
}

// The system's default handler for the target (the PDF viewer for the local document);
// recorded in the journal. False when there is none or the local document is missing.
bool OpenWithDefaultHandler(const wxString& target)
{
    if (!platform::FactBool("default_handler_available", true))
        return false;
    if (!IsWebLocation(target) && !wxFileName::FileExists(target))
        return false;
    platform::Journal("open_document", std::string(target.utf8_str()));
    return OpenInDesktopBrowser(DesktopAddress(target));
}

// The default browser; recorded in the journal, as every opened address is.
void OpenInDefaultBrowser(const wxString& target)
{
    OpenWebAddress(DesktopAddress(target));
}

wxStaticText* MakeLabel(wxWindow* parent, wxWindowID id, const wxString& text, const wxFont& font,
                        const wxColour& colour)
{
    auto* label = new wxStaticText(parent, id, text, wxDefaultPosition, wxDefaultSize, 0, wxS("staticText"));
    label->SetFont(font);
    label->SetForegroundColour(colour);
    return label;
}

}  // namespace

wxBEGIN_EVENT_TABLE(PreferencesPanel, wxPanel)
    EVT_CHECKBOX(ID_PREF_START_AT_LOGIN, PreferencesPanel::OnPreferenceChanged_StartAtLogin)
        EVT_CHECKBOX(ID_PREF_SHOW_ADDITIONAL, PreferencesPanel::OnPreferenceChanged_NotifyAll)
            EVT_CHECKBOX(ID_PREF_SEND_USAGE, PreferencesPanel::OnPreferenceChanged_UsageInformation)
                EVT_BUTTON(ID_TAB_CHANGED, PreferencesPanel::OnTabChanged)
                    EVT_HYPERLINK(ID_PREF_LICENSE_LINK, PreferencesPanel::OnLicenseLinkClicked) wxEND_EVENT_TABLE()

                        PreferencesPanel::PreferencesPanel(wxWindow* parent)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE, wxS("panel"))
{
    InitPreferencesFromFile();
    CreateUI();
}

PreferencesPanel::~PreferencesPanel() = default;

wxString PreferencesPanel::Preference(const wxString& key) const
{
    const auto found = m_preferences.find(key);
    return found == m_preferences.end() ? wxString() : found->second;
}

void PreferencesPanel::InitPreferencesFromFile()
{
    VYX_LOG(Info) << "Retrieving preferences from file.";
    m_preferences = GetAllUpdatePreferences();
    m_preferences[kStartAtLogin] = OnUnlessZero(Preference(kStartAtLogin));
    m_preferences[kNotifyAll] = OffUnlessOne(Preference(kNotifyAll));
    m_preferences[kLaunchAtLoginAllowed] = OnUnlessZero(Preference(kLaunchAtLoginAllowed));
    SyncUsageInformationFromAnalytics();
}

void PreferencesPanel::SyncUsageInformationFromAnalytics()
{
    m_preferences[kUsageInformation] = IsQormAnalyticsFlagEnabled() ? wxS("1") : wxS("0");
}

void PreferencesPanel::CreateUI()
{
    auto* mainSizer = new wxBoxSizer(wxVERTICAL);
    mainSizer->AddSpacer(15);

    wxStaticText* title = MakeLabel(this, wxID_ANY, _("Preferences"), kFont03, kColourTitleGrey);
    mainSizer->Add(title, 0, wxLEFT, 10);

    auto* choices = new wxScrolledWindow(this, wxID_ANY, wxDefaultPosition, wxSize(-1, 95),
                                         wxVSCROLL | wxHSCROLL | wxBORDER_SIMPLE, wxS("panel"));
    choices->SetScrollRate(5, 5);
    auto* choicesSizer = new wxBoxSizer(wxVERTICAL);
    auto makeCheckBox = [&](wxWindowID id, const wxString& label) {
        auto* box =
            new wxCheckBox(choices, id, label, wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, wxS("check"));
        box->SetFont(kFont21);
        choicesSizer->Add(box, 0, wxTOP | wxLEFT, 10);
        return box;
    };
    m_launchAtLoginCheckBox = makeCheckBox(ID_PREF_START_AT_LOGIN, _("Launch at login"));
    wxCheckBox* showAdditional = makeCheckBox(ID_PREF_SHOW_ADDITIONAL, _("Show additional features"));
    m_usageCheckBox = makeCheckBox(ID_PREF_SEND_USAGE, _("Help Zarnu improve its software"));
    choices->SetSizer(choicesSizer);
    choices->SetBackgroundColour(kColourButtonText);
    // The box keeps this height in the page; its content scrolls when it needs more.
    choices->SetSize(wxSize(choices->GetSize().GetWidth(), kChoicesBoxHeight));
    choices->SetMinSize(wxSize(-1, kChoicesBoxHeight));
    mainSizer->Add(choices, 0, wxEXPAND | wxALL, 10);
    m_saveFailedText = MakeLabel(this, wxID_ANY,
                                 _("Your change could not be saved. Please check that there is free disk space and "
                                   "try again."),
                                 kFont15, kColourText);
    m_saveFailedText->SetForegroundColour(wxColour(0xC0, 0x1C, 0x28));
    mainSizer->Add(m_saveFailedText, 0, wxLEFT | wxRIGHT, 10);
    m_saveFailedText->Hide();
    mainSizer->AddSpacer(5);

    wxStaticText* about = MakeLabel(this, wxID_ANY, _("About"), kFont03, kColourTitleGrey);
    mainSizer->Add(about, 0, wxTOP | wxLEFT, 10);

    wxStaticText* version =
        MakeLabel(this, ID_PREF_VERSION_TEXT, _("Version") + wxS(": ") + kProductVersion, kFont15, kColourText);
    mainSizer->Add(version, 0, wxLEFT, 20);

    wxStaticText* legal = MakeLabel(this, wxID_ANY,
                                    _("Copyright 2011-2024 Zarnu Corporation.\n"
                                      "All rights reserved.\n"
                                      "Zarnu and the Zarnu logo are trademarks of Zarnu Corporation."),
                                    kFont15, kColourText);
    mainSizer->Add(legal, 0, wxLEFT, 20);

    mainSizer->AddStretchSpacer(1);

    // No context menu: the page decides what a click opens (OnLicenseLinkClicked).
    m_licenseLink =
        new wxHyperlinkCtrl(this, ID_PREF_LICENSE_LINK, _("Open Source Software License Agreement"), wxString(),
                            wxDefaultPosition, wxDefaultSize, wxHL_ALIGN_LEFT | wxBORDER_NONE, wxS("hyperlink"));
    wxFont linkFont(kFont05.Get());
    linkFont.SetUnderlined(true);
    m_licenseLink->SetFont(linkFont);
    // The stretch spacer above keeps it at the bottom (a vertical sizer takes no vertical
    // alignment flag).
    mainSizer->Add(m_licenseLink, 0, wxLEFT | wxBOTTOM, 10);
    m_licenseLink->Hide();

    SetSizer(mainSizer);
    Hide();

    showAdditional->SetValue(Preference(kNotifyAll) == wxS("1"));
    UpdateUsageInformationCheckBox();
    UpdateStartAtLoginCheckBox();
}

void PreferencesPanel::UpdateUsageInformationCheckBox()
{
    if (IsQormAppInstalled()) {
        m_usageCheckBox->SetValue(Preference(kUsageInformation) == wxS("1"));
        m_usageCheckBox->Enable(true);
    } else {
        m_usageCheckBox->Enable(false);
    }
}

void PreferencesPanel::UpdateStartAtLoginCheckBox()
{
    m_launchAtLoginCheckBox->SetValue(Preference(kStartAtLogin) != wxS("0"));
    m_launchAtLoginCheckBox->Enable(Preference(kLaunchAtLoginAllowed) != wxS("0"));
}

std::map<wxString, wxString> PreferencesPanel::GetPreferences()
{
    m_preferences[kAcceptedEulaVersion] = GetUpdatePreference(kAcceptedEulaVersion);
    return m_preferences;
}

void PreferencesPanel::SetUsageInformation(bool on)
{
    m_preferences[kUsageInformation] = on ? wxS("1") : wxS("0");
    m_usageCheckBox->SetValue(on);
    ToggleJIVQormAnalyticsFlag(on);
}

void PreferencesPanel::SetAcceptedEulaVersion(const wxString& version)
{
    m_preferences[kAcceptedEulaVersion] = version;
    SetUpdatePreferences(kAcceptedEulaVersion, version);
}

void PreferencesPanel::ShowOpenSourceLicenseLink()
{
    m_licenseLink->SetURL(OpenSourceLicenseLink(wxString()));
    m_licenseLink->Show();
    Layout();
}

void PreferencesPanel::ApplyUsageInformationAfterInstall(bool useGivenValue, bool value)
{
    if (!IsQormAppInstalled()) {
        m_usageCheckBox->Enable(false);
        return;
    }
    const bool choice = useGivenValue ? value : m_usageCheckBox->GetValue();
    m_preferences[kUsageInformation] = choice ? wxS("1") : wxS("0");
    m_usageCheckBox->SetValue(choice);
    ToggleJIVQormAnalyticsFlag(choice);
    m_usageCheckBox->Enable(true);
}

wxString PreferencesPanel::GetLocalLicenseDocumentPath()
{
    return GetExecutableFolder() +
           platform::NativePath(wxS("updater_lib\\Common\\OpenSourceLicense\\opensourcelicense_win.pdf"));
}

void PreferencesPanel::OnPreferenceChanged_StartAtLogin(wxCommandEvent& WXUNUSED(event))
{
    // The map, not the box, says what the click changes.
    const wxString taskName = wxS("\"") + kProductName + wxS("\"");
    wxString command;
    if (Preference(kStartAtLogin) != wxS("0")) {
        m_preferences[kStartAtLogin] = wxS("0");
        command = wxS("SCHTASKS /Change /DISABLE /TN ") + taskName;
        VYX_LOG(Info) << "Will disable scheduled task: " << command;
    } else {
        m_preferences[kStartAtLogin] = wxS("1");
        command = wxS("SCHTASKS /Change /ENABLE /TN ") + taskName;
        VYX_LOG(Info) << "Will enable scheduled task: " << command;
    }
    // Synchronous and hidden; the output is drained unread and the exit code not used:
    // the choice is stored whatever the task command did.
    ExecuteWinCommandAndGetExitCode(command);
    const wxString wanted = m_preferences[kStartAtLogin];
    StorePreference(kStartAtLogin, wanted, wanted == wxS("0") ? wxS("1") : wxS("0"), m_launchAtLoginCheckBox);
}

void PreferencesPanel::OnPreferenceChanged_NotifyAll(wxCommandEvent& event)
{
    const wxString earlier = Preference(kNotifyAll);
    m_preferences[kNotifyAll] = earlier != wxS("0") ? wxS("0") : wxS("1");
    StorePreference(kNotifyAll, m_preferences[kNotifyAll], earlier, wxDynamicCast(event.GetEventObject(), wxCheckBox));
}

bool PreferencesPanel::StorePreference(const wxString& key, const wxString& value, const wxString& earlier,
                                       wxCheckBox* box)
{
    const bool saved = SetUpdatePreferences(key, value);
    if (!saved) {
        VYX_LOG(Error) << "The preference " << key << " could not be saved; it stays " << earlier;
        m_preferences[key] = earlier;
        if (box)
            box->SetValue(earlier == wxS("1"));
    }
    if (m_saveFailedText && m_saveFailedText->IsShown() == saved) {
        m_saveFailedText->Show(!saved);
        Layout();
    }
    return saved;
}

void PreferencesPanel::OnPreferenceChanged_UsageInformation(wxCommandEvent& WXUNUSED(event))
{
    const bool on = Preference(kUsageInformation) != wxS("1");
    m_preferences[kUsageInformation] = on ? wxS("1") : wxS("0");
    ToggleJIVQormAnalyticsFlag(on);
}

void PreferencesPanel::OnTabChanged(wxCommandEvent& event)
{
    if (event.GetInt() == ID_TAB_SETTINGS) {
        SyncUsageInformationFromAnalytics();
        UpdateUsageInformationCheckBox();
        m_preferences[kStartAtLogin] = OnUnlessZero(GetUpdatePreference(kStartAtLogin));
        m_preferences[kLaunchAtLoginAllowed] = OnUnlessZero(GetUpdatePreference(kLaunchAtLoginAllowed));
        UpdateStartAtLoginCheckBox();
    }
    event.Skip();
}

void PreferencesPanel::OnLicenseLinkClicked(wxHyperlinkEvent& event)
{
    const wxString url = event.GetURL();
    wxString target = url;
    if (url.empty() || !IsWebLocation(url) || !IsUrlReachable(url))
        target = GetLocalLicenseDocumentPath();

    if (!OpenWithDefaultHandler(target))
        OpenInDefaultBrowser(target);

    wxArrayString events;
    events.Add(target);
    ReportRUZButtonAction(wxS("Hyperlink"), events);
    // Not skipped: the link control would open its own browser as well.
}
