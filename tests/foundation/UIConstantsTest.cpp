/*
 * Checks the fixed product and analytics texts, the IPC window-title table, and the process-wide
 * UI state: the UI language and the modal-dialog flag. The UI language is set from a GUI library
 * language identifier. The language tests depend on call order, because GetUILanguage reports
 * whatever the last SetUILanguageFromSystemLanguage call left. The SystemLanguage test first turns
 * the "system_language" machine fact into an identifier with GetSystemLanguageId, then passes that
 * identifier on.
 */
#include <gtest/gtest.h>
#include <wx/intl.h>

#include <platform/Facts.h>

#include "UIConstants.h"

namespace {

TEST(UIConstants, ProductTexts)
{
    EXPECT_EQ(kHelperFolder, "updater_lib\\Win");
    EXPECT_EQ(kProductName, "Zarnu Software Manager");
    EXPECT_EQ(kProductVersion, "7.2.0.13");
    EXPECT_EQ(kProductRelease, "2024.1");
}

TEST(UIConstants, IpcWindowTitlesAndAnalyticsTexts)
{
    // The size is checked first, so a third title added to the table fails here instead of going
    // unnoticed by the two lookups below.
    ASSERT_EQ(IpcWindowIds.size(), 2u);
    EXPECT_EQ(IpcWindowIds.at("VYX IPC Window"), 1);
    EXPECT_EQ(IpcWindowIds.at("RUZ IPC Window"), 2);

    EXPECT_EQ(kAnalyticsAccountCategory, "ZarnuAccount");
    EXPECT_EQ(kAnalyticsStarted, "started");
    EXPECT_EQ(kAnalyticsFinished, "finished");
    EXPECT_EQ(kAnalyticsSuccess, "success");
    EXPECT_EQ(kAnalyticsFail, "fail");
}

TEST(UILanguage, IsEnglishUntilSet)
{
    // Reading twice shows that a read neither sets nor changes the language; "en" is what it
    // reports before any set call.
    EXPECT_EQ(GetUILanguage(), "en");
    EXPECT_EQ(GetUILanguage(), "en");
    SetUILanguageFromSystemLanguage(wxLANGUAGE_GERMAN);
    EXPECT_EQ(GetUILanguage(), "de");
}

TEST(UILanguage, MapsExactlyTheListedIdentifiers)
{
    // The numbers are the GUI library's identifiers; the enum names must agree with them.
    static_assert(wxLANGUAGE_CHINESE_SIMPLIFIED == 130 && wxLANGUAGE_JAPANESE == 428 &&
                  wxLANGUAGE_PORTUGUESE_BRAZILIAN == 613);
    const struct {
        int id;
        const char* code;
    } cases[] = {
        {130, "zh_CN"},
        {129, "zh_TW"},
        {137, "zh_TW"},
        {150, "cs"},
        {161, "nl"},
        {175, "en"},
        {301, "fr"},
        {373, "de"},
        {423, "it"},
        {428, "ja"},
        {475, "ko"},
        {609, "pl"},
        {613, "pt_BR"},
        {643, "ru"},
        {735, "es"},
        {819, "tr"},
        // Regional variants that the table does not list, and unknown languages.
        {wxLANGUAGE_ENGLISH_US, "en"},
        {wxLANGUAGE_GERMAN_AUSTRIAN, "en"},
        {wxLANGUAGE_JAPANESE_JAPAN, "en"},
        {wxLANGUAGE_CHINESE_HONGKONG, "en"},
        {wxLANGUAGE_PORTUGUESE, "en"},
        {wxLANGUAGE_UNKNOWN, "en"},
        {wxLANGUAGE_DEFAULT, "en"},
        {-5, "en"},
    };
    for (const auto& c : cases) {
        // Korean maps to "ko", so a case expecting "en" proves that an unlisted identifier resets
        // the language to "en" rather than keeping the previous one.
        SetUILanguageFromSystemLanguage(wxLANGUAGE_KOREAN);  // a value the case must replace
        SetUILanguageFromSystemLanguage(c.id);
        EXPECT_EQ(GetUILanguage(), c.code) << "identifier " << c.id;
    }
}

TEST(SystemLanguage, ComesFromTheMachineFacts)
{
    // With no fact set, the machine reports en_US, which gives the regional identifier, not plain
    // English.
    EXPECT_EQ(GetSystemLanguageId(), wxLANGUAGE_ENGLISH_US);  // default fact en_US

    const struct {
        const char* fact;
        int id;
        const char* code;
    } cases[] = {
        {"de_DE", wxLANGUAGE_GERMAN, "de"},
        {"de-DE", wxLANGUAGE_GERMAN, "de"},
        {"ja_JP.UTF-8", wxLANGUAGE_JAPANESE, "ja"},
        {"fr", wxLANGUAGE_FRENCH, "fr"},
        {"zh_CN", wxLANGUAGE_CHINESE_SIMPLIFIED, "zh_CN"},
        {"zh_TW", wxLANGUAGE_CHINESE, "zh_TW"},
        {"pt_BR", wxLANGUAGE_PORTUGUESE_BRAZILIAN, "pt_BR"},
        {"de_AT", wxLANGUAGE_GERMAN_AUSTRIAN, "en"},
        {"en_US", wxLANGUAGE_ENGLISH_US, "en"},
        {"xx_YY", wxLANGUAGE_UNKNOWN, "en"},
        {"", wxLANGUAGE_UNKNOWN, "en"},
    };
    for (const auto& c : cases) {
        // The rows show how the fact is read. "de-DE" reads like "de_DE", and the ".UTF-8" suffix
        // is ignored. "de_AT" gives the Austrian identifier, which the table lacks, so the
        // language falls back to "en". An empty or unknown fact gives wxLANGUAGE_UNKNOWN.
        ASSERT_TRUE(platform::SetFact("system_language", c.fact));
        const int id = GetSystemLanguageId();
        EXPECT_EQ(id, c.id) << c.fact;
        SetUILanguageFromSystemLanguage(id);
        EXPECT_EQ(GetUILanguage(), c.code) << c.fact;
    }
}

TEST(ModalDialogFlag, IsAFlagNotACounter)
{
    EXPECT_FALSE(IsModalDialogShown());
    SetModalDialogShown(true);
    SetModalDialogShown(true);  // a nested dialog
    EXPECT_TRUE(IsModalDialogShown());
    // A single false clears the flag even though true was set twice, so the flag does not count
    // nested dialogs.
    SetModalDialogShown(false);  // the inner one ends
    EXPECT_FALSE(IsModalDialogShown());
}

}  // namespace
