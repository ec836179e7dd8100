// "vyx", the manager from the command line, run as a real child process in the test's root
// against the loopback release service over the shipped demo content: the table, the check,
// one product's details, install, upgrade and remove through the engine's download, digest
// check, installer queue, restart levels, reports and logs; the licence gate, a failed
// digest, a failed installer, a restart, a running manager, Ctrl+C in a download, and
// progress on a terminal but not on a pipe.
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
#include "ReleaseService.h"
#include "RestartMarkers.h"
#include "TestPaths.h"
#include "TestRoot.h"
#include "WindowsTools.h"
#include "platform/Files.h"
#include "platform/InstanceLock.h"
#include "platform/Registry.h"
#include "platform/StandInTools.h"

using zarnu::test::ReadTextFile;
using zarnu::test::ReleaseService;
using zarnu::test::Root;
using zarnu::test::ServiceRequest;
using zarnu::test::SourceDir;
using zarnu::test::StageDir;
using zarnu::test::WriteTextFile;

namespace {

const std::string kReportPath = "/api/v1/analytics/vyx";
const std::string kHotFolderPackage = "/pkg/HotFolderTool/HotFolderTool.exe";
const wxString kHotFolderKey = wxS("HKEY_LOCAL_MACHINE\\SOFTWARE\\JIV\\Package\\HotFolderTool");
const wxString kRunOnceSubkey = wxS("Microsoft\\Windows\\CurrentVersion\\RunOnce");
const wxString kPrintDriverKey = wxS("HKEY_LOCAL_MACHINE\\SOFTWARE\\JIV\\Package\\PrintDriver");
constexpr int kRunLimitMs = 90000;

wxString RegText(const wxString& key, const wxString& name)
{
    platform::RegKey k(key);
    wxString value;
    if (!k.Exists() || !k.QueryValue(name, value))
        return wxS("<missing>");
    return value;
}

Json::Value ParseJson(const std::string& text)
{
    Json::Value value;
    JsonUtil::ParseJsonQuietly(text, value);
    return value;
}

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// One run of the program: standard output and standard error apart (pipes), or both on one
// terminal (a pseudo-terminal).
class VyxRun {
public:
    VyxRun(const wxString& program, const std::vector<std::string>& arguments, bool terminal = false)
    {
        std::vector<std::string> words{std::string(program.utf8_str())};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        if (terminal) {
            int master = -1;
            m_pid = ::forkpty(&master, nullptr, nullptr, nullptr);
            if (m_pid == 0) {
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
    void Signal(int signal) { ::kill(m_pid, signal); }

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
        return zarnu::test::PollUntil(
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
        const bool ended = zarnu::test::PollUntil(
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
        ASSERT_TRUE(wxCopyFile(ZARNU_VYX_PROGRAM, program + "/vyx"));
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
        VyxRun run(program + "/vyx", arguments);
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
};

// ---- the command line itself -------------------------------------------------------------------

struct UsageCase {
    const char* name;
    std::vector<std::string> arguments;
    const char* says;
};

TEST(CommandLineArgumentsTest, WrongLinesAreUsageErrors)
{
    const UsageCase cases[] = {
        {"none", {}, "no command"},
        {"unknown command", {"frobnicate"}, "unknown command"},
        {"unknown option", {"list", "--colour"}, "unknown option"},
        {"list with id", {"list", "HFT"}, "takes no product id"},
        {"show without id", {"show"}, "exactly one"},
        {"remove with two", {"remove", "HFT", "PDR"}, "exactly one"},
        {"install without id", {"install"}, "at least one"},
        {"upgrade without ids", {"upgrade"}, "product ids or --all"},
        {"upgrade ids and all", {"upgrade", "HFT", "--all"}, "not both"},
        {"all elsewhere", {"install", "HFT", "--all"}, "--all goes only"},
        {"preferences elsewhere", {"install", "HFT", "--delete-preferences"}, "only with remove"},
    };
    for (const UsageCase& c : cases) {
        const CommandLineArguments parsed = ParseCommandLineArguments(c.arguments);
        EXPECT_TRUE(Contains(parsed.error, c.says)) << c.name << ": " << parsed.error;
    }
    const CommandLineArguments good =
        ParseCommandLineArguments({"--json", "install", "HFT", "PDR", "--accept-licence", "-q"});
    EXPECT_TRUE(good.error.empty()) << good.error;
    EXPECT_EQ(good.command, "install");
    EXPECT_EQ(good.ids, (std::vector<std::string>{"HFT", "PDR"}));
    EXPECT_TRUE(good.json && good.quiet && good.acceptLicence);
    EXPECT_TRUE(ParseCommandLineArguments({"upgrade", "--all"}).error.empty());
}

TEST_F(VyxCommandTest, HelpListsTheCommandsAndEveryExitCodeAndUsageErrorsSayWhy)
{
    std::string out, err;
    EXPECT_EQ(Run({"--help"}, &out), EXIT_DONE);
    for (const char* part : {"list", "check", "show ID", "install ID...", "upgrade --all", "remove ID", "--json",
                             "--quiet", "--accept-licence", "Exit codes:", "130"})
        EXPECT_TRUE(Contains(out, part)) << part;
    for (int code : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10})
        EXPECT_TRUE(Contains(out, "\n  " + std::to_string(code) + " ")) << code;

    EXPECT_EQ(Run({"frobnicate"}, &out, &err), EXIT_USAGE);
    EXPECT_TRUE(out.empty()) << out;
    EXPECT_TRUE(Contains(err, "unknown command \"frobnicate\"")) << err;
    EXPECT_EQ(Run({"show", "--json"}, &out, &err), EXIT_USAGE);
    const Json::Value error = ParseJson(err);
    EXPECT_EQ(error["error"]["code"], EXIT_USAGE) << err;
    EXPECT_EQ(error["error"]["class"], "usage") << err;
    EXPECT_TRUE(out.empty());
    // Nothing of the service was asked.
    EXPECT_TRUE(service->Requests("/ProductMaster.xml").empty());
}

// ---- list, check, show -----------------------------------------------------------------------

TEST_F(VyxCommandTest, ListChecksOnceThenAnswersFromTheLastCheckAndCheckAsksAgain)
{
    std::string out, err;
    ASSERT_EQ(Run({"list", "--json"}, &out, &err), EXIT_DONE) << err;
    Json::Value table = ParseJson(out);
    ASSERT_TRUE(table["products"].isArray()) << out;
    EXPECT_EQ(table["command"], "list");
    EXPECT_TRUE(table["checked"].isString()) << out;
    EXPECT_EQ(table["restartPending"], false);
    bool foundTool = false;
    for (const Json::Value& row : table["products"]) {
        EXPECT_NE(row["id"], "VYX") << "the manager itself is no row";
        if (row["id"] == "HFT") {
            foundTool = true;
            EXPECT_EQ(row["name"], "Zarnu Hot Folder Tool");
            EXPECT_TRUE(row["installed"].isNull());
            EXPECT_EQ(row["available"], "2.0");
            EXPECT_EQ(row["update"], false);
            EXPECT_EQ(row["size"], 2356);
        }
    }
    EXPECT_TRUE(foundTool) << out;
    EXPECT_EQ(service->Requests("/ProductMaster.xml").size(), 1u);

    // The same table again without the service: from the last check, the registry read anew.
    service->Stop();
    platform::RegKey key(kHotFolderKey);
    ASSERT_TRUE(key.Create());
    ASSERT_TRUE(key.SetValue(wxS("short_name"), wxS("HFT")));
    ASSERT_TRUE(key.SetValue(wxS("version"), wxS("1.0")));
    ASSERT_EQ(Run({"list"}, &out, &err), EXIT_DONE) << err;
    EXPECT_TRUE(Contains(out, "ID")) << out;
    bool sawRow = false;
    for (const wxString& line : wxSplit(wxString::FromUTF8(out), '\n')) {
        if (!line.StartsWith("HFT "))
            continue;
        sawRow = true;
        EXPECT_TRUE(line.Contains("1.0") && line.Contains("2.0") && line.Contains("update available")) << line;
    }
    EXPECT_TRUE(sawRow) << out;

    // A check needs the service: a network failure, in words and as JSON.
    EXPECT_EQ(Run({"check"}, &out, &err), EXIT_NETWORK);
    EXPECT_TRUE(Contains(err, "release service could not be reached")) << err;
    EXPECT_EQ(Run({"check", "--json"}, &out, &err), EXIT_NETWORK);
    EXPECT_EQ(ParseJson(err)["error"]["class"], "network") << err;
    EXPECT_TRUE(out.empty()) << out;
}

TEST_F(VyxCommandTest, CheckPrintsTheTableAndShowTellsOneProduct)
{
    std::string out, err;
    ASSERT_EQ(Run({"check"}, &out, &err), EXIT_DONE) << err;
    EXPECT_TRUE(Contains(out, "Checking for updates")) << out;
    EXPECT_TRUE(Contains(out, "HFT")) << out;
    EXPECT_TRUE(Contains(out, "not installed")) << out;
    EXPECT_TRUE(Contains(out, "--accept-licence")) << out;
    EXPECT_EQ(service->Requests("/ProductMaster.xml").size(), 1u);
    // The window's file for other programs and the check time, as the window's check leaves them.
    EXPECT_FALSE(GetUpdatePreference("LastUpdateCheck").empty());

    ASSERT_EQ(Run({"show", "hotfoldertool", "--json"}, &out, &err), EXIT_DONE) << err;
    const Json::Value shown = ParseJson(out);
    const Json::Value& product = shown["product"];
    EXPECT_EQ(product["id"], "HFT") << out;
    EXPECT_EQ(product["module"], "HotFolderTool");
    EXPECT_EQ(product["catalogueId"], "10000301");
    EXPECT_EQ(product["available"], "2.0");
    EXPECT_EQ(product["size"], 2356);
    ASSERT_TRUE(product["description"].isArray());
    EXPECT_EQ(product["description"][0], "Zarnu Hot Folder Tool") << out;
    EXPECT_TRUE(product["links"].isArray());
    EXPECT_EQ(shown["restartPending"], false);

    ASSERT_EQ(Run({"show", "10000301"}, &out, &err), EXIT_DONE) << err;
    EXPECT_TRUE(Contains(out, "Restart pending:  no")) << out;
    EXPECT_TRUE(Contains(out, "Watches folders")) << out;

    EXPECT_EQ(Run({"show", "NoSuchThing"}, &out, &err), EXIT_UNKNOWN_PRODUCT);
    EXPECT_TRUE(Contains(err, "No product \"NoSuchThing\"")) << err;
    // Only the one check: show answered from it.
    EXPECT_EQ(service->Requests("/ProductMaster.xml").size(), 1u);
}

// ---- install, upgrade, remove ------------------------------------------------------------------

TEST_F(VyxCommandTest, TheLicenceIsRefusedUntilAcceptedAndTheConsentIsNeverTouched)
{
    const wxString consent = GetQormAnalyticsFlagFilePath();
    ASSERT_TRUE(platform::MakeFolders(wxFileName(consent).GetPath()));
    ASSERT_TRUE(WriteTextFile(consent, "{\"enabled\":false}"));

    std::string out, err;
    EXPECT_EQ(Run({"install", "HFT"}, &out, &err), EXIT_LICENCE);
    EXPECT_TRUE(Contains(err, "--accept-licence")) << err;
    EXPECT_TRUE(Contains(err, "2025.1")) << err;
    EXPECT_TRUE(GetUpdatePreference("acceptedEulaVersion").empty());
    EXPECT_TRUE(service->Requests(kHotFolderPackage).empty()) << "nothing is downloaded before the agreement";
    EXPECT_EQ(RegText(kHotFolderKey, "version"), "<missing>");
    EXPECT_EQ(Run({"install", "HFT", "--json"}, &out, &err), EXIT_LICENCE);
    EXPECT_EQ(ParseJson(err)["error"]["class"], "licence") << err;

    ASSERT_EQ(Run({"install", "HFT", "--accept-licence"}, &out, &err), EXIT_DONE) << out << err;
    EXPECT_EQ(GetUpdatePreference("acceptedEulaVersion"), "2025.1");
    EXPECT_EQ(ReadTextFile(consent), "{\"enabled\":false}") << "the usage-data choice stays the user's";
    EXPECT_EQ(RegText(kHotFolderKey, "version"), "2.0");
    // Accepted once: the next run needs no option.
    SetSeparateUninstall(kHotFolderKey, wxS("Yes"));
    EXPECT_EQ(Run({"remove", "HFT"}, &out, &err), EXIT_DONE) << err;
}

TEST_F(VyxCommandTest, InstallUpgradeAndRemoveGoThroughTheEngineWithReportsAndLogs)
{
    std::string out, err;
    ASSERT_EQ(Run({"install", "HFT", "--accept-licence"}, &out, &err), EXIT_DONE) << out << err;
    EXPECT_TRUE(Contains(out, "Downloading HFT 2.0")) << out;
    EXPECT_TRUE(Contains(out, "Installed HFT 2.0.")) << out;
    EXPECT_TRUE(err.empty()) << err;
    EXPECT_EQ(RegText(kHotFolderKey, "version"), "2.0");
    EXPECT_EQ(RegText(kHotFolderKey, "short_name"), "HFT");
    EXPECT_TRUE(wxFileName::FileExists(packageBase + "/resources/HotFolderTool/HotFolderTool.exe"));
    EXPECT_EQ(service->Requests(kHotFolderPackage).size(), 1u);

    // The usage reports the window sends: the download's and the installation's.
    ASSERT_TRUE(zarnu::test::PollUntil([&] { return Reports().size() >= 2; }, 20000));
    bool installReport = false;
    for (const Json::Value& report : Reports()) {
        if (report["statusCode"] != "2")
            continue;
        installReport = true;
        ASSERT_EQ(report["applications"].size(), 1u);
        EXPECT_EQ(report["applications"][0]["name"], "HFT");
        EXPECT_EQ(report["applications"][0]["workflow"], "clean_install");
        EXPECT_EQ(report["applications"][0]["statusCode"], "0");
    }
    EXPECT_TRUE(installReport);
    // The manager's log folder has the run.
    wxArrayString logs;
    wxDir::GetAllFiles(GetUserDataFolder() + "/Logs", &logs, "*.log", wxDIR_FILES);
    std::string logText;
    for (const wxString& log : logs)
        logText += ReadTextFile(log);
    EXPECT_TRUE(Contains(logText, "LAUNCHED: vyx install")) << logText.size();

    // Nothing to do twice.
    EXPECT_EQ(Run({"install", "HFT", "--json"}, &out, &err), EXIT_NOTHING_TO_DO);
    const Json::Value again = ParseJson(out);
    EXPECT_EQ(again["results"][0]["status"], "nothing-to-do") << out;
    EXPECT_EQ(again["exitCode"], EXIT_NOTHING_TO_DO);
    EXPECT_EQ(Run({"upgrade", "--all"}, &out, &err), EXIT_NOTHING_TO_DO) << out << err;
    EXPECT_EQ(Run({"upgrade", "OQV"}, &out, &err), EXIT_NOTHING_TO_DO);
    EXPECT_TRUE(Contains(out, "not installed")) << out;
    EXPECT_EQ(Run({"install", "HFT", "Nope"}, &out, &err), EXIT_UNKNOWN_PRODUCT);

    // An older version in the registry makes 2.0 an update: upgrade --all installs it.
    platform::RegKey key(kHotFolderKey);
    ASSERT_TRUE(key.SetValue(wxS("version"), wxS("1.5")));
    ASSERT_EQ(Run({"list", "--json"}, &out, &err), EXIT_DONE);
    bool listed = false;
    const Json::Value listing = ParseJson(out);
    for (const Json::Value& row : listing["products"])
        if (row["id"] == "HFT") {
            listed = true;
            EXPECT_EQ(row["installed"], "1.5");
            EXPECT_EQ(row["update"], true);
        }
    EXPECT_TRUE(listed) << out;
    ASSERT_EQ(Run({"upgrade", "--all", "--json"}, &out, &err), EXIT_DONE) << out << err;
    const Json::Value upgraded = ParseJson(out);
    ASSERT_EQ(upgraded["results"].size(), 1u) << out;
    EXPECT_EQ(upgraded["results"][0]["id"], "HFT");
    EXPECT_EQ(upgraded["results"][0]["operation"], "upgrade");
    EXPECT_EQ(upgraded["results"][0]["status"], "done");
    EXPECT_EQ(upgraded["restartRequired"], false);
    EXPECT_EQ(RegText(kHotFolderKey, "version"), "2.0");

    // A package that may not go on its own is refused as the window refuses it.
    SetSeparateUninstall(kHotFolderKey, wxS("1"));
    EXPECT_EQ(Run({"remove", "HFT", "--json"}, &out, &err), EXIT_FAILED);
    EXPECT_TRUE(Contains(ParseJson(out)["results"][0]["message"].asString(), "cannot be removed on its own")) << out;
    EXPECT_EQ(RegText(kHotFolderKey, "version"), "2.0");
    // Remove, then nothing left to remove.
    SetSeparateUninstall(kHotFolderKey, wxS("Yes"));
    ASSERT_EQ(Run({"remove", "HFT"}, &out, &err), EXIT_DONE) << out << err;
    EXPECT_TRUE(Contains(out, "Removed HFT")) << out;
    EXPECT_EQ(RegText(kHotFolderKey, "version"), "<missing>");
    EXPECT_EQ(Run({"remove", "HFT", "--quiet"}, &out, &err), EXIT_NOTHING_TO_DO);
    EXPECT_TRUE(out.empty()) << out;
}

TEST_F(VyxCommandTest, AFailedDigestIsRefusedAndNothingIsInstalled)
{
    Json::Value wrong(Json::objectValue);
    wrong["body"] = "#!/bin/sh\necho not the package\n";
    ASSERT_TRUE(service->SetRule(kHotFolderPackage, wrong));
    std::string out, err;
    EXPECT_EQ(Run({"install", "HFT", "--accept-licence", "--json"}, &out, &err), EXIT_DIGEST) << out << err;
    const Json::Value result = ParseJson(out);
    ASSERT_EQ(result["results"].size(), 1u) << out;
    EXPECT_EQ(result["results"][0]["status"], "failed");
    EXPECT_EQ(result["results"][0]["class"], "digest");
    EXPECT_TRUE(Contains(result["results"][0]["message"].asString(), "digest")) << out;
    // Downloaded again once at once, as the window does, then given up; the bad file is gone.
    EXPECT_EQ(service->Requests(kHotFolderPackage).size(), 2u);
    EXPECT_TRUE(FindPackageFile().empty()) << FindPackageFile();
    EXPECT_EQ(RegText(kHotFolderKey, "version"), "<missing>");
}

TEST_F(VyxCommandTest, AFailedInstallerAndARestartHaveTheirOwnExitCodes)
{
    std::string out, err;
    // The print driver asks for a restart.
    ASSERT_EQ(Run({"install", "PDR", "--accept-licence", "--json"}, &out, &err), EXIT_RESTART_REQUIRED) << out << err;
    Json::Value result = ParseJson(out);
    EXPECT_EQ(result["restartRequired"], true) << out;
    EXPECT_EQ(result["results"][0]["status"], "done") << out;
    EXPECT_EQ(RegText(kPrintDriverKey, "version"), "2.0");

    // Restarted (the markers gone), then its installer fails.
    ASSERT_TRUE(WriteTextFile(Root() + "/demo-fail-PrintDriver", "1"));
    platform::RegKey machine(kPrintDriverKey);
    ASSERT_TRUE(machine.DeleteSelf());
    platform::RegKey runOnce(GetHKCURegistryPath(kRunOnceSubkey));
    ASSERT_TRUE(runOnce.HasValue(wxS("VUNTReboot"))) << "the restart the driver asked for";
    ASSERT_TRUE(runOnce.DeleteValue(wxS("VUNTReboot")));
    if (!GetInstallTimeFilePath().empty())
        wxRemoveFile(GetInstallTimeFilePath());
    ASSERT_EQ(Run({"show", "PDR", "--json"}, &out, &err), EXIT_DONE) << err;
    ASSERT_EQ(ParseJson(out)["restartPending"], false) << out;
    EXPECT_EQ(Run({"install", "PDR", "--json"}, &out, &err), EXIT_INSTALLER_FAILED) << out << err;
    result = ParseJson(out);
    EXPECT_EQ(result["results"][0]["status"], "failed") << out;
    EXPECT_EQ(result["results"][0]["class"], "installer-failed") << out;
}

TEST_F(VyxCommandTest, APendingRestartIsToldAndBlocksTheNextInstallation)
{
    std::string out, err;
    ASSERT_EQ(Run({"install", "PDR", "--accept-licence"}, &out, &err), EXIT_RESTART_REQUIRED) << out << err;
    EXPECT_TRUE(Contains(out, "restart your computer")) << out;
    ASSERT_EQ(Run({"show", "PDR"}, &out, &err), EXIT_DONE) << err;
    EXPECT_TRUE(Contains(out, "Restart pending:  yes")) << out;
    EXPECT_EQ(Run({"install", "HFT"}, &out, &err), EXIT_RESTART_REQUIRED);
    EXPECT_TRUE(Contains(err, "restart the computer first")) << err;
    EXPECT_TRUE(service->Requests(kHotFolderPackage).empty());
}

// ---- one manager at a time ---------------------------------------------------------------------

TEST_F(VyxCommandTest, WhileTheTrayProgramRunsNothingIsCheckedOrInstalled)
{
    std::string out, err;
    {
        // The lock the tray program holds while it runs.
        platform::InstanceLock tray;
        ASSERT_EQ(tray.Take(GetSingleInstanceLockFolder(), kSingleInstanceLockName), platform::InstanceLock::Result::Taken);
        for (const std::vector<std::string>& command : std::vector<std::vector<std::string>>{
                 {"check"}, {"list"}, {"install", "HFT", "--accept-licence"}, {"upgrade", "--all"}, {"remove", "HFT"}}) {
            EXPECT_EQ(Run(command, &out, &err), EXIT_BUSY) << command[0];
            EXPECT_TRUE(Contains(err, "Zarnu Software Manager is already running")) << err;
        }
        EXPECT_EQ(Run({"check", "--json"}, &out, &err), EXIT_BUSY);
        EXPECT_EQ(ParseJson(err)["error"]["class"], "busy") << err;
        EXPECT_TRUE(service->Requests("/ProductMaster.xml").empty()) << "no second check";
        EXPECT_TRUE(service->Requests(kHotFolderPackage).empty());
    }
    // Once it has ended the command runs; its table is then read even while a manager runs.
    ASSERT_EQ(Run({"check"}, &out, &err), EXIT_DONE) << err;
    platform::InstanceLock tray;
    ASSERT_EQ(tray.Take(GetSingleInstanceLockFolder(), kSingleInstanceLockName), platform::InstanceLock::Result::Taken);
    EXPECT_EQ(Run({"list"}, &out, &err), EXIT_DONE) << err;
    EXPECT_EQ(Run({"show", "HFT"}, &out, &err), EXIT_DONE) << err;
}

TEST_F(VyxCommandTest, CtrlCInADownloadKeepsThePartialFileInstallsNothingAndTheNextRunResumes)
{
    Throttle(kHotFolderPackage, 100);  // about 24 s for the 2356 bytes
    VyxRun run(program + "/vyx", {"install", "HFT", "--accept-licence"});
    ASSERT_TRUE(run.Started());
    // Once the transfer is under way (the service is sending the file).
    ASSERT_TRUE(zarnu::test::PollUntil(
        [&] {
            run.ReadSome(20);
            const std::vector<ServiceRequest> requests = service->Requests(kHotFolderPackage);
            return !requests.empty() && !requests.front().finished && !FindPackageFile().empty();
        },
        kRunLimitMs))
        << run.out << run.err;
    // While it downloads, the manager's lock is held: a tray program starting now would not run.
    platform::InstanceLock tray;
    EXPECT_EQ(tray.Take(GetSingleInstanceLockFolder(), kSingleInstanceLockName),
              platform::InstanceLock::Result::HeldByAnother);

    run.Signal(SIGINT);
    EXPECT_EQ(run.Wait(30000), EXIT_CANCELLED) << run.out << run.err;
    EXPECT_TRUE(Contains(run.err, "partial")) << run.err;
    const wxString partial = FindPackageFile();
    ASSERT_FALSE(partial.empty()) << "the partial file is kept";
    const wxULongLong kept = wxFileName::GetSize(partial);
    EXPECT_LT(kept, 2356u);
    EXPECT_EQ(RegText(kHotFolderKey, "version"), "<missing>");
    EXPECT_FALSE(wxFileName::DirExists(packageBase + "/resources/HotFolderTool"));

    // The next run goes on from the partial file.
    ASSERT_TRUE(service->ClearRules());
    Json::Value answer(Json::objectValue);
    answer["method"] = "POST";
    answer["status"] = 200;
    answer["body"] = "{}";
    ASSERT_TRUE(service->SetRule(kReportPath, answer));
    std::string out, err;
    ASSERT_EQ(Run({"install", "HFT"}, &out, &err), EXIT_DONE) << out << err;
    const std::vector<ServiceRequest> requests = service->Requests(kHotFolderPackage);
    ASSERT_GE(requests.size(), 2u);
    if (kept > 0)
        EXPECT_FALSE(requests.back().range.empty()) << "resumed with a range";
    EXPECT_EQ(RegText(kHotFolderKey, "version"), "2.0");
}

// Ctrl+C after some bytes arrived: they stay on disk (not an empty file), the next run
// asks only for the rest, and no byte is fetched twice.
TEST_F(VyxCommandTest, CtrlCKeepsTheBytesThatArrivedAndTheNextRunFetchesOnlyTheRest)
{
    Throttle(kHotFolderPackage, 200);  // about 12 s for the 2356 bytes
    VyxRun run(program + "/vyx", {"install", "HFT", "--accept-licence"});
    ASSERT_TRUE(run.Started());
    wxULongLong arrived = 0;
    ASSERT_TRUE(zarnu::test::PollUntil(
        [&] {
            run.ReadSome(20);
            const wxString file = FindPackageFile();
            arrived = file.empty() ? wxULongLong(0) : wxFileName::GetSize(file);
            return arrived != wxInvalidSize && arrived >= 400;
        },
        kRunLimitMs))
        << run.out << run.err;
    run.Signal(SIGINT);
    EXPECT_EQ(run.Wait(30000), EXIT_CANCELLED) << run.out << run.err;
    EXPECT_TRUE(Contains(run.err, "partial file is kept")) << run.err;
    const wxString partial = FindPackageFile();
    ASSERT_FALSE(partial.empty());
    const wxULongLong kept = wxFileName::GetSize(partial);
    EXPECT_GE(kept, arrived) << "what had arrived is kept";
    ASSERT_LT(kept, 2356u);

    ASSERT_TRUE(service->ClearRules());
    Json::Value answer(Json::objectValue);
    answer["method"] = "POST";
    answer["status"] = 200;
    answer["body"] = "{}";
    ASSERT_TRUE(service->SetRule(kReportPath, answer));
    std::string out, err;
    ASSERT_EQ(Run({"install", "HFT"}, &out, &err), EXIT_DONE) << out << err;
    const std::vector<ServiceRequest> requests = service->Requests(kHotFolderPackage);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests.back().range, "bytes=" + std::to_string(kept.GetValue()) + "-");
    EXPECT_EQ(static_cast<unsigned long long>(requests.back().bytesSent), 2356u - kept.GetValue()) << "only the rest";
    EXPECT_EQ(RegText(kHotFolderKey, "version"), "2.0");
}

TEST_F(VyxCommandTest, ProgressShowsOnATerminalAndNothingOfItOnAPipe)
{
    Throttle(kHotFolderPackage, 1000);
    {
        VyxRun terminal(program + "/vyx", {"install", "HFT", "--accept-licence"}, true);
        ASSERT_TRUE(terminal.Started());
        EXPECT_EQ(terminal.Wait(), EXIT_DONE) << terminal.out;
        EXPECT_TRUE(Contains(terminal.out, "\rHFT: ")) << terminal.out;
        EXPECT_TRUE(Contains(terminal.out, "%")) << terminal.out;
        EXPECT_TRUE(Contains(terminal.out, "left")) << terminal.out;
    }
    std::string out, err;
    SetSeparateUninstall(kHotFolderKey, wxS("Yes"));
    ASSERT_EQ(Run({"remove", "HFT"}, &out, &err), EXIT_DONE) << err;
    // Downloaded again on a pipe: words only, no meter.
    const wxString file = FindPackageFile();
    if (!file.empty())
        wxRemoveFile(file);
    ASSERT_EQ(Run({"install", "HFT"}, &out, &err), EXIT_DONE) << out << err;
    EXPECT_TRUE(Contains(out, "Installed HFT 2.0.")) << out;
    EXPECT_FALSE(Contains(out + err, "\r")) << out << err;
    EXPECT_FALSE(Contains(out + err, "%")) << out << err;
}

}  // namespace
