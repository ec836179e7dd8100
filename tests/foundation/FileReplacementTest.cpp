// Files that readers and later runs rely on are replaced in one step: a reader sees the
// old file or the new one, never a missing, empty or half-written one, and a write that
// fails (a full disk) keeps the old file and says it failed.
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>
#include <wx/filefn.h>

#include "GlobalUtils.h"
#include "JsonUtil.h"
#include "PreferenceFiles.h"
#include "ProgramFolders.h"
#include "TestPaths.h"
#include "TestRoot.h"
#include "platform/Files.h"
#include "platform/Registry.h"

namespace fs = std::filesystem;
using zarnu::test::ReadTextFile;
using zarnu::test::Root;
using zarnu::test::WriteTextFile;

namespace {

// What the files below hold: two small versions that fit and one that does not fit
// under the file size limit of the full-disk case.
enum Content { Small, Other, Large };
constexpr rlim_t kFullDiskLimit = 8192;

std::string Text(Content content)
{
    switch (content) {
    case Small:
        return "first";
    case Other:
        return std::string(600, 'o');
    default:
        return std::string(40000, 'L');
    }
}

struct Writer {
    const char* name;
    std::function<wxString()> target;
    std::function<bool(const wxString& path, Content content)> write;
};

bool WriteUpdatesJson(const wxString& path, Content content)
{
    Json::Value updates(Json::objectValue);
    updates["6043"] = Text(content);
    return JsonUtil::WriteJson(path, updates) == JsonUtil::Success;
}

// The copy takes a source file prepared beside the test's root.
bool CopyOver(const wxString& path, Content content)
{
    const wxString source = Root() + wxString::Format("/source-%d.mask", static_cast<int>(content));
    if (!wxFileExists(source) && !WriteTextFile(source, Text(content)))
        return false;
    return platform::AtomicCopyFile(source, path);
}

bool SetPreference(const wxString& path, Content content)
{
    return keyvaluefile::SetValue(path, "check_server_mask", wxString::FromUTF8(Text(content)), "test");
}

bool SetRegistryValue(const wxString&, Content content)
{
    platform::RegKey key("HKCU\\Software\\Zarnu\\Replacement");
    return key.Create(true) && key.SetValue("value", wxString::FromUTF8(Text(content)));
}

std::vector<Writer> Writers()
{
    return {
        {"updates.json", [] { return GetUserDataSubFolder("External") + "updates.json"; }, WriteUpdatesJson},
        {"copied file", [] { return Root() + "/copies/zarnu.server.mask"; }, CopyOver},
        {"preference file", [] { return Root() + "/prefs/UpdatePreferences.ini"; }, SetPreference},
        {"registry hive", [] { return platform::RegKey::HiveFilePath(platform::RegKey::HKCU); }, SetRegistryValue},
    };
}

// Files in the target's folder other than the target (temporary files left behind).
std::vector<std::string> Leftovers(const wxString& target)
{
    std::vector<std::string> names;
    const fs::path path(std::string(target.utf8_str()));
    for (const auto& entry : fs::directory_iterator(path.parent_path()))
        if (entry.path().filename() != path.filename() && entry.path().string().find(".tmp.") != std::string::npos)
            names.push_back(entry.path().filename().string());
    return names;
}

void MakeParent(const wxString& target)
{
    fs::create_directories(fs::path(std::string(target.utf8_str())).parent_path());
}

}  // namespace

TEST(FileReplacement, AFailedWriteKeepsTheOldFileAndReportsTheFailure)
{
    ::testing::FLAGS_gtest_death_test_style = "fast";
    for (const Writer& writer : Writers()) {
        SCOPED_TRACE(writer.name);
        const wxString target = writer.target();
        MakeParent(target);
        ASSERT_TRUE(writer.write(target, Small));
        const std::string before = ReadTextFile(target);
        ASSERT_FALSE(before.empty());
        ASSERT_LT(before.size(), kFullDiskLimit);

        // The disk fills during the write: the child's writes stop at the size limit.
        EXPECT_EXIT(
            {
                std::signal(SIGXFSZ, SIG_IGN);
                struct rlimit limit = {};
                limit.rlim_cur = limit.rlim_max = kFullDiskLimit;
                ::setrlimit(RLIMIT_FSIZE, &limit);
                std::_Exit(writer.write(target, Large) ? 0 : 7);
            },
            ::testing::ExitedWithCode(7), "");

        EXPECT_EQ(ReadTextFile(target), before);
        EXPECT_EQ(Leftovers(target), std::vector<std::string>());
        // With room again the same write goes through.
        EXPECT_TRUE(writer.write(target, Large));
        EXPECT_GT(ReadTextFile(target).size(), kFullDiskLimit);
    }
}

TEST(FileReplacement, AnUnwritableFolderKeepsTheOldFile)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "the superuser writes into any folder";
    for (const Writer& writer : Writers()) {
        SCOPED_TRACE(writer.name);
        const wxString target = writer.target();
        MakeParent(target);
        ASSERT_TRUE(writer.write(target, Small));
        const std::string before = ReadTextFile(target);
        const fs::path folder = fs::path(std::string(target.utf8_str())).parent_path();
        fs::permissions(folder, fs::perms::owner_write, fs::perm_options::remove);
        EXPECT_FALSE(writer.write(target, Other));
        fs::permissions(folder, fs::perms::owner_write, fs::perm_options::add);
        EXPECT_EQ(ReadTextFile(target), before);
        EXPECT_EQ(Leftovers(target), std::vector<std::string>());
    }
}

TEST(FileReplacement, AReaderSeesTheOldFileOrTheNewOneAndNothingBetween)
{
    for (const Writer& writer : Writers()) {
        SCOPED_TRACE(writer.name);
        const wxString target = writer.target();
        MakeParent(target);
        ASSERT_TRUE(writer.write(target, Other));
        const std::string other = ReadTextFile(target);
        ASSERT_TRUE(writer.write(target, Large));
        const std::string large = ReadTextFile(target);

        std::atomic<bool> done{false};
        std::atomic<int> failures{0};
        std::thread rewriter([&] {
            for (int i = 0; i < 100; ++i)
                failures += writer.write(target, i % 2 ? Large : Other) ? 0 : 1;
            done = true;
        });
        int reads = 0;
        int torn = 0;
        while (!done || reads < 10) {
            std::string bytes;
            if (!platform::ReadWholeFile(target, bytes) || (bytes != other && bytes != large))
                ++torn;
            ++reads;
        }
        rewriter.join();
        EXPECT_EQ(failures, 0);
        EXPECT_EQ(torn, 0) << "of " << reads << " reads";
    }
}
