#pragma once
// The engine's worker threads driven from the command line, as the window drives them:
// the update check, one download per package (with the digest check and the window's one
// restart of a corrupted download) and one installer run over a queue of operations.
// Their events come to a handler of our own that this thread empties while it waits;
// Ctrl+C (SIGINT, or SIGTERM) is seen there: a download is paused (its partial file kept
// for the next run), an installation that has started is finished and the rest of the
// queue dropped.
#include <atomic>
#include <functional>
#include <map>
#include <memory>

#include <wx/event.h>
#include <wx/thread.h>

#include "Product.h"
#include "WEJPackageInstaller.h"
#include "platform/InstanceLock.h"

class CommandLineOutput;

// Ctrl+C and SIGTERM set a flag that the waits below look at.
void InstallInterruptHandlers();
bool WasInterrupted();

class EngineSession {
public:
    explicit EngineSession(CommandLineOutput& output);
    ~EngineSession();

    // The manager's single-instance lock, as the tray program takes it. EXIT_DONE when
    // taken; EXIT_BUSY (said) when a manager holds it (after waitSeconds of waiting for it
    // to end, when not 0); EXIT_CANCELLED when interrupted while waiting; EXIT_FAILED
    // (said) when it cannot be taken at all.
    int TakeManagerLock(int waitSeconds = 0);

    // An update check now (manual, as the window's button starts it). EXIT_DONE with the
    // result, EXIT_NETWORK (said) when it failed, EXIT_CANCELLED when interrupted.
    int Check(UpdateCheckResult& result);

    // Downloads and verifies the product's package. An exit code: EXIT_DONE, EXIT_NETWORK,
    // EXIT_DIGEST, EXIT_CANCELLED or EXIT_FAILED; `reason` says what went wrong.
    int Download(Product& product, wxString& reason);

    // One operation's outcome as the installer told it.
    struct OperationOutcome {
        bool ran = false;
        bool succeeded = false;
        bool restart = false;
    };
    // Runs the queue through one installer thread; the outcome per package id. Returns
    // the installer's restart level; `allSucceeded` false when any operation failed.
    int Install(ProductList& products, PendingOperationQueue& queue, std::map<int, OperationOutcome>& outcomes,
                bool& allSucceeded);

private:
    void OnThreadEvent(wxThreadEvent& event);
    // Empties the handler's queue until done() or the thread ended.
    void Pump();
    // One download thread run; its final status.
    int RunDownloadThread(Product& product, bool& digestFailed);

    CommandLineOutput& m_output;
    platform::InstanceLock m_lock;
    wxEvtHandler m_events;
    // What the events brought.
    bool m_checkDone = false;
    long m_checkStatus = 0;
    std::unique_ptr<UpdateCheckResult> m_checkResult;
    wxString m_progressId;
    std::map<int, OperationOutcome>* m_outcomes = nullptr;
    wxCriticalSection m_queueLock;
};
