#include "FleetSimulation.h"

#include <algorithm>
#include <queue>
#include <random>

#include "CheckPacing.h"

namespace {

constexpr long long kDayS = 24 * 3600;
constexpr long long kDailyPeriodMs = 86400000;

// When the machines of a morning log in: a third of them within half an hour of 8:45 (the
// wave), half over the morning around 8:30, the rest at any time of the working day.
long long DrawLoginMs(std::mt19937_64& random)
{
    std::uniform_real_distribution<double> share(0.0, 1.0);
    const double which = share(random);
    double seconds = 0;
    if (which < 0.30)
        seconds = std::normal_distribution<double>(8.75 * 3600, 7.5 * 60)(random);
    else if (which < 0.80)
        seconds = std::normal_distribution<double>(8.5 * 3600, 3600)(random);
    else
        seconds = std::uniform_real_distribution<double>(6 * 3600, 18 * 3600)(random);
    return static_cast<long long>(std::clamp(seconds, 0.0, static_cast<double>(kDayS - 1)) * 1000);
}

struct Event {
    long long atMs;
    uint32_t machine;
    uint8_t attempt;  // request number within the check, from 1
    bool operator>(const Event& other) const { return atMs > other.atMs; }
};

struct Machine {
    MachineRandom random{uint64_t{0}};
    int failedChecks = 0;
};

}  // namespace

FleetFigures SimulateFleet(const FleetScenario& scenario)
{
    FleetFigures figures;
    figures.perSecond.assign(static_cast<size_t>(kDayS), 0);
    const long long outageStartMs = scenario.outageStartS * 1000;
    const long long outageEndMs = (scenario.outageStartS + scenario.outageLengthS) * 1000;
    const auto serviceUp = [&](long long atMs) { return atMs < outageStartMs || atMs >= outageEndMs; };
    const auto count = [&](long long atMs, long long requests) {
        const long long second = atMs / 1000;
        if (second >= 0 && second < kDayS)
            figures.perSecond[static_cast<size_t>(second)] += static_cast<uint32_t>(requests);
    };

    const long long spreadWindowMs = scenario.paced ? std::min(kDefaultSpreadMinutes * 60000, kDailyPeriodMs / 2) : 0;
    const BackoffPolicy inCheck = InCheckBackoff();
    const BackoffPolicy afterFailure =
        scenario.paced ? ScheduledCheckBackoff(kDailyPeriodMs) : BackoffPolicy{60000, 60000, 1, 0};

    std::mt19937_64 logins(scenario.seed);
    std::vector<Machine> machines(static_cast<size_t>(scenario.machines));
    std::priority_queue<Event, std::vector<Event>, std::greater<Event>> events;
    for (uint32_t i = 0; i < machines.size(); ++i) {
        // Each machine's own pacing source, seeded from its identity as the manager seeds it.
        machines[i].random = MachineRandom("machine-" + std::to_string(i) + "|host-" + std::to_string(i));
        const long long login = DrawLoginMs(logins);
        events.push(Event{login + SpreadDelayMs(machines[i].random, spreadWindowMs), i, 1});
    }

    while (!events.empty()) {
        const Event event = events.top();
        events.pop();
        if (event.atMs >= kDayS * 1000)
            continue;
        Machine& machine = machines[event.machine];
        count(event.atMs, 1);  // the catalogue fetch
        if (serviceUp(event.atMs)) {
            count(event.atMs, scenario.productsPerMachine);
            ++figures.checksDone;
            machine.failedChecks = -1;  // done for the day
            continue;
        }
        const long long retryAfterMs = scenario.announceEnd ? outageEndMs - event.atMs : -1;
        if (event.attempt < inCheck.maxAttempts && retryAfterMs <= inCheck.capMs) {
            const long long wait = BackoffDelayMs(machine.random, inCheck, event.attempt, retryAfterMs, scenario.paced);
            events.push(Event{event.atMs + wait, event.machine, static_cast<uint8_t>(event.attempt + 1)});
            continue;
        }
        ++machine.failedChecks;
        const long long wait =
            BackoffDelayMs(machine.random, afterFailure, machine.failedChecks, retryAfterMs, scenario.paced);
        events.push(Event{event.atMs + wait, event.machine, 1});
    }
    for (const Machine& machine : machines)
        figures.checksMissing += machine.failedChecks >= 0 ? 1 : 0;

    const auto peakIn = [&](long long fromS, long long toS) {
        long long peak = 0;
        for (long long s = std::max(0LL, fromS); s < std::min(kDayS, toS); ++s)
            peak = std::max<long long>(peak, figures.perSecond[static_cast<size_t>(s)]);
        return peak;
    };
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
    figures.peakLoginWave = peakIn(6 * 3600, scenario.outageStartS);
    figures.sustainedLoginWave = sustainedIn(6 * 3600, scenario.outageStartS);
    const long long backS = scenario.outageStartS + scenario.outageLengthS;
    figures.peakAfterOutage = peakIn(backS, backS + 3600);
    figures.sustainedAfterOutage = sustainedIn(backS, backS + 3600);
    std::vector<uint32_t> busy(figures.perSecond.begin() + 6 * 3600, figures.perSecond.begin() + 14 * 3600);
    const size_t at = busy.size() * 99 / 100;
    std::nth_element(busy.begin(), busy.begin() + static_cast<long>(at), busy.end());
    figures.p99 = busy[at];
    return figures;
}
