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
#include "WarningMessageDialog.h"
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

    ProductRow* RowOf(const wxString& shortName)
    {
        for (ProductRow* row : m_window->GetRows())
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
        {"", "", 2},        // first run: the built-in text
        {"", "2024.1", 2},  // the catalogue's is not newer
        {"", "2023.9", 2},
        {"2024.1", "", 0},  // accepted what is in force
        {"2024.1", "2024.1", 0},
        {"2024.1", "2025.1", 1},  // a newer catalogue text
        {"", "2025.1", 1},
        {"2025.1", "2025.1", 0},
        {"2025.2", "2025.1", 0},
        {"", "../../2099", 2},  // not a version: counts as none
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
    EXPECT_FALSE(QormAnalyticsFlagFileExists()) << "the box is ticked, but nothing is stored before the agreement";
    ScreenshotOnceShown(Access::AgreeButton(*m_window), "licence-view");

    // The row's download request while the view is up: the view stays, the package waits.
    ProductRow* row = RowOf("HFT");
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
    EXPECT_TRUE(Access::UsageCheckBox(*m_window)->GetValue());
    EXPECT_FALSE(IsQormAnalyticsFlagEnabled()) << "opening the view gives no consent";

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

// Without a consent file before, neither the box nor Cancel leaves one behind.
TEST_F(LicenseViewTest, UsageBoxAndCancelWithoutAnEarlierChoice)
{
    Access::EulaSource(*m_window) = m_window->ShowEULA();
    ASSERT_EQ(Access::EulaSource(*m_window), 2);
    ASSERT_FALSE(QormAnalyticsFlagFileExists());
    ASSERT_TRUE(m_window->CreateAndShowLicenseView());
    EXPECT_TRUE(Access::UsageCheckBox(*m_window)->GetValue());
    EXPECT_FALSE(QormAnalyticsFlagFileExists());
    EXPECT_TRUE(Access::LicenseText(*m_window)->GetValue().Contains("(2024.1)")) << "the built-in text";

    wxCheckBox* box = Access::UsageCheckBox(*m_window);
    box->SetValue(false);
    wxCommandEvent toggle(wxEVT_CHECKBOX, box->GetId());
    toggle.SetEventObject(box);
    toggle.SetInt(0);
    box->ProcessWindowEvent(toggle);
    EXPECT_FALSE(QormAnalyticsFlagFileExists()) << "the box alone stores nothing";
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

// The catalogue's licence whose text the check refused cannot be agreed to: asked for by a
// download, no view is shown and the message names the version and the cause (the sentence
// vyx prints); a view left open from before records nothing when Agree comes after the refusal.
TEST_F(LicenseViewTest, ALicenceWhoseTextWasRefusedCannotBeAgreedTo)
{
    SetUpdatePreferences(wxS("acceptedEulaVersion"), wxEmptyString);
    Access::AcceptedEula(*m_window).clear();
    Access::CatalogueEula(*m_window) = wxS("2025.1");
    Access::CatalogueEulaRefusal(*m_window) = {wxS("2025.1"), MetadataRefusal::SignatureMissing, wxString()};
    Access::EulaSource(*m_window) = m_window->ShowEULA();
    ASSERT_EQ(Access::EulaSource(*m_window), 1);
    const LicenseAgreementVerdict expected =
        JudgeLicenseAgreement(1, wxS("2025.1"), Access::CatalogueEulaRefusal(*m_window));
    ASSERT_FALSE(expected.mayAgree);
    ShowWindow();
    const auto toldOnce = [&] {
        EXPECT_TRUE(RunEventLoopUntil([&] { return m_window->GetWarningDialog() != nullptr; }, 20000));
        WarningMessageDialog* warning = m_window->GetWarningDialog();
        if (!warning)
            return wxString();
        wxString told = warning->GetMessageText()->GetLabel();
        told.Replace(wxS("\n"), wxS(" "));
        m_window->CloseWarningMessageWindow();
        return told;
    };

    EXPECT_TRUE(Access::AskForLicense(*m_window, 7));
    EXPECT_FALSE(Access::LicenseView(*m_window)) << "no text is shown for the refused one";
    EXPECT_EQ(Access::PendingDownload(*m_window), -1);
    const wxString told = toldOnce();
    EXPECT_TRUE(told.Contains(wxS("(version 2025.1) cannot be accepted"))) << told;
    EXPECT_TRUE(told.Contains(DescribeMetadataRefusal(MetadataRefusal::SignatureMissing))) << told;
    EXPECT_TRUE(GetUpdatePreference(wxS("acceptedEulaVersion")).empty());

    // A view opened before the check refused the text: Agree records nothing.
    Access::CatalogueEulaRefusal(*m_window) = LicenseTextRefusal();
    ASSERT_TRUE(m_window->CreateAndShowLicenseView());
    Access::CatalogueEulaRefusal(*m_window) = {wxS("2025.1"), MetadataRefusal::Replayed, wxString()};
    wxCommandEvent agree(wxEVT_BUTTON, ID_LICENSE_AGREE);
    m_window->OnLicenseAgree(agree);
    EXPECT_TRUE(toldOnce().Contains(DescribeMetadataRefusal(MetadataRefusal::Replayed)));
    EXPECT_TRUE(RunEventLoopUntil([&] { return !Access::LicenseView(*m_window) && TabsShown(); }, 10000));
    EXPECT_TRUE(GetUpdatePreference(wxS("acceptedEulaVersion")).empty());
    EXPECT_TRUE(Access::AcceptedEula(*m_window).empty());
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
    zarnu::test::InstallLicenseTexts();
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

// The stored usage-data choice changes only when the user agrees: opening the view (also
// twice), clearing the box, Cancel and a panel that takes the view's place all keep the
// choice of before, whatever it was; agreeing stores the box as it stands.
TEST_F(LicenseViewTest, StoredConsentChangesOnlyByAgreement)
{
    enum class Earlier { None, Off, On };
    enum class Way {
        Cancel,
        ReopenedThenCancel,
        ClearedThenCancel,
        ReplacedByOffer,
        ReplacedByUpgradePanel,
        AgreeTicked,
        AgreeCleared
    };
    struct Case {
        Earlier earlier;
        Way way;
    };
    std::vector<Case> cases;
    for (Earlier earlier : {Earlier::None, Earlier::Off, Earlier::On})
        for (Way way : {Way::Cancel, Way::ReopenedThenCancel, Way::ClearedThenCancel, Way::ReplacedByOffer,
                        Way::ReplacedByUpgradePanel, Way::AgreeTicked, Way::AgreeCleared})
            cases.push_back({earlier, way});

    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "earlier " << static_cast<int>(c.earlier) << ", way "
                                        << static_cast<int>(c.way));
        {
            wxLogNull quiet;
            wxRemoveFile(GetQormAnalyticsFlagFilePath());
        }
        if (c.earlier != Earlier::None) {
            ToggleJIVQormAnalyticsFlag(true);
            ToggleJIVQormAnalyticsFlag(c.earlier == Earlier::On);
        }
        const bool fileBefore = QormAnalyticsFlagFileExists();
        const bool choiceBefore = IsQormAnalyticsFlagEnabled();
        Access::LicenseUsageChoice(*m_window) = choiceBefore;  // as the window starts with it
        SetUpdatePreferences(wxS("acceptedEulaVersion"), wxEmptyString);
        Access::AcceptedEula(*m_window).clear();
        Access::EulaSource(*m_window) = 2;

        ASSERT_TRUE(m_window->CreateAndShowLicenseView());
        EXPECT_TRUE(Access::UsageCheckBox(*m_window)->GetValue()) << "the box is shown ticked";
        if (c.way == Way::ReopenedThenCancel) {
            ASSERT_TRUE(m_window->CreateAndShowLicenseView());  // the next check shows it again
        }
        if (c.way == Way::ClearedThenCancel || c.way == Way::AgreeCleared) {
            wxCheckBox* box = Access::UsageCheckBox(*m_window);
            box->SetValue(false);
            wxCommandEvent toggle(wxEVT_CHECKBOX, box->GetId());
            toggle.SetEventObject(box);
            toggle.SetInt(0);
            box->ProcessWindowEvent(toggle);
        }
        EXPECT_EQ(QormAnalyticsFlagFileExists(), fileBefore) << "nothing stored while the view is open";
        EXPECT_EQ(IsQormAnalyticsFlagEnabled(), choiceBefore);

        bool agreed = false;
        switch (c.way) {
        case Way::Cancel:
        case Way::ReopenedThenCancel:
        case Way::ClearedThenCancel: {
            wxCommandEvent cancel(wxEVT_BUTTON, ID_LICENSE_CANCEL);
            m_window->OnLicenseCancel(cancel);
            break;
        }
        case Way::ReplacedByOffer:
            m_window->CreateMessagePanel(m_window, wxS("Zarnu Software Manager\nUpdate available"),
                                         wxS("A new version of Zarnu Software Manager is available."), false,
                                         wxS("Update"), &UpdaterWindow::OnManagerUpdate, wxS("Cancel"),
                                         &UpdaterWindow::OnRerunCheckCompletion, false);
            EXPECT_EQ(Access::LicenseView(*m_window), nullptr) << "the view goes, unanswered";
            m_window->CloseMessagePanel();
            break;
        case Way::ReplacedByUpgradePanel:
            m_window->ShowPackageUpgradePanel(&UpdaterWindow::OnPackageNoticeContinue,
                                              &UpdaterWindow::OnPackageNoticeCancel);
            EXPECT_EQ(Access::LicenseView(*m_window), nullptr);
            m_window->CloseMessagePanel();
            break;
        case Way::AgreeTicked:
        case Way::AgreeCleared: {
            wxCommandEvent agree(wxEVT_BUTTON, ID_LICENSE_AGREE);
            m_window->OnLicenseAgree(agree);
            agreed = true;
            break;
        }
        }
        EXPECT_TRUE(TabsShown());
        if (agreed) {
            const bool ticked = c.way == Way::AgreeTicked;
            if (ticked) {
                EXPECT_TRUE(QormAnalyticsFlagFileExists());
            }
            EXPECT_EQ(IsQormAnalyticsFlagEnabled(), ticked);
            EXPECT_EQ(Access::LicenseUsageChoice(*m_window), ticked) << "what the hand-over keeps";
            EXPECT_EQ(GetUpdatePreference(wxS("acceptedEulaVersion")), kProductRelease);
        } else {
            EXPECT_EQ(QormAnalyticsFlagFileExists(), fileBefore);
            EXPECT_EQ(IsQormAnalyticsFlagEnabled(), choiceBefore);
            EXPECT_EQ(Access::LicenseUsageChoice(*m_window), choiceBefore) << "what the hand-over keeps";
            EXPECT_EQ(GetUpdatePreference(wxS("acceptedEulaVersion")), "");
            EXPECT_EQ(Access::EulaSource(*m_window), 2) << "asked again by the next check";
        }
    }
}

// A window hidden at login opens the view at each completed check: the stored choice stays
// as it was through both openings and the Cancel that follows them.
TEST_F(LicenseViewTest, HiddenWindowChecksOpenTheViewWithoutConsent)
{
    StartService();
    ToggleJIVQormAnalyticsFlag(true);
    ToggleJIVQormAnalyticsFlag(false);
    ASSERT_FALSE(m_window->IsShown());
    for (int check = 0; check < 2; ++check) {
        ASSERT_TRUE(RunEventLoopUntil([&] { return m_window->IsIdle(); }, 60000));
        const int before = m_completed;
        m_window->CheckIfUpdatesAvailable(true, false);  // as the daily timer asks
        ASSERT_TRUE(RunEventLoopUntil([&] { return m_completed > before && m_window->IsIdle(); }, 60000));
        ASSERT_NE(Access::LicenseView(*m_window), nullptr);
        EXPECT_FALSE(IsQormAnalyticsFlagEnabled()) << "check " << check;
        EXPECT_FALSE(m_window->IsShown());
    }
    wxCommandEvent cancel(wxEVT_BUTTON, ID_LICENSE_CANCEL);
    m_window->OnLicenseCancel(cancel);
    EXPECT_FALSE(IsQormAnalyticsFlagEnabled());
    EXPECT_TRUE(QormAnalyticsFlagFileExists());
    EXPECT_EQ(GetUpdatePreference(wxS("acceptedEulaVersion")), "");
}

// Agreeing stores the licence version in force at that moment: the program's own while
// the catalogue's is not newer, else the catalogue's current one, also when its text is
// missing and the program's own text stands in for it.
TEST_F(LicenseViewTest, AgreeingStoresTheVersionInForceNow)
{
    struct Case {
        const char* catalogueAtOpen;
        bool catalogueText;  // the catalogue's text is on disk
        const char* catalogueAtAgree;
        const char* stored;
    } cases[] = {
        {"", false, "", "2024.1"},
        {"2023.9", false, "2023.9", "2024.1"},
        {"2024.1", false, "2024.1", "2024.1"},
        {"2025.1", true, "2025.1", "2025.1"},
        {"2030.2", false, "2030.2", "2030.2"},  // the built-in text shown, the catalogue's version stored
        {"2030.2", false, "2030.3", "2030.3"},  // a later check announced a newer one meanwhile
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.catalogueAtOpen) + " -> " + c.catalogueAtAgree);
        SetUpdatePreferences(wxS("acceptedEulaVersion"), wxEmptyString);
        Access::AcceptedEula(*m_window).clear();
        Access::CatalogueEula(*m_window) = wxString::FromUTF8(c.catalogueAtOpen);
        if (c.catalogueText) {
            const wxString folder = GetEulaNewFolder() + "/" + c.catalogueAtOpen;
            ASSERT_TRUE(platform::MakeFolders(folder));
            ASSERT_TRUE(WriteTextFile(folder + "/" + GetEulaFileName(), "CATALOGUE TEXT\n"));
        }
        Access::EulaSource(*m_window) = m_window->ShowEULA();
        ASSERT_NE(Access::EulaSource(*m_window), 0);
        ASSERT_TRUE(m_window->CreateAndShowLicenseView());
        EXPECT_EQ(Access::LicenseText(*m_window)->GetValue().Contains("CATALOGUE TEXT"), c.catalogueText);
        Access::CatalogueEula(*m_window) = wxString::FromUTF8(c.catalogueAtAgree);
        if (std::string(c.catalogueAtAgree) != c.catalogueAtOpen)
            Access::EulaSource(*m_window) = m_window->ShowEULA();  // as that check's end sets it
        wxCommandEvent agree(wxEVT_BUTTON, ID_LICENSE_AGREE);
        m_window->OnLicenseAgree(agree);
        EXPECT_EQ(GetUpdatePreference(wxS("acceptedEulaVersion")), c.stored);
        EXPECT_EQ(Access::AcceptedEula(*m_window), c.stored);
        EXPECT_EQ(m_window->ShowEULA(), 0) << "accepted: not asked again";
    }
}

}  // namespace
