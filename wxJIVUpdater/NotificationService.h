#pragma once
// Whether the desktop's notification service answers on the session bus. The question is
// asked by a child (dbus-send) on a thread of its own: a session bus that accepts the
// connection and then never answers would hold the asker for the bus timeout (25 s), and a
// balloon must never hold the window that long.
#include <wx/string.h>

namespace notificationservice {

// Bounds of the question: how long the first balloon for a bus waits for its answer, and
// how long the child may take before it is ended.
constexpr long kFirstAnswerWaitMs = 1000;
constexpr long kProbeLimitMs = 5000;
// An answer older than this is asked again in the background (a service may start or end).
constexpr long kAnswerLifetimeMs = 60000;

// True when the service on the bus at this address answered. The first question for an
// address waits up to kFirstAnswerWaitMs; later ones take the last answer at once (a bus
// still being asked counts as not answering).
bool Answers(const wxString& busAddress);

// Forgets every answer (tests).
void ForgetAnswers();

}  // namespace notificationservice
