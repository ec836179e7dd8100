// Prerequisite tests of catalogue products: the version rules and the registry reads.
#include <gtest/gtest.h>

#include <wx/filename.h>

#include "CaseNames.h"
#include "Logger.h"
#include "ModelTestHelpers.h"
#include "Prerequisites.h"
#include "TestPaths.h"
#include "platform/Files.h"
#include "platform/Registry.h"
#include "platform/Root.h"

using modeltest::SetRegText;
using modeltest::Utf8;
using zarnu::test::ReadTextFile;

// Everything here is local to this file: other test files may use the same names.
namespace {

namespace {

// The catalogue names a prerequisite by its key under SOFTWARE.
const wxString kPath = wxS("Maker\\Tool");
const wxString kKey = wxS("HKEY_LOCAL_MACHINE\\SOFTWARE\\Maker\\Tool");

std::string LogText()
{
    return ReadTextFile(Logger::GetInstance().GetCurrentLogFilePath());
}

}  // namespace

// ---- IsPrerequisiteVersionAtLeast: the catalogue's contract ----------------------------------

struct AtLeastCase {
    const char* found;
    const char* required;
    bool expected;
};

void PrintTo(const AtLeastCase& c, std::ostream* os)
{
    *os << '"' << c.found << "\" against \"" << c.required << '"';
}

class PrerequisiteAtLeastTest : public ::testing::TestWithParam<AtLeastCase> {};

TEST_P(PrerequisiteAtLeastTest, Rule)
{
    const AtLeastCase& c = GetParam();
    EXPECT_EQ(IsPrerequisiteVersionAtLeast(wxString::FromUTF8(c.found), wxString::FromUTF8(c.required), "."),
              c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PrerequisiteAtLeastTest,
    ::testing::Values(
        // The examples that define the rule.
        AtLeastCase{"10.0.19045.0", "10.0.17763.0", true},
        AtLeastCase{"10.0.17763.5", "10.0.19045.0", true},  // lower third part passed over, fourth higher
        AtLeastCase{"10.0.17763.0", "10.0.17763.00", false}, AtLeastCase{"10.1.0.0", "10.0.0.0", false},
        AtLeastCase{"10.0.2", "10.0.1", false},  // neither text has four parts
        // Around them.
        AtLeastCase{"10.0.17763.0", "10.0.17763.0", true},  // equal texts
        AtLeastCase{"", "10.0.0.0", false}, AtLeastCase{"10.0.0.0", "", false}, AtLeastCase{"", "", false},
        AtLeastCase{"10.0.19045", "10.0.17763.0", true},  // one text with four parts is enough
        AtLeastCase{"10.0.19045.1.7", "10.0.17763.0", true},
        AtLeastCase{"10.0.17763.0", "10.0.19045.0", false},   // every later part lower or equal
        AtLeastCase{"010.00.17763.1", "10.0.17763.0", true},  // base parts equal by value
        AtLeastCase{"10.x.17763.1", "10.0.17763.0", false},   // base parts neither equal nor both numbers
        AtLeastCase{"10.x.17763.1", "10.x.17763.0", true},    // equal texts pass as base
        AtLeastCase{"10.0.17763.1b", "10.0.17763.1a", true},  // same prefix: ordinal text decides
        AtLeastCase{"10.0.17763.2a", "10.0.17763.10", false},
        AtLeastCase{"10.0.0.0", "10.0", false},  // nothing to compare after the base
        AtLeastCase{"10", "10.0.0.1", false}),
    [](const auto& info) {
        return zarnu::test::CaseName(info.index, {info.param.found, info.param.required});
    });

TEST(PrerequisiteVersionAtLeast, SeparatorSetIsHonoured)
{
    EXPECT_TRUE(IsPrerequisiteVersionAtLeast("10-0-19045-0", "10-0-17763-0", "-"));
    EXPECT_FALSE(IsPrerequisiteVersionAtLeast("10-0-19045-0", "10-0-17763-0", "."));  // one part each
}

// ---- CheckPrerequisite --------------------------------------------------------------------------

struct CheckCase {
    const char* installed;  // nullptr: no value
    const char* required;
    const char* flag;
    bool expected;
};

void PrintTo(const CheckCase& c, std::ostream* os)
{
    *os << (c.installed ? c.installed : "<none>") << " " << c.flag << " " << c.required;
}

class PrerequisiteCheckTest : public ::testing::TestWithParam<CheckCase> {};

TEST_P(PrerequisiteCheckTest, ComparesTheRegistryVersion)
{
    const CheckCase& c = GetParam();
    if (c.installed)
        SetRegText(kKey, "Version", c.installed);
    EXPECT_EQ(CheckPrerequisite("REG", kPath, "Version", c.required, c.flag, "", "false"), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PrerequisiteCheckTest,
    ::testing::Values(CheckCase{"5.2", "5.1", "", true}, CheckCase{"5.1", "5.1", "", true},
                      CheckCase{"5.0", "5.1", "", false}, CheckCase{"5.2", "5.1", "ge", true},
                      CheckCase{"5.0", "5.1", "ge", false}, CheckCase{"5.0", "5.1", "le", true},
                      CheckCase{"5.1", "5.1.0", "le", true}, CheckCase{"5.2", "5.1", "le", false},
                      CheckCase{"5.1.0", "5.1", "eq", true}, CheckCase{"5.1.1", "5.1", "eq", false},
                      CheckCase{"10.0.17763.5", "10.0.19045.0", "greq_base_build", true},
                      CheckCase{"10.1.0.0", "10.0.0.0", "greq_base_build", false},
                      CheckCase{"5.2", "5.1", "GE", false},  // flags match exactly
                      CheckCase{"5.2", "5.1", "gt", false},
                      CheckCase{"5.2", "", "", false},          // found, but nothing to compare with
                      CheckCase{nullptr, "5.1", "ge", false}),  // not found and no clean install
    [](const auto& info) {
        return zarnu::test::CaseName(info.index, {info.param.installed, info.param.required, info.param.flag});
    });

TEST(CheckPrerequisite, NothingFoundPassesOnlyForACleanInstallOfExactlyTrue)
{
    EXPECT_TRUE(CheckPrerequisite("REG", kPath, "Version", "5.1", "ge", "", "true"));
    EXPECT_FALSE(CheckPrerequisite("REG", kPath, "Version", "5.1", "ge", "", "True"));
    EXPECT_FALSE(CheckPrerequisite("REG", kPath, "Version", "5.1", "ge", "", ""));
    // The key exists but lacks the value.
    SetRegText(kKey, "Other", "1");
    EXPECT_TRUE(CheckPrerequisite("REG", kPath, "Version", "5.1", "ge", "", "true"));
    EXPECT_FALSE(CheckPrerequisite("REG", kPath, "Version", "5.1", "ge", "", "True"));
}

TEST(CheckPrerequisite, OnlyRegistryTypesYieldAVersion)
{
    SetRegText(kKey, "Version", "9.0");
    EXPECT_TRUE(CheckPrerequisite("REG", kPath, "Version", "5.1", "ge", "", "false"));
    for (const char* type : {"FILE", "PATH", "reg", ""}) {
        EXPECT_FALSE(CheckPrerequisite(type, kPath, "Version", "5.1", "ge", "", "false")) << type;
        EXPECT_TRUE(CheckPrerequisite(type, kPath, "Version", "5.1", "ge", "", "true")) << type;
    }
    EXPECT_TRUE(CheckPrerequisite("REG", "", "Version", "5.1", "ge", "", "true"));  // no path: nothing found
}

TEST(CheckPrerequisite, WowViewIsChosenLikeEveryMachineKey)
{
    SetRegText(wxS("HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Maker\\Tool"), "Version", "7.0");
    EXPECT_TRUE(CheckPrerequisite("REG", kPath, "Version", "7.0", "eq", "", "false"));
}

// The installed version comes from the native key when it exists (with or without the
// value), else from the 32-bit key; a key missing in both views gives nothing.
TEST(CheckPrerequisite, VersionIsReadFromTheChosenViewOnly)
{
    const wxString wowKey = wxS("HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Maker\\Tool");
    const struct {
        const char* native;  // nullptr: no key; "": the key without the value
        const char* wow;
        const char* found;
    } table[] = {
        {nullptr, nullptr, ""},  {"1.0", nullptr, "1.0"}, {"1.0", "2.0", "1.0"}, {"", "2.0", ""},
        {nullptr, "2.0", "2.0"}, {nullptr, "", ""},       {"", "", ""},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(std::string(row.native ? row.native : "<none>") + " / " + (row.wow ? row.wow : "<none>"));
        platform::RegKey(wxS("HKEY_LOCAL_MACHINE\\SOFTWARE\\Maker")).DeleteSelf();
        platform::RegKey(wxS("HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node")).DeleteSelf();
        // Some other 32-bit key, so that the 32-bit view itself is there in every row.
        modeltest::CreateRegKey(wxS("HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Other"));
        if (row.native)
            modeltest::CreateRegKey(kKey);
        if (row.native && *row.native)
            SetRegText(kKey, "Version", row.native);
        if (row.wow)
            modeltest::CreateRegKey(wowKey);
        if (row.wow && *row.wow)
            SetRegText(wowKey, "Version", row.wow);
        wxString installed = "stale";
        EXPECT_TRUE(IsPrerequisiteVersionInRange("REG", kPath, "Version", "", "", "", true, installed, ""));
        EXPECT_EQ(Utf8(installed), row.found);
        EXPECT_EQ(CheckPrerequisite("REG", kPath, "Version", row.found, "eq", "", "false"), *row.found != '\0');
    }
}

TEST(CheckPrerequisite, ShortNameFindsThePackageKeyAndLogsIt)
{
    const wxString package = wxS("HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\JIV\\Package\\Quedrin Suite");
    SetRegText(package, "short_name", "QEJ");
    SetRegText(package, "version", "3.4");
    SetRegText(kKey, "version", "1.0");  // the plain path is not used with a short name
    EXPECT_TRUE(CheckPrerequisite("REG", kPath, "version", "3.4", "eq", "QEJ", "false"));
    EXPECT_NE(LogText().find("For QEJ key : " + Utf8(package)), std::string::npos);

    // Unknown short name: the default package key named by the path's last part.
    SetRegText(wxS("HKEY_LOCAL_MACHINE\\SOFTWARE\\JIV\\Package\\Tool"), "version", "2.0");
    EXPECT_TRUE(CheckPrerequisite("REG", kPath, "version", "2.0", "eq", "XYZ", "false"));
    EXPECT_NE(LogText().find("For XYZ key : HKEY_LOCAL_MACHINE\\SOFTWARE\\JIV\\Package\\Tool"), std::string::npos);
}

// ---- IsPrerequisiteVersionInRange -----------------------------------------------------------

struct RangeCase {
    const char* installed;  // nullptr: no value
    const char* lowest;
    const char* latest;
    bool showIfInstalled;
    bool expected;
};

void PrintTo(const RangeCase& c, std::ostream* os)
{
    *os << (c.installed ? c.installed : "<none>") << " in [" << c.lowest << ", " << c.latest << ") show "
        << c.showIfInstalled;
}

class PrerequisiteRangeTest : public ::testing::TestWithParam<RangeCase> {};

TEST_P(PrerequisiteRangeTest, AnswersAndHandsOverTheVersion)
{
    const RangeCase& c = GetParam();
    if (c.installed)
        SetRegText(kKey, "Version", c.installed);
    wxString installed = "stale";
    EXPECT_EQ(
        IsPrerequisiteVersionInRange("REG", kPath, "Version", "", c.lowest, c.latest, c.showIfInstalled, installed, ""),
        c.expected);
    EXPECT_EQ(Utf8(installed), c.installed ? c.installed : "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PrerequisiteRangeTest,
    ::testing::Values(RangeCase{nullptr, "1.0", "2.0", false, true}, RangeCase{"0.9", "1.0", "", true, false},
                      RangeCase{"1.0", "1.0", "", true, true}, RangeCase{"1.5", "1.0", "2.0", false, true},
                      RangeCase{"2.0", "1.0", "2.0", false, false},  // not below the latest
                      RangeCase{"2.1", "", "2.0", false, false},
                      RangeCase{"2.1", "", "2.0", true, true},  // shown when installed: the latest does not matter
                      RangeCase{"2.1", "", "", false, true}, RangeCase{"0.9", "1.0", "2.0", true, false}),
    [](const auto& info) {
        return zarnu::test::CaseName(info.index, {info.param.installed, info.param.lowest, info.param.latest});
    });

TEST(PrerequisiteVersionInRange, PathKeyMustNameAnExistingFileOrFolder)
{
    SetRegText(kKey, "Version", "0.5");  // below the lowest version: false whenever it is read
    wxString installed;
    // Path key named but absent: the version is read.
    EXPECT_FALSE(IsPrerequisiteVersionInRange("REG", kPath, "Version", "InstallPath", "1.0", "", true, installed, ""));
    EXPECT_EQ(installed, "0.5");

    SetRegText(kKey, "InstallPath", "C:\\Program Files\\Maker\\Tool");
    EXPECT_TRUE(IsPrerequisiteVersionInRange("REG", kPath, "Version", "InstallPath", "1.0", "", true, installed, ""));
    EXPECT_EQ(installed, "");  // the folder is missing: nothing read

    ASSERT_TRUE(platform::MakeFolders(platform::NativePath("C:\\Program Files\\Maker\\Tool")));
    EXPECT_FALSE(IsPrerequisiteVersionInRange("REG", kPath, "Version", "InstallPath", "1.0", "", true, installed, ""));
    EXPECT_EQ(installed, "0.5");

    SetRegText(kKey, "InstallPath", "C:\\Program Files\\Maker\\Tool\\tool.exe");
    EXPECT_TRUE(IsPrerequisiteVersionInRange("REG", kPath, "Version", "InstallPath", "1.0", "", true, installed, ""));
    ASSERT_TRUE(zarnu::test::WriteTextFile(platform::NativePath("C:\\Program Files\\Maker\\Tool\\tool.exe"), "x"));
    EXPECT_FALSE(IsPrerequisiteVersionInRange("REG", kPath, "Version", "InstallPath", "1.0", "", true, installed, ""));
    EXPECT_EQ(installed, "0.5");
}

TEST(PrerequisiteVersionInRange, ShortNameReadsThePackageKey)
{
    const wxString package = wxS("HKEY_LOCAL_MACHINE\\SOFTWARE\\JIV\\Package\\Fiery Tool");
    SetRegText(package, "short_name", "FT");
    SetRegText(package, "version", "4.0");
    wxString installed;
    EXPECT_TRUE(IsPrerequisiteVersionInRange("REG", kPath, "version", "", "3.0", "5.0", false, installed, "FT"));
    EXPECT_EQ(installed, "4.0");
    EXPECT_TRUE(IsPrerequisiteVersionInRange("FILE", kPath, "version", "", "5.0", "", true, installed, "FT"));
    EXPECT_EQ(installed, "");
}

}  // namespace
