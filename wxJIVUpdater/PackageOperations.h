#pragma once
// The operations on packages that both front ends run, in one place: the install and
// uninstall requests, starting the worker threads and keeping their bookkeeping (one
// WEJDownloader per package, one PackageInstaller over the pending-operation queue), the
// end of a download judged once (DownloadOutcome.h) with its restart from zero, the queue
// and the restart that the installations leave. The window and "vyx" each own one, hand it
// the worker threads' events, and present what it reports through an OperationObserver;
// neither starts a worker thread itself.
//
//   PackageOperations operations(window, observer);   // window: where the threads post
//   operations.StartDownload(product);
//   ...  // in the event handler for the worker ids of WEJIds.h:
//   operations.HandleWorkerEvent(event);              // calls the observer
//
// User-interface thread (the thread that empties the event target's queue) only, except
// where a lock is named.
#include <list>
#include <map>
#include <set>
#include <vector>

#include <wx/event.h>
#include <wx/string.h>
#include <wx/thread.h>

#include "DownloadOutcome.h"
#include "InstallNotice.h"
#include "Product.h"
#include "WEJPackageInstaller.h"

class WEJDownloader;

// The requests are made only here (the plans of OperationPlan.h hand them out), finished:
// operation set, ready for the queue.
// The request to install what a product's download brought (ID_INSTALL_PACKAGE): the
// package, its workflow and, for an update, whether the major version changes and whether
// the linked patch is installed.
PackageEventData MakeInstallRequest(const Product& product);
// The request to remove a product, with or without its saved preferences.
PackageEventData MakeUninstallRequest(const Product& product, bool deletePreferences);

// One finished operation of the installer, as ID_INSTALL_STATUS told it.
struct InstallStatus {
    int packageId = -1;
    int operation = 0;  // a PackageOperation
    int workflow = 0;   // as the status event carried it
    bool succeeded = false;
    bool restart = false;  // the operation left a restart waiting
    wxString name;         // the product's name (Product::GetName) as the front end's record has it
    InstallRefusal refusal = InstallRefusal::None;  // refused before anything of it ran: why
    wxString refusalCause;                          // and the cause as a user reads it
};

// The refused installations among the finished ones, one line each ("<name>: <cause>"), as
// both front ends tell them; empty when none was refused.
wxString DescribeInstallRefusals(const std::vector<InstallStatus>& finished);

// The end of the installer's queue (ID_INSTALL_COMPLETED).
struct InstallQueueEnd {
    int restartLevel = RESTART_NONE;  // the installer's RestartLevel
    bool succeeded = false;           // no operation failed
    bool restartWaiting = false;      // a restart is due: the level, a marker, an earlier "later"
    wxString errorText;
    // The operations the installer finished in this queue, in their order, on the products
    // the front end has a record of: the one list both front ends tell.
    std::vector<InstallStatus> finished;
};

// The finished operations as the notice after the queue names them (InstallNotice.h):
// names bounded for the screen, and what each did.
std::vector<FinishedOperation> FinishedOperationsOf(const std::vector<InstallStatus>& finished);

// What a front end presents; the operations have already updated the products.
class OperationObserver {
public:
    virtual ~OperationObserver() = default;
    // The product record of a package, or null when the front end shows none.
    virtual Product* FindProduct(int packageId) = 0;
    virtual void DownloadStarted(int /*packageId*/) {}
    virtual void DownloadProgress(int /*packageId*/, int /*percent*/, const wxString& /*text*/) {}
    // A download ended. `product` is null when no product has the id any more. For
    // RestartFromZero the new download has already been started.
    virtual void DownloadEnded(int packageId, Product* product, const DownloadVerdict& verdict) = 0;
    // The download thread itself has ended (after DownloadEnded); its DownloadStatus.
    virtual void DownloadThreadEnded(int /*packageId*/, int /*status*/) {}
    virtual void InstallStarted(int /*packageId*/, int /*operation*/) {}
    virtual void InstallProgress(int /*packageId*/, int /*percent*/, const wxString& /*text*/) {}
    virtual void InstallFinished(const InstallStatus& status) = 0;
    virtual void InstallQueueEnded(const InstallQueueEnd& end) = 0;
};

class PackageOperations {
public:
    // eventTarget: where the worker threads post their events (the window, or the handler
    // that "vyx" empties); it hands them back through HandleWorkerEvent.
    PackageOperations(wxEvtHandler* eventTarget, OperationObserver& observer);
    ~PackageOperations();
    PackageOperations(const PackageOperations&) = delete;
    PackageOperations& operator=(const PackageOperations&) = delete;

    // Any event of the worker ids (download and installer threads); false for another.
    bool HandleWorkerEvent(wxThreadEvent& event);

    // ---- Downloads ----------------------------------------------------------------------

    enum class DownloadStart { Started, AlreadyRunning, ThreadFailed };
    // One download thread for the product's package; a second request while one runs
    // leaves it alone. A request (a click, a retry round, a new run) allows one restart from
    // zero again.
    DownloadStart StartDownload(Product& product);
    bool IsDownloading(int packageId) const;
    // A download thread runs (its end has not been handled yet).
    bool AnyDownloadRunning() const;
    // A download thread still exists, also one whose end was handled but that has not gone
    // yet: the target and this object must outlive it.
    bool AnyDownloadThreadAlive() const;
    void PauseDownload(int packageId);
    // Sends the cancel to a running thread (its end finishes the cancel): true. False when no
    // thread runs: then CancelStoppedDownload finishes it.
    bool CancelRunningDownload(int packageId);
    // The cancel of a paused or failed download: the partial file goes.
    void CancelStoppedDownload(Product& product);
    // Pauses every running download because the program ends; the ids it was sent to.
    std::vector<int> PauseAllForExit();
    // Before the event target and the products go (the threads post to the one and read
    // the others): empties the queue, pauses the downloads as at exit and waits for every
    // thread to go. False when one is still alive at the limit; the caller must then keep
    // this object (its locks and slots) alive.
    bool EndThreads(int limitMs);
    // A download pauses within moments; an installer step takes what its installer takes.
    static constexpr int kEndThreadsLimitMs = 60000;
    // Held by a front end across a question it asks before a download starts: a thread
    // that reaches its report or its end waits meanwhile.
    wxCriticalSection& DownloadLock() { return m_downloadLock; }
    // A pause, cancel or exit command was sent since the last download started.
    bool WasCommandSent() const { return m_commandSent; }
    void NoteCommandSent() { m_commandSent = true; }
    void ClearCommandSent() { m_commandSent = false; }
    // The packages among these whose download waits for a retry (failed, no thread).
    std::vector<int> DownloadsToRetry(const std::vector<const Product*>& products) const;

    // ---- Installations ------------------------------------------------------------------

    // Queues the operation unless an equal one waits; false when it was there already.
    bool Enqueue(const PackageEventData& operation);
    bool IsInstallerRunning() const;
    // Starts the installer thread over the queue and the products (which must outlive it);
    // false (logged) when it could not be started.
    bool StartInstaller(ProductList& products);
    // Drops a waiting operation of the package (never the one under way); false when none.
    bool RemoveWaitingOperation(int packageId);
    // Drops every operation that has not started.
    void DropWaitingOperations();
    void ClearQueue();
    bool IsQueued(int packageId) const;
    size_t QueuedCount() const;
    // The packages whose removal waits in the queue or runs, in queue order.
    std::vector<int> QueuedRemovals() const;

    // A restart is due from an earlier installation the user chose to restart later for.
    void NoteRestartPending() { m_restartPending = true; }
    bool IsRestartPending() const { return m_restartPending; }

private:
    // Tests reach the bookkeeping through it (tests/support/OperationsTestAccess.h).
    friend struct PackageOperationsTestAccess;

    void HandleDownloadCompleted(const PackageEventData& data);
    DownloadStart StartDownloadThread(Product& product);

    wxEvtHandler* m_target;
    OperationObserver& m_observer;

    // Downloads: the running thread per package (null once its end was handled), one
    // slot per package that each thread clears as it goes (kept for this object's life),
    // and the lock the threads take for their reports and their end.
    std::map<int, WEJDownloader*> m_downloads;
    std::map<int, wxThread*> m_downloadSlots;
    std::list<wxThread*> m_endingSlots;  // of earlier threads of a package that have not gone yet
    mutable wxCriticalSection m_downloadLock;
    std::set<int> m_cancelRequested;    // cancelled while the thread still ran
    std::set<int> m_restartedFromZero;  // restarted once at once since the last request
    bool m_commandSent = false;

    // Installations: the queue, the installer slot (cleared by the thread under the lock)
    // and the re-entrant lock over both.
    PendingOperationQueue m_queue;
    PackageInstaller* m_installer = nullptr;
    mutable wxCriticalSection m_queueLock;
    std::vector<InstallStatus> m_finished;  // in the installer's current queue
    bool m_restartPending = false;
};
