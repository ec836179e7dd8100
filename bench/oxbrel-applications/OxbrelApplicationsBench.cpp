// How Oxbrel's application list ("applicationinfo") costs as it grows, against the read of
// the same document into one JSON tree (the reader before, whose allocations, all alive at
// once, made it grow faster than the document: 11 s, 18 s and more than 120 s at these sizes
// on a loaded machine). Documents of 30,000, 100,000 and 300,000 applications of the usual
// shape (three log folders, an analytics folder, relaunch settings) are read by
// ApplicationDataImpl (with the look-up of the application listed last) and as one tree,
// interleaved, three rounds each, the best time of each kept. The program prints both per
// application at each size and the cost per added application between sizes (the marginal
// cost, which the fixed start does not blur), and exits 1 when the list's marginal cost from
// 100,000 to 300,000 grows more than kMaxGrowth over that from 30,000 to 100,000, beyond the
// growth of the tree's read over the same bytes (the floor, measured in the same run).
//
//   oxbrel_applications_bench
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include <wx/init.h>

#include "EncryptedDataFile.h"
#include "OxbrelDataSource/ApplicationDataImpl.h"

namespace {

constexpr double kMaxGrowth = 1.3;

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

double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int main(int argc, char** argv)
{
    wxInitializer initializer(argc, argv);
    const int sizes[] = {30000, 100000, 300000};
    double listTimes[3] = {}, treeTimes[3] = {};
    for (int sizeIndex = 0; sizeIndex < 3; ++sizeIndex) {
        const int size = sizes[sizeIndex];
        const std::string document = Document(size);
        double list = 1e9, tree = 1e9;
        size_t entries = 0;
        for (int round = 0; round < 3; ++round) {
            auto start = std::chrono::steady_clock::now();
            {
                const ApplicationDataImpl data(document);
                wxString title;
                data.GetTitle("C:\\Program Files\\App" + std::to_string(size - 1) + ".exe", title);
                entries = data.Entries().size();
            }
            list = std::min(list, SecondsSince(start));
            start = std::chrono::steady_clock::now();
            {
                Json::Value root;
                oxbrel::ParseDocument(document, root);
            }
            tree = std::min(tree, SecondsSince(start));
        }
        listTimes[sizeIndex] = list;
        treeTimes[sizeIndex] = tree;
        const double share = list / tree;
        std::printf("%7d applications (%5.1f MB): list %7.3f s (%6.2f us each), one tree %7.3f s (%6.2f us each): "
                    "%.2fx\n",
                    size, static_cast<double>(document.size()) / 1e6, list, list / size * 1e6, tree, tree / size * 1e6,
                    share);
        if (entries != static_cast<size_t>(size))
            return 1;
    }
    const auto marginal = [&](const double* times, int from, int to) {
        return (times[to] - times[from]) / (sizes[to] - sizes[from]);
    };
    const double listGrowth = marginal(listTimes, 1, 2) / marginal(listTimes, 0, 1);
    const double floorGrowth = marginal(treeTimes, 1, 2) / marginal(treeTimes, 0, 1);
    const double allowed = kMaxGrowth * std::max(1.0, floorGrowth);
    std::printf("cost per added application, 100k->300k against 30k->100k: list %.2fx, tree (floor) %.2fx; "
                "target at most %.2fx: %s\n",
                listGrowth, floorGrowth, allowed, listGrowth <= allowed ? "met" : "MISSED");
    return listGrowth <= allowed ? 0 : 1;
}
