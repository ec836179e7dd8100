#pragma once
// Days of a fleet of managers as the release service sees them: each machine logs in once a
// day on a morning curve and stays on for a session, and its manager makes the dependency
// queries of its start and one catalogue fetch plus one query per product per check. The
// paced client runs the manager's own pacing (CheckPacing.h: the start's kept due time and
// spread, the back-off with jitter inside a check and after a failed one). On the last day
// the service is down for a while in the morning; the figures are that day's.
#include <cstdint>
#include <vector>

enum class FleetClient {
    // The manager as it is: the start's check and its dependency queries wait for the paced
    // due time, failures back off with jitter.
    Paced,
    // The program before pacing: the dependency queries and the check at login, each request
    // tried three times at once when it fails, and a failed check left to the next day.
    Predecessor,
    // No program ever did this: a check at login that, failing, is asked again every minute
    // in step. Shown beside the others as the storm pacing guards against.
    Storm,
};

struct FleetScenario {
    long long machines = 1000000;
    int productsPerMachine = 10;
    int dependencyQueries = 2;  // the queries of the dependency installation at each start
    // The service answers 503 from outageStartS for outageLengthS seconds of the last day (0 =
    // midnight). With announceEnd, each 503 carries a Retry-After that points at the announced
    // end of the outage, as maintenance pages do.
    long long outageStartS = 9 * 3600;
    long long outageLengthS = 1800;
    bool announceEnd = false;
    // How long each day's session lasts from login; the days before the last settle the due
    // times the starts keep.
    double sessionHours = 9.0;
    int days = 4;
    FleetClient client = FleetClient::Paced;
    uint64_t seed = 20261216;
};

struct FleetFigures {
    std::vector<uint32_t> perSecond;  // requests in each second of the last day
    long long peakSecond = 0;         // the busiest second of the whole day
    long long peakMinute = 0;         // the busiest minute's average per second
    long long peakLoginWave = 0;      // the busiest second before the outage
    long long peakAfterOutage = 0;    // the busiest second in the hour after the service is back
    // The same as the busiest minute's average per second: what the service must sustain, and
    // steadier than one second's count on a small fleet.
    long long sustainedLoginWave = 0;
    long long sustainedAfterOutage = 0;
    long long p99 = 0;            // 99th percentile of the seconds from 6:00 to 14:00
    long long requests = 0;       // all requests of the day
    long long checksDone = 0;     // machines with a successful check on the last day
    long long checksMissing = 0;  // machines without one
    // The promise, over the days before the last (the service up): days a machine on for the
    // spread window after its login went without a check, and machines that went two days
    // running without one.
    long long longSessionDaysMissed = 0;
    long long twoDaysRunningMissed = 0;
};

FleetFigures SimulateFleet(const FleetScenario& scenario);
