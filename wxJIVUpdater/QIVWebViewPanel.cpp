#include "QIVWebViewPanel.h"

#include <dlfcn.h>
#include <unistd.h>

#include <string>

#include <wx/animate.h>
#include <wx/app.h>
#include <wx/clntdata.h>
#include <wx/filename.h>
#include <wx/filesys.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/sizer.h>
#include <wx/uri.h>
#include <wx/utils.h>
#include <wx/webview.h>
#include <wx/weakref.h>

#include "AccessibleControls.h"
#include "OutsideText.h"
#include "GlobalUtils.h"
#include "KeyboardFocus.h"
#include "Logger.h"
#include "ManagerInstall.h"
#include "ProcessRunner.h"
#include "ProgramFolders.h"
#include "RegistryAccess.h"
#include "UIStyle.h"
#include "WEJIds.h"
#include "WebBrowserModule.h"
#include "WebView2.h"
#include "WebViewCertificates.h"
#include "WebViewPrivacy.h"
#include "platform/Files.h"
#include "platform/Root.h"

const char* const QIVWebViewPanel::kNewWindowMessageHandler = "vyxNewWindow";
const char* const QIVWebViewPanel::kLeavePageMessageHandler = "vyxLeavePage";

namespace {

// Long enough that going back to a page soon after leaving it finds the web view still
// there; short enough that the web process's memory is back well within half a minute.
int g_releaseDelayMs = 10000;

const wxString kLoadingPageName = wxS("default_load.html");
const wxString kErrorPageName = wxS("default_error.html");
const wxString kCloseErrorPageName = wxS("default_error_close.html");
const wxString kLoadingPageCopyName = wxS("tempLoadingDefaultVYX.html");
const wxString kCloseUrlPlaceholder = wxS("${VYX_PAGE_CLOSE_URL}");
const char* const kUnavailableSentence =
    wxTRANSLATE("The Zarnu Account Services are currently unavailable. Please try again later.");

// Pages may not open windows of their own in this browser (a script-opened window ends
// the process), so window.open and links into new windows become a message to us,
// which then asks the default browser. The address is made absolute against the page.
const char* const kNewWindowScript = R"JS((function () {
  function report(address) {
    try {
      var absolute = String(new URL(String(address), document.baseURI));
      window.webkit.messageHandlers.vyxNewWindow.postMessage(absolute);
    } catch (e) {}
  }
  window.open = function (address) {
    if (address !== undefined && address !== null && String(address) !== '')
      report(address);
    return null;
  };
  document.addEventListener('click', function (event) {
    var node = event.target;
    while (node && !(node.tagName && node.tagName.toLowerCase() === 'a'))
      node = node.parentNode;
    if (!node || !node.href)
      return;
    var target = (node.getAttribute('target') || '').toLowerCase();
    if (target === '' || target === '_self' || target === '_parent' || target === '_top')
      return;
    if (target.charAt(0) !== '_' && window.frames[target])
      return;
    event.preventDefault();
    report(node.href);
  }, true);
})();)JS";

// A page that takes the keyboard focus with nothing of it focused would leave the keys on
// the page as a whole, which a screen reader cannot name: its first control that is shown
// takes the focus then, when the page comes into the focused view and when the view gets
// the focus (Tab from the sidebar). When the window moves the keyboard into the page it
// says from which end first (window.vyxFocusEntry, see FocusControl): Tab enters on the
// first control, Shift+Tab on the last, whatever the page last had focused.
// Tab on the last control (Shift+Tab on the first, either on a page without controls) is
// the window's: the page keeps the key and asks the window (vyxLeavePage) to move one stop
// on or back. Left to the browser, the focus would go out through the toolkit, which puts
// it on the view's own scrolled window first, and from there back into the page.
const char* const kFocusFirstControlScript = R"JS((function () {
  function controls() {
    return Array.prototype.filter.call(document.querySelectorAll(
      'input:not([type=hidden]), select, textarea, button, a[href], [tabindex]:not([tabindex="-1"])'),
      function (node) { return !node.disabled && node.getClientRects().length > 0; });
  }
  function focusFirst() {
    var entry = window.vyxFocusEntry;
    window.vyxFocusEntry = null;
    var active = document.activeElement;
    if (!entry && active && active !== document.body && active !== document.documentElement)
      return;
    var nodes = controls();
    if (nodes.length > 0)
      nodes[entry === 'last' ? nodes.length - 1 : 0].focus();
  }
  window.vyxFocusFirstControl = focusFirst;
  window.addEventListener('focus', focusFirst);
  document.addEventListener('DOMContentLoaded', function () {
    if (document.hasFocus())
      focusFirst();
  });
  window.addEventListener('keydown', function (event) {
    var handlers = window.webkit && window.webkit.messageHandlers;
    if (event.key !== 'Tab' || event.ctrlKey || event.altKey || event.metaKey || !handlers || !handlers.vyxLeavePage)
      return;
    var nodes = controls();
    var edge = nodes.length === 0 ? null : nodes[event.shiftKey ? 0 : nodes.length - 1];
    if (edge && document.activeElement !== edge)
      return;
    event.preventDefault();
    event.stopPropagation();
    handlers.vyxLeavePage.postMessage(event.shiftKey ? 'back' : 'on');
  }, true);
})();)JS";

#ifdef __WXGTK__
// The page does not always hear that it got the focus (a page that arrives in a view that
// has it already, a view the keyboard enters while the page believes itself focused): the
// view asks the page whenever it has the focus and a page has loaded, and when it gets it.
void AskPageToFocusFirstControl(void* page)
{
    using HasFocus = int (*)(void*);
    using Evaluate = void (*)(void*, const char*, long, const char*, const char*, void*, void*, void*);
    static const auto hasFocus = reinterpret_cast<HasFocus>(dlsym(RTLD_DEFAULT, "gtk_widget_has_focus"));
    static const auto evaluate = reinterpret_cast<Evaluate>(dlsym(RTLD_DEFAULT, "webkit_web_view_evaluate_javascript"));
    if (page && hasFocus && evaluate && hasFocus(page))
        evaluate(page, "window.vyxFocusFirstControl && window.vyxFocusFirstControl();", -1, nullptr, nullptr, nullptr,
                 nullptr, nullptr);
}

int OnPageFocusIn(void* page, void*, void*)
{
    AskPageToFocusFirstControl(page);
    return 0;  // the view handles the focus as ever
}

// The view's window is a scrolled window around the page, which the toolkit would give the
// keyboard focus itself (on its way into or out of the page), where keys do nothing and a
// screen reader hears nothing: only the page takes the focus.
void KeepFocusOffScrolledWindow(wxWebView* view)
{
    using SetCanFocus = void (*)(void*, int);
    static const auto setCanFocus = reinterpret_cast<SetCanFocus>(dlsym(RTLD_DEFAULT, "gtk_widget_set_can_focus"));
    void* outer = view->GetHandle();
    if (outer && setCanFocus && outer != view->GetNativeBackend())
        setCanFocus(outer, 0);
}

void WatchPageFocus(wxWebView* view)
{
    using Connect = unsigned long (*)(void*, const char*, void*, void*, void*, int);
    static const auto connect = reinterpret_cast<Connect>(dlsym(RTLD_DEFAULT, "g_signal_connect_data"));
    if (void* page = view->GetNativeBackend(); page && connect)
        connect(page, "focus-in-event", reinterpret_cast<void*>(&OnPageFocusIn), nullptr, nullptr, 0);
}
#endif

bool PageHasFocus(wxWebView* view)
{
#ifdef __WXGTK__
    using HasFocus = int (*)(void*);
    static const auto hasFocus = reinterpret_cast<HasFocus>(dlsym(RTLD_DEFAULT, "gtk_widget_has_focus"));
    void* page = view->GetNativeBackend();
    return page && hasFocus && hasFocus(page);
#else
    return wxWindow::FindFocus() == view;
#endif
}

void FocusFirstControlOfLoadedPage(wxWebView* view)
{
#ifdef __WXGTK__
    AskPageToFocusFirstControl(view ? view->GetNativeBackend() : nullptr);
#else
    (void)view;
#endif
}

wxString FileUrl(const wxString& path)
{
    return wxFileSystem::FileNameToURL(wxFileName(path));
}

wxString HtmlLocalPagesFolder()
{
    return GetExecutableFolder() + "updater_lib/Common/HTMLPages/";
}

bool ReadUtf8File(const wxString& path, wxString& text)
{
    std::string bytes;
    if (!platform::ReadWholeFile(path, bytes))
        return false;
    text = wxString::FromUTF8(bytes.data(), bytes.size());
    return true;
}

// Text placed into an attribute value of a page.
wxString EscapeHtmlAttribute(const wxString& text)
{
    wxString escaped;
    for (wxUniChar c : text) {
        switch (c.GetValue()) {
        case '&': escaped += wxS("&amp;"); break;
        case '<': escaped += wxS("&lt;"); break;
        case '>': escaped += wxS("&gt;"); break;
        case '"': escaped += wxS("&quot;"); break;
        default: escaped += c;
        }
    }
    return escaped;
}

// The address lies on the host of the base address: the base is followed by the end
// or by the start of a path, query or fragment (so "https://cloud.example.com.other.org"
// is not on "https://cloud.example.com").
bool IsOnBaseAddress(const wxString& url, const wxString& base)
{
    if (base.empty() || !url.StartsWith(base))
        return false;
    if (url.length() == base.length())
        return true;
    const wxUniChar next = url[base.length()];
    return next == '/' || next == '?' || next == '#';
}

// The web-view runtime that the browser engine needs is there the way its loader finds
// it: the maker's fixed-version runtime set up at start, or Microsoft's runtime
// registered with a version.
bool IsWebViewRuntimePresent()
{
    if (!GetWebview2BrowserExecutableFolder().empty())
        return true;
    const wxString keys[] = {GetHKLMRegistryPath(kMicrosoftWebView2MachineKey),
                             GetHKCURegistryPath(kMicrosoftWebView2UserKey)};
    for (const wxString& key : keys) {
        wxString version;
        if (ReadRegistryText(key, wxS("pv"), version) && !version.empty() && version.CmpNoCase(wxS("0.0.0.0")) != 0)
            return true;
    }
    return false;
}

// The web view's event types come from the web view module (WebBrowserModule.h).
wxEventTypeTag<wxWebViewEvent> WebViewEvent(int type)
{
    return wxEventTypeTag<wxWebViewEvent>(type);
}

bool IsBrowserAddress(const wxString& url)
{
    const wxString lower = url.Lower();
    return lower.StartsWith(wxS("http://")) || lower.StartsWith(wxS("https://"));
}

}  // namespace

QIVWebViewPanel::QIVWebViewPanel(wxWindow* parent)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, wxS("panel")),
      m_releaseTimer(this)
{
    Bind(wxEVT_TIMER, &QIVWebViewPanel::OnReleaseTimer, this, m_releaseTimer.GetId());
    CreateUI();
    LoadErrorWebPage();
    LoadDefaultWebPage();
}

QIVWebViewPanel::~QIVWebViewPanel() = default;

wxString QIVWebViewPanel::GetWebViewDataFolderRoot()
{
    const wxString common = platform::KnownFolderPath(platform::KnownFolder::CommonAppData);
    if (common.empty() || !wxTheApp)
        return wxString();
    return common + "/" + wxTheApp->GetAppName();
}

wxString QIVWebViewPanel::GetWebViewDataFolder()
{
    const wxString root = GetWebViewDataFolderRoot();
    if (root.empty())
        return wxString();
    return root + "/" + wxString::Format("%ld", static_cast<long>(::getpid()));
}

void QIVWebViewPanel::CreateUI()
{
    m_sizer = new wxBoxSizer(wxHORIZONTAL);
    auto* inner = new wxBoxSizer(wxVERTICAL);

    m_animationCtrl = new wxAnimationCtrl(this, wxID_ANY, wxNullAnimation, wxDefaultPosition, wxDefaultSize,
                                          wxAC_DEFAULT_STYLE, wxS("animationctrl"));
    m_animationCtrl->SetBackgroundColour(kColourDialogBackground);
    {
        wxLogNull noLog;
        wxAnimation animation;
        if (animation.LoadFile(GetImagesFolder() + "loading.gif", wxANIMATION_TYPE_ANY)) {
            m_animationCtrl->SetAnimation(animation);
            m_animationCtrl->Play();
        }
    }

    // Centred both ways. A box sizer refuses an alignment along its own direction, where
    // the proportion already fills the space, so each placement names only the other one.
    inner->Add(m_animationCtrl, 1, wxALL | wxALIGN_CENTER_HORIZONTAL, 10);
    m_sizer->Add(inner, 1, wxALL | wxALIGN_CENTER_VERTICAL, 10);
    SetSizer(m_sizer);
}

bool QIVWebViewPanel::EnableWebView()
{
    if (m_enabled)
        return false;

    // A hidden animation that still plays keeps its frame timer running for ever.
    m_animationCtrl->Stop();
    m_animationCtrl->Hide();
    if (!IsShownOnScreen()) {
        // Nothing to see yet: the web view (and the engine's processes) come with a page.
        m_enabled = true;
        return true;
    }
    if (!MakeWebView()) {
        m_animationCtrl->Show();
        m_animationCtrl->Play();
        Layout();
        return false;
    }
    m_enabled = true;

    // The local loading page comes before anything an owner asks for.
    const wxWeakRef<QIVWebViewPanel> self(this);
    wxTheApp->CallAfter([self] {
        if (self)
            self->DoLoadWebPage(QIVUtility::QIVWebPageType::None);
    });
    return true;
}

bool QIVWebViewPanel::MakeWebView()
{
    wxWebView* view = CreateWebView();
    if (!view) {
        VYX_LOG(Error) << "WebView instance is not created with any backend.";
        return false;
    }
    view->EnableContextMenu(false);
    view->EnableAccessToDevTools(false);
    view->EnableHistory(false);
    const WebBrowserModule& module = *GetWebBrowserModule();  // loaded by CreateWebView
    if (module.addScriptMessageHandler(view, kNewWindowMessageHandler))
        view->AddUserScript(kNewWindowScript, wxWEBVIEW_INJECT_AT_DOCUMENT_START);
    module.addScriptMessageHandler(view, kLeavePageMessageHandler);
    view->AddUserScript(kFocusFirstControlScript, wxWEBVIEW_INJECT_AT_DOCUMENT_START);
#ifdef __WXGTK__
    WatchPageFocus(view);
    KeepFocusOffScrolledWindow(view);
#endif
    m_webView = view;
    // A new view arms page commands and pop-ups with its own first load.
    m_pageLoaded = false;
    m_lastNavigationHandled = false;
    m_hasPendingPage = false;
    m_waitingForLocalPage = false;
    // A screen reader calls the view what every page in it is about (the page itself goes
    // by its own title).
    SetAccessibleName(m_webView, _("Zarnu Account"));

    m_webView->Bind(WebViewEvent(module.errorEvent), &QIVWebViewPanel::OnWebViewError, this);
    m_webView->Bind(WebViewEvent(module.loadedEvent), &QIVWebViewPanel::OnWebViewLoaded, this);
    m_webView->Bind(WebViewEvent(module.navigatingEvent), &QIVWebViewPanel::OnWebViewNavigating, this);
    m_webView->Bind(WebViewEvent(module.navigatedEvent), &QIVWebViewPanel::OnWebViewNavigated, this);
    m_webView->Bind(WebViewEvent(module.newWindowEvent), &QIVWebViewPanel::HandleNewWindow, this);
    m_webView->Bind(WebViewEvent(module.scriptMessageEvent), &QIVWebViewPanel::OnScriptMessage, this);

    m_sizer->Clear(false);
    m_sizer->Add(m_webView, 1, wxEXPAND, 0);
    m_sizer->Layout();
    return true;
}

// The web view again, for a page wanted while it was given back (or not yet made): it
// shows the local page, and the page asked for follows once that has loaded.
void QIVWebViewPanel::MakeWebViewForPage()
{
    if (m_webView || !m_enabled || !MakeWebView())
        return;
    m_waitingForLocalPage = true;
    LoadLocalPage();
}

int QIVWebViewPanel::SetReleaseDelayForTesting(int milliseconds)
{
    const int before = g_releaseDelayMs;
    g_releaseDelayMs = milliseconds;
    return before;
}

void QIVWebViewPanel::OnReleaseTimer(wxTimerEvent&)
{
    if (!m_webView || m_waitingForLocalPage || m_wantedPage != QIVUtility::QIVWebPageType::None || IsShownOnScreen())
        return;
    VYX_LOG(Debug) << "The web view is given back while no page is shown";
    wxWebView* view = m_webView;
    m_webView = nullptr;
    m_hasPendingPage = false;
    m_sizer->Detach(view);
    view->Destroy();
}

wxWebView* QIVWebViewPanel::CreateWebView()
{
    const WebBrowserModule* module = GetWebBrowserModule();
    if (!module)
        return nullptr;
    // The engine here is WebKit. It stands for the Edge backend when the runtime that
    // backend needs is present. The GUI library gives WebKit no data folder of its own
    // (it keeps its data in the user's XDG folders), but the per-process folder is made
    // all the same, as start-up's cleanup of ended processes expects. Every folder the
    // engine writes to is private before it writes.
    PrepareWebViewPrivacy();
    if (IsWebViewRuntimePresent()) {
        const wxString dataFolder = GetWebViewDataFolder();
        if (!dataFolder.empty())
            platform::MakePrivateFolder(dataFolder);
        wxWebView* view = module->newView();
        if (view && view->Create(this, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize, 0, wxS("wxWebView"))) {
            TrustCloudCertificate(view);
            return view;
        }
        delete view;
    }
    VYX_LOG(Error) << "WebView instance with wxWebViewBackendEdge is not created. Create WebView with Default Backend.";
    wxWebView* view = module->newViewWithWindow(this, wxNO_BORDER, wxS("wxWebView"));
    TrustCloudCertificate(view);
    return view;
}

void QIVWebViewPanel::LoadWebPage(const QIVUtility::QIVWebPageType& type)
{
    if (type != QIVUtility::QIVWebPageType::None)
        MakeWebViewForPage();
    // Deferred through the application's queue: the panel may be gone when it runs.
    const wxWeakRef<QIVWebViewPanel> self(this);
    const QIVUtility::QIVWebPageType pageType = type;
    wxTheApp->CallAfter([self, pageType] {
        if (self)
            self->DoLoadWebPage(pageType);
    });
}

void QIVWebViewPanel::DoLoadWebPage(QIVUtility::QIVWebPageType type)
{
    if (!m_enabled)
        return;
    m_wantedPage = type;
    if (!m_webView) {
        // The local page is made visible only on screen; a cloud page always is.
        if (type == QIVUtility::QIVWebPageType::None && !IsShownOnScreen())
            return;
        MakeWebViewForPage();
        return;
    }
    if (m_waitingForLocalPage)
        return;  // the page asked for follows the local page's load

    const wxString url = QIVUtility::GetQIVURL(type);
    if (!url.empty()) {
        m_releaseTimer.Stop();
        m_webView->Stop();
        m_webView->LoadURL(wxURI(url).BuildURI());
        return;
    }
    LoadLocalPage();
    m_releaseTimer.StartOnce(g_releaseDelayMs);
}

void QIVWebViewPanel::LoadLocalPage()
{
    if (m_defaultPagePath.empty()) {
        // A bare "file:///" would show the listing of the root folder: show an empty page.
        VYX_LOG(Debug) << "Load Default File URL: file:///";
        m_webView->Stop();
        m_webView->SetPage(wxString(), wxString());
        return;
    }
    const wxString fileUrl = FileUrl(m_defaultPagePath);
    VYX_LOG(Debug) << "Load Default File URL: " << fileUrl;
    m_webView->Stop();
    m_webView->LoadURL(fileUrl);
}

bool QIVWebViewPanel::HandleNewNavigation(const wxString& url)
{
    if (!m_pageLoaded)
        return false;
    if (!IsOnBaseAddress(url, QIVUtility::GetQIVBaseURL()) && !IsOnBaseAddress(url, QIVUtility::GetAccountsBaseURL()))
        return false;
    if (!QIVUtility::IsAppActionRequest(url))
        return false;

    VYX_LOG(Debug) << "QIV Webpage action request received: " << QIVUtility::RemoveTokensFromURL(url);
    auto* event = new wxCommandEvent(wxEVT_BUTTON, ID_WEB_SESSION_ENDED);
    event->SetClientObject(new wxStringClientData(url));
    event->SetString(url);
    wxQueueEvent(wxTheApp, event);
    return true;
}

void QIVWebViewPanel::OnWebViewLoaded(wxWebViewEvent& event)
{
    // The engine shows an empty document when the view is created; that is no page.
    if (event.GetURL() != wxS("about:blank"))
        m_pageLoaded = true;

    FocusFirstControlOfLoadedPage(m_webView);
    // The browser's own view (what holds the page) goes by the page's title, as the page
    // itself does: a screen reader otherwise hears an unnamed filler around it.
    if (const wxString title = m_webView->GetCurrentTitle(); !title.empty())
        SetAccessibleNameOfWidget(m_webView->GetNativeBackend(), BoundOutsideText(title, kShownNameLength));

    if (m_hasPendingPage && event.GetURL() == m_pendingPage.failedUrl) {
        m_hasPendingPage = false;
        const PendingPage page = m_pendingPage;
        m_webView->SetPage(page.html, page.baseUrl);
    }
    if (m_waitingForLocalPage && m_pageLoaded) {
        m_waitingForLocalPage = false;
        if (m_wantedPage == QIVUtility::QIVWebPageType::None) {
            m_releaseTimer.StartOnce(g_releaseDelayMs);
        } else {
            const wxWeakRef<QIVWebViewPanel> self(this);
            wxTheApp->CallAfter([self] {
                if (self)
                    self->DoLoadWebPage(self->m_wantedPage);
            });
        }
    }
    event.Skip();
}

void QIVWebViewPanel::OnWebViewNavigated(wxWebViewEvent& event)
{
    event.Skip();
}

void QIVWebViewPanel::OnWebViewNavigating(wxWebViewEvent& event)
{
    const bool handled = HandleNewNavigation(event.GetURL());
    m_lastNavigationHandled = handled;
    if (handled) {
        event.Veto();
        return;
    }
    // A new page is on its way: an error page still waiting belongs to an older one.
    m_hasPendingPage = false;
    event.Skip();
}

void QIVWebViewPanel::HandleNewWindow(wxWebViewEvent& event)
{
    if (!m_pageLoaded) {
        event.Skip();
        return;
    }
    const wxString url = event.GetURL();
    {
        wxLogNull noLog;
        wxBusyCursor busy;
        // Only web addresses go to the browser: a page must not make the shell open a
        // local file or run a program through another scheme.
        if (IsBrowserAddress(url))
            LaunchApplication(url, wxString());
        else
            VYX_LOG(Error) << "Not opening a new window for an address that is not a web address: " << url;
    }
    VYX_LOG(Debug) << "Open new window Url in default browser: " << url;
    event.Veto();
}

void QIVWebViewPanel::OnScriptMessage(wxWebViewEvent& event)
{
    const wxString handler = event.GetMessageHandler();
    if (!m_webView) {
        event.Skip();
        return;
    }
    if (handler == kLeavePageMessageHandler) {
        LeavePage(event.GetString() != wxS("back"));
        return;
    }
    if (handler != kNewWindowMessageHandler) {
        event.Skip();
        return;
    }
    // A pop-up request of the page takes the road of the browser's own new-window event.
    GetWebBrowserModule()->requestNewWindow(m_webView, event.GetString());
}

void QIVWebViewPanel::LeavePage(bool forward)
{
    // Only while the page has the keyboard: a late message must not take the focus from
    // wherever it has gone since.
    if (!IsShownOnScreen() || !PageHasFocus(m_webView))
        return;
    wxCommandEvent leave(EVT_LEAVE_WEB_PAGE);
    leave.SetInt(forward ? 1 : 0);
    leave.SetEventObject(m_webView);
    // A window without a Tab chain of its own: the library's.
    if (!m_webView->GetEventHandler()->ProcessEvent(leave))
        m_webView->Navigate(forward ? wxNavigationKeyEvent::IsForward : wxNavigationKeyEvent::IsBackward);
}

void QIVWebViewPanel::OnWebViewError(wxWebViewEvent& event)
{
    if (m_lastNavigationHandled || !m_webView) {
        event.Skip();
        return;
    }
    // A stopped load is no failure: whatever comes next replaces it.
    if (event.GetInt() == wxWEBVIEW_NAV_ERR_USER_CANCELLED) {
        event.Skip();
        return;
    }

    const wxString url = event.GetURL();
    PendingPage page;
    page.failedUrl = url;
    if (url.StartsWith(wxS("file:///"))) {
        wxString text;
        if (!m_defaultPagePath.empty() && ReadUtf8File(m_defaultPagePath, text))
            page.html = text;
        page.baseUrl = m_defaultPagePath.empty() ? wxString() : FileUrl(m_defaultPagePath);
    } else if (url.StartsWith(QIVUtility::GetQIVBaseURL()) &&
               QIVUtility::GetWebPageType(url) == QIVUtility::QIVWebPageType::Install) {
        page.html = m_closeErrorPageHtml;
        page.baseUrl = m_closeErrorPageBaseUrl;
    } else {
        page.html = m_errorPageHtml;
        page.baseUrl = m_errorPageBaseUrl;
    }
    m_pendingPage = page;
    m_hasPendingPage = true;
    event.Skip();
}

void QIVWebViewPanel::LoadDefaultWebPage()
{
    wxString text;
    if (!ReadUtf8File(HtmlLocalPagesFolder() + kLoadingPageName, text)) {
        VYX_LOG(Error) << "Failed to load Default html file";
        return;
    }
    const wxString path = GetUserDataSubFolder(wxS("Temp")) + kLoadingPageCopyName;
    VYX_LOG(Debug) << "Temp File Path to load default page: " << path;
    const wxScopedCharBuffer bytes = text.utf8_str();
    // Renamed into place: a link planted at the copy's path is replaced, not written through.
    if (!platform::AtomicWriteFile(path, std::string(bytes.data(), bytes.length())))
        VYX_LOG(Error) << "Failed to open temp file for writing html content, Path was " << path;
    m_defaultPagePath = path;
}

void QIVWebViewPanel::LoadErrorWebPage()
{
    if (m_errorPagesLoaded)
        return;
    const wxString folder = HtmlLocalPagesFolder();
    m_errorPageBaseUrl = FileUrl(folder + kErrorPageName);
    m_errorPageHtml = ReadErrorPageFile(folder + kErrorPageName, false);
    m_closeErrorPageBaseUrl = FileUrl(folder + kCloseErrorPageName);
    m_closeErrorPageHtml = ReadErrorPageFile(folder + kCloseErrorPageName, true);
    m_errorPagesLoaded = true;
}

wxString QIVWebViewPanel::ReadErrorPageFile(const wxString& path, bool closePage) const
{
    wxLogNull noLog;
    wxString text;
    if (!ReadUtf8File(path, text)) {
        VYX_LOG(Error) << "Failed to load error html file";
        return wxString();
    }
    const wxString sentence = wxString::FromUTF8(kUnavailableSentence);
    text.Replace(sentence, wxGetTranslation(sentence));
    if (closePage)
        text.Replace(kCloseUrlPlaceholder, EscapeHtmlAttribute(QIVUtility::GetPageCloseURL()));
    return text;
}
