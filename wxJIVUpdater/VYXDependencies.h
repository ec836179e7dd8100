#pragma once
// The dependency installation that the application start launches once: on the worker
// thread InstallDependencies, first the WebView2 runtime (WebView2Impl), then, only when a
// runtime is in place, the cloud connector (KOLPServiceImpl); at the end one
// ID_INSTALL_DEPENDENCIES thread event whose int is the DependencyState of the whole
// installation, queued to the application's top window (none without a top window).
//
//   VYXDependenciesImpl::Install();              // UI thread, after SetTopWindow
//   if (VYXDependenciesImpl::IsInstalling()) ... // UI thread: defer the update check
//   if (VYXDependenciesImpl::IsInstalled()) ...  // UI thread, only while not installing
//   VYXDependenciesImpl::Refusals()              // UI thread, with the event: what was refused
//
// While the installation runs, the two package records belong to the worker; the UI
// thread reads them (IsInstalled) only once IsInstalling is false.
#include <atomic>
#include <mutex>
#include <vector>

#include <wx/event.h>
#include <wx/thread.h>

#include "DependencyPackage.h"
#include "WorkerThreads.h"

class VYXDependenciesImpl {
public:
    // Starts the worker unless one is running already (then it only logs). When the
    // thread cannot be created or run, nothing is installed and no event follows.
    static void Install();
    // True from Install until the worker's InstallComplete.
    static bool IsInstalling();
    // Both the WebView2 runtime and then the connector are Installed; the connector is
    // not asked when the runtime is not.
    static bool IsInstalled();
    // Ends the installation (worker thread): keeps the refusals, clears installing and queues
    // ID_INSTALL_DEPENDENCIES with the result.
    static void InstallComplete(int result, std::vector<DependencyRefusal> refusals = {});
    // The packages of the last installation that were not installed because what the release
    // service offered was refused (its record or its download), in the order they were asked.
    static std::vector<DependencyRefusal> Refusals();

    // Tests without an application window: the handler that receives the event in place
    // of the top window (null: the top window again).
    static void SetEventTargetForTesting(wxEvtHandler* target);

    static VYXDependenciesImpl& GetInstance();

    std::atomic<bool> m_installing{false};
    wxThread* m_thread = nullptr;  // the running worker; null when none runs
    std::mutex m_threadMutex;      // guards m_thread (set by Install, cleared by the worker) and m_refusals
    std::vector<DependencyRefusal> m_refusals;

private:
    VYXDependenciesImpl() = default;
};

// The worker: installs the two dependencies in order and reports through InstallComplete.
// Detached; it deletes itself when it ends.
class InstallDependencies : public wxThread {
    // Declared first, so that it goes last: the program's end waits for it (WorkerThreads.h).
    RunningWorker m_runningWorker;

public:
    InstallDependencies();
    ~InstallDependencies() override;

protected:
    ExitCode Entry() override;
};
