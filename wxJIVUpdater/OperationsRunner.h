#pragma once
// PackageOperations for a worker thread that waits for each operation to end (the
// dependency packages at the program's start): the download and installer threads post
// their events to a queue of this object, which the waiting thread empties itself, never
// through the application's event loop. A download is judged like every other
// (JudgeDownload, with its restart from zero); the installation runs only after a
// download whose verdict is to install.
//
// One thread uses an object: the one that made it.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include <wx/event.h>

#include "PackageOperations.h"

class OperationsRunner : private OperationObserver {
public:
    OperationsRunner();
    ~OperationsRunner() override;
    OperationsRunner(const OperationsRunner&) = delete;
    OperationsRunner& operator=(const OperationsRunner&) = delete;

    // Downloads the product's package and waits for the verdict of its last run.
    DownloadVerdict Download(Product& product);
    // Runs the operation on the product's package (a copy of the product) and waits for
    // the installer; true when it succeeded.
    bool Install(Product& product, const PackageEventData& operation);

private:
    // Where the worker threads post: a queue under a lock, and a wake-up for the waiter.
    class EventQueue : public wxEvtHandler {
    public:
        void QueueEvent(wxEvent* event) override;
        void AddPendingEvent(const wxEvent& event) override { QueueEvent(event.Clone()); }
        // The next event, waiting for one; null only when none came within the wait.
        std::unique_ptr<wxEvent> Take(int waitMs);

    private:
        std::mutex m_mutex;
        std::condition_variable m_ready;
        std::deque<std::unique_ptr<wxEvent>> m_events;
    };

    // Hands the events that came to the operations, waiting up to waitMs for the first.
    void HandleEvents(int waitMs);

    Product* FindProduct(int packageId) override;
    void DownloadEnded(int packageId, Product* product, const DownloadVerdict& verdict) override;
    void InstallFinished(const InstallStatus& status) override;
    void InstallQueueEnded(const InstallQueueEnd& end) override;

    EventQueue m_events;
    PackageOperations m_operations;
    Product* m_product = nullptr;  // the one product of the operation under way
    ProductList m_installList;     // the installer's list (a copy of that product)
    bool m_downloadEnded = false;
    DownloadVerdict m_downloadVerdict;
    bool m_installEnded = false;
    bool m_installSucceeded = false;
};
