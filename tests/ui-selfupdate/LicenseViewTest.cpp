// The licence-agreement view against the demo release service, which announces a newer
// licence text than the program's own: the first run shows it in place of the tabs with
// the usage box ticked, Agree (a real click) records the version and the usage choice and
// starts the download that waited, Cancel records nothing and puts the usage choice
// back, and the view returns with the next check. Also which text is in force, the
// built-in fallback, the refused catalogue versions and the links of the text.
#include <gtest/gtest.h>

#include <wx/checkbox.h>
#include <wx/textctrl.h>

#include "AnalyticsConsent.h"
#include "JIVCustomButton.h"
#include "PreferenceFiles.h"
#include "SelfUpdateFixture.h"
#include "TabPanel.h"
#include "UIConstants.h"
#include "WEJPreferencesPanel.h"
#include "WEJUpdateChecker.h"
#include "platform/Journal.h"

namespace {

using namespace selfupdatetest;

const char* const kDemoEulaVersion = "2025.1";
const char* const kHotFolderPackage = "/pkg/HotFolderTool/HotFolderTool.exe";

class LicenseViewTest : public SelfUpdateWindowFixture {
protected:
    void SetUp() override
    {
        // The companion's data folder exists, so the consent file can be written.
        ASSERT_TRUE(platform::MakeFolders(GetQormDataFolder()));
        SetUpWindow();
    }

    bool LicenseShown() { return Access::LicenseView(*m_window) && Access::LicenseView(*m_window)->IsShown(); }
    bool TabsShown() { return m_window->GetTabPanel()->IsShown(); }

    JIVListRowPanel* RowOf(const wxString& shortName)
    {
        for (JIVListRowPanel* row : m_window->GetRows())
            if (row->GetShortName() == shortName)
                return row;
        return nullptr;
    }
};

TEST_F(LicenseViewTest, TextInForceFollowsCatalogueAndAcceptedVersions)
{
    struct Case {
        const char* accepted;
        const char* catalogue;
        int source;
    } cases[] = {
        {"", "", 2},                 // first run: the built-in text
        {"", "2024.1", 2},           // the catalogue's is not newer
        {"", "2023.9", 2},
        {"2024.1", "", 0},           // accepted what is in force
        {"2024.1", "2024.1", 0},
        {"2024.1", "2025.1", 1},     // a newer catalogue text
        {"", "2025.1", 1},
        {"2025.1", "2025.1", 0},
        {"2025.2", "2025.1", 0},
        {"", "../../2099", 2},       // not a version: counts as none
        {"2024.1", "2099/../x", 0},
        {"2024.1", "2099.1 ", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.accepted) + " / " + c.catalogue);
        Access::AcceptedEula(*m_window) = wxString::FromUTF8(c.accepted);
        Access::CatalogueEula(*m_window) = wxString::FromUTF8(c.catalogue);
        EXPECT_EQ(m_window->ShowEULA(), c.source);
    }
}

// A first run: the check brings the catalogue's text; a download asked for while the view
// is open waits; a real click on Agree stores the version and the usage choice and starts it.
TEST_F(LicenseViewTest, FirstRunAgreeByClickStoresVersionAndStartsTheWaitingDownload)
{
    StartService();
    ThreadEventCatcher installs({ID_INSTALL_PACKAGE});
    ShowWindow();
    RunCheck();

    ASSERT_TRUE(LicenseShown());
    EXPECT_FALSE(TabsShown());
    EXPECT_EQ(Access::EulaSource(*m_window), 1);
    const wxString text = Access::LicenseText(*m_window)->GetValue();
    EXPECT_TRUE(text.Contains("(2025.1)")) << text;  // the catalogue's text, fetched by the check
    EXPECT_TRUE(Access::UsageCheckBox(*m_window)->GetValue());
    EXPECT_TRUE(IsQormAnalyticsFlagEnabled()) << "the view asks for usage data from the start";
    ScreenshotOnceShown(Access::AgreeButton(*m_window), "licence-view");

    // The row's download request while the view is up: the view stays, the package waits.
    JIVListRowPanel* row = RowOf("HFT");
    ASSERT_TRUE(row);
    wxCommandEvent download(wxEVT_BUTTON, ID_DOWNLOAD_PACKAGE);
    download.SetExtraLong(row->GetPackageId());
    download.SetInt(row->GetPackageId());
    m_window->OnAppsListRowActionButtonDownloadClicked(download);
    EXPECT_EQ(Access::PendingDownload(*m_window), row->GetPackageId());
    ASSERT_TRUE(LicenseShown());
    EXPECT_TRUE(m_service->Requests(kHotFolderPackage).empty());

    ClickOn(Access::AgreeButton(*m_window));
    ASSERT_TRUE(RunEventLoopUntil([&] { return !Access::LicenseView(*m_window) && TabsShown(); }, 10000));
    EXPECT_EQ(GetUpdatePreference(wxS("acceptedEulaVersion")), kDemoEulaVersion);
    EXPECT_TRUE(IsQormAnalyticsFlagEnabled());
    EXPECT_EQ(Access::EulaSource(*m_window), 0);
    EXPECT_EQ(Access::PendingDownload(*m_window), -1);
    // The waiting download reaches the service and ends in an install request.
    ASSERT_TRUE(RunEventLoopUntil([&] { return !installs.caught.empty(); }, 60000));
    EXPECT_FALSE(m_service->Requests(kHotFolderPackage).empty());

    // Accepted: the next check shows no view.
    RunCheck();
    EXPECT_FALSE(LicenseShown());
    EXPECT_TRUE(TabsShown());
}

// Cancel stores nothing and puts back the usage choice of before; the next check asks again.
TEST_F(LicenseViewTest, CancelByClickStoresNothingRestoresUsageAndTheViewReturns)
{
    StartService();
    ShowWindow();
    // An earlier choice: no usage data.
    ToggleJIVQormAnalyticsFlag(true);
    ToggleJIVQormAnalyticsFlag(false);
    ASSERT_TRUE(QormAnalyticsFlagFileExists());
    ASSERT_FALSE(IsQormAnalyticsFlagEnabled());
    RunCheck();
    ASSERT_TRUE(LicenseShown());
    EXPECT_TRUE(IsQormAnalyticsFlagEnabled());

    JIVCustomButton* cancel = ButtonLabelled(Access::LicenseView(*m_window), wxS("Cancel"));
    ClickOn(cancel);
    ASSERT_TRUE(RunEventLoopUntil([&] { return !Access::LicenseView(*m_window) && TabsShown(); }, 10000));
    EXPECT_EQ(GetUpdatePreference(wxS("acceptedEulaVersion")), "");
    EXPECT_FALSE(IsQormAnalyticsFlagEnabled()) << "Cancel gives no consent";
    EXPECT_TRUE(QormAnalyticsFlagFileExists());
    EXPECT_FALSE(Access::LicenseUsageChoice(*m_window));
    EXPECT_EQ(Access::EulaSource(*m_window), 1);

    RunCheck();
    EXPECT_TRUE(LicenseShown());
}

// Without a consent file before, Cancel leaves none behind; clearing the box withdraws at once.
TEST_F(LicenseViewTest, UsageBoxAndCancelWithoutAnEarlierChoice)
{
    Access::EulaSource(*m_window) = m_window->ShowEULA();
    ASSERT_EQ(Access::EulaSource(*m_window), 2);
    ASSERT_FALSE(QormAnalyticsFlagFileExists());
    ASSERT_TRUE(m_window->CreateAndShowLicenseView());
    EXPECT_TRUE(IsQormAnalyticsFlagEnabled());
    EXPECT_TRUE(Access::LicenseText(*m_window)->GetValue().Contains("(2024.1)")) << "the built-in text";

    wxCheckBox* box = Access::UsageCheckBox(*m_window);
    box->SetValue(false);
    wxCommandEvent toggle(wxEVT_CHECKBOX, box->GetId());
    toggle.SetEventObject(box);
    toggle.SetInt(0);
    box->ProcessWindowEvent(toggle);
    EXPECT_FALSE(IsQormAnalyticsFlagEnabled());
    EXPECT_FALSE(Access::LicenseUsageChoice(*m_window));

    wxCommandEvent cancel(wxEVT_BUTTON, ID_LICENSE_CANCEL);
    m_window->OnLicenseCancel(cancel);
    EXPECT_FALSE(QormAnalyticsFlagFileExists());
    EXPECT_TRUE(TabsShown());
}

// A newer catalogue version without its text on disk: the built-in text is shown, and
// agreeing records the catalogue's version. A version that is no folder name counts as none.
TEST_F(LicenseViewTest, MissingCatalogueTextFallsBackAndBadVersionsCountAsNone)
{
    Access::CatalogueEula(*m_window) = wxS("2030.2");
    Access::EulaSource(*m_window) = m_window->ShowEULA();
    ASSERT_EQ(Access::EulaSource(*m_window), 1);
    ASSERT_TRUE(m_window->CreateAndShowLicenseView());
    EXPECT_TRUE(Access::LicenseText(*m_window)->GetValue().Contains("(2024.1)"));
    wxCommandEvent agree(wxEVT_BUTTON, ID_LICENSE_AGREE);
    m_window->OnLicenseAgree(agree);
    EXPECT_EQ(GetUpdatePreference(wxS("acceptedEulaVersion")), "2030.2");

    // A catalogue version that would lead out of "EULA_NEW": its "text" is never read.
    SetUpdatePreferences(wxS("acceptedEulaVersion"), wxEmptyString);
    Access::AcceptedEula(*m_window).clear();
    ASSERT_TRUE(WriteTextFile(GetUserDataFolder() + "/" + GetEulaFileName(), "SECRET (9999.9)\n"));
    Access::CatalogueEula(*m_window) = wxS("..");
    Access::EulaSource(*m_window) = 1;  // as a caller might have kept it
    ASSERT_TRUE(m_window->CreateAndShowLicenseView());
    EXPECT_FALSE(Access::LicenseText(*m_window)->GetValue().Contains("SECRET"));
    m_window->OnLicenseAgree(agree);
    EXPECT_EQ(GetUpdatePreference(wxS("acceptedEulaVersion")), kProductRelease);
}

// No text at all: no view, and the caller's warning follows the check.
TEST_F(LicenseViewTest, NoTextAtAllShowsNoView)
{
    wxFileName::Rmdir(GetExecutableFolderPath() + "/updater_lib/Common/License", wxPATH_RMDIR_RECURSIVE);
    Access::EulaSource(*m_window) = 2;
    EXPECT_FALSE(m_window->CreateAndShowLicenseView());
    EXPECT_FALSE(Access::LicenseView(*m_window));
    EXPECT_TRUE(TabsShown());
    // The texts go back for the tests that follow in this folder.
    CopyFolderFiles(StageDir() + "/updater_lib/Common/License", GetExecutableFolderPath() + "/updater_lib/Common/License");
}

// Only web addresses of the text open, through the journalled browser route, and only on
// a left press.
TEST_F(LicenseViewTest, LinksOpenOnlyWebAddressesOnALeftPress)
{
    Access::EulaSource(*m_window) = 2;
    ASSERT_TRUE(m_window->CreateAndShowLicenseView());
    wxTextCtrl* text = Access::LicenseText(*m_window);
    text->SetValue("see https://www.zarnu.example/legal and file:///etc/passwd or HTTP://ZARNU.EXAMPLE/x "
                   "javascript:alert(1)");
    const wxString value = text->GetValue();
    auto click = [&](const wxString& url, wxEventType mouseType) {
        const long start = value.Find(url);
        ASSERT_NE(start, wxNOT_FOUND) << url;
        wxMouseEvent mouse(mouseType);
        if (mouseType == wxEVT_LEFT_DOWN)
            mouse.SetLeftDown(true);
        wxTextUrlEvent event(ID_LICENSE_TEXT, mouse, start, start + static_cast<long>(url.length()));
        event.SetEventObject(text);
        text->ProcessWindowEvent(event);
    };
    click("https://www.zarnu.example/legal", wxEVT_MOTION);
    EXPECT_TRUE(platform::ReadJournal("open_url").empty()) << "hovering opens nothing";
    click("https://www.zarnu.example/legal", wxEVT_LEFT_DOWN);
    click("file:///etc/passwd", wxEVT_LEFT_DOWN);
    click("HTTP://ZARNU.EXAMPLE/x", wxEVT_LEFT_DOWN);
    click("javascript:alert(1)", wxEVT_LEFT_DOWN);
    EXPECT_EQ(platform::ReadJournal("open_url"),
              (std::vector<std::string>{"https://www.zarnu.example/legal", "HTTP://ZARNU.EXAMPLE/x"}));
}

}  // namespace
