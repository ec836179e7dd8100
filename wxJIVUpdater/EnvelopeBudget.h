#pragma once
// The time one update check may spend fetching signature envelopes, all of them together:
// each envelope's download has a bound of its own (FetchEnvelope), but a catalogue of many
// offers whose envelopes all come slowly would otherwise hold the check for that bound once
// per offer. The checker thread makes one at its start and fetches every envelope of the
// check through it (the catalogue's, the licence text's, each offer's); once the time is
// spent, the envelopes not yet fetched end as BudgetSpent, their offers refused with
// that cause (MetadataRefusal::CheckTimeSpent), never taken and never "not published".
//
// Setting ("settings.json" beside the manager): "signatureCheckBudgetSeconds", the time
// in seconds (default 120, from 1 to 3600).
#include <chrono>

#include <wx/string.h>

#include "MetadataSignature.h"

inline constexpr long kDefaultEnvelopeBudgetSeconds = 120;

class EnvelopeBudget {
public:
    // totalMs from now.
    explicit EnvelopeBudget(long totalMs);
    // "signatureCheckBudgetSeconds" of the program's settings; a value that is no number
    // of seconds from 1 to 3600 is logged and the default used.
    static EnvelopeBudget FromSettings();

    // FetchEnvelope bounded by the time left as well as by its own bound; BudgetSpent,
    // without a request, once none is left.
    EnvelopeFetch Fetch(const wxString& url);
    // Milliseconds left; 0 once spent.
    long RemainingMs() const;

private:
    std::chrono::steady_clock::time_point m_deadline;
};
