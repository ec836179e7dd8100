#pragma once
// What the tests of "vyx" share: one run of the program as a child process (standard output
// and standard error read apart through pipes, or both on a pseudo-terminal), and the
// fixture that sets up a root with the stand-in tools, the loopback release service over
// the demo release, the program in a folder of the root and a package base.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <json/value.h>
#include <json/writer.h>
#include <wx/dir.h>
#include <wx/filefn.h>
#include <wx/filename.h>

#include "AnalyticsConsent.h"
#include "CommandLineArguments.h"
#include "ExitCodes.h"
#include "JsonUtil.h"
#include "PreferenceFiles.h"
#include "ProgramFolders.h"
#include "RegistryAccess.h"
#include "RegistryText.h"
#include "ReleaseService.h"
#include "RestartMarkers.h"
#include "TestPaths.h"
#include "TestRoot.h"
#include "WaitUntil.h"
#include "WindowsTools.h"
#include "platform/Files.h"
#include "platform/InstanceLock.h"
#include "platform/Registry.h"
#include "platform/StandInTools.h"

namespace vyx_test {

using zarnu::test::ReadTextFile;
using zarnu::test::ReleaseService;
using zarnu::test::Root;
using zarnu::test::ServiceRequest;
using zarnu::test::SourceDir;
using zarnu::test::StageDir;
using zarnu::test::WriteTextFile;

inline const std::string kReportPath = "/api/v1/analytics/vyx";
inline const std::string kHotFolderPackage = "/pkg/HotFolderTool/HotFolderTool.exe";
inline const std::string kHotFolderDefinition = "/pkg/HotFolderTool/config.xml";
inline const wxString kHotFolderKey = wxS("HKEY_LOCAL_MACHINE\\SOFTWARE\\JIV\\Package\\HotFolderTool");
inline const wxString kRunOnceSubkey = wxS("Microsoft\\Windows\\CurrentVersion\\RunOnce");
inline const wxString kPrintDriverKey = wxS("HKEY_LOCAL_MACHINE\\SOFTWARE\\JIV\\Package\\PrintDriver");
constexpr int kRunLimitMs = 90000;

using zarnu::test::RegText;

// Every log file of the manager's log folder, one after the other.
inline std::string ManagerLogText()
{
    wxArrayString logs;
    wxDir::GetAllFiles(GetUserDataFolder() + "/Logs", &logs, "*.log", wxDIR_FILES);
    std::string text;
    for (const wxString& log : logs)
        text += ReadTextFile(log);
    return text;
}

inline Json::Value ParseJson(const std::string& text)
{
    Json::Value value;
    JsonUtil::ParseJsonQuietly(text, value);
    return value;
}

inline bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// One run of the program: standard output and standard error apart (pipes), or both on one
// terminal (a pseudo-terminal).
// How a run on a terminal has its standard input: the terminal raw (every byte typed
// arrives as it is), the terminal reading lines (Ctrl+D at a line's start is the end of
// the input), or /dev/null while the output still goes to the terminal (a pipe into it).
enum class TerminalInput { Raw, Lines, Null };

class VyxRun {
public:
    // environment: changes for the child, "NAME=value" to set, "NAME" to unset.
    VyxRun(const wxString& program, const std::vector<std::string>& arguments, bool terminal = false,
           const std::vector<std::string>& environment = {}, TerminalInput input = TerminalInput::Raw)
    {
        const auto changeEnvironment = [&environment] {
            for (const std::string& change : environment) {
                const size_t equals = change.find('=');
                if (equals == std::string::npos)
                    ::unsetenv(change.c_str());
                else
                    ::setenv(change.substr(0, equals).c_str(), change.substr(equals + 1).c_str(), 1);
            }
        };
        std::vector<std::string> words{std::string(program.utf8_str())};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        if (terminal) {
            // Raw: the bytes written arrive as written (no CR added before each LF), and
            // input typed is not echoed into the output.
            termios mode = {};
            ::cfmakeraw(&mode);
            if (input == TerminalInput::Lines) {
                mode.c_lflag |= ICANON;
                mode.c_cc[VEOF] = 4;
            }
            int master = -1;
            m_pid = ::forkpty(&master, nullptr, &mode, nullptr);
            if (m_pid == 0) {
                if (input == TerminalInput::Null) {
                    const int null = ::open("/dev/null", O_RDONLY);
                    ::dup2(null, STDIN_FILENO);
                }
                changeEnvironment();
                ::execv(argv[0], argv.data());
                ::_exit(127);
            }
            m_out = master;
            return;
        }
        int out[2], err[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::dup2(err[1], STDERR_FILENO);
            const int null = ::open("/dev/null", O_RDONLY);
            ::dup2(null, STDIN_FILENO);
            changeEnvironment();
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(err[1]);
        m_out = out[0];
        m_err = err[0];
    }
    ~VyxRun()
    {
        if (m_pid > 0 && !m_ended) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_out >= 0)
            ::close(m_out);
        if (m_err >= 0)
            ::close(m_err);
    }

    bool Started() const { return m_pid > 0; }
    // Types text on the terminal (a run made with terminal = true).
    bool Type(const std::string& text) { return ::write(m_out, text.data(), text.size()) == ssize_t(text.size()); }
    void Signal(int signal) { ::kill(m_pid, signal); }
    // To the run's whole process group, as a terminal's Ctrl+C reaches it and its children
    // (a run made with terminal = true leads a group of its own).
    void SignalGroup(int signal) { ::kill(-m_pid, signal); }

    // Reads what is there for up to waitMs.
    void ReadSome(int waitMs)
    {
        pollfd fds[2];
        int count = 0;
        for (int fd : {m_out, m_err})
            if (fd >= 0)
                fds[count++] = {fd, POLLIN, 0};
        if (count == 0 || ::poll(fds, count, waitMs) <= 0)
            return;
        for (int i = 0; i < count; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            std::string& into = fds[i].fd == m_out ? out : err;
            if (n > 0) {
                into.append(buffer, static_cast<size_t>(n));
            } else {
                ::close(fds[i].fd);
                (fds[i].fd == m_out ? m_out : m_err) = -1;
            }
        }
    }

    bool WaitForOutput(const std::string& text, int limitMs = kRunLimitMs)
    {
        return zarnu::test::WaitUntil(
            [&] {
                ReadSome(20);
                return Contains(out, text) || Contains(err, text);
            },
            limitMs);
    }

    // The exit code, or -1 when it did not end in time (or ended by a signal).
    int Wait(int limitMs = kRunLimitMs)
    {
        int status = 0;
        const bool ended = zarnu::test::WaitUntil(
            [&] {
                ReadSome(20);
                if (m_ended)
                    return m_out < 0 && m_err < 0;
                const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
                if (done == m_pid) {
                    m_ended = true;
                    m_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                }
                return false;
            },
            limitMs);
        if (!ended && m_ended)
            return m_code;  // a grandchild keeps a pipe open: the program itself ended
        return ended ? m_code : -1;
    }

    std::string out;
    std::string err;

private:
    pid_t m_pid = -1;
    int m_out = -1;
    int m_err = -1;
    bool m_ended = false;
    int m_code = -1;
};

class VyxCommandTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(zarnu::test::InstallWindowsTools());
        ASSERT_TRUE(platform::InstallStandInTools(StageDir() + "/platform-tools"));

        service = std::make_unique<ReleaseService>(SourceDir() + "/demo/release", Root() + "/service");
        ASSERT_TRUE(service->IsRunning());
        Json::Value local(Json::objectValue);
        local["service"] = std::string(service->BaseUrl().utf8_str()) + "/nurv/records.json";
        ASSERT_TRUE(WriteTextFile(Root() + "/nurv/records.json", JsonLine(local)));
        Json::Value answer(Json::objectValue);
        answer["method"] = "POST";
        answer["status"] = 200;
        answer["body"] = "{\"result\":\"accepted\"}";
        answer["content_type"] = "application/json";
        ASSERT_TRUE(service->SetRule(kReportPath, answer));

        // The program in a folder of the root, with the stage's tool tree and a settings file
        // that sends its usage reports to the service.
        program = Root() + "/program";
        ASSERT_TRUE(platform::MakeFolders(program));
        ASSERT_TRUE(wxCopyFile(StageDir() + "/vyx", program + "/vyx"));
        ASSERT_EQ(::chmod((program + "/vyx").utf8_str(), 0755), 0);
        ASSERT_EQ(::symlink((StageDir() + "/updater_lib").utf8_str(), (program + "/updater_lib").utf8_str()), 0);
        Json::Value settings(Json::objectValue);
        settings["analyticsProductionUrl"] = std::string(service->Url(kReportPath).utf8_str());
        ASSERT_TRUE(WriteTextFile(program + "/settings.json", JsonLine(settings)));

        // The RunOnce key a Windows machine has, where a restart is asked for.
        platform::RegKey runOnce(GetHKCURegistryPath(kRunOnceSubkey));
        ASSERT_TRUE(runOnce.Create());

        // Another installed package: removing the last one would have the manager remove
        // itself and ask for a restart (as from the window).
        platform::RegKey keeper(wxS("HKEY_LOCAL_MACHINE\\SOFTWARE\\JIV\\Package\\Keeper"));
        ASSERT_TRUE(keeper.Create());
        ASSERT_TRUE(keeper.SetValue(wxS("short_name"), wxS("KPR")));
        ASSERT_TRUE(keeper.SetValue(wxS("version"), wxS("1.0")));

        packageBase = Root() + "/pkgbase";
        ASSERT_TRUE(platform::MakeFolders(packageBase + "/resources"));
        ASSERT_TRUE(SetUpdatePreferences("PkgBaseLocation", packageBase));
    }

    static std::string JsonLine(const Json::Value& value)
    {
        Json::StreamWriterBuilder builder;
        return Json::writeString(builder, value);
    }

    // Runs to its end; the exit code.
    int Run(const std::vector<std::string>& arguments, std::string* out = nullptr, std::string* err = nullptr)
    {
        VyxRun run(program + "/vyx", arguments, false, environment);
        EXPECT_TRUE(run.Started());
        const int code = run.Wait();
        lastOut = run.out;
        lastErr = run.err;
        if (out)
            *out = run.out;
        if (err)
            *err = run.err;
        return code;
    }

    // Whether an installed package may be removed on its own: only a value with "Yes" allows it.
    static void SetSeparateUninstall(const wxString& key, const wxString& value)
    {
        platform::RegKey k(key);
        ASSERT_TRUE(k.SetValue(wxS("sep_uninstall"), value));
    }

    std::vector<Json::Value> Reports()
    {
        std::vector<Json::Value> reports;
        for (const ServiceRequest& r : service->Requests(kReportPath))
            reports.push_back(ParseJson(r.Body()));
        return reports;
    }

    // The package file of the Hot Folder Tool wherever its download folder is.
    wxString FindPackageFile()
    {
        wxArrayString files;
        if (wxFileName::DirExists(packageBase))
            wxDir::GetAllFiles(packageBase, &files, "HotFolderTool.exe", wxDIR_FILES | wxDIR_DIRS);
        for (const wxString& file : files)
            if (!file.Contains("/resources/"))
                return file;
        return wxString();
    }

    // Every rule gone but the answer to the usage reports.
    void ClearRulesButAnswerReports()
    {
        ASSERT_TRUE(service->ClearRules());
        Json::Value answer(Json::objectValue);
        answer["method"] = "POST";
        answer["status"] = 200;
        answer["body"] = "{}";
        ASSERT_TRUE(service->SetRule(kReportPath, answer));
    }

    void Throttle(const std::string& path, int bytesPerSecond)
    {
        Json::Value rule(Json::objectValue);
        rule["throttle_bps"] = bytesPerSecond;
        ASSERT_TRUE(service->SetRule(path, rule));
    }

    std::unique_ptr<ReleaseService> service;
    wxString program;
    wxString packageBase;
    std::string lastOut, lastErr;
    // Changes to the environment of every Run ("NAME=value", or "NAME" to unset).
    std::vector<std::string> environment;
};

}  // namespace vyx_test
