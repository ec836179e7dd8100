#include "WEJProductRowUI.h"

#include <algorithm>
#include <map>

#include <wx/animate.h>
#include <wx/bmpbuttn.h>
#include <wx/dcclient.h>
#include <wx/filename.h>
#include <wx/gauge.h>
#include <wx/hyperlink.h>
#include <wx/image.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/utils.h>
#include <wx/weakref.h>

#include "AccessibleControls.h"
#include "AnalyticsConsent.h"
#include "HoldPolicy.h"
#include "JIVCustomButton.h"
#include "Logger.h"
#include "OutsideText.h"
#include "PackageOperations.h"
#include "PreferenceFiles.h"
#include "ProcessRunner.h"
#include "ProductAdditionalInfoPanel.h"
#include "ProductRowImages.h"
#include "ProgramFolders.h"
#include "ProgramSettings.h"
#include "QIVUtility.h"
#include "SystemProbes.h"
#include "UIHelpers.h"
#include "VersionCompare.h"
#include "ZarnuServersScanner.h"
#include "platform/Drives.h"
#include "platform/Root.h"

namespace {

constexpr int kIconSize = 64;
// The remove (trash) button: at least this wide and high, whatever the size of its icon.
constexpr int kRemoveTargetSize = 28;
constexpr int kNameWrapWidth = 270;
constexpr int kDetailWidth = 200;
constexpr int kDetailHeight = 30;
// Languages whose progress texts run to more lines.
constexpr int kDetailHeightLongLanguages = 50;
constexpr int kGaugeHeight = 8;
constexpr int kDisabledBrightness = 255;

const wxString kManagerShortName = wxS("VYX");
const wxString kDefaultHelpUrlSetting = wxS("DefaultHelpUrl");
const wxString kDefaultHelpUrl = wxS("https://help.zarnu.example/");

enum ActionButtonKind {
    ACTION_INSTALL = 0,
    ACTION_INSTALL_AGAIN = 1,
    ACTION_UPDATE = 2,
    ACTION_OPEN = 3,
};

bool IsLongTextLanguage(const wxString& language)
{
    return language == wxS("ja") || language == wxS("ru") || language == wxS("es") || language == wxS("pt_BR") ||
           language == wxS("zh_CN");
}

// The detail text is as high as its wrapped lines, never below its minimum (which alone
// would cut a third line off). True when its height changed.
bool FitDetailTextHeight(wxStaticText* text, int minimumHeight)
{
    // Measured from the wrapped label itself: the control's own best size keeps the
    // height it was last given.
    wxClientDC dc(text);
    dc.SetFont(text->GetFont());
    const int height = std::max(minimumHeight, dc.GetMultiLineTextExtent(text->GetLabel()).y);
    if (text->GetMinSize().y == height)
        return false;
    text->SetMinSize(wxSize(kDetailWidth, height));
    text->InvalidateBestSize();
    return true;
}

// The product's icon file, else the program's default icon; an unreadable file gives an
// empty bitmap, quietly.
wxBitmap LoadIconFile(const wxString& path)
{
    wxLogNull noLog;
    wxBitmap bitmap;
    if (!bitmap.LoadFile(path, wxBITMAP_TYPE_PNG))
        return wxBitmap();
    return bitmap;
}

wxBitmap LoadProductIcon(const Product& product)
{
    const wxString path = product.GetIconPath();
    if (!path.empty() && wxFileName::FileExists(path))
        return LoadIconFile(path);
    // The program's own icon, shared by most rows: decoded once per images folder.
    static wxString defaultPath;
    static wxBitmap defaultIcon;
    const wxString fallback = GetImagesFolder() + wxS("ozu_48.png");
    if (fallback != defaultPath || !defaultIcon.IsOk()) {
        defaultPath = fallback;
        defaultIcon = LoadIconFile(fallback);
    }
    return defaultIcon;
}

// The row's built-in images, decoded once: every row shares the same bitmaps.
wxBitmap RowImage(const unsigned char* bytes, size_t count)
{
    static std::map<const unsigned char*, wxBitmap> decoded;
    wxBitmap& bitmap = decoded[bytes];
    if (!bitmap.IsOk())
        bitmap = BitmapFromMemory(bytes, count);
    return bitmap;
}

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

// The product's name as a row line or a question shows it.
wxString ShownName(const Product& product) { return BoundOutsideText(product.GetName(), kShownNameLength); }

bool HasDescription(const Product& product)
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

}  // namespace

bool IsSameMajorMinor(const wxString& a, const wxString& b)
{
    if (a.empty() || b.empty())
        return false;
    return CompareVersions(MajorMinor(a), MajorMinor(b), wxS(".")) == 0;
}

wxString GetDefaultHelpUrl() { return GetProgramSetting(kDefaultHelpUrlSetting, kDefaultHelpUrl); }

// ---- Event table ------------------------------------------------------------------------------

// The Remove button (id -1) is bound on the button itself in CreateUI.
wxBEGIN_EVENT_TABLE(JIVListRowPanel, wxPanel)
    EVT_BUTTON(ID_ROW_DETAILS_TOGGLE, JIVListRowPanel::OnToggleDetails)
    EVT_BUTTON(ID_ROW_ACTION_BUTTON, JIVListRowPanel::OnActionButtonClicked)
    EVT_BUTTON(ID_ROW_CANCEL_BUTTON, JIVListRowPanel::OnCancelClicked)
    EVT_BUTTON(ID_ROW_PAUSE_RESUME_BUTTON, JIVListRowPanel::OnPauseResumeClicked)
    EVT_HYPERLINK(ID_ROW_INFO_LINK, JIVListRowPanel::OnInfoLinkClicked)
wxEND_EVENT_TABLE()

// ---- Construction -----------------------------------------------------------------------------

JIVListRowPanel::JIVListRowPanel(wxWindow* parent, wxWindow* target, Product* product, const bool* cloudAccountEnabled)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE, wxS("panel")),
      m_product(product),
      m_target(target),
      m_packageId(product->GetPackageId()),
      m_workflow(product->GetWorkflow()),
      m_shortName(product->GetShortName()),
      m_cloudAccountEnabled(cloudAccountEnabled && *cloudAccountEnabled),
      m_operationState(ROW_STATE_IDLE),
      m_paused(false),
      m_expanded(false),
      m_hoverRemoveEnabled(true),
      m_checkingForUpdates(false),
      m_infoPanel(nullptr)
{
    CreateUI();
}

JIVListRowPanel::~JIVListRowPanel() = default;

void JIVListRowPanel::CreateUI()
{
    SetBackgroundColour(kColourRowBackground);
    m_uiLanguage = GetUILanguage();

    auto* topSizer = new wxBoxSizer(wxVERTICAL);
    m_topSizer = topSizer;
    m_mainLine = new wxBoxSizer(wxHORIZONTAL);

    // Expand arrow.
    m_expandButton = new wxBitmapButton(this, ID_ROW_DETAILS_TOGGLE,
                                        RowImage(kRowCollapsedArrowImage, kRowCollapsedArrowImageSize),
                                        wxDefaultPosition, wxDefaultSize, wxBORDER_NONE);
    m_expandButton->SetBackgroundColour(kColourRowBackground);
    SetAccessibleName(m_expandButton, wxString::Format(_("Show details of %s"), ShownName(*m_product)));
    m_mainLine->Add(m_expandButton, 0, wxALIGN_CENTER | wxLEFT | wxTOP | wxBOTTOM, 4);

    // Product icon.
    m_icon = new wxStaticBitmap(this, wxID_ANY, LoadProductIcon(*m_product), wxDefaultPosition,
                                wxSize(kIconSize, kIconSize), wxBORDER_NONE);
    m_icon->SetBackgroundColour(kColourRowBackground);
    m_mainLine->Add(m_icon, 0, wxALIGN_CENTER | wxTOP | wxBOTTOM, 5);

    // Name and versions.
    auto* nameColumn = new wxBoxSizer(wxVERTICAL);
    m_nameText = new wxStaticText(this, wxID_ANY, ShownName(*m_product));
    // A cut name is shown whole (within reason) when the pointer rests on it.
    if (IsOutsideTextCut(m_product->GetName(), kShownNameLength))
        m_nameText->SetToolTip(BoundOutsideText(m_product->GetName(), kShownParagraphLength));
    m_nameText->SetFont(kFont11);
    m_nameText->SetForegroundColour(kColourText);
    m_nameText->Wrap(kNameWrapWidth);
    nameColumn->Add(m_nameText, 0, wxLEFT, 5);
    nameColumn->AddSpacer(2);

    m_versionLine = new wxBoxSizer(wxHORIZONTAL);
    m_versionText = new wxStaticText(this, wxID_ANY,
                                     BoundOutsideText(m_product->GetInstalledVersionText(), kShownNameLength));
    m_versionText->SetFont(kFont21);
    m_versionText->SetForegroundColour(kColourSecondaryText2);
    m_versionLine->Add(m_versionText, 0, wxLEFT, 5);
    auto* versionBox = new wxBoxSizer(wxVERTICAL);
    versionBox->Add(m_versionLine, 0, wxTOP, 3);
    nameColumn->Add(versionBox, 0, wxTOP, 3);
    m_mainLine->Add(nameColumn, 0, wxALIGN_CENTER | wxTOP | wxBOTTOM, 10);

    // Right part, filled left to right. Right alignment in these horizontal lines comes
    // from the stretch spacer; the library ignores horizontal alignment flags there.
    m_rightPart = new wxBoxSizer(wxHORIZONTAL);
    auto* rightPart = m_rightPart;
    rightPart->AddStretchSpacer(1);

    // A target big enough to hit, the icon in its middle.
    m_removeButton = new wxBitmapButton(this, wxID_ANY, RowImage(kRowRemoveImage, kRowRemoveImageSize),
                                        wxDefaultPosition, wxSize(kRemoveTargetSize, kRemoveTargetSize),
                                        wxBORDER_NONE);
    m_removeButton->SetMinSize(wxSize(kRemoveTargetSize, kRemoveTargetSize));
    m_removeButton->SetBackgroundColour(kColourRowBackground);
    m_removeButton->SetCursor(wxCursor(wxCURSOR_HAND));
    m_removeButton->SetToolTip(_("Remove"));
    SetAccessibleName(m_removeButton, wxString::Format(_("Remove %s"), ShownName(*m_product)));
    m_removeButton->Bind(wxEVT_BUTTON, &JIVListRowPanel::OnRemoveClicked, this);
    auto* removeBox = new wxBoxSizer(wxVERTICAL);
    removeBox->Add(m_removeButton, 0, wxLEFT | wxRIGHT, 6);
    rightPart->Add(removeBox, 0, wxALIGN_CENTER_VERTICAL | wxALL, 0);

    m_busyAnimation = new wxAnimationCtrl(this, wxID_ANY, wxNullAnimation, wxDefaultPosition, wxDefaultSize,
                                          wxBORDER_NONE);
    m_busyAnimation->Hide();
    auto* busyBox = new wxBoxSizer(wxVERTICAL);
    busyBox->Add(m_busyAnimation, 0, wxLEFT | wxRIGHT, 10);
    rightPart->Add(busyBox, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 10);

    m_actionArea = new wxBoxSizer(wxVERTICAL);
    m_actionButton = new JIVCustomButton(this, ID_ROW_ACTION_BUTTON, wxEmptyString,
                                         wxSize(GetCachedActionButtonWidth(this, kFont12), 32), false);
    m_actionButton->SetFont(kFont12);
    m_actionButton->SetColours(kColourButtonBlue, kColourButtonText, wxNullColour);
    // The label names the action; the name heard adds the product it acts on, which is
    // also its description.
    m_actionButton->SetAccessibleSubject(ShownName(*m_product));
    SetAccessibleDescription(m_actionButton, ShownName(*m_product));
    m_actionArea->Add(m_actionButton, 0, wxALIGN_RIGHT | wxALL, 0);
    m_upToDateText = new wxStaticText(this, wxID_ANY, _("Up to Date"), wxDefaultPosition, wxDefaultSize,
                                      wxALIGN_RIGHT);
    m_upToDateText->SetFont(kFont12);
    m_upToDateText->SetForegroundColour(kColourText);
    m_actionArea->Add(m_upToDateText, 0, wxALIGN_RIGHT | wxRIGHT, 10);
    rightPart->Add(m_actionArea, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 10);

    m_mainLine->Add(rightPart, 1, wxALIGN_CENTER_VERTICAL | wxALL, 0);
    topSizer->Add(m_mainLine, 0, wxEXPAND | wxALL, 0);

    // Help address and description.
    m_helpUrl = m_product->GetReleaseNotesUrl();
    if (m_helpUrl.empty() && !m_product->IsReleaseNotesUrlDisabled())
        m_helpUrl = GetDefaultHelpUrl();
    // Stays visible in the disabled look when there is nothing to open: the row keeps its shape.
    m_hasDescription = HasDescription(*m_product);
    if (!m_hasDescription)
        m_expandButton->Disable();

    m_separator = CreateSeparatorLine(this);
    topSizer->Add(m_separator, 0, wxEXPAND | wxALL, 0);

    // Initial visibility.
    if (m_shortName == kManagerShortName)
        m_versionLine->ShowItems(false);
    m_actionArea->ShowItems(false);

    RefreshRowDetails();

    for (wxWindow* window : {static_cast<wxWindow*>(this), static_cast<wxWindow*>(m_nameText),
                             static_cast<wxWindow*>(m_versionText), static_cast<wxWindow*>(m_actionButton),
                             static_cast<wxWindow*>(m_expandButton), static_cast<wxWindow*>(m_icon),
                             static_cast<wxWindow*>(m_separator)})
        BindHoverHandlers(window);

    SetSizer(topSizer);
    Fit();
    Layout();
    m_removeButton->Hide();

    Bind(wxEVT_CHILD_FOCUS, &JIVListRowPanel::OnChildFocus, this);
    for (wxWindow* window : {static_cast<wxWindow*>(m_expandButton), static_cast<wxWindow*>(m_removeButton),
                             static_cast<wxWindow*>(m_actionButton)})
        window->Bind(wxEVT_KILL_FOCUS, &JIVListRowPanel::OnChildFocusLost, this);
}

void JIVListRowPanel::MakeProgressControls()
{
    if (HasProgressControls())
        return;
    m_progressArea = new wxBoxSizer(wxVERTICAL);
    m_statusLine = new wxBoxSizer(wxHORIZONTAL);
    m_statusText = new wxStaticText(this, wxID_ANY, _("Downloading"), wxDefaultPosition, wxDefaultSize,
                                    wxALIGN_RIGHT);
    m_statusText->SetFont(kFont15);
    m_statusText->SetForegroundColour(kColourText);
    m_statusLine->Add(m_statusText, 0, wxALIGN_CENTER_VERTICAL | wxALL, 0);
    m_statusLine->AddSpacer(8);
    m_pauseResumeButton = new wxBitmapButton(this, ID_ROW_PAUSE_RESUME_BUTTON,
                                             RowImage(kRowPauseImage, kRowPauseImageSize), wxDefaultPosition,
                                             wxSize(16, 16), wxBORDER_NONE);
    m_statusLine->Add(m_pauseResumeButton, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 4);
    m_cancelButton = new wxBitmapButton(this, ID_ROW_CANCEL_BUTTON, RowImage(kRowCancelImage, kRowCancelImageSize),
                                        wxDefaultPosition, wxSize(16, 16), wxBORDER_NONE);
    m_statusLine->Add(m_cancelButton, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 4);
    SetAccessibleName(m_pauseResumeButton, _("Pause download"));
    SetAccessibleName(m_cancelButton, _("Cancel"));
    m_progressArea->Add(m_statusLine, 0, wxALIGN_RIGHT | wxTOP | wxRIGHT, 10);

    m_detailLine = new wxBoxSizer(wxHORIZONTAL);
    m_detailText = new wxStaticText(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxALIGN_RIGHT);
    m_detailText->SetFont(kFont05);
    m_detailText->SetForegroundColour(kColourSecondaryText2);
    m_detailText->SetSizeHints(kDetailWidth,
                               IsLongTextLanguage(m_uiLanguage) ? kDetailHeightLongLanguages : kDetailHeight);
    m_detailText->Wrap(kDetailWidth);
    m_detailLine->Add(m_detailText, 1, wxEXPAND | wxRIGHT, 10);
    m_progressArea->Add(m_detailLine, 1, wxEXPAND | wxTOP, 5);
    m_rightPart->Add(m_progressArea, 0, wxALIGN_CENTER_VERTICAL | wxBOTTOM, 5);

    // Progress gauge: one pixel past the panel's edges on every side, so the bar fills the
    // 8-pixel strip without the native frame showing.
    m_gaugePanel = new PlainPanel(this, wxID_ANY, wxDefaultPosition, wxSize(-1, kGaugeHeight),
                               wxTAB_TRAVERSAL | wxBORDER_NONE);
    auto* gaugeSizer = new wxBoxSizer(wxVERTICAL);
    m_gauge = new wxGauge(m_gaugePanel, wxID_ANY, 100, wxDefaultPosition, wxSize(-1, kGaugeHeight),
                          wxGA_HORIZONTAL | wxGA_SMOOTH);
    gaugeSizer->Add(m_gauge, 0, wxEXPAND | wxALL, -1);
    // A native progress bar: screen readers hear its value, named by the product.
    SetAccessibleName(m_gauge, ShownName(*m_product));
    m_gaugePanel->SetSizer(gaugeSizer);


    // In the places and the Tab order they would have had if made with the row: the progress
    // area last on the main line, after the action area; the gauge above the separator.
    m_topSizer->Insert(static_cast<size_t>(m_topSizer->GetItemCount() - 1), m_gaugePanel, 0, wxEXPAND | wxALL, 0);
    wxWindow* previous = m_upToDateText;
    for (wxWindow* window : {static_cast<wxWindow*>(m_statusText), static_cast<wxWindow*>(m_pauseResumeButton),
                             static_cast<wxWindow*>(m_cancelButton), static_cast<wxWindow*>(m_detailText)}) {
        window->MoveAfterInTabOrder(previous);
        previous = window;
    }
    m_gaugePanel->MoveBeforeInTabOrder(m_separator);
    m_statusLine->ShowItems(false);
    m_detailLine->ShowItems(false);
    m_gaugePanel->Hide();
    BindHoverHandlers(m_gaugePanel);
    for (wxWindow* window : {static_cast<wxWindow*>(m_pauseResumeButton), static_cast<wxWindow*>(m_cancelButton)})
        window->Bind(wxEVT_KILL_FOCUS, &JIVListRowPanel::OnChildFocusLost, this);
}

void JIVListRowPanel::MakeDescriptionPanel()
{
    if (m_infoPanel || !m_hasDescription)
        return;
    // A linked patch describes itself; the additional-info map is always the product's.
    const Product* texts = m_product;
    if (m_product->HasPatch() && m_product->m_linkedPatch)
        texts = m_product->m_linkedPatch.get();
    m_infoPanel = new ProductAdditionalInfoPanel(
        this, texts->GetInfoHeading(), texts->GetInfoShortDescriptions(), texts->GetInfoHighlights(),
        texts->GetInfoHeadingLink(), texts->GetInfoShortDescriptionLinks(), texts->GetInfoHighlightLinks(),
        texts->m_infoItemOrder, m_helpUrl, m_product->GetAdditionalInfo());
    // Below the main line, before the gauge and the separator, in the Tab order too.
    m_topSizer->Insert(1, m_infoPanel, 0, wxEXPAND, 0);
    m_infoPanel->MoveBeforeInTabOrder(m_gaugePanel ? m_gaugePanel : m_separator);
    m_infoPanel->Hide();
    BindHoverHandlers(m_infoPanel);
}

ProductAdditionalInfoPanel* JIVListRowPanel::GetInfoPanel() const
{
    const_cast<JIVListRowPanel*>(this)->MakeDescriptionPanel();
    return m_infoPanel;
}

wxStaticText* JIVListRowPanel::GetStatusControl() const
{
    const_cast<JIVListRowPanel*>(this)->MakeProgressControls();
    return m_statusText;
}

wxStaticText* JIVListRowPanel::GetDetailControl() const
{
    const_cast<JIVListRowPanel*>(this)->MakeProgressControls();
    return m_detailText;
}

wxBitmapButton* JIVListRowPanel::GetPauseResumeButton() const
{
    const_cast<JIVListRowPanel*>(this)->MakeProgressControls();
    return m_pauseResumeButton;
}

wxBitmapButton* JIVListRowPanel::GetCancelButton() const
{
    const_cast<JIVListRowPanel*>(this)->MakeProgressControls();
    return m_cancelButton;
}

wxPanel* JIVListRowPanel::GetGaugePanel() const
{
    const_cast<JIVListRowPanel*>(this)->MakeProgressControls();
    return m_gaugePanel;
}

wxGauge* JIVListRowPanel::GetGauge() const
{
    const_cast<JIVListRowPanel*>(this)->MakeProgressControls();
    return m_gauge;
}

// ---- Texts ------------------------------------------------------------------------------------

wxString JIVListRowPanel::GetAvailableText(const Product& product)
{
    static const wxString prefix = _("Available") + wxS(": ");
    return prefix + BoundOutsideText(product.GetAvailableVersionText(), kShownNameLength);
}

wxString JIVListRowPanel::GetInstalledText(const Product& product)
{
    static const wxString prefix = _("Installed") + wxS(": ");
    const wxString held = DescribeHold(product);
    return prefix + BoundOutsideText(product.GetInstalledVersionText(), kShownNameLength) +
           (held.empty() ? wxString() : wxS(" | ") + held);
}

wxString JIVListRowPanel::GetOperationLabels(const Product& product, int operation)
{
    if (operation == OPERATION_INSTALL)
        return product.GetWorkflow() == WORKFLOW_UPDATE ? _("Updating") : _("Installing");
    return _("Uninstalling");
}

// ---- Display states ---------------------------------------------------------------------------

void JIVListRowPanel::RefreshRowDetails()
{
    switch (m_product->GetWorkflow()) {
    case WORKFLOW_INSTALL:
        m_workflow = WORKFLOW_INSTALL;
        m_versionText->SetLabel(GetAvailableText(*m_product));
        m_removeButton->Hide();
        SetActionButtonKind(ACTION_INSTALL);
        break;
    case WORKFLOW_UPDATE:
        m_workflow = WORKFLOW_UPDATE;
        m_versionText->SetLabel(GetAvailableText(*m_product) + wxS(" | ") + GetInstalledText(*m_product));
        SetActionButtonKind(ACTION_UPDATE);
        break;
    default:
        m_workflow = WORKFLOW_UP_TO_DATE;
        if (m_product->GetInstalledVersion().empty()) {
            // Nothing to show; the window does not keep such rows.
            VYX_LOG(Warning) << "Up-to-date product without an installed version: " << m_shortName;
            break;
        }
        m_versionText->SetLabel(GetInstalledText(*m_product));
        if (m_product->GetLaunchPath().empty()) {
            ShowActionArea(true);
            m_actionButton->Hide();
        } else {
            SetActionButtonKind(ACTION_OPEN);
        }
        break;
    }
}

void JIVListRowPanel::SetActionButtonKind(int kind)
{
    m_actionArea->ShowItems(true);
    ShowStatusLines(false);
    m_mainLine->Layout();
    if (m_gaugePanel)
        m_gaugePanel->Hide();
    m_mainLine->Layout();
    m_actionButton->EnableButton(true);
    m_upToDateText->Hide();

    switch (kind) {
    case ACTION_UPDATE:
        m_actionButton->SetLabelText(
            IsSameMajorMinor(m_product->GetAvailableVersion(), m_product->GetInstalledVersion()) ? _("Update")
                                                                                                 : _("Upgrade"));
        m_actionButton->SetColours(kColourButtonBlue, kColourButtonText, wxNullColour);
        m_actionButton->EnableButton(IsUserAdmin());
        break;
    case ACTION_OPEN:
        m_actionButton->SetLabelText(_("Open"));
        m_actionButton->SetColours(kColourButtonText, kColourButtonBlue, kColourButtonBlue);
        break;
    default:
        m_actionButton->SetLabelText(_("Install"));
        m_actionButton->SetColours(kColourButtonBlue, kColourButtonText, wxNullColour);
        m_actionButton->EnableButton(IsUserAdmin());
        break;
    }
}

void JIVListRowPanel::ShowActionArea(bool show)
{
    m_actionArea->ShowItems(show);
    if (show) {
        ShowStatusLines(false);
        m_mainLine->Layout();
        if (m_gaugePanel)
            m_gaugePanel->Hide();
    }
    m_mainLine->Layout();
}

void JIVListRowPanel::ShowStatusLines(bool show)
{
    if (!show && !HasProgressControls())
        return;  // never made, so never shown
    MakeProgressControls();
    m_statusLine->ShowItems(show);
    m_detailLine->ShowItems(show);
}

void JIVListRowPanel::ShowOperationProgress(int operation)
{
    MakeProgressControls();
    m_operationState = ROW_STATE_BUSY;
    m_actionArea->ShowItems(false);
    m_mainLine->Layout();
    ShowStatusLines(true);
    m_mainLine->Layout();

    m_hoverRemoveEnabled = false;
    m_removeButton->Hide();

    // A download shows them disabled until the window enables them.
    EnableDownloadControls(false);

    wxString label;
    if (operation == 0) {
        label = _("Downloading");
    } else {
        m_pauseResumeButton->Hide();
        m_cancelButton->Hide();
        label = GetOperationLabels(*m_product, operation);
        SetProgress(0, _("Initializing installer..."));
    }

    m_gaugePanel->Show();
    m_statusText->SetLabel(label);
    Layout();
    if (GetParent())
        GetParent()->Layout();
}

void JIVListRowPanel::ShowWaiting()
{
    MakeProgressControls();
    m_hoverRemoveEnabled = false;
    m_actionArea->ShowItems(false);
    ShowStatusLines(true);

    m_pauseResumeButton->Hide();
    m_cancelButton->Hide();
    m_statusText->SetLabel(_("Waiting"));
    m_detailText->Hide();
    Layout();

    m_cancelButton->Show();
    m_cancelButton->Enable();
    m_removeButton->Hide();

    m_operationState = ROW_STATE_WAITING;
    Layout();
}

void JIVListRowPanel::SetProgress(int value, const wxString& text)
{
    MakeProgressControls();
    if (value == -1)
        m_gauge->Pulse();
    else if (value >= 0 && value <= 100)
        m_gauge->SetValue(value);

    // Progress texts carry the product's name and the installer's messages.
    const wxString shown = BoundOutsideText(text, kShownParagraphLength);
    if (!shown.empty() && shown != m_detailText->GetLabel()) {
        m_detailText->SetLabel(shown);
        m_detailText->Wrap(kDetailWidth);
        const int minimum = IsLongTextLanguage(m_uiLanguage) ? kDetailHeightLongLanguages : kDetailHeight;
        if (FitDetailTextHeight(m_detailText, minimum)) {
            // A line more or less: the row and the list around it change height.
            Layout();
            if (wxWindow* list = GetParent()) {
                list->Layout();
                list->FitInside();
            }
        } else {
            m_progressArea->Layout();
        }
    }
}

void JIVListRowPanel::UpdateProgress(int value, const wxString& text) { SetProgress(value, text); }

int JIVListRowPanel::GetGaugeValue() const { return m_gauge ? m_gauge->GetValue() : 0; }

void JIVListRowPanel::SetStatusText(const wxString& text)
{
    MakeProgressControls();
    m_statusText->SetLabel(text);
}

void JIVListRowPanel::ResetAfterOperation(int refresh)
{
    m_operationState = ROW_STATE_IDLE;
    m_hoverRemoveEnabled = true;

    if (m_gauge) {
        m_gauge->SetValue(100);
        m_gaugePanel->Hide();
    }
    Layout();
    if (GetParent())
        GetParent()->Layout();
    if (m_gauge)
        m_gauge->SetValue(0);

    if (refresh) {
        RefreshRowDetailsAfterInstallation(refresh);
        EnableActionButtons(true);
    } else {
        EnableActionButtons(true);
        if (m_product->GetInstalledVersion().empty())
            SetActionButtonKind(ACTION_INSTALL_AGAIN);
        else if (m_product->GetWorkflow() == WORKFLOW_UPDATE)
            SetActionButtonKind(ACTION_UPDATE);
        else {
            ShowActionArea(true);
            m_actionButton->Hide();
        }
    }

    if (m_progressArea)
        m_progressArea->Layout();
    Layout();
}

void JIVListRowPanel::ShowIdleWithLabel(const wxString& label)
{
    m_operationState = ROW_STATE_IDLE;
    m_actionArea->ShowItems(true);
    ShowStatusLines(false);
    if (m_gaugePanel)
        m_gaugePanel->Hide();
    m_upToDateText->Hide();

    if (!label.empty())
        m_actionButton->SetLabelText(label);

    m_actionButton->EnableButton(true);
    m_removeButton->Enable();
    m_hoverRemoveEnabled = true;

    ShowRemoveOnHover();
    Layout();
}

void JIVListRowPanel::ResetOperationState()
{
    m_operationState = ROW_STATE_IDLE;
    m_actionButton->EnableButton(true);
    m_removeButton->Enable();
}

void JIVListRowPanel::ResetAfterQueueRemoval()
{
    m_operationState = ROW_STATE_IDLE;
    m_actionButton->EnableButton(true);
    m_removeButton->Enable();
    m_hoverRemoveEnabled = true;

    ShowStatusLines(false);
    m_mainLine->Layout();

    if (m_product->GetWorkflow() == WORKFLOW_UP_TO_DATE) {
        ShowRemoveOnHover();
        Layout();
        const bool canOpen = !m_product->GetLaunchPath().empty();
        m_actionButton->Show(canOpen);
        m_upToDateText->Show(!canOpen);
    } else {
        m_upToDateText->Hide();
        const bool patchOverInstalled =
            !m_product->GetAvailablePatchVersion().empty() && !m_product->GetInstalledVersion().empty();
        m_actionButton->Show(!patchOverInstalled);
    }

    m_mainLine->Layout();
}

void JIVListRowPanel::ResetToInstall()
{
    m_actionButton->EnableButton(false);
    m_removeButton->Disable();
    if (m_gauge)
        m_gauge->SetValue(0);
    m_actionButton->SetLabelText(_("Install"));
    m_actionButton->SetColours(kColourButtonBlue, kColourButtonText, wxNullColour);
    m_actionButton->EnableButton(true);
}

void JIVListRowPanel::SetActionButtonColours(const wxColour& background, const wxColour& foreground,
                                             const wxColour& border)
{
    m_actionButton->SetColours(background, foreground, border);
}

void JIVListRowPanel::RefreshRowDetailsAfterInstallation(int WXUNUSED(operation))
{
    m_actionButton->EnableButton(true);
    m_removeButton->Enable();

    switch (m_product->GetWorkflow()) {
    case WORKFLOW_INSTALL:
        m_workflow = WORKFLOW_INSTALL;
        m_versionText->SetLabel(GetAvailableText(*m_product));
        SetActionButtonKind(ACTION_INSTALL);
        break;
    case WORKFLOW_UPDATE:
        m_workflow = WORKFLOW_UPDATE;
        m_versionText->SetLabel(GetAvailableText(*m_product) + wxS(" | ") + GetInstalledText(*m_product));
        m_versionLine->ShowItems(true);
        ShowIdleWithLabel(wxEmptyString);
        if (m_actionButton->GetLabelText().empty())
            SetActionButtonKind(ACTION_INSTALL);
        break;
    default:
        m_workflow = WORKFLOW_UP_TO_DATE;
        m_versionText->SetLabel(GetInstalledText(*m_product));
        m_versionLine->ShowItems(true);
        m_hoverRemoveEnabled = true;
        if (!m_product->GetLaunchPath().empty()) {
            SetActionButtonKind(ACTION_OPEN);
        } else {
            ShowActionArea(true);
            m_actionButton->Hide();
        }
        break;
    }
}

// ---- Buttons and images -----------------------------------------------------------------------

void JIVListRowPanel::EnableActionButtons(bool enable)
{
    m_actionButton->EnableButton(enable);
    m_removeButton->Enable(enable);
}

void JIVListRowPanel::EnableDownloadControls(bool enable)
{
    // Buttons not made yet come enabled and are set by the state that shows them.
    if (!HasProgressControls())
        return;
    m_pauseResumeButton->Enable(enable);
    m_cancelButton->Enable(enable);
}

void JIVListRowPanel::EnableRow(bool enable)
{
    m_icon->Enable(enable);
    m_icon->Refresh();
    Enable(enable);
}

void JIVListRowPanel::ShowDownloadError()
{
    MakeProgressControls();
    m_statusText->SetLabel(_("Error"));
    m_paused = true;
    EnableDownloadControls(true);
    m_pauseResumeButton->SetBitmap(RowImage(kRowResumeImage, kRowResumeImageSize));
    SetAccessibleName(m_pauseResumeButton, m_paused ? _("Resume download") : _("Pause download"));
    Layout();
}

void JIVListRowPanel::ShowPauseImage()
{
    MakeProgressControls();
    m_paused = false;
    m_pauseResumeButton->SetBitmap(RowImage(kRowPauseImage, kRowPauseImageSize));
    SetAccessibleName(m_pauseResumeButton, m_paused ? _("Resume download") : _("Pause download"));
}

void JIVListRowPanel::ShowResumeImage()
{
    MakeProgressControls();
    m_paused = true;
    m_pauseResumeButton->SetBitmap(RowImage(kRowResumeImage, kRowResumeImageSize));
    SetAccessibleName(m_pauseResumeButton, m_paused ? _("Resume download") : _("Pause download"));
}

void JIVListRowPanel::ShowRemoveButton(bool show)
{
    if (m_workflow == WORKFLOW_INSTALL || m_shortName == kManagerShortName) {
        m_removeButton->Hide();
        return;
    }
    m_removeButton->Show(show && IsUserAdmin());
    Layout();
}

void JIVListRowPanel::ExpandAdditionalInfo()
{
    MakeDescriptionPanel();
    if (!m_infoPanel)
        return;
    m_expanded = true;
    SetExpandArrow(true);
    m_infoPanel->Show();
}

void JIVListRowPanel::SetExpandArrow(bool expanded)
{
    const wxBitmap arrow = expanded ? RowImage(kRowExpandedArrowImage, kRowExpandedArrowImageSize)
                                    : RowImage(kRowCollapsedArrowImage, kRowCollapsedArrowImageSize);
    m_expandButton->SetBitmap(arrow);
    SetAccessibleName(m_expandButton, wxString::Format(expanded ? _("Hide details of %s") : _("Show details of %s"),
                                                       ShownName(*m_product)));
    if (arrow.IsOk())
        m_expandButton->SetBitmapDisabled(wxBitmap(arrow.ConvertToImage().ConvertToDisabled(kDisabledBrightness)));
}

// ---- Remove on hover --------------------------------------------------------------------------

void JIVListRowPanel::ShowRemoveOnHover()
{
    // A product that is not installed cannot be removed. The manager's own row (its update)
    // offers no removal, neither to the mouse nor to the keyboard: it is not removed from
    // inside itself, which would only end in "Installation resources are missing".
    if (m_workflow == WORKFLOW_INSTALL || m_shortName == kManagerShortName)
        m_removeButton->Hide();
    else
        m_removeButton->Show(IsUserAdmin());
}

void JIVListRowPanel::BindHoverHandlers(wxWindow* window)
{
    window->Bind(wxEVT_ENTER_WINDOW, &JIVListRowPanel::OnMouseEnter, this);
    window->Bind(wxEVT_LEAVE_WINDOW, &JIVListRowPanel::OnMouseLeave, this);
}

void JIVListRowPanel::OnMouseEnter(wxMouseEvent& event)
{
    event.Skip();  // the window's own handlers (the button's pressed look) still run
    if (!m_hoverRemoveEnabled)
        return;
    ShowRemoveOnHover();
    Layout();
}

void JIVListRowPanel::OnMouseLeave(wxMouseEvent& event)
{
    event.Skip();
    // Moving onto one of the row's children leaves the row's own window but not the row.
    if (GetScreenRect().Contains(wxGetMousePosition()))
        return;
    m_removeButton->Hide();
}

void JIVListRowPanel::OnChildFocus(wxChildFocusEvent& event)
{
    event.Skip();
    if (!m_hoverRemoveEnabled || m_removeButton->IsShown())
        return;
    ShowRemoveOnHover();
    Layout();
}

void JIVListRowPanel::OnChildFocusLost(wxFocusEvent& event)
{
    event.Skip();
    // The new focus is known only after this event: decide once it has settled. A row
    // destroyed meanwhile takes its queued call with it.
    CallAfter([this] {
        for (wxWindow* focus = FindFocus(); focus; focus = focus->GetParent())
            if (focus == this)
                return;
        if (!m_removeButton->IsShown() || GetScreenRect().Contains(wxGetMousePosition()))
            return;
        m_removeButton->Hide();
        Layout();
    });
}

// ---- Clicks -----------------------------------------------------------------------------------

void JIVListRowPanel::SetLaunchWaitForTesting(int milliseconds) { g_launchWaitMs = milliseconds; }

void JIVListRowPanel::PostToTarget(const wxEvent& event)
{
    if (!m_target) {
        VYX_LOG(Error) << "Row " << m_shortName << " has no window for its request " << event.GetId();
        return;
    }
    // Queued: the window handles the request after this click is done.
    wxPostEvent(m_target, event);
}

void JIVListRowPanel::OnActionButtonClicked(wxCommandEvent& event)
{
    // The first click disables the button: clicks queued behind it (a double click) go.
    if (!m_actionButton->IsThisEnabled())
        return;
    m_actionButton->EnableButton(false);
    m_removeButton->Disable();
    event.SetExtraLong(m_packageId);

    if (m_actionButton->GetLabelText() == _("Open")) {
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
    wxWeakRef<JIVListRowPanel> alive(this);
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
            wxString::Format(_("There is not enough space available to download the package on the following drive: %s"),
                             drive),
            kProductName, wxOK | wxCENTRE, nullptr);
        if (alive)
            EnableActionButtons(true);
        return;
    }

    ShowRemoveButton(false);
    // The buttons stay disabled: the window's answer to the request enables them again.
    RequestDownload(event);
}

void JIVListRowPanel::RequestDownload(wxCommandEvent& event)
{
    // Cheapest tests first: the connector is asked only when nothing else decides.
    bool needsNoSignIn = m_product->IsExtension() != 0 || !m_cloudAccountEnabled || !m_product->GetQivInstall();
    if (!needsNoSignIn) {
        wxWeakRef<JIVListRowPanel> alive(this);
        needsNoSignIn = QIVUtility::IsUserSignedIn();
        if (!alive)
            return;  // the lists were rebuilt while the connector answered
    }
    if (needsNoSignIn) {
        PostDownloadRequest(event);
        return;
    }
    VYX_LOG(Info) << "Sign-in required before downloading " << m_shortName;
    wxCommandEvent signIn(wxEVT_MENU, ID_SIGN_IN_REQUIRED);
    signIn.SetInt(m_packageId);
    PostToTarget(signIn);
}

void JIVListRowPanel::PostDownloadRequest(wxCommandEvent& event)
{
    event.SetId(ID_DOWNLOAD_PACKAGE);
    event.SetInt(m_packageId);
    event.SetExtraLong(m_packageId);
    PostToTarget(event);
}

void JIVListRowPanel::OnCancelClicked(wxCommandEvent& event)
{
    event.SetInt(m_packageId);
    event.SetExtraLong(m_packageId);
    switch (m_operationState) {
    case ROW_STATE_BUSY:
        event.SetId(ID_CANCEL_DOWNLOAD);
        break;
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

void JIVListRowPanel::OnPauseResumeClicked(wxCommandEvent& event)
{
    m_paused = !m_paused;
    // No second click until the window has answered this one (EnableDownloadControls).
    EnableDownloadControls(false);
    if (m_paused) {
        m_pauseResumeButton->SetBitmap(RowImage(kRowResumeImage, kRowResumeImageSize));
        SetAccessibleName(m_pauseResumeButton, m_paused ? _("Resume download") : _("Pause download"));
        event.SetId(ID_PAUSE_DOWNLOAD);
    } else {
        m_pauseResumeButton->SetBitmap(RowImage(kRowPauseImage, kRowPauseImageSize));
        SetAccessibleName(m_pauseResumeButton, m_paused ? _("Resume download") : _("Pause download"));
        event.SetId(ID_RESUME_DOWNLOAD);
    }
    event.SetExtraLong(m_packageId);
    PostToTarget(event);
}

void JIVListRowPanel::OnRemoveClicked(wxCommandEvent& WXUNUSED(event))
{
    m_actionButton->EnableButton(false);
    m_removeButton->Disable();
    PackageEventData data;
    data.packageId = m_packageId;
    wxThreadEvent request(wxEVT_THREAD, ID_UNINSTALL_PACKAGE);
    request.SetPayload(data);
    PostToTarget(request);
}

void JIVListRowPanel::RequestInstall() { PostInstallRequest(); }

void JIVListRowPanel::PostInstallRequest()
{
    PackageEventData data = MakeInstallRequest(*m_product);
    data.packageId = m_packageId;
    wxThreadEvent request(wxEVT_THREAD, ID_INSTALL_PACKAGE);
    request.SetPayload(data);
    PostToTarget(request);
}

void JIVListRowPanel::OnToggleDetails(wxCommandEvent& WXUNUSED(event))
{
    m_expanded = !m_expanded;
    SetExpandArrow(m_expanded);
    if (m_expanded)
        MakeDescriptionPanel();

    if (m_infoPanel) {
        m_infoPanel->Show(m_expanded);
        m_infoPanel->Layout();
    }
    // The row's height changed with the panel.
    InvalidateBestSize();
    Layout();
    Refresh();
    Update();
    if (wxWindow* list = GetParent()) {
        list->Layout();
        list->FitInside();
        list->Refresh();
    }

    wxArrayString values;
    values.Add(m_expanded ? wxS("Expand") : wxS("Collapse"));
    values.Add(m_shortName);
    ReportRUZButtonAction(wxS("Accordion"), values);
}

void JIVListRowPanel::OnInfoLinkClicked(wxHyperlinkEvent& event)
{
    // Handled here, not skipped: the link control would otherwise open the address too.
    const wxString address = event.GetURL();
    if (IsBrowserAddress(address))
        LaunchApplication(address.Left(4).Lower() + address.Mid(4), wxEmptyString);  // "HTTP" or "WWW." too
    else
        VYX_LOG(Warning) << "Description link of " << m_shortName << " is not a web address; not opened: "
                         << address;

    wxArrayString values;
    values.Add(m_shortName);
    // The heading's link is the library's generic control, the others the platform's.
    if (auto* link = dynamic_cast<wxHyperlinkCtrlBase*>(event.GetEventObject()))
        values.Add(link->GetLabel());
    values.Add(address);
    ReportRUZButtonAction(wxS("Hyperlink"), values);
}
