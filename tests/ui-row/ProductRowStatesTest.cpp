// The display states of a product row as the main window drives them: busy for a
// download or an installer operation, waiting in the queue, and every way back to idle;
// the progress display; the buttons and images of a download.
#include <algorithm>
#include <cstdlib>

#include <wx/intl.h>
#include <wx/utils.h>

#include "RowFixture.h"
#include "TestPaths.h"

using namespace rowtest;

namespace {

// Adds nothing to RowFixture. Each test builds its rows with AddRow, and m_products.back() is the
// product behind the row just added, so a test can change that product and then have the row
// refresh from it.
class ProductRowStatesTest : public RowFixture {};

TEST_F(ProductRowStatesTest, DownloadStartsWithDisabledControlsUntilTheWindowEnablesThem)
{
    JIVListRowPanel* row = AddRow(InstallProduct());
    // An operation of 0, unlike OPERATION_INSTALL or OPERATION_UNINSTALL, gives the download
    // layout: status "Downloading", pause and cancel buttons that start disabled, and no hover
    // Remove.
    row->ShowOperationProgress(0);

    EXPECT_EQ(row->GetOperationState(), ROW_STATE_BUSY);
    ExpectShown(row, kBusyDownload, "download");
    EXPECT_EQ(row->GetStatusControl()->GetLabel(), "Downloading");
    EXPECT_FALSE(row->GetPauseResumeButton()->IsEnabled());
    EXPECT_FALSE(row->GetCancelButton()->IsEnabled());
    EXPECT_FALSE(row->IsHoverRemoveEnabled());

    // The row does not enable these buttons by itself. Both directions are checked, because one
    // call switches pause and cancel together.
    row->EnableDownloadControls(true);
    EXPECT_TRUE(row->GetPauseResumeButton()->IsEnabled());
    EXPECT_TRUE(row->GetCancelButton()->IsEnabled());
    row->EnableDownloadControls(false);
    EXPECT_FALSE(row->GetPauseResumeButton()->IsEnabled());
    EXPECT_FALSE(row->GetCancelButton()->IsEnabled());

    // No Remove while busy, even on hover.
    wxMouseEvent enter(wxEVT_ENTER_WINDOW);
    // The enter event is sent straight to the row, so the pointer needs to be nowhere near it. The
    // Remove button must stay hidden while the row is busy.
    row->ProcessWindowEvent(enter);
    EXPECT_FALSE(row->GetRemoveButton()->IsShown());
}

TEST_F(ProductRowStatesTest, InstallerOperationsShowTheirLabelAndNoDownloadButtons)
{
    // Covers both a first install and one over an installed version, and uninstalls of an
    // up-to-date and an updatable product, to fix which label each one gets.
    struct OperationCase {
        Product product;
        int operation;
        const char* label;
    };
    const OperationCase cases[] = {
        {InstallProduct(), OPERATION_INSTALL, "Installing"},
        {UpdateProduct("5.1.0.3", "5.1.0.1"), OPERATION_INSTALL, "Updating"},
        {UpToDateProduct(""), OPERATION_UNINSTALL, "Uninstalling"},
        {UpdateProduct("6.0", "5.1"), OPERATION_UNINSTALL, "Uninstalling"},
    };
    for (const OperationCase& c : cases) {
        SCOPED_TRACE(c.label);
        JIVListRowPanel* row = AddRow(c.product);
        // Leftover progress is set first, so the checks below prove that ShowOperationProgress
        // clears it: the gauge goes back to 0 and the detail becomes the installer's starting
        // text.
        row->SetProgress(40, "old text");
        row->ShowOperationProgress(c.operation);
        EXPECT_EQ(row->GetOperationState(), ROW_STATE_BUSY);
        ExpectShown(row, kBusyInstall, c.label);
        EXPECT_EQ(row->GetStatusControl()->GetLabel(), c.label);
        EXPECT_EQ(row->GetDetailControl()->GetLabel(), "Initializing installer...");
        EXPECT_EQ(row->GetGaugeValue(), 0);
        // The static label lookup must agree with what the row shows. An install over an installed
        // version reads "Updating", and both uninstall cases read "Uninstalling".
        EXPECT_EQ(JIVListRowPanel::GetOperationLabels(c.product, c.operation), c.label);
    }
}

TEST_F(ProductRowStatesTest, ProgressDisplay)
{
    JIVListRowPanel* row = AddRow(InstallProduct());
    row->ShowOperationProgress(0);
    // Lets the row lay out before the steps, so the wrap check further on measures a settled
    // control.
    Settle();

    struct Step {
        int value;
        const char* text;
        int gauge;           // expected afterwards
        const char* detail;  // expected afterwards
    };
    // Each step runs on top of the one before. Values from 0 to 100 move the gauge. -1 pulses,
    // while -2, 150 and 101 leave it where it was. A non-empty text always replaces the detail,
    // and an empty one keeps it. So after {150, "Resuming download..."} the gauge still reads 30
    // but the detail has changed.
    const Step steps[] = {
        {30, "3 MB of 10 MB done.", 30, "3 MB of 10 MB done."},
        {-1, "", 30, "3 MB of 10 MB done."},                        // pulses; an empty text keeps the detail
        {150, "Resuming download...", 30, "Resuming download..."},  // out of range: text only
        {-2, "", 30, "Resuming download..."},                       // the window's "keep the gauge" value
        {0, "", 0, "Resuming download..."},
        {100, "Done", 100, "Done"},
        {101, "", 100, "Done"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.value);
        row->SetProgress(step.value, step.text);
        EXPECT_EQ(row->GetGaugeValue(), step.gauge);
        EXPECT_EQ(row->GetDetailControl()->GetLabel(), step.detail);
    }

    // For an in-range value, UpdateProgress has the same visible effect as SetProgress: both the
    // gauge and the detail change.
    row->UpdateProgress(64, "Copying files...");
    EXPECT_EQ(row->GetGaugeValue(), 64);
    EXPECT_EQ(row->GetDetailControl()->GetLabel(), "Copying files...");

    // A long text wraps within the 200-pixel detail column.
    row->SetProgress(70, "Installing the print driver package for every connected printer model on this computer");
    // Wrapping shows up as a newline put into the label itself, not only as a wider control.
    EXPECT_NE(row->GetDetailControl()->GetLabel().Find('\n'), wxNOT_FOUND);
    Settle();
    // The width is measured after Settle, from the best size, so the wrapped text has to fit in
    // 200 pixels.
    EXPECT_LE(row->GetDetailControl()->GetBestSize().GetWidth(), 200);

    // The status line can be set directly, apart from any state change.
    row->SetStatusText("Pausing");
    EXPECT_EQ(row->GetStatusControl()->GetLabel(), "Pausing");
}

TEST_F(ProductRowStatesTest, DownloadErrorAndPauseResumeImages)
{
    JIVListRowPanel* row = AddRow(UpdateProduct("5.1.0.3", "5.1.0.1"));
    row->ShowOperationProgress(0);
    // The pointer is taken once, so every image check below is made on the same button.
    wxBitmapButton* pause = row->GetPauseResumeButton();

    // A download error acts like a pause: status "Error", paused, both buttons enabled so the user
    // can resume or cancel, and the resume image shown.
    row->ShowDownloadError();
    EXPECT_EQ(row->GetStatusControl()->GetLabel(), "Error");
    EXPECT_TRUE(row->IsPaused());
    EXPECT_TRUE(pause->IsEnabled());
    EXPECT_TRUE(row->GetCancelButton()->IsEnabled());
    // SameImage compares the button's bitmap with the image data and size constants of the resume
    // picture.
    EXPECT_TRUE(SameImage(pause->GetBitmap(), kRowResumeImage, kRowResumeImageSize));

    // IsPaused follows the picture. The pause image means the download is running, and the resume
    // image means it is paused.
    row->ShowPauseImage();
    EXPECT_FALSE(row->IsPaused());
    EXPECT_TRUE(SameImage(pause->GetBitmap(), kRowPauseImage, kRowPauseImageSize));

    row->ShowResumeImage();
    EXPECT_TRUE(row->IsPaused());
    EXPECT_TRUE(SameImage(pause->GetBitmap(), kRowResumeImage, kRowResumeImageSize));
}

TEST_F(ProductRowStatesTest, WaitingShowsOnlyTheCancelButton)
{
    JIVListRowPanel* row = AddRow(UpdateProduct("5.1.0.3", "5.1.0.1"));
    // Download controls are disabled first, so the Cancel check below shows that ShowWaiting
    // enables Cancel itself.
    row->EnableDownloadControls(false);
    row->ShowWaiting();

    EXPECT_EQ(row->GetOperationState(), ROW_STATE_WAITING);
    ExpectShown(row, kWaiting, "waiting");
    EXPECT_EQ(row->GetStatusControl()->GetLabel(), "Waiting");
    EXPECT_TRUE(row->GetCancelButton()->IsEnabled());
    EXPECT_FALSE(row->IsHoverRemoveEnabled());

    // The installer reaches the queued operation.
    row->ShowOperationProgress(OPERATION_INSTALL);
    EXPECT_EQ(row->GetOperationState(), ROW_STATE_BUSY);
    ExpectShown(row, kBusyInstall, "waiting -> busy");
    // The queued product is an update, so when the installer reaches it the label is "Updating",
    // not "Installing".
    EXPECT_EQ(row->GetStatusControl()->GetLabel(), "Updating");
}

TEST_F(ProductRowStatesTest, WithdrawnQueuedOperationReturnsToIdle)
{
    struct QueueCase {
        const char* name;
        Product product;
        Shown shown;
    };
    // This case and the next differ only in whether a version is installed. That difference
    // decides whether the action button comes back when the row leaves the queue.
    Product patched = UpdateProduct("5.1.0.3", "5.1.0.1");
    patched.SetAvailablePatchVersion("2");
    Product patchNotInstalled = InstallProduct();
    patchNotInstalled.SetAvailablePatchVersion("2");
    const QueueCase cases[] = {
        {"update", UpdateProduct("5.1.0.3", "5.1.0.1"), kIdleAction},
        {"install", InstallProduct(), kIdleAction},
        {"open", UpToDateProduct("C:\\Zarnu\\Quastor.exe"),
         Shown{true, false, false, false, false, false, false, true}},
        {"up to date", UpToDateProduct(""), Shown{false, true, false, false, false, false, false, true}},
        // A patch over an installed version leaves the action button hidden.
        {"patch over installed", patched, Shown{false, false, false, false, false, false, false, false}},
        {"patch, not installed", patchNotInstalled, kIdleAction},
    };
    for (const QueueCase& c : cases) {
        JIVListRowPanel* row = AddRow(c.product);
        // Buttons are disabled first, so the checks below prove that ResetAfterQueueRemoval
        // enables the action and Remove buttons again.
        row->EnableActionButtons(false);
        row->ShowWaiting();
        // Called straight after ShowWaiting with no operation started, as happens when a queued
        // entry is withdrawn.
        row->ResetAfterQueueRemoval();
        EXPECT_EQ(row->GetOperationState(), ROW_STATE_IDLE) << c.name;
        EXPECT_TRUE(row->IsHoverRemoveEnabled()) << c.name;
        EXPECT_TRUE(row->GetActionButton()->IsEnabled()) << c.name;
        EXPECT_TRUE(row->GetRemoveButton()->IsEnabled()) << c.name;
        ExpectShown(row, c.shown, c.name);
    }
}

TEST_F(ProductRowStatesTest, FinishedOrCancelledDownloadBackToIdleWithLabel)
{
    JIVListRowPanel* row = AddRow(UpdateProduct("5.1.0.3", "5.1.0.1"));
    row->ShowOperationProgress(0);
    // Disabled first, so that ShowIdleWithLabel has to enable the action and Remove buttons
    // itself.
    row->EnableActionButtons(false);
    row->ShowIdleWithLabel("Resume");

    EXPECT_EQ(row->GetOperationState(), ROW_STATE_IDLE);
    // Remove shows for an installed product without the pointer over the row.
    ExpectShown(row, Shown{true, false, false, false, false, false, false, true}, "idle with label");
    EXPECT_EQ(row->GetActionButton()->GetLabelText(), "Resume");
    EXPECT_TRUE(row->GetActionButton()->IsEnabled());
    EXPECT_TRUE(row->GetRemoveButton()->IsEnabled());
    EXPECT_TRUE(row->IsHoverRemoveEnabled());

    row->ShowOperationProgress(0);
    // An empty label leaves the action button with the text it already has, here "Resume".
    row->ShowIdleWithLabel(wxEmptyString);
    EXPECT_EQ(row->GetActionButton()->GetLabelText(), "Resume");

    JIVListRowPanel* install = AddRow(InstallProduct());
    install->ShowOperationProgress(0);
    // With an empty label, a product that is not installed keeps its "Install" text and shows no
    // Remove button.
    install->ShowIdleWithLabel(wxEmptyString);
    ExpectShown(install, kIdleAction, "not installed");
    EXPECT_EQ(install->GetActionButton()->GetLabelText(), "Install");

    // Back to idle with only the buttons enabled (an uninstall the user did not confirm).
    JIVListRowPanel* open = AddRow(UpToDateProduct("C:\\Zarnu\\Quastor.exe"));
    open->EnableActionButtons(false);
    // Goes back to idle without a label or a progress display. It enables the buttons again and
    // shows the same controls as an idle action row.
    open->ResetOperationState();
    EXPECT_EQ(open->GetOperationState(), ROW_STATE_IDLE);
    EXPECT_TRUE(open->GetActionButton()->IsEnabled());
    EXPECT_TRUE(open->GetRemoveButton()->IsEnabled());
    ExpectShown(open, kIdleAction, "reset");
}

TEST_F(ProductRowStatesTest, OperationEndWithoutRefreshPicksTheActionFromTheProduct)
{
    struct EndCase {
        const char* name;
        Product product;
        const char* label;  // empty: "Up to Date"
    };
    const EndCase cases[] = {
        {"download of a new product", InstallProduct(), "Install"},
        {"download of an update", UpdateProduct("5.1.0.3", "5.1.0.1"), "Update"},
        {"download of an upgrade", UpdateProduct("6.0", "5.1"), "Upgrade"},
        {"failed uninstall", UpToDateProduct("C:\\Zarnu\\Quastor.exe"), ""},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.name);
        JIVListRowPanel* row = AddRow(c.product);
        row->ShowOperationProgress(0);
        row->SetProgress(57, "57 %");
        // An operation of 0 means no refresh from the product. The row picks its action from the
        // product as it already was, and resets the gauge to 0, but the detail text stays as it
        // was.
        row->ResetAfterOperation(0);
        EXPECT_EQ(row->GetOperationState(), ROW_STATE_IDLE);
        EXPECT_TRUE(row->IsHoverRemoveEnabled());
        EXPECT_EQ(row->GetGaugeValue(), 0);
        EXPECT_EQ(row->GetDetailControl()->GetLabel(), "57 %");  // left as it was
        // A non-empty first character marks an expected action label. An empty one means the
        // up-to-date layout, with no action label to check.
        ExpectShown(row, *c.label ? kIdleAction : kIdleUpToDate, c.name);
        if (*c.label) {
            EXPECT_EQ(row->GetActionButton()->GetLabelText(), c.label);
            EXPECT_TRUE(row->GetActionButton()->IsEnabled());
        }
    }
}

TEST_F(ProductRowStatesTest, OperationEndWithRefreshFollowsTheInstallersProduct)
{
    // Installed: the update becomes "Open" with the new version.
    JIVListRowPanel* updated = AddRow(UpdateProduct("5.1.0.3", "5.1.0.1"));
    // A reference, not a copy: the changes below are what ResetAfterOperation(OPERATION_INSTALL)
    // reads back into the row.
    Product& updatedProduct = m_products.back();
    updated->ShowOperationProgress(OPERATION_INSTALL);
    updatedProduct.SetInstalledVersion("5.1.0.3");
    updatedProduct.SetWorkflow(WORKFLOW_UP_TO_DATE);
    updatedProduct.SetLaunchPath("C:\\Zarnu\\Skarnel.exe");
    updated->ResetAfterOperation(OPERATION_INSTALL);
    EXPECT_EQ(updated->GetOperationState(), ROW_STATE_IDLE);
    EXPECT_EQ(updated->GetWorkflow(), WORKFLOW_UP_TO_DATE);
    EXPECT_EQ(updated->GetVersionControl()->GetLabel(), "Installed: 5.1.0.3");
    ExpectShown(updated, kIdleAction, "updated");
    EXPECT_EQ(updated->GetActionButton()->GetLabelText(), "Open");
    // "Open" has a blue border. The "Install" case further on has a blue background instead.
    EXPECT_EQ(updated->GetActionButton()->GetBorderColour(), wxColour(kColourButtonBlue));

    // Installed without a program to open: "Up to Date".
    JIVListRowPanel* installed = AddRow(InstallProduct());
    Product& installedProduct = m_products.back();
    installed->ShowOperationProgress(OPERATION_INSTALL);
    installedProduct.SetInstalledVersion("5.1.0.3");
    installedProduct.SetWorkflow(WORKFLOW_UP_TO_DATE);
    installed->ResetAfterOperation(OPERATION_INSTALL);
    EXPECT_EQ(installed->GetVersionControl()->GetLabel(), "Installed: 5.1.0.3");
    ExpectShown(installed, kIdleUpToDate, "installed");

    // Uninstalled: "Install" with the available version; never a Remove button again.
    JIVListRowPanel* removed = AddRow(UpToDateProduct("C:\\Zarnu\\Quastor.exe"));
    Product& removedProduct = m_products.back();
    removed->ShowOperationProgress(OPERATION_UNINSTALL);
    // An empty installed version together with WORKFLOW_INSTALL is what makes the row show only
    // the available version.
    removedProduct.SetInstalledVersion("");
    removedProduct.SetWorkflow(WORKFLOW_INSTALL);
    removed->ResetAfterOperation(OPERATION_UNINSTALL);
    EXPECT_EQ(removed->GetWorkflow(), WORKFLOW_INSTALL);
    EXPECT_EQ(removed->GetVersionControl()->GetLabel(), "Available: 2.4");
    ExpectShown(removed, kIdleAction, "uninstalled");
    EXPECT_EQ(removed->GetActionButton()->GetLabelText(), "Install");
    EXPECT_EQ(removed->GetActionButton()->GetBackgroundColour(), wxColour(kColourButtonBlue));
    wxMouseEvent enter(wxEVT_ENTER_WINDOW);
    // After an uninstall, hovering must no longer bring back the Remove button.
    removed->ProcessWindowEvent(enter);
    EXPECT_FALSE(removed->GetRemoveButton()->IsShown());

    // A patch installed, the update still offered: versions rewritten, label kept.
    JIVListRowPanel* partly = AddRow(UpdateProduct("5.2.0.0", "5.1.0.0"));
    Product& partlyProduct = m_products.back();
    EXPECT_EQ(partly->GetActionButton()->GetLabelText(), "Upgrade");
    partly->ShowOperationProgress(OPERATION_INSTALL);
    // Only the installed version changes here, not the workflow. So the refresh rewrites the
    // version line but keeps "Upgrade".
    partlyProduct.SetInstalledVersion("5.1.5.0");
    partly->ResetAfterOperation(OPERATION_INSTALL);
    EXPECT_EQ(partly->GetVersionControl()->GetLabel(), "Available: 5.2.0.0 | Installed: 5.1.5.0");
    EXPECT_EQ(partly->GetActionButton()->GetLabelText(), "Upgrade");
    ExpectShown(partly, Shown{true, false, false, false, false, false, false, true}, "update remains");
}

TEST_F(ProductRowStatesTest, RefreshOfARowThatNeverHadALabelGivesInstall)
{
    JIVListRowPanel* row = AddRow(UpToDateProduct(""));
    // An up-to-date product with an empty launch path starts with no action label.
    ASSERT_TRUE(row->GetActionButton()->GetLabelText().empty());
    m_products.back().SetWorkflow(WORKFLOW_UPDATE);
    m_products.back().SetAvailableVersion("2.5");
    // Even though the workflow is now WORKFLOW_UPDATE, a row that never had a label gets
    // "Install", while its version line shows both versions.
    row->RefreshRowDetailsAfterInstallation();
    EXPECT_EQ(row->GetWorkflow(), WORKFLOW_UPDATE);
    EXPECT_EQ(row->GetActionButton()->GetLabelText(), "Install");
    EXPECT_EQ(row->GetVersionControl()->GetLabel(), "Available: 2.5 | Installed: 2.4");
}

TEST_F(ProductRowStatesTest, ResetToInstallAndColours)
{
    JIVListRowPanel* row = AddRow(UpToDateProduct("C:\\Zarnu\\Quastor.exe"));
    // Leftover progress, so the check below can show that ResetToInstall clears the gauge.
    row->SetProgress(80, "");
    row->ResetToInstall();
    JIVCustomButton* action = row->GetActionButton();
    EXPECT_EQ(action->GetLabelText(), "Install");
    EXPECT_EQ(action->GetBackgroundColour(), wxColour(kColourButtonBlue));
    EXPECT_EQ(action->GetForegroundColour(), wxColour(kColourButtonText));
    // An invalid border colour means ResetToInstall leaves the Install button with no border
    // colour.
    EXPECT_FALSE(action->GetBorderColour().IsOk());
    EXPECT_TRUE(action->IsEnabled());
    EXPECT_FALSE(row->GetRemoveButton()->IsEnabled());
    EXPECT_EQ(row->GetGaugeValue(), 0);

    // The arguments are background, foreground and border, in that order, as the three checks
    // below show.
    row->SetActionButtonColours(*wxRED, *wxGREEN, *wxBLUE);
    EXPECT_EQ(action->GetBackgroundColour(), *wxRED);
    EXPECT_EQ(action->GetForegroundColour(), *wxGREEN);
    EXPECT_EQ(action->GetBorderColour(), *wxBLUE);
}

TEST_F(ProductRowStatesTest, EnablingButtonsAndTheWholeRow)
{
    JIVListRowPanel* row = AddRow(UpdateProduct("5.1.0.3", "5.1.0.1"));
    row->EnableActionButtons(false);
    EXPECT_FALSE(row->GetActionButton()->IsEnabled());
    EXPECT_FALSE(row->GetRemoveButton()->IsEnabled());
    row->EnableActionButtons(true);
    EXPECT_TRUE(row->GetActionButton()->IsEnabled());
    EXPECT_TRUE(row->GetRemoveButton()->IsEnabled());

    // Disabling the row disables the icon itself (IsThisEnabled). The action button reports
    // disabled only through its parent.
    row->EnableRow(false);
    EXPECT_FALSE(row->IsEnabled());
    EXPECT_FALSE(row->GetIconControl()->IsThisEnabled());
    EXPECT_FALSE(row->GetActionButton()->IsEnabled());  // with its parent
    row->EnableRow(true);
    EXPECT_TRUE(row->IsEnabled());
    EXPECT_TRUE(row->GetIconControl()->IsThisEnabled());
    EXPECT_TRUE(row->GetActionButton()->IsEnabled());
}

// Rows in their states side by side. With ZARNU_ROW_SCREENSHOT set to a file name the
// screen is saved there for a look (development aid).
TEST_F(ProductRowStatesTest, RowsInSeveralStatesShareOneColumnLayout)
{
    Product described = UpdateProduct("6.0", "5.1");
    described.SetInfoHeading("Print from anywhere");
    described.AddInfoShortDescription("Send jobs to any connected printer from your desk.");
    std::vector<JIVListRowPanel*> rows = {
        AddRow(InstallProduct()),    AddRow(UpdateProduct("5.1.0.3", "5.1.0.1")),
        AddRow(described),           AddRow(UpToDateProduct("C:\\Zarnu\\Quastor.exe")),
        AddRow(UpToDateProduct("")), AddRow(UpdateProduct("5.2.0.0", "5.1.0.9")),
        AddRow(InstallProduct()),    AddRow(UpdateProduct("5.4", "5.3")),
    };
    // Each row below is put into a different state: expanded description, Remove shown, busy
    // download with progress, busy install, and waiting.
    rows[2]->ExpandAdditionalInfo();
    rows[3]->ShowRemoveButton(true);
    rows[5]->ShowOperationProgress(0);
    // The download controls are enabled so this row looks like a running download, not one that is
    // just starting.
    rows[5]->EnableDownloadControls(true);
    rows[5]->SetProgress(42, "4 MB of 10 MB done.");
    rows[6]->ShowOperationProgress(OPERATION_INSTALL);
    rows[6]->SetProgress(60, "Copying files...");
    rows[7]->ShowWaiting();
    // Each row is laid out after its state change, before the sizes are read.
    for (JIVListRowPanel* row : rows)
        row->Layout();
    Settle();
    // A loaded display may take a while to give the shown frame its size.
    zarnu::test::RunEventLoopUntil(
        [&] {
            // Settle is called on each poll, so the layout can catch up once the frame gets its
            // size. The poll's result is ignored, and the checks below report any row that is
            // still empty.
            Settle();
            return std::all_of(rows.begin(), rows.end(),
                               [](JIVListRowPanel* r) { return r->GetSize().GetHeight() > 0; });
        },
        5000);

    // Rows should fill the list's client width exactly, which is the reference for every
    // right-edge check.
    const int width = m_list->GetClientSize().GetWidth();
    for (JIVListRowPanel* row : rows) {
        EXPECT_EQ(row->GetSize().GetWidth(), width);
        // At least the 64-pixel icon plus its borders, even for rows with extra content.
        EXPECT_GE(row->GetSize().GetHeight(), 64 + 10) << row->GetShortName();  // icon and its borders
        // Every right-hand control ends inside the row.
        for (wxWindow* part :
             {static_cast<wxWindow*>(row->GetActionButton()), static_cast<wxWindow*>(row->GetCancelButton()),
              static_cast<wxWindow*>(row->GetStatusControl())}) {
            // Only shown controls are checked. A hidden control's rectangle says nothing about the
            // layout.
            if (part->IsShown()) {
                EXPECT_LE(part->GetRect().GetRight(), width) << row->GetShortName();
            }
        }
    }
    // The busy row's gauge spans the row under its main line.
    EXPECT_EQ(rows[5]->GetGaugePanel()->GetSize().GetWidth(), width);
    // The gauge lies below the status line, and a larger y is further down.
    EXPECT_GT(rows[5]->GetGaugePanel()->GetPosition().y, rows[5]->GetStatusControl()->GetPosition().y);
    // Status line and detail text sit right-aligned in the progress area, cancel last.
    EXPECT_GT(rows[5]->GetCancelButton()->GetPosition().x, rows[5]->GetPauseResumeButton()->GetPosition().x);
    // The status text ends before the pause button starts, and the cancel button comes after the
    // pause button.
    EXPECT_GT(rows[5]->GetPauseResumeButton()->GetPosition().x, rows[5]->GetStatusControl()->GetRect().GetRight());

    // Runs only when the variable is set. Its value is used as the file name for the saved screen.
    if (const char* shot = std::getenv("ZARNU_ROW_SCREENSHOT")) {
        // Lets the event loop run a while, so the rows are drawn before the screen is captured.
        zarnu::test::RunEventLoopFor(500);
        zarnu::test::SaveScreen(wxString::FromUTF8(shot));
    }
}

}  // namespace
