#pragma once
// Bounds for texts that come from outside (the catalogue and the release records: product
// names, versions, description headings, paragraphs, highlights and link texts) before they
// reach a control. A control lays its whole label out on the user-interface thread at once:
// a megabyte name or description would hold the window for minutes.
#include <cstddef>

#include <wx/string.h>

// A name, version or link text on one line of a row or in a question.
constexpr size_t kShownNameLength = 200;
// A description paragraph, heading or highlight, and the whole name in a row's tooltip.
constexpr size_t kShownParagraphLength = 2000;
// Entries shown of one description list (paragraphs, highlights, links).
constexpr size_t kShownListEntries = 50;

// The text itself when it has at most maxLength characters; else its first maxLength - 1
// characters and an ellipsis ("\u2026"), so exactly maxLength characters.
wxString BoundOutsideText(const wxString& text, size_t maxLength);

// True when BoundOutsideText would cut the text.
inline bool IsOutsideTextCut(const wxString& text, size_t maxLength)
{
    return text.length() > maxLength;
}
