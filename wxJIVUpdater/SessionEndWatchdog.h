#pragma once
// The end of the session (SIGTERM here) is handled by the event loop: the GUI library turns
// the signal into a call on the user-interface thread. While that thread is held (a long
// layout, a blocking wait), the signal would go unanswered and the session manager would
// kill the program later, in the middle of whatever it writes. The watchdog notes the
// signal at once, on a thread of its own; when the user-interface thread has not begun the
// session's end within the limit, it ends the started child processes and the process.

// Puts the watchdog's handler in front of the one installed for SIGTERM (install that first:
// the watchdog hands every signal on to it). Once per process.
void InstallSessionEndWatchdog();

// Called by the user-interface thread when it begins the session's end: from then on, its
// own bounded clean-up runs and the watchdog stands down.
void NoteSessionEndBegun();

// How long the user-interface thread has to begin the session's end, and how long the
// started child processes get to end before the process ends without them.
constexpr int kSessionEndBeginLimitMs = 3000;
constexpr long kSessionEndChildGraceMs = 500;
