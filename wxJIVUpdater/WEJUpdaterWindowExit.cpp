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
    m_downloadCommandSent = true;
    {
        // A thread that ends clears its slot under this lock before it goes, so a thread
        // whose slot is still set is alive while the lock is held.
        wxCriticalSectionLocker lock(m_downloadLock);
        for (const auto& download : m_downloads) {
            WEJDownloader* downloader = download.second;
            if (!downloader)
                continue;
            const auto slot = m_downloadThreadSlots.find(download.first);
            if (slot != m_downloadThreadSlots.end() && !slot->second)
                continue;  // ended; its completion event is on the way
            const auto row = m_downloadRows.find(download.first);
            if (row != m_downloadRows.end() && row->second) {
                row->second->EnableDownloadControls(false);
                row->second->SetStatusText(_("Pausing"));
            }
            downloader->SetCommand(DOWNLOAD_STATUS_PAUSED_FOR_EXIT);
        }
    }
    if (!m_exitWaitTimer)
        m_exitWaitTimer = new wxTimer(this, ID_EXIT_WAIT_TIMER);
    m_exitWaitTicks = 0;
    m_exitWaitTimer->Start(kExitWaitPeriodMs, wxTIMER_CONTINUOUS);
}

// A download thread lives on for a moment after its completion event has taken it out of
// the download map; its slot (and the lock) must outlive it, and both go with the window.
static bool HasLiveDownloadThread(const std::map<int, wxThread*>& slots, wxCriticalSection& lock)
{
    wxCriticalSectionLocker locker(lock);
    for (const auto& slot : slots) {
        if (slot.second)
            return true;
    }
    return false;
}

void UpdaterWindow::OnAppExitWaitTimerEvent(wxTimerEvent& /*event*/)
{
    const bool waiting = IsBusy() || HasLiveDownloadThread(m_downloadThreadSlots, m_downloadLock);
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
        m_restartPending = true;
    } else if (label == _("Exit")) {
        PostExitCommand();
    } else if (label == TryAgainLabel()) {
        CheckIfUpdatesAvailable(false, true);
    }
}
