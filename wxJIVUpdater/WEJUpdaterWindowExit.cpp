// The main window's part of exiting and restarting: the exit command, the pause of every
// download when the application exits with downloads running, the exit-wait timer that
// posts the exit command again once they have stopped, and the answer to the restart
// prompt. Hiding on close is in WEJUpdaterWindow.cpp.
#include <wx/app.h>
#include <wx/intl.h>
#include <wx/scrolwin.h>
#include <wx/timer.h>

#include "App.h"
#include "Logger.h"
#include "WEJIds.h"
#include "WEJPackageDownloader.h"
#include "WEJProductRowUI.h"
#include "WEJTaskBarIcon.h"
#include "WEJUpdaterWindow.h"

namespace {

// The exit-wait timer's period and the ticks it waits for busy downloads.
constexpr int kExitWaitPeriodMs = 1000;
constexpr int kExitWaitMaxTicks = 10;

// Events meant for the application go through the tray icon, whose table passes them on.
void PostToTrayIcon(WEJTaskBarIcon* icon, wxEvent* event)
{
    wxEvtHandler* target = icon ? static_cast<wxEvtHandler*>(icon) : static_cast<wxEvtHandler*>(wxTheApp);
    if (target)
        wxQueueEvent(target, event);
    else
        delete event;
}

}  // namespace

void UpdaterWindow::PostExitCommand()
{
    PostToTrayIcon(m_taskBarIcon, new wxCommandEvent(wxEVT_MENU, ID_EXIT_APPLICATION));
}

void UpdaterWindow::OnExitButtonClicked(wxCommandEvent& event)
{
    VYX_LOG(Debug) << "Exit button clicked";
    event.SetEventType(wxEVT_MENU);
    PostToTrayIcon(m_taskBarIcon, event.Clone());
}

void UpdaterWindow::PauseAllDownloads()
{
    for (const int packageId : m_operations->PauseAllForExit()) {
        const auto row = m_downloadRows.find(packageId);
        if (row != m_downloadRows.end() && row->second) {
            row->second->EnableDownloadControls(false);
            row->second->SetStatusText(_("Pausing"));
        }
    }
    if (!m_exitWaitTimer)
        m_exitWaitTimer = new wxTimer(this, ID_EXIT_WAIT_TIMER);
    m_exitWaitTicks = 0;
    m_exitWaitTimer->Start(kExitWaitPeriodMs, wxTIMER_CONTINUOUS);
}

void UpdaterWindow::OnAppExitWaitTimerEvent(wxTimerEvent& /*event*/)
{
    // A download thread lives on for a moment after its end was handled; its slot and lock
    // (in the operations) must outlive it, and both go with the window.
    const bool waiting = IsBusy() || m_operations->AnyDownloadThreadAlive();
    if (waiting && ++m_exitWaitTicks <= kExitWaitMaxTicks)
        return;
    // No download active any more, or the eleventh tick: the application decides again.
    delete m_exitWaitTimer;
    m_exitWaitTimer = nullptr;
    VYX_LOG(Info) << "All threads destroyed...Exiting app.";
    PostExitCommand();
}

void UpdaterWindow::OnWarningDialogChoice(wxCommandEvent& event)
{
    // One choice per dialog: a second click queued behind the first finds it closed.
    if (!m_warningDialog) {
        VYX_LOG(Info) << "Warning choice ignored: no warning is open";
        return;
    }
    const wxString label = event.GetString();
    CloseWarningMessageWindow();
    if (m_listWindow)
        m_listWindow->Layout();

    const wxString restartNow = _("Restart Now");
    const wxString restartLater = _("Restart Later");
    if (label == restartNow || label == restartLater) {
        if (!UpdaterApp::WriteRestartAnswerFile())
            VYX_LOG(Error) << "Failed to write " << UpdaterApp::GetRestartFilePath();
    }

    if (label == restartNow) {
        Show(false);
        // Reaches the application's exit, which reboots when nothing is busy.
        PostToTrayIcon(m_taskBarIcon, new wxCommandEvent(wxEVT_MENU, ID_EXIT_AND_RESTART));
    } else if (label == restartLater) {
        m_operations->NoteRestartPending();
    } else if (label == _("Exit")) {
        PostExitCommand();
    } else if (label == TryAgainLabel()) {
        CheckIfUpdatesAvailable(false, true);
    }
}
