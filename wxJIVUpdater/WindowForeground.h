#pragma once
// Bringing one of our windows in front of the others (the cloud pages use it when the
// user comes back from the browser). A window module: it lives in the GUI library.
class wxWindow;

// Restores the window's top-level window when it is minimised and raises it in front.
// The request is recorded in the platform journal ("foreground", the window's title).
// True when the window is shown and not minimised afterwards.
bool ForceWindowToForeground(wxWindow* window);

// Lets a window that was just shown reach the screen and draw itself once before long work
// on the UI thread that follows (before the main loop runs, nothing else would draw it):
// window-system and drawing events are handled until its content has painted, at most
// limitMs; other events wait for the event loop. Does nothing for a hidden window.
void DrawShownWindowNow(wxWindow* window, int limitMs);
