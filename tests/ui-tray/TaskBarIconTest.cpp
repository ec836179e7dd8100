// The tray icon in the notification area of the test display (a real tray host): its
// images per state, the animation on its timer, its menu and the exit item's state
// (modal dialog, running installation, exit begun), the commands its clicks and menu
// queue to the application object, the events it passes on to the application object,
// and its balloons in the platform journal.
#include <gtest/gtest.h>

#include <chrono>

#include <json/json.h>

#include <csignal>
#include <dlfcn.h>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include <wx/app.h>
#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/menu.h>
#include <wx/stopwatch.h>
#include <wx/msgdlg.h>
#include <wx/testing.h>
#include <wx/timer.h>
#include <wx/uiaction.h>
#include <wx/utils.h>

#include "DesktopNotification.h"
#include "NotificationService.h"
#include "Product.h"
#include "TestPaths.h"
#include "TestRoot.h"
#include "TrayIconImages.h"
#include "UIConstants.h"
#include "UIHelpers.h"
#include "WEJIds.h"
#include "WEJPackageInstaller.h"
#include "WEJTaskBarIcon.h"
#include "WEJUpdateChecker.h"
#include "PrivateSessionBus.h"
#include "WindowTestSupport.h"
#include "platform/Journal.h"
#include "platform/Process.h"
#include "platform/Registry.h"

using zarnu::test::EnsureTrayHost;
using zarnu::test::Root;
using zarnu::test::RunEventLoopFor;
using zarnu::test::RunEventLoopUntil;
using zarnu::test::WriteTextFile;

namespace {

// What reached the application object.
struct AppEvent {
    wxEventType type;
    int id;
    int intValue;
    long extraLong;
    wxString text;
    wxObject* object;
    bool hasResult;
    size_t products;
};

// Stands in for the application object's table: records every event of the kinds the
// icon posts or passes on, as the application receives it.
class AppRecorder {
public:
    AppRecorder()
    {
        wxTheApp->Bind(wxEVT_MENU, &AppRecorder::OnCommand, this);
        wxTheApp->Bind(wxEVT_BUTTON, &AppRecorder::OnCommand, this);
        wxTheApp->Bind(wxEVT_THREAD, &AppRecorder::OnThread, this);
    }
    ~AppRecorder()
    {
        wxTheApp->Unbind(wxEVT_MENU, &AppRecorder::OnCommand, this);
        wxTheApp->Unbind(wxEVT_BUTTON, &AppRecorder::OnCommand, this);
        wxTheApp->Unbind(wxEVT_THREAD, &AppRecorder::OnThread, this);
    }
    std::vector<AppEvent> events;

private:
    void OnCommand(wxCommandEvent& e)
    {
        events.push_back(
            {e.GetEventType(), e.GetId(), e.GetInt(), e.GetExtraLong(), e.GetString(), e.GetEventObject(), false, 0});
    }
    void OnThread(wxThreadEvent& e)
    {
        AppEvent seen{e.GetEventType(), e.GetId(),          e.GetInt(), e.GetExtraLong(),
                      e.GetString(),    e.GetEventObject(), false,      0};
        // The update checker's payload travels with the event.
        if (e.GetId() == ID_UPDATE_CHECK_COMPLETED) {
            const UpdateCheckResult result = TakeUpdateCheckResult(e);
            seen.hasResult = true;
            seen.products = result.GetProducts().size();
        }
        events.push_back(seen);
    }
};

class TaskBarIconTest : public ::testing::Test {
protected:
    void SetUp() override { EnsureTrayHost(); }
    void TearDown() override { SetModalDialogShown(false); }

    // The three items of the right-click menu as the library would show it.
    struct MenuFacts {
        bool shown = false;
        size_t count = 0;
        int firstId = 0, lastId = 0;
        wxString firstLabel, lastLabel;
        bool separatorBetween = false;
        bool openEnabled = false, exitEnabled = false;
    };
    static MenuFacts ReadMenu(WEJTaskBarIcon& icon)
    {
        MenuFacts facts;
        wxMenu* menu = icon.CreatePopupMenu();
        if (!menu)
            return facts;
        facts.shown = true;
        const wxMenuItemList& items = menu->GetMenuItems();
        facts.count = items.size();
        if (facts.count == 3) {
            facts.firstId = items[0]->GetId();
            facts.firstLabel = items[0]->GetItemLabelText();
            facts.separatorBetween = items[1]->IsSeparator();
            facts.lastId = items[2]->GetId();
            facts.lastLabel = items[2]->GetItemLabelText();
            facts.openEnabled = items[0]->IsEnabled();
            facts.exitEnabled = items[2]->IsEnabled();
        }
        delete menu;  // as the library does after showing it
        return facts;
    }

    static void Tick(WEJTaskBarIcon& icon)
    {
        ASSERT_NE(icon.GetAnimationTimer(), nullptr);
        wxTimerEvent tick(*icon.GetAnimationTimer());
        icon.ProcessEvent(tick);
    }
};

// ---- images ---------------------------------------------------------------------------

TEST_F(TaskBarIconTest, SixDistinctImagesOf16PixelsWithAlpha)
{
    std::vector<TrayImageBytes> images = {{kTrayImageNormal, kTrayImageNormalSize},
                                          {kTrayImageUpdates, kTrayImageUpdatesSize}};
    for (int i = 0; i < kTrayAnimationFrameCount; ++i)
        images.push_back(GetTrayAnimationFrame(i));
    EXPECT_EQ(GetTrayAnimationFrame(4).bytes, nullptr);

    std::set<std::string> pixels;
    for (const TrayImageBytes& image : images) {
        ASSERT_NE(image.bytes, nullptr);
        const wxBitmap bitmap = BitmapFromMemory(image.bytes, image.size);
        ASSERT_TRUE(bitmap.IsOk());
        const wxImage decoded = bitmap.ConvertToImage();
        EXPECT_EQ(decoded.GetSize(), wxSize(16, 16));
        ASSERT_TRUE(decoded.HasAlpha());
        // Round images: the corners are transparent, the centre is not.
        EXPECT_EQ(decoded.GetAlpha(0, 0), 0);
        EXPECT_EQ(decoded.GetAlpha(8, 8), 255);
        pixels.insert(std::string(reinterpret_cast<const char*>(decoded.GetData()), 16 * 16 * 3) +
                      std::string(reinterpret_cast<const char*>(decoded.GetAlpha()), 16 * 16));
    }
    EXPECT_EQ(pixels.size(), 6u);  // no two images alike
}

// ---- states ---------------------------------------------------------------------------

TEST_F(TaskBarIconTest, StartsInTheNotificationAreaWithTheNormalImage)
{
    ASSERT_TRUE(wxTaskBarIcon::IsAvailable()) << "no tray host on the display";
    WEJTaskBarIcon icon;
    EXPECT_TRUE(icon.IsIconInstalled());
    EXPECT_EQ(icon.GetState(), 0);
    EXPECT_EQ(icon.GetShownImage(), WEJTaskBarIcon::IMAGE_NORMAL);
    EXPECT_EQ(icon.GetShownTooltip(), "Zarnu Software Manager");
    EXPECT_FALSE(icon.IsAnimating());
    EXPECT_EQ(icon.GetFrameIndex(), 0);
    EXPECT_FALSE(icon.IsExiting());
    EXPECT_EQ(icon.GetAnimationTimer(), nullptr);

    RunEventLoopFor(200);  // let the host embed it
    EXPECT_TRUE(icon.RemoveIcon());
    EXPECT_FALSE(icon.IsIconInstalled());
}

TEST_F(TaskBarIconTest, ImageAndStateFollowTheWindowsCalls)
{
    WEJTaskBarIcon icon;
    struct Step {
        const char* call;
        int state;
        int image;
    };
    // A check starts (-1, image kept), ends with updates, the next check ends clean.
    const Step steps[] = {
        {"checking", -1, WEJTaskBarIcon::IMAGE_NORMAL},  {"updates", 1, WEJTaskBarIcon::IMAGE_UPDATES},
        {"checking", -1, WEJTaskBarIcon::IMAGE_UPDATES}, {"normal", 0, WEJTaskBarIcon::IMAGE_NORMAL},
        {"updates", 1, WEJTaskBarIcon::IMAGE_UPDATES},   {"updates", 1, WEJTaskBarIcon::IMAGE_UPDATES},
    };
    for (const Step& step : steps) {
        const std::string call = step.call;
        if (call == "checking")
            icon.SetState(-1);
        else if (call == "updates")
            icon.SetUpdatesIcon();
        else
            icon.SetNormalIcon();
        EXPECT_EQ(icon.GetState(), step.state) << call;
        EXPECT_EQ(icon.GetShownImage(), step.image) << call;
        EXPECT_EQ(icon.GetShownTooltip(), kProductName) << call;
        EXPECT_TRUE(icon.IsIconInstalled()) << call;
    }
}

// ---- animation ------------------------------------------------------------------------

TEST_F(TaskBarIconTest, AnimationTimerCyclesTheFourFramesUntilAnImageIsSet)
{
    WEJTaskBarIcon icon;
    icon.SetUpdatesIcon();
    icon.StartAnimation();
    wxTimer* timer = icon.GetAnimationTimer();
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->GetId(), ID_TRAY_ANIMATION_TIMER);
    EXPECT_EQ(timer->GetOwner(), &icon);
    EXPECT_TRUE(timer->IsRunning());
    EXPECT_EQ(timer->GetInterval(), 300);
    EXPECT_FALSE(timer->IsOneShot());
    EXPECT_TRUE(icon.IsAnimating());
    EXPECT_EQ(icon.GetState(), 1);  // the animation leaves the state alone
    // The image stays until the first tick.
    EXPECT_EQ(icon.GetShownImage(), WEJTaskBarIcon::IMAGE_UPDATES);

    std::vector<int> shown;
    for (int i = 0; i < 6; ++i) {
        Tick(icon);
        shown.push_back(icon.GetShownImage());
        EXPECT_EQ(icon.GetShownTooltip(), kProductName);
    }
    EXPECT_EQ(shown, (std::vector<int>{0, 1, 2, 3, 0, 1}));

    // An image ends the animation and stops the timer; the frame index is kept.
    icon.SetNormalIcon();
    EXPECT_FALSE(icon.IsAnimating());
    EXPECT_FALSE(timer->IsRunning());
    EXPECT_EQ(icon.GetShownImage(), WEJTaskBarIcon::IMAGE_NORMAL);
    EXPECT_EQ(icon.GetState(), 0);
    EXPECT_EQ(icon.GetFrameIndex(), 2);

    // A tick that was already on its way changes nothing but the index.
    Tick(icon);
    EXPECT_EQ(icon.GetShownImage(), WEJTaskBarIcon::IMAGE_NORMAL);
    EXPECT_EQ(icon.GetFrameIndex(), 3);

    // The next animation reuses the timer and goes on from the current frame.
    icon.StartAnimation();
    EXPECT_EQ(icon.GetAnimationTimer(), timer);
    EXPECT_TRUE(timer->IsRunning());
    Tick(icon);
    Tick(icon);
    EXPECT_EQ(icon.GetShownImage(), 0);  // frame 3, then 0
    EXPECT_EQ(icon.GetFrameIndex(), 1);

    // A second start while running keeps the frame as well.
    icon.StartAnimation();
    Tick(icon);
    EXPECT_EQ(icon.GetShownImage(), 1);

    icon.SetUpdatesIcon();
    EXPECT_EQ(icon.GetShownImage(), WEJTaskBarIcon::IMAGE_UPDATES);
    EXPECT_FALSE(timer->IsRunning());
}

TEST_F(TaskBarIconTest, FramesAdvanceOnTheRunningTimer)
{
    WEJTaskBarIcon icon;
    icon.StartAnimation();
    std::vector<int> shown;
    ASSERT_TRUE(RunEventLoopUntil(
        [&] {
            if (shown.empty() || shown.back() != icon.GetShownImage())
                shown.push_back(icon.GetShownImage());
            return shown.size() >= 6;
        },
        10000));
    EXPECT_EQ(shown, (std::vector<int>{WEJTaskBarIcon::IMAGE_NORMAL, 0, 1, 2, 3, 0}));
    icon.SetNormalIcon();
    const int index = icon.GetFrameIndex();
    RunEventLoopFor(700);
    EXPECT_EQ(icon.GetFrameIndex(), index);  // the timer is stopped
    EXPECT_EQ(icon.GetShownImage(), WEJTaskBarIcon::IMAGE_NORMAL);
}

// ---- menu -----------------------------------------------------------------------------

TEST_F(TaskBarIconTest, TheFramesAreDecodedWhenAnAnimationFirstStartsAndGoWithTheLastIcon)
{
    {
        WEJTaskBarIcon icon;
        // The start shows only the normal image: no frame is decoded for it.
        EXPECT_FALSE(WEJTaskBarIcon::AreAnimationFramesDecoded());
        {
            WEJTaskBarIcon other;
            other.StartAnimation();
            EXPECT_TRUE(WEJTaskBarIcon::AreAnimationFramesDecoded());
        }
        // Shared: the icon still alive animates with the frames the other one decoded.
        EXPECT_TRUE(WEJTaskBarIcon::AreAnimationFramesDecoded());
        icon.StartAnimation();
        Tick(icon);
        EXPECT_EQ(icon.GetShownImage(), 0);
        icon.SetNormalIcon();
    }
    EXPECT_FALSE(WEJTaskBarIcon::AreAnimationFramesDecoded());
}

TEST_F(TaskBarIconTest, MenuOffersOpenAndExit)
{
    WEJTaskBarIcon icon;
    const MenuFacts menu = ReadMenu(icon);
    ASSERT_TRUE(menu.shown);
    ASSERT_EQ(menu.count, 3u);
    EXPECT_EQ(menu.firstId, ID_SHOW_MAIN_WINDOW);
    EXPECT_EQ(menu.firstLabel, "Open Zarnu Software Manager");
    EXPECT_TRUE(menu.separatorBetween);
    EXPECT_EQ(menu.lastId, ID_EXIT_APPLICATION);
    EXPECT_EQ(menu.lastLabel, "Exit");
    EXPECT_TRUE(menu.openEnabled);
    EXPECT_TRUE(menu.exitEnabled);

    // The modal flag greys Exit only while it is set.
    SetModalDialogShown(true);
    EXPECT_FALSE(ReadMenu(icon).exitEnabled);
    EXPECT_TRUE(ReadMenu(icon).openEnabled);
    SetModalDialogShown(false);
    EXPECT_TRUE(ReadMenu(icon).exitEnabled);
}

// What the menu looked like while the program's message box was open.
class ExpectBoxAndReadMenu : public wxExpectModalBase<wxMessageDialog, ExpectBoxAndReadMenu> {
public:
    ExpectBoxAndReadMenu(WEJTaskBarIcon& icon, bool& invoked, bool& exitEnabled, bool& openEnabled)
        : m_icon(&icon), m_invoked(&invoked), m_exitEnabled(&exitEnabled), m_openEnabled(&openEnabled)
    {
    }

protected:
    int OnInvoked(wxMessageDialog* /*dialog*/) const override
    {
        *m_invoked = true;
        wxMenu* menu = m_icon->CreatePopupMenu();
        if (menu) {
            *m_exitEnabled = menu->IsEnabled(ID_EXIT_APPLICATION);
            *m_openEnabled = menu->IsEnabled(ID_SHOW_MAIN_WINDOW);
            delete menu;
        }
        return wxID_OK;
    }

private:
    WEJTaskBarIcon* m_icon;
    bool* m_invoked;
    bool* m_exitEnabled;
    bool* m_openEnabled;
};

TEST_F(TaskBarIconTest, ExitIsGreyedWhileTheProgramsMessageBoxIsOpen)
{
    WEJTaskBarIcon icon;
    bool invoked = false, exitEnabled = true, openEnabled = false;
    wxTEST_DIALOG(ShowMessageBoxModal("Question", kProductName, wxOK, nullptr),
                  ExpectBoxAndReadMenu(icon, invoked, exitEnabled, openEnabled));
    EXPECT_TRUE(invoked);
    EXPECT_FALSE(exitEnabled);
    EXPECT_TRUE(openEnabled);
    EXPECT_TRUE(ReadMenu(icon).exitEnabled);  // the box is closed again
}

// A real installer thread works through an uninstall whose uninstaller hangs (it waits for
// a release file that never comes, unless the case gives it): Exit stays open meanwhile
// (the exit asks whether to stop the installation), and each way out ends the uninstaller
// within a bound: its release, the step limit, or stopping the installation.
TEST_F(TaskBarIconTest, ExitStaysOpenAndAHangingInstallerEndsWithinABound)
{
    enum class WayOut { Release, StepLimit, Stop };
    const struct {
        const char* name;
        WayOut wayOut;
        bool uninstalled;
    } cases[] = {
        {"released", WayOut::Release, true},
        {"over the step limit", WayOut::StepLimit, false},
        {"installation stopped", WayOut::Stop, false},
    };
    const wxString packages = wxS("HKEY_LOCAL_MACHINE\\SOFTWARE\\JIV\\Package\\");
    // Another installed package, so that the end of the queue leaves the manager alone.
    ASSERT_TRUE(platform::RegKey(packages + "OtherTool").Create());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const wxString started = Root() + "/uninstaller-started-" + c.name;
        const wxString release = Root() + "/uninstaller-release-" + c.name;
        const wxString uninstaller = Root() + "/uninstall.exe";
        ASSERT_TRUE(WriteTextFile(uninstaller, "#!/bin/sh\ntouch '" + std::string(started.utf8_str()) +
                                                   "'\nwhile [ ! -e '" + std::string(release.utf8_str()) +
                                                   "' ]; do sleep 0.05; done\n"));
        platform::RegKey key(packages + "SlowTool");
        ASSERT_TRUE(key.Create());
        ASSERT_TRUE(key.SetValue("uninstallstring", "\"" + uninstaller + "\""));

        ProductList products(1);
        products[0].SetPackageId(6200);
        products[0].SetShortName("SLT");
        products[0].SetName("Slow tool");
        products[0].SetModuleRegistryPath("SlowTool");
        PendingOperationQueue queue;
        PackageEventData operation;
        operation.packageId = 6200;
        operation.operation = OPERATION_UNINSTALL;
        queue.push_back(operation);

        PackageInstaller::SetStepLimitForTesting(c.wayOut == WayOut::StepLimit ? 1500 : 0);
        WEJTaskBarIcon icon;
        EXPECT_TRUE(ReadMenu(icon).exitEnabled);
        PackageInstaller installer(nullptr, &products, &queue, PackageEventData(), wxTHREAD_JOINABLE);
        ASSERT_EQ(installer.Create(), wxTHREAD_NO_ERROR);
        ASSERT_EQ(installer.Run(), wxTHREAD_NO_ERROR);
        const bool running = RunEventLoopUntil([&] { return wxFileExists(started); }, 20000);
        EXPECT_TRUE(running);
        if (running) {
            EXPECT_EQ(PackageInstaller::IsInstallationInProgress(), 1);
            const MenuFacts menu = ReadMenu(icon);
            EXPECT_TRUE(menu.shown);
            EXPECT_TRUE(menu.exitEnabled) << "an installation does not grey the way out";
            EXPECT_TRUE(menu.openEnabled);
        }
        const auto wayOut = std::chrono::steady_clock::now();
        if (c.wayOut == WayOut::Release)
            ASSERT_TRUE(WriteTextFile(release, ""));
        else if (c.wayOut == WayOut::Stop)
            PackageInstaller::StopInstallation();
        // Generous bounds for a loaded machine: the limit, the grace, the queue's end.
        EXPECT_TRUE(RunEventLoopUntil([&] { return PackageInstaller::IsInstallationInProgress() == 0; }, 15000));
        if (c.wayOut == WayOut::Stop) {
            EXPECT_LT(std::chrono::steady_clock::now() - wayOut, std::chrono::seconds(5));
        }
        installer.Wait();
        EXPECT_TRUE(ReadMenu(icon).exitEnabled);
        EXPECT_EQ(platform::RegKey(packages + "SlowTool").Exists(), !c.uninstalled);
        ASSERT_TRUE(WriteTextFile(release, ""));  // no uninstaller is left waiting
    }
    PackageInstaller::SetStepLimitForTesting(0);
}

TEST_F(TaskBarIconTest, NoMenuAndNoLeftClickOnceTheExitHasBegun)
{
    AppRecorder app;
    WEJTaskBarIcon icon;
    icon.DisableMenu();
    EXPECT_TRUE(icon.IsExiting());
    EXPECT_FALSE(ReadMenu(icon).shown);
    // The library's right click finds no menu and shows nothing (a shown menu would
    // block here until closed).
    wxTaskBarIconEvent right(wxEVT_TASKBAR_CLICK, &icon);
    icon.ProcessEvent(right);
    wxTaskBarIconEvent left(wxEVT_TASKBAR_LEFT_DOWN, &icon);
    icon.ProcessEvent(left);
    wxTaskBarIconEvent balloon(wxEVT_TASKBAR_BALLOON_CLICK, &icon);
    icon.ProcessEvent(balloon);
    RunEventLoopFor(100);
    EXPECT_TRUE(app.events.empty());
    icon.DisableMenu();
    EXPECT_TRUE(icon.IsExiting());
}

// A right click on the icon as the library delivers it: the real menu pops up (in a
// nested loop) and is answered from the keyboard. Up reaches the last item that can be
// chosen: Exit, unless it is greyed.
TEST_F(TaskBarIconTest, RightClickShowsTheMenuAndTheChosenItemReachesTheApplication)
{
    struct Case {
        int key;
        bool modal;
        int posted;
    };
    const Case cases[] = {
        {WXK_DOWN, false, ID_SHOW_MAIN_WINDOW},
        {WXK_UP, false, ID_EXIT_APPLICATION},
        {WXK_UP, true, ID_SHOW_MAIN_WINDOW},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "key " << c.key << (c.modal ? " with a modal dialog" : ""));
        AppRecorder app;
        WEJTaskBarIcon icon;
        SetModalDialogShown(c.modal);
        RunEventLoopFor(100);
        wxTimer keys;
        int ticks = 0;
        keys.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            wxUIActionSimulator keyboard;
            if (++ticks == 1) {
                keyboard.Char(c.key);
                keyboard.Char(WXK_RETURN);
            } else {
                keyboard.Char(WXK_ESCAPE);  // the menu is still up: close it
            }
        });
        keys.Start(300);
        wxTaskBarIconEvent right(wxEVT_TASKBAR_CLICK, &icon);
        icon.ProcessEvent(right);  // returns when the menu has closed
        keys.Stop();
        EXPECT_EQ(ticks, 1);  // the chosen item closed it
        ASSERT_TRUE(RunEventLoopUntil([&] { return !app.events.empty(); }, 2000));
        RunEventLoopFor(50);
        ASSERT_EQ(app.events.size(), 1u);
        EXPECT_EQ(app.events[0].type, wxEVT_MENU);
        EXPECT_EQ(app.events[0].id, c.posted);
        SetModalDialogShown(false);
    }
}

// The menu the window opens for the keyboard (Shift+F10) starts on its first item, which a
// screen reader then reads: Return alone chooses "Open", one Down goes on to "Exit". The keys
// go once the menu is up (it holds the toolkit's grab).
TEST_F(TaskBarIconTest, TheKeyboardsMenuOpensOnItsFirstItem)
{
    using GrabGetCurrent = void* (*)();
    static const auto grabGetCurrent = reinterpret_cast<GrabGetCurrent>(dlsym(RTLD_DEFAULT, "gtk_grab_get_current"));
    ASSERT_NE(grabGetCurrent, nullptr);
    struct Case {
        std::vector<int> keys;
        int posted;
    };
    const Case cases[] = {
        {{WXK_RETURN}, ID_SHOW_MAIN_WINDOW},
        {{WXK_DOWN, WXK_RETURN}, ID_EXIT_APPLICATION},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.keys.size() << " keys");
        AppRecorder app;
        WEJTaskBarIcon icon;
        wxTimer keys;
        bool sent = false, escaped = false;
        wxStopWatch sinceSent;
        keys.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            wxUIActionSimulator keyboard;
            if (!sent && grabGetCurrent()) {
                for (int key : c.keys)
                    keyboard.Char(key);
                sent = true;
                sinceSent.Start();
            } else if (sent && !escaped && sinceSent.Time() > 20000) {
                keyboard.Char(WXK_ESCAPE);  // the keys chose nothing: close it
                escaped = true;
            }
        });
        keys.Start(50);
        EXPECT_TRUE(icon.ShowMenuForKeyboard());  // returns when the menu has closed
        keys.Stop();
        EXPECT_TRUE(sent);
        EXPECT_FALSE(escaped) << "the keys chose no item";
        ASSERT_TRUE(RunEventLoopUntil([&] { return !app.events.empty(); }, 10000));
        ASSERT_TRUE(zarnu::test::ProcessQueuedEvents());
        ASSERT_EQ(app.events.size(), 1u);
        EXPECT_EQ(app.events[0].type, wxEVT_MENU);
        EXPECT_EQ(app.events[0].id, c.posted);
    }
}

// ---- commands to the application object --------------------------------------------------

TEST_F(TaskBarIconTest, ClicksAndMenuCommandsQueueFreshCommandsToTheApplication)
{
    struct Case {
        const char* what;
        bool exiting;
        int posted;  // id the application receives, 0 for none
    };
    const Case cases[] = {
        {"left", false, ID_SHOW_MAIN_WINDOW},
        {"balloon", false, ID_SHOW_MAIN_WINDOW},
        {"open", false, ID_SHOW_MAIN_WINDOW},
        {"exit", false, ID_EXIT_APPLICATION},
        {"left", true, 0},
        {"balloon", true, 0},
        // A menu opened before the exit began still works.
        {"open", true, ID_SHOW_MAIN_WINDOW},
        {"exit", true, ID_EXIT_APPLICATION},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + (c.exiting ? " while exiting" : ""));
        AppRecorder app;
        WEJTaskBarIcon icon;
        if (c.exiting)
            icon.DisableMenu();
        const std::string what = c.what;
        if (what == "left" || what == "balloon") {
            wxTaskBarIconEvent click(what == "left" ? wxEVT_TASKBAR_LEFT_DOWN : wxEVT_TASKBAR_BALLOON_CLICK, &icon);
            EXPECT_TRUE(icon.ProcessEvent(click));
        } else {
            wxCommandEvent command(wxEVT_MENU, what == "open" ? ID_SHOW_MAIN_WINDOW : ID_EXIT_APPLICATION);
            command.SetExtraLong(77);
            command.SetString("from the menu");
            EXPECT_TRUE(icon.ProcessEvent(command));
        }
        // Queued: nothing arrives while the icon's handler runs.
        EXPECT_TRUE(app.events.empty());
        RunEventLoopFor(100);
        if (c.posted == 0) {
            EXPECT_TRUE(app.events.empty());
            continue;
        }
        ASSERT_EQ(app.events.size(), 1u);
        const AppEvent& e = app.events[0];
        EXPECT_EQ(e.type, wxEVT_MENU);
        EXPECT_EQ(e.id, c.posted);
        // A new event without data, not the one the icon received.
        EXPECT_EQ(e.extraLong, 0);
        EXPECT_EQ(e.intValue, 0);
        EXPECT_EQ(e.text, wxString());
        EXPECT_EQ(e.object, nullptr);
    }
}

// The window's exit command goes through the icon: the application gets one fresh exit.
TEST_F(TaskBarIconTest, ExitPostedToTheIconReachesTheApplicationOnce)
{
    AppRecorder app;
    WEJTaskBarIcon icon;
    wxQueueEvent(&icon, new wxCommandEvent(wxEVT_MENU, ID_EXIT_APPLICATION));
    ASSERT_TRUE(RunEventLoopUntil([&] { return !app.events.empty(); }, 5000));
    RunEventLoopFor(100);
    ASSERT_EQ(app.events.size(), 1u);
    EXPECT_EQ(app.events[0].id, ID_EXIT_APPLICATION);
    EXPECT_EQ(app.events[0].type, wxEVT_MENU);
}

// ---- events passed on to the application object --------------------------------------------

TEST_F(TaskBarIconTest, OtherEventsPostedToTheIconReachTheApplicationUnchanged)
{
    AppRecorder app;
    WEJTaskBarIcon icon;

    // The update checker posts from its worker thread, with its result as the payload.
    std::thread checker([&icon] {
        UpdateCheckResult result;
        result.AddProduct(Product());
        result.AddProduct(Product());
        auto* done = new wxThreadEvent(wxEVT_THREAD, ID_UPDATE_CHECK_COMPLETED);
        done->SetExtraLong(-2);
        SetUpdateCheckResultPayload(*done, std::move(result));
        wxQueueEvent(&icon, done);
    });
    checker.join();
    // The ipc watcher's signal, the window's restart, the web view's session end.
    auto* signal = new wxCommandEvent(wxEVT_BUTTON, ID_IPC_SIGNAL_RECEIVED);
    signal->SetExtraLong(2);
    wxQueueEvent(&icon, signal);
    wxQueueEvent(&icon, new wxCommandEvent(wxEVT_MENU, ID_EXIT_AND_RESTART));
    auto* session = new wxCommandEvent(wxEVT_BUTTON, ID_WEB_SESSION_ENDED);
    session->SetString("https://cloud.example/?target=vyx&cmd=close");
    wxQueueEvent(&icon, session);

    ASSERT_TRUE(RunEventLoopUntil([&] { return app.events.size() >= 4; }, 5000));
    RunEventLoopFor(100);
    ASSERT_EQ(app.events.size(), 4u);

    EXPECT_EQ(app.events[0].type, wxEVT_THREAD);
    EXPECT_EQ(app.events[0].id, ID_UPDATE_CHECK_COMPLETED);
    EXPECT_EQ(app.events[0].extraLong, -2);
    EXPECT_TRUE(app.events[0].hasResult);
    EXPECT_EQ(app.events[0].products, 2u);

    EXPECT_EQ(app.events[1].type, wxEVT_BUTTON);
    EXPECT_EQ(app.events[1].id, ID_IPC_SIGNAL_RECEIVED);
    EXPECT_EQ(app.events[1].extraLong, 2);

    // Restart stays a restart: the icon does not turn it into its own exit command.
    EXPECT_EQ(app.events[2].type, wxEVT_MENU);
    EXPECT_EQ(app.events[2].id, ID_EXIT_AND_RESTART);

    EXPECT_EQ(app.events[3].id, ID_WEB_SESSION_ENDED);
    EXPECT_EQ(app.events[3].text, "https://cloud.example/?target=vyx&cmd=close");

    // The icon's own events stay with it.
    EXPECT_TRUE(icon.GetFrameIndex() == 0 && !icon.IsAnimating());
}

// ---- balloons -------------------------------------------------------------------------

TEST_F(TaskBarIconTest, BalloonsAreJournalled)
{
    WEJTaskBarIcon icon;
    icon.ShowNotification(_("New updates are available."), _("Click here for more details."));
    icon.ShowNotification(wxString::FromUTF8("Verbindung zum Server getrennt \xE2\x80\x93 \xC3\xBC"),
                          "Line one\nline two");
    const std::vector<std::string> balloons = platform::ReadJournal("balloon");
    ASSERT_EQ(balloons.size(), 2u);

    struct Expected {
        std::string title, text;
    };
    const Expected expected[] = {
        {"New updates are available.", "Click here for more details."},
        {"Verbindung zum Server getrennt \xE2\x80\x93 \xC3\xBC", "Line one\nline two"},
    };
    for (size_t i = 0; i < balloons.size(); ++i) {
        Json::Value balloon;
        Json::CharReaderBuilder reader;
        std::string errors;
        std::istringstream in(balloons[i]);
        ASSERT_TRUE(Json::parseFromStream(reader, in, &balloon, &errors)) << balloons[i];
        EXPECT_EQ(balloon["title"].asString(), expected[i].title);
        EXPECT_EQ(balloon["text"].asString(), expected[i].text);
        EXPECT_EQ(balloon["timeout_ms"].asInt(), 20000);
        EXPECT_EQ(balloon["icon"].asString(), "information");
        EXPECT_FALSE(balloon["shown"].asBool()) << "no session bus here: no notification service";
    }
    // The image is not touched by a balloon.
    EXPECT_EQ(icon.GetShownImage(), WEJTaskBarIcon::IMAGE_NORMAL);
}

// A session bus without a notification service: the balloon is journalled as not shown,
// at once, and nothing opens a message box. (A machine whose bus can start a notification
// service shows it, and the journal says so.)
TEST_F(TaskBarIconTest, BalloonWithoutANotificationServiceIsOnlyJournalled)
{
    auto bus = std::make_unique<zarnu::test::PrivateSessionBus>();
    ASSERT_TRUE(bus->IsRunning());
    bool serviceInstalled = false;
    wxArrayString services;
    if (wxDirExists("/usr/share/dbus-1/services"))
        wxDir::GetAllFiles("/usr/share/dbus-1/services", &services, "*.service", wxDIR_FILES);
    for (const wxString& file : services) {
        if (zarnu::test::ReadTextFile(file).find("Name=org.freedesktop.Notifications") != std::string::npos)
            serviceInstalled = true;
    }

    WEJTaskBarIcon icon;
    const wxLongLong started = wxGetLocalTimeMillis();
    icon.ShowNotification(_("New updates are available."), _("Click here for more details."));
    EXPECT_LT((wxGetLocalTimeMillis() - started).ToLong(), 10000);
    bus.reset();

    const std::vector<std::string> balloons = platform::ReadJournal("balloon");
    ASSERT_EQ(balloons.size(), 1u);
    Json::Value balloon;
    std::istringstream in(balloons[0]);
    Json::CharReaderBuilder reader;
    std::string errors;
    ASSERT_TRUE(Json::parseFromStream(reader, in, &balloon, &errors)) << balloons[0];
    EXPECT_EQ(balloon["title"].asString(), "New updates are available.");
    EXPECT_EQ(balloon["shown"].asBool(), serviceInstalled);
}

// A session bus that is broken (a socket that takes the connection and never answers, a
// socket that is gone, an address no transport reads) holds no balloon for the bus
// timeout (25 s): the balloons are journalled as not shown at once, the later ones without
// asking again, and the question's child is ended by its own limit.
TEST_F(TaskBarIconTest, ABrokenSessionBusNeverHoldsTheBalloon)
{
    // A short folder: a socket path has room for 107 bytes.
    char folder[] = "/tmp/zarnu-bus-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string silentSocket = std::string(folder) + "/silent-bus";
    const int silent = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(silent, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    ASSERT_LT(silentSocket.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, silentSocket.c_str());
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(silent, 8), 0);  // connections wait in the backlog and are never answered

    struct Case {
        const char* name;
        std::string address;
    };
    const Case cases[] = {
        {"a socket that never answers", "unix:path=" + silentSocket},
        {"no socket at the address", "unix:path=" + std::string(folder) + "/no-such-bus"},
        {"an address without a transport", "nonsense:where=nowhere"},
    };
    WEJTaskBarIcon icon;
    size_t journalled = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        notificationservice::ForgetAnswers();
        ::setenv("DBUS_SESSION_BUS_ADDRESS", c.address.c_str(), 1);
        for (int balloon = 0; balloon < 2; ++balloon) {
            const wxLongLong started = wxGetLocalTimeMillis();
            icon.ShowNotification(_("New updates are available."), _("Click here for more details."));
            EXPECT_LT((wxGetLocalTimeMillis() - started).ToLong(), 10000) << "balloon " << balloon;
        }
        const std::vector<std::string> balloons = platform::ReadJournal("balloon");
        ASSERT_EQ(balloons.size(), journalled + 2);
        for (; journalled < balloons.size(); ++journalled) {
            Json::Value balloon;
            std::istringstream in(balloons[journalled]);
            Json::CharReaderBuilder reader;
            std::string errors;
            ASSERT_TRUE(Json::parseFromStream(reader, in, &balloon, &errors)) << balloons[journalled];
            EXPECT_FALSE(balloon["shown"].asBool());
        }
    }
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    // The child that asked the silent bus does not outlive its limit.
    EXPECT_TRUE(RunEventLoopUntil([] { return platform::StartedProcesses().empty(); },
                                  static_cast<int>(notificationservice::kProbeLimitMs) + 15000));
    ::close(silent);
    ::unlink(silentSocket.c_str());
    ::rmdir(folder);
}

}  // namespace

namespace {

// A private session bus with the tests' notification service on it (which records what it
// shows and clicks like a user); both end with the fixture.
class NotificationServiceOnPrivateBus {
public:
    NotificationServiceOnPrivateBus()
    {
        record = Root() + "/notifications.jsonl";
        if (!bus.IsRunning())
            return;
        address = bus.Address();
        const std::string script(
            (zarnu::test::SourceDir() + "/tests/support/desktop/notification_service.py").utf8_str());
        const std::string file(record.utf8_str());
        const char* argv[] = {"/usr/bin/python3", script.c_str(), file.c_str(), nullptr};
        servicePid = wxExecute(const_cast<char**>(argv), wxEXEC_ASYNC | wxEXEC_MAKE_GROUP_LEADER);
        ready = servicePid > 0 && RunEventLoopUntil([this] { return Call("NameHasOwner"); }, 30000);
    }
    ~NotificationServiceOnPrivateBus()
    {
        if (servicePid > 0)
            ::kill(static_cast<pid_t>(servicePid), SIGTERM);
    }

    // The notifications the service was given, oldest first.
    std::vector<Json::Value> Shown() const
    {
        std::vector<Json::Value> shown;
        std::istringstream lines(zarnu::test::ReadTextFile(record));
        for (std::string line; std::getline(lines, line);) {
            Json::Value value;
            std::istringstream in(line);
            Json::CharReaderBuilder reader;
            std::string errors;
            if (Json::parseFromStream(reader, in, &value, &errors))
                shown.push_back(value);
        }
        return shown;
    }

    // The user clicks notification id; true when it had a default action to invoke.
    bool Click(unsigned id) const { return Call("Click", id); }

    zarnu::test::PrivateSessionBus bus;
    bool ready = false;
    wxString address, record;
    long servicePid = 0;

private:
    bool Call(const std::string& what, unsigned id = 0) const
    {
        wxString command;
        if (what == "NameHasOwner")
            command = "dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                      "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.Notifications";
        else
            command = wxString::Format("dbus-send --session --print-reply --dest=org.freedesktop.Notifications "
                                       "/org/freedesktop/Notifications org.zarnu.Test.Click uint32:%u",
                                       id);
        wxArrayString output;
        if (wxExecute(command, output, wxEXEC_SYNC | wxEXEC_NODISABLE) != 0)
            return false;
        return !output.empty() && output.Last().Contains("boolean true");
    }
};

// A balloon reaches the desktop's notification service with a default action; a click on
// it brings the window back (the application gets the show-window command), and a newer
// balloon replaces the older one instead of stacking under it.
TEST_F(TaskBarIconTest, ClickingTheNotificationBringsTheWindowBack)
{
    NotificationServiceOnPrivateBus service;
    ASSERT_TRUE(service.ready);
    notificationservice::ForgetAnswers();
    AppRecorder app;
    WEJTaskBarIcon icon;
    icon.ShowNotification(_("Update succeeded."), _("Zarnu applications are up to date."));
    ASSERT_TRUE(RunEventLoopUntil([&] { return service.Shown().size() == 1; }, 20000));
    // The service's answer (the notification's id) has arrived.
    ASSERT_TRUE(RunEventLoopUntil([&] { return desktopnotification::IsShowing(service.address); }, 20000));
    const Json::Value first = service.Shown()[0];
    EXPECT_EQ(first["app"].asString(), "Zarnu Software Manager");
    EXPECT_EQ(first["summary"].asString(), "Update succeeded.");
    EXPECT_EQ(first["body"].asString(), "Zarnu applications are up to date.");
    EXPECT_EQ(first["timeout"].asInt(), 20000);
    ASSERT_GE(first["actions"].size(), 2u);
    EXPECT_EQ(first["actions"][0].asString(), "default");
    EXPECT_FALSE(first["actions"][1].asString().empty()) << "the action has a label";

    icon.ShowNotification(_("New updates are available."), _("Click here for more details."));
    ASSERT_TRUE(RunEventLoopUntil([&] { return service.Shown().size() == 2; }, 20000));
    const Json::Value second = service.Shown()[1];
    EXPECT_EQ(second["replaces"].asUInt(), first["id"].asUInt());
    EXPECT_EQ(second["summary"].asString(), "New updates are available.");

    const std::vector<std::string> balloons = platform::ReadJournal("balloon");
    ASSERT_EQ(balloons.size(), 2u);
    for (const std::string& line : balloons)
        EXPECT_NE(line.find("\"shown\":true"), std::string::npos) << line;

    // Nothing reaches the application until the user clicks.
    RunEventLoopFor(200);
    EXPECT_TRUE(app.events.empty());
    ASSERT_TRUE(service.Click(second["id"].asUInt()));
    ASSERT_TRUE(RunEventLoopUntil([&] { return !app.events.empty(); }, 20000));
    RunEventLoopFor(100);
    ASSERT_EQ(app.events.size(), 1u);
    EXPECT_EQ(app.events[0].type, wxEVT_MENU);
    EXPECT_EQ(app.events[0].id, ID_SHOW_MAIN_WINDOW);
}

// ---- the desktop's own notification daemon --------------------------------------------

// Debian's notification daemon on a private session bus, showing its bubbles on the test
// display; a monitor on that bus records the notification calls and signals as they pass.
// All three end with the fixture.
class NotificationDaemonOnPrivateBus {
public:
    NotificationDaemonOnPrivateBus()
    {
        if (!bus.IsRunning())
            return;
        address = bus.Address();
        monitorFile = std::string((Root() + "/bus-monitor.txt").utf8_str());
        const std::string shell =
            "exec dbus-monitor --session \"interface='org.freedesktop.Notifications'\" > '" + monitorFile + "' 2>&1";
        const char* monitorArgv[] = {"/bin/sh", "-c", shell.c_str(), nullptr};
        monitorPid = wxExecute(const_cast<char**>(monitorArgv), wxEXEC_ASYNC | wxEXEC_MAKE_GROUP_LEADER);
        const char* daemonArgv[] = {kDaemon, nullptr};
        daemonPid = wxExecute(const_cast<char**>(daemonArgv), wxEXEC_ASYNC | wxEXEC_MAKE_GROUP_LEADER);
        // The daemon takes its name once it is set up: it then says who it is.
        ready = monitorPid > 0 && daemonPid > 0 &&
                RunEventLoopUntil([this] { return ServerName() == "Notification Daemon"; }, 30000) &&
                RunEventLoopUntil([this] { return Monitored().find("NameAcquired") != std::string::npos; }, 10000);
    }
    ~NotificationDaemonOnPrivateBus()
    {
        for (long pid : {daemonPid, monitorPid})
            if (pid > 0)
                ::kill(static_cast<pid_t>(pid), SIGTERM);
    }

    // The first field of the service's GetServerInformation answer.
    std::string ServerName() const
    {
        wxArrayString output, errors;
        if (wxExecute("dbus-send --session --print-reply --dest=org.freedesktop.Notifications "
                      "/org/freedesktop/Notifications org.freedesktop.Notifications.GetServerInformation",
                      output, errors, wxEXEC_SYNC | wxEXEC_NODISABLE) != 0)
            return std::string();
        for (const wxString& line : output) {
            const int at = line.Find("string \"");
            if (at != wxNOT_FOUND)
                return std::string(line.Mid(at + 8).BeforeLast('"').utf8_str());
        }
        return std::string();
    }

    // What the monitor has seen so far.
    std::string Monitored() const { return zarnu::test::ReadTextFile(monitorFile); }

    // The daemon's bubble on the display, when one is mapped: "Notification" of the class
    // "notification-daemon", as xwininfo lists it.
    bool FindBubble(wxRect& bubble) const
    {
        wxArrayString output, errors;
        wxExecute("xwininfo -root -tree", output, errors, wxEXEC_SYNC | wxEXEC_NODISABLE);
        for (const wxString& line : output) {
            if (!line.Contains("\"Notification\": (\"notification-daemon\""))
                continue;
            // "... 400x86+618+6  +618+6": the size, then the absolute position.
            int width = 0, height = 0, x = 0, y = 0;
            const std::string geometry(line.AfterLast(')').utf8_str());
            if (std::sscanf(geometry.c_str(), " %dx%d%*d%*d %d%d", &width, &height, &x, &y) == 4 && width > 40 &&
                height > 20) {
                bubble = wxRect(x, y, width, height);
                return true;
            }
        }
        return false;
    }

    static constexpr const char* kDaemon = "/usr/lib/notification-daemon/notification-daemon";
    bool ready = false;
    wxString address;
    std::string monitorFile;
    zarnu::test::PrivateSessionBus bus;
    long monitorPid = 0, daemonPid = 0;
};

// The desktop's real notification daemon shows the balloon as a bubble; the user clicks the
// bubble, the daemon invokes its default action, and the window comes back (the application
// gets the show-window command). The recording stand-in above checks what the daemon cannot
// show (the exact fields, the replacement of an older balloon).
TEST_F(TaskBarIconTest, TheDesktopsNotificationDaemonShowsTheBalloonAndItsClickBringsTheWindowBack)
{
    ASSERT_TRUE(wxFileName::FileExists(NotificationDaemonOnPrivateBus::kDaemon)) << "scripts/setup.sh installs it";
    NotificationDaemonOnPrivateBus daemon;
    ASSERT_TRUE(daemon.ready) << daemon.ServerName() << "\n" << daemon.Monitored();
    notificationservice::ForgetAnswers();
    AppRecorder app;
    WEJTaskBarIcon icon;
    icon.ShowNotification(_("New updates are available."), _("Click here for more details."));

    // The call reached the daemon with our texts and a default action; the daemon answered.
    ASSERT_TRUE(RunEventLoopUntil([&] { return desktopnotification::IsShowing(daemon.address); }, 20000))
        << daemon.Monitored();
    // (The monitor writes what it saw a moment later.)
    EXPECT_TRUE(
        RunEventLoopUntil([&] { return daemon.Monitored().find("member=Notify") != std::string::npos; }, 10000));
    const std::string calls = daemon.Monitored();
    EXPECT_NE(calls.find("string \"Zarnu Software Manager\""), std::string::npos) << calls;
    EXPECT_NE(calls.find("string \"New updates are available.\""), std::string::npos) << calls;
    EXPECT_NE(calls.find("string \"default\""), std::string::npos) << calls;
    const std::vector<std::string> balloons = platform::ReadJournal("balloon");
    ASSERT_EQ(balloons.size(), 1u);
    EXPECT_NE(balloons[0].find("\"shown\":true"), std::string::npos) << balloons[0];

    // The bubble is on the screen.
    wxRect bubble;
    ASSERT_TRUE(RunEventLoopUntil([&] { return daemon.FindBubble(bubble); }, 20000)) << "no bubble on the display";
    zarnu::test::MaybeScreenshot("real-notification-bubble");
    RunEventLoopFor(200);
    EXPECT_TRUE(app.events.empty()) << "nothing happens before the click";

    // A click on its text (left of the close mark in its top right corner). The bubble may
    // still be finding its place when it first maps: while no click has reached the
    // application, the bubble that is still there is clicked again where it now is.
    wxUIActionSimulator input;
    auto lastClick = std::chrono::steady_clock::now() - std::chrono::seconds(5);
    ASSERT_TRUE(RunEventLoopUntil(
        [&] {
            if (!app.events.empty())
                return true;
            if (!daemon.FindBubble(bubble))
                return false;
            const wxPoint text(bubble.x + bubble.width / 3, bubble.y + bubble.height / 2);
            if (wxGetMousePosition() != text) {
                input.MouseMove(text);
                return false;
            }
            const auto now = std::chrono::steady_clock::now();
            if (now - lastClick >= std::chrono::seconds(2)) {
                lastClick = now;
                input.MouseClick();
            }
            return false;
        },
        30000))
        << daemon.Monitored();
    EXPECT_TRUE(
        RunEventLoopUntil([&] { return daemon.Monitored().find("member=ActionInvoked") != std::string::npos; }, 10000));
    RunEventLoopFor(100);
    ASSERT_EQ(app.events.size(), 1u);
    EXPECT_EQ(app.events[0].type, wxEVT_MENU);
    EXPECT_EQ(app.events[0].id, ID_SHOW_MAIN_WINDOW);

    // The bubble has gone, and the program knows it.
    EXPECT_TRUE(RunEventLoopUntil([&] { return !daemon.FindBubble(bubble); }, 20000));
    EXPECT_TRUE(RunEventLoopUntil([&] { return !desktopnotification::IsShowing(daemon.address); }, 20000));
}

}  // namespace
