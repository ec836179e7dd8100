#pragma once
// One product's line of the main window's list, without a window: what the line shows
// (RowLook) and the requests its clicks make. A JIVListRowPanel shows it while bound to it;
// the list binds a few panels to the rows in view, so that thousands of rows cost no more
// windows than a screenful.
//
// The main window creates the rows and drives their state from its download and
// installation flows, whether a panel shows them or not:
//
//   auto row = std::make_unique<ProductRow>(this, &product, &m_cloudAccountEnabled);
//   row->ShowOperationProgress(0);          // a download starts: "Downloading"
//   row->SetProgress(42, detailText);       // -1 pulses, 0..100 sets, others keep the gauge
//   row->ResetAfterOperation(operation);    // idle again, refreshed from the product
//
// Each change is pushed to the bound panel. Clicks never start work here: each becomes a
// request event queued to the target window (package id in the extra long, and in the int
// as well where noted):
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
// The row reads its Product only when called; the product must outlive it.
// User-interface thread only.
#include <wx/colour.h>
#include <wx/string.h>
#include <wx/tracker.h>

#include "Product.h"

class JIVCustomButton;
class JIVListRowPanel;
class ProductAdditionalInfoPanel;
class wxAnimationCtrl;
class wxBitmapButton;
class wxCommandEvent;
class wxEvent;
class wxGauge;
class wxHyperlinkEvent;
class wxPanel;
class wxStaticBitmap;
class wxStaticText;
class wxWindow;

// Everything a row panel shows of its row; the panel turns it into its controls.
struct RowLook {
    wxString versionText;
    bool versionShown = true;  // the manager's own row hides its versions until updated
    bool expandEnabled = true;
    bool expanded = false;
    bool rowEnabled = true;
    bool busyShown = false;  // the playing "loading.gif" of a check
    bool removeShown = false;
    bool removeEnabled = true;
    bool actionShown = false;
    bool actionEnabled = true;
    wxString actionLabel;
    wxColour actionBackground, actionForeground, actionBorder;
    bool upToDateShown = false;
    // The progress area: made on first use by the panel.
    bool progressUsed = false;
    bool statusShown = false;  // the status line with its text
    wxString statusText;
    bool pauseShown = false;
    bool pauseEnabled = true;
    bool paused = false;  // the button offers Resume
    bool cancelShown = false;
    bool cancelEnabled = true;
    bool detailShown = false;
    wxString detailText;
    bool gaugeShown = false;
    int gaugeValue = 0;
    int pulses = 0;  // one more at each pulse of the gauge
};

class ProductRow : public wxTrackable {
public:
    // target is the main window (UpdaterWindow), the receiver of every request the row
    // posts; not owned. cloudAccountEnabled is read once here: later changes of the
    // window's flag do not reach the row.
    ProductRow(wxWindow* target, Product* product, const bool* cloudAccountEnabled);
    ~ProductRow();
    ProductRow(const ProductRow&) = delete;
    ProductRow& operator=(const ProductRow&) = delete;

    // --- the panel showing the row (null when none)
    JIVListRowPanel* GetView() const { return m_view; }
    // Called by JIVListRowPanel::BindRow only.
    void SetView(JIVListRowPanel* view) { m_view = view; }
    const RowLook& GetLook() const { return m_look; }

    // --- queries
    Product* GetProduct() const { return m_product; }
    wxWindow* GetTarget() const { return m_target; }
    int GetPackageId() const { return m_packageId; }
    const wxString& GetShortName() const { return m_shortName; }
    RowOperationState GetOperationState() const { return m_operationState; }
    bool IsCheckingForUpdates() const { return m_checkingForUpdates; }
    int GetGaugeValue() const { return m_look.gaugeValue; }
    int GetWorkflow() const { return m_workflow; }
    bool IsPaused() const { return m_look.paused; }
    bool IsExpanded() const { return m_look.expanded; }
    bool IsHoverRemoveEnabled() const { return m_hoverRemoveEnabled; }
    bool IsCloudAccountEnabled() const { return m_cloudAccountEnabled; }
    bool HasDescription() const { return m_hasDescription; }
    // The help address handed to the description panel (may be empty).
    wxString GetHelpUrl() const;
    // The product's name as the row shows it (cut to a bounded length).
    wxString GetShownName() const;
    // Whether the list shows the row: rows of the tab not selected are hidden.
    bool IsShown() const { return m_shown; }
    void Show(bool show);
    // The list's section that holds the row (the window's numbering), -1 for none.
    int GetSection() const { return m_section; }
    void SetSection(int section) { m_section = section; }
    // The height its panel last had, 0 before it had one: the list keeps that much room for
    // the row while no panel shows it.
    int GetHeight() const { return m_height; }
    void SetHeight(int height) { m_height = height; }
    // Its place among its section's rows, kept by the list with the rows' places.
    size_t GetListIndex() const { return m_listIndex; }
    void SetListIndex(size_t index) { m_listIndex = index; }

    // The controls of the bound panel (null when no panel shows the row), for the window's
    // focus handling and for tests.
    JIVCustomButton* GetActionButton() const;
    wxBitmapButton* GetExpandButton() const;
    wxBitmapButton* GetRemoveButton() const;
    wxAnimationCtrl* GetBusyAnimation() const;
    wxStaticText* GetNameControl() const;
    wxStaticText* GetVersionControl() const;
    wxStaticText* GetUpToDateControl() const;
    wxStaticText* GetStatusControl() const;
    wxStaticText* GetDetailControl() const;
    wxBitmapButton* GetPauseResumeButton() const;
    wxBitmapButton* GetCancelButton() const;
    wxGauge* GetGauge() const;
    ProductAdditionalInfoPanel* GetInfoPanel() const;

    // --- commands of the main window
    void SetCheckingForUpdates(bool checking) { m_checkingForUpdates = checking; }
    void SetHoverRemoveEnabled(bool enabled) { m_hoverRemoveEnabled = enabled; }
    // The look of a row while a check runs: the busy animation plays, nothing is clickable.
    void ShowCheckingForUpdates();
    // The action button and the Remove button together.
    void EnableActionButtons(bool enable);
    // The action button alone ("Open" needs no administrator rights).
    void EnableActionButton(bool enable);
    // The pause/resume and the cancel button together.
    void EnableDownloadControls(bool enable);
    void EnableRow(bool enable);
    void SetStatusText(const wxString& text);
    // value -1 pulses the gauge, 0..100 sets it, anything else leaves it; a non-empty text
    // that differs from the detail text replaces it (an empty text never clears it).
    void SetProgress(int value, const wxString& text);
    void UpdateProgress(int value, const wxString& text) { SetProgress(value, text); }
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

    // --- what the panel reports
    // The pointer or the keyboard focus came into the row: Remove shows (where it may).
    void ShowRemoveOnHover();
    // The pointer and the focus have left the row.
    void HideRemoveButton();

    // --- clicks (the panel's controls; the window also calls some of them)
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
    // Pushes the look to the bound panel.
    void Changed();
    void RefreshRowDetails();
    // 0 or 1 Install, 2 Update/Upgrade, 3 Open.
    void SetActionButtonKind(int kind);
    // A product that is not installed: its Install, or, when the engine's plan holds the offer
    // back, why there is none.
    void ShowInstallOffer();
    void ShowActionArea(bool show);
    void ShowStatusLines(bool show);
    // Remove may show: an installed product, not the manager itself, an administrator.
    bool IsRemoveOffered() const;
    // The progress area is in use from the first operation on (the panel makes it then).
    void UseProgressArea();
    void SetColours(const wxColour& background, const wxColour& foreground, const wxColour& border);
    void PostToTarget(const wxEvent& event);
    // The download request after the sign-in rule: cloud products need a signed-in account.
    void RequestDownload(wxCommandEvent& event);

    Product* m_product;
    wxWindow* m_target;
    JIVListRowPanel* m_view = nullptr;
    int m_packageId;
    int m_workflow;
    wxString m_shortName;
    bool m_cloudAccountEnabled;
    RowOperationState m_operationState = ROW_STATE_IDLE;
    bool m_hoverRemoveEnabled = true;
    bool m_checkingForUpdates = false;
    bool m_shown = true;
    int m_section = -1;
    int m_height = 0;
    size_t m_listIndex = 0;
    bool m_hasDescription = false;
    RowLook m_look;
};

// Whether the first two "."-parts of both versions compare equal (5.1.0.3 and 5.1.0.1);
// false when either is empty.
bool IsSameMajorMinor(const wxString& a, const wxString& b);

// The start page of the maker's online help: the setting "DefaultHelpUrl".
wxString GetDefaultHelpUrl();
