#include "TabPanel.h"

#include <wx/sizer.h>
#include <wx/statbmp.h>

#include "UIHelpers.h"
#include "WEJIds.h"
#include "WEJTabMenuButton.h"

namespace {
constexpr int kBarWidth = 48;
const wxSize kTabSize(48, 48);
}  // namespace

TabPanel::TabPanel(wxWindow* parent, UpdaterWindow* owner)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE, wxS("panel")),
      m_owner(owner)
{
    CreateUI();
}

TabPanel::~TabPanel() = default;

void TabPanel::CreateUI()
{
    m_mainSizer = new wxBoxSizer(wxHORIZONTAL);

    m_bar = new PlainPanel(this, wxID_ANY, wxDefaultPosition, wxSize(kBarWidth, -1), wxTAB_TRAVERSAL | wxBORDER_NONE,
                           wxS("panel"));
    m_bar->SetBackgroundColour(kColourTabBackground);

    auto* barSizer = new wxBoxSizer(wxVERTICAL);
    m_topGroup = new wxBoxSizer(wxVERTICAL);
    m_bottomGroup = new wxBoxSizer(wxVERTICAL);
    barSizer->Add(m_topGroup, 0, 0, 0);
    barSizer->AddStretchSpacer(1);
    barSizer->Add(m_bottomGroup, 0, 0, 0);

    auto* logo = new wxStaticBitmap(m_bar, wxID_ANY, LoadImageBitmap(wxS("i_zarnu.png")), wxDefaultPosition,
                                    wxDefaultSize, 0, wxS("staticBitmap"));
    // Expanded items are centred already; the library rejects alignment flags together
    // with wxEXPAND.
    m_topGroup->Add(logo, 0, wxEXPAND, 0);
    m_bar->SetSizer(barSizer);

    m_pageArea = new wxBoxSizer(wxVERTICAL);
    m_mainSizer->Add(m_bar, 0, wxEXPAND, 0);
    m_mainSizer->Add(m_pageArea, 1, wxEXPAND, 0);
    SetSizer(m_mainSizer);
}

void TabPanel::AddTab(int tabId, const wxString& tabName, wxWindow* page, const wxString& toolTip, int position)
{
    AddTabButton(tabId, tabName, toolTip, position);
    if (page)
        page->Hide();
    m_pages[tabId] = page;
    m_pageMakers.erase(tabId);
}

void TabPanel::AddTab(int tabId, const wxString& tabName, std::function<wxWindow*(TabPanel*)> makePage,
                      const wxString& toolTip, int position)
{
    AddTabButton(tabId, tabName, toolTip, position);
    m_pages.erase(tabId);
    m_pageMakers[tabId] = std::move(makePage);
}

void TabPanel::AddTabButton(int tabId, const wxString& tabName, const wxString& toolTip, int position)
{
    auto* button = new WEJTabMenuButton(m_bar, tabId, tabName, kTabSize);
    button->SetToolTip(toolTip);
    button->Bind(wxEVT_BUTTON, &TabPanel::OnTabButton, this);
    wxBoxSizer* group = position == wxBOTTOM ? m_bottomGroup : m_topGroup;
    group->Add(button, 0, wxEXPAND, 0);
    m_mainSizer->Layout();
    m_buttons[tabId] = button;
}

void TabPanel::SelectTab(int tabId)
{
    wxWindow* page = GetPage(tabId);
    if (!page || tabId == m_selectedTab)
        return;

    if (WEJTabMenuButton* previous = GetTabButton(m_selectedTab))
        previous->SetUnselected();
    if (WEJTabMenuButton* current = GetTabButton(tabId))
        current->SetSelected();
    if (wxWindow* previousPage = GetPage(m_selectedTab))
        previousPage->Hide();

    m_selectedTab = tabId;

    m_pageArea->Clear(false);  // the pages stay alive
    m_pageArea->Add(page, 1, wxEXPAND, 0);
    page->Show();
    // The whole panel, not the page area alone: a page area that was empty at the last
    // layout never got a place, and its first page would sit at (0, 0) with no size.
    Layout();

    // Queued, so the page hears of it after the click handler has returned.
    wxCommandEvent changed(wxEVT_BUTTON, ID_TAB_CHANGED);
    changed.SetInt(tabId);
    wxPostEvent(page, changed);
}

wxWindow* TabPanel::GetPage(int tabId)
{
    const auto found = m_pages.find(tabId);
    if (found != m_pages.end())
        return found->second;
    const auto maker = m_pageMakers.find(tabId);
    if (maker == m_pageMakers.end())
        return nullptr;
    // Taken out first: a maker that asks for its own page gets null, not a second page.
    const std::function<wxWindow*(TabPanel*)> makePage = std::move(maker->second);
    m_pageMakers.erase(maker);
    wxWindow* page = makePage ? makePage(this) : nullptr;
    if (page)
        page->Hide();  // shown when its tab is selected
    m_pages[tabId] = page;
    return page;
}

bool TabPanel::HasPage(int tabId) const
{
    const auto found = m_pages.find(tabId);
    return found != m_pages.end() && found->second;
}

WEJTabMenuButton* TabPanel::GetTabButton(int tabId) const
{
    const auto found = m_buttons.find(tabId);
    return found == m_buttons.end() ? nullptr : found->second;
}

void TabPanel::EnableTab(int tabId, bool enable)
{
    if (WEJTabMenuButton* button = GetTabButton(tabId))
        button->Enable(enable);
    LayOutBar();
}

void TabPanel::ShowTab(int tabId, bool show)
{
    if (WEJTabMenuButton* button = GetTabButton(tabId))
        button->Show(show);
    LayOutBar();
}

void TabPanel::SetTabHasUpdates(int tabId, bool hasUpdates)
{
    if (WEJTabMenuButton* button = GetTabButton(tabId))
        button->SetHasUpdates(hasUpdates);
    LayOutBar();
}

void TabPanel::LayOutBar()
{
    ++m_barLayouts;
    m_bar->Layout();
    // A tab shown while the window was away (the account tab a check brings) is put on the
    // screen too, not only laid out.
    AllocateChildrenAsPlaced(m_bar);
}

void TabPanel::OnTabButton(wxCommandEvent& event)
{
    SelectTab(event.GetId());
}
