#pragma once
// The interface language: the code in the language file that the configuration names,
// else the system language, limited to the languages the sender has catalogues for.
#include <memory>
#include <string>
#include <vector>
#include <wx/intl.h>
#include <wx/string.h>

struct SupportedLanguage {
    wxString localeCode;  // "de_DE"
    int language;         // the GUI library's language identifier
};

// Twelve rows always; Japanese, Simplified and Traditional Chinese only where that locale
// is installed. Built once per process.
const std::vector<SupportedLanguage>& GetSupportedLanguages();

// The language from the language file of ConfigData::GetLocale, else the system language.
int GetUiLanguage();

namespace oxbrel {

inline constexpr const char* kCatalogueDomain = "oxbrel";

// The language code that a language file's bytes hold: the text (its byte-order mark, else
// UTF-8, else the narrow code page) without surrounding white space.
wxString LanguageCodeInText(const std::string& bytes);

// Whether the system has the locale ("ja_JP"). The fact "installed_locales" (a list of
// codes) decides when present; otherwise the C library is asked.
bool IsLocaleInstalled(const wxString& localeCode);

// The choice of GetUiLanguage for a given language file path (native form, may be empty).
// A code that no row holds gives wxLANGUAGE_UNKNOWN.
int ChooseUiLanguage(const wxString& languageFilePath);

// The system language: the fact "system_language" ("fr_FR"), matched to the sender's rows.
int SystemUiLanguage();

// A locale for the language, or for English (United States) when it cannot be set up; the
// translations then load the "oxbrel" catalogue from the program's resources. Log output is
// suppressed throughout.
std::unique_ptr<wxLocale> InitUiLocale(int language);

}  // namespace oxbrel
