#include "ProductAdditionalInfoPanel.h"

#include <algorithm>

#include <wx/hyperlink.h>
#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "HardBreakWrapper.h"
#include "LinkMarkup.h"
#include "Logger.h"
#include "OutsideText.h"
#include "ProcessRunner.h"
#include "Product.h"
#include "UIHelpers.h"
#include "UIStyle.h"
#include "WEJIds.h"

// Sizer placements leave out the alignment flags that wxWidgets ignores next to wxEXPAND
// or along a box sizer's own direction (vertical centring in a column, centring of an
// expanded item in a row): they change nothing on screen and the library asserts on them.

namespace {

constexpr int kParagraphWidth = 540;
constexpr int kBulletWidth = 510;
const wxString kBullet = wxString(wxUniChar(0x2022)) + wxS(" ");

wxFont Underlined(const wxFont& font)
{
    wxFont underlined(font);
    underlined.SetUnderlined(true);
    return underlined;
}

wxStaticText* MakeText(wxWindow* parent, const wxString& label, const wxFont& font, const wxColour& colour)
{
    auto* text = new wxStaticText(parent, wxID_ANY, label);
    text->SetFont(font);
    text->SetForegroundColour(colour);
    return text;
}

// A static text whose label is wrapped at width by HardBreakWrapper (per character for
// Chinese and Japanese texts, by words otherwise).
wxStaticText* MakeWrappedText(wxWindow* parent, const wxString& label, const wxFont& font, const wxColour& colour,
                              int width)
{
    wxStaticText* text = MakeText(parent, wxString(), font, colour);
    HardBreakWrapper wrapper;
    text->SetLabel(wrapper.WrapText(text, label, width));
    return text;
}

// A static text with a minimum width, wrapped by the library's own label wrapping.
wxStaticText* MakeFixedWidthText(wxWindow* parent, const wxString& label, const wxFont& font, const wxColour& colour,
                                 int width)
{
    wxStaticText* text = MakeText(parent, label, font, colour);
    text->SetMinSize(wxSize(width, -1));
    text->Wrap(width);
    return text;
}

}  // namespace

ProductAdditionalInfoPanel::ProductAdditionalInfoPanel(
    wxWindow* parent, const wxString& heading, const wxArrayString& shortDescriptions, const wxArrayString& highlights,
    const wxString& headingLink, const wxArrayString& shortDescriptionLinks, const wxArrayString& highlightLinks,
    const std::vector<int>& infoItemOrder, const wxString& helpUrl, const std::map<wxString, wxString>& additionalInfo)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE, wxS("panel"))
{
    SetBackgroundColour(parent->GetBackgroundColour());
    Bind(wxEVT_HYPERLINK, &ProductAdditionalInfoPanel::OnLinkClicked, this);
    CreateUI(heading, shortDescriptions, highlights, headingLink, shortDescriptionLinks, highlightLinks, infoItemOrder,
             helpUrl, additionalInfo);
}

ProductAdditionalInfoPanel::~ProductAdditionalInfoPanel() = default;

void ProductAdditionalInfoPanel::CreateUI(const wxString& heading, const wxArrayString& shortDescriptions,
                                          const wxArrayString& highlights, const wxString& headingLink,
                                          const wxArrayString& shortDescriptionLinks,
                                          const wxArrayString& highlightLinks, const std::vector<int>& infoItemOrder,
                                          const wxString& helpUrl, const std::map<wxString, wxString>& additionalInfo)
{
    SetMinSize(wxSize(570, -1));
    auto* column = new wxBoxSizer(wxVERTICAL);

    // One counter per list. An empty entry is not consumed: it and every later entry of
    // its list show nothing.
    size_t shortDescription = 0;
    size_t highlight = 0;
    size_t shortDescriptionLink = 0;
    size_t highlightLink = 0;
    for (const int kind : infoItemOrder) {
        switch (kind) {
        case INFO_ITEM_HEADING:
            if (!heading.empty())
                AddHeadingText(column, BoundOutsideText(heading, kShownParagraphLength));
            break;
        case INFO_ITEM_SHORT_DESCRIPTION: {
            if (shortDescription >= std::min(shortDescriptions.size(), kShownListEntries) ||
                shortDescriptions[shortDescription].empty())
                break;
            wxString paragraph = BoundOutsideText(shortDescriptions[shortDescription++], kShownParagraphLength);
            if (!FillDescriptionPlaceholders(paragraph, additionalInfo))
                break;  // a placeholder without its value drops the whole paragraph
            column->Add(MakeWrappedText(this, BoundOutsideText(paragraph, kShownParagraphLength), kFont18,
                                        kColourSecondaryText, kParagraphWidth),
                        0, wxEXPAND | wxALL, 5);
            break;
        }
        case INFO_ITEM_HIGHLIGHT: {
            if (highlight >= std::min(highlights.size(), kShownListEntries) || highlights[highlight].empty())
                break;
            auto* item = new wxBoxSizer(wxVERTICAL);
            item->Add(MakeWrappedText(this, kBullet + BoundOutsideText(highlights[highlight++], kShownParagraphLength),
                                      kFont24, kColourSecondaryText, kBulletWidth),
                      0, wxLEFT, 27);
            column->Add(item, 0, wxLEFT | wxRIGHT, 10);
            break;
        }
        case INFO_ITEM_HEADING_LINK:
            if (!headingLink.empty())
                AddHeadingLinkLine(column, BoundOutsideText(headingLink, kShownParagraphLength));
            break;
        case INFO_ITEM_SHORT_DESCRIPTION_LINK:
            if (shortDescriptionLink >= std::min(shortDescriptionLinks.size(), kShownListEntries) ||
                shortDescriptionLinks[shortDescriptionLink].empty())
                break;
            AddShortDescriptionLinkLine(
                column, BoundOutsideText(shortDescriptionLinks[shortDescriptionLink], kShownParagraphLength),
                shortDescriptionLink + 1 == std::min(shortDescriptionLinks.size(), kShownListEntries));
            ++shortDescriptionLink;
            break;
        case INFO_ITEM_HIGHLIGHT_LINK:
            if (highlightLink >= std::min(highlightLinks.size(), kShownListEntries) ||
                highlightLinks[highlightLink].empty()) {
                VYX_LOG(Info) << " description list is empty  ";
                break;
            }
            AddHighlightLinkLine(column, BoundOutsideText(highlightLinks[highlightLink++], kShownParagraphLength));
            break;
        default: break;
        }
    }

    if (!helpUrl.empty()) {
        auto* learnMore = new wxHyperlinkCtrl(this, ID_ROW_INFO_LINK, _("Learn more"), helpUrl, wxDefaultPosition,
                                              wxDefaultSize, wxBORDER_NONE | wxHL_ALIGN_RIGHT, wxS("hyperlink"));
        column->Add(learnMore, 1, wxEXPAND | wxBOTTOM | wxRIGHT, 10);
    } else {
        column->AddSpacer(10);
    }
    SetSizer(column);
}

void ProductAdditionalInfoPanel::AddHeadingText(wxBoxSizer* column, const wxString& text)
{
    column->Add(MakeFixedWidthText(this, text, kFont14, kColourGreen, kParagraphWidth), 0,
                wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 10);
}

void ProductAdditionalInfoPanel::AddHeadingLinkLine(wxBoxSizer* column, const wxString& entry)
{
    const LinkMarkup markup = ParseLinkMarkup(entry);
    if (!markup.HasLinks()) {
        AddHeadingText(column, entry);
        return;
    }
    // The heading link takes no style blocks: its texts are shown as written. Texts and
    // links are centred on one line, which puts the links on the baseline of the text.
    auto* line = new wxBoxSizer(wxHORIZONTAL);
    if (!markup.leading.empty())
        line->Add(MakeText(this, markup.leading, kFont18, kColourSecondaryText), 0, wxALIGN_CENTER_VERTICAL | wxLEFT,
                  0);
    for (const MarkupLink& link : markup.links) {
        auto* control = new wxGenericHyperlinkCtrl(this, ID_ROW_INFO_LINK, link.label, link.address, wxDefaultPosition,
                                                   wxDefaultSize, wxBORDER_NONE | wxHL_ALIGN_LEFT, wxS("hyperlink"));
        control->SetFont(Underlined(kFont18));
        UseThemeLinkColours(control);
        line->Add(control, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 2);
        if (!link.trailing.empty())
            line->Add(MakeText(this, link.trailing, kFont18, kColourSecondaryText), 0, wxALIGN_CENTER_VERTICAL, 0);
    }
    column->Add(line, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 10);
}

void ProductAdditionalInfoPanel::AddShortDescriptionLinkLine(wxBoxSizer* column, const wxString& entry, bool lastOfList)
{
    const LinkMarkup markup = ParseLinkMarkup(entry);
    if (!markup.HasLinks()) {
        column->Add(MakeFixedWidthText(this, entry, kFont18, kColourSecondaryText, kParagraphWidth), 0,
                    wxEXPAND | wxALL, 10);
        return;
    }
    // Centred on one line: the platform's link control is taller than the text beside it,
    // and centring puts its label on the baseline of that text.
    auto* line = new wxBoxSizer(wxHORIZONTAL);
    if (!markup.leading.empty())
        line->Add(CreateStyledLine(this, markup.leading, kFont18, false), 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 0);
    for (const MarkupLink& link : markup.links) {
        auto* control = new wxHyperlinkCtrl(this, ID_ROW_INFO_LINK, link.label, link.address, wxDefaultPosition,
                                            wxDefaultSize, wxBORDER_NONE | wxHL_ALIGN_LEFT, wxS("hyperlink"));
        control->SetFont(Underlined(kFont18));
        line->Add(control, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 2);
        if (!link.trailing.empty())
            line->Add(CreateStyledLine(this, link.trailing, kFont18, false), 0, wxALIGN_CENTER_VERTICAL | wxALL, 0);
    }
    column->Add(line, 0, wxEXPAND | wxLEFT, 5);
    if (lastOfList)
        column->AddSpacer(5);
}

void ProductAdditionalInfoPanel::AddHighlightLinkLine(wxBoxSizer* column, const wxString& entry)
{
    const LinkMarkup markup = ParseLinkMarkup(entry);
    if (!markup.HasLinks()) {
        auto* item = new wxBoxSizer(wxVERTICAL);
        item->Add(MakeFixedWidthText(this, kBullet + entry, kFont24, kColourSecondaryText, kBulletWidth), 0, wxLEFT,
                  30);
        column->Add(item, 0, wxEXPAND | wxLEFT | wxRIGHT, 10);
        return;
    }

    // "NEW_LINE": the bulleted lead text, then each link with its text, indented, one below
    // the other; otherwise everything in one row.
    const bool ownLines = markup.linesOfTheirOwn;
    auto* item = new wxBoxSizer(ownLines ? wxVERTICAL : wxHORIZONTAL);
    const int indent = ownLines ? 41 : 0;
    const int indentSide = ownLines ? wxLEFT : 0;
    // On one line the items are centred, which puts the links on the text's baseline.
    const int fit = ownLines ? static_cast<int>(wxEXPAND) : static_cast<int>(wxALIGN_CENTER_VERTICAL);
    if (!markup.leading.empty())
        item->Add(CreateStyledLine(this, kBullet + markup.leading, kFont24, true), 0, fit | wxLEFT, 27);
    else
        item->Add(MakeText(this, kBullet, kFont24, kColourSecondaryText), 0, fit | wxLEFT, 27);

    for (const MarkupLink& link : markup.links) {
        auto* control = new wxHyperlinkCtrl(this, ID_ROW_INFO_LINK, link.label, link.address, wxDefaultPosition,
                                            wxDefaultSize, wxBORDER_NONE | wxHL_ALIGN_LEFT, wxS("hyperlink"));
        control->SetFont(Underlined(kFont24));
        item->Add(control, 0, fit | indentSide, indent);
        if (!link.trailing.empty())
            item->Add(CreateStyledLine(this, link.trailing, kFont24, false), 0, fit | (ownLines ? wxLEFT : wxALL),
                      indent);
    }
    column->Add(item, 0, wxEXPAND | wxLEFT | wxRIGHT, 10);
}

wxBoxSizer* ProductAdditionalInfoPanel::CreateStyledLine(wxWindow* panel, const wxString& text, const wxFont& font,
                                                         bool merge)
{
    auto* line = new wxBoxSizer(wxHORIZONTAL);
    for (const StyledPiece& piece : ParseStyledText(text, merge)) {
        wxStaticText* label = MakeText(panel, piece.text, font, kColourSecondaryText);
        if (!piece.colour.empty()) {
            wxColour colour;
            // A name the library does not know keeps the line's colour.
            if (colour.Set(piece.colour))
                label->SetForegroundColour(colour);
        }
        if (piece.font == StyledPiece::FONT_SMALL_BOLD)
            label->SetFont(kFont17);
        else if (piece.font == StyledPiece::FONT_VERY_SMALL_BOLD)
            label->SetFont(kFont23);
        line->Add(label, 0, wxEXPAND, 0);
    }
    return line;
}

void ProductAdditionalInfoPanel::OnLinkClicked(wxHyperlinkEvent& event)
{
    // The row above opens the address and reports the click. Should nobody handle it, open
    // it here: a link control left alone would start a browser by itself.
    wxWindow* parent = GetParent();
    if (parent && parent->GetEventHandler()->ProcessEvent(event))
        return;
    OpenWebAddress(event.GetURL());
}
