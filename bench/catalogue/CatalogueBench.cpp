// The catalogue parser beside a bare expat pass over the same file (read the file, hand it
// to expat in one call, no handlers), at 1,000, 5,000 and 20,000 products.
//
// Each side runs as a process of its own: this program starts itself again in the mode
// "--parse" (the parser as an update check calls it) or "--expat" (the bare pass). Both
// modes are the same executable with the same libraries and set-up (the GUI library's
// initialisation, the platform root, the registry stand-in's first read), so only the
// work differs. Each process measures its own work: wall and CPU time of the calling
// thread (the parser runs on one thread) and the growth of its resident memory from the
// start of the work to its peak so far. Beside them, the whole process as wait4 sees it
// (CPU and peak memory; start, libraries and set-up included, the same on both sides).
//
// A single parse per process is a poor sample on a shared machine: a parse of 1,000
// products takes a few milliseconds, less than the time slices a loaded machine hands out
// (single rounds ranged from 0.5x to 3.7x), and the first pass of a process pays for
// mapping fresh memory, which here costs as much as the parse itself and varies with the
// machine. So each round starts a process of each side; each makes one pass first,
// untimed, and then the two take turns: a timed pass of one, then of the other, the order
// alternating from pass to pass (the same number on both sides; at least 3, about 20,000
// products' worth per process). Each pass is compared with the other side's pass made just
// before or after it, under the same load: a process measured on its own, seconds apart
// from the other side's, made single rounds range from 0.8x to 2.4x. Everything a pass
// makes is freed before the next on both sides, so every timed pass of either side finds
// the heap as the one before left it. The first pass is reported too, for the record and
// without a target: it is what a check in a fresh process pays, and its ratio is lower,
// as both sides pay the same large cost of fresh memory on top of the work (the bare pass
// more of it: it holds the file twice).
//
// The parser's figure covers everything a check pays: reading the file, the guards, the
// expat pass, every compatibility rule with its registry reads, and the nodes it returns.
//
//   catalogue_bench [rounds]        (default 15, or ZARNU_BENCH_ROUNDS; exits 1 when a target
//                                    is missed)
// CATALOGUE_BENCH_KEEP=1 keeps the temporary root with the catalogues, for a profiler:
//   catalogue_bench --parse|--expat <root>/ProductMaster-<n>.xml    (a timed pass for each
//                                    line on standard input: yes pass | head -N | ...)
// with ZARNU_PLATFORM_ROOT=<root>. The instructions of the timed passes alone:
//   echo pass | valgrind --tool=callgrind --toggle-collect='std::_Function_handler<bool (),
//     (anonymous namespace)::RunChild*_M_invoke*' catalogue_bench --parse|--expat <file>
// (two passes: the first and one timed pass).
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <expat.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/init.h>

#include "PrintServerFacts.h"
#include "WEJXmlFileParser.h"
#include "platform/Registry.h"
#include "CatalogueShape.h"
#include "SideBySide.h"

namespace {

using zarnu::bench::MeasuredFigures;
using zarnu::bench::Sample;

// The most the median of subject / bare expat may be, for each figure and size. Measured
// on 8 shared cores with the passes paired in time: wall and CPU medians 1.24-1.37x at
// load 0.5-1 and 1.34-1.41x with six cores kept busy, single pairs from 0.3x to 2.5x
// (with each side's process measured on its own, single rounds ranged from 0.7x to 2.6x
// and one run's median moved by a tenth either way, now and then past 1.5x); memory growth
// 1.0-1.4x. The first pass of a process: medians 1.2-1.4x (the
// document-based parser before: 4.4x at 1,000 and 6.2x at 20,000 products, timed as a
// first pass). Both builds side by side, 21 processes of each, at load 3-4 (median or
// lower quartile of the processes' medians): 1.33-1.38x, 1.42-1.49x before the reader
// was called directly. Under callgrind, which no load disturbs, the parser takes
// 1.26-1.27x the instructions of the bare pass (1.29-1.31x before the reader was called
// directly, 1.50x before its registry reads and conversions were cut, 1.35x before ASCII
// texts were widened in blocks and the registry kept a key's parent between reads, 1.31x
// before a missing key was looked up without making one and nodes were kept in blocks).
// Its own code runs at fewer instructions per cycle than expat's, hence the higher time
// ratio: each element's events, the copies of short texts, the version comparisons and
// the registry, and expat's code pushed out of the instruction cache by the reader's
// between two elements. Calling the reader directly (expat's callbacks made for its type,
// the reader final), asking inline whether it wants an element's text and leaving the
// text callback set cut callgrind's simulated instruction-cache misses by two fifths and
// the mispredicted branches beyond the bare pass's by a quarter (keeping the events and
// handing them to the reader per hundred products had cut those misses by two thirds,
// but added 8 % instructions and no time was gained). Of the reader's own time, about an
// eighth is the registry lookups of installed versions. The parser reads the file
// straight into expat's buffer, the bare pass into a string that expat then copies: about
// 2.5 % of the bare pass's instructions.
constexpr double kTargetRatio = 1.5;

bool ReadWholeFile(const char* path, std::string& bytes)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    bytes.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, &bytes[got], bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    return got == bytes.size();
}

bool BareExpatPass(const char* path)
{
    std::string bytes;
    if (!ReadWholeFile(path, bytes))
        return false;
    XML_Parser parser = XML_ParserCreate(nullptr);
    const bool ok = XML_Parse(parser, bytes.data(), static_cast<int>(bytes.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(parser);
    return ok;
}

// A value of /proc/self/status in KiB ("VmRSS", "VmHWM").
double StatusKiB(const char* name)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(name) + ":";
    while (std::getline(status, line))
        if (line.compare(0, prefix.size(), prefix) == 0)
            return std::atof(line.c_str() + prefix.size());
    return 0;
}

// How many timed passes each process makes over a catalogue of that size.
int PassesFor(int products)
{
    return std::max(3, 20000 / products);
}

// One pass of either side; nodes is set to the parser's count.
bool OnePass(const std::string& mode, const char* path, const wxString& catalogue, size_t& nodes)
{
    if (mode == "--expat")
        return BareExpatPass(path);
    bool merrowan = false, loaded = false;
    nodes = ParseProductMasterAndGetPIDs(catalogue, wxString(), false, merrowan, loaded).size();
    return loaded && nodes > 0;
}

// The child: the same set-up in both modes and the first pass, then one timed pass each
// time the parent asks ("pass" on standard input), until the input ends. Prints
// "ready <first wall ms> <first cpu ms>" after the first pass and
// "<wall ms> <cpu ms> <memory growth MiB> <nodes>" after each timed pass, the growth being
// the peak so far.
int RunChild(int argc, char** argv, const std::string& mode, const char* path)
{
    wxInitializer initializer(argc, argv);
    if (!initializer.IsOk())
        return 3;
    // The registry stand-in parses its hive files on the first read of a process; a running
    // manager has done that long before its check reads the catalogue.
    IsZarnuServer();
    // The peak resident size starts again from here ("5": reset the high-water mark).
    if (FILE* refs = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", refs);
        std::fclose(refs);
    }
    const double before = StatusKiB("VmRSS");
    const wxString catalogue = wxString::FromUTF8(path);
    size_t nodes = 0;
    const Sample first = zarnu::bench::MeasureInThread([&] { return OnePass(mode, path, catalogue, nodes); });
    if (first.Failed())
        return 2;
    std::printf("ready %.4f %.4f\n", first.wallMs, first.cpuMs);
    std::fflush(stdout);
    char request[16];
    while (std::fgets(request, sizeof request, stdin)) {
        const Sample sample = zarnu::bench::MeasureInThread([&] { return OnePass(mode, path, catalogue, nodes); });
        if (sample.Failed())
            return 2;
        const double growth = (StatusKiB("VmHWM") - before) / 1024.0;
        std::printf("%.4f %.4f %.4f %zu\n", sample.wallMs, sample.cpuMs, std::max(growth, 0.001), nodes);
        std::fflush(stdout);
    }
    return 0;
}

// One side as a child process that makes a pass when asked: the two sides' passes take
// turns, so that both meet the machine as it is at that moment.
class SideProcess {
public:
    SideProcess(const std::string& self, const std::string& mode, const std::string& catalogue, const std::string& root)
    {
        int toChild[2], fromChild[2];
        if (::pipe2(toChild, O_CLOEXEC) != 0)
            return;
        if (::pipe2(fromChild, O_CLOEXEC) != 0) {
            ::close(toChild[0]);
            ::close(toChild[1]);
            return;
        }
        // Through the launcher, which hands back wait4's figures of the process itself (see
        // MeasureProcess: spawned from here, its peak would include this program's).
        char resultPath[] = "/tmp/zarnu-bench-measure-XXXXXX";
        const int resultFd = ::mkstemp(resultPath);
        if (resultFd >= 0)
            ::close(resultFd);
        m_resultPath = resultPath;
        std::vector<std::string> argv = {ZARNU_BENCH_LAUNCHER, m_resultPath, self, mode, catalogue};
        std::vector<std::string> environment = {"PATH=/usr/bin:/bin", "ZARNU_PLATFORM_ROOT=" + root, "HOME=" + root};
        const std::vector<char*> args = zarnu::bench::ExecList(argv);
        const std::vector<char*> env = zarnu::bench::ExecList(environment);
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
        ::posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
        const bool spawned = ::posix_spawn(&m_pid, args[0], &actions, nullptr, args.data(), env.data()) == 0;
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(toChild[0]);
        ::close(fromChild[1]);
        m_requests = ::fdopen(toChild[1], "w");
        m_answers = ::fdopen(fromChild[0], "r");
        if (!spawned)
            m_pid = -1;
        char word[8] = {};
        if (m_pid > 0 && m_answers && std::fscanf(m_answers, "%7s %lf %lf", word, &first.wallMs, &first.cpuMs) == 3 &&
            std::string(word) == "ready")
            first.exitCode = 0;
        else
            first.wallMs = -1;
    }
    SideProcess(const SideProcess&) = delete;
    SideProcess& operator=(const SideProcess&) = delete;
    ~SideProcess() { End(); }

    bool Ready() const { return !first.Failed(); }

    // One timed pass; a failed sample when the child is gone.
    Sample Pass()
    {
        Sample sample;
        if (!Ready() || std::fputs("pass\n", m_requests) < 0 || std::fflush(m_requests) != 0)
            return sample;
        if (std::fscanf(m_answers, "%lf %lf %lf %zu", &sample.wallMs, &sample.cpuMs, &sample.peakMiB, &nodes) != 4) {
            sample.wallMs = -1;
            return sample;
        }
        sample.exitCode = 0;
        return sample;
    }

    // Ends the child and measures the whole process as wait4 sees it: CPU and peak memory
    // (its wall time, spent mostly waiting for the other side's turns, is no figure).
    Sample End()
    {
        if (m_requests) {
            std::fclose(m_requests);
            m_requests = nullptr;
        }
        if (m_pid > 0) {
            int status = 0;
            pid_t waited;
            do
                waited = ::waitpid(m_pid, &status, 0);
            while (waited < 0 && errno == EINTR);
            Sample whole;
            if (waited == m_pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
                zarnu::bench::ReadLauncherResult(m_resultPath, whole) && !whole.Failed()) {
                m_whole = whole;
                m_whole.wallMs = 0;
            }
            m_pid = -1;
        }
        if (!m_resultPath.empty()) {
            ::unlink(m_resultPath.c_str());
            m_resultPath.clear();
        }
        if (m_answers) {
            std::fclose(m_answers);
            m_answers = nullptr;
        }
        return m_whole;
    }

    Sample first;      // the untimed first pass
    size_t nodes = 0;  // the parser's count

private:
    pid_t m_pid = -1;
    std::string m_resultPath;  // where the launcher writes its figures
    FILE* m_requests = nullptr;
    FILE* m_answers = nullptr;
    Sample m_whole;
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && (std::string(argv[1]) == "--parse" || std::string(argv[1]) == "--expat"))
        return RunChild(argc, argv, argv[1], argv[2]);

    const int rounds = argc > 1 ? std::max(5, std::atoi(argv[1])) : zarnu::bench::BenchRounds(15, 5);
    char pattern[] = "/tmp/catalogue-bench-XXXXXX";
    if (!::mkdtemp(pattern))
        return 1;
    const std::string root = pattern;
    ::setenv("ZARNU_PLATFORM_ROOT", pattern, 1);
    const std::string self = zarnu::bench::OwnExecutable();
    bool met = true;
    {
        wxInitializer initializer(argc, argv);
        // Some products are installed, as on a real machine.
        for (int i = 0; i < 20000; i += 9) {
            platform::RegKey key("HKEY_LOCAL_MACHINE\\SOFTWARE\\JIV\\Package\\Product" + std::to_string(i));
            key.Create(true);
            key.SetValue("version", "2.0");
        }
    }
    zarnu::bench::PrintMachineLoad("before");
    std::printf("catalogue parser against a bare expat pass over the same file, %d rounds per size, "
                "each side a process of its own\n"
                "the work: each timed pass in its process's thread (wall and cpu), paired with the other side's "
                "pass made just before or after it; peak memory: growth of the process's resident size up to that "
                "pass\n\n",
                rounds);
    for (const int products : {1000, 5000, 20000}) {
        const std::string catalogue = root + "/ProductMaster-" + std::to_string(products) + ".xml";
        size_t bytes = 0;
        {
            const std::string text = zarnu::bench::Catalogue(products);
            std::ofstream(catalogue, std::ios::binary) << text;
            bytes = text.size();
        }
        const int passes = PassesFor(products);
        size_t nodes = 0;
        // Each round: a process of each side, its first pass, then its timed passes taking
        // turns with the other side's (the order alternating from pass to pass).
        MeasuredFigures work, whole, firstPass;
        for (int round = 0; round < rounds; ++round) {
            SideProcess parser(self, "--parse", catalogue, root);
            SideProcess bare(self, "--expat", catalogue, root);
            if (!parser.Ready() || !bare.Ready()) {
                ++work.failedRounds;
                continue;
            }
            const MeasuredFigures turns = zarnu::bench::RunMeasuredSideBySide(
                passes, [&] { return parser.Pass(); }, [&] { return bare.Pass(); });
            const Sample parserWhole = parser.End(), bareWhole = bare.End();
            if (turns.failedRounds > 0 || parserWhole.Failed() || bareWhole.Failed()) {
                ++work.failedRounds;
                continue;
            }
            work.subject.insert(work.subject.end(), turns.subject.begin(), turns.subject.end());
            work.reference.insert(work.reference.end(), turns.reference.begin(), turns.reference.end());
            firstPass.subject.push_back(parser.first);
            firstPass.reference.push_back(bare.first);
            whole.subject.push_back(parserWhole);
            whole.reference.push_back(bareWhole);
            nodes = parser.nodes;
        }
        const std::string label = std::to_string(products) + " products (" + std::to_string(bytes / 1024) + " KiB, " +
                                  std::to_string(nodes) + " nodes, " + std::to_string(passes) +
                                  " timed passes per process)";
        std::printf("%s\n", label.c_str());
        met = zarnu::bench::PrintMeasuredFigures(("  " + label + ", the work:").c_str(), work,
                                                 {kTargetRatio, kTargetRatio, kTargetRatio}) &&
              met;
        // The first pass and the whole processes (start and libraries included, the same on
        // both sides): for the record, without a target.
        zarnu::bench::PrintMeasuredFigures(("  " + label + ", first pass:").c_str(), firstPass, {});
        zarnu::bench::PrintMeasuredFigures(("  " + label + ", whole processes (every pass):").c_str(), whole, {});
        std::printf("\n");
    }
    std::printf("target: the parser within %.1fx of the bare expat pass in wall time, cpu time and memory growth "
                "(median of the rounds) at every size: %s\n",
                kTargetRatio, met ? "met" : "MISSED");
    zarnu::bench::PrintMachineLoad("after");
    std::error_code ec;
    if (!std::getenv("CATALOGUE_BENCH_KEEP"))
        std::filesystem::remove_all(pattern, ec);
    return met ? 0 : 1;
}
