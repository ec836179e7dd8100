// The main window's side of an update check: starting the checker thread when the window
// is free, taking its result, offering the manager's own update first, reporting a lost
// connection, rebuilding the product rows, keeping "updates.json" current for other
// applications, and telling the user through the tray icon.
#include "WEJUpdaterWindow.h"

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

wxString ConnectionErrorText()
{
    return _("Connection error. Please check your network connection and try again.");
}

// A failed check says its cause: a catalogue refused for its signature, a certificate, a
// full disk, a catalogue a guard refused; a lost connection otherwise.
wxString CheckErrorText(const UpdateCheckResult& result)
{
    if (result.GetCatalogueTrust().Refused())
        return result.DescribeRefusals();
    if (!result.GetCatalogueRefusal().empty())
        return wxString::Format(_("The product catalogue from the server was refused (%s)."),
                                result.GetCatalogueRefusal());
    return CheckFailureMessage(CheckFailureOf(result));
}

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

    // The rows point into the old result: it goes only once no row is left on it, so a
    // new, empty result is started here and the old one is released after the rows
    // have been renewed (OnUpdateCheckCompleted).
    m_managerProduct = nullptr;
    if (m_checkResult)
        m_retiredResults.emplace_back(m_checkResult);
    m_checkResult = new UpdateCheckResult();

    VYX_LOG(Info) << "Checking for updates...";
    m_automaticCheck = automatic;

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
    // The records to drop belong to the result just retired.
    m_droppedPackages.clear();

    for (ProductRow* row : m_rows)
        row->ShowCheckingForUpdates();

    auto* checker = new UpdateChecker(m_taskBarIcon, automatic, m_VYXAcceptedEulaVersion);
    m_updateChecker = checker;
    if (checker->Create() != wxTHREAD_NO_ERROR) {
        delete checker;
        m_updateChecker = nullptr;
        return;
    }
    if (checker->Run() != wxTHREAD_NO_ERROR) {
        delete checker;
        m_updateChecker = nullptr;
    }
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
    m_VYXAcceptedEulaVersion = value(wxS("acceptedEulaVersion"), present);
}

// ---- The result ------------------------------------------------------------------------

void UpdaterWindow::MergeCheckResult(const ProductList& products)
{
    if (!m_checkResult)
        m_checkResult = new UpdateCheckResult();
    for (const Product& product : products)
        m_checkResult->AddProduct(product);
    WriteUpdatesJson();
}

void UpdaterWindow::MergeCheckResult(ProductList&& products)
{
    if (!m_checkResult)
        m_checkResult = new UpdateCheckResult();
    ProductList& current = m_checkResult->GetProducts();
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
    ::WriteUpdatesJson(m_checkResult ? m_checkResult->GetProducts() : ProductList());
}

bool UpdaterWindow::IsPackageUpdateAvailable(const Product& product) const
{
    switch (product.GetWorkflow()) {
    case WORKFLOW_INSTALL:
        return product.GetNotifyCleanInstall();
    case WORKFLOW_UPDATE: {
        const int flags = product.GetNotifyUpdateFlags();
        if (flags == 0)
            return !product.IsNotificationDisabled();
        return ((flags & NOTIFY_FLAG_MAJOR) && product.IsMajorUpdate()) ||
               ((flags & NOTIFY_FLAG_MINOR) && product.IsMinorUpdate()) ||
               ((flags & NOTIFY_FLAG_BUILD) && product.IsBuildUpdate());
    }
    default:
        return false;
    }
}

void UpdaterWindow::OnUpdateCheckCompleted(int status, const UpdateCheckResult& result, bool fresh)
{
    if (fresh) {
        UpdateCheckResult copy(result);
        OnUpdateCheckCompleted(status, std::move(copy));
        return;
    }
    CompleteUpdateCheck(status, result, nullptr);
}

void UpdaterWindow::OnUpdateCheckCompleted(int status, UpdateCheckResult&& freshResult)
{
    CompleteUpdateCheck(status, freshResult, &freshResult.GetProducts());
}

void UpdaterWindow::CompleteUpdateCheck(int status, const UpdateCheckResult& result, ProductList* freshProducts)
{
    const bool fresh = freshProducts != nullptr;
    if (PreferencesPanel* preferences = GetPreferencesPanel())
        preferences->ShowOpenSourceLicenseLink();
    const bool admin = IsUserAdmin();
    if (!admin)
        GetNonAdminWarning()->Show();

    m_managerProduct = nullptr;
    m_lastCheckStatus = status;
    m_NurvEULAVersionStr = result.GetEulaNewVersion();
    m_NurvEULAProductId = result.GetEulaProductId();
    m_cloudAccountEnabled = result.GetQivInstall();
    m_tabPanel->ShowTab(ID_TAB_ACCOUNT, m_cloudAccountEnabled);

    // A check that could not reach the service keeps the last good list on screen (its rows
    // are made again from it) rather than a blank list or rows of bare registry records.
    const bool keepLastList = fresh && status == kUpdateCheckFailed && RestoreLastGoodResult();
    if (fresh && !keepLastList)
        MergeCheckResult(std::move(*freshProducts));  // result's list is empty from here on
    if (!m_checkResult)
        m_checkResult = new UpdateCheckResult();
    if (fresh) {
        // Kept with the products: the offer's "Cancel" runs this again from m_checkResult.
        m_checkResult->SetEulaNewVersion(result.GetEulaNewVersion());
        m_checkResult->SetEulaProductId(result.GetEulaProductId());
        m_checkResult->SetQivInstall(result.GetQivInstall());
    }

    m_connectionLost = false;
    if (m_busyAnimation && m_busyAnimation->IsPlaying()) {
        m_busyAnimation->Stop();
        m_busyAnimation->SetAnimation(wxNullAnimation);
    }

    bool notify = false;
    for (Product& product : m_checkResult->GetProducts()) {
        // An update of the manager that could not be installed in this run is not offered again.
        if (IsManagerRecord(product) && !IsFailedSelfUpdate(product.GetAvailableVersion()))
            m_managerProduct = &product;
        if (!notify && IsPackageUpdateAvailable(product))
            notify = true;
    }

    if (fresh && m_managerProduct) {
        // The manager's own update comes before everything else.
        const wxArrayString links = m_managerProduct->GetInfoShortDescriptionLinks();
        wxString message;
        if (!links.empty() && !links[0].empty())
            message = BoundOutsideText(links[0], kShownParagraphLength);
        else if (admin)
            message = _("A new version of Zarnu Software Manager is available. Please update now to continue.");
        else
            message = _("A new version of Zarnu Software Manager is available. Log on as Administrator to install "
                        "Zarnu Software Manager.");
        const wxString title = kProductName + wxS("\n") + _("Update available");
        if (m_managerProduct->GetSkipForceUpdate() == 1) {
            CreateMessagePanel(m_backgroundPanel, title, message, false, _("Update"), &UpdaterWindow::OnManagerUpdate,
                               _("Cancel"), &UpdaterWindow::OnRerunCheckCompletion, false);
        } else if (admin) {
            CreateMessagePanel(m_backgroundPanel, title, message, false, _("Update"), &UpdaterWindow::OnManagerUpdate,
                               wxEmptyString, nullptr, false);
        } else {
            CreateMessagePanel(m_backgroundPanel, title, message, false, wxEmptyString, nullptr, wxEmptyString,
                               nullptr, true);
        }
        // A check behind the offer would replace the record its "Update" starts from.
        m_managerOfferShown = true;
        m_busySizer->ShowItems(false);
        ShowNewUpdatesNotification();
        if (m_taskBarIcon)
            m_taskBarIcon->SetUpdatesIcon();
        m_checkButton->Enable(true);
        m_updateChecker = nullptr;
        return;
    }

    ShowProductsList();
    m_checkButton->Enable(true);
    m_updateChecker = nullptr;  // the thread deletes itself

    if (status == kUpdateCheckFailed) {
        m_connectionLost = true;
        if (!m_rows.empty()) {
            m_busySizer->ShowItems(false);
            m_appsContent->Layout();
        } else {
            MakeBusyRow();
            m_statusText->SetLabel(CheckErrorText(result));
            m_busySizer->ShowItems(true);
            m_busyAnimation->Hide();
            m_statusText->Wrap(kStatusTextWrapWidth);
            m_appsContent->Layout();
        }
        if (!m_automaticCheck)
            ShowTrayNotification(result.GetCatalogueTrust().Refused()      ? _("Update information refused")
                                 : !result.GetCatalogueRefusal().empty() ? _("The product catalogue was refused.")
                                                                         : _("Connection to server was lost."),
                                 _("Click here for more details."));
        // The next step is offered where the error is told.
        ShowWarningMessageWindow(_("Error"), CheckErrorText(result), TryAgainLabel(), _("OK"));
        m_oldManagerVersion.clear();
    } else {
        m_busySizer->ShowItems(false);
        m_appsContent->Layout();
        // Refused update information is told, and the list stands on what was accepted.
        const wxString refusals = fresh ? result.DescribeRefusals() : wxString();
        if (!refusals.empty())
            ShowWarningMessageWindow(_("Update information refused"), refusals, _("OK"), wxEmptyString);

        if (m_connectorCheckPending) {
            if (KOLPUtility::IsKOLPRunning()) {
                m_connectorCheckPending = false;
            } else {
                VYX_LOG(Error) << "KOLP Service is installed but not running.";
                ShowDependencyLoadError();
                return;
            }
        }
        if (m_dependenciesMissing) {
            VYX_LOG(Error) << "KOLP Service and/or WebView2 is not installed.";
            ShowDependencyLoadError();
            return;
        }
        if (!m_oldManagerVersion.empty()) {
            VYX_LOG(Info) << "Self update VYX";
            std::map<wxString, long> operations;
            if (ReadPendingOperations(operations)) {
                VYX_LOG(Info) << "Self RestoreDataAfterSelfUpdate VYX";
                m_oldManagerVersion.clear();
                // No licence view in this run, but the replayed clicks meet the same
                // licence gate as the user's: one that needs an agreement asks for it.
                m_eulaSource = ShowEULA();
                StartSelectedOperationsAfterSelfUpdate(operations);
                return;
            }
            m_oldManagerVersion.clear();
        }
        m_eulaSource = ShowEULA();
        VYX_LOG(Trace) << "ShowEULA result : " << m_eulaSource;
        if (m_eulaSource > 0 && !CreateAndShowLicenseView())
            ShowWarningMessageWindow(_("Error"), ConnectionErrorText(), _("OK"), wxEmptyString);
        if (notify)
            ShowNewUpdatesNotification();
    }
    // Said once, when no other warning is up (a later check says it then).
    if (!m_warningDialog && !m_pendingWarning && TakeInstalledPackageDataReset())
        ShowWarningMessageWindow(_("Installed packages"),
                                 _("The record of installed packages was damaged and has been reset. Installed "
                                   "packages may show as not installed until they are installed again."),
                                 _("OK"), wxEmptyString);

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
    ReleaseRetiredResults();

    if (m_taskBarIcon) {
        if (status != 0 || notify)
            m_taskBarIcon->SetUpdatesIcon();
        else if (m_taskBarIcon->GetState() == -1)
            m_taskBarIcon->SetNormalIcon();
    }
    Refresh();
}

bool UpdaterWindow::RestoreLastGoodResult()
{
    if (m_retiredResults.empty() || m_retiredResults.back()->GetProducts().empty())
        return false;
    // The failed check's own result goes; no row points into it yet.
    delete m_checkResult;
    m_checkResult = m_retiredResults.back().release();
    m_retiredResults.pop_back();
    // Every row is made again from the kept records: the rows of the failed check's
    // start (their checking look) are replaced one by one.
    for (Product& product : m_checkResult->GetProducts())
        product.SetRowCreated(false);
    VYX_LOG(Info) << "Update check failed: the last list stays on screen";
    return true;
}

void UpdaterWindow::ReleaseRetiredResults()
{
    // Only once no row points into them any more.
    for (auto it = m_retiredResults.begin(); it != m_retiredResults.end();) {
        bool inUse = false;
        for (const ProductRow* row : m_rows) {
            for (const Product& product : (*it)->GetProducts()) {
                if (row->GetProduct() == &product) {
                    inUse = true;
                    break;
                }
            }
            if (inUse)
                break;
        }
        if (inUse)
            ++it;
        else
            it = m_retiredResults.erase(it);
    }
}

// ---- The product list ------------------------------------------------------------------

void UpdaterWindow::ShowProductsList()
{
    m_listShown = true;
    m_tabPanel->SetTabHasUpdates(ID_TAB_APPS, false);
    m_tabPanel->SetTabHasUpdates(ID_TAB_EXTENSIONS, false);

    ExtensionModels extensionModels;
    ZarnuServersScanner::GetRUZExtensionProductID(extensionModels);

    int requestedTab = 0;
    if (!m_keepLaunchRequest && !LaunchRequest::IsHandled() && !LaunchRequest::GetId().empty())
        requestedTab = LaunchRequest::GetKind() == LaunchRequest::KIND_EXTENSION ? ID_TAB_EXTENSIONS : ID_TAB_APPS;

    int packageToDownload = -1;
    bool extensionsPresent = false;
    if (m_checkResult) {
        RemoveRowsToBeReplaced();
        std::map<wxString, std::list<ProductRow*>::iterator> rowsByShortName;
        for (auto it = m_rows.begin(); it != m_rows.end(); ++it)
            rowsByShortName.emplace((*it)->GetShortName(), it);
        m_rowsByShortName = &rowsByShortName;
        const bool extensionsTab = m_tabPanel->GetSelectedTab() == ID_TAB_EXTENSIONS;
        for (Product& product : m_checkResult->GetProducts()) {
            if (!ProductMakesRow(product))
                continue;
            const bool extension = product.IsExtension() == 1;
            if (product.GetWorkflow() == WORKFLOW_UPDATE)
                m_tabPanel->SetTabHasUpdates(extension ? ID_TAB_EXTENSIONS : ID_TAB_APPS, true);
            if (!extensionsPresent && extension &&
                (extensionModels.count(product.GetProductId()) > 0 || product.GetWorkflow() != WORKFLOW_INSTALL))
                extensionsPresent = true;
            if (!product.IsRowCreated()) {
                CreateProductRow(product, extensionModels, extensionsTab ? extension : !extension, packageToDownload);
                product.SetRowCreated(true);
            }
        }
        m_rowsByShortName = nullptr;
    }

    if (!extensionsPresent && m_tabPanel->GetSelectedTab() == ID_TAB_EXTENSIONS)
        m_tabPanel->SelectTab(ID_TAB_APPS);
    m_tabPanel->ShowTab(ID_TAB_EXTENSIONS, extensionsPresent);

    if (requestedTab == ID_TAB_EXTENSIONS && extensionsPresent)
        m_tabPanel->SelectTab(ID_TAB_EXTENSIONS);
    else if (requestedTab == ID_TAB_APPS)
        m_tabPanel->SelectTab(ID_TAB_APPS);

    KeepRowsInCatalogueOrder();
    UpdateListHeaders();
    m_keepLaunchRequest = false;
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
}

void UpdaterWindow::ClearProductRows()
{
    if (!m_managerProduct)
        return;
    m_managerUpdateStarted = true;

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

    auto* row = new ProductRow(this, m_managerProduct, &m_cloudAccountEnabled);
    m_rows.push_back(row);
    AddRowToSection(row, SECTION_UPDATES);
    if (!m_updatesSizer->IsEmpty())
        m_updatesHeaderSizer->ShowItems(true);
    m_listSizer->Layout();
    m_listWindow->FitInside();
    m_listWindow->Layout();

    // The manager's record carries the package id ID_MANAGER_PACKAGE.
    DownloadUpdate(false, m_managerProduct->GetPackageId());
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
