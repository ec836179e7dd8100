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
#include <wx/log.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include "AccessibleControls.h"
#include "IconFetch.h"
#include "JIVCustomButton.h"
#include "OutsideText.h"
#include "ProductAdditionalInfoPanel.h"
#include "ProductRowImages.h"
#include "ProgramFolders.h"
#include "QIVUtility.h"
#include "UIHelpers.h"
#include "UIStyle.h"
#include "WEJIds.h"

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
// empty bitmap, quietly. Only a PNG whose header says a sane size is decoded: a file of a
// few KB can unpack to gigabytes of pixels.
wxBitmap LoadIconFile(const wxString& path)
{
    wxLogNull noLog;
    wxBitmap bitmap;
    if (!PngHeaderAllowsDecoding(path) || !bitmap.LoadFile(path, wxBITMAP_TYPE_PNG))
        return wxBitmap();
    return bitmap;
}

wxBitmap LoadProductIcon(const Product& product)
{
    const wxString path = product.GetIconPath();
    if (!path.empty() && wxFileName::FileExists(path)) {
        const wxBitmap icon = LoadIconFile(path);
        if (icon.IsOk())
            return icon;
    }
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

// "loading.gif" of the images folder, read once per folder; empty when unreadable.
const wxAnimation& LoadingAnimation()
{
    static wxString loadedPath;
    static wxAnimation loading;
    const wxString path = GetImagesFolder() + wxS("loading.gif");
    if (path != loadedPath) {
        loadedPath = path;
        loading = wxAnimation();
        if (wxFileName::FileExists(path)) {
            wxLogNull noLog;  // an unreadable file leaves the animation empty
            loading.LoadFile(path, wxANIMATION_TYPE_ANY);
        }
    }
    return loading;
}

}  // namespace

// ---- Construction -----------------------------------------------------------------------------

JIVListRowPanel::JIVListRowPanel(wxWindow* parent, ProductRow* row)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE, wxS("panel"))
{
    CreateUI();
    BindRow(row);
    Fit();
}

JIVListRowPanel::JIVListRowPanel(wxWindow* parent, wxWindow* target, Product* product, const bool* cloudAccountEnabled)
    : JIVListRowPanel(parent, nullptr)
{
    m_ownRow = std::make_unique<ProductRow>(target, product, cloudAccountEnabled);
    BindRow(m_ownRow.get());
    Fit();
}

JIVListRowPanel::~JIVListRowPanel()
{
    if (m_row && m_row->GetView() == this)
        m_row->SetView(nullptr);
    m_row = nullptr;
}

void JIVListRowPanel::BindRow(ProductRow* row)
{
    if (row == m_row)
        return;
    if (m_row && m_row->GetView() == this)
        m_row->SetView(nullptr);
    m_row = row;
    if (!m_row)
        return;
    if (JIVListRowPanel* other = m_row->GetView())
        other->BindRow(nullptr);
    m_row->SetView(this);
    // The description is the last row's: made again for this one when shown.
    if (m_infoPanel) {
        m_infoPanel->Destroy();
        m_infoPanel = nullptr;
    }
    ShowProduct();
    ApplyLook(true);
}

void JIVListRowPanel::CreateUI()
{
    SetBackgroundColour(kColourRowBackground);
    m_uiLanguage = GetUILanguage();

    m_topSizer = new wxBoxSizer(wxVERTICAL);
    m_mainLine = new wxBoxSizer(wxHORIZONTAL);

    // Expand arrow.
    m_expandButton =
        new wxBitmapButton(this, ID_ROW_DETAILS_TOGGLE, RowImage(kRowCollapsedArrowImage, kRowCollapsedArrowImageSize),
                           wxDefaultPosition, wxDefaultSize, wxBORDER_NONE);
    m_expandButton->SetBackgroundColour(kColourRowBackground);
    m_mainLine->Add(m_expandButton, 0, wxALIGN_CENTER | wxLEFT | wxTOP | wxBOTTOM, 4);

    // Product icon.
    m_icon = new wxStaticBitmap(this, wxID_ANY, wxNullBitmap, wxDefaultPosition, wxSize(kIconSize, kIconSize),
                                wxBORDER_NONE);
    m_icon->SetBackgroundColour(kColourRowBackground);
    m_mainLine->Add(m_icon, 0, wxALIGN_CENTER | wxTOP | wxBOTTOM, 5);

    // Name and versions.
    auto* nameColumn = new wxBoxSizer(wxVERTICAL);
    m_nameText = new wxStaticText(this, wxID_ANY, wxEmptyString);
    m_nameText->SetFont(kFont11);
    // Set, not inherited: wrapping measures the text on a device context that asks the
    // control for its background, and an unset one is looked up from a new GTK widget each
    // time, most of a rebind's cost as the list scrolls.
    m_nameText->SetBackgroundColour(kColourRowBackground);
    m_nameText->SetForegroundColour(kColourText);
    nameColumn->Add(m_nameText, 0, wxLEFT, 5);
    nameColumn->AddSpacer(2);

    m_versionLine = new wxBoxSizer(wxHORIZONTAL);
    m_versionText = new wxStaticText(this, wxID_ANY, wxEmptyString);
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
    m_rightPart->AddStretchSpacer(1);

    // A target big enough to hit, the icon in its middle.
    m_removeButton = new wxBitmapButton(this, wxID_ANY, RowImage(kRowRemoveImage, kRowRemoveImageSize),
                                        wxDefaultPosition, wxSize(kRemoveTargetSize, kRemoveTargetSize), wxBORDER_NONE);
    m_removeButton->SetMinSize(wxSize(kRemoveTargetSize, kRemoveTargetSize));
    m_removeButton->SetBackgroundColour(kColourRowBackground);
    m_removeButton->SetCursor(wxCursor(wxCURSOR_HAND));
    m_removeButton->SetToolTip(_("Remove"));
    m_removeButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent& event) {
        if (m_row)
            m_row->OnRemoveClicked(event);
    });
    auto* removeBox = new wxBoxSizer(wxVERTICAL);
    removeBox->Add(m_removeButton, 0, wxLEFT | wxRIGHT, 6);
    m_rightPart->Add(removeBox, 0, wxALIGN_CENTER_VERTICAL | wxALL, 0);

    m_busyAnimation =
        new wxAnimationCtrl(this, wxID_ANY, wxNullAnimation, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE);
    m_busyAnimation->SetBackgroundColour(kColourRowBackground);  // as the name's: it clears to it when stopped
    m_busyAnimation->Hide();
    auto* busyBox = new wxBoxSizer(wxVERTICAL);
    busyBox->Add(m_busyAnimation, 0, wxLEFT | wxRIGHT, 10);
    m_rightPart->Add(busyBox, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 10);

    auto* actionArea = new wxBoxSizer(wxVERTICAL);
    m_actionButton = new JIVCustomButton(this, ID_ROW_ACTION_BUTTON, wxEmptyString,
                                         wxSize(GetCachedActionButtonWidth(this, kFont12), 32), false);
    m_actionButton->SetFont(kFont12);
    actionArea->Add(m_actionButton, 0, wxALIGN_RIGHT | wxALL, 0);
    m_upToDateText = new wxStaticText(this, wxID_ANY, _("Up to Date"), wxDefaultPosition, wxDefaultSize, wxALIGN_RIGHT);
    m_upToDateText->SetFont(kFont12);
    m_upToDateText->SetForegroundColour(kColourText);
    actionArea->Add(m_upToDateText, 0, wxALIGN_RIGHT | wxRIGHT, 10);
    m_rightPart->Add(actionArea, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 10);

    m_mainLine->Add(m_rightPart, 1, wxALIGN_CENTER_VERTICAL | wxALL, 0);
    m_topSizer->Add(m_mainLine, 0, wxEXPAND | wxALL, 0);

    m_separator = CreateSeparatorLine(this);
    m_topSizer->Add(m_separator, 0, wxEXPAND | wxALL, 0);

    for (wxWindow* window :
         {static_cast<wxWindow*>(this), static_cast<wxWindow*>(m_nameText), static_cast<wxWindow*>(m_versionText),
          static_cast<wxWindow*>(m_actionButton), static_cast<wxWindow*>(m_expandButton),
          static_cast<wxWindow*>(m_icon), static_cast<wxWindow*>(m_separator)})
        BindHoverHandlers(window);

    SetSizer(m_topSizer);
    m_removeButton->Hide();
    m_upToDateText->Hide();

    Bind(wxEVT_BUTTON, &JIVListRowPanel::OnButton, this);
    Bind(wxEVT_HYPERLINK, &JIVListRowPanel::OnLink, this, ID_ROW_INFO_LINK);
    Bind(wxEVT_CHILD_FOCUS, &JIVListRowPanel::OnChildFocus, this);
    for (wxWindow* window : {static_cast<wxWindow*>(m_expandButton), static_cast<wxWindow*>(m_removeButton),
                             static_cast<wxWindow*>(m_actionButton)})
        window->Bind(wxEVT_KILL_FOCUS, &JIVListRowPanel::OnChildFocusLost, this);
}

void JIVListRowPanel::ShowProduct()
{
    const Product& product = *m_row->GetProduct();
    const wxString name = m_row->GetShownName();
    m_icon->SetBitmap(LoadProductIcon(product));
    m_nameText->SetLabel(name);
    m_nameText->Wrap(kNameWrapWidth);
    // A cut name is shown whole (within reason) when the pointer rests on it.
    if (IsOutsideTextCut(product.GetName(), kShownNameLength))
        m_nameText->SetToolTip(BoundOutsideText(product.GetName(), kShownParagraphLength));
    else
        m_nameText->UnsetToolTip();
    SetAccessibleName(m_removeButton, wxString::Format(_("Remove %s"), name));
    // The label names the action; the name heard adds the product it acts on, which is
    // also its description.
    m_actionButton->SetAccessibleSubject(name);
    SetAccessibleDescription(m_actionButton, name);
    if (m_gauge)
        SetAccessibleName(m_gauge, name);  // screen readers hear its value, named by the product
    NameProgressControls();
    if (m_infoPanel)
        if (wxWindow* learnMore = m_infoPanel->FindWindow(ID_ROW_INFO_LINK))
            SetAccessibleName(learnMore, wxString::Format(_("Learn more about %s"), name));
}

void JIVListRowPanel::NameProgressControls()
{
    if (!m_pauseResumeButton || !m_row)
        return;
    // Heard out of the row's context (a screen reader's list of buttons): each names its product.
    const wxString name = m_row->GetShownName();
    SetAccessibleName(m_pauseResumeButton,
                      wxString::Format(m_shown.paused ? _("Resume download of %s") : _("Pause download of %s"), name));
    SetAccessibleName(m_cancelButton, wxString::Format(_("Cancel the download of %s"), name));
}

void JIVListRowPanel::MakeProgressControls()
{
    if (HasProgressControls())
        return;
    m_progressArea = new wxBoxSizer(wxVERTICAL);
    m_statusLine = new wxBoxSizer(wxHORIZONTAL);
    m_statusText = new wxStaticText(this, wxID_ANY, _("Downloading"), wxDefaultPosition, wxDefaultSize, wxALIGN_RIGHT);
    m_statusText->SetFont(kFont15);
    m_statusText->SetForegroundColour(kColourText);
    m_statusLine->Add(m_statusText, 0, wxALIGN_CENTER_VERTICAL | wxALL, 0);
    m_statusLine->AddSpacer(8);
    m_pauseResumeButton =
        new wxBitmapButton(this, ID_ROW_PAUSE_RESUME_BUTTON, RowImage(kRowPauseImage, kRowPauseImageSize),
                           wxDefaultPosition, wxSize(16, 16), wxBORDER_NONE);
    m_statusLine->Add(m_pauseResumeButton, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 4);
    m_cancelButton = new wxBitmapButton(this, ID_ROW_CANCEL_BUTTON, RowImage(kRowCancelImage, kRowCancelImageSize),
                                        wxDefaultPosition, wxSize(16, 16), wxBORDER_NONE);
    m_statusLine->Add(m_cancelButton, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 4);
    NameProgressControls();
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
    m_gaugePanel =
        new PlainPanel(this, wxID_ANY, wxDefaultPosition, wxSize(-1, kGaugeHeight), wxTAB_TRAVERSAL | wxBORDER_NONE);
    auto* gaugeSizer = new wxBoxSizer(wxVERTICAL);
    m_gauge = new wxGauge(m_gaugePanel, wxID_ANY, 100, wxDefaultPosition, wxSize(-1, kGaugeHeight),
                          wxGA_HORIZONTAL | wxGA_SMOOTH);
    gaugeSizer->Add(m_gauge, 0, wxEXPAND | wxALL, -1);
    // A native progress bar: screen readers hear its value, named by the product.
    if (m_row)
        SetAccessibleName(m_gauge, m_row->GetShownName());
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
    // What the row asks of the new controls is set on the next look.
    m_shown.progressUsed = false;
}

void JIVListRowPanel::MakeDescriptionPanel()
{
    if (m_infoPanel || !m_row || !m_row->HasDescription())
        return;
    const Product* product = m_row->GetProduct();
    // A linked patch describes itself; the additional-info map is always the product's.
    const Product* texts = product;
    if (product->HasPatch() && product->m_linkedPatch)
        texts = product->m_linkedPatch.get();
    m_infoPanel = new ProductAdditionalInfoPanel(
        this, texts->GetInfoHeading(), texts->GetInfoShortDescriptions(), texts->GetInfoHighlights(),
        texts->GetInfoHeadingLink(), texts->GetInfoShortDescriptionLinks(), texts->GetInfoHighlightLinks(),
        texts->m_infoItemOrder, m_row->GetHelpUrl(), product->GetAdditionalInfo());
    // Below the main line, before the gauge and the separator, in the Tab order too.
    m_topSizer->Insert(1, m_infoPanel, 0, wxEXPAND, 0);
    m_infoPanel->MoveBeforeInTabOrder(m_gaugePanel ? m_gaugePanel : m_separator);
    m_infoPanel->Hide();
    BindHoverHandlers(m_infoPanel);
    if (wxWindow* learnMore = m_infoPanel->FindWindow(ID_ROW_INFO_LINK))
        SetAccessibleName(learnMore, wxString::Format(_("Learn more about %s"), m_row->GetShownName()));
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

// ---- The look ---------------------------------------------------------------------------------

void JIVListRowPanel::ShowLook()
{
    if (m_row)
        ApplyLook(false);
}

void JIVListRowPanel::ApplyLook(bool force)
{
    const RowLook& look = m_row->GetLook();
    const int heightBefore = GetBestSize().y;
    bool listChanged = false;

    if (force || look.versionText != m_shown.versionText)
        m_versionText->SetLabel(look.versionText);
    if (force || look.versionShown != m_shown.versionShown)
        m_versionLine->ShowItems(look.versionShown);
    m_expandButton->Enable(look.expandEnabled);
    if (force || look.expanded != m_shown.expanded) {
        SetExpandArrow(look.expanded);
        if (look.expanded)
            MakeDescriptionPanel();
        if (m_infoPanel) {
            m_infoPanel->Show(look.expanded);
            m_infoPanel->Layout();
        }
        listChanged = !force;
    }
    if (force || look.rowEnabled != m_shown.rowEnabled) {
        m_icon->Enable(look.rowEnabled);
        m_icon->Refresh();
        Enable(look.rowEnabled);
    }
    if (force || look.busyShown != m_shown.busyShown) {
        if (look.busyShown) {
            const wxAnimation& loading = LoadingAnimation();
            if (loading.IsOk())
                m_busyAnimation->SetAnimation(loading);
            m_busyAnimation->Play();
            m_busyAnimation->Show();
        } else {
            if (m_busyAnimation->IsPlaying())
                m_busyAnimation->Stop();  // hidden, it would keep its frame timer running
            m_busyAnimation->Hide();
        }
    }
    m_removeButton->Show(look.removeShown);
    m_removeButton->Enable(look.removeEnabled);

    m_actionButton->Show(look.actionShown);
    if (force || look.actionEnabled != m_shown.actionEnabled)
        m_actionButton->EnableButton(look.actionEnabled);
    if (force || look.actionLabel != m_shown.actionLabel)
        m_actionButton->SetLabelText(look.actionLabel);
    if (force || look.actionBackground != m_shown.actionBackground ||
        look.actionForeground != m_shown.actionForeground || look.actionBorder != m_shown.actionBorder)
        m_actionButton->SetColours(look.actionBackground, look.actionForeground, look.actionBorder);
    m_upToDateText->Show(look.upToDateShown);

    // Controls made early by their getters stay as made until the row first uses them.
    if (look.progressUsed) {
        MakeProgressControls();
        const bool fresh = force || !m_shown.progressUsed;
        m_statusText->Show(look.statusShown);
        m_statusLine->Show(static_cast<size_t>(1), look.statusShown);  // the spacer after the text
        if (fresh || look.statusText != m_shown.statusText)
            m_statusText->SetLabel(look.statusText);
        m_pauseResumeButton->Show(look.pauseShown);
        m_pauseResumeButton->Enable(look.pauseEnabled);
        if (fresh || look.paused != m_shown.paused) {
            m_pauseResumeButton->SetBitmap(look.paused ? RowImage(kRowResumeImage, kRowResumeImageSize)
                                                       : RowImage(kRowPauseImage, kRowPauseImageSize));
            m_shown.paused = look.paused;
            NameProgressControls();
        }
        m_cancelButton->Show(look.cancelShown);
        m_cancelButton->Enable(look.cancelEnabled);
        m_detailText->Show(look.detailShown);
        if (fresh || look.detailText != m_shown.detailText) {
            m_detailText->SetLabel(look.detailText);
            m_detailText->Wrap(kDetailWidth);
            // A line more or less: the row and the list around it change height.
            const int minimum = IsLongTextLanguage(m_uiLanguage) ? kDetailHeightLongLanguages : kDetailHeight;
            FitDetailTextHeight(m_detailText, minimum);
        }
        m_gaugePanel->Show(look.gaugeShown);
        if (fresh || look.gaugeValue != m_shown.gaugeValue)
            m_gauge->SetValue(look.gaugeValue);
        if (!fresh && look.pulses != m_shown.pulses)
            m_gauge->Pulse();
    }
    m_shown = look;

    InvalidateBestSize();
    Layout();
    if (GetBestSize().y != heightBefore)
        listChanged = true;
    wxWindow* list = GetParent();
    if (listChanged && list && !force) {
        list->Layout();
        list->FitInside();
        list->Refresh();
    }
}

void JIVListRowPanel::SetExpandArrow(bool expanded)
{
    SetAccessibleName(m_expandButton, wxString::Format(expanded ? _("Hide details of %s") : _("Show details of %s"),
                                                       m_row->GetShownName()));
    // A panel rebound as the list scrolls mostly keeps its arrow: setting a button's bitmap
    // restyles the button, and greying the image is costly too.
    if (m_arrowShown == static_cast<int>(expanded))
        return;
    m_arrowShown = expanded;
    static wxBitmap disabled[2];
    const wxBitmap arrow = expanded ? RowImage(kRowExpandedArrowImage, kRowExpandedArrowImageSize)
                                    : RowImage(kRowCollapsedArrowImage, kRowCollapsedArrowImageSize);
    m_expandButton->SetBitmap(arrow);
    if (!arrow.IsOk())
        return;
    if (!disabled[expanded].IsOk())
        disabled[expanded] = wxBitmap(arrow.ConvertToImage().ConvertToDisabled(kDisabledBrightness));
    m_expandButton->SetBitmapDisabled(disabled[expanded]);
}

// ---- Clicks and hover -------------------------------------------------------------------------

void JIVListRowPanel::OnButton(wxCommandEvent& event)
{
    if (!m_row) {
        event.Skip();
        return;
    }
    switch (event.GetId()) {
    case ID_ROW_DETAILS_TOGGLE: m_row->OnToggleDetails(event); break;
    case ID_ROW_ACTION_BUTTON: m_row->OnActionButtonClicked(event); break;
    case ID_ROW_CANCEL_BUTTON: m_row->OnCancelClicked(event); break;
    case ID_ROW_PAUSE_RESUME_BUTTON: m_row->OnPauseResumeClicked(event); break;
    default: event.Skip(); break;
    }
}

void JIVListRowPanel::OnLink(wxHyperlinkEvent& event)
{
    if (m_row)
        m_row->OnInfoLinkClicked(event);
}

void JIVListRowPanel::BindHoverHandlers(wxWindow* window)
{
    window->Bind(wxEVT_ENTER_WINDOW, &JIVListRowPanel::OnMouseEnter, this);
    window->Bind(wxEVT_LEAVE_WINDOW, &JIVListRowPanel::OnMouseLeave, this);
}

void JIVListRowPanel::OnMouseEnter(wxMouseEvent& event)
{
    event.Skip();  // the window's own handlers (the button's pressed look) still run
    if (m_row)
        m_row->ShowRemoveOnHover();
}

void JIVListRowPanel::OnMouseLeave(wxMouseEvent& event)
{
    event.Skip();
    // Moving onto one of the row's children leaves the row's own window but not the row.
    if (!m_row || GetScreenRect().Contains(wxGetMousePosition()))
        return;
    m_row->HideRemoveButton();
}

void JIVListRowPanel::OnChildFocus(wxChildFocusEvent& event)
{
    event.Skip();
    if (m_row)
        m_row->ShowRemoveOnHover();
}

void JIVListRowPanel::OnChildFocusLost(wxFocusEvent& event)
{
    event.Skip();
    // The new focus is known only after this event: decide once it has settled. A panel
    // destroyed meanwhile takes its queued call with it.
    CallAfter([this] {
        for (wxWindow* focus = FindFocus(); focus; focus = focus->GetParent())
            if (focus == this)
                return;
        if (!m_row || GetScreenRect().Contains(wxGetMousePosition()))
            return;
        m_row->HideRemoveButton();
    });
}
