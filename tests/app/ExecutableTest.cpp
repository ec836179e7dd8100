// The staged program "Zarnu Software Manager" run as a child process on the test display:
// a start through to the tray icon and the window and an exit through the tray menu,
// the command-line error, the start-at-login preference, a second instance, and the end
// of the session (SIGTERM here), also while the first update check is under way.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <sstream>
#include <thread>

#include <json/value.h>
#include <wx/taskbar.h>
#include <wx/uiaction.h>
#include <wx/utils.h>
#include <wx/snglinst.h>

#include "AppFixture.h"
#include "ChildProgram.h"
#include "IPCHelperWindow.h"
#include "NurvStandIn.h"
#include "PreferenceFiles.h"
#include "ProcessRunner.h"
#include "ProgramFolders.h"
#include "ReleaseService.h"
#include "TestRoot.h"
#include "WaitUntil.h"
#include "WindowsTools.h"
#include "platform/Process.h"
#include "platform/Root.h"
#include "platform/WindowMessages.h"

using namespace apptest;
using zarnu::test::EnsureTrayHost;
using zarnu::test::StageDir;
using zarnu::test::WaitUntil;
using zarnu::test::WriteTextFile;

namespace {

// One top-level or embedded X window as xwininfo lists it.
struct XWindow {
    std::string id;
    std::string name;
    int width = 0, height = 0, x = 0, y = 0;  // absolute position
};

// Run by the program's own process runner, not the GUI library's: that one installs a
// child-exit signal handler whose wake-up of the event loop is not safe when several children
// (the display, its window manager and panel, the program) end at once on different threads.
std::vector<std::string> RunLines(const wxString& command)
{
    std::vector<std::string> lines;
    std::istringstream output(std::string(RunProcessAndGetOutput(command).utf8_str()));
    for (std::string line; std::getline(output, line);)
        lines.push_back(line);
    return lines;
}

// Every window of the display named name (from "xwininfo -root -tree").
std::vector<XWindow> WindowsNamed(const std::string& name)
{
    std::vector<XWindow> found;
    for (const std::string& line : RunLines("xwininfo -root -tree")) {
        const std::string quoted = "\"" + name + "\":";
        const size_t at = line.find(quoted);
        if (at == std::string::npos)
            continue;
        XWindow window;
        std::istringstream in(line.substr(0, at));
        in >> window.id;
        window.name = name;
        // "... 660x655+310+184  +310+184": size, then the absolute position last.
        const size_t close = line.rfind(')');
        std::istringstream geometry(line.substr(close == std::string::npos ? at : close + 1));
        std::string size, absolute;
        geometry >> size >> absolute;
        if (std::sscanf(size.c_str(), "%dx%d", &window.width, &window.height) != 2)
            continue;
        std::sscanf(absolute.c_str(), "%d%d", &window.x, &window.y);
        found.push_back(window);
    }
    return found;
}

bool IsViewable(const XWindow& window)
{
    for (const std::string& line : RunLines("xwininfo -id " + window.id))
        if (line.find("Map State: IsViewable") != std::string::npos)
            return true;
    return false;
}

int WindowPid(const XWindow& window)
{
    for (const std::string& line : RunLines("xprop -id " + window.id + " _NET_WM_PID")) {
        const size_t at = line.find(" = ");
        if (at != std::string::npos)
            return std::atoi(line.c_str() + at + 3);
    }
    return -1;
}

// The main window (its frame size) and the icon in the tray host, when shown.
bool FindMainWindow(XWindow& found)
{
    for (const XWindow& window : WindowsNamed("Zarnu Software Manager"))
        if (window.width == 660 && window.height == 655 && IsViewable(window)) {
            found = window;
            return true;
        }
    return false;
}

// The tray icon's menu of the program with this pid, once it is up: GTK shows it in a window of
// its own that the window manager leaves alone (override-redirect).
bool TrayMenuShown(int pid)
{
    for (const XWindow& window : WindowsNamed("Zarnu Software Manager")) {
        if (window.width <= 32 || window.height <= 32 || WindowPid(window) != pid)
            continue;
        bool viewable = false, unmanaged = false;
        for (const std::string& line : RunLines("xwininfo -id " + window.id)) {
            viewable = viewable || line.find("Map State: IsViewable") != std::string::npos;
            unmanaged = unmanaged || line.find("Override Redirect State: yes") != std::string::npos;
        }
        if (viewable && unmanaged)
            return true;
    }
    return false;
}

bool FindTrayIcon(XWindow& found)
{
    for (const XWindow& window : WindowsNamed("Zarnu Software Manager"))
        if (window.width <= 32 && window.height <= 32 && window.y < 40 && IsViewable(window)) {
            found = window;
            return true;
        }
    return false;
}

// Most looks start xwininfo or read the whole log: a few a second are enough.
constexpr std::chrono::milliseconds kLookEvery(100);

// The staged program with its switches.
class Program : public zarnu::test::ChildProgram {
public:
    explicit Program(const std::vector<wxString>& switches) : ChildProgram(Arguments(switches)) {}
    int Wait(int timeoutMs = 20000) { return ChildProgram::Wait(timeoutMs); }

private:
    static std::vector<wxString> Arguments(const std::vector<wxString>& switches)
    {
        std::vector<wxString> arguments{StageDir() + "/Zarnu Software Manager"};
        arguments.insert(arguments.end(), switches.begin(), switches.end());
        return arguments;
    }
};

class ExecutableTest : public ::testing::Test {
protected:
    void SetUp() override { EnsureTrayHost(); }
};

TEST_F(ExecutableTest, StartsWithTrayIconAndWindowAndExitsThroughTheTrayMenu)
{
    ASSERT_TRUE(wxTaskBarIcon::IsAvailable()) << "no tray host on the display";
    Program program({});
    ASSERT_TRUE(program.started);

    XWindow window, icon;
    ASSERT_TRUE(WaitUntil([&] { return FindMainWindow(window) && FindTrayIcon(icon); }, 30000, kLookEvery))
        << "main window and tray icon";
    EXPECT_TRUE(program.IsRunning());
    const std::string log = AllLogText();
    EXPECT_TRUE(Contains(log, "LAUNCHED: Zarnu Software Manager::7.2.0.13"));
    std::vector<std::string> hook = Journal("oxbrelhook");
    ASSERT_FALSE(hook.empty());
    EXPECT_EQ(hook[0].rfind("InstallOxbrel", 0), 0u);
    MaybeScreenshot("manager-started");

    // A right click on the icon opens the menu; once it is up (it has the keyboard), Up
    // reaches its last item, "Exit".
    wxUIActionSimulator input;
    input.MouseMove(icon.x + icon.width / 2, icon.y + icon.height / 2);
    input.MouseClick(wxMOUSE_BTN_RIGHT);
    ASSERT_TRUE(WaitUntil([&] { return TrayMenuShown(program.Pid()); }, 30000, kLookEvery)) << "the tray menu";
    MaybeScreenshot("manager-tray-menu");
    input.Char(WXK_UP);
    input.Char(WXK_RETURN);

    EXPECT_EQ(program.Wait(20000), 0) << program.Output();
    hook = Journal("oxbrelhook");
    ASSERT_EQ(hook.size(), 2u);
    EXPECT_EQ(hook[1], "UninstallOxbrel");
    const std::vector<std::string> analytics = Journal("ruz_analytics");
    ASSERT_FALSE(analytics.empty());
    EXPECT_EQ(analytics.back(), "UnInitialize");
    const std::string after = AllLogText();
    EXPECT_TRUE(Contains(after, "Zarnu Software Manager is exiting"));
    EXPECT_TRUE(Contains(after, "Zarnu Software Manager is exited"));
    EXPECT_FALSE(FindMainWindow(window));
    EXPECT_TRUE(Journal("reboot").empty());
}

size_t CountStartingWith(const std::vector<std::string>& records, const std::string& start)
{
    return static_cast<size_t>(
        std::count_if(records.begin(), records.end(), [&](const std::string& r) { return r.rfind(start, 0) == 0; }));
}

// The firewall rule and the PowerShell probes run once the first window is up, the dependency
// installation as before the first check; a second instance, which shows no window of its
// own, renews the rule all the same.
TEST_F(ExecutableTest, WorkHeldForTheFirstWindowRunsOnceTheWindowIsUp)
{
    ASSERT_TRUE(zarnu::test::InstallWindowsTools());
    const std::string addRule = "advfirewall firewall add rule name=ZarnuSoftwareManager";
    Program program({});
    ASSERT_TRUE(program.started);
    XWindow window;
    ASSERT_TRUE(WaitUntil([&] { return FindMainWindow(window); }, 30000, kLookEvery)) << "main window";
    EXPECT_TRUE(WaitUntil([&] { return CountStartingWith(Journal("netsh"), addRule) == 1; }, 30000, kLookEvery))
        << "the firewall rule";
    EXPECT_TRUE(WaitUntil([&] { return Journal("powershell").size() >= 2; }, 30000, kLookEvery)) << "the two probes";
    // The dependency installation starts before the first check looks at it.
    ASSERT_TRUE(WaitUntil(
        [] {
            return Contains(AllLogText(), "Check for updates later.") ||
                   Contains(AllLogText(), "Checking for updates...");
        },
        30000, kLookEvery));
    const std::string log = AllLogText();
    const size_t installation = log.find("VYX Dependencies installation started.");
    ASSERT_NE(installation, std::string::npos);
    EXPECT_LT(installation, std::min(log.find("Check for updates later."), log.find("Checking for updates...")));

    Program second({"-startup"});
    ASSERT_TRUE(second.started);
    EXPECT_EQ(second.Wait(), 255);
    EXPECT_EQ(CountStartingWith(Journal("netsh"), addRule), 2u) << "renewed by the second instance before it ended";

    // The end itself is not under test here (its check may still run).
    program.Signal(SIGKILL);
    program.Wait();
}

TEST_F(ExecutableTest, CommandLineErrorsPrintTheUsageAndEndTheStart)
{
    for (const char* bad : {"-help", "-productid", "stray", "--=", "--*"}) {
        SCOPED_TRACE(bad);
        Program program({bad});
        ASSERT_TRUE(program.started);
        EXPECT_EQ(program.Wait(), 255);
        EXPECT_TRUE(Contains(program.Output(), "Usage: Zarnu Software Manager [-startup] [-ruz]")) << program.Output();
        EXPECT_TRUE(Contains(program.Output(), "Started during system startup."));
    }
    EXPECT_TRUE(Journal("oxbrelhook").empty()) << "the command line comes first";
    EXPECT_FALSE(Contains(AllLogText(), "LAUNCHED"));
}

TEST_F(ExecutableTest, StartAtLoginSwitchedOffEndsSilently)
{
    ASSERT_TRUE(WriteTextFile(GetPreferenceFilePath(), "StartAtLogin=0\n"));
    Program program({"-startup"});
    ASSERT_TRUE(program.started);
    EXPECT_EQ(program.Wait(), 255);
    EXPECT_EQ(Journal("oxbrelhook").size(), 1u) << "the crash handler was installed before the gate";
    EXPECT_TRUE(Journal("ruz_analytics").empty());
    EXPECT_FALSE(Contains(AllLogText(), "LAUNCHED"));
    XWindow window;
    EXPECT_FALSE(FindMainWindow(window));
}

// A second instance ends at once. A plain start by the user brings the running manager's
// window forward (through its IPC window) instead of a box; the box about the running
// instance is left for a lock holder that cannot be reached.
TEST_F(ExecutableTest, SecondInstanceEndsAndAPlainStartBringsTheRunningWindowForward)
{
    Program first({"-startup"});
    ASSERT_TRUE(first.started);
    ASSERT_TRUE(WaitUntil([] { return Contains(AllLogText(), "LAUNCHED: "); }, 30000, kLookEvery));
    XWindow window;
    EXPECT_FALSE(FindMainWindow(window)) << "a start at login keeps the window hidden";
    // The IPC window is up once the main window exists.
    ASSERT_TRUE(WaitUntil([] { return platform::WindowExists(kVyxIpcWindowTitle); }, 30000, kLookEvery));

    Program silent({"-startup"});
    ASSERT_TRUE(silent.started);
    EXPECT_EQ(silent.Wait(), 255);
    EXPECT_EQ(CountOf(AllLogText(), "LAUNCHED: "), 1u);
    EXPECT_FALSE(FindMainWindow(window)) << "a second start at login brings nothing forward";

    Program plain({});
    ASSERT_TRUE(plain.started);
    EXPECT_EQ(plain.Wait(), 255) << "ends without waiting for a box";
    // The running manager received the request to show its window (its IPC window's
    // handling, showing and raising included, has tests of its own).
    // The running manager's window is on screen now (the way it is raised has tests of its
    // own with the IPC window).
    const bool forward = WaitUntil(
        [&] {
            for (const XWindow& w : WindowsNamed("Zarnu Software Manager"))
                if (WindowPid(w) == first.Pid() && w.width > 32 && IsViewable(w))
                    return true;
            return false;
        },
        30000, kLookEvery);
    EXPECT_TRUE(forward) << "the running window came forward";
    MaybeScreenshot("manager-second-instance");
    EXPECT_EQ(CountOf(AllLogText(), "LAUNCHED: "), 1u);
    EXPECT_TRUE(Contains(AllLogText(), "Another instance runs; its window was brought forward"));

    // The end of the session ends the first one at once, with exit code 0 and without
    // the exit steps.
    first.Signal(SIGTERM);
    EXPECT_EQ(first.Wait(), 0);
    const std::string log = AllLogText();
    EXPECT_TRUE(Contains(log, "Zarnu Software Manager session ends, cleanup now"));
    EXPECT_FALSE(Contains(log, "Zarnu Software Manager is exiting"));
    const std::vector<std::string> hook = Journal("oxbrelhook");
    EXPECT_EQ(std::count(hook.begin(), hook.end(), std::string("UninstallOxbrel")), 0);

    // A lock holder without a window (this test process) cannot be reached: the plain
    // start says so in its box and waits for it.
    wxSingleInstanceChecker holder;
    ASSERT_TRUE(holder.Create("JIV-ZarnuSoftwareManager", platform::KnownFolderPath(platform::KnownFolder::Temp)));
    ASSERT_FALSE(holder.IsAnotherRunning());
    Program unreachable({});
    ASSERT_TRUE(unreachable.started);
    XWindow box;
    const bool shown = WaitUntil(
        [&] {
            for (const XWindow& w : WindowsNamed("Zarnu Software Manager"))
                if (WindowPid(w) == unreachable.Pid() && IsViewable(w)) {
                    box = w;
                    return true;
                }
            return false;
        },
        20000, kLookEvery);
    EXPECT_TRUE(shown) << "the box about the running instance";
    EXPECT_LT(box.width, 660);
    EXPECT_TRUE(unreachable.IsRunning()) << "waits for the box";
    unreachable.Signal(SIGKILL);
    unreachable.Wait();
}

// The end of the session while the first update check waits for the release service:
// the check thread runs on once its request ends, and the library must not be torn down
// under it (it crashed the process on its next string conversion). Either the thread
// comes to its end first, or the process ends without the clean-up; the exit code is 0
// either way.
TEST_F(ExecutableTest, SessionEndDuringTheFirstCheckEndsCleanly)
{
    const std::string kEndsWithTheProcess = "A worker thread is still running; it ends with the process.";
    struct Case {
        const char* name;
        const char* waitingPath;  // the request the check waits for when the session ends
        std::string lastWords;    // logged after the session's end, before the process ends
    };
    const Case cases[] = {
        // The catalogue is fetched by curl, which the end of the session ends: the check
        // goes on to read the catalogue that did not come and ends.
        {"catalogue download", "/ProductMaster.xml", "Error parsing xml:: ProductMaster.xml not found!"},
        // The release-service library asks in the thread itself and waits on.
        {"release-service records", "/nurv/records.json", kEndsWithTheProcess},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zarnu::test::ReleaseService service(zarnu::test::Root() + "/content-" + c.name);
        ASSERT_TRUE(service.IsRunning());
        Json::Value catalogueRecord = zarnu::test::Object({{"version", "1.0"}, {"name", "ProductMaster"}});
        catalogueRecord["urls"].append(std::string(service.Url("/ProductMaster.xml").utf8_str()));
        Json::Value records(Json::objectValue);
        records["products"]["10000872"].append(catalogueRecord);
        ASSERT_TRUE(WriteTextFile(service.ContentDir() + "/nurv/records.json", zarnu::test::ToJsonText(records)));
        ASSERT_TRUE(WriteTextFile(service.ContentDir() + "/ProductMaster.xml", "<products/>\n"));
        zarnu::test::WriteNurvRecords(
            zarnu::test::Object({{"service", std::string(service.Url("/nurv/records.json").utf8_str())}}));
        // The answer's head goes out (the request is logged), then its body waits.
        ASSERT_TRUE(service.SetRule(c.waitingPath, zarnu::test::Object({{"stall_after", 0}, {"stall_ms", 60000}})));

        const size_t logStart = AllLogText().size();
        // Hidden, with its check at once (the check at login waits a random part of the spread
        // window).
        Program program({"-ruz", "-silentcheck"});
        ASSERT_TRUE(program.started);
        ASSERT_TRUE(WaitUntil([&] { return !service.Requests(c.waitingPath).empty(); }, 30000, kLookEvery))
            << "the check asks for " << c.waitingPath;
        program.Signal(SIGTERM);
        EXPECT_EQ(program.Wait(30000), 0) << program.Output();
        const std::string log = AllLogText().substr(logStart);
        const size_t sessionEnd = log.find("Zarnu Software Manager session ends, cleanup now");
        ASSERT_NE(sessionEnd, std::string::npos) << log;
        EXPECT_NE(log.find(c.lastWords, sessionEnd), std::string::npos) << log;
        EXPECT_EQ(Contains(log, kEndsWithTheProcess), c.lastWords == kEndsWithTheProcess) << log;
    }
}

// The end of the session while the dependency message is open (the dependencies could not
// be installed for an administrator): the message's loop ends, then the process ends with
// exit code 0 and without the exit that the closed message asks for. The library's
// clean-up used to delete the message, an object on the stack under it, and the process
// aborted ("munmap_chunk(): invalid pointer", exit by SIGABRT).
TEST_F(ExecutableTest, SessionEndWhileTheDependencyMessageIsOpenEndsCleanly)
{
    ASSERT_TRUE(platform::SetFact("is_admin", Json::Value(true)));
    zarnu::test::ReleaseService service(zarnu::test::SourceDir() + "/demo/release", zarnu::test::Root() + "/service");
    ASSERT_TRUE(service.IsRunning());
    ASSERT_TRUE(service.SetRule("/pkg/ZarnuAppsCloudConnector/ZarnuAppsCloudConnector.exe",
                                zarnu::test::Object({{"status", 404}, {"body", "gone"}})));
    zarnu::test::WriteNurvRecords(
        zarnu::test::Object({{"service", std::string(service.Url("/nurv/records.json").utf8_str())}}));

    Program program({});
    ASSERT_TRUE(program.started);
    const bool shown = WaitUntil(
        [&] {
            for (const XWindow& w : WindowsNamed("Message"))
                if (WindowPid(w) == program.Pid() && IsViewable(w))
                    return true;
            return false;
        },
        90000, kLookEvery);
    ASSERT_TRUE(shown) << "the dependency message\n" << program.Output();
    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(30000), 0) << program.Output();
    EXPECT_FALSE(Contains(program.Output(), "invalid pointer")) << program.Output();
    const std::string log = AllLogText();
    EXPECT_TRUE(Contains(log, "Failed to install KOLP Service.")) << log;
    EXPECT_TRUE(Contains(log, "Zarnu Software Manager session ends, cleanup now"));
    EXPECT_FALSE(Contains(log, "Zarnu Software Manager is exiting")) << "the program's own exit does not run";
    EXPECT_FALSE(Contains(log, "A dialog is still open at the end of the session")) << "the clean-up ran";
}

// The end of the session while the user-interface thread is held (as by a long layout):
// the library hands the signal to that thread, which does not come back for ten minutes.
// The process still ends within seconds, with exit code 0, and says why in its log.
TEST_F(ExecutableTest, SessionEndWhileTheWindowIsBusyEndsWithinSeconds)
{
    const size_t logStart = AllLogText().size();
    ::setenv("ZARNU_TEST_HOLD_UI_MS", "600000", 1);
    Program program({"-startup"});
    ::unsetenv("ZARNU_TEST_HOLD_UI_MS");
    ASSERT_TRUE(program.started);
    ASSERT_TRUE(
        WaitUntil([&] { return Contains(AllLogText().substr(logStart), "held for a test"); }, 60000, kLookEvery))
        << program.Output();

    const auto signalled = std::chrono::steady_clock::now();
    program.Signal(SIGTERM);
    // Generous against a loaded machine; the thread would be held for ten minutes.
    const int code = program.Wait(15000);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
    ASSERT_NE(code, zarnu::test::ChildProgram::kNotEnded) << "still running 15 s after SIGTERM";
    EXPECT_EQ(code, 0) << program.Output();
    EXPECT_LT(seconds, 15.0);
    const std::string log = AllLogText().substr(logStart);
    EXPECT_TRUE(Contains(log, "The session ends while the window is busy; the process ends without the clean-up."))
        << log;
    EXPECT_FALSE(Contains(log, "Zarnu Software Manager session ends, cleanup now")) << "the thread never came back";
}

}  // namespace

namespace {

// Lines of a command run against another display.
std::vector<std::string> LinesOn(const std::string& display, const std::string& command)
{
    return RunLines(wxString::FromUTF8(command + " -display " + display));
}

// The numbers after " = " in an xprop answer ("_NET_WORKAREA(CARDINAL) = 0, 24, 1024, 576").
std::vector<int> PropertyNumbers(const std::vector<std::string>& lines)
{
    std::vector<int> numbers;
    for (const std::string& line : lines) {
        const size_t at = line.find(" = ");
        if (at == std::string::npos)
            continue;
        std::istringstream in(line.substr(at + 3));
        for (std::string item; std::getline(in, item, ',');)
            numbers.push_back(std::atoi(item.c_str()));
    }
    return numbers;
}

}  // namespace

// A netbook screen (1024x600) scaled by two, with a panel at the top: the window with its
// frame (title bar and borders) lies inside the screen's work area, so it covers neither
// the panel nor its tray, and does not run off the screen.
TEST_F(ExecutableTest, AtScaleTwoOnASmallScreenTheWindowFitsTheWorkArea)
{
    // A display of its own, with a window manager and a panel that reserves its strip.
    zarnu::test::ChildProgram xvfb(
        {"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "1024x600x24", "-nolisten", "tcp"});
    ASSERT_TRUE(xvfb.started);
    const std::string display = zarnu::test::XvfbDisplay(xvfb);
    ASSERT_FALSE(display.empty()) << xvfb.Output();
    const wxString onDisplay = "DISPLAY=" + display;
    // The desktop's parts in turn, each once the one before is in place. The panel comes
    // first and maps itself: openbox drops a window that asks to be mapped while it is still
    // starting (the panel then never shows and its strip is never taken off), whereas the
    // windows already shown when it starts are all taken in, with their strips. The program
    // comes last: it places its window by the work area it finds.
    zarnu::test::ChildProgram panel({"/usr/bin/env", onDisplay, "/usr/bin/trayer", "--edge", "top", "--align", "right",
                                     "--widthtype", "request", "--height", "24", "--SetDockType", "true",
                                     "--SetPartialStrut", "true", "--transparent", "false"});
    ASSERT_TRUE(panel.started);
    ASSERT_TRUE(WaitUntil(
        [&] {
            for (const std::string& line : LinesOn(display, "xwininfo -root -tree")) {
                if (line.find("\"panel\": (\"panel\" \"trayer\")") == std::string::npos)
                    continue;
                std::istringstream in(line);
                std::string id;
                in >> id;
                bool shown = false;
                for (const std::string& state : LinesOn(display, "xwininfo -id " + id))
                    shown = shown || state.find("Map State: IsViewable") != std::string::npos;
                if (shown &&
                    PropertyNumbers(LinesOn(display, "xprop -id " + id + " _NET_WM_STRUT_PARTIAL")).size() == 12)
                    return true;
            }
            return false;
        },
        30000, kLookEvery))
        << "the panel is not shown with its strip on " << display << " (panel running: " << panel.IsRunning()
        << "): " << [&] {
               std::string seen;
               for (const std::string& line : LinesOn(display, "xwininfo -root -tree"))
                   if (line.find("panel") != std::string::npos)
                       seen += line + "\n";
               panel.Signal(SIGTERM);
               panel.Wait(5000);
               return seen + panel.Output();
           }();
    zarnu::test::ChildProgram windowManager({"/usr/bin/env", onDisplay, "/usr/bin/openbox"});
    ASSERT_TRUE(windowManager.started);
    ASSERT_TRUE(WaitUntil(
        [&] {
            const std::vector<int> workArea = PropertyNumbers(LinesOn(display, "xprop -root _NET_WORKAREA"));
            return workArea.size() >= 4 && workArea[1] >= 24;
        },
        30000, kLookEvery))
        << "the panel's strip was not taken off the work area of " << display << ": " << windowManager.Output();
    // The user's desktop scales by two; the program is started as it would be there.
    zarnu::test::ChildProgram program(
        {"/usr/bin/env", onDisplay, "GDK_SCALE=2", StageDir() + "/Zarnu Software Manager"});
    ASSERT_TRUE(program.started);

    std::vector<int> area, extents;
    XWindow window;
    const auto fits = [&] {
        area = PropertyNumbers(LinesOn(display, "xprop -root _NET_WORKAREA"));
        if (area.size() < 4 || area[1] < 24)
            return false;  // the panel's strip is not taken off yet
        window = XWindow();
        for (const std::string& line : LinesOn(display, "xwininfo -root -tree")) {
            if (line.find("\"Zarnu Software Manager\": (") == std::string::npos)
                continue;
            XWindow candidate;
            std::istringstream in(line);
            in >> candidate.id;
            const size_t close = line.rfind(')');
            std::istringstream geometry(line.substr(close + 1));
            std::string size, absolute;
            geometry >> size >> absolute;
            if (std::sscanf(size.c_str(), "%dx%d", &candidate.width, &candidate.height) == 2 &&
                std::sscanf(absolute.c_str(), "%d%d", &candidate.x, &candidate.y) == 2 && candidate.width > 100 &&
                candidate.height > 100)
                window = candidate;
        }
        if (window.id.empty())
            return false;
        extents = PropertyNumbers(LinesOn(display, "xprop -id " + window.id + " _NET_FRAME_EXTENTS"));
        if (extents.size() != 4)
            return false;  // not framed yet
        const int left = window.x - extents[0], right = window.x + window.width + extents[1];
        const int top = window.y - extents[2], bottom = window.y + window.height + extents[3];
        // The frame's one-pixel borders (sides and bottom) are half a pixel each of the scaled program,
        // which it cannot size: together they may stand out by one of its pixels (two screen
        // pixels), no more.
        const int border = 2;
        return left >= area[0] - border && top >= area[1] && right <= area[0] + area[2] + border &&
               bottom <= area[1] + area[3] + border;
    };
    const bool fitted = WaitUntil(fits, 60000, kLookEvery);
    if (const char* folder = std::getenv("ZARNU_SCREENSHOT_DIR"))
        RunLines(wxString::Format("import -display %s -window root %s/scale-two-netbook.png", display, folder));
    ASSERT_FALSE(window.id.empty()) << "no main window on " << display;
    EXPECT_TRUE(fitted) << "window " << window.width << "x" << window.height << "+" << window.x << "+" << window.y
                        << ", frame " << (extents.size() == 4 ? extents[2] : -1) << " above, work area "
                        << (area.size() >= 4 ? area[1] : -1) << "+" << (area.size() >= 4 ? area[3] : -1);
    program.Kill();
    panel.Kill();
    windowManager.Kill();
    xvfb.Kill();
}
