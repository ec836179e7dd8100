// The checks a package definition passes before the installer acts on it, one table of
// hostile and ordinary shapes per check.
#include <gtest/gtest.h>

#include "PackageDefinitionChecks.h"

namespace {

TEST(PackageDefinitionChecks, RelativePaths)
{
    // path is the definition's text, accepted is the expected result, and cause is a fragment the
    // rejection reason must contain.
    const struct {
        const char* path;
        bool accepted;
        const char* cause;
    } cases[] = {
        {"setup.exe", true, ""},
        {"Disk1\\setup.exe", true, ""},
        {"Disk1/sub/setup.exe", true, ""},
        {"\\setup.exe", false, "is a rooted path"},
        {"/etc/passwd", false, "is a rooted path"},
        {"C:\\Windows\\x.exe", false, "is a rooted path"},
        {"c:x.exe", false, "is a rooted path"},
        {"\\\\server\\share\\x.exe", false, "is a rooted path"},
        {"..\\x.exe", false, "climbs out of its folder"},
        {"a\\..\\x.exe", false, "climbs out of its folder"},
        {"a\\..", false, "climbs out of its folder"},
        {"a\"b.exe", false, "not a plain folder or file name"},
        {"a&b.exe", false, "not a plain folder or file name"},
        {"a|b.exe", false, "not a plain folder or file name"},
        {"a<b.exe", false, "not a plain folder or file name"},
        {"a>b.exe", false, "not a plain folder or file name"},
        {"a\tb.exe", false, "not a plain folder or file name"},
        {"a\rb.exe", false, "not a plain folder or file name"},
        {"a\nb.exe", false, "not a plain folder or file name"},
        {"", false, "is empty"},
        {"\\\\", false, "is a rooted path"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        wxString relative, cause;
        // The rows are UTF-8 literals, so they are converted with FromUTF8 to keep the control
        // characters intact.
        EXPECT_EQ(CheckRelativeDefinitionPath(wxString::FromUTF8(c.path), relative, cause), c.accepted);
        if (c.accepted) {
            EXPECT_FALSE(relative.empty());
            // An accepted path is returned non-empty and with no backslash left in it.
            EXPECT_FALSE(relative.Contains("\\"));
        } else {
            // The reason is matched as a substring, since the full reason text can carry more than
            // the fragment.
            EXPECT_NE(cause.Find(c.cause), wxNOT_FOUND) << cause;
        }
    }
}

TEST(PackageDefinitionChecks, InstallStatusPathsOnlyInThePackagesOwnKeys)
{
    // own says whether the path may hold the install status of the package named "HotFolderTool".
    const struct {
        const char* path;
        bool own;
    } cases[] = {
        {"JIV\\HotFolderTool", true},
        {"jiv\\hotfoldertool", true},
        {"\\JIV\\Package\\HotFolderTool", true},
        {"JIV\\HotFolderTool\\", true},  // separators are normalised first
        {"JIV\\\\HotFolderTool\\\\", true},
        {"JIV\\Package\\HotFolderTool\\Status", true},
        {"Wow6432Node\\JIV\\HotFolderTool", true},
        {"Zarnu\\Extensions\\HotFolderTool", true},
        {"JIV\\PrintDriver", false},  // another product's key
        {"JIV\\Package\\PrintDriver", false},
        {"JIV\\Package", false},
        {"Zarnu\\Extensions\\Tool", false},
        {"Zarnu\\HotFolderTool", false},
        {"JIV", false},
        {"Microsoft\\Windows\\CurrentVersion\\Run", false},
        {"Policies\\JIV\\HotFolderTool", false},
        {"JIV\\..\\Microsoft", false},
        {"JIV\\HotFolderTool\\..\\..\\Microsoft", false},
        {"JIV/HotFolderTool", false},
        {"JIV\\HotFolderTool\\HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft", false},
        {"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", false},
        {"JIV\\HotFolderTool\nRun", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(IsOwnInstallStatusPath(wxString::FromUTF8(c.path), "HotFolderTool"), c.own);
    }
    // An empty package name matches no path.
    EXPECT_FALSE(IsOwnInstallStatusPath("JIV\\HotFolderTool", ""));
    // Normalising drops the leading and trailing backslashes and collapses the doubled one.
    EXPECT_EQ(NormalizeInstallStatusPath("\\JIV\\\\HotFolderTool\\"), "JIV\\HotFolderTool");
}

TEST(PackageDefinitionChecks, FixedValueNamesAndRegistryLimits)
{
    // Fixed value names match regardless of case.
    for (const char* name : {"version", "Version", "SHORT_NAME", "installed_path", "installedby", "InstalledBy"})
        EXPECT_TRUE(IsFixedPackageValueName(name)) << name;
    // Look-alike letters that the registry folds onto the fixed names are those names.
    for (const char* name : {"vers\xc4\xb1on", "\xc5\xbfhort_name", "\xc4\xb1nstalledBy", "in\xc5\xbftalled_path"})
        EXPECT_TRUE(IsFixedPackageValueName(wxString::FromUTF8(name))) << name;
    // Near names do not match: an added suffix, a leading space or an empty name.
    for (const char* name : {"launch_path", "uninstallstring", "version2", " version", ""})
        EXPECT_FALSE(IsFixedPackageValueName(name)) << name;

    // The first argument is the value name and the second the data. A 16383-unit name passes,
    // while 16384 units fail.
    EXPECT_TRUE(IsRegistryValueWithinLimits(wxString(16383, 'n'), "x"));
    EXPECT_FALSE(IsRegistryValueWithinLimits(wxString(16384, 'n'), "x"));
    // Counted in UTF-16 units, as Windows counts: a character beyond U+FFFF takes two.
    wxString wide;
    // 8192 characters beyond U+FFFF are 16384 units, one over the name limit. 8191 of them are
    // 16382 units and pass.
    for (int i = 0; i < 8192; ++i)
        wide += wxUniChar(0x1F600);
    EXPECT_FALSE(IsRegistryValueWithinLimits(wide, "x"));
    EXPECT_TRUE(IsRegistryValueWithinLimits(wide.Left(8191), "x"));
    // The data limit is checked separately: 512*1024-1 units pass and 512*1024 fail.
    EXPECT_TRUE(IsRegistryValueWithinLimits("n", wxString(512 * 1024 - 1, 'd')));
    EXPECT_FALSE(IsRegistryValueWithinLimits("n", wxString(512 * 1024, 'd')));
}

TEST(PackageDefinitionChecks, WholeDefinition)
{
    // A definition that passes every check. Each row below spoils one field of a copy of it.
    InstallationDetails good;
    good.m_extractFolder = "Disk1";
    ExecutableEntry setup;
    setup.m_path = "setup.exe";
    setup.m_parameters.push_back("-s");
    good.m_executables.push_back(setup);
    // A copy destination must begin with a path token followed by a separator and more path.
    good.m_copies.push_back({"Resources", "VYX_MANAGE_PATH\\HotFolderTool\\Resources"});
    good.m_targetPath = "VYX_MANAGE_PATH\\HotFolderTool";
    good.m_registryEntries.push_back({"launch_path", "VYX_MANAGE_PATH\\HotFolderTool\\x.exe"});
    good.m_installerFlags["install_status_path"] = "JIV\\HotFolderTool";
    wxString cause;
    // On success the reason is left empty.
    ASSERT_TRUE(ValidatePackageDefinition(good, "HotFolderTool", cause)) << cause;
    EXPECT_TRUE(cause.empty());

    const struct {
        const char* name;
        void (*spoil)(InstallationDetails&);
        const char* cause;
    } cases[] = {
        {"extract folder with a separator", [](InstallationDetails& d) { d.m_extractFolder = "a\\b"; },
         "the extract folder is not a plain folder name"},
        {"rooted extract folder", [](InstallationDetails& d) { d.m_extractFolder = "/tmp"; },
         "the extract folder is a rooted path"},
        {"executable after a good one",
         [](InstallationDetails& d) {
             // A bad executable is caught even after a good one in the list.
             ExecutableEntry climbing;
             climbing.m_path = "..\\..\\x.exe";
             d.m_executables.push_back(climbing);
         },
         "an executable path climbs out of its folder (\"..\")"},
        {"destination that is the token itself",
         [](InstallationDetails& d) {
             d.m_copies.push_back({"x", "VYX_MANAGE_PATH"});
         },
         "a copy destination names the token's own folder"},
        {"destination that is the token and a separator",
         [](InstallationDetails& d) {
             d.m_copies.push_back({"x", "VYX_MANAGE_PATH\\"});
         },
         "a copy destination names the token's own folder"},
        {"destination that is the token and separators",
         [](InstallationDetails& d) {
             // VYX_BASE_PATH is a token too, and any mix of trailing separators still names only
             // the token's folder.
             d.m_copies.push_back({"x", "VYX_BASE_PATH/\\/"});
         },
         "a copy destination names the token's own folder"},
        {"destination without a token",
         [](InstallationDetails& d) {
             d.m_copies.push_back({"x", "Program Files\\x"});
         },
         "a copy destination does not begin with a path token"},
        {"destination glued to the token",
         [](InstallationDetails& d) {
             d.m_copies.push_back({"x", "VYX_MANAGE_PATHX"});
         },
         "a copy destination does not continue the token with a separator"},
        {"target path climbing without a token",
         [](InstallationDetails& d) { d.m_targetPath = "C:\\Program Files\\..\\Windows"; },
         "the target path climbs or holds control characters"},
        {"fixed value name",
         [](InstallationDetails& d) {
             d.m_registryEntries.push_back({"installedBy", "x"});
         },
         "a registry entry would overwrite a fixed value of the package key"},
        {"fixed value name with a dotless i",
         [](InstallationDetails& d) {
             d.m_registryEntries.push_back({wxString::FromUTF8("vers\xc4\xb1on"), "99.0"});
         },
         "a registry entry would overwrite a fixed value of the package key"},
        {"fixed value name with a long s",
         [](InstallationDetails& d) {
             d.m_registryEntries.push_back({wxString::FromUTF8("\xc5\xbfhort_name"), "X"});
         },
         "a registry entry would overwrite a fixed value of the package key"},
        {"overlong value data",
         [](InstallationDetails& d) {
             d.m_registryEntries.push_back({"big", wxString(600000, 'd')});
         },
         "a registry entry is longer than the registry allows"},
        {"install status elsewhere",
         [](InstallationDetails& d) { d.m_installerFlags["install_status_path"] = "Microsoft\\Windows\\Run"; },
         "the install-status path is not one of the package's own keys"},
        {"install status of another product",
         [](InstallationDetails& d) { d.m_installerFlags["install_status_path"] = "JIV\\Package\\PrintDriver"; },
         "the install-status path is not one of the package's own keys"},
        {"install status naming a fixed value of the package key",
         [](InstallationDetails& d) {
             // The trailing backslash is normalised away, so this is the package's own key. The
             // value name is then checked against the fixed names regardless of case.
             d.m_installerFlags["install_status_path"] = "JIV\\Package\\HotFolderTool\\";
             d.m_installerFlags["install_status_key"] = "Version";
         },
         "the install-status value is a fixed value of the package key"},
        {"overlong install status name",
         [](InstallationDetails& d) { d.m_installerFlags["install_status_key"] = wxString(16384, 'k'); },
         "the install-status value name is longer than the registry allows"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts from a fresh copy of the good definition, so the one spoiled field is
        // the only fault.
        InstallationDetails details = good;
        c.spoil(details);
        EXPECT_FALSE(ValidatePackageDefinition(details, "HotFolderTool", cause));
        // The reason must equal the row's text exactly, and the same cause variable is overwritten
        // on each call.
        EXPECT_EQ(cause, c.cause);
    }
}

}  // namespace
