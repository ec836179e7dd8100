#pragma once
// The panel that shows the cloud account pages inside the program: a loading animation
// until the owner switches the embedded browser on, then a web view that loads pages by
// page type, shows our local pages while nothing else is there and when a cloud page
// fails, sends pop-up windows to the default browser and turns a cloud page's request
// to the program (an address with target=vyx) into ID_WEB_SESSION_ENDED for the
// application object.
//
// The browser engine runs the pages in a web process of its own, which holds more memory
// than the rest of the program. So the web view is made only when a page is to be seen:
// once switched on, the panel makes it when a cloud page is asked for or when it is on
// screen, and gives it back (the engine then ends the web process) when it has been off
// screen on the local page for a while, as after its tab or the sign-in page is left.
// A page asked for later makes it again, the local page first, as at the first time.
//
// ID_WEB_SESSION_ENDED is a queued wxCommandEvent of type wxEVT_BUTTON posted to
// wxTheApp. Its client object is a wxStringClientData holding the page-command address
// (the event's string holds the same address). A command event never deletes its client
// object: the handler that consumes the event owns it.
//
// UI thread only.
#include <wx/panel.h>
#include <wx/string.h>
#include <wx/timer.h>

#include "QIVUtility.h"

class wxAnimationCtrl;
class wxBoxSizer;
class wxWebView;
class wxWebViewEvent;

class QIVWebViewPanel : public wxPanel {
public:
    explicit QIVWebViewPanel(wxWindow* parent);
    ~QIVWebViewPanel() override;

    // Switches the web view on in place of the animation: made now, with the local loading
    // page queued, when the panel is on screen, else when a page is first wanted. False,
    // doing nothing, when it is on already; false as well when the web view could not be
    // made now (the animation then stays).
    bool EnableWebView();
    // Queues the load of the page type on the application object; when it runs, nothing
    // happens unless the web view is switched on. A cloud page makes the web view at once
    // when it is not there (so that its controls exist for the keyboard); it loads after
    // the local page.
    void LoadWebPage(const QIVUtility::QIVWebPageType& type);
    // Whether the web view exists now.
    bool HasWebView() const { return m_webView != nullptr; }

    // How long the web view stays off screen on the local page before it is given back;
    // returns the delay before.
    static int SetReleaseDelayForTesting(int milliseconds);
    // The page-command test of a navigation: true (and ID_WEB_SESSION_ENDED posted) once
    // the first page has loaded, for an app-action address on the cloud or account host.
    bool HandleNewNavigation(const wxString& url);

    // The all-users folder under which each process keeps its browser data in a folder
    // named by its process id, and this process's folder in it.
    static wxString GetWebViewDataFolderRoot();
    static wxString GetWebViewDataFolder();

    // Name of the script message handler through which pages report pop-up requests.
    static const char* const kNewWindowMessageHandler;
    // Name of the one through which a page hands the keyboard back at its last (or first)
    // control (EVT_LEAVE_WEB_PAGE, see KeyboardFocus.h).
    static const char* const kLeavePageMessageHandler;

private:
    void CreateUI();
    void LoadDefaultWebPage();
    void LoadErrorWebPage();
    wxString ReadErrorPageFile(const wxString& path, bool closePage) const;
    void DoLoadWebPage(QIVUtility::QIVWebPageType type);
    void LoadLocalPage();
    wxWebView* CreateWebView();
    bool MakeWebView();
    void MakeWebViewForPage();
    void OnReleaseTimer(wxTimerEvent& event);

    void OnWebViewError(wxWebViewEvent& event);
    void OnWebViewLoaded(wxWebViewEvent& event);
    void OnWebViewNavigating(wxWebViewEvent& event);
    void OnWebViewNavigated(wxWebViewEvent& event);
    void HandleNewWindow(wxWebViewEvent& event);
    void OnScriptMessage(wxWebViewEvent& event);
    void LeavePage(bool forward);

    wxWebView* m_webView = nullptr;
    bool m_enabled = false;
    // The page asked for last; the web view is given back only while it is the local one.
    QIVUtility::QIVWebPageType m_wantedPage = QIVUtility::QIVWebPageType::None;
    // A web view made for a page shows the local page first; the page follows its load.
    bool m_waitingForLocalPage = false;
    wxTimer m_releaseTimer;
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
