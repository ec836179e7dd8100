#include "App.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

#include <wx/clntdata.h>
#include <wx/cmdline.h>
#include <wx/datetime.h>
#include <wx/dialog.h>
#include <wx/dir.h>
#include <wx/evtloop.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/fswatcher.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/msgout.h>
#include <wx/time.h>
#include <wx/timer.h>
#include <wx/utils.h>
#include <wx/window.h>

#include "AnalyticsConsent.h"
#include "CheckPacing.h"
#include "CurlConfigFile.h"
#include "IPCHelperWindow.h"
#include "LaunchRequest.h"
#include "Logger.h"
#include "ManagerInstall.h"
#include "WEJPackageInstaller.h"
#include "PackageFolders.h"
#include "PreferenceFiles.h"
#include "ProcessRunner.h"
#include "ProgramFolders.h"
#include "QIVWebViewPanel.h"
#include "RUZAnalytics.h"
#include "RegistryAccess.h"
#include "RestartMarkers.h"
#include "SessionEndWatchdog.h"
#include "SystemProbes.h"
#include "UIConstants.h"
#include "UIHelpers.h"
#include "VYXDependencies.h"
#include "VersionCompare.h"
#include "WEJDataReporter.h"
#include "WEJIds.h"
#include "WEJTaskBarIcon.h"
#include "WEJSelfUpdater.h"
#include "WEJUpdateChecker.h"
#include "WEJUpdaterWindow.h"
#include "WindowForeground.h"
#include "WorkerThreads.h"
#include "platform/Clock.h"
#include "platform/Facts.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "platform/Root.h"
#include "platform/WindowMessages.h"

const wchar_t* const kSingleInstanceName = kSingleInstanceLockName;
const wchar_t* const kCrashHandlerLibraryPath = L"\\updater_lib\\Win\\oxbrelkit\\oxbrelhook.dll";
const wchar_t* const kCatalogueFolderPath = L"\\updater_lib\\Common\\Localization\\mo";
const wchar_t* const kCatalogueDomain = L"vyx";
const wchar_t* const kShortScheduleMarkerFile = L"checkforupdates";
const wchar_t* const kRestartAnswerFile = L"restartFile.txt";
const wchar_t* const kIpcFolderName = L"ipc";
const wchar_t* const kIpcAutoSignalFile = L"ipc_ruz_auto.sig";
const wchar_t* const kIpcManualSignalFile = L"ipc_ruz_manual.sig";
const wchar_t* const kRunOnceSubkey = L"Microsoft\\Windows\\CurrentVersion\\RunOnce";
const wchar_t* const kRunOnceUser32 =
    L"HKEY_CURRENT_USER\\SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
const wchar_t* const kRunOnceMachine32 =
    L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\RunOnce";

namespace {

const wchar_t* const kVUNTRebootValue = L"VUNTReboot";
const wchar_t* const kGrudekRebootValue = L"GrudekReboot";
const wchar_t* const kLatestRuntimeVersion = L"14.44";
// How long the first start waits for the window to draw before the check begins.
const int kFirstDrawLimitMs = 1000;

// Command-line table: switches and options, all optional; no help entry.
const wxCmdLineEntryDesc kCommandLine[] = {
    {wxCMD_LINE_SWITCH, "startup", "STARTUP", "Started during system startup.", wxCMD_LINE_VAL_NONE, 0},
    {wxCMD_LINE_SWITCH, "ruz", "RUZ", "Invoked from RUZ.", wxCMD_LINE_VAL_NONE, 0},
    {wxCMD_LINE_SWITCH, "silentcheck", "SILENTCHECK", "Check for updates silently.", wxCMD_LINE_VAL_NONE, 0},
    {wxCMD_LINE_SWITCH, "selfupdate", "SELFUPDATE", "Invoked just after self update.", wxCMD_LINE_VAL_NONE, 0},
    {wxCMD_LINE_OPTION, "oldvyx", "OLDVYX", "Older VYX that invoked self update.", wxCMD_LINE_VAL_STRING, 0},
    {wxCMD_LINE_OPTION, "lang", "LANG", "Locale to launch VYX in.", wxCMD_LINE_VAL_STRING, 0},
    {wxCMD_LINE_OPTION, "productid", "Product ID", "Product ID to identify the application that invoked VYX.",
     wxCMD_LINE_VAL_STRING, 0},
    {wxCMD_LINE_OPTION, "extensionid", "Extension ID", "Extension ID to install/update extension.",
     wxCMD_LINE_VAL_STRING, 0},
    {wxCMD_LINE_NONE, nullptr, nullptr, nullptr, wxCMD_LINE_VAL_NONE, 0},
};

wxString ExecutableRelativePath(const wchar_t* windowsTail)
{
    return GetExecutableFolderPath() + platform::NativePath(windowsTail);
}

wxString UserDataFile(const wxString& name)
{
    return GetUserDataFolder() + wxFILE_SEP_PATH + name;
}

// The schedule's period as the marker file says now: 3 minutes with it, a day without.
int CurrentSchedulePeriodMs()
{
    return wxFileName::FileExists(UserDataFile(kShortScheduleMarkerFile)) ? kShortSchedulePeriodMs
                                                                          : kDailySchedulePeriodMs;
}

// The number at the start of the text (decimal digits after optional blanks); false
// when the text does not begin with one.
bool ReadLeadingNumber(const wxString& text, long long& number)
{
    size_t i = 0;
    while (i < text.length() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    const size_t first = i;
    long long value = 0;
    while (i < text.length() && text[i] >= '0' && text[i] <= '9' && value < 1000000000000000LL)
        value = value * 10 + (text[i++] - '0');
    if (i == first)
        return false;
    number = value;
    return true;
}

// Deletes the value when the key exists and holds it. A failed deletion goes to the GUI
// library's error log; the caller carries on.
void DeleteRunOnceValue(platform::RegKey& key, const wxString& valueName, const wxString& logText)
{
    if (!key.HasValue(valueName))
        return;
    VYX_LOG(Debug) << logText << key.GetName(false);
    if (!key.DeleteValue(valueName))
        wxLogError("Can't delete value '%s' from key '%s'.", valueName, key.GetName(false));
}

// SIGTERM is this platform's end of the Windows session: the application gets the
// library's end-of-session event, once, from the event loop (never in signal context).
void OnSessionEndSignal(int)
{
    static bool sent = false;
    if (sent || !wxTheApp)
        return;
    sent = true;
    wxCloseEvent event(wxEVT_END_SESSION, wxID_ANY);
    event.SetEventObject(wxTheApp);
    event.SetCanVeto(false);
    wxTheApp->SafelyProcessEvent(event);
}

// Tests of the session's end while the window is busy: with ZARNU_TEST_HOLD_UI_MS set, the
// user-interface thread is held that long, without handling events, once the loop runs.
void HoldUserInterfaceForTests()
{
    const char* value = std::getenv("ZARNU_TEST_HOLD_UI_MS");
    const long holdMs = value ? std::strtol(value, nullptr, 10) : 0;
    if (holdMs <= 0)
        return;
    wxTheApp->CallAfter([holdMs] {
        VYX_LOG(Info) << "The user-interface thread is held for a test.";
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(holdMs);
        while (std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
}

}  // namespace

bool IsVCRuntimeRepairNeeded(const wxString& displayVersion, const wxString& msvcpVersion)
{
    const wxArrayString parts = wxSplit(displayVersion, '.', '\0');
    wxString registered;
    if (parts.size() >= 2)
        registered = parts[0] + "." + parts[1];
    else if (parts.size() == 1)
        registered = parts[0];
    // The file-version probe gives a failure text when it cannot read the file: that is
    // no version, and an unreadable msvcp140.dll counts as older.
    wxString present = msvcpVersion;
    present.Trim(true).Trim(false);
    if (present.empty() || !wxIsdigit(present[0]))
        present.clear();
    const int registeredOrder = CompareVersions(registered, kLatestRuntimeVersion, ".");
    const int presentOrder = CompareVersions(present, kLatestRuntimeVersion, ".");
    return registeredOrder >= 0 && presentOrder == -1;
}

bool IsCodebaseUnsupported(const wxString& codebase)
{
    double value = 0;
    return !codebase.empty() && StringToDoubleAnyLocale(codebase, value) && value < 9;
}

int GetIpcSignalValue(const wxString& path)
{
    if (path.EndsWith(kIpcAutoSignalFile))
        return 1;
    if (path.EndsWith(kIpcManualSignalFile))
        return 2;
    return 0;
}

wxBEGIN_EVENT_TABLE(UpdaterApp, wxApp) EVT_TIMER(ID_UPDATE_SCHEDULE_TIMER, UpdaterApp::OnUpdateScheduleTimer)
    EVT_THREAD(ID_UPDATE_CHECK_COMPLETED, UpdaterApp::OnUpdateCheckCompleted)
        EVT_BUTTON(ID_IPC_SIGNAL_RECEIVED, UpdaterApp::OnRUZMessageReceived)
            EVT_MENU(ID_SHOW_MAIN_WINDOW, UpdaterApp::OnShowMainWindow)
                EVT_MENU(ID_EXIT_APPLICATION, UpdaterApp::OnExitApplication)
                    EVT_MENU(ID_EXIT_AND_RESTART, UpdaterApp::OnExitApplication)
                        EVT_BUTTON(ID_WEB_SESSION_ENDED, UpdaterApp::OnWebSessionEnded) wxEND_EVENT_TABLE()

                            UpdaterApp::UpdaterApp()
{
    // The per-process folders of the web view live in <common application data>/<app name>;
    // the name must not depend on how the executable was started.
    SetAppName(kProductName);
    m_modalDialogs.Register();
}

UpdaterApp::~UpdaterApp()
{
    delete m_scheduleTimer;
    delete m_pacedCheckTimer;
    delete m_updateCheckWaitTimer;
    delete m_sessionEndTimer;
    delete m_locale;
    if (m_crashHandlerLib.IsLoaded())
        m_crashHandlerLib.Unload();
}

// ---- Command line -------------------------------------------------------------------------

namespace {

// The GUI library's parser reads before the start of an empty long-option name: "--" and
// then a character no option name begins with ("--=", "--*"). An argument of that form
// (the library's name characters are letters, digits, "-", "_" and "?") is refused as an
// unknown option is, before the parser sees it.
const wxString* NamelessLongOption(const std::vector<wxString>& arguments)
{
    for (size_t i = 1; i < arguments.size(); ++i) {
        const wxString& argument = arguments[i];
        if (argument.length() < 3 || !argument.StartsWith(wxS("--")))
            continue;
        const wxUniChar first = argument[2];
        if (!wxIsalnum(first) && first != '-' && first != '_' && first != '?')
            return &argument;
    }
    return nullptr;
}

}  // namespace

void UpdaterApp::OnInitCmdLine(wxCmdLineParser& parser)
{
    // The long forms "Product ID" and "Extension ID" hold a blank, which the library's
    // debug check rejects (the program runs with assertions off): only their short forms
    // can be typed, and the usage text shows them as they are.
    const wxAssertHandler_t assertHandler = wxSetAssertHandler(nullptr);
    parser.SetDesc(kCommandLine);
    wxSetAssertHandler(assertHandler);
    parser.SetSwitchChars("-");
}

bool UpdaterApp::OnCmdLineParsed(wxCmdLineParser& parser)
{
    m_launchMode = LaunchModeOfParsedCommandLine(parser, m_oldVyxVersion);
    return true;
}

int UpdaterApp::LaunchModeOfParsedCommandLine(wxCmdLineParser& parser, wxString& oldVyxVersion)
{
    oldVyxVersion.clear();
    // The first rule that matches wins; later switches are then not looked at.
    if (parser.Found("ruz")) {
        wxString language;
        if (parser.Found("lang", &language) && !language.empty())
            VYX_LOG(Info) << "Got locale from RUZ:" << language;
        return parser.Found("silentcheck") ? LAUNCH_BY_RUZ_SILENT : LAUNCH_BY_RUZ;
    }
    if (parser.Found("startup"))
        return LAUNCH_AT_LOGIN;
    if (parser.Found("selfupdate")) {
        parser.Found("oldvyx", &oldVyxVersion);
        return LAUNCH_AFTER_SELF_UPDATE;
    }
    wxString id;
    if (parser.Found("productid", &id)) {
        LaunchRequest::Set(id, LaunchRequest::KIND_PRODUCT);
        return LAUNCH_FOR_ID;
    }
    if (parser.Found("extensionid", &id)) {
        LaunchRequest::Set(id, LaunchRequest::KIND_EXTENSION);
        return LAUNCH_FOR_ID;
    }
    return LAUNCH_NORMAL;
}

int UpdaterApp::LaunchModeForArguments(const std::vector<wxString>& arguments, wxString& oldVyxVersion)
{
    oldVyxVersion.clear();
    std::vector<wxString> kept(arguments);
    if (kept.empty())
        kept.push_back(wxS("Zarnu Software Manager.exe"));
    std::vector<wxChar*> argv;
    for (wxString& argument : kept)
        argv.push_back(const_cast<wxChar*>(argument.wc_str()));
    argv.push_back(nullptr);
    if (NamelessLongOption(kept))
        return -1;
    wxCmdLineParser parser(static_cast<int>(kept.size()), argv.data());
    const wxAssertHandler_t assertHandler = wxSetAssertHandler(nullptr);
    parser.SetDesc(kCommandLine);
    wxSetAssertHandler(assertHandler);
    parser.SetSwitchChars("-");
    wxLogNull quiet;  // the usage text of a line that does not parse
    if (parser.Parse(false) != 0)
        return -1;
    return LaunchModeOfParsedCommandLine(parser, oldVyxVersion);
}

// ---- Start-up -----------------------------------------------------------------------------

bool UpdaterApp::OnInit()
{
    // Parses the command line; an error shows the library's usage text and ends the start.
    const wxArrayString& given = argv.GetArguments();
    const std::vector<wxString> arguments(given.begin(), given.end());  // outlives the refused one's pointer
    if (const wxString* refused = NamelessLongOption(arguments)) {
        if (wxMessageOutput* output = wxMessageOutput::Get())
            output->Printf(wxS("Unknown long option '%s'\n"), *refused);
        wxCmdLineParser parser;
        OnInitCmdLine(parser);
        return OnCmdLineError(parser);
    }
    if (!wxApp::OnInit())
        return false;
    // Before the first registry read: a damaged hive is said in our log and to the user.
    WatchForDamagedRegistry();

    if (LoadCrashHandlerLibrary())
        m_installCrashHandler();
    InitLocale();

    if (IsStartAtLoginDisabled())
        return false;
    if (!CheckOperatingSystemVersion())
        return false;
    // Nothing up to the window needs the rule: the firewall tool runs once the first window
    // is up (child processes started beside the building of the window slow it down). The
    // system probes of the usage reporter wait for the same moment.
    BackgroundWork::HoldStartupWork();
    m_firewallRule.StartAfterStartupHold(AddFirewallRule);
    if (!TakeSingleInstanceLock())
        return false;
    RemoveStaleProcessFolders();
    RemoveStaleCurlConfigFiles();

    // The relative tool paths of the whole program ("updater_lib\Win") depend on this.
    wxSetWorkingDirectory(GetExecutableFolderPath());
    wxInitAllImageHandlers();
    VYX_LOG(Info) << "LAUNCHED: " << kProductName << "::" << kProductVersion;
    initRUZAnalytics(m_locale->GetCanonicalName());

    m_starting = true;
    m_taskBarIcon = new WEJTaskBarIcon();
    InitAppWindow();
    StartIpcWatcher();

    Bind(wxEVT_END_SESSION, &UpdaterApp::OnEndSession, this);
    SetSignalHandler(SIGTERM, OnSessionEndSignal);
    InstallSessionEndWatchdog();
    HoldUserInterfaceForTests();
    // Without a shown window (or when it did not draw) the held work starts here.
    BackgroundWork::ReleaseStartupWork();
    EndStartup();
    return true;
}

void UpdaterApp::EndStartup()
{
    m_starting = false;
    if (m_exitAskedDuringStartup != 0) {
        wxQueueEvent(this, new wxCommandEvent(wxEVT_MENU, m_exitAskedDuringStartup));
        m_exitAskedDuringStartup = 0;
    }
}

bool UpdaterApp::LoadCrashHandlerLibrary()
{
    m_installCrashHandler = nullptr;
    m_uninstallCrashHandler = nullptr;
    const wxString path = ExecutableRelativePath(kCrashHandlerLibraryPath);
    if (!wxFileName::FileExists(path))
        return false;
    {
        wxLogNull noLog;  // the program runs without it, silently
        if (!m_crashHandlerLib.Load(path))
            return false;
    }
    wxLogNull noLog;
    auto install = reinterpret_cast<void (*)()>(m_crashHandlerLib.GetSymbol("InstallOxbrel"));
    auto uninstall = reinterpret_cast<void (*)()>(m_crashHandlerLib.GetSymbol("UninstallOxbrel"));
    if (!install || !uninstall) {
        m_crashHandlerLib.Unload();
        return false;
    }
    m_installCrashHandler = install;
    m_uninstallCrashHandler = uninstall;
    return true;
}

bool UpdaterApp::CreateLocale(int language, bool requireCatalogue)
{
    wxLogNull noLog;  // a locale the system lacks must not open a message box
    auto* locale = new wxLocale();
    const bool initialised = locale->Init(language, wxLOCALE_LOAD_DEFAULT);
    wxLocale::AddCatalogLookupPathPrefix(ExecutableRelativePath(kCatalogueFolderPath));
    const bool catalogue = locale->AddCatalog(kCatalogueDomain);
    if (requireCatalogue && (!initialised || !locale->IsOk() || !catalogue)) {
        delete locale;
        return false;
    }
    m_locale = locale;
    return true;
}

void UpdaterApp::InitLocale()
{
    int language = GetSystemLanguageId();
    const wxLanguageInfo* info = language == wxLANGUAGE_UNKNOWN ? nullptr : wxLocale::GetLanguageInfo(language);
    if (info && info->CanonicalName.StartsWith("pt"))
        language = wxLANGUAGE_PORTUGUESE_BRAZILIAN;

    delete m_locale;
    m_locale = nullptr;
    bool created = false;
    if (language != wxLANGUAGE_UNKNOWN && wxLocale::IsAvailable(language))
        created = CreateLocale(language, true);
    if (!created)
        CreateLocale(wxLANGUAGE_ENGLISH, false);

    SetUILanguageFromSystemLanguage(language);
    wxString name = m_locale ? m_locale->GetCanonicalName() : wxString();
    if (name.empty())
        name = "en_US";
    DataReporter::SetStaticData("osLocale", name);
}

bool UpdaterApp::IsStartAtLoginDisabled() const
{
    return m_launchMode == LAUNCH_AT_LOGIN && GetUpdatePreference("StartAtLogin") == "0";
}

bool UpdaterApp::CheckOperatingSystemVersion()
{
    if (platform::GetWindowsVersion().major >= 10)
        return true;
    wxString text = _("Zarnu Software Manager is not supported on this computer. A computer with %s or later operating "
                      "system is required.");
    text.Replace("%s", "Windows 10");
    ShowMessageBoxModal(text, _("Error"), wxOK | wxICON_ERROR, nullptr);
    return false;
}

bool UpdaterApp::BringRunningInstanceForward()
{
    // "0:LaunchVYX": no product to focus; the running manager shows and raises its window.
    const std::string record = BuildIpcRecord(IpcWindowIds.at(wxS("VYX IPC Window")), wxS("0:LaunchVYX"));
    const bool handled =
        platform::SendCopyData(kVyxIpcWindowTitle, 0, record.data(), record.size()) == platform::SendStatus::Handled;
    VYX_LOG(Info) << "Another instance runs; "
                  << (handled ? "its window was brought forward" : "it could not be reached");
    return handled;
}

bool UpdaterApp::TakeSingleInstanceLock()
{
    const wxString folder = GetSingleInstanceLockFolder();
    // Only a running process holds the lock: an instance that was killed or crashed, also
    // one its parent has not reaped yet, never keeps a new one from starting.
    const platform::InstanceLock::Result taken = m_singleInstanceLock.Take(folder, kSingleInstanceName);
    if (taken == platform::InstanceLock::Result::Taken)
        return true;
    if (taken == platform::InstanceLock::Result::HeldByAnother)
        VYX_LOG(Info) << "Another instance runs (process " << m_singleInstanceLock.HolderPid() << "); this one ends.";
    else
        VYX_LOG(Error) << "The single-instance lock cannot be taken: " << m_singleInstanceLock.Path()
                       << "; this instance ends.";
    // This process ends here: the firewall rule is renewed all the same.
    BackgroundWork::ReleaseStartupWork();
    // A second start by the user brings the running manager's window forward, as its IPC
    // window does for the job-management client; the message is left for a manager that
    // cannot be reached.
    if (m_launchMode == LAUNCH_NORMAL && !BringRunningInstanceForward())
        ShowMessageBoxModal(
            _("An instance of this application is already running. Please launch it from the system tray."),
            kProductName, wxOK | wxCENTRE, nullptr);
    delete m_locale;
    m_locale = nullptr;
    return false;
}

void UpdaterApp::RemoveStaleProcessFolders()
{
    // The web view keeps one data folder per process id in the configuration folder.
    const wxString folder = QIVWebViewPanel::GetWebViewDataFolderRoot();
    if (folder.empty() || GetAppName().empty() || !wxFileName::DirExists(folder))
        return;
    std::vector<wxString> names;
    {
        wxLogNull noLog;
        wxDir dir;
        if (!dir.Open(folder))
            return;
        wxString name;
        for (bool more = dir.GetFirst(&name, wxEmptyString, wxDIR_DIRS); more; more = dir.GetNext(&name))
            names.push_back(name);
    }
    for (const wxString& name : names) {
        long long pid = 0;
        ReadLeadingNumber(name, pid);  // a name without digits reads as 0
        const bool running = pid > 0 && pid <= 0x7fffffff && platform::IsProcessRunning(static_cast<int>(pid));
        if (!running && IsUserAdmin())
            JivRemoveDir(folder + wxFILE_SEP_PATH + name);
    }
}

void UpdaterApp::InitAppWindow()
{
    DataReporter::InitDataReporter();
    m_window = new UpdaterWindow(m_taskBarIcon);
    m_window->SetLaunchMode(m_launchMode);
    // A manager update that an earlier run handed to the helper and that did not happen.
    const SelfUpdater::AttemptEnd attempt = SelfUpdater::TakeAttempt(m_launchMode == LAUNCH_AFTER_SELF_UPDATE);
    if (!attempt.handOverCutFrom.empty()) {
        // The helper was cut after the swap: this start is the new version's first.
        m_launchMode = LAUNCH_AFTER_SELF_UPDATE;
        m_oldVyxVersion = attempt.handOverCutFrom;
        m_window->SetLaunchMode(m_launchMode);
    }
    const wxString& failedUpdate = attempt.failedVersion;
    if (!failedUpdate.empty())
        m_window->NoteFailedSelfUpdate(failedUpdate,
                                       m_launchMode != LAUNCH_AT_LOGIN && m_launchMode != LAUNCH_BY_RUZ_SILENT);
    m_window->ReplayQueuedOperationsAfterCheck();

    if (IsCodebaseUnsupported(DataReporter::GetStaticData("zarnuCodebase"))) {
        m_window->ShowErrorAndExit(
            _("The Zarnu workflow applications package is not supported on this computer. A Zarnu "
              "server with System 10 codebase or later is required."));
        return;
    }

    if (IsUserAdmin())
        RepairVCRuntimeIfNeeded();

    Delete32BitRunOnceKeys();
    if (CheckIfSystemRestartIsPending()) {
        // Only the prompt: no dependency installation, no first action, no check.
        m_window->ShowAndRaise();
        const wxString title = _("Restart required");
        const wxString text = _("You must restart your computer in order to continue.");
        m_window->ShowWarningMessageWindow(title, text, _("Restart Now"), wxEmptyString);
        // Told by a notification as well: the warning waits beside the window and takes
        // no key until the user goes to it.
        m_window->ShowTrayNotification(title, text);
        return;
    }

    CleanupOldExtractFolders();
    SetTopWindow(m_window);
    // At login the dependency queries wait for the paced check, as the check does.
    if (m_launchMode == LAUNCH_AT_LOGIN)
        m_dependenciesWaitForCheck = true;
    else
        VYXDependenciesImpl::Install();
    StartFirstAction();
}

void UpdaterApp::RepairVCRuntimeIfNeeded()
{
    const VCRedistInfo info = GetVCRedistInfo();
    if (info.displayName.empty() || !wxFileName::FileExists(platform::NativePath(info.bundleCachePath)))
        return;
    const wxString msvcp = GetFileVersionofMSVCP140();
    VYX_LOG(Debug) << "DisplayVersion of VC RunTime: " << info.displayVersion;
    if (!IsVCRuntimeRepairNeeded(info.displayVersion, msvcp))
        return;
    VYX_LOG(Debug) << "VC Runtime bundle cache path: " << info.bundleCachePath;
    const int exitCode = ExecuteWinCommandAndGetExitCode("\"" + info.bundleCachePath + "\" /repair /quiet /norestart");
    VYX_LOG(Info) << "VC Redist Repair Command executed with response: " << exitCode;
    DataReporter::SendVCRepairDataToServer(info.displayName, exitCode);
}

void UpdaterApp::StartFirstAction()
{
    bool automatic = false;
    switch (m_launchMode) {
    case LAUNCH_AT_LOGIN:
    case LAUNCH_BY_RUZ_SILENT:
        m_window->Show(false);
        automatic = true;
        break;
    case LAUNCH_AFTER_SELF_UPDATE:
        // The continuation decides on its own check.
        m_window->ContinueAfterSelfUpdate(m_oldVyxVersion);
        return;
    default:
        m_window->ShowAndRaise();
        // The window is on the screen before the check switches the web views on.
        DrawShownWindowNow(m_window, kFirstDrawLimitMs);
        BackgroundWork::ReleaseStartupWork();
        break;
    }
    if (m_launchMode == LAUNCH_NORMAL && IsInstalledVersionOlderThan4()) {
        m_window->ShowManagerUpgradeNotice();
        return;
    }
    StartSchedule();
    if (m_launchMode == LAUNCH_AT_LOGIN) {
        // Nobody asked for this one: the machines of a morning don't all check at login. The
        // due time a session that ended too early kept is kept, or comes at once when passed.
        StartPacedCheckAfter(StartCheckDelayMs(wxGetUTCTimeMillis().GetValue(), LoadUnaskedCheckDueMs(),
                                               CheckSpreadWindowMs(kDailySchedulePeriodMs)));
        return;
    }
    m_window->CheckIfUpdatesAvailable(automatic, true);
}

// ---- Update schedule --------------------------------------------------------------------------

void UpdaterApp::StartSchedule()
{
    if (!m_scheduleTimer)
        m_scheduleTimer = new wxTimer(this, ID_UPDATE_SCHEDULE_TIMER);
    m_scheduleTimer->Start(CurrentSchedulePeriodMs(), wxTIMER_CONTINUOUS);
}

void UpdaterApp::OnUpdateCheckCompleted(wxThreadEvent& event)
{
    // A running timer starts over: the next scheduled check is one full period after
    // the last completed one, whatever started it.
    StartSchedule();
    const int period = CurrentSchedulePeriodMs();
    // A failed check is tried again well before the next period, after a back-off with
    // jitter that grows with each failure and honours the service's Retry-After.
    if (event.GetExtraLong() == kUpdateCheckFailed) {
        ++m_failedChecksInARow;
        StartPacedCheckAfter(
            BackoffDelayMs(ScheduledCheckBackoff(period), m_failedChecksInARow, TakeServiceRetryAfter()));
    } else {
        m_failedChecksInARow = 0;
        TakeServiceRetryAfter();
        StoreUnaskedCheckDueMs(0);  // nothing is due until the next start or the period's tick
        if (m_pacedCheckTimer)
            m_pacedCheckTimer->Stop();  // a check has just been made
    }
    if (m_window)
        m_window->OnUpdateCheckCompleted(static_cast<int>(event.GetExtraLong()), TakeUpdateCheckResult(event));
    ResumeExitAfterUpdateCheck();
}

void UpdaterApp::ResumeExitAfterUpdateCheck()
{
    if (m_exitAfterUpdateCheck == 0)
        return;
    if (m_updateCheckWaitTimer)
        m_updateCheckWaitTimer->Stop();
    m_exitWaitedForUpdateCheck = true;
    wxQueueEvent(this, new wxCommandEvent(wxEVT_MENU, m_exitAfterUpdateCheck));
    m_exitAfterUpdateCheck = 0;
}

void UpdaterApp::OnUpdateScheduleTimer(wxTimerEvent& /*event*/)
{
    StartPacedCheckAfter(SpreadDelayMs(CheckSpreadWindowMs(CurrentSchedulePeriodMs())));
}

void UpdaterApp::StartPacedCheckAfter(long long delayMs)
{
    if (!m_pacedCheckTimer) {
        m_pacedCheckTimer = new wxTimer(this, wxWindow::NewControlId());
        Bind(wxEVT_TIMER, &UpdaterApp::OnPacedCheckTimer, this, m_pacedCheckTimer->GetId());
    }
    VYX_LOG(Info) << "The next update check nobody asked for starts in " << delayMs / 1000 << " s.";
    StoreUnaskedCheckDueMs(wxGetUTCTimeMillis().GetValue() + delayMs);
    m_pacedCheckTimer->StartOnce(static_cast<int>(std::clamp(delayMs, 1LL, static_cast<long long>(INT_MAX))));
}

void UpdaterApp::OnPacedCheckTimer(wxTimerEvent& /*event*/)
{
    if (!m_window)
        return;
    StartDeferredDependencies();
    if (m_window->IsIdle()) {
        VYX_LOG(Info) << "Update interval reached. Will check for updates.";
        m_window->CheckIfUpdatesAvailable(true, true);
    } else {
        VYX_LOG(Info) << "Update interval reached. Will skip update check since updater is not in idle state.";
        // Not lost: asked again once the work in hand has had a few minutes.
        StartPacedCheckAfter(BackoffDelayMs(ScheduledCheckBackoff(CurrentSchedulePeriodMs()), 1, -1));
    }
}

void UpdaterApp::StartDeferredDependencies()
{
    if (!m_dependenciesWaitForCheck)
        return;
    m_dependenciesWaitForCheck = false;
    VYXDependenciesImpl::Install();
}

// ---- Signal files of the job-management client ------------------------------------------------

wxString UpdaterApp::GetIpcFolder()
{
    return GetUserDataFolder() + wxFILE_SEP_PATH + kIpcFolderName;
}

void UpdaterApp::StartIpcWatcher()
{
    const wxString folder = GetIpcFolder();
    if (!wxFileName::DirExists(folder)) {
        wxLogNull noLog;
        platform::MakeFolders(folder);
    }
    // This platform's watcher hangs on the running event loop, which start-up precedes:
    // the watch then begins as the loop's first piece of work.
    if (!wxEventLoopBase::GetActive()) {
        CallAfter([this] {
            if (wxEventLoopBase::GetActive())
                StartIpcWatcher();
        });
        return;
    }
    delete m_ipcWatcher;
    m_ipcWatcher = new wxFileSystemWatcher();
    m_ipcWatcher->SetOwner(this);
    Bind(wxEVT_FSWATCHER, &UpdaterApp::OnIpcFolderChanged, this);
    wxLogNull noLog;  // a folder that cannot be watched leaves only the IPC window
    m_ipcWatcher->Add(wxFileName::DirName(folder), wxFSW_EVENT_ALL);
}

void UpdaterApp::OnIpcFolderChanged(wxFileSystemWatcherEvent& event)
{
    if (event.GetChangeType() != wxFSW_EVENT_CREATE)
        return;
    const int value = GetIpcSignalValue(event.GetPath().GetFullPath());
    if (value == 0)
        return;
    auto* signal = new wxCommandEvent(wxEVT_BUTTON, ID_IPC_SIGNAL_RECEIVED);
    signal->SetExtraLong(value);
    // Through the tray icon, as every event meant for the application.
    wxEvtHandler* target = m_taskBarIcon ? static_cast<wxEvtHandler*>(m_taskBarIcon) : this;
    wxQueueEvent(target, signal);
}

void UpdaterApp::OnRUZMessageReceived(wxCommandEvent& event)
{
    const long value = event.GetExtraLong();
    if (m_window && (value == 1 || value == 2)) {
        const bool idle = m_window->IsIdle();
        if (value == 1) {
            VYX_LOG(Info) << (idle ? "RUZ IPC message:AutoCheck: VYX will check for updates."
                                   : "RUZ IPC message:AutoCheck: VYX busy.");
        } else {
            VYX_LOG(Info) << (idle ? "RUZ IPC message:ManualCheck: VYX will check for updates."
                                   : "RUZ IPC message:ManualCheck: VYX is busy.");
        }
        if (idle)
            m_window->CheckIfUpdatesAvailable(false, true);
        if (value == 2) {
            m_window->ShowAndRaise();
            m_window->Restore();
            ForceWindowToForeground(m_window);
        }
    }
    // Both files go, whichever one came; a file that cannot be deleted stays silently.
    wxLogNull noLog;
    const wxString folder = GetIpcFolder() + wxFILE_SEP_PATH;
    for (const wchar_t* name : {kIpcAutoSignalFile, kIpcManualSignalFile}) {
        if (wxFileName::FileExists(folder + name))
            wxRemoveFile(folder + name);
    }
}

// ---- Commands -----------------------------------------------------------------------------------

void UpdaterApp::OnShowMainWindow(wxCommandEvent& /*event*/)
{
    StartDeferredDependencies();
    if (m_window)
        m_window->ShowAndRaise();
}

void UpdaterApp::OnWebSessionEnded(wxCommandEvent& event)
{
    // The event does not own the address the panel attached: it goes with the event.
    std::unique_ptr<wxClientData> address(event.GetClientObject());
    if (m_window)
        m_window->OnQIVWebViewSessionEnd(event);
    event.SetClientObject(nullptr);
}

void UpdaterApp::OnExitApplication(wxCommandEvent& event)
{
    // A dialog closed by the end of the session may ask for the exit: the session's end
    // finishes the program instead.
    if (m_sessionEnding)
        return;
    if (m_starting) {
        VYX_LOG(Info) << "Exit requested during start-up; it follows once the start-up has finished.";
        m_exitAskedDuringStartup = event.GetId();
        return;
    }
    // Set only for the exit command posted again after waiting for an update check.
    const bool waitedForUpdateCheck = m_exitWaitedForUpdateCheck;
    m_exitWaitedForUpdateCheck = false;
    if (m_window && m_window->IsBusy()) {
        m_window->ShowAndRaise();
        const int answer =
            ShowMessageBoxModal(_("Download is in progress. Do you want to quit?"), _("Confirm"), wxYES_NO, nullptr);
        if (answer != wxYES)
            return;
        if (m_taskBarIcon)
            m_taskBarIcon->DisableMenu();
        VYX_LOG(Info) << "Pausing downloads...";
        m_window->PauseAllDownloads();
        m_window->Show(false);
        // The window's exit-wait timer posts the exit command again.
        VYX_LOG(Info) << "Waiting for download threads to return...";
        return;
    }

    if (m_window && !waitedForUpdateCheck && m_window->IsUpdateCheckRunning()) {
        m_exitAfterUpdateCheck = event.GetId();
        if (m_taskBarIcon)
            m_taskBarIcon->DisableMenu();
        m_window->Show(false);
        VYX_LOG(Info) << "Waiting for the update check to return...";
        if (!m_updateCheckWaitTimer) {
            m_updateCheckWaitTimer = new wxTimer(this, wxWindow::NewControlId());
            Bind(
                wxEVT_TIMER, [this](wxTimerEvent&) { ResumeExitAfterUpdateCheck(); }, m_updateCheckWaitTimer->GetId());
        }
        m_updateCheckWaitTimer->StartOnce(kUpdateCheckWaitLimitMs);
        return;
    }

    if (PackageInstaller::IsInstallationInProgress()) {
        if (m_window)
            m_window->ShowAndRaise();
        const int answer = ShowMessageBoxModal(_("An installation is in progress. Do you want to stop it and quit?"),
                                               _("Confirm"), wxYES_NO, nullptr);
        if (answer != wxYES)
            return;
        // The program the installation runs is ended and no further operation starts; the
        // installer thread then comes to its end, for which the exit waits a bounded time.
        VYX_LOG(Info) << "Stopping the installation to exit...";
        PackageInstaller::StopInstallation();
        if (!WaitForRunningWorkers(kInstallationStopWaitMs))
            VYX_LOG(Info) << "The installation did not end in time; it ends with the process.";
    }

    if (DataReporter::IsReportingInProgress()) {
        for (int round = 0; round < kReportWaitRounds; ++round) {
            if (!DataReporter::IsReportingInProgress())
                break;
            VYX_LOG(Info) << "Waiting for reporting threads to return...";
            wxMilliSleep(1000);
        }
    }

    delete m_scheduleTimer;
    m_scheduleTimer = nullptr;
    delete m_pacedCheckTimer;
    m_pacedCheckTimer = nullptr;
    if (m_window) {
        // Deleted by the library when the loop is next idle; nothing may reach it meanwhile.
        m_window->Destroy();
        m_window = nullptr;
    }
    if (m_taskBarIcon)
        m_taskBarIcon->RemoveIcon();
    if (event.GetId() == ID_EXIT_AND_RESTART)
        RebootSystem();
    ExitMainLoop();
}

// ---- Exit ---------------------------------------------------------------------------------------

int UpdaterApp::OnExit()
{
    VYX_LOG(Debug) << "Zarnu Software Manager is exiting";
    if (m_taskBarIcon) {
        m_taskBarIcon->RemoveIcon();
        delete m_taskBarIcon;
        m_taskBarIcon = nullptr;
    }
    delete m_locale;
    m_locale = nullptr;
    delete m_ipcWatcher;
    m_ipcWatcher = nullptr;
    m_firewallRule.Wait();
    DataReporter::WaitForSystemProbes();
    if (m_crashHandlerLib.IsLoaded() && m_uninstallCrashHandler)
        m_uninstallCrashHandler();
    RUZAnalytics::UnInitialize();
    VYX_LOG(Debug) << "Zarnu Software Manager is exited";
    // The library is torn down next, which a worker thread that still runs would not
    // survive: it gets a last moment, then the process ends without the tear-down. The main
    // loop only ever ends with 0.
    EndNowUnlessWorkersHaveEnded(0);
    return wxApp::OnExit();
}

void UpdaterApp::OnEndSession(wxCloseEvent& /*event*/)
{
    NoteSessionEndBegun();
    VYX_LOG(Debug) << "Zarnu Software Manager session ends, cleanup now";  // written when the statement ends
    m_sessionEnding = true;
    // A download's curl or a running installer would go on writing after we are gone. The
    // download and installer threads are told first, so that they start nothing more.
    if (m_window)
        m_window->PauseAllDownloads();
    PackageInstaller::StopInstallation();
    platform::EndStartedProcesses(kChildEndGraceMs);
    m_firewallRule.Wait();
    DataReporter::WaitForSystemProbes();
    // Report threads log until they end; their curl has just been ended too.
    for (int waited = 0; DataReporter::IsReportingInProgress() && waited < kReportWaitAtSessionEndMs; waited += 20)
        wxMilliSleep(20);
    // With their children gone, the update check, downloads and installs come to their end.
    EndNowUnlessWorkersHaveEnded(0);
    m_sessionEndDeadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kModalDialogsWaitAtSessionEndMs);
    FinishSessionEnd();
}

void UpdaterApp::FinishSessionEnd()
{
    // The library's clean-up deletes every top-level window. A dialog shown modally is
    // mostly an object on the stack of the code that shows it, under the loop this runs
    // in: deleted there, it freed memory that was never allocated and the process aborted
    // instead of ending. So the dialogs' loops end first, and the clean-up runs once the
    // code that showed them has returned to the loop below.
    if (m_modalDialogs.EndInnermost()) {
        if (std::chrono::steady_clock::now() < m_sessionEndDeadline) {
            // A timer, not a deferred call: deferred calls queued from one run in the same
            // pass, and the loop would never get back to see that it should end.
            if (!m_sessionEndTimer) {
                m_sessionEndTimer = new wxTimer();
                m_sessionEndTimer->Bind(wxEVT_TIMER, [this](wxTimerEvent&) { FinishSessionEnd(); });
            }
            m_sessionEndTimer->StartOnce(kModalDialogsPollMs);
            return;
        }
        VYX_LOG(Info) << "A dialog is still open at the end of the session; the process ends without the clean-up.";
        EndProcessAtSessionEnd(false);
        return;
    }
    EndProcessAtSessionEnd(true);
}

void UpdaterApp::EndProcessAtSessionEnd(bool cleanUp)
{
    if (!cleanUp) {
        std::fflush(nullptr);
        std::_Exit(0);
    }
    // Windows tears down the native windows of a session that ends, so the first top-level
    // window (when it is not ours) would be detached from its handle first. Here no native
    // window is taken away under us: the library's clean-up below destroys them all.
    wxEntryCleanup();
    ExitWithoutOutlivingThreads(0);
}

// ---- Dialogs running modally --------------------------------------------------------------------

int OpenModalDialogs::Enter(wxDialog* dialog)
{
    m_dialogs.push_back(dialog);
    return wxID_NONE;
}

void OpenModalDialogs::Exit(wxDialog* dialog)
{
    const auto found = std::find(m_dialogs.rbegin(), m_dialogs.rend(), dialog);
    if (found != m_dialogs.rend())
        m_dialogs.erase(std::next(found).base());
}

bool OpenModalDialogs::EndInnermost()
{
    // The toolkit ends the innermost loop whichever dialog is asked: ending an outer one
    // first would end the inner one's loop in its place and leave the outer one running.
    for (auto it = m_dialogs.rbegin(); it != m_dialogs.rend(); ++it) {
        wxDialog* dialog = *it;
        if (!wxTopLevelWindows.Find(dialog))
            continue;
        if (dialog->IsModal())
            dialog->EndModal(wxID_CANCEL);
        return true;
    }
    return false;
}

// ---- Restart markers ----------------------------------------------------------------------------

wxString UpdaterApp::GetRestartFilePath()
{
    return UserDataFile(kRestartAnswerFile);
}

bool UpdaterApp::WriteRestartAnswerFile()
{
    const wxDateTime now = platform::Now();
    const wxString text = wxString::Format("%lld", static_cast<long long>(now.GetTicks()));
    const std::string bytes = text.ToStdString();
    return platform::AtomicWriteFile(GetRestartFilePath(), bytes);
}

bool UpdaterApp::CheckIfSystemRestartIsPending()
{
    if (m_launchMode == LAUNCH_AT_LOGIN)
        return false;
    return IsSystemRestartPending();
}

void UpdaterApp::Delete32BitRunOnceKeys()
{
    if (m_launchMode == LAUNCH_AFTER_SELF_UPDATE) {
        VYX_LOG(Debug) << "VYX is self updated. Delete 32 bit RunOnce keys if exist";
        DeleteRunOnceValues();
        return;
    }
    const wxString file = GetRestartFilePath();
    if (!wxFileName::FileExists(file))
        return;

    wxDateTime boot;
    const wxString bootText = GetSystemRebootTime();
    wxString::const_iterator end;
    if (!boot.ParseFormat(bootText, "%Y%m%d%H%M%S", &end) || end != bootText.end())
        boot = wxDateTime();

    // The answer's moment is the number the file begins with. A file without one (cut
    // short when it was written) still marks an answer: its modification time stands in.
    long long click = -1;
    std::string bytes;
    if (!platform::ReadWholeFile(file, bytes) || !ReadLeadingNumber(wxString::FromUTF8(bytes), click)) {
        const wxDateTime modified = wxFileName(file).GetModificationTime();
        click = modified.IsValid() ? static_cast<long long>(modified.GetTicks()) : -1;
    }

    const long long bootSeconds = boot.IsValid() ? static_cast<long long>(boot.GetTicks()) : -1;
    VYX_LOG(Debug) << "System Reboot time: " << bootSeconds;
    VYX_LOG(Debug) << "restart button click time: " << click;
    if (boot.IsValid() && click >= 0 && click < bootSeconds) {
        VYX_LOG(Debug)
            << "VYX was expected to reboot. Since the system is rebooted, Delete 32 bit RunOnce keys if exist";
        DeleteRunOnceValues();
        wxLogNull noLog;
        wxRemoveFile(file);
    }
}

void UpdaterApp::DeleteRunOnceValues()
{
    platform::RegKey user(kRunOnceUser32);
    if (user.Exists())
        DeleteRunOnceValue(user, kVUNTRebootValue, "VUNTReboot key exists at ");
    platform::RegKey machine(kRunOnceMachine32);
    if (machine.Exists()) {
        DeleteRunOnceValue(machine, kVUNTRebootValue, "VUNTReboot key exists at ");
        DeleteRunOnceValue(machine, kGrudekRebootValue, "GrudekReboot key exists at ");
    }
}
