#pragma once
// Narrow text is UTF-8 here; it plays the role of the system's ANSI code page.
#include <string>
#include <wx/string.h>

namespace platform {

std::string ToAnsi(const wxString& text);
// Invalid UTF-8 is read as Latin-1 rather than dropped, so no byte is lost silently.
wxString FromAnsi(const std::string& text);
wxString FromAnsi(const char* data, size_t length);

// True when the bytes are well-formed UTF-8.
bool IsValidUtf8(const std::string& bytes);

// The length Windows counts: UTF-16 code units (a character beyond U+FFFF takes two).
size_t Utf16Length(const wxString& text);

}  // namespace platform
