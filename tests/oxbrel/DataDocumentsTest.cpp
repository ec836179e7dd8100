// The layouts of the four data documents as the sender reads them, and the registry
// value paths of the package list.
#include <gtest/gtest.h>

#include "OxbrelDataSource/ApplicationDataImpl.h"
#include "OxbrelDataSource/FTPDataImpl.h"
#include "OxbrelDataSource/XMLDataImpl.h"
#include "OxbrelServices/ConfigDataImpl.h"
#include "platform/Registry.h"

namespace {

using Map = std::map<wxString, wxString>;

// Locale counts only as a string under an object's "windows" member, and domainURL only as an
// array whose string elements are kept in order; any other shape yields empty results.
TEST(OxbrelConfigDataDocument, Layout)
{
    struct Case {
        const char* document;
        const char* locale;
        std::vector<wxString> urls;
    };
    const Case cases[] = {
        {R"({"locale": {"windows": "C:\\lang.txt"}, "domainURL": ["a.corp", 5, "b.corp", null]})",
         "C:\\lang.txt",
         {"a.corp", "b.corp"}},
        {R"({"locale": "C:\\lang.txt", "domainURL": "a.corp"})", "", {}},
        {R"({"locale": {"windows": 12}})", "", {}},
        // Comments are accepted and text after the first value is ignored.
        {"/* deployment */ {\"domainURL\": [\"x\"] // hosts\n} trailing garbage", "", {"x"}},
        {"[1, 2]", "", {}},
        {"not json at all", "", {}},
        {"", "", {}},
    };
    // Each case rebuilds the data from its own text, so no case sees another case's results.
    for (const Case& c : cases) {
        const ConfigDataImpl data{std::string(c.document)};
        // The stale values show that each getter overwrites its output even when the document
        // gives nothing.
        wxString locale = "stale";
        std::vector<wxString> urls = {"stale"};
        data.GetLocale(locale);
        data.GetDomainURLs(urls);
        EXPECT_EQ(locale, c.locale) << c.document;
        EXPECT_EQ(urls, c.urls) << c.document;
    }
}

// Every member is read only when it is a string; the first object covers each getter, the next
// ones a wrong type, bytes that are not valid text, and documents that cannot be read.
TEST(OxbrelFTPDataDocument, Layout)
{
    const FTPDataImpl full{
        std::string(R"({"server": "127.0.0.1", "user": "u", "password": "p\u00e4ss", "crashdumpsinternal": "/in",
        "crashdumpsexternal": "/ex", "timeout": "30"})")};
    wxString value;
    full.GetServer(value);
    EXPECT_EQ(value, "127.0.0.1");
    full.GetUser(value);
    EXPECT_EQ(value, "u");
    full.GetPassword(value);
    EXPECT_EQ(value, wxString::FromUTF8("p\xc3\xa4ss")) << "document text is UTF-8";
    full.GetCrashDumpsInternal(value);
    EXPECT_EQ(value, "/in");
    full.GetCrashDumpsExternal(value);
    EXPECT_EQ(value, "/ex");
    full.GetTimeout(value);
    EXPECT_EQ(value, "30");

    // A number or array in place of a string gives empty text for that member alone; the server
    // string beside them is still read.
    const FTPDataImpl numberTimeout{std::string(R"({"server": "h", "timeout": 30, "user": ["u"]})")};
    numberTimeout.GetTimeout(value);
    EXPECT_EQ(value, "") << "a number is not a time-out text";
    numberTimeout.GetUser(value);
    EXPECT_EQ(value, "");
    numberTimeout.GetServer(value);
    EXPECT_EQ(value, "h");

    // One member with bytes that are not valid text does not spoil the others: the server is read,
    // the user comes back empty.
    const FTPDataImpl rawUtf8{std::string("{\"server\": \"h\xc3\xb6st\", \"user\": \"bad\xff\xfe\"}")};
    rawUtf8.GetServer(value);
    EXPECT_EQ(value, wxString::FromUTF8("h\xc3\xb6st"));
    rawUtf8.GetUser(value);
    EXPECT_EQ(value, "") << "bytes that are not UTF-8 give no text";

    // A top-level array, a cut-off object, binary garbage and an empty text all leave the server
    // empty.
    for (const char* broken : {"[\"server\"]", "{\"server\": ", "\x01\x02garbage", ""}) {
        const FTPDataImpl data{std::string(broken)};
        data.GetServer(value);
        EXPECT_EQ(value, "") << broken;
    }
}

TEST(OxbrelApplicationDataDocument, EntriesAndLookups)
{
    // Six elements, of which the walk keeps four: "Untitled" has no title, so the walk ends there
    // and "After" is never taken, while "tool" with a second title shows which duplicate a lookup
    // finds.
    const ApplicationDataImpl data{std::string(R"([
        {"appname": "Tool", "title": "The Tool", "relaunch": "YES", "savelogs": "yes", "relaunchparams": "-r 1",
         "logslocations": {"windows": [{"name": "b", "location": "C:\\b1"}, {"name": "a", "location": "C:\\a"},
                                       {"name": "b", "location": "C:\\b2"}, {"name": 7, "location": true},
                                       {"name": "n", "location": null}, {"name": "obj", "location": {}},
                                       {"name": "only"}, "not an object"]},
         "analyticslocation": {"windows": {"name": "Analytics", "location": "C:\\an"}}},
        {"appname": "tool", "title": "Second with the same name"},
        {"appname": "Boolean", "title": "", "relaunch": true, "savelogs": "no",
         "logslocations": {"windows": {"name": "x", "location": "y"}}, "analyticslocation": {"windows": []}},
        {"appname": "Tool.Main", "title": "Dotted"},
        {"appname": "Untitled"},
        {"appname": "After", "title": "never reached"}
    ])")};
    ASSERT_EQ(data.Entries().size(), 4u) << "the walk stops at the element without a title";

    // Each lookup takes the base name of a path with either separator, drops its extension and
    // compares without case; a name with no entry, or an entry with an empty title, gives the base
    // name itself.
    wxString text;
    data.GetTitle("C:\\x\\tool.EXE", text);
    EXPECT_EQ(text, "The Tool") << "first entry, name compared without case";
    data.GetTitle("/opt/x/TOOL", text);
    EXPECT_EQ(text, "The Tool");
    data.GetTitle("C:\\x\\Tool.Main.exe", text);
    EXPECT_EQ(text, "Dotted") << "only the text after the last dot is the extension";
    data.GetTitle("C:\\x\\Boolean.exe", text);
    EXPECT_EQ(text, "Boolean") << "an empty title gives the base name";
    data.GetTitle("C:\\x\\Unknown.exe", text);
    EXPECT_EQ(text, "Unknown");
    data.GetTitle("C:\\x\\After.exe", text);
    EXPECT_EQ(text, "After");

    // Logs folders come from the "windows" array: a repeated name keeps the later location (b
    // gives C:\b2), a number or boolean is turned into text, null gives empty text, and an object
    // location, a missing location or an element that is not an object is left out.
    Map folders;
    data.GetLogsLocations("c:\\TOOL.exe", folders);
    EXPECT_EQ(folders, (Map{{"7", "true"}, {"a", "C:\\a"}, {"b", "C:\\b2"}, {"n", ""}}));
    data.GetAnalyticsLocation("Tool", folders);
    EXPECT_EQ(folders, (Map{{"Analytics", "C:\\an"}}));
    // folders still holds the analytics result here, so the empty outcome also shows the output
    // map is cleared first.
    data.GetLogsLocations("Boolean", folders);
    EXPECT_TRUE(folders.empty()) << "a windows member that is not an array";
    data.GetAnalyticsLocation("Boolean", folders);
    EXPECT_TRUE(folders.empty());
    data.GetLogsLocations("Unknown", folders);
    EXPECT_TRUE(folders.empty());

    // Relaunch and log saving need the text yes in any case ("YES" counts), an unknown application
    // gives false and empty parameters.
    data.GetRelaunchParams("Tool", text);
    EXPECT_EQ(text, "-r 1");
    data.GetRelaunchParams("Unknown", text);
    EXPECT_EQ(text, "");
    EXPECT_TRUE(data.IsRelaunch("Tool"));
    EXPECT_TRUE(data.IsSaveLogs("Tool"));
    EXPECT_FALSE(data.IsRelaunch("Boolean")) << "the JSON value true is not the text yes";
    EXPECT_FALSE(data.IsSaveLogs("Boolean"));
    EXPECT_FALSE(data.IsRelaunch("Unknown"));
}

TEST(OxbrelApplicationDataDocument, BrokenDocuments)
{
    // A top-level object, a cut-off array, a non-string appname, and a first element that is not
    // an object (which stops the walk before the valid one) all give no entries; the title then
    // falls back to the base name.
    for (const char* document :
         {"{\"appname\": \"Tool\", \"title\": \"T\"}", "[", "[{\"appname\": 1, \"title\": \"T\"}]",
          "[5, {\"appname\": \"Tool\", \"title\": \"T\"}]", ""}) {
        const ApplicationDataImpl data{std::string(document)};
        EXPECT_TRUE(data.Entries().empty()) << document;
        wxString title;
        data.GetTitle("C:\\Tool.exe", title);
        EXPECT_EQ(title, "Tool");
    }
}

// The list is read one element at a time; the outcome is the whole document's read, also
// where the elements' texts hold what a split could stumble on.
TEST(OxbrelApplicationDataDocument, ElementsReadOneAtATimeGiveTheWholeDocumentsEntries)
{
    // Each document's names must match what a read of the whole document would give, so one syntax
    // error anywhere in the text, even after the element where the walk stopped, empties the list.
    const struct {
        const char* name;
        const char* document;
        std::vector<const char*> names;  // the entries' application names, in order
    } cases[] = {
        {"brackets, commas and quotes in strings",
         R"([{"appname": "A],[{", "title": "t\"],"}, {"appname": "B\\", "title": "}{"}])",
         {"A],[{", "B\\"}},
        {"comments between and inside elements",
         "[ // first ] ,\n {\"appname\": \"A\", /* ], */ \"title\": \"T\"} /* , */ , {\"appname\": \"B\", \"title\": "
         "\"T\"}]",
         {"A", "B"}},
        {"nested arrays and objects",
         R"([{"appname": "A", "title": "T", "logslocations": {"windows": [[1, [2]], {"name": "n", "location": "l"}]}}])",
         {"A"}},
        {"a comma before the end", R"([{"appname": "A", "title": "T"},])", {"A"}},
        {"text after the array", R"([{"appname": "A", "title": "T"}] and more [)", {"A"}},
        {"the walk stops, a later element still read",
         R"([{"appname": "A", "title": "T"}, 5, {"appname": "C", "title": "T"}])",
         {"A"}},
        {"a malformed element after the walk stopped", R"([{"appname": "A", "title": "T"}, 5, {"appname": ])", {}},
        {"two values without a comma", R"([{"appname": "A", "title": "T"} {"appname": "B", "title": "T"}])", {}},
        {"an empty element", R"([{"appname": "A", "title": "T"}, , {"appname": "B", "title": "T"}])", {}},
        {"an unterminated string", R"([{"appname": "A", "title": "T}])", {}},
        {"an empty array", "[]", {}},
        {"a byte order mark first", "\xEF\xBB\xBF[{\"appname\": \"A\", \"title\": \"T\"}]", {"A"}},
    };
    // A trailing comma, text after the closing bracket and a leading byte order mark are accepted,
    // while a missing comma, an empty element or an unterminated string fail the whole list.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ApplicationDataImpl data{std::string(c.document)};
        std::vector<std::string> names;
        for (const ApplicationEntry& entry : data.Entries())
            names.push_back(std::string(entry.appName.utf8_str()));
        EXPECT_EQ(names, std::vector<std::string>(c.names.begin(), c.names.end()));
    }
}

// Creates string values under HKLM and HKCU plus values of other types and a 2048-character string
// just past the length that still reads back (2047), and a top-level key named Version.
class OxbrelRegistryDocument : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::RegKey product(platform::RegKey::HKLM, "SOFTWARE\\Maker\\Product");
        ASSERT_TRUE(product.Create());
        ASSERT_TRUE(product.SetValue("Version", wxString("4.2.1")));
        ASSERT_TRUE(product.SetValue("Number", 42L));
        ASSERT_TRUE(product.SetExpandValue("Expand", "%TEMP%\\x"));
        ASSERT_TRUE(product.SetValue("Long", wxString(2048, 'x')));
        ASSERT_TRUE(product.SetValue("Longest", wxString(2047, 'x')));
        platform::RegKey user(platform::RegKey::HKCU, "Software\\Maker");
        ASSERT_TRUE(user.Create());
        ASSERT_TRUE(user.SetValue("Version", wxString("user")));
        platform::RegKey top(platform::RegKey::HKLM, "Version");
        ASSERT_TRUE(top.Create());
        ASSERT_TRUE(top.SetValue("Version", wxString("one backslash")));
    }
};

// The path is split into a root name, a key and a value name; short and long root names both work,
// and a path without a backslash, or an empty one, yields empty text.
TEST_F(OxbrelRegistryDocument, ValuePaths)
{
    struct Case {
        const char* path;
        wxString expected;
    };
    // Values of other types, missing values, missing keys and over-long strings all give empty
    // text rather than a partial result.
    const Case cases[] = {
        {"HKEY_LOCAL_MACHINE\\SOFTWARE\\Maker\\Product\\Version", "4.2.1"},
        {"hkey_local_machine\\SOFTWARE\\Maker\\Product\\Version", "4.2.1"},  // unknown root: HKLM
        {"HKLM\\SOFTWARE\\Maker\\Product\\Version", "4.2.1"},
        {"HKEY_CURRENT_USER\\Software\\Maker\\Version", "user"},
        {"HKEY_LOCAL_MACHINE\\SOFTWARE\\Maker\\Product\\Number", ""},  // not a plain string
        {"HKEY_LOCAL_MACHINE\\SOFTWARE\\Maker\\Product\\Expand", ""},
        {"HKEY_LOCAL_MACHINE\\SOFTWARE\\Maker\\Product\\Long", ""},  // does not fit the buffer
        {"HKEY_LOCAL_MACHINE\\SOFTWARE\\Maker\\Product\\Longest", wxString(2047, 'x')},
        {"HKEY_LOCAL_MACHINE\\SOFTWARE\\Maker\\Product\\Missing", ""},
        {"HKEY_LOCAL_MACHINE\\SOFTWARE\\Nowhere\\Version", ""},
        {"HKEY_LOCAL_MACHINE\\Version", "one backslash"},  // key and value are both "Version"
        {"no backslash", ""},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReadRegistryString(c.path), c.expected) << c.path;
}

TEST_F(OxbrelRegistryDocument, PackageList)
{
    // A package keeps its name even when its version cannot be read; the element whose version is
    // a string ends the walk, so "Never" is not taken.
    const XMLDataImpl data{std::string(R"([
        {"name": "Product", "version": {"windows": {"location": "HKEY_LOCAL_MACHINE\\SOFTWARE\\Maker\\Product\\Version"}}},
        {"name": "Numeric", "version": {"windows": {"location": "HKEY_LOCAL_MACHINE\\SOFTWARE\\Maker\\Product\\Number"}}},
        {"name": "No windows", "version": {"mac": {}}},
        {"name": "Array windows", "version": {"windows": []}},
        {"name": "No location", "version": {"windows": {}}},
        {"name": "Stops here", "version": "1.0"},
        {"name": "Never", "version": {"windows": {"location": "HKLM\\SOFTWARE\\Maker\\Product\\Version"}}}
    ])")};
    std::vector<PackageEntry> packages;
    data.GetPackages(packages);
    // Five entries: every element before "Stops here", each with the registry string its location
    // names or empty text.
    ASSERT_EQ(packages.size(), 5u);
    const std::pair<wxString, wxString> expected[] = {
        {"Product", "4.2.1"}, {"Numeric", ""}, {"No windows", ""}, {"Array windows", ""}, {"No location", ""}};
    for (size_t i = 0; i < packages.size(); ++i) {
        EXPECT_EQ(packages[i].packageName, expected[i].first);
        EXPECT_EQ(packages[i].packageVersion, expected[i].second) << packages[i].packageName;
    }

    // packages holds five entries from the read above, so each broken document must also clear the
    // vector: a top-level object, a missing or non-string name, a non-object element, and garbage.
    for (const char* broken : {"{}", "[{\"version\": {}}]", "[{\"name\": 3, \"version\": {}}]", "[\"x\"]", "garbage"}) {
        const XMLDataImpl none{std::string(broken)};
        none.GetPackages(packages);
        EXPECT_TRUE(packages.empty()) << broken;
    }
}

}  // namespace
