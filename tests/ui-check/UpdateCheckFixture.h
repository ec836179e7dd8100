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

#include "ConfigData.h"
#include "GlobalUtils.h"
#include "NurvInterface.h"
#include "NurvStandIn.h"
#include "PreferenceFiles.h"
#include "ReleaseService.h"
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
        ASSERT_TRUE(wxSetWorkingDirectory(StageDir()));
        SetNurvInterfacePathForTesting(ToolDir() + "/NurvInterface.dll");
        SetConfigDataFileForTesting(ToolDir() + "/CryptOpFile.txt");
        m_icon = new WEJTaskBarIcon();
        m_window = new UpdaterWindow(m_icon);
        // The application object's part: a completed check reaches the window, fresh.
        m_icon->Bind(wxEVT_THREAD, [this](wxThreadEvent& event) {
            if (event.GetId() != ID_UPDATE_CHECK_COMPLETED) {
                event.Skip();
                return;
            }
            ++m_completed;
            m_lastStatus = static_cast<int>(event.GetExtraLong());
            m_window->OnUpdateCheckCompleted(m_lastStatus, TakeUpdateCheckResult(event));
        });
    }

    void StartService()
    {
        m_service = std::make_unique<ReleaseService>(SourceDir() + "/demo/release", Root() + "/service");
        ASSERT_TRUE(m_service->IsRunning());
        Json::Value local(Json::objectValue);
        local["service"] = std::string(m_service->BaseUrl().utf8_str()) + "/nurv/records.json";
        ASSERT_TRUE(WriteTextFile(Root() + "/nurv/records.json", zarnu::test::ToJsonText(local)));
    }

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
        const int before = m_completed;
        m_window->CheckIfUpdatesAvailable(automatic, true);
        ASSERT_TRUE(RunEventLoopUntil([&] { return m_completed > before && m_window->IsIdle(); }, 60000));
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

    JIVListRowPanel* RowOf(const wxString& shortName) const
    {
        for (JIVListRowPanel* row : m_window->GetRows())
            if (row->GetShortName() == shortName)
                return row;
        return nullptr;
    }

    WEJTaskBarIcon* m_icon = nullptr;
    std::unique_ptr<ReleaseService> m_service;
    int m_completed = 0;
    int m_lastStatus = 1;
};

}  // namespace checktest
