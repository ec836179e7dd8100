#pragma once
// The page of the main window's "user" tab: the cloud account page, a frame for one web
// view panel that fills it. It loads the account page each time its tab becomes current
// (ID_TAB_CHANGED, which then travels on to the main window) or when the window asks for
// it, and the local default page when the window switches the web view on or resets it
// (the window does that whenever another tab becomes current). Every load is queued by
// the web view panel, so no call here blocks.
//
//   auto* account = new UserPanel(tabs);
//   tabs->AddTab(ID_TAB_ACCOUNT, "user", account, _("Account"), wxBOTTOM);
//   account->EnableAndLoadDefaultPage();   // once the web view may be created
//
// User-interface thread only.
#include <wx/panel.h>

class QIVWebViewPanel;

class UserPanel : public wxPanel {
public:
    // Creates the web view panel; nothing is loaded yet.
    explicit UserPanel(wxWindow* parent);
    ~UserPanel() override;

    // Switches the web view on and, only when that created it now, loads the local
    // default page.
    void EnableAndLoadDefaultPage();
    // The local default page.
    void LoadDefaultPage();
    // The account page (the profile when signed in, else the start page).
    void LoadAccountPage();

    QIVWebViewPanel* GetWebViewPanel() const { return m_webViewPanel; }

    void OnTabChanged(wxCommandEvent& event);

private:
    QIVWebViewPanel* m_webViewPanel = nullptr;

    wxDECLARE_EVENT_TABLE();
};
