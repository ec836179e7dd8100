#include "EngineSession.h"

#include <csignal>

#include <wx/app.h>
#include <wx/time.h>
#include <wx/utils.h>

#include "CommandLineOutput.h"
#include "CurlCommands.h"
#include "ExitCodes.h"
#include "Logger.h"
#include "PackageFolders.h"
#include "PreferenceFiles.h"
#include "ProgramFolders.h"
#include "WEJIds.h"
#include "WEJPackageDownloader.h"
#include "WEJUpdateChecker.h"
#include "platform/Process.h"

namespace {

wxString DigestMismatchText()
{
    return wxS("The downloaded package does not match its digest (MD5, or the SHA-256 of its signed offer); it was "
               "deleted.");
}

std::atomic<bool> g_interrupted{false};
constexpr unsigned kPumpIntervalMs = 20;
// How long the children of an interrupted check get before they are ended.
constexpr long kChildEndGraceMs = 2000;
// How often --wait looks whether the running manager has ended.
constexpr unsigned kLockRetryMs = 250;

void OnInterrupt(int)
{
    g_interrupted.store(true);
}

int ValueOf(const PackageEventData& data, const char* key)
{
    const auto it = data.find(wxString::FromUTF8(key));
    return it == data.end() ? 0 : it->second;
}

}  // namespace

void InstallInterruptHandlers()
{
    struct sigaction action = {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool WasInterrupted()
{
    return g_interrupted.load();
}

EngineSession::EngineSession(CommandLineOutput& output) : m_output(output)
{
    m_events.Bind(wxEVT_THREAD, &EngineSession::OnThreadEvent, this);
}

EngineSession::~EngineSession() = default;

int EngineSession::TakeManagerLock(int waitSeconds)
{
    platform::InstanceLock::Result taken = m_lock.Take(GetSingleInstanceLockFolder(), kSingleInstanceLockName);
    if (taken == platform::InstanceLock::Result::HeldByAnother && waitSeconds > 0) {
        // --wait: the running manager's work is its own to finish; ours starts after it.
        m_output.Status(wxS("Waiting for the running Zarnu Software Manager to end..."));
        const wxLongLong end = wxGetLocalTimeMillis() + wxLongLong(waitSeconds) * 1000;
        while (taken == platform::InstanceLock::Result::HeldByAnother && wxGetLocalTimeMillis() < end) {
            if (WasInterrupted())
                return EXIT_CANCELLED;
            wxMilliSleep(kLockRetryMs);
            taken = m_lock.Take(GetSingleInstanceLockFolder(), kSingleInstanceLockName);
        }
    }
    switch (taken) {
    case platform::InstanceLock::Result::Taken:
        return EXIT_DONE;
    case platform::InstanceLock::Result::HeldByAnother: {
        const int pid = m_lock.HolderPid();
        VYX_LOG(Info) << "vyx: another manager runs (process " << pid << "); nothing is done.";
        m_output.Error(EXIT_BUSY,
                       wxString::Format(wxS("Zarnu Software Manager is already running%s: only one manager may check or "
                                            "install at a time. Use its window, exit it from the tray and run "
                                            "this command again, or run it with --wait."),
                                        pid > 0 ? wxString::Format(wxS(" (process %d)"), pid) : wxString()));
        return EXIT_BUSY;
    }
    case platform::InstanceLock::Result::Failed:
    default:
        VYX_LOG(Error) << "vyx: the single-instance lock cannot be taken: " << m_lock.Path();
        m_output.Error(EXIT_FAILED, wxS("The manager's single-instance lock cannot be taken: ") + m_lock.Path());
        return EXIT_FAILED;
    }
}

void EngineSession::OnThreadEvent(wxThreadEvent& event)
{
    switch (event.GetId()) {
    case ID_UPDATE_CHECK_COMPLETED:
        m_checkStatus = event.GetExtraLong();
        m_checkResult = std::make_unique<UpdateCheckResult>(TakeUpdateCheckResult(event));
        m_checkDone = true;
        break;
    case ID_DOWNLOAD_PROGRESS:
        if (event.GetInt() > 0)
            m_output.Progress(m_progressId, event.GetInt(), event.GetString());
        break;
    case ID_INSTALL_PROGRESS:
        if (!event.GetString().empty())
            VYX_LOG(Trace) << "vyx: installer progress " << event.GetString();
        break;
    case ID_INSTALL_STATUS:
        if (m_outcomes) {
            const PackageEventData data = event.GetPayload<PackageEventData>();
            OperationOutcome& outcome = (*m_outcomes)[ValueOf(data, kEventKeyPackageId)];
            outcome.ran = true;
            outcome.succeeded = ValueOf(data, kEventKeyStatus) == 0;
            outcome.restart = (ValueOf(data, kEventKeyRestart) & 1) != 0;
        }
        break;
    default:
        break;
    }
}

void EngineSession::Pump()
{
    // Through the application object, which calls only handlers that have pending events:
    // the handler's own call expects some (without any it returns with its lock held).
    if (wxTheApp)
        wxTheApp->ProcessPendingEvents();
}

int EngineSession::Check(UpdateCheckResult& result)
{
    m_checkDone = false;
    m_checkResult.reset();
    auto* checker = new UpdateChecker(&m_events, false, GetUpdatePreference(wxS("acceptedEulaVersion")));
    if (checker->Create() != wxTHREAD_NO_ERROR || checker->Run() != wxTHREAD_NO_ERROR) {
        delete checker;
        m_output.Error(EXIT_FAILED, wxS("The update check could not be started."));
        return EXIT_FAILED;
    }
    // The detached thread deletes itself once its event is posted.
    bool endedChildren = false;
    while (!m_checkDone) {
        if (WasInterrupted() && !endedChildren) {
            // The check cannot be told to stop: its children are, so it ends soon (failed).
            VYX_LOG(Info) << "vyx: interrupted during the update check";
            platform::EndStartedProcesses(kChildEndGraceMs);
            endedChildren = true;
        }
        wxMilliSleep(kPumpIntervalMs);
        Pump();
    }
    if (WasInterrupted())
        return EXIT_CANCELLED;
    if (m_checkStatus != kUpdateCheckSucceeded && m_checkResult && !m_checkResult->GetCatalogueRefusal().empty()) {
        m_output.Error(EXIT_FAILED, wxS("The update check failed: the release service's product catalogue was refused (") +
                                        m_checkResult->GetCatalogueRefusal() + wxS(")."));
        return EXIT_FAILED;
    }
    if (m_checkResult && !m_checkResult->DescribeRefusals().empty()) {
        // Refused metadata is told with its cause, whether or not the last good catalogue carried the check.
        if (m_checkStatus != kUpdateCheckSucceeded && m_checkResult->GetCatalogueTrust().Refused()) {
            m_output.Error(EXIT_DIGEST, wxS("The update check failed: ") + m_checkResult->DescribeRefusals());
            return EXIT_DIGEST;
        }
        m_output.Warning(m_checkResult->DescribeRefusals());
    }
    if (m_checkStatus != kUpdateCheckSucceeded || !m_checkResult) {
        const bool certificate = m_checkResult && m_checkResult->HasCertificateProblem();
        m_output.Error(EXIT_NETWORK, certificate ? wxS("The update check failed: the server's certificate could not be "
                                                       "verified.")
                                                 : wxS("The update check failed: the release service could not be "
                                                       "reached. Please check your network connection and try again."));
        return EXIT_NETWORK;
    }
    result = std::move(*m_checkResult);  // a copy would hold the products twice
    m_checkResult.reset();
    return EXIT_DONE;
}

int EngineSession::RunDownloadThread(Product& product, bool& digestFailed)
{
    product.SetDownloadState(DOWNLOAD_STATE_DOWNLOADING);
    m_progressId = product.GetShortName();
    auto* thread = new WEJDownloader(&m_events, &product, wxTHREAD_JOINABLE);
    if (thread->Create() != wxTHREAD_NO_ERROR || thread->Run() != wxTHREAD_NO_ERROR) {
        delete thread;
        digestFailed = false;
        return kDownloadStatusCurlNotStarted;
    }
    bool commandSent = false;
    while (thread->IsAlive()) {
        if (WasInterrupted() && !commandSent) {
            // A pause keeps the partial file for the next run (a cancel would delete it).
            VYX_LOG(Info) << "vyx: interrupted; pausing the download of " << product.GetShortName();
            thread->SetCommand(DOWNLOAD_STATUS_PAUSED);
            commandSent = true;
        }
        Pump();
        wxMilliSleep(kPumpIntervalMs);
    }
    thread->Wait();
    const int status = thread->GetStatus();
    digestFailed = thread->FailedDigestCheck();
    delete thread;
    Pump();
    m_output.EndProgress();
    return status;
}

int EngineSession::Download(Product& product, wxString& reason)
{
    bool restarted = false;
    for (;;) {
        bool digestFailed = false;
        const int status = RunDownloadThread(product, digestFailed);
        if (WasInterrupted() && status != DOWNLOAD_STATUS_SUCCESS) {
            product.SetDownloadState(DOWNLOAD_STATE_PAUSED);
            reason = wxS("The download was stopped; its partial file is kept for the next run.");
            return EXIT_CANCELLED;
        }
        switch (status) {
        case DOWNLOAD_STATUS_SUCCESS:
            product.SetDownloadState(DOWNLOAD_STATE_DOWNLOADED);
            return EXIT_DONE;
        case kDownloadStatusCorrupted:
        case 33:
        case 36:
            // As the window does: one new download from the beginning at once.
            RemoveFileWithRetry(product.GetDownloadFolder() + wxFILE_SEP_PATH + product.GetPackageFileName());
            product.SetDownloadState(DOWNLOAD_STATE_FAILED);
            if (!restarted) {
                restarted = true;
                VYX_LOG(Info) << "vyx: download of " << product.GetShortName() << " corrupted; downloading again";
                continue;
            }
            if (digestFailed) {
                reason = DigestMismatchText();
                return EXIT_DIGEST;
            }
            reason = wxString::Format(wxS("The download broke off (error #%d)."), status);
            return EXIT_NETWORK;
        case kDownloadStatusRejected:
            product.SetDownloadState(DOWNLOAD_STATE_NONE);
            reason = digestFailed ? DigestMismatchText()
                                  : wxS("The package cannot be verified or placed safely (see the log); it is not "
                                        "downloaded.");
            return EXIT_DIGEST;
        case 23:
            product.SetDownloadState(DOWNLOAD_STATE_FAILED);
            reason = wxS("The package could not be written to disk (error #23).");
            return EXIT_FAILED;
        default:
            product.SetDownloadState(DOWNLOAD_STATE_FAILED);
            if (IsCurlCertificateError(status))
                reason = wxString::Format(wxS("The server's certificate could not be verified (error #%d)."), status);
            else if (status == DOWNLOAD_STATUS_STALLED)
                reason = wxS("The download stalled; its partial file is kept for the next run.");
            else
                reason = wxString::Format(wxS("The package could not be downloaded (error #%d); a partial file is kept "
                                              "for the next run."),
                                          status);
            return EXIT_NETWORK;
        }
    }
}

int EngineSession::Install(ProductList& products, PendingOperationQueue& queue,
                           std::map<int, OperationOutcome>& outcomes, bool& allSucceeded)
{
    m_outcomes = &outcomes;
    PackageInstaller* slot = nullptr;
    auto* installer = new PackageInstaller(&m_events, &products, &queue, PackageEventData(), wxTHREAD_JOINABLE);
    if (installer->Create() != wxTHREAD_NO_ERROR) {
        delete installer;
        m_outcomes = nullptr;
        allSucceeded = false;
        return RESTART_NONE;
    }
    slot = installer;
    installer->SetLinks(&slot, &m_queueLock);
    if (installer->Run() != wxTHREAD_NO_ERROR) {
        delete installer;
        m_outcomes = nullptr;
        allSucceeded = false;
        return RESTART_NONE;
    }
    bool dropped = false;
    while (installer->IsAlive()) {
        if (WasInterrupted() && !dropped) {
            // The operation under way is finished (never half an installation); the ones
            // after it do not start.
            wxCriticalSectionLocker locker(m_queueLock);
            if (queue.size() > 1) {
                VYX_LOG(Info) << "vyx: interrupted; " << queue.size() - 1 << " queued operation(s) dropped";
                queue.erase(queue.begin() + 1, queue.end());
            }
            dropped = true;
        }
        Pump();
        wxMilliSleep(kPumpIntervalMs);
    }
    installer->Wait();
    const int restartLevel = installer->GetRestartLevel();
    allSucceeded = installer->IsSuccessful();
    delete installer;
    Pump();
    m_outcomes = nullptr;
    return restartLevel;
}
