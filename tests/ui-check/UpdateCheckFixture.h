#pragma once
// The main window with a real tray icon, whose completed checks are handed to the window
// as the application object does, and the loopback release service over the demo
// release content for the checks that run for real.
#include <memory>
#include <string>

#include <json/value.h>
#include <json/reader.h>
#include <json/writer.h>
#include <algorithm>
#include <sstream>
#include <wx/filename.h>

#include "CheckingWindow.h"
#include "ConfigData.h"
#include "GlobalUtils.h"
#include "NurvInterface.h"
#include "NurvStandIn.h"
#include "PreferenceFiles.h"
#include "ReleaseService.h"
#include "StagedProgram.h"
#include "WEJIds.h"
#include "WEJTaskBarIcon.h"
#include "WEJUpdateChecker.h"
#include "WindowFixture.h"
#include "platform/Journal.h"
#include "platform/Registry.h"

namespace checktest {

using zarnu::test::ReadTextFile;
using zarnu::test::ReleaseService;
using zarnu::test::Root;
using zarnu::test::RunEventLoopUntil;
using zarnu::test::SourceDir;
using zarnu::test::StageDir;
using zarnu::test::ToolDir;
using zarnu::test::WriteTextFile;

inline wxString UpdatesJsonPath()
{
    return GetUserDataSubFolder(wxS("External")) + wxS("updates.json");
}

// Titles of the tray balloons in the journal.
inline std::vector<std::string> BalloonTitles()
{
    std::vector<std::string> titles;
    for (const std::string& record : platform::ReadJournal("balloon")) {
        Json::Value value;
        std::istringstream in(record);
        in >> value;
        titles.push_back(value["title"].asString());
    }
    return titles;
}

class CheckWindowFixture : public windowtest::WindowFixture {
protected:
    void SetUpCheckWindow(bool administrator = true)
    {
        ASSERT_TRUE(platform::SetFact("is_admin", Json::Value(administrator)));
        // Not a first run: the licence the demo catalogue announces is accepted already,
        // so a completed check shows the product list (the licence view has tests of its own).
        SetUpdatePreferences(wxS("acceptedEulaVersion"), wxS("2025.1"));
        InstallImages();
        ASSERT_NO_FATAL_FAILURE(zarnu::test::RunInStagedTree());
        zarnu::test::UseStagedToolLibraries();
        zarnu::test::MakeWindowWithTrayIcon(m_icon, m_window, m_checks);
    }

    void StartService() { ASSERT_NO_FATAL_FAILURE(zarnu::test::StartReleaseService(m_service)); }

    void TearDown() override
    {
        // No checker thread may outlive the test.
        if (m_window) {
            EXPECT_TRUE(RunEventLoopUntil([this] { return m_window->IsIdle(); }, 60000));
        }
        WindowFixture::TearDown();
        m_window = nullptr;
        if (m_icon) {
            m_icon->RemoveIcon();
            delete m_icon;
            m_icon = nullptr;
        }
    }

    // One check as a caller starts it, run until its completion has been handled.
    void RunCheck(bool automatic = false)
    {
        zarnu::test::RunCheckUntilHandled(m_window, m_checks, automatic);
        Settle();
    }

    // The installed version of a demo package, as its installer records it.
    static void SetInstalledVersion(const wxString& keyName, const wxString& version)
    {
        platform::RegKey key(wxS("HKEY_LOCAL_MACHINE\\SOFTWARE\\JIV\\Package\\") + keyName);
        ASSERT_TRUE(key.Create()) << key.GetName();
        ASSERT_TRUE(key.SetValue(wxS("version"), version));
        ASSERT_TRUE(key.SetValue(wxS("short_name"), wxS("HFT")));
    }

    ProductRow* RowOf(const wxString& shortName) const
    {
        for (ProductRow* row : m_window->GetRows())
            if (row->GetShortName() == shortName)
                return row;
        return nullptr;
    }

    WEJTaskBarIcon* m_icon = nullptr;
    std::unique_ptr<ReleaseService> m_service;
    zarnu::test::HandedChecks m_checks;
    int& m_completed = m_checks.completed;
    int& m_lastStatus = m_checks.lastStatus;
};

}  // namespace checktest
