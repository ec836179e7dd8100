// A symbolic link planted at every fixed path the program writes: the file the link
// leads to stays as it was, a link that leads nowhere does not make its target appear,
// and the program's own file takes the link's place. A hard link planted there (another
// name of a file of the user's) is never written through either.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <json/value.h>
#include <wx/filename.h>

#include "CurlCommands.h"
#include "Logger.h"
#include "NurvInterface.h"
#include "PreferenceFiles.h"
#include "Product.h"
#include "ProgramFolders.h"
#include "ReleaseService.h"
#include "TestPaths.h"
#include "TestRoot.h"
#include "WEJDataReporter.h"
#include "platform/Files.h"
#include "platform/Journal.h"
#include "platform/Root.h"

namespace {
constexpr uint64_t kOneMegabyte = 1024 * 1024;  // the byte bound of the test's downloads
}  // namespace

using zarnu::test::ReadTextFile;
using zarnu::test::ReleaseService;
using zarnu::test::Root;
using zarnu::test::ToolDir;
using zarnu::test::WriteTextFile;

namespace {

const std::string kVictimText = "a file of the user that no writer of ours may change\n";

bool IsLink(const wxString& path)
{
    struct stat st {};
    return ::lstat(path.utf8_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool IsRegularFile(const wxString& path)
{
    struct stat st {};
    return ::lstat(path.utf8_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool Exists(const wxString& path)
{
    struct stat st {};
    return ::lstat(path.utf8_str(), &st) == 0;
}

struct Writer {
    const char* name;
    // The fixed path the writer uses (its folder exists once this was called).
    std::function<wxString()> path;
    // Writes through the program's own code.
    std::function<void()> write;
    // Only locks the file, never writes to it: it may lock a file it finds there.
    bool lockOnly = false;
};

class PlantedLinksTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetNurvInterfacePathForTesting(ToolDir() + "/NurvInterface.dll");
        ASSERT_TRUE(WriteTextFile(Root() + "/content/file.txt", "the body\n"));
        service = std::make_unique<ReleaseService>(Root() + "/content");
        ASSERT_TRUE(service->IsRunning());
        ASSERT_TRUE(platform::MakeFolders(Root() + "/outside"));
        ASSERT_TRUE(platform::MakeFolders(Root() + "/pkg"));
    }

    std::vector<Writer> Writers()
    {
        return {
            {"download usage report", [] { return Root() + "/pkg/jiv_tmp_download.json"; },
             [] {
                 const wxString path = DataReporter::CreateDownloadReport({{"PKG_DIR", Root() + "/pkg"}});
                 DataReporter::ReleaseReportFile(path);
             }},
            {"installation usage report", [] { return GetUserDataSubFolder("Analytics") + "jiv_tmp_install.json"; },
             [] { DataReporter::ReleaseReportFile(DataReporter::CreateInstallationReport({})); }},
            {"curl output file", [] { return Root() + "/pkg/config.xml"; },
             [this] { DownloadFileWithCurl(service->Url("/file.txt"), Root() + "/pkg/config.xml", kOneMegabyte); }},
            {"preference lock", [] { return GetPreferenceFilePath() + ".lock"; },
             [] { EXPECT_TRUE(SetUpdatePreferences("PlantedLinkKey", "written")); }, true},
            {"preference file", [] { return GetPreferenceFilePath(); },
             [] { SetUpdatePreferences("PlantedLinkKey", "written"); }},
            {"journal", [] { return platform::RootFolder() + "/journal.log"; },
             [] { platform::Journal("planted_link", "written"); }},
            {"log file", [] { return Logger::GetInstance().GetCurrentLogFilePath(); },
             [] {
                 // The open log file is looked at again only after a while: at once here.
                 Logger::GetInstance().LookAtTheFileOnTheNextRecordForTesting();
                 VYX_LOG(Info) << "a record after a link was planted";
             }},
        };
    }

    std::unique_ptr<ReleaseService> service;
};

}  // namespace

TEST_F(PlantedLinksTest, ALinkToAnExistingFileIsReplacedAndTheFileStaysAsItWas)
{
    for (const Writer& writer : Writers()) {
        SCOPED_TRACE(writer.name);
        const wxString path = writer.path();
        ASSERT_TRUE(platform::MakeFolders(wxFileName(path).GetPath()));
        const wxString victim = Root() + "/outside/" + writer.name + ".txt";
        ASSERT_TRUE(WriteTextFile(victim, kVictimText));
        ::unlink(path.utf8_str());
        ASSERT_EQ(::symlink(victim.utf8_str(), path.utf8_str()), 0);

        writer.write();

        EXPECT_EQ(ReadTextFile(victim), kVictimText);
        EXPECT_FALSE(IsLink(path));
        EXPECT_TRUE(IsRegularFile(path));
    }
}

TEST_F(PlantedLinksTest, ADanglingLinkDoesNotMakeItsTargetAppear)
{
    for (const Writer& writer : Writers()) {
        SCOPED_TRACE(writer.name);
        const wxString path = writer.path();
        ASSERT_TRUE(platform::MakeFolders(wxFileName(path).GetPath()));
        const wxString target = Root() + "/outside/created-by-" + writer.name;
        ::unlink(path.utf8_str());
        ASSERT_EQ(::symlink(target.utf8_str(), path.utf8_str()), 0);

        writer.write();

        EXPECT_FALSE(Exists(target));
        EXPECT_FALSE(IsLink(path));
    }
}

TEST_F(PlantedLinksTest, AHardLinkToAnExistingFileIsNeverWrittenThrough)
{
    for (const Writer& writer : Writers()) {
        SCOPED_TRACE(writer.name);
        const wxString path = writer.path();
        ASSERT_TRUE(platform::MakeFolders(wxFileName(path).GetPath()));
        const wxString victim = Root() + "/outside/hard-" + writer.name + ".txt";
        ASSERT_TRUE(WriteTextFile(victim, kVictimText));
        // Renamed over the writer's file, as another program would swap it.
        const wxString second = path + ".planted";
        ASSERT_EQ(::link(victim.utf8_str(), second.utf8_str()), 0);
        ASSERT_EQ(::rename(second.utf8_str(), path.utf8_str()), 0);

        writer.write();

        EXPECT_EQ(ReadTextFile(victim), kVictimText);
        if (!writer.lockOnly) {
            struct stat own {
            }, other{};
            ASSERT_EQ(::lstat(path.utf8_str(), &own), 0);
            ASSERT_EQ(::lstat(victim.utf8_str(), &other), 0);
            EXPECT_TRUE(S_ISREG(own.st_mode));
            EXPECT_NE(own.st_ino, other.st_ino) << "the writer's file is not the other file";
        }
    }
}
