/*
 * Fills the panel with one web view panel through a vertical sizer and passes page requests on to
 * it. The default page is loaded after the web view is enabled or on request. The account page is
 * loaded on request, or when a tab-change button event carries the account tab's id in its int.
 */
#include "UserPanel.h"

#include <wx/sizer.h>

#include "QIVUtility.h"
#include "QIVWebViewPanel.h"
#include "WEJIds.h"

wxBEGIN_EVENT_TABLE(UserPanel, wxPanel) EVT_BUTTON(ID_TAB_CHANGED, UserPanel::OnTabChanged) wxEND_EVENT_TABLE()

    UserPanel::UserPanel(wxWindow* parent)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE, wxS("panel"))
{
    m_webViewPanel = new QIVWebViewPanel(this);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(m_webViewPanel, 1, wxEXPAND, 0);
    SetSizer(sizer);
}

UserPanel::~UserPanel() = default;

void UserPanel::EnableAndLoadDefaultPage()
{
    if (m_webViewPanel->EnableWebView())
        m_webViewPanel->LoadWebPage(QIVUtility::QIVWebPageType::None);
}

void UserPanel::LoadDefaultPage()
{
    m_webViewPanel->LoadWebPage(QIVUtility::QIVWebPageType::None);
}

void UserPanel::LoadAccountPage()
{
    m_webViewPanel->LoadWebPage(QIVUtility::QIVWebPageType::Normal);
}

void UserPanel::OnTabChanged(wxCommandEvent& event)
{
    if (event.GetInt() == ID_TAB_ACCOUNT)
        m_webViewPanel->LoadWebPage(QIVUtility::QIVWebPageType::Normal);
    // Skip lets the tab-change event go on to further handlers once the load has been asked for,
    // whichever tab was chosen.
    event.Skip();
}
