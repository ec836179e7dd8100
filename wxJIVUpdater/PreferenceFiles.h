#pragma once
// The per-user preference file "com.jiv.ZarnuSoftwareManager" and each package's
// "download.info": text files of "key=value" lines.
//
// Reading accepts CR LF, LF and CR line ends and a byte-order mark (UTF-8, UTF-16,
// UTF-32); without one the text is UTF-8 when valid, else ISO-8859-1. A line's key is the
// text before its first "=", so a value may hold "=". Keys compare with case.
//
// Safe from any thread and from several processes at once: every read and rewrite runs
// under one process-wide lock, and each rewrite (read, change, write) also holds an
// exclusive lock file beside the file, so two programs changing different keys at the
// same time both keep their change. The new file replaces the old one atomically; a
// reader never meets a missing or half-written file.
//
// Damaged files (binary junk, control characters, over-long lines, an oversized file) are
// not trusted: damaged lines carry no setting (the caller sees its default) and are
// logged once per file content. The next rewrite keeps the original aside as
// "<file>.damaged-<YYYYmmdd-HHMMSS>" (one copy per damage) and writes the readable lines and the change into a clean file.
#include <map>
#include <string>

#include <wx/string.h>

class Product;

// Sorted map of the whole preference file; later lines win. Key and value keep leading
// blanks and lose trailing ones. Empty when the file does not exist (logged) or cannot
// be read.
std::map<wxString, wxString> GetAllUpdatePreferences();

// Value of the first line whose key (trailing blanks removed) equals the key, trimmed at
// both ends; empty when missing or unreadable.
wxString GetUpdatePreference(const wxString& key);

// Sets key=value: the first line with exactly this key is replaced in place, otherwise
// the line is appended. Creates the file when missing. A key that is empty or holds
// "=", a line break or NUL, or a value with a line break or NUL, is refused (logged):
// it could not be read back as the same setting. False when the setting was not stored
// (refused, or the file could not be written: a full disk, no rights).
bool SetUpdatePreferences(const wxString& key, const wxString& value);

// The same over the product's "download.info" (in its download folder, which is not
// created here).
wxString GetDownloadInfoValue(const Product& product, const wxString& key);
void SetDownloadPreferenceForProduct(const Product& product, const wxString& key, const wxString& value);

// Path of the product's "download.info".
wxString GetDownloadInfoPath(const Product& product);

// Process-wide open-source licence link: a non-empty text replaces it; always returns
// the stored link.
wxString OpenSourceLicenseLink(const wxString& text);

// Always an empty text (the value of the release-service field "arch").
wxString GetEmptyStaticString();

// The reading and writing above, for any file of this format (used by the functions
// above and by their tests).
namespace keyvaluefile {
std::map<wxString, wxString> ReadAll(const wxString& path, bool logMissing);
wxString ReadValue(const wxString& path, const wxString& key);
// False when nothing was written (refused, unreadable, lock or write failure).
bool SetValue(const wxString& path, const wxString& key, const wxString& value, const char* caller);

// A text file's bytes decoded by their byte-order mark (UTF-8, UTF-16 or UTF-32, either
// order); without one UTF-8 when valid, else the code page. False when a marked text
// does not decode.
bool DecodeFileText(const std::string& bytes, wxString& text);

// What ReadAll and SetValue do after reading the file, over content in memory (no file,
// no lock, no log): the settings, and the bytes the rewrite would write (false when the
// setting is refused).
std::map<wxString, wxString> ReadAllFromBytes(const std::string& bytes);
bool RewriteBytes(const std::string& bytes, const wxString& key, const wxString& value, std::string& output);

// Limits beyond which content counts as damaged.
constexpr size_t kMaxLineLength = 32768;          // characters
constexpr size_t kMaxFileSize = 4 * 1024 * 1024;  // bytes
}  // namespace keyvaluefile
