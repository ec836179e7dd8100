#pragma once
// The main program's only top-level window: the tab bar with the workflow-applications
// page (also the extensions view), the account page and the preferences page. The apps
// page carries a header with the "Check for updates" button, a busy row and a scrolled
// list in three sections (Updates, Installed, Explore) of product rows.
//
// Created once, hidden, by the application object, which then sets the launch mode and
// decides whether to show it; closing only hides it. The flows that run in the window
// (update check, licence view, message panels, downloads, installation queue,
// self-update, upgrade notices, cloud session) are split over several source files;
// they all share the members declared here.
//
//   auto* window = new UpdaterWindow(taskBarIcon);
//   window->SetLaunchMode(LAUNCH_NORMAL);
//   window->ShowAndRaise();
//
// The window also listens on the hidden IPC window "VYX IPC Window": a LaunchVYX or
// LaunchVYXExtension record sets the LaunchRequest, raises the window and starts a check.
//
// User-interface thread only; worker threads reach it by posting events with the ids of
// WEJIds.h.
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include <wx/frame.h>
#include <wx/string.h>
#include <wx/thread.h>
#include <wx/weakref.h>

#include "CheckSession.h"
#include "InstallNotice.h"
#include "IPCHelperWindow.h"
#include "LicenseConsent.h"
#include "PackageOperations.h"
#include "Product.h"
#include "QIVUtility.h"
#include "RowFocus.h"

class JIVCustomButton;
class JIVListRowPanel;
class ProductRow;
class NonAdminWarningPanel;
class PreferencesPanel;
class QIVWebViewPanel;
class TabPanel;
class UpdatesFileWriter;
class UserPanel;
class WarningMessageDialog;
class WEJTaskBarIcon;
class wxAnimationCtrl;
class wxBitmapButton;
class wxBoxSizer;
class wxCheckBox;
class wxIconizeEvent;
class wxMoveEvent;
class wxScrolledWindow;
class wxSizer;
class wxStaticText;
class wxTextCtrl;
class wxTextUrlEvent;
class wxThreadEvent;
class wxTimer;
class wxTimerEvent;

// Extension product id -> names of the print-server models that support it.
using ExtensionModels = std::map<wxString, std::set<wxString>>;

// The label of the button that runs a failed update check again.
wxString TryAgainLabel();

class UpdaterWindow : public wxFrame, public INotificationEventHandler, private OperationObserver {
public:
    // The handler that a message-panel button runs.
    using MessagePanelCallback = void (UpdaterWindow::*)(wxCommandEvent&);

    // Builds the whole window, hidden, centred on the screen. The tray icon is not owned;
    // it is also the event target of every update check.
    explicit UpdaterWindow(WEJTaskBarIcon* taskBarIcon);
    ~UpdaterWindow() override;

    // ---- Frame and layout ---------------------------------------------------------------

    // Shows or hides the frame, and with it the attached warning dialog; when showing and
    // a warning waits for the window, shows that warning now.
    bool Show(bool show = true) override;
    // Restores a minimised window, then focuses, raises and shows it.
    void ShowAndRaise();
    // Keeps the frame inside the screen's work area (the screen less the panels and the
    // tray): made smaller where the area is smaller, the pages scrolling or shrinking their
    // texts; moved into the area when it lies partly outside. A frame that fits stays as it
    // is.
    void FitToWorkArea(const wxRect& workArea);
    void OnFrameSize(wxSizeEvent& event);
    // The work area of the screen that shows the frame (the first screen before it is shown).
    wxRect GetWorkArea() const;
    void SetLaunchMode(int mode) { m_launchMode = mode; }
    int GetLaunchMode() const { return m_launchMode; }

    // Creates (or re-creates) the row of one product in its section; see the .cpp for the
    // rules. show is the row's initial visibility; packageToDownload receives the package
    // id when the launch request asks for an extension that an administrator may get.
    void CreateProductRow(Product& product, const ExtensionModels& extensionModels, bool show, int& packageToDownload);
    // Detaches the row from whichever section holds it; the row window lives on.
    void RemoveRowFromLists(ProductRow* row);
    // Destroys, in one pass over the lists, the rows that the products still without a
    // row will replace (the first row of each of their short names).
    void RemoveRowsToBeReplaced();
    // Takes a row out of the lists, forgets it (ForgetRow) and destroys it with its panel;
    // the caller has taken it out of m_rows.
    void DestroyRow(ProductRow* row);
    // Forgets a row about to be destroyed wherever the window points at it (but m_rows).
    void ForgetRow(ProductRow* row);
    // ---- The list's panels (WEJUpdaterWindowList.cpp) -------------------------------------

    // The sections of the list, top to bottom.
    enum ListSection { SECTION_UPDATES = 0, SECTION_INSTALLED = 1, SECTION_EXPLORE = 2, SECTION_COUNT = 3 };
    wxBoxSizer* GetSectionSizer(int section) const;
    // The rows of a section in the order shown.
    const std::vector<ProductRow*>& GetSectionRows(int section) const { return m_sectionRows[section]; }
    // Only the rows in and near the visible part of the list have a panel (a short list has
    // one for every row): panels of rows scrolled away go to rows scrolled into view. Runs
    // after every scroll, resize and change of the list.
    void BindRowsInView();
    // Scrolls the row into view and gives it a panel (null for a row not shown).
    JIVListRowPanel* ShowRow(ProductRow* row);
    // The panels made so far, each showing a row or free.
    const std::vector<JIVListRowPanel*>& GetRowPanels() const { return m_panels; }

    // Installed when the product has an installed version, else Explore; a row already
    // there keeps its place, a moved row is appended.
    void MoveRowToList(ProductRow* row);
    // Each section header is shown exactly when its list holds a shown row.
    void UpdateListHeaders();
    // The rows of each section in the order of the current check result (the catalogue's),
    // on the screen and for the keyboard, however often they were made again or moved.
    // `ranks`: each short name's rank in the result in use, when the caller has it made.
    void KeepRowsInCatalogueOrder(const std::unordered_map<wxString, size_t>* ranks = nullptr);
    // After an install or uninstall: moves the row and refreshes the rows of the
    // products that depend on it.
    void RefreshRowAfterOperation(ProductRow* row, int operation);
    // The first row of the package, else null (logged).
    ProductRow* GetRowListItemForPackage(int packageId);
    // Enables or disables the idle rows' action buttons (never for a user without
    // administrator rights, whose up-to-date rows keep "Open" usable).
    void EnableRowButtons(bool enable);
    // The busy row: status text and, when animate, the playing "loading.gif".
    void ShowBusyIndicator(const wxString& text, bool animate);

    // ---- IPC ----------------------------------------------------------------------------

    // A record of the hidden IPC window: "LaunchVYX" or "LaunchVYXExtension" focuses the
    // number's product or extension and checks for updates when the window is idle.
    void HandleIpcNotification(long number, const wxString& text) override;
    const IpcMessageSender& GetIpcSender() const { return *m_ipcSender; }
    IpcChannel* GetIpcChannel() const { return m_ipcChannel; }

    // ---- Update check and product list ----------------------------------------------------

    // Starts a check through the window's CheckSession when the window is idle; its result
    // comes back through the tray icon and the application (OnUpdateCheckCompleted).
    void CheckIfUpdatesAvailable(bool automatic, bool switchToApps);
    // status 0 success, -2 failed. fresh: the result has just arrived from the checker (a
    // copy of it is completed); otherwise the last completion is shown again over the result
    // in use, and `result` is not read.
    void OnUpdateCheckCompleted(int status, const UpdateCheckResult& result, bool fresh);
    // A result that has just arrived from the checker: its products move into the result in
    // use, so the window holds the one list the check built.
    void OnUpdateCheckCompleted(int status, UpdateCheckResult&& freshResult);
    void MergeCheckResult(const ProductList& products);
    void MergeCheckResult(ProductList&& products);
    // Hands "updates.json" the list in use: written on the writer's own thread, in order.
    void WriteUpdatesJson();
    // Returns once every list handed to "updates.json" is on the disk.
    void WaitForUpdatesFile();
    void ShowProductsList();
    // Shows the rows of the selected apps or extensions tab and the apps content.
    void ShowUpdatePanel();
    void ClearProductRows();
    void ShowNewUpdatesNotification();
    void ShowTrayNotification(const wxString& title, const wxString& text);
    void ChangeWindowTitleIfTestMode();
    void PublishPreferencesForReporting();

    // ---- Licence-agreement view ------------------------------------------------------------

    int ShowEULA();
    bool CreateAndShowLicenseView();
    // When the licence that waits cannot be agreed to (its text was refused: JudgeLicenseAgreement),
    // says why in a message and returns true; no licence view is shown for it.
    bool ShowLicenseRefusal();
    void OnLicenseUsageCheckbox(wxCommandEvent& event);
    void OnLicenseAgree(wxCommandEvent& event);
    void OnLicenseCancel(wxCommandEvent& event);
    void OnLicenseTextUrl(wxTextUrlEvent& event);

    // ---- Message panels and warnings -------------------------------------------------------

    void CreateMessagePanel(wxWindow* window, const wxString& title, const wxString& text, bool showIcon,
                            const wxString& button1Label, MessagePanelCallback button1Callback,
                            const wxString& button2Label, MessagePanelCallback button2Callback, bool showWarningStrip);
    void CloseMessagePanel();
    // Binds a button of a panel to its callback so that the panel answers once: the first
    // click disables the buttons that share the answer, and clicks queued behind it (a
    // double click, a second press) are dropped.
    struct PanelAnswer {
        bool answered = false;
        std::vector<JIVCustomButton*> buttons;  // of one panel: alive while it can be clicked
    };
    void BindOneAnswer(JIVCustomButton* button, MessagePanelCallback callback,
                       const std::shared_ptr<PanelAnswer>& answer);
    // The warning dialog attached to the window; remembered while the window is hidden or
    // minimised and shown when it is next shown. A second request while a dialog exists
    // only shows or hides that dialog again.
    void ShowWarningMessageWindow(const wxString& title, const wxString& text, const wxString& button1Label,
                                  const wxString& button2Label);
    void CloseWarningMessageWindow();
    void ShowErrorAndExit(const wxString& text);
    void OnPackageNoticeCancel(wxCommandEvent& event);
    void OnPackageNoticeContinue(wxCommandEvent& event);
    void OnManagerNoticeContinue(wxCommandEvent& event);
    void OnManagerNoticeCancel(wxCommandEvent& event);
    void OnManagerUpdate(wxCommandEvent& event);
    void OnRerunCheckCompletion(wxCommandEvent& event);
    // The offer of the manager's own update comes at a check's end, or when a row's download
    // is asked for while the offer stands.
    enum class ManagerOfferMoment { CheckEnd, DownloadClick };
    // The offer's text: the record's first short-description link when it has one, else the
    // system's words for an administrator, or, each moment with its own, for anyone else.
    static wxString ManagerOfferText(const Product& offer, bool admin, ManagerOfferMoment moment);

    // ---- Downloads -------------------------------------------------------------------------

    // 0 when the download thread started, -1 otherwise.
    int DownloadUpdate(bool resume, int packageId);
    // A download is active (a download thread runs).
    bool IsBusy() const;
    // Not busy, no installer thread and no update checker running.
    bool IsIdle() const;
    // An update checker runs (its thread has not reported yet).
    bool IsUpdateCheckRunning() const { return m_checkSession.IsRunning(); }

    // ---- Installation queue ----------------------------------------------------------------

    void StartPackageInstallationInBackground();
    // The engine's plan for removing the row's product, presented: its refusal told, or the
    // question asked; the request to queue when the user confirmed it.
    std::optional<PackageEventData> AskToRemove(ProductRow& row);

    // ---- Self-update and upgrade notices ---------------------------------------------------

    // Short name -> operation number of the pending-operations file; the file is deleted.
    bool ReadPendingOperations(std::map<wxString, long>& operations);
    wxArrayString ReadPendingOperationNames();
    void StartSelectedOperationsAfterSelfUpdate(const std::map<wxString, long>& operations);
    void ShowPackageUpgradePanel(MessagePanelCallback continueCallback, MessagePanelCallback cancelCallback);
    void ShowManagerUpgradeNotice();
    void ContinueAfterSelfUpdate(const wxString& oldManagerVersion);
    // The hand-over did not start: says so in a message box (with the cause when the new
    // executable was refused, SelfUpdater::Refusal), then exits.
    void ShowSelfUpdateFailureAndExit(MetadataRefusal refusal = MetadataRefusal::None);
    // The update helper of an earlier run could not install `version` ("*": a version not
    // recorded): says so (in a message box when the window is to be shown), and that manager
    // update is not offered again in this run.
    void NoteFailedSelfUpdate(const wxString& version, bool tellInABox);
    // At every start: operations an outside tool queued for after a manager update (the
    // pending-operations file) are replayed on this run's first completed check, whether the
    // update happened, failed, or an earlier run's check failed before it could replay them.
    void ReplayQueuedOperationsAfterCheck();
    // Whether the manager update to this version failed in this run.
    bool IsFailedSelfUpdate(const wxString& version) const;

    // ---- Exit, restart, cloud session and dependencies -------------------------------------

    void PauseAllDownloads();
    void PostExitCommand();
    void OnQIVWebViewSessionEnd(wxCommandEvent& event);
    void OnWebSessionEndedDeferred(QIVPageCommand command);
    // The SignOut page command on the account page.
    void SignOutFromAccountPage();
    void ShowDependencyLoadError();

    // ---- Event handlers (the static event table) ------------------------------------------

    void OnCancelDownload(wxCommandEvent& event);
    void OnPauseDownload(wxCommandEvent& event);
    void OnResumeDownload(wxCommandEvent& event);
    void OnCheckForUpdatesButton(wxCommandEvent& event);
    void OnAppsListRowActionButtonDownloadClicked(wxCommandEvent& event);
    void OnRemoveQueuedOperation(wxCommandEvent& event);
    void OnWarningDialogChoice(wxCommandEvent& event);
    void HideMainWindow(wxCommandEvent& event);
    void OnDownloadRetryTimer(wxTimerEvent& event);
    void OnAppExitWaitTimerEvent(wxTimerEvent& event);
    // The close box and Ctrl+W: hide, never destroy.
    void OnCloseWindow(wxCommandEvent& event);
    void OnCloseWindow(wxCloseEvent& event);
    void OnExitButtonClicked(wxCommandEvent& event);
    void OnSignInRequired(wxCommandEvent& event);
    // The sign-in page shown in place of the list, and its "Not now" (the page's own or
    // Escape): the list again, with the focus on the action of the row that asked.
    bool IsSignInPageShown() const;
    void CloseSignInPage();
    void OnTabChanged(wxCommandEvent& event);
    void OnAppsListRowActionButtonInstallClicked(wxThreadEvent& event);
    void OnComponentDownloadProgressStarted(wxThreadEvent& event);
    void OnDownloadComponentCompleted(wxThreadEvent& event);
    void OnInstallStarted(wxThreadEvent& event);
    void OnInstallStatus(wxThreadEvent& event);
    void OnDownloadThreadUpdate(wxThreadEvent& event);
    void OnDownloadThreadFinished(wxThreadEvent& event);
    void OnInstallProgress(wxThreadEvent& event);
    void OnInstallCompleted(wxThreadEvent& event);
    void OnInstallVYXDependencies(wxThreadEvent& event);
    void OnMove(wxMoveEvent& event);
    void OnIconize(wxIconizeEvent& event);

    // ---- Parts of the window, for the flows and for tests ----------------------------------

    TabPanel* GetTabPanel() const { return m_tabPanel; }
    wxPanel* GetBackgroundPanel() const { return m_backgroundPanel; }
    wxBoxSizer* GetMainSizer() const { return m_mainSizer; }
    wxPanel* GetAppsPage() const { return m_appsPage; }
    wxPanel* GetAppsContent() const { return m_appsContent; }
    // The parts nobody sees on the first screen are made the first time they are needed
    // (the window shows sooner): these make them then.
    QIVWebViewPanel* GetWebViewPanel();
    UserPanel* GetUserPanel();
    PreferencesPanel* GetPreferencesPanel();
    NonAdminWarningPanel* GetNonAdminWarning();
    wxStaticText* GetPageTitle() const { return m_pageTitle; }
    wxBitmapButton* GetCheckButton() const { return m_checkButton; }
    // The busy row is made on first use; these make it when it is not made yet.
    wxStaticText* GetStatusText()
    {
        MakeBusyRow();
        return m_statusText;
    }
    wxAnimationCtrl* GetBusyAnimation()
    {
        MakeBusyRow();
        return m_busyAnimation;
    }
    wxBoxSizer* GetBusySizer()
    {
        MakeBusyRow();
        return m_busySizer;
    }
    wxScrolledWindow* GetListWindow() const { return m_listWindow; }
    wxBoxSizer* GetListSizer() const { return m_listSizer; }
    wxBoxSizer* GetUpdatesHeaderSizer() const { return m_updatesHeaderSizer; }
    wxBoxSizer* GetUpdatesSizer() const { return m_updatesSizer; }
    wxBoxSizer* GetInstalledHeaderSizer() const { return m_installedHeaderSizer; }
    wxBoxSizer* GetInstalledSizer() const { return m_installedSizer; }
    wxBoxSizer* GetExploreHeaderSizer() const { return m_exploreHeaderSizer; }
    wxBoxSizer* GetExploreSizer() const { return m_exploreSizer; }
    const std::list<ProductRow*>& GetRows() const { return m_rows; }
    const CheckSession& GetCheckSession() const { return m_checkSession; }
    // The rows taken and the records looked up by the last release of retired results: once
    // each, so it grows as the products do, never as their square.
    size_t RetiredReleaseSteps() const { return m_retiredReleaseSteps; }
    // The catalogue ranks looked up by the last ordering of the rows: once a row, where a
    // lookup in each comparison of the sort took n log n of them.
    size_t RowRankLookups() const { return m_rowRankLookups; }
    // A long list is made kRowsPerStep rows at a time, each step from the event loop, so the
    // window answers keys and repaints between them: whether steps are still to come, and the
    // most rows one step has made.
    static constexpr size_t kRowsPerStep = 1000;
    bool IsFillingList() const { return m_fill.queued; }
    size_t MostRowsMadeInAStep() const { return m_fill.mostRowsInAStep; }
    WarningMessageDialog* GetWarningDialog() const { return m_warningDialog; }
    bool IsWarningPending() const { return m_pendingWarning; }
    // Message panels: the panel shown in place of the tab panel, else null.
    wxPanel* GetMessagePanel() const { return m_messagePanel; }
    WEJTaskBarIcon* GetTaskBarIcon() const { return m_taskBarIcon; }

private:
    // Presents a check's verdict; fresh: the verdict of a check that has just ended (its
    // manager offer and refusals are told), not one shown again.
    void CompleteUpdateCheck(const CheckVerdict& verdict, bool fresh);
    // The parts of the presentation: the manager's offer in place of the list; a failed
    // check's status line, balloon and warning; what follows a check that succeeded (the
    // refusals, the connector, the continuation of a self-update, the licence view); the
    // rows the check did not renew.
    void OfferManagerUpdate(const Product& offer);
    // The panel that offers the manager's own update in place of the list, with its text
    // (ManagerOfferText) and buttons.
    void ShowManagerOfferPanel(const Product& offer, ManagerOfferMoment moment);
    void ShowCheckFailure(const CheckVerdict& verdict);
    // False when the step shown ends the completion here.
    bool ContinueAfterGoodCheck(const CheckVerdict& verdict);
    void DropRowsNotRenewed();
    // Tests set the busy state (a running check, download or installer) through it.
    friend struct UpdaterWindowTestAccess;

    void CreateUI();
    void CreateAppsPage(TabPanel* tabPanel);
    wxPanel* CreateTextPanel(wxWindow* parent, const wxString& label);
    // Fills the three section header sizers (each a header panel and a separator line,
    // hidden) the first time a row is made; later calls do nothing.
    void MakeSectionHeaders();
    // Makes the busy row (animation and status text, hidden) the first time a status is
    // shown; later calls do nothing.
    void MakeBusyRow();
    // The row sizer among Updates, Installed and Explore that holds the row, else null.
    wxBoxSizer* FindRowList(ProductRow* row) const;
    // The list (WEJUpdaterWindowList.cpp): each section's rows and their places (the top of
    // row i is m_sectionTops[s][i] below the section's top, the last entry is the section's
    // height). A section's sizer holds the bound rows' panels in row order and one spacer
    // per run of rows between them, as high as the run: its items are few however long the
    // list.
    std::vector<ProductRow*> m_sectionRows[SECTION_COUNT];
    std::vector<int> m_sectionTops[SECTION_COUNT];
    bool m_placesStale[SECTION_COUNT] = {true, true, true};
    std::vector<JIVListRowPanel*> m_panels;
    int m_rowHeight = 0;  // of an idle row, measured on the first panel
    bool m_bindQueued = false;
    wxPoint m_boundViewStart{-1, -1};
    void AddRowToSection(ProductRow* row, int section);
    // After the section's rows changed (added, taken out, shown, hidden, sorted): its places
    // and sizer made again.
    void RebuildSection(int section);
    // The section's sizer made from its bound rows and the runs between them.
    void FillSection(int section);
    // The rows' places and indexes worked out again when a row or a height changed.
    void UpdatePlaces(int section);
    // The bound rows of a section in row order.
    std::vector<ProductRow*> BoundRows(int section) const;
    // The section's top in the list's scrolled area, as last laid out.
    int SectionTop(int section) const;
    void QueueBindRows();
    void BindListEvents();
    // A free panel, made when none is free.
    JIVListRowPanel* TakePanel();
    // The panel goes with its row (destroyed, never reused).
    void DiscardPanel(JIVListRowPanel* panel);
    int RowHeight(const ProductRow* row) const;
    // The keyboard meets the panels in the order of their rows.
    void KeepPanelsInRowOrder();
    // The shown row `steps` shown rows after (before, when negative) the row, or the last
    // one on the way.
    ProductRow* StepListRows(ProductRow* from, long steps) const;
    // Home, End, Page Up and Page Down in the list: true when the key was used.
    bool HandleListKey(const wxKeyEvent& event);

    // Members in the order of the window's data model; the flows own most of them.
    TabPanel* m_tabPanel = nullptr;
    wxPanel* m_backgroundPanel = nullptr;
    wxScrolledWindow* m_listWindow = nullptr;
    wxPanel* m_licenseView = nullptr;
    WarningMessageDialog* m_warningDialog = nullptr;
    wxBoxSizer* m_mainSizer = nullptr;
    wxBoxSizer* m_listSizer = nullptr;
    wxBoxSizer* m_updatesHeaderSizer = nullptr;
    wxBoxSizer* m_updatesSizer = nullptr;
    wxBoxSizer* m_installedHeaderSizer = nullptr;
    wxBoxSizer* m_installedSizer = nullptr;
    wxBoxSizer* m_exploreHeaderSizer = nullptr;
    wxBoxSizer* m_exploreSizer = nullptr;
    bool m_sectionHeadersMade = false;
    wxBoxSizer* m_headerBlock = nullptr;
    wxBoxSizer* m_busySizer = nullptr;
    wxBitmapButton* m_checkButton = nullptr;
    wxStaticText* m_statusText = nullptr;
    wxStaticText* m_pageTitle = nullptr;
    wxTextCtrl* m_licenseText = nullptr;
    JIVCustomButton* m_agreeButton = nullptr;
    wxAnimationCtrl* m_busyAnimation = nullptr;
    wxCheckBox* m_usageCheckBox = nullptr;
    // The downloads, the installation queue and their threads, judged and kept by the
    // engine; the window presents what it reports (the OperationObserver below).
    std::unique_ptr<PackageOperations> m_operations;
    WEJTaskBarIcon* m_taskBarIcon = nullptr;  // not owned
    // The update check: its thread, the result in use, the results it replaced while rows
    // still pointed into them, the manager's offer, each check's verdict, and the records an
    // installation took out of the list.
    CheckSession m_checkSession;
    std::unique_ptr<UpdatesFileWriter> m_updatesFile;
    // The licence agreement: the accepted version, the licence that waits, the usage-data choice.
    LicenseConsent m_license;
    bool m_refitQueued = false;  // a fit to the work area waits for the next idle time
    bool m_listShown = false;
    size_t m_retiredReleaseSteps = 0;
    size_t m_rowRankLookups = 0;
    bool m_managerUpdateStarted = false;
    bool m_upgradeNoticeShown = false;
    wxTimer* m_retryTimer = nullptr;
    wxTimer* m_exitWaitTimer = nullptr;
    int m_launchMode = LAUNCH_NORMAL;
    std::list<ProductRow*> m_rows;  // owned
    // While ShowProductsList makes rows: the first row of each short name, so that a new
    // row finds the one it replaces without a walk of every row.
    std::map<wxString, std::list<ProductRow*>::iterator>* m_rowsByShortName = nullptr;
    // The making of the list in steps (ShowProductsList, MakeRowsStep).
    struct ListFill {
        ExtensionModels extensionModels;
        std::map<wxString, std::list<ProductRow*>::iterator> rowsByShortName;
        size_t next = 0;  // the next product of the result in use to look at
        // The catalogue rank of each short name among the products looked at so far: made a
        // step at a time, for the ordering at the last step.
        std::unordered_map<wxString, size_t> ranks;
        bool queued = false;
        bool making = false;  // rows get their panels from BindRowsInView, in view only
        size_t mostRowsInAStep = 0;
    } m_fill;
    // Steps after the first come from a timer: the loop handles the input and the repaints
    // waiting before it (steps queued as calls after would all run in one go).
    wxTimer* m_fillTimer = nullptr;
    // Makes up to kRowsPerStep rows of the products still without one, then lays the list
    // out and binds the rows in view; queues the next step while products are left.
    void MakeRowsStep();
    // Voids the steps still queued and the fill's table of names (a check starts, the list
    // is shown again or cleared).
    void StopFillingList();
    // The row leaves the fill's table of short names.
    void ForgetRowName(const ProductRow* row);
    ProductRow* m_activeRow = nullptr;
    // The version this run replaced, for a hand-over from the managed-package folder.
    wxString m_oldManagerVersion;
    // The pending-operations file waits for this run's first completed check: a failed check
    // or a check the user asks for keeps it waiting, so nothing queued is lost.
    bool m_replayQueuedOperations = false;
    std::map<int, ProductRow*> m_downloadRows;
    // Downloads whose row was shown running as the window started them: their thread's
    // "started" changes nothing more.
    std::set<int> m_downloadShownAtStart;
    int m_pendingDownloadPackageId = -1;
    int m_exitWaitTicks = 0;
    IpcMessageSender* m_ipcSender = nullptr;
    IpcChannel* m_ipcChannel = nullptr;
    bool m_pendingWarning = false;
    NonAdminWarningPanel* m_nonAdminWarning = nullptr;  // null until first shown
    wxString m_warningTitle;
    wxString m_warningText;
    wxString m_warningButton1;
    wxString m_warningButton2;
    bool m_keepLaunchRequest = false;
    QIVWebViewPanel* m_webViewPanel = nullptr;  // null until first needed
    wxPanel* m_appsInner = nullptr;             // holds the web view panel above the content
    wxPanel* m_appsContent = nullptr;
    wxPanel* m_appsPage = nullptr;
    int m_signInPackageId = -1;
    bool m_signInRunning = false;  // a deferred sign-in or sign-up waits for the connector
    bool m_checkDeferred = false;
    bool m_dependenciesMissing = false;
    // Why the dependency installation refused a package (DescribeDependencyRefusals); told
    // with the dependency error. Empty when none was refused.
    wxString m_dependencyRefusals;
    bool m_connectorCheckPending = false;
    // Message panels: the panel in the main sizer, and the emptying of that sizer (the tab
    // panel and the licence view are kept, a panel and its warning strip go at idle time).
    wxPanel* m_messagePanel = nullptr;
    void DetachMainContent();
    // Keyboard: the button of the shown licence view or message panel that Escape clicks
    // (its Cancel), and the move of the focus into newly shown content, so that it never
    // stays behind on a hidden panel.
    JIVCustomButton* m_escapeButton = nullptr;
    void FocusMainContent(wxWindow* preferred);
    void OnWindowCharHook(wxKeyEvent& event);
    // A control of the window pressed (Return, Space) while a warning waits for its answer:
    // the window does nothing, and says why and how to reach the warning.
    void TellWarningWaits();
    // A web page hands the keyboard back past its last or first control (EVT_LEAVE_WEB_PAGE).
    void OnLeaveWebPage(wxCommandEvent& event);
    // The screen the keyboard works in: the content of the main sizer (the tab panel, the
    // licence view or a message panel). Tab and Shift+Tab go round its controls; whenever
    // the window is active and the focus is on nothing of it (the window came up without
    // the user activating it, a hidden page took the focus), the focus goes back to the
    // control the screen started with, else to its first.
    wxWindow* GetKeyboardScreen() const;
    void KeepFocusOnScreen();
    wxWeakRef<wxWindow> m_screenFocus;      // the control FocusMainContent chose
    wxWeakRef<wxWindow> m_lastFocusHolder;  // the parent of the control that last had the focus
    // The row the keyboard was last in (by package) and its control, and the control the
    // window put the focus on for it (exact: that control or the one that took its place).
    int m_focusPackageId = -1;
    RowControl m_focusRowControl = RowControl::None;
    wxWeakRef<wxWindow> m_focusRowSame;
    wxWeakRef<wxWindow> m_placedFocus;
    bool m_placedExact = true;
    void NoteFocusedControl(wxWindow* focused);
    // The panel of that row, bound and scrolled into view; null when the list is not on the
    // screen or the row is gone.
    JIVListRowPanel* PanelOfFocusRow(wxWindow* screen);
    wxWeakRef<wxWindow> m_pageWithFocus;  // the web page Tab last moved the focus into
    // The background panel and the rows go out of use while the user answers a warning
    // (false), and back into use when it closes or waits again (true).
    void UseContentBehindWarning(bool use);
    void ShowWarningWaiting();
    void FinishCancelledDownload(ProductRow* row);
    // The row of a download that has just started: its Pause and Cancel, and the keyboard on them.
    void ShowDownloadRunning(ProductRow& row, int packageId);
    // What the operations report (WEJUpdaterWindowDownload.cpp, WEJUpdaterWindowInstall.cpp).
    Product* FindProduct(int packageId) override;
    void DownloadStarted(int packageId) override;
    void DownloadProgress(int packageId, int percent, const wxString& text) override;
    void DownloadEnded(int packageId, Product* product, const DownloadVerdict& verdict) override;
    void DownloadThreadEnded(int packageId, int status) override;
    void InstallStarted(int packageId, int operation) override;
    void InstallProgress(int packageId, int percent, const wxString& text) override;
    void InstallFinished(const InstallStatus& status) override;
    void InstallQueueEnded(const InstallQueueEnd& end) override;
    // The offer of the manager's own update is on screen: no check may run behind it.
    bool m_managerOfferShown = false;
    // Lets the results that the check replaced go once no row points into them.
    void ReleaseRetiredResults();
    // Licence view: takes the view down and puts the tab panel back.
    void CloseLicenseView();
    // Takes the view down without an answer when other content replaces it (a message
    // panel or a notice): nothing is stored, so the next check or download asks again.
    void DismissLicenseView();
    // True when the licence in force still waits for an agreement: the view is shown with
    // the package remembered, to be downloaded once the user agrees.
    bool AskForLicenseBeforeDownload(int packageId);
    // The click came from a button of the licence view on screen (or from no window).
    bool IsFromLicenseView(const wxCommandEvent& event) const;

    wxDECLARE_EVENT_TABLE();
};
