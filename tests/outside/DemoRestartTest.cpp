// The demo's restart step (demo/restart-machine.py): a restart that the manager asked for
// in the last run is carried out when the demo starts again, as Windows would at boot.
#include <gtest/gtest.h>
#include <json/json.h>

#include <cstdlib>
#include <sstream>

#include <wx/datetime.h>
#include <wx/filename.h>
#include <wx/utils.h>

#include "TestPaths.h"
#include "TestRoot.h"
#include "WindowsTools.h"
#include "platform/Files.h"
#include "platform/Journal.h"
#include "platform/Registry.h"

namespace {

using zarnu::test::ReadTextFile;
using zarnu::test::Root;
using zarnu::test::WriteTextFile;

const wxString kUserRunOnce = "HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
const wxString kMachineRunOnce32 =
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\RunOnce";

// Runs the step with the root's tools folder; returns what it printed.
wxString RunRestartStep()
{
    wxArrayString output;
    const wxString command =
        "/usr/bin/python3 \"" + zarnu::test::SourceDir() + "/demo/restart-machine.py\" \"" + Root() + "/tools\"";
    EXPECT_EQ(wxExecute(command, output, wxEXEC_SYNC | wxEXEC_NODISABLE), 0);
    return wxJoin(output, '\n');
}

TEST(DemoRestart, RunsTheRunOnceValuesAndMovesTheBootTimeOnlyAfterARestartRequest)
{
    ASSERT_TRUE(zarnu::test::InstallWindowsTools());
    ASSERT_TRUE(platform::InstallStandInTools(zarnu::test::StageDir() + "/platform-tools"));
    // What the manager leaves when it removed itself: a batch that removes its folders.
    const wxString folder = Root() + "/Program Files/Zarnu/Manager";
    ASSERT_TRUE(platform::MakeFolders(folder));
    const wxString batch = Root() + "/data/vyx_reboot.bat";
    const wxString lines = "rd /S /Q \"" + folder + "\"\r\nrmdir \"" + Root() + "/Program Files/Zarnu\"\r\n";
    ASSERT_TRUE(WriteTextFile(batch, std::string(lines.utf8_str())));
    {
        platform::RegKey user(kUserRunOnce);
        ASSERT_TRUE(user.Create(true));
        ASSERT_TRUE(user.SetValue("vyx_reboot", batch));
        ASSERT_TRUE(user.SetValue("VUNTReboot", wxString("1")));
        platform::RegKey machine(kMachineRunOnce32);
        ASSERT_TRUE(machine.Create(true));
        ASSERT_TRUE(machine.SetValue("GrudekReboot", wxString("1")));
    }

    // No restart was asked for: nothing happens.
    EXPECT_EQ(RunRestartStep(), "");
    EXPECT_TRUE(platform::RegKey(kUserRunOnce).HasValue("vyx_reboot"));
    EXPECT_TRUE(wxFileName::DirExists(folder));

    platform::Journal("reboot", "restart");
    EXPECT_EQ(RunRestartStep(), "restarted");
    for (const wxString& key : {kUserRunOnce, kMachineRunOnce32}) {
        platform::RegKey runOnce(key);
        wxString name;
        long index = 0;
        EXPECT_FALSE(runOnce.GetFirstValue(name, index)) << key << " still holds " << name;
    }
    EXPECT_FALSE(wxFileName::DirExists(folder));
    EXPECT_FALSE(wxFileName::DirExists(Root() + "/Program Files/Zarnu"));
    EXPECT_EQ(platform::ReadJournal("runonce_run").size(), 3u);

    Json::Value facts;
    std::istringstream in(ReadTextFile(Root() + "/facts.json"));
    Json::CharReaderBuilder reader;
    std::string errors;
    ASSERT_TRUE(Json::parseFromStream(reader, in, &facts, &errors));
    // The boot time is now (local time, yyyyMMddHHmmss as the machine's facts hold it).
    wxDateTime boot;
    wxString::const_iterator end;
    const wxString bootText = wxString::FromUTF8(facts["last_boot_time"].asString());
    ASSERT_TRUE(boot.ParseFormat(bootText, "%Y%m%d%H%M%S", &end) && end == bootText.end()) << bootText;
    EXPECT_LT(std::abs((wxDateTime::Now() - boot).GetSeconds().ToLong()), 300) << bootText;

    // The same request is carried out once only.
    EXPECT_EQ(RunRestartStep(), "");
    EXPECT_EQ(platform::ReadJournal("demo_restart").size(), 1u);
}

// The batch as the manager writes it (its marker deleted with "del", folders removed with
// "rd" and a trailing ";", "%" doubled) is carried out whole at the restart.
TEST(DemoRestart, TheManagersRebootBatchCleansUpEverything)
{
    ASSERT_TRUE(zarnu::test::InstallWindowsTools());
    ASSERT_TRUE(platform::InstallStandInTools(zarnu::test::StageDir() + "/platform-tools"));
    struct Case {
        const char* what;
        wxString path;
        bool folder;
        wxString line;
    };
    const wxString marker = Root() + "/data/sys_restart";
    const wxString download = Root() + "/data/Packages/VYX";
    const wxString percent = Root() + "/data/Packages/100% done";
    const Case cases[] = {
        {"the restart marker", marker, false, "del /S /Q \"" + marker + "\""},
        {"a download folder", download, true, "rd /S /Q \"" + download + "\";"},
        {"a folder with a percent sign", percent, true, "rd /S /Q \"" + Root() + "/data/Packages/100%% done\";"},
    };
    wxString lines = "@echo off\r\n";
    for (const Case& c : cases) {
        if (c.folder) {
            ASSERT_TRUE(platform::MakeFolders(c.path + "/sub"));
            ASSERT_TRUE(WriteTextFile(c.path + "/sub/file", "x"));
        } else {
            ASSERT_TRUE(platform::MakeFolders(wxFileName(c.path).GetPath()));
            ASSERT_TRUE(WriteTextFile(c.path, ""));
        }
        lines += c.line + "\r\n";
    }
    const wxString batch = Root() + "/data/vyx_reboot.bat";
    ASSERT_TRUE(WriteTextFile(batch, std::string(lines.utf8_str())));
    platform::RegKey user(kUserRunOnce);
    ASSERT_TRUE(user.Create(true));
    ASSERT_TRUE(user.SetValue("vyx_reboot", batch));

    platform::Journal("reboot", "restart");
    EXPECT_EQ(RunRestartStep(), "restarted");
    for (const Case& c : cases)
        EXPECT_FALSE(wxFileName::Exists(c.path)) << c.what << " is still there: " << c.line;
    EXPECT_TRUE(wxFileName::DirExists(Root() + "/data/Packages")) << "nothing beyond what the lines name";
}

}  // namespace
