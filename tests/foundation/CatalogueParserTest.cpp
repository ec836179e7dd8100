// The catalogue parser: the shared demo catalogue on a few machines, each compatibility
// rule as a table of small catalogues, broken and hostile catalogues, and the manager's
// own entry.
#include <string>
#include <vector>
#include <unistd.h>

#include <gtest/gtest.h>
#include <json/value.h>

#include "Logger.h"
#include "ModelTestHelpers.h"
#include "TestPaths.h"
#include "TestRoot.h"
#include "WEJXmlFileParser.h"
#include "platform/Facts.h"

using modeltest::SetRegText;
using zarnu::test::ReadTextFile;
using zarnu::test::Root;
using zarnu::test::SourceDir;
using zarnu::test::WriteTextFile;

namespace {

// Registry keys handed to SetRegText. Values under the first key make the parser read the machine
// as a print server, as the server tests show. Values under the next two give the installed
// versions of two packages, and the last key gives a package type.
const wxString kServerKey = wxS("HKEY_LOCAL_MACHINE\\SOFTWARE\\JIV\\SERVER");
const wxString kQuedrinKey = wxS("HKEY_LOCAL_MACHINE\\SOFTWARE\\JIV\\Package\\ZarnuQuedrinManager");
const wxString kImpositionKey = wxS("HKEY_LOCAL_MACHINE\\SOFTWARE\\JIV\\Package\\ZarnuImpositionStudio");
const wxString kVelkorinKey = wxS("HKEY_LOCAL_MACHINE\\SOFTWARE\\Brennholt\\Velkorin5");

// The shared demo catalogue in the source tree. Tests only read it; every catalogue a test writes
// goes under Root() instead.
wxString DemoCatalogue()
{
    return SourceDir() + "/demo/catalogue/ProductMaster.xml";
}

// The three results of one parse: the nodes, plus the two flags the parser fills through
// references. Both flags start false, so a flag the parser leaves alone still reads false here.
struct ParseOutcome {
    std::vector<ProductMasterNode> nodes;
    bool merrowan = false;
    bool loaded = false;
};

// With the defaults, an empty codebase and showAll false, this is the reading of a plain client
// machine. The flags go straight into the outcome's fields.
ParseOutcome Parse(const wxString& path, const wxString& codebase = wxString(), bool showAll = false)
{
    ParseOutcome outcome;
    outcome.nodes = ParseProductMasterAndGetPIDs(path, codebase, showAll, outcome.merrowan, outcome.loaded);
    return outcome;
}

// The ids as UTF-8 std::string, so gtest can compare and print the vectors. Document order and
// repeated ids are kept, which the expected lists rely on.
std::vector<std::string> Ids(const std::vector<ProductMasterNode>& nodes)
{
    std::vector<std::string> ids;
    for (const auto& node : nodes)
        ids.push_back(std::string(node.m_id.utf8_str()));
    return ids;
}

// The demo catalogue in UTF-16 of the byte order, with its byte-order mark and a declaration
// that says so.
std::string DemoCatalogueInUtf16(bool bigEndian)
{
    // The declaration is rewritten before the conversion, so the converted text names the encoding
    // it is now in.
    wxString text = wxString::FromUTF8(ReadTextFile(DemoCatalogue()));
    text.Replace("encoding=\"UTF-8\"", "encoding=\"UTF-16\"");
    // An explicit converter gives the bytes in the chosen byte order without a mark. length()
    // excludes the terminating null, so the string holds only the text's bytes.
    const wxScopedCharBuffer utf16 = bigEndian ? text.mb_str(wxMBConvUTF16BE()) : text.mb_str(wxMBConvUTF16LE());
    // The mark is prepended by hand: FE FF for big-endian, FF FE for little-endian.
    return (bigEndian ? "\xFE\xFF" : "\xFF\xFE") + std::string(utf16.data(), utf16.length());
}

// A reading of another form of the demo catalogue gives what its file gives: the products
// and the manager's own entry.
void ExpectTheDemosReading(const ParseOutcome& outcome, const StringMap& selfUpdate)
{
    // The reference reading uses showAll true and an empty codebase. Callers must parse their form
    // the same way, or the id lists would differ for that reason alone.
    const ParseOutcome fromFile = Parse(DemoCatalogue(), wxString(), true);
    ASSERT_TRUE(fromFile.loaded);
    EXPECT_TRUE(outcome.loaded);
    EXPECT_EQ(outcome.merrowan, fromFile.merrowan);
    EXPECT_EQ(Ids(outcome.nodes), Ids(fromFile.nodes));
    StringMap fileValues;
    // The file's entry goes into a fresh map, so the equality check needs the same keys and the
    // same values in both readings.
    ASSERT_TRUE(ParseProductMasterForSelfUpdate(DemoCatalogue(), fileValues));
    EXPECT_EQ(selfUpdate, fileValues);
}

// Returns the first node with the id, or null if there is none. The pointer points into the vector
// and holds only while that vector lives unchanged. For a repeated id, such as 10000211 in the
// demo list, the earlier node is returned.
const ProductMasterNode* Find(const std::vector<ProductMasterNode>& nodes, const char* id)
{
    for (const auto& node : nodes)
        if (node.m_id == id)
            return &node;
    return nullptr;
}

// A catalogue with these root children.
wxString WriteCatalogue(const std::string& children)
{
    // Every call writes the same path under Root() and replaces the catalogue before it. A path
    // kept from an earlier call therefore names the newest content.
    const wxString path = Root() + "/catalogue/ProductMaster.xml";
    // EXPECT rather than ASSERT because the helper returns a value. A failed write records the
    // failure, and the parse then reads whatever the file holds.
    EXPECT_TRUE(
        WriteTextFile(path, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<products>\n" + children + "\n</products>\n"));
    return path;
}

// Whether one product element with these children passes on this machine.
bool Passes(const std::string& children, const wxString& codebase = wxString(), bool showAll = false,
            const std::string& attributes = "")
{
    // Id 1 and name P are always given, so no row is skipped for a missing attribute. Extra
    // attributes follow the name directly and need their own leading blank.
    const ParseOutcome outcome = Parse(
        WriteCatalogue("<product id=\"1\" name=\"P\"" + attributes + ">" + children + "</product>"), codebase, showAll);
    EXPECT_TRUE(outcome.loaded);
    // One product element can yield at most one node, so any count above one is a failure of its
    // own.
    EXPECT_LE(outcome.nodes.size(), 1u);
    // Kept or dropped is the only result a row checks; the node's fields are checked elsewhere.
    return outcome.nodes.size() == 1;
}

// One row of a rule table: the product's children and whether the product is kept.
struct RuleCase {
    const char* children;
    bool passes;
};

void ExpectRuleTable(const std::vector<RuleCase>& table, const wxString& codebase = wxString(), bool showAll = false)
{
    for (const auto& row : table) {
        // The trace puts the row's children into every failure message, so the failing row can be
        // found.
        SCOPED_TRACE(row.children);
        EXPECT_EQ(Passes(row.children, codebase, showAll), row.passes);
    }
}

// Sets the Windows version as platform facts. An ASSERT in a void helper returns only from the
// helper, so the calling test goes on after a failed set.
void SetWindows(int major, int minor, int build)
{
    ASSERT_TRUE(platform::SetFact("windows_major", major));
    ASSERT_TRUE(platform::SetFact("windows_minor", minor));
    ASSERT_TRUE(platform::SetFact("windows_build", build));
}

// The whole current log file. Tests count lines in it, or only in the part after a length they
// saved earlier.
std::string LogText()
{
    return ReadTextFile(Logger::GetInstance().GetCurrentLogFilePath());
}

// Each search restarts one character after the last hit, so overlapping hits count too: "aa" in
// "aaa" counts 2.
size_t Count(const std::string& text, const std::string& what)
{
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

// A catalogue of one product, read: outcome holds its node when the product is kept.
void ParseOneProduct(const std::string& product, bool kept, ParseOutcome& outcome)
{
    // The ASSERTs here end only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop
    // at a failed row before using the node.
    outcome = Parse(WriteCatalogue(product));
    ASSERT_TRUE(outcome.loaded);
    ASSERT_EQ(outcome.nodes.size(), kept ? 1u : 0u);
}

}  // namespace

// ---- the shared demo catalogue ----------------------------------------------------------

TEST(CatalogueDemo, ClientMachineGetsTheCompatibleProductsInDocumentOrder)
{
    // The client reading: no server values, an empty codebase and showAll false. The notify
    // products are absent, and the demo sets the merrowan flag.
    const ParseOutcome outcome = Parse(DemoCatalogue());
    ASSERT_TRUE(outcome.loaded);
    EXPECT_TRUE(outcome.merrowan);
    // The list ends with 10000211 a second time: a later element with an id already seen yields a
    // node of its own, in document order.
    const std::vector<std::string> expected = {"10000001", "10000201", "10000202", "10000203", "10000206", "10000209",
                                               "10000211", "10000213", "10000217", "10000218", "10000220", "10000301",
                                               "10000303", "10000401", "10000501", "10000502", "10000211"};
    EXPECT_EQ(Ids(outcome.nodes), expected);

    const ProductMasterNode* quedrin = Find(outcome.nodes, "10000201");
    ASSERT_TRUE(quedrin);
    // The placeholder stays in the icon path exactly as the catalogue writes it.
    EXPECT_EQ(quedrin->m_iconPath, wxS("{{BASE_URL}}/icons/quedrin.png"));
    EXPECT_EQ(quedrin->m_versionPath, wxS("JIV\\Package\\ZarnuQuedrinManager"));
    EXPECT_TRUE(quedrin->m_installedVersion.empty());
    EXPECT_TRUE(quedrin->m_uiVisible);
    EXPECT_FALSE(quedrin->m_isPatch);
    EXPECT_EQ(quedrin->m_extension, 0);

    const ProductMasterNode* language = Find(outcome.nodes, "10000202");
    ASSERT_TRUE(language);
    // The language product is hidden in the interface but still kept, with its dependent product
    // read.
    EXPECT_FALSE(language->m_uiVisible);
    EXPECT_EQ(language->m_dependentProduct, wxS("QEJ"));

    const ProductMasterNode* update = Find(outcome.nodes, "10000301");
    ASSERT_TRUE(update);
    EXPECT_TRUE(update->m_isPatch);
    EXPECT_EQ(update->m_parentProduct, wxS("QEJ"));  // trimmed
    EXPECT_TRUE(update->m_differentialPatch);        // "TRUE" in any letter case

    const ProductMasterNode* servicePack = Find(outcome.nodes, "10000303");
    ASSERT_TRUE(servicePack);
    EXPECT_TRUE(servicePack->m_isPatch);
    EXPECT_FALSE(servicePack->m_differentialPatch);

    const ProductMasterNode* archive = Find(outcome.nodes, "10000401");
    ASSERT_TRUE(archive);
    EXPECT_FALSE(archive->m_isPatch);  // "_product" reads like "product"

    // Both extension products have m_extension 1 and name the same dependent product.
    for (const char* id : {"10000501", "10000502"}) {
        const ProductMasterNode* extension = Find(outcome.nodes, id);
        ASSERT_TRUE(extension) << id;
        EXPECT_EQ(extension->m_extension, 1) << id;
        EXPECT_EQ(extension->m_dependentProduct, wxS("QEJ")) << id;
    }
}

TEST(CatalogueDemo, ShowAllAlsoOffersTheProductsThatOnlyNotify)
{
    // With showAll, the products with notify 1 are kept too. That gives 18 ids against the
    // client's 17.
    const ParseOutcome outcome = Parse(DemoCatalogue(), wxString(), true);
    const std::vector<std::string> ids = Ids(outcome.nodes);
    ASSERT_EQ(ids.size(), 18u);
    // The one extra product sits at index 6: after 10000209 at index 5 and before 10000211.
    EXPECT_EQ(ids[6], "10000210");
}

TEST(CatalogueDemo, PrintServerGetsTheServerSections)
{
    // With ProgramPath under the server key and codebase 11.0, the list gains 10000204, 10000205,
    // 10000503 and 10000504 and loses most of the client products.
    SetRegText(kServerKey, wxS("ProgramPath"), wxS("C:\\Program Files\\Zarnu Server"));
    const ParseOutcome outcome = Parse(DemoCatalogue(), wxS("11.0"));
    ASSERT_TRUE(outcome.loaded);
    const std::vector<std::string> expected = {"10000001", "10000201", "10000202", "10000203", "10000204", "10000205",
                                               "10000206", "10000218", "10000301", "10000501", "10000503", "10000504"};
    EXPECT_EQ(Ids(outcome.nodes), expected);
}

TEST(CatalogueDemo, InstalledVersionsAndPackageTypesFromTheRegistry)
{
    // Against the client list, these three values remove 10000209 and 10000218 and add 10000219
    // and 10000221.
    SetRegText(kQuedrinKey, wxS("version"), wxS("5.2"));
    SetRegText(kImpositionKey, wxS("version"), wxS("5.0"));  // not below the latest 5.0: hidden
    SetRegText(kVelkorinKey, wxS("PackageType"), wxS("Pro:Enterprise"));
    const ParseOutcome outcome = Parse(DemoCatalogue());
    const std::vector<std::string> expected = {"10000001", "10000201", "10000202", "10000203", "10000206", "10000211",
                                               "10000213", "10000217", "10000219", "10000220", "10000221", "10000301",
                                               "10000303", "10000401", "10000501", "10000502", "10000211"};
    EXPECT_EQ(Ids(outcome.nodes), expected);
    const ProductMasterNode* quedrin = Find(outcome.nodes, "10000201");
    ASSERT_TRUE(quedrin);
    // The node carries the version read from the registry value named in its catalogue entry.
    EXPECT_EQ(quedrin->m_installedVersion, wxS("5.2"));
}

TEST(CatalogueDemo, ManagerEntryForTheSelfUpdate)
{
    StringMap values;
    // An entry already in the map stays there: the self-update reading adds its keys without
    // clearing the map first.
    values[wxS("kept")] = wxS("from before");
    ASSERT_TRUE(ParseProductMasterForSelfUpdate(DemoCatalogue(), values));
    // Nine entries come from the catalogue's manager product, plus the one kept from before.
    const StringMap expected = {
        {wxS("kept"), wxS("from before")},
        {wxS("version"), wxS("7.2.0.20")},
        {wxS("md5"), wxS("6f1ed002ab5595859014ebf0951522d9")},
        {wxS("url"), wxS("{{BASE_URL}}/packages/VYX/7.2.0.20/ZarnuSoftwareManager.exe")},
        {wxS("size"), wxS("48")},
        {wxS("product_id"), wxS("10000001")},
        {wxS("os_version"), wxS("10.0")},
        {wxS("excluded_versions"), wxS("6.1,6.2,6.3")},
        {wxS("processor_type"), wxS("x64")},
        {wxS("check_server_mask"), wxS("1")},
    };
    EXPECT_EQ(values, expected);
}

// The in-memory entry reads the same as the file, in UTF-8 and in UTF-16 with its mark.
TEST(CatalogueDemo, TextInMemoryReadsLikeTheFile)
{
    // The loop covers UTF-8 text and little-endian UTF-16 with its mark. Big-endian is covered
    // through a file in the broken-catalogue tests.
    for (const std::string& text : {ReadTextFile(DemoCatalogue()), DemoCatalogueInUtf16(false)}) {
        ParseOutcome fromText;
        fromText.nodes = ParseProductMasterText(text, wxString(), true, fromText.merrowan, fromText.loaded);
        StringMap textValues;
        ASSERT_TRUE(ParseProductMasterTextForSelfUpdate(text, textValues));
        ExpectTheDemosReading(fromText, textValues);
    }
    // loaded starts true, so the check shows that the text reading clears it for a root element
    // that is never closed.
    bool merrowan = false, loaded = true;
    EXPECT_TRUE(ParseProductMasterText("<products", wxString(), true, merrowan, loaded).empty());
    EXPECT_FALSE(loaded);
}

// ---- the rules, one table each ------------------------------------------------------------

TEST(CatalogueRules, ManagerVersionRange)
{
    ExpectRuleTable({
        {"<vyx_min_version></vyx_min_version>", true},
        {"<vyx_min_version>7.2.0.13</vyx_min_version>", true},
        {"<vyx_min_version>7.2.0.14</vyx_min_version>", false},
        {"<vyx_min_version>8</vyx_min_version>", false},
        {"<vyx_max_version>7.2.0.13</vyx_max_version>", true},
        {"<vyx_max_version>7.2.0.12</vyx_max_version>", false},
        {"<vyx_max_version>7.3</vyx_max_version>", true},
        {"<vyx_min_version>7.0</vyx_min_version><vyx_max_version>7.9</vyx_max_version>", true},
    });
}

TEST(CatalogueRules, SystemTypeOnAClient)
{
    // On a client, the product passes when the list names client, in lowercase only. An empty
    // element drops the product. CDATA reads as plain text.
    ExpectRuleTable({
        {"<system_type>client</system_type>", true},
        {"<system_type>client,server</system_type>", true},
        {"<system_type>server</system_type>", false},
        {"<system_type>Client</system_type>", false},
        {"<system_type></system_type>", false},
        {"<system_type><![CDATA[client]]></system_type>", true},
    });
}

TEST(CatalogueRules, SystemTypeOnAPrintServer)
{
    // CodebaseVersion under the server key makes this a print server. A list that separates its
    // two names with a blank still passes here.
    SetRegText(kServerKey, wxS("CodebaseVersion"), wxS("11.0"));
    ExpectRuleTable({
        {"<system_type>server</system_type>", true},
        {"<system_type>client</system_type>", false},
        {"<system_type>client server</system_type>", true},
    });
}

TEST(CatalogueRules, Notify)
{
    // Notify 1 drops a product unless showAll is set. The text is compared as it stands: a leading
    // blank makes it something else, so the product is kept. A comment is removed and the text
    // around it joined, so "1" plus a comment still drops.
    ExpectRuleTable({
        {"<notify>1</notify>", false},
        {"<notify>0</notify>", true},
        {"<notify> 1</notify>", true},
        {"<notify>1<!-- comment --></notify>", false},
    });
    // With showAll, both notify values keep the product.
    ExpectRuleTable({{"<notify>1</notify>", true}, {"<notify>0</notify>", true}}, wxString(), true);
}

TEST(CatalogueRules, CodebaseOnAClient)
{
    // Only a flag of exactly true turns the codebase check on. Both "True" and no flag pass, even
    // with only a server child. With the check on, a client needs a client child: no children, or
    // a Halvane child alone, drops the product.
    ExpectRuleTable({
        {"<zarnu_codebase flag=\"True\"><server>11.0</server></zarnu_codebase>", true},
        {"<zarnu_codebase><server>11.0</server></zarnu_codebase>", true},
        {"<zarnu_codebase flag=\"true\"><server>11.0</server></zarnu_codebase>", false},
        {"<zarnu_codebase flag=\"true\"></zarnu_codebase>", false},
        {"<zarnu_codebase flag=\"true\"><client/></zarnu_codebase>", true},
        {"<zarnu_codebase flag=\"true\"><zarnu_halvane>1.0</zarnu_halvane><client/></zarnu_codebase>", true},
        {"<zarnu_codebase flag=\"true\"><zarnu_halvane>1.0</zarnu_halvane></zarnu_codebase>", false},
    });
    // With codebase 9.0, a client child of 9.0 passes and 9.5 drops. A 9.5 child followed by an 8
    // child passes, so one accepting client child is enough.
    ExpectRuleTable(
        {
            {"<zarnu_codebase flag=\"true\"><client>9.0</client></zarnu_codebase>", true},
            {"<zarnu_codebase flag=\"true\"><client>9.5</client></zarnu_codebase>", false},
            {"<zarnu_codebase flag=\"true\"><client>9.5</client><client>8</client></zarnu_codebase>", true},
        },
        wxS("9.0"));
}

TEST(CatalogueRules, CodebaseOnAPrintServer)
{
    // A server with codebase 9.0: a server child of 9.0 passes, 11.0 drops, and a client child
    // alone drops.
    SetRegText(kServerKey, wxS("CodebaseVersion"), wxS("9.0"));
    ExpectRuleTable(
        {
            {"<zarnu_codebase flag=\"true\"><server>9.0</server></zarnu_codebase>", true},
            {"<zarnu_codebase flag=\"true\"><server>11.0</server></zarnu_codebase>", false},
            {"<zarnu_codebase flag=\"true\"><client/></zarnu_codebase>", false},
            // Without the Halvane values the Halvane children decide nothing.
            {"<zarnu_codebase flag=\"true\"><zarnu_halvane>4.1</zarnu_halvane></zarnu_codebase>", false},
        },
        wxS("9.0"));

    // With the Halvane installed at 4.2, children at or below that version pass and 5.0 drops. An
    // empty Halvane child decides nothing, so the server child after it accepts.
    SetRegText(kServerKey, wxS("Zarnu Halvane"), wxS("installed"));
    SetRegText(kServerKey, wxS("version"), wxS("4.2"));
    ExpectRuleTable(
        {
            {"<zarnu_codebase flag=\"true\"><zarnu_halvane>4.1</zarnu_halvane></zarnu_codebase>", true},
            {"<zarnu_codebase flag=\"true\"><zarnu_halvane>4.2</zarnu_halvane></zarnu_codebase>", true},
            {"<zarnu_codebase flag=\"true\"><zarnu_halvane>5.0</zarnu_halvane></zarnu_codebase>", false},
            // A Halvane that is too old marks the product incompatible even when a later child accepts.
            {"<zarnu_codebase flag=\"true\"><zarnu_halvane>5.0</zarnu_halvane><server>9.0</server></zarnu_codebase>",
             false},
            {"<zarnu_codebase flag=\"true\"><zarnu_halvane></zarnu_halvane><server>9.0</server></zarnu_codebase>",
             true},
        },
        wxS("9.0"));

    SetRegText(kServerKey, wxS("RUZ6ABOVE_SUPPORT"), wxS("yes"));
    ExpectRuleTable(
        {
            // The RUZ 6 support value overrides an earlier Halvane verdict; it never accepts by itself.
            {"<zarnu_codebase "
             "flag=\"true\"><zarnu_halvane>5.0</zarnu_halvane><zarnu_halvane_ruz6/><server/></zarnu_codebase>",
             true},
            {"<zarnu_codebase flag=\"true\"><zarnu_halvane_ruz6/></zarnu_codebase>", false},
        },
        wxS("9.0"));
    // The value in uppercase NO: the same RUZ 6 child followed by a server child now drops the
    // product.
    SetRegText(kServerKey, wxS("RUZ6ABOVE_SUPPORT"), wxS("NO"));
    ExpectRuleTable(
        {
            {"<zarnu_codebase flag=\"true\"><zarnu_halvane_ruz6/><server/></zarnu_codebase>", false},
        },
        wxS("9.0"));
}

TEST(CatalogueRules, OperatingSystem)
{
    // Windows 10.0, build 19044, as the platform facts the parser reads.
    SetWindows(10, 0, 19044);
    // Versions: a build after the colon drops only when it is above 19044 and the major.minor is
    // 10.0; 6.3 with any build passes, and 10.1 drops. An unreadable build or an empty value
    // passes. Type: an os element needs one, and the accepted rows all hold lowercase win.
    // Exclusions: 10.0 drops, in a list or in its own element. Processor: x86 drops, x64 and empty
    // pass.
    ExpectRuleTable({
        {"<os type=\"win\"><os_version>10.0:19045</os_version></os>", false},
        {"<os type=\"win\"><os_version>10.0:19044</os_version></os>", true},
        {"<os type=\"win\"><os_version>10.0</os_version></os>", true},
        {"<os type=\"win\"><os_version>6.3:99999</os_version></os>", true},
        {"<os type=\"win\"><os_version>10.1</os_version></os>", false},
        {"<os type=\"win\"><os_version>10.0:abc</os_version></os>", true},
        {"<os type=\"win\"><os_version></os_version></os>", true},
        {"<os><os_version>6.1</os_version></os>", false},
        {"<os type=\"Windows\"/>", false},
        {"<os type=\"windows\"/>", true},
        {"<os type=\"win64\"/>", true},
        {"<os type=\"win\"><os_exception><excluded_versions>6.1,10.0</excluded_versions></os_exception></os>", false},
        {"<os type=\"win\"><os_exception><excluded_versions>6.1,6.3</excluded_versions></os_exception></os>", true},
        {"<os type=\"win\"><os_exception><excluded_versions>6.1</excluded_versions>"
         "<excluded_versions>10.0</excluded_versions></os_exception></os>",
         false},
        {"<os type=\"win\"><processor_type>x86</processor_type></os>", false},
        {"<os type=\"win\"><processor_type>x64</processor_type></os>", true},
        {"<os type=\"win\"><processor_type></processor_type></os>", true},
    });
    // Build 19045 now meets the required build.
    SetWindows(10, 0, 19045);
    EXPECT_TRUE(Passes("<os type=\"win\"><os_version>10.0:19045</os_version></os>"));
    // On 6.3 build 9600, a required 10.0 drops the product, and so does an exclusion list that
    // holds 6.3.
    SetWindows(6, 3, 9600);
    EXPECT_FALSE(Passes("<os type=\"win\"><os_version>10.0:19045</os_version></os>"));
    EXPECT_FALSE(
        Passes("<os type=\"win\"><os_exception><excluded_versions>6.1,6.3</excluded_versions></os_exception></os>"));
}

TEST(CatalogueRules, PackageTypesWithoutVelkorin)
{
    // Without the Velkorin value, a list holding classic passes and any other list drops,
    // including an empty one. An os element beside the list changes nothing.
    ExpectRuleTable({
        {"<package_type>classic</package_type>", true},
        {"<package_type>classic:Pro</package_type>", true},
        {"<package_type>Pro:Enterprise</package_type>", false},
        {"<package_type></package_type>", false},
        {"<package_type>Pro</package_type><os type=\"win\"/>", false},
    });
}

TEST(CatalogueRules, PackageTypesWithVelkorin)
{
    // The value is stored with blanks around its colon. A catalogue list that shares one type with
    // it passes, as Enterprise does for Basic : Enterprise. Case matters, classic no longer
    // passes, and an empty list passes.
    SetRegText(kVelkorinKey, wxS("PackageType"), wxS("Pro : Enterprise"));
    ExpectRuleTable({
        {"<package_type>Pro</package_type>", true},
        {"<package_type>Basic : Enterprise</package_type>", true},
        {"<package_type>Basic</package_type>", false},
        {"<package_type>pro</package_type>", false},
        {"<package_type>classic</package_type>", false},
        {"<package_type></package_type>", true},
    });
}

TEST(CatalogueRules, Prerequisites)
{
    // One REG prerequisite on the version value under the Quedrin key. The clean_install text
    // defaults to empty.
    const auto version = [](const char* required, const char* flag, const char* clean = "") {
        return std::string("<prerequisites><version type=\"REG\"><version_path>JIV\\Package\\ZarnuQuedrinManager"
                           "</version_path><version_key>version</version_key><required_version>") +
               required + "</required_version><version_compare_flag>" + flag +
               "</version_compare_flag><clean_install>" + clean + "</clean_install></version></prerequisites>";
    };
    // Nothing installed: only a clean install (exactly "true") passes.
    EXPECT_TRUE(Passes(version("5.0", "ge", "true")));
    EXPECT_TRUE(Passes(version("5.0", "ge", " true ")));  // the children are trimmed
    EXPECT_FALSE(Passes(version("5.0", "ge", "True")));
    // With nothing installed and no clean install, the prerequisite fails and the product drops.
    EXPECT_FALSE(Passes(version("5.0", "ge")));

    // With Quedrin at 5.2: ge and an empty flag pass when 5.2 is at least the required version, le
    // passes when it is at most, and eq passes only on 5.2. The gt row against 5.0 drops.
    SetRegText(kQuedrinKey, wxS("version"), wxS("5.2"));
    const struct {
        const char* required;
        const char* flag;
        bool passes;
    } table[] = {
        {"5.0", "ge", true},  {"6.0", "ge", false}, {"5.0", "", true},    {"6.0", "le", true},
        {"5.0", "le", false}, {"5.2", "eq", true},  {"5.0", "eq", false}, {"5.0", "gt", false},
    };
    for (const auto& row : table) {
        // The trace names the flag and the required version of the failing row.
        SCOPED_TRACE(std::string(row.flag) + " " + row.required);
        EXPECT_EQ(Passes(version(row.required, row.flag)), row.passes);
    }
    // A version element without a type is not a prerequisite.
    EXPECT_TRUE(Passes("<prerequisites><version><version_path>JIV\\Package\\ZarnuQuedrinManager</version_path>"
                       "<version_key>version</version_key><required_version>9.0</required_version></version>"
                       "</prerequisites>"));
}

TEST(CatalogueRules, InstalledVersion)
{
    // The version_path is padded with blanks; a kept node shows it trimmed.
    const auto installed = [](const char* lowest, const char* latest, const char* show) {
        return std::string("<installed_version type=\"REG\"><version_path> JIV\\Package\\ZarnuImpositionStudio "
                           "</version_path><version_key>version</version_key><prerequisite_version>") +
               lowest + "</prerequisite_version><latest_version>" + latest + "</latest_version><show_if_installed>" +
               show + "</show_if_installed></installed_version>";
    };
    // With 4.0 installed: a lowest version above it (4.1) drops the product. A latest of 4.0 with
    // show false drops it. A latest above, 4.1, keeps it even with a padded false. True or an
    // empty show keeps it.
    SetRegText(kImpositionKey, wxS("version"), wxS("4.0"));
    const struct {
        const char* lowest;
        const char* latest;
        const char* show;
        bool passes;
    } table[] = {
        {"", "", "", true},           {"3.0", "", "", true},     {"4.1", "", "", false}, {"", "4.0", "false", false},
        {"", "4.1", " false ", true}, {"", "4.0", "true", true}, {"", "4.0", "", true},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(std::string(row.lowest) + "/" + row.latest + "/" + row.show);
        const ParseOutcome outcome = Parse(WriteCatalogue("<product id=\"1\" name=\"P\">" +
                                                          installed(row.lowest, row.latest, row.show) + "</product>"));
        // ASSERT stops at the first wrong count, since nodes[0] is read just after.
        ASSERT_EQ(outcome.nodes.size(), row.passes ? 1u : 0u);
        if (row.passes) {
            EXPECT_EQ(outcome.nodes[0].m_installedVersion, wxS("4.0"));
            EXPECT_EQ(outcome.nodes[0].m_versionPath, wxS("JIV\\Package\\ZarnuImpositionStudio"));
        }
    }
    // Without a type the element is skipped entirely.
    const ParseOutcome untyped = Parse(WriteCatalogue(
        "<product id=\"1\" name=\"P\"><installed_version><version_path>JIV\\Package\\ZarnuImpositionStudio"
        "</version_path><version_key>version</version_key></installed_version></product>"));
    // The untyped element leaves the product kept, with neither version nor path.
    ASSERT_EQ(untyped.nodes.size(), 1u);
    EXPECT_TRUE(untyped.nodes[0].m_installedVersion.empty());
    EXPECT_TRUE(untyped.nodes[0].m_versionPath.empty());
}

// Products read one after another in one catalogue: what one product gives (a type, a value
// name, a range, a path) must not carry over to the next. Each product of a mixed list reads
// in the shared catalogue, in either order, as it reads alone.
TEST(CatalogueRules, EachProductReadsAsItDoesAlone)
{
    // The children mix kept and dropped products, REG and MSI types, missing paths and value
    // names, and met and failed prerequisites, over these three values.
    SetRegText(kImpositionKey, wxS("version"), wxS("4.0"));
    SetRegText(kImpositionKey, wxS("build"), wxS("7.0"));
    SetRegText(kQuedrinKey, wxS("version"), wxS("5.2"));
    const std::string imposition = "JIV\\Package\\ZarnuImpositionStudio";
    const std::string quedrin = "JIV\\Package\\ZarnuQuedrinManager";
    const auto installed = [](const std::string& type, const std::string& fields) {
        return "<installed_version type=\"" + type + "\">" + fields + "</installed_version>";
    };
    const auto prerequisite = [](const std::string& type, const std::string& fields) {
        return "<prerequisites><version type=\"" + type + "\">" + fields + "</version></prerequisites>";
    };
    const std::vector<std::string> children = {
        installed("REG", "<version_path>" + imposition +
                             "</version_path><version_key>version</version_key>"
                             "<latest_version>4.0</latest_version><show_if_installed>false</show_if_installed>"),
        installed("REG", "<version_path>" + imposition + "</version_path><version_key>version</version_key>"),
        installed("REG", "<version_path>" + imposition +
                             "</version_path><version_key>build</version_key>"
                             "<prerequisite_version>6.0</prerequisite_version>"),
        installed("REG", "<version_path>" + imposition + "</version_path>"),
        installed("REG", "<version_key>version</version_key>"),
        installed("MSI", "<version_path>" + imposition + "</version_path><version_key>version</version_key>"),
        installed("REG", "<version_path>" + quedrin +
                             "</version_path><version_key>version</version_key>"
                             "<prerequisite_version>5.5</prerequisite_version>"),
        installed("REG", "<version_path>" + quedrin + "</version_path><version_key>version</version_key>"),
        prerequisite("REG", "<version_path>" + quedrin +
                                "</version_path><version_key>version</version_key>"
                                "<required_version>5.0</required_version><version_compare_flag>le"
                                "</version_compare_flag>"),
        prerequisite("REG", "<version_path>" + quedrin +
                                "</version_path><version_key>version</version_key>"
                                "<required_version>5.0</required_version>"),
        prerequisite("REG", "<version_path>JIV\\Package\\Missing</version_path><version_key>version</version_key>"
                            "<clean_install>true</clean_install>"),
        prerequisite("REG", "<version_path>JIV\\Package\\Missing</version_path><version_key>version</version_key>"),
        prerequisite("MSI", "<version_path>" + quedrin + "</version_path><required_version>9.0</required_version>"),
        prerequisite("REG", "<version_path>" + quedrin +
                                "</version_path><version_key>version</version_key>"
                                "<required_version>5.2</required_version><version_compare_flag>eq"
                                "</version_compare_flag>"),
    };
    struct Result {
        bool kept = false;
        std::string installedVersion;
        std::string versionPath;
    };
    // Product i carries id i, so Find(to_string(i)) ties each node back to its row.
    const auto product = [&](size_t i) {
        return "<product id=\"" + std::to_string(i) + "\" name=\"P\">" + children[i] + "</product>";
    };
    // The first pass reads each product alone and records whether it is kept and its two fields.
    std::vector<Result> alone(children.size());
    size_t keptAlone = 0;
    for (size_t i = 0; i < children.size(); ++i) {
        const ParseOutcome outcome = Parse(WriteCatalogue(product(i)));
        ASSERT_TRUE(outcome.loaded);
        if (!outcome.nodes.empty()) {
            alone[i] = {true, std::string(outcome.nodes[0].m_installedVersion.utf8_str()),
                        std::string(outcome.nodes[0].m_versionPath.utf8_str())};
            ++keptAlone;
        }
    }
    // The list holds both outcomes, so that it shows something.
    ASSERT_GT(keptAlone, 2u);
    ASSERT_LT(keptAlone, children.size());
    // Both orders are read, so a value left over from a product shows up on the neighbour on
    // either side.
    for (const bool reversed : {false, true}) {
        SCOPED_TRACE(reversed ? "reversed" : "in order");
        std::string all;
        for (size_t n = 0; n < children.size(); ++n)
            all += product(reversed ? children.size() - 1 - n : n);
        const ParseOutcome outcome = Parse(WriteCatalogue(all));
        ASSERT_TRUE(outcome.loaded);
        // The shared reading keeps as many products as the alone readings did; the loop below
        // matches each one.
        EXPECT_EQ(outcome.nodes.size(), keptAlone);
        for (size_t i = 0; i < children.size(); ++i) {
            SCOPED_TRACE(children[i]);
            const ProductMasterNode* node = Find(outcome.nodes, std::to_string(i).c_str());
            // Presence is asserted before node is dereferenced.
            ASSERT_EQ(node != nullptr, alone[i].kept);
            if (node) {
                EXPECT_EQ(std::string(node->m_installedVersion.utf8_str()), alone[i].installedVersion);
                EXPECT_EQ(std::string(node->m_versionPath.utf8_str()), alone[i].versionPath);
            }
        }
    }
}

TEST(CatalogueRules, FieldsOfTheNode)
{
    // A patch with type EXTENSION and an empty name. Product 8 writes False in capitals and a
    // differential value of yes. Product 9 is self-closing.
    const ParseOutcome outcome = Parse(
        WriteCatalogue("<patch id=\"7\" name=\"\" type=\"EXTENSION\">"
                       "<uiVisible>false</uiVisible><icon_path>http://host/icons/a.png</icon_path>"
                       "<icon_sha256> 0a1B </icon_sha256>"
                       "<dependentProduct> QEJ </dependentProduct><parent_product> OQV </parent_product>"
                       "<differential_patch>True</differential_patch><unknown_child>x</unknown_child></patch>"
                       "<product id=\"8\" "
                       "name=\"n\"><uiVisible>False</uiVisible><differential_patch>yes</differential_patch></product>"
                       "<product id=\"9\" name=\"n\"/>"));
    ASSERT_EQ(outcome.nodes.size(), 3u);
    const ProductMasterNode& patch = outcome.nodes[0];
    // A patch element sets m_isPatch, and the EXTENSION type sets m_extension to 1.
    EXPECT_TRUE(patch.m_isPatch);
    EXPECT_EQ(patch.m_extension, 1);
    EXPECT_FALSE(patch.m_uiVisible);
    EXPECT_EQ(patch.m_iconPath, wxS("http://host/icons/a.png"));
    EXPECT_EQ(patch.m_iconSha256, wxS("0a1B"));         // trimmed; compared without regard to case
    EXPECT_EQ(patch.m_dependentProduct, wxS(" QEJ "));  // used as it stands
    EXPECT_EQ(patch.m_parentProduct, wxS("OQV"));
    EXPECT_TRUE(patch.m_differentialPatch);
    EXPECT_TRUE(outcome.nodes[1].m_uiVisible);  // only "false" exactly hides
    // Only a true value, read without regard to case, sets the differential flag; yes does not.
    EXPECT_FALSE(outcome.nodes[1].m_differentialPatch);
    // An element without children keeps the defaults.
    const ProductMasterNode& plain = outcome.nodes[2];
    EXPECT_TRUE(plain.m_uiVisible);
    EXPECT_FALSE(plain.m_isPatch);
    EXPECT_EQ(plain.m_extension, 0);
    EXPECT_TRUE(plain.m_iconPath.empty() && plain.m_installedVersion.empty() && plain.m_parentProduct.empty());
    EXPECT_TRUE(plain.m_iconSha256.empty());
}

// Many products, some dropped: the nodes kept are those of the products that pass, each
// with its own fields, in document order, also where a drop falls at either side of the
// point where the reader starts a new block of nodes.
TEST(CatalogueRules, ManyProductsKeepTheirOwnFieldsInOrder)
{
    // One run: how many products, and which of them are dropped.
    struct Run {
        int products;
        int dropEvery;  // every product whose number divides by this is dropped; 0: none
    };
    // The runs work out as follows. 127 dropping every 2 drops the 64 even ids and keeps 63. 128
    // keeps all. 129 dropping every 128 drops ids 0 and 128 and keeps 127. 300 dropping every 3
    // drops 100. 513 dropping every 127 drops 0, 127, 254, 381 and 508 and keeps 508. 260 dropping
    // every 1 drops all, so the expected list is empty.
    const Run runs[] = {{127, 2}, {128, 0}, {129, 128}, {300, 3}, {513, 127}, {260, 1}};
    for (const Run& run : runs) {
        SCOPED_TRACE(testing::Message() << run.products << " products, dropping every " << run.dropEvery);
        std::string children;
        std::vector<std::string> expected;
        for (int i = 0; i < run.products; ++i) {
            const std::string n = std::to_string(i);
            // A dropped product says server, which a client reading drops.
            const bool dropped = run.dropEvery > 0 && i % run.dropEvery == 0;
            children += "<product id=\"" + n + "\" name=\"P" + n + "\"><icon_path>http://host/i" + n +
                        ".png</icon_path><system_type>" + (dropped ? "server" : "client") +
                        "</system_type><installed_version type=\"REG\"><version_path>JIV\\Package\\P" + n +
                        "</version_path><version_key>version</version_key></installed_version></product>\n";
            if (!dropped)
                expected.push_back(n);
        }
        const ParseOutcome outcome = Parse(WriteCatalogue(children));
        ASSERT_TRUE(outcome.loaded);
        ASSERT_EQ(Ids(outcome.nodes), expected);
        for (const ProductMasterNode& node : outcome.nodes) {
            // Each icon and path is built from the node's own id, so a field that carried over
            // from a neighbour shows as a mismatch.
            EXPECT_EQ(node.m_iconPath, wxS("http://host/i") + node.m_id + wxS(".png"));
            EXPECT_EQ(node.m_versionPath, wxS("JIV\\Package\\P") + node.m_id);
        }
    }
}

// The texts are widened one after another into the same room, which grows for a longer
// one and is not cleared for a shorter one: each field keeps its own text whole.
TEST(CatalogueRules, TextsOfEveryLengthReadWholeOneAfterAnother)
{
    // One row: the length of the variable part, and whether that part is written in two-byte
    // characters.
    struct Row {
        size_t length;  // characters of the texts' variable part
        bool nonAscii;  // that part is written in two-byte characters
    };
    // The lengths alternate: 70 after 1, 3 after 70, 1000 after 63, then 0. A shorter text always
    // meets a room left by a longer one, and a longer text meets a room that must grow.
    const Row rows[] = {{1, false},   {70, false}, {3, false},   {64, false}, {65, true},   {2, true},
                        {300, false}, {63, true},  {1000, true}, {0, false},  {129, false}, {5, true}};
    std::string children;
    std::vector<std::string> ids;
    std::vector<wxString> hosts, paths;
    int n = 0;
    for (const Row& row : rows) {
        std::string part;
        for (size_t i = 0; i < row.length; ++i)
            part += row.nonAscii ? "\xC3\xA9" : std::string(1, static_cast<char>('a' + i % 26));
        const std::string id = std::to_string(n++);
        children += "<product id=\"" + id + "\" name=\"P\"><icon_path>http://h" + part + "/i" + id +
                    ".png</icon_path><installed_version type=\"REG\"><version_path>JIV\\Package\\" + part + id +
                    "</version_path><version_key>version</version_key></installed_version></product>\n";
        ids.push_back(id);
        // The expected texts are built from the same bytes through FromUTF8, so they match only
        // when the whole text was read.
        hosts.push_back(wxString::FromUTF8("http://h" + part + "/i" + id + ".png"));
        paths.push_back(wxString::FromUTF8("JIV\\Package\\" + part + id));
    }
    const ParseOutcome outcome = Parse(WriteCatalogue(children));
    ASSERT_TRUE(outcome.loaded);
    ASSERT_EQ(Ids(outcome.nodes), ids);
    for (size_t i = 0; i < outcome.nodes.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "product " << i << ", " << rows[i].length << " characters");
        EXPECT_EQ(outcome.nodes[i].m_iconPath, hosts[i]);
        EXPECT_EQ(outcome.nodes[i].m_versionPath, paths[i]);
    }
}

TEST(CatalogueRules, IconFileNamesMustBePlainNames)
{
    // Each address and the icon path the node keeps; empty means the icon is dropped.
    const struct {
        const char* address;
        const char* kept;
    } table[] = {
        {"http://host/icons/a.png", "http://host/icons/a.png"},
        {"icon.png", "icon.png"},
        {"http://host/icons/..\\..\\evil.png", ""},
        {"http://host/icons/C:evil.png", ""},
        {"http://host/icons/", ""},
        {"http://host/icons/..", ""},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.address);
        // An icon path is kept only when its last name is a plain one. The rows drop backslashed
        // parent steps, a drive colon, an empty last name and "..".
        const ParseOutcome outcome = Parse(WriteCatalogue(std::string("<product id=\"1\" name=\"P\"><icon_path>") +
                                                          row.address + "</icon_path></product>"));
        ASSERT_EQ(outcome.nodes.size(), 1u);  // the product stays; only its icon goes
        EXPECT_EQ(outcome.nodes[0].m_iconPath, wxString::FromUTF8(row.kept));
    }
}

TEST(CatalogueRules, ElementKindsAndDocumentOrder)
{
    // merrowan starts true, so a config of " 0 " clearing it shows the flag is set from the
    // trimmed text.
    bool merrowan = true;
    bool loaded = false;
    // A bundle is ignored. A product without an id or without a name is skipped and logged.
    // _product and patch are read, Product in capitals is ignored, and the repeated id 1 gives a
    // second node.
    const auto nodes = ParseProductMasterAndGetPIDs(
        WriteCatalogue("<bundle id=\"0\" name=\"ignored\"/>"
                       "<product id=\"1\" name=\"a\"/>"
                       "<product name=\"no id\"/>"
                       "<product id=\"2\"/>"
                       "<_product id=\"3\" name=\"c\"/>"
                       "<patch id=\"4\" name=\"d\"><parent_product>QEJ</parent_product></patch>"
                       "<Product id=\"5\" name=\"e\"/>"
                       "<product id=\"1\" name=\"again\"/>"
                       "<config><merrowan> 0 </merrowan></config>"),
        wxString(), false, merrowan, loaded);
    EXPECT_TRUE(loaded);
    EXPECT_FALSE(merrowan);
    EXPECT_EQ(Ids(nodes), (std::vector<std::string>{"1", "3", "4", "1"}));
    // The third node is the patch, id 4.
    EXPECT_TRUE(nodes[2].m_isPatch);
    EXPECT_NE(LogText().find("Skipping <product> without id or name"), std::string::npos);
}

TEST(CatalogueRules, MerrowanFlag)
{
    // Each row: the config written, the flag before the parse, and the flag after it.
    const struct {
        const char* config;
        bool before;
        bool after;
    } table[] = {
        {"<config><merrowan>1</merrowan></config>", false, true},
        {"<config><merrowan> 1 </merrowan></config>", false, true},
        {"<config><merrowan>yes</merrowan></config>", true, false},
        {"<config><merrowan>1</merrowan><merrowan>0</merrowan></config>", true, false},
        {"<config/>", true, true},  // untouched without a merrowan element
        {"", false, false},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.config);
        bool merrowan = row.before;
        bool loaded = false;
        ParseProductMasterAndGetPIDs(WriteCatalogue(row.config), wxString(), false, merrowan, loaded);
        // Even an empty catalogue counts as loaded.
        EXPECT_TRUE(loaded);
        EXPECT_EQ(merrowan, row.after);
    }
}

// Attributes and texts are read where the document holds them, without copies; what they
// yield is pinned here for the awkward spellings: attribute names and values in other
// cases, blanks and non-breaking spaces around texts, texts split by comments or CDATA.
TEST(CatalogueRules, AttributesAndTextsReadInPlace)
{
    // Imposition at 4.0, so installed rows with a latest of 4.0 leave show_if_installed to decide.
    SetRegText(kImpositionKey, wxS("version"), wxS("4.0"));
    // The UTF-8 bytes of a non-breaking space. The trimming these rows pin leaves it in place.
    const std::string nbsp = "\xC2\xA0";
    struct Row {
        std::string product;  // one product element
        bool kept;
        int extension;
        bool uiVisible;
        bool differentialPatch;
        const char* parentProduct;
        const char* versionPath;
        const char* installedVersion;
    };
    // Builds an installed_version element whose latest is 4.0, so the show text decides for an
    // installed package.
    const auto installed = [](const std::string& path, const std::string& show) {
        return "<installed_version type=\"REG\"><version_path>" + path +
               "</version_path><version_key>version</version_key><latest_version>4.0</latest_version>"
               "<show_if_installed>" +
               show + "</show_if_installed></installed_version>";
    };
    // The type value is compared without regard to case but not trimmed, and attribute names must
    // match exactly. A missing id or name skips the product, but empty values keep it. uiVisible
    // and notify texts are used untrimmed. differential_patch, parent_product, the show text and
    // the package list are trimmed of blanks, tabs and line breaks, but not of a non-breaking
    // space. Comments and CDATA join the pieces of a text.
    const std::vector<Row> table = {
        {"<product id=\"1\" name=\"P\" type=\"Extension\"/>", true, 1, true, false, "", "", ""},
        {"<product id=\"1\" name=\"P\" type=\"extension\"/>", true, 1, true, false, "", "", ""},
        {"<product id=\"1\" name=\"P\" type=\"EXTENSION\"/>", true, 1, true, false, "", "", ""},
        {"<product id=\"1\" name=\"P\" type=\" Extension\"/>", true, 0, true, false, "", "", ""},
        {"<product id=\"1\" name=\"P\" type=\"Extensions\"/>", true, 0, true, false, "", "", ""},
        {"<product id=\"1\" name=\"P\" type=\"\"/>", true, 0, true, false, "", "", ""},
        {"<product id=\"1\" name=\"P\" Type=\"Extension\"/>", true, 0, true, false, "", "", ""},
        {"<product ID=\"1\" name=\"P\"/>", false, 0, true, false, "", "", ""},
        {"<product id=\"1\" Name=\"P\"/>", false, 0, true, false, "", "", ""},
        {"<product id=\"\" name=\"\"/>", true, 0, true, false, "", "", ""},
        {"<product id=\"1\" name=\"P\"><uiVisible> false</uiVisible></product>", true, 0, true, false, "", "", ""},
        {"<product id=\"1\" name=\"P\"><uiVisible><![CDATA[false]]></uiVisible></product>", true, 0, false, false, "",
         "", ""},
        {"<product id=\"1\" name=\"P\"><uiVisible>fal<!-- x -->se</uiVisible></product>", true, 0, false, false, "", "",
         ""},
        {"<product id=\"1\" name=\"P\"><notify> 1</notify></product>", true, 0, true, false, "", "", ""},
        {"<product id=\"1\" name=\"P\"><notify>1<!-- x --></notify></product>", false, 0, true, false, "", "", ""},
        {"<patch id=\"1\" name=\"P\"><differential_patch>\t TRUE \n</differential_patch></patch>", true, 0, true, true,
         "", "", ""},
        {"<patch id=\"1\" name=\"P\"><differential_patch>tr<![CDATA[ue]]></differential_patch></patch>", true, 0, true,
         true, "", "", ""},
        {"<patch id=\"1\" name=\"P\"><differential_patch>true" + nbsp + "</differential_patch></patch>", true, 0, true,
         false, "", "", ""},
        {"<patch id=\"1\" name=\"P\"><differential_patch>truee</differential_patch></patch>", true, 0, true, false, "",
         "", ""},
        {"<patch id=\"1\" name=\"P\"><parent_product>\n  QEJ\t</parent_product></patch>", true, 0, true, false, "QEJ",
         "", ""},
        {"<patch id=\"1\" name=\"P\"><parent_product>" + nbsp + "QEJ</parent_product></patch>", true, 0, true, false,
         "\xC2\xA0QEJ", "", ""},
        {"<patch id=\"1\" name=\"P\"><parent_product>Q<!-- x -->EJ </parent_product></patch>", true, 0, true, false,
         "QEJ", "", ""},
        {"<product id=\"1\" name=\"P\">" + installed(" JIV\\Package\\ZarnuImpositionStudio\n", "true") + "</product>",
         true, 0, true, false, "", "JIV\\Package\\ZarnuImpositionStudio", "4.0"},
        {"<product id=\"1\" name=\"P\">" + installed("JIV\\Package\\ZarnuImpositionStudio", "\tfalse ") + "</product>",
         false, 0, true, false, "", "", ""},
        {"<product id=\"1\" name=\"P\">" + installed("JIV\\Package\\ZarnuImpositionStudio", "FALSE") + "</product>",
         true, 0, true, false, "", "JIV\\Package\\ZarnuImpositionStudio", "4.0"},
        {"<product id=\"1\" name=\"P\">" + installed("JIV\\Package\\ZarnuImpositionStudio", "false" + nbsp) +
             "</product>",
         true, 0, true, false, "", "JIV\\Package\\ZarnuImpositionStudio", "4.0"},
        {"<product id=\"1\" name=\"P\">" + installed("JIV\\Package\\Missing", "false") + "</product>", true, 0, true,
         false, "", "JIV\\Package\\Missing", ""},
        {"<product id=\"1\" name=\"P\">" + installed("JIV\\Package\\Missing", "true") +
             installed("JIV\\Package\\ZarnuImpositionStudio", "true") + "</product>",
         true, 0, true, false, "", "JIV\\Package\\ZarnuImpositionStudio", "4.0"},
        {"<product id=\"1\" name=\"P\">" + installed("JIV\\Package\\ZarnuImpositionStudio", "true") +
             installed("JIV\\Package\\Missing", "true") + "</product>",
         true, 0, true, false, "", "JIV\\Package\\Missing", ""},  // the last element's reading counts
        {"<product id=\"1\" name=\"P\"><package_type>\n classic \n</package_type></product>", true, 0, true, false, "",
         "", ""},
        {"<product id=\"1\" name=\"P\"><package_type>Classic</package_type></product>", false, 0, true, false, "", "",
         ""},
        {"<product id=\"1\" name=\"P\"><package_type>pro:classic" + nbsp + "</package_type></product>", true, 0, true,
         false, "", "", ""},
        {"<product id=\"1\" name=\"P\"><os type=\"Win\"/></product>", false, 0, true, false, "", "", ""},
        {"<product id=\"1\" name=\"P\"><os type=\"xwinx\"/></product>", true, 0, true, false, "", "", ""},
        {"<product id=\"1\" name=\"P\"><os TYPE=\"win\"/></product>", false, 0, true, false, "", "", ""},
        {"<product id=\"1\" name=\"P\"><os type=\"win\"><os_exception><Excluded_versions>10.0</Excluded_versions>"
         "</os_exception></os></product>",
         true, 0, true, false, "", "", ""},
        {"<product id=\"1\" name=\"P\"><prerequisites><version type=\"REG\"><version_path> "
         "JIV\\Package\\ZarnuImpositionStudio </version_path><version_key>version</version_key>"
         "<required_version>\t4.0\n</required_version><version_compare_flag> eq </version_compare_flag>"
         "</version></prerequisites></product>",
         true, 0, true, false, "", "", ""},
        {"<product id=\"1\" name=\"P\"><prerequisites><Version type=\"REG\"><version_path>JIV\\Package\\Missing"
         "</version_path></Version></prerequisites></product>",
         true, 0, true, false, "", "", ""},
        {"<product id=\"1\" name=\"P\"><prerequisites><version Type=\"REG\"><version_path>JIV\\Package\\Missing"
         "</version_path></version></prerequisites></product>",
         true, 0, true, false, "", "", ""},
        {"<product id=\"1\" name=\"P\"><prerequisites><version type=\"REG\"><version_path>JIV\\Package\\Missing"
         "</version_path></version></prerequisites></product>",
         false, 0, true, false, "", "", ""},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.product);
        ParseOutcome outcome;
        // A failed ASSERT inside the helper stops this test here, before a missing node is read.
        ASSERT_NO_FATAL_FAILURE(ParseOneProduct(row.product, row.kept, outcome));
        // A dropped product has no fields to check.
        if (!row.kept)
            continue;
        const ProductMasterNode& node = outcome.nodes[0];
        EXPECT_EQ(node.m_extension, row.extension);
        EXPECT_EQ(node.m_uiVisible, row.uiVisible);
        EXPECT_EQ(node.m_differentialPatch, row.differentialPatch);
        EXPECT_EQ(node.m_parentProduct, wxString::FromUTF8(row.parentProduct));
        EXPECT_EQ(node.m_versionPath, wxString::FromUTF8(row.versionPath));
        EXPECT_EQ(node.m_installedVersion, wxString::FromUTF8(row.installedVersion));
    }

    // The merrowan text is trimmed of tabs and line breaks, and CDATA is read. A trailing
    // non-breaking space, a leading zero or a capitalized element name does not set the flag.
    const struct {
        std::string config;
        bool merrowan;
    } flags[] = {
        {"<config><merrowan>\t1\n</merrowan></config>", true},
        {"<config><merrowan><![CDATA[1]]></merrowan></config>", true},
        {"<config><merrowan>1" + nbsp + "</merrowan></config>", false},
        {"<config><merrowan>01</merrowan></config>", false},
        {"<config><Merrowan>1</Merrowan></config>", false},
    };
    for (const auto& row : flags) {
        SCOPED_TRACE(row.config);
        bool merrowan = false;
        bool loaded = false;
        ParseProductMasterAndGetPIDs(WriteCatalogue(row.config), wxString(), false, merrowan, loaded);
        EXPECT_TRUE(loaded);
        EXPECT_EQ(merrowan, row.merrowan);
    }
}

// ---- broken and hostile catalogues --------------------------------------------------------

namespace {

// One refused catalogue: a name for the trace, its bytes, and the one log line it must add.
struct HostileCatalogue {
    const char* what;
    std::string bytes;
    const char* logLine;
    uint64_t sparseSize = 0;  // made this large by a hole at the end
};

// Broken and hostile catalogues with the one log line each gives.
std::vector<HostileCatalogue> HostileCatalogues()
{
    const std::string product = "<product id=\"1\" name=\"a\"/>";
    // 100 KiB, over the 64 KiB value limit.
    const std::string bigValue(100 * 1024, 'x');
    // 200000 opened and never closed elements after one product, far past the 256-level limit.
    std::string deep = "<products>" + product;
    for (int i = 0; i < 200000; ++i)
        deep += "<a>";
    // Three levels of entity declarations, each ten times the last. The file is refused for
    // holding the declarations, as its log line says, not for what they would expand to.
    std::string laughs =
        "<?xml version=\"1.0\"?><!DOCTYPE products [<!ENTITY a \"aaaaaaaaaa\">"
        "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]>"
        "<products>" +
        product + "<product id=\"&c;\" name=\"x\"/></products>";
    // One more empty element than the limit allows, plus the root.
    std::string many = "<products>";
    for (size_t i = 0; i <= CatalogueLimits().maxElements; ++i)
        many += "<a/>";
    many += "</products>";
    // Larger than the limit by a hole at its end: its size refuses it before a byte is read.
    const std::string large = "<products>" + product + "<!--";
    // A NUL after each ASCII byte: little-endian UTF-16 with neither a mark nor a declaration.
    std::string utf16;
    for (char c : std::string("<products>" + product + "</products>")) {
        utf16 += c;
        utf16 += '\0';
    }
    // The junk row gives an explicit length of 16 because its literal holds NUL bytes, where the
    // char-pointer constructor would stop. The parse errors share one generic line, while the
    // limit refusals each name their own limit.
    return {
        {"empty file", "", "Error parsing xml:: Error during Load()!"},
        {"not XML", "This is not a catalogue.\n", "Error parsing xml:: Error during Load()!"},
        {"truncated", "<products>" + product + "<product id=\"2\" name=\"b\"><system_type>cli",
         "Error parsing xml:: Error during Load()!"},
        {"unclosed root", "<products>" + product, "Error parsing xml:: Error during Load()!"},
        {"two roots", "<products>" + product + "</products><products/>", "Error parsing xml:: Error during Load()!"},
        {"bad attribute", "<products><product id=1 name=\"a\"/></products>",
         "Error parsing xml:: Error during Load()!"},
        {"wrong root", "<catalogue>" + product + "</catalogue>", "Error parsing xml:: <products> tag not found!"},
        {"root in another case", "<Products>" + product + "</Products>",
         "Error parsing xml:: <products> tag not found!"},
        {"huge attribute value", "<products><product id=\"" + bigValue + "\" name=\"a\"/></products>",
         "catalogue refused by its value limit: a text or attribute value is longer than 64 KiB"},
        {"huge text",
         "<products><product id=\"1\" name=\"a\"><icon_path>" + bigValue + "</icon_path></product></products>",
         "catalogue refused by its value limit: a text or attribute value is longer than 64 KiB"},
        {"deep nesting, unclosed", deep,
         "catalogue refused by its nesting limit: elements are nested deeper than 256 levels"},
        {"too many elements", many, "catalogue refused by its element limit: the file has more than 2700000 elements"},
        {"file too large", large, "catalogue refused by its size limit: the file is larger than 160 MiB",
         CatalogueLimits().maxFileBytes + 1},
        {"entity expansion", laughs,
         "catalogue refused by its declaration ban: the file holds a document type or entity declaration"},
        {"UTF-16 without declaration", utf16, "catalogue refused by its text check: the file holds bytes"},
        {"binary junk", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16),
         "catalogue refused by its text check: the file holds bytes"},
    };
}

// Each catalogue is refused with its log line; none gives a product or the manager's entry.
void ExpectRefused(const std::vector<HostileCatalogue>& table)
{
    // Every row writes the same path, so each one replaces the file of the last.
    for (const auto& row : table) {
        SCOPED_TRACE(row.what);
        const wxString path = Root() + "/broken/ProductMaster.xml";
        ASSERT_TRUE(WriteTextFile(path, row.bytes));
        if (row.sparseSize > 0) {
            // truncate extends the file with a hole of zero bytes to sparseSize, so the size check
            // is reached without writing 160 MiB.
            ASSERT_EQ(::truncate(path.utf8_str(), static_cast<off_t>(row.sparseSize)), 0);
        }
        // Counting before and after makes the check independent of earlier lines in the log:
        // exactly one new line per catalogue.
        const size_t before = Count(LogText(), row.logLine);
        bool merrowan = false;
        // loaded starts true, so the check shows the parse clears it.
        bool loaded = true;
        const auto nodes = ParseProductMasterAndGetPIDs(path, wxString(), true, merrowan, loaded);
        EXPECT_TRUE(nodes.empty());
        EXPECT_FALSE(loaded);
        EXPECT_EQ(Count(LogText(), row.logLine), before + 1);
        StringMap values;
        // The self-update reading refuses the same file and leaves the fresh map empty.
        EXPECT_FALSE(ParseProductMasterForSelfUpdate(path, values));
        EXPECT_TRUE(values.empty());
    }
}

}  // namespace

TEST(CatalogueBroken, FailedParseWithOneLogLineAndNoProducts)
{
    ExpectRefused(HostileCatalogues());
}

// UTF-16 big-endian with its byte-order mark: the same checks as any other catalogue
// (the conversion comes first, the limits after it), and a good one reads as its UTF-8 form.
TEST(CatalogueBroken, ACatalogueInUtf16BigEndianGoesThroughTheSameChecks)
{
    // Converts a UTF-8 row to big-endian UTF-16 and prepends its mark.
    const auto bigEndian = [](const std::string& utf8) {
        const wxString text = wxString::FromUTF8(utf8);  // the buffer below lives as long as the text
        const wxScopedCharBuffer utf16 = text.mb_str(wxMBConvUTF16BE());
        return "\xFE\xFF" + std::string(utf16.data(), utf16.length());
    };
    std::vector<HostileCatalogue> table;
    // The row is copied, so rewriting its bytes leaves the shared table alone.
    for (HostileCatalogue row : HostileCatalogues()) {
        const std::string what = row.what;
        // Bytes that are no text, and the empty file, have no UTF-16 form of their own.
        if (what == "UTF-16 without declaration" || what == "binary junk" || what == "empty file")
            continue;
        // The doubled bytes do not change the element count or the nesting. The sparse row is
        // converted and then truncated to the limit plus one, so it is still over the size limit.
        row.bytes = bigEndian(row.bytes);
        table.push_back(row);
    }
    ExpectRefused(table);

    const wxString path = Root() + "/utf16be/ProductMaster.xml";
    // A good big-endian catalogue must read like the UTF-8 demo, products and manager entry alike.
    ASSERT_TRUE(WriteTextFile(path, DemoCatalogueInUtf16(true)));
    StringMap selfUpdate;
    ASSERT_TRUE(ParseProductMasterForSelfUpdate(path, selfUpdate));
    ExpectTheDemosReading(Parse(path, wxString(), true), selfUpdate);
}

TEST(CatalogueBroken, MissingFile)
{
    bool merrowan = false;
    bool loaded = true;
    // A missing file gives no nodes, clears loaded and logs its own line once.
    const auto nodes =
        ParseProductMasterAndGetPIDs(Root() + "/nowhere/ProductMaster.xml", wxString(), false, merrowan, loaded);
    EXPECT_TRUE(nodes.empty());
    EXPECT_FALSE(loaded);
    EXPECT_EQ(Count(LogText(), "Error parsing xml:: ProductMaster.xml not found!"), 1u);
    StringMap values;
    // The self-update reading fails on the missing file too.
    EXPECT_FALSE(ParseProductMasterForSelfUpdate(Root() + "/nowhere/ProductMaster.xml", values));
}

TEST(CatalogueBroken, WellFormedDeepNestingInsideTheLimitStillParses)
{
    // 100 nested elements inside a product inside the root: 102 levels, within the 256-level
    // limit.
    std::string nested;
    for (int i = 0; i < 100; ++i)
        nested += "<extra>";
    for (int i = 0; i < 100; ++i)
        nested += "</extra>";
    const ParseOutcome outcome = Parse(WriteCatalogue("<product id=\"1\" name=\"a\">" + nested + "</product>"));
    EXPECT_TRUE(outcome.loaded);
    EXPECT_EQ(Ids(outcome.nodes), std::vector<std::string>{"1"});
}

// ---- the manager's own entry ----------------------------------------------------------------

TEST(CatalogueSelfUpdate, OnlyTheExactEntryIsRead)
{
    // The _product with the manager's name is ignored. In product 2, the os of type windows is
    // skipped, the first win os is read, and the third os is not. Product 3 is not read either.
    const wxString path = WriteCatalogue(
        "<_product id=\"1\" name=\"Zarnu Software Manager\"><os type=\"win\"><version>1.0</version></os></_product>"
        "<product id=\"2\" name=\"Zarnu Software Manager\"><os type=\"windows\"><version>2.0</version></os>"
        "<os type=\"win\"><version> 3.0 </version><os_exception><excluded_versions>6.1</excluded_versions>"
        "<processor_type>x86</processor_type></os_exception><url>u</url></os>"
        "<os type=\"win\"><version>4.0</version></os></product>"
        "<product id=\"3\" name=\"Zarnu Software Manager\"><os type=\"win\"><version>5.0</version></os></product>");
    StringMap values;
    ASSERT_TRUE(ParseProductMasterForSelfUpdate(path, values));
    // The version is trimmed to 3.0, and the os_exception values are taken alongside the url.
    // Neither 4.0 nor 5.0 replaces it.
    const StringMap expected = {{wxS("version"), wxS("3.0")},
                                {wxS("excluded_versions"), wxS("6.1")},
                                {wxS("processor_type"), wxS("x86")},
                                {wxS("url"), wxS("u")}};
    EXPECT_EQ(values, expected);

    // The ordinary parse accepts os type "windows" for every product.
    EXPECT_TRUE(Passes("<os type=\"windows\"/>"));

    StringMap none;
    // A trailing blank in the name means no entry: the call returns false and the map stays empty.
    EXPECT_FALSE(ParseProductMasterForSelfUpdate(
        WriteCatalogue("<product id=\"1\" name=\"Zarnu Software Manager \"><os type=\"win\"/></product>"), none));
    EXPECT_TRUE(none.empty());
}

// Every field of each node, one line per node.
std::string Describe(const std::vector<ProductMasterNode>& nodes)
{
    // Every field on one line, with bools and the extension as %d, so a mismatch shows as a
    // differing line in the diff.
    std::string text;
    for (const auto& node : nodes)
        text += std::string(wxString::Format("%s|%s|%s|%d|%d|%d|%s|%s|%s|%d\n", node.m_id, node.m_installedVersion,
                                             node.m_iconPath, node.m_uiVisible, node.m_isPatch,
                                             node.m_differentialPatch, node.m_parentProduct, node.m_versionPath,
                                             node.m_dependentProduct, node.m_extension)
                                .utf8_str());
    return text;
}

// The update check reads the products and the manager's entry in one pass: it gives what
// the two passes give, also where both readers want the text of the same elements and
// where the file does not read whole.
TEST(CatalogueSelfUpdate, OnePassGivesWhatEachPassGives)
{
    // The manager entry has notify 1, so it becomes a node only with showAll. Its version is
    // padded.
    const std::string manager =
        "<product id=\"7\" name=\"Zarnu Software Manager\"><notify>1</notify><os type=\"win\">"
        "<version> 9.1 </version><os_version>10.0</os_version><os_exception><url>u</url></os_exception>"
        "<processor_type>x64</processor_type></os></product>";
    // Other content that both readers touch: the merrowan flag, a padded dependent product, and a
    // product with its own win os and version.
    const std::string others = "<config><merrowan>1</merrowan></config>"
                               "<product id=\"1\" name=\"a\"><dependentProduct> Q </dependentProduct></product>"
                               "<product id=\"2\" name=\"b\"><uiVisible>false</uiVisible><os type=\"win\">"
                               "<version>3</version></os></product>";
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<products>";
    const struct {
        const char* what;
        std::string bytes;  // empty: the demo catalogue
    } table[] = {
        {"the demo catalogue", ""},
        {"manager first", head + manager + others + "</products>"},
        {"manager last", head + others + manager + "</products>"},
        {"no manager entry", head + others + "</products>"},
        {"manager only", head + manager + "</products>"},
        {"breaks after the manager", head + manager + others + "<product id=\"5\" name=\"c\"><notify>0</no"},
        {"wrong root", "<catalogue>" + manager + "</catalogue>"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.what);
        // The demo row reads the shared file; every other row writes the one-pass path.
        const wxString path = row.bytes.empty() ? DemoCatalogue() : Root() + "/one-pass/ProductMaster.xml";
        if (!row.bytes.empty()) {
            ASSERT_TRUE(WriteTextFile(path, row.bytes));
        }
        // Both showAll values, since they change the nodes but not the manager entry.
        for (const bool showAll : {false, true}) {
            const ParseOutcome apart = Parse(path, wxString(), showAll);
            StringMap apartValues;
            // The return value is not used here; the maps are compared instead.
            ParseProductMasterForSelfUpdate(path, apartValues);

            ParseOutcome together;
            StringMap togetherValues;
            together.nodes = ParseProductMasterAndSelfUpdate(path, wxString(), showAll, together.merrowan,
                                                             together.loaded, togetherValues);
            EXPECT_EQ(together.loaded, apart.loaded);
            EXPECT_EQ(together.merrowan, apart.merrowan);
            EXPECT_EQ(Describe(together.nodes), Describe(apart.nodes));
            EXPECT_EQ(togetherValues, apartValues);
        }
    }

    // The entry of a file read whole is found, the nodes beside it are all there.
    StringMap values;
    bool merrowan = false, loaded = false;
    // Others first and the manager last, with showAll, so id 7 is kept despite its notify.
    const auto nodes =
        ParseProductMasterAndSelfUpdate(WriteCatalogue(others + manager), wxString(), true, merrowan, loaded, values);
    EXPECT_TRUE(loaded);
    EXPECT_TRUE(merrowan);
    EXPECT_EQ(Ids(nodes), (std::vector<std::string>{"1", "2", "7"}));
    EXPECT_EQ(values, (StringMap{{wxS("version"), wxS("9.1")},
                                 {wxS("os_version"), wxS("10.0")},
                                 {wxS("url"), wxS("u")},
                                 {wxS("processor_type"), wxS("x64")}}));

    // A missing file gives nothing and logs its line once, as the products' pass does.
    StringMap none;
    // The log is saved so only the line this call adds is counted.
    const std::string logBefore = LogText();
    EXPECT_TRUE(ParseProductMasterAndSelfUpdate(Root() + "/nowhere/ProductMaster.xml", wxString(), false, merrowan,
                                                loaded, none)
                    .empty());
    EXPECT_FALSE(loaded);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(Count(LogText().substr(logBefore.size()), "Error parsing xml:: ProductMaster.xml not found!"), 1u);
}

// ---- read as a stream ---------------------------------------------------------------------

// An element's text is its whole character content: white space that begins it is part
// of it, also before a line break or a reference (expat hands such white space over as a
// piece of its own, which the document used to drop).
TEST(CatalogueStream, TextsAreTheWholeContent)
{
    // Each row: the product, whether it is kept, and the two fields checked.
    const struct {
        const char* product;
        bool kept;
        bool uiVisible;
        const char* dependentProduct;
    } table[] = {
        {"<product id=\"1\" name=\"P\"><notify>\n1</notify></product>", true, true, ""},
        {"<product id=\"1\" name=\"P\"><notify> &#49;</notify></product>", true, true, ""},
        {"<product id=\"1\" name=\"P\"><notify>&#49;</notify></product>", false, true, ""},
        {"<product id=\"1\" name=\"P\"><notify>\n</notify></product>", true, true, ""},
        {"<product id=\"1\" name=\"P\"><uiVisible>\nfalse</uiVisible></product>", true, true, ""},
        {"<product id=\"1\" name=\"P\"><uiVisible>fal&#115;e</uiVisible></product>", true, false, ""},
        {"<product id=\"1\" name=\"P\"><dependentProduct>\n  QEJ &amp; X</dependentProduct></product>", true, true,
         "\n  QEJ & X"},
        {"<product id=\"1\" name=\"P\"><dependentProduct>\n  </dependentProduct></product>", true, true, ""},
        {"<product id=\"1\" name=\"P\"><dependentProduct><![CDATA[\n  ]]></dependentProduct></product>", true, true,
         "\n  "},
        {"<product id=\"1\" name=\"P\"><dependentProduct>Q<x>inner</x>EJ</dependentProduct></product>", true, true,
         "QEJ"},
        {"<product id=\"1\" name=\"P\"><vyx_min_version>\n</vyx_min_version></product>", true, true, ""},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.product);
        ParseOutcome outcome;
        ASSERT_NO_FATAL_FAILURE(ParseOneProduct(row.product, row.kept, outcome));
        if (!row.kept)
            continue;
        // Each kept row checks the two fields against the expected text.
        EXPECT_EQ(outcome.nodes[0].m_uiVisible, row.uiVisible);
        EXPECT_EQ(outcome.nodes[0].m_dependentProduct, wxString::FromUTF8(row.dependentProduct));
    }
}

// Products are judged while the file is read; a file that turns out broken or refused
// after them gives none of them, leaves the merrowan flag alone and writes none of their
// log lines.
TEST(CatalogueStream, NothingOfAFileThatBreaksLate)
{
    // What comes before each broken tail: merrowan 1, product 2 with a ".." icon that is logged
    // and dropped, product 3 without a name that is logged and skipped, and product 4 as the
    // manager's entry.
    const std::string products =
        "<?xml version=\"1.0\"?><products><config><merrowan>1</merrowan></config>"
        "<product id=\"1\" name=\"a\"/>"
        "<product id=\"2\" name=\"b\"><icon_path>http://x/..</icon_path></product>"
        "<product id=\"3\"/>"
        "<product id=\"4\" name=\"Zarnu Software Manager\"><os type=\"win\"><version>9.0</version></os></product>";
    // 300 unclosed elements, over the 256-level limit.
    std::string deep;
    for (int i = 0; i < 300; ++i)
        deep += "<x>";
    // The tails: one cut off mid-tag, a second root, a text of 70000 bytes over the 64 KiB limit,
    // nesting too deep, and a document type after the root.
    const struct {
        const char* what;
        std::string tail;
    } table[] = {
        {"truncated", "<product id=\"5\" name=\"c\"><notify>0</no"},
        {"a second root", "</products><products/>"},
        {"too long a text",
         "<product id=\"5\" name=\"c\"><notify>" + std::string(70000, '0') + "</notify></product></products>"},
        {"too deep", deep},
        {"a document type at the end", "</products><!DOCTYPE products>"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.what);
        const wxString path = Root() + "/late/ProductMaster.xml";
        ASSERT_TRUE(WriteTextFile(path, products + row.tail));
        const std::string logBefore = LogText();
        bool merrowan = false;
        bool loaded = true;
        const auto nodes = ParseProductMasterAndGetPIDs(path, wxString(), true, merrowan, loaded);
        EXPECT_TRUE(nodes.empty());
        EXPECT_FALSE(loaded);
        // merrowan stays false: the 1 in the config is not applied when the file fails later on.
        EXPECT_FALSE(merrowan);
        const std::string written = LogText().substr(logBefore.size());
        // Exactly one line with the parse-error prefix, and none of the icon or skip lines the
        // products would have logged.
        EXPECT_EQ(Count(written, "Error parsing xml::"), 1u) << written;
        EXPECT_EQ(Count(written, "Icon of"), 0u) << written;
        EXPECT_EQ(Count(written, "Skipping"), 0u) << written;
        StringMap values;
        EXPECT_FALSE(ParseProductMasterForSelfUpdate(path, values));
        EXPECT_TRUE(values.empty());
    }

    // The same file whole gives every product and both log lines.
    const wxString path = Root() + "/late/ProductMaster.xml";
    ASSERT_TRUE(WriteTextFile(path, products + "</products>"));
    const std::string logBefore = LogText();
    const ParseOutcome outcome = Parse(path);
    EXPECT_TRUE(outcome.loaded);
    EXPECT_TRUE(outcome.merrowan);
    // The whole file keeps 1, 2 and 4: 3 is skipped for its missing name, 2 is kept without its
    // icon, and 4 has no notify.
    EXPECT_EQ(Ids(outcome.nodes), (std::vector<std::string>{"1", "2", "4"}));
    const std::string written = LogText().substr(logBefore.size());
    EXPECT_EQ(Count(written, "Icon of 2 ignored"), 1u) << written;
    EXPECT_EQ(Count(written, "Skipping <product> without id or name"), 1u) << written;
    StringMap values;
    EXPECT_TRUE(ParseProductMasterForSelfUpdate(path, values));
    // Only the version is present, since the manager's os holds nothing else.
    EXPECT_EQ(values, (StringMap{{wxS("version"), wxS("9.0")}}));
}
