#pragma once
// The main window with a real tray icon, whose completed checks reach the window as the
// application object hands them on, the loopback release service, and access to the
// members of the licence and self-update flows. Shared by this folder's tests only.
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>
#include <wx/app.h>
#include <wx/dir.h>
#include <wx/eventfilter.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/uiaction.h>
#include <wx/utils.h>

#include "CheckSessionTestAccess.h"
#include "LicenseConsentTestAccess.h"
#include "OperationsTestAccess.h"
#include "CheckingWindow.h"
#include "ConfigData.h"
#include "JIVCustomButton.h"
#include "NurvInterface.h"
#include "NurvStandIn.h"
#include "ProgramFolders.h"
#include "ReleaseService.h"
#include "ShippedImages.h"
#include "StagedProgram.h"
#include "TestPaths.h"
#include "TestRoot.h"
#include "WEJDataReporter.h"
#include "WindowTestSupport.h"
#include "WEJIds.h"
#include "WEJProductRowUI.h"
#include "WEJTaskBarIcon.h"
#include "WEJUpdaterWindow.h"
#include "platform/Facts.h"
#include "platform/Files.h"

struct UpdaterWindowTestAccess {
    static int& EulaSource(UpdaterWindow& w) { return LicenseConsentTestAccess::Waiting(w.m_license); }
    static wxString& AcceptedEula(UpdaterWindow& w) { return LicenseConsentTestAccess::Accepted(w.m_license); }
    static wxString& CatalogueEula(UpdaterWindow& w)
    {
        return CheckSessionTestAccess::LicenseVersion(w.m_checkSession);
    }
    static LicenseTextRefusal& CatalogueEulaRefusal(UpdaterWindow& w)
    {
        return CheckSessionTestAccess::LicenseRefusal(w.m_checkSession);
    }
    static wxPanel* LicenseView(UpdaterWindow& w) { return w.m_licenseView; }
    static wxTextCtrl* LicenseText(UpdaterWindow& w) { return w.m_licenseText; }
    static wxCheckBox* UsageCheckBox(UpdaterWindow& w) { return w.m_usageCheckBox; }
    static JIVCustomButton* AgreeButton(UpdaterWindow& w) { return w.m_agreeButton; }
    static bool& LicenseUsageChoice(UpdaterWindow& w) { return LicenseConsentTestAccess::UsageChoice(w.m_license); }
    static int& PendingDownload(UpdaterWindow& w) { return w.m_pendingDownloadPackageId; }
    static bool AskForLicense(UpdaterWindow& w, int packageId) { return w.AskForLicenseBeforeDownload(packageId); }
    static wxString& OldManagerVersion(UpdaterWindow& w) { return w.m_oldManagerVersion; }
    static bool& UpgradeNoticeShown(UpdaterWindow& w) { return w.m_upgradeNoticeShown; }
    static bool& ManagerUpdateStarted(UpdaterWindow& w) { return w.m_managerUpdateStarted; }
    static void SetManagerOffer(UpdaterWindow& w, Product* offer)
    {
        CheckSessionTestAccess::SetManagerOffer(w.m_checkSession, offer);
    }
    // The result in use, in place of the window's.
    static void SetCheckResult(UpdaterWindow& w, std::unique_ptr<UpdateCheckResult> result)
    {
        CheckSessionTestAccess::SetResult(w.m_checkSession, std::move(result));
    }
    static bool HasDownload(const UpdaterWindow& w, int packageId)
    {
        return PackageOperationsTestAccess::Downloads(*w.m_operations).count(packageId) != 0;
    }
};

namespace selfupdatetest {

using Access = UpdaterWindowTestAccess;
using zarnu::test::ReadTextFile;
using zarnu::test::ReleaseService;
using zarnu::test::Root;
using zarnu::test::RunEventLoopUntil;
using zarnu::test::SourceDir;
using zarnu::test::StageDir;
using zarnu::test::ToolDir;
using zarnu::test::WriteTextFile;

using zarnu::test::MaybeScreenshot;

// The screen as the X server has it (ImageMagick's import): the pixel at a point.
inline bool ScreenPixel(const wxPoint& point, wxColour& colour)
{
    const wxString file = Root() + "/pixel.png";
    if (!zarnu::test::SaveScreen(file, wxString::Format("1x1+%d+%d", point.x, point.y)))
        return false;
    wxImage image;
    {
        wxLogNull quiet;
        if (!image.LoadFile(file, wxBITMAP_TYPE_PNG) || !image.IsOk())
            return false;
    }
    colour = wxColour(image.GetRed(0, 0), image.GetGreen(0, 0), image.GetBlue(0, 0));
    return true;
}

// With ZARNU_SCREENSHOT_DIR set: waits until the display shows the primary button
// painted (a pixel inside it in the primary colour), then saves the screen as <name>.png.
inline void ScreenshotOnceShown(wxWindow* primaryButton, const wxString& name)
{
    const char* folder = std::getenv("ZARNU_SCREENSHOT_DIR");
    if (!folder || !*folder || !primaryButton)
        return;
    const bool painted = RunEventLoopUntil(
        [&] {
            const wxRect rect = primaryButton->GetScreenRect();
            wxColour colour;
            return ScreenPixel(wxPoint(rect.x + 4, rect.y + 4), colour) && colour == wxColour(0x0A, 0x76, 0xD3);
        },
        10000);
    EXPECT_TRUE(painted) << "the screen never showed " << name;
    MaybeScreenshot(name);
}

// The custom button of that label below the window, at any depth.
inline JIVCustomButton* ButtonLabelled(wxWindow* parent, const wxString& label)
{
    for (wxWindow* child : parent->GetChildren()) {
        if (auto* button = dynamic_cast<JIVCustomButton*>(child); button && button->GetLabelText() == label)
            return button;
        if (JIVCustomButton* inner = ButtonLabelled(child, label))
            return inner;
    }
    return nullptr;
}

// Records the thread events of some ids on their way to the window and swallows them,
// so that the flow behind them (installation) does not run in the test.
class ThreadEventCatcher : public wxEventFilter {
public:
    explicit ThreadEventCatcher(std::vector<int> ids) : m_ids(std::move(ids)) { wxEvtHandler::AddFilter(this); }
    ~ThreadEventCatcher() override { wxEvtHandler::RemoveFilter(this); }
    int FilterEvent(wxEvent& event) override
    {
        if (event.GetEventType() != wxEVT_THREAD)
            return Event_Skip;
        for (int id : m_ids) {
            if (event.GetId() == id) {
                caught.push_back(static_cast<wxThreadEvent&>(event).GetPayload<PackageEventData>());
                return Event_Processed;
            }
        }
        return Event_Skip;
    }
    std::vector<PackageEventData> caught;

private:
    std::vector<int> m_ids;
};

// Records (and lets go on) the button events of one id.
class ButtonWatcher : public wxEventFilter {
public:
    explicit ButtonWatcher(int id, bool swallow = false) : m_id(id), m_swallow(swallow)
    {
        wxEvtHandler::AddFilter(this);
    }
    ~ButtonWatcher() override { wxEvtHandler::RemoveFilter(this); }
    int FilterEvent(wxEvent& event) override
    {
        if (event.GetEventType() != wxEVT_BUTTON || event.GetId() != m_id)
            return Event_Skip;
        packages.push_back(static_cast<wxCommandEvent&>(event).GetExtraLong());
        return m_swallow ? Event_Processed : Event_Skip;
    }
    std::vector<long> packages;

private:
    int m_id;
    bool m_swallow;
};

class SelfUpdateWindowFixture : public ::testing::Test {
protected:
    void SetUpWindow()
    {
        ASSERT_TRUE(platform::SetFact("is_admin", Json::Value(true)));
        // The images and the licence texts where the program looks for them: beside the
        // executable, which is this test program.
        zarnu::test::InstallShippedImages();
        zarnu::test::InstallLicenseTexts();
        ASSERT_NO_FATAL_FAILURE(zarnu::test::RunInStagedTree());
        zarnu::test::UseStagedToolLibraries();
        zarnu::test::MakeWindowWithTrayIcon(m_icon, m_window, m_checks);
        // The exit requests go to the tray icon (and on to the application): counted here.
        m_icon->Bind(
            wxEVT_MENU, [this](wxCommandEvent&) { ++m_exitRequests; }, ID_EXIT_APPLICATION);
        m_icon->Bind(
            wxEVT_MENU, [this](wxCommandEvent&) { ++m_restartRequests; }, ID_EXIT_AND_RESTART);
    }

    // The service over a content folder (the demo release content when empty).
    void StartService(const wxString& content = wxString())
    {
        ASSERT_NO_FATAL_FAILURE(zarnu::test::StartReleaseService(m_service, content));
    }

    void TearDown() override
    {
        if (m_window) {
            EXPECT_TRUE(RunEventLoopUntil([this] { return m_window->IsIdle(); }, 60000));
            m_window->CloseWarningMessageWindow();
            m_window->Destroy();
            zarnu::test::RunEventLoopFor(30);
        }
        // A download or installation near the end of a test leaves its report being posted:
        // the thread must not outlive the test's root, nor log while the program ends.
        EXPECT_TRUE(RunEventLoopUntil([] { return !DataReporter::IsReportingInProgress(); }, 60000));
        if (m_icon) {
            m_icon->RemoveIcon();
            delete m_icon;
        }
    }

    void RunCheck()
    {
        // A check starts only on an idle window (a download may still be ending).
        ASSERT_TRUE(RunEventLoopUntil([&] { return m_window->IsIdle(); }, 60000));
        zarnu::test::RunCheckUntilHandled(m_window, m_checks);
    }

    // Shows the window and waits until it is on screen at its size.
    void ShowWindow()
    {
        m_window->ShowAndRaise();
        ASSERT_TRUE(
            RunEventLoopUntil([&] { return m_window->IsShownOnScreen() && m_window->GetSize().y > 600; }, 10000));
    }

    // A real click (or double click) in the middle of the control: the pointer is moved
    // there, and the click follows once the display reports it there.
    static void ClickOn(wxWindow* control, bool doubleClick = false)
    {
        ASSERT_TRUE(control);
        ASSERT_TRUE(RunEventLoopUntil(
            [&] { return control->IsShownOnScreen() && control->IsEnabled() && control->GetSize().x > 10; }, 10000));
        // The layout and the window manager may still move the control: wait until its
        // place has held for a quarter of a second (on a loaded machine two polls in a row
        // can fall between two moves).
        wxRect rect = control->GetScreenRect();
        auto heldSince = std::chrono::steady_clock::now();
        ASSERT_TRUE(RunEventLoopUntil(
            [&] {
                const wxRect now = control->GetScreenRect();
                if (now != rect) {
                    rect = now;
                    heldSince = std::chrono::steady_clock::now();
                }
                return std::chrono::steady_clock::now() - heldSince >= std::chrono::milliseconds(250);
            },
            10000));
        const wxPoint point(rect.x + rect.width / 2, rect.y + rect.height / 2);
        wxUIActionSimulator mouse;
        ASSERT_TRUE(RunEventLoopUntil(
            [&] {
                mouse.MouseMove(point);
                return wxGetMousePosition() == point;
            },
            10000));
        if (!doubleClick) {
            ASSERT_TRUE(mouse.MouseClick());
            return;
        }
        // Two presses and releases in a row, as a hand makes them: the display turns the
        // second press into a double click.
        for (int i = 0; i < 2; ++i)
            ASSERT_TRUE(mouse.MouseDown() && mouse.MouseUp());
    }

    UpdaterWindow* m_window = nullptr;
    WEJTaskBarIcon* m_icon = nullptr;
    std::unique_ptr<ReleaseService> m_service;
    zarnu::test::HandedChecks m_checks;
    int& m_completed = m_checks.completed;
    int m_exitRequests = 0;
    int m_restartRequests = 0;
};

}  // namespace selfupdatetest
