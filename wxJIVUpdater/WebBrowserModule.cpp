// The web view module (see WebBrowserModule.h): built on its own as libzarnu_webview.so,
// linked with the web view library and nothing of the program.
#include "WebBrowserModule.h"

#include <dirent.h>
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include <glib-object.h>
#include <wx/weakref.h>
#include <wx/webview.h>

#include "LibrarySymbol.h"

namespace {

// The engine's, JavaScriptCore's and GObject's calls, looked up in the process (the web
// view library has loaded them): the module builds without the engine's headers.
using GetUserContentManager = void* (*)(void* webView);
using RegisterScriptMessageHandler = int (*)(void* manager, const char* name);
using SignalConnectData = unsigned long (*)(void* instance, const char* signal, void (*handler)(), void* data,
                                            void (*destroyData)(void* data, void* closure), int flags);
using ResultGlobalContext = void* (*)(void* result);
using ResultValue = const void* (*)(void* result);
using ValueIsObject = bool (*)(void* context, const void* value);
using ValueCreateJsonString = void* (*)(void* context, const void* value, unsigned indent, const void** exception);
using ValueToStringCopy = void* (*)(void* context, const void* value, const void** exception);
using StringMaximumUtf8Size = size_t (*)(void* string);
using StringUtf8 = size_t (*)(void* string, char* buffer, size_t size);
using StringRelease = void (*)(void* string);

// ---- Memory: the engine's defaults suit a browser with many tabs on a machine with a GPU.

using GetType = GType (*)();

// The web view library makes each engine view with webkit_web_view_new(), which gives every
// view a web process of its own. The engine's view class is made to construct every view
// without a related view as related to a living earlier one: the engine then runs them all
// in one web process (each with its own settings, scripts and user content, which only
// webkit_web_view_new_with_related_view would share).
GObject* (*g_engineConstructor)(GType, guint, GObjectConstructParam*) = nullptr;
GObject* g_firstView = nullptr;  // cleared by GObject when that view is finalised

// ---- Memory: what the engine keeps once the program has given its last view back.
//
// The web process ends with its last view. The network process that the engine keeps for
// all views stays for the life of the program, as does what the engine's views left free
// on the heap: once no view has lived for a moment, the network process is ended (the
// engine starts a new one with the next view). Once neither of the engine's processes is
// left (the engine's own handling of their end, which runs its code again, is over), the
// free heap goes back to the system and the no-view handler runs.
int g_liveViews = 0;
guint g_idleCheck = 0;
int g_waitsForEngineEnd = 0;
const guint kIdleCheckSeconds = 2;
const guint kEngineEndCheckMs = 250;
const int kEngineEndChecks = 40;  // the engine's processes end within 10 s
void (*g_noViewHandler)() = nullptr;

// The engine's processes started by this process: its children running the engine's web or
// network process program.
bool IsOwnEngineProcess(const std::string& pid, const char* program)
{
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string text;
    if (!std::getline(stat, text))
        return false;
    const size_t close = text.rfind(')');
    if (close == std::string::npos || close + 4 > text.size())
        return false;
    // After the name: the state and then the parent's id.
    if (std::atol(text.c_str() + close + 4) != static_cast<long>(::getpid()))
        return false;
    char target[PATH_MAX];
    const ssize_t length = ::readlink(("/proc/" + pid + "/exe").c_str(), target, sizeof target - 1);
    if (length <= 0)
        return false;
    const std::string exe(target, static_cast<size_t>(length));
    const std::string name = std::string("/") + program;
    return exe.size() > name.size() && exe.compare(exe.size() - name.size(), name.size(), name) == 0;
}

// Calls visit(pid) for each of the engine's processes of the program that run the program
// (both when program is null); returns how many there are.
template <typename Visit>
int ForEachOwnEngineProcess(const char* program, Visit visit)
{
    int count = 0;
    if (DIR* proc = ::opendir("/proc")) {
        while (const dirent* entry = ::readdir(proc)) {
            const std::string pid = entry->d_name;
            if (pid.find_first_not_of("0123456789") != std::string::npos)
                continue;
            const bool own = program ? IsOwnEngineProcess(pid, program)
                                     : IsOwnEngineProcess(pid, "WebKitWebProcess") ||
                                           IsOwnEngineProcess(pid, "WebKitNetworkProcess");
            if (own) {
                ++count;
                visit(static_cast<pid_t>(std::atol(pid.c_str())));
            }
        }
        ::closedir(proc);
    }
    return count;
}

gboolean GiveBackOnceTheEngineHasEnded(gpointer)
{
    if (g_liveViews > 0) {
        g_idleCheck = 0;
        return G_SOURCE_REMOVE;
    }
    if (ForEachOwnEngineProcess(nullptr, [](pid_t) {}) > 0 && ++g_waitsForEngineEnd < kEngineEndChecks)
        return G_SOURCE_CONTINUE;
    g_idleCheck = 0;
    ::malloc_trim(0);
    if (g_noViewHandler)
        g_noViewHandler();
    return G_SOURCE_REMOVE;
}

gboolean GiveBackWhenNoViewLives(gpointer)
{
    g_idleCheck = 0;
    if (g_liveViews > 0)
        return G_SOURCE_REMOVE;
    ForEachOwnEngineProcess("WebKitNetworkProcess", [](pid_t pid) { ::kill(pid, SIGTERM); });
    g_waitsForEngineEnd = 0;
    g_idleCheck = g_timeout_add(kEngineEndCheckMs, GiveBackOnceTheEngineHasEnded, nullptr);
    return G_SOURCE_REMOVE;
}

void SetNoViewHandler(void (*handler)())
{
    g_noViewHandler = handler;
}

void ForgetView(gpointer, GObject*)
{
    if (--g_liveViews == 0 && g_idleCheck == 0)
        g_idleCheck = g_timeout_add_seconds(kIdleCheckSeconds, GiveBackWhenNoViewLives, nullptr);
}

GObject* ConstructRelatedToFirstView(GType type, guint count, GObjectConstructParam* params)
{
    GValue related = G_VALUE_INIT;
    for (guint i = 0; g_firstView && i < count; ++i) {
        if (std::strcmp(g_param_spec_get_name(params[i].pspec), "related-view") == 0 &&
            !g_value_get_object(params[i].value)) {
            g_value_init(&related, G_PARAM_SPEC_VALUE_TYPE(params[i].pspec));
            g_value_set_object(&related, g_firstView);
            params[i].value = &related;
        }
    }
    GObject* view = g_engineConstructor(type, count, params);
    if (G_IS_VALUE(&related))
        g_value_unset(&related);
    if (view && !g_firstView) {
        g_firstView = view;
        g_object_add_weak_pointer(view, reinterpret_cast<gpointer*>(&g_firstView));
    }
    if (view) {
        ++g_liveViews;
        g_object_weak_ref(view, ForgetView, nullptr);
    }
    return view;
}

void ShareOneWebProcess()
{
    const auto viewType = LibrarySymbol<GetType>("webkit_web_view_get_type");
    if (!viewType)
        return;
    // The class stays referenced: the program keeps the engine loaded to its end.
    auto* viewClass = static_cast<GObjectClass*>(g_type_class_ref(viewType()));
    g_engineConstructor = viewClass->constructor;
    viewClass->constructor = ConstructRelatedToFirstView;
}

// The engine reads its graphics set-up from the environment, each variable once, when its
// first context or view is made (the web processes take the environment they are started
// with): set when the module is loaded, before anything of the engine runs. The environment
// and not the view's acceleration policy: a policy changed on a view that has been realised
// makes the engine drop the loads already asked for.
//
// Without a GPU the engine keeps OpenGL out of this process: no accelerated compositing, no
// buffers shared through DMA-BUF (the engine would ask OpenGL which it can take), and a
// render device named outright, since the engine otherwise starts OpenGL to ask for one
// (there is none: the file named is no render node). The web process then draws the pages
// and hands them over in shared memory.
void SetEngineEnvironment()
{
    if (!HasGpuRenderNode()) {
        ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
        ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
        ::setenv("WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/null", 0);
    }
}

// Once, before the first view starts the engine's first web process. (The resource caches
// are switched off by PrepareWebViewPrivacy, which the window library calls first.)
void PrepareEngine()
{
    static const bool prepared = [] {
        ShareOneWebProcess();
        return true;
    }();
    (void)prepared;
}

// The message as text, as the library gives it: objects as JSON, anything else as a string.
wxString MessageText(void* result)
{
    static const auto globalContext = LibrarySymbol<ResultGlobalContext>("webkit_javascript_result_get_global_context");
    static const auto resultValue = LibrarySymbol<ResultValue>("webkit_javascript_result_get_value");
    static const auto isObject = LibrarySymbol<ValueIsObject>("JSValueIsObject");
    static const auto toJson = LibrarySymbol<ValueCreateJsonString>("JSValueCreateJSONString");
    static const auto toString = LibrarySymbol<ValueToStringCopy>("JSValueToStringCopy");
    static const auto maximumSize = LibrarySymbol<StringMaximumUtf8Size>("JSStringGetMaximumUTF8CStringSize");
    static const auto utf8 = LibrarySymbol<StringUtf8>("JSStringGetUTF8CString");
    static const auto release = LibrarySymbol<StringRelease>("JSStringRelease");
    if (!globalContext || !resultValue || !isObject || !toJson || !toString || !maximumSize || !utf8 || !release)
        return wxString();
    void* context = globalContext(result);
    const void* value = resultValue(result);
    void* string = isObject(context, value) ? toJson(context, value, 0, nullptr) : toString(context, value, nullptr);
    if (!string)
        return wxString();
    std::string bytes(maximumSize(string), '\0');
    const size_t written = utf8(string, bytes.data(), bytes.size());  // with the closing NUL
    release(string);
    bytes.resize(written > 0 ? written - 1 : 0);
    return wxString::FromUTF8(bytes.data(), bytes.size());
}

// The view a message handler reports to (it may be gone when a late message arrives), and
// the handler's name, which the event carries.
struct MessageTarget {
    wxWeakRef<wxWindow> view;
    wxString name;
};

void OnScriptMessage(void* /*manager*/, void* result, void* data)
{
    const auto* target = static_cast<MessageTarget*>(data);
    auto* view = dynamic_cast<wxWebView*>(target->view.get());
    if (!view)
        return;
    wxWebViewEvent event(wxEVT_WEBVIEW_SCRIPT_MESSAGE_RECEIVED, view->GetId(), view->GetCurrentURL(), wxString(),
                         wxWEBVIEW_NAV_ACTION_NONE, target->name);
    event.SetString(MessageText(result));
    event.SetEventObject(view);
    view->HandleWindowEvent(event);
}

void ForgetMessageTarget(void* data, void* /*closure*/)
{
    delete static_cast<MessageTarget*>(data);
}

bool AddScriptMessageHandler(wxWebView* view, const char* name)
{
    static const auto getManager = LibrarySymbol<GetUserContentManager>("webkit_web_view_get_user_content_manager");
    static const auto registerHandler =
        LibrarySymbol<RegisterScriptMessageHandler>("webkit_user_content_manager_register_script_message_handler");
    static const auto connect = LibrarySymbol<SignalConnectData>("g_signal_connect_data");
    void* manager = view && getManager ? getManager(view->GetNativeBackend()) : nullptr;
    if (!manager || !registerHandler || !connect)
        return false;
    const std::string signal = std::string("script-message-received::") + name;
    connect(manager, signal.c_str(), reinterpret_cast<void (*)()>(OnScriptMessage),
            new MessageTarget{view, wxString::FromUTF8(name)}, ForgetMessageTarget, 0);
    return registerHandler(manager, name) != 0;
}

wxWebView* NewView()
{
    PrepareEngine();
    return wxWebView::New(wxASCII_STR(wxWebViewBackendDefault));
}

wxWebView* NewViewWithWindow(wxWindow* parent, long style, const wxString& name)
{
    PrepareEngine();
    return wxWebView::New(parent, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
                          wxASCII_STR(wxWebViewBackendDefault), style, name);
}

void RequestNewWindow(wxWebView* view, const wxString& url)
{
    wxWebViewEvent request(wxEVT_WEBVIEW_NEWWINDOW, view->GetId(), url, wxS("_blank"), wxWEBVIEW_NAV_ACTION_USER);
    request.SetEventObject(view);
    view->HandleWindowEvent(request);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const WebBrowserModule* ZarnuWebBrowserModule()
{
    static const bool environmentSet = (SetEngineEnvironment(), true);
    (void)environmentSet;
    // The event types get their values when the web view library is initialised.
    static const WebBrowserModule module = {
        NewView,
        NewViewWithWindow,
        AddScriptMessageHandler,
        RequestNewWindow,
        SetNoViewHandler,
        wxEVT_WEBVIEW_NAVIGATING,
        wxEVT_WEBVIEW_NAVIGATED,
        wxEVT_WEBVIEW_LOADED,
        wxEVT_WEBVIEW_ERROR,
        wxEVT_WEBVIEW_NEWWINDOW,
        wxEVT_WEBVIEW_SCRIPT_MESSAGE_RECEIVED,
    };
    return &module;
}
