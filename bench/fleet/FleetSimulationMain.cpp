// The fleet simulation by hand: N machines through one morning with a service outage, with
// the manager's pacing and without it; prints the peak and 99th-percentile requests per
// second the service sees, and fails when pacing does not cut the login wave and the burst
// after the outage at least five-fold.
//
//   fleet_simulation [--machines N] [--outage-minutes M] [--csv FILE]
//
// --csv writes the per-minute peak of both runs for bench/fleet/plot-fleet.py.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include <wx/init.h>

#include "FleetSimulation.h"

namespace {

long long PeakOfMinute(const FleetFigures& figures, size_t minute)
{
    long long peak = 0;
    for (size_t s = minute * 60; s < (minute + 1) * 60 && s < figures.perSecond.size(); ++s)
        peak = std::max<long long>(peak, figures.perSecond[s]);
    return peak;
}

double Ratio(long long unpaced, long long paced) { return paced > 0 ? double(unpaced) / double(paced) : 0.0; }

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
        else if (!std::strcmp(argv[i], "--csv"))
            csv = argv[i + 1];
    }
    std::printf("%lld machines, %d products each, service down %lld min from %02lld:%02lld\n", scenario.machines,
                scenario.productsPerMachine, scenario.outageLengthS / 60, scenario.outageStartS / 3600,
                scenario.outageStartS % 3600 / 60);
    bool met = true;
    for (const bool announce : {false, true}) {
        scenario.announceEnd = announce;
        scenario.paced = false;
        const FleetFigures unpaced = SimulateFleet(scenario);
        scenario.paced = true;
        const FleetFigures paced = SimulateFleet(scenario);
        std::printf("\noutage answers 503 %s\n", announce ? "with Retry-After (the announced end)" : "without Retry-After");
        std::printf("  %-28s %12s %12s %8s\n", "requests per second", "unpaced", "paced", "cut");
        const auto row = [](const char* what, long long u, long long p) {
            std::printf("  %-28s %12lld %12lld %7.1fx\n", what, u, p, Ratio(u, p));
        };
        row("login wave: busiest second", unpaced.peakLoginWave, paced.peakLoginWave);
        row("login wave: busiest minute", unpaced.sustainedLoginWave, paced.sustainedLoginWave);
        row("after outage: busiest sec.", unpaced.peakAfterOutage, paced.peakAfterOutage);
        row("after outage: busiest min.", unpaced.sustainedAfterOutage, paced.sustainedAfterOutage);
        row("99th percentile 6:00-14:00", unpaced.p99, paced.p99);
        std::printf("  checks done: %lld unpaced, %lld paced; machines without one by midnight: %lld, %lld\n",
                    unpaced.checksDone, paced.checksDone, unpaced.checksMissing, paced.checksMissing);
        met = met && Ratio(unpaced.peakLoginWave, paced.peakLoginWave) >= 5.0 &&
              Ratio(unpaced.sustainedLoginWave, paced.sustainedLoginWave) >= 5.0 &&
              Ratio(unpaced.peakAfterOutage, paced.peakAfterOutage) >= 5.0 &&
              Ratio(unpaced.sustainedAfterOutage, paced.sustainedAfterOutage) >= 5.0;
        if (!csv.empty()) {
            std::ofstream out(csv + (announce ? ".announced.csv" : ".csv"));
            out << "minute,unpaced,paced\n";
            for (size_t m = 0; m < 24 * 60; ++m)
                out << m << ',' << PeakOfMinute(unpaced, m) << ',' << PeakOfMinute(paced, m) << '\n';
        }
    }
    std::printf("\n%s: pacing cuts the login wave and the burst after the outage at least five-fold\n",
                met ? "met" : "MISSED");
    return met ? 0 : 1;
}
