// The whole self-update as processes: the manager 7.2.0.13 installed inside the root
// runs against the release service, whose content (the demo release content with the
// build's newer manager package, 7.3.0.1) offers the newer manager. A real click on
// "Update" and Enter on the question download it; the manager hands over to the update
// helper stand-in and exits; the helper replaces the executable in the installation
// folder and starts it with "-selfupdate -oldvyx 7.2.0.13"; the new version registers
// itself, checks, and replays the pending-operations file (its click on the Hot Folder
// Tool reaches the service as a package download).
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <iterator>
#include <memory>

#include <wx/dir.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/utils.h>
#include <wx/uiaction.h>

#include "PreferenceFiles.h"
#include "PrivateSessionBus.h"
#include "RegistryAccess.h"
#include "InstalledManager.h"
#include "SelfUpdateFixture.h"
#include "platform/Journal.h"
#include "platform/Process.h"
#include "platform/Registry.h"

namespace {

using namespace selfupdatetest;

// The primary (blue) button on screen: the bounding box of the pixels of its colour in
// the X server's picture of the screen (ImageMagick's import).
bool FindPrimaryButton(wxRect& found)
{
    const wxString file = Root() + "/screen.png";
    if (!zarnu::test::SaveScreen(file))
        return false;
    wxImage image;
    {
        wxLogNull quiet;
        if (!image.LoadFile(file, wxBITMAP_TYPE_PNG) || !image.IsOk())
            return false;
    }
    // Only long runs of the colour count: icons and the title bar hold it in short ones.
    constexpr int kMinimumRun = 100;
    int left = image.GetWidth(), top = image.GetHeight(), right = -1, bottom = -1;
    const unsigned char* rgb = image.GetData();
    for (int y = 0; y < image.GetHeight(); ++y) {
        int run = 0;
        for (int x = 0; x < image.GetWidth(); ++x, rgb += 3) {
            run = rgb[0] == 0x0A && rgb[1] == 0x76 && rgb[2] == 0xD3 ? run + 1 : 0;
            if (run >= kMinimumRun) {
                left = std::min(left, x - run + 1);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    found = wxRect(left, top, right - left + 1, bottom - top + 1);
    // One button of the offer: wide, and about 45 pixels high.
    return right >= 0 && found.width > 80 && found.height > 30 && found.height < 60;
}

class SelfUpdateLoopTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Neither manager may outlive the test.
        for (const wxString& exe : {m_installed, m_old})
            if (!exe.empty())
                platform::TerminateProcessesByExecutable(exe, 0, 5000);
        m_bus.reset();
    }

    // The desktop session's bus, private to the test: the manager is started in it.
    wxString StartSessionBus()
    {
        m_bus = std::make_unique<zarnu::test::PrivateSessionBus>();
        return m_bus->Address();
    }

    // The value of one variable in a running process's environment; empty when unset.
    static std::string EnvironmentOf(int pid, const std::string& name)
    {
        std::ifstream file("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
        const std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        const std::string prefix = name + "=";
        for (size_t at = 0; at < all.size();) {
            const size_t end = all.find('\0', at);
            const std::string entry = all.substr(at, end == std::string::npos ? std::string::npos : end - at);
            if (entry.rfind(prefix, 0) == 0)
                return entry.substr(prefix.size());
            if (end == std::string::npos)
                break;
            at = end + 1;
        }
        return std::string();
    }

    std::unique_ptr<zarnu::test::PrivateSessionBus> m_bus;

    wxString m_installed;
    wxString m_old;
};

TEST_F(SelfUpdateLoopTest, OfferUpdateHandOverAndTheNewVersionContinues)
{
    const wxString next = StageDir() + "/demo-release" + kManagerPackagePath;
    ASSERT_TRUE(wxFileName::FileExists(next)) << "the newer manager is built into the stage";

    // The installation inside the root; an outside tool left one operation to replay.
    InstalledManager installation;
    ASSERT_NO_FATAL_FAILURE(InstallManagerInRoot(installation));
    const wxString folder = installation.folder;
    m_installed = installation.executable;
    m_old = m_installed;
    ASSERT_TRUE(WriteTextFile(GetSelfUpdateStateFilePath(), "HFT:1\n"));

    // The release service, and the cloud connector service running as it does on a machine
    // once installed.
    ManagerServices services;
    ASSERT_TRUE(services.IsRunning());
    const ReleaseService& service = services.service;

    // Started in a desktop session: the bus its notifications go to.
    const wxString bus = StartSessionBus();
    ASSERT_FALSE(bus.empty());

    // Detached, as a user's start: nothing of it waits on a pipe to the test.
    CheckAsker asker;
    const int oldPid = platform::StartDetachedProcessArgs({m_installed}, folder);
    ASSERT_GT(oldPid, 0);

    // The offer: "Update" is its only primary button. A check asked for while the
    // dependencies are still being installed waits; the job-management client's signal
    // file asks again, as often as needed.
    wxRect button;
    const bool offered = RunEventLoopUntil(
        [&] {
            asker.AskForACheck();
            return FindPrimaryButton(button);
        },
        90000);
    MaybeScreenshot("self-update-offer");
    ASSERT_TRUE(offered) << "the manager's offer; last box " << button.x << "," << button.y << " " << button.width
                         << "x" << button.height;
    wxUIActionSimulator input;
    const wxPoint centre(button.x + button.width / 2, button.y + button.height / 2);
    ASSERT_TRUE(RunEventLoopUntil(
        [&] {
            input.MouseMove(centre);
            return wxGetMousePosition() == centre;
        },
        10000));
    input.MouseClick();

    // "Updating will close all running Zarnu applications." takes Enter (OK) until the
    // package is asked for: twice a second, so that the keys do not pile up in the window.
    auto lastEnter = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    ASSERT_TRUE(RunEventLoopUntil(
        [&] {
            if (!service.Requests(kManagerPackagePath).empty())
                return true;
            const auto now = std::chrono::steady_clock::now();
            if (now - lastEnter >= std::chrono::milliseconds(500)) {
                lastEnter = now;
                input.Char(WXK_RETURN);
            }
            return false;
        },
        60000))
        << "the manager package was never asked for";

    // The old process ends; the helper replaces the executable and starts the new one.
    ASSERT_TRUE(RunEventLoopUntil([&] { return !platform::IsProcessRunning(oldPid); }, 60000));
    ASSERT_TRUE(RunEventLoopUntil(
        [&] {
            for (const std::string& step : platform::ReadJournal("jiv_update_helper"))
                if (step.rfind("started\t", 0) == 0)
                    return true;
            return false;
        },
        60000));
    const std::vector<std::string> steps = platform::ReadJournal("jiv_update_helper");
    EXPECT_EQ(steps.back(), "started\t" + std::string(m_installed.utf8_str()) + "\t-selfupdate -oldvyx 7.2.0.13");
    EXPECT_EQ(ReadTextFile(m_installed), ReadTextFile(next));

    // The new version registers itself and replays the pending operation after its check.
    ASSERT_TRUE(RunEventLoopUntil(
        [&] {
            wxString version;
            return ReadRegistryText(GetHKLMRegistryPath(wxS("Brennholt\\Zarnu Software Manager")), wxS("version"),
                                    version) &&
                   version == "7.3.0.1";
        },
        30000));
    // The new version, started by the helper, is still in the desktop session: it has the
    // session's bus, so its notifications reach the desktop.
    int newPid = 0;
    for (const platform::ProcessEntry& process : platform::ListProcesses())
        if (process.executable == m_installed && process.pid != oldPid)
            newPid = process.pid;
    ASSERT_GT(newPid, 0) << "the new version runs";
    EXPECT_EQ(EnvironmentOf(newPid, "DBUS_SESSION_BUS_ADDRESS"), std::string(bus.utf8_str()));
    EXPECT_FALSE(EnvironmentOf(newPid, "DISPLAY").empty());

    ASSERT_TRUE(RunEventLoopUntil(
        [&] {
            asker.AskForACheck();
            return !service.Requests(kHotFolderPackagePath).empty();
        },
        120000))
        << "the pending operation was not replayed";
    EXPECT_FALSE(wxFileName::FileExists(GetSelfUpdateStateFilePath()));
    EXPECT_EQ(GetUpdatePreference(wxS("su_jivqorm")), "0");
    MaybeScreenshot("self-update-continued");
}

}  // namespace
