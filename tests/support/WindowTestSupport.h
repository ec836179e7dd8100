#pragma once
// Shared pieces of the window tests: showing a window and waiting until the window
// manager and the layout have come to rest, recording the events on their way to the
// windows, and screenshots of the display for looking at a window while working on it.
#include <functional>
#include <string>
#include <vector>

#include <wx/event.h>
#include <wx/eventfilter.h>
#include <wx/gdicmn.h>
#include <wx/string.h>
#include <wx/window.h>

class wxTopLevelWindow;

namespace zarnu::test {

// Waits (up to timeoutMs) until the window is on screen, every shown sizer in it has been
// laid out at its window's present size, and the size and the rectangles of all its
// children have stayed the same over several rounds of the event loop: the window
// manager's size has arrived and the layout that follows it has been done.
bool WaitUntilSettled(wxWindow* window, int timeoutMs = 20000);

// Waits (up to timeoutMs) until the window has settled in the expected state: a loaded
// window manager may let it come to rest first at a passing size (a frame a few pixels
// wide), so resting alone does not tell that the layout under test has been done.
bool WaitUntilSettledAs(wxWindow* window, const std::function<bool()>& expected, int timeoutMs = 20000);

// Shows the top-level window, lays it out and waits until it has settled.
bool ShowAndSettle(wxTopLevelWindow* window, int timeoutMs = 20000);

// Runs the loop until every event queued so far has been handled (a marker posted
// behind them has arrived), so queued tab changes and layouts have taken place.
bool ProcessQueuedEvents(int timeoutMs = 20000);

// With ZARNU_SCREENSHOT_DIR set, saves the display there as <name>.png. The windows stay
// enabled while the command runs, so the picture shows them as the user sees them.
void MaybeScreenshot(const wxString& name);

// Keyboard: the real keys through the X server's test extension, as a user types them.
// ActivateForKeyboard raises the window and waits until it has the keyboard (the window
// manager decides); WaitForFocus waits until the given window has the focus.
bool ActivateForKeyboard(wxTopLevelWindow* window, int timeoutMs = 20000);
bool PressKey(int keyCode, int modifiers = 0);
bool WaitForFocus(wxWindow* window, int timeoutMs = 10000);
// Presses Tab (Shift+Tab when backwards) until the focus is on the target or has gone
// round maxSteps times; the windows that had the focus on the way, in order.
std::vector<wxWindow*> TabTo(wxWindow* target, int maxSteps = 60, bool backwards = false);

// The notification area for the tray icon: CI runs a tray host beside Xvfb; under a bare
// xvfb-run the first call starts trayer and waits (bounded) until the host is there. The
// host started here ends when the test process ends (after the GUI library is gone, so no
// icon loses its host while it lives).
void EnsureTrayHost();

class ChildProgram;

// The display (":N") of an Xvfb started with "-displayfd 1" once it is ready; empty when
// it ended first. Its standard error shares the pipe: the lines it writes while it passes
// the display numbers that other servers hold come first, the number alone on its line
// after them.
std::string XvfbDisplay(ChildProgram& xvfb);

// Saves the display (or the part given as a crop geometry, "WxH+X+Y") as a PNG file with
// ImageMagick's import; true when it was written. The tool runs as a plain child process
// waited for here: the GUI library's own child handling would tie itself to the
// application object of the moment, which a test may delete before the next signal.
bool SaveScreen(const wxString& file, const wxString& crop = wxString());

// The children of this process whose name (as the kernel keeps it, at most 15 characters)
// is the given one, by their process ids; the browser engine's web processes among them.
std::vector<int> ChildProcessesNamed(const std::string& name);
std::vector<int> WebProcessesOfThisProgram();

// The first window of type T below parent, at any depth, that match accepts (any when no
// match is given); null when there is none.
template <typename T>
T* FindChild(
    wxWindow* parent, const std::function<bool(T*)>& match = [](T*) { return true; })
{
    for (wxWindow* child : parent->GetChildren()) {
        if (T* found = dynamic_cast<T*>(child); found && match(found))
            return found;
        if (T* deeper = FindChild<T>(child, match))
            return deeper;
    }
    return nullptr;
}

// Watches every event that any handler is about to process: the events matching the
// predicate are passed to onEvent, which decides whether they go on (Event_Skip) or are
// swallowed (Event_Processed).
class EventWatch : public wxEventFilter {
public:
    using Handler = std::function<int(wxEvent&)>;
    explicit EventWatch(Handler onEvent) : m_onEvent(std::move(onEvent)) { wxEvtHandler::AddFilter(this); }
    ~EventWatch() override { wxEvtHandler::RemoveFilter(this); }
    EventWatch(const EventWatch&) = delete;
    EventWatch& operator=(const EventWatch&) = delete;
    int FilterEvent(wxEvent& event) override { return m_onEvent(event); }

private:
    Handler m_onEvent;
};

// Counts the wxEVT_BUTTON events of one id and, when asked to, swallows them so that no
// flow behind the id runs; the command texts are kept.
class ButtonEventRecorder {
public:
    explicit ButtonEventRecorder(int id, bool swallow = false)
        : m_watch([this, id, swallow](wxEvent& event) {
              if (event.GetEventType() != wxEVT_BUTTON || event.GetId() != id)
                  return static_cast<int>(wxEventFilter::Event_Skip);
              texts.push_back(static_cast<wxCommandEvent&>(event).GetString());
              return static_cast<int>(swallow ? wxEventFilter::Event_Processed : wxEventFilter::Event_Skip);
          })
    {
    }
    int Count() const { return static_cast<int>(texts.size()); }
    std::vector<wxString> texts;

private:
    EventWatch m_watch;
};

}  // namespace zarnu::test
