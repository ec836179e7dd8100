#include "UIConstants.h"

#include <atomic>

#include <wx/intl.h>

#include <platform/Facts.h>

namespace {

wxString& UILanguageCode()
{
    static wxString code = wxS("en");
    return code;
}

std::atomic<bool> g_modalDialogShown{false};

}  // namespace

void SetUILanguageFromSystemLanguage(int languageId)
{
    const char* code = "en";
    switch (languageId) {
    case wxLANGUAGE_CHINESE_SIMPLIFIED: code = "zh_CN"; break;
    case wxLANGUAGE_CHINESE:  // generic Chinese is served in traditional Chinese
    case wxLANGUAGE_CHINESE_TRADITIONAL: code = "zh_TW"; break;
    case wxLANGUAGE_CZECH: code = "cs"; break;
    case wxLANGUAGE_DUTCH: code = "nl"; break;
    case wxLANGUAGE_ENGLISH: code = "en"; break;
    case wxLANGUAGE_FRENCH: code = "fr"; break;
    case wxLANGUAGE_GERMAN: code = "de"; break;
    case wxLANGUAGE_ITALIAN: code = "it"; break;
    case wxLANGUAGE_JAPANESE: code = "ja"; break;
    case wxLANGUAGE_KOREAN: code = "ko"; break;
    case wxLANGUAGE_POLISH: code = "pl"; break;
    case wxLANGUAGE_PORTUGUESE_BRAZILIAN: code = "pt_BR"; break;
    case wxLANGUAGE_RUSSIAN: code = "ru"; break;
    case wxLANGUAGE_SPANISH: code = "es"; break;
    case wxLANGUAGE_TURKISH: code = "tr"; break;
    default: break;  // regional variants the table does not list fall back to English
    }
    UILanguageCode() = wxString::FromAscii(code);
}

const wxString& GetUILanguage()
{
    return UILanguageCode();
}

int GetSystemLanguageId()
{
    // Accept the forms a locale name comes in: "de_AT", "de-AT", "de_AT.UTF-8", "sr_RS@latin".
    wxString name = wxString::FromUTF8(platform::FactText("system_language", "en_US"));
    name = name.BeforeFirst('.').BeforeFirst('@');
    name.Replace("-", "_");
    if (name.empty())
        return wxLANGUAGE_UNKNOWN;
    // As on Windows, a language in its default region (de_DE, ja_JP, fr_FR) is the
    // generic language; other regions (de_AT, en_US, pt_BR) are their own entries.
    if (name.Contains("_")) {
        const wxLanguageInfo* generic = wxLocale::FindLanguageInfo(name.BeforeFirst('_'));
        if (generic && generic->GetCanonicalWithRegion() == name)
            return generic->Language;
    }
    const wxLanguageInfo* info = wxLocale::FindLanguageInfo(name);
    return info ? info->Language : wxLANGUAGE_UNKNOWN;
}

bool IsModalDialogShown()
{
    return g_modalDialogShown.load();
}

void SetModalDialogShown(bool shown)
{
    g_modalDialogShown.store(shown);
}
