#pragma once
// The panel that shows one ProductRow (ProductRow.h) in the main window's list: the
// product's icon, name and versions, the expand arrow of its description, and on the right
// either the action button (Install, Update, Upgrade or Open), "Up to Date", or while an
// operation runs a status line with pause/resume and cancel, a detail text and a thin
// gauge. A Remove button shows while the pointer or the keyboard focus is in the row of an
// installed product.
//
// The list binds a panel to a row and may bind it to another row later; the panel shows
// whatever its row's look is (RowLook) and hands its clicks to the row:
//
//   auto* panel = new JIVListRowPanel(listWindow, row);   // shows row
//   panel->BindRow(otherRow);                             // now shows otherRow
//
// A panel made from a product alone owns a row of its own (a single row, as tests make it);
// its commands are the row's.
//
// The description panel and the controls of an operation's progress are made when first
// shown (or asked for by their getters). User-interface thread only.
#include <memory>

#include <wx/panel.h>
#include <wx/string.h>

#include "ProductRow.h"

class JIVCustomButton;
class ProductAdditionalInfoPanel;
class wxAnimationCtrl;
class wxBitmapButton;
class wxBoxSizer;
class wxChildFocusEvent;
class wxCommandEvent;
class wxFocusEvent;
class wxGauge;
class wxHyperlinkEvent;
class wxMouseEvent;
class wxStaticBitmap;
class wxStaticText;

class JIVListRowPanel : public wxPanel {
public:
    // A panel showing row (not owned; null: nothing yet).
    JIVListRowPanel(wxWindow* parent, ProductRow* row);
    // A panel with a row of its own for the product (see ProductRow for the arguments).
    JIVListRowPanel(wxWindow* parent, wxWindow* target, Product* product, const bool* cloudAccountEnabled);
    ~JIVListRowPanel() override;

    // Shows another row (null: none); the row it showed is left without a panel.
    void BindRow(ProductRow* row);
    ProductRow* GetRow() const { return m_row; }
    // Brings the controls in line with the row's look (the row calls it on each change).
    void ShowLook();

    // --- the row's queries
    Product* GetProduct() const { return m_row->GetProduct(); }
    wxWindow* GetTarget() const { return m_row->GetTarget(); }
    int GetPackageId() const { return m_row->GetPackageId(); }
    wxString GetShortName() const { return m_row->GetShortName(); }
    RowOperationState GetOperationState() const { return m_row->GetOperationState(); }
    bool IsCheckingForUpdates() const { return m_row->IsCheckingForUpdates(); }
    int GetGaugeValue() const { return m_row->GetGaugeValue(); }
    int GetWorkflow() const { return m_row->GetWorkflow(); }
    bool IsPaused() const { return m_row->IsPaused(); }
    bool IsExpanded() const { return m_row->IsExpanded(); }
    bool IsHoverRemoveEnabled() const { return m_row->IsHoverRemoveEnabled(); }
    bool IsCloudAccountEnabled() const { return m_row->IsCloudAccountEnabled(); }
    wxString GetHelpUrl() const { return m_row->GetHelpUrl(); }

    // --- the controls, read by tests and by the window's focus handling
    JIVCustomButton* GetActionButton() const { return m_actionButton; }
    wxBitmapButton* GetExpandButton() const { return m_expandButton; }
    wxAnimationCtrl* GetBusyAnimation() const { return m_busyAnimation; }
    wxStaticBitmap* GetIconControl() const { return m_icon; }
    wxStaticText* GetNameControl() const { return m_nameText; }
    wxStaticText* GetVersionControl() const { return m_versionText; }
    wxStaticText* GetUpToDateControl() const { return m_upToDateText; }
    wxBitmapButton* GetRemoveButton() const { return m_removeButton; }
    wxPanel* GetSeparator() const { return m_separator; }
    // Made now when not made yet.
    ProductAdditionalInfoPanel* GetInfoPanel() const;  // null when the product has no description
    wxStaticText* GetStatusControl() const;
    wxStaticText* GetDetailControl() const;
    wxBitmapButton* GetPauseResumeButton() const;
    wxBitmapButton* GetCancelButton() const;
    // The same, null when not made yet (the keyboard's look at the row makes nothing).
    wxBitmapButton* FindPauseResumeButton() const { return m_pauseResumeButton; }
    wxBitmapButton* FindCancelButton() const { return m_cancelButton; }
    wxPanel* GetGaugePanel() const;
    wxGauge* GetGauge() const;

    // --- the row's commands
    void SetCheckingForUpdates(bool checking) { m_row->SetCheckingForUpdates(checking); }
    void SetHoverRemoveEnabled(bool enabled) { m_row->SetHoverRemoveEnabled(enabled); }
    void EnableActionButtons(bool enable) { m_row->EnableActionButtons(enable); }
    void EnableDownloadControls(bool enable) { m_row->EnableDownloadControls(enable); }
    void EnableRow(bool enable) { m_row->EnableRow(enable); }
    void SetStatusText(const wxString& text) { m_row->SetStatusText(text); }
    void SetProgress(int value, const wxString& text) { m_row->SetProgress(value, text); }
    void UpdateProgress(int value, const wxString& text) { m_row->UpdateProgress(value, text); }
    void ShowOperationProgress(int operation) { m_row->ShowOperationProgress(operation); }
    void ShowWaiting() { m_row->ShowWaiting(); }
    void ResetAfterOperation(int refresh) { m_row->ResetAfterOperation(refresh); }
    void ShowIdleWithLabel(const wxString& label) { m_row->ShowIdleWithLabel(label); }
    void ResetOperationState() { m_row->ResetOperationState(); }
    void ResetAfterQueueRemoval() { m_row->ResetAfterQueueRemoval(); }
    void ResetToInstall() { m_row->ResetToInstall(); }
    void SetActionButtonColours(const wxColour& background, const wxColour& foreground, const wxColour& border)
    {
        m_row->SetActionButtonColours(background, foreground, border);
    }
    void ShowDownloadError() { m_row->ShowDownloadError(); }
    void ShowPauseImage() { m_row->ShowPauseImage(); }
    void ShowResumeImage() { m_row->ShowResumeImage(); }
    void ShowRemoveButton(bool show) { m_row->ShowRemoveButton(show); }
    void ExpandAdditionalInfo() { m_row->ExpandAdditionalInfo(); }
    void RefreshRowDetailsAfterInstallation(int operation = 0) { m_row->RefreshRowDetailsAfterInstallation(operation); }
    void OnActionButtonClicked(wxCommandEvent& event) { m_row->OnActionButtonClicked(event); }
    void OnCancelClicked(wxCommandEvent& event) { m_row->OnCancelClicked(event); }
    void OnPauseResumeClicked(wxCommandEvent& event) { m_row->OnPauseResumeClicked(event); }
    void OnRemoveClicked(wxCommandEvent& event) { m_row->OnRemoveClicked(event); }
    void OnToggleDetails(wxCommandEvent& event) { m_row->OnToggleDetails(event); }
    void OnInfoLinkClicked(wxHyperlinkEvent& event) { m_row->OnInfoLinkClicked(event); }
    void RequestInstall() { m_row->RequestInstall(); }
    void PostInstallRequest() { m_row->PostInstallRequest(); }
    void PostDownloadRequest(wxCommandEvent& event) { m_row->PostDownloadRequest(event); }

    static void SetLaunchWaitForTesting(int milliseconds) { ProductRow::SetLaunchWaitForTesting(milliseconds); }
    static wxString GetOperationLabels(const Product& product, int operation)
    {
        return ProductRow::GetOperationLabels(product, operation);
    }
    static wxString GetAvailableText(const Product& product) { return ProductRow::GetAvailableText(product); }
    static wxString GetInstalledText(const Product& product) { return ProductRow::GetInstalledText(product); }

private:
    void CreateUI();
    // The parts that come from the product: icon, name, accessible names, description.
    void ShowProduct();
    // Most rows never show their description or an operation's progress: those controls
    // are made when first needed, so that a list of thousands of rows comes up at once.
    void MakeDescriptionPanel();
    void MakeProgressControls();
    // The names screen readers hear for Pause or Resume and Cancel, with the product's name.
    void NameProgressControls();
    bool HasProgressControls() const { return m_statusText != nullptr; }
    // force: every control is set, whatever it showed before (a new row is bound).
    void ApplyLook(bool force);
    void SetExpandArrow(bool expanded);
    void BindHoverHandlers(wxWindow* window);
    void OnButton(wxCommandEvent& event);
    void OnLink(wxHyperlinkEvent& event);
    void OnMouseEnter(wxMouseEvent& event);
    void OnMouseLeave(wxMouseEvent& event);
    // The keyboard's hover: Remove shows while the focus is in the row, as while the mouse is.
    void OnChildFocus(wxChildFocusEvent& event);
    void OnChildFocusLost(wxFocusEvent& event);

    ProductRow* m_row = nullptr;
    std::unique_ptr<ProductRow> m_ownRow;
    RowLook m_shown;  // what the controls show
    bool m_productShown = false;
    int m_arrowShown = -1;  // the expand arrow's bitmaps: -1 none yet, else whether expanded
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
    ProductAdditionalInfoPanel* m_infoPanel = nullptr;

    wxBoxSizer* m_topSizer = nullptr;
    wxBoxSizer* m_rightPart = nullptr;
    wxBoxSizer* m_mainLine = nullptr;
    wxBoxSizer* m_versionLine = nullptr;
    wxBoxSizer* m_progressArea = nullptr;
    wxBoxSizer* m_statusLine = nullptr;
    wxBoxSizer* m_detailLine = nullptr;
};
