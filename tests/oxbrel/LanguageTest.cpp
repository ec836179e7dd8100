// The choice of the interface language: the language file first, else the system language,
// limited to the sender's languages.
#include <gtest/gtest.h>

#include <optional>

#include <json/value.h>
#include <wx/filefn.h>
#include <wx/filename.h>

#include "DataFiles.h"
#include "Languages.h"
#include "OxbrelTestSupport.h"
#include "TestPaths.h"
#include "TestRoot.h"
#include "platform/Facts.h"
#include "platform/Root.h"

namespace {

// Stores the installed locales as a platform fact. ASSERT_TRUE inside this void helper only
// returns from the helper, and the test goes on.
void InstalledLocales(std::initializer_list<const char*> codes)
{
    Json::Value list(Json::arrayValue);
    for (const char* code : codes)
        list.append(code);
    ASSERT_TRUE(platform::SetFact("installed_locales", list));
}

TEST(OxbrelSupportedLanguages, TwelveRowsAlways)
{
    InstalledLocales({});
    // The pairs are each row's locale code and expected language number, in table order.
    const std::vector<std::pair<const char*, int>> expected = {
        {"en_US", 276}, {"fr_FR", 301}, {"it_IT", 423}, {"de_DE", 373}, {"nl_NL", 161}, {"es_ES", 735},
        {"pt_BR", 613}, {"ru_RU", 643}, {"cs_CZ", 150}, {"pl_PL", 609}, {"tr_TR", 819}, {"ko_KR", 475}};
    const std::vector<SupportedLanguage>& rows = GetSupportedLanguages();
    ASSERT_EQ(rows.size(), expected.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].localeCode, expected[i].first);
        EXPECT_EQ(rows[i].language, expected[i].second) << expected[i].first;
    }
}

TEST(OxbrelSupportedLanguages, AsianRowsOnlyWhereInstalled)
{
    // zh_TW is listed first, yet the rows expect ja_JP before zh_TW after the twelve fixed rows,
    // so their order does not follow the installation list.
    InstalledLocales({"zh_TW", "ja_JP"});
    const std::vector<SupportedLanguage>& rows = GetSupportedLanguages();
    ASSERT_EQ(rows.size(), 14u);
    EXPECT_EQ(rows[12].localeCode, "ja_JP");
    EXPECT_EQ(rows[12].language, 428);
    EXPECT_EQ(rows[13].localeCode, "zh_TW");
    EXPECT_EQ(rows[13].language, 137);
}

TEST(OxbrelUiLanguage, LanguageFileThenSystemLanguage)
{
    // Only ja_JP is installed, so the ja_JP file case succeeds while zh_CN fails.
    InstalledLocales({"ja_JP"});
    const wxString file = zarnu::test::Root() + "/language.txt";
    struct Case {
        std::optional<std::string> fileContent;  // nullopt: no file
        const char* system;
        int expected;
    };
    // A file with content must hold an exact, case-sensitive underscore code; otherwise the result
    // is wxLANGUAGE_UNKNOWN with no fallback to the system. A missing file or one holding only
    // white space leaves the choice to the system language. The system language also accepts a
    // hyphen (ko-KR) and falls back to English US when unsupported or empty.
    const Case cases[] = {
        {std::string(" de_DE\n"), "en_US", wxLANGUAGE_GERMAN},
        {std::string("fr_FR"), "de_DE", wxLANGUAGE_FRENCH},
        {std::string("de-DE"), "fr_FR", wxLANGUAGE_UNKNOWN},  // not a code of the table
        {std::string("de_de"), "fr_FR", wxLANGUAGE_UNKNOWN},
        {std::string("zh_CN"), "fr_FR", wxLANGUAGE_UNKNOWN},  // locale not installed
        {std::string("ja_JP\r\n"), "fr_FR", wxLANGUAGE_JAPANESE},
        {std::string("\xff\xfe"
                     "p\0t\0_\0B\0R\0",
                     12),
         "fr_FR", wxLANGUAGE_PORTUGUESE_BRAZILIAN},           // UTF-16 with BOM
        {std::string(" \n\t"), "it_IT", wxLANGUAGE_ITALIAN},  // only white space: the system decides
        {std::nullopt, "fr_FR", wxLANGUAGE_FRENCH},
        {std::nullopt, "de_CH", wxLANGUAGE_ENGLISH_US},  // German (Switzerland) is not a row
        {std::nullopt, "pt_BR", wxLANGUAGE_PORTUGUESE_BRAZILIAN},
        {std::nullopt, "zh_CN", wxLANGUAGE_ENGLISH_US},  // not installed
        {std::nullopt, "ja_JP", wxLANGUAGE_JAPANESE},
        {std::nullopt, "ko-KR", wxLANGUAGE_KOREAN},
        {std::nullopt, "xx_YY", wxLANGUAGE_ENGLISH_US},  // not identified
        {std::nullopt, "", wxLANGUAGE_ENGLISH_US},
    };
    for (const Case& c : cases) {
        // Removes the previous case's file so that the nullopt cases really have no file.
        wxRemoveFile(file);
        if (c.fileContent) {
            ASSERT_TRUE(zarnu::test::WriteTextFile(file, *c.fileContent));
        }
        ASSERT_TRUE(platform::SetFact("system_language", c.system));
        EXPECT_EQ(oxbrel::ChooseUiLanguage(file), c.expected)
            << "file [" << c.fileContent.value_or("(none)") << "], system " << c.system;
    }
    ASSERT_TRUE(platform::SetFact("system_language", "es_ES"));
    // An empty name and a folder path are both treated like a missing file, so the system language
    // decides.
    EXPECT_EQ(oxbrel::ChooseUiLanguage(""), wxLANGUAGE_SPANISH) << "no language file named";
    EXPECT_EQ(oxbrel::ChooseUiLanguage(zarnu::test::Root()), wxLANGUAGE_SPANISH) << "a folder is not a language file";
}

// TMP and TEMP are removed so that only TMPDIR, pointing into the test root, is present for the
// code under test.
TEST(OxbrelUiLanguage, LanguageFileNamedByTheConfiguration)
{
    ::unsetenv("TMP");
    ::unsetenv("TEMP");
    ::setenv("TMPDIR", (zarnu::test::Root() + "/data/Temp").utf8_str(), 1);
    // The configuration names a Windows path, and the file is written where DriveFolder('c') maps
    // it.
    oxbrel::test::WriteDocument(GetConfigInfoPath(),
                                R"({"locale": {"windows": "C:\\ProgramData\\Zarnu\\RUZ\\language.txt"}})");
    ASSERT_TRUE(
        zarnu::test::WriteTextFile(platform::DriveFolder('c') + "/ProgramData/Zarnu/RUZ/language.txt", "nl_NL"));
    // The system language is French, so an expected Dutch result shows that the configured file
    // took precedence.
    ASSERT_TRUE(platform::SetFact("system_language", "fr_FR"));
    EXPECT_EQ(GetUiLanguage(), wxLANGUAGE_DUTCH);
}

TEST(OxbrelUiLanguage, UnknownLanguageFallsBackToEnglish)
{
    // An unknown language still gives a locale, set to English US, under which the sample text
    // stays untranslated.
    std::unique_ptr<wxLocale> locale = oxbrel::InitUiLocale(wxLANGUAGE_UNKNOWN);
    ASSERT_TRUE(locale);
    EXPECT_EQ(locale->GetLanguage(), wxLANGUAGE_ENGLISH_US);
    EXPECT_EQ(wxGetTranslation("Send Report to Zarnu"), "Send Report to Zarnu");
}

}  // namespace
