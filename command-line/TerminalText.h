#pragma once
// Text from outside (release records, the catalogue, the last-check file, the command line
// itself) made safe for a terminal or a plain file before "vyx" writes it: nothing in it can
// move the cursor, clear the screen, set the title, write the clipboard, show a disguised
// link or turn text around. Every C0 control and DEL (ESC included, so no escape sequence
// survives), every C1 control, the bidirectional controls and the line and paragraph
// separators become a visible escape ("\x1b", "\u009b", "\u202e"); a byte that is not part
// of valid UTF-8 becomes "\xNN". Everything else, backslashes included, stays as it is.
#include <string>
#include <string_view>

#include <wx/string.h>

struct ProductRow;

// UTF-8 (or not) in, valid UTF-8 without controls out. keepNewlines leaves '\n' as it is
// (for our own multi-line texts); every other control is escaped.
std::string SafeTerminalText(std::string_view bytes, bool keepNewlines);

// The same for one field of outside text (a name, a version): newlines escaped too.
wxString SafeField(const wxString& text);

// Bytes that should be UTF-8: decoded, with each invalid byte kept as the visible text
// "\xNN" rather than dropping the whole text.
wxString TextFromOutsideBytes(const std::string& bytes);

// A row with every text field made safe, for the table and the details in words (the
// JSON output takes the rows as they are: its writer escapes).
ProductRow RowForTerminal(const ProductRow& row);
