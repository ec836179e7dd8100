// Facts of a local print server: the server key, the codebase rules, the printer
// description file and the component version.
#include <gtest/gtest.h>

#include <wx/filename.h>

#include "CaseNames.h"
#include "Logger.h"
#include "ModelTestHelpers.h"
#include "PrintServerFacts.h"
#include "TestPaths.h"
#include "TestRoot.h"
#include "platform/Facts.h"
#include "platform/FileVersion.h"
#include "platform/Registry.h"
#include "platform/Root.h"

using modeltest::CreateRegKey;
using modeltest::SetRegText;
using modeltest::Utf8;
using zarnu::test::ReadTextFile;
using zarnu::test::WriteTextFile;

// Everything here is local to this file: other test files may use the same names.
namespace {

namespace {

// The server key in the native registry view; creating it, even with no values, is enough for
// IsZarnuServer to answer true.
const wxString kServerKey = wxS("HKEY_LOCAL_MACHINE\\SOFTWARE\\JIV\\SERVER");
// The same key in the 32-bit view: it alone makes the server count, and it supplies
// CodebaseVersion when the native key exists without that value.
const wxString kServerKeyWow = wxS("HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\JIV\\SERVER");
// Installation folder the tests write as ProgramPath; the description-file folder and the
// component files are placed below it through platform::NativePath.
const wxString kProgramPath = wxS("C:\\Program Files\\Zarnu\\Server");

// The whole current log file as text, so a search finds a line written at any earlier point into
// that file.
std::string LogText()
{
    return ReadTextFile(Logger::GetInstance().GetCurrentLogFilePath());
}

// Sets the facts the codebase rules read as the OS version; a failed ASSERT here only leaves this
// helper, not the calling test.
void SetWindowsVersion(int major, int minor)
{
    ASSERT_TRUE(platform::SetFact("windows_major", major));
    ASSERT_TRUE(platform::SetFact("windows_minor", minor));
}

// A file at the Windows path that carries a version resource between other bytes.
void WriteVersionedFile(const wxString& windowsPath, uint16_t a, uint16_t b, uint16_t c, uint16_t d)
{
    // The version resource is placed between other bytes, so the reader must find it inside the
    // file rather than at its start.
    ASSERT_TRUE(WriteTextFile(platform::NativePath(windowsPath),
                              "MZ-stand-in" + platform::MakeVersionResource(a, b, c, d) + "tail"));
}

// Folder searched for printer description files: server\dev0\English below ProgramPath, as a
// native path.
wxString PpdFolder()
{
    return platform::NativePath(kProgramPath + "\\server\\dev0\\English");
}

}  // namespace

// Each getter gives empty text without the key, and the outputs start non-empty so that leaving
// them untouched can be told apart from clearing them.
TEST(PrintServerFacts, WithoutTheServerKeyEverythingIsEmptyAndOutputsStayUntouched)
{
    EXPECT_FALSE(IsZarnuServer());
    EXPECT_EQ(_GetServerCodebase(), "");
    EXPECT_EQ(GetCachedServerCodebase(), "");
    wxString model = "old model";
    wxString maker = "old maker";
    GetJIVServerAttributes(model, maker);
    EXPECT_EQ(model, "old model");
    EXPECT_EQ(maker, "old maker");
    EXPECT_EQ(GetLocalServerComponentVersion("11.0"), "");
    EXPECT_EQ(GetJdfComponentVersion("JDF", "11.0"), "");
}

// The answer is fixed at the first call: after the key is deleted it stays true, and the
// announcing line appears once, at trace level.
TEST(PrintServerFacts, ServerFlagIsFixedAtFirstUseAndLoggedOnce)
{
    CreateRegKey(kServerKey);
    EXPECT_TRUE(IsZarnuServer());
    ASSERT_TRUE(platform::RegKey(kServerKey).DeleteSelf());
    EXPECT_TRUE(IsZarnuServer());  // the registry is not read again
    const std::string log = LogText();
    const std::string line = "VYX is running on Zarnu Server !!";
    ASSERT_NE(log.find(line), std::string::npos);
    // find and rfind return the same position only when the line occurs exactly once.
    EXPECT_EQ(log.find(line), log.rfind(line));
    EXPECT_NE(log.find("<Trace>"), std::string::npos);
}

TEST(PrintServerFacts, ServerKeyInTheWowViewAloneCounts)
{
    CreateRegKey(kServerKeyWow);
    EXPECT_TRUE(IsZarnuServer());
}

// GetCachedServerCodebase keeps the first value it read, while _GetServerCodebase reads the
// registry on each call.
TEST(PrintServerFacts, CachedCodebaseKeepsTheFirstAnswer)
{
    SetRegText(kServerKey, "CodebaseVersion", "11.0");
    EXPECT_EQ(GetCachedServerCodebase(), "11.0");
    SetRegText(kServerKey, "CodebaseVersion", "12.0");
    EXPECT_EQ(_GetServerCodebase(), "12.0");  // read afresh
    EXPECT_EQ(GetCachedServerCodebase(), "11.0");
}

// ---- The codebase rules -----------------------------------------------------------------

struct CodebaseCase {
    // The CodebaseVersion text as written to the registry; osMajor and osMinor become the
    // OS-version facts, and conversionLogged says whether the conversion error line naming this
    // text must appear.
    const char* raw;
    int osMajor;
    int osMinor;
    const char* expected;
    bool conversionLogged;
};

void PrintTo(const CodebaseCase& c, std::ostream* os)
{
    *os << '"' << c.raw << "\" on " << c.osMajor << "." << c.osMinor;
}

class ServerCodebaseRuleTest : public ::testing::TestWithParam<CodebaseCase> {};

// The OS version is set before the codebase text, so the rules see both when the codebase is read.
TEST_P(ServerCodebaseRuleTest, NormalisesTheRegistryText)
{
    const CodebaseCase& c = GetParam();
    SetWindowsVersion(c.osMajor, c.osMinor);
    SetRegText(kServerKey, "CodebaseVersion", wxString::FromUTF8(c.raw));
    EXPECT_EQ(Utf8(_GetServerCodebase()), c.expected);
    const bool logged = LogText().find(std::string("ERROR::Codebase conversion to Double failed: Will send original "
                                                   "value to NURV= ") +
                                       c.raw) != std::string::npos;
    EXPECT_EQ(logged, c.conversionLogged);
}

// Traced from the rows: on 10.0 a number below 9, such as "8.5" or "3", gives "7.0" and "9" gives
// "9.0"; on 5.1, 5.2 and 6.1 a 9 gives "9.1", while 6.3 keeps "9.0". Other numbers come back as
// written ("10" stays "10"); text that does not parse is returned unchanged and logged, and empty
// gives empty with no log line.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServerCodebaseRuleTest,
    ::testing::Values(CodebaseCase{"8.5", 10, 0, "7.0", false}, CodebaseCase{"3", 10, 0, "7.0", false},
                      CodebaseCase{"9", 10, 0, "9.0", false}, CodebaseCase{"9.0", 10, 0, "9.0", false},
                      CodebaseCase{"9", 6, 1, "9.1", false},    // Windows 7
                      CodebaseCase{"9.0", 5, 1, "9.1", false},  // Windows XP
                      CodebaseCase{"9", 5, 2, "9.1", false},    // Server 2003
                      CodebaseCase{"9", 6, 3, "9.0", false},    // Windows 8.1
                      CodebaseCase{"9.5", 10, 0, "9.5", false}, CodebaseCase{"11.0", 10, 0, "11.0", false},
                      CodebaseCase{"10", 10, 0, "10", false}, CodebaseCase{"abc", 10, 0, "abc", true},
                      CodebaseCase{"9.0 beta", 10, 0, "9.0 beta", true}, CodebaseCase{"", 10, 0, "", false}),
    [](const auto& info) {
        // The temporary strings from std::to_string live until the end of the return statement, so
        // their c_str pointers stay valid while CaseName runs.
        return zarnu::test::CaseName(info.index, {info.param.raw, std::to_string(info.param.osMajor).c_str(),
                                                  std::to_string(info.param.osMinor).c_str()});
    });

// The native key exists but lacks the value, so the value must come from the 32-bit view.
TEST(PrintServerFacts, CodebaseIsReadFromTheWowKeyWhenTheNativeKeyLacksIt)
{
    CreateRegKey(kServerKey);
    SetRegText(kServerKeyWow, "CodebaseVersion", "11.0");
    EXPECT_EQ(_GetServerCodebase(), "11.0");
}

TEST(PrintServerFacts, CodebaseParsesWithTheCLocaleWhateverTheProcessLocale)
{
    // A locale with a decimal comma would read "8.5" as 8 and "9.5" as 9.
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // setlocale may return null; the text is copied because a later setlocale call may overwrite
    // the buffer the pointer refers to.
    const std::string saved = previous ? previous : "C";
    // A machine without this locale skips the test instead of failing it.
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8"))
        GTEST_SKIP() << "locale de_DE.UTF-8 is not generated on this machine";
    SetRegText(kServerKey, "CodebaseVersion", "9.5");
    EXPECT_EQ(_GetServerCodebase(), "9.5");
    // The code under test must leave the process locale as it found it.
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "de_DE.UTF-8");
    // A failed EXPECT does not end the test, so the locale is restored unless an earlier ASSERT or
    // the skip ended it.
    std::setlocale(LC_NUMERIC, saved.c_str());
}

// ---- The printer description file -------------------------------------------------------------

struct PpdCase {
    // name only labels the case; text becomes the contents of Server.ppd.
    const char* name;
    std::string text;
    const char* model;  // expected outputs; the initial values are "m0" and "f0"
    const char* maker;
};

// Only the label is printed, since text may hold raw UTF-16 bytes.
void PrintTo(const PpdCase& c, std::ostream* os)
{
    *os << c.name;
}

class PpdAttributesTest : public ::testing::TestWithParam<PpdCase> {};

// ProgramPath points at the installation folder, so the description file is found; the outputs
// start as m0 and f0 so that unchanged outputs show.
TEST_P(PpdAttributesTest, ModelAndManufacturer)
{
    const PpdCase& c = GetParam();
    SetRegText(kServerKey, "ProgramPath", kProgramPath);
    ASSERT_TRUE(WriteTextFile(PpdFolder() + "/Server.ppd", c.text));
    wxString model = "m0";
    wxString maker = "f0";
    GetJIVServerAttributes(model, maker);
    EXPECT_EQ(Utf8(model), c.model);
    EXPECT_EQ(Utf8(maker), c.maker);
}

// Traced from the rows: the value is the text between the quotes, with trailing blanks and CR
// removed; a keyword line without a quote gives empty, one without a colon is not taken; the
// keyword may stand anywhere in the line; reading stops once both kinds are seen; UTF-16 with a
// byte-order mark is decoded, so 0xE9 comes back as é in UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Cases, PpdAttributesTest,
    ::testing::Values(
        PpdCase{"both lines", "*PPD-Adobe: \"4.3\"\n*Manufacturer: \"Zarnu\"\n*ModelName: \"Zarnu Halvane 50\"\n",
                "Zarnu Halvane 50", "Zarnu"},
        PpdCase{"windows line ends and trailing blanks", "*ModelName: \"Zarnu X\"  \r\n*Manufacturer: \"JIV\"\t\r\n",
                "Zarnu X", "JIV"},
        PpdCase{"model line without a quote", "*ModelName: Zarnu X\n*Manufacturer: \"JIV\"\n", "", "JIV"},
        PpdCase{"model line without a colon", "*ModelName \"Zarnu X\"\n*Manufacturer: \"JIV\"\n", "m0", "JIV"},
        PpdCase{"model alone: whole file read, last model line wins",
                "*ModelName: \"First\"\n*Other: 1\n*ModelName: \"Second\"\n", "Second", "f0"},
        PpdCase{"lines after both kinds are seen are not read",
                "*ModelName: \"One\"\n*Manufacturer: \"JIV\"\n*ModelName: \"Two\"\n*Manufacturer: \"Other\"\n", "One",
                "JIV"},
        PpdCase{"a repeated kind overwrites until both are seen",
                "*Manufacturer: \"A\"\n*Manufacturer: \"B\"\n*ModelName: \"M\"\n*Manufacturer: \"C\"\n", "M", "B"},
        PpdCase{"keyword anywhere in the line", "% *ModelName: \"In a comment\"\n", "In a comment", "f0"},
        PpdCase{"neither line", "*PPD-Adobe: \"4.3\"\n", "m0", "f0"},
        PpdCase{"UTF-16 with byte-order mark",
                std::string("\xFF\xFE", 2) +
                    std::string("*\0M\0o\0d\0e\0l\0N\0a\0m\0e\0:\0 \0\"\0Z\0\xE9\0\"\0\n\0", 34),
                "Z\xC3\xA9", "f0"}),
    [](const auto& info) { return zarnu::test::CaseName(info.index, {info.param.name}); });

// Only files whose names end in .ppd, in any case, count, and the first in name order is read, so
// a.ppd wins over b.PPD; 0.txt and the folder 0.ppd are passed over.
TEST(PrintServerFacts, FirstPpdFileInNameOrderIsReadAndLogged)
{
    SetRegText(kServerKey, "ProgramPath", kProgramPath);
    ASSERT_TRUE(WriteTextFile(PpdFolder() + "/b.PPD", "*ModelName: \"from b\"\n"));
    ASSERT_TRUE(WriteTextFile(PpdFolder() + "/a.ppd", "*ModelName: \"from a\"\n"));
    ASSERT_TRUE(WriteTextFile(PpdFolder() + "/0.txt", "*ModelName: \"not a ppd\"\n"));
    // A folder that sorts before every .ppd file and carries the same ending, so the search must
    // test for a file.
    ASSERT_TRUE(wxFileName::Mkdir(PpdFolder() + "/0.ppd", 0700));  // a folder, not a file
    wxString model;
    wxString maker;
    GetJIVServerAttributes(model, maker);
    EXPECT_EQ(model, "from a");
    EXPECT_NE(LogText().find("Retrieving server info from PPD: a.ppd"), std::string::npos);
}

// The first call meets no ProgramPath, the second a ProgramPath whose folder does not exist;
// neither changes the outputs.
TEST(PrintServerFacts, NoProgramPathOrNoFolderLeavesTheOutputs)
{
    CreateRegKey(kServerKey);
    wxString model = "m0";
    wxString maker = "f0";
    GetJIVServerAttributes(model, maker);  // no ProgramPath
    SetRegText(kServerKey, "ProgramPath", kProgramPath);
    GetJIVServerAttributes(model, maker);  // no folder
    EXPECT_EQ(model, "m0");
    EXPECT_EQ(maker, "f0");
}

// ---- Component version ----------------------------------------------------------------------------

TEST(PrintServerFacts, ComponentVersionFolderFollowsTheCodebase)
{
    SetRegText(kServerKey, "ProgramPath", kProgramPath);
    // Two copies of the component with different versions, one under system and one under
    // system32, show which folder each codebase picks.
    WriteVersionedFile(kProgramPath + "\\Server\\system\\zarnumorvex.exe", 9, 1, 2, 3);
    WriteVersionedFile(kProgramPath + "\\Server\\system32\\zarnumorvex.exe", 11, 0, 25, 40001);
    struct Case {
        const char* codebase;
        const char* expected;
    };
    const Case cases[] = {
        {"9.0", "9.1.2.3"},        {"7", "9.1.2.3"},        {"10.5", "9.1.2.3"},
        {"11.0", "11.0.25.40001"}, {"12", "11.0.25.40001"}, {"6.0", ""},  // below 7: not looked for
    };
    for (const auto& c : cases)
        EXPECT_EQ(Utf8(GetLocalServerComponentVersion(c.codebase)), c.expected) << c.codebase;
    // Only the exact text "JDF" gives the component version for the codebase; lower case or
    // another name gives empty.
    EXPECT_EQ(GetJdfComponentVersion("JDF", "11.0"), "11.0.25.40001");
    EXPECT_EQ(GetJdfComponentVersion("jdf", "11.0"), "");
    EXPECT_EQ(GetJdfComponentVersion("QEJ", "11.0"), "");
}

// A missing file, a file without a resource and a resource without fixed information each give
// empty text.
TEST(PrintServerFacts, ComponentVersionIsEmptyWithoutTheFileOrItsVersion)
{
    SetRegText(kServerKey, "ProgramPath", kProgramPath);
    EXPECT_EQ(GetLocalServerComponentVersion("11.0"), "");
    ASSERT_TRUE(
        WriteTextFile(platform::NativePath(kProgramPath + "\\Server\\system32\\zarnumorvex.exe"), "no resource"));
    EXPECT_EQ(GetLocalServerComponentVersion("11.0"), "");
    ASSERT_TRUE(WriteTextFile(platform::NativePath(kProgramPath + "\\Server\\system32\\zarnumorvex.exe"),
                              platform::MakeVersionResource(1, 2, 3, 4, false)));
    EXPECT_EQ(GetLocalServerComponentVersion("11.0"), "");  // a resource without fixed information
}

// Case-sensitive names on this platform would otherwise miss Dev0, ENGLISH, SYSTEM32 and
// ZarnuMorvex.EXE.
TEST(PrintServerFacts, FolderNamesMatchWithoutRegardToCase)
{
    // One installation folder serves both spellings, as on Windows.
    SetRegText(kServerKey, "ProgramPath", kProgramPath);
    ASSERT_TRUE(WriteTextFile(platform::NativePath(kProgramPath + "\\Server\\Dev0\\ENGLISH\\x.ppd"),
                              "*ModelName: \"Zarnu\"\n"));
    WriteVersionedFile(kProgramPath + "\\Server\\SYSTEM32\\ZarnuMorvex.EXE", 11, 2, 3, 4);
    wxString model;
    wxString maker;
    GetJIVServerAttributes(model, maker);
    EXPECT_EQ(model, "Zarnu");
    EXPECT_EQ(GetLocalServerComponentVersion("11.0"), "11.2.3.4");
}

TEST(PrintServerFacts, FileVersionDottedStopsAtThePathBufferLimit)
{
    // C:\ + 200 + \ + name: the whole Windows path is 259 or 260 characters.
    const wxString folder = wxS("C:\\") + wxString('d', 200);
    const wxString fits = folder + "\\" + wxString('f', 51) + ".exe";
    const wxString tooLong = folder + "\\" + wxString('f', 52) + ".exe";
    // 3 + 200 + 1 + 51 + 4 = 259; with one more f the path is 260 characters.
    ASSERT_EQ(fits.length(), 259u);
    ASSERT_EQ(tooLong.length(), 260u);
    WriteVersionedFile(fits, 1, 2, 3, 4);
    WriteVersionedFile(tooLong, 1, 2, 3, 4);
    EXPECT_EQ(GetFileVersionDotted(fits), "1.2.3.4");
    // The 260-character path gives empty text although the file exists with a version, as do a
    // missing file and an empty path.
    EXPECT_EQ(GetFileVersionDotted(tooLong), "");
    EXPECT_EQ(GetFileVersionDotted(wxS("C:\\missing.exe")), "");
    EXPECT_EQ(GetFileVersionDotted(wxString()), "");
}

}  // namespace
