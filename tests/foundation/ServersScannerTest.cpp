// Connected print servers: the scan of the job-management client's document through the
// built stand-in "RUZSharedServices.dll", the disable-update rule over release records,
// the extension map, the warning texts and the once-only server-mask repair.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <deque>

#include <wx/filefn.h>
#include <wx/filename.h>

#include "Logger.h"
#include "ModelTestHelpers.h"
#include "NurvInterfaceApi.h"
#include "PreferenceFiles.h"
#include "ProgramFolders.h"
#include "TestPaths.h"
#include "TestRoot.h"
#include "ZarnuServersScanner.h"
#include "platform/Journal.h"
#include "platform/Root.h"

using zarnu::test::ReadTextFile;
using zarnu::test::Root;
using zarnu::test::StageDir;
using zarnu::test::WriteTextFile;

namespace {

// Reads the whole current log file of the process-wide logger, so every search below sees the
// lines written by all earlier tests in this run as well as this one.
std::string LogText()
{
    return ReadTextFile(Logger::GetInstance().GetCurrentLogFilePath());
}

// Counts non-overlapping occurrences by resuming the search just past each match; for example,
// "aa" occurs in "aaaa" twice, not three times.
size_t Count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

// The number of entries the library wrote to the "ruz_servers_call" journal; the tests treat it as
// how many times the scanner actually asked the library.
size_t LibraryCalls()
{
    return platform::ReadJournal("ruz_servers_call").size();
}

// Writes the document the library hands back as the client's server list, under the test root.
void WriteServers(const std::string& document)
{
    ASSERT_TRUE(WriteTextFile(Root() + "/ruz/servers.json", document));
}

// The text in this file steers how the library answers: "false" and "false-empty" are used below,
// and an empty mode is the normal path.
void SetMode(const std::string& mode)
{
    ASSERT_TRUE(WriteTextFile(Root() + "/ruz/mode", mode));
}

// Builds one server entry whose model is "M" followed by the codebase text, so Server("T", "9")
// yields {"type":"T","codebase":"9","model":"M9"}.
std::string Server(const char* type, const char* codebase)
{
    return std::string("{\"type\":\"") + type + "\",\"codebase\":\"" + codebase + "\",\"model\":\"M" + codebase + "\"}";
}

// Joins the entries with commas and no trailing separator; an empty list gives {"servers":[]}.
std::string Servers(std::initializer_list<std::string> servers)
{
    std::string text = "{\"servers\":[";
    bool first = true;
    for (const std::string& s : servers) {
        text += (first ? "" : ",") + s;
        first = false;
    }
    return text + "]}";
}

class ServersScannerTest : public ::testing::Test {
protected:
    // Every test starts with the library path reset to the staged copy, so a test that points it
    // elsewhere does not affect the next one.
    void SetUp() override { SetRUZSharedServicesPathForTesting(StageDir() + "/RUZSharedServices.dll"); }
};

}  // namespace

TEST_F(ServersScannerTest, ScanJudgesTheConnectedCodebasesAgainstTheRule)
{
    const std::string cut9 = Server("Zarnu Cutsheet", "9");
    const std::string cut10 = Server("Zarnu Cutsheet", "10");
    const std::string cut12 = Server("Zarnu Cutsheet", "12");
    const std::string ykul11 = Server("Zarnu YKUL", "11.0");
    struct Case {
        const char* name;
        std::string document;
        const char* rule;
        int result;
        std::set<int> unsupported;
    };
    // Results traced from the cases: 0 when nothing is unsupported or the rule or document cannot
    // be used, 1 when every judged server is at or below the rule codebase, and 2 when some are
    // unsupported but another server is not, even one without a type or codebase, or of a type
    // other than the two accepted ones. The rule codebase must be a number that fits an int; 10.0
    // counts, while "10", 10.5 and 4294967296 give 0. Type names are matched case-sensitively.
    const Case cases[] = {
        {"some keep support", Servers({cut10, cut12}), "{\"codebase\":10}", 2, {10}},
        {"none keeps support", Servers({cut9, cut10}), "{\"codebase\":10}", 1, {9, 10}},
        {"another type was seen",
         Servers({cut9, cut10, Server("Other Server", "20")}),
         "{\"codebase\":10}",
         2,
         {9, 10}},
        {"server without type", Servers({cut9, "{\"codebase\":\"30\"}"}), "{\"codebase\":10}", 2, {9}},
        {"server without codebase", Servers({cut9, "{\"type\":\"Zarnu YKUL\"}"}), "{\"codebase\":10}", 2, {9}},
        {"all above the rule", Servers({cut12}), "{\"codebase\":10}", 0, {}},
        {"11.0 counts as 11", Servers({ykul11}), "{\"codebase\":11}", 1, {11}},
        {"rule codebase as text", Servers({cut9, cut10}), "{\"codebase\":\"10\"}", 0, {}},
        {"rule codebase integral real", Servers({cut9}), "{\"codebase\":10.0}", 1, {9}},
        {"rule codebase fraction", Servers({cut9}), "{\"codebase\":10.5}", 0, {}},
        {"rule codebase beyond int", Servers({cut9}), "{\"codebase\":4294967296}", 0, {}},
        {"rule not JSON", Servers({cut9}), "codebase=10", 0, {}},
        {"rule not an object", Servers({cut9}), "[10]", 0, {}},
        {"no servers", Servers({}), "{\"codebase\":10}", 0, {}},
        {"document not JSON", "<servers/>", "{\"codebase\":10}", 0, {}},
        {"document an array", "[{\"type\":\"Zarnu Cutsheet\",\"codebase\":\"9\"}]", "{\"codebase\":10}", 0, {}},
        {"servers not an array", "{\"servers\":{\"type\":\"Zarnu Cutsheet\"}}", "{\"codebase\":10}", 0, {}},
        {"elements not objects", "{\"servers\":[9,\"x\",null," + cut9 + "]}", "{\"codebase\":10}", 1, {9}},
        {"type in other case", Servers({Server("zarnu cutsheet", "9")}), "{\"codebase\":10}", 0, {}},
        {"codebase not text",
         Servers({cut9, "{\"type\":\"Zarnu Cutsheet\",\"codebase\":8}"}),
         "{\"codebase\":10}",
         2,
         {9}},
        {"codebase not a number", Servers({cut9, Server("Zarnu Cutsheet", "v9")}), "{\"codebase\":10}", 2, {9}},
        {"codebase too large", Servers({cut9, Server("Zarnu Cutsheet", "99999999999")}), "{\"codebase\":10}", 2, {9}},
    };
    // The library is asked once per case even when the rule or document turns out unusable, so the
    // journal grows by exactly one each time.
    size_t calls = 0;
    for (const Case& c : cases) {
        WriteServers(c.document);
        std::set<int> unsupported;
        EXPECT_EQ(ZarnuServersScanner::ScanZarnuServerData(wxString::FromUTF8(c.rule), unsupported), c.result)
            << c.name;
        EXPECT_EQ(unsupported, c.unsupported) << c.name;
        EXPECT_EQ(LibraryCalls(), ++calls) << c.name;  // every scan asks afresh
    }
    const std::string log = LogText();
    // Codebases are logged in ascending order with ", " after every entry, the same format
    // JoinCodebases produces.
    EXPECT_NE(log.find("Connected Code bases: 9, 10, "), std::string::npos);
    EXPECT_NE(log.find("UnSupported Code base: 10"), std::string::npos);
    EXPECT_NE(log.find("Non Zarnu Cutsheet/YKUL Type Connected: yes"), std::string::npos);
    EXPECT_NE(log.find("Non Zarnu Cutsheet/YKUL Type Connected: no"), std::string::npos);
}

TEST_F(ServersScannerTest, EmptyRuleNeitherAsksTheLibraryNorLogs)
{
    WriteServers(Servers({Server("Zarnu Cutsheet", "9")}));
    std::set<int> unsupported{42};
    // An empty rule returns 0 before anything else: the caller's set keeps its 42, the library is
    // never loaded, and no codebase line is logged.
    EXPECT_EQ(ZarnuServersScanner::ScanZarnuServerData(wxString(), unsupported), 0);
    EXPECT_EQ(unsupported, std::set<int>{42});
    EXPECT_EQ(LibraryCalls(), 0u);
    EXPECT_EQ(LogText().find("Code bases"), std::string::npos);
}

TEST_F(ServersScannerTest, LibraryModesAndTheDocumentItLeaves)
{
    const std::string document = Servers({Server("Zarnu Cutsheet", "9")});
    WriteServers(document);

    // false: logged, and what the library left in the text is still judged.
    SetMode("false");
    std::string info;
    ZarnuServersScanner::GetConnectedServersInfo(info);
    EXPECT_EQ(info, document);
    std::set<int> unsupported;
    EXPECT_EQ(ZarnuServersScanner::ScanZarnuServerData("{\"codebase\":9}", unsupported), 1);
    // One failure line for GetConnectedServersInfo and one for the scan, hence two.
    EXPECT_EQ(Count(LogText(), "GetRUZServersInfo retuned false"), 2u);

    // false without a document: the caller's text stays as it was.
    SetMode("false-empty");
    info = "untouched";
    ZarnuServersScanner::GetConnectedServersInfo(info);
    EXPECT_EQ(info, "untouched");
    unsupported.clear();
    // With no document left by the failed call there is nothing to judge, so the result is 0 and
    // the set stays empty.
    EXPECT_EQ(ZarnuServersScanner::ScanZarnuServerData("{\"codebase\":9}", unsupported), 0);

    // No document at all: the client knows no server.
    SetMode("");
    ASSERT_TRUE(wxRemoveFile(Root() + "/ruz/servers.json"));
    EXPECT_EQ(ZarnuServersScanner::ScanZarnuServerData("{\"codebase\":9}", unsupported), 0);
    // Five calls in all: info and scan in "false" mode, the same pair in "false-empty" mode, and
    // this last scan.
    EXPECT_EQ(LibraryCalls(), 5u);
}

TEST_F(ServersScannerTest, MissingLibraryIsLoggedAndTriedAgain)
{
    const wxString folder = Root() + "/app";
    SetRUZSharedServicesPathForTesting(folder + "/RUZSharedServices.dll");
    WriteServers(Servers({Server("Zarnu Cutsheet", "9")}));

    std::set<int> unsupported;
    EXPECT_EQ(ZarnuServersScanner::ScanZarnuServerData("{\"codebase\":10}", unsupported), 0);
    EXPECT_TRUE(unsupported.empty());
    // A missing library file is logged and the scan returns 0 without a call; the failure is not
    // remembered, so the next scan loads the library once it appears.
    EXPECT_EQ(Count(LogText(), "RUZSharedServices dynamic library is not loaded"), 1u);
    EXPECT_EQ(LibraryCalls(), 0u);

    ASSERT_TRUE(wxFileName::Mkdir(folder, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL));
    ASSERT_TRUE(wxCopyFile(StageDir() + "/RUZSharedServices.dll", folder + "/RUZSharedServices.dll"));
    EXPECT_EQ(ZarnuServersScanner::ScanZarnuServerData("{\"codebase\":10}", unsupported), 1);
    EXPECT_EQ(unsupported, std::set<int>{9});
    EXPECT_EQ(LibraryCalls(), 1u);
}

TEST_F(ServersScannerTest, LibraryWithoutTheExportLeavesNothingToScan)
{
    SetRUZSharedServicesPathForTesting(StageDir() + "/ruz-variants/without-GetRUZServersInfo/RUZSharedServices.dll");
    WriteServers(Servers({Server("Zarnu Cutsheet", "9")}));
    std::string info = "before";
    ZarnuServersScanner::GetConnectedServersInfo(info);
    EXPECT_EQ(info, "before");
    std::set<int> unsupported;
    EXPECT_EQ(ZarnuServersScanner::ScanZarnuServerData("{\"codebase\":10}", unsupported), 0);
    // A library that loads but lacks the export is not reported as unloaded; the caller's text and
    // result are simply left as they are.
    EXPECT_EQ(LibraryCalls(), 0u);
    EXPECT_EQ(LogText().find("dynamic library is not loaded"), std::string::npos);
}

TEST_F(ServersScannerTest, LibraryComesFromTheExecutableFolderNeverTheWorkingFolder)
{
    SetRUZSharedServicesPathForTesting(wxString());
    // With no override the path is the executable folder plus the file name, which must not exist
    // for the rest of this test to mean anything.
    EXPECT_EQ(GetRUZSharedServicesPath(), GetExecutableFolder() + "RUZSharedServices.dll");
    ASSERT_FALSE(wxFileName::FileExists(GetRUZSharedServicesPath()));

    // A library planted in the working folder is never loaded.
    ASSERT_TRUE(wxCopyFile(StageDir() + "/RUZSharedServices.dll", Root() + "/RUZSharedServices.dll"));
    // Switching into the folder holding the planted copy shows the scan still looks only at the
    // executable folder path.
    ASSERT_EQ(::chdir(Root().utf8_str()), 0);
    WriteServers(Servers({Server("Zarnu Cutsheet", "9")}));
    std::set<int> unsupported;
    EXPECT_EQ(ZarnuServersScanner::ScanZarnuServerData("{\"codebase\":10}", unsupported), 0);
    EXPECT_EQ(LibraryCalls(), 0u);
    EXPECT_EQ(Count(LogText(), "RUZSharedServices dynamic library is not loaded"), 1u);
}

namespace {

// Release records as the interface library hands them over: an array of pointers,
// some of which may be null.
class Records {
public:
    // Copies both texts into the entry first and points the record at those copies; a null version
    // stays null in the record while its text is stored as empty.
    void Add(const char* version, const char* settings)
    {
        Entry& e = m_entries.emplace_back();
        e.version = version ? version : "";
        e.settings = settings;
        e.record.version = version ? const_cast<char*>(e.version.c_str()) : nullptr;
        e.record.moduleSettings = const_cast<char*>(e.settings.c_str());
        m_pointers.push_back(&e.record);
    }
    void AddNull() { m_pointers.push_back(nullptr); }
    // Pointers are in the order added, nulls included, matching the array the rule check walks.
    UpdateInfo* const* Data() const { return m_pointers.data(); }
    int Count() const { return static_cast<int>(m_pointers.size()); }

private:
    struct Entry {
        std::string version, settings;
        UpdateInfo record{};
    };
    // A deque keeps existing elements in place when more are added, so the c_str pointers held by
    // earlier records remain valid.
    std::deque<Entry> m_entries;  // stable addresses
    std::vector<UpdateInfo*> m_pointers;
};

}  // namespace

TEST_F(ServersScannerTest, DisableUpdateRuleChoosesTheNewestRecordNotHeldBack)
{
    // Every connected server is at or below 10: a rule of 10 leaves none supported.
    WriteServers(Servers({Server("Zarnu Cutsheet", "9"), Server("Zarnu Cutsheet", "10")}));
    const char* dropsAll = "SHORT_NAME=tl; DISABLE_UPDATE = {\"codebase\":10} ;DISPLAY_NAME=T";

    Records records;
    records.Add("7.1", dropsAll);
    records.Add("7.3", dropsAll);
    records.Add("7.2", "DISPLAY_NAME=T");
    EXPECT_EQ(CheckDisableUpdateRule("7.0", "0.0.0.0", records.Count(), records.Data()), 2);
    // When the first argument is "7.3", the 7.3 record at index 1 is chosen despite its rule.
    EXPECT_EQ(CheckDisableUpdateRule("7.3", "0.0.0.0", records.Count(), records.Data()), 1);
    // A minimum of "7.2" excludes 7.2 and older, and 7.3 is held back, so no record qualifies and
    // the result is -1.
    EXPECT_EQ(CheckDisableUpdateRule("7.0", "7.2", records.Count(), records.Data()), -1);
    EXPECT_EQ(CheckDisableUpdateRule("7.0", "7.3", records.Count(), records.Data()), -1);

    // A rule that keeps one server supported (scan 2) does not hold the record back.
    WriteServers(Servers({Server("Zarnu Cutsheet", "9"), Server("Zarnu Cutsheet", "12")}));
    // Servers 9 and 12 make the scan return 2, so the rule no longer holds anything back and the
    // newest record, 7.3 at index 1, wins.
    EXPECT_EQ(CheckDisableUpdateRule("7.0", "0.0.0.0", records.Count(), records.Data()), 1);
}

TEST_F(ServersScannerTest, DisableUpdateRuleSkipsWhatIsNoRecord)
{
    WriteServers(Servers({Server("Zarnu Cutsheet", "9")}));
    Records records;
    records.AddNull();
    records.Add(nullptr, "");               // no version text
    records.Add("-1", "");                  // not newer than the minimum
    records.Add("2.0", "DISABLE_UPDATE=");  // an empty rule holds nothing back
    records.Add("1.5", "");                 // older than the one accepted before
    records.AddNull();
    // Walking the entries: index 0 and 5 are null, 1 has no version, 2 is not above the minimum
    // and 4 is older than 2.0, so the record at index 3 is chosen.
    EXPECT_EQ(CheckDisableUpdateRule("", "0.0.0.0", records.Count(), records.Data()), 3);
    // A count of zero or a null array yields -1 without reading any record.
    EXPECT_EQ(CheckDisableUpdateRule("", "0.0.0.0", 0, records.Data()), -1);
    EXPECT_EQ(CheckDisableUpdateRule("", "0.0.0.0", 3, nullptr), -1);
}

TEST_F(ServersScannerTest, ExtensionProductsMapToTheModelsThatNeedThem)
{
    // Only a text productId inside an array of app objects counts: the numeric 501, the entry
    // without productId, the bare 7, Gamma's single object and the string server are all ignored.
    WriteServers(R"({"servers":[
        {"model":"Alpha","ruzIntegratedApps":[{"productId":"501"},{"productId":"502"},{"other":"x"},7]},
        {"model":"Beta","ruzIntegratedApps":[{"productId":"501"},{"productId":501}]},
        {"ruzIntegratedApps":[{"productId":"503"}]},
        {"model":"Gamma","ruzIntegratedApps":{"productId":"504"}},
        {"model":"Delta"},
        "not a server"
    ]})");
    // The map is added to, not cleared, so the existing 999 entry must survive the call.
    std::map<wxString, std::set<wxString>> products;
    products["999"].insert("Kept");
    ZarnuServersScanner::GetRUZExtensionProductID(products);
    // A server without a model still maps its product, under an empty model name.
    const std::map<wxString, std::set<wxString>> expected = {
        {"501", {"Alpha", "Beta"}},
        {"502", {"Alpha"}},
        {"503", {""}},
        {"999", {"Kept"}},
    };
    EXPECT_EQ(products, expected);
    EXPECT_EQ(Count(LogText(), "Product Specific apps are not required for the connected servers in RUZ"), 1u);

    WriteServers("not json");
    std::map<wxString, std::set<wxString>> none;
    // An unparsable document leaves the map untouched, here still empty.
    ZarnuServersScanner::GetRUZExtensionProductID(none);
    EXPECT_TRUE(none.empty());
}

TEST_F(ServersScannerTest, WarningTextsNameTheGenerationsAndTheShortVersion)
{
    // Codebases 9 through 17 have display names; 8, 18 and -3 fall back to their plain number.
    const std::pair<int, const char*> names[] = {
        {9, "9"},
        {10, "10/10q"},
        {11, "TUVO1/TUVO1 Pro"},
        {12, "TUVO2/TUVO2 Pro"},
        {13, "TUVO3/TUVO3 Pro"},
        {14, "TUVO4/TUVO4 Pro"},
        {15, "TUVO5/TUVO5 Pro"},
        {16, "TUVO6/TUVO6 Pro"},
        {17, "TUVO7/TUVO7 Pro"},
        {8, "8"},
        {18, "18"},
        {-3, "-3"},
    };
    for (const auto& [codebase, name] : names)
        EXPECT_EQ(ZarnuServersScanner::GetCodebaseDisplayName(codebase), name) << codebase;

    // Sorted ascending with ", " after every codebase, including the last; an empty set gives an
    // empty string.
    EXPECT_EQ(ZarnuServersScanner::JoinCodebases({12, 9, 10}), "9, 10, 12, ");
    EXPECT_EQ(ZarnuServersScanner::JoinCodebases({}), "");

    const wxString tail = "\nThese servers will be automatically removed from Zarnu Tessaline.";
    EXPECT_EQ(ZarnuServersScanner::GetUnsupportedServersMessage("7.3.1.22", {10, 9}),
              "One or more of your connected Zarnu servers use Zarnu System 9, 10/10q software, which is not "
              "supported with this Zarnu Tessaline v7.3 update." +
                  tail);
    EXPECT_TRUE(
        ZarnuServersScanner::GetUnsupportedServersMessage("7", {11}).Contains("System TUVO1/TUVO1 Pro software"));
    // A version with one part keeps its trailing dot, giving "v7.".
    EXPECT_TRUE(ZarnuServersScanner::GetUnsupportedServersMessage("7", {11}).Contains("Tessaline v7. update"));
    // An empty set leaves an empty name between the surrounding words, hence the double space.
    EXPECT_TRUE(ZarnuServersScanner::GetUnsupportedServersMessage("8.1", {}).Contains("System  software"));
    EXPECT_TRUE(ZarnuServersScanner::GetUnsupportedServersMessage("8.1", {}).Contains("v8.1 update"));
}

namespace {

// The registry key whose InstallPath tells the repair where the companion's mask file lives.
const wxString kCompanionKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Brennholt\\jiv_QORM";

class ServerMaskTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_source = Root() + "/source";
        ASSERT_TRUE(WriteTextFile(m_source + "/zarnu.server.mask", "new mask"));
        // The repair copies from this folder, which every test starts with a "new mask" file.
        SetServerMaskSourceFolderForTesting(m_source);
    }

    // The repair acts only on a machine where this registry key exists.
    static void MakePrintServer() { modeltest::CreateRegKey("HKEY_LOCAL_MACHINE\\SOFTWARE\\JIV\\SERVER"); }

    // The companion product installed at C:\QORM with a mask file of the given date.
    static wxString InstallCompanion(int day, wxDateTime::Month month, int year)
    {
        modeltest::SetRegText(kCompanionKey, "InstallPath", "C:\\QORM");
        const wxString target = platform::NativePath("C:\\QORM\\zarnu.server.mask");
        // Sets both access and modification times to noon on the given date; the null leaves the
        // creation time alone.
        EXPECT_TRUE(WriteTextFile(target, "old mask"));
        const wxDateTime when(day, month, year, 12, 0, 0);
        EXPECT_TRUE(wxFileName(target).SetTimes(&when, &when, nullptr));
        return target;
    }

    wxString m_source;
};

}  // namespace

TEST_F(ServerMaskTest, AprilMaskIsReplacedOnce)
{
    MakePrintServer();
    const wxString target = InstallCompanion(30, wxDateTime::Apr, 2019);
    // A mask dated 30 April 2019 is replaced and the state becomes "Replaced", which ends all
    // later checks.
    ReplaceZarnuServerMaskFile();
    EXPECT_EQ(ReadTextFile(target), "new mask");
    EXPECT_EQ(GetUpdatePreference("check_server_mask"), "Replaced");
    EXPECT_NE(LogText().find("zarnu.server.mask is replaced"), std::string::npos);

    // Final: the file is never looked at again.
    ASSERT_TRUE(WriteTextFile(target, "old mask"));
    const wxDateTime april(15, wxDateTime::Apr, 2019, 12, 0, 0);
    ASSERT_TRUE(wxFileName(target).SetTimes(&april, &april, nullptr));
    ReplaceZarnuServerMaskFile();
    // Even an April 2019 date is ignored once the state is final.
    EXPECT_EQ(ReadTextFile(target), "old mask");
}

TEST_F(ServerMaskTest, OutcomesOfTheRepair)
{
    struct Case {
        const char* name;
        bool companion;
        int day;
        wxDateTime::Month month;
        int year;
        bool sourcePresent;
        const char* state;
        const char* targetAfter;
    };
    // Only an April 2019 date on an existing companion install leads to a copy; other months,
    // other years or a missing key settle on "NotRequired", while a missing source keeps "Check"
    // so the repair runs again.
    const Case cases[] = {
        {"May is not April", true, 1, wxDateTime::May, 2019, true, "NotRequired", "old mask"},
        {"April of another year", true, 20, wxDateTime::Apr, 2020, true, "NotRequired", "old mask"},
        {"no companion key", false, 30, wxDateTime::Apr, 2019, true, "NotRequired", nullptr},
        {"source missing", true, 30, wxDateTime::Apr, 2019, false, "Check", "old mask"},
    };
    MakePrintServer();
    for (const Case& c : cases) {
        // Each case starts from "Check" with no companion key and a freshly chosen source, so no
        // case inherits the previous one's outcome.
        SetUpdatePreferences("check_server_mask", "Check");
        platform::RegKey(kCompanionKey).DeleteSelf();
        wxRemoveFile(m_source + "/zarnu.server.mask");
        if (c.sourcePresent) {
            ASSERT_TRUE(WriteTextFile(m_source + "/zarnu.server.mask", "new mask"));
        }
        wxString target;
        if (c.companion)
            target = InstallCompanion(c.day, c.month, c.year);
        ReplaceZarnuServerMaskFile();
        EXPECT_EQ(GetUpdatePreference("check_server_mask"), c.state) << c.name;
        // With no companion key no target exists, so there is nothing to read back.
        if (c.targetAfter) {
            EXPECT_EQ(ReadTextFile(target), c.targetAfter) << c.name;
        }
    }
    const std::string log = LogText();
    EXPECT_NE(log.find(std::string(m_source.utf8_str()) + "/zarnu.server.mask does not exist"), std::string::npos);
    // Only the source-missing case reports a failed replace, so the line appears once.
    EXPECT_EQ(Count(log, "zarnu.server.mask replace file is failed"), 1u);
}

// The disk fills while the new mask is copied: the print server keeps its old mask
// whole, and the repair is tried again on the next start.
TEST_F(ServerMaskTest, AFullDiskKeepsTheOldMaskForTheNextTry)
{
    const std::string newMask(40000, 'n');
    ASSERT_TRUE(WriteTextFile(m_source + "/zarnu.server.mask", newMask));
    MakePrintServer();
    SetUpdatePreferences("check_server_mask", "Check");
    const wxString target = InstallCompanion(30, wxDateTime::Apr, 2019);

    ::testing::FLAGS_gtest_death_test_style = "fast";
    // The child exits 7 only if the state is still "Check" after the copy fails, and 0 otherwise.
    EXPECT_EXIT(
        {
            zarnu::test::FillDiskAt(8192);
            ReplaceZarnuServerMaskFile();
            std::_Exit(GetUpdatePreference("check_server_mask") == "Check" ? 7 : 0);
        },
        ::testing::ExitedWithCode(7), "");
    // The parent's target still holds the old text in full, so the failed copy did not truncate
    // it.
    EXPECT_EQ(ReadTextFile(target), "old mask");

    // Back in the parent the source copies through, replacing the mask with all 40000 bytes and
    // ending the checks.
    ReplaceZarnuServerMaskFile();
    EXPECT_EQ(ReadTextFile(target), newMask);
    EXPECT_EQ(GetUpdatePreference("check_server_mask"), "Replaced");
}

TEST_F(ServerMaskTest, CompanionWithoutInstallPathNeedsNothing)
{
    MakePrintServer();
    modeltest::CreateRegKey(kCompanionKey);
    ReplaceZarnuServerMaskFile();
    // A key with no InstallPath gives nowhere to look, so the state becomes "NotRequired".
    EXPECT_EQ(GetUpdatePreference("check_server_mask"), "NotRequired");
}

TEST_F(ServerMaskTest, OtherMachinesTouchNothing)
{
    // Not a print server: not even the preference file is written.
    InstallCompanion(30, wxDateTime::Apr, 2019);
    ReplaceZarnuServerMaskFile();
    // Without the print server key the repair stops before reading or writing any preference.
    EXPECT_FALSE(wxFileName::FileExists(GetPreferenceFilePath()));
}

TEST_F(ServerMaskTest, FinalStateIsKeptOnAPrintServer)
{
    MakePrintServer();
    const wxString target = InstallCompanion(30, wxDateTime::Apr, 2019);
    for (const char* state : {"Replaced", "NotRequired"}) {
        SetUpdatePreferences("check_server_mask", state);
        // The preference file is compared byte for byte, so the repair must not even rewrite a
        // final state.
        const std::string before = ReadTextFile(GetPreferenceFilePath());
        ReplaceZarnuServerMaskFile();
        EXPECT_EQ(ReadTextFile(target), "old mask") << state;
        EXPECT_EQ(ReadTextFile(GetPreferenceFilePath()), before) << state;
    }
}
