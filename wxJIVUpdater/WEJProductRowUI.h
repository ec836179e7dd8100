#pragma once
// One line of the main window's product lists: the product's icon, name and versions,
// the expand arrow of its description, and on the right either the action button
// (Install, Update, Upgrade or Open), "Up to Date", or while an operation runs a status
// line with pause/resume and cancel, a detail text and a thin gauge. A Remove button
// shows while the pointer is over the row of an installed product.
//
// The main window creates, places and destroys the rows and drives their display state
// (RowOperationState, Product.h) from its download and installation flows:
//
//   auto* row = new JIVListRowPanel(listWindow, this, &product, &m_cloudAccountEnabled);
//   row->ShowOperationProgress(0);          // a download starts: "Downloading"
//   row->SetProgress(42, detailText);       // -1 pulses, 0..100 sets, others keep the gauge
//   row->ResetAfterOperation(operation);    // idle again, refreshed from the product
//
// Clicks never start work in the row: each becomes a request event queued to the target
// window (package id in the extra long, and in the int as well where noted):
//   ID_DOWNLOAD_PACKAGE        button event, int and extra long = package id
//   ID_SIGN_IN_REQUIRED        menu event, int = package id (a cloud product, nobody signed in)
//   ID_CANCEL_DOWNLOAD         button event, int and extra long = package id (busy row)
//   ID_REMOVE_QUEUED_OPERATION button event, int and extra long = package id (waiting row)
//   ID_PAUSE_DOWNLOAD / ID_RESUME_DOWNLOAD  button event, extra long = package id
//   ID_UNINSTALL_PACKAGE       wxThreadEvent, payload PackageEventData {packageId}
//   ID_INSTALL_PACKAGE         wxThreadEvent, payload MakeInstallRequest (PackageOperations.h)
// Only opening a program ("Open"), opening a description link and showing or hiding the
// description happen in the row itself.
//
// The row reads its Product only when the window calls it; the product must outlive it.
// User-interface thread only.
#include <wx/panel.h>
#include <wx/string.h>

#include "Product.h"

class JIVCustomButton;
class ProductAdditionalInfoPanel;
class wxAnimationCtrl;
class wxBitmapButton;
class wxBoxSizer;
class wxCommandEvent;
class wxGauge;
class wxHyperlinkEvent;
class wxMouseEvent;
class wxStaticBitmap;
class wxStaticText;

class JIVListRowPanel : public wxPanel {
public:
    // target is the main window (UpdaterWindow), the receiver of every request the row
    // posts; not owned. cloudAccountEnabled is read once here: later changes of the
    // window's flag do not reach the row.
    JIVListRowPanel(wxWindow* parent, wxWindow* target, Product* product, const bool* cloudAccountEnabled);
    ~JIVListRowPanel() override;

    // --- queries
    Product* GetProduct() const { return m_product; }
    wxWindow* GetTarget() const { return m_target; }
    int GetPackageId() const { return m_packageId; }
    wxString GetShortName() const { return m_shortName; }
    RowOperationState GetOperationState() const { return m_operationState; }
    bool IsCheckingForUpdates() const { return m_checkingForUpdates; }
    JIVCustomButton* GetActionButton() const { return m_actionButton; }
    wxBitmapButton* GetExpandButton() const { return m_expandButton; }
    // The window loads "loading.gif" into it and plays, shows and hides it around checks.
    wxAnimationCtrl* GetBusyAnimation() const { return m_busyAnimation; }
    int GetGaugeValue() const;

    // Read back by tests and the window's own bookkeeping.
    int GetWorkflow() const { return m_workflow; }
    bool IsPaused() const { return m_paused; }
    bool IsExpanded() const { return m_expanded; }
    bool IsHoverRemoveEnabled() const { return m_hoverRemoveEnabled; }
    bool IsCloudAccountEnabled() const { return m_cloudAccountEnabled; }
    // The description panel, made now when it was not yet (rows make it on first opening);
    // null when the product has no description.
    ProductAdditionalInfoPanel* GetInfoPanel() const;
    // The help address handed to the description panel (may be empty).
    const wxString& GetHelpUrl() const { return m_helpUrl; }

    // The other child controls, read by tests and by the row's click handlers.
    wxStaticBitmap* GetIconControl() const { return m_icon; }
    wxStaticText* GetNameControl() const { return m_nameText; }
    wxStaticText* GetVersionControl() const { return m_versionText; }
    wxStaticText* GetUpToDateControl() const { return m_upToDateText; }
    // The controls of an operation's progress are made on first use (as by these getters).
    wxStaticText* GetStatusControl() const;
    wxStaticText* GetDetailControl() const;
    wxBitmapButton* GetRemoveButton() const { return m_removeButton; }
    wxBitmapButton* GetPauseResumeButton() const;
    wxBitmapButton* GetCancelButton() const;
    wxPanel* GetGaugePanel() const;
    wxGauge* GetGauge() const;
    wxPanel* GetSeparator() const { return m_separator; }

    // --- commands of the main window
    void SetCheckingForUpdates(bool checking) { m_checkingForUpdates = checking; }
    void SetHoverRemoveEnabled(bool enabled) { m_hoverRemoveEnabled = enabled; }
    // The action button and the Remove button together.
    void EnableActionButtons(bool enable);
    // The pause/resume and the cancel button together.
    void EnableDownloadControls(bool enable);
    void EnableRow(bool enable);
    void SetStatusText(const wxString& text);
    // value -1 pulses the gauge, 0..100 sets it, anything else leaves it; a non-empty text
    // that differs from the detail text replaces it (an empty text never clears it).
    void SetProgress(int value, const wxString& text);
    void UpdateProgress(int value, const wxString& text);
    // operation: 0 download, 1 install or update, 2 uninstall.
    void ShowOperationProgress(int operation);
    void ShowWaiting();
    // refresh not 0: the product's fields changed (install, update or uninstall done).
    void ResetAfterOperation(int refresh);
    // An empty label keeps the action button's label.
    void ShowIdleWithLabel(const wxString& label);
    void ResetOperationState();
    void ResetAfterQueueRemoval();
    void ResetToInstall();
    void SetActionButtonColours(const wxColour& background, const wxColour& foreground, const wxColour& border);
    void ShowDownloadError();
    void ShowPauseImage();
    void ShowResumeImage();
    void ShowRemoveButton(bool show);
    void ExpandAdditionalInfo();
    // After an install, update or uninstall; the operation is not needed for the refresh.
    void RefreshRowDetailsAfterInstallation(int operation = 0);

    // --- clicks (the row's event table; the window also calls some of them)
    // Open launches the product's program; Install, Update or Upgrade asks for the download
    // after the unsupported-server warning, the disk-space check and the sign-in rule. The
    // window replays an operation chosen before a self-update by calling it directly.
    void OnActionButtonClicked(wxCommandEvent& event);
    // Busy row: cancel the download; waiting row: withdraw the queued operation (the row is
    // idle again at once).
    void OnCancelClicked(wxCommandEvent& event);
    // Toggles pause/resume and disables both download buttons until the window enables them.
    void OnPauseResumeClicked(wxCommandEvent& event);
    // Asks for the uninstallation (the window confirms it).
    void OnRemoveClicked(wxCommandEvent& event);
    void OnToggleDetails(wxCommandEvent& event);
    // A link of the description panel: opened once, here, and reported.
    void OnInfoLinkClicked(wxHyperlinkEvent& event);
    // Install a package that is already downloaded (the window calls it).
    void RequestInstall();
    void PostInstallRequest();
    // Turns the click into ID_DOWNLOAD_PACKAGE with the package id and queues it to the target.
    void PostDownloadRequest(wxCommandEvent& event);

    // The pause after launching a program before the buttons come back (1000 ms).
    static void SetLaunchWaitForTesting(int milliseconds);

    // "Installing", "Updating" or "Uninstalling" (translated) for an operation on the product.
    static wxString GetOperationLabels(const Product& product, int operation);
    // "Available: <version>" and "Installed: <version>" (translated).
    static wxString GetAvailableText(const Product& product);
    static wxString GetInstalledText(const Product& product);

private:
    void CreateUI();
    // Most rows never show their description or an operation's progress: those controls
    // are made when first needed, so that a list of thousands of rows comes up at once.
    void MakeDescriptionPanel();
    void MakeProgressControls();
    bool HasProgressControls() const { return m_statusText != nullptr; }
    void RefreshRowDetails();
    // 0 or 1 Install, 2 Update/Upgrade, 3 Open.
    void SetActionButtonKind(int kind);
    void ShowActionArea(bool show);
    void ShowStatusLines(bool show);
    void ShowRemoveOnHover();
    void SetExpandArrow(bool expanded);
    void BindHoverHandlers(wxWindow* window);
    void OnMouseEnter(wxMouseEvent& event);
    void OnMouseLeave(wxMouseEvent& event);
    // The keyboard's hover: Remove shows while the focus is in the row, as while the mouse is.
    void OnChildFocus(wxChildFocusEvent& event);
    void OnChildFocusLost(wxFocusEvent& event);
    // Queues a copy of the event to the target window.
    void PostToTarget(const wxEvent& event);
    // The download request after the sign-in rule: cloud products need a signed-in account.
    void RequestDownload(wxCommandEvent& event);

    Product* m_product;
    wxWindow* m_target;
    int m_packageId;
    int m_workflow;
    wxString m_shortName;
    bool m_cloudAccountEnabled;
    RowOperationState m_operationState;
    bool m_paused;
    bool m_expanded;
    bool m_hoverRemoveEnabled;
    bool m_checkingForUpdates;
    ProductAdditionalInfoPanel* m_infoPanel;
    bool m_hasDescription = false;
    wxString m_helpUrl;
    wxString m_uiLanguage;

    wxBitmapButton* m_expandButton = nullptr;
    wxStaticBitmap* m_icon = nullptr;
    wxStaticText* m_nameText = nullptr;
    wxStaticText* m_versionText = nullptr;
    wxBitmapButton* m_removeButton = nullptr;
    wxAnimationCtrl* m_busyAnimation = nullptr;
    JIVCustomButton* m_actionButton = nullptr;
    wxStaticText* m_upToDateText = nullptr;
    wxStaticText* m_statusText = nullptr;
    wxBitmapButton* m_pauseResumeButton = nullptr;
    wxBitmapButton* m_cancelButton = nullptr;
    wxStaticText* m_detailText = nullptr;
    wxPanel* m_gaugePanel = nullptr;
    wxGauge* m_gauge = nullptr;
    wxPanel* m_separator = nullptr;

    wxBoxSizer* m_topSizer = nullptr;
    wxBoxSizer* m_rightPart = nullptr;
    wxBoxSizer* m_mainLine = nullptr;
    wxBoxSizer* m_versionLine = nullptr;
    wxBoxSizer* m_actionArea = nullptr;
    wxBoxSizer* m_progressArea = nullptr;
    wxBoxSizer* m_statusLine = nullptr;
    wxBoxSizer* m_detailLine = nullptr;

    wxDECLARE_EVENT_TABLE();
};

// Whether the first two "."-parts of both versions compare equal (5.1.0.3 and 5.1.0.1);
// false when either is empty.
bool IsSameMajorMinor(const wxString& a, const wxString& b);

// The start page of the maker's online help: the setting "DefaultHelpUrl".
wxString GetDefaultHelpUrl();
