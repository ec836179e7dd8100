// The window's side of package downloads: one WEJDownloader thread per package, the
// pause, resume and cancel commands, the thread's start, progress and end events, and the
// two-minute retry after a lost connection. A successful download becomes an install
// request (ID_INSTALL_PACKAGE).
#include "WEJUpdaterWindow.h"

#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/socket.h>
#include <wx/timer.h>

#include "DownloadProgressParser.h"
#include "JIVCustomButton.h"
#include "OutsideText.h"
#include "CurlCommands.h"
#include "Logger.h"
#include "PackageFolders.h"
#include "PreferenceFiles.h"
#include "ProgramFolders.h"
#include "RegistryAccess.h"
#include "SystemProbes.h"
#include "UIConstants.h"
#include "UIHelpers.h"
#include "WEJDataReporter.h"
#include "WEJIds.h"
#include "WEJPackageDownloader.h"
#include "WEJProductRowUI.h"
#include "WEJTaskBarIcon.h"

namespace {

constexpr int kRetryIntervalMs = 120000;
constexpr long kBytesPerMB = 1048576;

long ProductSizeInMB(const Product& product)
{
    long bytes = 0;
    if (!product.GetSize().ToLong(&bytes))
        return 0;
    return bytes / kBytesPerMB;
}

wxString PackageFilePath(const Product& product)
{
    return product.GetDownloadFolder() + wxFILE_SEP_PATH + product.GetPackageFileName();
}

// The part of a version before its first ".".
wxString MajorVersion(const wxString& version)
{
    return version.BeforeFirst('.');
}

// The time as the report writes it, or empty for a time not after 1970.
wxString ReportTime(const wxDateTime& time)
{
    if (!time.IsValid() || time.GetYear() <= 1970)
        return wxString();
    return FormatIsoDateTime(time);
}

}  // namespace

// ---- Requests from the rows -------------------------------------------------------------

void UpdaterWindow::OnCheckForUpdatesButton(wxCommandEvent& /*event*/)
{
    m_oldManagerVersion.clear();
    CheckIfUpdatesAvailable(false, true);
}

void UpdaterWindow::OnAppsListRowActionButtonDownloadClicked(wxCommandEvent& event)
{
    // Held across the modal boxes too: a thread that reaches its report or its end waits.
    wxCriticalSectionLocker lock(m_downloadLock);

    const int packageId = static_cast<int>(event.GetExtraLong());
    JIVListRowPanel* row = GetRowListItemForPackage(packageId);
    if (!row)
        return;

    Product* product = row->GetProduct();
    if (product && product->GetShortName() == wxS("RUZP") && !m_upgradeNoticeShown && IsVelkorinPackageAtMost62()) {
        m_pendingDownloadPackageId = product->GetPackageId();
        row->EnableActionButtons(true);
        ShowPackageUpgradePanel(&UpdaterWindow::OnPackageNoticeContinue, &UpdaterWindow::OnPackageNoticeCancel);
        m_upgradeNoticeShown = true;
        return;
    }

    if (!m_managerProduct) {
        if (m_eulaSource != 0) {
            row->EnableActionButtons(true);
            AskForLicenseBeforeDownload(packageId);
            return;
        }
        if (DownloadUpdate(false, packageId) != 0)
            row->EnableActionButtons(true);
        return;
    }

    bool installerRuns;
    {
        wxCriticalSectionLocker queueLock(m_queueLock);
        installerRuns = m_installer != nullptr;
    }
    if (installerRuns) {
        ShowMessageBoxModal(
            _("Zarnu Software Manager requires an update. Please try the Update after the current process is complete."),
            wxS("Zarnu Software Manager"), wxOK, nullptr);
        row->EnableActionButtons(true);
        return;
    }

    // The manager's own update goes first.
    wxString text;
    const wxArrayString links = m_managerProduct->GetInfoShortDescriptionLinks();
    if (!links.empty() && !links[0].empty())
        text = BoundOutsideText(links[0], kShownParagraphLength);
    else if (IsUserAdmin())
        text = _("A new version of Zarnu Software Manager is available. Please update now to continue.");
    else
        text = _("A new version of Zarnu Software Manager is available. Please login as Admnistrator to update.");

    row->EnableActionButtons(true);
    if (m_busySizer)
        m_busySizer->ShowItems(false);
    const wxString title = wxS("Zarnu Software Manager\n") + _("Update available");
    if (m_managerProduct->GetSkipForceUpdate() == 1) {
        CreateMessagePanel(this, title, text, false, _("Update"), &UpdaterWindow::OnManagerUpdate, _("Cancel"),
                           &UpdaterWindow::OnRerunCheckCompletion, false);
    } else {
        const bool admin = IsUserAdmin();
        CreateMessagePanel(this, title, text, false, admin ? _("Update") : wxString(),
                           admin ? &UpdaterWindow::OnManagerUpdate : nullptr, wxString(), nullptr, !admin);
    }
    m_managerOfferShown = true;
}

int UpdaterWindow::DownloadUpdate(bool resume, int packageId)
{
    VYX_LOG(Info) << "Starting download...";
    // One download per package: a second request (a click queued behind the first) leaves
    // the running one alone.
    if (const auto running = m_downloads.find(packageId); running != m_downloads.end() && running->second) {
        VYX_LOG(Info) << "Package " << packageId << " is already downloading";
        return 0;
    }
    m_downloadCommandSent = false;
    if (m_taskBarIcon)
        m_taskBarIcon->StartAnimation();

    if (JIVListRowPanel* row = GetRowListItemForPackage(packageId)) {
        row->ShowPauseImage();
        row->SetStatusText(_("Downloading"));
        row->SetProgress(-2, resume ? _("Resuming download...") : _("Connecting to server..."));
    }

    Product* product = m_checkResult ? m_checkResult->FindProductByPackageId(packageId) : nullptr;
    if (!product) {
        VYX_LOG(Info) << "No product with package ID " << packageId << " in the current update check result";
        return -1;
    }

    if (product->GetWorkflow() != WORKFLOW_INSTALL && product->IsExtension() != 1) {
        const wxString question = HasDrylInstallRules()
                                      ? _("Updating will close all running Zarnu applications and the Zarnu software.")
                                      : _("Updating will close all running Zarnu applications.");
        if (ShowMessageBoxModal(question, kProductName, wxOK | wxCANCEL, this) != wxOK)
            return -1;
    }

    wxSocketBase::Initialize();
    product->SetDownloadState(DOWNLOAD_STATE_DOWNLOADING);
    m_cancelRequested.erase(packageId);

    auto* thread = new WEJDownloader(this, product);
    if (thread->Create() != wxTHREAD_NO_ERROR) {
        wxLogError(_("Can't create thread for downloading package!"));
        delete thread;
        return -1;
    }
    m_downloads[packageId] = thread;
    if (m_checkButton)
        m_checkButton->Disable();
    // A slot of its own per package, kept for the window's life: the thread clears it as it ends.
    wxThread*& slot = m_downloadThreadSlots[packageId];
    slot = thread;
    thread->SetLinks(&slot, &m_downloadLock);
    thread->Run();
    return 0;
}

void UpdaterWindow::OnPauseDownload(wxCommandEvent& event)
{
    const int packageId = static_cast<int>(event.GetExtraLong());
    JIVListRowPanel* row = GetRowListItemForPackage(packageId);
    if (!row)
        return;
    if (Product* product = row->GetProduct())
        product->SetDownloadState(DOWNLOAD_STATE_PAUSED);
    m_downloadCommandSent = true;
    row->EnableDownloadControls(false);
    VYX_LOG(Info) << "Pausing download...";
    row->SetStatusText(_("Pausing"));
    auto it = m_downloads.find(packageId);
    if (it != m_downloads.end() && it->second)
        it->second->SetCommand(DOWNLOAD_STATUS_PAUSED);
}

void UpdaterWindow::OnResumeDownload(wxCommandEvent& event)
{
    VYX_LOG(Info) << "Resuming download...";
    wxCriticalSectionLocker lock(m_downloadLock);
    const int packageId = static_cast<int>(event.GetExtraLong());
    if (DownloadUpdate(true, packageId) == 0)
        return;
    if (JIVListRowPanel* row = GetRowListItemForPackage(packageId)) {
        row->ShowResumeImage();
        row->EnableDownloadControls(true);
    }
}

void UpdaterWindow::OnCancelDownload(wxCommandEvent& event)
{
    const int packageId = static_cast<int>(event.GetExtraLong());
    if (ShowMessageBoxModal(_("Are you sure you want to cancel the download?"), _("Confirm"), wxYES_NO, nullptr) !=
        wxYES) {
        EnableRowButtons(true);
        return;
    }

    VYX_LOG(Info) << "Cancelling download...";
    JIVListRowPanel* row = GetRowListItemForPackage(packageId);
    if (!row)
        return;
    Product* product = row->GetProduct();
    auto it = m_downloads.find(packageId);
    const bool threadRuns = it != m_downloads.end() && it->second;
    // The question runs the event loop: the download may have ended meanwhile. A finished
    // package keeps its file for the install that is already on its way.
    if (!threadRuns && product && product->GetDownloadState() == DOWNLOAD_STATE_DOWNLOADED) {
        VYX_LOG(Info) << "The download of package " << packageId << " had already finished; nothing to cancel.";
        return;
    }
    row->SetStatusText(_("Cancelling"));
    row->EnableDownloadControls(false);
    m_downloadCommandSent = true;
    m_upgradeNoticeShown = false;

    if (threadRuns) {
        // Also a thread that is already ending after a pause: its end finishes the cancel.
        m_cancelRequested.insert(packageId);
        it->second->SetCommand(DOWNLOAD_STATUS_CANCELLED);
        return;
    }
    if (!product)
        return;

    // No thread runs for the package (paused or failed): finish the cancel here.
    RemoveFileWithRetry(PackageFilePath(*product));
    row->SetProgress(0, wxString());

    DataReporter::DownloadDetails details;
    details[wxS("statusCode")] = wxS("-1");
    details[wxS("selectedPkgs")] = product->GetShortName() + wxS(":") + product->GetAvailableVersion();
    wxDateTime startTime;
    if (GetDownloadStartTime(*product, startTime)) {
        const wxString start = ReportTime(startTime);
        if (!start.empty())
            details[wxS("startTime")] = start;
    }
    const wxString end = ReportTime(wxDateTime::Now());
    if (!end.empty())
        details[wxS("endTime")] = end;
    details[wxS("totalDuration")] = GetDownloadInfoValue(*product, kDownloadInfoTime);
    const wxString downloaded = GetDownloadInfoValue(*product, kDownloadInfoSize);
    details[wxS("downloadedSize")] = downloaded;
    const long totalMB = ProductSizeInMB(*product);
    details[wxS("totalSize")] = wxString::Format(wxS("%ld"), totalMB);
    long downloadedMB = 0;
    if (downloaded.ToLong(&downloadedMB) && totalMB > 0)
        details[wxS("percentComplete")] = wxString::Format(wxS("%ld"), downloadedMB * 100 / totalMB);
    else
        details[wxS("percentComplete")] = wxS("0");
    details[wxS("PKG_DIR")] = product->GetDownloadFolder();
    DataReporter::SendDownloadDataToServer(details);

    m_corruptionRestarted.erase(packageId);
    product->SetDownloadState(DOWNLOAD_STATE_CANCELLED);
    row->ShowIdleWithLabel(wxString());
    row->EnableActionButtons(true);
}

void UpdaterWindow::FinishCancelledDownload(JIVListRowPanel* row, Product& product)
{
    VYX_LOG(Info) << "Download cancelled.";
    m_corruptionRestarted.erase(product.GetPackageId());
    product.SetDownloadState(DOWNLOAD_STATE_CANCELLED);
    RemoveFileWithRetry(PackageFilePath(product));
    row->SetProgress(0, wxString());
    row->ShowIdleWithLabel(wxString());
    row->SetActionButtonColours(kColourButtonBlue, kColourButtonText, wxNullColour);
    row->EnableActionButtons(true);
}

// ---- Events of the download threads ------------------------------------------------------

void UpdaterWindow::OnComponentDownloadProgressStarted(wxThreadEvent& event)
{
    const PackageEventData data = event.GetPayload<PackageEventData>();
    auto found = data.find(kEventKeyPackageId);
    const int packageId = found != data.end() ? found->second : -1;
    JIVListRowPanel* row = GetRowListItemForPackage(packageId);
    if (!row)
        return;
    m_downloadRows[packageId] = row;
    row->ShowOperationProgress(0);
    if (row->GetGaugeValue() <= 0)
        row->SetProgress(0, _("Validating existing package..."));
    if (m_listWindow)
        m_listWindow->FitInside();
}

void UpdaterWindow::OnDownloadThreadUpdate(wxThreadEvent& event)
{
    const int percent = event.GetInt();
    if (percent == 0)
        return;
    JIVListRowPanel* row = GetRowListItemForPackage(static_cast<int>(event.GetExtraLong()));
    if (!row)
        return;
    row->SetProgress(percent, event.GetString());
    // From 99 on the file is nearly done: pause and cancel are left as they are.
    if (percent <= 98 && !m_downloadCommandSent)
        row->EnableDownloadControls(true);
}

void UpdaterWindow::OnDownloadComponentCompleted(wxThreadEvent& event)
{
    const PackageEventData data = event.GetPayload<PackageEventData>();
    auto statusIt = data.find(kEventKeyStatus);
    auto idIt = data.find(kEventKeyPackageId);
    const int status = statusIt != data.end() ? statusIt->second : kDownloadStatusRejected;
    const int packageId = idIt != data.end() ? idIt->second : -1;

    m_downloads.erase(packageId);
    const bool cancelRequested = m_cancelRequested.erase(packageId) != 0;

    if (status == DOWNLOAD_STATUS_PAUSED_FOR_EXIT) {
        VYX_LOG(Info) << "Destroyed download thread: " << packageId;
        return;
    }
    JIVListRowPanel* row = GetRowListItemForPackage(packageId);
    if (!row)
        return;
    row->EnableDownloadControls(false);
    Product* product = row->GetProduct();
    if (!product)
        return;

    auto trayNotice = [this]() {
        ShowTrayNotification(_("Connection to server was lost."), _("Click here for more details."));
    };
    auto networkFailure = [&]() {
        product->SetDownloadState(DOWNLOAD_STATE_FAILED);
        trayNotice();
        const wxString text = wxString::Format(_("Network connection was lost. Error %s. Will retry in %s minutes."),
                                               wxString::Format(wxS("#%d"), status), wxS("2"));
        if (!m_retryTimer)
            m_retryTimer = new wxTimer(this, ID_DOWNLOAD_RETRY_TIMER);
        m_retryTimer->Start(kRetryIntervalMs, wxTIMER_CONTINUOUS);
        ShowWarningMessageWindow(_("Error"), text, _("OK"), wxString());
        VYX_LOG(Info) << "ERROR:: " << text;
        row->ShowDownloadError();
    };

    // A cancel sent to the running thread wins over how it ended, unless the file is whole.
    const int outcome = cancelRequested && status != DOWNLOAD_STATUS_SUCCESS ? DOWNLOAD_STATUS_CANCELLED : status;
    switch (outcome) {
    case DOWNLOAD_STATUS_SUCCESS: {
        m_corruptionRestarted.erase(packageId);
        product->SetDownloadState(DOWNLOAD_STATE_DOWNLOADED);
        row->ResetAfterOperation(0);
        if (m_managerUpdateStarted && m_managerProduct && m_managerProduct->GetPackageId() == packageId) {
            // The self-update hand-over follows on ID_DOWNLOAD_THREAD_FINISHED.
            row->EnableActionButtons(false);
            return;
        }
        PackageEventData install;
        install[kEventKeyPackageId] = packageId;
        install[kEventKeyWorkflow] = product->GetWorkflow();
        if (product->GetWorkflow() == WORKFLOW_UPDATE) {
            const wxString installed = product->GetInstalledVersion();
            if (installed.empty() || MajorVersion(installed) != MajorVersion(product->GetAvailableVersion()))
                install[kEventKeyMajorUpdate] = 1;
            if (product->HasPatch())
                install[kEventKeyPatch] = 1;
        }
        auto* request = new wxThreadEvent(wxEVT_THREAD, ID_INSTALL_PACKAGE);
        request->SetPayload(install);
        wxQueueEvent(this, request);
        break;
    }
    case DOWNLOAD_STATUS_CANCELLED:
        FinishCancelledDownload(row, *product);
        break;
    case DOWNLOAD_STATUS_PAUSED:
        VYX_LOG(Info) << "Download paused.";
        product->SetDownloadState(DOWNLOAD_STATE_PAUSED);
        row->EnableDownloadControls(true);
        row->SetStatusText(_("Paused"));
        break;
    case 18:
    case 33:
    case 36:
        RemoveFileWithRetry(PackageFilePath(*product));
        // One restart from the beginning at once; a transfer that breaks again is treated
        // as a lost connection, so a server that keeps cutting it off is not hammered.
        if (m_corruptionRestarted.insert(packageId).second) {
            product->SetDownloadState(DOWNLOAD_STATE_FAILED);
            trayNotice();
            VYX_LOG(Info) << "ERROR:Download corrupted. Deleting existing package and trying again.";
            DownloadUpdate(false, packageId);
            return;
        }
        VYX_LOG(Info) << "ERROR:Download corrupted again. Deleting existing package; waiting for the retry.";
        networkFailure();
        break;
    case 35:
        product->SetDownloadState(DOWNLOAD_STATE_FAILED);
        trayNotice();
        row->ShowDownloadError();
        break;
    case 23:
        product->SetDownloadState(DOWNLOAD_STATE_FAILED);
        trayNotice();
        row->EnableDownloadControls(true);
        row->SetStatusText(_("Error"));
        ShowWarningMessageWindow(_("Error"), _("Unable to write to file. Error #23"), _("OK"), wxString());
        row->ShowDownloadError();
        break;
    case kDownloadStatusRejected:
        // The package cannot be verified or placed: a final failure. It is not waiting for
        // the retry (state 5), so neither the timer nor a corrupted-file restart picks it up.
        VYX_LOG(Error) << "ERROR:: Download of package " << packageId << " was rejected; it is not retried.";
        product->SetDownloadState(DOWNLOAD_STATE_NONE);
        row->ShowDownloadError();
        break;
    default:
        if (IsCurlCertificateError(outcome)) {
            // Not a lost connection: retrying cannot help until the certificate or the CA
            // bundle setting changes, so the retry timer leaves it alone (the partial file
            // stays for a later download).
            VYX_LOG(Error) << "ERROR:: Download of package " << packageId << " failed: "
                           << DescribeCurlCertificateError(outcome);
            product->SetDownloadState(DOWNLOAD_STATE_NONE);
            trayNotice();
            ShowWarningMessageWindow(_("Error"),
                                     wxString::Format(_("The server's certificate could not be verified. Error %s."),
                                                      wxString::Format(wxS("#%d"), outcome)),
                                     _("OK"), wxString());
            row->ShowDownloadError();
            break;
        }
        networkFailure();
        break;
    }

    const int state = product->GetDownloadState();
    if (state == DOWNLOAD_STATE_PAUSED || state == DOWNLOAD_STATE_FAILED) {
        const wxString file = PackageFilePath(*product);
        const wxULongLong onDisk = wxFileName::FileExists(file) ? wxFileName::GetSize(file) : wxULongLong(0);
        row->SetProgress(-2, FormatDownloadedSizeText(onDisk == wxInvalidSize ? 0 : static_cast<int64_t>(onDisk.GetValue()),
                                                      PackageSizeBytesFromText(product->GetSize())));
    }
    if (m_listWindow)
        m_listWindow->FitInside();

    bool installerRuns;
    {
        wxCriticalSectionLocker queueLock(m_queueLock);
        installerRuns = m_installer != nullptr;
    }
    if (!installerRuns && !IsBusy()) {
        if (m_checkButton)
            m_checkButton->Enable();
        if (m_taskBarIcon)
            m_taskBarIcon->SetUpdatesIcon();
    }
}

void UpdaterWindow::OnDownloadRetryTimer(wxTimerEvent& /*event*/)
{
    CloseWarningMessageWindow();
    // Collect first: a resume may show a modal question while events run.
    std::vector<int> failed;
    for (JIVListRowPanel* row : m_rows) {
        const Product* product = row->GetProduct();
        if (!product || product->GetDownloadState() != DOWNLOAD_STATE_FAILED)
            continue;
        auto it = m_downloads.find(row->GetPackageId());
        if (it == m_downloads.end() || !it->second)
            failed.push_back(row->GetPackageId());
    }
    for (int packageId : failed)
        DownloadUpdate(true, packageId);
}
