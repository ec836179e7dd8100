// The product row as the main window builds it: texts and action button per workflow,
// the administrator rule, icon, fonts, colours and sizes, the description panel and the
// help address, and the Remove button on hover.
#include <cstdlib>

#include <wx/animate.h>
#include <wx/filename.h>
#include <wx/hyperlink.h>
#include <wx/intl.h>

#include "HoldPolicy.h"
#include "IconFetch.h"
#include "ProductAdditionalInfoPanel.h"
#include "ProgramFolders.h"
#include "ProgramSettings.h"
#include "ReleaseService.h"
#include "RowFixture.h"
#include "SystemProbes.h"
#include "TestPaths.h"
#include "platform/Facts.h"

using namespace rowtest;
using zarnu::test::Root;
using zarnu::test::SourceDir;
using zarnu::test::WriteTextFile;

namespace {

// Adds nothing to RowFixture. The tests use its AddRow, Settle, ExpectShown, m_products and
// m_frame, and each row they add is built from a copy of the product passed in.
class ProductRowLayoutTest : public RowFixture {};

// One row of the workflow table: the product to add, the workflow and exact version label the row
// must report, and the action button's expected label and colour scheme.
struct WorkflowCase {
    const char* name;
    Product product;
    int workflow;
    const char* versionText;
    const char* label;  // empty: no action button
    bool outline;       // "Open" in the outline colours
};

TEST_F(ProductRowLayoutTest, AHeldProductSaysWhyItsUpdateIsNotOfferedAndHasNoUpdateButton)
{
    Product product = UpdateProduct("5.2.0.0", "5.1.0.9");
    HoldPolicy policy;
    // The policy map is keyed by the lower-cased short name, while the held entry keeps the name
    // in its original case.
    policy.holds[product.GetShortName().Lower()] = HeldVersion{product.GetShortName(), wxS("5.1.0.9")};
    ASSERT_TRUE(ApplyHold(product, policy));
    JIVListRowPanel* row = AddRow(product);
    EXPECT_EQ(row->GetWorkflow(), WORKFLOW_UP_TO_DATE);
    EXPECT_EQ(row->GetVersionControl()->GetLabel(),
              "Installed: 5.1.0.9 | Held by your administrator; 5.2.0.0 available");
    // kIdleUpToDate is the control set without an action button, so no Update button can be
    // clicked for a held product. "held" only labels failures.
    ExpectShown(row, kIdleUpToDate, "held");
}

TEST_F(ProductRowLayoutTest, EachWorkflowShowsItsVersionsAndAction)
{
    // The six cases are an install; a same-major-minor update labelled Update; a minor and a major
    // change, both labelled Upgrade; and two up-to-date rows that differ only in whether a program
    // path is known. Only the row with a path gets Open.
    const WorkflowCase cases[] = {
        {"not installed", InstallProduct(), WORKFLOW_INSTALL, "Available: 5.1.0.3", "Install", false},
        {"same major and minor", UpdateProduct("5.1.0.3", "5.1.0.1"), WORKFLOW_UPDATE,
         "Available: 5.1.0.3 | Installed: 5.1.0.1", "Update", false},
        {"new minor", UpdateProduct("5.2.0.0", "5.1.0.9"), WORKFLOW_UPDATE, "Available: 5.2.0.0 | Installed: 5.1.0.9",
         "Upgrade", false},
        {"new major", UpdateProduct("6.0", "5.1"), WORKFLOW_UPDATE, "Available: 6.0 | Installed: 5.1", "Upgrade",
         false},
        {"up to date, nothing to open", UpToDateProduct(""), WORKFLOW_UP_TO_DATE, "Installed: 2.4", "", false},
        {"up to date with a program", UpToDateProduct("C:\\Program Files\\Zarnu\\Quastor.exe"), WORKFLOW_UP_TO_DATE,
         "Installed: 2.4", "Open", true},
    };
    for (const WorkflowCase& c : cases) {
        // Names the case in every failure reported during this iteration, since all cases share
        // the same asserts.
        SCOPED_TRACE(c.name);
        JIVListRowPanel* row = AddRow(c.product);
        EXPECT_EQ(row->GetWorkflow(), c.workflow);
        EXPECT_EQ(row->GetOperationState(), ROW_STATE_IDLE);
        EXPECT_EQ(row->GetVersionControl()->GetLabel(), c.versionText);
        EXPECT_TRUE(row->GetVersionControl()->IsShown());
        EXPECT_EQ(row->GetNameControl()->GetLabel(), row->GetProduct()->GetName());

        JIVCustomButton* action = row->GetActionButton();
        const wxString label = c.label;
        // An empty label selects the up-to-date control set and skips the button checks, because
        // no action button is shown then.
        ExpectShown(row, label.empty() ? kIdleUpToDate : kIdleAction, c.name);
        if (label.empty())
            continue;
        EXPECT_EQ(action->GetLabelText(), label);
        EXPECT_TRUE(action->IsEnabled());
        // Open swaps the two colours of the filled buttons and adds a border in the blue. The
        // filled Install, Update and Upgrade buttons have no border colour set, so GetBorderColour
        // is not Ok.
        if (c.outline) {
            EXPECT_EQ(action->GetBackgroundColour(), wxColour(kColourButtonText));
            EXPECT_EQ(action->GetForegroundColour(), wxColour(kColourButtonBlue));
            EXPECT_EQ(action->GetBorderColour(), wxColour(kColourButtonBlue));
        } else {
            EXPECT_EQ(action->GetBackgroundColour(), wxColour(kColourButtonBlue));
            EXPECT_EQ(action->GetForegroundColour(), wxColour(kColourButtonText));
            EXPECT_FALSE(action->GetBorderColour().IsOk());
        }
    }

    // "Update" against "Upgrade": the first two version parts.
    EXPECT_TRUE(IsSameMajorMinor("5.1.0.3", "5.1.0.1"));
    EXPECT_TRUE(IsSameMajorMinor("5.1", "05.01.7"));  // parts compare as numbers
    EXPECT_TRUE(IsSameMajorMinor("7", "7.0"));        // a missing part counts as empty
    EXPECT_FALSE(IsSameMajorMinor("6.0", "5.1"));
    EXPECT_FALSE(IsSameMajorMinor("5.2.0.0", "5.1.0.0"));
    // An empty version never matches, on either side, even though a missing trailing part counts
    // as empty when the other version has one.
    EXPECT_FALSE(IsSameMajorMinor("", "5.1"));
    EXPECT_FALSE(IsSameMajorMinor("5.1", ""));
}

TEST_F(ProductRowLayoutTest, RowKeepsCopiesOfTheProductIdentity)
{
    Product product = UpdateProduct("5.1.0.3", "5.1.0.1");
    product.SetPackageId(6200);
    // The second AddRow argument decides IsCloudAccountEnabled: true here, false for the row added
    // at the end of this test.
    JIVListRowPanel* row = AddRow(product, true);
    EXPECT_EQ(row->GetPackageId(), 6200);
    EXPECT_EQ(row->GetShortName(), "SKAR");
    // The row points at the fixture's stored copy in m_products, not at the local product. So the
    // edits below are made to what a refresh would read.
    EXPECT_EQ(row->GetProduct(), &m_products.back());
    EXPECT_EQ(row->GetTarget(), m_frame);
    EXPECT_TRUE(row->IsCloudAccountEnabled());
    EXPECT_FALSE(row->IsCheckingForUpdates());
    EXPECT_FALSE(row->IsPaused());
    EXPECT_FALSE(row->IsExpanded());
    EXPECT_TRUE(row->IsHoverRemoveEnabled());

    // Later changes of the product reach the row only through a refresh.
    m_products.back().SetPackageId(6300);
    m_products.back().SetShortName("OTHER");
    // Package id and short name keep their values from construction, 6200 and SKAR, although the
    // stored product now says 6300 and OTHER.
    EXPECT_EQ(row->GetPackageId(), 6200);
    EXPECT_EQ(row->GetShortName(), "SKAR");

    row->SetCheckingForUpdates(true);
    EXPECT_TRUE(row->IsCheckingForUpdates());
    EXPECT_FALSE(AddRow(InstallProduct(), false)->IsCloudAccountEnabled());
}

TEST_F(ProductRowLayoutTest, ManagerRowShowsNoVersionUntilAnInstallationRefreshesIt)
{
    Product manager = UpdateProduct("7.3.0.1", "7.2.0.13");
    manager.SetShortName("VYX");
    manager.SetPackageId(ID_MANAGER_PACKAGE);
    JIVListRowPanel* row = AddRow(manager);
    EXPECT_FALSE(row->GetVersionControl()->IsShown());
    EXPECT_EQ(row->GetActionButton()->GetLabelText(), "Upgrade");

    // The stored product is changed first, because the refresh reads the product and not the row's
    // construction-time state. After it the version control appears with only the installed
    // version.
    m_products.back().SetInstalledVersion("7.3.0.1");
    m_products.back().SetWorkflow(WORKFLOW_UP_TO_DATE);
    row->RefreshRowDetailsAfterInstallation(OPERATION_INSTALL);
    EXPECT_TRUE(row->GetVersionControl()->IsShown());
    EXPECT_EQ(row->GetVersionControl()->GetLabel(), "Installed: 7.3.0.1");
}

TEST_F(ProductRowLayoutTest, FontsColoursAndSizes)
{
    JIVListRowPanel* row = AddRow(UpdateProduct("5.1.0.3", "5.1.0.1"));
    Settle();

    // The row window keeps the name "panel" and takes part in tab traversal.
    EXPECT_EQ(row->GetName(), "panel");
    EXPECT_EQ(row->GetBackgroundColour(), wxColour(kColourRowBackground));
    EXPECT_TRUE(row->HasFlag(wxTAB_TRAVERSAL));

    EXPECT_EQ(row->GetNameControl()->GetFont().GetPointSize(), 12);
    EXPECT_EQ(row->GetNameControl()->GetForegroundColour(), wxColour(kColourText));
    EXPECT_EQ(row->GetVersionControl()->GetFont().GetPointSize(), 10);
    EXPECT_EQ(row->GetVersionControl()->GetForegroundColour(), wxColour(kColourSecondaryText2));
    EXPECT_EQ(row->GetStatusControl()->GetFont().GetPointSize(), 11);
    EXPECT_EQ(row->GetStatusControl()->GetForegroundColour(), wxColour(kColourText));
    EXPECT_EQ(row->GetDetailControl()->GetFont().GetPointSize(), 9);
    EXPECT_EQ(row->GetDetailControl()->GetForegroundColour(), wxColour(kColourSecondaryText2));
    EXPECT_EQ(row->GetUpToDateControl()->GetLabel(), "Up to Date");
    EXPECT_EQ(row->GetUpToDateControl()->GetFont().GetPointSize(), 12);
    EXPECT_EQ(row->GetUpToDateControl()->GetFont().GetWeight(), wxFONTWEIGHT_BOLD);

    JIVCustomButton* action = row->GetActionButton();
    EXPECT_EQ(action->GetId(), ID_ROW_ACTION_BUTTON);
    EXPECT_EQ(action->GetFont().GetPointSize(), 12);
    EXPECT_EQ(action->GetFont().GetWeight(), wxFONTWEIGHT_BOLD);
    // Width comes from the cached width for the 12-point action font, and height is a fixed 32.
    // Together with the next check, the button ends exactly 10 pixels from the right client edge.
    EXPECT_EQ(action->GetSize(), wxSize(GetCachedActionButtonWidth(row, kFont12), 32));
    // The action area ends 10 pixels before the row's right edge.
    EXPECT_EQ(action->GetRect().GetRight() + 1, row->GetClientSize().GetWidth() - 10);

    EXPECT_EQ(row->GetExpandButton()->GetId(), ID_ROW_DETAILS_TOGGLE);
    // The expand arrow sits 4 pixels in from the row's left edge, ahead of the 64 by 64 icon.
    EXPECT_EQ(row->GetExpandButton()->GetPosition().x, 4);
    EXPECT_EQ(row->GetIconControl()->GetSize(), wxSize(64, 64));
    EXPECT_EQ(row->GetPauseResumeButton()->GetId(), ID_ROW_PAUSE_RESUME_BUTTON);
    EXPECT_EQ(row->GetCancelButton()->GetId(), ID_ROW_CANCEL_BUTTON);
    EXPECT_EQ(row->GetPauseResumeButton()->GetMinSize(), wxSize(16, 16));
    EXPECT_EQ(row->GetCancelButton()->GetMinSize(), wxSize(16, 16));
    EXPECT_EQ(row->GetRemoveButton()->GetToolTipText(), "Remove");
    EXPECT_EQ(row->GetDetailControl()->GetMinSize(), wxSize(200, 30));
    EXPECT_EQ(row->GetGaugePanel()->GetMinSize().GetHeight(), 8);
    EXPECT_EQ(row->GetGauge()->GetRange(), 100);
    EXPECT_EQ(row->GetSeparator()->GetSize().GetHeight(), 1);
    EXPECT_EQ(row->GetSeparator()->GetBackgroundColour(), wxColour(kColourSeparator));
    // The separator spans the full client width and, by the next check, is the row's last pixel
    // line.
    EXPECT_EQ(row->GetSeparator()->GetSize().GetWidth(), row->GetClientSize().GetWidth());
    // The separator closes the row.
    EXPECT_EQ(row->GetSeparator()->GetRect().GetBottom() + 1, row->GetClientSize().GetHeight());

    // The busy animation is there for the window, hidden and empty.
    ASSERT_NE(row->GetBusyAnimation(), nullptr);
    EXPECT_FALSE(row->GetBusyAnimation()->IsShown());
    // The animation control exists but holds no loaded animation until the row is busy.
    EXPECT_FALSE(row->GetBusyAnimation()->GetAnimation().IsOk());

    // The row images: collapsed arrow, pause, cancel and the bin.
    EXPECT_TRUE(SameImage(row->GetExpandButton()->GetBitmap(), kRowCollapsedArrowImage, kRowCollapsedArrowImageSize));
    EXPECT_TRUE(SameImage(row->GetPauseResumeButton()->GetBitmap(), kRowPauseImage, kRowPauseImageSize));
    EXPECT_TRUE(SameImage(row->GetCancelButton()->GetBitmap(), kRowCancelImage, kRowCancelImageSize));
    EXPECT_TRUE(SameImage(row->GetRemoveButton()->GetBitmap(), kRowRemoveImage, kRowRemoveImageSize));

    // The six row images with their sizes and formats.
    struct Image {
        const unsigned char* bytes;
        size_t count;
        int side;
        bool alpha;
    };
    const Image images[] = {
        {kRowCollapsedArrowImage, kRowCollapsedArrowImageSize, 16, true},
        {kRowExpandedArrowImage, kRowExpandedArrowImageSize, 16, true},
        {kRowPauseImage, kRowPauseImageSize, 12, false},
        {kRowResumeImage, kRowResumeImageSize, 12, false},
        {kRowCancelImage, kRowCancelImageSize, 12, false},
        {kRowRemoveImage, kRowRemoveImageSize, 16, true},
    };
    // Each image must decode from memory. The arrows and the bin come out 16 pixels with alpha;
    // pause, resume and cancel come out 12 pixels without.
    for (const Image& image : images) {
        const wxBitmap bitmap = BitmapFromMemory(image.bytes, image.count);
        ASSERT_TRUE(bitmap.IsOk());
        EXPECT_EQ(bitmap.GetSize(), wxSize(image.side, image.side));
        EXPECT_EQ(bitmap.ConvertToImage().HasAlpha(), image.alpha);
    }
}

TEST_F(ProductRowLayoutTest, LongerLanguagesGetATallerDetailText)
{
    // Five languages get the 50-pixel detail minimum and three keep 30. The width stays 200 in
    // every case.
    const std::pair<int, int> cases[] = {
        {wxLANGUAGE_JAPANESE, 50},
        {wxLANGUAGE_RUSSIAN, 50},
        {wxLANGUAGE_SPANISH, 50},
        {wxLANGUAGE_PORTUGUESE_BRAZILIAN, 50},
        {wxLANGUAGE_CHINESE_SIMPLIFIED, 50},
        {wxLANGUAGE_CHINESE_TRADITIONAL, 30},
        {wxLANGUAGE_GERMAN, 30},
        {wxLANGUAGE_ENGLISH, 30},
    };
    for (const auto& [language, height] : cases) {
        // The language is set before AddRow, so each new row is built under that language.
        SetUILanguageFromSystemLanguage(language);
        JIVListRowPanel* row = AddRow(InstallProduct());
        // Printing the current UI language identifies which case failed.
        EXPECT_EQ(row->GetDetailControl()->GetMinSize(), wxSize(200, height)) << GetUILanguage();
    }
}

TEST_F(ProductRowLayoutTest, WithoutAdministratorRightsOnlyOpenStaysUsable)
{
    // Setting the platform fact makes IsUserAdmin report false. The assert confirms that the fact
    // really changed what the row will query.
    ASSERT_TRUE(platform::SetFact("is_admin", false));
    ASSERT_FALSE(IsUserAdmin());

    JIVListRowPanel* install = AddRow(InstallProduct());
    JIVListRowPanel* update = AddRow(UpdateProduct("5.1.0.3", "5.1.0.1"));
    JIVListRowPanel* upgrade = AddRow(UpdateProduct("6.0", "5.1"));
    JIVListRowPanel* open = AddRow(UpToDateProduct("C:\\Zarnu\\Quastor.exe"));
    // Install, Update and Upgrade all need administrator rights, so their buttons stay visible but
    // disabled, while Open remains enabled.
    EXPECT_FALSE(install->GetActionButton()->IsEnabled());
    EXPECT_FALSE(update->GetActionButton()->IsEnabled());
    EXPECT_FALSE(upgrade->GetActionButton()->IsEnabled());
    EXPECT_EQ(open->GetActionButton()->GetLabelText(), "Open");
    EXPECT_TRUE(open->GetActionButton()->IsEnabled());

    // The Remove button never shows: not on hover, not when asked, not after an operation.
    for (JIVListRowPanel* row : {update, upgrade, open}) {
        wxMouseEvent enter(wxEVT_ENTER_WINDOW);
        enter.SetEventObject(row);
        row->ProcessWindowEvent(enter);
        EXPECT_FALSE(row->GetRemoveButton()->IsShown());
        row->ShowRemoveButton(true);
        EXPECT_FALSE(row->GetRemoveButton()->IsShown());
        row->ShowIdleWithLabel(wxEmptyString);
        EXPECT_FALSE(row->GetRemoveButton()->IsShown());
    }
}

// ---- Icon -----------------------------------------------------------------------------------------

TEST_F(ProductRowLayoutTest, IconComesFromTheProductOrTheDefaultImage)
{
    // The default icon ships in the images folder beside the executable.
    const wxString images = GetImagesFolder();
    // wxPATH_MKDIR_FULL creates every missing parent of the images folder.
    ASSERT_TRUE(wxFileName::Mkdir(images, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL));
    const wxString shipped = SourceDir() + "/wxJIVUpdater/images/ozu_48.png";
    // The icon is copied under a temporary name and then renamed with overwrite set. This replaces
    // any copy already there with a complete file.
    ASSERT_TRUE(wxCopyFile(shipped, images + "ozu_48.png.part") &&
                wxRenameFile(images + "ozu_48.png.part", images + "ozu_48.png", true));

    const wxString ownIcon = Root() + "/quastor_icon.png";
    // A 32 by 24 picture differs from the 48 by 48 default in both sides, so the expected size
    // shows which icon was loaded.
    ASSERT_TRUE(wxImage(32, 24).SaveFile(ownIcon, wxBITMAP_TYPE_PNG));
    const wxString brokenIcon = Root() + "/broken.png";
    ASSERT_TRUE(WriteTextFile(brokenIcon, "not a picture"));
    // A PNG whose header says more pixels than an icon has: never decoded.
    const wxString hugeIcon = Root() + "/huge.png";
    // One pixel wider than kIconMaxSide is just past the limit, so it tests the boundary from the
    // PNG header alone.
    ASSERT_TRUE(wxImage(kIconMaxSide + 1, 2).SaveFile(hugeIcon, wxBITMAP_TYPE_PNG));
    // A tampered icon, as the update check meets it: served with other bytes than the
    // catalogue's SHA-256 names, with signatures required.
    const wxString served = Root() + "/content";
    ASSERT_TRUE(wxFileName::Mkdir(served + "/icons", wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL));
    ASSERT_TRUE(wxCopyFile(ownIcon, served + "/icons/tampered.png"));
    // A test release service serves the content folder over HTTP so that FetchProductIcon goes
    // through its real download path.
    zarnu::test::ReleaseService service(served);
    ASSERT_TRUE(service.IsRunning());
    const wxString iconFolder = Root() + "/icons";
    ASSERT_TRUE(wxFileName::Mkdir(iconFolder, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL));
    // The digest passed in does not name the served bytes, and signatures are required. The fetch
    // must therefore report DigestMismatch, and whatever path the result carries is then tried as
    // an icon below.
    const IconFetchResult tampered =
        FetchProductIcon(service.Url("/icons/tampered.png"), iconFolder, wxString('0', 64), true, wxS("20000101"));
    EXPECT_EQ(tampered.outcome, IconOutcome::DigestMismatch);

    struct IconCase {
        wxString path;
        wxSize size;  // wxDefaultSize: no picture
    };
    // Only the product's own icon keeps its 32 by 24 size. A missing file, an empty path,
    // undecodable bytes, an oversized header and the rejected download all show the 48 by 48
    // default.
    const IconCase cases[] = {
        {ownIcon, wxSize(32, 24)},
        {Root() + "/missing.png", wxSize(48, 48)},
        {wxEmptyString, wxSize(48, 48)},
        // What cannot be decoded, or may not be, shows the default icon (no message: the
        // test main fails on any log box).
        {brokenIcon, wxSize(48, 48)},
        {hugeIcon, wxSize(48, 48)},
        {tampered.path, wxSize(48, 48)},
    };
    for (const IconCase& c : cases) {
        Product product = UpToDateProduct("");
        product.SetIconPath(c.path);
        JIVListRowPanel* row = AddRow(product);
        SCOPED_TRACE(c.path);
        // The row is laid out at its own size once the list's size reaches it: until then its
        // icon may stand squeezed in the row's first, smaller size.
        Settle();
        const wxBitmap icon = row->GetIconControl()->GetBitmap();
        // The icon control is 64 by 64 whatever the bitmap size, so smaller icons are placed
        // within it rather than resizing it.
        EXPECT_EQ(row->GetIconControl()->GetSize(), wxSize(64, 64));
        if (c.size == wxDefaultSize) {
            EXPECT_FALSE(icon.IsOk());
        } else {
            ASSERT_TRUE(icon.IsOk());
            EXPECT_EQ(icon.GetSize(), c.size);
        }
    }
}

// ---- Description and help address ------------------------------------------------------------------

wxStaticText* FindStaticText(wxWindow* parent, const wxString& label)
{
    // Searches depth first: it checks each child's own label, then recurses into that child. It
    // returns the first static text whose label matches exactly, or null when none does.
    for (wxWindow* child : parent->GetChildren()) {
        if (auto* text = dynamic_cast<wxStaticText*>(child); text && text->GetLabel() == label)
            return text;
        if (wxStaticText* inner = FindStaticText(child, label))
            return inner;
    }
    return nullptr;
}

wxHyperlinkCtrl* FindLearnMore(wxWindow* panel)
{
    // Looks only at the panel's direct children, unlike FindStaticText. It matches the link by its
    // label text.
    for (wxWindow* child : panel->GetChildren())
        if (auto* link = dynamic_cast<wxHyperlinkCtrl*>(child); link && link->GetLabel() == "Learn more")
            return link;
    return nullptr;
}

TEST_F(ProductRowLayoutTest, DescriptionPanelOnlyForAProductWithDescriptionTexts)
{
    // A product without description texts gets no info panel. Its expand arrow is still shown, so
    // rows stay aligned, but it is disabled.
    JIVListRowPanel* plain = AddRow(InstallProduct());
    EXPECT_EQ(plain->GetInfoPanel(), nullptr);
    EXPECT_TRUE(plain->GetExpandButton()->IsShown());
    EXPECT_FALSE(plain->GetExpandButton()->IsEnabled());
    plain->ExpandAdditionalInfo();  // nothing to open
    EXPECT_FALSE(plain->IsExpanded());

    Product product = InstallProduct();
    product.SetInfoHeading("Print from anywhere");
    // The %REPLACE%MODEL%REPLACE_END% placeholder is replaced by the additional info value stored
    // under the key MODEL, as the panel's text checks below show.
    product.AddInfoShortDescription("Works with %REPLACE%MODEL%REPLACE_END%.");
    product.SetAdditionalInfo("MODEL", "Zarnu YKUL 10");
    product.SetReleaseNotesUrl("https://notes.zarnu.example/tess");
    JIVListRowPanel* row = AddRow(product);

    ProductAdditionalInfoPanel* panel = row->GetInfoPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->GetParent(), row);
    EXPECT_FALSE(panel->IsShown());
    EXPECT_TRUE(row->GetExpandButton()->IsEnabled());
    EXPECT_NE(FindStaticText(panel, "Print from anywhere"), nullptr);
    EXPECT_NE(FindStaticText(panel, "Works with Zarnu YKUL 10."), nullptr);
    wxHyperlinkCtrl* learnMore = FindLearnMore(panel);
    ASSERT_NE(learnMore, nullptr);
    EXPECT_EQ(learnMore->GetURL(), "https://notes.zarnu.example/tess");

    // The collapsed best height is taken first. InvalidateBestSize is then needed because wxWindow
    // caches the best size and would otherwise return the collapsed value again.
    const int closedHeight = row->GetBestSize().GetHeight();
    row->ExpandAdditionalInfo();
    EXPECT_TRUE(row->IsExpanded());
    EXPECT_TRUE(panel->IsShown());
    EXPECT_TRUE(SameImage(row->GetExpandButton()->GetBitmap(), kRowExpandedArrowImage, kRowExpandedArrowImageSize));
    // The expanded arrow also has a disabled bitmap.
    EXPECT_TRUE(row->GetExpandButton()->GetBitmapDisabled().IsOk());
    row->InvalidateBestSize();
    EXPECT_GT(row->GetBestSize().GetHeight(), closedHeight);
}

TEST_F(ProductRowLayoutTest, LinkedPatchDescribesItselfWithTheProductsAdditionalInfo)
{
    // The linked patch supplies the heading and descriptions, so the product's own heading is
    // absent from the panel. Its placeholders are still filled from the product's additional info.
    Product patch;
    patch.SetInfoHeading("Service pack 2");
    patch.AddInfoShortDescription("Fixes for %REPLACE%MODEL%REPLACE_END%");
    Product product = UpdateProduct("5.1.0.3", "5.1.0.1");
    product.SetInfoHeading("Product heading");
    product.SetAdditionalInfo("MODEL", "Zarnu Cutsheet");
    product.SetLinkedPatch(patch);
    JIVListRowPanel* row = AddRow(product);

    ASSERT_NE(row->GetInfoPanel(), nullptr);
    EXPECT_NE(FindStaticText(row->GetInfoPanel(), "Service pack 2"), nullptr);
    EXPECT_NE(FindStaticText(row->GetInfoPanel(), "Fixes for Zarnu Cutsheet"), nullptr);
    EXPECT_EQ(FindStaticText(row->GetInfoPanel(), "Product heading"), nullptr);
}

TEST_F(ProductRowLayoutTest, HelpAddressFallsBackToTheSettingUnlessDisabled)
{
    // The settings file is written first and then handed to SetProgramSettingsFileForTesting, so
    // GetHelpUrl can fall back to its DefaultHelpUrl.
    ASSERT_TRUE(WriteTextFile(Root() + "/settings.json", R"({"DefaultHelpUrl":"https://help.test.example/start"})"));
    SetProgramSettingsFileForTesting(Root() + "/settings.json");

    struct HelpCase {
        const char* releaseNotes;
        bool disabled;
        const char* expected;
    };
    // The product's release notes address wins whether or not it is disabled. An empty address
    // falls back to the setting unless disabled, and in that case both the help address and the
    // Learn more link are absent.
    const HelpCase cases[] = {
        {"https://notes.zarnu.example/x", false, "https://notes.zarnu.example/x"},
        {"https://notes.zarnu.example/x", true, "https://notes.zarnu.example/x"},
        {"", false, "https://help.test.example/start"},
        {"", true, ""},
    };
    for (const HelpCase& c : cases) {
        SCOPED_TRACE(std::string(c.releaseNotes) + (c.disabled ? " disabled" : ""));
        Product product = InstallProduct();
        product.SetInfoHeading("Heading");
        product.SetReleaseNotesUrl(c.releaseNotes);
        product.SetReleaseNotesUrlDisabled(c.disabled);
        JIVListRowPanel* row = AddRow(product);
        EXPECT_EQ(row->GetHelpUrl(), c.expected);
        wxHyperlinkCtrl* learnMore = FindLearnMore(row->GetInfoPanel());
        // Tests the C string for being non-empty; an empty expected address means no Learn more
        // link.
        if (*c.expected) {
            ASSERT_NE(learnMore, nullptr);
            EXPECT_EQ(learnMore->GetURL(), c.expected);
        } else {
            EXPECT_EQ(learnMore, nullptr);
        }
    }
}

TEST_F(ProductRowLayoutTest, DefaultHelpAddressWithoutSettings)
{
    // Points at a settings file that does not exist, so GetDefaultHelpUrl returns its built-in
    // address.
    SetProgramSettingsFileForTesting(Root() + "/no-settings.json");
    EXPECT_EQ(GetDefaultHelpUrl(), "https://help.zarnu.example/");
}

// ---- Remove on hover -------------------------------------------------------------------------------

void Enter(wxWindow* window)
{
    // A synthetic event sent straight to the window's handlers. It does not move the real pointer,
    // which the row's leave handling can still consult.
    wxMouseEvent event(wxEVT_ENTER_WINDOW);
    event.SetEventObject(window);
    window->ProcessWindowEvent(event);
}

void Leave(wxWindow* window)
{
    wxMouseEvent event(wxEVT_LEAVE_WINDOW);
    event.SetEventObject(window);
    window->ProcessWindowEvent(event);
}

// Moves the pointer to a point of the window and waits until the server reports it there.
bool MovePointer(wxWindow* window, const wxPoint& clientPoint)
{
    // WarpPointer works in client coordinates, while wxGetMousePosition reports screen
    // coordinates, so the target is converted before waiting. The wait gives up after 20000
    // milliseconds and returns false.
    window->WarpPointer(clientPoint.x, clientPoint.y);
    const wxPoint target = window->ClientToScreen(clientPoint);
    if (!zarnu::test::RunEventLoopUntil([&] { return wxGetMousePosition() == target; }, 20000))
        return false;
    // The server's own enter and leave events of the move are handled before going on.
    return zarnu::test::ProcessQueuedEvents();
}

TEST_F(ProductRowLayoutTest, RemoveButtonShowsWhilePointerIsOverAnInstalledProduct)
{
    // The pointer starts outside the frame: no real enter event may show the button.
    ASSERT_TRUE(MovePointer(m_frame, wxPoint(m_frame->GetSize().GetWidth() + 40, m_frame->GetSize().GetHeight() + 40)));
    // An installed product with a program path, so the row is eligible for the Remove button on
    // hover.
    JIVListRowPanel* row = AddRow(UpToDateProduct("C:\\Zarnu\\Quastor.exe"));
    AddRow(InstallProduct());  // room below the first row
    Settle();
    EXPECT_FALSE(row->GetRemoveButton()->IsShown());

    // An enter on a child control is enough to show the button. The pointer itself is still
    // outside the frame.
    Enter(row->GetNameControl());
    EXPECT_TRUE(row->GetRemoveButton()->IsShown());

    // Leaving the name text onto the row itself keeps the button.
    ASSERT_TRUE(MovePointer(row, wxPoint(row->GetClientSize().GetWidth() / 2, 5)));
    // The real pointer is first moved inside the row, so this leave event from the name text is
    // expected to keep the button visible.
    Leave(row->GetNameControl());
    EXPECT_TRUE(row->GetRemoveButton()->IsShown());

    // Leaving the row's rectangle hides it.
    ASSERT_TRUE(MovePointer(row, wxPoint(row->GetClientSize().GetWidth() / 2, row->GetClientSize().GetHeight() + 20)));
    Leave(row);
    EXPECT_FALSE(row->GetRemoveButton()->IsShown());

    // Every part of the row that the pointer can enter reports it.
    for (wxWindow* part :
         {static_cast<wxWindow*>(row->GetVersionControl()), static_cast<wxWindow*>(row->GetIconControl()),
          static_cast<wxWindow*>(row->GetExpandButton()), static_cast<wxWindow*>(row->GetActionButton()),
          static_cast<wxWindow*>(row->GetGaugePanel()), static_cast<wxWindow*>(row->GetSeparator())}) {
        // Hiding the button before each part makes every part's own enter event prove that it
        // shows the button again.
        row->GetRemoveButton()->Hide();
        Enter(part);
        EXPECT_TRUE(row->GetRemoveButton()->IsShown()) << part->GetClassInfo()->GetClassName();
    }
}

TEST_F(ProductRowLayoutTest, HoverNeverShowsRemoveForANotInstalledProductOrWhenSwitchedOff)
{
    // A product that is not installed never shows Remove, neither on hover nor when asked
    // directly.
    JIVListRowPanel* install = AddRow(InstallProduct());
    Enter(install);
    EXPECT_FALSE(install->GetRemoveButton()->IsShown());
    install->ShowRemoveButton(true);
    EXPECT_FALSE(install->GetRemoveButton()->IsShown());

    JIVListRowPanel* update = AddRow(UpdateProduct("5.1.0.3", "5.1.0.1"));
    // Switching hover off blocks only the hover path. A direct ShowRemoveButton still shows and
    // hides the button for an installed product.
    update->SetHoverRemoveEnabled(false);
    Enter(update);
    EXPECT_FALSE(update->GetRemoveButton()->IsShown());
    update->SetHoverRemoveEnabled(true);
    Enter(update);
    EXPECT_TRUE(update->GetRemoveButton()->IsShown());

    update->ShowRemoveButton(false);
    EXPECT_FALSE(update->GetRemoveButton()->IsShown());
    update->ShowRemoveButton(true);
    EXPECT_TRUE(update->GetRemoveButton()->IsShown());
}

TEST_F(ProductRowLayoutTest, HoverHandlersLeaveTheActionButtonItsOwnPointerHandling)
{
    JIVListRowPanel* row = AddRow(UpdateProduct("5.1.0.3", "5.1.0.1"));
    Settle();
    JIVCustomButton* action = row->GetActionButton();
    // A synthetic left-button press puts the custom button into its pressed state.
    wxMouseEvent down(wxEVT_LEFT_DOWN);
    down.SetEventObject(action);
    action->ProcessWindowEvent(down);
    ASSERT_TRUE(action->IsPressed());

    // The pointer moves off the button before the leave event is sent. Dropping the pressed state
    // shows that the button's own leave handling still runs alongside the row's hover handlers.
    ASSERT_TRUE(MovePointer(row, wxPoint(5, 5)));
    Leave(action);
    EXPECT_FALSE(action->IsPressed());
}

}  // namespace
