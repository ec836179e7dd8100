#pragma once
// The browser engine behind wxWebView is large: mapping and relocating its libraries at
// every start of the program costs more than the rest of the start-up together, and most
// runs show no web page at all. The program therefore links no web view library; the few
// calls that need one live in a module of ours, "libzarnu_webview.so" in the tool folder
// ("updater_lib/Win"), which is loaded when the first web view is made.
//
// Everything else reaches the web view through its virtual functions and the event
// types handed out here, which need no link to the web view library.
#include <glob.h>

#include <set>
#include <string>

class wxString;
class wxWebView;
class wxWindow;

struct WebBrowserModule {
    // wxWebView::New with the default backend, window not yet created.
    wxWebView* (*newView)();
    // wxWebView::New with the default backend and its window: parent, id -1, no address,
    // default position and size, the style and the window name.
    wxWebView* (*newViewWithWindow)(wxWindow* parent, long style, const wxString& name);
    // Lets the view's pages post messages under the name; each arrives at the view as
    // wxEVT_WEBVIEW_SCRIPT_MESSAGE_RECEIVED with the message as its string. Unlike the
    // library's AddScriptMessageHandler it does not wait (in a nested event loop) for the
    // page process to start and run a script.
    bool (*addScriptMessageHandler)(wxWebView* view, const char* name);
    // Hands the view's own handlers a new-window request of the page for the address,
    // as the browser's new-window event would.
    void (*requestNewWindow)(wxWebView* view, const wxString& url);
    // Sets the function called (UI thread) once no view has lived for a moment, after the
    // module has ended the engine's network process, seen the engine's processes end (or
    // waited 10 s for them) and trimmed the heap.
    void (*setNoViewHandler)(void (*handler)());
    // The values of wxEVT_WEBVIEW_NAVIGATING, _NAVIGATED, _LOADED, _ERROR, _NEWWINDOW
    // and _SCRIPT_MESSAGE_RECEIVED.
    int navigatingEvent;
    int navigatedEvent;
    int loadedEvent;
    int errorEvent;
    int newWindowEvent;
    int scriptMessageEvent;
};

// A GPU shows itself as a render node. Without one, OpenGL is Mesa's software driver, whose
// compiler (libLLVM) and heaps stay in the process once loaded: the program's GTK set-up and
// the engine keep OpenGL out of it then (the pages here are small documents that gain
// nothing from it).
inline bool HasGpuRenderNode()
{
    glob_t nodes{};
    const bool found = ::glob("/dev/dri/renderD*", GLOB_NOSORT, nullptr, &nodes) == 0 && nodes.gl_pathc > 0;
    ::globfree(&nodes);
    return found;
}

// The module's one export.
#define ZARNU_WEB_BROWSER_MODULE_ENTRY "ZarnuWebBrowserModule"
extern "C" const WebBrowserModule* ZarnuWebBrowserModule();

// The module, loaded on the first call (UI thread); null, with the reason logged once,
// when it cannot be loaded. Once no view lives, the pages that the libraries the module
// brought only read from their files are unmapped (DropReadOnlyFilePages).
const WebBrowserModule* GetWebBrowserModule();

// Unmaps the pages of the process's private read-only mappings of files (paths other than
// those kept) that have no page of their own: the pages that are only read from the file.
void DropReadOnlyFilePages(const std::set<std::string>& keep);
