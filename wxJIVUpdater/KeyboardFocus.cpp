#include "KeyboardFocus.h"

#include <algorithm>
#include <cstdint>

#include <wx/animate.h>
#include <wx/panel.h>
#include <wx/toplevel.h>
#include <wx/webview.h>
#include <wx/window.h>

#include "LibrarySymbol.h"

namespace {

void CollectStops(wxWindow* parent, std::vector<wxWindow*>& stops)
{
    for (wxWindow* child : parent->GetChildren()) {
        if (child->IsTopLevel() || !child->IsShown())
            continue;
        // Panels and other windows made of windows only hold controls; the focus goes to
        // those (a tab's frame to its button).
        if (dynamic_cast<wxPanel*>(child) || !child->GetChildren().empty()) {
            if (child->IsEnabled())
                CollectStops(child, stops);
            continue;
        }
        // A busy animation is a picture: the library lets it take the focus, the toolkit does
        // not, and Tab would stop on it without a sound (and go no further).
        if (!child->IsEnabled() || !child->AcceptsFocusFromKeyboard() || dynamic_cast<wxAnimationCtrlBase*>(child))
            continue;
        stops.push_back(child);
    }
}

#ifdef __WXGTK__
// The toolkit's focus widget of the top-level window, when it is shown on the screen.
void* ToolkitFocus(wxWindow* top)
{
    using GetFocus = void* (*)(void*);
    using Flag = int (*)(void*);
    static const auto getFocus = LibrarySymbol<GetFocus>("gtk_window_get_focus");
    static const auto mapped = LibrarySymbol<Flag>("gtk_widget_get_mapped");
    if (!getFocus || !mapped || !top->GetHandle())
        return nullptr;
    void* focus = getFocus(top->GetHandle());
    return focus && mapped(focus) ? focus : nullptr;
}

bool HoldsWidget(wxWindow* window, void* widget)
{
    using IsAncestor = int (*)(void*, void*);
    static const auto isAncestor = LibrarySymbol<IsAncestor>("gtk_widget_is_ancestor");
    void* handle = window->GetHandle();
    return handle && (handle == widget || (isAncestor && isAncestor(widget, handle)));
}
#endif

}  // namespace

std::vector<wxWindow*> KeyboardStops(wxWindow* screen)
{
    std::vector<wxWindow*> stops;
    if (screen && screen->IsShownOnScreen() && screen->IsEnabled())
        CollectStops(screen, stops);
    return stops;
}

wxWindow* FocusedControlIn(wxWindow* screen)
{
    if (!screen)
        return nullptr;
    auto* top = wxDynamicCast(wxGetTopLevelParent(screen), wxTopLevelWindow);
    if (!top || !top->IsActive())
        return nullptr;
    const std::vector<wxWindow*> stops = KeyboardStops(screen);
#ifdef __WXGTK__
    void* focus = ToolkitFocus(top);
    if (!focus)
        return nullptr;
    for (wxWindow* stop : stops)
        if (HoldsWidget(stop, focus))
            return stop;
    return nullptr;
#else
    wxWindow* focus = wxWindow::FindFocus();
    return std::find(stops.begin(), stops.end(), focus) != stops.end() ? focus : nullptr;
#endif
}

wxDEFINE_EVENT(EVT_LEAVE_WEB_PAGE, wxCommandEvent);

unsigned long DisplayTimeNow(wxWindow* shown)
{
#ifdef __WXGTK__
    using GetWindow = void* (*)(void*);
    using TypeOf = unsigned long (*)();
    using IsA = int (*)(void*, unsigned long);
    using ServerTime = unsigned int (*)(void*);
    using GetEvents = int (*)(void*);
    using SetEvents = void (*)(void*, int);
    static const auto getWindow = LibrarySymbol<GetWindow>("gtk_widget_get_window");
    static const auto x11Window = LibrarySymbol<TypeOf>("gdk_x11_window_get_type");
    static const auto isA = LibrarySymbol<IsA>("g_type_check_instance_is_a");
    static const auto serverTime = LibrarySymbol<ServerTime>("gdk_x11_get_server_time");
    static const auto getEvents = LibrarySymbol<GetEvents>("gdk_window_get_events");
    static const auto setEvents = LibrarySymbol<SetEvents>("gdk_window_set_events");
    constexpr int kPropertyChangeMask = 1 << 16;  // GDK_PROPERTY_CHANGE_MASK
    if (!shown || !shown->GetHandle() || !getWindow || !x11Window || !isA || !serverTime || !getEvents || !setEvents)
        return 0;
    void* window = getWindow(shown->GetHandle());
    if (!window || !isA(window, x11Window()))
        return 0;
    // The X server's clock, which stamps its key events: asked with a round trip through a
    // property change, which the window must hear (or the wait would never end).
    if ((getEvents(window) & kPropertyChangeMask) == 0)
        setEvents(window, getEvents(window) | kPropertyChangeMask);
    return serverTime(window);
#else
    (void)shown;
    return 0;
#endif
}

bool TypedBefore(const wxKeyEvent& event, unsigned long since)
{
    if (since == 0 || event.GetTimestamp() == 0)
        return false;
    // The display's clock is 32 bits of milliseconds and wraps after 49 days.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(event.GetTimestamp()) -
                                     static_cast<std::uint32_t>(since)) < 0;
}

wxWindow* MoveFocusWithin(wxWindow* screen, bool forward)
{
    wxWindow* current = FocusedControlIn(screen);
    return MoveFocusFrom(screen, current ? current : wxWindow::FindFocus(), forward);
}

wxWindow* MoveFocusFrom(wxWindow* screen, wxWindow* from, bool forward)
{
    const std::vector<wxWindow*> stops = KeyboardStops(screen);
    if (stops.empty())
        return nullptr;
    const auto at = std::find(stops.begin(), stops.end(), from);
    wxWindow* next = nullptr;
    if (at == stops.end())
        next = forward ? stops.front() : stops.back();
    else if (forward)
        next = std::next(at) == stops.end() ? stops.front() : *std::next(at);
    else
        next = at == stops.begin() ? stops.back() : *std::prev(at);
    FocusControl(next, forward ? PageEntry::First : PageEntry::Last);
    return next;
}

bool IsWebPage(const wxWindow* window)
{
    const wxClassInfo* webView = wxClassInfo::FindClass(wxS("wxWebView"));
    return window && webView && window->IsKindOf(webView);
}

void FocusControl(wxWindow* control, PageEntry entry)
{
    if (!control)
        return;
#ifdef __WXGTK__
    // The page's view is a virtual of the web view's interface: no symbol of its library.
    void* page = IsWebPage(control) ? static_cast<wxWebView*>(control)->GetNativeBackend() : nullptr;
    if (page && entry != PageEntry::AsItIs) {
        // Told before the focus moves: the page's script (QIVWebViewPanel) picks its control
        // when the page hears that it has the focus, and the two arrive in this order.
        using Evaluate = void (*)(void*, const char*, long, const char*, const char*, void*, void*, void*);
        static const auto evaluate = LibrarySymbol<Evaluate>("webkit_web_view_evaluate_javascript");
        if (evaluate)
            evaluate(page,
                     entry == PageEntry::Last ? "window.vyxFocusEntry = 'last';" : "window.vyxFocusEntry = 'first';",
                     -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
#endif
    control->SetFocus();
#ifdef __WXGTK__
    using GrabFocus = void (*)(void*);
    static const auto grabFocus = LibrarySymbol<GrabFocus>("gtk_widget_grab_focus");
    if (page && grabFocus)
        grabFocus(page);
#endif
}
