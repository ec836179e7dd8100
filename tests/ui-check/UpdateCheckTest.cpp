#include <set>
#include <sstream>

#include <wx/animate.h>
#include <wx/bmpbuttn.h>
#include <wx/stattext.h>
#include <wx/testing.h>

#include "CheckSession.h"
#include "DownloadOutcome.h"
#include "CaseNames.h"
#include "CheckOutcomeCases.h"
#include "DependencyRefusalCases.h"
#include "JsonUtil.h"
#include "JIVCustomButton.h"
#include "LaunchRequest.h"
#include "RegistryAccess.h"
#include "TabPanel.h"
#include "UpdateCheckFixture.h"
#include "VYXDependencies.h"
#include "WEJDllErrorMessage.h"
#include "CloudConnector.h"
#include "ModalAnswerer.h"
#include "WEJTabMenuButton.h"
#include "WarningMessageDialog.h"
#include "platform/Registry.h"

using namespace checktest;
using windowtest::IndexIn;
using windowtest::MakeProduct;

namespace {

const wxString kConnectionError = wxS("Connection error. Please check your network connection and try again.");

}  // namespace

// ---- Checks against the loopback release service -------------------------------------------

class RealCheckTest : public CheckWindowFixture {
protected:
    void SetUp() override
    {
        SetUpCheckWindow();
        StartService();
    }
};

TEST_F(RealCheckTest, DemoPackagesMoveFromExploreToInstalledToUpdates)
{
    // While the check runs: busy row, disabled button, tray icon checking.
    m_window->CheckIfUpdatesAvailable(false, true);
    EXPECT_FALSE(m_window->IsIdle());
    EXPECT_FALSE(m_window->GetCheckButton()->IsEnabled());
    EXPECT_EQ(m_window->GetStatusText()->GetLabel(), wxS("Checking for updates..."));
    EXPECT_EQ(m_icon->GetState(), -1);
    // A second request while it runs changes nothing.
    m_window->CheckIfUpdatesAvailable(false, true);
    ASSERT_TRUE(RunEventLoopUntil([&] { return m_completed == 1 && m_window->IsIdle(); }, 60000));
    Settle();
    EXPECT_EQ(m_completed, 1);
    EXPECT_EQ(m_lastStatus, 0);
    EXPECT_NE(windowtest::LogText().find("Check for updates: VYX is busy. Will skip the check."), std::string::npos);

    ASSERT_EQ(m_window->GetRows().size(), 4u);
    for (const char* name : {"HFT", "PDR", "OQV", "CPH"}) {
        ProductRow* row = RowOf(name);
        ASSERT_NE(row, nullptr) << name;
        EXPECT_GE(IndexIn(m_window->GetExploreSizer(), row), 0) << name;
        EXPECT_TRUE(row->IsShown()) << name;
        EXPECT_FALSE(row->IsCheckingForUpdates()) << name;
    }
    EXPECT_TRUE(m_window->GetCheckButton()->IsEnabled());
    EXPECT_FALSE(m_window->GetStatusText()->IsShown());
    EXPECT_EQ(m_icon->GetState(), 0);  // nothing to notify
    m_window->WaitForUpdatesFile();    // written on the writer's thread
    EXPECT_FALSE(wxFileName::FileExists(UpdatesJsonPath()));

    // Installed at the offered version: the next check puts it in Installed.
    SetInstalledVersion(wxS("HotFolderTool"), wxS("2.0"));
    ProductRow* oldRow = RowOf(wxS("HFT"));
    m_window->CheckIfUpdatesAvailable(false, true);
    // Every row shows its own checking look; the busy row stays hidden.
    EXPECT_TRUE(oldRow->IsCheckingForUpdates());
    EXPECT_TRUE(oldRow->GetBusyAnimation()->IsShown());
    EXPECT_FALSE(oldRow->GetExpandButton()->IsEnabled());
    EXPECT_FALSE(m_window->GetStatusText()->IsShown());
    ASSERT_TRUE(RunEventLoopUntil([&] { return m_completed == 2 && m_window->IsIdle(); }, 60000));
    Settle();
    ASSERT_EQ(m_window->GetRows().size(), 4u);
    // Every row was made again from the new result: the former one is let go.
    EXPECT_EQ(m_window->GetCheckSession().RetiredCount(), 0u);
    ASSERT_NE(RowOf(wxS("HFT")), nullptr);
    EXPECT_GE(IndexIn(m_window->GetInstalledSizer(), RowOf(wxS("HFT"))), 0);
    EXPECT_GE(IndexIn(m_window->GetExploreSizer(), RowOf(wxS("PDR"))), 0);
    m_window->WaitForUpdatesFile();  // written on the writer's thread
    EXPECT_FALSE(wxFileName::FileExists(UpdatesJsonPath()));

    // An older installed version: an update offer.
    SetInstalledVersion(wxS("HotFolderTool"), wxS("1.0"));
    RunCheck();
    ASSERT_EQ(m_window->GetRows().size(), 4u);
    EXPECT_GE(IndexIn(m_window->GetUpdatesSizer(), RowOf(wxS("HFT"))), 0);
    EXPECT_TRUE(m_window->GetTabPanel()->GetTabButton(ID_TAB_APPS)->HasUpdates());
    EXPECT_EQ(m_icon->GetState(), 1);
    Json::Value updates;
    m_window->WaitForUpdatesFile();  // written on the writer's thread
    ASSERT_EQ(JsonUtil::ReadJson(UpdatesJsonPath(), updates), 0);
    ASSERT_TRUE(updates.isObject());
    EXPECT_EQ(updates.getMemberNames(), std::vector<std::string>{"10000301"});
    EXPECT_EQ(updates["10000301"].asString(), "2.0");
    // The window is hidden: the new updates are told by a balloon.
    const auto balloons = BalloonTitles();
    EXPECT_NE(std::find(balloons.begin(), balloons.end(), "New updates are available."), balloons.end());
}

// A check asked for while the dependencies are being installed does not start: the window
// shows that it is checking and holds the request back, and the end of the installation
// takes it up, once however many were asked for.
TEST_F(RealCheckTest, CheckAskedDuringTheDependencyInstallationWaitsForItsEnd)
{
    std::atomic<bool>& installing = VYXDependenciesImpl::GetInstance().m_installing;
    installing = true;
    struct InstallationEnd {
        std::atomic<bool>& installing;
        ~InstallationEnd() { installing = false; }
    } end{installing};
    // The end of the installation makes sure the connector runs before the list is shown.
    zarnu::test::CloudConnector connector;
    ASSERT_TRUE(connector.IsRunning());
    std::vector<wxString> boxes;
    zarnu::test::ModalAnswerer answerer([&](wxDialog* dialog) {
        boxes.push_back(dialog->GetTitle());
        return wxID_OK;
    });

    m_window->CheckIfUpdatesAvailable(false, true);  // the user's
    m_window->CheckIfUpdatesAvailable(true, false);  // a scheduled one
    ASSERT_TRUE(zarnu::test::ProcessQueuedEvents());
    EXPECT_FALSE(m_window->IsUpdateCheckRunning());
    EXPECT_TRUE(m_window->GetStatusText()->IsShown());
    EXPECT_EQ(m_window->GetStatusText()->GetLabel(), wxS("Checking for updates..."));
    EXPECT_TRUE(m_service->Requests().empty()) << "nothing was asked of the release service";
    EXPECT_EQ(m_completed, 0);
    EXPECT_NE(windowtest::LogText().find("VYXDependencies are being installed/checked. Check for updates later."),
              std::string::npos);

    installing = false;
    auto endOfInstallation = [this] {
        auto* event = new wxThreadEvent(wxEVT_THREAD, ID_INSTALL_DEPENDENCIES);
        event->SetInt(DependencyState::Installed);
        wxQueueEvent(m_window, event);
    };
    endOfInstallation();
    ASSERT_TRUE(RunEventLoopUntil([&] { return m_completed == 1 && m_window->IsIdle(); }, 60000));
    Settle();
    EXPECT_EQ(m_lastStatus, 0);
    EXPECT_FALSE(m_service->Requests().empty());
    EXPECT_FALSE(connector.Requests("/api/v1/qivlogin").empty()) << "the connector was asked whether it runs";
    EXPECT_TRUE(boxes.empty()) << boxes.front();
    EXPECT_EQ(m_window->GetRows().size(), 4u);
    EXPECT_FALSE(m_window->GetStatusText()->IsShown());

    // Nothing is held back any more: a second end starts no check.
    endOfInstallation();
    ASSERT_TRUE(zarnu::test::ProcessQueuedEvents());
    EXPECT_FALSE(m_window->IsUpdateCheckRunning());
    EXPECT_EQ(m_completed, 1);
}

struct FailedCase {
    bool automatic;
    bool balloon;
};

class FailedCheckTest : public CheckWindowFixture, public ::testing::WithParamInterface<FailedCase> {
protected:
    void SetUp() override { SetUpCheckWindow(); }
};

TEST_P(FailedCheckTest, ConnectionErrorIsShownAndWarned)
{
    // No release service: the catalogue cannot be fetched.
    Json::Value local(Json::objectValue);
    local["service"] = "http://127.0.0.1:9/nurv/records.json";
    ASSERT_TRUE(WriteTextFile(Root() + "/nurv/records.json", zarnu::test::ToJsonText(local)));

    RunCheck(GetParam().automatic);
    EXPECT_EQ(m_lastStatus, -2);
    EXPECT_TRUE(m_window->GetRows().empty());
    wxString label = m_window->GetStatusText()->GetLabel();
    label.Replace(wxS("\n"), wxS(" "));  // wrapped at 560 pixels
    EXPECT_EQ(label, kConnectionError);
    EXPECT_TRUE(m_window->GetStatusText()->IsShown());
    EXPECT_FALSE(m_window->GetBusyAnimation()->IsShown());
    EXPECT_TRUE(m_window->GetCheckButton()->IsThisEnabled());
    EXPECT_EQ(m_icon->GetState(), 1);
    // The window is hidden: the warning waits for it.
    EXPECT_TRUE(m_window->IsWarningPending());
    const auto balloons = BalloonTitles();
    const bool lost = std::find(balloons.begin(), balloons.end(), "Connection to server was lost.") != balloons.end();
    EXPECT_EQ(lost, GetParam().balloon);
}

// A check that cannot reach the service keeps the last good list (the same products,
// out of their checking look, no bare registry records) and offers to try again; trying
// again when the service is back renews the list.
TEST_F(RealCheckTest, FailedCheckKeepsTheLastListAndOffersToTryAgain)
{
    RunCheck();
    ASSERT_EQ(m_lastStatus, 0);
    std::set<wxString> before;
    for (ProductRow* row : m_window->GetRows())
        before.insert(row->GetShortName());
    ASSERT_GE(before.size(), 3u);
    const std::string working = zarnu::test::ReadTextFile(Root() + "/nurv/records.json");

    Json::Value local(Json::objectValue);
    local["service"] = "http://127.0.0.1:9/nurv/records.json";
    ASSERT_TRUE(WriteTextFile(Root() + "/nurv/records.json", zarnu::test::ToJsonText(local)));
    RunCheck();
    ASSERT_EQ(m_lastStatus, -2);
    std::set<wxString> after;
    for (ProductRow* row : m_window->GetRows()) {
        after.insert(row->GetShortName());
        EXPECT_FALSE(row->IsCheckingForUpdates()) << row->GetShortName();
        EXPECT_TRUE(row->GetProduct() != nullptr);
    }
    EXPECT_EQ(after, before);
    EXPECT_FALSE(m_window->GetStatusText()->IsShown()) << "the list, not the error text, fills the page";
    EXPECT_TRUE(m_window->IsWarningPending());

    // "Try again" in the error's dialog, with the service back: the warning opens when the
    // window shows, and its choice is taken only from an open warning.
    ASSERT_TRUE(WriteTextFile(Root() + "/nurv/records.json", working));
    m_window->Show();
    ASSERT_TRUE(RunEventLoopUntil([&] { return m_window->GetWarningDialog() != nullptr; }, 20000));
    const int completed = m_completed;
    wxCommandEvent choice(wxEVT_BUTTON, ID_WARNING_DIALOG_CHOICE);
    choice.SetString(TryAgainLabel());
    m_window->GetEventHandler()->ProcessEvent(choice);
    ASSERT_TRUE(RunEventLoopUntil([&] { return m_completed > completed && m_window->IsIdle(); }, 60000));
    Settle();
    EXPECT_EQ(m_lastStatus, 0);
    EXPECT_EQ(m_window->GetRows().size(), before.size());
}

INSTANTIATE_TEST_SUITE_P(Checks, FailedCheckTest, ::testing::Values(FailedCase{false, true}, FailedCase{true, false}),
                         [](const auto& info) {
                             return zarnu::test::CaseName(info.index, {info.param.automatic ? "Automatic" : "Manual",
                                                                       info.param.balloon ? "Balloon" : "NoBalloon"});
                         });

// ---- Completions with a result made by the test ---------------------------------------------

class CheckResultTest : public CheckWindowFixture {
protected:
    void SetUp() override { SetUpCheckWindow(); }

    static UpdateCheckResult Result(std::initializer_list<Product> products)
    {
        UpdateCheckResult result;
        for (const Product& p : products)
            result.AddProduct(p);
        return result;
    }

    static Product Described(Product p)
    {
        p.SetInfoHeading(p.GetName());
        return p;
    }

    static Product Extension(int packageId, const wxString& name, int workflow, const wxString& installed)
    {
        Product p = MakeProduct(packageId, name, workflow, installed, wxS("3.0"));
        p.SetExtension(1);
        p.SetInfoHeading(name);
        return p;
    }
};

TEST_F(CheckResultTest, UpdatesJsonListsOnlyInstalledProductsWithNewerVersions)
{
    m_window->OnUpdateCheckCompleted(
        0,
        Result({MakeProduct(1, wxS("OLD"), WORKFLOW_UPDATE, wxS("1.9.9"), wxS("1.10.0")),
                MakeProduct(2, wxS("SAME"), WORKFLOW_UP_TO_DATE, wxS("2.0"), wxS("2.0")),
                MakeProduct(3, wxS("NEW"), WORKFLOW_INSTALL, wxS(""), wxS("5.0")),
                MakeProduct(4, wxS("AHEAD"), WORKFLOW_UP_TO_DATE, wxS("3.1"), wxS("3.0"))}),
        true);
    Json::Value updates;
    m_window->WaitForUpdatesFile();  // written on the writer's thread
    ASSERT_EQ(JsonUtil::ReadJson(UpdatesJsonPath(), updates), 0);
    EXPECT_EQ(updates.getMemberNames(), std::vector<std::string>{"1001"});
    EXPECT_EQ(updates["1001"].asString(), "1.10.0");
    EXPECT_EQ(m_window->GetRows().size(), 4u);

    // A result with nothing newer removes the file. The check in between reaches a service
    // (a failed one would keep the last list, and the file with it).
    StartService();
    m_window->CheckIfUpdatesAvailable(true, true);
    EXPECT_TRUE(RunEventLoopUntil([&] { return m_completed == 1 && m_window->IsIdle(); }, 60000));
    m_window->OnUpdateCheckCompleted(
        0, Result({MakeProduct(2, wxS("SAME"), WORKFLOW_UP_TO_DATE, wxS("2.0"), wxS("2.0"))}), true);
    m_window->WaitForUpdatesFile();  // written on the writer's thread
    EXPECT_FALSE(wxFileName::FileExists(UpdatesJsonPath()));
}

// A damaged record of installed packages is set aside: the window says so once, after the
// check that found it, and not again after the next one.
TEST_F(CheckResultTest, AFailedCheckSaysWhenTheServersCertificateWasRefused)
{
    const struct {
        bool certificate;
        wxString text;
    } cases[] = {
        {true, wxS("The server's certificate could not be verified.")},
        {false, kConnectionError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.certificate);
        UpdateCheckResult result;
        result.SetCertificateProblem(c.certificate);
        m_window->OnUpdateCheckCompleted(-2, result, true);
        wxString label = m_window->GetStatusText()->GetLabel();
        label.Replace(wxS("\n"), wxS(" "));  // wrapped at 560 pixels
        EXPECT_EQ(label, c.text);
        EXPECT_TRUE(m_window->GetWarningDialog() != nullptr || m_window->IsWarningPending());
    }
}

// A check that failed for another cause than the network says that cause, in the words
// vyx uses for it (CheckOutcomeMessage).
TEST_F(CheckResultTest, AFailedCheckNamesItsCauseInTheEnginesWords)
{
    const struct {
        DownloadOutcome failure;
        const char* says;
    } cases[] = {
        {DownloadOutcome::DiskFull, "the disk is full"},
        {DownloadOutcome::TooLarge, "larger than allowed"},
        {DownloadOutcome::RefusedByGuard, "cannot be read safely"},
        {DownloadOutcome::Unreachable, "Connection error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(DownloadOutcomeName(c.failure));
        UpdateCheckResult result;
        result.SetFailure(c.failure);
        m_window->OnUpdateCheckCompleted(-2, result, true);
        wxString label = m_window->GetStatusText()->GetLabel();
        label.Replace(wxS("\n"), wxS(" "));  // wrapped at 560 pixels
        EXPECT_EQ(label, CheckOutcomeMessage(JudgeCheck(false, result), result));
        EXPECT_TRUE(label.Contains(c.says)) << label;
    }
}

// The ends of a check that vyx's tests run too (CheckOutcomeCases.h): the window shows the
// engine's verdict, in its words: the status line and the warning carry the verdict's text,
// the balloon its title, the refusals beside the list their warning; the manager's offer
// comes first and its "Cancel" shows the list without the manager's record.
class CheckEndThroughWindowTest : public CheckWindowFixture,
                                  public ::testing::WithParamInterface<zarnu::test::CheckEndCase> {
protected:
    void SetUp() override { SetUpCheckWindow(); }
};

TEST_P(CheckEndThroughWindowTest, TheWindowTellsTheEnginesVerdict)
{
    const zarnu::test::CheckEndCase& c = GetParam();
    const auto flat = [](wxString text) {
        text.Replace(wxS("\n"), wxS(" "));  // wrapped to the control's width
        return text;
    };
    const wxString expected = flat(zarnu::test::ExpectedCheckText(c));
    m_window->PublishPreferencesForReporting();  // the licence is accepted: no licence view first
    m_window->OnUpdateCheckCompleted(static_cast<int>(c.status), zarnu::test::CheckEndResult(c), true);
    Settle();

    if (c.managerOffer) {
        ASSERT_NE(m_window->GetMessagePanel(), nullptr) << "the offer comes first";
        EXPECT_FALSE(m_window->IsIdle());
        wxCommandEvent cancel;
        m_window->OnRerunCheckCompletion(cancel);
        Settle();
        EXPECT_TRUE(m_window->IsIdle());
    } else {
        EXPECT_EQ(m_window->GetMessagePanel(), nullptr) << "no offer";
    }
    for (const ProductRow* row : m_window->GetRows())
        EXPECT_NE(row->GetShortName(), wxS("VYX")) << "the manager's record is no row";

    const auto balloons = BalloonTitles();
    if (ListStands(c.outcome)) {
        EXPECT_FALSE(m_window->GetRows().empty());
        EXPECT_FALSE(m_window->GetStatusText()->IsShown());
        EXPECT_EQ(m_window->GetWarningDialog() != nullptr || m_window->IsWarningPending(), c.refusalSays != nullptr);
    } else {
        EXPECT_TRUE(m_window->GetRows().empty());
        EXPECT_EQ(flat(m_window->GetStatusText()->GetLabel()), expected);
        const std::string title(CheckOutcomeTitle(c.outcome).utf8_str());
        EXPECT_NE(std::find(balloons.begin(), balloons.end(), title), balloons.end()) << title;
    }
    if (ListStands(c.outcome) && !c.refusalSays)
        return;
    // The warning of a hidden window opens when the window shows.
    m_window->Show();
    ASSERT_TRUE(RunEventLoopUntil([&] { return m_window->GetWarningDialog() != nullptr; }, 20000));
    WarningMessageDialog* warning = m_window->GetWarningDialog();
    const wxString told = flat(warning->GetMessageText()->GetLabel());
    if (ListStands(c.outcome)) {
        EXPECT_EQ(warning->GetTitleText()->GetLabel(), "Update information refused");
        EXPECT_TRUE(told.Contains(wxString::FromUTF8(c.refusalSays))) << told;
    } else {
        EXPECT_EQ(warning->GetTitleText()->GetLabel(), "Error");
        EXPECT_EQ(told, expected);
    }
    m_window->CloseWarningMessageWindow();
}

INSTANTIATE_TEST_SUITE_P(Cases, CheckEndThroughWindowTest, ::testing::ValuesIn(zarnu::test::kCheckEndCases),
                         [](const auto& info) { return zarnu::test::CaseName(info.index, {info.param.name}); });

// Update information refused for its signature is told in words with its cause: a check
// without a catalogue to stand on fails with it; one that stands on the last accepted
// catalogue, or left a refused offer out, shows its list and tells the refusal.
TEST_F(CheckResultTest, RefusedUpdateInformationIsToldWithItsCause)
{
    CatalogueTrust withoutLastGood;
    withoutLastGood.refusal = MetadataRefusal::UnknownKey;
    CatalogueTrust lastGood;
    lastGood.refusal = MetadataRefusal::Replayed;
    lastGood.lastGoodInUse = true;
    lastGood.signedBy = wxS("vendor-2026");
    lastGood.serial = 5;
    lastGood.expires = 1900000000;
    const struct {
        const char* name;
        int status;
        CatalogueTrust catalogue;
        MetadataRefusal offerRefusal;
        std::vector<wxString> says;
    } cases[] = {
        {"catalogue refused, none accepted before",
         -2,
         withoutLastGood,
         MetadataRefusal::None,
         {DescribeMetadataRefusal(MetadataRefusal::UnknownKey), wxS("No catalogue is in use.")}},
        {"catalogue refused, the last accepted one in use",
         0,
         lastGood,
         MetadataRefusal::None,
         {DescribeMetadataRefusal(MetadataRefusal::Replayed), wxS("still in use"), wxS("vendor-2026 (serial 5")}},
        {"an offer refused",
         0,
         CatalogueTrust(),
         MetadataRefusal::BadSignature,
         {wxS("The offer of product 20000101 was refused"), DescribeMetadataRefusal(MetadataRefusal::BadSignature)}},
    };
    m_window->PublishPreferencesForReporting();  // no licence view (and its own warning) first
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateCheckResult result =
            c.status == 0 ? Result({MakeProduct(2, wxS("SAME"), WORKFLOW_UP_TO_DATE, wxS("2.0"), wxS("2.0"))})
                          : UpdateCheckResult();
        result.SetCatalogueTrust(c.catalogue);
        if (c.offerRefusal != MetadataRefusal::None)
            result.AddRefusedOffer({wxS("20000101"), c.offerRefusal, wxString(), wxString()});
        m_window->OnUpdateCheckCompleted(c.status, result, true);
        ASSERT_TRUE(m_window->GetWarningDialog() != nullptr || m_window->IsWarningPending());
        // A warning of a hidden window opens when the window shows.
        m_window->Show();
        ASSERT_TRUE(RunEventLoopUntil([&] { return m_window->GetWarningDialog() != nullptr; }, 20000));
        WarningMessageDialog* warning = m_window->GetWarningDialog();
        wxString told = warning->GetMessageText()->GetLabel();
        EXPECT_EQ(warning->GetTitleText()->GetLabel(), c.status == 0 ? "Update information refused" : "Error");
        if (c.status != 0) {
            told = m_window->GetStatusText()->GetLabel();
        } else {
            EXPECT_EQ(m_window->GetRows().size(), 1u);
        }
        told.Replace(wxS("\n"), wxS(" "));
        if (c.status != 0) {
            const auto balloons = BalloonTitles();
            EXPECT_NE(std::find(balloons.begin(), balloons.end(), "Update information refused"), balloons.end());
            EXPECT_EQ(std::find(balloons.begin(), balloons.end(), "Connection to server was lost."), balloons.end());
        }
        for (const wxString& part : c.says)
            EXPECT_TRUE(told.Contains(part)) << told << " lacks " << part;
        m_window->CloseWarningMessageWindow();
    }
}

TEST_F(CheckResultTest, ResetPackageRecordIsToldOnce)
{
    WatchForDamagedRegistry();
    ASSERT_TRUE(platform::RegKey("HKLM\\SOFTWARE\\JIV\\Package\\Viewer").SetValues({{"version", "1.0"}}));
    ASSERT_TRUE(WriteTextFile(platform::RegKey::HiveFilePath(platform::RegKey::HKLM), "no hive at all\n"));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(platform::RegKey("HKLM\\SOFTWARE\\JIV\\Package\\Viewer").Exists());
    testing::internal::GetCapturedStderr();

    // What a check's start does: the window knows the licence is accepted, so no licence
    // view (and its own warning) comes first.
    m_window->PublishPreferencesForReporting();
    const auto complete = [&] {
        m_window->OnUpdateCheckCompleted(
            0, Result({MakeProduct(2, wxS("SAME"), WORKFLOW_UP_TO_DATE, wxS("2.0"), wxS("2.0"))}), true);
    };
    complete();
    EXPECT_TRUE(m_window->GetWarningDialog() != nullptr || m_window->IsWarningPending());
    if (WarningMessageDialog* warning = m_window->GetWarningDialog()) {
        EXPECT_EQ(warning->GetTitleText()->GetLabel(), "Installed packages");
        EXPECT_EQ(warning->GetFirstButton()->GetLabel(), "OK");
    }
    m_window->CloseWarningMessageWindow();
    complete();
    EXPECT_EQ(m_window->GetWarningDialog(), nullptr);
    EXPECT_FALSE(m_window->IsWarningPending());
}

// A new result renews the rows of its products; a row it did not renew still has the
// checking look of the check's start and goes, and the list is laid out without it.
TEST_F(CheckResultTest, RowsANewResultDoesNotRenewAreRemoved)
{
    m_window->OnUpdateCheckCompleted(0,
                                     Result({MakeProduct(1, wxS("KEEP"), WORKFLOW_UPDATE, wxS("1.0"), wxS("2.0")),
                                             MakeProduct(2, wxS("GONE"), WORKFLOW_UPDATE, wxS("1.0"), wxS("2.0"))}),
                                     true);
    Settle();
    ASSERT_EQ(m_window->GetRows().size(), 2u);
    ProductRow* gone = RowOf(wxS("GONE"));
    ASSERT_NE(gone, nullptr);
    // What the start of a check does to the rows.
    for (ProductRow* row : m_window->GetRows())
        row->SetCheckingForUpdates(true);
    bool destroyed = false;
    wxWindow* gonePanel = gone->GetView();
    ASSERT_NE(gonePanel, nullptr);
    gonePanel->Bind(wxEVT_DESTROY, [&](wxWindowDestroyEvent& event) {
        if (event.GetEventObject() == gonePanel)
            destroyed = true;
        event.Skip();
    });

    UpdateCheckResult next = Result({MakeProduct(1, wxS("KEEP"), WORKFLOW_UPDATE, wxS("1.0"), wxS("2.1"))});
    m_window->OnUpdateCheckCompleted(0, next, true);
    Settle();
    ASSERT_EQ(m_window->GetRows().size(), 1u);
    EXPECT_EQ(m_window->GetRows().front()->GetShortName(), wxS("KEEP"));
    EXPECT_FALSE(m_window->GetRows().front()->IsCheckingForUpdates());
    EXPECT_EQ(RowOf(wxS("GONE")), nullptr);
    EXPECT_EQ(m_window->GetRowListItemForPackage(2), nullptr);
    EXPECT_EQ(IndexIn(m_window->GetUpdatesSizer(), gonePanel), -1);
    EXPECT_TRUE(RunEventLoopUntil([&] { return destroyed; }, 20000)) << "the stale row is destroyed";
}

struct ExtensionCase {
    const char* name;
    int workflow;  // of the one extension; -1: no extension at all
    bool tabShown;
};

class ExtensionsTabTest : public CheckResultTest, public ::testing::WithParamInterface<ExtensionCase> {};

TEST_P(ExtensionsTabTest, TabIsShownExactlyWhenAnExtensionCounts)
{
    const ExtensionCase& c = GetParam();
    TabPanel* tabs = m_window->GetTabPanel();
    tabs->ShowTab(ID_TAB_EXTENSIONS, true);
    tabs->SelectTab(ID_TAB_EXTENSIONS);
    Settle();

    UpdateCheckResult result = Result({MakeProduct(1, wxS("APP"), WORKFLOW_UP_TO_DATE, wxS("1.0"), wxS("1.0"))});
    if (c.workflow != -1)
        result.AddProduct(
            Extension(2, wxS("EXT"), c.workflow, c.workflow == WORKFLOW_INSTALL ? wxString() : wxS("2.0")));
    m_window->OnUpdateCheckCompleted(0, result, true);
    Settle();

    EXPECT_EQ(tabs->GetTabButton(ID_TAB_EXTENSIONS)->IsShown(), c.tabShown) << c.name;
    if (c.tabShown) {
        EXPECT_EQ(tabs->GetSelectedTab(), ID_TAB_EXTENSIONS);
        // Only the extension's row is shown on the extensions tab.
        EXPECT_TRUE(RowOf(wxS("EXT"))->IsShown());
        EXPECT_FALSE(RowOf(wxS("APP"))->IsShown());
        EXPECT_EQ(tabs->GetTabButton(ID_TAB_EXTENSIONS)->HasUpdates(), c.workflow == WORKFLOW_UPDATE);
        tabs->SelectTab(ID_TAB_APPS);
        Settle();
        EXPECT_FALSE(RowOf(wxS("EXT"))->IsShown());
        EXPECT_TRUE(RowOf(wxS("APP"))->IsShown());
    } else {
        EXPECT_EQ(tabs->GetSelectedTab(), ID_TAB_APPS) << c.name;
        EXPECT_TRUE(RowOf(wxS("APP"))->IsShown());
    }
}

INSTANTIATE_TEST_SUITE_P(Extensions, ExtensionsTabTest,
                         ::testing::Values(ExtensionCase{"installed", WORKFLOW_UP_TO_DATE, true},
                                           ExtensionCase{"update", WORKFLOW_UPDATE, true},
                                           ExtensionCase{"offered, no server", WORKFLOW_INSTALL, false},
                                           ExtensionCase{"none", -1, false}),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             for (char& ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return n;
                         });

TEST_F(CheckResultTest, LaunchRequestFocusesItsProduct)
{
    LaunchRequest::Set(wxS("1002"), LaunchRequest::KIND_PRODUCT);
    m_window->GetTabPanel()->SelectTab(ID_TAB_SETTINGS);
    Settle();
    m_window->OnUpdateCheckCompleted(
        0,
        Result({MakeProduct(1, wxS("ONE"), WORKFLOW_UP_TO_DATE, wxS("1.0"), wxS("1.0")),
                Described(MakeProduct(2, wxS("TWO"), WORKFLOW_UPDATE, wxS("1.0"), wxS("2.0")))}),
        true);
    Settle();
    EXPECT_EQ(m_window->GetTabPanel()->GetSelectedTab(), ID_TAB_APPS);
    EXPECT_TRUE(RowOf(wxS("TWO"))->IsExpanded());
    EXPECT_FALSE(RowOf(wxS("ONE"))->IsExpanded());
    EXPECT_TRUE(LaunchRequest::IsHandled());
}

TEST_F(CheckResultTest, LaunchRequestForAnExtensionSelectsTheExtensionsTab)
{
    LaunchRequest::Set(wxS("1002"), LaunchRequest::KIND_EXTENSION);
    m_window->OnUpdateCheckCompleted(0,
                                     Result({MakeProduct(1, wxS("ONE"), WORKFLOW_UP_TO_DATE, wxS("1.0"), wxS("1.0")),
                                             Extension(2, wxS("EXT"), WORKFLOW_UP_TO_DATE, wxS("3.0"))}),
                                     true);
    Settle();
    EXPECT_EQ(m_window->GetTabPanel()->GetSelectedTab(), ID_TAB_EXTENSIONS);
    EXPECT_TRUE(RowOf(wxS("EXT"))->IsExpanded());
    EXPECT_TRUE(RowOf(wxS("EXT"))->IsShown());
}

TEST_F(CheckResultTest, ManagerUpdateOfferBuildsNoRows)
{
    Product manager = MakeProduct(ID_MANAGER_PACKAGE, wxS("VYX"), WORKFLOW_UPDATE, wxS("7.2.0.13"), wxS("8.0.0.1"));
    m_window->OnUpdateCheckCompleted(
        0, Result({manager, MakeProduct(1, wxS("APP"), WORKFLOW_UPDATE, wxS("1.0"), wxS("2.0"))}), true);
    Settle();
    EXPECT_TRUE(m_window->GetRows().empty());
    EXPECT_EQ(m_icon->GetState(), 1);
    const auto balloons = BalloonTitles();
    EXPECT_NE(std::find(balloons.begin(), balloons.end(), "New updates are available."), balloons.end());

    EXPECT_FALSE(m_window->IsIdle()) << "no check runs behind the offer";

    // The offer's "Cancel" runs the completion again without the offer: the list, never
    // the manager's row.
    wxCommandEvent cancel(wxEVT_BUTTON);
    m_window->OnRerunCheckCompletion(cancel);
    Settle();
    EXPECT_TRUE(m_window->IsIdle());
    ASSERT_EQ(m_window->GetRows().size(), 1u);
    EXPECT_EQ(m_window->GetRows().front()->GetShortName(), wxS("APP"));
}

TEST_F(CheckResultTest, NotificationRulesOfProducts)
{
    struct Case {
        const char* name;
        int workflow;
        const char* notifyFlags;
        bool disabled;
        bool cleanInstall;
        const char* installed;
        const char* available;
        bool expected;
    };
    const Case cases[] = {
        {"offered, clean-install notice", WORKFLOW_INSTALL, "", false, true, "", "1.0", true},
        {"offered, no notice", WORKFLOW_INSTALL, "", false, false, "", "1.0", false},
        {"update, default", WORKFLOW_UPDATE, "", false, false, "1.0", "1.1", true},
        {"update, notifications disabled", WORKFLOW_UPDATE, "", true, false, "1.0", "1.1", false},
        {"major only, major update", WORKFLOW_UPDATE, "NOTIFY_UPDATE_MAJOR", false, false, "1.0", "2.0", true},
        {"major only, build update", WORKFLOW_UPDATE, "NOTIFY_UPDATE_MAJOR", false, false, "1.0.0.1", "1.0.0.2", false},
        {"up to date", WORKFLOW_UP_TO_DATE, "", false, true, "1.0", "1.0", false},
    };
    for (const Case& c : cases) {
        Product p = MakeProduct(1, wxS("P"), c.workflow, c.installed, c.available);
        p.SetNotifyUpdateFlags(c.notifyFlags);
        p.SetNotificationDisabled(c.disabled ? 1 : 0);
        p.SetNotifyCleanInstall(c.cleanInstall);
        EXPECT_EQ(IsUpdateToNotify(p), c.expected) << c.name;
    }
}

// A dependency package refused for what the release service offered: the dependency error
// names the package and the cause in the engine's words, the rows the engine's tests run, and
// the program ends as after any failed installation (whatever the account's rights).
class DependencyRefusalThroughWindowTest : public CheckWindowFixture,
                                           public ::testing::WithParamInterface<zarnu::test::DependencyRefusalCase> {
protected:
    void SetUp() override { SetUpCheckWindow(false); }
    void TearDown() override
    {
        KeepRefusals({});
        CheckWindowFixture::TearDown();
    }

    // What the dependency thread keeps at its end.
    static void KeepRefusals(std::vector<DependencyRefusal> refusals)
    {
        VYXDependenciesImpl& record = VYXDependenciesImpl::GetInstance();
        std::lock_guard<std::mutex> lock(record.m_threadMutex);
        record.m_refusals = std::move(refusals);
    }
};

// Answers the dependency error and keeps its text, the wrapping undone.
class ToldDependencyError : public wxExpectModalBase<WEJDllErrorMessage, ToldDependencyError> {
public:
    explicit ToldDependencyError(wxString* told) : m_told(told) {}

protected:
    int OnInvoked(WEJDllErrorMessage* dialog) const override
    {
        *m_told = dialog->GetMessageText()->GetLabel();
        m_told->Replace("\n", " ");
        return wxID_OK;
    }

private:
    wxString* m_told;
};

TEST_P(DependencyRefusalThroughWindowTest, TheDependencyErrorNamesTheRefusedPackageAndTheCause)
{
    int exits = 0;
    m_icon->Bind(
        wxEVT_MENU, [&exits](wxCommandEvent&) { ++exits; }, ID_EXIT_APPLICATION);
    // The installation ends as the dependency thread ends it, with what it refused.
    KeepRefusals(GetParam().refusals);
    wxThreadEvent end(wxEVT_THREAD, ID_INSTALL_DEPENDENCIES);
    end.SetInt(DependencyState::NotInstalled);
    wxString told;
    {
        wxTEST_DIALOG(m_window->ProcessWindowEvent(end), ToldDependencyError(&told));
    }
    EXPECT_TRUE(told.StartsWith("Failed to load the dependent files.")) << told;
    size_t at = 0;
    for (wxString part : GetParam().says) {
        part.Replace("\n", " ");
        const size_t found = told.find(part, at);
        ASSERT_NE(found, wxString::npos) << part << " in " << told;
        at = found + part.length();
    }
    ASSERT_TRUE(RunEventLoopUntil([&] { return exits == 1; }, 5000));
}

INSTANTIATE_TEST_SUITE_P(Rows, DependencyRefusalThroughWindowTest,
                         ::testing::ValuesIn(zarnu::test::DependencyRefusalCases()),
                         [](const auto& info) { return zarnu::test::CaseName(info.index, {info.param.name}); });
