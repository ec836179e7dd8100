// The installation queue against a shell doing the same work, side by side in interleaved
// rounds, each side a whole process from its start to its end, on the same generated
// do-nothing packages in one platform root:
//   subject:   this executable again, "--subject": all packages queued under the queue lock
//              and installed by the real PackageInstaller thread on a wx event loop, as the
//              window drives it (SetLinks, Run, its events received by a handler in the
//              window's place), to ID_INSTALL_COMPLETED and the end of the installation
//              report; then the end of the process
//   reference: /bin/sh running a generated script that, per package, checks the package's
//              digest with the same "md5sum.exe", runs the extractor with -s in the download
//              folder, empties the progress log, runs Disk1/setup.exe, checks that it wrote
//              to the progress log (the thread reads its last line) and records the version
//              in the registry with zarnu-reg (one value; the thread writes four, in its own
//              process)
// Each package is a self-extracting /bin/sh "exe" whose run with -s writes Disk1/setup.exe;
// its "config.xml" names the extract folder, that executable, write_version_registry and a
// target path under VYX_MANAGE_PATH. setup.exe only appends "SUCCESS~" to the UTF-16LE
// progress log $TEMP/jivswupdater.log and exits 0.
//
// Wall time, CPU time and peak memory are compared round by round against the targets
// below. The subject also times, on each event while a package runs, taking the queue lock
// and pushing an operation as the window queues (popped again in the same locked section,
// so the thread never sees it): the window must never wait for a running installation.
// Exits 1 when a target is missed or a round failed.
//
//   installer_bench            (ZARNU_BENCH_ROUNDS: rounds, default 9)
//
// The packages live in a fresh platform root (ZARNU_PLATFORM_ROOT, a mktemp folder under
// /tmp) that is removed afterwards.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <wx/app.h>
#include <wx/apptrait.h>
#include <wx/event.h>
#include <wx/filename.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/thread.h>

#include "CurlCommands.h"
#include "InstallerProgressLog.h"
#include "NurvInterface.h"
#include "PreferenceFiles.h"
#include "ProgramSettings.h"
#include "Product.h"
#include "SideBySide.h"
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

constexpr int kPackages = 10;
constexpr int kFirstPackageId = 7001;
constexpr int kRunLimitMs = 180000;
// Both sides run the same programs per package (the digest tool, the extractor, setup.exe);
// the thread adds the library's start, the definition, four registry values, its events and
// the installation report, the shell a run of the registry tool and a subshell per program.
// Measured here at 0.7-0.8x of the shell's wall and CPU time and 1.6x its peak memory (the
// library against the registry tool, the largest process of the shell's tree): the thread
// is to stay no slower than the shell, which an extra poll interval or an extra program per
// package breaks, and within 1.8x of its peak memory.
constexpr zarnu::bench::RatioTargets kTargets{1.0, 1.0, 1.8};
// The thread takes the queue lock only to copy or pop the front: microseconds. A wait of
// this length means it held the lock across a step that runs a program.
constexpr double kQueueWaitLimitMs = 5.0;

double Ms(Steady::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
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
std::string ExtractorScript(int number)
{
    return "#!/bin/sh\n"
           "# Do-nothing package " +
           std::to_string(number) +
           ": writes Disk1/setup.exe.\n"
           "[ \"$1\" = \"-s\" ] || exit 2\n"
           "mkdir -p Disk1 || exit 1\n"
           "cat > Disk1/setup.exe <<'EOF' || exit 1\n"
           "#!/bin/sh\n"
           "printf '" +
           Utf16PrintfFormat("SUCCESS~\r\n") +
           "' >> \"$TEMP/jivswupdater.log\"\n"
           "exit 0\n"
           "EOF\n";
}

std::string Definition(const std::string& name)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<modules>\n"
           "  <module name=\"" +
           name +
           "\">\n"
           "    <extract_folder>Disk1</extract_folder>\n"
           "    <installed_by>VYX</installed_by>\n"
           "    <client>\n"
           "      <executables><execute><path>setup.exe</path><param>-s</param></execute></executables>\n"
           "      <write_version_registry>true</write_version_registry>\n"
           "      <target_path>VYX_MANAGE_PATH\\" +
           name +
           "</target_path>\n"
           "      <system_restart>0</system_restart>\n"
           "    </client>\n"
           "  </module>\n"
           "</modules>\n";
}

struct Package {
    int id = 0;
    std::string name;       // "Bench01"
    std::string shortName;  // "B01"
    std::string folder;     // its download folder
    std::string md5;
};

std::string ManifestPath(const std::string& root)
{
    return root + "/packages.txt";
}

// One line per package: id, name, short name, md5, folder (the rest of the line).
bool WriteManifest(const std::string& root, const std::vector<Package>& packages)
{
    std::string text;
    for (const Package& p : packages)
        text += std::to_string(p.id) + " " + p.name + " " + p.shortName + " " + p.md5 + " " + p.folder + "\n";
    return WriteTextFile(wxString::FromUTF8(ManifestPath(root)), text);
}

std::vector<Package> ReadManifest(const std::string& root)
{
    std::vector<Package> packages;
    std::ifstream in(ManifestPath(root));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        Package p;
        if (fields >> p.id >> p.name >> p.shortName >> p.md5 && std::getline(fields >> std::ws, p.folder))
            packages.push_back(p);
    }
    return packages;
}

std::string ShellQuoted(const std::string& text)
{
    std::string quoted = "'";
    for (const char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The reference: the same queue by hand.
std::string QueueScript(const std::vector<Package>& packages)
{
    std::string script = "#!/bin/sh\n"
                         "# The installation queue by hand: per package its digest, extraction, installer, progress\n"
                         "# log and version value.\n"
                         "tools=" +
                         ShellQuoted(StageDir().utf8_string() + "/updater_lib/Win") +
                         "\n"
                         "reg=" +
                         ShellQuoted(StageDir().utf8_string() + "/platform-tools/zarnu-reg") +
                         "\n"
                         "log=\"$TEMP/jivswupdater.log\"\n"
                         "install() {  # folder, package file, md5, name\n"
                         "    sum=$(\"$tools/md5sum.exe\" \"$1/$2\") || return 1\n"
                         "    [ \"${sum%% *}\" = \"$3\" ] || return 1\n"
                         "    (cd \"$1\" && /bin/sh \"./$2\" -s) || return 1\n"
                         "    : > \"$log\"\n"
                         "    (cd \"$1/Disk1\" && /bin/sh ./setup.exe -s) || return 1\n"
                         "    [ -s \"$log\" ] || return 1\n"
                         "    \"$reg\" set \"HKLM\\SOFTWARE\\JIV\\BenchReference\\$4\" version string 1.0 || return 1\n"
                         "}\n";
    for (const Package& p : packages)
        script += "install " + ShellQuoted(p.folder) + " " + p.name + ".exe " + p.md5 + " " + p.name + " || exit 1\n";
    return script;
}

// Stands in for the main window: records the thread's events and whether a package is
// running as the window sees it; on each event while one runs, it queues an operation as the
// window would and times the wait for the lock.
class Window : public wxEvtHandler {
public:
    Window(PendingOperationQueue& queue, wxCriticalSection& lock) : m_queue(queue), m_lock(lock)
    {
        Bind(wxEVT_THREAD, &Window::OnThreadEvent, this);
        m_probe.packageId = kFirstPackageId + kPackages;
        m_probe.operation = OPERATION_INSTALL;
    }
    std::map<int, int> statuses;  // per package id, its status
    bool completed = false;
    long completedResult = 0;
    std::vector<double> waitsUs;
    long held = 0;

private:
    void OnThreadEvent(wxThreadEvent& event)
    {
        if (event.GetId() == ID_INSTALL_STARTED) {
            m_running = true;
        } else if (event.GetId() == ID_INSTALL_STATUS) {
            const PackageEventData data = event.GetPayload<PackageEventData>();
            statuses[data.packageId] = data.status;
            m_running = false;
        } else if (event.GetId() == ID_INSTALL_COMPLETED) {
            completed = true;
            completedResult = event.GetPayload<InstallQueueEventData>().succeeded ? 0 : -1;
        }
        if (m_running)
            ProbeQueue();
    }

    void ProbeQueue()
    {
        const Steady::time_point before = Steady::now();
        if (!m_lock.TryEnter()) {
            ++held;
            m_lock.Enter();
        }
        m_queue.push_back(m_probe);
        const Steady::time_point queued = Steady::now();
        m_queue.pop_back();
        m_lock.Leave();
        waitsUs.push_back(Ms(queued - before) * 1000.0);
    }

    PendingOperationQueue& m_queue;
    wxCriticalSection& m_lock;
    PackageEventData m_probe;
    bool m_running = false;
};

// The subject: the whole queue through the installer thread, in the prepared root. Prints
// "<probes> <times the lock was held> <longest wait in us>"; exit code 0 when every package
// was installed.
int RunSubject(const std::string& root)
{
    // The program runs in its own folder: "md5sum.exe" and the tool stand-ins lie there.
    if (::chdir(StageDir().utf8_string().c_str()) != 0)
        return 2;
    SetNurvInterfacePathForTesting(StageDir() + "/updater_lib/Win/NurvInterface.dll");
    SetProgramSettingsFileForTesting(wxString::FromUTF8(root + "/settings.json"));
    const std::vector<Package> packages = ReadManifest(root);
    if (packages.size() != static_cast<size_t>(kPackages))
        return 2;
    ProductList products;
    for (const Package& p : packages) {
        Product product;
        product.SetShortName(p.shortName);
        product.SetName(wxString(p.name) + " product");
        product.SetPackageId(p.id);
        product.SetModuleStandardName(p.name);
        product.SetAvailableVersion("1.0");
        product.SetPackageFileName(wxString(p.name) + ".exe");
        product.SetWorkflow(WORKFLOW_INSTALL);
        product.SetDownloadFolder(wxString::FromUTF8(p.folder));
        product.SetMd5(p.md5);
        products.push_back(product);
    }

    std::unique_ptr<wxEventLoopBase> loop(wxTheApp->GetTraits()->CreateEventLoop());
    wxEventLoopActivator activator(loop.get());
    PendingOperationQueue queue;
    wxCriticalSection queueLock;
    Window window(queue, queueLock);
    PackageInstaller* slot = nullptr;
    Steady::time_point start;
    {
        wxCriticalSectionLocker locker(queueLock);
        for (const Package& p : packages) {
            PackageEventData operation;
            operation.packageId = p.id;
            operation.operation = OPERATION_INSTALL;
            queue.push_back(operation);
        }
        slot = new PackageInstaller(&window, &products, &queue);
        if (slot->Create() != wxTHREAD_NO_ERROR) {
            delete slot;
            return 1;
        }
        slot->SetLinks(&slot, &queueLock);
        start = Steady::now();
        if (slot->Run() != wxTHREAD_NO_ERROR)
            return 1;
    }
    // The window's turns: the loop sleeps until an event arrives, as the window's does.
    const Steady::time_point deadline = start + std::chrono::milliseconds(kRunLimitMs);
    while (!window.completed && Steady::now() < deadline) {
        loop->DispatchTimeout(1000);
        wxTheApp->ProcessPendingEvents();
    }
    if (!window.completed) {
        // The thread still uses the queue and the products: leave without unwinding them.
        std::fprintf(stderr, "the installer thread did not complete within %d s\n", kRunLimitMs / 1000);
        std::_Exit(1);
    }
    {
        wxCriticalSectionLocker locker(queueLock);
    }  // the thread has left its last locked section
    const bool cleared = queue.empty() && slot == nullptr;
    // The installation report is posted on a thread of its own; the program waits for it at exit.
    // Asked often, so that the wait adds no more than a few milliseconds to the figures.
    for (int round = 0; round < 3000 && DataReporter::IsReportingInProgress(); ++round)
        wxMilliSleep(5);

    wxString lastLine;
    ReadLastProgressLogLine(GetInstallerProgressLogPath(), lastLine);
    bool allInstalled = window.statuses.size() == packages.size();
    for (const auto& [id, status] : window.statuses)
        allInstalled = allInstalled && status == 0;
    const double longest = window.waitsUs.empty() ? 0 : *std::max_element(window.waitsUs.begin(), window.waitsUs.end());
    std::printf("%zu %ld %.1f\n", window.waitsUs.size(), window.held, longest);
    if (!allInstalled || window.completedResult != 0 || !cleared || lastLine != "SUCCESS~") {
        std::fprintf(stderr,
                     "the queue went wrong: %zu statuses, result %ld, queue %s, last progress-log line \"%s\"\n",
                     window.statuses.size(), window.completedResult, cleared ? "cleared" : "NOT cleared",
                     static_cast<const char*>(lastLine.utf8_str()));
        return 1;
    }
    return 0;
}

// Writes the packages, the manifest, the settings and the reference script into the root.
bool Prepare(const std::string& root, std::vector<Package>& packages)
{
    // The installation report after the queue goes to a closed loopback port, never out.
    const std::string nowhere = "http://127.0.0.1:9/api/v1/analytics/vyx";
    WriteTextFile(wxString::FromUTF8(root + "/settings.json"),
                  "{\"analyticsProductionUrl\": \"" + nowhere + "\", \"analyticsTestUrl\": \"" + nowhere + "\"}\n");
    if (::chdir(StageDir().utf8_string().c_str()) != 0 || !zarnu::test::InstallWindowsTools() ||
        !platform::InstallStandInTools(StageDir() + "/platform-tools")) {
        std::printf("cannot install the tool stand-ins from %s (build the stand-in targets first)\n",
                    StageDir().utf8_string().c_str());
        return false;
    }
    const wxString base = wxString::FromUTF8(root + "/pkgbase");
    platform::MakeFolders(base + "/resources");
    SetUpdatePreferences("PkgBaseLocation", base);

    for (int i = 0; i < kPackages; ++i) {
        char name[16], shortName[8];
        std::snprintf(name, sizeof name, "Bench%02d", i + 1);
        std::snprintf(shortName, sizeof shortName, "B%02d", i + 1);
        Package package{kFirstPackageId + i, name, shortName, root + "/downloads/" + shortName + "/1.0", ""};
        const wxString folder = wxString::FromUTF8(package.folder);
        const wxString file = folder + "/" + name + ".exe";
        if (!platform::MakeFolders(folder) || !WriteTextFile(file, ExtractorScript(i + 1)) ||
            !WriteTextFile(folder + "/config.xml", Definition(name))) {
            std::printf("cannot write package %s\n", name);
            return false;
        }
        package.md5 = std::string(GetFileMD5(file).utf8_str());
        if (package.md5.length() != 32) {
            std::printf("no md5 for %s: is md5sum.exe staged in the tool folder?\n", name);
            return false;
        }
        packages.push_back(package);
    }
    return WriteManifest(root, packages) &&
           WriteTextFile(wxString::FromUTF8(root + "/queue.sh"), QueueScript(packages));
}

struct QueueProbes {
    size_t probes = 0;
    long held = 0;
    double longestUs = 0;
};

int RunBench(const std::string& root)
{
    std::vector<Package> packages;
    if (!Prepare(root, packages))
        return 1;
    const std::string self = zarnu::bench::OwnExecutable();
    const std::string subjectOutput = root + "/subject.out";
    // The installers' temporary folder, as the program hands it to them.
    const std::string temp = std::string(wxFileName(GetInstallerProgressLogPath()).GetPath().utf8_str());
    zarnu::bench::ProcessOptions subjectOptions;
    subjectOptions.environment = zarnu::bench::InheritedEnvironment();
    subjectOptions.standardOutput = subjectOutput;
    zarnu::bench::ProcessOptions referenceOptions;
    referenceOptions.environment = {"PATH=/usr/bin:/bin", "ZARNU_PLATFORM_ROOT=" + root, "HOME=" + root + "/home",
                                    "TEMP=" + temp, "TMP=" + temp};

    QueueProbes probes;
    auto subject = [&] {
        const zarnu::bench::Sample sample = zarnu::bench::MeasureProcess({self, "--subject"}, subjectOptions);
        std::ifstream in(subjectOutput);
        size_t count = 0;
        long held = 0;
        double longest = 0;
        if (in >> count >> held >> longest) {
            probes.probes += count;
            probes.held += held;
            probes.longestUs = std::max(probes.longestUs, longest);
        }
        return sample;
    };
    auto reference = [&] { return zarnu::bench::MeasureProcess({"/bin/sh", root + "/queue.sh"}, referenceOptions); };

    // Warm-up, not counted: the page cache and the hive files settle.
    const bool warmed = !subject().Failed() && !reference().Failed();
    if (!warmed) {
        std::printf("the warm-up run failed\n");
        return 1;
    }
    probes = QueueProbes();
    zarnu::bench::PrintMachineLoad("before");
    const auto figures = zarnu::bench::RunMeasuredSideBySide(zarnu::bench::BenchRounds(9), subject, reference);
    char label[160];
    std::snprintf(label, sizeof label, "queue of %d packages, installer thread process against a shell", kPackages);
    bool met = zarnu::bench::PrintMeasuredFigures(label, figures, kTargets) && figures.failedRounds == 0;
    const bool queueMet = probes.probes > 0 && probes.longestUs < kQueueWaitLimitMs * 1000.0;
    std::printf("queueing while a package runs: %zu probes, the thread held the lock at %ld of them, longest wait "
                "%.3f ms; target below %.1f ms: %s\n",
                probes.probes, probes.held, probes.longestUs / 1000.0, kQueueWaitLimitMs, queueMet ? "met" : "MISSED");
    zarnu::bench::PrintMachineLoad("after");
    return met && queueMet ? 0 : 1;
}

void SetEnv(const char* name, const std::string& value)
{
    ::setenv(name, value.c_str(), 1);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--subject") == 0) {
        // One side of a round, in the root the benchmark prepared (its environment inherited).
        const char* root = std::getenv("ZARNU_PLATFORM_ROOT");
        wxInitializer initializer(argc, argv);
        if (!initializer.IsOk() || !root)
            return 2;
        return RunSubject(root);
    }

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
    zarnu::bench::ProcessOptions quiet;
    if (exitCode == 0)
        zarnu::bench::MeasureProcess({"/bin/rm", "-rf", root}, quiet);
    else
        std::printf("the root %s is kept for a look\n", root.c_str());
    return exitCode;
}
