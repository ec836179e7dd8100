/*
 * Exercises the registry helpers on the test root's hive files. It covers choosing between the
 * native SOFTWARE root and its Wow6432Node view for machine and user keys, turning prefixed or
 * oddly spelled paths into one path, and reading text values. It also covers finding package keys
 * by short name and the version and flag checks built on them. Several tests write keys directly,
 * or through another process, and then check that the helpers' reused results follow each write.
 * The last test overwrites a hive file with junk and checks the damage log line and the package
 * reset flag that is told once.
 */
#include <atomic>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "CaseNames.h"
#include "Logger.h"
#include "ModelTestHelpers.h"
#include "Product.h"
#include "RegistryAccess.h"
#include "TestPaths.h"
#include "TestRoot.h"
#include "WEJUpdateCheckUtility.h"
#include "platform/Process.h"
#include "platform/Registry.h"

using modeltest::CreateRegKey;
using modeltest::ReadRegText;
using modeltest::SetRegText;
using modeltest::Utf8;

// Everything below is local to this file: test types of other files may share names.
namespace {

namespace {

// Roots keep their trailing separator, so a subkey is appended directly. The Wow roots are the
// 32-bit view within the same hive.
const wxString kHklm = wxS("HKEY_LOCAL_MACHINE\\SOFTWARE\\");
const wxString kHklmWow = wxS("HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\");
const wxString kHkcu = wxS("HKEY_CURRENT_USER\\SOFTWARE\\");
const wxString kHkcuWow = wxS("HKEY_CURRENT_USER\\SOFTWARE\\Wow6432Node\\");

// Which views a test key is created in before a parameterised case runs.
enum Presence { Neither, NativeOnly, WowOnly, Both };

// One parameter: where the key is placed, and whether the 32-bit root should then be chosen. Of
// the four cases only WowOnly expects it; with the key in both views the native root wins.
struct ViewCase {
    Presence presence;
    bool expectWow;
};

// Gives gtest a readable parameter name by indexing the array with the enum value, so the names
// must stay in the order of Presence.
void PrintTo(const ViewCase& c, std::ostream* os)
{
    static const char* const names[] = {"in neither view", "native only", "Wow6432Node only", "in both views"};
    *os << names[c.presence];
}

// Each TEST_P below runs once for every ViewCase listed in the instantiation.
class ViewChoiceTest : public ::testing::TestWithParam<ViewCase> {};

// Creates the subkey under the native root, the Wow root, both or neither. Neither creates
// nothing, so the lookups meet a missing key.
void Place(const wxString& nativeRoot, const wxString& wowRoot, const wxString& subkey, Presence presence)
{
    if (presence == NativeOnly || presence == Both)
        CreateRegKey(nativeRoot + subkey);
    if (presence == WowOnly || presence == Both)
        CreateRegKey(wowRoot + subkey);
}

TEST_P(ViewChoiceTest, MachineRoot)
{
    // The key is created before any lookup, so the first choice already sees it.
    Place(kHklm, kHklmWow, wxS("Maker\\Tool"), GetParam().presence);
    // The chosen root has no trailing separator; GetHKLMRegistryPath adds one before the subkey.
    const wxString expectedRoot =
        GetParam().expectWow ? wxS("HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node") : wxS("HKEY_LOCAL_MACHINE\\SOFTWARE");
    EXPECT_EQ(ChooseHKLMSoftwareRoot(wxS("Maker\\Tool")), expectedRoot);
    EXPECT_EQ(GetHKLMRegistryPath(wxS("Maker\\Tool")), expectedRoot + wxS("\\Maker\\Tool"));
    // The user side is untouched by machine keys: always native there.
    EXPECT_EQ(GetHKCURegistryPath(wxS("Maker\\Tool")), wxS("HKEY_CURRENT_USER\\SOFTWARE\\Maker\\Tool"));
}

TEST_P(ViewChoiceTest, UserRoot)
{
    // The same choice on the user hive, whose Wow view is separate from the machine's, so the
    // machine keys play no part here.
    Place(kHkcu, kHkcuWow, wxS("Maker\\Tool"), GetParam().presence);
    const wxString expectedRoot =
        GetParam().expectWow ? wxS("HKEY_CURRENT_USER\\SOFTWARE\\Wow6432Node") : wxS("HKEY_CURRENT_USER\\SOFTWARE");
    EXPECT_EQ(ChooseHKCUSoftwareRoot(wxS("Maker\\Tool")), expectedRoot);
    EXPECT_EQ(GetHKCURegistryPath(wxS("Maker\\Tool")), expectedRoot + wxS("\\Maker\\Tool"));
}

TEST_P(ViewChoiceTest, MachineKeyIsThePathsKeyAndTellsWhetherItExists)
{
    Place(kHklm, kHklmWow, wxS("Maker\\Tool"), GetParam().presence);
    // Round two repeats every check after an unrelated key appears under the Wow view. This shows
    // that a Wow root that merely exists does not switch this subkey to the 32-bit view.
    for (int round = 0; round < 2; ++round) {
        // The starting value differs between rounds, so the checks prove the flag is written and
        // not just left as it was.
        bool exists = round == 0;  // set either way
        const platform::RegKey key = GetHKLMRegistryKey(wxS("Maker\\Tool"), &exists);
        EXPECT_EQ(key.GetName(false), GetHKLMRegistryPath(wxS("Maker\\Tool"))) << round;
        EXPECT_EQ(exists, GetParam().presence != Neither) << round;
        // The overload without the flag names the same key.
        EXPECT_EQ(GetHKLMRegistryKey(wxS("Maker\\Tool")).GetName(false), key.GetName(false)) << round;
        // Asked without making the key, in each spelling a caller may use.
        for (const wxString& spelling : std::vector<wxString>{
                 wxS("Maker\\Tool"), wxS("maker\\TOOL"), wxS("Maker\\\\Tool\\"), kHklm + wxS("Maker\\Tool"),
                 wxS("HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Maker\\Tool")}) {
            // Seeded with the opposite of the known answer, so the next line must write it.
            bool spelledExists = !exists;
            GetHKLMRegistryKey(spelling, &spelledExists);
            // For every spelling the flag and HKLMRegistryKeyExists agree. The spellings are case
            // changes, doubled or trailing separators, a full native prefix and an upper-case WOW
            // prefix, and each must give the same answer as the plain subkey.
            EXPECT_EQ(HKLMRegistryKeyExists(spelling), spelledExists) << round << " " << spelling;
            EXPECT_EQ(HKLMRegistryKeyExists(spelling), exists) << round << " " << spelling;
        }
        // A child that was never created is missing, whatever the parent's presence.
        EXPECT_FALSE(HKLMRegistryKeyExists(wxS("Maker\\Tool\\Below"))) << round;
        // The second round with a 32-bit view that holds other keys only.
        CreateRegKey(kHklmWow + wxS("Other"));
    }
}

// CaseName gets the index and the expected view's label, so gtest names stay unique although three
// cases share the Native label.
INSTANTIATE_TEST_SUITE_P(Presence, ViewChoiceTest,
                         ::testing::Values(ViewCase{Neither, false}, ViewCase{NativeOnly, false},
                                           ViewCase{WowOnly, true}, ViewCase{Both, false}),
                         [](const auto& info) {
                             return zarnu::test::CaseName(info.index,
                                                          {info.param.expectWow ? "Wow6432Node" : "Native"});
                         });

}  // namespace

// Whether the 32-bit view exists is asked for every key missing from the native one, and
// kept while the hive is unchanged: a view that appears, or goes, between two reads counts
// at once, also within a read scope (this process's own writes show there).
TEST(RegistryPaths, MachineKeyFollowsThe32BitViewAppearingAndGoing)
{
    // Each step makes one change and then looks up Late\Tool. exists is the expected flag, and
    // inWow tells whether the 32-bit path should come back.
    struct Step {
        const char* change;  // "", "wow": create the key in the 32-bit view, "nowow": delete that view,
                             // "native": create the key in the native view
        bool exists;
        bool inWow;
    };
    // Traced: no change gives missing and the native path. wow gives found in Wow. No change keeps
    // Wow. nowow deletes the whole Wow6432Node tree, so the key is missing again. wow brings back
    // Wow. native lets native win while Wow still exists. nowow then leaves the native key in
    // place.
    const Step steps[] = {
        {"", false, false},  {"wow", true, true},     {"", true, true},       {"nowow", false, false},
        {"wow", true, true}, {"native", true, false}, {"nowow", true, false},
    };
    // Runs once plainly and once inside a read scope, to show that this process's own writes are
    // seen through a scope as well.
    for (const bool scoped : {false, true}) {
        // Clears what the previous pass left: the native Late key, and the whole Wow6432Node tree
        // (kHklmWow without its last separator).
        platform::RegKey(kHklm + wxS("Late")).DeleteSelf();
        platform::RegKey(kHklmWow.BeforeLast('\\')).DeleteSelf();
        std::unique_ptr<platform::RegistryReadScope> scope;
        if (scoped)
            scope = std::make_unique<platform::RegistryReadScope>();
        for (size_t i = 0; i < std::size(steps); ++i) {
            const std::string change = steps[i].change;
            if (change == "wow")
                CreateRegKey(kHklmWow + wxS("Late\\Tool"));
            else if (change == "nowow")
                ASSERT_TRUE(platform::RegKey(kHklmWow.BeforeLast('\\')).DeleteSelf());
            else if (change == "native")
                CreateRegKey(kHklm + wxS("Late\\Tool"));
            // Seeded with the wrong answer, so the check proves GetHKLMRegistryKey writes the
            // flag.
            bool exists = !steps[i].exists;
            const platform::RegKey key = GetHKLMRegistryKey(wxS("Late\\Tool"), &exists);
            EXPECT_EQ(exists, steps[i].exists) << "step " << i << (scoped ? " in a read scope" : "");
            EXPECT_EQ(key.GetName(false), (steps[i].inWow ? kHklmWow : kHklm) + wxS("Late\\Tool"))
                << "step " << i << (scoped ? " in a read scope" : "");
        }
    }
}

TEST(RegistryPaths, MachinePrefixIsRemovedAndTheViewChosenAgain)
{
    // Only the 32-bit key exists, so the plain subkey resolves to Wow. Both full prefixes are
    // stripped and the view is chosen again, giving the same path.
    CreateRegKey(kHklmWow + wxS("Maker\\Tool"));
    const wxString plain = GetHKLMRegistryPath(wxS("Maker\\Tool"));
    EXPECT_EQ(plain, kHklmWow + wxS("Maker\\Tool"));
    EXPECT_EQ(GetHKLMRegistryPath(wxS("HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Maker\\Tool")), plain);
    EXPECT_EQ(GetHKLMRegistryPath(wxS("HKEY_LOCAL_MACHINE\\SOFTWARE\\Maker\\Tool")), plain);

    // A native key now exists too: the 32-bit prefix cannot force the 32-bit view.
    CreateRegKey(kHklm + wxS("Maker\\Tool"));
    EXPECT_EQ(GetHKLMRegistryPath(wxS("HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Maker\\Tool")),
              kHklm + wxS("Maker\\Tool"));
}

TEST(RegistryPaths, MixedCaseWowPrefixKeepsWow6432NodeInTheSubkey)
{
    // The prefix uses the same mixed-case Wow6432Node spelling as kHklmWow. The result keeps
    // exactly one Wow6432Node component and reads back the value written there.
    SetRegText(kHklmWow + wxS("Maker\\Tool"), wxS("v"), wxS("32-bit"));
    const wxString path = GetHKLMRegistryPath(wxS("HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Maker\\Tool"));
    EXPECT_EQ(path, wxS("HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Maker\\Tool"));
    EXPECT_EQ(ReadRegText(path, wxS("v")), wxS("32-bit"));
}

TEST(RegistryPaths, UserPrefixIsRemoved)
{
    // With no user keys present, both inputs reduce to the native user path: the WOW6432Node
    // prefix does not choose the view.
    EXPECT_EQ(GetHKCURegistryPath(wxS("HKEY_CURRENT_USER\\SOFTWARE\\WOW6432Node\\Maker")),
              wxS("HKEY_CURRENT_USER\\SOFTWARE\\Maker"));
    EXPECT_EQ(GetHKCURegistryPath(wxS("HKEY_CURRENT_USER\\SOFTWARE\\Maker")),
              wxS("HKEY_CURRENT_USER\\SOFTWARE\\Maker"));
}

TEST(RegistryPaths, LeadingSeparatorNamesTheSameKey)
{
    SetRegText(kHklmWow + wxS("Brennholt\\Velkorin5"), wxS("Package"), wxS("61"));
    // The leading separator stays, so a doubled separator follows the root, and that path still
    // reads back the value.
    const wxString withSeparator = GetHKLMRegistryPath(wxS("\\Brennholt\\Velkorin5"));
    EXPECT_EQ(withSeparator, wxS("HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\\\Brennholt\\Velkorin5"));
    EXPECT_EQ(ReadRegText(withSeparator, wxS("Package")), wxS("61"));
}

TEST(RegistryValues, GetRegKeyValueReadsTheChosenView)
{
    wxString value = wxS("untouched");
    // No key in either view gives false.
    EXPECT_FALSE(GetRegKeyValue(wxS("Maker\\Tool"), wxS("Version"), value));
    SetRegText(kHklmWow + wxS("Maker\\Tool"), wxS("Version"), wxS("2.0"));
    // The value is written only in the Wow view, and the read finds it through the chosen 32-bit
    // root.
    ASSERT_TRUE(GetRegKeyValue(wxS("Maker\\Tool"), wxS("Version"), value));
    EXPECT_EQ(value, wxS("2.0"));
    // A missing value name in an existing key also gives false.
    EXPECT_FALSE(GetRegKeyValue(wxS("Maker\\Tool"), wxS("Other"), value));
}

TEST(RegistryValues, ExpandableStringsComeBackExpanded)
{
    ::setenv("ZARNU_TEST_FOLDER", "/opt/zarnu", 1);
    // The expandable value comes back with the variable replaced from this process's environment,
    // while the backslash after it stays as written.
    platform::RegKey key(kHklm + wxS("Maker\\Tool"));
    ASSERT_TRUE(key.Create(true));
    ASSERT_TRUE(key.SetExpandValue(wxS("Path"), wxS("%ZARNU_TEST_FOLDER%\\bin")));
    wxString value;
    ASSERT_TRUE(GetRegKeyValue(wxS("Maker\\Tool"), wxS("Path"), value));
    EXPECT_EQ(value, wxS("/opt/zarnu\\bin"));
}

TEST(RegistryValues, NumbersAreNotReadableAsText)
{
    platform::RegKey key(kHklm + wxS("Maker\\Tool"));
    ASSERT_TRUE(key.Create(true));
    // A numeric value is not converted: both text readers report failure for it.
    ASSERT_TRUE(key.SetValue(wxS("Count"), 5L));
    wxString value;
    EXPECT_FALSE(GetRegKeyValue(wxS("Maker\\Tool"), wxS("Count"), value));
    EXPECT_FALSE(ReadRegistryText(kHklm + wxS("Maker\\Tool"), wxS("Count"), value));
}

TEST(RegistryValues, CheckRegKeyAndValuesFallsBackToThe32BitKey)
{
    // Traced: the native key lacks "first", so the Wow key, which has both values, supplies "wow".
    SetRegText(kHklm + wxS("Maker\\Tool"), wxS("second"), wxS("native"));
    SetRegText(kHklmWow + wxS("Maker\\Tool"), wxS("first"), wxS("x"));
    SetRegText(kHklmWow + wxS("Maker\\Tool"), wxS("second"), wxS("wow"));
    wxString value;
    ASSERT_TRUE(checkRegKeyAndValues(wxS("Maker\\Tool"), wxS("first"), wxS("second"), value));
    EXPECT_EQ(value, wxS("wow"));

    // Once the native key has "first", even an empty one, the native key wins and its "second" is
    // returned.
    SetRegText(kHklm + wxS("Maker\\Tool"), wxS("first"), wxS(""));
    ASSERT_TRUE(checkRegKeyAndValues(wxS("Maker\\Tool"), wxS("first"), wxS("second"), value));
    EXPECT_EQ(value, wxS("native")) << "the first value is only tested for presence";

    // No key holds "third", and a key missing from both views also gives false.
    EXPECT_FALSE(checkRegKeyAndValues(wxS("Maker\\Tool"), wxS("first"), wxS("third"), value));
    EXPECT_FALSE(checkRegKeyAndValues(wxS("Nothing\\Here"), wxS("first"), wxS("second"), value));
}

TEST(RegistryPackages, FindsTheKeyByShortNameInRootOrder)
{
    // The short name ABC is set in both the native and the 32-bit package roots. The extensions
    // root holds another name, one key has the lower-case abc2, and one key has no short_name at
    // all, which the scan must step over.
    SetRegText(wxString(kPackageRootNative) + wxS("\\Alpha"), wxS("short_name"), wxS("ABC"));
    SetRegText(wxString(kPackageRoot32) + wxS("\\Zeta"), wxS("short_name"), wxS("ABC"));
    SetRegText(wxString(kExtensionsRoot) + wxS("\\Ext"), wxS("short_name"), wxS("EXT"));
    SetRegText(wxString(kPackageRootNative) + wxS("\\Case"), wxS("short_name"), wxS("abc2"));
    CreateRegKey(wxString(kPackageRootNative) + wxS("\\NoShortName"));

    EXPECT_EQ(GetPackageRegistryPath(wxS("ABC"), wxS("Default")), wxString(kPackageRoot32) + wxS("\\Zeta"))
        << "the 32-bit package root is searched first";
    EXPECT_EQ(GetPackageRegistryPath(wxS("EXT"), wxS("Default")), wxString(kExtensionsRoot) + wxS("\\Ext"));
    // Nothing matches ABC2, so the default name is appended to the native package root.
    EXPECT_EQ(GetPackageRegistryPath(wxS("ABC2"), wxS("Default")),
              wxS("HKEY_LOCAL_MACHINE\\SOFTWARE\\JIV\\Package\\Default"))
        << "short names match with case";
    // An empty short name matches no key, even though the key named Alpha has a short name, and
    // the lookup falls back to the default path.
    EXPECT_EQ(GetPackageRegistryPath(wxS(""), wxS("Alpha")), wxS("HKEY_LOCAL_MACHINE\\SOFTWARE\\JIV\\Package\\Alpha"));
}

// Writes one string value with the registry tool, a separate process.
void SetRegTextElsewhere(const wxString& key, const wxString& name, const wxString& value)
{
    // Runs the staged zarnu-reg tool with set, key, name, type and value as separate arguments.
    platform::ChildProcess child;
    ASSERT_TRUE(platform::StartProcessArgs(
        {zarnu::test::StageDir() + wxS("/platform-tools/zarnu-reg"), wxS("set"), key, name, wxS("string"), value},
        child));
    // Starts at -1, so a wait that ends without an exit code fails the check below; the tool's
    // output is then shown.
    int exitCode = -1;
    std::string output;
    platform::WaitForProcess(child.pid, 20000, &exitCode, child.output, &output);
    platform::CloseOutput(child.output);
    ASSERT_EQ(exitCode, 0) << output;
}

// Both package scans are reused while the machine hive is unchanged; a write between two
// calls, by this process or another, must show in the next result.
TEST(RegistryPackages, ReusedScansSeeEveryWrite)
{
    const wxString alpha = wxString(kPackageRootNative) + wxS("\\Alpha");
    const wxString beta = wxString(kPackageRoot32) + wxS("\\Beta");
    const wxString fallback = wxS("HKEY_LOCAL_MACHINE\\SOFTWARE\\JIV\\Package\\Default");
    SetRegText(alpha, wxS("short_name"), wxS("ABC"));
    SetRegText(alpha, wxS("version"), wxS("1.0"));

    // Two stamps read with no write between them must agree; only a write may change the stamp.
    EXPECT_EQ(platform::RegistryChangeStamp(platform::RegKey::HKLM),
              platform::RegistryChangeStamp(platform::RegKey::HKLM))
        << "no write, no change";
    // Two rounds: the second round's results, read while the hive is unchanged, must equal the
    // first.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(GetInstalledProductsList(), wxS("abc:1.0"));
        EXPECT_EQ(GetPackageRegistryPath(wxS("ABC"), wxS("Default")), alpha);
        EXPECT_EQ(GetPackageRegistryPath(wxS("NEW"), wxS("Default")), fallback);
    }

    // This process: a new package in the root searched first.
    SetRegText(beta, wxS("short_name"), wxS("NEW"));
    SetRegText(beta, wxS("version"), wxS("2.0"));
    // The list gives each package as its lower-cased short name, a colon and its version. The
    // 32-bit root is listed first, so the new package leads.
    EXPECT_EQ(GetInstalledProductsList(), wxS("new:2.0,abc:1.0"));
    EXPECT_EQ(GetPackageRegistryPath(wxS("NEW"), wxS("Default")), beta);

    // Another process: a changed version and a renamed short name, written at once after
    // the last read (the same second, a hive of the same size).
    const unsigned long long before = platform::RegistryChangeStamp(platform::RegKey::HKLM);
    SetRegTextElsewhere(wxS("HKLM\\SOFTWARE\\JIV\\Package\\Alpha"), wxS("version"), wxS("1.1"));
    // The stamp differs even after the other process's quick write, so the next list shows 1.1.
    EXPECT_NE(platform::RegistryChangeStamp(platform::RegKey::HKLM), before);
    EXPECT_EQ(GetInstalledProductsList(), wxS("new:2.0,abc:1.1"));
    SetRegTextElsewhere(wxS("HKLM\\SOFTWARE\\JIV\\Package\\Alpha"), wxS("short_name"), wxS("ABD"));
    // After the rename ABC no longer matches and falls back to the default, while ABD finds the
    // same key.
    EXPECT_EQ(GetPackageRegistryPath(wxS("ABC"), wxS("Default")), fallback);
    EXPECT_EQ(GetPackageRegistryPath(wxS("ABD"), wxS("Default")), alpha);
    EXPECT_EQ(GetInstalledProductsList(), wxS("new:2.0,abd:1.1"));
}

TEST(RegistryPackages, DefaultPathFollowsTheViewOfTheDefaultKey)
{
    // Only the Wow copy of the default key exists, so the fallback path takes the 32-bit view.
    CreateRegKey(kHklmWow + wxS("JIV\\Package\\Legacy"));
    EXPECT_EQ(GetPackageRegistryPath(wxS("NOPE"), wxS("Legacy")), kHklmWow + wxS("JIV\\Package\\Legacy"));
}

TEST(RegistryPackages, DependentProductComesFromTheFirstKeyThatHasIt)
{
    Product p;
    p.SetDependentProduct(wxS("OWN"));
    p.SetModuleRegistryPath(wxS("Module"));
    // No key holds dependent_product yet, so the product's own value is returned.
    EXPECT_EQ(GetDependentProduct(p), wxS("OWN"));
    // Keys are searched in order: 32-bit, native, extensions. The 32-bit key has no value, so the
    // native key's A;B wins over the extensions root.
    CreateRegKey(wxString(kPackageRoot32) + wxS("\\Module"));  // exists, but has no value
    SetRegText(wxString(kPackageRootNative) + wxS("\\Module"), wxS("dependent_product"), wxS("A;B"));
    SetRegText(wxString(kExtensionsRoot) + wxS("\\Module"), wxS("dependent_product"), wxS("EXT"));
    EXPECT_EQ(GetDependentProduct(p), wxS("A;B"));
}

TEST(RegistryVelkorin, PackageTypesSplitAtColons)
{
    // Without the value, the list is empty.
    EXPECT_TRUE(GetVelkorinPackageTypes().empty());
    // Traced: "A: B ::C:" splits into A, B (its spaces trimmed), an empty item between the two
    // colons, and C. The trailing colon adds no item.
    SetRegText(kHklm + wxS("Brennholt\\Velkorin5"), wxS("PackageType"), wxS("A: B ::C:"));
    const wxArrayString types = GetVelkorinPackageTypes();
    ASSERT_EQ(types.size(), 4u);
    EXPECT_EQ(types[0], wxS("A"));
    EXPECT_EQ(types[1], wxS("B"));
    EXPECT_EQ(types[2], wxS(""));
    EXPECT_EQ(types[3], wxS("C"));
    // An empty value also gives an empty list, not one empty item.
    SetRegText(kHklm + wxS("Brennholt\\Velkorin5"), wxS("PackageType"), wxS(""));
    EXPECT_TRUE(GetVelkorinPackageTypes().empty());
}

// value is the text written to the registry, or nullptr to leave it unwritten; expected is the
// check's answer.
struct TextFlagCase {
    const char* value;  // nullptr: no value
    bool expected;
};

void PrintTo(const TextFlagCase& c, std::ostream* os)
{
    *os << (c.value ? c.value : "(absent)");
}

class VelkorinPackageTest : public ::testing::TestWithParam<TextFlagCase> {};

TEST_P(VelkorinPackageTest, AtMost62)
{
    // The absent case still creates the key, so only the missing value is tested.
    if (GetParam().value)
        SetRegText(kHklmWow + wxS("Brennholt\\Velkorin5"), wxS("Package"), GetParam().value);
    else
        CreateRegKey(kHklmWow + wxS("Brennholt\\Velkorin5"));
    EXPECT_EQ(IsVelkorinPackageAtMost62(), GetParam().expected) << (GetParam().value ? GetParam().value : "(absent)");
}

// Only a whole integer no greater than 62 counts: "6.2" and "62abc" fail, "-1" passes, and an
// empty or absent value gives false.
INSTANTIATE_TEST_SUITE_P(Cases, VelkorinPackageTest,
                         ::testing::Values(TextFlagCase{"62", true}, TextFlagCase{"63", false},
                                           TextFlagCase{"6.2", false}, TextFlagCase{"-1", true},
                                           TextFlagCase{"62abc", false}, TextFlagCase{"", false},
                                           TextFlagCase{nullptr, false}),
                         [](const auto& info) { return zarnu::test::CaseName(info.index, {info.param.value}); });

class ManagerVersionTest : public ::testing::TestWithParam<TextFlagCase> {};

TEST_P(ManagerVersionTest, OlderThan4)
{
    // In the absent case not even the key is created.
    if (GetParam().value)
        SetRegText(kHklm + wxS("Brennholt\\Zarnu Software Manager"), wxS("version"), GetParam().value);
    EXPECT_EQ(IsInstalledVersionOlderThan4(), GetParam().expected)
        << (GetParam().value ? GetParam().value : "(absent)");
}

INSTANTIATE_TEST_SUITE_P(Cases, ManagerVersionTest,
                         ::testing::Values(TextFlagCase{"3.9.1", true}, TextFlagCase{"4.0", false},
                                           TextFlagCase{"4.2.0.0", false}, TextFlagCase{"3", true},
                                           TextFlagCase{"", false}, TextFlagCase{nullptr, false}),
                         [](const auto& info) { return zarnu::test::CaseName(info.index, {info.param.value}); });

TEST(RegistryManager, SetInstalledVersionNeverCreatesTheKey)
{
    // With no key in either view, nothing is written and no key appears.
    SetInstalledVersionInRegistry(wxS("7.2.0.13"));
    EXPECT_FALSE(platform::RegKey(kHklm + wxS("Brennholt\\Zarnu Software Manager")).Exists());
    EXPECT_FALSE(platform::RegKey(kHklmWow + wxS("Brennholt\\Zarnu Software Manager")).Exists());

    CreateRegKey(kHklmWow + wxS("Brennholt\\Zarnu Software Manager"));
    SetInstalledVersionInRegistry(wxS("7.2.0.13"));
    EXPECT_EQ(ReadRegText(kHklmWow + wxS("Brennholt\\Zarnu Software Manager"), wxS("version")), wxS("7.2.0.13"));
    EXPECT_FALSE(IsInstalledVersionOlderThan4());
}

TEST(RegistryManager, DrylInstallRulesNeedOnlyTheValueName)
{
    // Neither a missing key nor a key without the value counts.
    EXPECT_FALSE(HasDrylInstallRules());
    CreateRegKey(kHklm + wxS("JIV"));
    EXPECT_FALSE(HasDrylInstallRules());
    platform::RegKey key(kHklm + wxS("JIV"));
    // A numeric 0 counts as well: only the presence of the name is tested.
    ASSERT_TRUE(key.SetValue(wxS("ZARNU_DRYL_INSTALL_RULES"), 0L));
    EXPECT_TRUE(HasDrylInstallRules());
}

TEST(RegistryUser, ValuesOfTheProgramsUserKey)
{
    // Deleting a value that was never set reports false.
    EXPECT_FALSE(DeleteUserRegistryValue(wxS("DeletePreferences")));
    ASSERT_TRUE(SetUserRegistryValue(wxS("DeletePreferences"), wxS("1")));
    // The value is read both through kUserManagerKey and through a spelled-out user path, and both
    // must give 1.
    EXPECT_EQ(ReadRegText(kUserManagerKey, wxS("DeletePreferences")), wxS("1"));
    EXPECT_EQ(ReadRegText(wxS("HKEY_CURRENT_USER\\SOFTWARE\\Zarnu Software Manager"), wxS("DeletePreferences")),
              wxS("1"))
        << "key names compare without case";
    ASSERT_TRUE(SetUserRegistryValue(wxS("output_files"), wxS("a;b")));
    // The first delete succeeds and the second reports false, while the other value stays.
    EXPECT_TRUE(DeleteUserRegistryValue(wxS("DeletePreferences")));
    EXPECT_FALSE(DeleteUserRegistryValue(wxS("DeletePreferences")));
    EXPECT_EQ(ReadRegText(kUserManagerKey, wxS("output_files")), wxS("a;b"));
}

// Every call opens its own keys: threads reading and writing at once all get answers.
TEST(RegistryThreads, HelpersAreSafeFromManyThreads)
{
    SetRegText(kHklmWow + wxS("Maker\\Tool"), wxS("Version"), wxS("2.0"));
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    // Four threads each read the Wow value and write their own user value 15 times. Any failed
    // read, wrong text or failed write is counted.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 15; ++i) {
                wxString value;
                if (!GetRegKeyValue(wxS("Maker\\Tool"), wxS("Version"), value) || value != wxS("2.0"))
                    ++failures;
                if (!SetUserRegistryValue(wxString::Format(wxS("thread%d"), t), wxString::Format(wxS("%d"), i)))
                    ++failures;
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(ReadRegText(kUserManagerKey, wxString::Format(wxS("thread%d"), t)), wxS("14"));
}

}  // namespace

// A damaged hive is said in our own log at Error; a damaged machine hive (the installed
// packages' keys) also marks the package data as reset, once, for the window to tell.
TEST(RegistryDamage, IsLoggedAndAMachineHiveMarksThePackageDataReset)
{
    // The watch is started before any hive is broken, so the damage found on the next read is
    // reported.
    WatchForDamagedRegistry();
    for (const platform::RegKey::StdKey hive : {platform::RegKey::HKCU, platform::RegKey::HKLM}) {
        const bool machine = hive == platform::RegKey::HKLM;
        SCOPED_TRACE(machine ? "HKLM" : "HKCU");
        // A value is written first, so the hive file has real content before it is overwritten
        // with text that is no hive.
        const wxString key = machine ? "HKLM\\SOFTWARE\\JIV\\Package\\Viewer" : "HKCU\\Software\\Viewer";
        ASSERT_TRUE(platform::RegKey(key).SetValues({{"version", "1.0"}}));
        ASSERT_TRUE(zarnu::test::WriteTextFile(platform::RegKey::HiveFilePath(hive), "no hive at all\n"));
        // The damaged read's stderr output is captured and dropped. The key then reads as missing,
        // because the hive has been reset.
        testing::internal::CaptureStderr();
        EXPECT_FALSE(platform::RegKey(key).Exists());
        testing::internal::GetCapturedStderr();
        const std::string log = zarnu::test::ReadTextFile(Logger::GetInstance().GetCurrentLogFilePath());
        const size_t at =
            log.find("The registry hive " + std::string(machine ? "HKLM" : "HKCU") + " was damaged and has been reset");
        ASSERT_NE(at, std::string::npos) << log;
        // The log level is checked in the text before the message, on the same line.
        const size_t lineStart = log.rfind('\n', at);
        const std::string line = log.substr(lineStart == std::string::npos ? 0 : lineStart + 1, at);
        EXPECT_NE(line.find(" <Error> RegistryAccess.cpp::"), std::string::npos) << line;
        // Only the machine hive sets the reset flag, and taking the flag clears it.
        EXPECT_EQ(TakeInstalledPackageDataReset(), machine);
        EXPECT_FALSE(TakeInstalledPackageDataReset()) << "told once";
    }
}
