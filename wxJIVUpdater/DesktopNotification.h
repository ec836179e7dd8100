#pragma once
// A notification of the desktop's notification service (org.freedesktop.Notifications on
// the session bus) with a default action: a click on the notification runs the given
// function on the user-interface thread. The GUI library's notification on GTK offers no
// default action (a click there only dismisses it), so the service is asked directly.
#include <functional>

#include <wx/string.h>

namespace desktopnotification {

// Sends the notification to the service on the bus at busAddress and returns at once
// (the answer arrives in the event loop). It replaces the last notification that this
// program showed on that bus, so a newer balloon never stacks under an older one.
// onActivated runs when the user clicks it (the "default" action, labelled actionLabel).
// False when the bus cannot be reached.
bool Show(const wxString& busAddress, const wxString& title, const wxString& text, int timeoutMs,
          const wxString& actionLabel, std::function<void()> onActivated);

// True while the service shows a notification of this program on that bus (its answer
// to the last one has arrived and the notification has not closed).
bool IsShowing(const wxString& busAddress);

}  // namespace desktopnotification
