#pragma once
// The installer thread: works through the window's pending-operation queue, one install
// or uninstall at a time, following each package's "config.xml", and reports every step
// to the window as queued thread events:
//   ID_INSTALL_STARTED    payload {packageId, operation}
//   ID_INSTALL_PROGRESS   payload ProgressEventData {packageId, percent (-1 unknown)}, text
//   ID_INSTALL_STATUS     payload {packageId, status 0/-1 of this operation, operation, restart,
//                         refusal and refusalCause when it was refused before it ran}
//   ID_INSTALL_COMPLETED  payload InstallQueueEventData {restartLevel, succeeded}, error text
// With a null window nothing is posted (the dependency installer's joinable use).
//
// Locking: the queue lock (the window's re-entrant critical section) is held only to
// look at the queue, copy its front, pop it, and for the last look that clears the
// installer slot; never for an installation, so the window can queue meanwhile.
//
// Safety: a package whose definition is missing or unreadable, whose record has no md5
// or whose file no longer matches it, whose extraction fails, or whose uninstall command
// cannot start, fails. Paths from the definition stay inside the folders their tokens
// name (or the extract folder); folders are moved and removed in-process.
#include <atomic>
#include <deque>
#include <functional>
#include <vector>

#include <wx/event.h>
#include <wx/string.h>
#include <wx/thread.h>

#include "Product.h"
#include "WorkerThreads.h"

using PendingOperationQueue = std::deque<PackageEventData>;

class InstallationCopy;

class PackageInstaller : public wxThread {
    // Declared first, so that it goes last: the program's end waits for it (WorkerThreads.h).
    RunningWorker m_runningWorker;

public:
    // window: event target or null; products and queue belong to the caller and must
    // outlive the thread. The package-state map is accepted and not used.
    PackageInstaller(wxEvtHandler* window, ProductList* products, PendingOperationQueue* queue,
                     PackageEventData packageStates = PackageEventData(), wxThreadKind kind = wxTHREAD_DETACHED);
    ~PackageInstaller() override;

    // Before Run: the window's installer slot (cleared under the lock when the thread is
    // done) and its queue lock.
    void SetLinks(PackageInstaller** slot, wxCriticalSection* lock);

    // 1 while an operation of a pass runs, else 0 (any thread).
    static int IsInstallationInProgress();

    // How long one program of an installation may run (extraction, installer, command,
    // uninstaller) before it is ended and its operation fails: 30 minutes.
    static constexpr long kStepLimitMs = 30L * 60 * 1000;
    static void SetStepLimitForTesting(long milliseconds);  // 0: the standard limit
    // Stops the installations for good (the program ends): the program an installation
    // runs is ended at once and no further operation starts. Any thread.
    static void StopInstallation();

    // Shows an install command before it runs, when the machine key "vyx_dev" holds
    // show_install_command. The engine has no windows: the window library installs a
    // function that shows the message box; without one the command is only logged.
    using CommandNotifier = std::function<void(const wxString& text)>;
    static void SetInstallCommandNotifier(CommandNotifier notifier);

    // Outcome, for the joinable use once Wait has returned.
    int GetRestartLevel() const { return m_restartLevel; }
    bool IsSuccessful() const { return m_success; }
    wxString GetErrorText() const { return m_errorText; }

    // ---- the steps (public so that the tests can drive them one by one) ----
    void StartInstallationOfProductsInPendingQueue();
    bool RunPassGuarded();
    void StartPackageInstallation(const PackageEventData& operation);
    void StartInstallationBasedOnConfigFile(Product& product);
    void UninstallStandaloneProduct(Product& product, bool deletePreferences);
    bool ExtractPackage(const wxString& folder, const wxString& packageFileName);
    bool ExecuteAndWait(const wxString& commandLine, int mode);
    bool CopyResources(const wxString& source, const wxString& destination, int& errorCode);
    bool AddProductInformationToRegistry(const wxString& standardName, const std::vector<RegistryEntry>& entries,
                                         const wxString& moduleRegistryPath);
    bool IsAvailableVersionInstalled(const Product& product);
    wxString ReadInstallStatus(const wxString& keyPath, const wxString& valueName);
    void ReportInstalledStandaloneApps();
    void RefreshDependentProducts(const Product& product);
    bool DeleteProductRegistryKey(const wxString& moduleRegistryPath);

    void PostInstallStarted(int packageId, int operation);
    void PostInstallProgress(int percent, const wxString& text);
    void PostInstallStatus(int packageId, int operation, int workflow);
    void PostInstallCompleted();

protected:
    ExitCode Entry() override;

private:
    // The queue's front under the lock; false when the queue is empty.
    bool PeekFront(PackageEventData& front);
    void PopFront();
    Product* FindProduct(int packageId);
    // The package file of the checked copy matches the record's md5 (and the signed offer's
    // SHA-256); the copy has taken its name only when the name is one file name.
    bool VerifyPackageFile(const Product& product, const InstallationCopy& copy);
    // The definition read from the checked copy into the product's details, refused whole,
    // and the copy's package checked: false (the operation failed) when any of it fails.
    bool ReadCheckedDefinition(Product& product, const InstallationCopy& copy);
    // A preinstall or postinstall command.
    // False when the command did not run (a path token that cannot be expanded, a program
    // that cannot start) or ended with a non-zero exit code.
    bool RunDefinitionCommand(const wxString& command, bool postProgress, const wxString& packageFolder);
    // The operation failed; refusal: it was refused before anything of it ran, and why.
    void FailOperation(const Product& product, const wxString& reason, InstallRefusal refusal = InstallRefusal::None);

    wxEvtHandler* m_window;
    PackageInstaller** m_slot = nullptr;
    ProductList* m_products;
    PendingOperationQueue* m_queue;
    std::vector<InstallReportEntry> m_reportEntries;
    int m_currentPackageId = -1;
    int m_restartLevel = RESTART_NONE;
    bool m_reportFlag = false;
    bool m_appsReported = false;
    bool m_installRan = false;
    bool m_removalRan = false;       // a removal of a product (never the manager's own record) ran
    bool m_success = true;           // whole thread: no operation failed
    bool m_operationSuccess = true;  // the operation under way
    InstallRefusal m_refusal = InstallRefusal::None;  // the operation under way: refused before it ran
    wxString m_refusalCause;
    bool m_errorCode5 = false;
    wxString m_statusText = wxS("0");
    wxString m_errorText;
    wxCriticalSection* m_lock = nullptr;
};
