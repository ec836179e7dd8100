#include "ProductRow.h"

#include <wx/event.h>
#include <wx/hyperlink.h>
#include <wx/intl.h>
#include <wx/utils.h>
#include <wx/weakref.h>

#include "AnalyticsConsent.h"
#include "HoldPolicy.h"
#include "JIVCustomButton.h"
#include "Logger.h"
#include "OperationPlan.h"
#include "OutsideText.h"
#include "PackageOperations.h"
#include "PreferenceFiles.h"
#include "ProcessRunner.h"
#include "ProgramSettings.h"
#include "QIVUtility.h"
#include "SystemProbes.h"
#include "UIConstants.h"
#include "UIHelpers.h"
#include "UIStyle.h"
#include "VersionCompare.h"
#include "WEJIds.h"
#include "WEJProductRowUI.h"
#include "ZarnuServersScanner.h"
#include "platform/Drives.h"
#include "platform/Root.h"

namespace {

const wxString kDefaultHelpUrlSetting = wxS("DefaultHelpUrl");
const wxString kDefaultHelpUrl = wxS("https://help.zarnu.example/");

enum ActionButtonKind {
    ACTION_INSTALL = 0,
    ACTION_INSTALL_AGAIN = 1,
    ACTION_UPDATE = 2,
    ACTION_OPEN = 3,
};

// How long the buttons stay disabled after a program was launched from the row.
int g_launchWaitMs = 1000;

// The drive letter of a folder for the user: a Windows path names it ("D:\Zarnu"); a
// folder of this machine lies in one of the drive folders; else the text's first character.
wxString DriveOfFolder(const wxString& folder)
{
    if (folder.length() >= 2 && wxIsalpha(folder[0]) && folder[1] == ':')
        return wxString(wxToupper(folder[0]));
    const wxChar letter = platform::DriveLetterOfPath(folder);
    if (letter)
        return wxString(letter);
    return folder.Left(1);
}

// Description links come from the release service; only web addresses are handed to the
// browser, so that a link can never start a local program or open a local file.
bool IsBrowserAddress(const wxString& address)
{
    const wxString lower = address.Lower();
    return lower.StartsWith(wxS("https://")) || lower.StartsWith(wxS("http://")) || lower.StartsWith(wxS("www."));
}

bool ProductHasDescription(const Product& product)
{
    return !product.GetInfoHeading().empty() || !product.GetInfoShortDescriptions().empty() ||
           !product.GetInfoHighlights().empty() || !product.GetInfoHeadingLink().empty() ||
           !product.GetInfoShortDescriptionLinks().empty() || !product.GetInfoHighlightLinks().empty();
}

// The first two "."-parts joined again; a missing part is empty ("6" gives "6.").
wxString MajorMinor(const wxString& version)
{
    const wxString major = version.BeforeFirst('.');
    const wxString minor = version.AfterFirst('.').BeforeFirst('.');
    return major + wxS(".") + minor;
}

// The action button's colours, made once and shared by every row's look: a colour made for
// each row took memory of its own three times a row.
const wxColour& ButtonBlue()
{
    static const wxColour* const colour = new wxColour(kColourButtonBlue);
    return *colour;
}

const wxColour& ButtonText()
{
    static const wxColour* const colour = new wxColour(kColourButtonText);
    return *colour;
}

}  // namespace

bool IsSameMajorMinor(const wxString& a, const wxString& b)
{
    if (a.empty() || b.empty())
        return false;
    return CompareVersions(MajorMinor(a), MajorMinor(b), wxS(".")) == 0;
}

wxString GetDefaultHelpUrl()
{
    return GetProgramSetting(kDefaultHelpUrlSetting, kDefaultHelpUrl);
}

// ---- Construction -----------------------------------------------------------------------------

ProductRow::ProductRow(wxWindow* target, Product* product, const bool* cloudAccountEnabled)
    : m_product(product), m_target(target), m_packageId(product->GetPackageId()), m_workflow(product->GetWorkflow()),
      m_shortName(product->GetShortName()), m_cloudAccountEnabled(cloudAccountEnabled && *cloudAccountEnabled)
{
    m_look.actionBackground = ButtonBlue();
    m_look.actionForeground = ButtonText();
    m_look.versionText = BoundOutsideText(product->GetInstalledVersionText(), kShownNameLength);
    // Stays visible in the disabled look when there is nothing to open: the row keeps its shape.
    m_hasDescription = ProductHasDescription(*product);
    m_look.expandEnabled = m_hasDescription;
    if (IsManagerRecord(*product))
        m_look.versionShown = false;
    RefreshRowDetails();
    m_look.removeShown = false;
}

ProductRow::~ProductRow()
{
    if (m_view)
        m_view->BindRow(nullptr);
}

void ProductRow::Changed()
{
    if (m_view)
        m_view->ShowLook();
}

void ProductRow::Show(bool show)
{
    m_shown = show;
    if (m_view)
        m_view->Show(show);
}

wxString ProductRow::GetHelpUrl() const
{
    // Read when a panel asks: kept in every row, the default address was a copy per product.
    const wxString own = m_product->GetReleaseNotesUrl();
    if (own.empty() && !m_product->IsReleaseNotesUrlDisabled())
        return GetDefaultHelpUrl();
    return own;
}

wxString ProductRow::GetShownName() const
{
    return BoundOutsideText(m_product->GetName(), kShownNameLength);
}

// ---- Controls of the bound panel ----------------------------------------------------------------

JIVCustomButton* ProductRow::GetActionButton() const
{
    return m_view ? m_view->GetActionButton() : nullptr;
}
wxBitmapButton* ProductRow::GetExpandButton() const
{
    return m_view ? m_view->GetExpandButton() : nullptr;
}
wxBitmapButton* ProductRow::GetRemoveButton() const
{
    return m_view ? m_view->GetRemoveButton() : nullptr;
}
wxAnimationCtrl* ProductRow::GetBusyAnimation() const
{
    return m_view ? m_view->GetBusyAnimation() : nullptr;
}
wxStaticText* ProductRow::GetNameControl() const
{
    return m_view ? m_view->GetNameControl() : nullptr;
}
wxStaticText* ProductRow::GetVersionControl() const
{
    return m_view ? m_view->GetVersionControl() : nullptr;
}
wxStaticText* ProductRow::GetUpToDateControl() const
{
    return m_view ? m_view->GetUpToDateControl() : nullptr;
}
wxStaticText* ProductRow::GetStatusControl() const
{
    return m_view ? m_view->GetStatusControl() : nullptr;
}
wxStaticText* ProductRow::GetDetailControl() const
{
    return m_view ? m_view->GetDetailControl() : nullptr;
}
wxBitmapButton* ProductRow::GetPauseResumeButton() const
{
    return m_view ? m_view->GetPauseResumeButton() : nullptr;
}
wxBitmapButton* ProductRow::GetCancelButton() const
{
    return m_view ? m_view->GetCancelButton() : nullptr;
}
wxGauge* ProductRow::GetGauge() const
{
    return m_view ? m_view->GetGauge() : nullptr;
}
ProductAdditionalInfoPanel* ProductRow::GetInfoPanel() const
{
    return m_view ? m_view->GetInfoPanel() : nullptr;
}

// ---- Texts ------------------------------------------------------------------------------------

wxString ProductRow::GetAvailableText(const Product& product)
{
    static const wxString prefix = _("Available") + wxS(": ");
    return prefix + BoundOutsideText(product.GetAvailableVersionText(), kShownNameLength);
}

wxString ProductRow::GetInstalledText(const Product& product)
{
    static const wxString prefix = _("Installed") + wxS(": ");
    const wxString held = DescribeHold(product);
    return prefix + BoundOutsideText(product.GetInstalledVersionText(), kShownNameLength) +
           (held.empty() ? wxString() : wxS(" | ") + held);
}

wxString ProductRow::GetOperationLabels(const Product& product, int operation)
{
    if (operation == OPERATION_INSTALL)
        return product.GetWorkflow() == WORKFLOW_UPDATE ? _("Updating") : _("Installing");
    return _("Uninstalling");
}

// ---- Display states ---------------------------------------------------------------------------

void ProductRow::RefreshRowDetails()
{
    switch (m_product->GetWorkflow()) {
    case WORKFLOW_INSTALL:
        m_workflow = WORKFLOW_INSTALL;
        m_look.removeShown = false;
        ShowInstallOffer();
        break;
    case WORKFLOW_UPDATE:
        m_workflow = WORKFLOW_UPDATE;
        m_look.versionText = GetAvailableText(*m_product) + wxS(" | ") + GetInstalledText(*m_product);
        SetActionButtonKind(ACTION_UPDATE);
        break;
    default:
        m_workflow = WORKFLOW_UP_TO_DATE;
        if (m_product->GetInstalledVersion().empty()) {
            // Nothing to show; the window does not keep such rows.
            VYX_LOG(Warning) << "Up-to-date product without an installed version: " << m_shortName;
            break;
        }
        m_look.versionText = GetInstalledText(*m_product);
        if (m_product->GetLaunchPath().empty()) {
            ShowActionArea(true);
            m_look.actionShown = false;
        } else {
            SetActionButtonKind(ACTION_OPEN);
        }
        break;
    }
}

void ProductRow::ShowInstallOffer()
{
    if (PlanProductInstall(*m_product).verdict != PlanVerdict::Held) {
        m_look.versionText = GetAvailableText(*m_product);
        SetActionButtonKind(ACTION_INSTALL);
        return;
    }
    // The engine's plan holds the offer back (a hold at an older version of a missing
    // product): no Install, and the row says why.
    m_look.versionText = DescribeHold(*m_product);
    SetActionButtonKind(ACTION_INSTALL);  // the status lines and the gauge go
    m_look.actionShown = false;
}

void ProductRow::SetActionButtonKind(int kind)
{
    ShowStatusLines(false);
    m_look.gaugeShown = false;
    m_look.actionShown = true;
    m_look.actionEnabled = true;
    m_look.upToDateShown = false;

    switch (kind) {
    case ACTION_UPDATE:
        m_look.actionLabel = IsSameMajorMinor(m_product->GetAvailableVersion(), m_product->GetInstalledVersion())
                                 ? _("Update")
                                 : _("Upgrade");
        SetColours(ButtonBlue(), ButtonText(), wxNullColour);
        m_look.actionEnabled = IsUserAdmin();
        break;
    case ACTION_OPEN:
        m_look.actionLabel = _("Open");
        SetColours(ButtonText(), ButtonBlue(), ButtonBlue());
        break;
    default:
        m_look.actionLabel = _("Install");
        SetColours(ButtonBlue(), ButtonText(), wxNullColour);
        m_look.actionEnabled = IsUserAdmin();
        break;
    }
}

void ProductRow::ShowActionArea(bool show)
{
    m_look.actionShown = show;
    m_look.upToDateShown = show;
    if (show) {
        ShowStatusLines(false);
        m_look.gaugeShown = false;
    }
}

void ProductRow::ShowStatusLines(bool show)
{
    if (!show && !m_look.progressUsed)
        return;  // never used, so never shown
    UseProgressArea();
    m_look.statusShown = show;
    m_look.pauseShown = show;
    m_look.cancelShown = show;
    m_look.detailShown = show;
}

void ProductRow::UseProgressArea()
{
    if (m_look.progressUsed)
        return;
    m_look.progressUsed = true;
    m_look.statusText = _("Downloading");
}

void ProductRow::SetColours(const wxColour& background, const wxColour& foreground, const wxColour& border)
{
    m_look.actionBackground = background;
    m_look.actionForeground = foreground;
    m_look.actionBorder = border;
}

void ProductRow::ShowCheckingForUpdates()
{
    m_hoverRemoveEnabled = false;
    m_checkingForUpdates = true;
    if (m_look.progressUsed)
        m_look.pauseEnabled = m_look.cancelEnabled = false;
    m_look.busyShown = true;
    m_look.removeShown = false;
    m_look.expandEnabled = false;
    m_look.actionEnabled = false;
    Changed();
}

void ProductRow::ShowOperationProgress(int operation)
{
    m_operationState = ROW_STATE_BUSY;
    m_look.actionShown = m_look.upToDateShown = false;
    ShowStatusLines(true);
    m_hoverRemoveEnabled = false;
    m_look.removeShown = false;
    // A download shows them disabled until the window enables them.
    m_look.pauseEnabled = m_look.cancelEnabled = false;

    wxString label;
    if (operation == 0) {
        label = _("Downloading");
    } else {
        m_look.pauseShown = m_look.cancelShown = false;
        label = GetOperationLabels(*m_product, operation);
        SetProgress(0, _("Initializing installer..."));
    }
    m_look.gaugeShown = true;
    m_look.statusText = label;
    Changed();
}

void ProductRow::ShowWaiting()
{
    m_hoverRemoveEnabled = false;
    m_look.actionShown = m_look.upToDateShown = false;
    ShowStatusLines(true);
    m_look.pauseShown = false;
    m_look.statusText = _("Waiting");
    m_look.detailShown = false;
    m_look.cancelShown = true;
    m_look.cancelEnabled = true;
    m_look.removeShown = false;
    m_operationState = ROW_STATE_WAITING;
    Changed();
}

void ProductRow::SetProgress(int value, const wxString& text)
{
    UseProgressArea();
    if (value == -1)
        ++m_look.pulses;
    else if (value >= 0 && value <= 100)
        m_look.gaugeValue = value;
    // Progress texts carry the product's name and the installer's messages.
    const wxString shown = BoundOutsideText(text, kShownParagraphLength);
    if (!shown.empty())
        m_look.detailText = shown;
    Changed();
}

void ProductRow::SetStatusText(const wxString& text)
{
    UseProgressArea();
    m_look.statusText = text;
    Changed();
}

void ProductRow::ResetAfterOperation(int refresh)
{
    m_operationState = ROW_STATE_IDLE;
    m_hoverRemoveEnabled = true;
    m_look.gaugeValue = 0;
    m_look.gaugeShown = false;

    EnableActionButtons(true);
    if (refresh) {
        RefreshRowDetailsAfterInstallation(refresh);
        EnableActionButtons(true);
    } else if (m_product->GetInstalledVersion().empty()) {
        SetActionButtonKind(ACTION_INSTALL_AGAIN);
    } else if (m_product->GetWorkflow() == WORKFLOW_UPDATE) {
        SetActionButtonKind(ACTION_UPDATE);
    } else {
        ShowActionArea(true);
        m_look.actionShown = false;
    }
    Changed();
}

void ProductRow::ShowIdleWithLabel(const wxString& label)
{
    m_operationState = ROW_STATE_IDLE;
    ShowStatusLines(false);
    m_look.actionShown = true;
    m_look.upToDateShown = false;
    m_look.gaugeShown = false;
    if (!label.empty())
        m_look.actionLabel = label;
    m_look.actionEnabled = true;
    m_look.removeEnabled = true;
    m_hoverRemoveEnabled = true;
    m_look.removeShown = IsRemoveOffered();
    Changed();
}

void ProductRow::ResetOperationState()
{
    m_operationState = ROW_STATE_IDLE;
    m_look.actionEnabled = true;
    m_look.removeEnabled = true;
    Changed();
}

void ProductRow::ResetAfterQueueRemoval()
{
    m_operationState = ROW_STATE_IDLE;
    m_look.actionEnabled = true;
    m_look.removeEnabled = true;
    m_hoverRemoveEnabled = true;
    ShowStatusLines(false);

    if (m_product->GetWorkflow() == WORKFLOW_UP_TO_DATE) {
        m_look.removeShown = IsRemoveOffered();
        const bool canOpen = !m_product->GetLaunchPath().empty();
        m_look.actionShown = canOpen;
        m_look.upToDateShown = !canOpen;
    } else {
        m_look.upToDateShown = false;
        const bool patchOverInstalled =
            !m_product->GetAvailablePatchVersion().empty() && !m_product->GetInstalledVersion().empty();
        m_look.actionShown = !patchOverInstalled;
    }
    Changed();
}

void ProductRow::ResetToInstall()
{
    m_look.removeEnabled = false;
    if (m_look.progressUsed)
        m_look.gaugeValue = 0;
    m_look.actionLabel = _("Install");
    SetColours(ButtonBlue(), ButtonText(), wxNullColour);
    m_look.actionEnabled = true;
    Changed();
}

void ProductRow::SetActionButtonColours(const wxColour& background, const wxColour& foreground, const wxColour& border)
{
    SetColours(background, foreground, border);
    Changed();
}

void ProductRow::RefreshRowDetailsAfterInstallation(int WXUNUSED(operation))
{
    m_look.actionEnabled = true;
    m_look.removeEnabled = true;

    switch (m_product->GetWorkflow()) {
    case WORKFLOW_INSTALL:
        m_workflow = WORKFLOW_INSTALL;
        ShowInstallOffer();
        break;
    case WORKFLOW_UPDATE:
        m_workflow = WORKFLOW_UPDATE;
        m_look.versionText = GetAvailableText(*m_product) + wxS(" | ") + GetInstalledText(*m_product);
        m_look.versionShown = true;
        ShowIdleWithLabel(wxEmptyString);
        if (m_look.actionLabel.empty())
            SetActionButtonKind(ACTION_INSTALL);
        break;
    default:
        m_workflow = WORKFLOW_UP_TO_DATE;
        m_look.versionText = GetInstalledText(*m_product);
        m_look.versionShown = true;
        m_hoverRemoveEnabled = true;
        if (!m_product->GetLaunchPath().empty()) {
            SetActionButtonKind(ACTION_OPEN);
        } else {
            ShowActionArea(true);
            m_look.actionShown = false;
        }
        break;
    }
    Changed();
}

// ---- Buttons ----------------------------------------------------------------------------------

void ProductRow::EnableActionButtons(bool enable)
{
    m_look.actionEnabled = enable;
    m_look.removeEnabled = enable;
    Changed();
}

void ProductRow::EnableActionButton(bool enable)
{
    m_look.actionEnabled = enable;
    Changed();
}

void ProductRow::EnableDownloadControls(bool enable)
{
    // Buttons not used yet come enabled and are set by the state that shows them.
    if (!m_look.progressUsed)
        return;
    m_look.pauseEnabled = m_look.cancelEnabled = enable;
    Changed();
}

void ProductRow::EnableRow(bool enable)
{
    m_look.rowEnabled = enable;
    Changed();
}

void ProductRow::ShowDownloadError()
{
    UseProgressArea();
    m_look.statusText = _("Error");
    m_look.paused = true;
    m_look.pauseEnabled = m_look.cancelEnabled = true;
    Changed();
}

void ProductRow::ShowPauseImage()
{
    UseProgressArea();
    m_look.paused = false;
    Changed();
}

void ProductRow::ShowResumeImage()
{
    UseProgressArea();
    m_look.paused = true;
    Changed();
}

void ProductRow::ShowRemoveButton(bool show)
{
    m_look.removeShown = show && IsRemoveOffered();
    Changed();
}

void ProductRow::ExpandAdditionalInfo()
{
    if (!m_hasDescription)
        return;
    m_look.expanded = true;
    Changed();
}

// ---- Remove on hover --------------------------------------------------------------------------

bool ProductRow::IsRemoveOffered() const
{
    // A product that is not installed cannot be removed. The manager's own row (its update)
    // offers no removal, neither to the mouse nor to the keyboard: it is not removed from
    // inside itself, which would only end in "Installation resources are missing".
    return IsRemovalOffered(*m_product) && IsUserAdmin();
}

void ProductRow::ShowRemoveOnHover()
{
    if (!m_hoverRemoveEnabled)
        return;
    m_look.removeShown = IsRemoveOffered();
    Changed();
}

void ProductRow::HideRemoveButton()
{
    if (!m_look.removeShown)
        return;
    m_look.removeShown = false;
    Changed();
}

// ---- Clicks -----------------------------------------------------------------------------------

void ProductRow::SetLaunchWaitForTesting(int milliseconds)
{
    g_launchWaitMs = milliseconds;
}

void ProductRow::PostToTarget(const wxEvent& event)
{
    if (!m_target) {
        VYX_LOG(Error) << "Row " << m_shortName << " has no window for its request " << event.GetId();
        return;
    }
    // Queued: the window handles the request after this click is done.
    wxPostEvent(m_target, event);
}

void ProductRow::OnActionButtonClicked(wxCommandEvent& event)
{
    // The first click disables the button: clicks queued behind it (a double click) go.
    if (!m_look.actionEnabled)
        return;
    EnableActionButtons(false);
    event.SetExtraLong(m_packageId);

    if (m_look.actionLabel == _("Open")) {
        {
            wxBusyCursor busy;
            LaunchApplication(m_product->GetLaunchPath(), m_product->GetLaunchArgument());
            // Keeps a second click from starting the program twice while it comes up.
            wxMilliSleep(static_cast<unsigned long>(g_launchWaitMs));
            EnableActionButtons(true);
        }
        return;
    }

    // Install, Update or Upgrade. The warning, the message box and the sign-in query run
    // event loops, during which the window may rebuild its lists: stop if this row went.
    wxWeakRef<ProductRow> alive(this);
    bool proceed = true;
    const bool warned = ZarnuServersScanner::ShowUpdateWarningDialog(m_product->GetAvailableVersionText(),
                                                                     m_product->GetDisableUpdate(), proceed);
    if (!alive)
        return;
    if (warned && !proceed) {
        EnableActionButtons(true);
        return;
    }

    if (!CheckIfSpaceAvailableForDownload(*m_product)) {
        wxString base = GetUpdatePreference(wxS("PkgBaseLocation"));
        if (base.empty())
            base = platform::KnownFolderPath(platform::KnownFolder::Windows);
        const wxString drive = DriveOfFolder(base);
        VYX_LOG(Info) << "Not enough space to download " << m_shortName << " on drive " << drive;
        ShowMessageBoxModal(
            wxString::Format(
                _("There is not enough space available to download the package on the following drive: %s"), drive),
            kProductName, wxOK | wxCENTRE, nullptr);
        if (alive)
            EnableActionButtons(true);
        return;
    }

    ShowRemoveButton(false);
    // The buttons stay disabled: the window's answer to the request enables them again.
    RequestDownload(event);
}

void ProductRow::RequestDownload(wxCommandEvent& event)
{
    // The engine's plan decides whether the download waits for a cloud sign-in; it asks the
    // connector only when nothing else decides. The row offers its action only for what the
    // check offered (no Install of an offer a hold keeps back), and the window refuses a held
    // offer's download; any other verdict is left to the download's own end.
    wxWeakRef<ProductRow> alive(this);
    PlanOptions options;
    options.frontEnd = PlanFrontEnd::Window;
    options.cloudAccountEnabled = m_cloudAccountEnabled;
    options.isSignedIn = [] { return QIVUtility::IsUserSignedIn(); };
    const ProductPlan step = PlanProductInstall(*m_product, options);
    if (!alive)
        return;  // the lists were rebuilt while the connector answered
    if (step.verdict != PlanVerdict::NeedsSignIn) {
        PostDownloadRequest(event);
        return;
    }
    VYX_LOG(Info) << "Sign-in required before downloading " << m_shortName;
    wxCommandEvent signIn(wxEVT_MENU, ID_SIGN_IN_REQUIRED);
    signIn.SetInt(m_packageId);
    PostToTarget(signIn);
}

void ProductRow::PostDownloadRequest(wxCommandEvent& event)
{
    event.SetId(ID_DOWNLOAD_PACKAGE);
    event.SetInt(m_packageId);
    event.SetExtraLong(m_packageId);
    PostToTarget(event);
}

void ProductRow::OnCancelClicked(wxCommandEvent& event)
{
    event.SetInt(m_packageId);
    event.SetExtraLong(m_packageId);
    switch (m_operationState) {
    case ROW_STATE_BUSY: event.SetId(ID_CANCEL_DOWNLOAD); break;
    case ROW_STATE_WAITING:
        event.SetId(ID_REMOVE_QUEUED_OPERATION);
        // Idle before the window even sees the request.
        ResetAfterQueueRemoval();
        break;
    default:
        // The button shows only in the two states above; an idle row has nothing to cancel.
        VYX_LOG(Info) << "Cancel on idle row " << m_shortName << " ignored";
        return;
    }
    PostToTarget(event);
}

void ProductRow::OnPauseResumeClicked(wxCommandEvent& event)
{
    m_look.paused = !m_look.paused;
    // No second click until the window has answered this one (EnableDownloadControls).
    m_look.pauseEnabled = m_look.cancelEnabled = false;
    Changed();
    event.SetId(m_look.paused ? ID_PAUSE_DOWNLOAD : ID_RESUME_DOWNLOAD);
    event.SetExtraLong(m_packageId);
    PostToTarget(event);
}

void ProductRow::OnRemoveClicked(wxCommandEvent& WXUNUSED(event))
{
    EnableActionButtons(false);
    PackageEventData data;
    data.packageId = m_packageId;
    wxThreadEvent request(wxEVT_THREAD, ID_UNINSTALL_PACKAGE);
    request.SetPayload(data);
    PostToTarget(request);
}

void ProductRow::RequestInstall()
{
    PostInstallRequest();
}

void ProductRow::PostInstallRequest()
{
    PackageEventData data = MakeInstallRequest(*m_product);
    data.packageId = m_packageId;
    wxThreadEvent request(wxEVT_THREAD, ID_INSTALL_PACKAGE);
    request.SetPayload(data);
    PostToTarget(request);
}

void ProductRow::OnToggleDetails(wxCommandEvent& WXUNUSED(event))
{
    m_look.expanded = !m_look.expanded;
    Changed();

    wxArrayString values;
    values.Add(m_look.expanded ? wxS("Expand") : wxS("Collapse"));
    values.Add(m_shortName);
    ReportRUZButtonAction(wxS("Accordion"), values);
}

void ProductRow::OnInfoLinkClicked(wxHyperlinkEvent& event)
{
    // Handled here, not skipped: the link control would otherwise open the address too.
    const wxString address = event.GetURL();
    if (IsBrowserAddress(address)) {
        // "HTTP" or "WWW." too. A click that opens nothing is told, not left without a trace
        // (the desktop may know only later that no browser took the page).
        const wxString told = wxString::Format(_("No web browser could open the page about %s: %s"), GetShownName(),
                                               BoundOutsideText(address, kShownParagraphLength));
        OpenWebAddress(address.Left(4).Lower() + address.Mid(4),
                       [told] { ShowMessageBoxModal(told, kProductName, wxOK | wxICON_INFORMATION, nullptr); });
    } else
        VYX_LOG(Warning) << "Description link of " << m_shortName << " is not a web address; not opened: " << address;

    wxArrayString values;
    values.Add(m_shortName);
    // The heading's link is the library's generic control, the others the platform's.
    if (auto* link = dynamic_cast<wxHyperlinkCtrlBase*>(event.GetEventObject()))
        values.Add(link->GetLabel());
    values.Add(address);
    ReportRUZButtonAction(wxS("Hyperlink"), values);
}
