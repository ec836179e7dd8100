// The web view module (see WebBrowserModule.h): built on its own as libzarnu_webview.so,
// linked with the web view library and nothing of the program.
#include "WebBrowserModule.h"

#include <dlfcn.h>
#include <glob.h>

#include <cstdlib>
#include <string>

#include <wx/weakref.h>
#include <wx/webview.h>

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

template <typename Function>
Function Lookup(const char* name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_DEFAULT, name));
}

// ---- Memory: the engine's defaults suit a browser with many tabs on a machine with a GPU.

using GetType = unsigned long (*)();
using ObjectNew = void* (*)(unsigned long type, const char* firstProperty, ...);
using AddWeakPointer = void (*)(void* object, void** location);
using DefaultContext = void* (*)();
using SetCacheModel = void (*)(void* context, int model);
using GetSettings = void* (*)(void* webView);
using SetAccelerationPolicy = void (*)(void* settings, int policy);

const int kCacheModelDocumentViewer = 0;     // WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER
const int kAccelerationPolicyNever = 2;      // WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER

// A GPU shows itself as a render node; without one, accelerated compositing runs on the
// software GL driver, memory and CPU spent on pages that are small documents and gain
// nothing from it.
bool HasGpu()
{
    glob_t nodes{};
    const bool found = ::glob("/dev/dri/renderD*", GLOB_NOSORT, nullptr, &nodes) == 0 && nodes.gl_pathc > 0;
    ::globfree(&nodes);
    return found;
}

// Once, before the first view starts the engine's first web process (the web processes take
// the environment they are started with).
void PrepareEngine()
{
    static const bool prepared = [] {
        if (!HasGpu())
            ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
        // A few small pages: no large memory and page caches.
        const auto defaultContext = Lookup<DefaultContext>("webkit_web_context_get_default");
        const auto setCacheModel = Lookup<SetCacheModel>("webkit_web_context_set_cache_model");
        if (defaultContext && setCacheModel)
            setCacheModel(defaultContext(), kCacheModelDocumentViewer);
        return true;
    }();
    (void)prepared;
}

void TuneView(wxWebView* view)
{
    static const auto getSettings = Lookup<GetSettings>("webkit_web_view_get_settings");
    static const auto setPolicy = Lookup<SetAccelerationPolicy>("webkit_settings_set_hardware_acceleration_policy");
    static const bool gpu = HasGpu();
    void* native = view ? view->GetNativeBackend() : nullptr;
    if (!native || gpu || !getSettings || !setPolicy)
        return;
    if (void* settings = getSettings(native))
        setPolicy(settings, kAccelerationPolicyNever);
}

// The message as text, as the library gives it: objects as JSON, anything else as a string.
wxString MessageText(void* result)
{
    static const auto globalContext = Lookup<ResultGlobalContext>("webkit_javascript_result_get_global_context");
    static const auto resultValue = Lookup<ResultValue>("webkit_javascript_result_get_value");
    static const auto isObject = Lookup<ValueIsObject>("JSValueIsObject");
    static const auto toJson = Lookup<ValueCreateJsonString>("JSValueCreateJSONString");
    static const auto toString = Lookup<ValueToStringCopy>("JSValueToStringCopy");
    static const auto maximumSize = Lookup<StringMaximumUtf8Size>("JSStringGetMaximumUTF8CStringSize");
    static const auto utf8 = Lookup<StringUtf8>("JSStringGetUTF8CString");
    static const auto release = Lookup<StringRelease>("JSStringRelease");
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

// The view a message handler reports to; it may be gone when a late message arrives.
struct MessageTarget {
    wxWeakRef<wxWindow> view;
};

void OnScriptMessage(void* /*manager*/, void* result, void* data)
{
    auto* view = dynamic_cast<wxWebView*>(static_cast<MessageTarget*>(data)->view.get());
    if (!view)
        return;
    wxWebViewEvent event(wxEVT_WEBVIEW_SCRIPT_MESSAGE_RECEIVED, view->GetId(), view->GetCurrentURL(), wxString(),
                         wxWEBVIEW_NAV_ACTION_NONE);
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
    static const auto getManager = Lookup<GetUserContentManager>("webkit_web_view_get_user_content_manager");
    static const auto registerHandler =
        Lookup<RegisterScriptMessageHandler>("webkit_user_content_manager_register_script_message_handler");
    static const auto connect = Lookup<SignalConnectData>("g_signal_connect_data");
    void* manager = view && getManager ? getManager(view->GetNativeBackend()) : nullptr;
    if (!manager || !registerHandler || !connect)
        return false;
    const std::string signal = std::string("script-message-received::") + name;
    connect(manager, signal.c_str(), reinterpret_cast<void (*)()>(OnScriptMessage), new MessageTarget{view},
            ForgetMessageTarget, 0);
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
    wxWebView* view = wxWebView::New(parent, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
                                     wxASCII_STR(wxWebViewBackendDefault), style, name);
    TuneView(view);
    return view;
}

void AfterCreate(wxWebView* view)
{
    TuneView(view);
}

void RequestNewWindow(wxWebView* view, const wxString& url)
{
    wxWebViewEvent request(wxEVT_WEBVIEW_NEWWINDOW, view->GetId(), url, wxS("_blank"), wxWEBVIEW_NAV_ACTION_USER);
    request.SetEventObject(view);
    view->HandleWindowEvent(request);
}

}  // namespace

// The web view library makes each engine view with webkit_web_view_new(), which gives every
// view a web process of its own. This module comes before the engine in the library's lookup
// scope, so its definition is the one used: every view after the first is made related to a
// living earlier one, and the engine runs them in one web process (with their own settings and
// scripts, which only webkit_web_view_new_with_related_view would share).
extern "C" __attribute__((visibility("default"))) void* webkit_web_view_new()
{
    static void* relatedView = nullptr;  // cleared by GObject when that view is finalised
    static const auto viewType = Lookup<GetType>("webkit_web_view_get_type");
    static const auto objectNew = Lookup<ObjectNew>("g_object_new");
    static const auto addWeakPointer = Lookup<AddWeakPointer>("g_object_add_weak_pointer");
    if (!viewType || !objectNew || !addWeakPointer)
        return nullptr;
    void* view = relatedView ? objectNew(viewType(), "related-view", relatedView, static_cast<const char*>(nullptr))
                             : objectNew(viewType(), static_cast<const char*>(nullptr));
    if (!relatedView && view) {
        relatedView = view;
        addWeakPointer(view, &relatedView);
    }
    return view;
}

extern "C" __attribute__((visibility("default"))) const WebBrowserModule* ZarnuWebBrowserModule()
{
    // The event types get their values when the web view library is initialised.
    static const WebBrowserModule module = {
        NewView,
        NewViewWithWindow,
        AfterCreate,
        AddScriptMessageHandler,
        RequestNewWindow,
        wxEVT_WEBVIEW_NAVIGATING,
        wxEVT_WEBVIEW_NAVIGATED,
        wxEVT_WEBVIEW_LOADED,
        wxEVT_WEBVIEW_ERROR,
        wxEVT_WEBVIEW_NEWWINDOW,
        wxEVT_WEBVIEW_SCRIPT_MESSAGE_RECEIVED,
    };
    return &module;
}
