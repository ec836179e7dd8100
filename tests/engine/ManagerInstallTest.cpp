// The manager's own installation and removal inside the test root: a real copy of a
// manager stand-in started by its "self-extractor", the stand-in SCHTASKS, netsh and cmd
// tools of the root, the registry, the reboot batch and the Start-menu link file.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>
#include <wx/filefn.h>
#include <wx/filename.h>

#include "ManagerInstall.h"
#include "ProgramFolders.h"
#include "RestartMarkers.h"
#include "TestPaths.h"
#include "TestRoot.h"
#include "UIConstants.h"
#include "WindowsTools.h"
#include "platform/Files.h"
#include "platform/Journal.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "platform/Root.h"

using platform::RegKey;
using zarnu::test::ReadTextFile;
using zarnu::test::WriteTextFile;

namespace {

// The machine key in its native and its Wow6432Node registry views; tests create and delete both
// to steer install, copy and uninstall.
const wxString kNativeKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Brennholt\\Zarnu Software Manager";
const wxString kWowKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Brennholt\\Zarnu Software Manager";
const wxString kExe = "Zarnu Software Manager.exe";

// EXPECT rather than ASSERT, so a failed lookup is recorded and the caller goes on with an empty
// folder.
wxString InstallFolder()
{
    wxString folder;
    EXPECT_TRUE(GetManagerInstallFolder(folder));
    return folder;
}

wxString ProgramsFolder()
{
    wxString folder;
    EXPECT_TRUE(GetCommonProgramsFolder(folder));
    return folder;
}

wxString TaskFile()
{
    return zarnu::test::Root() + "/scheduled-tasks/Zarnu Software Manager.xml";
}

// A missing or unparsable file leaves rules null, whose size is 0, so "no rules" and "no file"
// compare alike.
Json::Value FirewallRules()
{
    Json::Value rules;
    Json::Reader().parse(ReadTextFile(zarnu::test::Root() + "/firewall-rules.json"), rules);
    return rules;
}

// The value starts empty and the query's result is not checked, so callers compare against the
// text alone.
wxString Value(const wxString& key, const wxString& name)
{
    wxString value;
    RegKey(key).QueryValue(name, value);
    return value;
}

// Short-circuits in order: parent folders, an overwriting copy, then owner read, write and execute
// so the copy can be started.
bool CopyRunnable(const wxString& from, const wxString& to)
{
    return platform::MakeFolders(wxFileName(to).GetPath()) && wxCopyFile(from, to, true) &&
           wxFileName(to).SetPermissions(wxPOSIX_USER_READ | wxPOSIX_USER_WRITE | wxPOSIX_USER_EXECUTE);
}

// Splits on LF and drops one trailing CR per line, so "rd a\r\nrmdir b\r\n" gives "rd a" and
// "rmdir b"; a final newline adds no empty last line, since the loop ends once start passes the
// text's end.
std::vector<std::string> BatchLines()
{
    std::vector<std::string> lines;
    std::string text = ReadTextFile(GetRebootBatchFilePath());
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// Little-endian UTF-16 with a byte-order mark, as the system's task files are written.
std::string Utf16le(const std::string& ascii)
{
    // Each character is followed by a zero byte, which is the right encoding only for ASCII input:
    // "a" becomes 'a', '\0'.
    std::string bytes = "\xFF\xFE";
    for (char c : ascii) {
        bytes += c;
        bytes += '\0';
    }
    return bytes;
}

bool HasLine(const std::vector<std::string>& lines, const wxString& line)
{
    // Compares whole lines as UTF-8, so a path that is only a prefix of a line does not match.
    return std::find(lines.begin(), lines.end(), std::string(line.utf8_str())) != lines.end();
}

class ManagerInstallTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(zarnu::test::InstallWindowsTools()); }

    // Runs InstallVYX in a copy of the manager stand-in that a second copy (the
    // "self-extractor") started, as the self-extracting installer does.
    void RunInstallFromSelfExtractor()
    {
        // Two copies of the driver: the extractor copy is started with "spawn", naming the
        // unpacked copy and "install", so the install runs in a child whose parent is the
        // self-extractor.
        const wxString root = zarnu::test::Root();
        m_extractorExe = root + "/extract/" + kExe;
        const wxString runExe = root + "/unpacked/" + kExe;
        ASSERT_TRUE(CopyRunnable(ZARNU_MANAGER_PROGRAM_DRIVER, m_extractorExe));
        ASSERT_TRUE(CopyRunnable(ZARNU_MANAGER_PROGRAM_DRIVER, runExe));
        // The task template is placed under the unpacked copy's own folder.
        ASSERT_TRUE(
            CopyRunnable(zarnu::test::ToolDir() + "/schtask.xml", root + "/unpacked/updater_lib/Win/schtask.xml"));
        platform::ChildProcess child;
        ASSERT_TRUE(platform::StartProcessArgs({m_extractorExe, "spawn", runExe, "install"}, child));
        int exitCode = -1;
        // Waits up to 60 s; a timeout or a nonzero exit fails the setup, and the output handle is
        // closed once the child has exited.
        ASSERT_EQ(platform::WaitForProcess(child.pid, 60000, &exitCode, child.output), platform::WaitResult::Exited);
        platform::CloseOutput(child.output);
        ASSERT_EQ(exitCode, 0);
    }

    wxString m_extractorExe;
};

TEST_F(ManagerInstallTest, InstallFromSelfExtractorCopiesRegistersTaskAndShortcut)
{
    RunInstallFromSelfExtractor();
    const wxString installed = InstallFolder() + "/" + kExe;
    ASSERT_TRUE(wxFileName::FileExists(installed));
    EXPECT_EQ(ReadTextFile(installed), ReadTextFile(m_extractorExe));

    EXPECT_EQ(Value(kNativeKey, "version"), kProductVersion);
    EXPECT_EQ(Value(kNativeKey, "InstallPath"), InstallFolder());

    // The task holds the installed executable; the working copy is gone.
    const std::string task = ReadTextFile(TaskFile());
    // The command must be the installed path in quotes, and no empty Command element may remain.
    EXPECT_NE(task.find(std::string("<Command>\"") + installed.utf8_str().data() + "\"</Command>"), std::string::npos)
        << task;
    EXPECT_EQ(task.find("<Command></Command>"), std::string::npos);
    const auto calls = platform::ReadJournal("schtasks");
    EXPECT_NE(std::find(calls.begin(), calls.end(), "created\tZarnu Software Manager"), calls.end());
    // The working copy of the task template in the user data folder is removed after the task is
    // created.
    EXPECT_FALSE(wxFileName::FileExists(GetUserDataFolderPath() + "/schtask.xml"));

    wxString target;
    wxString description;
    ASSERT_TRUE(ReadShortcut(GetManagerShortcutPath(ProgramsFolder()), target, description));
    EXPECT_EQ(target, installed);
    EXPECT_EQ(description, "Zarnu Software Manager");
}

TEST_F(ManagerInstallTest, InstallKeepsExistingValuesAndStopsWhenAlreadyInstalled)
{
    struct Case {
        const char* name;
        bool exePresent;
        bool keyPresent;
    } cases[] = {{"key kept", false, true}, {"already installed", true, false}};
    // Each case first clears the key, the journal, the task, the installed file and the shortcut,
    // so nothing leaks between cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RegKey(kNativeKey).DeleteSelf();
        platform::Journal("test", "reset");
        for (const wxString& file :
             {TaskFile(), InstallFolder() + "/" + kExe, GetManagerShortcutPath(ProgramsFolder())})
            if (wxFileName::FileExists(file))
                wxRemoveFile(file);
        if (c.keyPresent) {
            RegKey key(kNativeKey);
            ASSERT_TRUE(key.Create(true));
            key.SetValue("version", "5.0.0.1");
            key.SetValue("InstallPath", "/elsewhere");
        }
        if (c.exePresent) {
            ASSERT_TRUE(WriteTextFile(InstallFolder() + "/" + kExe, "old"));
        }
        RunInstallFromSelfExtractor();
        // An existing key keeps its version and path, yet the task is still made; an existing
        // executable stops the install before it writes anything.
        if (c.keyPresent) {
            EXPECT_EQ(Value(kNativeKey, "version"), "5.0.0.1");
            EXPECT_EQ(Value(kNativeKey, "InstallPath"), "/elsewhere");
            EXPECT_TRUE(wxFileName::FileExists(TaskFile()));
        } else {
            // Nothing beyond the first look: no key, task or shortcut, the old file untouched.
            EXPECT_FALSE(RegKey(kNativeKey).Exists());
            EXPECT_FALSE(wxFileName::FileExists(TaskFile()));
            EXPECT_FALSE(wxFileName::FileExists(GetManagerShortcutPath(ProgramsFolder())));
            EXPECT_EQ(ReadTextFile(InstallFolder() + "/" + kExe), "old");
        }
    }
}

TEST_F(ManagerInstallTest, InstallWithoutSelfExtractorParentDoesNothing)
{
    // Called in the test process itself, which has no self-extractor parent, so nothing is copied,
    // registered or scheduled.
    InstallVYX();  // the test program is not the manager
    EXPECT_FALSE(wxFileName::FileExists(InstallFolder() + "/" + kExe));
    EXPECT_FALSE(RegKey(kNativeKey).Exists());
    EXPECT_TRUE(platform::ReadJournal("schtasks").empty());
}

TEST_F(ManagerInstallTest, RewriteScheduledTaskCommandCases)
{
    const wxString file = zarnu::test::Root() + "/task.xml";
    const wxString exe = "/p/Zarnu Software Manager.exe";
    struct Case {
        const char* name;
        std::string before;
        std::string after;
    } cases[] = {
        {"only on the first line", "<Command></Command>\n<x/>\n", "<Command></Command>\n<x/>\n"},
        {"first match only, indentation replaced", "<a>\n    <Command></Command>\n<Command></Command>\n",
         "<a>\n<Command>\"/p/Zarnu Software Manager.exe\"</Command>\n<Command></Command>\n"},
        {"CR LF kept", "<a>\r\n <Command></Command>\r\n</a>",
         "<a>\r\n<Command>\"/p/Zarnu Software Manager.exe\"</Command>\r\n</a>"},
        {"no match", "<a>\n<Command>x</Command>\n", "<a>\n<Command>x</Command>\n"},
        {"UTF-16 in, UTF-8 out", Utf16le("<a>\n<Command></Command>\n"),
         "<a>\n<Command>\"/p/Zarnu Software Manager.exe\"</Command>\n"},
    };
    // Cases: a Command element on the first line is never rewritten; the first later match is
    // replaced as a whole line, indentation dropped, the path quoted; CR LF endings stay; UTF-16
    // input comes out as UTF-8.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteTextFile(file, c.before));
        RewriteScheduledTaskCommand(file, exe);
        EXPECT_EQ(ReadTextFile(file), c.after);
    }
    // A path with characters that XML reserves stays well-formed.
    ASSERT_TRUE(WriteTextFile(file, "<a>\n<Command></Command>\n"));
    // &, < and > in the path become entities, so the task file stays well-formed XML.
    RewriteScheduledTaskCommand(file, "/p/R&D <x>/m.exe");
    EXPECT_EQ(ReadTextFile(file), "<a>\n<Command>\"/p/R&amp;D &lt;x&gt;/m.exe\"</Command>\n");
    // A missing file is left missing rather than created.
    RewriteScheduledTaskCommand(zarnu::test::Root() + "/missing.xml", exe);  // nothing to do
    EXPECT_FALSE(wxFileName::FileExists(zarnu::test::Root() + "/missing.xml"));
}

TEST_F(ManagerInstallTest, CopyMovesAnOldX86InstallationOnlyFromVersion420)
{
    const wxString x86 =
        platform::KnownFolderPath(platform::KnownFolder::ProgramFilesX86) + "/Zarnu/Zarnu Software Manager";
    const wxString native = InstallFolder();
    struct Case {
        const char* version;
        bool moved;
    } cases[] = {{"4.1.9.9", false}, {"4.2.0.0", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        ASSERT_TRUE(WriteTextFile(x86 + "/" + kExe, "manager"));
        RegKey key(kNativeKey);
        ASSERT_TRUE(key.Create(true));
        key.SetValue("InstallPath", x86);
        key.SetValue("version", c.version);
        EXPECT_EQ(CopyVYXAndUpdateTasksNRegistry("7.2.0.13"), c.moved);
        EXPECT_EQ(wxFileName::FileExists(native + "/" + kExe), c.moved);
        EXPECT_EQ(wxFileName::DirExists(x86), !c.moved);  // the emptied old folder goes
        EXPECT_EQ(Value(kNativeKey, "InstallPath"), c.moved ? native : x86);
        EXPECT_EQ(Value(kNativeKey, "version"), c.moved ? "7.2.0.13" : c.version);
    }
    wxString target;
    wxString description;
    // After the move the shortcut points at the native executable.
    ASSERT_TRUE(ReadShortcut(GetManagerShortcutPath(ProgramsFolder()), target, description));
    EXPECT_EQ(target, native + "/" + kExe);
    // Without the key there is nothing to confirm.
    RegKey(kNativeKey).DeleteSelf();
    // Without the key the function returns false.
    EXPECT_FALSE(CopyVYXAndUpdateTasksNRegistry("7.2.0.13"));
}

TEST_F(ManagerInstallTest, CopyMovesAWow6432KeyToTheNativeView)
{
    const wxString folder = InstallFolder();
    ASSERT_TRUE(WriteTextFile(folder + "/" + kExe, "manager"));
    RegKey wow(kWowKey);
    ASSERT_TRUE(wow.Create(true));
    wow.SetValue("InstallPath", folder);
    wow.SetValue("version", "6.0.0.0");
    // A key found only in the Wow6432Node view is moved into the native view with the new version,
    // and the old key is deleted.
    EXPECT_TRUE(CopyVYXAndUpdateTasksNRegistry("7.2.0.13"));
    EXPECT_FALSE(RegKey(kWowKey).Exists());
    EXPECT_EQ(Value(kNativeKey, "InstallPath"), folder);
    EXPECT_EQ(Value(kNativeKey, "version"), "7.2.0.13");
}

TEST_F(ManagerInstallTest, EnsureManagerInstallForQueueCases)
{
    ProductList none;
    // An empty list gives -1.
    EXPECT_EQ(EnsureManagerInstallForQueue(none), -1);

    ProductList notInstalled(2);
    for (Product& p : notInstalled)
        p.SetWorkflow(WORKFLOW_INSTALL);
    ASSERT_TRUE(RegKey("HKEY_LOCAL_MACHINE\\SOFTWARE\\JIV\\Package\\Some Package").Create(true));
    // When every product only awaits install, a leftover package key gives 0 and its absence gives
    // -1.
    EXPECT_EQ(EnsureManagerInstallForQueue(notInstalled), 0);  // a package is still there
    RegKey("HKEY_LOCAL_MACHINE\\SOFTWARE\\JIV\\Package\\Some Package").DeleteSelf();
    EXPECT_EQ(EnsureManagerInstallForQueue(notInstalled), -1);

    ProductList installed(1);
    installed.front().SetWorkflow(2);
    // A product with workflow 2 needs the machine key and the installed executable; either missing
    // gives 1, both present give 0.
    EXPECT_EQ(EnsureManagerInstallForQueue(installed), 1);  // no machine key
    RegKey key(kNativeKey);
    ASSERT_TRUE(key.Create(true));
    key.SetValue("InstallPath", InstallFolder());
    key.SetValue("version", "7.2.0.13");
    EXPECT_EQ(EnsureManagerInstallForQueue(installed), 1);  // the executable is missing
    ASSERT_TRUE(WriteTextFile(InstallFolder() + "/" + kExe, "manager"));
    EXPECT_EQ(EnsureManagerInstallForQueue(installed), 0);
}

TEST_F(ManagerInstallTest, UninstallRemovesKeysTaskShortcutRuleAndQueuesFolders)
{
    struct Case {
        const char* name;
        bool folderPresent;
    } cases[] = {{"installed", true}, {"install folder gone", false}};
    // Each case sets up keys, preferences, shortcut, task, a programs subfolder and one firewall
    // rule, then expects uninstall to remove them at once.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const wxString folder = InstallFolder();
        if (c.folderPresent)
            ASSERT_TRUE(WriteTextFile(folder + "/" + kExe, "manager"));
        else
            wxFileName::Rmdir(folder, wxPATH_RMDIR_RECURSIVE);
        if (wxFileName::FileExists(GetRebootBatchFilePath()))
            wxRemoveFile(GetRebootBatchFilePath());
        ASSERT_TRUE(platform::MakeFolders(ProgramsFolder() + "/Zarnu"));
        RegKey runOnce("HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce");
        ASSERT_TRUE(runOnce.Create(true));
        // The value is deleted first, so finding it afterwards shows this uninstall wrote it.
        runOnce.DeleteValue("vyx_reboot");
        RegKey key(kNativeKey);
        ASSERT_TRUE(key.Create(true));
        key.SetValue("InstallPath", folder);
        ASSERT_TRUE(RegKey(kWowKey).Create(true));
        ASSERT_TRUE(WriteTextFile(GetPreferenceFilePath(), "{}"));
        ASSERT_EQ(CreateShortcut("/x", GetManagerShortcutPath(ProgramsFolder()), "Zarnu Software Manager"), 0);
        ASSERT_TRUE(WriteTextFile(TaskFile(), "<Task/>"));
        AddFirewallRule();
        ASSERT_EQ(FirewallRules().size(), 1u);

        UninstallVYX();

        EXPECT_FALSE(RegKey(kNativeKey).Exists());
        EXPECT_FALSE(RegKey(kWowKey).Exists());
        EXPECT_FALSE(wxFileName::FileExists(GetPreferenceFilePath()));
        EXPECT_FALSE(wxFileName::FileExists(TaskFile()));
        EXPECT_FALSE(wxFileName::FileExists(GetManagerShortcutPath(ProgramsFolder())));
        EXPECT_FALSE(wxFileName::DirExists(ProgramsFolder() + "/Zarnu"));  // emptied, removed through cmd
        EXPECT_EQ(FirewallRules().size(), 0u);

        const auto lines = BatchLines();
        // Removal of the install folder and of its parent is queued in the reboot batch only when
        // the folder existed; the folder from GetMerrowanFolder is queued in both cases.
        EXPECT_EQ(HasLine(lines, "rd /S /Q \"" + folder + "\""), c.folderPresent);
        EXPECT_EQ(HasLine(lines, "rmdir \"" + GetParentFolder(folder) + "\""), c.folderPresent);
        EXPECT_TRUE(HasLine(lines, "rd /S /Q \"" + GetMerrowanFolder() + "\""));
        EXPECT_EQ(RegKey(runOnce).HasValue("vyx_reboot"), c.folderPresent);
        // The folders themselves wait for the next logon.
        EXPECT_EQ(wxFileName::FileExists(folder + "/" + kExe), c.folderPresent);
    }
}

TEST_F(ManagerInstallTest, UninstallQueuesOnlyTheFolderWhenItsParentIsNotZarnu)
{
    const wxString folder = zarnu::test::Root() + "/c/Apps/Manager";
    ASSERT_TRUE(platform::MakeFolders(folder));
    RegKey key(kNativeKey);
    ASSERT_TRUE(key.Create(true));
    key.SetValue("InstallPath", folder);
    UninstallVYX();
    const auto lines = BatchLines();
    EXPECT_TRUE(HasLine(lines, "rd /S /Q \"" + folder + "\""));
    // rfind with position 0 tests for a prefix: no line may start with "rmdir ", so the parent
    // folder is not queued.
    for (const std::string& line : lines)
        EXPECT_NE(line.rfind("rmdir ", 0), 0u) << line;
}

TEST_F(ManagerInstallTest, FirewallRuleIsReplacedNotDuplicated)
{
    AddFirewallRule();
    // The second add replaces the first rule rather than adding another, leaving one inbound allow
    // rule for the running executable.
    AddFirewallRule();
    const Json::Value rules = FirewallRules();
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0]["name"].asString(), "ZarnuSoftwareManager");
    EXPECT_EQ(rules[0]["dir"].asString(), "in");
    EXPECT_EQ(rules[0]["action"].asString(), "allow");
    EXPECT_EQ(rules[0]["enable"].asString(), "yes");
    EXPECT_EQ(wxString::FromUTF8(rules[0]["program"].asString()), platform::OwnExecutablePath());
}

TEST_F(ManagerInstallTest, ShortcutTextsWithLineBreaksAreRefused)
{
    const wxString link = zarnu::test::Root() + "/a.lnk";
    // A line break in either the target or the description makes the call return a negative value,
    // and no link file is written.
    EXPECT_LT(CreateShortcut("/x\nTarget=/evil", link, "d"), 0);
    EXPECT_LT(CreateShortcut("/x", link, "d\r\nTarget=/evil"), 0);
    EXPECT_FALSE(wxFileName::FileExists(link));
}

TEST_F(ManagerInstallTest, Webview2FolderIsUsedOnlyWhenReadable)
{
    // The folder stays empty with no key, and with a key naming a folder that does not exist; only
    // an existing folder is taken.
    SetupWebview2FixedVersion();
    EXPECT_TRUE(GetWebview2BrowserExecutableFolder().empty());
    RegKey key("HKEY_LOCAL_MACHINE\\SOFTWARE\\Brennholt\\WebView2");
    ASSERT_TRUE(key.Create(true));
    key.SetValue("InstallPath", zarnu::test::Root() + "/no-such-folder");
    SetupWebview2FixedVersion();
    EXPECT_TRUE(GetWebview2BrowserExecutableFolder().empty());
    const wxString runtime = zarnu::test::Root() + "/webview2";
    ASSERT_TRUE(platform::MakeFolders(runtime));
    key.SetValue("InstallPath", runtime);
    SetupWebview2FixedVersion();
    EXPECT_EQ(GetWebview2BrowserExecutableFolder(), runtime);
}

}  // namespace
