#pragma once
// The page of the main window's "settings" tab: three choices (launch at login, show
// additional features, help improve the software), the "About" block with the version and
// the legal notice, and the link to the open-source licence document.
//
// The page keeps its own copy of the preference file as a map (plus "jivQorm", the usage
// choice, whose stored form is the analytics consent file, never the preference file).
// A change is written back at once: "StartAtLogin" and "NotifyAll" to the preference
// file (launch at login also switches the scheduled task on or off), the usage choice to
// the consent file. When its tab becomes current (ID_TAB_CHANGED) the page reads the
// launch and usage choices again, so changes made meanwhile by other programs show; the
// event then travels on to the main window.
//
//   auto* page = new PreferencesPanel(tabs);   // starts hidden
//   tabs->AddTab(ID_TAB_SETTINGS, "settings", page, _("Settings"), wxTOP);
//
// User-interface thread only.
#include <map>

#include <wx/panel.h>
#include <wx/string.h>

class wxCheckBox;
class wxStaticText;
class wxHyperlinkCtrl;
class wxHyperlinkEvent;

class PreferencesPanel : public wxPanel {
public:
    explicit PreferencesPanel(wxWindow* parent);
    ~PreferencesPanel() override;

    // Replaces the map by the preference file, normalised: StartAtLogin and
    // pref_launch_login "1" unless "0", NotifyAll "0" unless "1"; then the usage choice
    // from the consent file.
    void InitPreferencesFromFile();
    // jivQorm = "1" when the consent file says enabled, else "0".
    void SyncUsageInformationFromAnalytics();
    // With the analytics companion installed: ticked as jivQorm says, enabled; without it
    // only disabled.
    void UpdateUsageInformationCheckBox();
    // Ticked unless StartAtLogin is "0"; enabled unless pref_launch_login is "0".
    void UpdateStartAtLoginCheckBox();

    // A copy of the map, with acceptedEulaVersion read again from the preference file.
    std::map<wxString, wxString> GetPreferences();
    // The page's note that the last change of a preference could not be saved; hidden
    // otherwise.
    wxStaticText* GetSaveFailedText() const { return m_saveFailedText; }
    // Sets the usage choice from the licence-agreement view: map, box and consent file.
    void SetUsageInformation(bool on);
    // Stores the accepted licence-agreement version in the map and the preference file.
    void SetAcceptedEulaVersion(const wxString& version);
    // Gives the licence link the location that came with the update data and shows it.
    void ShowOpenSourceLicenseLink();
    // After installations: with the analytics companion installed, applies the given
    // choice (useGivenValue) or the box's current state to the map, the box and the
    // consent file and enables the box; without it only disables the box.
    void ApplyUsageInformationAfterInstall(bool useGivenValue, bool value);

    // The local licence document: <executable folder>/updater_lib/Common/OpenSourceLicense/
    // opensourcelicense_win.pdf.
    static wxString GetLocalLicenseDocumentPath();

    void OnPreferenceChanged_StartAtLogin(wxCommandEvent& event);
    void OnPreferenceChanged_NotifyAll(wxCommandEvent& event);
    void OnPreferenceChanged_UsageInformation(wxCommandEvent& event);
    void OnTabChanged(wxCommandEvent& event);
    void OnLicenseLinkClicked(wxHyperlinkEvent& event);

private:
    void CreateUI();
    // The map's value of a key; empty when the key is missing (never adds one).
    wxString Preference(const wxString& key) const;

    // Stores a changed preference; when it cannot be stored, the map keeps the earlier
    // value, the box shows it again and the page says that the change was not saved.
    bool StorePreference(const wxString& key, const wxString& value, const wxString& earlier, wxCheckBox* box);

    wxCheckBox* m_launchAtLoginCheckBox = nullptr;
    wxCheckBox* m_usageCheckBox = nullptr;
    wxStaticText* m_saveFailedText = nullptr;  // shown while the last change could not be saved
    wxHyperlinkCtrl* m_licenseLink = nullptr;
    std::map<wxString, wxString> m_preferences;

    wxDECLARE_EVENT_TABLE();
};
