// The main window's product list at 1,000, 5,000, 10,000 and 100,000 products:
//   show time   from the end of the update check (the result handed to the window) to the
//               list painted on screen, per product
//   memory      what the list adds to the process's resident size, per product
//   scrolling   the longest step of walks through the list (by the scroll bar from the top to
//               the end in even jumps, then a screenful at a time), each until painted
// Each size runs in a process of its own (this program again, "--gtest_filter=
// ListWindowSubject.*" with the size in ZARNU_LIST_BENCH_PRODUCTS), several rounds each, the
// sizes taking turns within a round, printed with min/median/max. Targets: the cost per added product of each later step between
// sizes at most 1.3x that of the first step, for the memory and, beyond what the floor (below)
// grows, for the show time; a list of up to 5,000
// products shown within 2 s (median of the rounds); the longest hold of the UI thread while a
// list is shown (median of the rounds) within kHoldTargetMs up to 10,000 products and
// kHoldTargetLargeMs beyond; the median scroll step of the walks (the
// processor time of the UI thread, median of the rounds) at most 1.3x as long at the largest
// size as at the smallest. The test fails when one of these is missed. The longest step, whose
// wall time a loaded machine stretches, is printed against the 50 ms a step should take at
// most, as met or missed without failing: it varies by half between rounds of one size.
//
//   bench/list-window/list-window-bench.sh [--sizes 1000,10000,100000] [--rounds N]
//       (it gives the program a private Xvfb display and openbox; ZARNU_BENCH_ROUNDS and
//       ZARNU_LIST_BENCH_SIZES also set rounds and sizes)
//
// The show time's growth is judged beside a floor measured in the same run, a round of it
// after each round of the list, in a process of the same kind (the window shown, the same
// products made): the products handed over and, per product, the memory a row holds taken
// fresh and written, then the list painted once. It is what the machine charges for the fresh
// memory a longer list needs, which grows with the process here.
//
// The show also gives the longest stretch in which the UI thread answered nothing (a timer
// ticking on its loop every few milliseconds; see UiThreadHoldProbe), against a target; a
// long list is made in steps between which the window answers, and it counts as shown once
// the last step is painted.
//
// Each product has an icon of its own, read and decoded by its row. The products are of a
// realistic mix: a third with an update, a third installed and up to
// date (half of them can be opened), a third offered for installation; each with a heading,
// two paragraphs, two highlights and a highlight with a link.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include <wx/filename.h>
#include <wx/image.h>
#include <wx/panel.h>
#include <wx/scrolwin.h>
#include <wx/timer.h>

#include "Product.h"
#include "ShippedImages.h"
#include "SideBySide.h"
#include "TestPaths.h"
#include "TestRoot.h"
#include "WEJUpdateChecker.h"
#include "WEJUpdaterWindow.h"
#include "WindowTestSupport.h"
#include "platform/Facts.h"

namespace {

using zarnu::bench::GrowthPoint;
using zarnu::bench::Median;

constexpr double kGrowthLimit = 1.3;
constexpr int kScrollSteps = 20;
// Screenful steps after the jumps: the wheel's and Page Down's way through the list.
constexpr int kPageSteps = 20;
constexpr size_t kShowTargetUpTo = 5000;
constexpr double kShowTargetMs = 2000;
constexpr double kScrollTargetMs = 50;
// The longest the UI thread may go without answering (a key, a repaint) while a list is shown:
// up to 10,000 products, the first step of rows with the panels of the first screenful; at
// 100,000, beside it, the walks of the whole list a check's end makes at once (the updates
// file, the catalogue order), which are not split into steps yet. Before the rows were made in
// steps, the whole show held it: 0.4, 0.5 and 3 s.
constexpr double kHoldTargetMs = 250;
constexpr size_t kHoldTargetUpTo = 10000;
constexpr double kHoldTargetLargeMs = 600;
// How often the probe asks the UI thread for an answer while a list is shown.
constexpr int kProbeEveryMs = 5;
// Far above any sane show time: a list that takes longer has failed.
constexpr int kShowLimitMs = 600000;

using Clock = std::chrono::steady_clock;

// What the list holds per product (its memory figure: 1.11-1.18 KiB at 1,000 to 10,000
// products), taken fresh by the floor.
constexpr size_t kFloorBytesPerProduct = 1152;

double MillisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The processor time of the calling (the UI) thread: what a step costs the thread, apart from
// the time other programs on a shared machine take from it.
double ThreadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

long ResidentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

// Icons of the products as a check leaves them in the icon folder, each row reading and
// decoding its own file (a shared default icon is decoded once for all rows). Distinct files
// up to kIconFiles, then used again: a row's work is the same, and 100,000 files would take
// the disk's blocks for nothing.
constexpr int kIconFiles = 5000;

std::vector<wxString> WriteProductIcons(const wxString& folder, int products)
{
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
        wxImage::AddHandler(new wxPNGHandler);
    wxFileName::Mkdir(folder, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
    std::vector<wxString> paths;
    for (int i = 0; i < std::min(products, kIconFiles); ++i) {
        wxImage image(48, 48);
        image.SetRGB(wxRect(0, 0, 48, 48), static_cast<unsigned char>(i * 37), static_cast<unsigned char>(i * 11),
                     static_cast<unsigned char>(i / 256));
        image.SetRGB(wxRect(8, 8, 32, 32), 255, static_cast<unsigned char>(i % 256), 0);
        const wxString path = folder + wxString::Format("/product-%d.png", i);
        if (!image.SaveFile(path, wxBITMAP_TYPE_PNG))
            return {};
        paths.push_back(path);
    }
    return paths;
}

UpdateCheckResult ResultOf(int products, const std::vector<wxString>& icons)
{
    UpdateCheckResult result;
    for (int i = 0; i < products; ++i) {
        Product p;
        p.SetIconPath(icons[static_cast<size_t>(i) % icons.size()]);
        const wxString number = wxString::Format("%d", i);
        p.SetPackageId(20000 + i);
        p.SetProductId(wxString::Format("%d", 10000000 + i));
        p.SetShortName(wxS("P") + number);
        p.SetName(wxS("Zarnu Product ") + number);
        switch (i % 3) {
        case 0:
            p.SetWorkflow(WORKFLOW_UPDATE);
            p.SetInstalledVersion(wxS("1.0.") + number);
            p.SetAvailableVersion(wxS("2.0.") + number);
            break;
        case 1:
            p.SetWorkflow(WORKFLOW_UP_TO_DATE);
            p.SetInstalledVersion(wxS("3.1.") + number);
            p.SetAvailableVersion(wxS("3.1.") + number);
            if (i % 2)
                p.SetLaunchPath(wxS("/opt/zarnu/product-") + number);
            break;
        default:
            p.SetWorkflow(WORKFLOW_INSTALL);
            p.SetAvailableVersion(wxS("1.5.") + number);
            break;
        }
        p.SetInfoHeading(wxS("Zarnu Product ") + number + wxS(" keeps your printers up to date"));
        p.AddInfoShortDescription(wxS("Prints, scans and sends from every desk of the office, with drivers that "
                                      "install themselves."));
        p.AddInfoShortDescription(wxS("Works with the print servers the manager finds on the network."));
        p.AddInfoHighlight(wxS("Faster printing of large documents"));
        p.AddInfoHighlight(wxS("Fewer questions at the first start"));
        p.AddInfoHighlightLink(wxS("Read what changed NEW_LINEWEB_LINK:https://zarnu.example/notes/") + number +
                               wxS("UI_LINK:Release notesUI_LINK_END"));
        result.AddProduct(p);
    }
    return result;
}

// Runs the loop until the queued events are handled and the list was painted since `since`.
bool WaitUntilPainted(wxWindow* list, const int& paints, int paintsBefore, int limitMs)
{
    return zarnu::test::RunEventLoopUntil(
        [&] { return zarnu::test::ProcessQueuedEvents(limitMs) && paints > paintsBefore; }, limitMs);
}

// The longest stretch in which the UI thread handled nothing else: a timer ticks every few
// milliseconds on the UI thread's loop, and the longest gap between ticks (from the start to
// the first, from the last to the end) is how long a key or a repaint would have waited.
class UiThreadHoldProbe : public wxTimer {
public:
    void Begin()
    {
        m_last = Clock::now();
        m_longestMs = 0;
        Start(kProbeEveryMs);
    }
    double End()
    {
        Stop();
        Notify();
        return m_longestMs;
    }
    void Notify() override
    {
        const Clock::time_point now = Clock::now();
        m_longestMs = std::max(m_longestMs, std::chrono::duration<double, std::milli>(now - m_last).count());
        m_last = now;
    }

private:
    Clock::time_point m_last;
    double m_longestMs = 0;
};

struct SubjectFigures {
    double showMs = -1;
    double longestHoldMs = -1;  // the UI thread's longest stretch without answering during the show
    long addedKiB = -1;
    double longestScrollMs = -1;
    double longestScrollCpuMs = -1;
    double typicalScrollCpuMs = -1;  // the median step of the walks
    double peakMiB = -1;             // the process's peak, as measured from outside
};

// One round of the subject (or of the floor) in a process of its own: its figures, or false.
bool RunSubjectRound(size_t products, bool floor, SubjectFigures& figures)
{
    const std::string out = zarnu::test::Root().ToStdString() + "/figures.txt";
    zarnu::bench::ProcessOptions options;
    std::vector<std::string> environment = {"ZARNU_LIST_BENCH_PRODUCTS=" + std::to_string(products),
                                            "ZARNU_LIST_BENCH_OUT=" + out};
    if (floor)
        environment.push_back("ZARNU_LIST_BENCH_FLOOR=1");
    options.environment = zarnu::bench::InheritedEnvironment(environment);
    options.standardError = zarnu::test::Root().ToStdString() + "/subject-stderr.txt";
    ::unlink(out.c_str());
    const zarnu::bench::Sample sample = zarnu::bench::MeasureProcess(
        {zarnu::bench::OwnExecutable(), "--gtest_filter=ListWindowSubject.ShowOneList"}, options);
    std::ifstream in(out);
    figures.peakMiB = sample.peakMiB;
    return !sample.Failed() &&
           static_cast<bool>(in >> figures.showMs >> figures.addedKiB >> figures.longestScrollMs >>
                             figures.longestScrollCpuMs >> figures.typicalScrollCpuMs >> figures.longestHoldMs);
}

}  // namespace

// One list of ZARNU_LIST_BENCH_PRODUCTS products, its figures written to ZARNU_LIST_BENCH_OUT.
TEST(ListWindowSubject, ShowOneList)
{
    const char* productsText = std::getenv("ZARNU_LIST_BENCH_PRODUCTS");
    const char* out = std::getenv("ZARNU_LIST_BENCH_OUT");
    if (!productsText || !out)
        GTEST_SKIP() << "run by ListWindowBench";
    const int products = std::atoi(productsText);

    ASSERT_TRUE(platform::SetFact("is_admin", Json::Value(true)));
    zarnu::test::InstallShippedImages();
    ASSERT_TRUE(wxSetWorkingDirectory(zarnu::test::StageDir()));
    auto* window = new UpdaterWindow(nullptr);
    ASSERT_TRUE(zarnu::test::ShowAndSettle(window));
    wxScrolledWindow* list = window->GetListWindow();
    int paints = 0;
    list->Bind(wxEVT_PAINT, [&paints](wxPaintEvent& event) {
        ++paints;
        event.Skip();
    });

    const std::vector<wxString> icons = WriteProductIcons(zarnu::test::Root() + "/icons", products);
    ASSERT_FALSE(icons.empty());
    // Made on a thread of its own, as the update check's thread makes it: the allocator keeps
    // what that thread's making leaves apart from the UI thread's, as in the program.
    UpdateCheckResult result;
    std::thread([&result, products, &icons] { result = ResultOf(products, icons); }).join();
    SubjectFigures figures;
    const long before = ResidentKiB();
    int paintsBefore = paints;
    if (std::getenv("ZARNU_LIST_BENCH_FLOOR")) {
        const Clock::time_point start = Clock::now();
        UpdateCheckResult handedOver(std::move(result));
        std::vector<std::unique_ptr<char[]>> rows;
        rows.reserve(handedOver.GetProducts().size());
        for (size_t i = 0; i < handedOver.GetProducts().size(); ++i) {
            rows.emplace_back(new char[kFloorBytesPerProduct]);
            std::memset(rows.back().get(), static_cast<int>(i), kFloorBytesPerProduct);
        }
        list->Refresh();
        ASSERT_TRUE(WaitUntilPainted(list, paints, paintsBefore, kShowLimitMs));
        figures.showMs = MillisecondsSince(start);
        figures.addedKiB = ResidentKiB() - before;
        std::ofstream(out) << figures.showMs << " " << figures.addedKiB << " 0 0 0 0\n";
        std::fflush(nullptr);
        ::_exit(0);
    }
    UiThreadHoldProbe probe;
    const Clock::time_point start = Clock::now();
    probe.Begin();
    window->OnUpdateCheckCompleted(0, std::move(result));
    // A long list is made in steps from the event loop: shown once the last one is painted.
    ASSERT_TRUE(zarnu::test::RunEventLoopUntil([&] { return !window->IsFillingList(); }, kShowLimitMs));
    paintsBefore = paints;
    list->Refresh();
    ASSERT_TRUE(WaitUntilPainted(list, paints, paintsBefore, kShowLimitMs));
    figures.showMs = MillisecondsSince(start);
    figures.longestHoldMs = probe.End();
    figures.addedKiB = ResidentKiB() - before;
    ASSERT_GE(window->GetRows().size(), static_cast<size_t>(products) * 9 / 10);

    // From the top to the end in even steps, each step until it is painted.
    int unitX = 0, unitY = 0;
    list->GetScrollPixelsPerUnit(&unitX, &unitY);
    const int height = list->GetVirtualSize().y;
    figures.longestScrollMs = figures.longestScrollCpuMs = 0;
    std::vector<double> stepsCpuMs;
    const auto scrollTo = [&](int y) {
        paintsBefore = paints;
        const Clock::time_point scrollStart = Clock::now();
        const double cpuStart = ThreadCpuMs();
        list->Scroll(0, unitY > 0 ? y / unitY : y);
        list->Refresh();
        const bool painted = WaitUntilPainted(list, paints, paintsBefore, kShowLimitMs);
        stepsCpuMs.push_back(ThreadCpuMs() - cpuStart);
        figures.longestScrollCpuMs = std::max(figures.longestScrollCpuMs, stepsCpuMs.back());
        figures.longestScrollMs = std::max(figures.longestScrollMs, MillisecondsSince(scrollStart));
        return painted;
    };
    for (int step = 1; step <= kScrollSteps; ++step)
        ASSERT_TRUE(scrollTo(static_cast<int>(static_cast<long long>(height) * step / kScrollSteps)));
    // Back at the top, a screenful at a time.
    list->Scroll(0, 0);
    ASSERT_TRUE(zarnu::test::ProcessQueuedEvents(kShowLimitMs));
    const int page = list->GetClientSize().y;
    for (int step = 1; step <= kPageSteps; ++step)
        ASSERT_TRUE(scrollTo(page * step));

    figures.typicalScrollCpuMs = Median(stepsCpuMs);
    std::ofstream(out) << figures.showMs << " " << figures.addedKiB << " " << figures.longestScrollMs << " "
                       << figures.longestScrollCpuMs << " " << figures.typicalScrollCpuMs << " "
                       << figures.longestHoldMs << "\n";
    // The toolkit takes its windows down one by one, each walking lists of them all: not
    // what is measured here, and minutes at the largest size.
    std::fflush(nullptr);
    ::_exit(0);
}

namespace {

// What one size's rounds gave.
struct SizeFigures {
    GrowthPoint show, memory, showFloor;
    std::vector<double> showMs, holds, scrolls, scrollsCpu, typicalCpu;
};

std::vector<size_t> BenchSizes()
{
    std::vector<size_t> sizes = {1000, 5000, 10000, 100000};
    if (const char* text = std::getenv("ZARNU_LIST_BENCH_SIZES")) {
        sizes.clear();
        for (std::string rest = text; !rest.empty();) {
            const size_t comma = rest.find(',');
            sizes.push_back(static_cast<size_t>(std::atoll(rest.substr(0, comma).c_str())));
            rest = comma == std::string::npos ? std::string() : rest.substr(comma + 1);
        }
        std::sort(sizes.begin(), sizes.end());
    }
    return sizes;
}

// One round of the list and one of the floor at this size, added to its figures.
bool RunRound(size_t products, int round, SizeFigures& each)
{
    SubjectFigures figures, floor;
    if (!RunSubjectRound(products, false, figures) || !RunSubjectRound(products, true, floor)) {
        ADD_FAILURE() << "the list of " << products << " products was not shown (see " << zarnu::test::Root()
                      << "/subject-stderr.txt)";
        return false;
    }
    each.showFloor.perItem.push_back(floor.showMs / static_cast<double>(products));
    each.show.perItem.push_back(figures.showMs / static_cast<double>(products));
    each.memory.perItem.push_back(static_cast<double>(figures.addedKiB) / static_cast<double>(products));
    each.showMs.push_back(figures.showMs);
    each.holds.push_back(figures.longestHoldMs);
    each.scrolls.push_back(figures.longestScrollMs);
    each.scrollsCpu.push_back(figures.longestScrollCpuMs);
    each.typicalCpu.push_back(figures.typicalScrollCpuMs);
    std::printf(
        "  %zu products, round %d: shown in %.0f ms (floor %.0f ms, UI thread held at most %.0f ms), list "
        "%.1f MiB, longest scroll step %.0f ms (UI thread %.0f ms, median step %.1f ms), process peak %.1f MiB\n",
        products, round + 1, figures.showMs, floor.showMs, figures.longestHoldMs,
        static_cast<double>(figures.addedKiB) / 1024.0, figures.longestScrollMs, figures.longestScrollCpuMs,
        figures.typicalScrollCpuMs, figures.peakMiB);
    std::fflush(stdout);
    return true;
}

void PrintSpreadMs(const char* what, const std::vector<double>& values)
{
    std::printf("%s %.0f/%.0f/%.0f ms", what, *std::min_element(values.begin(), values.end()), Median(values),
                *std::max_element(values.begin(), values.end()));
}

}  // namespace

TEST(ListWindowBench, ShowTimeAndMemoryGrowLinearlyWithTheProducts)
{
    const std::vector<size_t> sizes = BenchSizes();
    const int rounds = zarnu::bench::BenchRounds(3);
    zarnu::bench::PrintMachineLoad("before");

    // The sizes take turns within each round, so that a change of the machine's load between
    // rounds weighs on every size alike; the marginal cost pairs the sizes' rounds in order.
    std::vector<SizeFigures> figures(sizes.size());
    for (size_t k = 0; k < sizes.size(); ++k)
        figures[k].show.items = figures[k].memory.items = figures[k].showFloor.items = sizes[k];
    for (int round = 0; round < rounds; ++round)
        for (size_t k = 0; k < sizes.size(); ++k)
            if (!RunRound(sizes[k], round, figures[k]))
                return;

    std::vector<GrowthPoint> show, memory, showFloor;
    std::vector<std::string> missed;
    std::vector<double> stepMs;  // per size, the median of the rounds' median steps (UI thread)
    for (size_t k = 0; k < sizes.size(); ++k) {
        const SizeFigures& each = figures[k];
        std::printf("list of %zu products:", sizes[k]);
        PrintSpreadMs(" shown in", each.showMs);
        PrintSpreadMs(", UI thread held at most", each.holds);
        PrintSpreadMs(", longest scroll step", each.scrolls);
        PrintSpreadMs(", of the UI thread", each.scrollsCpu);
        std::printf(" (min/median/max)\n");
        show.push_back(each.show);
        memory.push_back(each.memory);
        showFloor.push_back(each.showFloor);
        if (sizes[k] <= kShowTargetUpTo && Median(each.showMs) > kShowTargetMs)
            missed.push_back("the list of " + std::to_string(sizes[k]) + " products took " +
                             std::to_string(static_cast<int>(Median(each.showMs))) + " ms to show");
        const double holdTargetMs = sizes[k] <= kHoldTargetUpTo ? kHoldTargetMs : kHoldTargetLargeMs;
        std::printf("list of %zu products: longest hold of the UI thread while shown %.0f ms (median); target at most "
                    "%.0f ms: %s\n",
                    sizes[k], Median(each.holds), holdTargetMs, Median(each.holds) <= holdTargetMs ? "met" : "missed");
        if (Median(each.holds) > holdTargetMs)
            missed.push_back("showing the list of " + std::to_string(sizes[k]) + " products held the UI thread for " +
                             std::to_string(static_cast<int>(Median(each.holds))) + " ms");
        std::printf("list of %zu products: longest scroll step of the UI thread %.0f ms (median); target at most "
                    "%.0f ms: %s\n",
                    sizes[k], Median(each.scrollsCpu), kScrollTargetMs,
                    Median(each.scrollsCpu) <= kScrollTargetMs ? "met" : "missed");
        stepMs.push_back(Median(each.typicalCpu));
    }
    const bool showMet = zarnu::bench::PrintGrowth("list show time", "ms per product", show, kGrowthLimit, &showFloor);
    const bool memoryMet = zarnu::bench::PrintGrowth("list memory", "KiB per product", memory, kGrowthLimit);
    // A step binds the panels of a screenful whatever the list's length: its cost must not grow
    // with the products. The median step of the walks is compared; the longest one of a walk
    // varies by half between rounds of the same size.
    const double stepGrowth = stepMs.front() > 0 ? stepMs.back() / stepMs.front() : 0;
    std::printf("median scroll step growth %zu -> %zu items: %.2fx; target at most %.2fx: %s\n", sizes.front(),
                sizes.back(), stepGrowth, kGrowthLimit, stepGrowth <= kGrowthLimit ? "met" : "missed");
    if (stepGrowth > kGrowthLimit)
        missed.push_back("the median scroll step grows " + std::to_string(stepGrowth) + "x with the products");
    zarnu::bench::PrintMachineLoad("after");
    EXPECT_TRUE(showMet) << "the show time per product grows more than " << kGrowthLimit << "x";
    EXPECT_TRUE(memoryMet) << "the memory per product grows more than " << kGrowthLimit << "x";
    for (const std::string& each : missed)
        ADD_FAILURE() << each;
}
