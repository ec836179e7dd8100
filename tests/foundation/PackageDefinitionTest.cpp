// The package-definition parser: "config.xml" files in the test root read into
// InstallationDetails, for both machine sides, with malformed entries, failures and the
// demo packages.
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <wx/dir.h>
#include <wx/filename.h>

#include "CaseNames.h"
#include "Logger.h"
#include "ModelTestHelpers.h"
#include "PackageDefinitionParser.h"
#include "TestPaths.h"
#include "TestRoot.h"

using zarnu::test::ReadTextFile;
using zarnu::test::Root;
using zarnu::test::SourceDir;
using zarnu::test::WriteTextFile;

namespace {

// Writes the given text as the definition at one fixed path under the test root and returns that
// path. Every test here writes to this same path, so each write replaces the previous definition.
// A failed write is reported as a test failure but the path is still returned, so the caller's
// parse then reports its own result.
wxString WriteDefinition(const std::string& xml)
{
    const wxString path = Root() + "/Downloads/PKG/1.0/config.xml";
    EXPECT_TRUE(WriteTextFile(path, xml));
    return path;
}

// A definition with one module whose body is given.
std::string ModuleWith(const std::string& body)
{
    // Wraps the body in the "modules" root and a single module named "M". The element tests parse
    // with an empty module name and still expect success, so an empty name must select this named
    // module too.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<modules><module name=\"M\">" + body + "</module></modules>\n";
}

// Puts the section inside the module's "client" element, which is the side read when the server
// flag passed to the parser is false.
std::string ClientWith(const std::string& section)
{
    return ModuleWith("<client>" + section + "</client>");
}

// A record that differs from the defaults in every field.
InstallationDetails FilledRecord()
{
    // Serves as the before-state of a record. Failure tests compare against a fresh FilledRecord
    // to show the parser wrote nothing. Success tests compare against defaults to show no stale
    // value survived.
    InstallationDetails d;
    d.m_extractFolder = wxS("OldDisk");
    d.m_systemRestart = RESTART_FORCED;
    d.m_targetPath = wxS("C:\\Old");
    d.m_installedBy = wxS("OldInstaller");
    d.m_writeVersionRegistry = true;
    d.m_preinstallCommands.push_back(wxS("old-pre.exe"));
    d.m_postinstallCommands.push_back(wxS("old-post.exe"));
    ExecutableEntry exe;
    exe.m_path = wxS("old-setup.exe");
    exe.m_parameters.push_back(wxS("-old"));
    d.m_executables.push_back(exe);
    d.m_copies.push_back(CopyEntry{wxS("OldSrc"), wxS("OldDst")});
    d.m_registryEntries.push_back(RegistryEntry{wxS("old"), wxS("1")});
    // A flag entry is set so that an installer-flag map left uncleared by a parse would show up as
    // a difference.
    d.m_installerFlags[wxS("system_restart_on_failure")] = wxS("true");
    return d;
}

// Compares every field, so each mismatch is reported separately. The size checks use ASSERT
// because the indexed loops below would otherwise read past the shorter vector. An ASSERT failing
// in this void helper ends only the helper, not the calling test.
void ExpectSame(const InstallationDetails& a, const InstallationDetails& b)
{
    EXPECT_EQ(a.m_extractFolder, b.m_extractFolder);
    EXPECT_EQ(a.m_systemRestart, b.m_systemRestart);
    EXPECT_EQ(a.m_targetPath, b.m_targetPath);
    EXPECT_EQ(a.m_installedBy, b.m_installedBy);
    EXPECT_EQ(a.m_writeVersionRegistry, b.m_writeVersionRegistry);
    EXPECT_EQ(a.m_preinstallCommands, b.m_preinstallCommands);
    EXPECT_EQ(a.m_postinstallCommands, b.m_postinstallCommands);
    ASSERT_EQ(a.m_executables.size(), b.m_executables.size());
    for (size_t i = 0; i < a.m_executables.size(); ++i) {
        EXPECT_EQ(a.m_executables[i].m_path, b.m_executables[i].m_path);
        EXPECT_EQ(a.m_executables[i].m_parameters, b.m_executables[i].m_parameters);
    }
    ASSERT_EQ(a.m_copies.size(), b.m_copies.size());
    for (size_t i = 0; i < a.m_copies.size(); ++i) {
        EXPECT_EQ(a.m_copies[i].m_source, b.m_copies[i].m_source);
        EXPECT_EQ(a.m_copies[i].m_destination, b.m_copies[i].m_destination);
    }
    ASSERT_EQ(a.m_registryEntries.size(), b.m_registryEntries.size());
    for (size_t i = 0; i < a.m_registryEntries.size(); ++i) {
        EXPECT_EQ(a.m_registryEntries[i].m_name, b.m_registryEntries[i].m_name);
        EXPECT_EQ(a.m_registryEntries[i].m_data, b.m_registryEntries[i].m_data);
    }
    EXPECT_EQ(a.m_installerFlags, b.m_installerFlags);
}

// Converts each UTF-8 literal, in order, so the expected lists compare equal to the parser's
// wxArrayString, where order matters.
wxArrayString Texts(std::initializer_list<const char*> items)
{
    wxArrayString list;
    for (const char* item : items)
        list.push_back(wxString::FromUTF8(item));
    return list;
}

// One module that uses every client element and has a server section with different values, so a
// comparison on either side shows that the other side's values never leak in. The description,
// show_progress and delete_source elements have no counterpart in the expected records, so for
// them the test checks only that the parse still succeeds.
const char kFullDefinition[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<modules>
  <module name="HotFolder">
    <description>Hot folder</description>
    <extract_folder>Disk1</extract_folder>
    <installed_by>VYX-Test</installed_by>
    <client>
      <preinstall>
        <cmd>[PERMISSION]icacls "VYX_MANAGE_PATH\x" /grant Users:F</cmd>
        <cmd>VYX_EXTRACT_FOLDER\prep.exe</cmd>
      </preinstall>
      <executables>
        <execute><path>setup.exe</path><param>-s</param><param>-f1</param></execute>
        <execute><path>tools\second.exe</path></execute>
      </executables>
      <copies>
        <copy><source>Res</source><destination>VYX_MANAGE_PATH\Res</destination><delete_source>false</delete_source></copy>
      </copies>
      <postinstall><cmd>post.exe --done</cmd></postinstall>
      <write_version_registry/>
      <target_path>VYX_MANAGE_PATH\HotFolder</target_path>
      <show_progress>true</show_progress>
      <system_restart>1</system_restart>
      <registry>
        <reg><key>launch_path</key><value>VYX_MANAGE_PATH\HotFolder\hf.exe</value></reg>
        <reg><key>uninstallstring</key><value>"VYX_MANAGE_PATH\HotFolder\un.exe" -s</value></reg>
      </registry>
      <installer_flags>
        <install_status_path>JIV\HotFolder</install_status_path>
        <install_status_key>InstallStatus</install_status_key>
      </installer_flags>
    </client>
    <server>
      <executables><execute><path>server-setup.exe</path><param>-server</param></execute></executables>
      <target_path>VYX_VOMB_PATH\HotFolder</target_path>
      <system_restart>2</system_restart>
      <registry><reg><key>side</key><value>server</value></reg></registry>
      <installer_flags><system_restart_on_failure>true</system_restart_on_failure></installer_flags>
    </server>
  </module>
</modules>
)";

// The client record combines the module-level extract_folder and installed_by with everything in
// the client section.
InstallationDetails ExpectedClient()
{
    InstallationDetails d;
    d.m_extractFolder = wxS("Disk1");
    d.m_installedBy = wxS("VYX-Test");
    d.m_preinstallCommands =
        Texts({"[PERMISSION]icacls \"VYX_MANAGE_PATH\\x\" /grant Users:F", "VYX_EXTRACT_FOLDER\\prep.exe"});
    d.m_executables = {ExecutableEntry{wxS("setup.exe"), Texts({"-s", "-f1"})},
                       ExecutableEntry{wxS("tools\\second.exe"), wxArrayString()}};
    d.m_copies = {CopyEntry{wxS("Res"), wxS("VYX_MANAGE_PATH\\Res")}};
    d.m_postinstallCommands = Texts({"post.exe --done"});
    d.m_writeVersionRegistry = true;
    d.m_targetPath = wxS("VYX_MANAGE_PATH\\HotFolder");
    // The client's system_restart text "1" maps to RESTART_REQUESTED, while the server's "2" maps
    // to RESTART_FORCED.
    d.m_systemRestart = RESTART_REQUESTED;
    d.m_registryEntries = {RegistryEntry{wxS("launch_path"), wxS("VYX_MANAGE_PATH\\HotFolder\\hf.exe")},
                           RegistryEntry{wxS("uninstallstring"), wxS("\"VYX_MANAGE_PATH\\HotFolder\\un.exe\" -s")}};
    d.m_installerFlags[wxS("install_status_path")] = wxS("JIV\\HotFolder");
    d.m_installerFlags[wxS("install_status_key")] = wxS("InstallStatus");
    return d;
}

// The server record still carries the module-level extract folder and installed-by values. It has
// no commands, copies or version-registry request, because the server section holds none.
InstallationDetails ExpectedServer()
{
    InstallationDetails d;
    d.m_extractFolder = wxS("Disk1");
    d.m_installedBy = wxS("VYX-Test");
    d.m_executables = {ExecutableEntry{wxS("server-setup.exe"), Texts({"-server"})}};
    d.m_targetPath = wxS("VYX_VOMB_PATH\\HotFolder");
    d.m_systemRestart = RESTART_FORCED;
    d.m_registryEntries = {RegistryEntry{wxS("side"), wxS("server")}};
    d.m_installerFlags[wxS("system_restart_on_failure")] = wxS("true");
    return d;
}

}  // namespace

TEST(PackageDefinition, ClientSideReadsEveryElementOfTheClientSection)
{
    const wxString path = WriteDefinition(kFullDefinition);
    InstallationDetails details;
    // The false argument selects the client section, and the empty module name is expected to
    // select the only module.
    ASSERT_TRUE(ParsePackageDefinitionFile(path, wxString(), false, details));
    ExpectSame(details, ExpectedClient());
}

TEST(PackageDefinition, ServerSideReadsOnlyTheServerSection)
{
    const wxString path = WriteDefinition(kFullDefinition);
    InstallationDetails details;
    // Passing true reads the server section instead, even though the client section comes first in
    // the file.
    ASSERT_TRUE(ParsePackageDefinitionFile(path, wxString(), true, details));
    ExpectSame(details, ExpectedServer());
}

TEST(PackageDefinition, MachineSideFollowsThePrintServerKey)
{
    // The print server's key makes this machine a print server for the whole process.
    modeltest::CreateRegKey(wxS("HKEY_LOCAL_MACHINE\\SOFTWARE\\JIV\\SERVER"));
    const wxString path = WriteDefinition(kFullDefinition);
    InstallationDetails details;
    // This entry point takes no side flag. With the key created, the test expects it to choose the
    // server section on its own.
    ASSERT_TRUE(ParseConfigFileAndGetInstallationDetails(path, wxString(), details));
    ExpectSame(details, ExpectedServer());
}

TEST(PackageDefinition, MachineWithoutPrintServerKeyIsAClient)
{
    const wxString path = WriteDefinition(kFullDefinition);
    InstallationDetails details;
    // No key is created in this test, so the same file is expected to give the client record.
    ASSERT_TRUE(ParseConfigFileAndGetInstallationDetails(path, wxString(), details));
    ExpectSame(details, ExpectedClient());
}

// A successful parse leaves nothing of what the record held before: the installer never
// runs an earlier definition's commands for a package whose own definition lacks them.
TEST(PackageDefinition, SuccessReplacesTheWholeRecord)
{
    // The definition gives only a target path, so everything else in the result must come from
    // defaults rather than from the filled record.
    const wxString path = WriteDefinition(ModuleWith("<client><target_path>C:\\New</target_path></client>"));
    InstallationDetails details = FilledRecord();
    ASSERT_TRUE(ParsePackageDefinitionFile(path, wxString(), false, details));
    // A default record with only the target path set is the whole expectation. Every list, the
    // flag map, the restart level and the module-level strings all go back to their defaults.
    InstallationDetails expected;
    expected.m_targetPath = wxS("C:\\New");
    ExpectSame(details, expected);
}

TEST(PackageDefinition, ModuleWithoutSectionForThisMachineGivesDefaults)
{
    // The module has only a server section. Reading the client side still succeeds and gives an
    // all-default record, so a missing section is not treated as a failure.
    const wxString path = WriteDefinition(ModuleWith("<server><target_path>S</target_path></server>"));
    InstallationDetails details = FilledRecord();
    ASSERT_TRUE(ParsePackageDefinitionFile(path, wxString(), false, details));
    ExpectSame(details, InstallationDetails());
}

namespace {

// One parameterised case: a name used for printing and for the generated test name, the whole
// definition text, and a check that runs on the client record parsed from it.
struct SectionCase {
    const char* name;
    std::string xml;  // the whole definition
    std::function<void(const InstallationDetails&)> check;
};

// Gives gtest the case name to print instead of a byte dump of the struct. gtest finds it by
// argument-dependent lookup because it sits in the struct's namespace.
void PrintTo(const SectionCase& c, std::ostream* os)
{
    *os << c.name;
}

class DefinitionElementTest : public ::testing::TestWithParam<SectionCase> {};

// Every case must first parse successfully on the client side with an empty module name, and only
// then does its own check run.
TEST_P(DefinitionElementTest, Reads)
{
    const wxString path = WriteDefinition(GetParam().xml);
    InstallationDetails details;
    ASSERT_TRUE(ParsePackageDefinitionFile(path, wxString(), false, details));
    GetParam().check(details);
}

// These cases pin down element handling. Restart level, registry name and data, and installer
// flags are trimmed, while installed_by and commands are kept as written. An empty installed_by
// keeps the default "VYX", while a later empty extract_folder clears an earlier one. Restart text
// "3" or "yes" is not a level. Element names compare with case.
INSTANTIATE_TEST_SUITE_P(
    Elements, DefinitionElementTest,
    ::testing::Values(
        SectionCase{"EmptyInstalledByKeepsTheDefault", ModuleWith("<installed_by></installed_by><client/>"),
                    [](const InstallationDetails& d) { EXPECT_EQ(d.m_installedBy, "VYX"); }},
        SectionCase{"InstalledByIsNotTrimmed", ModuleWith("<installed_by> Tool </installed_by><client/>"),
                    [](const InstallationDetails& d) { EXPECT_EQ(d.m_installedBy, " Tool "); }},
        SectionCase{"EmptyExtractFolderMeansNothingToExtract",
                    ModuleWith("<extract_folder>Disk1</extract_folder><extract_folder></extract_folder><client/>"),
                    [](const InstallationDetails& d) { EXPECT_EQ(d.m_extractFolder, ""); }},
        SectionCase{"RestartLevelIsTrimmed", ClientWith("<system_restart>  2  </system_restart>"),
                    [](const InstallationDetails& d) { EXPECT_EQ(d.m_systemRestart, RESTART_FORCED); }},
        SectionCase{"UnknownRestartTextKeepsTheLevel",
                    ClientWith("<system_restart>1</system_restart><system_restart>yes</system_restart>"),
                    [](const InstallationDetails& d) { EXPECT_EQ(d.m_systemRestart, RESTART_REQUESTED); }},
        SectionCase{"RestartLevelThreeIsNotALevel", ClientWith("<system_restart>3</system_restart>"),
                    [](const InstallationDetails& d) { EXPECT_EQ(d.m_systemRestart, RESTART_NONE); }},
        SectionCase{"WriteVersionRegistryByPresenceAlone",
                    ClientWith("<write_version_registry>false</write_version_registry>"),
                    [](const InstallationDetails& d) { EXPECT_TRUE(d.m_writeVersionRegistry); }},
        SectionCase{"LastPathWinsAndParametersKeepTheirOrder",
                    ClientWith("<executables><execute><param>-a</param><path>first.exe</path><param>-b</param>"
                               "<path>second.exe</path><param>-c</param></execute></executables>"),
                    [](const InstallationDetails& d) {
                        // One execute element holds two paths and three params. The later path
                        // replaces the earlier one, and every param, before or after a path, is
                        // appended in document order. The result is second.exe with -a, -b, -c.
                        ASSERT_EQ(d.m_executables.size(), 1u);
                        EXPECT_EQ(d.m_executables[0].m_path, "second.exe");
                        EXPECT_EQ(d.m_executables[0].m_parameters, Texts({"-a", "-b", "-c"}));
                    }},
        SectionCase{"ExecuteWithoutPathIsDropped",
                    ClientWith("<executables><execute><param>-s</param></execute><execute><path></path></execute>"
                               "<execute><path>ok.exe</path></execute></executables>"),
                    [](const InstallationDetails& d) {
                        // The first execute has no path and the second has an empty one. Both are
                        // dropped, leaving only ok.exe.
                        ASSERT_EQ(d.m_executables.size(), 1u);
                        EXPECT_EQ(d.m_executables[0].m_path, "ok.exe");
                    }},
        SectionCase{
            "CopyWithoutBothEndsIsDropped",
            ClientWith("<copies><copy><source>A</source></copy><copy><destination>B</destination></copy>"
                       "<copy><source>S1</source><source>S2</source><destination>D</destination></copy></copies>"),
            [](const InstallationDetails& d) {
                // A copy needs both a source and a destination, so the first two copies are
                // dropped. In the third copy the later source S2 replaces S1.
                ASSERT_EQ(d.m_copies.size(), 1u);
                EXPECT_EQ(d.m_copies[0].m_source, "S2");
                EXPECT_EQ(d.m_copies[0].m_destination, "D");
            }},
        SectionCase{"RegistryNameAndDataAreTrimmedAndHalfEntriesDropped",
                    ClientWith("<registry><reg><key>  version </key><value> 1.2 </value></reg>"
                               "<reg><key>only_key</key></reg><reg><key>  </key><value>x</value></reg></registry>"),
                    [](const InstallationDetails& d) {
                        // "  version " and " 1.2 " are trimmed. The entry with only a key is
                        // dropped, and so is the entry whose key is blank after trimming.
                        ASSERT_EQ(d.m_registryEntries.size(), 1u);
                        EXPECT_EQ(d.m_registryEntries[0].m_name, "version");
                        EXPECT_EQ(d.m_registryEntries[0].m_data, "1.2");
                    }},
        SectionCase{
            "CommandsAreNotTrimmedAndCdataCounts",
            ClientWith("<preinstall><cmd>  run.exe -x  </cmd><cmd><![CDATA[a.exe \"b & c\" <d>]]></cmd></preinstall>"),
            [](const InstallationDetails& d) {
                // The surrounding spaces of the first command are kept. The CDATA content, with
                // its quotes, ampersand and angle brackets, is taken literally as the second
                // command.
                EXPECT_EQ(d.m_preinstallCommands, Texts({"  run.exe -x  ", "a.exe \"b & c\" <d>"}));
            }},
        SectionCase{
            "ARepeatedListElementEmptiesAndRefillsTheList",
            ClientWith(
                "<postinstall><cmd>one</cmd><cmd>two</cmd></postinstall><postinstall><cmd>three</cmd></postinstall>"),
            [](const InstallationDetails& d) { EXPECT_EQ(d.m_postinstallCommands, Texts({"three"})); }},
        SectionCase{
            "InstallerFlagsAddUpAndAreTrimmed",
            ClientWith(
                "<installer_flags><a> 1 </a><b>x</b></installer_flags><installer_flags><b>y</b><c/></installer_flags>"),
            [](const InstallationDetails& d) {
                // The second installer_flags block adds to the first rather than replacing it. "b"
                // is overwritten with "y", the empty element "c" gives an empty value, and a's " 1
                // " is trimmed to "1".
                StringMap expected{{wxS("a"), wxS("1")}, {wxS("b"), wxS("y")}, {wxS("c"), wxS("")}};
                EXPECT_EQ(d.m_installerFlags, expected);
            }},
        SectionCase{
            "NamesCompareWithCase",
            ModuleWith(
                "<Client><target_path>upper</target_path></Client><client><Target_Path>x</Target_Path></client>"),
            [](const InstallationDetails& d) { EXPECT_EQ(d.m_targetPath, ""); }},
        SectionCase{"UnknownElementsAndCommentsAreIgnored",
                    ClientWith("<!-- note --><future_option>1</future_option><target_path>T<!-- c --></target_path>"),
                    [](const InstallationDetails& d) { EXPECT_EQ(d.m_targetPath, "T"); }},
        SectionCase{"TextOfOtherEncodingsIsRead",
                    std::string("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><modules><module><client>"
                                "<target_path>C:\\Programme\\Gr\xFC\xDF"
                                "e</target_path></client></module></modules>"),
                    [](const InstallationDetails& d) {
                        // The file declares ISO-8859-1. Its single-byte characters must come out
                        // as the same text that this UTF-8 literal gives.
                        EXPECT_EQ(d.m_targetPath, wxString::FromUTF8("C:\\Programme\\Grüße"));
                    }}),
    [](const auto& info) { return zarnu::test::CaseName(info.index, {info.param.name}); });

}  // namespace

TEST(PackageDefinition, RestartLevelChangesAreLogged)
{
    const wxString path =
        WriteDefinition(ClientWith("<system_restart> 2 </system_restart><system_restart>yes</system_restart>"));
    InstallationDetails details;
    ASSERT_TRUE(ParsePackageDefinitionFile(path, wxString(), false, details));
    // The log file is read whole after the parse, because the test needs the count of a message,
    // not just its presence.
    const std::string log = ReadTextFile(Logger::GetInstance().GetCurrentLogFilePath());
    const size_t first = log.find("Modify system restart flag to 2");
    ASSERT_NE(first, std::string::npos) << log;
    // Searching again from one past the first hit proves that a second, separate line exists. That
    // shows the element that changed nothing still logged the level.
    EXPECT_NE(log.find("Modify system restart flag to 2", first + 1), std::string::npos)
        << "both elements log the level";
}

TEST(PackageDefinition, ModuleIsSelectedByItsExactName)
{
    // Four modules: an unnamed one with no client section, whose target_path sits directly in the
    // module, one named "b", and two named "B".
    const wxString path = WriteDefinition(
        "<modules><module><target_path>unnamed</target_path></module>"
        "<module name=\"b\"><client><target_path>lower</target_path></client></module>"
        "<module name=\"B\"><client><target_path>upper</target_path></client></module>"
        "<module name=\"B\"><client><target_path>second upper</target_path></client></module></modules>");
    struct Case {
        const char* name;
        bool found;
        const char* target;
    } cases[] = {{"", true, ""}, {"b", true, "lower"}, {"B", true, "upper"}, {"b ", false, ""}, {"c", false, ""}};
    for (const Case& c : cases) {
        // Each case starts from a filled record, so a failed lookup must leave the old target
        // "C:\\Old" in place.
        InstallationDetails details = FilledRecord();
        EXPECT_EQ(ParsePackageDefinitionFile(path, wxString::FromUTF8(c.name), false, details), c.found) << c.name;
        EXPECT_EQ(details.m_targetPath, c.found ? wxString::FromUTF8(c.target) : wxString("C:\\Old")) << c.name;
    }
}

namespace {

struct FailureCase {
    const char* name;
    std::string content;  // "<none>": no file at all
    const char* moduleName;
};

// Builds a definition in which depth empty "a" elements open and then close inside the client
// section, before target_path. For example, depth 2 gives <a><a></a></a>. Unknown elements are
// skipped, so an accepted depth still yields target "x".
std::string Nested(size_t depth)
{
    std::string open;
    std::string close;
    for (size_t i = 0; i < depth; ++i) {
        open += "<a>";
        close += "</a>";
    }
    return "<modules><module><client>" + open + close + "<target_path>x</target_path></client></module></modules>";
}

void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << c.name;
}

class DefinitionFailureTest : public ::testing::TestWithParam<FailureCase> {};

// Every failure is reported as such and leaves the record as it was.
TEST_P(DefinitionFailureTest, FailsAndKeepsTheRecord)
{
    const wxString path =
        GetParam().content != "<none>" ? WriteDefinition(GetParam().content) : Root() + "/Downloads/PKG/1.0/config.xml";
    InstallationDetails details = FilledRecord();
    // Every case must return false, including the well-formed files whose requested module name
    // has no match.
    EXPECT_FALSE(ParsePackageDefinitionFile(path, wxString::FromUTF8(GetParam().moduleName), false, details));
    ExpectSame(details, FilledRecord());
}

// Depth 300 fails while depth 50 reads, as the moderate-nesting test shows, so a depth limit lies
// between them. The root and module element names compare with case. An unnamed module does not
// answer a requested name. A DOCTYPE fails even though the entity it declares is defined.
INSTANTIATE_TEST_SUITE_P(
    Definitions, DefinitionFailureTest,
    ::testing::Values(
        FailureCase{"MissingFile", "<none>", ""}, FailureCase{"EmptyFile", "", ""},
        FailureCase{"NotXml", "setup.exe -s", ""},
        FailureCase{"CutShort", "<modules><module><client><target_path>x</target_path>", ""},
        FailureCase{"UnknownEntity",
                    "<modules><module><client><target_path>&evil;</target_path></client></module></modules>", ""},
        FailureCase{"WrongRoot", "<products><module><client/></module></products>", ""},
        FailureCase{"RootInOtherCase", "<Modules><module><client/></module></Modules>", ""},
        FailureCase{"NoModule", "<modules><Module><client/></Module></modules>", ""},
        FailureCase{"NoMatchingName", "<modules><module name=\"A\"><client/></module></modules>", "B"},
        FailureCase{"UnnamedModuleForAName", "<modules><module><client/></module></modules>", "A"},
        FailureCase{"DocumentTypeDeclaration",
                    "<!DOCTYPE modules [<!ENTITY e \"x\">]><modules><module><client><target_path>&e;</target_path>"
                    "</client></module></modules>",
                    ""},
        FailureCase{"NestedTooDeeply", Nested(300), ""},
        FailureCase{"Utf16", std::string("\xFF\xFE<\0m\0o\0d\0u\0l\0e\0s\0/\0>\0", 22), ""},
        FailureCase{"WhiteSpaceOnly", " \r\n ", ""}),
    [](const auto& info) { return zarnu::test::CaseName(info.index, {info.param.name}); });

}  // namespace

// Deep enough to exhaust the stack of the XML library's recursive tree, were it built.
TEST(PackageDefinition, HostileNestingIsRefusedWithoutCrashing)
{
    // 300000 levels. The parse must return false and leave the record unchanged, and the test
    // process must survive the call.
    const wxString path = WriteDefinition(Nested(300000));
    InstallationDetails details = FilledRecord();
    EXPECT_FALSE(ParsePackageDefinitionFile(path, wxString(), false, details));
    ExpectSame(details, FilledRecord());
}

TEST(PackageDefinition, ModerateNestingOfUnknownElementsIsRead)
{
    InstallationDetails details;
    // The text entry point takes the definition itself rather than a path. Fifty levels of unknown
    // elements are accepted.
    ASSERT_TRUE(ParsePackageDefinitionText(Nested(50), wxString(), false, details));
    EXPECT_EQ(details.m_targetPath, "x");
}

TEST(PackageDefinition, FolderInPlaceOfTheFileFails)
{
    const wxString path = Root() + "/Downloads/PKG/1.0/config.xml";
    // A folder is made at the exact path where the file would be, so opening it as a file has to
    // fail.
    ASSERT_TRUE(wxFileName::Mkdir(path, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL));
    InstallationDetails details = FilledRecord();
    EXPECT_FALSE(ParsePackageDefinitionFile(path, wxString(), false, details));
    ExpectSame(details, FilledRecord());
}

TEST(PackageDefinition, TextOfADefinitionParsesLikeTheFile)
{
    InstallationDetails fromText;
    // The same text given directly reaches the same client record as the file route in the first
    // test.
    ASSERT_TRUE(ParsePackageDefinitionText(kFullDefinition, wxString(), false, fromText));
    ExpectSame(fromText, ExpectedClient());
    InstallationDetails untouched = FilledRecord();
    // "<modules/>" has no module element, so the parse fails and the filled record stays as it
    // was.
    EXPECT_FALSE(ParsePackageDefinitionText("<modules/>", wxString(), false, untouched));
    ExpectSame(untouched, FilledRecord());
}

// The demo packages that the run command and the installer tests install: each reads on
// both machine sides and gives an installer something to do.
TEST(PackageDefinition, DemoPackagesAreValidDefinitions)
{
    // The demo packages live in the source tree, not the test root. GetAllFiles searches that
    // folder recursively for files named config.xml.
    const wxString folder = SourceDir() + "/demo/release/pkg";
    wxArrayString files;
    wxDir::GetAllFiles(folder, &files, wxS("config.xml"));
    // Requiring at least three files keeps a wrong folder or an empty search from passing with no
    // checks run at all.
    ASSERT_GE(files.size(), 3u) << folder.utf8_str();
    for (const wxString& file : files) {
        SCOPED_TRACE(std::string(file.utf8_str()));
        InstallationDetails client;
        ASSERT_TRUE(ParsePackageDefinitionFile(file, wxString(), false, client));
        // Every demo package has to name a folder to extract.
        EXPECT_FALSE(client.m_extractFolder.empty());
        // The connector and the web-view runtime record themselves under their own keys and
        // never appear among our installed packages; every other demo package does.
        const bool dependency = file.Contains("/ZarnuAppsCloudConnector/") || file.Contains("/WebView2Runtime/");
        if (dependency) {
            EXPECT_FALSE(client.m_writeVersionRegistry);
        } else {
            EXPECT_FALSE(client.m_targetPath.empty());
            EXPECT_TRUE(client.m_writeVersionRegistry);
        }
        // Each package needs at least one executable or one copy, so the installer always has
        // something to do.
        EXPECT_FALSE(client.m_executables.empty() && client.m_copies.empty());
        InstallationDetails server;
        // The server side only has to parse; its contents are not checked.
        EXPECT_TRUE(ParsePackageDefinitionFile(file, wxString(), true, server));
    }
}

namespace {

// The text in UTF-16 with its byte-order mark.
std::string Utf16(const std::string& utf8, bool littleEndian)
{
    // Emits the byte-order mark FFFE for little endian or FEFF for big endian, then two bytes per
    // character. For example, 'A' (0x41) becomes 41 00 little-endian and 00 41 big-endian. No
    // surrogate pairs are produced, so only code points up to 0xFFFF come out right.
    const wxString text = wxString::FromUTF8(utf8);
    std::string bytes = littleEndian ? std::string("\xFF\xFE") : std::string("\xFE\xFF");
    for (const wxUniChar c : text) {
        const unsigned code = c.GetValue();  // the texts below stay in the basic plane
        // The high byte is the code shifted right by 8, and the low byte is the code masked to its
        // lowest 8 bits.
        const char high = static_cast<char>(code >> 8), low = static_cast<char>(code & 0xFF);
        bytes += littleEndian ? low : high;
        bytes += littleEndian ? high : low;
    }
    return bytes;
}

std::string RestartDefinition(const std::string& encoding)
{
    // The encoding name goes into the declaration. The body is UTF-8 with non-ASCII characters in
    // the target path and restart level 2, so callers must re-encode the bytes whenever the
    // declaration names another encoding.
    return "<?xml version=\"1.0\" encoding=\"" + encoding +
           "\"?>\n<modules><module><client>"
           "<target_path>VYX_MANAGE_PATH\\Gr\xC3\xBC\xC3\x9F"
           "e</target_path><system_restart>2</system_restart>"
           "</client></module></modules>\n";
}

}  // namespace

// A definition in UTF-16 (with its mark) or another encoding its declaration names is
// read whole, restart level included; an encoding nobody knows is a failure, not a guess.
TEST(PackageDefinition, DefinitionsInTheirDeclaredEncodingsAreRead)
{
    std::string latin9 = RestartDefinition("ISO-8859-15");
    // For the single-byte encodings, the two characters' four UTF-8 bytes are replaced by two
    // single bytes, so the file matches what it declares.
    latin9.replace(latin9.find("\xC3\xBC\xC3\x9F"), 4, "\xFC\xDF");
    std::string cp1252 = RestartDefinition("windows-1252");
    cp1252.replace(cp1252.find("\xC3\xBC\xC3\x9F"), 4, "\xFC\xDF");
    // Failures include a UTF-16 declaration over UTF-8 bytes, a UTF-16 mark over a different
    // declaration, and an extra trailing byte that leaves an odd byte count.
    const struct {
        const char* name;
        std::string bytes;
        bool read;
    } cases[] = {
        {"UTF-16 little endian", Utf16(RestartDefinition("UTF-16"), true), true},
        {"UTF-16 big endian", Utf16(RestartDefinition("UTF-16"), false), true},
        {"UTF-16 without a declaration",
         Utf16("<modules><module><client><target_path>VYX_MANAGE_PATH\\Gr\xC3\xBC\xC3\x9F"
               "e</target_path><system_restart>2</system_restart></client></module></modules>",
               true),
         true},
        {"UTF-8 with its mark", "\xEF\xBB\xBF" + RestartDefinition("UTF-8"), true},
        {"utf-8 in lower case", RestartDefinition("utf-8"), true},
        {"ISO-8859-15", latin9, true},
        {"windows-1252", cp1252, true},
        {"unknown encoding", RestartDefinition("x-no-such-encoding"), false},
        {"UTF-16 declared without a mark", RestartDefinition("UTF-16"), false},
        {"UTF-16 mark with another declaration", Utf16(RestartDefinition("ISO-8859-1"), true), false},
        {"UTF-16 cut inside a character", Utf16(RestartDefinition("UTF-16"), true) + "<", false},
    };
    // Each case writes a fresh file into a default record. Any success must give RESTART_FORCED
    // and the same target text whatever the encoding, and any failure leaves the default
    // RESTART_NONE.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InstallationDetails details;
        EXPECT_EQ(ParsePackageDefinitionFile(WriteDefinition(c.bytes), wxString(), false, details), c.read);
        if (c.read) {
            EXPECT_EQ(details.m_systemRestart, RESTART_FORCED);
            EXPECT_EQ(details.m_targetPath, wxString::FromUTF8("VYX_MANAGE_PATH\\Gr\xC3\xBC\xC3\x9F"
                                                               "e"));
        } else {
            EXPECT_EQ(details.m_systemRestart, RESTART_NONE);
        }
    }
    // At least one of the failing cases, checked here over the whole log, must have logged the
    // unsupported-encoding message.
    EXPECT_NE(ReadTextFile(Logger::GetInstance().GetCurrentLogFilePath()).find("declared encoding not supported"),
              std::string::npos);
}
