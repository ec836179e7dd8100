/*
 * Tests the emulated registry behind RegKey, which keeps each root in its own hive file under the
 * test root's registry folder. The tests cover case-insensitive names that keep the case they were
 * written with, root parsing, value types and expansion, sorted enumeration, guarded and recursive
 * deletes, size limits, renames, and how damaged hives are set aside and reported. Helpers at the
 * top run the zarnu-reg tool as a child process, so a second process reads and writes the same
 * hive files. Later tests check that the hive cache notices changes made by other processes, by
 * other threads and by in-place rewrites, including on scratch file systems mounted over the
 * registry folder.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <wx/dir.h>
#include <wx/filename.h>

#include "ScratchMount.h"
#include "TestPaths.h"
#include "TestRoot.h"
#include "WaitUntil.h"
#include "platform/FileIdentity.h"
#include "platform/Files.h"
#include "platform/Journal.h"
#include "platform/Registry.h"
#include "platform/Text.h"

// Passing environ to posix_spawn gives the child this process's environment. The expandable-string
// test depends on this when it expects the tool to expand a variable that was set with setenv.
extern char** environ;

using platform::RegKey;

namespace {

// exitCode stays -1 in three cases: the pipe cannot be made, the spawn fails, or the child did not
// exit normally. out collects everything the child wrote to its standard output.
struct ToolResult {
    int exitCode = -1;
    std::string out;
};

// Runs the registry tool as a real child process (it inherits the test's platform root).
ToolResult RunTool(const std::vector<std::string>& args)
{
    // argv points into this string, so tool must outlive the spawn. ToAnsi gives the narrow string
    // that posix_spawn needs.
    const std::string tool = platform::ToAnsi(zarnu::test::StageDir() + "/platform-tools/zarnu-reg");
    std::vector<char*> argv;
    // posix_spawn takes char* const[], hence the const_cast. The child does not write through
    // these pointers, and the nullptr pushed last ends the list.
    argv.push_back(const_cast<char*>(tool.c_str()));
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    int fds[2];
    // Both ends are close-on-exec, so a tool started at the same moment by another thread cannot
    // inherit this write end. If it did, this read loop would wait for that other child to exit
    // before it saw end-of-file.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy made on fd 1 does not carry the close-on-exec flag, so the child keeps the pipe as
    // its stdout after exec while the original fds[1] closes.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    pid_t pid = 0;
    // posix_spawn returns an error number instead of setting errno; any nonzero value means no
    // child was started.
    const int spawned = posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    ToolResult result;
    if (spawned != 0) {
        ::close(fds[0]);
        ADD_FAILURE() << "cannot start " << tool;
        return result;
    }
    char buffer[4096];
    // Reads until end-of-file, which comes once the child and any copy of the write end have
    // closed. An interrupted read is retried; any other error stops the loop and keeps what was
    // read so far.
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        result.out.append(buffer, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    // Reaping the child, with retries on EINTR, collects its status and leaves no zombie behind.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by a signal reports -1, the same as a child that never started.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// The folder that holds one file per root. The HiveFilePath check below expects HKLM.hive directly
// inside it.
wxString RegistryFolder()
{
    return zarnu::test::Root() + "/registry";
}

// Returns the full paths of files named <hive>.hive.damaged-* in the registry folder, in the order
// wxDir lists them. Callers only count the copies or read the single one.
std::vector<wxString> DamagedCopies(const wxString& hive)
{
    std::vector<wxString> found;
    wxDir dir(RegistryFolder());
    wxString name;
    for (bool more = dir.GetFirst(&name, hive + ".hive.damaged-*", wxDIR_FILES); more; more = dir.GetNext(&name))
        found.push_back(RegistryFolder() + "/" + name);
    return found;
}

// Walks the subkeys with GetFirstKey/GetNextKey. It also checks that the enumeration ends with the
// index at -1, the end marker that the enumeration test pins down.
std::vector<wxString> SubkeyNames(RegKey& key)
{
    std::vector<wxString> names;
    wxString name;
    long index = 0;
    for (bool more = key.GetFirstKey(name, index); more; more = key.GetNextKey(name, index))
        names.push_back(name);
    EXPECT_EQ(index, -1);
    return names;
}

// Same walk over value names, without the end-index check. The unnamed default value appears here
// as an empty string.
std::vector<wxString> ValueNames(RegKey& key)
{
    std::vector<wxString> names;
    wxString name;
    long index = 0;
    for (bool more = key.GetFirstValue(name, index); more; more = key.GetNextValue(name, index))
        names.push_back(name);
    return names;
}

}  // namespace

TEST(Registry, NamesCompareWithoutCaseAndKeepTheirCase)
{
    // This first spelling sets the stored case. The spellings below must find the key and its
    // value but must not change the stored name.
    RegKey created("HKEY_LOCAL_MACHINE\\SOFTWARE\\Brennholt\\Zarnu Software Manager");
    EXPECT_FALSE(created.Exists());
    ASSERT_TRUE(created.Create());
    ASSERT_TRUE(created.SetValue("InstallPath", "C:\\Program Files\\Zarnu"));

    // The three spellings vary the case, use the long and short root names, and add doubled and
    // trailing separators.
    for (const char* spelling : {"HKLM\\software\\BRENNHOLT\\zarnu software manager",
                                 "hkey_local_machine\\Software\\Brennholt\\Zarnu Software Manager",
                                 "HKLM\\SOFTWARE\\\\Brennholt\\Zarnu Software Manager\\"}) {
        RegKey key(spelling);
        EXPECT_TRUE(key.Exists()) << spelling;
        EXPECT_TRUE(key.HasValue("installpath")) << spelling;
        wxString value;
        ASSERT_TRUE(key.QueryValue("INSTALLPATH", value)) << spelling;
        EXPECT_EQ(value, "C:\\Program Files\\Zarnu");
    }
    // Doubled and trailing separators name the same key.
    EXPECT_EQ(RegKey("HKLM\\SOFTWARE\\\\Brennholt\\").GetName(), "HKLM\\SOFTWARE\\Brennholt");
    // GetName(false) gives the long root name, while GetName() gives the short form (HKLM). A
    // separator at the start of the relative path is dropped.
    EXPECT_EQ(RegKey(RegKey::HKCU, "\\Software\\X").GetName(false), "HKEY_CURRENT_USER\\Software\\X");
    // A key built from a parent key and a relative path joins them with exactly one separator.
    EXPECT_EQ(RegKey(RegKey(RegKey::HKLM, "SOFTWARE"), "JIV\\Package").GetName(), "HKLM\\SOFTWARE\\JIV\\Package");

    // A second spelling neither renames the key nor the value.
    RegKey other("HKLM\\SOFTWARE\\BRENNHOLT\\ZARNU SOFTWARE MANAGER");
    // Create on an existing key succeeds. SetValue with another case of the name then changes only
    // the data, as the two checks below show.
    ASSERT_TRUE(other.Create());
    ASSERT_TRUE(other.SetValue("INSTALLPATH", "D:\\Zarnu"));
    RegKey parent("HKLM\\SOFTWARE\\Brennholt");
    // The parent still lists the key under its first spelling, and the value keeps the name
    // "InstallPath" while its data is now D:\Zarnu.
    EXPECT_EQ(SubkeyNames(parent), std::vector<wxString>{"Zarnu Software Manager"});
    EXPECT_EQ(ValueNames(created), std::vector<wxString>{"InstallPath"});
    wxString value;
    EXPECT_TRUE(created.QueryValue("InstallPath", value));
    EXPECT_EQ(value, "D:\\Zarnu");

    // Case folding goes beyond ASCII.
    RegKey umlaut(RegKey::HKCU, wxString::FromUTF8("Software\\\xC3\x9C"
                                                   "berblick"));
    ASSERT_TRUE(umlaut.Create());
    EXPECT_TRUE(RegKey(RegKey::HKCU, wxString::FromUTF8("SOFTWARE\\\xC3\xBC"
                                                        "BERBLICK"))
                    .Exists());
}

TEST(Registry, NamesOrderAndMatchWithoutCaseWhereverTheyDiffer)
{
    // Siblings that share most of their spelling, differing in case before or after the
    // place where they differ in letters.
    RegKey parent("HKLM\\SOFTWARE\\Order");
    ASSERT_TRUE(parent.Create());
    // Created in mixed case and in no sorted order. The listing at the end must come out sorted
    // without regard to case, with each key in the case it was first created with.
    const char* const created[] = {"Product10",
                                   "product9",
                                   "PRODUCT1",
                                   "Product1a",
                                   "Product1_",
                                   "product1B",
                                   "Product",
                                   "Zeta",
                                   "\xC3\x9C"
                                   "ber",
                                   "\xC3\xBC"
                                   "ber2"};
    for (const char* name : created)
        ASSERT_TRUE(RegKey(parent, wxString::FromUTF8(name)).Create()) << name;
    // The same names in other cases name the same keys.
    for (const char* name :
         {"PRODUCT10", "Product9", "product1", "PRODUCT1A", "product1_", "PRODUCT1b", "pRODUCT", "ZETA",
          "\xC3\xBC"
          "BER",
          "\xC3\x9C"
          "BER2"}) {
        EXPECT_TRUE(RegKey(parent, wxString::FromUTF8(name)).Exists()) << name;
        // Create with another case of an existing name succeeds without adding a sibling, which is
        // why the final listing still has ten names.
        ASSERT_TRUE(RegKey(parent, wxString::FromUTF8(name)).Create()) << name;
    }
    // Near misses that differ by one letter, a prefix, an extra digit or a missing accent must not
    // match. Only "Product1" exists, as the key created under "PRODUCT1".
    for (const char* name : {"Product1c", "Product11", "Product1", "Produc", "Product100", "uber",
                             "\xC3\x9C"
                             "ber3"})
        EXPECT_EQ(RegKey(parent, wxString::FromUTF8(name)).Exists(), std::string(name) == "Product1") << name;
    std::vector<wxString> expected;
    // The order compares names as if upper-cased. For example, "product1B" becomes PRODUCT1B and
    // "Product1_" stays PRODUCT1_. Since 'B' (0x42) sorts before '_' (0x5F), product1B comes
    // first, although in lower case '_' would sort before 'b' (0x62). Shorter prefixes come first
    // (Product, PRODUCT1, Product10), and names beyond ASCII sort after Zeta.
    for (const char* name :
         {"Product", "PRODUCT1", "Product10", "Product1a", "product1B", "Product1_", "product9", "Zeta",
          "\xC3\x9C"
          "ber",
          "\xC3\xBC"
          "ber2"})
        expected.push_back(wxString::FromUTF8(name));
    EXPECT_EQ(SubkeyNames(parent), expected);
}

TEST(Registry, RootNamesMatchWholeAndWithoutCase)
{
    struct RootCase {
        const char* text;
        RegKey::StdKey hive;
        const char* rest;
    };
    // ExtractKeyName removes a recognised root and its separator from text and returns the hive.
    // Otherwise it returns HKMAX and leaves text untouched. The root must be the whole first part:
    // HKLMX, HKL, a truncated long name, a leading separator and the empty string all fail.
    for (const RootCase& c :
         {RootCase{"HKEY_LOCAL_MACHINE\\SOFTWARE\\X", RegKey::HKLM, "SOFTWARE\\X"},
          RootCase{"hkey_current_user\\Software", RegKey::HKCU, "Software"}, RootCase{"hKcR", RegKey::HKCR, ""},
          RootCase{"HKU\\", RegKey::HKUSR, ""}, RootCase{"Hkey_Current_Config\\A\\B", RegKey::HKCC, "A\\B"},
          RootCase{"HKLMX\\SOFTWARE", RegKey::HKMAX, "HKLMX\\SOFTWARE"},
          RootCase{"HKL\\SOFTWARE", RegKey::HKMAX, "HKL\\SOFTWARE"},
          RootCase{"HKEY_LOCAL_MACHIN\\X", RegKey::HKMAX, "HKEY_LOCAL_MACHIN\\X"},
          RootCase{"\\HKLM\\X", RegKey::HKMAX, "\\HKLM\\X"}, RootCase{"", RegKey::HKMAX, ""}}) {
        wxString text = c.text;
        EXPECT_EQ(RegKey::ExtractKeyName(text), c.hive) << c.text;
        EXPECT_EQ(text, c.rest) << c.text;
    }
    // A name with letters beyond ASCII is no root name.
    wxString accented = wxString::FromUTF8("HKL\xC3\x9C\\X");
    EXPECT_EQ(RegKey::ExtractKeyName(accented), RegKey::HKMAX);
    // A name whose root is not recognised builds a RegKey that reports itself invalid.
    EXPECT_FALSE(RegKey(wxString::FromUTF8("HK\xC3\x9CM\\X")).IsValid());
}

TEST(Registry, DefaultValueIsTheUnnamedValue)
{
    RegKey key("HKCR\\.zpkg");
    ASSERT_TRUE(key.Create());
    // The unset default reads as an empty string while HasValue("") is false, so QueryDefaultValue
    // alone cannot tell an unset default from an empty one.
    EXPECT_EQ(key.QueryDefaultValue(), "");
    EXPECT_FALSE(key.HasValue(""));
    EXPECT_FALSE(key.HasValues());

    ASSERT_TRUE(key.SetValue("", "Zarnu.Package"));
    ASSERT_TRUE(key.SetValue("Content Type", "application/x-zpkg"));
    EXPECT_EQ(key.QueryDefaultValue(), "Zarnu.Package");
    EXPECT_TRUE(key.HasValue(wxEmptyString));
    // The unnamed value lists first, as the empty name sorts before every other name.
    EXPECT_EQ(ValueNames(key), (std::vector<wxString>{"", "Content Type"}));

    ASSERT_TRUE(key.DeleteValue(""));
    EXPECT_EQ(key.QueryDefaultValue(), "");
    EXPECT_TRUE(key.HasValue("Content Type"));
}

TEST(Registry, ValuesKeepTheirTypeAndOtherTypesDoNotRead)
{
    RegKey key("HKLM\\SOFTWARE\\Types");
    ASSERT_TRUE(key.Create());
    wxMemoryBuffer bytes;
    // The data holds a zero byte, so its length of 4 is passed explicitly. The read-back below
    // checks all four bytes.
    bytes.AppendData("\x00\xff\x10\n", 4);
    ASSERT_TRUE(key.SetValue("text", "7.2.0.13"));
    ASSERT_TRUE(key.SetExpandValue("expand", "%ZARNU_NEVER_SET%"));
    ASSERT_TRUE(key.SetValue("small", 42L));
    ASSERT_TRUE(key.SetValue("minus", -1L));
    ASSERT_TRUE(key.SetValue64("large", 0x123456789abcdefLL));
    ASSERT_TRUE(key.SetValue("blob", bytes));

    struct Case {
        const char* name;
        RegKey::ValueType type;
    };
    for (const Case& c :
         {Case{"text", RegKey::Type_String}, Case{"expand", RegKey::Type_Expand_String},
          Case{"small", RegKey::Type_Dword}, Case{"minus", RegKey::Type_Dword}, Case{"large", RegKey::Type_Qword},
          Case{"blob", RegKey::Type_Binary}, Case{"missing", RegKey::Type_None}}) {
        EXPECT_EQ(key.GetValueType(c.name), c.type) << c.name;
        EXPECT_EQ(key.IsNumericValue(c.name), c.type == RegKey::Type_Dword || c.type == RegKey::Type_Qword) << c.name;
        // Each failed read sets the last error, and the expected error depends on the case. A
        // missing value gives Error_NotFound; an existing value of another type gives
        // Error_WrongType.
        const long failure = c.type == RegKey::Type_None ? RegKey::Error_NotFound : RegKey::Error_WrongType;
        // Only reads that are expected to fail have their error checked, since a successful read's
        // error code is not part of this test.
        auto check = [&](bool read, bool expected, const char* how) {
            EXPECT_EQ(read, expected) << c.name << " as " << how;
            if (!expected) {
                EXPECT_EQ(key.GetLastError(), failure) << c.name << " as " << how;
            }
        };
        wxString text;
        long number = 0;
        wxLongLong_t number64 = 0;
        wxMemoryBuffer buffer;
        // Text reads accept both plain and expandable strings, while every other reader accepts
        // exactly one type.
        check(key.QueryValue(c.name, text), c.type == RegKey::Type_String || c.type == RegKey::Type_Expand_String,
              "text");
        check(key.QueryValue(c.name, &number), c.type == RegKey::Type_Dword, "dword");
        check(key.QueryValue64(c.name, &number64), c.type == RegKey::Type_Qword, "qword");
        check(key.QueryValue(c.name, buffer), c.type == RegKey::Type_Binary, "binary");
    }
    long number = 0;
    ASSERT_TRUE(key.QueryValue("small", &number));
    EXPECT_EQ(number, 42);
    ASSERT_TRUE(key.QueryValue("minus", &number));
    EXPECT_EQ(number, -1);  // a DWORD read back as the 32-bit long of Windows
    wxLongLong_t number64 = 0;
    ASSERT_TRUE(key.QueryValue64("large", &number64));
    EXPECT_EQ(number64, 0x123456789abcdefLL);
    wxMemoryBuffer back;
    ASSERT_TRUE(key.QueryValue("blob", back));
    ASSERT_EQ(back.GetDataLen(), 4u);
    EXPECT_EQ(std::string(static_cast<const char*>(back.GetData()), 4), std::string("\x00\xff\x10\n", 4));

    // Writing another type replaces the value and its type.
    ASSERT_TRUE(key.SetValue("small", "now text"));
    EXPECT_EQ(key.GetValueType("small"), RegKey::Type_String);
    // Once "small" has been replaced by text, a DWORD read of it fails.
    EXPECT_FALSE(key.QueryValue("small", &number));
}

TEST(Registry, ExpandableStringsExpandFromTheEnvironmentUnlessRaw)
{
    ::setenv("ZARNU_REG_TEST_DIR", "/opt/zarnu", 1);
    ::unsetenv("ZARNU_REG_NOT_SET");
    RegKey key("HKLM\\SOFTWARE\\JIV\\Package\\Viewer");
    ASSERT_TRUE(key.Create());
    // Traced through expansion: %ZARNU_REG_TEST_DIR% and %zarnu_reg_test_dir% both become
    // /opt/zarnu, so variable names match without case. The unset %ZARNU_REG_NOT_SET%, the lone %
    // after 100 and the %% all stay as written.
    const wxString raw = "%ZARNU_REG_TEST_DIR%\\bin;%zarnu_reg_test_dir%;%ZARNU_REG_NOT_SET%;100%;%%";
    ASSERT_TRUE(key.SetExpandValue("launch_path", raw));
    ASSERT_TRUE(key.SetValue("plain", "%ZARNU_REG_TEST_DIR%"));

    wxString value;
    ASSERT_TRUE(key.QueryValue("launch_path", value));
    EXPECT_EQ(value, "/opt/zarnu\\bin;/opt/zarnu;%ZARNU_REG_NOT_SET%;100%;%%");
    // The third argument set to true asks for the stored text. It gives the same result as
    // QueryRawValue.
    ASSERT_TRUE(key.QueryValue("launch_path", value, true));
    EXPECT_EQ(value, raw);
    ASSERT_TRUE(key.QueryRawValue("launch_path", value));
    EXPECT_EQ(value, raw);
    ASSERT_TRUE(key.QueryValue("plain", value));
    EXPECT_EQ(value, "%ZARNU_REG_TEST_DIR%");  // plain strings are never expanded

    // The child expands with the environment it inherited through environ, so it produces the same
    // text as this process.
    const ToolResult expanded = RunTool({"query", "HKLM\\SOFTWARE\\JIV\\Package\\Viewer", "launch_path"});
    EXPECT_EQ(expanded.exitCode, 0);
    EXPECT_EQ(expanded.out, "/opt/zarnu\\bin;/opt/zarnu;%ZARNU_REG_NOT_SET%;100%;%%\n");
    const ToolResult unexpanded = RunTool({"query", "--raw", "HKLM\\SOFTWARE\\JIV\\Package\\Viewer", "launch_path"});
    EXPECT_EQ(unexpanded.out, platform::ToAnsi(raw) + "\n");
}

TEST(Registry, EnumerationIsSortedWithoutCase)
{
    // Names compare as if in upper case, as the registry orders them: "_" comes after letters.
    RegKey key("HKLM\\SOFTWARE\\JIV\\Package");
    ASSERT_TRUE(key.Create());
    for (const char* name : {"viewer", "Alpha", "beta10", "BETA2", "_last", "Zulu"})
        ASSERT_TRUE(RegKey(key, name).Create()) << name;
    for (const char* name : {"version", "Argument", "short_name", "ICON_PATH"})
        ASSERT_TRUE(key.SetValue(name, name)) << name;

    EXPECT_EQ(SubkeyNames(key), (std::vector<wxString>{"Alpha", "beta10", "BETA2", "viewer", "Zulu", "_last"}));
    EXPECT_EQ(ValueNames(key), (std::vector<wxString>{"Argument", "ICON_PATH", "short_name", "version"}));

    // maxKey and maxValue are the longest name lengths in characters. "beta10" and "viewer" give
    // 6, and "short_name" gives 10.
    size_t subkeys = 0, maxKey = 0, values = 0, maxValue = 0;
    ASSERT_TRUE(key.GetKeyInfo(&subkeys, &maxKey, &values, &maxValue));
    EXPECT_EQ(subkeys, 6u);
    EXPECT_EQ(maxKey, 6u);
    EXPECT_EQ(values, 4u);
    EXPECT_EQ(maxValue, 10u);
    EXPECT_TRUE(key.HasSubKeys());
    EXPECT_TRUE(key.HasSubkey("ALPHA"));
    EXPECT_FALSE(key.HasSubkey("Alph"));
    EXPECT_FALSE(key.IsEmpty());
    // A key with neither subkeys nor values counts as empty.
    EXPECT_TRUE(RegKey(key, "Zulu").IsEmpty());

    // Past the end the index is -1 and stays there.
    wxString name;
    // Six subkeys means the valid indexes are 0 to 5, so 6 is already past the end.
    long index = 6;
    EXPECT_FALSE(key.GetNextKey(name, index));
    EXPECT_EQ(index, -1);
    EXPECT_FALSE(key.GetNextKey(name, index));
    EXPECT_EQ(key.GetLastError(), RegKey::Error_NoMoreItems);

    // The tool lists in the same order.
    const ToolResult listed = RunTool({"list", "HKLM\\SOFTWARE\\JIV\\Package"});
    EXPECT_EQ(listed.exitCode, 0);
    // The tool prints one "key\t<name>" line per subkey, then one "value\t<name>\t<type>\t<data>"
    // line per value, with sz for strings. Each value's data equals its name because of how they
    // were set above.
    EXPECT_EQ(listed.out, "key\tAlpha\nkey\tbeta10\nkey\tBETA2\nkey\tviewer\nkey\tZulu\nkey\t_last\n"
                          "value\tArgument\tsz\tArgument\nvalue\tICON_PATH\tsz\tICON_PATH\n"
                          "value\tshort_name\tsz\tshort_name\nvalue\tversion\tsz\tversion\n");
}

TEST(Registry, Wow6432NodeIsAnOrdinarySubkey)
{
    // The 32-bit view with an explicit Wow6432Node path stores the path as written. Neither the
    // plain path nor the 64-bit view is redirected to it.
    RegKey wow("HKLM\\SOFTWARE\\Wow6432Node\\JIV\\Package\\Viewer", RegKey::WOW64ViewMode_32);
    ASSERT_TRUE(wow.Create());
    ASSERT_TRUE(wow.SetValue("short_name", "viewer"));

    EXPECT_FALSE(RegKey("HKLM\\SOFTWARE\\JIV\\Package\\Viewer").Exists());
    EXPECT_FALSE(RegKey("HKLM\\SOFTWARE\\JIV\\Package\\Viewer", RegKey::WOW64ViewMode_64).Exists());
    EXPECT_TRUE(RegKey("HKLM\\SOFTWARE\\WOW6432Node\\jiv\\package\\viewer").HasValue("short_name"));
    RegKey software("HKLM\\SOFTWARE");
    EXPECT_EQ(SubkeyNames(software), std::vector<wxString>{"Wow6432Node"});

    // Native and 32-bit keys of one name are separate keys.
    RegKey native("HKLM\\SOFTWARE\\JIV\\Package\\Viewer");
    ASSERT_TRUE(native.Create());
    ASSERT_TRUE(native.SetValue("short_name", "native"));
    wxString value;
    ASSERT_TRUE(wow.QueryValue("short_name", value));
    EXPECT_EQ(value, "viewer");
    // The native JIV key sorts before Wow6432Node, and both keys coexist with their own values.
    EXPECT_EQ(SubkeyNames(software), (std::vector<wxString>{"JIV", "Wow6432Node"}));
}

TEST(Registry, DeletingAKeyTakesItsSubkeysAndGuardsTheRoots)
{
    RegKey package("HKLM\\SOFTWARE\\JIV\\Package");
    // Only the leaves are listed, so Create must make Viewer and Plugins along the way. The second
    // Create of the same path then simply succeeds.
    for (const char* path : {"Viewer\\Plugins\\A", "Viewer\\Plugins\\B", "Viewer\\Lang", "Editor"})
        ASSERT_TRUE(RegKey(package, path).Create()) << path;
    ASSERT_TRUE(RegKey(package, "Viewer\\Plugins\\A").Create());
    RegKey plugin(package, "Viewer\\Plugins\\A");
    ASSERT_TRUE(plugin.SetValue("version", "1"));

    // DeleteKey takes a relative name, matched without case, and removes the whole subtree along
    // with every value in it.
    EXPECT_TRUE(package.DeleteKey("VIEWER"));
    EXPECT_FALSE(RegKey(package, "Viewer").Exists());
    // The RegKey object made for the plugin before the delete now reports its key gone and its
    // value missing.
    EXPECT_FALSE(plugin.Exists());
    EXPECT_FALSE(plugin.HasValue("version"));
    EXPECT_EQ(SubkeyNames(package), std::vector<wxString>{"Editor"});

    // Creating the key again does not bring back what was below it.
    ASSERT_TRUE(RegKey(package, "Viewer").Create());
    EXPECT_FALSE(plugin.Exists());

    // Missing keys: deleting them is no error; a missing parent is.
    EXPECT_TRUE(RegKey(package, "Nothing").DeleteSelf());
    EXPECT_TRUE(package.DeleteKey("Nothing"));
    EXPECT_FALSE(RegKey("HKLM\\SOFTWARE\\Missing").DeleteKey("X"));
    // A missing value makes DeleteValue fail, unlike a missing key below an existing parent.
    EXPECT_EQ(RegKey(package, "Editor").DeleteValue("none"), false);

    // A slip cannot wipe a hive or a main branch.
    for (const char* guarded : {"HKLM", "HKLM\\SOFTWARE", "HKCU\\Software"}) {
        RegKey key(guarded);
        ASSERT_TRUE(key.Create());
        // DeleteSelf refuses on these three guarded keys with Error_AccessDenied and leaves them
        // in place. The package key below HKLM\SOFTWARE is untouched as well.
        EXPECT_FALSE(key.DeleteSelf()) << guarded;
        EXPECT_EQ(key.GetLastError(), RegKey::Error_AccessDenied) << guarded;
        EXPECT_TRUE(key.Exists()) << guarded;
    }
    EXPECT_TRUE(package.Exists());

    // The tool deletes recursively too, and reports a missing key.
    ASSERT_TRUE(RegKey(package, "Editor\\Sub").Create());
    // The tool exits 0 after a recursive delete. A second delete of the same, now missing key
    // exits 1.
    EXPECT_EQ(RunTool({"delete-key", "HKLM\\SOFTWARE\\JIV\\Package\\editor"}).exitCode, 0);
    EXPECT_FALSE(RegKey(package, "Editor").Exists());
    EXPECT_EQ(RunTool({"delete-key", "HKLM\\SOFTWARE\\JIV\\Package\\editor"}).exitCode, 1);
}

TEST(Registry, WritesNeedAnExistingKeyAndAValidName)
{
    RegKey missing("HKCU\\Software\\Zarnu Software Manager");
    // SetValue does not create a missing key. It fails with Error_NotFound, and the key is still
    // absent afterwards.
    EXPECT_FALSE(missing.SetValue("DeletePreferences", "1"));
    EXPECT_EQ(missing.GetLastError(), RegKey::Error_NotFound);
    EXPECT_FALSE(missing.Exists());
    EXPECT_FALSE(missing.Open());
    EXPECT_FALSE(missing.HasValue("DeletePreferences"));
    // A missing key counts as empty.
    EXPECT_TRUE(missing.IsEmpty());

    ASSERT_TRUE(missing.Create());
    EXPECT_TRUE(missing.IsOpened());
    // Create(true) accepts a key that already exists, while Create(false) insists on making a new
    // one and otherwise fails with Error_AlreadyExists.
    EXPECT_TRUE(missing.Create(true));
    EXPECT_FALSE(missing.Create(false));
    EXPECT_EQ(missing.GetLastError(), RegKey::Error_AlreadyExists);
    EXPECT_TRUE(missing.SetValue("DeletePreferences", "1"));

    RegKey invalid("HKEY_NOWHERE\\Software");
    EXPECT_FALSE(invalid.IsValid());
    // An invalid name is kept exactly as given. Create on it fails with Error_InvalidName.
    EXPECT_EQ(invalid.GetName(), "HKEY_NOWHERE\\Software");
    EXPECT_FALSE(invalid.Create());
    EXPECT_EQ(invalid.GetLastError(), RegKey::Error_InvalidName);
    EXPECT_FALSE(invalid.Exists());
    EXPECT_FALSE(RegKey("Software\\X").IsValid());
    // The tool exits 2 for malformed commands: a name without a valid root, DWORD data that does
    // not parse fully, an unknown type and an unknown command. A valid query for a value that is
    // missing exits 1 instead.
    EXPECT_EQ(RunTool({"query", "SOFTWARE\\X", "a"}).exitCode, 2);
    EXPECT_EQ(RunTool({"set", "HKLM\\SOFTWARE\\X", "a", "dword", "12x"}).exitCode, 2);
    EXPECT_EQ(RunTool({"set", "HKLM\\SOFTWARE\\X", "a", "float", "1"}).exitCode, 2);
    EXPECT_EQ(RunTool({"frobnicate", "HKLM\\SOFTWARE\\X"}).exitCode, 2);
    EXPECT_EQ(RunTool({"query", "HKLM\\SOFTWARE\\X", "a"}).exitCode, 1);
    EXPECT_FALSE(RegKey("HKLM\\SOFTWARE\\X").Exists());  // failed commands wrote nothing

    // All roots are there, each in its own file.
    for (int hive : {RegKey::HKCR, RegKey::HKCU, RegKey::HKLM, RegKey::HKUSR, RegKey::HKCC}) {
        RegKey key(static_cast<RegKey::StdKey>(hive), "Probe");
        ASSERT_TRUE(key.Create()) << hive;
        EXPECT_TRUE(wxFileName::FileExists(RegKey::HiveFilePath(static_cast<RegKey::StdKey>(hive))));
    }
    // Hive files are named <short root>.hive inside the registry folder.
    EXPECT_EQ(RegKey::HiveFilePath(RegKey::HKLM), RegistryFolder() + "/HKLM.hive");
}

// Windows takes value names up to 16,383 characters and value data up to 1 MB; the
// stand-in refuses longer ones as Windows does, and writes nothing.
TEST(Registry, OverlongValueNamesAndDataAreRefused)
{
    RegKey key("HKLM\\SOFTWARE\\JIV\\Limits");
    ASSERT_TRUE(key.Create());
    const struct {
        const char* name;
        wxString valueName;
        wxString text;
        bool accepted;
    } cases[] = {
        {"longest name", wxString(16383, 'n'), "x", true},
        {"name one too long", wxString(16384, 'n'), "x", false},
        {"data at the limit", "atLimit", wxString(512 * 1024 - 1, 'd'), true},
        {"data one character too long", "aboveLimit", wxString(512 * 1024, 'd'), false},
        // Counted in UTF-16 units: a character beyond U+FFFF takes two.
        {"name of 8,192 wide characters", wxString(8192, wxUniChar(0x1F600)), "x", false},
        {"name of 8,191 wide characters", wxString(8191, wxUniChar(0x1F600)), "x", true},
        {"data of 262,144 wide characters", "wideData", wxString(256 * 1024, wxUniChar(0x1F600)), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(key.SetValue(c.valueName, c.text), c.accepted);
        // A refusal reports Error_InvalidName even when the data is what is too long. An accepted
        // write leaves Error_None.
        EXPECT_EQ(key.GetLastError(), c.accepted ? RegKey::Error_None : RegKey::Error_InvalidName);
        EXPECT_EQ(key.HasValue(c.valueName), c.accepted);
    }
    wxMemoryBuffer big;
    // Setting the buffer size and then the length makes 1,048,577 bytes of binary data without
    // filling them. Only the length matters for the refusal.
    big.SetBufSize(1024 * 1024 + 1);
    big.SetDataLen(1024 * 1024 + 1);
    EXPECT_FALSE(key.SetValue("binary", big));
    EXPECT_FALSE(key.HasValue("binary"));
    // The name limit also applies to expandable strings. The DWORD with a 16,383-unit name shows
    // the limit is the same for every type.
    EXPECT_FALSE(key.SetExpandValue(wxString(20000, 'e'), "%TEMP%"));
    EXPECT_TRUE(key.SetValue(wxString(16383, 'q'), 7L));
}

// A key name (one level) takes up to 255 UTF-16 units, as on Windows.
TEST(Registry, OverlongKeyNamesAreRefused)
{
    const struct {
        const char* name;
        wxString keyName;
        bool accepted;
    } cases[] = {
        {"255 characters", wxString(255, 'k'), true},
        {"256 characters", wxString(256, 'k'), false},
        {"127 wide characters", wxString(127, wxUniChar(0x1F600)), true},
        {"128 wide characters", wxString(128, wxUniChar(0x1F600)), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The parents are created along the way, so only the last level's length decides. 127 wide
        // characters are 254 units and pass, while 128 are 256 and fail.
        RegKey key(RegKey::HKLM, "SOFTWARE\\JIV\\Names\\" + c.keyName);
        EXPECT_EQ(key.Create(), c.accepted);
        EXPECT_EQ(key.Exists(), c.accepted);
    }
}

// Checks that must agree with the registry compare names as it does: a name that the
// registry stores onto another is the same name for SameRegistryName, and no other.
TEST(Registry, SameRegistryNameIsTheRegistrysOwnComparison)
{
    const struct {
        const char* name;
        const char* other;
    } cases[] = {
        {"vers\xc4\xb1on", "version"},        // dotless i
        {"\xc5\xbfhort_name", "short_name"},  // long s
        {"VERSION", "version"},
        {"version2", "version"},
        {"Stra\xc3\x9f"
         "e",
         "STRASSE"},
    };
    RegKey key("HKLM\\SOFTWARE\\JIV\\Fold");
    ASSERT_TRUE(key.Create());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const wxString name = wxString::FromUTF8(c.name);
        const wxString other = wxString::FromUTF8(c.other);
        // The other name is written first and the case name second. If the registry folds both to
        // one name, the second write replaces the first, and the other name then reads "after".
        ASSERT_TRUE(key.SetValue(other, "before"));
        ASSERT_TRUE(key.SetValue(name, "after"));
        wxString stored;
        ASSERT_TRUE(key.QueryValue(other, stored));
        EXPECT_EQ(platform::SameRegistryName(name, other), stored == "after");
        ASSERT_TRUE(key.DeleteValue(name));
        // When both names are the same value it has already been deleted, so this call's result is
        // ignored.
        key.DeleteValue(other);
    }
    EXPECT_TRUE(platform::SameRegistryName(wxString::FromUTF8("vers\xc4\xb1on"), "version"));
}

TEST(Registry, RenameKeepsContentAndRefusesToOverwrite)
{
    RegKey key("HKLM\\SOFTWARE\\JIV\\Old");
    ASSERT_TRUE(RegKey(key, "Sub").Create());
    ASSERT_TRUE(key.SetValue("a", "1"));
    ASSERT_TRUE(RegKey("HKLM\\SOFTWARE\\JIV\\Taken").Create());

    // A sibling with the target name in any case blocks the rename with Error_AlreadyExists.
    EXPECT_FALSE(key.Rename("taken"));
    EXPECT_EQ(key.GetLastError(), RegKey::Error_AlreadyExists);
    ASSERT_TRUE(key.Rename("New"));
    // The renamed object follows its key, keeping its subkeys, and the old name no longer exists.
    EXPECT_EQ(key.GetName(), "HKLM\\SOFTWARE\\JIV\\New");
    EXPECT_FALSE(RegKey("HKLM\\SOFTWARE\\JIV\\Old").Exists());
    EXPECT_TRUE(RegKey(key, "Sub").Exists());
    // Renaming to another case of the same name is allowed, and the listing then shows the new
    // case.
    ASSERT_TRUE(key.Rename("NEW"));  // only the case changes
    RegKey parent("HKLM\\SOFTWARE\\JIV");
    EXPECT_EQ(SubkeyNames(parent), (std::vector<wxString>{"NEW", "Taken"}));

    ASSERT_TRUE(key.SetValue("b", "2"));
    // RenameValue refuses a target that already exists in another case ("B" against "b") and a
    // source that is missing. A valid rename moves the data to the new name.
    EXPECT_FALSE(key.RenameValue("a", "B"));
    EXPECT_FALSE(key.RenameValue("none", "c"));
    ASSERT_TRUE(key.RenameValue("a", "c"));
    wxString value;
    EXPECT_FALSE(key.HasValue("a"));
    ASSERT_TRUE(key.QueryValue("c", value));
    EXPECT_EQ(value, "1");
}

TEST(Registry, AnyTextRoundTripsThroughTheHiveFile)
{
    // The texts include an empty one, line breaks, tabs, backslashes, surrounding spaces, text
    // that looks like hive records ("K\t...", "E\t0"), control characters, multibyte characters
    // and quoting characters. Each must come back unchanged.
    const std::vector<std::string> texts = {
        "",
        "line one\nline two\r\nline three",
        "tab\there and \\ backslash \\\\ doubled\\",
        "  padded  ",
        "K\tV\tsz\tfake record",
        "E\t0",
        "\x01\x1f\x7f control",
        "\xC3\xBC"
        "ber \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80",
        "=;%PATH%\"quoted\"",
    };
    RegKey key("HKLM\\SOFTWARE\\RoundTrip");
    ASSERT_TRUE(key.Create());
    for (size_t i = 0; i < texts.size(); ++i) {
        // Value names also carry a tab, a backslash and a non-ASCII character, so names must
        // survive the file format just as data does.
        const wxString name = wxString::Format("n%zu", i) + wxString::FromUTF8("\t\\\xC3\xA9");
        ASSERT_TRUE(key.SetValue(name, wxString::FromUTF8(texts[i]))) << i;
    }
    // Written here, read by another process.
    for (size_t i = 0; i < texts.size(); ++i) {
        // The same name built as UTF-8 bytes for the tool's command line. It must match the
        // wxString name used at the write above.
        const std::string name = "n" + std::to_string(i) + "\t\\\xC3\xA9";
        const ToolResult read = RunTool({"query", "HKLM\\SOFTWARE\\RoundTrip", name});
        EXPECT_EQ(read.exitCode, 0) << i;
        EXPECT_EQ(read.out, texts[i] + "\n") << i;
    }
    // Written by another process, read here (the change makes this process read the file again).
    for (size_t i = 0; i < texts.size(); ++i) {
        const std::string name = "back" + std::to_string(i);
        // The tool's set creates the missing Back key before writing the value.
        ASSERT_EQ(RunTool({"set", "HKLM\\SOFTWARE\\RoundTrip\\Back", name, "string", texts[i]}).exitCode, 0);
        wxString value;
        ASSERT_TRUE(RegKey("HKLM\\SOFTWARE\\RoundTrip\\Back").QueryValue(wxString::FromUTF8(name), value)) << i;
        EXPECT_EQ(platform::ToAnsi(value), texts[i]) << i;
    }
    // Key names keep odd characters too.
    const wxString odd = wxString::FromUTF8("a\tb\nc \xE6\x97\xA5");
    ASSERT_TRUE(RegKey(key, odd).Create());
    ASSERT_EQ(RunTool({"create", "HKLM\\SOFTWARE\\RoundTrip\\from tool"}).exitCode, 0);
    // In upper case, "A\tB..." sorts before "BACK" and "FROM TOOL", so the odd name comes first.
    EXPECT_EQ(SubkeyNames(key), (std::vector<wxString>{odd, "Back", "from tool"}));
    // None of these texts may be taken for a damaged hive.
    EXPECT_TRUE(platform::ReadJournal("registry_damaged").empty());
}

TEST(Registry, CacheSeesChangesOfAnotherProcess)
{
    RegKey key("HKLM\\SOFTWARE\\Brennholt\\Zarnu Software Manager");
    ASSERT_TRUE(key.Create());
    ASSERT_TRUE(key.SetValue("version", "v0"));
    wxString value;
    ASSERT_TRUE(key.QueryValue("version", value));
    EXPECT_EQ(value, "v0");
    // Values of one size, written in quick succession: the cache must not take a new file for the old.
    for (int i = 1; i <= 6; ++i) {
        const std::string next = "v" + std::to_string(i);
        ASSERT_EQ(
            RunTool({"set", "HKLM\\SOFTWARE\\Brennholt\\Zarnu Software Manager", "version", "string", next}).exitCode,
            0);
        ASSERT_TRUE(key.QueryValue("version", value));
        EXPECT_EQ(platform::ToAnsi(value), next);
        // On even rounds this process writes the value back itself, so writes from both sides
        // interleave.
        if (i % 2 == 0) {
            ASSERT_TRUE(key.SetValue("version", "v" + std::to_string(i)));  // and back from here
        }
    }
    ASSERT_EQ(RunTool({"delete-value", "HKLM\\SOFTWARE\\Brennholt\\Zarnu Software Manager", "version"}).exitCode, 0);
    EXPECT_FALSE(key.HasValue("version"));
    // The tool exits 1 when the value to delete is already gone.
    EXPECT_EQ(RunTool({"delete-value", "HKLM\\SOFTWARE\\Brennholt\\Zarnu Software Manager", "version"}).exitCode, 1);
    // A recursive delete by the tool is seen at once by this process's existing RegKey.
    ASSERT_EQ(RunTool({"delete-key", "HKLM\\SOFTWARE\\Brennholt"}).exitCode, 0);
    EXPECT_FALSE(key.Exists());
}

TEST(Registry, DamagedHiveIsKeptAsideAndReported)
{
    // A whole hive to cut up.
    ASSERT_TRUE(RegKey("HKLM\\SOFTWARE\\JIV\\Package\\Viewer").Create());
    ASSERT_TRUE(RegKey("HKLM\\SOFTWARE\\JIV\\Package\\Viewer").SetValue("version", "1.0"));
    const wxString hiveFile = RegKey::HiveFilePath(RegKey::HKLM);
    const std::string whole = zarnu::test::ReadTextFile(hiveFile);
    // The hive must contain an "E\t" end record, because two of the damaged cases below are cut at
    // it or altered at it.
    ASSERT_NE(whole.find("E\t"), std::string::npos);

    struct Case {
        const char* what;
        std::string bytes;
        bool byWriter;  // found by a write (which must not overwrite it) rather than a read
    };
    std::string badCount = whole;
    // Everything from the last end record onwards is replaced by one that claims 99 records.
    badCount.replace(badCount.rfind("E\t"), std::string::npos, "E\t99\n");
    std::string badEscape = whole;
    // The stored "1.0" becomes a backslash escape that is not valid.
    badEscape.replace(badEscape.find("1.0"), 3, "1\\q");
    const Case cases[] = {
        {"not a hive", "garbage\x01\x02 that is no hive\n", false},
        {"cut off before the end record", whole.substr(0, whole.rfind("E\t")), true},
        {"cut off in a line", whole.substr(0, whole.size() / 2), false},
        {"wrong record count", badCount, true},
        {"bad escape", badEscape, false},
        {"invalid UTF-8", std::string("ZARNU-REGISTRY-HIVE\t1\nK\tcaf\xE9\nE\t1\n"), true},
        {"empty file", "", false},
    };
    size_t reports = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Old copies are removed first so that each case leaves exactly one new copy to check.
        for (const wxString& old : DamagedCopies("HKLM"))
            wxRemoveFile(old);
        ASSERT_TRUE(zarnu::test::WriteTextFile(hiveFile, c.bytes));

        // The damage report also goes to stderr, so stderr is captured to look for the copy's path
        // in it.
        testing::internal::CaptureStderr();
        RegKey key("HKLM\\SOFTWARE\\JIV\\Package\\Viewer");
        // Some damage is found only by a write, which must set the file aside instead of building
        // on it. Other damage is already found by a read, which then sees no keys.
        if (c.byWriter) {
            ASSERT_TRUE(RegKey("HKLM\\SOFTWARE\\Fresh").Create());
        } else {
            EXPECT_FALSE(key.Exists());
            EXPECT_FALSE(key.HasValue("version"));
        }
        const std::string err = testing::internal::GetCapturedStderr();

        const auto copies = DamagedCopies("HKLM");
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_EQ(zarnu::test::ReadTextFile(copies[0]), c.bytes);  // kept byte for byte
        const auto journal = platform::ReadJournal("registry_damaged");
        // The journal is never cleared, so each case must add exactly one entry to the running
        // count.
        ASSERT_EQ(journal.size(), ++reports);
        // Both the journal entry and the stderr message must name the path of the kept copy.
        EXPECT_NE(journal.back().find(platform::ToAnsi(copies[0])), std::string::npos) << journal.back();
        EXPECT_NE(err.find(platform::ToAnsi(copies[0])), std::string::npos) << err;

        // The hive starts anew and works; the damaged copy stays.
        if (!c.byWriter) {
            // After a read finds damage, the hive file itself is gone. After a writer finds it,
            // the write has already made a new hive, so the file is not checked.
            EXPECT_FALSE(wxFileName::FileExists(hiveFile));
        }
        ASSERT_TRUE(RegKey("HKLM\\SOFTWARE\\After").Create());
        EXPECT_TRUE(RegKey("HKLM\\SOFTWARE\\After").Exists());
        // The Viewer key lived only in the damaged hive, so it does not come back in the new one.
        EXPECT_FALSE(key.Exists());
        EXPECT_EQ(DamagedCopies("HKLM").size(), 1u);
        EXPECT_EQ(RunTool({"exists", "HKLM\\SOFTWARE\\After"}).exitCode, 0);
        EXPECT_EQ(platform::ReadJournal("registry_damaged").size(), reports);  // reported once
    }

    // Another process finds the damage just as well.
    ASSERT_TRUE(zarnu::test::WriteTextFile(hiveFile, "broken\n"));
    // The query finds the damage first and exits 1. The tool moves the file aside and reports it
    // in the journal just as this process does.
    EXPECT_EQ(RunTool({"query", "HKLM\\SOFTWARE\\After", ""}).exitCode, 1);
    EXPECT_EQ(platform::ReadJournal("registry_damaged").size(), reports + 1);
    EXPECT_FALSE(wxFileName::FileExists(hiveFile));
    // Other hives are not touched.
    EXPECT_TRUE(DamagedCopies("HKCU").empty());
}

// A key with many subkeys (the installed packages under one key) is looked up through an
// index of their names: the lookups must agree with the registry's comparison without
// case, see every change at once and hold while several threads read at the same time.
TEST(Registry, KeysAmongManySiblingsAreFoundWithoutCaseAndFollowChanges)
{
    const wxString parent = "HKLM\\SOFTWARE\\Many";
    constexpr int kSiblings = 120;
    for (int i = 0; i < kSiblings; ++i)
        ASSERT_TRUE(
            RegKey(parent + wxString::Format("\\Item%d", i)).SetValues({{"version", wxString::Format("%d.0", i)}}));
    ASSERT_TRUE(RegKey(parent + wxString::FromUTF8("\\\xC3\x84rger")).Create());  // "Ärger"

    struct Case {
        const char* path;  // below the parent, UTF-8
        bool exists;
    };
    const Case cases[] = {
        {"Item7", true},        {"item7", true},        {"ITEM119", true}, {"Item120", false},
        {"Item", false},        {"Item7x", false},      {"Item7\\", true}, {"\\Item7", true},
        {"\xC3\xA4rger", true}, {"\xC3\x84RGER", true}, {"Arger", false},  {"Item7\\Below", false},
    };
    const auto check = [&](const char* when) {
        // HasSubkey is called on a const key and still sets its last error, to Error_None when
        // found and Error_NotFound when not.
        const RegKey parentKey(parent);
        for (const Case& c : cases) {
            const RegKey key(parent + "\\" + wxString::FromUTF8(c.path));
            EXPECT_EQ(key.Exists(), c.exists) << c.path << " " << when;
            // Asked of the parent, without a key of its own: the same answer and error.
            EXPECT_EQ(parentKey.HasSubkey(wxString::FromUTF8(c.path)), c.exists) << c.path << " " << when;
            EXPECT_EQ(parentKey.GetLastError(), c.exists ? RegKey::Error_None : RegKey::Error_NotFound)
                << c.path << " " << when;
        }
        // "NOWHERE" is not a root, so the lookup fails with Error_InvalidName rather than
        // Error_NotFound.
        const RegKey nowhere("NOWHERE\\Many");
        EXPECT_FALSE(nowhere.HasSubkey("Item7")) << when;
        EXPECT_EQ(nowhere.GetLastError(), RegKey::Error_InvalidName) << when;
        wxString version;
        EXPECT_TRUE(RegKey(parent + "\\iTeM42").QueryValue("VERSION", version)) << when;
        EXPECT_EQ(version, "42.0") << when;
    };
    check("as read");
    {
        // The same checks run inside a read scope, twice, so that answers given from the scope's
        // view of the hive must match direct reads.
        const platform::RegistryReadScope scope;
        check("in a read scope");
        check("in a read scope, again");
    }

    // Changes show at once: a deleted, a renamed and a new sibling.
    ASSERT_TRUE(RegKey(parent + "\\Item7").DeleteSelf());
    RegKey renamed(parent + "\\Item8");
    ASSERT_TRUE(renamed.Rename("Moved"));
    ASSERT_TRUE(RegKey(parent + "\\Item500").Create());
    EXPECT_FALSE(RegKey(parent + "\\item7").Exists());
    EXPECT_FALSE(RegKey(parent + "\\Item8").Exists());
    EXPECT_TRUE(RegKey(parent + "\\MOVED").Exists());
    EXPECT_TRUE(RegKey(parent + "\\item500").Exists());
    EXPECT_TRUE(RegKey(parent + "\\Item9").Exists());

    // Several threads reading the changed key at once, each finding every sibling.
    ASSERT_TRUE(RegKey(parent + "\\Item501").Create());
    std::atomic<int> misses{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&] {
            // The loop starts at 9 because Item7 was deleted and Item8 renamed above.
            for (int i = 9; i < kSiblings; ++i)
                if (!RegKey(parent + wxString::Format("\\ITEM%d", i)).Exists())
                    ++misses;
        });
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(misses.load(), 0);
}

// Reads of keys side by side walk the path to their parent once: the parent found for one
// hive and one version of it must never answer for another hive with the same path, nor
// for the hive once it changed.
TEST(Registry, SiblingReadsFollowTheHiveAndItsChanges)
{
    ASSERT_TRUE(RegKey("HKLM\\SOFTWARE\\Side\\Machine").Create());
    ASSERT_TRUE(RegKey("HKCU\\SOFTWARE\\Side\\User").Create());
    struct Read {
        const char* key;
        bool exists;
    };
    // Each path is read in both hives. A parent found for HKLM must not answer for the same path
    // in HKCU.
    const Read reads[] = {
        {"HKLM\\SOFTWARE\\Side\\Machine", true}, {"HKCU\\SOFTWARE\\Side\\Machine", false},
        {"HKCU\\SOFTWARE\\Side\\User", true},    {"HKLM\\SOFTWARE\\Side\\User", false},
        {"HKLM\\SOFTWARE\\Side\\machine", true}, {"HKLM\\SOFTWARE\\Other\\Machine", false},
        {"HKLM\\SOFTWARE\\Side", true},          {"HKLM\\SOFTWARE\\Side\\Machine\\Below", false},
    };
    const auto check = [&](const char* when) {
        for (const Read& read : reads)
            EXPECT_EQ(RegKey(read.key).Exists(), read.exists) << read.key << " " << when;
    };
    check("as read");
    {
        const platform::RegistryReadScope scope;
        check("in a read scope");
    }
    // The parent goes and comes back with other children: every read sees the hive as it is.
    ASSERT_TRUE(RegKey("HKLM\\SOFTWARE\\Side").DeleteSelf());
    EXPECT_FALSE(RegKey("HKLM\\SOFTWARE\\Side\\Machine").Exists());
    ASSERT_TRUE(RegKey("HKLM\\SOFTWARE\\Side\\Again").SetValues({{"version", "2.0"}}));
    EXPECT_FALSE(RegKey("HKLM\\SOFTWARE\\Side\\Machine").Exists());
    wxString version;
    EXPECT_TRUE(RegKey("HKLM\\SOFTWARE\\Side\\Again").QueryValue("version", version));
    EXPECT_EQ(version, "2.0");
    EXPECT_TRUE(RegKey("HKCU\\SOFTWARE\\Side\\User").Exists()) << "the other hive is untouched";
}

TEST(Registry, ConcurrentWritersInThreadsAndProcessesLoseNoValue)
{
    const wxString keyName = "HKLM\\SOFTWARE\\Race";
    ASSERT_TRUE(RegKey(keyName).Create());
    ASSERT_TRUE(RegKey(keyName).SetValue("stable", "here"));
    constexpr int kThreads = 4;
    constexpr int kPerThread = 30;
    constexpr int kProcesses = 2;
    constexpr int kPerProcess = 15;

    std::atomic<bool> writing{true};
    std::atomic<int> badReads{0};
    std::vector<std::thread> workers;
    // Readers must always see a whole hive while others write.
    std::thread reader([&] {
        RegKey key(keyName);
        while (writing) {
            wxString value;
            if (!key.QueryValue("stable", value) || value != "here")
                ++badReads;
        }
    });
    for (int t = 0; t < kThreads; ++t) {
        // Every writer uses its own value names, so a lost write shows up later as a missing or
        // wrong name.
        workers.emplace_back([&, t] {
            RegKey key(keyName);
            for (int i = 0; i < kPerThread; ++i)
                if (!key.SetValue(wxString::Format("thread%d_%d", t, i), static_cast<long>(i)))
                    ADD_FAILURE() << "thread write failed";
        });
    }
    // Two child processes at a time, each writing its own values through the tool.
    for (int p = 0; p < kProcesses; ++p) {
        // Each of these threads runs the tool once at a time, so at most two child processes write
        // at once.
        workers.emplace_back([&, p] {
            for (int i = 0; i < kPerProcess; ++i) {
                const ToolResult r =
                    RunTool({"set", "HKLM\\SOFTWARE\\Race", "process" + std::to_string(p) + "_" + std::to_string(i),
                             "dword", std::to_string(i)});
                if (r.exitCode != 0)
                    ADD_FAILURE() << "tool write failed: " << r.exitCode;
            }
        });
    }
    for (auto& w : workers)
        w.join();
    // Cleared only after all workers have joined, so the reader's loop spans every write.
    writing = false;
    reader.join();
    EXPECT_EQ(badReads.load(), 0);

    RegKey key(keyName);
    size_t values = 0;
    ASSERT_TRUE(key.GetKeyInfo(nullptr, nullptr, &values, nullptr));
    // 1 + 4 × 30 + 2 × 15 = 151 values: "stable" plus every write from threads and processes.
    EXPECT_EQ(values, 1u + kThreads * kPerThread + kProcesses * kPerProcess);
    long number = -1;
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kPerThread; ++i)
            EXPECT_TRUE(key.QueryValue(wxString::Format("thread%d_%d", t, i), &number) && number == i);
    for (int p = 0; p < kProcesses; ++p)
        for (int i = 0; i < kPerProcess; ++i)
            EXPECT_TRUE(key.QueryValue(wxString::Format("process%d_%d", p, i), &number) && number == i);
    // Another process reads the same whole hive.
    const ToolResult listed = RunTool({"list", "HKLM\\SOFTWARE\\Race"});
    // The key has no subkeys, so each of the tool's lines is one value, and there must be 151 of
    // them.
    EXPECT_EQ(std::count(listed.out.begin(), listed.out.end(), '\n'),
              static_cast<long>(1 + kThreads * kPerThread + kProcesses * kPerProcess));
    EXPECT_TRUE(platform::ReadJournal("registry_damaged").empty());
}

TEST(Registry, ReadsInALoopUseTheCachedHive)
{
    RegKey key("HKLM\\SOFTWARE\\Loop");
    ASSERT_TRUE(key.Create());
    ASSERT_TRUE(key.SetValue("version", "4.2.0.0"));
    ASSERT_TRUE(key.SetValue("count", 7L));
    int good = 0;
    for (int i = 0; i < 100000; ++i) {
        wxString value;
        // Each of the 100,000 reads uses a new RegKey with the long root spelling, and every one
        // must find the value.
        if (RegKey("HKEY_LOCAL_MACHINE\\SOFTWARE\\Loop").QueryValue("version", value) && value == "4.2.0.0")
            ++good;
    }
    EXPECT_EQ(good, 100000);
    // The loop left the file alone.
    const std::string bytes = zarnu::test::ReadTextFile(RegKey::HiveFilePath(RegKey::HKLM));
    // After the loop, the hive file still holds the value.
    EXPECT_NE(bytes.find("4.2.0.0"), std::string::npos);
}

TEST(Registry, ReadScopeLooksAtTheHiveFileOnce)
{
    RegKey key("HKLM\\SOFTWARE\\Scope");
    ASSERT_TRUE(key.Create());
    ASSERT_TRUE(key.SetValue("version", "1"));
    wxString value;
    {
        const platform::RegistryReadScope scope;
        ASSERT_TRUE(key.QueryValue("version", value));
        EXPECT_EQ(value, "1");
        // Another process changes the hive: the scope goes on with the copy it has.
        ASSERT_EQ(RunTool({"set", "HKLM\\SOFTWARE\\Scope", "version", "string", "2"}).exitCode, 0);
        {
            const platform::RegistryReadScope nested;
            ASSERT_TRUE(key.QueryValue("version", value));
            EXPECT_EQ(value, "1");
        }
        ASSERT_TRUE(key.QueryValue("version", value));
        EXPECT_EQ(value, "1") << "a nested scope's end does not end the outer one";
        // This process's own writes are read at once (a write starts from the file as it is).
        ASSERT_TRUE(key.SetValue("own", "yes"));
        ASSERT_TRUE(key.QueryValue("own", value));
        EXPECT_EQ(value, "yes");
        ASSERT_TRUE(key.QueryValue("version", value));
        EXPECT_EQ(value, "2");
        // A change by another process after that write is again not seen until the scope ends.
        ASSERT_EQ(RunTool({"set", "HKLM\\SOFTWARE\\Scope", "version", "string", "3"}).exitCode, 0);
        ASSERT_TRUE(key.QueryValue("version", value));
        EXPECT_EQ(value, "2");
    }
    // Out of the scope every read looks at the file again, also a rewrite of the same size.
    ASSERT_TRUE(key.QueryValue("version", value));
    EXPECT_EQ(value, "3");
    // "3" and "4" have the same length, so the file size stays the same. The read must still
    // notice the rewrite.
    ASSERT_EQ(RunTool({"set", "HKLM\\SOFTWARE\\Scope", "version", "string", "4"}).exitCode, 0);
    ASSERT_TRUE(key.QueryValue("version", value));
    EXPECT_EQ(value, "4");
    EXPECT_TRUE(platform::ReadJournal("registry_damaged").empty());
}

// The hive cache on file systems whose times tell more or less: tmpfs and ext4 keep
// nanoseconds, ext2 with small inodes whole seconds. Each round first reads (the cache takes
// the hive), then the hive changes behind this process in quick succession, in the same
// second: rewritten in place with its time set back, or rewritten twice by another process
// (a freed inode number comes back). The read sees the change, and this process's next write
// keeps the other process's value.
namespace {

using zarnu::test::ScratchMount;

// Parameterised by the kind of scratch file system that is mounted over the registry folder.
class RegistryOnFileSystem : public ::testing::TestWithParam<ScratchMount::Kind> {};

// Rewrites the file in place (same inode, same size) and gives it back its old times.
void RewriteInPlaceWithOldTimes(const wxString& path, const std::string& from, const std::string& to)
{
    // The file's times are read before the rewrite so they can be given back afterwards.
    struct stat before {};
    ASSERT_EQ(::stat(path.utf8_str(), &before), 0);
    std::string bytes = zarnu::test::ReadTextFile(path);
    const size_t at = bytes.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    bytes.replace(at, from.size(), to);
    // Opened without O_TRUNC and written from offset 0, so the inode stays the same. The size
    // stays the same too, as long as from and to have equal length.
    const int fd = ::open(path.utf8_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    // Only the access and modification times can be set back. The change time still moves, because
    // setting times changes it too.
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::futimens(fd, times), 0);
    ::close(fd);
}

TEST_P(RegistryOnFileSystem, ChangesInTheSameSecondAreSeenAndKept)
{
    // Mounts an 8 MiB (8u << 20 bytes) file system of the chosen kind over the registry folder for
    // the duration of the test. When that cannot be done, Why() gives the reason for skipping.
    ScratchMount mount(GetParam(), RegistryFolder(), 8u << 20);
    if (!mount.IsMounted())
        GTEST_SKIP() << ScratchMount::Name(GetParam()) << ": " << mount.Why();
    RegKey key("HKLM\\SOFTWARE\\Shared");
    ASSERT_TRUE(key.Create());
    ASSERT_TRUE(key.SetValue("inplace", "p0"));
    ASSERT_TRUE(key.SetValue("theirs", "t0"));
    ASSERT_TRUE(key.SetValue("mine", "m0"));
    const wxString hive = RegKey::HiveFilePath(RegKey::HKLM);
    // Nine rounds keep every number to one digit, so p0 to p9, t0 to t9 and m0 to m9 keep the
    // hive's size the same throughout.
    for (int round = 1; round <= 9; ++round) {
        wxString value;
        ASSERT_TRUE(key.QueryValue("inplace", value));
        ASSERT_EQ(value, wxString::Format("p%d", round - 1));
        RewriteInPlaceWithOldTimes(hive, platform::ToAnsi(value), "p" + std::to_string(round));
        ASSERT_TRUE(key.QueryValue("inplace", value));
        EXPECT_EQ(value, wxString::Format("p%d", round)) << "round " << round << ": rewritten in place";

        // This read makes sure the cache holds the hive before the tool rewrites it twice.
        ASSERT_TRUE(key.QueryValue("theirs", value));
        const std::string theirs = "t" + std::to_string(round);
        // Two writes in quick succession, first "tx" and then the round's value, both two
        // characters long.
        ASSERT_EQ(RunTool({"set", "HKLM\\SOFTWARE\\Shared", "theirs", "string", "tx"}).exitCode, 0);
        ASSERT_EQ(RunTool({"set", "HKLM\\SOFTWARE\\Shared", "theirs", "string", theirs}).exitCode, 0);
        ASSERT_TRUE(key.QueryValue("theirs", value));
        EXPECT_EQ(platform::ToAnsi(value), theirs) << "round " << round << ": read after another process wrote";
        // This write must start from the file as the tool left it, not from the cached copy, or
        // the tool's value would be lost.
        ASSERT_TRUE(key.SetValue("mine", wxString::Format("m%d", round)));
        EXPECT_NE(zarnu::test::ReadTextFile(hive).find(theirs), std::string::npos)
            << "round " << round << ": this process's write kept the other's value";
    }
}

// Runs the round test once for each kind that ScratchMount::AllKinds lists, with CaseName naming
// each instance.
INSTANTIATE_TEST_SUITE_P(FileSystems, RegistryOnFileSystem, ScratchMount::AllKinds(), ScratchMount::CaseName);

// A hive read after it had settled (the cache then trusts what stat tells) and rewritten in
// place by another program afterwards: same file, same size, new content, with its new times
// or with its old modification time given back. Only the change time then tells, and the
// next read must take the new content.
TEST(RegistryCache, AHiveRewrittenInPlaceAfterItSettledIsReadAgain)
{
    RegKey key("HKLM\\SOFTWARE\\Settled");
    ASSERT_TRUE(key.Create());
    ASSERT_TRUE(key.SetValue("value", "v0"));
    const wxString hive = RegKey::HiveFilePath(RegKey::HKLM);
    // True once stat succeeds and FileIdentity reports its result as settled now. False when stat
    // fails.
    const auto settled = [&hive] {
        struct stat st {};
        return ::stat(hive.utf8_str(), &st) == 0 && platform::FileIdentity::Of(st).SettledNow();
    };
    // The hive is first rewritten with its new times, then with its old times given back, three
    // rounds each.
    for (const bool oldTimes : {false, true}) {
        SCOPED_TRACE(oldTimes ? "its old times given back" : "its new times");
        for (int round = 1; round <= 3; ++round) {
            const std::string before = "v" + std::to_string(round - 1);
            const std::string after = "v" + std::to_string(round);
            // Waits for the hive to settle before each read, so that the cache takes a settled
            // file.
            ASSERT_TRUE(zarnu::test::WaitUntil(settled, 10000));
            wxString value;
            ASSERT_TRUE(key.QueryValue("value", value));  // the cache takes the settled hive
            ASSERT_EQ(value, before);
            if (oldTimes) {
                RewriteInPlaceWithOldTimes(hive, before, after);
            } else {
                // Rewrites the file in place without restoring its times. The value names have
                // equal length, so the size stays the same.
                std::string bytes = zarnu::test::ReadTextFile(hive);
                const size_t at = bytes.find(before);
                ASSERT_NE(at, std::string::npos);
                bytes.replace(at, before.size(), after);
                const int fd = ::open(hive.utf8_str(), O_WRONLY | O_CLOEXEC);
                ASSERT_GE(fd, 0);
                ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
                ::close(fd);
            }
            ASSERT_TRUE(key.QueryValue("value", value));
            EXPECT_EQ(value, wxString(after)) << "round " << round;
        }
        // Written through the registry to reset the value, so the second variant again goes from
        // v0 to v3.
        ASSERT_TRUE(key.SetValue("value", "v0"));
    }
}

}  // namespace
