#pragma once
// The keyboard's way through one screen of a window (the licence view, a message panel, the
// tab panel with its page, a warning): the controls that Tab reaches, in the order of the
// windows (the order MoveAfterInTabOrder sets), skipping whatever the user cannot see or use
// (hidden, inside a hidden page, disabled), and the control that
// really holds the toolkit's keyboard focus. The window moves Tab and Shift+Tab along these
// stops itself and puts the focus back on the screen when it has gone nowhere: a toolkit
// left to itself may move it into a hidden page or drop it when the window comes up
// without the user having activated it.
//
//   if (!FocusedControlIn(screen)) { auto stops = KeyboardStops(screen); ... }
//   MoveFocusWithin(screen, !event.ShiftDown());
//
// User-interface thread only.
#include <vector>

#include <wx/event.h>

class wxWindow;

// The controls of the screen that the keyboard reaches, in Tab order.
std::vector<wxWindow*> KeyboardStops(wxWindow* screen);

// The stop of the screen that has the keyboard focus of its active top-level window (the
// toolkit's focus, not only the library's record of it), or null: the window is not active,
// the focus is on nothing, or on something that is not one of the screen's stops.
wxWindow* FocusedControlIn(wxWindow* screen);

// Tab (forward) or Shift+Tab: the focus goes to the next or previous stop, from the last
// round to the first and back; from outside the stops to the first (forward) or last. Gives
// the control that takes the focus, null when the screen has no stop.
wxWindow* MoveFocusWithin(wxWindow* screen, bool forward);

// The same from the given stop, wherever the toolkit's focus is.
wxWindow* MoveFocusFrom(wxWindow* screen, wxWindow* from, bool forward);

// A web page's Tab past its last control (or Shift+Tab before its first): the page keeps
// the key and the web view sends this command event up to its window, which moves the
// focus one stop on (GetInt() 1) or back (0) from the web view, its event object. The
// page never hands the focus to the toolkit, which would put it where the window's stops
// know nothing of it (the web view's own scrolled window).
wxDECLARE_EVENT(EVT_LEAVE_WEB_PAGE, wxCommandEvent);

// A web view: its page moves the focus among its own fields and links on Tab. (Found by
// the class's name: the window library does not link the web view's library.)
bool IsWebPage(const wxWindow* window);

// Where the keyboard comes into a web page: as the page has it (its focused control, else
// its first), or, when Tab or Shift+Tab moves the focus into it, on its first or last
// control, as on any other stop of the screen.
enum class PageEntry { AsItIs, First, Last };

// The display's clock (the time its key events carry) read now, through the shown window:
// what was typed before this moment carries an earlier time. 0 where the display keeps no
// such clock (then nothing counts as typed before).
unsigned long DisplayTimeNow(wxWindow* shown);

// The key event was typed before the display's time `since` (0: never).
bool TypedBefore(const wxKeyEvent& event, unsigned long since);

// Gives the control the keyboard focus. A web view's window is the scrolled window around
// the browser's own view, which would take the focus itself and leave the page deaf to
// the keys: the focus goes on into the page, at the entry asked for.
void FocusControl(wxWindow* control, PageEntry entry = PageEntry::AsItIs);
