#include "LinkMarkup.h"

namespace {

const wxString kWebLink = wxS("WEB_LINK");  // then one separator character
const wxString kUiLink = wxS("UI_LINK");    // then one separator character
const wxString kUiLinkEnd = wxS("UI_LINK_END");
const wxString kNewLine = wxS("NEW_LINE");
const wxString kReplace = wxS("%REPLACE%");
const wxString kReplaceEnd = wxS("%REPLACE_END%");

constexpr size_t kWebLinkSkip = 9;  // "WEB_LINK" and its separator
constexpr size_t kUiLinkSkip = 8;   // "UI_LINK" and its separator

// "NEW_LINE" directly before position w, at the start of the text or after a blank.
bool HasNewLineMarkerBefore(const wxString& text, size_t w)
{
    const size_t length = kNewLine.length();
    if (w < length || text.compare(w - length, length, kNewLine) != 0)
        return false;
    return w == length || text[w - length - 1] == ' ';
}

}  // namespace

LinkMarkup ParseLinkMarkup(const wxString& text)
{
    LinkMarkup result;
    const size_t first = text.find(kWebLink);
    if (first == wxString::npos) {
        result.leading = text;
        return result;
    }

    size_t w = first;
    size_t lastEnd = wxString::npos;  // position after the last good link's "UI_LINK_END"
    while (w != wxString::npos) {
        const size_t next = text.find(kWebLink, w + 1);
        const size_t limit = next == wxString::npos ? text.length() : next;
        const size_t u = w + kWebLinkSkip <= text.length() ? text.find(kUiLink, w + kWebLinkSkip) : wxString::npos;
        const size_t q = u != wxString::npos ? text.find(kUiLinkEnd, u + kUiLinkSkip) : wxString::npos;
        const bool complete = u != wxString::npos && q != wxString::npos && q + kUiLinkEnd.length() <= limit;
        MarkupLink link;
        if (complete) {
            link.address = text.substr(w + kWebLinkSkip, u - (w + kWebLinkSkip));
            link.label = text.substr(u + kUiLinkSkip, q - (u + kUiLinkSkip));
        }
        if (!complete || (link.address.empty() && link.label.empty())) {
            if (result.links.empty()) {
                result.leading = text;  // no usable link: the text as it stands
                return result;
            }
            // Keep the rest, markup included, behind the last good link.
            result.links.back().trailing = text.substr(lastEnd);
            break;
        }
        if (result.links.empty()) {
            result.linesOfTheirOwn = HasNewLineMarkerBefore(text, w);
            result.leading = text.substr(0, result.linesOfTheirOwn ? w - kNewLine.length() : w);
        }
        lastEnd = q + kUiLinkEnd.length();
        if (next == wxString::npos) {
            link.trailing = text.substr(lastEnd);
        } else if (next > lastEnd + 1) {
            // Up to the character before the next link, which separates them.
            link.trailing = text.substr(lastEnd, next - 1 - lastEnd);
        }
        result.links.push_back(link);
        w = next;
    }
    return result;
}

bool FillDescriptionPlaceholders(wxString& paragraph, const std::map<wxString, wxString>& values)
{
    wxString filled;
    size_t p = 0;
    while (true) {
        const size_t r = paragraph.find(kReplace, p);
        if (r == wxString::npos)
            break;
        const size_t keyStart = r + kReplace.length();
        const size_t e = paragraph.find(kReplaceEnd, keyStart);
        if (e == wxString::npos)
            break;  // no end marker: the rest stays as written
        const auto value = values.find(paragraph.substr(keyStart, e - keyStart));
        if (value == values.end())
            return false;
        filled += paragraph.substr(p, r - p);
        filled += value->second;
        p = e + kReplaceEnd.length();
    }
    filled += paragraph.substr(p);
    paragraph = filled;
    return true;
}

std::vector<StyledPiece> ParseStyledText(const wxString& text, bool merge)
{
    // Pieces between the "{" characters, empty ones included; a final "{" leaves an empty
    // block, which shows as the "{" it was.
    std::vector<wxString> pieces;
    size_t start = 0;
    while (true) {
        const size_t brace = text.find('{', start);
        if (brace == wxString::npos) {
            pieces.push_back(text.substr(start));
            break;
        }
        pieces.push_back(text.substr(start, brace - start));
        start = brace + 1;
    }

    std::vector<StyledPiece> line;
    const wxString& lead = pieces.front();
    const bool leadMerged = merge && pieces.size() > 1;
    if (!lead.empty() && !leadMerged)
        line.emplace_back(lead);

    for (size_t i = 1; i < pieces.size(); ++i) {
        const wxString& block = pieces[i];
        const size_t close = block.find('}');
        if (close == wxString::npos) {
            line.emplace_back(wxS("{") + block);
            continue;
        }
        const wxString stylePart = block.substr(0, close);
        const wxString rest = block.substr(close + 1);

        const size_t comma = stylePart.find(',');
        const wxString style = stylePart.substr(0, comma);
        wxString value;
        if (comma != wxString::npos) {
            const size_t secondComma = stylePart.find(',', comma + 1);
            value =
                stylePart.substr(comma + 1, secondComma == wxString::npos ? wxString::npos : secondComma - comma - 1);
        }
        value.Replace(wxS("value="), wxString());
        if (leadMerged)
            value = lead + value;

        StyledPiece piece(value);
        if (style.Contains(wxS("Color="))) {
            piece.colour = style;
            piece.colour.Replace(wxS("Color="), wxString());
        }
        if (style.Contains(wxS("Font="))) {
            wxString font = style;
            font.Replace(wxS("Font="), wxString());
            if (font == wxS("smallbold"))
                piece.font = StyledPiece::FONT_SMALL_BOLD;
            else if (font == wxS("verysmallbold"))
                piece.font = StyledPiece::FONT_VERY_SMALL_BOLD;
        }
        line.push_back(piece);
        if (!rest.empty())
            line.emplace_back(rest);
    }
    return line;
}
