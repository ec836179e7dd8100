// What the installer thread costs per package beyond the package's own installer, and how
// long the window waits to queue an operation while an installation runs.
//
// A queue of 20 generated do-nothing packages goes through the real PackageInstaller on a
// wx event loop, as the window drives it: all 20 operations queued under the queue lock,
// the thread started with SetLinks and Run, its events received by a handler in the
// window's place. Each package is a self-extracting /bin/sh "exe" whose run with -s in
// the download folder writes Disk1/setup.exe; its "config.xml" names the extract folder,
// that one executable, write_version_registry and a target path under VYX_MANAGE_PATH.
// setup.exe only appends "SUCCESS~" to the UTF-16LE progress log $TEMP/jivswupdater.log
// and exits 0.
//
// Extra cost of a package: the time from receiving its ID_INSTALL_STARTED to receiving its
// ID_INSTALL_STATUS on the event loop, minus the time its setup.exe ran. setup.exe
// stamps its own start and end with `date +%s.%N` into files beside it; the difference is
// its own run. The stamps miss the start of the shell and of the first `date` before the
// first stamp, and the exits after the last (about 9 ms on a test machine, see the bare
// runs printed below), so that time counts as extra: the figure errs on the high side.
// Afterwards one setup.exe is run bare (spawn to reaped) 20 times, and the extra is also
// printed with that whole run taken as the installer's own. The extractor stamps its run
// the same way, and the stamps are compared with the wall clock at the events to show
// where the extra time goes (before setup.exe: definition, md5, extraction; after it:
// noticing its end, registry, status).
//
// Queueing: on every turn of the event loop while a package runs (between its STARTED and
// STATUS), the loop times taking the queue lock and pushing an operation, as the window
// queues; the probe is popped again in the same locked section so that the thread never
// sees it. The lock is tried first to count how often the thread held it.
//
//   installer_bench            (no arguments)
//
// The packages live in a fresh platform root (ZARNU_PLATFORM_ROOT, a mktemp folder under
// /tmp) that is removed afterwards. Prints PASS or MISS against the targets; exits 1 only
// when the run itself failed (a package failed, a stamp is missing, the thread hung).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <wx/app.h>
#include <wx/apptrait.h>
#include <wx/event.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/thread.h>

#include "CurlCommands.h"
#include "InstallerProgressLog.h"
#include "NurvInterface.h"
#include "PreferenceFiles.h"
#include "ProgramSettings.h"
#include "Product.h"
#include "TestPaths.h"
#include "WEJDataReporter.h"
#include "WEJIds.h"
#include "WEJPackageInstaller.h"
#include "WindowsTools.h"
#include "platform/Files.h"
#include "platform/StandInTools.h"

namespace {

using Steady = std::chrono::steady_clock;
using zarnu::test::StageDir;
using zarnu::test::WriteTextFile;

constexpr int kPackages = 20;
constexpr int kFirstPackageId = 7001;
constexpr int kBareRuns = 20;
constexpr int kRunLimitMs = 180000;
// Target: the extra cost of a package stays within one poll of the progress log and 100 ms.
constexpr double kExtraLimitMs = kProgressLogPollMs + 100.0;
// The thread takes the queue lock only to copy or pop the front: microseconds. A wait of
// this length, or as long as the shortest setup.exe run, means it held the lock across a
// step that runs a program.
constexpr double kQueueWaitLimitMs = 5.0;

double WallSeconds()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

double Ms(Steady::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// A `date +%s.%N` stamp; negative when missing.
double ReadStamp(const std::string& path)
{
    std::ifstream in(path);
    double value = -1;
    if (!(in >> value))
        return -1;
    return value;
}

double Percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, static_cast<size_t>(fraction * (values.size() - 1) + 0.5));
    return values[index];
}

double Median(const std::vector<double>& values) { return Percentile(values, 0.5); }

double Max(const std::vector<double>& values)
{
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

double Min(const std::vector<double>& values)
{
    return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
}

// "SUCCESS~" and CR LF as UTF-16LE, written by printf with octal escapes (no iconv run).
std::string Utf16PrintfFormat(const std::string& ascii)
{
    std::string format;
    for (const char c : ascii) {
        if (c == '\r')
            format += "\\r";
        else if (c == '\n')
            format += "\\n";
        else
            format += c;
        format += "\\000";
    }
    return format;
}

// The self-extracting package: run with -s in its download folder.
std::string ExtractorScript(const std::string& folder, int number)
{
    const std::string disk = folder + "/Disk1";
    return "#!/bin/sh\n"
           "# Do-nothing package " + std::to_string(number) + ": writes Disk1/setup.exe.\n"
           "[ \"$1\" = \"-s\" ] || exit 2\n"
           "date +%s.%N > '" + folder + "/extract-started'\n"
           "mkdir -p Disk1 || exit 1\n"
           "cat > Disk1/setup.exe <<'EOF' || exit 1\n"
           "#!/bin/sh\n"
           "date +%s.%N > '" + disk + "/started'\n"
           "printf '" + Utf16PrintfFormat("SUCCESS~\r\n") + "' >> \"$TEMP/jivswupdater.log\"\n"
           "date +%s.%N > '" + disk + "/ended'\n"
           "exit 0\n"
           "EOF\n"
           "date +%s.%N > '" + folder + "/extract-ended'\n";
}

std::string Definition(const std::string& name)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<modules>\n"
           "  <module name=\"" + name + "\">\n"
           "    <extract_folder>Disk1</extract_folder>\n"
           "    <installed_by>VYX</installed_by>\n"
           "    <client>\n"
           "      <executables><execute><path>setup.exe</path><param>-s</param></execute></executables>\n"
           "      <write_version_registry>true</write_version_registry>\n"
           "      <target_path>VYX_MANAGE_PATH\\" + name + "</target_path>\n"
           "      <system_restart>0</system_restart>\n"
           "    </client>\n"
           "  </module>\n"
           "</modules>\n";
}

struct PackageTimes {
    Steady::time_point startedAt, statusAt;
    double startedWall = 0, statusWall = 0;
    bool sawStarted = false, sawStatus = false;
    int status = 1000;
};

// Stands in for the main window: records when each package's events arrive, and whether a
// package is running as the window sees it.
class Window : public wxEvtHandler {
public:
    Window() { Bind(wxEVT_THREAD, &Window::OnThreadEvent, this); }
    std::map<int, PackageTimes> packages;
    bool running = false;
    bool completed = false;
    long completedResult = 0;
    wxString completedText;

private:
    void OnThreadEvent(wxThreadEvent& event)
    {
        const Steady::time_point now = Steady::now();
        const double wall = WallSeconds();
        if (event.GetId() == ID_INSTALL_STARTED) {
            PackageTimes& p = packages[event.GetPayload<PackageEventData>().at(kEventKeyPackageId)];
            p.startedAt = now;
            p.startedWall = wall;
            p.sawStarted = true;
            running = true;
        } else if (event.GetId() == ID_INSTALL_STATUS) {
            const PackageEventData data = event.GetPayload<PackageEventData>();
            PackageTimes& p = packages[data.at(kEventKeyPackageId)];
            p.statusAt = now;
            p.statusWall = wall;
            p.status = data.at(kEventKeyStatus);
            p.sawStatus = true;
            running = false;
        } else if (event.GetId() == ID_INSTALL_COMPLETED) {
            completed = true;
            completedResult = event.GetExtraLong();
            completedText = event.GetString();
        }
    }
};

// Runs the program with the environment and waits; its exit code (-1 when it cannot start).
int Spawn(const std::vector<std::string>& args, const std::vector<std::string>& environment)
{
    std::vector<char*> argv, envp;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : environment)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0)
        return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

const char* Verdict(bool met) { return met ? "PASS" : "MISS"; }

struct Package {
    int id = 0;
    std::string shortName;
    std::string folder;
};

// The whole run inside the prepared root; the exit code.
int RunBench(const std::string& root)
{
    // The program runs in its own folder: "md5sum.exe" and the tool stand-ins lie there.
    if (::chdir(ZARNU_STAGE_DIR) != 0) {
        std::printf("cannot enter the stage folder %s\n", ZARNU_STAGE_DIR);
        return 1;
    }
    SetNurvInterfacePathForTesting(StageDir() + "/updater_lib/Win/NurvInterface.dll");
    // The installation report after the queue goes to a closed loopback port, never out.
    const std::string nowhere = "http://127.0.0.1:9/api/v1/analytics/vyx";
    WriteTextFile(wxString::FromUTF8(root + "/settings.json"),
                  "{\"analyticsProductionUrl\": \"" + nowhere + "\", \"analyticsTestUrl\": \"" + nowhere + "\"}\n");
    SetProgramSettingsFileForTesting(wxString::FromUTF8(root + "/settings.json"));
    if (!zarnu::test::InstallWindowsTools() || !platform::InstallStandInTools(StageDir() + "/platform-tools")) {
        std::printf("cannot install the tool stand-ins from %s (build the stand-in targets first)\n", ZARNU_STAGE_DIR);
        return 1;
    }
    const wxString base = wxString::FromUTF8(root + "/pkgbase");
    platform::MakeFolders(base + "/resources");
    SetUpdatePreferences("PkgBaseLocation", base);

    // The packages, each in its download folder with its definition and its md5 on record.
    ProductList products;
    std::vector<Package> packages;
    for (int i = 0; i < kPackages; ++i) {
        char name[16], shortName[8];
        std::snprintf(name, sizeof name, "Bench%02d", i + 1);
        std::snprintf(shortName, sizeof shortName, "B%02d", i + 1);
        Package package{kFirstPackageId + i, shortName, root + "/downloads/" + shortName + "/1.0"};
        const wxString folder = wxString::FromUTF8(package.folder);
        const wxString file = folder + "/" + name + ".exe";
        if (!platform::MakeFolders(folder) || !WriteTextFile(file, ExtractorScript(package.folder, i + 1)) ||
            !WriteTextFile(folder + "/config.xml", Definition(name))) {
            std::printf("cannot write package %s\n", name);
            return 1;
        }
        Product product;
        product.SetShortName(shortName);
        product.SetName(wxString(name) + " product");
        product.SetPackageId(package.id);
        product.SetModuleStandardName(name);
        product.SetAvailableVersion("1.0");
        product.SetPackageFileName(wxString(name) + ".exe");
        product.SetWorkflow(WORKFLOW_INSTALL);
        product.SetDownloadFolder(folder);
        product.SetMd5(GetFileMD5(file));
        if (product.GetMd5().length() != 32) {
            std::printf("no md5 for %s: is md5sum.exe staged in the tool folder?\n", name);
            return 1;
        }
        products.push_back(product);
        packages.push_back(package);
    }

    std::unique_ptr<wxEventLoopBase> loop(wxTheApp->GetTraits()->CreateEventLoop());
    wxEventLoopActivator activator(loop.get());
    Window window;
    PendingOperationQueue queue;
    wxCriticalSection queueLock;
    PackageInstaller* slot = nullptr;

    std::printf("installing %d do-nothing packages through the installer thread in %s ...\n", kPackages,
                root.c_str());
    Steady::time_point start;
    {
        wxCriticalSectionLocker locker(queueLock);
        for (const Package& package : packages) {
            PackageEventData operation;
            operation[kEventKeyPackageId] = package.id;
            operation[kEventKeyOperation] = OPERATION_INSTALL;
            queue.push_back(operation);
        }
        slot = new PackageInstaller(&window, &products, &queue);
        if (slot->Create() != wxTHREAD_NO_ERROR) {
            delete slot;
            std::printf("the installer thread cannot be created\n");
            return 1;
        }
        slot->SetLinks(&slot, &queueLock);
        start = Steady::now();
        if (slot->Run() != wxTHREAD_NO_ERROR) {
            std::printf("the installer thread cannot run\n");
            return 1;
        }
    }

    // The window's turns: events, and a queueing probe on each turn while a package runs.
    PackageEventData probe;
    probe[kEventKeyPackageId] = kFirstPackageId + kPackages;
    probe[kEventKeyOperation] = OPERATION_INSTALL;
    std::vector<double> waits;
    long held = 0;
    const Steady::time_point deadline = start + std::chrono::milliseconds(kRunLimitMs);
    while (!window.completed && Steady::now() < deadline) {
        loop->DispatchTimeout(1);
        wxTheApp->ProcessPendingEvents();
        if (!window.running)
            continue;
        const Steady::time_point before = Steady::now();
        if (!queueLock.TryEnter()) {
            ++held;
            queueLock.Enter();
        }
        queue.push_back(probe);
        const Steady::time_point queued = Steady::now();
        queue.pop_back();
        queueLock.Leave();
        waits.push_back(Ms(queued - before) * 1000.0);  // microseconds
    }
    const double runSeconds = Ms(Steady::now() - start) / 1000.0;
    if (!window.completed) {
        // The thread still uses the queue and the products: leave without unwinding them.
        std::printf("the installer thread did not complete within %d s; the root %s is kept\n", kRunLimitMs / 1000,
                    root.c_str());
        std::fflush(stdout);
        std::_Exit(1);
    }
    { wxCriticalSectionLocker locker(queueLock); }  // the thread has left its last locked section
    const bool queueEmpty = queue.empty() && slot == nullptr;
    for (int round = 0; round < 150 && DataReporter::IsReportingInProgress(); ++round)
        wxMilliSleep(100);

    wxString lastLine;
    ReadLastProgressLogLine(GetInstallerProgressLogPath(), lastLine);

    // Per package: the events against setup.exe's own stamps.
    int exitCode = 0;
    std::vector<double> extras, totals, ownRuns, extractRuns;
    std::printf("\n%-7s %9s %11s %9s   %10s %13s %12s\n", "package", "total ms", "setup.exe ms", "extra ms",
                "extract ms", "before setup", "after setup");
    for (const Package& package : packages) {
        const PackageTimes& t = window.packages[package.id];
        const double setupStarted = ReadStamp(package.folder + "/Disk1/started");
        const double setupEnded = ReadStamp(package.folder + "/Disk1/ended");
        const double extractStarted = ReadStamp(package.folder + "/extract-started");
        const double extractEnded = ReadStamp(package.folder + "/extract-ended");
        if (!t.sawStarted || !t.sawStatus || t.status != 0 || setupStarted < 0 || setupEnded < 0) {
            std::printf("%-7s failed: started %d, status event %d, status %d, setup.exe stamps %s\n",
                        package.shortName.c_str(), t.sawStarted, t.sawStatus, t.status,
                        setupStarted < 0 || setupEnded < 0 ? "missing" : "present");
            exitCode = 1;
            continue;
        }
        const double total = Ms(t.statusAt - t.startedAt);
        const double own = (setupEnded - setupStarted) * 1000.0;
        const double extract = extractStarted < 0 || extractEnded < 0 ? -1.0 : (extractEnded - extractStarted) * 1000.0;
        if (extract >= 0)
            extractRuns.push_back(extract);
        totals.push_back(total);
        ownRuns.push_back(own);
        extras.push_back(total - own);
        std::printf("%-7s %9.1f %11.1f %9.1f   %10.1f %13.1f %12.1f\n", package.shortName.c_str(), total, own,
                    total - own, extract, (setupStarted - t.startedWall) * 1000.0, (t.statusWall - setupEnded) * 1000.0);
    }
    std::printf("(total: ID_INSTALL_STARTED to ID_INSTALL_STATUS on the event loop; extra = total - setup.exe;\n"
                " before/after setup: from STARTED to setup.exe's first stamp, from its last stamp to STATUS)\n");
    std::printf("\nwhole queue: %.2f s to ID_INSTALL_COMPLETED (result %ld)\n", runSeconds, window.completedResult);
    if (window.completedResult != 0 || !queueEmpty || lastLine != "SUCCESS~") {
        std::printf("the run went wrong: result %ld, queue and slot %s, last progress-log line \"%s\"\n",
                    window.completedResult, queueEmpty ? "cleared" : "NOT cleared",
                    static_cast<const char*>(lastLine.utf8_str()));
        exitCode = 1;
    }

    // setup.exe run bare, for what its stamps leave out (shell start-up and exit).
    const std::string bareTemp = root + "/bare-temp";
    platform::MakeFolders(wxString::FromUTF8(bareTemp));
    const std::string setup = packages[0].folder + "/Disk1/setup.exe";
    std::vector<double> bare, bareStamped;
    for (int run = 0; run < kBareRuns; ++run) {
        const Steady::time_point before = Steady::now();
        const int rc = Spawn({"/bin/sh", setup}, {"TEMP=" + bareTemp, "PATH=/usr/bin:/bin"});
        bare.push_back(Ms(Steady::now() - before));
        bareStamped.push_back(
            (ReadStamp(packages[0].folder + "/Disk1/ended") - ReadStamp(packages[0].folder + "/Disk1/started")) *
            1000.0);
        if (rc != 0) {
            std::printf("bare setup.exe run ended with %d\n", rc);
            exitCode = 1;
        }
    }

    std::printf("\nper package (ms)             min   median      max\n");
    std::printf("  total                 %8.1f %8.1f %8.1f\n", Min(totals), Median(totals), Max(totals));
    std::printf("  setup.exe (stamped)   %8.1f %8.1f %8.1f\n", Min(ownRuns), Median(ownRuns), Max(ownRuns));
    std::printf("  extra beyond setup    %8.1f %8.1f %8.1f\n", Min(extras), Median(extras), Max(extras));
    std::printf("  extractor (stamped)   %8.1f %8.1f %8.1f\n", Min(extractRuns), Median(extractRuns),
                Max(extractRuns));
    std::printf("  setup.exe bare run    %8.1f %8.1f %8.1f   (spawn to reaped, %d runs)\n", Min(bare),
                Median(bare), Max(bare), kBareRuns);
    std::printf("  of which stamped      %8.1f %8.1f %8.1f\n", Min(bareStamped), Median(bareStamped),
                Max(bareStamped));
    // The same extra with the whole bare run taken as the installer's own: what the
    // stamps leave out no longer counts against the thread.
    std::vector<double> extrasBare;
    for (const double total : totals)
        extrasBare.push_back(total - Median(bare));
    std::printf("  extra beyond bare run %8.1f %8.1f %8.1f   (total - median bare run)\n", Min(extrasBare),
                Median(extrasBare), Max(extrasBare));

    std::printf("\nqueueing while a package runs: %zu probes, the thread held the lock at %ld of them\n",
                waits.size(), held);
    std::printf("  wait to queue (us):   median %.1f, 99th percentile %.1f, max %.1f\n", Median(waits),
                Percentile(waits, 0.99), Max(waits));

    const bool extraMet = !extras.empty() && Max(extras) <= kExtraLimitMs;
    const double waitLimitMs = std::min(kQueueWaitLimitMs, ownRuns.empty() ? kQueueWaitLimitMs : Min(ownRuns));
    const bool queueMet = !waits.empty() && Max(waits) < waitLimitMs * 1000.0;
    std::printf("\ntargets:\n");
    std::printf("  %s extra cost per package <= %.0f ms (progress-log poll %u ms + 100 ms): max %.1f ms\n",
                Verdict(extraMet), kExtraLimitMs, kProgressLogPollMs, Max(extras));
    std::printf("  %s queueing never waits for a running installation (every wait < %.1f ms, the shorter of "
                "%.0f ms and the shortest setup.exe run): max %.3f ms\n",
                Verdict(queueMet), waitLimitMs, kQueueWaitLimitMs, Max(waits) / 1000.0);
    return exitCode;
}

void SetEnv(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

}  // namespace

int main(int argc, char** argv)
{
    // A fresh platform root before anything touches the platform, as the test mains give
    // every test case: the registry, known folders, HOME and XDG_* all inside it.
    char pattern[] = "/tmp/installer-bench-XXXXXX";
    if (!::mkdtemp(pattern)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string root = pattern;
    SetEnv("ZARNU_PLATFORM_ROOT", root);
    SetEnv("HOME", root + "/home");
    SetEnv("XDG_CACHE_HOME", root + "/xdg/cache");
    SetEnv("XDG_DATA_HOME", root + "/xdg/data");
    SetEnv("XDG_CONFIG_HOME", root + "/xdg/config");
    SetEnv("XDG_RUNTIME_DIR", root + "/xdg/runtime");
    int exitCode = 1;
    {
        wxInitializer initializer(argc, argv);
        if (!initializer.IsOk())
            return 1;
        for (const char* sub : {"home", "xdg/cache", "xdg/data", "xdg/config", "xdg/runtime"})
            platform::MakeFolders(wxString::FromUTF8(root + "/" + sub));
        exitCode = RunBench(root);
    }
    if (exitCode == 0)
        Spawn({"/bin/rm", "-rf", root}, {});
    else
        std::printf("the root %s is kept for a look\n", root.c_str());
    return exitCode;
}
