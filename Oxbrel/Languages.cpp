/*
 * Picks the interface language and sets up its locale. GetUiLanguage takes the language file path
 * from the configuration and passes it to ChooseUiLanguage. That function reads the file's trimmed
 * text as a locale code and matches it against the rows of GetSupportedLanguages. An empty or
 * unreadable file falls back to SystemUiLanguage. InitUiLocale then turns the chosen identifier
 * into a wxLocale and points the translations at the program's resources.
 */
#include "Languages.h"

#include <json/value.h>
#include <wx/convauto.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/translation.h>

#include "OxbrelServices/ConfigData.h"
#include "ResourceTranslationsLoader.h"
#include "platform/Facts.h"
#include "platform/Files.h"
#include "platform/Root.h"

namespace {

std::vector<SupportedLanguage> BuildSupportedLanguages()
{
    std::vector<SupportedLanguage> rows = {
        {"en_US", wxLANGUAGE_ENGLISH_US},
        {"fr_FR", wxLANGUAGE_FRENCH},
        {"it_IT", wxLANGUAGE_ITALIAN},
        {"de_DE", wxLANGUAGE_GERMAN},
        {"nl_NL", wxLANGUAGE_DUTCH},
        {"es_ES", wxLANGUAGE_SPANISH},
        {"pt_BR", wxLANGUAGE_PORTUGUESE_BRAZILIAN},
        {"ru_RU", wxLANGUAGE_RUSSIAN},
        {"cs_CZ", wxLANGUAGE_CZECH},
        {"pl_PL", wxLANGUAGE_POLISH},
        {"tr_TR", wxLANGUAGE_TURKISH},
        {"ko_KR", wxLANGUAGE_KOREAN},
    };
    const SupportedLanguage optional[] = {
        {"ja_JP", wxLANGUAGE_JAPANESE},
        {"zh_CN", wxLANGUAGE_CHINESE_SIMPLIFIED},
        {"zh_TW", wxLANGUAGE_CHINESE_TRADITIONAL},
    };
    // Each optional locale is probed only once, because GetSupportedLanguages keeps this result
    // for the whole process; a locale installed later is not seen until the next start.
    for (const SupportedLanguage& row : optional)
        if (oxbrel::IsLocaleInstalled(row.localeCode))
            rows.push_back(row);
    return rows;
}

// The language file's text: empty when there is none, it cannot be read as a file, or it
// holds only white space.
wxString ReadLanguageFile(const wxString& path)
{
    // A directory passes this test and is left to ReadWholeFile. A missing or empty path gives the
    // empty text that sends ChooseUiLanguage to the system language.
    if (path.empty() || (!wxFileName::FileExists(path) && !wxFileName::DirExists(path)))
        return wxString();
    std::string bytes;
    if (!platform::ReadWholeFile(path, bytes))
        return wxString();
    return oxbrel::LanguageCodeInText(bytes);
}

}  // namespace

const std::vector<SupportedLanguage>& GetSupportedLanguages()
{
    // A function-local static is initialised once, even when first calls happen concurrently, so
    // callers may keep the returned reference.
    static const std::vector<SupportedLanguage> rows = BuildSupportedLanguages();
    return rows;
}

int GetUiLanguage()
{
    wxString path;
    ConfigData::GetInstance().GetLocale(path);
    // An empty configured path is passed through unconverted, so ReadLanguageFile sees it empty
    // and the system language is used.
    return oxbrel::ChooseUiLanguage(path.empty() ? path : platform::NativePath(path));
}

namespace oxbrel {

wxString LanguageCodeInText(const std::string& bytes)
{
    wxString text(bytes.data(), wxConvAuto(), bytes.size());
    // Both ends are trimmed, so a file holding "de_DE\r\n" yields "de_DE".
    return text.Trim(true).Trim(false);
}

bool IsLocaleInstalled(const wxString& localeCode)
{
    const Json::Value installed = platform::Fact("installed_locales");
    // When the fact is an array it alone decides: a code absent from it counts as not installed
    // even if the C library could set it up.
    if (installed.isArray()) {
        for (const Json::Value& code : installed)
            if (code.isString() && wxString::FromUTF8(code.asString()) == localeCode)
                return true;
        return false;
    }
    const wxLanguageInfo* info = wxLocale::FindLanguageInfo(localeCode);
    return info && wxLocale::IsAvailable(info->Language);
}

int SystemUiLanguage()
{
    wxString code = wxString::FromUTF8(platform::FactText("system_language", "en_US"));
    // Drops the encoding and modifier and normalises the separator: "de_DE.UTF-8@euro" gives
    // "de_DE", and "pt-BR" becomes "pt_BR".
    code = code.BeforeFirst('.').BeforeFirst('@');
    code.Replace("-", "_");
    const wxLanguageInfo* info = code.empty() ? nullptr : wxLocale::FindLanguageInfo(code);
    if (!info)
        return wxLANGUAGE_ENGLISH_US;
    const std::vector<SupportedLanguage>& rows = GetSupportedLanguages();
    // The first loop matches by language identifier and the second by canonical name. A language
    // with no row, such as Japanese where it is not installed, ends in English (US).
    for (const SupportedLanguage& row : rows)
        if (row.language == info->Language)
            return row.language;
    for (const SupportedLanguage& row : rows)
        if (row.localeCode == info->CanonicalName)
            return row.language;
    return wxLANGUAGE_ENGLISH_US;
}

int ChooseUiLanguage(const wxString& languageFilePath)
{
    const wxString code = ReadLanguageFile(languageFilePath);
    if (code.empty())
        return SystemUiLanguage();
    for (const SupportedLanguage& row : GetSupportedLanguages())
        if (row.localeCode == code)
            return row.language;
    // Only an exact match counts, case included: "de_de" matches no row and gives
    // wxLANGUAGE_UNKNOWN, not the system language.
    return wxLANGUAGE_UNKNOWN;
}

std::unique_ptr<wxLocale> InitUiLocale(int language)
{
    wxLogNull noLog;
    std::unique_ptr<wxLocale> locale;
    if (wxLocale::GetLanguageInfo(language)) {
        locale = std::make_unique<wxLocale>();
        // A failed Init drops the locale so the English (US) fallback below is tried.
        if (!locale->Init(language, 0))
            locale.reset();
    }
    if (!locale) {
        locale = std::make_unique<wxLocale>();
        locale->Init(wxLANGUAGE_ENGLISH_US, 0);
    }
    // The translations object is created only when none exists, and its loader is replaced before
    // AddCatalog so the catalogue is looked up through ResourceTranslationsLoader.
    if (!wxTranslations::Get())
        wxTranslations::Set(new wxTranslations);
    wxTranslations::Get()->SetLoader(new ResourceTranslationsLoader);
    locale->AddCatalog(kCatalogueDomain);
    return locale;
}

}  // namespace oxbrel
