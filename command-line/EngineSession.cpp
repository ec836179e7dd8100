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

}  // namespace

int PresentCheck(const CheckVerdict& verdict, CommandLineOutput& output, bool tellRefusals)
{
    const int code = ExitCodeForCheck(verdict.outcome);
    if (!ListStands(verdict.outcome)) {
        output.Error(code, wxS("The update check failed. ") + verdict.text,
                     verdict.catalogueRefusal != MetadataRefusal::None ? MetadataRefusalName(verdict.catalogueRefusal)
                                                                       : nullptr);
        return code;
    }
    // Refused update information is told with its cause, the list standing on what was accepted
    // (a catalogue left in use keeps its exit code).
    if (tellRefusals && !verdict.refusals.empty())
        output.Warning(verdict.refusals);
    return code;
}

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

EngineSession::EngineSession(CommandLineOutput& output)
    : m_output(output), m_operations(&m_events, static_cast<OperationObserver&>(*this))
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
    case platform::InstanceLock::Result::Taken: return EXIT_DONE;
    case platform::InstanceLock::Result::HeldByAnother: {
        const int pid = m_lock.HolderPid();
        VYX_LOG(Info) << "vyx: another manager runs (process " << pid << "); nothing is done.";
        m_output.Error(EXIT_BUSY, wxString::Format(
                                      wxS("Zarnu Software Manager is already running%s: only one manager may check or "
                                          "install at a time. Use its window, exit it from the tray and run "
                                          "this command again, or run it with --wait."),
                                      pid > 0 ? wxString::Format(wxS(" (process %d)"), pid) : wxString()));
        return EXIT_BUSY;
    }
    case platform::InstanceLock::Result::Failed:
    default: {
        VYX_LOG(Error) << "vyx: the single-instance lock cannot be taken: " << m_lock.Path();
        // A disk that takes no file is told as such, with the disk's own code.
        const wxString disk = DiskProblemMessage({GetSingleInstanceLockFolder()});
        if (!disk.empty()) {
            m_output.Error(EXIT_DISK_FULL, disk);
            return EXIT_DISK_FULL;
        }
        m_output.Error(EXIT_FAILED, wxS("The manager's single-instance lock cannot be taken: ") + m_lock.Path());
        return EXIT_FAILED;
    }
    }
}

void EngineSession::OnThreadEvent(wxThreadEvent& event)
{
    if (event.GetId() == ID_UPDATE_CHECK_COMPLETED) {
        // The session has no list of its own to fall back on: the check's result is taken as it is.
        m_checkVerdict =
            m_check.Complete(event.GetExtraLong(), TakeUpdateCheckResult(event), CheckSession::OnFailure::TakeResult);
        return;
    }
    m_operations.HandleWorkerEvent(event);
}

Product* EngineSession::FindProduct(int packageId)
{
    const auto found = m_products.find(packageId);
    return found == m_products.end() ? nullptr : found->second;
}

void EngineSession::DownloadProgress(int /*packageId*/, int percent, const wxString& text)
{
    if (percent > 0)
        m_output.Progress(m_progressId, percent, text);
}

void EngineSession::DownloadEnded(int /*packageId*/, Product* /*product*/, const DownloadVerdict& verdict)
{
    m_downloadEnd = verdict;
}

void EngineSession::InstallFinished(const InstallStatus& status)
{
    if (!status.succeeded)
        VYX_LOG(Info) << "vyx: operation on package " << status.packageId << " failed";
}

void EngineSession::InstallQueueEnded(const InstallQueueEnd& end)
{
    m_installEnd = end;
}

void EngineSession::Pump()
{
    // Through the application object, which calls only handlers that have pending events:
    // the handler's own call expects some (without any it returns with its lock held).
    if (wxTheApp)
        wxTheApp->ProcessPendingEvents();
}

CheckEnd EngineSession::Check(UpdateCheckResult& result, bool tellRefusals)
{
    m_checkVerdict.reset();
    if (!m_check.Start(&m_events, false, GetUpdatePreference(wxS("acceptedEulaVersion")))) {
        m_output.Error(EXIT_FAILED, wxS("The update check could not be started."));
        return CheckEnd{EXIT_FAILED, false};
    }
    bool endedChildren = false;
    while (!m_checkVerdict) {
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
        return CheckEnd{EXIT_CANCELLED, false};
    const CheckEnd end{PresentCheck(*m_checkVerdict, m_output, tellRefusals), ListStands(m_checkVerdict->outcome)};
    if (end.listStands)
        result = m_check.TakeCurrent();  // a copy would hold the products twice
    return end;
}

DownloadVerdict EngineSession::Download(Product& product)
{
    m_progressId = product.GetShortName();
    m_products[product.GetPackageId()] = &product;
    m_downloadEnd.reset();
    if (m_operations.StartDownload(product) != PackageOperations::DownloadStart::Started) {
        DownloadReport report;
        report.status = kDownloadStatusCurlNotStarted;
        return JudgeDownload(report, false);
    }
    bool commandSent = false;
    for (;;) {
        if (WasInterrupted() && !commandSent) {
            // A pause keeps the partial file for the next run (a cancel would delete it).
            VYX_LOG(Info) << "vyx: interrupted; pausing the download of " << product.GetShortName();
            m_operations.PauseDownload(product.GetPackageId());
            commandSent = true;
        }
        Pump();
        if (m_downloadEnd && m_downloadEnd->next == NextDownloadStep::RestartFromZero) {
            // The operations started it again from the beginning.
            VYX_LOG(Info) << "vyx: " << DownloadOutcomeMessage(*m_downloadEnd, RetryMeans::NextRun);
            m_downloadEnd.reset();
            commandSent = false;
        }
        if (m_downloadEnd)
            break;
        wxMilliSleep(kPumpIntervalMs);
    }
    // The thread goes a moment after its end was told; its slot and lock are ours.
    while (m_operations.AnyDownloadThreadAlive()) {
        Pump();
        wxMilliSleep(kPumpIntervalMs);
    }
    Pump();
    m_output.EndProgress();
    // Ctrl+C paused it, or reached curl first: either way the run was stopped.
    if (WasInterrupted() && m_downloadEnd->outcome == DownloadOutcome::Paused)
        m_downloadEnd->outcome = DownloadOutcome::Stopped;
    return *m_downloadEnd;
}

InstallRun EngineSession::Install(ProductList& products, const std::vector<PackageEventData>& operations)
{
    InstallRun run;
    for (Product& product : products)
        m_products[product.GetPackageId()] = &product;
    for (const PackageEventData& operation : operations)
        m_operations.Enqueue(operation);
    m_installEnd.reset();
    if (!m_operations.StartInstaller(products)) {
        m_operations.ClearQueue();
        return run;
    }
    run.started = true;
    bool dropped = false;
    while (!m_installEnd) {
        if (WasInterrupted() && !dropped) {
            // The operation under way is finished (never half an installation); the ones
            // after it do not start.
            VYX_LOG(Info) << "vyx: interrupted; the queued operations after the running one are dropped";
            m_operations.DropWaitingOperations();
            dropped = true;
        }
        Pump();
        wxMilliSleep(kPumpIntervalMs);
    }
    for (const InstallStatus& status : m_installEnd->finished)
        run.statuses[status.packageId] = status;
    run.end = *m_installEnd;
    return run;
}
