#pragma once
// The main window's content: a 48-pixel bar of icon tabs on the left (logo and top tabs,
// a stretch, bottom tabs) and the page of the selected tab to its right.
//
// Pages are children of the TabPanel. SelectTab shows the tab's page alone in the page
// area and queues a wxEVT_BUTTON with id ID_TAB_CHANGED and the new tab id as its int to
// that page; the event travels up from the page through the TabPanel to the main window.
// A click on a tab selects it; the click itself goes no further.
//
//   auto* tabs = new TabPanel(window, window);
//   tabs->AddTab(ID_TAB_APPS, "apps_list", new AppsPage(tabs), _("Apps"), wxTOP);
//   tabs->SelectTab(ID_TAB_APPS);
//
// A page may also be given as a function that makes it: the page is then made the first
// time its tab is selected or GetPage asks for it, so a page nobody looks at costs
// nothing at start-up.
//
// Ids that were never added are ignored. User-interface thread only.
#include <functional>
#include <map>

#include <wx/panel.h>

class UpdaterWindow;
class WEJTabMenuButton;
class wxBoxSizer;

class TabPanel : public wxPanel {
public:
    // owner: the main window that creates the panel (kept for it, not used here).
    TabPanel(wxWindow* parent, UpdaterWindow* owner);
    ~TabPanel() override;

    // position wxBOTTOM puts the tab into the bottom group, anything else (wxTOP) into
    // the top group; each group keeps the order of adding. The page is hidden until its
    // tab is selected.
    void AddTab(int tabId, const wxString& tabName, wxWindow* page, const wxString& toolTip, int position);
    // The page is made by makePage (with this panel as its parent) when it is first needed.
    void AddTab(int tabId, const wxString& tabName, std::function<wxWindow*(TabPanel*)> makePage,
                const wxString& toolTip, int position);
    // Nothing happens for the current tab or an unknown id.
    void SelectTab(int tabId);
    // -1 before the first selection.
    int GetSelectedTab() const { return m_selectedTab; }
    // Null for an id that was never added; makes a page that was not made yet.
    wxWindow* GetPage(int tabId);
    // True when the tab's page exists (false for an unknown id).
    bool HasPage(int tabId) const;
    // These act on the tab's button only (never on its page), then lay the bar out.
    void EnableTab(int tabId, bool enable);
    void ShowTab(int tabId, bool show);
    void SetTabHasUpdates(int tabId, bool hasUpdates);
    // How often these laid the bar out: a caller that restyles a tab once per product
    // multiplies it.
    size_t BarLayouts() const { return m_barLayouts; }

    // The tab's button, null for an unknown id.
    WEJTabMenuButton* GetTabButton(int tabId) const;
    wxPanel* GetBar() const { return m_bar; }
    UpdaterWindow* GetOwner() const { return m_owner; }

    void OnTabButton(wxCommandEvent& event);

private:
    void CreateUI();
    void AddTabButton(int tabId, const wxString& tabName, const wxString& toolTip, int position);
    void LayOutBar();

    UpdaterWindow* m_owner;
    wxPanel* m_bar = nullptr;
    wxBoxSizer* m_mainSizer = nullptr;
    wxBoxSizer* m_topGroup = nullptr;
    wxBoxSizer* m_bottomGroup = nullptr;
    wxBoxSizer* m_pageArea = nullptr;
    std::map<int, wxWindow*> m_pages;
    std::map<int, std::function<wxWindow*(TabPanel*)>> m_pageMakers;  // pages not made yet
    std::map<int, WEJTabMenuButton*> m_buttons;
    int m_selectedTab = -1;
    size_t m_barLayouts = 0;
};
