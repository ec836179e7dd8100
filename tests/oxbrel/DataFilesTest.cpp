// The data files: their folder, their extraction from the program's resources, reading
// them right away, and their removal; the launch arguments and the paths beside the dump.
#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

#include <wx/dir.h>
#include <wx/filename.h>

#include "DataFiles.h"
#include "LaunchArguments.h"
#include "OxbrelDataSource/ApplicationData.h"
#include "OxbrelDataSource/FTPData.h"
#include "OxbrelDataSource/XMLData.h"
#include "OxbrelServices/ConfigData.h"
#include "OxbrelTestSupport.h"
#include "ProgramResources.h"
#include "TestPaths.h"
#include "TestRoot.h"
#include "platform/Root.h"

namespace {

using oxbrel::test::Encipher;
using zarnu::test::Root;

// The data files live in the parent of the temporary folder, trailing separators of either kind
// trimmed first; with no variable the system folder is used itself, and a folder whose parent is
// only the root, or that has no parent, stays as it is.
TEST(OxbrelDataFileFolder, ParentOfTheTemporaryFolder)
{
    struct Case {
        wxString fromEnvironment;
        wxString expected;
    };
    const wxString system = "/root/c/Users/u/AppData/Local/Temp";
    const Case cases[] = {
        {"/r/c/Users/u/AppData/Local/Temp", "/r/c/Users/u/AppData/Local"},
        {"/r/c/Users/u/AppData/Local/Temp//", "/r/c/Users/u/AppData/Local"},
        {"/r/c/Temp\\", "/r/c"},
        {"", system},      // no variable: the temporary folder itself, not its parent
        {"/tmp", "/tmp"},  // no parent but the file-system root: stay in the folder
        {"tmp", "tmp"},    // no parent at all
        {"/", "/"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(oxbrel::DataFileFolderFor(c.fromEnvironment, system), c.expected) << c.fromEnvironment;
}

// TMPDIR wins over TMP, which wins over TEMP; a drive path such as C:\... is mapped through
// DriveFolder with forward slashes, and an empty TMPDIR falls through to TMP.
TEST(OxbrelDataFileFolder, EnvironmentOrder)
{
    ::unsetenv("TMPDIR");
    ::unsetenv("TMP");
    ::unsetenv("TEMP");
    EXPECT_EQ(oxbrel::TemporaryFolderFromEnvironment(), "");
    ::setenv("TEMP", "/from/temp", 1);
    EXPECT_EQ(oxbrel::TemporaryFolderFromEnvironment(), "/from/temp");
    ::setenv("TMP", "C:\\Users\\u\\AppData\\Local\\Temp", 1);
    EXPECT_EQ(oxbrel::TemporaryFolderFromEnvironment(), platform::DriveFolder('c') + "/Users/u/AppData/Local/Temp");
    ::setenv("TMPDIR", "/from/tmpdir", 1);
    EXPECT_EQ(oxbrel::TemporaryFolderFromEnvironment(), "/from/tmpdir");
    ::setenv("TMPDIR", "", 1);
    EXPECT_EQ(oxbrel::TemporaryFolderFromEnvironment(), platform::DriveFolder('c') + "/Users/u/AppData/Local/Temp")
        << "an empty variable counts as none";
}

// With no variable the files sit in the system temporary folder itself, not its parent.
TEST(OxbrelDataFileFolder, WithoutVariableTheSystemTemporaryFolder)
{
    ::unsetenv("TMPDIR");
    ::unsetenv("TMP");
    ::unsetenv("TEMP");
    const wxString temp = platform::KnownFolderPath(platform::KnownFolder::Temp);
    EXPECT_EQ(GetFtpInfoPath(), temp + "/ftpinfo");
    EXPECT_EQ(GetConfigInfoPath(), temp + "/config");
}

class OxbrelExtraction : public ::testing::Test {
protected:
    // TMPDIR points at Root/data/Temp so the data folder is Root/data, which is created before the
    // resources are registered.
    void SetUp() override
    {
        ::unsetenv("TMP");
        ::unsetenv("TEMP");
        ::setenv("TMPDIR", (Root() + "/data/Temp").utf8_str(), 1);
        ASSERT_EQ(oxbrel::DataFileFolder(), Root() + "/data");
        ASSERT_TRUE(wxFileName::Mkdir(Root() + "/data", 0700, wxPATH_MKDIR_FULL));
        m_documents = {
            Encipher(R"({"server": "127.0.0.1", "user": "oxbrel", "password": "secret", "timeout": "30"})"),
            Encipher(R"([{"appname": "Tool", "title": "The Tool", "relaunch": "yes"}])"),
            Encipher(R"({"locale": {"windows": "C:\\lang.txt"}, "domainURL": ["intranet.invalid"]})"),
        };
        // Resource 200 feeds ftpinfo, 201 applicationinfo and 203 config; the table holds pointers
        // into m_documents, so both vectors stay alive until TearDown clears the resources.
        m_resources = {
            {oxbrel::kResourceTypeData, 200, "", Bytes(0), m_documents[0].size()},
            {oxbrel::kResourceTypeData, 201, "", Bytes(1), m_documents[1].size()},
            {oxbrel::kResourceTypeData, 203, "", Bytes(2), m_documents[2].size()},
            // No 202: the program carries no package list here.
        };
        oxbrel::AddProgramResources(m_resources.data(), m_resources.size());
    }
    // Clearing the resources keeps them from reaching tests outside this fixture.
    void TearDown() override { oxbrel::ClearProgramResources(); }

    const unsigned char* Bytes(size_t i) const { return reinterpret_cast<const unsigned char*>(m_documents[i].data()); }

    std::vector<std::string> m_documents;
    std::vector<oxbrel::ProgramResource> m_resources;
};

// A symbolic link at the ftpinfo path is replaced by a regular file instead of being written
// through, so the file it pointed to keeps its text.
TEST_F(OxbrelExtraction, OwnerOnlyFilesNeverThroughALink)
{
    // Left behind by someone: a link where ftpinfo goes, and an old xmlinfo.
    const wxString victim = Root() + "/victim.txt";
    ASSERT_TRUE(zarnu::test::WriteTextFile(victim, "do not touch"));
    ASSERT_EQ(::symlink(victim.utf8_str(), GetFtpInfoPath().utf8_str()), 0);
    ASSERT_TRUE(zarnu::test::WriteTextFile(GetXmlInfoPath(), "old package list"));

    oxbrel::ExtractDataDocuments();

    EXPECT_EQ(zarnu::test::ReadTextFile(victim), "do not touch");
    EXPECT_FALSE(oxbrel::test::IsSymbolicLink(GetFtpInfoPath()));
    // Each written file holds its resource's bytes unchanged and has mode 0600.
    const std::pair<wxString, size_t> written[] = {
        {GetFtpInfoPath(), 0}, {GetApplicationInfoPath(), 1}, {GetConfigInfoPath(), 2}};
    for (const auto& [path, index] : written) {
        EXPECT_EQ(oxbrel::test::FileMode(path), 0600) << path;
        EXPECT_EQ(zarnu::test::ReadTextFile(path), m_documents[index]) << "copied still enciphered: " << path;
    }
    EXPECT_EQ(zarnu::test::ReadTextFile(GetXmlInfoPath()), "old package list") << "no resource: the file stays";

    // Nothing else was left in the folder (no temporary files).
    wxArrayString files;
    wxDir::GetAllFiles(Root() + "/data", &files, "", wxDIR_FILES | wxDIR_HIDDEN);
    // Four files: the three extracted ones and the old xmlinfo, so extraction leaves no temporary
    // file behind.
    EXPECT_EQ(files.size(), 4u);

    // Deletion removes all four, the old xmlinfo too, and still writes nothing through a link.
    oxbrel::DeleteDataFiles();
    for (const wxString& path : {GetXmlInfoPath(), GetFtpInfoPath(), GetApplicationInfoPath(), GetConfigInfoPath()})
        EXPECT_FALSE(oxbrel::test::Exists(path)) << path;
    EXPECT_EQ(zarnu::test::ReadTextFile(victim), "do not touch");
}

TEST_F(OxbrelExtraction, ExistingFileIsReplacedWhole)
{
    // The old file is longer than the document and has mode 0644; afterwards the text matches the
    // document exactly, with no leftover tail, and the mode is back to 0600.
    ASSERT_TRUE(zarnu::test::WriteTextFile(GetConfigInfoPath(), std::string(4096, 'x')));
    ASSERT_EQ(::chmod(GetConfigInfoPath().utf8_str(), 0644), 0);
    oxbrel::ExtractDataDocuments();
    EXPECT_EQ(zarnu::test::ReadTextFile(GetConfigInfoPath()), m_documents[2]);
    EXPECT_EQ(oxbrel::test::FileMode(GetConfigInfoPath()), 0600);
}

// Loading copies each document into its singleton at once, so a later deletion by another sender
// changes nothing already read.
TEST_F(OxbrelExtraction, ReadRightAwaySoAnotherSenderCannotStarveThisOne)
{
    oxbrel::ExtractDataDocuments();
    oxbrel::LoadDataDocuments();
    // A second sender that ends now deletes the files both of them share.
    oxbrel::DeleteDataFiles();

    wxString value;
    FTPData::GetInstance().GetServer(value);
    EXPECT_EQ(value, "127.0.0.1");
    FTPData::GetInstance().GetPassword(value);
    EXPECT_EQ(value, "secret");
    ApplicationData::GetInstance().GetTitle("C:\\apps\\tool.exe", value);
    EXPECT_EQ(value, "The Tool");
    EXPECT_TRUE(ApplicationData::GetInstance().IsRelaunch("C:\\apps\\tool.exe"));
    ConfigData::GetInstance().GetLocale(value);
    EXPECT_EQ(value, "C:\\lang.txt");
    std::vector<PackageEntry> packages;
    XMLData::GetInstance().GetPackages(packages);
    // No 202 resource and no xmlinfo file, so the package list stays empty.
    EXPECT_TRUE(packages.empty());
}

TEST_F(OxbrelExtraction, UnwritableFileDoesNotStopTheOthers)
{
    // A folder holding the ftpinfo name cannot be replaced; extraction leaves it and still writes
    // config, and the server then reads as empty.
    ASSERT_TRUE(wxFileName::Mkdir(GetFtpInfoPath(), 0700));  // a folder holds the name
    oxbrel::ExtractDataDocuments();
    EXPECT_TRUE(wxFileName::DirExists(GetFtpInfoPath()));
    EXPECT_EQ(zarnu::test::ReadTextFile(GetConfigInfoPath()), m_documents[2]);
    oxbrel::LoadDataDocuments();
    wxString value;
    FTPData::GetInstance().GetServer(value);
    EXPECT_EQ(value, "");
}

// A damaged file, a document enciphered under another key, an empty file and a missing one each
// leave their singleton with defaults instead of failing the load.
TEST(OxbrelDataDocuments, MissingAndDamagedFilesLeaveDefaults)
{
    ::unsetenv("TMP");
    ::unsetenv("TEMP");
    ::setenv("TMPDIR", (Root() + "/data/Temp").utf8_str(), 1);
    wxFileName::Mkdir(Root() + "/data", 0700, wxPATH_MKDIR_FULL);
    // ftpinfo damaged, applicationinfo enciphered under another key, xmlinfo empty, config missing.
    ASSERT_TRUE(zarnu::test::WriteTextFile(GetFtpInfoPath(), "\x01\x02\x03 not a document"));
    oxbrel::test::WriteDocument(GetApplicationInfoPath(), R"([{"appname": "Tool", "title": "T"}])",
                                "{11111111-2222-3333-4444-555555555555}");
    ASSERT_TRUE(zarnu::test::WriteTextFile(GetXmlInfoPath(), ""));

    oxbrel::LoadDataDocuments();
    // The stale text shows GetServer clears its output when nothing was read.
    wxString value = "stale";
    FTPData::GetInstance().GetServer(value);
    EXPECT_EQ(value, "");
    ApplicationData::GetInstance().GetTitle("C:\\Tool.exe", value);
    EXPECT_EQ(value, "Tool");
    ConfigData::GetInstance().GetLocale(value);
    EXPECT_EQ(value, "");
    std::vector<wxString> urls;
    ConfigData::GetInstance().GetDomainURLs(urls);
    EXPECT_TRUE(urls.empty());
    std::vector<PackageEntry> packages;
    XMLData::GetInstance().GetPackages(packages);
    EXPECT_TRUE(packages.empty());
}

// Exactly four arguments are accepted (program name, dump path, application path, mode); any other
// count is refused.
TEST(OxbrelLaunchArguments, ExactlyThreeArguments)
{
    EXPECT_FALSE(oxbrel::TakeLaunchArguments({}));
    EXPECT_FALSE(oxbrel::TakeLaunchArguments({"Oxbrel"}));
    EXPECT_FALSE(oxbrel::TakeLaunchArguments({"Oxbrel", "a.dmp", "app"}));
    EXPECT_FALSE(oxbrel::TakeLaunchArguments({"Oxbrel", "a.dmp", "app", "silent_mode", "extra"}));
    EXPECT_EQ(GetLaunchArguments().dumpFilePath, "") << "a refused command line writes nothing";

    struct Case {
        wxString mode;
        bool silent;
    };
    // Only the exact text silent_mode turns silent mode on: other case, a trailing space, an empty
    // or another word leave it off, while the paths are kept verbatim with spaces and $(x).
    const Case cases[] = {
        {"silent_mode", true}, {"SILENT_MODE", false}, {"silent_mode ", false}, {"", false}, {"normal_mode", false}};
    for (const Case& c : cases) {
        ASSERT_TRUE(oxbrel::TakeLaunchArguments({"Oxbrel", "C:\\d\\a b.dmp", "C:\\p\\$(x).exe", c.mode}));
        EXPECT_EQ(GetLaunchArguments().dumpFilePath, "C:\\d\\a b.dmp");
        EXPECT_EQ(GetLaunchArguments().applicationPath, "C:\\p\\$(x).exe");
        EXPECT_EQ(GetLaunchArguments().silentMode, c.silent) << "[" << c.mode << "]";
    }
}

// The .xml and .zip paths replace the text after the last dot of the file name, or append to it
// when it has none; dots in folder names do not count, and drive paths are mapped through
// DriveFolder.
TEST(OxbrelLaunchArguments, PathsBesideTheDump)
{
    struct Case {
        wxString dump, xml, zip;
    };
    const wxString c = platform::DriveFolder('c');
    const Case cases[] = {
        {"/d/a.b/crash", "/d/a.b/crash.xml", "/d/a.b/crash.zip"},
        {"/d/crash.dmp", "/d/crash.xml", "/d/crash.zip"},
        {"/d/crash.x.dmp", "/d/crash.x.xml", "/d/crash.x.zip"},
        {"C:\\d\\a.b\\crash", c + "/d/a.b/crash.xml", c + "/d/a.b/crash.zip"},
        {"C:\\d\\crash.dmp", c + "/d/crash.xml", c + "/d/crash.zip"},
    };
    for (const Case& k : cases) {
        wxString xml, zip;
        GetReportXmlPath(k.dump, xml);
        GetLogsZipPath(k.dump, zip);
        EXPECT_EQ(xml, k.xml) << k.dump;
        EXPECT_EQ(zip, k.zip) << k.dump;
    }
}

}  // namespace
