#pragma once
// The engine driven from the command line, as the window drives it: the update check, and
// the engine's operations (PackageOperations: one download thread per package with its
// outcome and restart from zero, one installer over a queue of operations).
// Their events come to a handler of our own that this thread empties while it waits;
// Ctrl+C (SIGINT, or SIGTERM) is seen there: a download is paused (its partial file kept
// for the next run), an installation that has started is finished and the rest of the
// queue dropped.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <wx/event.h>
#include <wx/thread.h>

#include "CheckSession.h"
#include "PackageOperations.h"
#include "Product.h"
#include "platform/InstanceLock.h"

class CommandLineOutput;

// Says a check's verdict: for one whose list stands, update information refused for its
// signature as a warning (unless tellRefusals is false); for one that failed, the verdict's
// text on standard error. Returns its exit code (ExitCodeForCheck): not EXIT_DONE for a list
// that stands on the last good catalogue.
int PresentCheck(const CheckVerdict& verdict, CommandLineOutput& output, bool tellRefusals = true);

// A check as vyx ran it: its exit code (PresentCheck's; EXIT_CANCELLED when interrupted) and
// whether its list stands (the result was taken), which the code alone does not say.
struct CheckEnd {
    int code;
    bool listStands;
};

// Ctrl+C and SIGTERM set a flag that the waits below look at.
void InstallInterruptHandlers();
bool WasInterrupted();

// One install or removal as the installer reported it, and the end of the whole run.
struct InstallRun {
    bool started = false;                   // the installer thread could be started
    std::map<int, InstallStatus> statuses;  // per package id, for the operations that ran
    InstallQueueEnd end;
};

class EngineSession : private OperationObserver {
public:
    explicit EngineSession(CommandLineOutput& output);
    ~EngineSession() override;

    // The manager's single-instance lock, as the tray program takes it. EXIT_DONE when
    // taken; EXIT_BUSY (said) when a manager holds it (after waitSeconds of waiting for it
    // to end, when not 0); EXIT_CANCELLED when interrupted while waiting; EXIT_FAILED
    // (said) when it cannot be taken at all.
    int TakeManagerLock(int waitSeconds = 0);

    // An update check now (manual, as the window's button starts it), through the engine's
    // CheckSession: the result filled when its list stands; the verdict presented (PresentCheck)
    // with its exit code. Refused metadata beside a list is told as a warning unless
    // tellRefusals is false (the caller tells it).
    CheckEnd Check(UpdateCheckResult& result, bool tellRefusals = true);

    // Downloads and verifies the product's package through the engine's operations (with
    // their restart from zero); the verdict of its last run. Ctrl+C pauses it: the partial
    // file stays for the next run.
    DownloadVerdict Download(Product& product);

    // Runs the operations through one installer thread over the products. Ctrl+C lets the
    // operation under way finish and drops the ones after it.
    InstallRun Install(ProductList& products, const std::vector<PackageEventData>& operations);

private:
    void OnThreadEvent(wxThreadEvent& event);
    // Empties the handler's queue.
    void Pump();

    // What the operations report.
    Product* FindProduct(int packageId) override;
    void DownloadProgress(int packageId, int percent, const wxString& text) override;
    void DownloadEnded(int packageId, Product* product, const DownloadVerdict& verdict) override;
    void InstallFinished(const InstallStatus& status) override;
    void InstallQueueEnded(const InstallQueueEnd& end) override;

    CommandLineOutput& m_output;
    platform::InstanceLock m_lock;
    wxEvtHandler m_events;
    PackageOperations m_operations;
    CheckSession m_check;
    // What the events brought.
    std::optional<CheckVerdict> m_checkVerdict;
    wxString m_progressId;
    std::map<int, Product*> m_products;  // the records the operations act on, by package id
    std::optional<DownloadVerdict> m_downloadEnd;
    std::optional<InstallQueueEnd> m_installEnd;
};
