#include "WindowTestSupport.h"

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <wx/app.h>
#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/sizer.h>
#include <wx/taskbar.h>
#include <wx/toplevel.h>
#include <wx/uiaction.h>
#include <wx/utils.h>
#include <wx/window.h>

#include "ChildProgram.h"
#include "LibrarySymbol.h"
#include "TestRoot.h"

namespace zarnu::test {
namespace {

// Where the window and all its children are, and whether it is on screen.
struct Snapshot {
    bool onScreen = false;
    std::vector<wxRect> rects;
    bool operator==(const Snapshot& other) const { return onScreen == other.onScreen && rects == other.rects; }
};

void Collect(wxWindow* window, std::vector<wxRect>& rects)
{
    rects.push_back(window->GetScreenRect());
    rects.push_back(wxRect(window->GetClientSize()));
    for (wxWindow* child : window->GetChildren())
        if (!child->IsTopLevel())
            Collect(child, rects);
}

// Every shown window with a sizer has had that sizer laid out at its present size (a
// scrolled window lays it out at its virtual size).
bool LaidOut(wxWindow* window)
{
    if (!window->IsShown())
        return true;
    if (wxSizer* sizer = window->GetSizer()) {
        const wxSize client = window->GetClientSize();
        if (client.x > 0 && client.y > 0 && sizer->GetSize() != client && sizer->GetSize() != window->GetVirtualSize())
            return false;
    }
    for (wxWindow* child : window->GetChildren())
        if (!child->IsTopLevel() && !LaidOut(child))
            return false;
    return true;
}

Snapshot Take(wxWindow* window)
{
    Snapshot snapshot;
    snapshot.onScreen = window->IsShownOnScreen();
    Collect(window, snapshot.rects);
    return snapshot;
}

}  // namespace

bool ProcessQueuedEvents(int timeoutMs)
{
    if (!wxTheApp)
        return false;
    bool arrived = false;
    wxTheApp->CallAfter([&arrived] { arrived = true; });
    return RunEventLoopUntil([&] { return arrived; }, timeoutMs);
}

bool WaitUntilSettled(wxWindow* window, int timeoutMs)
{
    // The same picture in several successive rounds, each after the queued events, and
    // for a short while: a loaded window manager answers late.
    constexpr int kQuietRounds = 4;
    constexpr auto kQuietTime = std::chrono::milliseconds(150);
    Snapshot last;
    int quiet = 0;
    auto since = std::chrono::steady_clock::now();
    return RunEventLoopUntil(
        [&] {
            if (!ProcessQueuedEvents(timeoutMs))
                return false;
            const Snapshot now = Take(window);
            if (now.onScreen && now == last && LaidOut(window)) {
                ++quiet;
            } else {
                quiet = 0;
                since = std::chrono::steady_clock::now();
            }
            last = now;
            return quiet >= kQuietRounds && std::chrono::steady_clock::now() - since >= kQuietTime;
        },
        timeoutMs);
}

bool WaitUntilSettledAs(wxWindow* window, const std::function<bool()>& expected, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    const auto left = [&] {
        return static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    };
    for (;;) {
        if (left() <= 0 || !WaitUntilSettled(window, left()))
            return false;
        if (expected())
            return true;
        // At rest on the way: the state comes with a later size; then it settles again.
        if (left() <= 0 || !RunEventLoopUntil(expected, left()))
            return false;
    }
}

bool ShowAndSettle(wxTopLevelWindow* window, int timeoutMs)
{
    window->Show();
    window->Layout();
    if (!RunEventLoopUntil([&] { return window->IsShownOnScreen(); }, timeoutMs))
        return false;
    return WaitUntilSettled(window, timeoutMs);
}

void MaybeScreenshot(const wxString& name)
{
    const char* folder = std::getenv("ZARNU_SCREENSHOT_DIR");
    if (!folder || !*folder)
        return;
    RunEventLoopFor(300);  // painting, for the picture only
    SaveScreen(wxString::FromUTF8(folder) + "/" + name + ".png");
}

void EnsureTrayHost()
{
    static pid_t started = 0;
    if (started || wxTaskBarIcon::IsAvailable())
        return;
    const char* argv[] = {"trayer",   "--edge", "top",           "--align", "right",         "--widthtype", "request",
                          "--height", "24",     "--SetDockType", "true",    "--transparent", "false",       nullptr};
    started = static_cast<pid_t>(wxExecute(const_cast<char**>(argv), wxEXEC_ASYNC));
    if (started > 0)
        std::atexit([] { ::kill(started, SIGTERM); });
    RunEventLoopUntil([] { return wxTaskBarIcon::IsAvailable(); }, 5000);
}

std::string XvfbDisplay(ChildProgram& xvfb)
{
    std::string number;
    const auto isNumber = [](const std::string& line) {
        return !line.empty() && line.find_first_not_of("0123456789") == std::string::npos;
    };
    return xvfb.WaitForLine(isNumber, number) ? ":" + number : std::string();
}

bool SaveScreen(const wxString& file, const wxString& crop)
{
    std::vector<wxString> arguments{wxS("import"), wxS("-window"), wxS("root")};
    if (!crop.empty()) {
        arguments.push_back(wxS("-crop"));
        arguments.push_back(crop);
        arguments.push_back(wxS("+repage"));
    }
    arguments.push_back(file);
    ChildProgram import(arguments);
    return import.started && import.Wait(30000) == 0 && wxFileName::FileExists(file);
}

}  // namespace zarnu::test

namespace zarnu::test {

namespace {

// The X window that the display sends typed keys to now, and whether it is the window's own
// or one inside it (the toolkit takes the focus on a child of its own for the window).
bool DisplaySendsKeysTo(wxTopLevelWindow* window)
{
    using GetWindow = void* (*)(void*);
    using GetDisplay = void* (*)(void*);
    using GetXid = unsigned long (*)(void*);
    using InputFocus = int (*)(void*, unsigned long*, int*);
    using QueryTree = int (*)(void*, unsigned long, unsigned long*, unsigned long*, unsigned long**, unsigned*);
    using Free = int (*)(void*);
    static const auto windowOf = LibrarySymbol<GetWindow>("gtk_widget_get_window");
    static const auto displayOf = LibrarySymbol<GetDisplay>("gdk_window_get_display");
    static const auto xDisplayOf = LibrarySymbol<GetDisplay>("gdk_x11_display_get_xdisplay");
    static const auto xidOf = LibrarySymbol<GetXid>("gdk_x11_window_get_xid");
    static const auto inputFocus = LibrarySymbol<InputFocus>("XGetInputFocus");
    static const auto queryTree = LibrarySymbol<QueryTree>("XQueryTree");
    static const auto release = LibrarySymbol<Free>("XFree");
    if (!windowOf || !displayOf || !xDisplayOf || !xidOf || !inputFocus || !queryTree || !release)
        return true;  // not on X: the toolkit's word stands
    void* gdkWindow = window->GetHandle() ? windowOf(window->GetHandle()) : nullptr;
    if (!gdkWindow)
        return false;
    void* display = xDisplayOf(displayOf(gdkWindow));
    const unsigned long own = xidOf(gdkWindow);
    unsigned long focus = 0;
    int revert = 0;
    inputFocus(display, &focus, &revert);
    // None and PointerRoot (0 and 1) are no window's.
    for (int depth = 0; focus > 1 && depth < 16; ++depth) {
        if (focus == own)
            return true;
        unsigned long root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!queryTree(display, focus, &root, &parent, &children, &count))
            return false;
        if (children)
            release(children);
        if (parent == root)
            return false;
        focus = parent;
    }
    return false;
}

// The toolkit's focus widget of the control's top-level window is the control or inside it.
bool ToolkitFocusIsIn(wxWindow* control)
{
    using GetFocus = void* (*)(void*);
    using IsAncestor = int (*)(void*, void*);
    static const auto focusOf = LibrarySymbol<GetFocus>("gtk_window_get_focus");
    static const auto isAncestor = LibrarySymbol<IsAncestor>("gtk_widget_is_ancestor");
    wxWindow* top = wxGetTopLevelParent(control);
    if (!focusOf || !isAncestor || !top || !top->GetHandle())
        return true;  // not on GTK: the library's word stands
    void* focus = focusOf(top->GetHandle());
    void* handle = control->GetHandle();
    return focus && handle && (focus == handle || isAncestor(focus, handle));
}

}  // namespace

bool ActivateForKeyboard(wxTopLevelWindow* window, int timeoutMs)
{
    window->Raise();
    window->SetFocus();
    // Active in the toolkit's eyes is not enough: a window manager that is slow under load
    // may have given the focus and taken it on to another window since (one it maps later),
    // and a key typed then goes there. The keys go where the display's input focus is.
    return RunEventLoopUntil(
        [window] {
            if (window->IsActive() && DisplaySendsKeysTo(window))
                return true;
            window->Raise();
            return false;
        },
        timeoutMs);
}

bool PressKey(int keyCode, int modifiers)
{
    wxUIActionSimulator keys;
    const bool sent = keys.Char(keyCode, modifiers);
    wxYield();
    return sent;
}

bool WaitForFocus(wxWindow* window, int timeoutMs)
{
    // The library's focus and the toolkit's, which takes the keys: the library can name a
    // focus that it has asked for and the toolkit has not yet given.
    return RunEventLoopUntil([window] { return wxWindow::FindFocus() == window && ToolkitFocusIsIn(window); },
                             timeoutMs);
}

std::vector<wxWindow*> TabTo(wxWindow* target, int maxSteps, bool backwards)
{
    std::vector<wxWindow*> visited;
    for (int step = 0; step < maxSteps && wxWindow::FindFocus() != target; ++step) {
        wxWindow* before = wxWindow::FindFocus();
        PressKey(WXK_TAB, backwards ? wxMOD_SHIFT : 0);
        // The focus moves once the key has gone through the X server and the event loop.
        RunEventLoopUntil([before] { return wxWindow::FindFocus() != before; }, 3000);
        visited.push_back(wxWindow::FindFocus());
    }
    return visited;
}

std::vector<int> ChildProcessesNamed(const std::string& name)
{
    std::vector<int> found;
    wxDir proc("/proc");
    wxString entry;
    const std::string parent = "\nPPid:\t" + std::to_string(::getpid()) + "\n";
    for (bool more = proc.GetFirst(&entry, wxEmptyString, wxDIR_DIRS); more; more = proc.GetNext(&entry)) {
        long pid = 0;
        if (!entry.ToLong(&pid))
            continue;
        std::ifstream file(("/proc/" + entry + "/status").ToStdString());
        std::stringstream status;
        status << file.rdbuf();
        const std::string text = status.str();
        if (text.rfind("Name:\t" + name + "\n", 0) == 0 && text.find(parent) != std::string::npos)
            found.push_back(static_cast<int>(pid));
    }
    return found;
}

std::vector<int> WebProcessesOfThisProgram()
{
    return ChildProcessesNamed("WebKitWebProces");
}

}  // namespace zarnu::test
