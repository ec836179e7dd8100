// Texts nested deeper than the JSON reader allows, in every document the sender reads: each
// counts as unreadable, none ends the program.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <wx/filefn.h>

#include "EncryptedDataFile.h"
#include "Languages.h"
#include "OxbrelDataSource/ApplicationDataImpl.h"
#include "OxbrelDataSource/FTPDataImpl.h"
#include "OxbrelDataSource/XMLDataImpl.h"
#include "OxbrelServices/ConfigDataImpl.h"
#include "OxbrelSettings.h"
#include "TestPaths.h"
#include "TestRoot.h"
#include "UsageConsent.h"

namespace {

// Nesting runs from 1500 to 5000 levels. Some texts are balanced and some never close. Several put
// the deep part beside keys that particular readers look for, such as server, appname, usageData
// and rc4Key.
std::vector<std::string> DeepTexts()
{
    return {
        std::string(1500, '['),
        std::string(5000, '[') + std::string(5000, ']'),
        "{\"server\": " + std::string(5000, '{'),
        "[{\"appname\": \"Tool\", \"title\": " + std::string(3000, '[') + std::string(3000, ']') + "}]",
        "{\"usageData\": \"true\", \"x\": " + std::string(4000, '[') + std::string(4000, ']') + "}",
        "{\"rc4Key\": \"{11111111-2222-3333-4444-555555555555}\", \"x\": " + std::string(4000, '[') +
            std::string(4000, ']') + "}",
    };
}

TEST(OxbrelHostileInput, DeepDocumentsAreUnreadableNotFatal)
{
    for (const std::string& text : DeepTexts()) {
        SCOPED_TRACE(text.substr(0, 40));
        // The sentinel shows that a failed parse leaves the output value untouched.
        Json::Value root = "untouched";
        EXPECT_FALSE(oxbrel::ParseDocument(text, root));
        EXPECT_EQ(root, Json::Value("untouched"));

        const ConfigDataImpl config{text};
        // The "stale" values show that each reader clears its output on failure instead of keeping
        // the earlier contents.
        std::vector<wxString> urls = {"stale"};
        config.GetDomainURLs(urls);
        EXPECT_TRUE(urls.empty());
        const FTPDataImpl ftp{text};
        wxString server = "stale";
        ftp.GetServer(server);
        EXPECT_EQ(server, "");
        const ApplicationDataImpl applications{text};
        EXPECT_TRUE(applications.Entries().empty());
        const XMLDataImpl packages{text};
        std::vector<PackageEntry> entries;
        packages.GetPackages(entries);
        EXPECT_TRUE(entries.empty());

        EXPECT_FALSE(oxbrel::SharedPreferencesConsent(text));
        EXPECT_FALSE(oxbrel::FlagFileConsent(text));

        // The same text is written as the settings file. A failed load must leave rc4Key at its
        // default.
        const wxString path = zarnu::test::Root() + "/Oxbrel.settings.json";
        ASSERT_TRUE(zarnu::test::WriteTextFile(path, text));
        oxbrel::Settings settings;
        EXPECT_FALSE(oxbrel::LoadSettings(path, settings));
        EXPECT_EQ(settings.rc4Key, oxbrel::DefaultRc4Key());
    }
}

TEST(OxbrelHostileInput, ConsentAndLanguageTextsFromBytes)
{
    struct Case {
        std::string bytes;
        bool preferences;
        bool flag;
        wxString language;
    };
    // The language reader is expected to return the text with a UTF-8 BOM, spaces and CRLF
    // trimmed, even when the text is JSON. It keeps an embedded NUL, decodes UTF-16 after a BOM,
    // and yields empty for a lone surrogate or empty input. The consent readers accept only their
    // own document shape.
    const std::vector<Case> cases = {
        {R"({"usageData": "True"})", true, false, R"({"usageData": "True"})"},
        {"{\"enabled\": true}\r\n", false, true, "{\"enabled\": true}"},
        {"\xef\xbb\xbf de_DE \r\n", false, false, "de_DE"},
        {std::string("de_DE\0x", 7), false, false, wxString("de_DE\0x", 7)},
        {std::string("\xff\xfe"
                     "d\0e\0_\0D\0E\0",
                     12),
         false, false, "de_DE"},
        {std::string("\xff\xfe\x00\xd8", 4), false, false, wxString()},  // a lone surrogate in UTF-16
        {"", false, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(oxbrel::SharedPreferencesConsent(c.bytes), c.preferences);
        EXPECT_EQ(oxbrel::FlagFileConsent(c.bytes), c.flag);
        EXPECT_EQ(oxbrel::LanguageCodeInText(c.bytes), c.language);
    }
}

}  // namespace
