// The fleet simulation by hand: N machines through days of logins with a service outage on
// the last morning, run as the manager paces them, as the program before pacing behaved (the
// baseline) and as a client that retries every minute in step (the storm, which no program of
// ours made). Prints the requests per second the service sees over the whole day and the
// checks made, and fails unless pacing
//   - cuts the login wave's busiest minute at least 3-fold against the predecessor,
//   - cuts the busiest minute of the whole day, outage and recovery included, at least
//     1.5-fold, and keeps the day's busiest second below the predecessor's,
//   - checks at least as many machines that day as the predecessor,
//   - keeps its promise: no machine on for the spread window after login goes a day without
//     a check, and none with short sessions goes two days running without one,
//   - keeps the minute after the outage at least 5-fold below the storm's.
// The verdicts use minutes where one second's count is noise on a small fleet; they hold at
// 10,000, 100,000 and 1,000,000 machines.
//
//   fleet_simulation [--machines N] [--outage-minutes M] [--session-hours H] [--days D]
//                    [--csv FILE]
//
// --csv writes the per-minute peak of the three clients for bench/fleet/plot-fleet.py.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include <wx/init.h>

#include "FleetSimulation.h"

namespace {

constexpr double kLoginWaveCut = 3.0;
constexpr double kDayCut = 1.5;
constexpr double kStormCut = 5.0;
constexpr double kShortSessionHours = 2.0;

long long PeakOfMinute(const FleetFigures& figures, size_t minute)
{
    long long peak = 0;
    for (size_t s = minute * 60; s < (minute + 1) * 60 && s < figures.perSecond.size(); ++s)
        peak = std::max<long long>(peak, figures.perSecond[s]);
    return peak;
}

double Ratio(long long baseline, long long paced)
{
    return paced > 0 ? double(baseline) / double(paced) : 0.0;
}

FleetFigures Run(FleetScenario scenario, FleetClient client)
{
    scenario.client = client;
    return SimulateFleet(scenario);
}

bool Verdict(bool met, const char* claim)
{
    std::printf("  %-7s %s\n", met ? "met" : "MISSED", claim);
    return met;
}

}  // namespace

int main(int argc, char** argv)
{
    wxInitializer initializer(argc, argv);
    FleetScenario scenario;
    std::string csv;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--machines"))
            scenario.machines = std::atoll(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--outage-minutes"))
            scenario.outageLengthS = std::atoll(argv[i + 1]) * 60;
        else if (!std::strcmp(argv[i], "--session-hours"))
            scenario.sessionHours = std::atof(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--days"))
            scenario.days = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--csv"))
            csv = argv[i + 1];
    }
    std::printf("%lld machines, %d products and %d dependency queries each, sessions of %.1f h, %d days; on the "
                "last day the service is down %lld min from %02lld:%02lld\n",
                scenario.machines, scenario.productsPerMachine, scenario.dependencyQueries, scenario.sessionHours,
                scenario.days, scenario.outageLengthS / 60, scenario.outageStartS / 3600,
                scenario.outageStartS % 3600 / 60);
    bool met = true;
    for (const bool announce : {false, true}) {
        scenario.announceEnd = announce;
        const FleetFigures before = Run(scenario, FleetClient::Predecessor);
        const FleetFigures paced = Run(scenario, FleetClient::Paced);
        const FleetFigures storm = Run(scenario, FleetClient::Storm);
        std::printf("\noutage answers 503 %s\n",
                    announce ? "with Retry-After (the announced end)" : "without Retry-After");
        std::printf("  %-30s %12s %12s %7s %12s\n", "requests per second", "predecessor", "paced", "cut", "storm");
        const auto row = [](const char* what, long long b, long long p, long long s) {
            std::printf("  %-30s %12lld %12lld %6.1fx %12lld\n", what, b, p, Ratio(b, p), s);
        };
        row("busiest second of the day", before.peakSecond, paced.peakSecond, storm.peakSecond);
        row("busiest minute of the day", before.peakMinute, paced.peakMinute, storm.peakMinute);
        row("login wave: busiest second", before.peakLoginWave, paced.peakLoginWave, storm.peakLoginWave);
        row("login wave: busiest minute", before.sustainedLoginWave, paced.sustainedLoginWave,
            storm.sustainedLoginWave);
        row("hour after outage: busiest sec.", before.peakAfterOutage, paced.peakAfterOutage, storm.peakAfterOutage);
        row("hour after outage: busiest min.", before.sustainedAfterOutage, paced.sustainedAfterOutage,
            storm.sustainedAfterOutage);
        row("99th percentile 6:00-14:00", before.p99, paced.p99, storm.p99);
        std::printf("  %-30s %12lld %12lld %7s %12lld\n", "requests in the day", before.requests, paced.requests, "",
                    storm.requests);
        std::printf("  %-30s %12lld %12lld %7s %12lld\n", "machines checked that day", before.checksDone,
                    paced.checksDone, "", storm.checksDone);
        met &= Verdict(Ratio(before.sustainedLoginWave, paced.sustainedLoginWave) >= kLoginWaveCut,
                       "pacing cuts the login wave's busiest minute at least 3-fold against the predecessor");
        met &= Verdict(Ratio(before.peakMinute, paced.peakMinute) >= kDayCut && paced.peakSecond < before.peakSecond,
                       "the day's busiest minute is cut at least 1.5-fold and its busiest second is lower");
        met &= Verdict(paced.checksDone >= before.checksDone,
                       "pacing checks at least as many machines that day as the predecessor");
        met &= Verdict(Ratio(storm.sustainedAfterOutage, paced.sustainedAfterOutage) >= kStormCut,
                       "the busiest minute after the outage is at least 5-fold below the storm's");
        met &= Verdict(paced.longSessionDaysMissed == 0 && paced.twoDaysRunningMissed == 0,
                       "no machine on for 4 hours misses a day, none misses two days running");
        if (!csv.empty()) {
            std::ofstream out(csv + (announce ? ".announced.csv" : ".csv"));
            out << "minute,predecessor,paced,storm\n";
            for (size_t m = 0; m < 24 * 60; ++m)
                out << m << ',' << PeakOfMinute(before, m) << ',' << PeakOfMinute(paced, m) << ','
                    << PeakOfMinute(storm, m) << '\n';
        }
    }
    // Sessions shorter than the spread window: the kept due time brings every check back.
    FleetScenario shortSessions = scenario;
    shortSessions.announceEnd = false;
    shortSessions.sessionHours = kShortSessionHours;
    const FleetFigures before = Run(shortSessions, FleetClient::Predecessor);
    const FleetFigures paced = Run(shortSessions, FleetClient::Paced);
    std::printf("\nsessions of %.1f h: machines checked on the last day %lld predecessor, %lld paced; paced machines "
                "two days running without a check: %lld\n",
                kShortSessionHours, before.checksDone, paced.checksDone, paced.twoDaysRunningMissed);
    met &= Verdict(paced.twoDaysRunningMissed == 0, "with 2-hour sessions no machine misses two days running");
    std::printf("\n%s\n", met ? "met: every claim holds" : "MISSED: a claim does not hold");
    return met ? 0 : 1;
}
