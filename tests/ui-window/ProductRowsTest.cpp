// Creating, placing, moving and refreshing the main window's product rows.
#include <wx/stattext.h>

#include "JIVCustomButton.h"
#include "LaunchRequest.h"
#include "WindowFixture.h"

using windowtest::HeaderPanel;
using windowtest::IndexIn;
using windowtest::MakeProduct;

namespace {

// Each test gets a freshly built window from the fixture, adds product rows through AddRow or
// CreateProductRow, and then checks which section sizer holds each row. SectionOf, Extension and
// Described are helpers for building and checking those rows.
class ProductRowsTest : public windowtest::WindowFixture {
protected:
    // SetUpWindow runs with its default argument here, while NonAdminProductRowsTest passes false;
    // every test therefore starts from a new window.
    void SetUp() override { SetUpWindow(); }

    // Which section holds the row: "updates", "installed", "explore" or "" for none.
    std::string SectionOf(ProductRow* row) const
    {
        // The sections are searched in the order updates, installed, explore, and the first hit
        // wins. IndexIn gives a negative index when the row is not an item of that sizer, so a
        // detached row falls through to "".
        if (IndexIn(m_window->GetUpdatesSizer(), row) >= 0)
            return "updates";
        if (IndexIn(m_window->GetInstalledSizer(), row) >= 0)
            return "installed";
        if (IndexIn(m_window->GetExploreSizer(), row) >= 0)
            return "explore";
        return "";
    }

    // Example: Extension(6301, "E1", WORKFLOW_INSTALL, "") gives short name "EXTE1", available
    // version "3.0", product id "E1" and the extension flag 1. The product id, not the short name,
    // is the key the ExtensionModels map is looked up by.
    static Product Extension(int packageId, const wxString& productId, int workflow, const wxString& installed)
    {
        Product p = MakeProduct(packageId, "EXT" + productId, workflow, installed, "3.0");
        p.SetProductId(productId);
        p.SetExtension(1);
        return p;
    }

    // Takes the product by value and returns the changed copy with an info heading and one short
    // description. The launch-request tests wrap every product they build with it.
    static Product Described(Product p)
    {
        p.SetInfoHeading(wxS("What it does"));
        p.AddInfoShortDescription(wxS("A short description."));
        return p;
    }
};

class NonAdminProductRowsTest : public ProductRowsTest {
protected:
    // Same tests and helpers, but the window is set up with false passed to SetUpWindow.
    void SetUp() override { SetUpWindow(false); }
};

}  // namespace

// Five cases give only four rows, because an up-to-date product with no installed version gets
// none. The check of GetRows() at the end relies on that count.
TEST_F(ProductRowsTest, EachWorkflowGoesToItsSection)
{
    struct Case {
        const char* name;
        int workflow;
        const char* installed;
        const char* section;  // "" = no row
    };
    const Case cases[] = {
        {"update available", WORKFLOW_UPDATE, "5.0", "updates"},
        {"not installed", WORKFLOW_INSTALL, "", "explore"},
        {"up to date", WORKFLOW_UP_TO_DATE, "2.4", "installed"},
        {"up to date without an installed version", WORKFLOW_UP_TO_DATE, "", ""},
        {"unknown workflow, installed", 7, "1.0", "installed"},
    };
    // The increment comes before use, so the first case gets package 6201 and every case gets its
    // own id and short name.
    int packageId = 6200;
    for (const Case& each : cases) {
        ++packageId;
        Product& product =
            Keep(MakeProduct(packageId, wxString::Format("P%d", packageId), each.workflow, each.installed, "5.1"));
        ProductRow* row = AddRow(product);
        // An empty section string means no row is expected; continue skips the layout checks,
        // which would dereference a null row.
        if (*each.section == '\0') {
            EXPECT_EQ(row, nullptr) << each.name;
            continue;
        }
        ASSERT_NE(row, nullptr) << each.name;
        EXPECT_EQ(SectionOf(row), each.section) << each.name;
        ASSERT_NE(row->GetView(), nullptr) << each.name;
        EXPECT_EQ(row->GetView()->GetParent(), static_cast<wxWindow*>(m_window->GetListWindow())) << each.name;
        EXPECT_EQ(row->GetTarget(), m_window) << each.name;
        // The search is recursive because the row's view sits inside a section sizer nested within
        // the list window's sizer, not directly in it.
        wxSizerItem* item = m_window->GetListWindow()->GetSizer()->GetItem(row->GetView(), true);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->GetProportion(), 0);
        // Only the expand and side-border bits are masked, so other flags on the item don't affect
        // the check.
        EXPECT_EQ(item->GetFlag() & (wxEXPAND | wxLEFT | wxRIGHT), int(wxEXPAND | wxLEFT | wxRIGHT));
        EXPECT_EQ(item->GetBorder(), 0);
    }
    EXPECT_EQ(m_window->GetRows().size(), 4u);
}

// Rows are keyed by short name: adding "SKAR" a second time must destroy the first SKAR panel. The
// replacement goes to the section of its own workflow.
TEST_F(ProductRowsTest, ASecondRowForTheSameShortNameReplacesTheFirst)
{
    Product& first = Keep(MakeProduct(6101, "SKAR", WORKFLOW_UPDATE, "5.0", "5.1"));
    Product& other = Keep(MakeProduct(6102, "QUAS", WORKFLOW_UP_TO_DATE, "2.4", "2.4"));
    Product& second = Keep(MakeProduct(6103, "SKAR", WORKFLOW_UP_TO_DATE, "5.1", "5.1"));
    ProductRow* old = AddRow(first);
    AddRow(other);
    ASSERT_NE(old, nullptr);

    bool oldDestroyed = false;
    wxWindow* oldPanel = old->GetView();
    ASSERT_NE(oldPanel, nullptr);
    // The lambda captures oldDestroyed and oldPanel by reference; both outlive the panel. Skip
    // lets the destroy event continue to any other handlers.
    oldPanel->Bind(wxEVT_DESTROY, [&](wxWindowDestroyEvent& event) {
        // Only a destroy event whose object is the panel itself sets the flag.
        if (event.GetEventObject() == oldPanel)
            oldDestroyed = true;
        event.Skip();
    });
    ProductRow* replacement = AddRow(second);
    ASSERT_NE(replacement, nullptr);
    EXPECT_TRUE(oldDestroyed);
    // The old row was the only update, so the updates sizer empties once it is gone.
    EXPECT_EQ(m_window->GetUpdatesSizer()->GetItemCount(), 0u);
    EXPECT_EQ(SectionOf(replacement), "installed");

    int named = 0;
    for (ProductRow* row : m_window->GetRows())
        named += row->GetShortName() == "SKAR" ? 1 : 0;
    EXPECT_EQ(named, 1);
    // QUAS plus the replacement; the replacement is appended at the back of the row list, not put
    // where the old row was.
    EXPECT_EQ(m_window->GetRows().size(), 2u);
    EXPECT_EQ(m_window->GetRows().back(), replacement);
}

// ExtensionModels maps an extension's product id to the models that support it. An extension gets
// a row only if its id is in the map or it has an installed version.
TEST_F(ProductRowsTest, ExtensionsNeedASupportingServerOrAnInstallation)
{
    ExtensionModels models;
    models["E1"] = {wxS("Zarnu 7000"), wxS("Zarnu 1200"), wxS("Halvane X")};

    // Supported: the models, in ascending order, become its MODEL entry.
    Product& supported = Keep(Extension(6301, "E1", WORKFLOW_INSTALL, ""));
    // The second argument is whether the row starts shown, as the hidden-rows test shows. Here the
    // models are passed so the extension can be matched.
    ProductRow* row = AddRow(supported, true, models);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(SectionOf(row), "explore");
    // The three models are sorted ascending and joined with ", ", so "Halvane X" comes first
    // although it was listed last.
    EXPECT_EQ(supported.GetAdditionalInfo()["MODEL"], "Halvane X, Zarnu 1200, Zarnu 7000");

    // Not supported and not installed: no row.
    Product& unsupported = Keep(Extension(6302, "E2", WORKFLOW_INSTALL, ""));
    // E2 is absent from the map and not installed, so no row is made and no MODEL entry is
    // written.
    EXPECT_EQ(AddRow(unsupported, true, models), nullptr);
    EXPECT_EQ(unsupported.GetAdditionalInfo().count("MODEL"), 0u);

    // Not supported but installed: a row without MODEL.
    Product& installed = Keep(Extension(6303, "E3", WORKFLOW_UPDATE, "2.0"));
    ProductRow* installedRow = AddRow(installed, true, models);
    ASSERT_NE(installedRow, nullptr);
    EXPECT_EQ(SectionOf(installedRow), "updates");
    EXPECT_EQ(installed.GetAdditionalInfo().count("MODEL"), 0u);
    // Only E1 and E3 got rows; the unsupported E2 added nothing.
    EXPECT_EQ(m_window->GetRows().size(), 2u);
}

TEST_F(ProductRowsTest, HiddenRowsKeepTheirSectionHeaderHidden)
{
    Product& shownUpdate = Keep(MakeProduct(6101, "SKAR", WORKFLOW_UPDATE, "5.0", "5.1"));
    Product& hiddenInstalled = Keep(MakeProduct(6102, "QUAS", WORKFLOW_UP_TO_DATE, "2.4", "2.4"));
    // The row for shownUpdate starts shown and the one for hiddenInstalled starts hidden; headers
    // follow only after UpdateListHeaders is called.
    ProductRow* update = AddRow(shownUpdate, true);
    ProductRow* installed = AddRow(hiddenInstalled, false);
    ASSERT_NE(update, nullptr);
    ASSERT_NE(installed, nullptr);
    EXPECT_TRUE(update->IsShown());
    EXPECT_FALSE(installed->IsShown());

    // Headers are recomputed from the rows' shown state: the updates list has a shown row, the
    // installed list only a hidden one, and explore has none.
    m_window->UpdateListHeaders();
    EXPECT_TRUE(HeaderPanel(m_window->GetUpdatesHeaderSizer())->IsShown());
    EXPECT_FALSE(HeaderPanel(m_window->GetInstalledHeaderSizer())->IsShown());
    EXPECT_FALSE(HeaderPanel(m_window->GetExploreHeaderSizer())->IsShown());

    // Hiding the last shown row of a list hides its header; showing one shows it.
    update->Show(false);
    // Changing visibility alone leaves the headers as they were, so UpdateListHeaders has to be
    // called again.
    installed->Show(true);
    m_window->UpdateListHeaders();
    EXPECT_FALSE(HeaderPanel(m_window->GetUpdatesHeaderSizer())->IsShown());
    EXPECT_TRUE(HeaderPanel(m_window->GetInstalledHeaderSizer())->IsShown());
    // The separator line goes with its header.
    EXPECT_TRUE(m_window->GetInstalledHeaderSizer()->GetItem(static_cast<size_t>(1))->GetWindow()->IsShown());
    EXPECT_FALSE(m_window->GetUpdatesHeaderSizer()->GetItem(static_cast<size_t>(1))->GetWindow()->IsShown());
}

// The app row starts shown and the extension row hidden. Selecting a tab has to switch both the
// rows and their headers to that tab's kind.
TEST_F(ProductRowsTest, TabSwitchShowsTheRowsOfItsKind)
{
    ExtensionModels models;
    models["E1"] = {wxS("Zarnu 7000")};
    Product& app = Keep(MakeProduct(6101, "SKAR", WORKFLOW_UPDATE, "5.0", "5.1"));
    Product& extension = Keep(Extension(6301, "E1", WORKFLOW_INSTALL, ""));
    ProductRow* appRow = AddRow(app, true, models);
    ProductRow* extensionRow = AddRow(extension, false, models);
    ASSERT_NE(appRow, nullptr);
    ASSERT_NE(extensionRow, nullptr);
    // The window is shown and events are run so that the tab selections below act on a realised
    // window.
    m_window->Show();
    Settle();

    // The extensions tab is made visible first, then selected.
    m_window->GetTabPanel()->ShowTab(ID_TAB_EXTENSIONS, true);
    m_window->GetTabPanel()->SelectTab(ID_TAB_EXTENSIONS);
    Settle();
    EXPECT_EQ(m_window->GetPageTitle()->GetLabel(), "Zarnu extensions");
    EXPECT_FALSE(appRow->IsShown());
    EXPECT_TRUE(extensionRow->IsShown());
    EXPECT_FALSE(HeaderPanel(m_window->GetUpdatesHeaderSizer())->IsShown());
    EXPECT_TRUE(HeaderPanel(m_window->GetExploreHeaderSizer())->IsShown());

    m_window->GetTabPanel()->SelectTab(ID_TAB_APPS);
    Settle();
    EXPECT_EQ(m_window->GetPageTitle()->GetLabel(), "Zarnu workflow applications");
    EXPECT_TRUE(appRow->IsShown());
    EXPECT_FALSE(extensionRow->IsShown());
    EXPECT_TRUE(HeaderPanel(m_window->GetUpdatesHeaderSizer())->IsShown());
    EXPECT_FALSE(HeaderPanel(m_window->GetExploreHeaderSizer())->IsShown());

    // The preferences tab leaves the apps page as it is.
    m_window->GetTabPanel()->SelectTab(ID_TAB_SETTINGS);
    Settle();
    EXPECT_EQ(m_window->GetPageTitle()->GetLabel(), "Zarnu workflow applications");
    EXPECT_TRUE(appRow->IsShown());
}

// A row whose buttons were turned off while a sign-in for its package was pending gets them back
// when ShowUpdatePanel runs.
TEST_F(ProductRowsTest, TheAppsViewGivesBackARowThatWaitedForASignIn)
{
    Product& app = Keep(MakeProduct(6101, "SKAR", WORKFLOW_UPDATE, "5.0", "5.1"));
    ProductRow* row = AddRow(app);
    ASSERT_NE(row, nullptr);
    row->EnableActionButtons(false);
    // 6101 is the package of the row above; the accessor sets the window's pending sign-in package
    // directly.
    UpdaterWindowTestAccess::SetSignInPackage(*m_window, 6101);
    m_window->GetWebViewPanel()->Show();
    m_window->GetAppsContent()->Hide();

    m_window->ShowUpdatePanel();
    EXPECT_TRUE(row->GetActionButton()->IsEnabled());
    // -1 means no sign-in is pending any more.
    EXPECT_EQ(UpdaterWindowTestAccess::GetSignInPackage(*m_window), -1);
    EXPECT_TRUE(m_window->GetAppsContent()->IsShown());
    EXPECT_FALSE(m_window->GetWebViewPanel()->IsShown());
}

// Installed becomes AAA, BBB, CCC; Updates gets UPD; Explore gets NEW. MoveRowToList leaves a row
// in place when its section does not change and otherwise appends it to the end of its new
// section.
TEST_F(ProductRowsTest, MoveRowToListKeepsARowThatIsAlreadyThere)
{
    Product& a = Keep(MakeProduct(6101, "AAA", WORKFLOW_UP_TO_DATE, "1.0", "1.0"));
    Product& b = Keep(MakeProduct(6102, "BBB", WORKFLOW_UP_TO_DATE, "1.0", "1.0"));
    Product& c = Keep(MakeProduct(6103, "CCC", WORKFLOW_UP_TO_DATE, "1.0", "1.0"));
    Product& update = Keep(MakeProduct(6104, "UPD", WORKFLOW_UPDATE, "1.0", "2.0"));
    Product& fresh = Keep(MakeProduct(6105, "NEW", WORKFLOW_INSTALL, "", "2.0"));
    ProductRow* rowA = AddRow(a);
    ProductRow* rowB = AddRow(b);
    AddRow(c);
    ProductRow* rowUpdate = AddRow(update);
    ProductRow* rowFresh = AddRow(fresh);

    // Still installed: B stays second.
    m_window->MoveRowToList(rowB);
    EXPECT_EQ(IndexIn(m_window->GetInstalledSizer(), rowB), 1);
    EXPECT_EQ(m_window->GetInstalledSizer()->GetItemCount(), 3u);

    // The updated product is installed: appended to Installed.
    m_window->MoveRowToList(rowUpdate);
    EXPECT_EQ(SectionOf(rowUpdate), "installed");
    // Index 3 is right after AAA, BBB and CCC; the moved row is not sorted in.
    EXPECT_EQ(IndexIn(m_window->GetInstalledSizer(), rowUpdate), 3);
    EXPECT_EQ(m_window->GetUpdatesSizer()->GetItemCount(), 0u);
    // A moved row gets the same layout as a new row: expand flag set and border 0.
    wxSizerItem* item = m_window->GetInstalledSizer()->GetItem(rowUpdate->GetView());
    EXPECT_EQ(item->GetFlag() & wxEXPAND, int(wxEXPAND));
    EXPECT_EQ(item->GetBorder(), 0);

    // A removed product goes to Explore, after the rows there.
    a.SetInstalledVersion(wxEmptyString);
    m_window->MoveRowToList(rowA);
    EXPECT_EQ(SectionOf(rowA), "explore");
    // NEW keeps index 0 and AAA follows it at 1.
    EXPECT_EQ(IndexIn(m_window->GetExploreSizer(), rowFresh), 0);
    EXPECT_EQ(IndexIn(m_window->GetExploreSizer(), rowA), 1);

    // Detached rows live on.
    m_window->RemoveRowFromLists(rowA);
    EXPECT_EQ(SectionOf(rowA), "");
    // The row leaves every section, but its view is not destroyed or reparented.
    EXPECT_EQ(rowA->GetView()->GetParent(), static_cast<wxWindow*>(m_window->GetListWindow()));
}

// RefreshRowAfterOperation moves the row it is given and every row named in that product's
// dependent list. Rows that are not named stay as they are.
TEST_F(ProductRowsTest, RefreshAfterAnOperationMovesTheRowAndItsDependents)
{
    Product& suite = Keep(MakeProduct(6101, "SUITE", WORKFLOW_INSTALL, "", "6.0"));
    Product& partA = Keep(MakeProduct(6102, "PARTA", WORKFLOW_INSTALL, "", "1.0"));
    Product& partB = Keep(MakeProduct(6103, "PARTB", WORKFLOW_UP_TO_DATE, "1.0", "1.0"));
    Product& unrelated = Keep(MakeProduct(6104, "OTHER", WORKFLOW_INSTALL, "", "1.0"));
    ProductRow* suiteRow = AddRow(suite);
    ProductRow* partARow = AddRow(partA);
    ProductRow* partBRow = AddRow(partB);
    ProductRow* otherRow = AddRow(unrelated);
    // Headers are set once before the operation, so the checks after it show they were updated by
    // the refresh.
    m_window->UpdateListHeaders();

    // The installation of the suite also installed part A and removed part B.
    suite.SetDependentProduct(wxS("PARTA;PARTB;MISSING;"));
    suite.SetInstalledVersion(wxS("6.0"));
    suite.SetWorkflow(WORKFLOW_UP_TO_DATE);
    partA.SetInstalledVersion(wxS("1.0"));
    partA.SetWorkflow(WORKFLOW_UP_TO_DATE);
    partB.SetInstalledVersion(wxEmptyString);
    partB.SetWorkflow(WORKFLOW_INSTALL);
    m_window->RefreshRowAfterOperation(suiteRow, OPERATION_INSTALL);

    EXPECT_EQ(SectionOf(suiteRow), "installed");
    EXPECT_EQ(SectionOf(partARow), "installed");
    EXPECT_EQ(SectionOf(partBRow), "explore");
    // OTHER is not in the suite's list, so its row stays in Explore.
    EXPECT_EQ(SectionOf(otherRow), "explore");
    // The dependents' rows show their new state.
    EXPECT_EQ(partARow->GetWorkflow(), WORKFLOW_UP_TO_DATE);
    EXPECT_EQ(partBRow->GetWorkflow(), WORKFLOW_INSTALL);
    EXPECT_EQ(otherRow->GetWorkflow(), WORKFLOW_INSTALL);
    EXPECT_TRUE(HeaderPanel(m_window->GetInstalledHeaderSizer())->IsShown());
    EXPECT_TRUE(HeaderPanel(m_window->GetExploreHeaderSizer())->IsShown());

    // One name without ";" is one dependent.
    unrelated.SetInstalledVersion(wxS("1.0"));
    unrelated.SetWorkflow(WORKFLOW_UP_TO_DATE);
    partA.SetDependentProduct(wxS("OTHER"));
    m_window->RefreshRowAfterOperation(partARow, OPERATION_INSTALL);
    EXPECT_EQ(SectionOf(otherRow), "installed");
    EXPECT_EQ(otherRow->GetWorkflow(), WORKFLOW_UP_TO_DATE);
}

// A lookup of a package with no row returns nullptr and writes the package id to the log.
TEST_F(ProductRowsTest, RowLookupByPackageId)
{
    Product& a = Keep(MakeProduct(6101, "AAA", WORKFLOW_UPDATE, "1.0", "2.0"));
    ProductRow* row = AddRow(a);
    EXPECT_EQ(m_window->GetRowListItemForPackage(6101), row);
    EXPECT_EQ(m_window->GetRowListItemForPackage(6999), nullptr);
    EXPECT_NE(windowtest::LogText().find("Not able to find row with package ID: 6999"), std::string::npos);
}

// EnableRowButtons skips rows that are showing operation progress or checking for updates. Their
// buttons keep whatever state they were given.
TEST_F(ProductRowsTest, EnableRowButtonsLeavesBusyAndCheckingRowsAlone)
{
    Product& idle = Keep(MakeProduct(6101, "IDLE", WORKFLOW_UPDATE, "1.0", "2.0"));
    Product& busy = Keep(MakeProduct(6102, "BUSY", WORKFLOW_UPDATE, "1.0", "2.0"));
    Product& checking = Keep(MakeProduct(6103, "CHCK", WORKFLOW_UPDATE, "1.0", "2.0"));
    ProductRow* idleRow = AddRow(idle);
    ProductRow* busyRow = AddRow(busy);
    ProductRow* checkingRow = AddRow(checking);
    // Progress 0 is enough to mark the row busy; its buttons are then enabled by hand so that the
    // skip can be seen.
    busyRow->ShowOperationProgress(0);
    busyRow->EnableActionButtons(true);
    checkingRow->SetCheckingForUpdates(true);
    checkingRow->EnableActionButtons(true);

    m_window->EnableRowButtons(false);
    EXPECT_FALSE(idleRow->GetActionButton()->IsEnabled());
    EXPECT_TRUE(busyRow->GetActionButton()->IsEnabled());
    EXPECT_TRUE(checkingRow->GetActionButton()->IsEnabled());

    m_window->EnableRowButtons(true);
    EXPECT_TRUE(idleRow->GetActionButton()->IsEnabled());
    EXPECT_TRUE(idleRow->GetRemoveButton()->IsEnabled());
}

// LaunchRequest is global state: the steps below run in order, and each Set starts a new request.
// Product ids are matched ignoring case, for example "AB12" against "ab12".
TEST_F(ProductRowsTest, LaunchRequestExpandsItsProductAndStartsAnExtensionDownload)
{
    ExtensionModels models;
    models["E77"] = {wxS("Zarnu 7000")};
    Product& app = Keep(Described(MakeProduct(6101, "SKAR", WORKFLOW_UPDATE, "1.0", "2.0")));
    app.SetProductId(wxS("ab12"));
    Product& extension = Keep(Described(Extension(6302, "E77", WORKFLOW_INSTALL, "")));

    // A product: its row expands, nothing is downloaded; the request is used up.
    LaunchRequest::Set(wxS("AB12"), LaunchRequest::KIND_PRODUCT);
    int download = -1;
    // download is an out value: it stays -1 unless the row starts a download, in which case it
    // becomes the package id.
    m_window->CreateProductRow(app, models, true, download);
    EXPECT_EQ(download, -1);
    EXPECT_TRUE(LaunchRequest::IsHandled());
    // The row is found through its package id because CreateProductRow's return value is not used.
    EXPECT_TRUE(m_window->GetRowListItemForPackage(6101)->IsExpanded());

    // An extension that an administrator may install is downloaded right away.
    LaunchRequest::Set(wxS("e77"), LaunchRequest::KIND_EXTENSION);
    m_window->CreateProductRow(extension, models, true, download);
    // In the window with default setup, a requested extension is downloaded right away: its
    // package id 6302 is returned.
    EXPECT_EQ(download, 6302);
    EXPECT_TRUE(LaunchRequest::IsHandled());
    EXPECT_TRUE(m_window->GetRowListItemForPackage(6302)->IsExpanded());

    // A handled request touches no further row.
    Product& again = Keep(Described(MakeProduct(6103, "SKAR2", WORKFLOW_UPDATE, "1.0", "2.0")));
    again.SetProductId(wxS("e77"));
    download = -1;
    m_window->CreateProductRow(again, models, true, download);
    EXPECT_EQ(download, -1);
    EXPECT_FALSE(m_window->GetRowListItemForPackage(6103)->IsExpanded());
}

TEST_F(ProductRowsTest, NoLaunchRequestExpandsNothing)
{
    // Products without a catalogue id must not match the empty request.
    Product& p = Keep(Described(MakeProduct(6101, "REG", WORKFLOW_UP_TO_DATE, "1.0", "1.0")));
    // The id is cleared explicitly, so the row is created with an empty product id and no request
    // set.
    p.SetProductId(wxEmptyString);
    AddRow(p);
    EXPECT_FALSE(m_window->GetRowListItemForPackage(6101)->IsExpanded());
    EXPECT_FALSE(LaunchRequest::IsHandled());
}

// Without administrator rights an up-to-date row's action button stays usable, even after
// EnableRowButtons(false). Remove and update stay disabled.
TEST_F(NonAdminProductRowsTest, UpToDateRowsKeepOpenUsableWithoutAdministratorRights)
{
    Product& upToDate = Keep(MakeProduct(6101, "OPEN", WORKFLOW_UP_TO_DATE, "1.0", "1.0"));
    // The launch path points at a program that exits at once, so the row has something to open.
    upToDate.SetLaunchPath(wxS("/bin/true"));
    Product& update = Keep(MakeProduct(6102, "UPD", WORKFLOW_UPDATE, "1.0", "2.0"));
    ProductRow* openRow = AddRow(upToDate);
    ProductRow* updateRow = AddRow(update);

    m_window->EnableRowButtons(true);
    EXPECT_TRUE(openRow->GetActionButton()->IsEnabled());
    EXPECT_FALSE(openRow->GetRemoveButton()->IsEnabled());
    EXPECT_FALSE(updateRow->GetActionButton()->IsEnabled());

    m_window->EnableRowButtons(false);
    EXPECT_TRUE(openRow->GetActionButton()->IsEnabled());
}

// Without administrator rights a requested extension is expanded and the request is used up, but
// download stays -1.
TEST_F(NonAdminProductRowsTest, LaunchRequestForAnExtensionOnlyExpandsItWithoutAdministratorRights)
{
    ExtensionModels models;
    models["E77"] = {wxS("Zarnu 7000")};
    Product& extension = Keep(Described(Extension(6302, "E77", WORKFLOW_UPDATE, "2.0")));
    LaunchRequest::Set(wxS("E77"), LaunchRequest::KIND_EXTENSION);
    int download = -1;
    m_window->CreateProductRow(extension, models, true, download);
    EXPECT_EQ(download, -1);
    EXPECT_TRUE(LaunchRequest::IsHandled());
    EXPECT_TRUE(m_window->GetRowListItemForPackage(6302)->IsExpanded());
}

// The rows keep the catalogue's order, on the screen and for the keyboard, however the
// checks that follow make them again: a later check that brings one product anew (the
// window brought forward checks again) puts its row back in its place, not at the end.
TEST_F(ProductRowsTest, RowsKeepTheCatalogueOrderWhenALaterCheckMakesOneAgain)
{
    // The first check brings four products that have not been installed; once shown, they fill
    // Explore in catalogue order.
    ProductList first;
    for (const auto& [id, name] : {std::pair{7101, "HFT"}, {7102, "PDR"}, {7103, "OQV"}, {7104, "CPH"}})
        first.push_back(MakeProduct(id, name, WORKFLOW_INSTALL, "", "2.0"));
    m_window->MergeCheckResult(std::move(first));
    m_window->ShowProductsList();

    // The order as laid out: the explore sizer's items, each assumed to be a row panel.
    const auto order = [this] {
        std::vector<wxString> names;
        for (wxSizerItem* item : m_window->GetExploreSizer()->GetChildren())
            names.push_back(static_cast<JIVListRowPanel*>(item->GetWindow())->GetShortName());
        return names;
    };
    // The keyboard order: the list window's children in sequence, with non-row children filtered
    // out by the dynamic_cast.
    const auto tabOrder = [this] {
        std::vector<wxString> names;
        for (wxWindow* child : m_window->GetListWindow()->GetChildren())
            if (auto* row = dynamic_cast<JIVListRowPanel*>(child))
                names.push_back(row->GetShortName());
        return names;
    };
    const std::vector<wxString> catalogue = {"HFT", "PDR", "OQV", "CPH"};
    ASSERT_EQ(order(), catalogue);

    // Each later check brings one product under a known short name, with package 7200 and version
    // "2.1". Its row is made again but must go back to its catalogue slot.
    for (const char* again : {"PDR", "HFT", "CPH"}) {
        // Failures are labelled with the short name of the pass that caused them.
        SCOPED_TRACE(again);
        ProductList later;
        later.push_back(MakeProduct(7200, again, WORKFLOW_INSTALL, "", "2.1"));
        m_window->MergeCheckResult(std::move(later));
        m_window->ShowProductsList();
        // Both the sizer order and the child order must still equal the first catalogue order.
        EXPECT_EQ(order(), catalogue);
        EXPECT_EQ(tabOrder(), catalogue);
    }
}
