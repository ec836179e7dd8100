// The window's side of package downloads: the requests from the rows, the pause, resume
// and cancel commands, and the presentation of what the operations (PackageOperations)
// report of each download thread: progress on the row, the outcome's message, the
// two-minute retry timer. A successful download becomes an install request
// (ID_INSTALL_PACKAGE).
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
#include "HoldPolicy.h"
#include "JIVCustomButton.h"
#include "OutsideText.h"
#include "CurlCommands.h"
#include "Logger.h"
#include "OperationPlan.h"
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

constexpr long kBytesPerMB = 1048576;

// The package is the manager's own update on offer.
bool IsManagerOffer(const Product* offer, int packageId)
{
    return offer && offer->GetPackageId() == packageId;
}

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
    CheckIfUpdatesAvailable(false, true);
}

void UpdaterWindow::OnAppsListRowActionButtonDownloadClicked(wxCommandEvent& event)
{
    // Held across the modal boxes too: a thread that reaches its report or its end waits.
    wxCriticalSectionLocker lock(m_operations->DownloadLock());

    const int packageId = static_cast<int>(event.GetExtraLong());
    ProductRow* row = GetRowListItemForPackage(packageId);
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

    const Product* offer = m_checkSession.ManagerOffer();
    if (!offer) {
        if (m_license.IsWaiting()) {
            row->EnableActionButtons(true);
            AskForLicenseBeforeDownload(packageId);
            return;
        }
        if (DownloadUpdate(false, packageId) != 0)
            row->EnableActionButtons(true);
        return;
    }

    if (m_operations->IsInstallerRunning()) {
        ShowMessageBoxModal(_("Zarnu Software Manager requires an update. Please try the Update after the current "
                              "process is complete."),
                            wxS("Zarnu Software Manager"), wxOK, nullptr);
        row->EnableActionButtons(true);
        return;
    }

    // The manager's own update goes first.
    row->EnableActionButtons(true);
    ShowManagerOfferPanel(*offer, ManagerOfferMoment::DownloadClick);
}

int UpdaterWindow::DownloadUpdate(bool resume, int packageId)
{
    VYX_LOG(Info) << "Starting download...";
    // One download per package: a second request (a click queued behind the first) leaves
    // the running one alone.
    if (m_operations->IsDownloading(packageId)) {
        VYX_LOG(Info) << "Package " << packageId << " is already downloading";
        return 0;
    }
    // Every download of the window starts here (a row, a launch request, a retry, a resume, the
    // replay after a self-update, the manager's offer): an offer that the engine's plan holds
    // back is never fetched.
    Product* product = m_checkSession.Current().FindProductByPackageId(packageId);
    if (product && PlanProductInstall(*product).verdict == PlanVerdict::Held) {
        VYX_LOG(Info) << "Package " << packageId << " is not downloaded: " << DescribeHold(*product);
        return -1;
    }
    if (m_taskBarIcon)
        m_taskBarIcon->StartAnimation();

    if (ProductRow* row = GetRowListItemForPackage(packageId)) {
        row->ShowPauseImage();
        row->SetStatusText(_("Downloading"));
        row->SetProgress(-2, resume ? _("Resuming download...") : _("Connecting to server..."));
    }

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
    if (m_operations->StartDownload(*product) == PackageOperations::DownloadStart::ThreadFailed) {
        wxLogError(_("Can't create thread for downloading package!"));
        return -1;
    }
    if (m_checkButton)
        m_checkButton->Disable();
    // The row shows the running download at once, not when its thread says so: a key typed
    // right after the press finds the control that took the pressed one's place.
    if (ProductRow* row = GetRowListItemForPackage(packageId)) {
        ShowDownloadRunning(*row, packageId);
        m_downloadShownAtStart.insert(packageId);
    }
    return 0;
}

void UpdaterWindow::OnPauseDownload(wxCommandEvent& event)
{
    const int packageId = static_cast<int>(event.GetExtraLong());
    ProductRow* row = GetRowListItemForPackage(packageId);
    if (!row)
        return;
    if (Product* product = row->GetProduct())
        product->SetDownloadState(DOWNLOAD_STATE_PAUSED);
    row->EnableDownloadControls(false);
    VYX_LOG(Info) << "Pausing download...";
    row->SetStatusText(_("Pausing"));
    m_operations->PauseDownload(packageId);
}

void UpdaterWindow::OnResumeDownload(wxCommandEvent& event)
{
    VYX_LOG(Info) << "Resuming download...";
    wxCriticalSectionLocker lock(m_operations->DownloadLock());
    const int packageId = static_cast<int>(event.GetExtraLong());
    if (DownloadUpdate(true, packageId) == 0)
        return;
    if (ProductRow* row = GetRowListItemForPackage(packageId)) {
        row->ShowResumeImage();
        row->EnableDownloadControls(true);
    }
}

void UpdaterWindow::OnCancelDownload(wxCommandEvent& event)
{
    const int packageId = static_cast<int>(event.GetExtraLong());
    // The question names the download it would lose, and "No" is its default: a Return
    // meant for something else keeps the download.
    const Product* asked = FindProduct(packageId);
    const wxString question = asked ? wxString::Format(_("Are you sure you want to cancel the download of %s?"),
                                                       BoundOutsideText(asked->GetName(), kShownNameLength))
                                    : wxString(_("Are you sure you want to cancel the download?"));
    if (ShowMessageBoxModal(question, _("Confirm"), wxYES_NO | wxNO_DEFAULT, nullptr) != wxYES) {
        EnableRowButtons(true);
        return;
    }

    VYX_LOG(Info) << "Cancelling download...";
    ProductRow* row = GetRowListItemForPackage(packageId);
    if (!row)
        return;
    Product* product = row->GetProduct();
    const bool threadRuns = m_operations->IsDownloading(packageId);
    // The question runs the event loop: the download may have ended meanwhile. A finished
    // package keeps its file for the install that is already on its way.
    if (!threadRuns && product && product->GetDownloadState() == DOWNLOAD_STATE_DOWNLOADED) {
        VYX_LOG(Info) << "The download of package " << packageId << " had already finished; nothing to cancel.";
        return;
    }
    row->SetStatusText(_("Cancelling"));
    row->EnableDownloadControls(false);
    m_upgradeNoticeShown = false;

    // A running thread's end finishes the cancel.
    if (m_operations->CancelRunningDownload(packageId) || !product)
        return;

    // No thread runs for the package (paused or failed): finish the cancel here.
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

    m_operations->CancelStoppedDownload(*product);
    row->SetProgress(0, wxString());
    DataReporter::SendDownloadDataToServer(details);
    row->ShowIdleWithLabel(wxString());
    row->EnableActionButtons(true);
}

void UpdaterWindow::FinishCancelledDownload(ProductRow* row)
{
    VYX_LOG(Info) << "Download cancelled.";
    row->SetProgress(0, wxString());
    row->ShowIdleWithLabel(wxString());
    row->SetActionButtonColours(kColourButtonBlue, kColourButtonText, wxNullColour);
    row->EnableActionButtons(true);
}

// ---- Events of the download threads, judged by the operations ------------------------------

void UpdaterWindow::OnComponentDownloadProgressStarted(wxThreadEvent& event)
{
    m_operations->HandleWorkerEvent(event);
}

void UpdaterWindow::OnDownloadThreadUpdate(wxThreadEvent& event)
{
    m_operations->HandleWorkerEvent(event);
}

void UpdaterWindow::OnDownloadComponentCompleted(wxThreadEvent& event)
{
    m_operations->HandleWorkerEvent(event);
}

Product* UpdaterWindow::FindProduct(int packageId)
{
    ProductRow* row = GetRowListItemForPackage(packageId);
    return row ? row->GetProduct() : nullptr;
}

void UpdaterWindow::DownloadStarted(int packageId)
{
    // Shown already when the window started it; a download the operations started again
    // (from zero) is shown now.
    const bool shownAtStart = m_downloadShownAtStart.erase(packageId) > 0;
    ProductRow* row = GetRowListItemForPackage(packageId);
    if (!row)
        return;
    if (!shownAtStart)
        ShowDownloadRunning(*row, packageId);
    // The thread looks at what is on disk first.
    if (row->GetGaugeValue() <= 0)
        row->SetProgress(0, _("Validating existing package..."));
}

void UpdaterWindow::ShowDownloadRunning(ProductRow& row, int packageId)
{
    m_downloadRows[packageId] = &row;
    row.ShowOperationProgress(0);
    // Pause and Cancel take a press from the start: the download's thread acts on a command
    // given at any moment, before its transfer has begun too (it then never starts curl).
    if (!m_operations->WasCommandSent())
        row.EnableDownloadControls(true);
    if (m_listWindow)
        m_listWindow->FitInside();
    // The keyboard goes to the control that took the pressed one's place before the next
    // key is read, not at the next idle time.
    KeepFocusOnScreen();
}

void UpdaterWindow::DownloadProgress(int packageId, int percent, const wxString& text)
{
    ProductRow* row = GetRowListItemForPackage(packageId);
    if (!row)
        return;
    row->SetProgress(percent, text);
    // From 99 on the file is nearly done: pause and cancel are left as they are.
    if (percent <= 98 && !m_operations->WasCommandSent())
        row->EnableDownloadControls(true);
}

void UpdaterWindow::DownloadEnded(int packageId, Product* product, const DownloadVerdict& verdict)
{
    if (verdict.next == NextDownloadStep::LeaveAlone) {
        VYX_LOG(Info) << "Destroyed download thread: " << packageId;
        return;
    }
    ProductRow* row = GetRowListItemForPackage(packageId);
    if (!row || !product)
        return;
    row->EnableDownloadControls(false);

    const wxString message = DownloadOutcomeMessage(verdict, RetryMeans::Timer);
    auto trayNotice = [this]() {
        ShowTrayNotification(_("Connection to server was lost."), _("Click here for more details."));
    };
    auto warn = [&]() {
        ShowWarningMessageWindow(_("Error"), message, _("OK"), wxString());
        VYX_LOG(Info) << "ERROR:: " << message;
    };

    switch (verdict.next) {
    case NextDownloadStep::Install:
        row->ResetAfterOperation(0);
        if (m_managerUpdateStarted && IsManagerOffer(m_checkSession.ManagerOffer(), packageId)) {
            // The self-update hand-over follows on ID_DOWNLOAD_THREAD_FINISHED.
            row->EnableActionButtons(false);
            return;
        }
        {
            auto* request = new wxThreadEvent(wxEVT_THREAD, ID_INSTALL_PACKAGE);
            request->SetPayload(MakeInstallRequest(*product));
            wxQueueEvent(this, request);
        }
        break;
    case NextDownloadStep::Discard: FinishCancelledDownload(row); break;
    case NextDownloadStep::KeepPaused:
        VYX_LOG(Info) << "Download paused.";
        row->EnableDownloadControls(true);
        row->SetStatusText(_("Paused"));
        break;
    case NextDownloadStep::LeaveAlone: break;
    case NextDownloadStep::RestartFromZero:
        // The operations started it again at once.
        trayNotice();
        row->ShowPauseImage();
        row->SetStatusText(_("Downloading"));
        row->SetProgress(-2, _("Connecting to server..."));
        return;
    case NextDownloadStep::RetryLater:
        trayNotice();
        if (!m_retryTimer)
            m_retryTimer = new wxTimer(this, ID_DOWNLOAD_RETRY_TIMER);
        m_retryTimer->Start(kDownloadRetryIntervalMs, wxTIMER_CONTINUOUS);
        warn();
        row->ShowDownloadError();
        break;
    case NextDownloadStep::RetryWithOthers:
        // No timer of its own: a retry round started by another failure takes it along.
        trayNotice();
        if (verdict.outcome == DownloadOutcome::DiskFull) {
            row->EnableDownloadControls(true);
            row->SetStatusText(_("Error"));
            warn();
        }
        row->ShowDownloadError();
        break;
    case NextDownloadStep::GiveUp:
        // Retrying cannot help until the record, the certificate or the setting changes.
        VYX_LOG(Error) << "ERROR:: Download of package " << packageId << " failed for good: " << message;
        if (verdict.outcome != DownloadOutcome::NotVerifiable) {
            trayNotice();
            warn();
        } else if (verdict.refusal != MetadataRefusal::None) {
            warn();  // signed metadata refused: its cause, as vyx tells it
        }
        row->ShowDownloadError();
        break;
    }

    const int state = product->GetDownloadState();
    if (state == DOWNLOAD_STATE_PAUSED || state == DOWNLOAD_STATE_FAILED) {
        const wxString file = PackageFilePath(*product);
        const wxULongLong onDisk = wxFileName::FileExists(file) ? wxFileName::GetSize(file) : wxULongLong(0);
        row->SetProgress(-2,
                         FormatDownloadedSizeText(onDisk == wxInvalidSize ? 0 : static_cast<int64_t>(onDisk.GetValue()),
                                                  PackageSizeBytesFromText(product->GetSize())));
    }
    if (m_listWindow)
        m_listWindow->FitInside();

    if (!m_operations->IsInstallerRunning() && !IsBusy()) {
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
    std::vector<const Product*> products;
    for (ProductRow* row : m_rows)
        products.push_back(row->GetProduct());
    for (int packageId : m_operations->DownloadsToRetry(products))
        DownloadUpdate(true, packageId);
}
