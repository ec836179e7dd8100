// How Oxbrel's application list ("applicationinfo") costs as it grows: documents of 30,000,
// 100,000 and 300,000 applications of the usual shape (three log folders, an analytics
// folder, relaunch settings) are read by ApplicationDataImpl, each size three times, the
// best time kept; the last look-up (the application listed last) is timed with it. The
// program prints the time per application at each size and exits 1 when the largest size
// costs more than kMaxGrowth times the smallest per application (a reader whose cost grows
// faster than the document; the whole document read into one JSON tree took 11 s, 18 s and
// more than 120 s at these sizes on a loaded machine).
//
//   oxbrel_applications_bench
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include <wx/init.h>

#include "OxbrelDataSource/ApplicationDataImpl.h"

namespace {

constexpr double kMaxGrowth = 1.6;

std::string Document(int applications)
{
    std::string text = "[";
    for (int i = 0; i < applications; ++i) {
        const std::string n = std::to_string(i);
        if (i > 0)
            text += ",\n";
        text += "{\"appname\": \"App" + n + "\", \"title\": \"Application " + n +
                "\", \"relaunch\": \"yes\", \"savelogs\": \"yes\", \"relaunchparams\": \"-r " + n +
                "\", \"logslocations\": {\"windows\": [";
        for (int j = 0; j < 3; ++j)
            text += std::string(j ? ", " : "") + "{\"name\": \"log" + std::to_string(j) +
                    "\", \"location\": \"C:\\\\logs\\\\app" + n + "\\\\" + std::to_string(j) + "\"}";
        text += "]}, \"analyticslocation\": {\"windows\": {\"name\": \"Analytics\", \"location\": \"C:\\\\an\\\\" + n +
                "\"}}}";
    }
    return text + "]\n";
}

}  // namespace

int main(int argc, char** argv)
{
    wxInitializer initializer(argc, argv);
    const int sizes[] = {30000, 100000, 300000};
    double perApplication[3] = {};
    for (int s = 0; s < 3; ++s) {
        const std::string document = Document(sizes[s]);
        double best = 1e9;
        size_t entries = 0;
        for (int round = 0; round < 3; ++round) {
            const auto start = std::chrono::steady_clock::now();
            const ApplicationDataImpl data(document);
            wxString title;
            data.GetTitle("C:\\Program Files\\App" + std::to_string(sizes[s] - 1) + ".exe", title);
            best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            entries = data.Entries().size();
        }
        perApplication[s] = best / sizes[s];
        std::printf("%7d applications (%5.1f MB): %7.3f s, %6.2f us per application, %zu entries\n", sizes[s],
                    static_cast<double>(document.size()) / 1e6, best, perApplication[s] * 1e6, entries);
        if (entries != static_cast<size_t>(sizes[s]))
            return 1;
    }
    const double growth = perApplication[2] / perApplication[0];
    std::printf("per application, 300,000 against 30,000: %.2fx (target at most %.1fx)\n", growth, kMaxGrowth);
    return growth <= kMaxGrowth ? 0 : 1;
}
