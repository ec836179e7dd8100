/*
 * Simulates a fleet of machines over several days as a queue of timed events, and counts the
 * requests they send to the service in each second of the last day. Each machine logs in once a
 * day at a drawn time; its check then starts at once, or after a paced delay from CheckPacing for
 * the paced client. Checks that fail during the outage are retried within the check or rescheduled
 * by a backoff policy, except for the predecessor, which waits for the next day. Events reach
 * their Machine by index, and a login pushes the next day's login only before the last day, so the
 * queue drains. The per-second counts then give peaks, minute averages, the 99th percentile of
 * working hours and counts of missed days.
 */
#include "FleetSimulation.h"

#include <algorithm>
#include <queue>
#include <random>

#include "CheckPacing.h"

namespace {

constexpr long long kDayS = 24 * 3600;
constexpr long long kDayMs = kDayS * 1000;
constexpr int kPredecessorCallsPerQuery = 3;  // each failed request tried again twice at once
// Fixed one-minute wait between failed checks for the clients that are not paced.
constexpr long long kStormRetryMs = 60000;

// When the machines of a morning log in: a third of them within half an hour of 8:45 (the
// wave), half over the morning around 8:30, the rest at any time of the working day.
long long DrawLoginMs(std::mt19937_64& random)
{
    // One uniform draw picks the group: below 0.30 the wave (30 %), from 0.30 to 0.80 the morning
    // (50 %), and the remaining 20 % uniform from 6:00 to 18:00.
    std::uniform_real_distribution<double> share(0.0, 1.0);
    const double which = share(random);
    double seconds = 0;
    if (which < 0.30)
        seconds = std::normal_distribution<double>(8.75 * 3600, 7.5 * 60)(random);
    else if (which < 0.80)
        seconds = std::normal_distribution<double>(8.5 * 3600, 3600)(random);
    else
        seconds = std::uniform_real_distribution<double>(6 * 3600, 18 * 3600)(random);
    // Clamping keeps the login inside its own day; a normal draw of -100 s becomes 0 ms, one past
    // midnight becomes 86 399 000 ms.
    return static_cast<long long>(std::clamp(seconds, 0.0, static_cast<double>(kDayS - 1)) * 1000);
}

struct Event {
    long long atMs;
    uint32_t machine;
    uint8_t attempt;  // 0: the login; else the request number within a check, from 1
    // Used with std::greater, this turns the priority queue into a min-heap, so the earliest event
    // is handled first; events at the same millisecond come out in no set order.
    bool operator>(const Event& other) const { return atMs > other.atMs; }
};

struct Machine {
    // Seeded with zero here and replaced for each machine before any event runs.
    MachineRandom random{uint64_t{0}};
    long long keptDueMs = 0;  // what the paced start keeps across sessions
    long long logoffMs = 0;
    int failedChecks = 0;
    int day = 0;
    bool dependenciesAsked = false;
    // Bit d is set when day d had a successful check; with at most 60 days every day has its own
    // bit.
    uint64_t checkedDays = 0;
};

}  // namespace

FleetFigures SimulateFleet(const FleetScenario& scenario)
{
    FleetFigures figures;
    figures.perSecond.assign(static_cast<size_t>(kDayS), 0);
    // At most 60 days, so every day fits in the 64-bit mask.
    const int days = std::clamp(scenario.days, 1, 60);
    const long long lastDayMs = (days - 1) * kDayMs;
    const long long outageStartMs = lastDayMs + scenario.outageStartS * 1000;
    const long long outageEndMs = outageStartMs + scenario.outageLengthS * 1000;
    const long long sessionMs = static_cast<long long>(scenario.sessionHours * 3600 * 1000);
    const auto serviceUp = [&](long long atMs) { return atMs < outageStartMs || atMs >= outageEndMs; };
    // Only the last day is recorded: an event at lastDayMs + 3 600 500 ms adds to second 3600;
    // earlier days are skipped.
    const auto count = [&](long long atMs, long long requests) {
        const long long second = (atMs - lastDayMs) / 1000;
        if (atMs >= lastDayMs && second < kDayS)
            figures.perSecond[static_cast<size_t>(second)] += static_cast<uint32_t>(requests);
    };
    // One request of the predecessor: tried three times at once when the service is down.
    const auto predecessorRequests = [&](long long atMs, long long queries) {
        count(atMs, queries * (serviceUp(atMs) ? 1 : kPredecessorCallsPerQuery));
    };

    const bool paced = scenario.client == FleetClient::Paced;
    // The spread window is capped at half a day.
    const long long spreadWindowMs = std::min(kDefaultSpreadMinutes * 60000, kDayMs / 2);
    const BackoffPolicy inCheck = InCheckBackoff();
    const BackoffPolicy afterFailure = ScheduledCheckBackoff(kDayMs);
    const BackoffPolicy storm{kStormRetryMs, kStormRetryMs, 1, 0};

    std::mt19937_64 logins(scenario.seed);
    std::vector<Machine> machines(static_cast<size_t>(scenario.machines));
    std::priority_queue<Event, std::vector<Event>, std::greater<Event>> events;
    for (uint32_t i = 0; i < machines.size(); ++i) {
        // Each machine's own pacing source (the manager mixes in the system's entropy as well).
        machines[i].random = MachineRandom("machine-" + std::to_string(i) + "|host-" + std::to_string(i));
        events.push(Event{DrawLoginMs(logins), i, 0});
    }

    while (!events.empty()) {
        const Event event = events.top();
        events.pop();
        Machine& machine = machines[event.machine];
        // A login resets the per-day state; the login day decides which bit the predecessor sets.
        if (event.attempt == 0) {  // a login: the manager starts
            machine.logoffMs = event.atMs + sessionMs;
            machine.day = static_cast<int>(event.atMs / kDayMs);
            machine.failedChecks = 0;
            machine.dependenciesAsked = false;
            if (machine.day + 1 < days)
                events.push(Event{(machine.day + 1) * kDayMs + DrawLoginMs(logins), event.machine, 0});
            long long delay = 0;
            if (paced) {
                // The returned delay may draw on keptDueMs, the due time left by an earlier
                // session, and the new due time is stored for the next one.
                delay = StartCheckDelayMs(machine.random, event.atMs, machine.keptDueMs, spreadWindowMs);
                machine.keptDueMs = event.atMs + delay;
            } else {
                if (scenario.client == FleetClient::Predecessor)
                    predecessorRequests(event.atMs, scenario.dependencyQueries);
                else
                    count(event.atMs, scenario.dependencyQueries);
                // Clients that are not paced ask their dependency queries at login; the paced one
                // asks them with its first check request.
                machine.dependenciesAsked = true;
            }
            // A check whose start falls after logoff is never queued.
            if (event.atMs + delay < machine.logoffMs)
                events.push(Event{event.atMs + delay, event.machine, 1});
            continue;
        }
        // Retries still queued when the session ended are dropped here.
        if (event.atMs >= machine.logoffMs)
            continue;  // the session ended first; a paced start keeps its due time
        if (!machine.dependenciesAsked) {
            count(event.atMs, scenario.dependencyQueries);
            machine.dependenciesAsked = true;
        }
        const bool up = serviceUp(event.atMs);
        if (scenario.client == FleetClient::Predecessor) {
            predecessorRequests(event.atMs, 1);  // the catalogue
            if (up) {
                count(event.atMs, scenario.productsPerMachine);
                // The predecessor marks the login day; the other clients mark the day of the
                // request, which differs when a retry crosses midnight.
                machine.checkedDays |= 1ULL << std::min(machine.day, 63);
            }
            continue;  // a failed check waits for the next day
        }
        count(event.atMs, 1);  // the catalogue fetch
        if (up) {
            count(event.atMs, scenario.productsPerMachine);
            machine.checkedDays |= 1ULL << std::min(static_cast<int>(event.atMs / kDayMs), 63);
            machine.failedChecks = 0;
            machine.keptDueMs = 0;  // nothing due until the next start (or the period's tick)
            continue;
        }
        // With an announced end, the wait until the service returns; otherwise -1.
        const long long retryAfterMs = scenario.announceEnd ? outageEndMs - event.atMs : -1;
        // A retry within the check happens only while attempts remain and the announced wait fits
        // the cap; otherwise the check counts as failed and a new one is scheduled with the longer
        // backoff.
        if (event.attempt < inCheck.maxAttempts && retryAfterMs <= inCheck.capMs) {
            const long long wait = BackoffDelayMs(machine.random, inCheck, event.attempt, retryAfterMs, paced);
            events.push(Event{event.atMs + wait, event.machine, static_cast<uint8_t>(event.attempt + 1)});
            continue;
        }
        ++machine.failedChecks;
        const long long wait =
            BackoffDelayMs(machine.random, paced ? afterFailure : storm, machine.failedChecks, retryAfterMs, paced);
        // Kept so that a later login's paced start honours this due time.
        machine.keptDueMs = event.atMs + wait;
        events.push(Event{event.atMs + wait, event.machine, 1});
    }

    const int lastDay = days - 1;
    for (const Machine& machine : machines) {
        const bool checked = machine.checkedDays & (1ULL << std::min(lastDay, 63));
        (checked ? figures.checksDone : figures.checksMissing) += 1;
        bool missedBefore = false, counted = false;
        // Only the days before the last one are scanned; a machine adds at most one to
        // twoDaysRunningMissed, however many runs it has.
        for (int day = 0; day < std::min(lastDay, 63); ++day) {
            const bool missed = !(machine.checkedDays & (1ULL << day));
            // Missed days are counted here only for sessions at least as long as the spread
            // window.
            if (missed && sessionMs >= spreadWindowMs)
                ++figures.longSessionDaysMissed;
            if (missed && missedBefore && !counted) {
                ++figures.twoDaysRunningMissed;
                counted = true;
            }
            missedBefore = missed;
        }
    }

    // Highest single-second count in [fromS, toS), clipped to the day.
    const auto peakIn = [&](long long fromS, long long toS) {
        long long peak = 0;
        for (long long s = std::max(0LL, fromS); s < std::min(kDayS, toS); ++s)
            peak = std::max<long long>(peak, figures.perSecond[static_cast<size_t>(s)]);
        return peak;
    };
    // Averages over whole minutes starting at fromS, rounded down; 90 requests in a minute give 1,
    // and a trailing part-minute is ignored.
    const auto sustainedIn = [&](long long fromS, long long toS) {
        long long peak = 0;
        for (long long m = std::max(0LL, fromS); m + 60 <= std::min(kDayS, toS); m += 60) {
            long long sum = 0;
            for (long long s = m; s < m + 60; ++s)
                sum += figures.perSecond[static_cast<size_t>(s)];
            peak = std::max(peak, sum / 60);
        }
        return peak;
    };
    figures.peakSecond = peakIn(0, kDayS);
    figures.peakMinute = sustainedIn(0, kDayS);
    for (const uint32_t n : figures.perSecond)
        figures.requests += n;
    figures.peakLoginWave = peakIn(0, scenario.outageStartS);
    const long long backS = scenario.outageStartS + scenario.outageLengthS;
    figures.peakAfterOutage = peakIn(backS, backS + 3600);
    figures.sustainedLoginWave = sustainedIn(0, scenario.outageStartS);
    figures.sustainedAfterOutage = sustainedIn(backS, backS + 3600);
    // The hours 6:00 to 14:00 give 28 800 seconds; at is 28 512, and nth_element places the value
    // of that rank there as the 99th percentile.
    std::vector<uint32_t> busy(figures.perSecond.begin() + 6 * 3600, figures.perSecond.begin() + 14 * 3600);
    const size_t at = busy.size() * 99 / 100;
    std::nth_element(busy.begin(), busy.begin() + static_cast<long>(at), busy.end());
    figures.p99 = busy[at];
    return figures;
}
