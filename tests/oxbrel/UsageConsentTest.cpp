// The consent rule of silent mode: the client's shared preferences decide when they open;
// only then the manager's flag file is asked.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include <wx/filefn.h>
#include <wx/filename.h>

#include "TestPaths.h"
#include "TestRoot.h"
#include "UsageConsent.h"
#include "platform/Root.h"

namespace {

wxString Roaming()
{
    return platform::KnownFolderPath(platform::KnownFolder::RoamingAppData);
}
wxString FlagFolder()
{
    return platform::KnownFolderPath(platform::KnownFolder::CommonAppData) + "/jivQORM";
}
wxString Preferences()
{
    return Roaming() + "/Zarnu RUZ/RUZSharedPreferences";
}
wxString FlagFile()
{
    return FlagFolder() + "/wxWidgets.conf.json";
}

// Removes the file first, so an empty optional leaves no file at all. A failed ASSERT here returns
// only from Place, and the test goes on.
void Place(const wxString& path, const std::optional<std::string>& content)
{
    wxRemoveFile(path);
    if (content) {
        ASSERT_TRUE(zarnu::test::WriteTextFile(path, *content));
    }
}

TEST(OxbrelUsageConsent, RuleTable)
{
    ::unsetenv("APPDATA");
    // The flag folder must exist before the first check asks for the path. Otherwise the path
    // stays empty for the rest of the run, as the last test shows.
    ASSERT_TRUE(wxFileName::Mkdir(FlagFolder(), 0755, wxPATH_MKDIR_FULL));
    ASSERT_EQ(GetAnalyticsFlagFilePath(), FlagFile());

    using Text = std::optional<std::string>;
    const Text none;
    struct Case {
        Text preferences;
        Text flag;
        bool consent;
    };
    // Preferences that open decide alone. Only a usageData member holding the text "true", in any
    // case, gives consent. A comment before the object and text after it are tolerated. Without
    // preferences, the flag file consents when "enabled" and "true" stand on one line in that
    // lower case, whatever else that line says.
    const Case cases[] = {
        {R"({"usageData":"true"})", none, true},
        {R"({"usageData":"TRUE", "theme": "dark"})", R"({"enabled":false})", true},
        {R"({"usageData":true})", R"({"enabled":true})", false},     // a JSON value, not the text
        {R"({"usageData":"false"})", R"({"enabled":true})", false},  // an open file decides alone
        {R"({"usage":"true"})", R"({"enabled":true})", false},
        {R"({"UsageData":"true"})", R"({"enabled":true})", false},  // exact member name
        {"not json", R"({"enabled":true})", false},
        {"", R"({"enabled":true})", false},
        {R"(["usageData", "true"])", R"({"enabled":true})", false},
        {"{\"usageData\":\"tr\xff\"}", R"({"enabled":true})", false},  // not UTF-8
        {"// shared preferences\n{\"usageData\":\"true\"} trailing", none, true},
        {none, R"({"enabled":true})", true},
        {none, R"({"enabled":false})", false},
        {none, "{\"enabled\":\n true}", false},          // the words on two lines
        {none, "\xef\xbb\xbf{\"enabled\":true}", true},  // with a byte-order mark
        {none, "x\r{\"enabled\":true}\r\n", true},
        {none, R"({"enabled":false, "note":"true"})", true},  // both words on one line
        {none, R"({"ENABLED":TRUE})", false},
        {none, "", false},
        {none, none, false},
    };
    for (const Case& c : cases) {
        Place(Preferences(), c.preferences);
        Place(FlagFile(), c.flag);
        EXPECT_EQ(IsUsageDataEnabled(), c.consent)
            << "preferences " << c.preferences.value_or("(none)") << ", flag " << c.flag.value_or("(none)");
    }
}

// A folder at the preferences path cannot be read as a file, so the flag file decides, and here it
// consents.
TEST(OxbrelUsageConsent, PreferencesFolderInsteadOfFileCountsAsNotOpened)
{
    ::unsetenv("APPDATA");
    ASSERT_TRUE(wxFileName::Mkdir(Preferences(), 0755, wxPATH_MKDIR_FULL));
    ASSERT_TRUE(wxFileName::Mkdir(FlagFolder(), 0755, wxPATH_MKDIR_FULL));
    Place(FlagFile(), std::string(R"({"enabled":true})"));
    EXPECT_TRUE(IsUsageDataEnabled());
}

TEST(OxbrelUsageConsent, AppDataVariableNamesThePreferencesFolder)
{
    ::setenv("APPDATA", "C:\\Users\\other\\AppData\\Roaming", 1);
    const wxString path = platform::DriveFolder('c') + "/Users/other/AppData/Roaming/Zarnu RUZ/RUZSharedPreferences";
    Place(path, std::string(R"({"usageData":"true"})"));
    EXPECT_TRUE(IsUsageDataEnabled());
    // The default Roaming preferences say "true", yet the result is false, because only the folder
    // APPDATA names is read.
    Place(path, std::string(R"({"usageData":"no"})"));
    Place(Preferences(), std::string(R"({"usageData":"true"})"));
    EXPECT_FALSE(IsUsageDataEnabled()) << "the folder the variable names, not the default one";
}

TEST(OxbrelUsageConsent, FlagFolderMissingAtFirstCheck)
{
    ::unsetenv("APPDATA");
    // With no flag folder at the first check there is no flag path, so consent is refused.
    EXPECT_FALSE(IsAnalyticsFlagEnabled());
    EXPECT_EQ(GetAnalyticsFlagFilePath(), "");
    // Created later in the run: the path was decided at the first check.
    ASSERT_TRUE(wxFileName::Mkdir(FlagFolder(), 0755, wxPATH_MKDIR_FULL));
    Place(FlagFile(), std::string(R"({"enabled":true})"));
    // Even after the file appears, consent stays refused, because the path chosen at the first
    // check is not looked up again.
    EXPECT_FALSE(IsUsageDataEnabled());
    // The folder is still reported even though the file path inside it was never taken up.
    EXPECT_EQ(GetAnalyticsFlagFolder(), FlagFolder());
}

}  // namespace
