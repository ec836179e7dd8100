// The files that travel with a crash dump: the report XML, its user data, the logs zip and
// the saved zip, each read back by an independent reader (Python's ElementTree and zipfile,
// Debian's unzip).
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/filename.h>

#include "FilesCreatorUtil.h"
#include "LaunchArguments.h"
#include "ReportTestSupport.h"
#include "TestPaths.h"
#include "TestRoot.h"
#include "platform/Facts.h"
#include "platform/FileVersion.h"
#include "platform/Files.h"
#include "platform/Registry.h"
#include "platform/Root.h"

namespace {

using oxbrel::test::Documents;
using zarnu::test::Root;

std::string Utf8(const wxString& text)
{
    return std::string(text.utf8_str());
}

bool Write(const wxString& path, const std::string& bytes)
{
    platform::MakeFolders(wxFileName(path).GetPath());
    return zarnu::test::WriteTextFile(path, bytes);
}

// The attributes of an element as ElementTree read them, in document order.
std::vector<std::pair<std::string, std::string>> Attributes(const Json::Value& element)
{
    std::vector<std::pair<std::string, std::string>> attributes;
    // ReadXml gives each attribute as a [name, value] pair, in order, so the comparison checks the
    // order as well.
    for (const Json::Value& pair : element["attrib"])
        attributes.emplace_back(pair[0].asString(), pair[1].asString());
    return attributes;
}

// VmHWM in /proc/self/status is the peak resident set size in kB. stol skips the blanks and stops
// at " kB": "VmHWM:   12345 kB" gives 12345. The result is -1 when the line is missing.
long PeakResidentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

// The first entry with that name, or nullptr. Most callers dereference it directly, so a missing
// entry crashes the test.
const Json::Value* Entry(const Json::Value& zip, const std::string& name)
{
    for (const Json::Value& entry : zip["entries"])
        if (entry["name"].asString() == name)
            return &entry;
    return nullptr;
}

// ---- Report XML ---------------------------------------------------------------------------

TEST(OxbrelReportXml, ListsPackagesAndTheCrashedProgram)
{
    // A string value that the first package's location points to.
    platform::RegKey manager(platform::RegKey::HKLM, "SOFTWARE\\Brennholt\\Zarnu Software Manager");
    ASSERT_TRUE(manager.Create());
    ASSERT_TRUE(manager.SetValue("version", wxString("4.2.0.7")));
    platform::RegKey server(platform::RegKey::HKLM, "SOFTWARE\\JIV\\SERVER");
    ASSERT_TRUE(server.Create());
    // A numeric value: the package that points here gets an empty Version.
    ASSERT_TRUE(server.SetValue("CodebaseVersion", 7L));  // a number: no version text

    const wxString program = Root() + "/bin/Tool.exe";
    ASSERT_TRUE(Write(program, "MZ...." + platform::MakeVersionResource(10, 2, 3, 4) + "...."));
    Documents documents;
    // Three packages: one with a text version; one with a numeric value and <, >, & and " in its
    // name; one without a location.
    documents.xmlInfo = R"([
        {"name": "Zarnu Software Manager", "version": {"windows": {"location": "HKEY_LOCAL_MACHINE\\SOFTWARE\\Brennholt\\Zarnu Software Manager\\version"}}},
        {"name": "Print <Server> & \"Co\"", "version": {"windows": {"location": "HKEY_LOCAL_MACHINE\\SOFTWARE\\JIV\\SERVER\\CodebaseVersion"}}},
        {"name": "No location", "version": {}}
    ])";
    oxbrel::test::PlaceDocuments(documents, Root() + "/dumps/a1.dmp", program);

    const wxString xml = Root() + "/dumps/a1.xml";
    FilesCreatorUtil::CreateReportXml(xml);
    // The exact text: two-space indent, self-closing elements, and <, >, & and " written as
    // entities in attribute values. The Module line holds the crashed program's path and both
    // versions from its resource.
    EXPECT_EQ(zarnu::test::ReadTextFile(xml),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<CrashReport>\n"
              "  <PackageInfo>\n"
              "    <Package Name=\"Zarnu Software Manager\" Version=\"4.2.0.7\"/>\n"
              "    <Package Name=\"Print &lt;Server&gt; &amp; &quot;Co&quot;\" Version=\"\"/>\n"
              "    <Package Name=\"No location\" Version=\"\"/>\n"
              "  </PackageInfo>\n"
              "  <ModuleInfo>\n"
              "    <Module Name=\"" +
                  Utf8(program) +
                  "\" FileVersion=\"10.2.3.4\" ProductVersion=\"10.2.3.4\"/>\n"
                  "  </ModuleInfo>\n"
                  "</CrashReport>\n");

    const Json::Value tree = oxbrel::test::ReadXml(xml);
    ASSERT_TRUE(tree.isObject()) << "Python cannot parse the report";
    // children[0] is PackageInfo and [1] its second Package; attrib[0][1] is that Package's Name.
    // A real parser decodes it back to the original text.
    EXPECT_EQ(tree["children"][0]["children"][1]["attrib"][0][1].asString(), "Print <Server> & \"Co\"");
}

TEST(OxbrelReportXml, WithoutVersionResourceOrPackages)
{
    const wxString program = Root() + "/bin/plain";
    ASSERT_TRUE(Write(program, "no version resource here"));
    oxbrel::test::PlaceDocuments(Documents(), Root() + "/dumps/a1.dmp", program);
    const wxString xml = Root() + "/dumps/a1.xml";
    FilesCreatorUtil::CreateReportXml(xml);
    const std::string text = zarnu::test::ReadTextFile(xml);
    // No packages gives an empty, self-closing PackageInfo. A program without a version resource
    // gets the version pair shown.
    EXPECT_NE(text.find("  <PackageInfo/>\n"), std::string::npos) << text;
    EXPECT_NE(text.find("FileVersion=\"0.0.0.0\" ProductVersion=\"0.0.0.1\""), std::string::npos) << text;
}

TEST(OxbrelReportXml, ExistingReportIsNeitherRewrittenNorReRead)
{
    oxbrel::test::PlaceDocuments(Documents(), Root() + "/dumps/a1.dmp", Root() + "/bin/tool");
    const wxString xml = Root() + "/dumps/a1.xml";
    ASSERT_TRUE(Write(xml, "<CrashReport><Earlier/></CrashReport>"));
    FilesCreatorUtil::CreateReportXml(xml);
    // A report that already exists is left byte for byte as it was.
    EXPECT_EQ(zarnu::test::ReadTextFile(xml), "<CrashReport><Earlier/></CrashReport>");
}

TEST(OxbrelReportXml, UserDataHoldsOnlyWhatIsThere)
{
    oxbrel::test::PlaceDocuments(Documents(), Root() + "/dumps/a1.dmp", Root() + "/bin/tool");
    struct Case {
        // The fields in order: e-mail, comments, machine ID and type.
        oxbrel::UserData data;
        std::vector<std::pair<std::string, std::string>> expected;
    };
    // Quotes, <, & and a newline test escaping; ü tests UTF-8.
    const wxString comments = wxString::FromUTF8("Clicked \"Print\" <twice> & then\nit crashed \xC3\xBC");
    const Case cases[] = {
        {{"me@example.com", comments, "00155d4a2b01", " External\t"},
         {{"email", "me@example.com"},
          {"comments", Utf8(comments)},
          {"MachineID", "00155d4a2b01"},
          {"Type", "External"}}},
        {{"", "", "", "Internal"}, {{"Type", "Internal"}}},
        {{"", "", "00155d4a2b01", "External"}, {{"MachineID", "00155d4a2b01"}, {"Type", "External"}}},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Each case gets its own file, r1 to r3. The report made here has PackageInfo and
        // ModuleInfo, so UserData is the third child.
        const wxString xml = wxString::Format("%s/dumps/r%d.xml", Root(), ++n);
        FilesCreatorUtil::CreateReportXml(xml);
        oxbrel::AppendUserData(xml, c.data);
        const Json::Value tree = oxbrel::test::ReadXml(xml);
        ASSERT_TRUE(tree.isObject()) << zarnu::test::ReadTextFile(xml);
        ASSERT_EQ(tree["children"].size(), 3u);
        EXPECT_EQ(tree["children"][2]["tag"].asString(), "UserData");
        EXPECT_EQ(Attributes(tree["children"][2]), c.expected) << zarnu::test::ReadTextFile(xml);
    }

    // A second call appends a second element.
    const wxString xml = Root() + "/dumps/r1.xml";
    // Appending again to r1 adds a fourth child instead of replacing the earlier UserData.
    oxbrel::AppendUserData(xml, {"", "", "", "Internal"});
    const Json::Value tree = oxbrel::test::ReadXml(xml);
    ASSERT_EQ(tree["children"].size(), 4u);
    EXPECT_EQ(tree["children"][3]["tag"].asString(), "UserData");
}

// The report holds the user's e-mail address and comments: the owner's alone when it is
// made, after the user's data is added, when an earlier report made with wider rights gets
// the data, and when the data makes the report. The umask lets everything through, so only
// the program's own modes count.
TEST(OxbrelReportXml, TheReportStaysOwnerOnlyWhenMadeAndAfterTheUsersData)
{
    oxbrel::test::PlaceDocuments(Documents(), Root() + "/dumps/a1.dmp", Root() + "/bin/tool");
    // With umask 0, a file gets exactly the mode the code asks for, so a 0600 result comes from
    // the program itself. The old umask is restored after the checks.
    const mode_t umaskBefore = ::umask(0);
    const auto mode = [](const wxString& path) {
        struct stat st {};
        return ::lstat(path.utf8_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
    };
    const oxbrel::UserData data{"me@example.com", "it crashed twice", "00155d4a2b01", "External"};

    const wxString made = Root() + "/dumps/made.xml";
    FilesCreatorUtil::CreateReportXml(made);
    EXPECT_EQ(mode(made), 0600) << "made";
    oxbrel::AppendUserData(made, data);
    EXPECT_EQ(mode(made), 0600) << "with the user's data";

    const wxString earlier = Root() + "/dumps/earlier.xml";
    ASSERT_TRUE(Write(earlier, "<CrashReport/>"));
    // An earlier report with mode 0644: CreateReportXml keeps it as it is, but appending the
    // user's data must narrow it to 0600.
    ASSERT_EQ(::chmod(earlier.utf8_str(), 0644), 0);
    FilesCreatorUtil::CreateReportXml(earlier);  // kept as it is
    oxbrel::AppendUserData(earlier, data);
    EXPECT_EQ(mode(earlier), 0600) << "an earlier report with the user's data";

    const wxString fresh = Root() + "/dumps/fresh.xml";
    // No report exists here, so AppendUserData creates one itself.
    oxbrel::AppendUserData(fresh, data);
    EXPECT_EQ(mode(fresh), 0600) << "made by the user's data";
    ::umask(umaskBefore);
    // Each file holds the address, so the append really ran in all three cases.
    for (const wxString& path : {made, earlier, fresh})
        EXPECT_NE(zarnu::test::ReadTextFile(path).find("me@example.com"), std::string::npos) << Utf8(path);
}

TEST(OxbrelReportXml, UnreadableReportBecomesUserDataOnly)
{
    oxbrel::test::PlaceDocuments(Documents(), Root() + "/dumps/a1.dmp", Root() + "/bin/tool");
    const wxString broken = Root() + "/dumps/broken.xml";
    // An unclosed element that no parser can read.
    ASSERT_TRUE(Write(broken, "<CrashReport><PackageInfo>"));
    const wxString missing = Root() + "/dumps/missing.xml";
    // Whether the report is broken or missing, the result is a CrashReport that holds only
    // UserData.
    for (const wxString& xml : {broken, missing}) {
        oxbrel::AppendUserData(xml, {"a@b", "", "", "External"});
        const Json::Value tree = oxbrel::test::ReadXml(xml);
        ASSERT_TRUE(tree.isObject()) << Utf8(xml);
        EXPECT_EQ(tree["tag"].asString(), "CrashReport");
        ASSERT_EQ(tree["children"].size(), 1u);
        EXPECT_EQ(tree["children"][0]["tag"].asString(), "UserData");
    }
}

// Links planted beside the dump at the report files' names: the file a link leads to
// stays as it was, a dangling link creates nothing, and the report files are our own.
TEST(OxbrelReportXml, LinksPlantedAtTheReportFilesAreNeverWrittenThroughOrRead)
{
    oxbrel::test::PlaceDocuments(Documents(), Root() + "/dumps/a1.dmp", Root() + "/bin/tool");
    const wxString xml = Root() + "/dumps/a1.xml";
    const wxString zip = Root() + "/dumps/a1.zip";
    const wxString victim = Root() + "/outside/victim.xml";
    const wxString nowhere = Root() + "/outside/nowhere";
    const std::string victimText = "<CrashReport><Secret value=\"of the user\"/></CrashReport>";
    ASSERT_TRUE(Write(victim, victimText));
    // path is where the link is planted, target what it points to, and write the operation that
    // makes or changes the file at path.
    const struct {
        const char* name;
        wxString path;
        wxString target;
        std::function<void()> write;
    } cases[] = {
        {"report XML to a file", xml, victim, [&] { FilesCreatorUtil::CreateReportXml(xml); }},
        {"report XML dangling", xml, nowhere, [&] { FilesCreatorUtil::CreateReportXml(xml); }},
        {"user data to a file", xml, victim,
         [&] {
             oxbrel::AppendUserData(xml, {"a@b", "", "", "External"});
         }},
        {"user data dangling", xml, nowhere,
         [&] {
             oxbrel::AppendUserData(xml, {"a@b", "", "", "External"});
         }},
        {"logs zip to a file", zip, victim, [&] { FilesCreatorUtil::CreateLogsZip(zip); }},
        {"logs zip dangling", zip, nowhere, [&] { FilesCreatorUtil::CreateLogsZip(zip); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(c.path.utf8_str());
        ASSERT_EQ(::symlink(c.target.utf8_str(), c.path.utf8_str()), 0);
        c.write();
        struct stat st {};
        ASSERT_EQ(::lstat(c.path.utf8_str(), &st), 0);
        // lstat sees a regular file: the link was replaced, not followed.
        EXPECT_TRUE(S_ISREG(st.st_mode)) << "our own file took the link's place";
        // The linked file is unchanged.
        EXPECT_EQ(zarnu::test::ReadTextFile(victim), victimText);
        // The dangling target was not created.
        EXPECT_NE(::lstat(nowhere.utf8_str(), &st), 0) << "nothing was made where the link pointed";
        // Nothing of the linked file went into the report.
        EXPECT_EQ(zarnu::test::ReadTextFile(c.path).find("Secret"), std::string::npos);
    }
}

TEST(OxbrelReportXml, MachineIdIsTheFirstEthernetAdapter)
{
    struct Case {
        const char* name;
        Json::Value adapters;  // null: the machine's default
        bool fail;
        std::string expected;
    };
    // An adapter entry with an interface type number and an address.
    auto adapter = [](int type, const char* address) {
        Json::Value a(Json::objectValue);
        a["type"] = type;
        a["address"] = address;
        return a;
    };
    Json::Value wirelessFirst(Json::arrayValue);
    wirelessFirst.append(adapter(71, "AA-BB-CC-DD-EE-FF"));
    wirelessFirst.append(adapter(24, "00-00-00-00-00-00"));
    // The expected result comes from the first adapter of type 6. Its address 0C:9D:92:1A:2B:3C,
    // with the separators dropped and the letters lowered, gives 0c9d921a2b3c; the later type-6
    // adapter is ignored.
    wirelessFirst.append(adapter(6, "0C:9D:92:1A:2B:3C"));
    wirelessFirst.append(adapter(6, "11-22-33-44-55-66"));
    Json::Value noEthernet(Json::arrayValue);
    noEthernet.append(adapter(71, "AA-BB-CC-DD-EE-FF"));
    const Case cases[] = {
        {"one Ethernet adapter: the first query already succeeds", Json::Value(), false, "00155d4a2b01"},
        {"wireless and loopback skipped, the list read in a second query", wirelessFirst, false, "0c9d921a2b3c"},
        {"no Ethernet adapter", noEthernet, false, ""},
        {"no adapter at all", Json::Value(Json::arrayValue), false, ""},
        {"the query fails", Json::Value(), true, ""},
    };
    for (const Case& c : cases) {
        // A null list leaves the machine's default adapters; adapters_failure makes the query
        // fail, which gives an empty ID.
        ASSERT_TRUE(platform::SetFact("network_adapters", c.adapters));
        ASSERT_TRUE(platform::SetFact("adapters_failure", c.fail));
        EXPECT_EQ(Utf8(FilesCreatorUtil::GetMachineID()), c.expected) << c.name;
    }
}

TEST(OxbrelReportXml, ReportFilesNeverShareTheDumpsName)
{
    struct Case {
        const char* dump;
        const char* xml;
        const char* zip;
    };
    // The extension is replaced unless that would give the dump's own name; then the new extension
    // is appended. Case is ignored in the comparison: crash.xml gets crash.xml.xml, and crash.ZIP
    // gets crash.ZIP.zip. A dot in a folder name is not an extension.
    const Case cases[] = {
        {"/d/a1.dmp", "/d/a1.xml", "/d/a1.zip"},
        {"/d/a.b/crash", "/d/a.b/crash.xml", "/d/a.b/crash.zip"},
        {"/d/crash.xml", "/d/crash.xml.xml", "/d/crash.zip"},
        {"/d/crash.ZIP", "/d/crash.xml", "/d/crash.ZIP.zip"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(oxbrel::ReportXmlPathOf(c.dump), c.xml);
        EXPECT_EQ(oxbrel::LogsZipPathOf(c.dump), c.zip);
    }
    wxString derived;
    // GetReportXmlPath gives its result through an out parameter; for a .dmp dump it must agree
    // with ReportXmlPathOf.
    GetReportXmlPath("/d/a1.dmp", derived);
    EXPECT_EQ(oxbrel::ReportXmlPathOf("/d/a1.dmp"), derived) << "the usual case keeps the usual name";
}

// ---- Logs zip ---------------------------------------------------------------------------

class OxbrelLogsZip : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A holds a plain log, a dot file, a 2000-line log one level down, a non-ASCII name and
        // the empty folder old; B holds one log.
        m_a = Root() + "/logs/A";
        m_b = Root() + "/logs/B";
        // The analytics folder, given below as C:\ProgramData\Zarnu\Stats, lies on disk under
        // DriveFolder('c').
        m_stats = platform::DriveFolder('c') + "/ProgramData/Zarnu/Stats";
        ASSERT_TRUE(Write(m_a + "/a.log", "alpha log\n"));
        ASSERT_TRUE(Write(m_a + "/.hidden", "hidden\n"));
        std::string deep;
        // About 50000 bytes of repeated text, enough to be stored deflated.
        for (int i = 0; i < 2000; ++i)
            deep += "line " + std::to_string(i) + " of a deep log\n";
        ASSERT_TRUE(Write(m_a + "/sub/deep.log", deep));
        ASSERT_TRUE(Write(m_a + wxString::FromUTF8("/\xC3\x9C"
                                                   "bersicht.log"),
                          "umlaut\n"));
        ASSERT_TRUE(platform::MakeFolders(m_a + "/old"));
        ASSERT_TRUE(Write(m_b + "/b.log", "bravo\n"));
        ASSERT_TRUE(Write(m_stats + "/x/y.json", "{}\n"));
    }

    void Place(const std::string& extraLogFolders = std::string())
    {
        Documents documents;
        // Folders are listed as B, A, then a missing one. extraLogFolders is placed inside the
        // array after the missing entry, so an addition must start with a comma.
        documents.applicationInfo = R"([{"appname": "tool", "title": "Tool", "savelogs": "yes",
            "logslocations": {"windows": [
                {"name": "B", "location": ")" +
                                    Utf8(m_b) + R"("},
                {"name": "A", "location": ")" +
                                    Utf8(m_a) + R"("},
                {"name": "Missing", "location": "/no/such/folder"})" +
                                    extraLogFolders + R"(]},
            "analyticslocation": {"windows": {"name": "Stats", "location": "C:\\ProgramData\\Zarnu\\Stats"}}}])";
        oxbrel::test::PlaceDocuments(documents, Root() + "/dumps/a1.dmp", "C:\\Program Files\\Zarnu\\tool.exe");
    }

    wxString m_a, m_b, m_stats;
};

TEST_F(OxbrelLogsZip, PacksTheFoldersUnderTheirNames)
{
    Place();
    const wxString zipPath = Root() + "/dumps/a1.zip";
    FilesCreatorUtil::CreateLogsZip(zipPath);
    // The archive must also pass the separate unzip test.
    ASSERT_TRUE(oxbrel::test::UnzipTests(zipPath));
    const Json::Value zip = oxbrel::test::ReadZip(zipPath);
    ASSERT_TRUE(zip.isObject());
    EXPECT_TRUE(zip["test"].isNull());

    const std::vector<std::string> names = oxbrel::test::ZipNames(zip);
    const std::string umlaut = "Logs/A/\xC3\x9C"
                               "bersicht.log";
    const std::set<std::string> folderA = {"Logs/A/a.log", "Logs/A/.hidden", "Logs/A/sub/deep.log", umlaut,
                                           "Logs/A/old/"};
    // Seven entries: five from A (the empty folder included), one from B and one from the
    // analytics folder; the missing folder adds nothing.
    ASSERT_EQ(names.size(), 7u) << Json::Value(zip).toStyledString();
    // A's five entries are compared as a set, since only their place before B is fixed.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.begin() + 5), folderA) << "A before B (name order)";
    EXPECT_EQ(names[5], "Logs/B/b.log");
    EXPECT_EQ(names[6], "Stats/x/y.json") << "the analytics folder last, under its own name";

    for (const Json::Value& entry : zip["entries"]) {
        const bool ascii = entry["name"].asString() != umlaut;
        // Bit 0x800 in the general-purpose flags marks a UTF-8 name in the zip format. It must be
        // set for the umlaut name and for no other.
        EXPECT_EQ((entry["flags"].asInt() & 0x800) != 0, !ascii) << entry["name"].asString();
        // Only the empty folder becomes a directory entry; other folders show up only in their
        // files' paths.
        EXPECT_EQ(entry["dir"].asBool(), entry["name"].asString() == "Logs/A/old/");
    }
    EXPECT_EQ((*Entry(zip, "Logs/A/a.log"))["sha256"].asString(), oxbrel::test::Sha256OfFile(m_a + "/a.log"));
    // Method 8 is deflate in the zip format.
    EXPECT_EQ((*Entry(zip, "Logs/A/sub/deep.log"))["compress"].asInt(), 8) << "deflated";
    EXPECT_EQ((*Entry(zip, "Logs/A/sub/deep.log"))["sha256"].asString(),
              oxbrel::test::Sha256OfFile(m_a + "/sub/deep.log"));
}

TEST_F(OxbrelLogsZip, SymbolicLinksAreNeitherFollowedNorPacked)
{
    ASSERT_TRUE(Write(Root() + "/secret/key.txt", "private key\n"));
    ASSERT_EQ(::symlink(Utf8(Root() + "/secret/key.txt").c_str(), Utf8(m_a + "/innocent.log").c_str()), 0);
    ASSERT_EQ(::symlink(Utf8(Root() + "/secret").c_str(), Utf8(m_a + "/more").c_str()), 0);
    // A link from inside A back to A: following it would recurse with no end.
    ASSERT_EQ(::symlink(Utf8(m_a).c_str(), Utf8(m_a + "/sub/loop").c_str()), 0);  // a cycle
    Place();
    const wxString zipPath = Root() + "/dumps/a1.zip";
    FilesCreatorUtil::CreateLogsZip(zipPath);
    const Json::Value zip = oxbrel::test::ReadZip(zipPath);
    ASSERT_TRUE(zip.isObject());
    for (const std::string& name : oxbrel::test::ZipNames(zip)) {
        EXPECT_EQ(name.find("innocent"), std::string::npos);
        EXPECT_EQ(name.find("more"), std::string::npos);
        EXPECT_EQ(name.find("loop"), std::string::npos);
    }
    // Still exactly the seven entries of the plain case, so nothing was packed through the file
    // link, the folder link or the loop.
    EXPECT_EQ(oxbrel::test::ZipNames(zip).size(), 7u);
}

TEST_F(OxbrelLogsZip, TheRootIsTakenOffOnlyAtTheFront)
{
    // A sub-folder whose path repeats the root's own text.
    const wxString nested = m_b + m_b;
    // For example, m_b "/r/logs/B" gives the file /r/logs/B/r/logs/B/inner.log.
    ASSERT_TRUE(Write(nested + "/inner.log", "inner\n"));
    Place();
    const wxString zipPath = Root() + "/dumps/a1.zip";
    FilesCreatorUtil::CreateLogsZip(zipPath);
    const std::vector<std::string> names = oxbrel::test::ZipNames(oxbrel::test::ReadZip(zipPath));
    // Only the leading m_b is stripped, and substr(1) drops the slash left over:
    // Logs/B/r/logs/B/inner.log. Removing every copy of m_b would give Logs/B/inner.log, which
    // must not appear.
    const std::string expected = "Logs/B/" + Utf8(m_b).substr(1) + "/inner.log";
    EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
    EXPECT_EQ(std::find(names.begin(), names.end(), "Logs/B/inner.log"), names.end());
}

TEST_F(OxbrelLogsZip, NoFolderGivesAnEmptyArchiveAndAnExistingZipIsKept)
{
    Documents documents;
    documents.applicationInfo = R"([{"appname": "tool", "title": "Tool", "savelogs": "yes",
        "logslocations": {"windows": [{"name": "Gone", "location": "/no/such/folder"}]}}])";
    oxbrel::test::PlaceDocuments(documents, Root() + "/dumps/a1.dmp", "/opt/tool");
    const wxString zipPath = Root() + "/dumps/a1.zip";
    FilesCreatorUtil::CreateLogsZip(zipPath);
    const Json::Value zip = oxbrel::test::ReadZip(zipPath);
    ASSERT_TRUE(zip.isObject()) << "a valid archive";
    // With only a missing folder the archive is still written, with no entries.
    EXPECT_TRUE(zip["entries"].empty());

    ASSERT_TRUE(Write(zipPath, "earlier"));
    // A zip that already exists is kept as it is.
    FilesCreatorUtil::CreateLogsZip(zipPath);
    EXPECT_EQ(zarnu::test::ReadTextFile(zipPath), "earlier");
}

// ---- Saved zip --------------------------------------------------------------------------

class OxbrelSavedZip : public ::testing::Test {
protected:
    void Place(const wxString& dump, bool saveLogs)
    {
        ASSERT_TRUE(Write(Root() + "/logs/app.log", "log line\n"));
        Documents documents;
        documents.applicationInfo = std::string(R"([{"appname": "tool", "title": "Tool", "savelogs": ")") +
                                    (saveLogs ? "yes" : "no") + R"(",
            "logslocations": {"windows": [{"name": "App", "location": ")" +
                                    Utf8(Root() + "/logs") + R"("}]}}])";
        // savelogs decides whether the logs zip joins the saved zip.
        oxbrel::test::PlaceDocuments(documents, dump, "/opt/tool");
    }
};

TEST_F(OxbrelSavedZip, HoldsTheDumpWhateverItsExtension)
{
    struct Case {
        const char* dumpFile;
        const char* dumpName;
    };
    // Whatever the dump's extension, or none, the saved zip is named after the dump without it,
    // and its entries use .dmp, .xml and .zip.
    const Case cases[] = {{"crash.dmp", "crash"}, {"crash.core", "crash"}, {"crash", "crash"}};
    int n = 0;
    for (const Case& c : cases) {
        const wxString folder = wxString::Format("%s/case%d", Root(), ++n);
        const wxString dump = folder + "/dumps/" + c.dumpFile;
        ASSERT_TRUE(Write(dump, std::string("dump bytes of ") + c.dumpFile));
        Place(dump, true);
        // The report XML is made first so it goes into the saved zip.
        FilesCreatorUtil::CreateReportXml(oxbrel::ReportXmlPathOf(dump));
        const wxString chosen = folder + "/chosen";
        ASSERT_TRUE(platform::MakeFolders(chosen));
        FilesCreatorUtil::SaveReportZip(chosen);

        const wxString saved = chosen + "/" + c.dumpName + ".zip";
        ASSERT_TRUE(oxbrel::test::UnzipTests(saved)) << c.dumpFile;
        const Json::Value zip = oxbrel::test::ReadZip(saved);
        const std::string name = c.dumpName;
        EXPECT_EQ(oxbrel::test::ZipNames(zip), (std::vector<std::string>{name + ".dmp", name + ".xml", name + ".zip"}))
            << c.dumpFile;
        // The .dmp entry holds the dump's own bytes.
        EXPECT_EQ((*Entry(zip, name + ".dmp"))["sha256"].asString(), oxbrel::test::Sha256OfFile(dump)) << c.dumpFile;
        EXPECT_TRUE(wxFileName::FileExists(dump)) << "dump, report and logs stay beside the dump";
        EXPECT_TRUE(wxFileName::FileExists(oxbrel::LogsZipPathOf(dump)));
    }
}

TEST_F(OxbrelSavedZip, ReplacesAnEarlierZipAndSkipsLogsUnlessAsked)
{
    const wxString dump = Root() + "/dumps/a1.dmp";
    ASSERT_TRUE(Write(dump, "dump"));
    Place(dump, false);
    const wxString chosen = Root() + "/chosen";
    ASSERT_TRUE(Write(chosen + "/a1.zip", "an older file"));
    FilesCreatorUtil::SaveReportZip(chosen);
    const Json::Value zip = oxbrel::test::ReadZip(chosen + "/a1.zip");
    // Only the dump: no report XML was made, and with savelogs "no" no logs zip is made beside the
    // dump.
    EXPECT_EQ(oxbrel::test::ZipNames(zip), std::vector<std::string>{"a1.dmp"})
        << "no report XML yet, no logs without savelogs";
    EXPECT_FALSE(wxFileName::FileExists(Root() + "/dumps/a1.zip"));
    wxArrayString leftovers;
    wxDir::GetAllFiles(chosen, &leftovers);
    // One file in the chosen folder: the new zip replaced the old one, and no temporary file was
    // left.
    EXPECT_EQ(leftovers.size(), 1u) << "no temporary file is left behind";
}

TEST_F(OxbrelSavedZip, TheDumpsOwnFolderCannotReplaceTheLogsZip)
{
    const wxString dump = Root() + "/dumps/a1.dmp";
    ASSERT_TRUE(Write(dump, "dump"));
    Place(dump, true);
    const wxString logsZip = Root() + "/dumps/a1.zip";
    FilesCreatorUtil::CreateLogsZip(logsZip);
    const std::string before = zarnu::test::ReadTextFile(logsZip);
    ASSERT_FALSE(before.empty());
    // Here the saved zip's name, a1.zip, is the logs zip's own path; the logs zip must come
    // through unchanged.
    FilesCreatorUtil::SaveReportZip(Root() + "/dumps");
    EXPECT_EQ(zarnu::test::ReadTextFile(logsZip), before) << "the logs zip stays usable for the upload";
    EXPECT_TRUE(wxFileName::FileExists(dump));
}

TEST_F(OxbrelSavedZip, ALargeDumpIsStreamedIntoTheZip)
{
    const wxString dump = Root() + "/dumps/big.dmp";
    ASSERT_TRUE(platform::MakeFolders(Root() + "/dumps"));
    // 64 MiB, 67108864 bytes.
    constexpr size_t kSize = 64u << 20;
    ASSERT_TRUE(oxbrel::test::WritePatternFile(dump, kSize));
    Place(dump, false);
    // VmHWM is a peak, so the difference is how far the highest usage rose during the save.
    const long before = PeakResidentKiB();
    FilesCreatorUtil::SaveReportZip(Root());
    const long grown = PeakResidentKiB() - before;
    // 16 * 1024 KiB is 16 MiB, a quarter of the dump.
    EXPECT_LT(grown, 16 * 1024) << "KiB: the dump must not be read into memory whole";
    // Saving to Root() gives big.zip, named after big.dmp.
    const Json::Value zip = oxbrel::test::ReadZip(Root() + "/big.zip");
    ASSERT_TRUE(zip.isObject());
    EXPECT_TRUE(zip["test"].isNull());
    ASSERT_NE(Entry(zip, "big.dmp"), nullptr);
    EXPECT_EQ((*Entry(zip, "big.dmp"))["size"].asUInt64(), kSize);
    EXPECT_EQ((*Entry(zip, "big.dmp"))["sha256"].asString(), oxbrel::test::Sha256OfFile(dump));
}

}  // namespace
