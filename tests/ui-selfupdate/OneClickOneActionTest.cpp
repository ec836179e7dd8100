// The buttons that start something once (hand a self-update over, leave the program, start
// the manager's download, answer the licence or a warning, start a row's download) act once
// however they are pressed twice: two clicks queued before the first is handled, and a real
// double click on the display.
#include <gtest/gtest.h>

#include <functional>

#include <wx/msgdlg.h>
#include <wx/testing.h>

#include "CheckResults.h"
#include "JIVCustomButton.h"
#include "PackageFolders.h"
#include "PreferenceFiles.h"
#include "SelfUpdateFixture.h"
#include "UIConstants.h"
#include "WEJSelfUpdater.h"
#include "WarningMessageDialog.h"
#include "WindowTestSupport.h"

namespace {

using namespace selfupdatetest;

enum class Press { Queued, DoubleClick };

using zarnu::test::ManagerOfferResult;

class OneClickOneActionTest : public SelfUpdateWindowFixture, public ::testing::WithParamInterface<Press> {
protected:
    void SetUp() override
    {
        SetUpdatePreferences(wxS("acceptedEulaVersion"), wxS("2025.1"));
        SetUpWindow();
        ShowWindow();
    }

    void TearDown() override
    {
        SetSelfUpdateWorkingFolderForTesting(wxString());
        SelfUpdateWindowFixture::TearDown();
    }

    // Two presses of the button; once the first has acted, every event they led to is
    // handled.
    void PressTwice(JIVCustomButton* button, const std::function<bool()>& acted)
    {
        ASSERT_NE(button, nullptr);
        if (GetParam() == Press::Queued) {
            for (int i = 0; i < 2; ++i) {
                auto* click = new wxCommandEvent(wxEVT_BUTTON, button->GetId());
                click->SetEventObject(button);
                wxQueueEvent(button, click);
            }
        } else {
            ClickOn(button, true);
            // Both releases have reached the server once it reports the button up (a query
            // that travels behind the input on the display's connection).
            ASSERT_TRUE(RunEventLoopUntil([] { return !wxGetMouseState().LeftIsDown(); }, 10000));
        }
        // The display delivers the input a little later than the server reports it.
        ASSERT_TRUE(RunEventLoopUntil(acted, 10000)) << "the first press did not act";
        ASSERT_TRUE(zarnu::test::ProcessQueuedEvents());
        ASSERT_TRUE(zarnu::test::ProcessQueuedEvents());
    }
};

// After a self-update from an older manager, "Cancel" goes back to the managed manager:
// one update helper, one exit request, never two helpers racing for one executable.
TEST_P(OneClickOneActionTest, ManagerNoticeCancelStartsOneHelper)
{
    const wxString manage = Root() + "/managed";
    const wxString managed = manage + "/Windows_User_SW/Zarnu Software Manager";
    ASSERT_TRUE(platform::MakeFolders(managed));
    ASSERT_TRUE(WriteTextFile(managed + "/Zarnu Software Manager.exe", "#!/bin/sh\nexit 0\n"));
    SetUpdatePreferences(wxS("ManagePkg"), manage);
    ASSERT_FALSE(GetManagePackagePath().empty());
    SetSelfUpdateWorkingFolderForTesting(StageDir());
    m_window->SetLaunchMode(LAUNCH_AFTER_SELF_UPDATE);
    Access::OldManagerVersion(*m_window) = wxS("3.0");
    m_window->ShowManagerUpgradeNotice();

    PressTwice(ButtonLabelled(m_window->GetMessagePanel(), wxS("Cancel")), [&] { return m_exitRequests >= 1; });
    ASSERT_TRUE(zarnu::test::ProcessQueuedEvents());
    EXPECT_EQ(m_exitRequests, 1) << "one hand-over, one exit";
}

// The same notice without a managed manager: Cancel leaves the program, once.
TEST_P(OneClickOneActionTest, UpgradePanelCancelAsksForOneExit)
{
    m_window->SetLaunchMode(LAUNCH_AFTER_SELF_UPDATE);
    m_window->ShowPackageUpgradePanel(&UpdaterWindow::OnManagerNoticeContinue, &UpdaterWindow::OnManagerNoticeCancel);
    PressTwice(ButtonLabelled(m_window->GetMessagePanel(), wxS("Cancel")), [&] { return m_exitRequests >= 1; });
    ASSERT_TRUE(zarnu::test::ProcessQueuedEvents());
    EXPECT_EQ(m_exitRequests, 1);
}

// "Update" on the manager's offer: one question, one download of the manager.
TEST_P(OneClickOneActionTest, OfferUpdateStartsOneManagerDownload)
{
    int completed = 0;
    zarnu::test::EventWatch ends([&](wxEvent& event) {
        if (event.GetEventType() == wxEVT_THREAD && event.GetId() == ID_DOWNLOAD_COMPLETED &&
            static_cast<wxThreadEvent&>(event).GetPayload<PackageEventData>().packageId == ID_MANAGER_PACKAGE)
            ++completed;
        return static_cast<int>(wxEventFilter::Event_Skip);
    });
    m_window->OnUpdateCheckCompleted(0, ManagerOfferResult(), true);
    JIVCustomButton* update = ButtonLabelled(m_window->GetMessagePanel(), wxS("Update"));
    // "Updating will close..." once: a second question would be a second download.
    wxTEST_DIALOG(PressTwice(update, [&] { return Access::ManagerUpdateStarted(*m_window); }),
                  wxExpectModal<wxMessageDialog>(wxID_OK).Describe("the one question"));
    ASSERT_TRUE(RunEventLoopUntil([&] { return completed >= 1 && m_window->IsIdle(); }, 30000));
    ASSERT_TRUE(zarnu::test::ProcessQueuedEvents());
    EXPECT_EQ(completed, 1);
    EXPECT_TRUE(Access::ManagerUpdateStarted(*m_window));
}

// "Agree & Continue" answers the view once: a second click must not store a version of its
// own (here the catalogue's older one), which would ask for the licence again.
TEST_P(OneClickOneActionTest, AgreeStoresTheVersionInForceOnce)
{
    SetUpdatePreferences(wxS("acceptedEulaVersion"), wxEmptyString);
    Access::AcceptedEula(*m_window).clear();
    Access::CatalogueEula(*m_window) = wxS("2023.9");
    Access::EulaSource(*m_window) = m_window->ShowEULA();
    ASSERT_EQ(Access::EulaSource(*m_window), 2);
    ASSERT_TRUE(m_window->CreateAndShowLicenseView());
    PressTwice(Access::AgreeButton(*m_window), [&] { return Access::LicenseView(*m_window) == nullptr; });
    EXPECT_EQ(Access::LicenseView(*m_window), nullptr);
    EXPECT_EQ(GetUpdatePreference(wxS("acceptedEulaVersion")), kProductRelease);
    EXPECT_EQ(m_window->ShowEULA(), 0) << "the licence is not asked for again";
}

// "Restart Now" of the restart prompt: one restart request.
TEST_P(OneClickOneActionTest, RestartNowAsksOnce)
{
    m_window->ShowWarningMessageWindow(wxS("Restart required"),
                                       wxS("You must restart your computer in order to continue."), wxS("Restart Now"),
                                       wxS("Restart Later"));
    WarningMessageDialog* dialog = m_window->GetWarningDialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(RunEventLoopUntil([&] { return dialog->IsShownOnScreen(); }, 10000));
    PressTwice(dialog->GetFirstButton(), [&] { return m_restartRequests >= 1; });
    ASSERT_TRUE(zarnu::test::ProcessQueuedEvents());
    EXPECT_EQ(m_restartRequests, 1);
}

// A row's action button asks for its download once.
TEST_P(OneClickOneActionTest, RowActionAsksForOneDownload)
{
    StartService();
    RunCheck();
    ProductRow* row = nullptr;
    for (ProductRow* candidate : m_window->GetRows())
        if (candidate->GetShortName() == "HFT")
            row = candidate;
    ASSERT_NE(row, nullptr);
    ButtonWatcher downloads(ID_DOWNLOAD_PACKAGE, true);
    PressTwice(row->GetActionButton(), [&] { return !downloads.packages.empty(); });
    EXPECT_EQ(downloads.packages, (std::vector<long>{row->GetPackageId()}));
}

INSTANTIATE_TEST_SUITE_P(Presses, OneClickOneActionTest, ::testing::Values(Press::Queued, Press::DoubleClick),
                         [](const ::testing::TestParamInfo<Press>& info) {
                             return info.param == Press::Queued ? std::string("Queued") : std::string("DoubleClick");
                         });

}  // namespace
