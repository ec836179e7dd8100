// Drives, version resources, the operating-system description and the stand-in tools.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <json/value.h>
#include <wx/filename.h>

#include "TestPaths.h"
#include "TestRoot.h"
#include "platform/Clock.h"
#include "platform/Drives.h"
#include "platform/Facts.h"
#include "platform/FileVersion.h"
#include "platform/Journal.h"
#include "platform/Files.h"
#include "platform/PathCase.h"
#include "platform/Root.h"
#include "platform/StandInTools.h"
#include "platform/SystemInfo.h"

using namespace platform;

namespace {

// Builds one entry of the "drives" fact array from a letter, a drive type word and a bus word, as
// the drive tests below pass to SetFact.
Json::Value Drive(const char* letter, const char* type, const char* bus)
{
    Json::Value drive(Json::objectValue);
    drive["letter"] = letter;
    drive["type"] = type;
    drive["bus"] = bus;
    return drive;
}

}  // namespace

// With no drives fact set, exactly drive C is expected: bit 0 of the mask is A, so C is 1u << 2 =
// 4. Letters match in either case, a letter without a drive reports NoRootDir and no bus, and C
// has 256 GiB free.
TEST(MachineDrives, DefaultMachineHasOneFixedSataDriveC)
{
    EXPECT_EQ(GetLogicalDriveMask(), 1u << 2);
    EXPECT_EQ(GetDriveType('C'), DriveType::Fixed);
    EXPECT_EQ(GetDriveType('c'), DriveType::Fixed);
    EXPECT_EQ(GetDriveType('D'), DriveType::NoRootDir);
    BusType bus = BusType::Unknown;
    ASSERT_TRUE(GetDriveBusType('C', bus));
    EXPECT_EQ(bus, BusType::Sata);
    EXPECT_FALSE(GetDriveBusType('D', bus));
    uint64_t free = 0;
    ASSERT_TRUE(GetDiskFreeSpace(DriveFolder('c'), free));
    EXPECT_EQ(free, 256ull * 1024 * 1024 * 1024);
}

// Bits 2, 4, 5 and 25 stand for C, E, F and Z (letter minus 'A'), and the letter list comes back
// in the same order. A bus word the code does not know, such as "whatever", still lets
// GetDriveBusType succeed, reporting Unknown.
TEST(MachineDrives, DrivesFromFacts)
{
    Json::Value drives(Json::arrayValue);
    Json::Value c = Drive("C", "fixed", "nvme");
    c["free_bytes"] = Json::Value::Int64(5LL * 1024 * 1024 * 1024 * 1024);  // above 4 GiB and 2^32 MiB-safe
    drives.append(c);
    drives.append(Drive("E", "removable", "usb"));
    Json::Value f = Drive("F", "fixed", "usb");
    // Marks drive F so that its free-space query fails, as checked below.
    f["free_space_fails"] = true;
    drives.append(f);
    drives.append(Drive("Z", "remote", "whatever"));
    ASSERT_TRUE(SetFact("drives", drives));

    EXPECT_EQ(GetLogicalDriveMask(), (1u << 2) | (1u << 4) | (1u << 5) | (1u << 25));
    EXPECT_EQ(GetLogicalDriveLetters(), (std::vector<wxChar>{'C', 'E', 'F', 'Z'}));
    EXPECT_EQ(GetDriveType('E'), DriveType::Removable);
    EXPECT_EQ(GetDriveType('Z'), DriveType::Remote);
    BusType bus = BusType::Unknown;
    ASSERT_TRUE(GetDriveBusType('Z', bus));
    EXPECT_EQ(bus, BusType::Unknown);
    ASSERT_TRUE(GetDriveBusType('C', bus));
    EXPECT_EQ(bus, BusType::Nvme);

    uint64_t free = 0;
    // Drive C's figure is expected for any existing folder on it, so a nested folder is made
    // first; a folder that does not exist fails, as the last check shows.
    ASSERT_TRUE(MakeFolders(NativePath("C:\\Deep\\Folder")));
    ASSERT_TRUE(GetDiskFreeSpace(NativePath("C:\\Deep\\Folder"), free));
    EXPECT_EQ(free, 5ull * 1024 * 1024 * 1024 * 1024);
    EXPECT_FALSE(GetDiskFreeSpace(DriveFolder('f'), free));  // made to fail
    EXPECT_TRUE(GetDiskFreeSpace(DriveFolder('e'), free));   // no figure: the real volume
    EXPECT_GT(free, 0u);
    EXPECT_FALSE(GetDiskFreeSpace(DriveFolder('q'), free));           // no such drive
    EXPECT_FALSE(GetDiskFreeSpace(NativePath("C:\\Missing"), free));  // no such folder
}

// Only a lower-case single-letter folder directly under the root maps to a drive letter, given
// back in upper case. "tools", an upper-case "C", the root itself and a path outside the root all
// give 0.
TEST(MachineDrives, DriveLetterOfPath)
{
    const wxString root = RootFolder();
    EXPECT_EQ(DriveLetterOfPath(root + "/c/Users"), 'C');
    EXPECT_EQ(DriveLetterOfPath(root + "/d"), 'D');
    EXPECT_EQ(DriveLetterOfPath(root + "/tools"), 0);
    EXPECT_EQ(DriveLetterOfPath(root + "/C/x"), 0);
    EXPECT_EQ(DriveLetterOfPath(root), 0);
    EXPECT_EQ(DriveLetterOfPath("/tmp/c/x"), 0);
}

// The block sits after 1000 filler bytes and the "VS_VERSION_INFO" marker, with bytes after it, so
// the size found must be the block's own and not the file's. Version 14.36.32532.7 packs two
// 16-bit parts per word: fileVersionMS is 14 << 16 | 36 and fileVersionLS is 32532 << 16 | 7.
TEST(FileVersionResource, FoundInsideAFileAndQueried)
{
    const wxString path = zarnu::test::Root() + "/tool.exe";
    const std::string resource = MakeVersionResource(14, 36, 32532, 7);
    ASSERT_TRUE(zarnu::test::WriteTextFile(path, std::string(1000, '\x90') + "VS_VERSION_INFO" + resource + "tail"));
    const uint32_t size = GetFileVersionInfoSize(path);
    ASSERT_EQ(size, resource.size());
    std::vector<unsigned char> data(size);
    ASSERT_TRUE(GetFileVersionInfo(path, size, data.data()));
    EXPECT_FALSE(GetFileVersionInfo(path, size - 1, data.data()));  // never past the caller's buffer
    FixedFileInfo info;
    ASSERT_TRUE(QueryFixedFileInfo(data.data(), size, info));
    EXPECT_EQ(info.signature, kFixedFileInfoSignature);
    EXPECT_EQ(info.fileVersionMS, (14u << 16) | 36u);
    EXPECT_EQ(info.fileVersionLS, (32532u << 16) | 7u);
}

TEST(FileVersionResource, DamagedOrMissingResources)
{
    const wxString path = zarnu::test::Root() + "/tool.exe";
    // A missing file, plain text and a cut block each give size 0 rather than an error.
    EXPECT_EQ(GetFileVersionInfoSize(path), 0u);  // no file
    ASSERT_TRUE(zarnu::test::WriteTextFile(path, "plain bytes"));
    EXPECT_EQ(GetFileVersionInfoSize(path), 0u);

    // A block whose length runs past the end of the file is no resource.
    std::string cut = MakeVersionResource(1, 2, 3, 4);
    cut.resize(cut.size() - 10);
    ASSERT_TRUE(zarnu::test::WriteTextFile(path, cut));
    EXPECT_EQ(GetFileVersionInfoSize(path), 0u);

    // Without fixed information, or with a wrong signature: the query fails.
    FixedFileInfo info;
    // The false argument leaves the fixed information out of the block.
    const std::string bare = MakeVersionResource(1, 2, 3, 4, false);
    EXPECT_FALSE(QueryFixedFileInfo(bare.data(), static_cast<uint32_t>(bare.size()), info));
    std::string wrong = MakeVersionResource(1, 2, 3, 4);
    // Changing byte 40 of an otherwise good block must be enough to make the query fail.
    wrong[40] = 'X';
    EXPECT_FALSE(QueryFixedFileInfo(wrong.data(), static_cast<uint32_t>(wrong.size()), info));
    const std::string good = MakeVersionResource(1, 2, 3, 4);
    EXPECT_FALSE(QueryFixedFileInfo(good.data(), 20, info));  // a size shorter than the block
    EXPECT_FALSE(QueryFixedFileInfo(nullptr, 0, info));
}

// The description is built from the major, minor and build facts and the edition: 10.0 with build
// 22621 reads as Windows 11, with 19045 as Windows 10, and server editions get server names. An
// os_description fact, once set, is returned as it is instead.
TEST(OperatingSystem, DescriptionFollowsVersionAndEdition)
{
    struct Case {
        int major, minor, build;
        const char* edition;
        const char* expected;
    };
    const Case cases[] = {
        {10, 0, 19045, "workstation", "Windows 10 (build 19045), 64-bit edition"},
        {10, 0, 22621, "workstation", "Windows 11 (build 22621), 64-bit edition"},
        {10, 0, 20348, "server", "Windows Server 2016 (build 20348), 64-bit edition"},
        {6, 1, 7601, "workstation", "Windows 7 (build 7601), 64-bit edition"},
        {6, 3, 9600, "server", "Windows Server 2012 R2 (build 9600), 64-bit edition"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(SetFact("windows_major", c.major));
        ASSERT_TRUE(SetFact("windows_minor", c.minor));
        ASSERT_TRUE(SetFact("windows_build", c.build));
        ASSERT_TRUE(SetFact("windows_edition", c.edition));
        EXPECT_EQ(OsDescription(), c.expected);
    }
    ASSERT_TRUE(SetFact("os_description", "Windows 10 Pro (build 19045)"));
    EXPECT_EQ(OsDescription(), "Windows 10 Pro (build 19045)");
}

// Membership defaults to true. A token_failure fact of "groups" must make the query report
// GroupsFailed and also set the out value to false, which shows because member was true before.
TEST(OperatingSystem, AdministratorsTokenQuery)
{
    bool member = false;
    EXPECT_EQ(QueryAdministratorsMembership(member), TokenQuery::Ok);
    EXPECT_TRUE(member);
    ASSERT_TRUE(SetFact("token_failure", "groups"));
    EXPECT_EQ(QueryAdministratorsMembership(member), TokenQuery::GroupsFailed);
    EXPECT_FALSE(member);
}

// A restart request journals "restart" under "reboot" and sets last_boot_time from the fixed clock
// as digits with no separators: 14:05:09 on 17 May 2024 gives 20240517140509. With reboot_refused
// set, the request returns false, journals nothing and keeps the boot time. ResetClock puts the
// clock back for later tests.
TEST(SystemRestart, JournalledAndTheBootTimeBecomesNowUnlessRefused)
{
    SetClock(wxDateTime(17, wxDateTime::May, 2024, 14, 5, 9));
    ASSERT_TRUE(SetFact("last_boot_time", "20240101080000"));
    EXPECT_TRUE(RequestSystemRestart());
    EXPECT_EQ(ReadJournal("reboot"), std::vector<std::string>{"restart"});
    EXPECT_EQ(FactText("last_boot_time"), "20240517140509");

    SetClock(wxDateTime(18, wxDateTime::May, 2024, 9, 0, 0));
    ASSERT_TRUE(SetFact("reboot_refused", true));
    EXPECT_FALSE(RequestSystemRestart());
    EXPECT_EQ(ReadJournal("reboot").size(), 1u);
    EXPECT_EQ(FactText("last_boot_time"), "20240517140509");
    ResetClock();
}

// Staged files are copied into the Tools known folder with the owner's execute bit set, their
// content unchanged and their names in the same case. A source folder that does not exist makes
// the install fail.
TEST(StandInTools, InstalledRunnableIntoTheToolsFolder)
{
    const wxString from = zarnu::test::Root() + "/staged";
    ASSERT_TRUE(zarnu::test::WriteTextFile(from + "/netsh", "#!/bin/sh\necho netsh\n"));
    ASSERT_TRUE(zarnu::test::WriteTextFile(from + "/SCHTASKS", "#!/bin/sh\n"));
    ASSERT_TRUE(InstallStandInTools(from));
    const wxString tools = KnownFolderPath(KnownFolder::Tools);
    struct stat info {};
    ASSERT_EQ(::stat((tools + "/netsh").utf8_str(), &info), 0);
    EXPECT_TRUE(info.st_mode & S_IXUSR);
    EXPECT_EQ(zarnu::test::ReadTextFile(tools + "/netsh"), "#!/bin/sh\necho netsh\n");
    EXPECT_TRUE(wxFileName::FileExists(tools + "/SCHTASKS"));
    EXPECT_FALSE(InstallStandInTools(zarnu::test::Root() + "/missing"));
}

// Each part of the path is matched against the names on disk ignoring case, and the on-disk
// spelling is returned. A path with a part that matches nothing comes back as given, and an empty
// path gives an empty one.
TEST(PathCase, ExistingPathIsFoundWithoutRegardToCase)
{
    const wxString root = zarnu::test::Root();
    ASSERT_TRUE(zarnu::test::WriteTextFile(root + "/Program Files/Zarnu/Server/System32/tool.EXE", "x"));
    EXPECT_EQ(ResolvePathCase(root + "/program files/ZARNU/server/system32/Tool.exe"),
              root + "/Program Files/Zarnu/Server/System32/tool.EXE");
    EXPECT_EQ(ResolvePathCase(root + "/Program Files/Zarnu"), root + "/Program Files/Zarnu");  // exact
    EXPECT_EQ(ResolvePathCase(root + "/program files/zarnu/missing/tool.exe"),
              root + "/program files/zarnu/missing/tool.exe");  // unchanged when nothing matches
    EXPECT_EQ(ResolvePathCase(wxString()), wxString());
}

// The machine's language follows the session's locale (LC_ALL before LC_MESSAGES before
// LANG), unless the facts file names one.
TEST(MachineLanguage, FollowsTheSessionsLocaleUnlessTheFactsNameOne)
{
    // A null variable means unset; language is the value both EnvironmentLanguage and the
    // system_language fact must give.
    struct Case {
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        const char* language;
    };
    const Case cases[] = {
        {nullptr, nullptr, "de_DE.UTF-8", "de_DE"},
        {nullptr, nullptr, "pt_BR.utf8", "pt_BR"},
        {nullptr, nullptr, "sr_RS@latin", "sr_RS"},
        {nullptr, "fr_FR.UTF-8", "de_DE.UTF-8", "fr_FR"},
        {"ja_JP.UTF-8", "fr_FR.UTF-8", "de_DE.UTF-8", "ja_JP"},
        {"", "", "de_DE.UTF-8", "de_DE"},
        {nullptr, nullptr, "C.UTF-8", "en_US"},
        {nullptr, nullptr, "POSIX", "en_US"},
        {nullptr, nullptr, nullptr, "en_US"},
    };
    // Sets the variable, or removes it when the value is null, so each case sees exactly the
    // variables it names.
    auto put = [](const char* name, const char* value) {
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    };
    // Expected results: the encoding after the dot and the part after the at sign are dropped,
    // empty variables count as unset, and C, C.UTF-8, POSIX or nothing at all give en_US.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.lcAll ? c.lcAll : "-") + " " + (c.lcMessages ? c.lcMessages : "-") + " " +
                     (c.lang ? c.lang : "-"));
        put("LC_ALL", c.lcAll);
        put("LC_MESSAGES", c.lcMessages);
        put("LANG", c.lang);
        EXPECT_EQ(EnvironmentLanguage(), c.language);
        EXPECT_EQ(FactText("system_language"), c.language);
    }
    // A language in the facts file wins over the session's.
    ::setenv("LANG", "de_DE.UTF-8", 1);
    // The variables are cleared afterwards so later tests do not inherit this session's locale.
    ASSERT_TRUE(SetFact("system_language", "it_IT"));
    EXPECT_EQ(FactText("system_language"), "it_IT");
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_MESSAGES");
    ::unsetenv("LANG");
}
