// The process runner of the main program, with real child processes.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <wx/filename.h>

#include "GlobalUtils.h"
#include "Logger.h"
#include "ProcessRunner.h"
#include "TestPaths.h"
#include "TestRoot.h"
#include "WaitUntil.h"
#include "platform/Files.h"
#include "platform/Journal.h"
#include "platform/Process.h"

using zarnu::test::ReadTextFile;
using zarnu::test::Root;
using zarnu::test::WriteTextFile;

namespace {

// A shell script in the root (no exec bit: it runs through /bin/sh as a file);
// returns its path in double quotes, ready for a command line.
wxString Script(const wxString& name, const std::string& body)
{
    // The path is returned in double quotes so that spaces in the root survive the command line.
    const wxString path = Root() + "/" + name;
    EXPECT_TRUE(WriteTextFile(path, body));
    return "\"" + path + "\"";
}

std::string LogText()
{
    return ReadTextFile(Logger::GetInstance().GetCurrentLogFilePath());
}

// Polls until the file exists or timeoutMs passes, 15 seconds by default, and tells which came
// first.
bool WaitForFile(const wxString& path, int timeoutMs = 15000)
{
    return zarnu::test::WaitUntil([&] { return wxFileName::FileExists(path); }, timeoutMs);
}

// Polls until the process with this pid is no longer running.
bool WaitUntilGone(int pid, int timeoutMs = 15000)
{
    return zarnu::test::WaitUntil([&] { return !platform::IsProcessRunning(pid); }, timeoutMs);
}

// UTF-8 bytes of a path, for building shell text and std::string command lines.
std::string Path(const wxString& path)
{
    return std::string(path.utf8_str());
}

}  // namespace

// The C3 and BC bytes arrive in separate writes 0.3 seconds apart, so the output must be decoded
// as a whole, not per read.
TEST(ProcessRunner, OutputOfBothStreamsArrivesWholeAsOneText)
{
    // "ü" split across two writes with a pause: each read alone is not valid UTF-8.
    const wxString script =
        Script("out.sh", "echo one; echo two >&2; printf 'gr\\303'; sleep 0.3; printf '\\274n\\n'\n");
    EXPECT_EQ(RunProcessAndGetOutput(script), wxString::FromUTF8("one\ntwo\ngr\xC3\xBCn\n"));
    // Bytes that are not UTF-8 are kept, not dropped.
    const wxString latin = Script("latin.sh", "printf 'caf\\351'\n");
    // The single byte 0xE9 is not valid UTF-8 and comes back as U+00E9, the character of the same
    // value.
    EXPECT_EQ(RunProcessAndGetOutput(latin), wxString(L"caf\u00e9"));
}

// Each entry point has its own failure answer: kCommandNotStarted, which is never 0, kWaitFailed,
// empty output, or kNoPipe with a processId of 0. A process that never started gives no exit code
// and cannot be waited on, and the failed start is logged with its cause.
TEST(ProcessRunner, CommandThatCannotStartIsNeverASuccess)
{
    EXPECT_EQ(ExecuteWinCommandAndGetExitCode("no-such-tool-zarnu /x"), kCommandNotStarted);
    EXPECT_NE(kCommandNotStarted, 0);
    EXPECT_EQ(RunProcessAndWait("no-such-tool-zarnu", 1000), kWaitFailed);
    EXPECT_EQ(RunProcessAndGetOutput("no-such-tool-zarnu"), "");
    ProcessInformation info;
    EXPECT_EQ(CreateWinProcess("no-such-tool-zarnu", info), kNoPipe);
    EXPECT_EQ(info.processId, 0);
    int code = 0;
    EXPECT_FALSE(GetWinProcessExitCode(info, code));
    EXPECT_EQ(WaitForWinProcess(info, 10), kWaitFailed);
    EXPECT_EQ(CreateWinProcessAndWait("no-such-tool-zarnu", info), kNoPipe);
    const std::string log = LogText();
    EXPECT_NE(log.find("<Error> ProcessRunner.cpp::StartHidden::"), std::string::npos) << log;
    EXPECT_NE(log.find("CreateProcess returned ERROR: "), std::string::npos) << log;
}

// A child ended by a signal reports 128 plus the signal number, so it never reads as success; the
// 3000000-byte case must still end with its own code 4.
TEST(ProcessRunner, ExitCodes)
{
    struct Case {
        const char* body;
        int code;
    };
    const Case cases[] = {
        {"exit 0\n", 0},
        {"exit 5\n", 5},
        {"kill -TERM $$\n", 128 + SIGTERM},          // ended by a signal: a failure, never 0
        {"head -c 3000000 /dev/zero; exit 4\n", 4},  // far more than a pipe holds
    };
    // Numbers the script files so that each case writes its own.
    int i = 0;
    for (const auto& c : cases) {
        const wxString script = Script(wxString::Format("exit%d.sh", i++), c.body);
        EXPECT_EQ(ExecuteWinCommandAndGetExitCode(script), c.code) << c.body;
    }
    // The success log line carries the exit code that was read.
    EXPECT_NE(LogText().find("ExecuteWinCommandAndGetExitCode: GetExitCodeProcess success with exitCode: 5"),
              std::string::npos);
}

TEST(ProcessRunner, RunProcessAndWaitLeavesALongProcessRunning)
{
    // With kWaitInfinite the call returns kWaitEnded, even for a child writing 3000000 bytes.
    EXPECT_EQ(RunProcessAndWait(Script("quick.sh", "exit 3\n"), kWaitInfinite), kWaitEnded);
    EXPECT_EQ(RunProcessAndWait(Script("big.sh", "head -c 3000000 /dev/zero\n"), kWaitInfinite), kWaitEnded);

    // After the limit the process goes on, and still writes its output without harm.
    const wxString marker = Root() + "/late-done";
    const wxString slow =
        Script("slow.sh", "sleep 0.5; echo still here; head -c 200000 /dev/zero; touch \"" + Path(marker) + "\"\n");
    // The script sleeps 0.5 seconds first, so after 100 ms the marker cannot exist yet; it appears
    // later, which shows the child kept running and could write all its output.
    EXPECT_EQ(RunProcessAndWait(slow, 100), kWaitTimeout);
    EXPECT_FALSE(wxFileName::FileExists(marker));
    EXPECT_TRUE(WaitForFile(marker));
}

TEST(ProcessRunner, CommandLineLengthLimit)
{
    const wxString echo = "echo ";
    // "echo " plus filler gives exactly 1023 characters, the longest line accepted.
    const wxString fits = echo + wxString('x', kMaxCommandLineLength - echo.length());
    ASSERT_EQ(fits.length(), 1023u);
    // Mid(5) drops "echo ", leaving what the shell prints back.
    EXPECT_EQ(RunProcessAndGetOutput(fits), fits.Mid(5) + "\n");
    const wxString tooLong = fits + "y";
    // One more character is rejected before anything starts, and the log names the 1023 limit.
    EXPECT_EQ(RunProcessAndGetOutput(tooLong), "");
    EXPECT_EQ(ExecuteWinCommandAndGetExitCode(tooLong), kCommandNotStarted);
    EXPECT_NE(LogText().find("is longer than 1023"), std::string::npos);
    // A character outside the basic plane takes two places, as in a Windows wide buffer.
    const wxString wide =
        echo + wxString('x', kMaxCommandLineLength - echo.length() - 1) + wxString::FromUTF8("\xF0\x9F\x98\x80");
    // One x fewer plus a character outside the basic plane counts 1024 places, so this line is
    // rejected too.
    EXPECT_EQ(RunProcessAndGetOutput(wide), "");
}

TEST(ProcessRunner, HandlesOfAStartedProcess)
{
    ProcessInformation info;
    // exec makes sleep take over the shell's pid, so ending that pid ends the sleeping process
    // itself.
    PipeHandle pipe = CreateWinProcess(Path(Script("talk.sh", "echo ready; exec sleep 30\n")), info);
    ASSERT_NE(pipe, kNoPipe);
    ASSERT_GT(info.processId, 0);
    char buffer[1024];
    const size_t got = ReadFromPipe(pipe, buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, got), "ready\n");
    int code = 0;
    ASSERT_TRUE(GetWinProcessExitCode(info, code));
    // A running child reports kStillActive rather than an exit code.
    EXPECT_EQ(code, kStillActive);
    EXPECT_EQ(WaitForWinProcess(info, 50, pipe), kWaitTimeout);
    // Ended from outside, the process reports the code it was ended with.
    ASSERT_TRUE(TerminateWinProcess(info, -2));
    ASSERT_TRUE(GetWinProcessExitCode(info, code));
    EXPECT_EQ(code, -2);
    EXPECT_EQ(ReadFromPipe(pipe, buffer, sizeof buffer), 0u);  // the pipe has closed
    EXPECT_EQ(WaitForWinProcess(info, kWaitInfinite), kWaitEnded);
    ClosePipe(pipe);
    // ClosePipe resets the handle to kNoPipe, and CloseWinProcess resets processId to 0.
    EXPECT_EQ(pipe, kNoPipe);
    CloseWinProcess(info);
    EXPECT_EQ(info.processId, 0);

    // Started and waited for: the read end comes back after the end.
    pipe = CreateWinProcessAndWait(Path(Script("seven.sh", "head -c 500000 /dev/zero; exit 7\n")), info);
    ASSERT_NE(pipe, kNoPipe);
    ASSERT_TRUE(GetWinProcessExitCode(info, code));
    EXPECT_EQ(code, 7);
    ClosePipe(pipe);
    CloseWinProcess(info);
}

TEST(ProcessRunner, ConcurrentRunnersKeepTheirOwnOutput)
{
    // Each child must hold only its own pipe: otherwise a runner's read would wait for
    // another runner's child.
    std::vector<std::thread> threads;
    // Counts wrong outputs from all four threads, hence atomic.
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &wrong] {
            for (int i = 0; i < 8; ++i) {
                const wxString text = wxString::Format("t%d-%d", t, i);
                if (RunProcessAndGetOutput("echo " + text) != text + "\n")
                    ++wrong;
            }
        });
    ProcessInformation longRunner;
    // A child that lives through all the threads' runs; it is ended afterwards with code 1.
    PipeHandle pipe = CreateWinProcess("sleep 30", longRunner);
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
    TerminateWinProcess(longRunner, 1);
    ClosePipe(pipe);
    CloseWinProcess(longRunner);
}

TEST(ProcessRunner, IsWebAddress)
{
    const struct {
        const char* text;
        bool web;
    } cases[] = {
        {"http://x", true},  {"https://x", true},  {"www.example.com", true}, {"\"C:\\a.exe\" https://x", true},
        {"HTTP://X", false}, {"HTTPS://X", false}, {"WWW.X", false},          {"C:\\a.exe", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsWebAddress(c.text), c.web) << c.text;
}

TEST(ProcessRunner, LaunchApplicationOpensAddressesInTheJournal)
{
    // An address is not run: it is recorded in the open_url journal and the arguments are dropped.
    LaunchApplication("www.example.com/page", "--ignored");
    LaunchApplication("https://example.com/x", "");
    EXPECT_EQ(platform::ReadJournal("open_url"),
              (std::vector<std::string>{"www.example.com/page", "https://example.com/x"}));
}

TEST(ProcessRunner, LaunchApplicationStartsTheProgramInItsOwnFolder)
{
    char before[4096];
    ASSERT_TRUE(::getcwd(before, sizeof before));
    const wxString appFolder = Root() + "/Program Files/App";
    const wxString report = Root() + "/report.txt";
    // The script writes a .tmp file and then moves it, so WaitForFile never sees a half-written
    // report.
    ASSERT_TRUE(WriteTextFile(appFolder + "/app.exe", "{ pwd; for a in \"$@\"; do echo \"[$a]\"; done; } > \"" +
                                                          Path(report) + ".tmp\"; mv \"" + Path(report) + ".tmp\" \"" +
                                                          Path(report) + "\"\n"));
    // The quoted "a b" arrives as one argument, and the program runs with its own folder as
    // working folder.
    LaunchApplication(appFolder + "/app.exe", "-open \"a b\"");
    ASSERT_TRUE(WaitForFile(report));
    EXPECT_EQ(ReadTextFile(report), Path(appFolder) + "\n[-open]\n[a b]\n");
    char after[4096];
    ASSERT_TRUE(::getcwd(after, sizeof after));
    EXPECT_STREQ(before, after);  // our working folder never changes

    // A quoted program followed by a web address: the text runs unchanged, arguments unused.
    ::unlink(report.utf8_str());
    LaunchApplication("\"" + appFolder + "/app.exe\" https://example.com/doc", "unused");
    ASSERT_TRUE(WaitForFile(report));
    EXPECT_EQ(ReadTextFile(report), Path(appFolder) + "\n[https://example.com/doc]\n");
    // A quoted program followed by an address runs the program; nothing goes to the journal.
    EXPECT_TRUE(platform::ReadJournal("open_url").empty());
}

TEST(ProcessRunner, LaunchApplicationLogsAFailedStartWithItsCause)
{
    const wxString missing = Root() + "/Program Files/Gone/app.exe";
    const wxString notRunnable = Root() + "/Program Files/Folder.exe";
    ASSERT_TRUE(wxFileName::Mkdir(notRunnable, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL));
    LaunchApplication(missing, "");
    LaunchApplication(notRunnable, "-x");
    const std::string log = ReadTextFile(Logger::GetInstance().GetCurrentLogFilePath());
    for (const wxString& program : {missing, notRunnable}) {
        const std::string line = "LaunchApplication: could not start " + std::string(program.utf8_str()) + ", error ";
        const size_t at = log.find(line);
        ASSERT_NE(at, std::string::npos) << log;
        // The cause follows the number in words, such as "(No such file or directory)".
        const std::string rest = log.substr(at + line.size(), log.find('\n', at) - at - line.size());
        EXPECT_NE(rest.find(" ("), std::string::npos) << rest;
        EXPECT_GT(rest.size(), 6u) << rest;
    }
}

TEST(ProcessRunner, TerminateOtherInstancesEndsOnlyTheManagerBesideUs)
{
    std::string sleepBytes;
    // Copies of the sleep program under the manager's names: the build name and the installed name
    // in our folder, and the installed name elsewhere.
    ASSERT_TRUE(platform::ReadWholeFile(platform::FindProgram("sleep"), sleepBytes));
    // The build's name and the installed name beside us; the installed name elsewhere.
    const wxString built = GetExecutableFolder() + "Zarnu Software Manager";
    const wxString installed = GetExecutableFolder() + "Zarnu Software Manager.exe";
    const wxString elsewhere = Root() + "/other/Zarnu Software Manager.exe";
    const wxString paths[] = {built, installed, elsewhere};
    ProcessInformation processes[3];
    PipeHandle pipes[3];
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(WriteTextFile(paths[i], sleepBytes));
        ::chmod(paths[i].utf8_str(), 0700);
        // The argument 30 keeps each copy sleeping until it is ended.
        pipes[i] = CreateWinProcess(Path("\"" + paths[i] + "\" 30"), processes[i]);
        ASSERT_NE(pipes[i], kNoPipe);
    }
    // True once the process list shows this pid running the given executable path.
    auto execed = [](int pid, const wxString& exe) {
        for (const auto& e : platform::ListProcesses())
            if (e.pid == pid && e.executable == exe)
                return true;
        return false;
    };
    auto allExeced = [&] {
        for (int i = 0; i < 3; ++i)
            if (!execed(processes[i].processId, paths[i]))
                return false;
        return true;
    };
    // Waits up to 3 seconds so that every copy shows its own path before termination; the result
    // is not checked.
    zarnu::test::WaitUntil(allExeced, 3000);

    TerminateOtherInstances();
    ::unlink(built.utf8_str());
    ::unlink(installed.utf8_str());
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(WaitForWinProcess(processes[i], 5000), kWaitEnded) << paths[i];
        int code = 0;
        GetWinProcessExitCode(processes[i], code);
        // Both copies in our folder were ended from outside, so neither reports 0.
        EXPECT_NE(code, 0) << paths[i];
    }
    EXPECT_TRUE(platform::IsProcessRunning(processes[2].processId));  // same name, other path: spared
    // Termination by full path ends the remaining copy, and the count ended is 1.
    EXPECT_EQ(TerminateInstancesOf(elsewhere), 1);
    EXPECT_EQ(WaitForWinProcess(processes[2], 5000), kWaitEnded);
    for (int i = 0; i < 3; ++i) {
        ClosePipe(pipes[i]);
        CloseWinProcess(processes[i]);
    }
}

TEST(ProcessRunner, LaunchSyncProcessUntilWaitTime)
{
    // Ends in time: its lines are appended without their line ends.
    wxString output = "before:";
    // The child ends in time, so the answer is false and its lines are appended to output with CR
    // and LF removed.
    EXPECT_FALSE(GlobalUtils::LaunchSyncProcessUntilWaitTime(
        Script("lines.sh", "printf 'first\\r\\nsecond\\nthird'; sleep 0.2\n"), 60000, output));
    EXPECT_EQ(output, "before:firstsecondthird");

    // Still running after the wait time: asked to end, output left alone.
    const wxString pidFile = Root() + "/pid";
    output = "kept";
    // After the wait time the answer is true and output keeps its earlier text.
    EXPECT_TRUE(GlobalUtils::LaunchSyncProcessUntilWaitTime(
        Script("slow.sh", "echo $$ > \"" + Path(pidFile) + "\"; echo noise; exec sleep 30\n"), 1000, output));
    EXPECT_EQ(output, "kept");
    ASSERT_TRUE(WaitForFile(pidFile));
    const int pid = std::atoi(ReadTextFile(pidFile).c_str());
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(WaitUntilGone(pid));

    // A program that cannot be started: nothing to wait for.
    EXPECT_FALSE(GlobalUtils::LaunchSyncProcessUntilWaitTime("no-such-tool-zarnu", 1000, output));
    EXPECT_EQ(output, "kept");
}
