#pragma once
// The panel that shows the cloud account pages inside the program: a loading animation
// until the owner switches the embedded browser on, then a web view that loads pages by
// page type, shows our local pages while nothing else is there and when a cloud page
// fails, sends pop-up windows to the default browser and turns a cloud page's request
// to the program (an address with target=vyx) into ID_WEB_SESSION_ENDED for the
// application object.
//
// ID_WEB_SESSION_ENDED is a queued wxCommandEvent of type wxEVT_BUTTON posted to
// wxTheApp. Its client object is a wxStringClientData holding the page-command address
// (the event's string holds the same address). A command event never deletes its client
// object: the handler that consumes the event owns it.
//
// UI thread only.
#include <wx/panel.h>
#include <wx/string.h>

#include "QIVUtility.h"

class wxAnimationCtrl;
class wxBoxSizer;
class wxWebView;
class wxWebViewEvent;

class QIVWebViewPanel : public wxPanel {
public:
    explicit QIVWebViewPanel(wxWindow* parent);
    ~QIVWebViewPanel() override;

    // Creates the web view in place of the animation and queues the local loading page.
    // False, doing nothing, when the web view exists already; false as well when no web
    // view could be created (the animation then stays).
    bool EnableWebView();
    // Queues the load of the page type on the application object; when it runs, nothing
    // happens unless the web view exists.
    void LoadWebPage(const QIVUtility::QIVWebPageType& type);
    // The page-command test of a navigation: true (and ID_WEB_SESSION_ENDED posted) once
    // the first page has loaded, for an app-action address on the cloud or account host.
    bool HandleNewNavigation(const wxString& url);

    // The all-users folder under which each process keeps its browser data in a folder
    // named by its process id, and this process's folder in it.
    static wxString GetWebViewDataFolderRoot();
    static wxString GetWebViewDataFolder();

    // Name of the script message handler through which pages report pop-up requests.
    static const char* const kNewWindowMessageHandler;

private:
    void CreateUI();
    void LoadDefaultWebPage();
    void LoadErrorWebPage();
    wxString ReadErrorPageFile(const wxString& path, bool closePage) const;
    void DoLoadWebPage(QIVUtility::QIVWebPageType type);
    wxWebView* CreateWebView();

    void OnWebViewError(wxWebViewEvent& event);
    void OnWebViewLoaded(wxWebViewEvent& event);
    void OnWebViewNavigating(wxWebViewEvent& event);
    void OnWebViewNavigated(wxWebViewEvent& event);
    void HandleNewWindow(wxWebViewEvent& event);
    void OnScriptMessage(wxWebViewEvent& event);

    wxWebView* m_webView = nullptr;
    bool m_pageLoaded = false;
    bool m_lastNavigationHandled = false;
    bool m_errorPagesLoaded = false;
    wxString m_errorPageBaseUrl;
    wxString m_errorPageHtml;
    wxString m_closeErrorPageBaseUrl;
    wxString m_closeErrorPageHtml;
    wxString m_defaultPagePath;
    wxAnimationCtrl* m_animationCtrl = nullptr;
    wxBoxSizer* m_sizer = nullptr;

    // The browser puts its own error page in place of a failed page after reporting the
    // failure; ours replaces it when that page has loaded.
    struct PendingPage {
        wxString failedUrl;
        wxString html;
        wxString baseUrl;
    };
    bool m_hasPendingPage = false;
    PendingPage m_pendingPage;
};
