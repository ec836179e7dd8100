// The system probes over the machine facts, the registry, the stand-in powershell,
// the analytics library and the monitor-details helper (real child processes and a
// real shared object).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <json/reader.h>
#include <json/value.h>
#include <wx/file.h>
#include <wx/filefn.h>
#include <wx/filename.h>

#include "CaseNames.h"
#include "Logger.h"
#include "ModelTestHelpers.h"
#include "Product.h"
#include "SystemProbes.h"
#include "TestPaths.h"
#include "TestRoot.h"
#include "WindowsTools.h"
#include "platform/Facts.h"
#include "platform/FileVersion.h"
#include "platform/Files.h"
#include "platform/Journal.h"
#include "platform/Registry.h"
#include "platform/Root.h"

using modeltest::SetRegText;
using modeltest::Utf8;
using zarnu::test::ReadTextFile;
using zarnu::test::Root;
using zarnu::test::StageDir;
using zarnu::test::ToolDir;
using zarnu::test::WriteTextFile;

// Everything here is local to this file: other test files may use the same names.
namespace {

namespace {

// Reads the whole current log file fresh on each call, so a check sees every line written so far
// in this process.
std::string LogText()
{
    return ReadTextFile(Logger::GetInstance().GetCurrentLogFilePath());
}

// Plain substring search over the full log; a text logged by an earlier step of the same test also
// counts.
bool LogHas(const std::string& text)
{
    return LogText().find(text) != std::string::npos;
}

// The parse result and error text are not checked. Callers check the shape of the value
// afterwards, as the monitor test does with isObject.
Json::Value Parse(const std::string& text)
{
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    reader->parse(text.data(), text.data() + text.size(), &value, &errors);
    return value;
}

// Replaces the "drives" fact with a single fixed SATA drive. A null freeBytes leaves "free_bytes"
// out entirely, and queryFails adds "free_space_fails" so the free-space query for that drive
// reports failure.
void SetDrive(const char* letter, const Json::Value& freeBytes, bool queryFails = false)
{
    Json::Value drive(Json::objectValue);
    drive["letter"] = letter;
    drive["type"] = "fixed";
    drive["bus"] = "sata";
    if (!freeBytes.isNull())
        drive["free_bytes"] = freeBytes;
    if (queryFails)
        drive["free_space_fails"] = true;
    Json::Value drives(Json::arrayValue);
    drives.append(drive);
    ASSERT_TRUE(platform::SetFact("drives", drives));
}

// Runs the test body from a program folder of its own, as the application does from
// the executable's folder; restores the working folder afterwards.
class ProgramFolder {
public:
    // Saves the current folder, creates <root>/program/updater_lib/Win and changes into
    // <root>/program. Code that takes paths relative to the working folder, such as the monitor
    // helper's output path, then resolves inside the test root.
    ProgramFolder()
    {
        char buffer[4096];
        // If getcwd fails, for example on a path longer than the 4096-byte buffer, the destructor
        // returns to "/" instead.
        m_previous = ::getcwd(buffer, sizeof buffer) ? buffer : "/";
        m_folder = Root() + "/program";
        platform::MakeFolders(m_folder + "/updater_lib/Win");
        EXPECT_EQ(::chdir(m_folder.utf8_str()), 0);
    }
    // The result of chdir is ignored; a destructor has no way to report it.
    ~ProgramFolder() { (void)::chdir(m_previous.c_str()); }
    wxString ToolFolder() const { return m_folder + "/updater_lib/Win"; }
    wxString Path(const char* relative) const { return m_folder + "/" + relative; }

private:
    std::string m_previous;
    wxString m_folder;
};

}  // namespace

// ---- Administrators -------------------------------------------------------------------------------

TEST(SystemProbes, AdministratorsMembershipFollowsTheToken)
{
    // Both answers of the "is_admin" fact are read straight through by the group check, with no
    // caching in between.
    ASSERT_TRUE(platform::SetFact("is_admin", false));
    EXPECT_FALSE(IsUserInAdministratorsGroup());
    ASSERT_TRUE(platform::SetFact("is_admin", true));
    EXPECT_TRUE(IsUserInAdministratorsGroup());

    struct Case {
        const char* failure;
        const char* message;
    };
    // Each token failure must make the check answer false and print exactly its message on
    // standard error. The log must stay without it.
    for (const Case& c :
         {Case{"open", "Failed to open process token.\n"}, Case{"groups", "Failed to get token information.\n"}}) {
        ASSERT_TRUE(platform::SetFact("token_failure", c.failure));
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(IsUserInAdministratorsGroup()) << c.failure;
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.message);
        EXPECT_FALSE(LogHas(c.message)) << "written to standard error, not to the log";
    }
}

// The first answer of IsUserAdmin is kept. After the fact flips to false it still says true, while
// the uncached group check sees the new value.
TEST(SystemProbes, IsUserAdminAsksOncePerProcess)
{
    ASSERT_TRUE(platform::SetFact("is_admin", true));
    EXPECT_TRUE(IsUserAdmin());
    ASSERT_TRUE(platform::SetFact("is_admin", false));
    EXPECT_TRUE(IsUserAdmin());
    EXPECT_FALSE(IsUserInAdministratorsGroup());
}

// ---- Disk space ----------------------------------------------------------------------------------

struct SpaceCase {
    const char* name;
    // Passed to SetSize as text, so the non-numeric and empty cases exercise the parsing.
    const char* size;        // the product's size text
    // Zero makes an empty file, and a positive value makes a file of exactly that many bytes.
    long long partialBytes;  // -1: no partial package file
    long long freeMiB;       // free space of drive C
    // Worked from the cases: the required size is the package minus the partial file plus 10 MiB.
    // For 100 MiB with 40 MiB already present, that is 100 - 40 + 10 = 70.
    long long requiredMiB;   // expected in the log
    bool expected;
};

// Lets gtest show the case name instead of a byte dump in failure messages.
void PrintTo(const SpaceCase& c, std::ostream* os)
{
    *os << c.name;
}

class DownloadSpaceTest : public ::testing::TestWithParam<SpaceCase> {};

TEST_P(DownloadSpaceTest, ComparesFreeSpaceWithThePackage)
{
    const SpaceCase& c = GetParam();
    // NativePath maps the Windows-style path into the test root, where drive C is the drive
    // simulated by SetDrive.
    const wxString downloads = platform::NativePath("C:\\Zarnu Software Manager\\Downloads");
    const wxString folder = downloads + "/PKG/1.0";
    ASSERT_TRUE(platform::MakeFolders(folder));
    // The fact is in bytes, so MiB are multiplied by 1048576. Int64 keeps 19456 MiB and similar
    // values from overflowing.
    SetDrive("C", Json::Value::Int64(c.freeMiB * 1048576));
    Product product;
    product.SetDownloadFolder(folder);
    product.SetPackageFileName("pkg.exe");
    product.SetSize(c.size);
    if (c.partialBytes >= 0) {
        // Opening for writing creates the file, or empties it if it exists.
        wxFile partial(folder + "/pkg.exe", wxFile::write);
        ASSERT_TRUE(partial.IsOpened());
        ASSERT_TRUE(partial.SeekEnd(0) != wxInvalidOffset);
        if (c.partialBytes > 0) {
            // Seeking to one byte before the wanted size and writing a single byte grows the file
            // to exactly partialBytes.
            ASSERT_NE(partial.Seek(c.partialBytes - 1), wxInvalidOffset);
            ASSERT_EQ(partial.Write("x", 1), 1u);
        }
    }
    // The boolean result and the logged required size are both checked. The log line also carries
    // the downloads folder, not the package folder.
    EXPECT_EQ(CheckIfSpaceAvailableForDownload(product), c.expected);
    // The log text is streamed on failure so the actual logged figure can be seen.
    EXPECT_TRUE(LogHas("Checking if " + std::to_string(c.requiredMiB) + " MB space is available on " + Utf8(downloads)))
        << LogText();
}

// Case names come from the name field through CaseName together with the index, so names that
// repeat stay distinct.
INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadSpaceTest,
    ::testing::Values(SpaceCase{"100 MiB fits in 110", "104857600", -1, 110, 110, true},
                      SpaceCase{"100 MiB needs the margin", "104857600", -1, 109, 110, false},
                      SpaceCase{"40 MiB already downloaded", "104857600", 40 * 1048576LL, 70, 70, true},
                      SpaceCase{"partial larger than the package", "10485760", 30 * 1048576LL, 0, -10, true},
                      SpaceCase{"size not a number", "about 1 GB", -1, 0, 0, true},
                      SpaceCase{"empty size", "", -1, 0, 0, true},
                      // Above 2^31 bytes: the real size counts, not the margin alone.
                      SpaceCase{"3 GiB package on 2 GiB", "3221225472", -1, 2048, 3082, false},
                      SpaceCase{"3 GiB package on 4 GiB", "3221225472", -1, 4096, 3082, true},
                      SpaceCase{"20 GiB package on 19 GiB", "21474836480", -1, 19456, 20490, false}),
    [](const auto& info) { return zarnu::test::CaseName(info.index, {info.param.name}); });

// The folder is never created, so the check passes even with zero free bytes on C.
TEST(SystemProbes, SpaceCheckPassesWhenTheDownloadsFolderIsMissing)
{
    SetDrive("C", Json::Value::Int64(0));
    Product product;
    product.SetDownloadFolder(platform::NativePath("C:\\Nowhere\\Downloads\\PKG\\1.0"));
    product.SetSize("104857600");
    EXPECT_TRUE(CheckIfSpaceAvailableForDownload(product));
}

// An unanswerable free-space query counts as not enough space, so a 1024-byte package is refused.
TEST(SystemProbes, SpaceCheckFailsClosedWhenTheQueryFails)
{
    const wxString folder = platform::NativePath("C:\\Zarnu Software Manager\\Downloads\\PKG\\1.0");
    ASSERT_TRUE(platform::MakeFolders(folder));
    SetDrive("C", Json::Value(), true);
    Product product;
    product.SetDownloadFolder(folder);
    product.SetSize("1024");
    EXPECT_FALSE(CheckIfSpaceAvailableForDownload(product));

    // A folder of the root that stands for no drive of this machine: no answer either.
    const wxString otherDrive = platform::NativePath("Q:\\Base\\Downloads\\PKG\\1.0");
    // The folder exists under the root, but Q has no entry in the drives fact, so again no answer
    // and false.
    ASSERT_TRUE(platform::MakeFolders(otherDrive));
    product.SetDownloadFolder(otherDrive);
    EXPECT_FALSE(CheckIfSpaceAvailableForDownload(product));
}

TEST(SystemProbes, SpaceCheckOffTheDrivesUsesTheRealFreeSpace)
{
    // The root's own folders lie on no simulated drive; the real volume answers.
    const wxString folder = Root() + "/base/Downloads/PKG/1.0";
    // Outside the NativePath mapping, the answer comes from the real volume holding the root. That
    // makes one byte fit and 9e18 bytes not fit.
    ASSERT_TRUE(platform::MakeFolders(folder));
    Product product;
    product.SetDownloadFolder(folder);
    product.SetSize("1");
    EXPECT_TRUE(CheckIfSpaceAvailableForDownload(product));
    product.SetSize("9000000000000000000");  // far more than any real disk
    EXPECT_FALSE(CheckIfSpaceAvailableForDownload(product));
}

// ---- Runtime package -------------------------------------------------------------------------------

namespace {
// Ends with a backslash so that subkey names such as "{A}" can be appended directly. This is the
// 32-bit registry view on a 64-bit system.
const wxString kUninstall =
    wxS("HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\");
}

TEST(SystemProbes, VCRedistInfoIsEmptyWithoutAMatchingEntry)
{
    // With no entries at all, all three fields are empty.
    VCRedistInfo info = GetVCRedistInfo();
    EXPECT_TRUE(info.displayName.empty() && info.bundleCachePath.empty() && info.displayVersion.empty());
    // The test asserts that none of these counts as a match. These are an x86 entry, an
    // all-lowercase x64 name, and an entry without DisplayName. The same holds for an entry under
    // the 64-bit view.
    SetRegText(kUninstall + "{A}", "DisplayName", "Microsoft Visual C++ 2015-2022 Redistributable (x86) - 14.36");
    SetRegText(kUninstall + "{B}", "DisplayName", "microsoft visual c++ 2015-2022 redistributable (x64)");
    SetRegText(kUninstall + "{C}", "DisplayVersion", "14.36");  // no DisplayName
    // The 64-bit view is not looked at.
    SetRegText(wxS("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{D}"), "DisplayName",
               "Microsoft Visual C++ 2015-2022 Redistributable (x64) - 14.36");
    // Still all empty, so none of the four entries above was taken.
    info = GetVCRedistInfo();
    EXPECT_TRUE(info.displayName.empty() && info.bundleCachePath.empty() && info.displayVersion.empty());
}

TEST(SystemProbes, VCRedistInfoTakesTheFirstMatchInEnumerationOrder)
{
    // The subkey names carry 1-, 2- and 3- prefixes to make their enumeration order plain.
    SetRegText(kUninstall + "{1-OTHER}", "DisplayName", "Some Tool");
    // A "v14" x64 name also matches. It comes before the 2015-2022 entry, so its empty values are
    // returned rather than that entry's.
    SetRegText(kUninstall + "{2-V14}", "DisplayName", "Microsoft Visual C++ v14 Redistributable (x64) - 14.0");
    SetRegText(kUninstall + "{3-2022}", "DisplayName", "Microsoft Visual C++ 2015-2022 Redistributable (x64) - 14.36");
    SetRegText(kUninstall + "{3-2022}", "BundleCachePath", "C:\\ProgramData\\Package Cache\\vc_redist.x64.exe");
    SetRegText(kUninstall + "{3-2022}", "DisplayVersion", "14.36.32532.0");
    VCRedistInfo info = GetVCRedistInfo();
    EXPECT_EQ(info.displayName, "Microsoft Visual C++ v14 Redistributable (x64) - 14.0");
    EXPECT_EQ(info.bundleCachePath, "");  // that entry has neither value
    EXPECT_EQ(info.displayVersion, "");

    // Deleting the earlier match makes the next matching entry win, and it returns all three
    // values.
    ASSERT_TRUE(platform::RegKey(kUninstall + "{2-V14}").DeleteSelf());
    info = GetVCRedistInfo();
    EXPECT_EQ(info.displayName, "Microsoft Visual C++ 2015-2022 Redistributable (x64) - 14.36");
    EXPECT_EQ(info.bundleCachePath, "C:\\ProgramData\\Package Cache\\vc_redist.x64.exe");
    EXPECT_EQ(info.displayVersion, "14.36.32532.0");
}

// ---- Operating system and processor ------------------------------------------------------------------

struct OsCase {
    int build;
    const char* edition;
    const char* version;
    const char* description;
};

void PrintTo(const OsCase& c, std::ostream* os)
{
    *os << c.edition << " build " << c.build;
}

class CollectSystemInfoCaseTest : public ::testing::TestWithParam<OsCase> {};

// InstallWindowsTools makes the powershell command available; without it the processor stays
// empty.
TEST_P(CollectSystemInfoCaseTest, VersionDescriptionProcessorAndCodebase)
{
    const OsCase& c = GetParam();
    ASSERT_TRUE(zarnu::test::InstallWindowsTools());
    ASSERT_TRUE(platform::SetFact("windows_build", c.build));
    ASSERT_TRUE(platform::SetFact("windows_edition", c.edition));
    ASSERT_TRUE(platform::SetFact("processor_name", "Zarnu(R) Test CPU @ 2.00GHz"));
    SetRegText(wxS("HKEY_LOCAL_MACHINE\\SOFTWARE\\JIV\\SERVER"), "CodebaseVersion", "8.0");
    wxString description, version, processor, codebase;
    // All four texts come back through reference parameters.
    CollectSystemInfo(description, version, processor, codebase);
    EXPECT_EQ(Utf8(version), c.version);
    EXPECT_EQ(Utf8(description), c.description);
    EXPECT_EQ(processor, "Zarnu(R) Test CPU @ 2.00GHz");
    EXPECT_EQ(codebase, "7.0");
    // The processor name costs exactly one powershell call, with the query text shown below.
    const std::vector<std::string> calls = platform::ReadJournal("powershell");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], "Get-CimInstance -ClassName Win32_Processor | select Name");
}

// The cases put builds 21999 and 22000 on either side of the change from Windows 10 to 11 for
// workstations. Every server build is described as Windows Server 2016, with version 10.0.
INSTANTIATE_TEST_SUITE_P(
    Cases, CollectSystemInfoCaseTest,
    ::testing::Values(OsCase{19045, "workstation", "10.0", "Windows 10 (build 19045), 64-bit edition"},
                      OsCase{21999, "workstation", "10.0", "Windows 10 (build 21999), 64-bit edition"},
                      OsCase{22000, "workstation", "11.0", "Windows 11 (build 22000), 64-bit edition"},
                      OsCase{22631, "workstation", "11.0", "Windows 11 (build 22631), 64-bit edition"},
                      OsCase{20348, "server", "10.0", "Windows Server 2016 (build 20348), 64-bit edition"},
                      OsCase{17763, "server", "10.0", "Windows Server 2016 (build 17763), 64-bit edition"}),
    [](const auto& info) {
        // The build number goes into the case name together with the edition; the temporary's
        // c_str lives until the end of the full expression.
        return zarnu::test::CaseName(info.index, {std::to_string(info.param.build).c_str(), info.param.edition});
    });

// The changes made after the first call do not show in the second call. Its version is still 10.0,
// not 11.0 from build 22000, and its codebase stays empty as first found. Only one powershell call
// is made across both calls.
TEST(SystemProbes, CollectSystemInfoComputesOnce)
{
    ASSERT_TRUE(zarnu::test::InstallWindowsTools());
    wxString description, version, processor, codebase;
    CollectSystemInfo(description, version, processor, codebase);
    EXPECT_EQ(processor, "Intel(R) Core(TM) i7-10610U CPU @ 1.80GHz");  // the stand-in's default
    ASSERT_TRUE(platform::SetFact("processor_name", "Other"));
    ASSERT_TRUE(platform::SetFact("windows_build", 22000));
    SetRegText(wxS("HKEY_LOCAL_MACHINE\\SOFTWARE\\JIV\\SERVER"), "CodebaseVersion", "11.0");
    wxString description2, version2, processor2, codebase2;
    CollectSystemInfo(description2, version2, processor2, codebase2);
    EXPECT_EQ(description2, description);
    EXPECT_EQ(version2, "10.0");
    EXPECT_EQ(processor2, processor);
    EXPECT_EQ(codebase2, "");
    EXPECT_EQ(platform::ReadJournal("powershell").size(), 1u);
}

// No tools are installed here, so the processor is empty while the version still comes from the
// build fact.
TEST(SystemProbes, WithoutPowerShellTheProcessorIsEmpty)
{
    wxString description, version, processor, codebase;
    CollectSystemInfo(description, version, processor, codebase);
    EXPECT_EQ(processor, "");
    EXPECT_EQ(version, "10.0");
}

// ---- Browser, Internet Explorer, screen, time ----------------------------------------------------------

struct BrowserCase {
    const char* name;
    // Null means the UserChoice ProgId value is not written at all.
    const char* progId;         // nullptr: no user choice
    const char* choiceCommand;  // command of the chosen ProgId; nullptr: none
    const char* httpCommand;    // HKCR\http command; nullptr: none
    const char* expected;
};

void PrintTo(const BrowserCase& c, std::ostream* os)
{
    *os << c.name;
}

class DefaultBrowserTest : public ::testing::TestWithParam<BrowserCase> {};

TEST_P(DefaultBrowserTest, BaseNameOfTheProgram)
{
    const BrowserCase& c = GetParam();
    // The user's choice lives under HKCU. Its command is then looked up under
    // HKCR\<ProgId>\shell\open\command.
    if (c.progId)
        SetRegText(wxS("HKEY_CURRENT_"
                       "USER\\Software\\Microsoft\\Windows\\Shell\\Associations\\UrlAssociations\\http\\UserChoice"),
                   "ProgId", c.progId);
    if (c.progId && c.choiceCommand)
        SetRegText(wxS("HKEY_CLASSES_ROOT\\") + wxString(c.progId) + wxS("\\shell\\open\\command"), "",
                   c.choiceCommand);
    if (c.httpCommand)
        SetRegText(wxS("HKEY_CLASSES_ROOT\\http\\shell\\open\\command"), "", c.httpCommand);
    // The expected text is the program's base name, lowercase as in the path and without the .exe
    // extension.
    EXPECT_EQ(Utf8(GetDefaultBrowserName()), c.expected);
}

// The cases cover these outcomes. The user's choice beats HKCR\http. A chosen ProgId without a
// command falls back to http. A command with no space yields an empty name, as does having nothing
// registered.
INSTANTIATE_TEST_SUITE_P(
    Cases, DefaultBrowserTest,
    ::testing::Values(BrowserCase{"user choice", "ChromeHTML",
                                  "\"C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe\" --single-argument %1",
                                  "\"C:\\Program Files\\Internet Explorer\\iexplore.exe\" %1", "chrome"},
                      BrowserCase{"user choice without a command falls back to http", "FirefoxURL", nullptr,
                                  "\"C:\\Program Files\\Mozilla Firefox\\firefox.exe\" -osint -url \"%1\"", "firefox"},
                      BrowserCase{"no user choice", nullptr, nullptr,
                                  "\"C:\\Program Files\\Internet Explorer\\iexplore.exe\" %1", "iexplore"},
                      BrowserCase{"command without a space", "MSEdgeHTM", "C:\\Edge\\msedge.exe", nullptr, ""},
                      BrowserCase{"nothing registered", nullptr, nullptr, nullptr, ""}),
    [](const auto& info) { return zarnu::test::CaseName(info.index, {info.param.name}); });

TEST(SystemProbes, InternetExplorerVersionPrefersSvcVersion)
{
    // With no key the answer is empty, and a Build value alone is still not enough.
    EXPECT_EQ(GetInternetExplorerVersion(), "");
    const wxString key = wxS("HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Microsoft\\Internet Explorer");
    SetRegText(key, "Build", "99600");
    EXPECT_EQ(GetInternetExplorerVersion(), "");
    SetRegText(key, "Version", "9.11.19041.0");
    EXPECT_EQ(GetInternetExplorerVersion(), "9.11.19041.0");
    // When svcVersion is present it is preferred over Version.
    SetRegText(key, "svcVersion", "11.789.19041.0");
    EXPECT_EQ(GetInternetExplorerVersion(), "11.789.19041.0");
}

TEST(SystemProbes, ScreenResolutionComesFromTheScreenFacts)
{
    // With no screen facts set, the default screen is 1920x1080.
    EXPECT_EQ(GetScreenResolution(), "1920x1080");
    ASSERT_TRUE(platform::SetFact("screen_width", 2560));
    ASSERT_TRUE(platform::SetFact("screen_height", 1440));
    EXPECT_EQ(GetScreenResolution(), "2560x1440");
}

TEST(SystemProbes, FormatIsoDateTimeIsLocalWithoutZoneOrFractions)
{
    // The 750 ms are dropped, not rounded, so 09 seconds stays 09.
    wxDateTime time(5, wxDateTime::Mar, 2024, 7, 8, 9, 750);
    EXPECT_EQ(FormatIsoDateTime(time), "2024-03-05T07:08:09");
    EXPECT_EQ(FormatIsoDateTime(wxDateTime(31, wxDateTime::Dec, 1999, 23, 59, 59)), "1999-12-31T23:59:59");
}

// ---- PowerShell queries ------------------------------------------------------------------------------

TEST(SystemProbes, SmartAppControlStateThroughPowerShell)
{
    ASSERT_TRUE(zarnu::test::InstallWindowsTools());
    struct Case {
        Json::Value fact;
        const char* expected;
    };
    // The numeric values 0 to 2 map to their names, and 3 and any other value give NA. Text
    // answers are trimmed of spaces and CR/LF, then compared case-sensitively, so "on" and
    // "Evaluation mode" give NA, as does the empty string.
    const Case cases[] = {
        {Json::Value(0), "Off"},        {Json::Value(1), "On"},    {Json::Value(2), "Evaluation"},
        {Json::Value(3), "NA"},  // "Unknown or Not Available"
        {Json::Value(" On\r\n"), "On"}, {Json::Value("on"), "NA"}, {Json::Value("Evaluation mode"), "NA"},
        {Json::Value(""), "NA"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(platform::SetFact("smart_app_control", c.fact));
        // The fact is printed on failure so it is clear which case broke.
        EXPECT_EQ(Utf8(GetSmartAppControlState()), c.expected) << c.fact.toStyledString();
    }
    // The query reaches PowerShell as one script argument, its doubled backslashes intact.
    const std::vector<std::string> calls = platform::ReadJournal("powershell");
    ASSERT_FALSE(calls.empty());
    // In the C++ literal each "\\\\" is two backslashes, so the recorded argument holds doubled
    // backslashes inside the single-quoted path.
    EXPECT_EQ(calls.back(),
              "-NoProfile -Command $val = Get-ItemPropertyValue -Path "
              "'HKLM:\\\\SYSTEM\\\\CurrentControlSet\\\\Control\\\\CI\\\\Policy' -Name VerifiedAndReputablePolicyState "
              "-ErrorAction SilentlyContinue; switch ($val) { 0 { 'Off' } 1 { 'On' } 2 { 'Evaluation' } default { "
              "'Unknown or Not Available' } }");
}

// Without InstallWindowsTools powershell cannot start. Smart App Control then reads NA and the
// reboot time empty.
TEST(SystemProbes, PowerShellThatCannotStartGivesEmptyAnswers)
{
    EXPECT_EQ(GetSmartAppControlState(), "NA");
    EXPECT_EQ(GetSystemRebootTime(), "");
}

TEST(SystemProbes, RebootTimeIsTrimmedAndLogged)
{
    ASSERT_TRUE(zarnu::test::InstallWindowsTools());
    // Fourteen digits in yyyyMMddHHmmss layout; the value comes back unchanged and is logged.
    ASSERT_TRUE(platform::SetFact("last_boot_time", "20240105083000"));
    EXPECT_EQ(GetSystemRebootTime(), "20240105083000");
    EXPECT_TRUE(LogHas("System reboot time is: 20240105083000"));
    // A null fact falls back to the real boot time of the machine. That answer is checked only for
    // its length and for parsing in the same layout.
    ASSERT_TRUE(platform::SetFact("last_boot_time", Json::Value()));  // the machine's own boot
    const wxString real = GetSystemRebootTime();
    EXPECT_EQ(real.length(), 14u);
    wxDateTime parsed;
    EXPECT_TRUE(parsed.ParseFormat(real, "%Y%m%d%H%M%S"));
}

// ---- File versions --------------------------------------------------------------------------------------

TEST(SystemProbes, FileVersionTextAndItsFailureTexts)
{
    const wxString file = Root() + "/versioned.dll";
    // A missing file and a file without a version resource both fail at the size step.
    EXPECT_EQ(GetFileVersionText(file.ToStdWstring()), "Failed to get version size");  // missing
    ASSERT_TRUE(WriteTextFile(file, "MZ no resource"));
    EXPECT_EQ(GetFileVersionText(file.ToStdWstring()), "Failed to get version size");
    // The false argument builds a resource whose version value cannot be queried, which gives the
    // second failure text.
    ASSERT_TRUE(WriteTextFile(file, platform::MakeVersionResource(14, 36, 32532, 0, false)));
    EXPECT_EQ(GetFileVersionText(file.ToStdWstring()), "Failed to query version value");
    // The resource is found even with bytes before and after it. Its parts are printed as four
    // dotted numbers, 65535 included.
    ASSERT_TRUE(WriteTextFile(file, "MZ" + platform::MakeVersionResource(14, 36, 32532, 65535) + "end"));
    EXPECT_EQ(GetFileVersionText(file.ToStdWstring()), "14.36.32532.65535");
}

TEST(SystemProbes, MsvcpVersionFromTheSystemFolder)
{
    ::unsetenv("SystemRoot");
    const wxString dll = platform::NativePath("C:\\Windows\\System32\\msvcp140.dll");
    // No DLL exists yet, so the size-step failure text comes back as the result rather than an
    // empty string.
    EXPECT_EQ(GetFileVersionofMSVCP140(), "Failed to get version size");
    ASSERT_TRUE(WriteTextFile(dll, "MZ" + platform::MakeVersionResource(14, 38, 33135, 0)));
    EXPECT_EQ(GetFileVersionofMSVCP140(), "14.38.33135.0");
    // The log names the DLL by its Windows path, not by the mapped one.
    EXPECT_TRUE(LogHas("Version of C:\\Windows\\System32\\msvcp140.dll: 14.38.33135.0"));

    // SystemRoot from the environment wins.
    const wxString other = Root() + "/OtherWindows";
    ASSERT_TRUE(WriteTextFile(other + "/System32/msvcp140.dll", platform::MakeVersionResource(14, 0, 1, 2)));
    ::setenv("SystemRoot", other.utf8_str(), 1);
    EXPECT_EQ(GetFileVersionofMSVCP140(), "14.0.1.2");
    ::unsetenv("SystemRoot");
}

TEST(SystemProbes, MsvcpVersionWithoutSystemRootIsEmptyAndLogged)
{
    ::unsetenv("SystemRoot");
    // Both sources fail here, so the result is empty and an error line is logged. The failure flag
    // is cleared again before the next part.
    platform::SetKnownFolderFailure(platform::KnownFolder::Windows, true);
    EXPECT_EQ(GetFileVersionofMSVCP140(), "");
    EXPECT_TRUE(LogHas("<Error>"));
    EXPECT_TRUE(LogHas("Error: Could not retrieve SystemRoot path."));
    platform::SetKnownFolderFailure(platform::KnownFolder::Windows, false);

    ::setenv("SystemRoot", ("C:\\" + std::string(300, 'w')).c_str(), 1);  // longer than the buffer
    EXPECT_EQ(GetFileVersionofMSVCP140(), "");
    ::unsetenv("SystemRoot");
}

// ---- Analytics library ------------------------------------------------------------------------------------

namespace {

// The "old" values show whether a query left a text untouched.
struct Identity {
    wxString uuid = "old uuid";
    wxString nid = "old nid";
};

// Points the analytics-library loader at the given path, then asks for both texts into a fresh
// Identity.
Identity AskFennimeter(const wxString& libraryPath)
{
    SetFennimeterPathForTesting(libraryPath);
    Identity identity;
    GetSystemUUIDAndNID(identity.uuid, identity.nid);
    return identity;
}

// Parses the JSON settings into the "fennimeter" fact; Parse's result is not checked here.
void SetFennimeter(const char* json)
{
    ASSERT_TRUE(platform::SetFact("fennimeter", Parse(json)));
}

}  // namespace

TEST(SystemProbes, FennimeterFromTheToolFolderFillsBothTexts)
{
    ProgramFolder program;
    // The library is copied under its exact name into the tool folder that ProgramFolder created.
    ASSERT_TRUE(wxCopyFile(ToolDir() + "/Fennimeter.dll", program.ToolFolder() + "/Fennimeter.dll"));
    const Identity identity = AskFennimeter(program.ToolFolder() + "/Fennimeter.dll");
    EXPECT_EQ(identity.uuid.length(), 32u);  // what keeps the installation id stable
    EXPECT_TRUE(identity.nid.StartsWith("NID-"));
    // A second load gives the same uuid.
    EXPECT_EQ(AskFennimeter(program.ToolFolder() + "/Fennimeter.dll").uuid, identity.uuid);  // stable

    // Each call hands over a buffer with its size.
    const std::vector<std::string> calls = platform::ReadJournal("fennimeter_call");
    // Two queries of two calls each make four journal entries, and every call passes a 2048-byte
    // buffer size.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0], "GetSystemUUID 2048");
    EXPECT_EQ(calls[1], "GetNID 2048");

    SetFennimeter(R"({"uuid": "0123456789abcdef0123456789ABCDEF", "nid": "N-\u00e9"})");
    const Identity fixed = AskFennimeter(program.ToolFolder() + "/Fennimeter.dll");
    EXPECT_EQ(fixed.uuid, "0123456789abcdef0123456789ABCDEF");
    EXPECT_EQ(fixed.nid, wxString::FromUTF8("N-\xC3\xA9"));
}

TEST(SystemProbes, FennimeterAbsentOrIncompleteLeavesBothTexts)
{
    ProgramFolder program;
    // With no library at the path, both texts keep their old values.
    Identity identity = AskFennimeter(program.ToolFolder() + "/Fennimeter.dll");  // not there
    EXPECT_EQ(identity.uuid, "old uuid");
    EXPECT_EQ(identity.nid, "old nid");

    // Only under its exact name: no extension is added or searched.
    ASSERT_TRUE(wxCopyFile(ToolDir() + "/Fennimeter.dll", program.ToolFolder() + "/Fennimeter.dll.so"));
    identity = AskFennimeter(program.ToolFolder() + "/Fennimeter.dll");
    EXPECT_EQ(identity.uuid, "old uuid");

    // Each variant lacks one export, and then both texts stay old. The journal below shows no call
    // at all, so both exports are resolved before either one is called.
    for (const char* missing : {"GetSystemUUID", "GetNID"}) {
        identity = AskFennimeter(StageDir() + "/fennimeter-variants/without-" + missing + "/Fennimeter.dll");
        EXPECT_EQ(identity.uuid, "old uuid") << missing;
        EXPECT_EQ(identity.nid, "old nid") << missing;
    }
    EXPECT_TRUE(platform::ReadJournal("fennimeter_call").empty());  // nothing was called
}

TEST(SystemProbes, FennimeterFailedExportLeavesOnlyItsText)
{
    // A failure code from one export leaves only that text old; the other is still filled.
    SetFennimeter(R"({"fail": {"GetSystemUUID": 3}})");
    Identity identity = AskFennimeter(ToolDir() + "/Fennimeter.dll");
    EXPECT_EQ(identity.uuid, "old uuid");
    EXPECT_TRUE(identity.nid.StartsWith("NID-"));

    SetFennimeter(R"({"fail": {"GetNID": 1}})");
    identity = AskFennimeter(ToolDir() + "/Fennimeter.dll");
    EXPECT_EQ(identity.uuid.length(), 32u);
    EXPECT_EQ(identity.nid, "old nid");
}

TEST(SystemProbes, FennimeterOverlongAnswersAreCutAtTheBuffer)
{
    Json::Value settings(Json::objectValue);
    settings["uuid"] = std::string(5000, 'u');
    // 2046 plus two bytes fill the 2048-byte buffer. Keeping a terminator cuts the last character
    // in half.
    settings["nid"] = std::string(2046, 'n') + "\xC3\xA9";  // a two-byte character at the buffer's end
    ASSERT_TRUE(platform::SetFact("fennimeter", settings));
    Identity identity = AskFennimeter(ToolDir() + "/Fennimeter.dll");
    // The library cuts 5000 bytes to 2047 plus its terminator.
    EXPECT_EQ(identity.uuid, wxString('u', 2047));  // the library's cut, with its terminator
    // Converting the NID from UTF-8 drops the incomplete trailing byte, leaving 2046 characters.
    EXPECT_EQ(identity.nid, wxString('n', 2046));   // the half character is dropped

    // A library that fills every byte without a terminator: our read stops at the end.
    settings["unterminated"] = true;
    settings["uuid"] = "abcd";
    ASSERT_TRUE(platform::SetFact("fennimeter", settings));
    identity = AskFennimeter(ToolDir() + "/Fennimeter.dll");
    EXPECT_EQ(identity.uuid.length(), 2048u);
    EXPECT_TRUE(identity.uuid.StartsWith("abcdabcd"));
}

// ---- Monitor-details helper ------------------------------------------------------------------------------

TEST(SystemProbes, MonitorDetailsHelperWritesItsDocument)
{
    ProgramFolder program;
    // The helper has to be under the tool folder, and the chmod to 0755 makes the copy executable.
    ASSERT_TRUE(wxCopyFile(ToolDir() + "/Glassweir.exe", program.ToolFolder() + "/Glassweir.exe"));
    ASSERT_EQ(::chmod((std::string(program.ToolFolder().utf8_str()) + "/Glassweir.exe").c_str(), 0755), 0);
    ASSERT_TRUE(platform::SetFact("screen_width", 2560));
    ASSERT_TRUE(platform::SetFact("screen_height", 1440));
    // The default limit is long enough for the helper to finish.
    EXPECT_EQ(RunMonitorDetailsProgram(), MonitorDetailsRun::Ended);
    // The document is read from the program folder, where the helper wrote it through the relative
    // path.
    const Json::Value document = Parse(ReadTextFile(program.Path("updater_lib/Win/monitorAnalyticsDetails.txt")));
    ASSERT_TRUE(document.isObject());
    ASSERT_TRUE(document["monitorDetails"].isArray());
    EXPECT_EQ(document["monitorDetails"][0]["width"].asInt(), 2560);
    EXPECT_EQ(document["monitorDetails"][0]["height"].asInt(), 1440);
    const std::vector<std::string> calls = platform::ReadJournal("glassweir_call");
    ASSERT_EQ(calls.size(), 1u);
    // The helper receives a relative path with Windows separators, so it is resolved from the
    // working folder that ProgramFolder set.
    EXPECT_EQ(calls[0], "updater_lib\\Win\\monitorAnalyticsDetails.txt");
}

TEST(SystemProbes, MonitorDetailsHelperThatHangsIsEndedAtTheLimit)
{
    ProgramFolder program;
    ASSERT_TRUE(wxCopyFile(ToolDir() + "/Glassweir.exe", program.ToolFolder() + "/Glassweir.exe"));
    ASSERT_EQ(::chmod((std::string(program.ToolFolder().utf8_str()) + "/Glassweir.exe").c_str(), 0755), 0);
    // The helper is told to wait 60000 ms, far past the 300 ms limit used below.
    ASSERT_TRUE(platform::SetFact("glassweir", Parse(R"({"delay_ms": 60000})")));
    // A stale document of an earlier run must not pass for this run's answer.
    ASSERT_TRUE(WriteTextFile(program.Path("updater_lib/Win/monitorAnalyticsDetails.txt"), "{\"monitorDetails\": 1}"));
    // On timeout the helper is ended and the document is deleted, so the stale file written above
    // is gone too.
    EXPECT_EQ(RunMonitorDetailsProgram(300), MonitorDetailsRun::TimedOut);
    EXPECT_FALSE(wxFileName::FileExists(program.Path("updater_lib/Win/monitorAnalyticsDetails.txt")));
    EXPECT_TRUE(LogHas("did not end within 300 ms"));
}

TEST(SystemProbes, MonitorDetailsHelperMissingIsNotStarted)
{
    ProgramFolder program;
    // Without Glassweir.exe in the tool folder, nothing is started.
    EXPECT_EQ(RunMonitorDetailsProgram(), MonitorDetailsRun::NotStarted);
}

}  // namespace
