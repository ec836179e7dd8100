// The package-upgrade panel before the first download of the client package, reached by
// real clicks on the row: Cancel brings the tabs back and the panel returns with the next
// click; Continue re-registers the manager and starts the download, whose request reaches
// the release service.
#include <gtest/gtest.h>

#include <wx/stattext.h>

#include "JIVCustomButton.h"
#include "ProcessRunner.h"
#include "RegistryAccess.h"
#include "SelfUpdateFixture.h"
#include "TabPanel.h"
#include "WEJPackageDownloader.h"
#include "platform/Registry.h"

namespace {

using namespace selfupdatetest;

constexpr int kClientPackageId = 6200;
const char* const kPackagePath = "/pkg/Tessaline/TessalinePackage.exe";

class PackageUpgradePanelTest : public SelfUpdateWindowFixture {
protected:
    // The package value under Velkorin5 is written to the registry before SetUpWindow runs; the
    // row and the window are built only after it.
    void SetUp() override
    {
        platform::RegKey velkorin(GetHKLMRegistryPath(wxS("Brennholt\\Velkorin5")));
        ASSERT_TRUE(velkorin.Create(true));
        ASSERT_TRUE(velkorin.SetValue(wxS("Package"), wxS("40")));
        SetUpWindow();

        // The demo executable's bytes become the served package file, so the file the service
        // sends matches the MD5 and size set on the product below; an empty read stops the fixture
        // at once.
        const wxString content = Root() + "/content";
        const wxString demo = SourceDir() + "/demo/release/pkg/HotFolderTool/HotFolderTool.exe";
        const std::string package = ReadTextFile(demo);
        ASSERT_FALSE(package.empty());
        ASSERT_TRUE(WriteTextFile(content + kPackagePath, package));
        StartService(content);

        Product p;
        p.SetPackageId(kClientPackageId);
        p.SetShortName("RUZP");
        p.SetName("Zarnu Tessaline Package");
        p.SetDisplayName("Zarnu Tessaline Package");
        p.SetProductId("10000400");
        p.SetWorkflow(WORKFLOW_INSTALL);
        p.SetAvailableVersion("6.0");
        p.SetPackageFileName("TessalinePackage.exe");
        // md5sum prints the digest, a space, then the path, so BeforeFirst(' ') leaves only the
        // hex digest.
        p.SetMd5(RunProcessAndGetOutput("md5sum \"" + demo + "\"").BeforeFirst(' '));
        p.SetSize(wxString::Format("%zu", package.size()));
        // The product's download folder lies under Root().
        p.SetDownloadFolder(Root() + "/downloads/RUZP/6.0");
        // The URL points at the local service, so any download of this package shows up in
        // m_service->Requests(kPackagePath), which is how the test tells whether a download
        // started.
        p.SetUrl(m_service->Url(kPackagePath));
        p.SetUiVisible(true);
        // The window takes ownership of the result; the raw pointer stays usable only while the
        // window holds it, and its first product is the one the row is built from.
        auto owned = std::make_unique<UpdateCheckResult>();
        UpdateCheckResult* result = owned.get();
        result->AddProduct(p);
        Access::SetCheckResult(*m_window, std::move(owned));
        // CreateProductRow fills this value, but the test never checks it.
        int download = -1;
        m_window->CreateProductRow(result->GetProducts().front(), {}, true, download);
        m_row = m_window->GetRowListItemForPackage(kClientPackageId);
        ASSERT_TRUE(m_row);
        m_window->UpdateListHeaders();
        ShowWindow();
    }

    ProductRow* m_row = nullptr;
};

// One cycle: the first click shows the panel with this package pending; Cancel clears the pending
// id to -1 and sends no request; a second click shows the panel again; Continue clears the pending
// id, requests the file, and ends in an install event for this package.
TEST_F(PackageUpgradePanelTest, CancelThenPanelAgainThenContinueStartsTheDownload)
{
    // The catcher is created before any click, so the install event at the end is caught however
    // soon it comes.
    ThreadEventCatcher installs({ID_INSTALL_PACKAGE});

    ClickOn(m_row->GetActionButton());
    ASSERT_TRUE(RunEventLoopUntil([&] { return m_window->GetMessagePanel() != nullptr; }, 10000));
    EXPECT_TRUE(Access::UpgradeNoticeShown(*m_window));
    EXPECT_EQ(Access::PendingDownload(*m_window), kClientPackageId);
    EXPECT_FALSE(m_window->GetTabPanel()->IsShown());
    // The panel must be on screen before the screenshot is taken.
    ASSERT_TRUE(RunEventLoopUntil([&] { return m_window->GetMessagePanel()->IsShownOnScreen(); }, 10000));
    ScreenshotOnceShown(ButtonLabelled(m_window->GetMessagePanel(), wxS("Continue")), "package-upgrade-panel");

    ClickOn(ButtonLabelled(m_window->GetMessagePanel(), wxS("Cancel")));
    ASSERT_TRUE(RunEventLoopUntil([&] { return m_window->GetTabPanel()->IsShown(); }, 10000));
    EXPECT_FALSE(Access::UpgradeNoticeShown(*m_window));
    EXPECT_EQ(Access::PendingDownload(*m_window), -1);
    EXPECT_TRUE(m_service->Requests(kPackagePath).empty());

    // The panel again, not a swallowed click.
    ASSERT_TRUE(RunEventLoopUntil([&] { return m_row->GetActionButton()->IsEnabled(); }, 10000));
    ClickOn(m_row->GetActionButton());
    ASSERT_TRUE(RunEventLoopUntil([&] { return m_window->GetMessagePanel() != nullptr; }, 10000));
    EXPECT_TRUE(Access::UpgradeNoticeShown(*m_window));

    ClickOn(ButtonLabelled(m_window->GetMessagePanel(), wxS("Continue")));
    ASSERT_TRUE(RunEventLoopUntil([&] { return m_window->GetTabPanel()->IsShown(); }, 10000));
    EXPECT_EQ(Access::PendingDownload(*m_window), -1);
    // The longer wait covers the real download from the service and the install request that
    // follows it.
    ASSERT_TRUE(RunEventLoopUntil([&] { return !installs.caught.empty(); }, 60000));
    EXPECT_FALSE(m_service->Requests(kPackagePath).empty());
    EXPECT_EQ(installs.caught[0].packageId, kClientPackageId);
}

// The manager-upgrade notice as the start shows it for a manager below 4.0.
TEST_F(PackageUpgradePanelTest, ManagerNoticeShowsItsTextsAndButtons)
{
    m_window->ShowManagerUpgradeNotice();
    wxPanel* panel = m_window->GetMessagePanel();
    ASSERT_TRUE(panel);
    EXPECT_TRUE(ButtonLabelled(panel, wxS("Continue")));
    EXPECT_TRUE(ButtonLabelled(panel, wxS("Cancel")));
    // Only the panel's direct children are searched; a text nested deeper would not be found.
    bool found = false;
    for (wxWindow* child : panel->GetChildren())
        if (auto* text = dynamic_cast<wxStaticText*>(child))
            found = found || text->GetLabel().Contains("Control Panel (Windows)");
    EXPECT_TRUE(found);
    ASSERT_TRUE(RunEventLoopUntil([&] { return panel->IsShownOnScreen(); }, 10000));
    ScreenshotOnceShown(ButtonLabelled(panel, wxS("Continue")), "manager-upgrade-notice");
}

}  // namespace
