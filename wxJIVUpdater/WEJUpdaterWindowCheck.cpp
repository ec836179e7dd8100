// The main window's side of an update check: starting it through the window's CheckSession
// when the window is free, and presenting its verdict: the manager's own update offered
// first, a failed check's cause, the product rows rebuilt, "updates.json" kept current for
// other applications, and the user told through the tray icon.
#include "WEJUpdaterWindow.h"

#include <unordered_set>

#include <wx/animate.h>
#include <wx/app.h>
#include <wx/bmpbuttn.h>
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/timer.h>

#include <json/value.h>

#include "GlobalUtils.h"
#include "JIVCustomButton.h"
#include "JsonUtil.h"
#include "KOLPService.h"
#include "LaunchRequest.h"
#include "Logger.h"
#include "NonAdminWarningPanel.h"
#include "NurvInterface.h"
#include "OperationPlan.h"
#include "OutsideText.h"
#include "ProgramFolders.h"
#include "ProgramSettings.h"
#include "RegistryAccess.h"
#include "QIVWebViewPanel.h"
#include "SystemProbes.h"
#include "TabPanel.h"
#include "UIConstants.h"
#include "UIHelpers.h"
#include "UpdatesFile.h"
#include "UserPanel.h"
#include "VersionCompare.h"
#include "VYXDependencies.h"
#include "WEJDataReporter.h"
#include "WEJPreferencesPanel.h"
#include "WEJProductRowUI.h"
#include "WEJTaskBarIcon.h"
#include "WEJUpdateChecker.h"
#include "ZarnuServersScanner.h"

namespace {

constexpr int kStatusTextWrapWidth = 560;

}  // namespace

wxString TryAgainLabel()
{
    return _("Try again");
}

namespace {

// The release-service address of a test environment (1..6), empty for any other.
// The hosts are settings; the paths belong to the service.
wxString EnvironmentUrl(int environment)
{
    const wxString testHost = GetProgramSetting(wxS("releaseServiceTestHost"), wxS("https://nurv-test.zarnu.example"));
    const wxString servicesHost = GetProgramSetting(wxS("servicesHost"), wxS("https://services.zarnu.example"));
    switch (environment) {
    case 1: return testHost + wxS("/idolv/quelvia.asmx");
    case 2: return testHost + wxS("/jivdolv/quelvia.asmx");
    case 3: return testHost + wxS("/dolv/quelvia.asmx");
    case 4: return servicesHost + wxS("/nurv/dolv-int/quelvia.asmx");
    case 5: return servicesHost + wxS("/nurv/dolv-jiv-test/quelvia.asmx");
    case 6: return servicesHost + wxS("/nurv/dolv-extqa/quelvia.asmx");
    default: return wxString();
    }
}

}  // namespace

// ---- Starting a check ------------------------------------------------------------------

void UpdaterWindow::CheckIfUpdatesAvailable(bool automatic, bool switchToApps)
{
    if (!IsIdle()) {
        VYX_LOG(Info) << "Check for updates: VYX is busy. Will skip the check.";
        return;
    }
    if (VYXDependenciesImpl::IsInstalling()) {
        VYX_LOG(Debug) << "VYXDependencies are being installed/checked. Check for updates later.";
        ShowBusyIndicator(_("Checking for updates..."), true);
        m_checkDeferred = true;
        return;
    }
    if (VYXDependenciesImpl::IsInstalled())
        m_dependenciesMissing = false;

    GetWebViewPanel()->EnableWebView();
    GetUserPanel()->EnableAndLoadDefaultPage();

    m_listShown = false;
    if (m_taskBarIcon)
        m_taskBarIcon->SetState(-1);

    VYX_LOG(Info) << "Checking for updates...";

    if (m_rows.empty())
        ShowBusyIndicator(_("Checking for updates..."), true);
    m_checkButton->Enable(false);

    if (switchToApps) {
        const int tab = m_tabPanel->GetSelectedTab();
        if (tab != ID_TAB_EXTENSIONS && tab != ID_TAB_APPS)
            m_tabPanel->SelectTab(ID_TAB_APPS);
    }

    m_listWindow->Refresh();
    PublishPreferencesForReporting();
    m_operations->ClearQueue();
    m_pendingDownloadPackageId = -1;
    if (m_retryTimer)
        m_retryTimer->Stop();

    // The products still without a row belong to the result the check retires.
    StopFillingList();
    for (ProductRow* row : m_rows)
        row->ShowCheckingForUpdates();

    // The rows point into the result in use: the session keeps it until they are renewed
    // (ReleaseRetiredResults). The result comes to the tray icon, which passes it on.
    m_checkSession.Start(m_taskBarIcon, automatic, m_license.Accepted());
}

void UpdaterWindow::PublishPreferencesForReporting()
{
    std::map<wxString, wxString> preferences;
    if (PreferencesPanel* panel = GetPreferencesPanel())
        preferences = panel->GetPreferences();
    const auto value = [&preferences](const wxString& key, bool& present) {
        const auto it = preferences.find(key);
        present = it != preferences.end();
        return present ? it->second : wxString();
    };
    DataReporter::PublishPreferences(preferences);
    bool present = false;
    m_license.NoteAccepted(value(wxS("acceptedEulaVersion"), present));
}

// ---- The result ------------------------------------------------------------------------

void UpdaterWindow::MergeCheckResult(const ProductList& products)
{
    for (const Product& product : products)
        m_checkSession.Current().AddProduct(product);
    WriteUpdatesJson();
}

void UpdaterWindow::MergeCheckResult(ProductList&& products)
{
    ProductList& current = m_checkSession.Current().GetProducts();
    if (current.empty()) {
        current = std::move(products);
    } else {
        for (Product& product : products)
            current.push_back(std::move(product));
    }
    products.clear();
    WriteUpdatesJson();
}

void UpdaterWindow::WriteUpdatesJson()
{
    // Only the list is collected here: a long list's file is put together and written on
    // the writer's thread, not while the window waits.
    if (!m_updatesFile)
        m_updatesFile = std::make_unique<UpdatesFileWriter>();
    m_updatesFile->Write(UpdatesOf(m_checkSession.Current().GetProducts()));
}

void UpdaterWindow::WaitForUpdatesFile()
{
    if (m_updatesFile)
        m_updatesFile->Wait();
}

void UpdaterWindow::OnUpdateCheckCompleted(int status, const UpdateCheckResult& result, bool fresh)
{
    if (fresh) {
        UpdateCheckResult copy(result);
        OnUpdateCheckCompleted(status, std::move(copy));
        return;
    }
    CompleteUpdateCheck(m_checkSession.Rejudge(), false);
}

void UpdaterWindow::OnUpdateCheckCompleted(int status, UpdateCheckResult&& freshResult)
{
    // A check that could not reach the service keeps the last good list on screen (its rows
    // are made again from it) rather than a blank list or rows of bare registry records.
    const CheckVerdict verdict =
        m_checkSession.Complete(status, std::move(freshResult), CheckSession::OnFailure::KeepLastList);
    if (!verdict.keptLastList)
        WriteUpdatesJson();
    CompleteUpdateCheck(verdict, true);
}

void UpdaterWindow::CompleteUpdateCheck(const CheckVerdict& verdict, bool fresh)
{
    if (PreferencesPanel* preferences = GetPreferencesPanel())
        preferences->ShowOpenSourceLicenseLink();
    if (!IsUserAdmin())
        GetNonAdminWarning()->Show();

    m_tabPanel->ShowTab(ID_TAB_ACCOUNT, m_checkSession.LastCatalogueRecord().cloudAccount);

    if (m_busyAnimation && m_busyAnimation->IsPlaying()) {
        m_busyAnimation->Stop();
        m_busyAnimation->SetAnimation(wxNullAnimation);
    }
    m_checkButton->Enable(true);

    if (fresh && verdict.managerOffer) {
        OfferManagerUpdate(*verdict.managerOffer);
        // The offer stands on what was accepted; what was refused beside it is told as well.
        if (!verdict.refusals.empty())
            ShowWarningMessageWindow(_("Update information refused"), verdict.refusals, _("OK"), wxEmptyString);
        return;
    }

    ShowProductsList();
    if (!ListStands(verdict.outcome)) {
        ShowCheckFailure(verdict);
    } else {
        m_busySizer->ShowItems(false);
        m_appsContent->Layout();
        AllocateChildrenAsPlaced(m_appsContent);
        // Refused update information is told, and the list stands on what was accepted.
        if (fresh && !verdict.refusals.empty())
            ShowWarningMessageWindow(_("Update information refused"), verdict.refusals, _("OK"), wxEmptyString);
        if (!ContinueAfterGoodCheck(verdict))
            return;
    }
    // Said once, when no other warning is up (a later check says it then).
    if (!m_warningDialog && !m_pendingWarning && TakeInstalledPackageDataReset())
        ShowWarningMessageWindow(_("Installed packages"),
                                 _("The record of installed packages was damaged and has been reset. Installed "
                                   "packages may show as not installed until they are installed again."),
                                 _("OK"), wxEmptyString);
    DropRowsNotRenewed();
    ReleaseRetiredResults();

    if (m_taskBarIcon) {
        if (!ListStands(verdict.outcome) || verdict.notify)
            m_taskBarIcon->SetUpdatesIcon();
        else if (m_taskBarIcon->GetState() == -1)
            m_taskBarIcon->SetNormalIcon();
    }
    Refresh();
}

void UpdaterWindow::OfferManagerUpdate(const Product& offer)
{
    // The manager's own update comes before everything else.
    ShowManagerOfferPanel(offer, ManagerOfferMoment::CheckEnd);
    ShowNewUpdatesNotification();
    if (m_taskBarIcon)
        m_taskBarIcon->SetUpdatesIcon();
}

wxString UpdaterWindow::ManagerOfferText(const Product& offer, bool admin, ManagerOfferMoment moment)
{
    const wxArrayString links = offer.GetInfoShortDescriptionLinks();
    if (!links.empty() && !links[0].empty())
        return BoundOutsideText(links[0], kShownParagraphLength);
    if (admin)
        return _("A new version of Zarnu Software Manager is available. Please update now to continue.");
    if (moment == ManagerOfferMoment::CheckEnd)
        return _("A new version of Zarnu Software Manager is available. Log on as Administrator to install "
                 "Zarnu Software Manager.");
    return _("A new version of Zarnu Software Manager is available. Please login as Admnistrator to update.");
}

void UpdaterWindow::ShowManagerOfferPanel(const Product& offer, ManagerOfferMoment moment)
{
    const bool admin = IsUserAdmin();
    const wxString message = ManagerOfferText(offer, admin, moment);
    const wxString title = kProductName + wxS("\n") + _("Update available");
    if (offer.GetSkipForceUpdate() == 1) {
        CreateMessagePanel(m_backgroundPanel, title, message, false, _("Update"), &UpdaterWindow::OnManagerUpdate,
                           _("Cancel"), &UpdaterWindow::OnRerunCheckCompletion, false);
    } else {
        // Forced: "Update" for an administrator; nothing to press for anyone else, with the strip.
        CreateMessagePanel(m_backgroundPanel, title, message, false, admin ? _("Update") : wxString(),
                           admin ? &UpdaterWindow::OnManagerUpdate : nullptr, wxString(), nullptr, !admin);
    }
    // A check behind the offer would replace the record its "Update" starts from.
    m_managerOfferShown = true;
    if (m_busySizer)
        m_busySizer->ShowItems(false);
}

void UpdaterWindow::ShowCheckFailure(const CheckVerdict& verdict)
{
    if (!m_rows.empty()) {
        m_busySizer->ShowItems(false);
        m_appsContent->Layout();
    } else {
        MakeBusyRow();
        m_statusText->SetLabel(verdict.text);
        m_busySizer->ShowItems(true);
        m_busyAnimation->Hide();
        m_statusText->Wrap(kStatusTextWrapWidth);
        m_appsContent->Layout();
    }
    if (!m_checkSession.IsAutomatic())
        ShowTrayNotification(CheckOutcomeTitle(verdict.outcome), _("Click here for more details."));
    // The next step is offered where the error is told.
    ShowWarningMessageWindow(_("Error"), verdict.text, TryAgainLabel(), _("OK"));
    if (m_replayQueuedOperations)
        VYX_LOG(Info) << "The operations queued for after the manager update wait for the next completed check.";
}

bool UpdaterWindow::ContinueAfterGoodCheck(const CheckVerdict& verdict)
{
    if (m_connectorCheckPending) {
        if (KOLPUtility::IsKOLPRunning()) {
            m_connectorCheckPending = false;
        } else {
            VYX_LOG(Error) << "KOLP Service is installed but not running.";
            ShowDependencyLoadError();
            return false;
        }
    }
    if (m_dependenciesMissing) {
        VYX_LOG(Error) << "KOLP Service and/or WebView2 is not installed.";
        ShowDependencyLoadError();
        return false;
    }
    if (m_replayQueuedOperations) {
        VYX_LOG(Info) << "Self update VYX";
        m_replayQueuedOperations = false;
        std::map<wxString, long> operations;
        if (ReadPendingOperations(operations)) {
            VYX_LOG(Info) << "Self RestoreDataAfterSelfUpdate VYX";
            // No licence view in this run, but the replayed clicks meet the same
            // licence gate as the user's: one that needs an agreement asks for it.
            m_license.Judge(m_checkSession.LastCatalogueRecord().licenseVersion);
            StartSelectedOperationsAfterSelfUpdate(operations);
            return false;
        }
    }
    m_license.Judge(m_checkSession.LastCatalogueRecord().licenseVersion);
    VYX_LOG(Trace) << "Licence waiting: " << m_license.Waiting();
    if (m_license.IsWaiting() && !ShowLicenseRefusal() && !CreateAndShowLicenseView())
        ShowWarningMessageWindow(_("Error"), ConnectionErrorMessage(), _("OK"), wxEmptyString);
    if (verdict.notify)
        ShowNewUpdatesNotification();
    return true;
}

void UpdaterWindow::DropRowsNotRenewed()
{
    // Rows the result did not renew still show their checking look: they go.
    bool removed = false;
    for (auto it = m_rows.begin(); it != m_rows.end();) {
        ProductRow* row = *it;
        if (!row->IsCheckingForUpdates()) {
            ++it;
            continue;
        }
        it = m_rows.erase(it);
        DestroyRow(row);
        removed = true;
    }
    if (removed) {
        Layout();
        ShowProductsList();
    }
}

void UpdaterWindow::ReleaseRetiredResults()
{
    // Only once no row points into them any more. The rows' products are looked up, not
    // walked once per row: that walk cost the square of the products.
    m_retiredReleaseSteps = 0;
    if (m_checkSession.RetiredCount() == 0)
        return;
    std::unordered_set<const Product*> shown;
    size_t steps = 0;
    for (const ProductRow* row : m_rows) {
        shown.insert(row->GetProduct());
        ++steps;
    }
    m_checkSession.ReleaseRetired([&shown, &steps](const UpdateCheckResult& result) {
        for (const Product& product : result.GetProducts()) {
            ++steps;
            if (shown.count(&product))
                return true;
        }
        return false;
    });
    m_retiredReleaseSteps = steps;
}

// ---- The product list ------------------------------------------------------------------

void UpdaterWindow::ShowProductsList()
{
    m_listShown = true;

    ExtensionModels extensionModels;
    ZarnuServersScanner::GetRUZExtensionProductID(extensionModels);

    int requestedTab = 0;
    if (!m_keepLaunchRequest && !LaunchRequest::IsHandled() && !LaunchRequest::GetId().empty())
        requestedTab = LaunchRequest::GetKind() == LaunchRequest::KIND_EXTENSION ? ID_TAB_EXTENSIONS : ID_TAB_APPS;

    bool extensionsPresent = false;
    // A tab's look is set once the products are seen: set per product, it restyled the tab
    // and laid out the bar for every update.
    bool appUpdates = false, extensionUpdates = false;
    StopFillingList();
    RemoveRowsToBeReplaced();
    for (const Product& product : m_checkSession.Current().GetProducts()) {
        if (!ProductMakesRow(product))
            continue;
        const bool extension = product.IsExtension() == 1;
        if (product.GetWorkflow() == WORKFLOW_UPDATE)
            (extension ? extensionUpdates : appUpdates) = true;
        if (!extensionsPresent && extension &&
            (extensionModels.count(product.GetProductId()) > 0 || product.GetWorkflow() != WORKFLOW_INSTALL))
            extensionsPresent = true;
    }
    m_tabPanel->SetTabHasUpdates(ID_TAB_APPS, appUpdates);
    m_tabPanel->SetTabHasUpdates(ID_TAB_EXTENSIONS, extensionUpdates);

    if (!extensionsPresent && m_tabPanel->GetSelectedTab() == ID_TAB_EXTENSIONS)
        m_tabPanel->SelectTab(ID_TAB_APPS);
    m_tabPanel->ShowTab(ID_TAB_EXTENSIONS, extensionsPresent);

    if (requestedTab == ID_TAB_EXTENSIONS && extensionsPresent)
        m_tabPanel->SelectTab(ID_TAB_EXTENSIONS);
    else if (requestedTab == ID_TAB_APPS)
        m_tabPanel->SelectTab(ID_TAB_APPS);

    // The rows: the first step now, the others from the event loop.
    m_fill.extensionModels = std::move(extensionModels);
    for (auto it = m_rows.begin(); it != m_rows.end(); ++it)
        m_fill.rowsByShortName.emplace((*it)->GetShortName(), it);
    m_fill.next = 0;
    m_fill.ranks.clear();
    MakeRowsStep();
    m_keepLaunchRequest = false;
}

void UpdaterWindow::MakeRowsStep()
{
    m_fill.queued = false;
    ProductList& products = m_checkSession.Current().GetProducts();
    const bool extensionsTab = m_tabPanel->GetSelectedTab() == ID_TAB_EXTENSIONS;
    int packageToDownload = -1;
    size_t made = 0;
    m_rowsByShortName = &m_fill.rowsByShortName;
    m_fill.making = true;
    for (; m_fill.next < products.size() && made < kRowsPerStep; ++m_fill.next) {
        Product& product = products[m_fill.next];
        m_fill.ranks.emplace(product.GetShortName(), m_fill.ranks.size());
        if (product.IsRowCreated() || !ProductMakesRow(product))
            continue;
        const bool extension = product.IsExtension() == 1;
        CreateProductRow(product, m_fill.extensionModels, extensionsTab ? extension : !extension, packageToDownload);
        product.SetRowCreated(true);
        ++made;
    }
    m_fill.making = false;
    m_rowsByShortName = nullptr;
    m_fill.mostRowsInAStep = std::max(m_fill.mostRowsInAStep, made);
    const bool done = m_fill.next >= products.size();
    if (done)
        KeepRowsInCatalogueOrder(&m_fill.ranks);
    UpdateListHeaders();
    m_listSizer->Layout();
    m_listWindow->FitInside();
    m_listWindow->Layout();
    BindRowsInView();

    if (packageToDownload != -1) {
        wxTheApp->CallAfter([this, packageToDownload] {
            wxCommandEvent download(wxEVT_BUTTON, ID_DOWNLOAD_PACKAGE);
            // The handler reads the extra long; the int is set as the rows set it.
            download.SetInt(packageToDownload);
            download.SetExtraLong(packageToDownload);
            download.SetEventObject(this);
            OnAppsListRowActionButtonDownloadClicked(download);
        });
    }
    if (done) {
        m_fill.rowsByShortName.clear();
        m_fill.ranks.clear();
        return;
    }
    m_fill.queued = true;
    if (!m_fillTimer) {
        m_fillTimer = new wxTimer(this);
        Bind(
            wxEVT_TIMER,
            [this](wxTimerEvent&) {
                if (m_fill.queued)
                    MakeRowsStep();
            },
            m_fillTimer->GetId());
    }
    m_fillTimer->StartOnce(1);
}

void UpdaterWindow::StopFillingList()
{
    m_fill.queued = false;
    m_fill.rowsByShortName.clear();
    m_fill.ranks.clear();
    if (m_fillTimer)
        m_fillTimer->Stop();
}

void UpdaterWindow::ForgetRowName(const ProductRow* row)
{
    // By its name alone: the caller may have taken the row out of m_rows already, and the
    // table's place in m_rows with it. The list holds one row of a short name.
    m_fill.rowsByShortName.erase(row->GetShortName());
}

void UpdaterWindow::ClearProductRows()
{
    Product* const offer = m_checkSession.ManagerOffer();
    if (!offer)
        return;
    // The manager's own update is planned like every other operation: one the plan does not
    // run (held by the administrator, nothing to fetch) leaves the list as the check made it.
    const OperationPlan plan = PlanOperation(PlanKind::ManagerUpdate, {offer}, m_checkSession.Current().GetProducts());
    const ProductPlan& step = plan.steps.front();
    if (!step.Runs()) {
        VYX_LOG(Warning) << "The manager's update to " << offer->GetAvailableVersion()
                         << " is not started: " << PlanVerdictName(step.verdict);
        CompleteUpdateCheck(m_checkSession.Rejudge(), false);
        return;
    }
    m_managerUpdateStarted = true;
    StopFillingList();

    for (int section = 0; section < SECTION_COUNT; ++section) {
        GetSectionSizer(section)->Clear(false);
        m_sectionRows[section].clear();
        m_placesStale[section] = true;
    }
    for (ProductRow* row : m_rows)
        delete row;
    m_rows.clear();
    for (JIVListRowPanel* panel : m_panels)
        panel->Destroy();
    m_panels.clear();
    m_activeRow = nullptr;
    m_downloadRows.clear();
    MakeSectionHeaders();
    m_updatesHeaderSizer->ShowItems(false);
    m_installedHeaderSizer->ShowItems(false);
    m_exploreHeaderSizer->ShowItems(false);

    m_tabPanel->EnableTab(ID_TAB_ACCOUNT, false);

    auto* row = new ProductRow(this, offer, &m_checkSession.LastCatalogueRecord().cloudAccount);
    m_rows.push_back(row);
    AddRowToSection(row, SECTION_UPDATES);
    if (!m_updatesSizer->IsEmpty())
        m_updatesHeaderSizer->ShowItems(true);
    m_listSizer->Layout();
    m_listWindow->FitInside();
    m_listWindow->Layout();

    // The manager's record carries the package id ID_MANAGER_PACKAGE.
    DownloadUpdate(false, offer->GetPackageId());
}

// ---- Telling the user ------------------------------------------------------------------

void UpdaterWindow::ShowNewUpdatesNotification()
{
    ShowTrayNotification(_("New updates are available."), _("Click here for more details."));
}

void UpdaterWindow::ShowTrayNotification(const wxString& title, const wxString& text)
{
    if (IsShown() && !IsIconized())
        return;
    if (m_taskBarIcon)
        m_taskBarIcon->ShowNotification(title, text);
}

void UpdaterWindow::ChangeWindowTitleIfTestMode()
{
    const int environment = QueryCurrentEnvironment();
    if (environment == 0)
        return;
    SetTitle(kProductName + wxS(" (Test Mode) - ") + kProductVersion);
    if (environment >= 1 && environment <= 6)
        VYX_LOG(Info) << "VYX Mode " << environment << " and URL " << EnvironmentUrl(environment);
    else
        VYX_LOG(Warning) << "Vyx Mode " << environment << " cannot map to any Nurv URL";
}
