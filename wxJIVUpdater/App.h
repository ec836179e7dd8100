#pragma once
// The application object of Zarnu Software Manager: start-up and everything that
// arrives at the application after it.
//
// Start-up (OnInit): command line -> LaunchMode and LaunchRequest, the crash-handler
// library, the user-interface locale, the gates (start-at-login preference, Windows
// version, single instance), removal of stale per-process folders, the tray icon, the
// main window and its first action (or the restart prompt, or the codebase error), the
// ipc-folder watcher and the end-of-session hook.
//
// Afterwards: the update schedule timer (running from the first completed check on),
// the signal files of the job-management client in <user data>/ipc, the show-window
// command, the end of a cloud session, the exit (with its wait for running downloads
// and report posts, and the optional reboot) and the end of the session (SIGTERM here).
// Events that other modules and threads mean for the application are posted to the
// tray icon; what its own table does not handle reaches this object.
//
// The entry point and the application factory live in AppMain.cpp, so that tests can
// create an UpdaterApp of their own. User-interface thread only.
#include <chrono>
#include <vector>
#include <wx/app.h>
#include <wx/dynlib.h>
#include <wx/fswatcher.h>  // wxFileSystemWatcher names the platform's class
#include <wx/modalhook.h>
#include <wx/string.h>

#include "BackgroundWork.h"
#include "Product.h"
#include "WorkerThreads.h"
#include "platform/InstanceLock.h"

class UpdaterWindow;
class WEJTaskBarIcon;
class wxCloseEvent;
class wxCmdLineParser;
class wxLocale;
class wxThreadEvent;
class wxTimer;
class wxTimerEvent;

// The single-instance lock name and the folders beside the executable (Windows form;
// they become native paths at the file-system boundary).
extern const wchar_t* const kSingleInstanceName;       // JIV-ZarnuSoftwareManager
extern const wchar_t* const kCrashHandlerLibraryPath;  // \updater_lib\Win\oxbrelkit\oxbrelhook.dll
extern const wchar_t* const kCatalogueFolderPath;      // \updater_lib\Common\Localization\mo
extern const wchar_t* const kCatalogueDomain;          // vyx
// Files of the user data folder: the short-schedule marker, the restart answer, the ipc folder.
extern const wchar_t* const kShortScheduleMarkerFile;  // checkforupdates
extern const wchar_t* const kRestartAnswerFile;        // restartFile.txt
extern const wchar_t* const kIpcFolderName;            // ipc
extern const wchar_t* const kIpcAutoSignalFile;        // ipc_ruz_auto.sig
extern const wchar_t* const kIpcManualSignalFile;      // ipc_ruz_manual.sig
// The reboot values of the maker's installers in the RunOnce keys.
extern const wchar_t* const kRunOnceSubkey;     // Microsoft\Windows\CurrentVersion\RunOnce
extern const wchar_t* const kRunOnceUser32;     // HKCU\SOFTWARE\Wow6432Node\...\RunOnce
extern const wchar_t* const kRunOnceMachine32;  // HKLM\SOFTWARE\Wow6432Node\...\RunOnce

// Schedule periods: with the marker file, else daily.
constexpr int kShortSchedulePeriodMs = 180000;
constexpr int kDailySchedulePeriodMs = 86400000;
// The exit waits at most this many one-second rounds for report posts.
constexpr int kReportWaitRounds = 15;
// At the end of the session: how long the started children get to end, and how long the
// report threads get after that.
constexpr long kChildEndGraceMs = 2000;
constexpr int kReportWaitAtSessionEndMs = 5000;
// How long the end of the session waits for modal dialogs to return from their loops.
constexpr int kModalDialogsWaitAtSessionEndMs = 3000;
constexpr int kModalDialogsPollMs = 10;
// How long an exit waits for an installation it stopped (its program is ended at once).
constexpr long kInstallationStopWaitMs = 5000;

// kWorkerWaitAtExitMs, EndNowUnlessWorkersHaveEnded, ExitWithoutOutlivingThreads: WorkerThreads.h.
// The exit waits at most this long for a running update check to report.
constexpr int kUpdateCheckWaitLimitMs = 15000;

// Whether the start repairs the runtime package: the registered version (first two
// parts of the display version) claims 14.44 or later while the system's msvcp140.dll
// is older. A file version that could not be read counts as older.
bool IsVCRuntimeRepairNeeded(const wxString& displayVersion, const wxString& msvcpVersion);

// The print-server codebase blocks the start: a number (read with "." as the decimal
// separator, whatever the user's locale) below 9. Empty texts and texts that are no
// number pass.
bool IsCodebaseUnsupported(const wxString& codebase);

// The signal value of a created file: 1 when the path ends with "ipc_ruz_auto.sig",
// 2 with "ipc_ruz_manual.sig" (exact case), else 0.
int GetIpcSignalValue(const wxString& path);

// The dialogs whose modal loop runs now (their ShowModal has not returned), innermost last.
class OpenModalDialogs : public wxModalDialogHook {
public:
    // Ends the modal loop of the innermost dialog (as Cancel); a loop below it can end only
    // once that one has returned. True while one of the library's own dialogs has not
    // returned from its ShowModal yet; a message box of the toolkit's own is no window of
    // the library's list and is left out.
    bool EndInnermost();

protected:
    int Enter(wxDialog* dialog) override;
    void Exit(wxDialog* dialog) override;

private:
    std::vector<wxDialog*> m_dialogs;
};

class UpdaterApp : public wxApp {
public:
    UpdaterApp();
    ~UpdaterApp() override;

    // ---- Start-up ----------------------------------------------------------------------

    bool OnInit() override;
    // The command-line table; switch character "-" only, no help entry.
    void OnInitCmdLine(wxCmdLineParser& parser) override;
    // LaunchMode, the old manager version and the LaunchRequest; always true.
    bool OnCmdLineParsed(wxCmdLineParser& parser) override;
    // The launch mode of arguments (the program first) as the start would take them; -1
    // when they do not parse (the start then shows the usage text and ends).
    static int LaunchModeForArguments(const std::vector<wxString>& arguments, wxString& oldVyxVersion);
    static int LaunchModeOfParsedCommandLine(wxCmdLineParser& parser, wxString& oldVyxVersion);

    // Creates the main window and performs the first action (or shows the restart
    // prompt or the codebase error instead).
    void InitAppWindow();
    void StartFirstAction();
    // True when the library is loaded and both exports are bound.
    bool LoadCrashHandlerLibrary();
    // The system language (any Portuguese as Brazilian Portuguese) with the "vyx"
    // catalogue, else English; records the UI language and "osLocale".
    void InitLocale();

    // ---- Events after start-up -----------------------------------------------------------

    void OnUpdateCheckCompleted(wxThreadEvent& event);
    void OnUpdateScheduleTimer(wxTimerEvent& event);
    // An unasked check waits a random part of the spread window (or, after a failed check, a
    // back-off with jitter) on the one-shot pacing timer, so that machines don't check in step.
    // Each start stores its due time (LoadUnaskedCheckDueMs), so a later start keeps it.
    void StartPacedCheckAfter(long long delayMs);
    void OnPacedCheckTimer(wxTimerEvent& event);
    // The period's timer, from the first action on (started over by each completed check).
    void StartSchedule();
    // The dependency installation a start at login left for its paced check (or the window).
    void StartDeferredDependencies();
    wxTimer* GetPacedCheckTimer() const { return m_pacedCheckTimer; }
    // ID_IPC_SIGNAL_RECEIVED: 1 automatic, 2 manual (extra long).
    void OnRUZMessageReceived(wxCommandEvent& event);
    void OnShowMainWindow(wxCommandEvent& event);
    // ID_EXIT_APPLICATION and ID_EXIT_AND_RESTART.
    void OnExitApplication(wxCommandEvent& event);
    void OnWebSessionEnded(wxCommandEvent& event);
    // Creates <user data>/ipc and watches it for the signal files.
    void StartIpcWatcher();
    void OnIpcFolderChanged(wxFileSystemWatcherEvent& event);
    int OnExit() override;
    // The session ends: stop the work, clean up and end the process with exit code 0.
    // While a dialog runs modally, its loop is ended first and the clean-up follows from
    // the loop below it (the library's clean-up deletes every window, and a dialog shown
    // modally lives on the stack of the code that shows it).
    void OnEndSession(wxCloseEvent& event);

    // ---- Restart markers ---------------------------------------------------------------

    bool CheckIfSystemRestartIsPending();
    void Delete32BitRunOnceKeys();
    void DeleteRunOnceValues();

    // ---- State, for the window's flows and for tests -------------------------------------

    UpdaterWindow* GetWindow() const { return m_window; }
    WEJTaskBarIcon* GetTaskBarIcon() const { return m_taskBarIcon; }
    wxLocale* GetLocale() const { return m_locale; }
    int GetLaunchMode() const { return m_launchMode; }
    const wxString& GetOldVyxVersion() const { return m_oldVyxVersion; }
    wxTimer* GetScheduleTimer() const { return m_scheduleTimer; }
    wxFileSystemWatcher* GetIpcWatcher() const { return m_ipcWatcher; }
    bool IsCrashHandlerBound() const { return m_installCrashHandler && m_uninstallCrashHandler; }

    // <user data>/ipc
    static wxString GetIpcFolder();
    // <user data>/restartFile.txt
    static wxString GetRestartFilePath();
    // Writes the current time (seconds since 1970, UTC, no line break) into the restart
    // answer file; false when it cannot be written.
    static bool WriteRestartAnswerFile();

protected:
    // The steps of OnInit that may end the start (false: end).
    // LaunchMode 1 with StartAtLogin "0".
    bool IsStartAtLoginDisabled() const;
    // Windows older than 10: message box, false.
    bool CheckOperatingSystemVersion();
    // Asks the running manager (its IPC window) to show and raise its window; true when it did.
    bool BringRunningInstanceForward();
    // Takes the lock; another instance: in LaunchMode 0 its window comes forward (a message
    // box when it cannot be reached); false.
    bool TakeSingleInstanceLock();
    // Removes the folders of the configuration folder that are named after ended
    // processes (administrators only).
    void RemoveStaleProcessFolders();
    // Repairs the runtime package when IsVCRuntimeRepairNeeded says so (administrators only).
    void RepairVCRuntimeIfNeeded();
    // Creates m_locale for the language with the catalogue; false when the locale is not
    // usable or the catalogue cannot be added (m_locale is then deleted).
    bool CreateLocale(int language, bool requireCatalogue);
    // The end of start-up: an exit asked for while it ran is posted now, to be the main
    // loop's first piece of work.
    void EndStartup();
    // The exit that waited for a running update check goes on (its report came, or the
    // wait limit passed).
    void ResumeExitAfterUpdateCheck();
    // The end of the session once no dialog runs modally (or the wait for them is over).
    void FinishSessionEnd();
    // The last step of the session's end (never returns; tests replace it): the library's
    // clean-up and the end of the process, or without the clean-up (cleanUp false) when a
    // dialog did not return from its loop in time.
    virtual void EndProcessAtSessionEnd(bool cleanUp);

    UpdaterWindow* m_window = nullptr;
    WEJTaskBarIcon* m_taskBarIcon = nullptr;
    wxLocale* m_locale = nullptr;
    platform::InstanceLock m_singleInstanceLock;
    wxString m_oldVyxVersion;
    wxDynamicLibrary m_crashHandlerLib;
    void (*m_installCrashHandler)() = nullptr;
    void (*m_uninstallCrashHandler)() = nullptr;
    wxTimer* m_scheduleTimer = nullptr;
    wxTimer* m_pacedCheckTimer = nullptr;
    int m_failedChecksInARow = 0;
    bool m_dependenciesWaitForCheck = false;
    int m_launchMode = LAUNCH_NORMAL;
    wxFileSystemWatcher* m_ipcWatcher = nullptr;
    BackgroundWork m_firewallRule;  // renewed beside the start-up
    // From the tray icon's creation to the end of OnInit. Building the window processes
    // events (the web view waits for its page process meanwhile), so a tray command can
    // arrive then; an exit must not destroy the window under the start-up that builds it.
    bool m_starting = false;
    int m_exitAskedDuringStartup = 0;  // the exit command's id, 0 when none
    // The update checker's thread posts to the tray icon and uses process-wide objects
    // until it ends, so the exit lets a running check report first (once, bounded).
    int m_exitAfterUpdateCheck = 0;  // the exit command's id while it waits, else 0
    bool m_exitWaitedForUpdateCheck = false;
    wxTimer* m_updateCheckWaitTimer = nullptr;
    OpenModalDialogs m_modalDialogs;
    // From the end of the session on, no exit of the program's own starts.
    bool m_sessionEnding = false;
    std::chrono::steady_clock::time_point m_sessionEndDeadline;
    wxTimer* m_sessionEndTimer = nullptr;  // looks again whether the dialogs have returned

    wxDECLARE_EVENT_TABLE();
};
