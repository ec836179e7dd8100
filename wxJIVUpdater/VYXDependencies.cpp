#include "VYXDependencies.h"

#include <wx/app.h>
#include <wx/window.h>

#include "BackgroundWork.h"
#include "KOLPServiceImpl.h"
#include "Logger.h"
#include "WEJIds.h"
#include "WebView2.h"

namespace {

std::atomic<wxEvtHandler*> g_testTarget{nullptr};

// The receiver of the event, asked on the UI thread: the test handler, else the
// application's top window (none in a program without windows).
wxEvtHandler* EventTarget()
{
    if (wxEvtHandler* target = g_testTarget.load())
        return target;
    auto* app = dynamic_cast<wxApp*>(wxAppConsole::GetInstance());
    return app ? app->GetTopWindow() : nullptr;
}

}  // namespace

VYXDependenciesImpl& VYXDependenciesImpl::GetInstance()
{
    static VYXDependenciesImpl record;
    return record;
}

void VYXDependenciesImpl::SetEventTargetForTesting(wxEvtHandler* target)
{
    g_testTarget = target;
}

void VYXDependenciesImpl::Install()
{
    VYXDependenciesImpl& record = GetInstance();
    // One installation at a time: a second worker would share the package records.
    if (record.m_installing.exchange(true)) {
        VYX_LOG(Debug) << "VYX Dependencies installation is already running.";
        return;
    }
    VYX_LOG(Debug) << "VYX Dependencies installation started.";
    auto* thread = new InstallDependencies();
    {
        std::lock_guard<std::mutex> lock(record.m_threadMutex);
        record.m_thread = thread;
    }
    const auto failed = [&record, thread] {
        VYX_LOG(Error) << "Could not start the VYX Dependencies installation thread.";
        record.m_installing = false;
        delete thread;  // never ran: its destructor clears the record's pointer
    };
    if (thread->Create() != wxTHREAD_NO_ERROR) {
        failed();
        return;
    }
    // Nothing on the way to the first window needs the installation, and its downloads
    // would slow the window down: the worker runs once the start-up lets go. It counts as
    // installing from here on, so an update check asked for meanwhile waits for it.
    BackgroundWork::CallAfterStartupHold([thread, failed] {
        if (thread->Run() != wxTHREAD_NO_ERROR)
            failed();
    });
}

bool VYXDependenciesImpl::IsInstalling()
{
    return GetInstance().m_installing.load();
}

bool VYXDependenciesImpl::IsInstalled()
{
    if (WebView2Impl::GetInstallState() != DependencyState::Installed)
        return false;
    return KOLPServiceImpl::GetInstallState() == DependencyState::Installed;
}

void VYXDependenciesImpl::InstallComplete(int result, std::vector<DependencyRefusal> refusals)
{
    VYX_LOG(Debug) << "VYX Dependencies installation complete.";
    if (!refusals.empty())
        VYX_LOG(Error) << DescribeDependencyRefusals(refusals);
    {
        std::lock_guard<std::mutex> lock(GetInstance().m_threadMutex);
        GetInstance().m_refusals = std::move(refusals);
    }
    GetInstance().m_installing = false;
    wxAppConsole* app = wxAppConsole::GetInstance();
    if (!app)
        return;
    // The top window belongs to the UI thread: it is looked up there, when the call runs.
    app->CallAfter([result] {
        wxEvtHandler* target = EventTarget();
        if (!target)
            return;
        auto* event = new wxThreadEvent(wxEVT_THREAD, ID_INSTALL_DEPENDENCIES);
        event->SetInt(result);
        wxQueueEvent(target, event);
    });
}

std::vector<DependencyRefusal> VYXDependenciesImpl::Refusals()
{
    std::lock_guard<std::mutex> lock(GetInstance().m_threadMutex);
    return GetInstance().m_refusals;
}

InstallDependencies::InstallDependencies() : wxThread(wxTHREAD_DETACHED)
{
}

InstallDependencies::~InstallDependencies()
{
    VYXDependenciesImpl& record = VYXDependenciesImpl::GetInstance();
    std::lock_guard<std::mutex> lock(record.m_threadMutex);
    if (record.m_thread == this)
        record.m_thread = nullptr;
}

wxThread::ExitCode InstallDependencies::Entry()
{
    m_runningWorker.HoldUntilThisThreadEnds();
    int result = DependencyState::NotInstalled;
    bool webViewInPlace = false;
    // A package left out for what the release service offered says why.
    std::vector<DependencyRefusal> refusals;
    const auto noteRefusal = [&refusals](const DependencyPackageRecord& record) {
        if (const std::optional<DependencyRefusal> refusal = record.Refusal())
            refusals.push_back(*refusal);
    };

    const int webView = WebView2Impl::GetInstallState();
    if (webView == DependencyState::ServiceUnreachable) {
        VYX_LOG(Error) << "Error in connection to NURV for WebView2";
        result = DependencyState::ServiceUnreachable;
        noteRefusal(WebView2Impl::GetInstance());
    } else if (webView == DependencyState::NotInstalled) {
        if (WebView2Impl::InstallWebView2()) {
            webViewInPlace = true;
        } else {
            VYX_LOG(Error) << "Error in installing WebView2";
            result = DependencyState::NotInstalled;
            noteRefusal(WebView2Impl::GetInstance());
        }
    } else {
        webViewInPlace = true;
    }

    if (webViewInPlace) {
        const int connector = KOLPServiceImpl::GetInstallState();
        if (connector == DependencyState::ServiceUnreachable) {
            VYX_LOG(Error) << "Error in connection to NURV for KOLP";
            result = DependencyState::ServiceUnreachable;
            noteRefusal(KOLPServiceImpl::GetInstance());
        } else if (connector == DependencyState::NotInstalled && !KOLPServiceImpl::InstallKOLPService()) {
            VYX_LOG(Error) << "Error in installing KOLP";
            result = DependencyState::NotInstalled;
            noteRefusal(KOLPServiceImpl::GetInstance());
        } else {
            VYX_LOG(Debug) << "VYX Dependencies are installed.";
            result = DependencyState::Installed;
        }
    }

    VYXDependenciesImpl::InstallComplete(result, std::move(refusals));
    return 0;
}
