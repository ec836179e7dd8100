#pragma once
// The markup that the release service and the program put into displayed texts, taken
// apart without any window so that the description panel and the message panels lay out
// the same pieces:
//
//   links:        lead WEB_LINK<sep>address UI_LINK<sep>label UI_LINK_END trailing ...
//                 "NEW_LINE" written right before the first "WEB_LINK" (at the start or
//                 after a blank) puts the links on lines of their own
//   placeholders: %REPLACE%key%REPLACE_END%   (filled from a product's additional info)
//   style blocks: lead {Color=#29b53e,value=word} rest {Font=smallbold,value=word} rest
//
// The texts come from outside; nothing here fails on a malformed one, and no text is
// dropped that the markup does not plainly consume. Free functions, any thread.
#include <map>
#include <vector>

#include <wx/string.h>

struct MarkupLink {
    wxString address;
    wxString label;
    // The text after the link: up to the character before the next "WEB_LINK" (that
    // character, normally a blank, is not shown), or to the end after the last link.
    wxString trailing;
};

struct LinkMarkup {
    // The text before the first link, without the "NEW_LINE" marker; the whole text when
    // it holds no usable link.
    wxString leading;
    std::vector<MarkupLink> links;
    // The links go on lines of their own ("NEW_LINE" right before the first "WEB_LINK").
    bool linesOfTheirOwn = false;

    bool HasLinks() const { return !links.empty(); }
};

// Takes a text apart at its links. A link whose "UI_LINK" or "UI_LINK_END" is missing
// (or belongs to a later link), or whose address and label are both empty, ends the
// parse: when it is the first link the whole text is plain (leading, no links), otherwise
// everything after the last good link's "UI_LINK_END" becomes that link's trailing text.
LinkMarkup ParseLinkMarkup(const wxString& text);

// Replaces every "%REPLACE%" key "%REPLACE_END%" marker of a paragraph by the value of
// the key (exact, with case). False, and paragraph untouched, when a key is missing: the
// paragraph is then not shown. The inserted values are never searched again, so a value
// that itself holds a marker stays as it is. A "%REPLACE%" without a following
// "%REPLACE_END%" stays in the text as written.
bool FillDescriptionPlaceholders(wxString& paragraph, const std::map<wxString, wxString>& values);

// One piece of a line with style blocks.
struct StyledPiece {
    enum Font { FONT_DEFAULT, FONT_SMALL_BOLD, FONT_VERY_SMALL_BOLD };

    StyledPiece() = default;
    explicit StyledPiece(const wxString& pieceText) : text(pieceText) {}

    wxString text;
    // What followed "Color=" in a colour block (colour name or "#rrggbb"); empty: the
    // line's default colour. Whether the name is a colour is the window's business.
    wxString colour;
    Font font = FONT_DEFAULT;
};

// Splits a line at its style blocks, in order: the lead text (unless merged), then per
// block its value and, when not empty, the rest after its "}". With merge, a lead text
// followed by blocks is not a piece of its own but stands in front of every block's value.
// Only the part of a value before a comma is shown (the grammar has no escape for it).
// A "{" without a "}" before the next "{" opens no block: it and its text stay plain.
std::vector<StyledPiece> ParseStyledText(const wxString& text, bool merge);
