#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <map>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/snglinst.h>

#include "TestPaths.h"
#include "TestRoot.h"
#include "WaitUntil.h"
#include "platform/Files.h"
#include "platform/InstanceLock.h"
#include "platform/Process.h"
#include "platform/Root.h"

using namespace platform;
using zarnu::test::Root;
using zarnu::test::WriteTextFile;

namespace {

// Runs a command line to its end; returns the decoded output, or "<start failed N>".
wxString RunToEnd(const wxString& commandLine, int* exitCode = nullptr, const wxString& workingFolder = wxString())
{
    ChildProcess child;
    int error = 0;
    if (!StartProcess(commandLine, child, workingFolder, &error))
        return wxString::Format("<start failed %d>", error);
    const std::string bytes = ReadAllOutput(child.output);
    CloseOutput(child.output);
    int code = -1;
    EXPECT_EQ(WaitForProcess(child.pid, kWaitForever, &code), WaitResult::Exited);
    if (exitCode)
        *exitCode = code;
    return DecodeOutput(bytes);
}

wxString Script(const wxString& path, const std::string& body, bool executable = false)
{
    EXPECT_TRUE(WriteTextFile(path, body));
    if (executable)
        ::chmod(path.utf8_str(), 0700);
    return path;
}

std::vector<wxString> OpenDescriptors(int pid)
{
    std::vector<wxString> targets;
    for (int fd = 0; fd < 64; ++fd) {
        char buffer[256];
        const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
        const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer - 1);
        if (n > 0)
            targets.push_back(wxString::Format("%d:%s", fd, wxString::FromUTF8(buffer, n)));
    }
    return targets;
}

}  // namespace

// The kept process id is the system's, in this process and in children made by fork, also
// in a grandchild and in a child made before the id was first asked for.
TEST(ProcessId, KeptIdIsTheSystemsAlsoAfterFork)
{
    const auto childAgrees = [] {
        const pid_t pid = ::fork();
        if (pid == 0) {
            bool same = platform::CurrentProcessId() == static_cast<int>(::getpid());
            const pid_t grandchild = ::fork();
            if (grandchild == 0)
                ::_exit(platform::CurrentProcessId() == static_cast<int>(::getpid()) ? 0 : 1);
            int status = 0;
            same = same && ::waitpid(grandchild, &status, 0) == grandchild && WIFEXITED(status) &&
                   WEXITSTATUS(status) == 0;
            ::_exit(same ? 0 : 1);
        }
        int status = 0;
        return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    EXPECT_TRUE(childAgrees()) << "a child made before the first ask";
    EXPECT_EQ(platform::CurrentProcessId(), static_cast<int>(::getpid()));
    EXPECT_TRUE(childAgrees()) << "a child made after the first ask";
    EXPECT_EQ(platform::CurrentProcessId(), static_cast<int>(::getpid()));
}

TEST(ProcessCommandLine, SplitsByWindowsRules)
{
    struct Case {
        const char* line;
        std::vector<const char*> args;
    };
    const Case cases[] = {
        {"prog a b", {"prog", "a", "b"}},
        {"  prog\t a  \t b  ", {"prog", "a", "b"}},
        {"\"C:\\Program Files\\x.exe\" -s", {"C:\\Program Files\\x.exe", "-s"}},
        {"\"quoted\"rest next", {"quoted", "rest", "next"}},  // the name ends at its quote
        {"C:\\dir\\prog.exe \"a b\" c", {"C:\\dir\\prog.exe", "a b", "c"}},
        {"p \"\" x", {"p", "", "x"}},  // empty argument
        {"p \"\"", {"p", ""}},
        {"p a\\\\b", {"p", "a\\\\b"}},         // backslashes alone are literal
        {"p a\\\"b", {"p", "a\"b"}},           // \" is a literal quote
        {"p a\\\\\"b c\"", {"p", "a\\b c"}},   // 2n backslashes + quote: n, quote delimits
        {"p a\\\\\\\"b", {"p", "a\\\"b"}},     // 2n+1: n and a literal quote
        {"p \"a\\\\\" b", {"p", "a\\", "b"}},  // trailing backslash pair before closing quote
        {"p \"a\"\"b c", {"p", "a\"b", "c"}},  // "" inside quotes: literal quote, quoting ends
        {"p \"a\"\"b\" c", {"p", "a\"b c"}},   // ... so the next quote opens again
        {"p \"\"\"a b\"\"\"", {"p", "\"a", "b\""}},
        {"p a\"b c\"d e", {"p", "ab cd", "e"}},  // quotes embedded in an argument
        {"p \"unterminated arg", {"p", "unterminated arg"}},
        {"p -sw %{http_code} -o /dev/null \"http://h/x?a=1&b=2\"",
         {"p", "-sw", "%{http_code}", "-o", "/dev/null", "http://h/x?a=1&b=2"}},
        {"", {}},
        {"   ", {}},
    };
    for (const auto& c : cases) {
        const std::vector<wxString> got = SplitCommandLine(wxString::FromUTF8(c.line));
        std::vector<wxString> expected;
        for (const char* a : c.args)
            expected.push_back(wxString::FromUTF8(a));
        EXPECT_EQ(got, expected) << "line: " << c.line;
    }
}

TEST(ProcessCommandLine, QuotedArgumentsSplitBackUnchanged)
{
    const char* samples[] = {"plain",         "with space", "",          "tab\there",
                             "quote\"inside", "trail\\",    "trail\\\\", "back\\\"slash",
                             "a\\b\\c",       "\"",         "\\\"",      "caf\xC3\xA9 \xE6\x97\xA5"};
    std::vector<wxString> expected{"prog"};
    wxString line = "prog";
    for (const char* s : samples) {
        expected.push_back(wxString::FromUTF8(s));
        line += " " + QuoteArgument(wxString::FromUTF8(s));
    }
    EXPECT_EQ(SplitCommandLine(line), expected) << line.utf8_str();
    EXPECT_EQ(QuoteArgument("plain"), "plain");
}

TEST(ProcessSearch, WorkingFolderThenToolsThenPath)
{
    const wxString tools = KnownFolderPath(KnownFolder::Tools);
    const wxString work = Root() + "/work";
    MakeFolders(work);
    Script(tools + "/zarnu-probe", "echo tools\n");
    Script(work + "/zarnu-probe", "echo working\n");
    EXPECT_EQ(FindProgram("zarnu-probe", work), work + "/zarnu-probe");
    EXPECT_EQ(RunToEnd("zarnu-probe", nullptr, work), "working\n");
    ::unlink((work + "/zarnu-probe").utf8_str());
    EXPECT_EQ(RunToEnd("zarnu-probe", nullptr, work), "tools\n");
    // PATH last: a system program.
    EXPECT_TRUE(FindProgram("env", work).EndsWith("/env"));
    EXPECT_TRUE(FindProgram("no-such-program-zarnu", work).empty());
}

TEST(ProcessSearch, ExecutableFolderComesFirst)
{
    const wxString exeFolder = wxFileName(OwnExecutablePath()).GetPath();
    const wxString name = wxString::Format("zarnu-first-%d", static_cast<int>(::getpid()));
    const wxString work = Root() + "/work";
    MakeFolders(work);
    Script(work + "/" + name, "echo working\n");
    Script(KnownFolderPath(KnownFolder::Tools) + "/" + name, "echo tools\n");
    ASSERT_TRUE(WriteTextFile(exeFolder + "/" + name, "echo beside-exe\n"));
    const wxString output = RunToEnd(name, nullptr, work);
    ::unlink((exeFolder + "/" + name).utf8_str());
    EXPECT_EQ(output, "beside-exe\n");
}

TEST(ProcessSearch, ExeSuffixFallsBackAndBackslashesAreNative)
{
    const wxString tools = KnownFolderPath(KnownFolder::Tools);
    const wxString work = Root() + "/work";
    // "env.exe" exists nowhere: the name without ".exe" runs.
    EXPECT_TRUE(FindProgram("env.exe", work).EndsWith("/env"));
    // A stand-in "curl.exe" in the tools folder wins over Debian's curl.
    Script(tools + "/curl.exe", "echo stand-in\n");
    EXPECT_EQ(RunToEnd("curl.exe --version"), "stand-in\n");
    // A name without extension finds name.exe.
    EXPECT_EQ(RunToEnd("curl --version"), "stand-in\n");
    // "\" in a relative program path, resolved against the working folder.
    Script(work + "/updater_lib/Win/md5probe.exe", "echo \"$1\"\n");
    EXPECT_EQ(RunToEnd("updater_lib\\Win\\md5probe.exe \"a b\"", nullptr, work), "a b\n");
    // A drive path lies in the root.
    Script(DriveFolder('c') + "/Tools/x.exe", "echo drive-c\n");
    EXPECT_EQ(RunToEnd("\"C:\\Tools\\x.exe\""), "drive-c\n");
}

TEST(ProcessStart, EveryCurlStartsWithoutAnyCurlrc)
{
    // A curlrc wherever curl would look for one (its own home, the XDG and home folders of
    // the root): each would make curl print "planted" after the transfer.
    const std::string rc = "write-out = \"planted\"\n";
    const wxString profile = KnownFolderPath(KnownFolder::UserProfile);
    ChildEnvironment();  // makes the curl home
    for (const wxString& path : {Root() + "/curl-home/.curlrc", profile + "/.curlrc", profile + "/.config/.curlrc",
                                 profile + "/.config/curlrc", profile + "/_curlrc"})
        ASSERT_TRUE(WriteTextFile(path, rc)) << path;
    const wxString source = Root() + "/source.txt";
    ASSERT_TRUE(WriteTextFile(source, "body\n"));
    const wxString url = "file://" + source;

    // Each way a curl is named gets -q first; a -q already there is not doubled (a second
    // -q would be an error: it must be the first argument).
    const struct {
        const char* program;
    } rows[] = {{"curl"}, {"curl.exe"}, {"/usr/bin/curl"}};
    for (const auto& row : rows) {
        int code = -1;
        EXPECT_EQ(RunToEnd(wxString(row.program) + " -s \"" + url + "\"", &code), "body\n") << row.program;
        EXPECT_EQ(code, 0) << row.program;
    }
    int code = -1;
    EXPECT_EQ(RunToEnd("curl -q -s \"" + url + "\"", &code), "body\n");
    EXPECT_EQ(code, 0);

    // What a stand-in curl of the tools folder is given: -q, then the caller's arguments.
    Script(KnownFolderPath(KnownFolder::Tools) + "/curl.exe", "for a in \"$@\"; do echo \"[$a]\"; done\n");
    EXPECT_EQ(RunToEnd("curl.exe -s \"u\""), "[-q]\n[-s]\n[u]\n");
    EXPECT_EQ(RunToEnd("curl.exe -q -s"), "[-q]\n[-s]\n");
    // Other programs are left alone.
    Script(KnownFolderPath(KnownFolder::Tools) + "/curly.exe", "for a in \"$@\"; do echo \"[$a]\"; done\n");
    EXPECT_EQ(RunToEnd("curly.exe -s"), "[-s]\n");
}

TEST(ProcessStart, ScriptsRunAsFilesNeverAsCommandText)
{
    const wxString dir = Root() + "/scripts";
    const wxString marker = Root() + "/pwned";
    // No exec bit, no "#!": through /bin/sh as a file, arguments passed literally.
    Script(dir + "/plain.sh", "for a in \"$@\"; do echo \"[$a]\"; done\n");
    const wxString line = "\"" + dir + "/plain.sh\" \"$(touch " + marker + ")\" \"a;b\" '|' \"`id`\"";
    EXPECT_EQ(RunToEnd(line), "[$(touch " + marker + ")]\n[a;b]\n['|']\n[`id`]\n");
    EXPECT_FALSE(wxFileName::FileExists(marker));
    // "#!" without exec bit: the interpreter that the first line names.
    Script(dir + "/hello.py", "#!/usr/bin/python3\nimport sys\nprint('py', sys.argv[1:])\n");
    EXPECT_EQ(RunToEnd("\"" + dir + "/hello.py\" x"), "py ['x']\n");
    // With the exec bit: executed directly.
    Script(dir + "/exec.sh", "#!/bin/sh\necho exec \"$0\"\n", true);
    EXPECT_EQ(RunToEnd("\"" + dir + "/exec.sh\""), "exec " + dir + "/exec.sh\n");
}

TEST(ProcessStart, OneOrderedPipeForOutputAndErrors)
{
    const wxString script = Script(Root() + "/both.sh", "echo out1; echo err1 >&2; echo out2; echo err2 >&2; exit 7\n");
    int code = -1;
    EXPECT_EQ(RunToEnd("\"" + script + "\"", &code), "out1\nerr1\nout2\nerr2\n");
    EXPECT_EQ(code, 7);
}

TEST(ProcessStart, ChildGetsOnlyItsStandardStreams)
{
    // A descriptor opened without close-on-exec elsewhere in the process must not reach the child.
    const int leaky = ::open("/dev/zero", O_RDONLY);
    ASSERT_GE(leaky, 0);
    ChildProcess child;
    ASSERT_TRUE(StartProcess("sleep 5", child));
    std::vector<wxString> fds;
    zarnu::test::WaitUntil([&] {  // until exec has replaced the spawn helper
        fds = OpenDescriptors(child.pid);
        return fds.size() == 3;
    });
    ::close(leaky);
    ASSERT_EQ(fds.size(), 3u) << (fds.empty() ? "" : fds.back().utf8_str().data());
    EXPECT_EQ(fds[0], "0:/dev/null");
    EXPECT_TRUE(fds[1].StartsWith("1:pipe:"));
    EXPECT_EQ(fds[1].Mid(2), fds[2].Mid(2));  // standard output and error: the same pipe
    // The read end is ours only and close-on-exec.
    EXPECT_TRUE(::fcntl(child.output, F_GETFD) & FD_CLOEXEC);
    SignalProcess(child.pid, SIGKILL);
    WaitForProcess(child.pid, kWaitForever);
    CloseOutput(child.output);
}

TEST(ProcessStart, EachChildHasItsOwnWorkingFolder)
{
    char before[4096];
    ASSERT_TRUE(::getcwd(before, sizeof before));
    const wxString a = Root() + "/a", b = Root() + "/b";
    MakeFolders(a);
    MakeFolders(b);
    EXPECT_EQ(RunToEnd("pwd", nullptr, a), a + "\n");
    EXPECT_EQ(RunToEnd("pwd", nullptr, b), b + "\n");
    char after[4096];
    ASSERT_TRUE(::getcwd(after, sizeof after));
    EXPECT_STREQ(before, after);
}

TEST(ProcessStart, CannotStartIsReportedNeverAsSuccess)
{
    ChildProcess child;
    int error = 0;
    EXPECT_FALSE(StartProcess("no-such-program-zarnu --x", child, wxString(), &error));
    EXPECT_EQ(error, ENOENT);
    EXPECT_EQ(child.pid, -1);
    EXPECT_EQ(child.output, -1);
    EXPECT_FALSE(StartProcess("", child, wxString(), &error));
    EXPECT_EQ(error, EINVAL);
    EXPECT_FALSE(StartProcess("env", child, Root() + "/missing-folder", &error));
    EXPECT_NE(error, 0);
    // An ELF file without the exec bit cannot run.
    const wxString copy = Root() + "/noexec-env";
    std::string bytes;
    ASSERT_TRUE(ReadWholeFile(FindProgram("env"), bytes));
    ASSERT_TRUE(AtomicWriteFile(copy, bytes));
    EXPECT_FALSE(StartProcess("\"" + copy + "\"", child, wxString(), &error));
    EXPECT_EQ(StartDetachedProcess("no-such-program-zarnu"), -1);
    int code = 0;
    EXPECT_EQ(WaitForProcess(-1, 0, &code), WaitResult::Failed);
}

TEST(ProcessOutput, CharacterSplitAcrossReadsIsKept)
{
    // The two bytes of "ü" arrive in two writes: the second only after we have read the first.
    const wxString go = Root() + "/go";
    const wxString script =
        Script(Root() + "/split.sh", "printf 'a\\303'; while [ ! -f \"" + std::string(go.utf8_str()) +
                                         "\" ]; do sleep 0.01; done; printf '\\274b'\n");
    ChildProcess child;
    ASSERT_TRUE(StartProcess("\"" + script + "\"", child));
    std::string bytes;
    char buffer[1024];
    int reads = 0;
    for (size_t got; (got = ReadOutput(child.output, buffer, sizeof buffer)) > 0; ++reads) {
        bytes.append(buffer, got);
        WriteTextFile(go, "");
    }
    CloseOutput(child.output);
    WaitForProcess(child.pid, kWaitForever);
    EXPECT_GE(reads, 2);
    EXPECT_EQ(DecodeOutput(bytes), wxString(L"a\u00fcb"));
}

TEST(ProcessWait, TimeoutLeavesTheChildAndKillIsAFailure)
{
    ChildProcess child;
    ASSERT_TRUE(StartProcess("sleep 30", child));
    int code = -5;
    EXPECT_EQ(WaitForProcess(child.pid, 100, &code, child.output), WaitResult::TimedOut);
    EXPECT_EQ(code, -5);
    EXPECT_TRUE(IsProcessRunning(child.pid));
    EXPECT_FALSE(PollProcess(child.pid));
    ASSERT_TRUE(SignalProcess(child.pid, SIGKILL));
    EXPECT_EQ(WaitForProcess(child.pid, kWaitForever, &code, child.output), WaitResult::Exited);
    EXPECT_EQ(code, 128 + SIGKILL);  // killed: never 0
    // Reaped: a second wait has no child to wait for.
    EXPECT_EQ(WaitForProcess(child.pid, 0, &code), WaitResult::Failed);
    CloseOutput(child.output);

    // A script that kills itself.
    const wxString script = Script(Root() + "/self.sh", "kill -TERM $$\n");
    RunToEnd("\"" + script + "\"", &code);
    EXPECT_EQ(code, 128 + SIGTERM);
}

TEST(ProcessWait, WaitingDrainsAChildThatFillsThePipe)
{
    // 2 MB is far more than a pipe holds: without draining the child would block forever.
    const wxString script = Script(Root() + "/big.sh", "head -c 2000000 /dev/zero; exit 3\n");
    ChildProcess child;
    ASSERT_TRUE(StartProcess("\"" + script + "\"", child));
    int code = -1;
    EXPECT_EQ(WaitForProcess(child.pid, 20000, &code, child.output), WaitResult::Exited);
    EXPECT_EQ(code, 3);
    CloseOutput(child.output);
}

// Output collected while waiting stops at its bound: an endless writer ends the wait at once,
// still running, with no more than one read past the bound kept; output within the bound
// comes whole.
TEST(ProcessWait, CollectedOutputStopsAtItsBound)
{
    constexpr size_t kBound = 1024 * 1024;
    ChildProcess endless;
    ASSERT_TRUE(StartProcess("yes", endless));
    std::string bytes;
    EXPECT_EQ(WaitForProcess(endless.pid, 60000, nullptr, endless.output, &bytes, kBound), WaitResult::OutputTooLong);
    EXPECT_GT(bytes.size(), kBound);
    EXPECT_LE(bytes.size(), kBound + 4096);
    EXPECT_TRUE(IsProcessRunning(endless.pid));
    ASSERT_TRUE(SignalProcess(endless.pid, SIGKILL));
    EXPECT_EQ(WaitForProcess(endless.pid, kWaitForever, nullptr, endless.output), WaitResult::Exited);
    CloseOutput(endless.output);

    const wxString script = Script(Root() + "/within.sh", "head -c 100000 /dev/zero; exit 0\n");
    ChildProcess within;
    ASSERT_TRUE(StartProcess("\"" + script + "\"", within));
    bytes.clear();
    EXPECT_EQ(WaitForProcess(within.pid, 20000, nullptr, within.output, &bytes, kBound), WaitResult::Exited);
    bytes += ReadAllOutput(within.output);
    EXPECT_EQ(bytes, std::string(100000, '\0'));
    CloseOutput(within.output);
}

TEST(ProcessEnvironment, ChildrenGetACleanEnvironmentInsideTheRoot)
{
    for (const char* name : {"http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "no_proxy"})
        ::setenv(name, "http://proxy.invalid:3128", 1);
    ::setenv("ZARNU_SECRET_X", "kept", 1);
    ::setenv("SOME_OTHER", "dropped", 1);
    ::setenv("DISPLAY", ":77", 1);
    ::setenv("XDG_CONFIG_HOME", "/home/someone/.config", 1);  // outside the root: replaced
    const wxString output = RunToEnd("env");
    std::map<wxString, wxString> env;
    for (const auto& line : wxSplit(output, '\n', 0))
        if (line.Contains("="))
            env[line.BeforeFirst('=')] = line.AfterFirst('=');
    for (const auto& entry : env)
        EXPECT_FALSE(entry.first.Lower().Contains("proxy")) << entry.first;
    EXPECT_EQ(env.count("SOME_OTHER"), 0u);
    EXPECT_EQ(env["ZARNU_SECRET_X"], "kept");
    EXPECT_EQ(env["ZARNU_PLATFORM_ROOT"], Root());
    const wxString temp = KnownFolderPath(KnownFolder::Temp);
    EXPECT_EQ(env["TEMP"], temp);
    EXPECT_EQ(env["TMP"], temp);
    EXPECT_EQ(env["TMPDIR"], temp);
    EXPECT_EQ(env["HOME"], KnownFolderPath(KnownFolder::UserProfile));
    EXPECT_TRUE(env["PATH"].StartsWith(KnownFolderPath(KnownFolder::Tools) + ":"));
    EXPECT_TRUE(env["PATH"].Contains("/usr/bin"));
    EXPECT_EQ(env["DISPLAY"], ":77");
    EXPECT_TRUE(env["XDG_CONFIG_HOME"].StartsWith(Root() + "/"));
    EXPECT_TRUE(env["XDG_CACHE_HOME"].StartsWith(Root() + "/"));
    ASSERT_TRUE(env["CURL_HOME"].StartsWith(Root() + "/"));
    EXPECT_TRUE(wxFileName::DirExists(env["CURL_HOME"]));
    wxArrayString inCurlHome;
    EXPECT_EQ(wxDir::GetAllFiles(env["CURL_HOME"], &inCurlHome, "", wxDIR_FILES | wxDIR_HIDDEN), 1u);
    EXPECT_EQ(zarnu::test::ReadTextFile(env["CURL_HOME"] + "/.curlrc"), "");
}

// The session's bus reaches the children of the desktop session (a helper that outlives
// us, which starts the program again; the program itself), never a plain child: without it
// the program started after its own update shows no notification.
TEST(ProcessEnvironment, DesktopSessionChildrenKeepTheSessionBus)
{
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/tmp/zarnu-test-bus", 1);
    ::setenv("WAYLAND_DISPLAY", "wayland-7", 1);
    ::setenv("http_proxy", "http://proxy.invalid:3128", 1);
    auto parse = [](const wxString& text) {
        std::map<wxString, wxString> env;
        for (const auto& line : wxSplit(text, '\n', 0))
            if (line.Contains("="))
                env[line.BeforeFirst('=')] = line.AfterFirst('=');
        return env;
    };
    const wxString out = Root() + "/detached-env.txt";
    const wxString body = "env > \"" + out + ".part\"; mv \"" + out + ".part\" \"" + out + "\"\n";
    const wxString script = Script(Root() + "/write-env.sh", std::string(body.utf8_str()));
    ASSERT_GT(StartDetachedProcess("\"" + script + "\"", Root()), 0);
    ASSERT_TRUE(zarnu::test::WaitUntil([&] { return wxFileName::FileExists(out); }, 20000));

    struct Case {
        const char* child;
        std::map<wxString, wxString> env;
        bool session;
    };
    const Case cases[] = {
        {"plain child", parse(RunToEnd("env")), false},
        {"detached helper", parse(zarnu::test::ReadTextFile(out)), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.child);
        EXPECT_EQ(c.env.count("DBUS_SESSION_BUS_ADDRESS"), c.session ? 1u : 0u);
        EXPECT_EQ(c.env.count("WAYLAND_DISPLAY"), c.session ? 1u : 0u);
        if (c.session) {
            EXPECT_EQ(c.env.at("DBUS_SESSION_BUS_ADDRESS"), "unix:path=/tmp/zarnu-test-bus");
            EXPECT_EQ(c.env.at("WAYLAND_DISPLAY"), "wayland-7");
        }
        // Both stay clean otherwise.
        EXPECT_EQ(c.env.count("http_proxy"), 0u);
        ASSERT_EQ(c.env.count("ZARNU_PLATFORM_ROOT"), 1u);
        EXPECT_EQ(c.env.at("ZARNU_PLATFORM_ROOT"), Root());
    }
    // The program itself started again is a desktop child too.
    const std::vector<std::string> desktop = ChildEnvironment(ChildSession::Desktop);
    EXPECT_NE(std::find(desktop.begin(), desktop.end(), "DBUS_SESSION_BUS_ADDRESS=unix:path=/tmp/zarnu-test-bus"),
              desktop.end());
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("http_proxy");
}

TEST(ProcessDetached, NewSessionAndNoPipeLeftOpen)
{
    const int pid = StartDetachedProcess("sleep 30", Root());
    ASSERT_GT(pid, 0);
    std::vector<wxString> fds;
    zarnu::test::WaitUntil([&] {
        fds = OpenDescriptors(pid);
        return fds.size() == 3 && fds[1] == "1:/dev/null";
    });
    EXPECT_EQ(fds, (std::vector<wxString>{"0:/dev/null", "1:/dev/null", "2:/dev/null"}));
    EXPECT_EQ(::getsid(pid), pid);  // a session of its own
    SignalProcess(pid, SIGKILL);
    // Reaped in the background: no zombie stays.
    EXPECT_TRUE(zarnu::test::WaitUntil([&] { return ::kill(pid, 0) != 0; }));
}

// The opener of a web address runs for the user: it keeps this program's whole environment
// (the session's browser choice, the user's proxy), our output streams, and nothing else of
// ours; it stays our child, with its exit status ours to read.
TEST(ProcessUserProgram, KeepsOurEnvironmentAndNoDescriptorButTheStandardOnes)
{
    ::setenv("BROWSER", "zarnu-test-browser", 1);
    ::setenv("http_proxy", "http://proxy.invalid:3128", 1);
    const int leaky = ::open("/dev/zero", O_RDONLY);  // without close-on-exec
    ASSERT_GE(leaky, 0);
    const wxString out = Root() + "/user-program.txt";
    const wxString script = Script(
        Root() + "/user-program.sh",
        "#!/bin/sh\necho \"$BROWSER $http_proxy $1\" > \"" + std::string(out.utf8_str()) + "\"; exec sleep 30\n", true);
    int error = -1;
    const int pid = StartWithOwnEnvironment(script, {"http://example.invalid/a b"}, &error);
    ::close(leaky);
    ::unsetenv("BROWSER");
    ::unsetenv("http_proxy");
    ASSERT_GT(pid, 0);
    EXPECT_EQ(error, 0);
    std::vector<wxString> fds;
    zarnu::test::WaitUntil([&] {  // until the script has become sleep
        fds = OpenDescriptors(pid);
        return wxFileName::FileExists(out) && fds.size() == 3;
    });
    EXPECT_EQ(zarnu::test::ReadTextFile(out),
              "zarnu-test-browser http://proxy.invalid:3128 http://example.invalid/a b\n");
    const std::vector<wxString> ours = OpenDescriptors(::getpid());
    const auto ourStream = [&](const char* prefix) {
        const auto found =
            std::find_if(ours.begin(), ours.end(), [&](const wxString& target) { return target.StartsWith(prefix); });
        return found == ours.end() ? wxString() : *found;
    };
    ASSERT_EQ(fds.size(), 3u) << "no descriptor of ours but the standard ones";
    EXPECT_EQ(fds[0], "0:/dev/null");
    EXPECT_EQ(fds[1], ourStream("1:"));
    EXPECT_EQ(fds[2], ourStream("2:"));
    SignalProcess(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid) << "our child, for us to reap";
    EXPECT_TRUE(WIFSIGNALED(status));

    EXPECT_EQ(StartWithOwnEnvironment(Root() + "/no-such-opener", {}, &error), -1);
    EXPECT_EQ(error, ENOENT);
}

TEST(ProcessList, TerminationActsOnlyOnTheExactExecutable)
{
    std::string sleepBytes;
    ASSERT_TRUE(ReadWholeFile(FindProgram("sleep"), sleepBytes));
    const wxString a = Root() + "/a/sleeper", b = Root() + "/b/sleeper";
    for (const auto& path : {a, b}) {
        ASSERT_TRUE(WriteTextFile(path, sleepBytes));
        ::chmod(path.utf8_str(), 0700);
    }
    ChildProcess childA, childB;
    ASSERT_TRUE(StartProcess("\"" + a + "\" 30", childA));
    ASSERT_TRUE(StartProcess("\"" + b + "\" 30", childB));
    // Wait until both have exec'd, so /proc shows their executables.
    auto listed = [](int pid, const wxString& exe) {
        for (const auto& e : ListProcesses())
            if (e.pid == pid)
                return e.executable == exe;
        return false;
    };
    zarnu::test::WaitUntil([&] { return listed(childA.pid, a) && listed(childB.pid, b); });
    ASSERT_TRUE(listed(childA.pid, a));
    ASSERT_TRUE(listed(childB.pid, b));
    // A path that only names the same file differently still means that file.
    EXPECT_EQ(TerminateProcessesByExecutable(Root() + "/b/../a/sleeper", ::getpid(), 5000), 1);
    int code = 0;
    EXPECT_EQ(WaitForProcess(childA.pid, 5000, &code), WaitResult::Exited);
    EXPECT_EQ(code, 128 + SIGKILL);
    EXPECT_TRUE(IsProcessRunning(childB.pid));
    // The excepted process is spared.
    EXPECT_EQ(TerminateProcessesByExecutable(b, childB.pid, 5000), 0);
    EXPECT_TRUE(IsProcessRunning(childB.pid));
    EXPECT_EQ(TerminateProcessesByExecutable(Root() + "/c/sleeper", -1, 5000), 0);
    SignalProcess(childB.pid, SIGKILL);
    WaitForProcess(childB.pid, kWaitForever);
    CloseOutput(childA.output);
    CloseOutput(childB.output);
    // Our own executable is listed with its exact path.
    bool self = false;
    for (const auto& e : ListProcesses())
        self = self || (e.pid == ::getpid() && e.executable == OwnExecutablePath());
    EXPECT_TRUE(self);
}

TEST(ProcessWait, ReleasedChildGoesOnWritingAfterWeStopWaiting)
{
    // Like a Windows child whose parent stopped reading: it neither blocks nor dies of a broken pipe.
    const wxString marker = Root() + "/finished";
    const wxString script = Script(Root() + "/late.sh", "sleep 0.3; head -c 200000 /dev/zero; echo done; touch \"" +
                                                            std::string(marker.utf8_str()) + "\"\n");
    ChildProcess child;
    ASSERT_TRUE(StartProcess("\"" + script + "\"", child));
    EXPECT_EQ(WaitForProcess(child.pid, 50, nullptr, child.output), WaitResult::TimedOut);
    ReleaseProcess(child.pid, child.output);
    EXPECT_TRUE(zarnu::test::WaitUntil([&] { return wxFileName::FileExists(marker); }, 5000));
}

// ---- One running instance ---------------------------------------------------------------
// The lock of the one running instance against holders in every state: a dead instance
// (killed, or ended and not yet reaped by its parent: a zombie) never counts as running,
// also when it took the lock with the GUI library's single-instance checker (an older
// version) and left its file behind.
namespace {

enum class HolderKind { OurLock, LibraryChecker };
enum class HolderEnd { Runs, Zombie, KilledAndReaped };

struct InstanceCase {
    const char* name;
    HolderKind kind;
    HolderEnd end;
    bool newOneRuns;
};

class InstanceLockTest : public ::testing::TestWithParam<InstanceCase> {};

wxString LockFolder()
{
    return Root() + "/locks";
}
const char kLockName[] = "JIV-ZarnuSoftwareManager";

char ProcessState(int pid)
{
    std::string stat;
    if (!ReadWholeFile(wxString::Format("/proc/%d/stat", pid), stat))
        return 0;
    const size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

TEST_P(InstanceLockTest, OnlyARunningHolderKeepsANewInstanceOut)
{
    const InstanceCase& c = GetParam();
    ASSERT_TRUE(MakeFolders(LockFolder()));
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        ::close(ready[0]);
        bool taken = false;
        if (c.kind == HolderKind::OurLock) {
            auto* lock = new InstanceLock;  // never released: the process just ends
            taken = lock->Take(LockFolder(), kLockName) == InstanceLock::Result::Taken;
        } else {
            wxLogNull noLog;
            auto* checker = new wxSingleInstanceChecker;
            taken = checker->Create(kLockName, LockFolder()) && !checker->IsAnotherRunning();
        }
        const char byte = taken ? '1' : '0';
        (void)!::write(ready[1], &byte, 1);
        if (c.end == HolderEnd::Runs)
            for (;;)
                ::pause();
        std::_Exit(0);  // no clean-up: the lock file stays, as after a crash
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(byte, '1') << "the holder took the lock";

    if (c.end == HolderEnd::Zombie) {
        zarnu::test::WaitUntil([&] { return ProcessState(holder) == 'Z'; }, 5000);
        ASSERT_EQ(ProcessState(holder), 'Z') << "the holder ended and is not reaped";
        EXPECT_FALSE(IsProcessRunning(holder));
        for (const auto& entry : ListProcesses())
            EXPECT_NE(entry.pid, holder) << "a zombie is not listed as a running process";
    } else if (c.end == HolderEnd::KilledAndReaped) {
        ::kill(holder, SIGKILL);
    }
    if (c.end == HolderEnd::KilledAndReaped) {
        int status = 0;
        ASSERT_EQ(::waitpid(holder, &status, 0), holder);
    }
    ASSERT_TRUE(wxFileName::FileExists(LockFolder() + "/" + kLockName)) << "the holder's file is still there";

    {
        InstanceLock lock;
        const InstanceLock::Result result = lock.Take(LockFolder(), kLockName);
        if (c.newOneRuns) {
            EXPECT_EQ(result, InstanceLock::Result::Taken) << c.name;
            std::string text;
            ASSERT_TRUE(ReadWholeFile(LockFolder() + "/" + kLockName, text));
            EXPECT_EQ(std::atoi(text.c_str()), static_cast<int>(::getpid())) << "the file names the new holder";
            // An instance with the GUI library's checker (an older version) sees this one.
            const pid_t older = ::fork();
            ASSERT_GE(older, 0);
            if (older == 0) {
                wxLogNull noLog;
                wxSingleInstanceChecker checker;
                std::_Exit(checker.Create(kLockName, LockFolder()) && checker.IsAnotherRunning() ? 0 : 1);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(older, &status, 0), older);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the older checker sees the running one";
        } else {
            EXPECT_EQ(result, InstanceLock::Result::HeldByAnother) << c.name;
            EXPECT_EQ(lock.HolderPid(), holder);
        }
    }
    if (c.end == HolderEnd::Runs) {
        ::kill(holder, SIGKILL);
        ::waitpid(holder, nullptr, 0);
    } else if (c.end == HolderEnd::Zombie) {
        ::waitpid(holder, nullptr, 0);
    }
    if (c.newOneRuns) {
        EXPECT_FALSE(wxFileName::FileExists(LockFolder() + "/" + kLockName)) << "released with its file";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Holders, InstanceLockTest,
    ::testing::Values(InstanceCase{"running", HolderKind::OurLock, HolderEnd::Runs, false},
                      InstanceCase{"zombie", HolderKind::OurLock, HolderEnd::Zombie, true},
                      InstanceCase{"killed", HolderKind::OurLock, HolderEnd::KilledAndReaped, true},
                      InstanceCase{"olderRunning", HolderKind::LibraryChecker, HolderEnd::Runs, false},
                      InstanceCase{"olderZombie", HolderKind::LibraryChecker, HolderEnd::Zombie, true},
                      InstanceCase{"olderKilled", HolderKind::LibraryChecker, HolderEnd::KilledAndReaped, true}),
    [](const ::testing::TestParamInfo<InstanceCase>& info) { return std::string(info.param.name); });

}  // namespace
