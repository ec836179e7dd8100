#include "PackageOperations.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "InstallationCopy.h"
#include "Logger.h"
#include "OutsideText.h"
#include "PackageFolders.h"
#include "RestartMarkers.h"
#include "WEJIds.h"
#include "WEJPackageDownloader.h"

namespace {

// The part of a version before its first "."; compared as texts, so 05.1 and 5.1 count as
// different majors.
wxString MajorVersion(const wxString& version)
{
    return version.BeforeFirst('.');
}

wxString PackageFilePath(const Product& product)
{
    return product.GetDownloadFolder() + wxFILE_SEP_PATH + product.GetPackageFileName();
}

}  // namespace

PackageEventData MakeInstallRequest(const Product& product)
{
    PackageEventData request;
    request.packageId = product.GetPackageId();
    request.operation = OPERATION_INSTALL;
    request.workflow = product.GetWorkflow();
    if (request.workflow == WORKFLOW_UPDATE) {
        const wxString installed = product.GetInstalledVersion();
        request.majorUpdate =
            installed.empty() || MajorVersion(installed) != MajorVersion(product.GetAvailableVersion());
        request.patch = product.HasPatch();
    }
    return request;
}

PackageEventData MakeUninstallRequest(const Product& product, bool deletePreferences)
{
    PackageEventData request;
    request.packageId = product.GetPackageId();
    request.operation = OPERATION_UNINSTALL;
    request.deletePreferences = deletePreferences;
    return request;
}

std::vector<FinishedOperation> FinishedOperationsOf(const std::vector<InstallStatus>& finished)
{
    std::vector<FinishedOperation> operations;
    operations.reserve(finished.size());
    for (const InstallStatus& status : finished) {
        FinishedOperation operation;
        operation.name = BoundOutsideText(status.name, kShownNameLength);
        operation.kind = status.operation == OPERATION_UNINSTALL ? FinishedKind::Remove
                         : status.workflow == WORKFLOW_INSTALL   ? FinishedKind::Install
                                                                 : FinishedKind::Update;
        operation.succeeded = status.succeeded;
        operations.push_back(operation);
    }
    return operations;
}

wxString DescribeInstallRefusals(const std::vector<InstallStatus>& finished)
{
    wxString text;
    for (const InstallStatus& status : finished)
        if (status.refusal != InstallRefusal::None)
            text += (text.empty() ? wxString() : wxString(wxS("\n"))) +
                    BoundOutsideText(status.name, kShownNameLength) + wxS(": ") + status.refusalCause;
    return text;
}

PackageOperations::PackageOperations(wxEvtHandler* eventTarget, OperationObserver& observer)
    : m_target(eventTarget), m_observer(observer)
{
    // Each front end makes its operations at its start: the installation copies of a program
    // that ended before it removed them go now; they are never used again.
    RemoveAbandonedInstallationCopies();
}

PackageOperations::~PackageOperations()
{
    if (!EndThreads(kEndThreadsLimitMs))
        VYX_LOG(Error) << "A download or installer thread outlives the operations it reports to.";
}

bool PackageOperations::EndThreads(int limitMs)
{
    ClearQueue();
    PauseAllForExit();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (AnyDownloadThreadAlive() || IsInstallerRunning()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool PackageOperations::HandleWorkerEvent(wxThreadEvent& event)
{
    switch (event.GetId()) {
    case ID_DOWNLOAD_STARTED: m_observer.DownloadStarted(event.GetPayload<PackageEventData>().packageId); return true;
    case ID_DOWNLOAD_PROGRESS: {
        const ProgressEventData progress = event.GetPayload<ProgressEventData>();
        if (progress.percent != 0)
            m_observer.DownloadProgress(progress.packageId, progress.percent, event.GetString());
        return true;
    }
    case ID_DOWNLOAD_COMPLETED: HandleDownloadCompleted(event.GetPayload<PackageEventData>()); return true;
    case ID_DOWNLOAD_THREAD_FINISHED: {
        m_commandSent = false;
        const PackageEventData data = event.GetPayload<PackageEventData>();
        m_observer.DownloadThreadEnded(data.packageId, data.status);
        return true;
    }
    case ID_INSTALL_STARTED: {
        const PackageEventData data = event.GetPayload<PackageEventData>();
        m_observer.InstallStarted(data.packageId, data.operation);
        return true;
    }
    case ID_INSTALL_PROGRESS: {
        const ProgressEventData progress = event.GetPayload<ProgressEventData>();
        m_observer.InstallProgress(progress.packageId, progress.percent, event.GetString());
        return true;
    }
    case ID_INSTALL_STATUS: {
        const PackageEventData data = event.GetPayload<PackageEventData>();
        InstallStatus status;
        status.packageId = data.packageId;
        status.operation = data.operation;
        status.workflow = data.workflow;
        status.succeeded = data.status == 0;
        status.restart = (data.restart & 1) != 0;
        status.refusal = data.refusal;
        status.refusalCause = data.refusal == InstallRefusal::None ? wxString() : data.refusalCause;
        m_restartPending = m_restartPending || status.restart;
        if (const Product* product = m_observer.FindProduct(status.packageId)) {
            status.name = product->GetName();
            m_finished.push_back(status);
        }
        m_observer.InstallFinished(status);
        return true;
    }
    case ID_INSTALL_COMPLETED: {
        // The thread posts this under the queue lock and leaves the lock afterwards: once
        // it is ours, the thread touches nothing of this object any more.
        {
            wxCriticalSectionLocker letGo(m_queueLock);
        }
        const InstallQueueEventData data = event.GetPayload<InstallQueueEventData>();
        InstallQueueEnd end;
        end.restartLevel = data.restartLevel;
        end.succeeded = data.succeeded;
        end.errorText = event.GetString();
        end.finished = std::move(m_finished);
        m_finished.clear();
        end.restartWaiting = end.restartLevel != RESTART_NONE || CheckIfSystemRestartRequired() || m_restartPending;
        // Pending for every later run of either front end until the machine restarts: "vyx"
        // installs nothing meanwhile and the window starts with the restart prompt alone.
        if (end.restartLevel != RESTART_NONE)
            RecordRestartPending();
        m_observer.InstallQueueEnded(end);
        return true;
    }
    default: return false;
    }
}

// ---- Downloads --------------------------------------------------------------------------------

PackageOperations::DownloadStart PackageOperations::StartDownload(Product& product)
{
    const int packageId = product.GetPackageId();
    if (IsDownloading(packageId)) {
        VYX_LOG(Info) << "Package " << packageId << " is already downloading";
        return DownloadStart::AlreadyRunning;
    }
    m_restartedFromZero.erase(packageId);
    return StartDownloadThread(product);
}

PackageOperations::DownloadStart PackageOperations::StartDownloadThread(Product& product)
{
    const int packageId = product.GetPackageId();
    m_commandSent = false;
    product.SetDownloadState(DOWNLOAD_STATE_DOWNLOADING);
    m_cancelRequested.erase(packageId);

    // Held until the thread is entered: a thread cannot reach its end before that.
    wxCriticalSectionLocker lock(m_downloadLock);
    auto* thread = new WEJDownloader(m_target, &product);
    if (thread->Create() != wxTHREAD_NO_ERROR) {
        VYX_LOG(Error) << "Can't create thread for downloading package!";
        delete thread;
        return DownloadStart::ThreadFailed;
    }
    // A slot of its own per package, kept for this object's life: the thread clears it as it ends.
    wxThread*& slot = m_downloadSlots[packageId];
    // An earlier thread of the package whose end was handled (a restart from zero) may not
    // have gone yet: it takes a slot of its own, or it would clear the new thread's as it
    // goes, and this object could end under the new thread.
    m_endingSlots.remove(nullptr);
    if (slot) {
        m_endingSlots.push_back(slot);
        static_cast<WEJDownloader*>(slot)->MoveSlot(&m_endingSlots.back());
    }
    slot = thread;
    thread->SetLinks(&slot, &m_downloadLock);
    if (thread->Run() != wxTHREAD_NO_ERROR) {
        VYX_LOG(Error) << "Can't run the thread for downloading package " << packageId;
        slot = nullptr;
        delete thread;
        return DownloadStart::ThreadFailed;
    }
    m_downloads[packageId] = thread;
    return DownloadStart::Started;
}

bool PackageOperations::IsDownloading(int packageId) const
{
    const auto running = m_downloads.find(packageId);
    return running != m_downloads.end() && running->second;
}

bool PackageOperations::AnyDownloadRunning() const
{
    return std::any_of(m_downloads.begin(), m_downloads.end(), [](const auto& entry) { return entry.second; });
}

bool PackageOperations::AnyDownloadThreadAlive() const
{
    wxCriticalSectionLocker lock(m_downloadLock);
    return std::any_of(m_downloadSlots.begin(), m_downloadSlots.end(), [](const auto& slot) { return slot.second; }) ||
           std::any_of(m_endingSlots.begin(), m_endingSlots.end(), [](const wxThread* slot) { return slot; });
}

void PackageOperations::PauseDownload(int packageId)
{
    m_commandSent = true;
    if (IsDownloading(packageId))
        m_downloads[packageId]->SetCommand(DOWNLOAD_STATUS_PAUSED);
}

bool PackageOperations::CancelRunningDownload(int packageId)
{
    m_commandSent = true;
    if (!IsDownloading(packageId))
        return false;
    // Also a thread that is already ending after a pause: its end finishes the cancel.
    m_cancelRequested.insert(packageId);
    m_downloads[packageId]->SetCommand(DOWNLOAD_STATUS_CANCELLED);
    return true;
}

void PackageOperations::CancelStoppedDownload(Product& product)
{
    RemoveFileWithRetry(PackageFilePath(product));
    m_restartedFromZero.erase(product.GetPackageId());
    product.SetDownloadState(DOWNLOAD_STATE_CANCELLED);
}

std::vector<int> PackageOperations::PauseAllForExit()
{
    m_commandSent = true;
    std::vector<int> paused;
    // A thread that ends clears its slot under this lock before it goes, so a thread whose
    // slot is still set is alive while the lock is held.
    wxCriticalSectionLocker lock(m_downloadLock);
    for (const auto& download : m_downloads) {
        if (!download.second)
            continue;
        const auto slot = m_downloadSlots.find(download.first);
        if (slot != m_downloadSlots.end() && !slot->second)
            continue;  // ended; its completion event is on the way
        download.second->SetCommand(DOWNLOAD_STATUS_PAUSED_FOR_EXIT);
        paused.push_back(download.first);
    }
    return paused;
}

std::vector<int> PackageOperations::DownloadsToRetry(const std::vector<const Product*>& products) const
{
    std::vector<int> failed;
    for (const Product* product : products) {
        if (product && product->GetDownloadState() == DOWNLOAD_STATE_FAILED && !IsDownloading(product->GetPackageId()))
            failed.push_back(product->GetPackageId());
    }
    return failed;
}

void PackageOperations::HandleDownloadCompleted(const PackageEventData& data)
{
    const int packageId = data.packageId;
    m_downloads.erase(packageId);
    const bool cancelRequested = m_cancelRequested.erase(packageId) != 0;

    DownloadReport report = data.download;
    report.status = data.status;
    // A cancel sent to the running thread wins over how it ended, unless the file is whole.
    if (cancelRequested && report.status != DOWNLOAD_STATUS_SUCCESS)
        report.status = DOWNLOAD_STATUS_CANCELLED;
    const bool restarted = m_restartedFromZero.count(packageId) != 0;
    const DownloadVerdict verdict = JudgeDownload(report, restarted);
    VYX_LOG(Info) << "Download of package " << packageId << " ended: " << DownloadOutcomeName(verdict.outcome)
                  << " (status " << verdict.code << ", HTTP " << verdict.httpStatus << ", "
                  << static_cast<long long>(verdict.bytesKept) << " bytes kept)";

    Product* product = verdict.next == NextDownloadStep::LeaveAlone ? nullptr : m_observer.FindProduct(packageId);
    if (product) {
        switch (verdict.next) {
        case NextDownloadStep::Install:
            m_restartedFromZero.erase(packageId);
            product->SetDownloadState(DOWNLOAD_STATE_DOWNLOADED);
            break;
        case NextDownloadStep::KeepPaused: product->SetDownloadState(DOWNLOAD_STATE_PAUSED); break;
        case NextDownloadStep::Discard: CancelStoppedDownload(*product); break;
        case NextDownloadStep::LeaveAlone: break;
        case NextDownloadStep::RestartFromZero:
            // The thread deleted what cannot be resumed; the new download starts from nothing.
            m_restartedFromZero.insert(packageId);
            RemoveFileWithRetry(PackageFilePath(*product));
            product->SetDownloadState(DOWNLOAD_STATE_FAILED);
            VYX_LOG(Info) << "ERROR:Download corrupted. Deleting existing package and trying again.";
            if (StartDownloadThread(*product) != DownloadStart::Started)
                product->SetDownloadState(DOWNLOAD_STATE_FAILED);
            break;
        case NextDownloadStep::RetryLater:
        case NextDownloadStep::RetryWithOthers: product->SetDownloadState(DOWNLOAD_STATE_FAILED); break;
        case NextDownloadStep::GiveUp:
            // Not waiting for a retry: neither a timer nor a later round picks it up.
            product->SetDownloadState(DOWNLOAD_STATE_NONE);
            break;
        }
    }
    m_observer.DownloadEnded(packageId, product, verdict);
}

// ---- Installations ----------------------------------------------------------------------------

bool PackageOperations::Enqueue(const PackageEventData& operation)
{
    wxCriticalSectionLocker locker(m_queueLock);
    if (std::find(m_queue.begin(), m_queue.end(), operation) != m_queue.end())
        return false;
    m_queue.push_back(operation);
    return true;
}

bool PackageOperations::IsInstallerRunning() const
{
    // The installer thread clears its slot under the queue lock.
    wxCriticalSectionLocker locker(m_queueLock);
    return m_installer != nullptr;
}

bool PackageOperations::StartInstaller(ProductList& products)
{
    wxCriticalSectionLocker locker(m_queueLock);
    if (m_installer)
        return true;
    m_installer = new PackageInstaller(m_target, &products, &m_queue, PackageEventData(), wxTHREAD_DETACHED);
    if (m_installer->Create() == wxTHREAD_NO_ERROR) {
        m_installer->SetLinks(&m_installer, &m_queueLock);
        if (m_installer->Run() == wxTHREAD_NO_ERROR)
            return true;
        // A created but never run detached thread is deleted like one that was not created.
    }
    VYX_LOG(Error) << "Can't create thread for installing package!";
    delete m_installer;
    m_installer = nullptr;
    return false;
}

bool PackageOperations::RemoveWaitingOperation(int packageId)
{
    wxCriticalSectionLocker locker(m_queueLock);
    for (auto it = m_queue.begin(); it != m_queue.end(); ++it) {
        if (it->packageId != packageId)
            continue;
        // The front entry is the running operation: it is never dropped.
        if (it == m_queue.begin() && m_installer)
            continue;
        m_queue.erase(it);
        return true;
    }
    return false;
}

void PackageOperations::DropWaitingOperations()
{
    wxCriticalSectionLocker locker(m_queueLock);
    if (m_queue.empty())
        return;
    const size_t keep = m_installer ? 1 : 0;
    if (m_queue.size() > keep) {
        VYX_LOG(Info) << m_queue.size() - keep << " queued operation(s) dropped";
        m_queue.erase(m_queue.begin() + static_cast<long>(keep), m_queue.end());
    }
}

void PackageOperations::ClearQueue()
{
    wxCriticalSectionLocker locker(m_queueLock);
    m_queue.clear();
}

bool PackageOperations::IsQueued(int packageId) const
{
    wxCriticalSectionLocker locker(m_queueLock);
    return std::any_of(m_queue.begin(), m_queue.end(),
                       [packageId](const PackageEventData& entry) { return entry.packageId == packageId; });
}

size_t PackageOperations::QueuedCount() const
{
    wxCriticalSectionLocker locker(m_queueLock);
    return m_queue.size();
}

std::vector<int> PackageOperations::QueuedRemovals() const
{
    wxCriticalSectionLocker locker(m_queueLock);
    std::vector<int> removals;
    for (const PackageEventData& entry : m_queue)
        if (entry.operation == OPERATION_UNINSTALL)
            removals.push_back(entry.packageId);
    return removals;
}
