#pragma once
// Bringing one of our windows in front of the others (the cloud pages use it when the
// user comes back from the browser). A window module: it lives in the GUI library.
class wxWindow;

// Restores the window's top-level window when it is minimised and raises it in front.
// The request is recorded in the platform journal ("foreground", the window's title).
// True when the window is shown and not minimised afterwards.
bool ForceWindowToForeground(wxWindow* window);
