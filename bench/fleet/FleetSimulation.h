#pragma once
// A day of a fleet of managers as the release service sees it: each machine logs in on a
// morning curve, runs the manager's own pacing (CheckPacing.h: the spread of unasked checks,
// the back-off with jitter inside a check and after a failed one) and makes one catalogue
// fetch plus one query per product per check. The service is down for a while in the morning.
// The result is the number of requests the service gets in each second.
#include <cstdint>
#include <vector>

struct FleetScenario {
    long long machines = 1000000;
    int productsPerMachine = 10;
    // The service answers 503 from outageStartS for outageLengthS seconds (simulated day
    // seconds, 0 = midnight). With announceEnd, each 503 carries a Retry-After that points at
    // the announced end of the outage, as maintenance pages do.
    long long outageStartS = 9 * 3600;
    long long outageLengthS = 1800;
    bool announceEnd = false;
    // paced: the manager's pacing (spread window, back-off with full jitter). unpaced: what a
    // client without it does, run through the same code with pacing switched off: it checks
    // right at login and, after a failure, asks again every minute, in step (a flat back-off
    // of one minute without jitter).
    bool paced = true;
    uint64_t seed = 20261216;
};

struct FleetFigures {
    std::vector<uint32_t> perSecond;  // requests in each second of the day (and the night after)
    long long peakLoginWave = 0;      // the busiest second before the outage
    long long peakAfterOutage = 0;    // the busiest second in the hour after the service is back
    // The same, as the busiest minute's average per second: what the service must sustain,
    // and steadier than one second's count on a small fleet.
    long long sustainedLoginWave = 0;
    long long sustainedAfterOutage = 0;
    long long p99 = 0;                // 99th percentile of the busy seconds' requests (6:00 to 14:00)
    long long checksDone = 0;         // checks that succeeded by the end of the simulated time
    long long checksMissing = 0;      // machines without a successful check by then
};

FleetFigures SimulateFleet(const FleetScenario& scenario);
