/*
 * Runs PackageOperations to the end of each call on the calling thread. The download and installer
 * threads post into EventQueue; Download and Install then loop on HandleEvents, which passes each
 * thread event to the operations. The operations answer through the observer callbacks, which set
 * the flags and verdict those loops wait on. m_product names the one product of the call under
 * way, so FindProduct answers only for its package id. The destructor keeps handling events until
 * no download thread or installer is left.
 */
#include "OperationsRunner.h"

#include <chrono>

#include "Logger.h"
#include "WEJPackageDownloader.h"

namespace {

// The waits look at the threads' slots at least this often.
constexpr int kWaitSliceMs = 50;

}  // namespace

void OperationsRunner::EventQueue::QueueEvent(wxEvent* event)
{
    {
        // The queue owns each event from here on. The lock is released before notify_one, so the
        // woken waiter does not block on it at once.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.emplace_back(event);
    }
    m_ready.notify_one();
}

std::unique_ptr<wxEvent> OperationsRunner::EventQueue::Take(int waitMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate covers spurious wake-ups and returns at once when an event is already queued.
    // A waitMs of 0 only looks.
    m_ready.wait_for(lock, std::chrono::milliseconds(waitMs), [this] { return !m_events.empty(); });
    if (m_events.empty())
        return nullptr;
    std::unique_ptr<wxEvent> event = std::move(m_events.front());
    m_events.pop_front();
    return event;
}

OperationsRunner::OperationsRunner() : m_operations(&m_events, static_cast<OperationObserver&>(*this))
{
}

OperationsRunner::~OperationsRunner()
{
    // The threads' slots and locks are this object's: none may outlive it.
    while (m_operations.AnyDownloadThreadAlive() || m_operations.IsInstallerRunning())
        HandleEvents(kWaitSliceMs);
}

void OperationsRunner::HandleEvents(int waitMs)
{
    // Only the first Take waits. Take(0) then empties what is left without waiting. Events that
    // are not thread events are dropped with their unique_ptr.
    for (std::unique_ptr<wxEvent> event = m_events.Take(waitMs); event; event = m_events.Take(0)) {
        if (auto* threadEvent = dynamic_cast<wxThreadEvent*>(event.get()))
            m_operations.HandleWorkerEvent(*threadEvent);
    }
}

DownloadVerdict OperationsRunner::Download(Product& product)
{
    m_product = &product;
    m_downloadEnded = false;
    // When the start fails, no thread posts anything. The verdict is judged from a report of curl
    // not starting instead.
    if (m_operations.StartDownload(product) != PackageOperations::DownloadStart::Started) {
        DownloadReport report;
        report.status = kDownloadStatusCurlNotStarted;
        return JudgeDownload(report, false);
    }
    // A restart from zero is started by the operations and ends with a verdict of its own.
    while (!m_downloadEnded || m_downloadVerdict.next == NextDownloadStep::RestartFromZero) {
        if (m_downloadEnded)
            m_downloadEnded = false;
        HandleEvents(kWaitSliceMs);
    }
    // The thread may still be alive after its verdict. Waiting here keeps the next call from
    // meeting it.
    while (m_operations.AnyDownloadThreadAlive())
        HandleEvents(kWaitSliceMs);
    return m_downloadVerdict;
}

bool OperationsRunner::Install(Product& product, const PackageEventData& operation)
{
    m_installList.clear();
    // The installer's list holds a copy of the product. m_product points at that copy, so the
    // installer's events and FindProduct refer to the copy, not to the caller's record.
    m_installList.push_back(product);
    m_product = &m_installList.front();
    m_installEnded = false;
    m_installSucceeded = false;
    m_operations.Enqueue(operation);
    if (!m_operations.StartInstaller(m_installList)) {
        // Without this, the enqueued operation would stay queued for the next call.
        m_operations.ClearQueue();
        return false;
    }
    while (!m_installEnded || m_operations.IsInstallerRunning())
        HandleEvents(kWaitSliceMs);
    return m_installSucceeded;
}

Product* OperationsRunner::FindProduct(int packageId)
{
    return m_product && m_product->GetPackageId() == packageId ? m_product : nullptr;
}

void OperationsRunner::DownloadEnded(int /*packageId*/, Product* /*product*/, const DownloadVerdict& verdict)
{
    m_downloadVerdict = verdict;
    m_downloadEnded = true;
}

void OperationsRunner::InstallFinished(const InstallStatus& status)
{
    // Each product's result is noted here. InstallQueueEnded then combines it with the queue's own
    // result: a finished install that succeeded, followed by a queue end that failed, gives false.
    m_installSucceeded = status.succeeded;
}

void OperationsRunner::InstallQueueEnded(const InstallQueueEnd& end)
{
    m_installSucceeded = m_installSucceeded && end.succeeded;
    m_installEnded = true;
}
