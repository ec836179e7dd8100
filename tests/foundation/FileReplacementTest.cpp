// Files that readers and later runs rely on are replaced in one step: a reader sees the
// old file or the new one, never a missing, empty or half-written one, and a write that
// fails (a full disk, a folder it may not write to) keeps the old file and says it failed.
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <linux/capability.h>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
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
constexpr unsigned long kFullDiskLimit = 8192;

std::string Text(Content content)
{
    switch (content) {
    case Small: return "first";
    case Other: return std::string(600, 'o');
    default: return std::string(40000, 'L');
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

// The copy takes a source file beside the test's root. All three are made at the first
// copy, so that the full disk meets the copy and not the making of its source.
bool CopyOver(const wxString& path, Content content)
{
    const auto source = [](Content c) { return Root() + wxString::Format("/source-%d.mask", static_cast<int>(c)); };
    for (Content c : {Small, Other, Large})
        if (!wxFileExists(source(c)) && !WriteTextFile(source(c), Text(c)))
            return false;
    return platform::AtomicCopyFile(source(content), path);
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

// The writer's target, written first with the small content; what it then holds.
std::string WriteFirst(const Writer& writer, wxString& target)
{
    target = writer.target();
    fs::create_directories(fs::path(std::string(target.utf8_str())).parent_path());
    EXPECT_TRUE(writer.write(target, Small));
    return ReadTextFile(target);
}

// The superuser writes into any folder whatever its mode: without that override this
// process is held to the modes like everyone else (nothing changes for other users).
void HoldToFileModes()
{
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (::syscall(SYS_capget, &header, data) != 0)
        return;
    data[0].effective &= ~(1u << CAP_DAC_OVERRIDE);
    ::syscall(SYS_capset, &header, data);
}

// A write in a child process that `breakWriting` first sets up to fail: the write reports
// the failure, and the target keeps what it held with no temporary file left beside it.
void ExpectFailedWriteKeepsTheOldFile(const Writer& writer, const wxString& target, Content content,
                                      const std::string& before, const std::function<void()>& breakWriting)
{
    EXPECT_EXIT(
        {
            breakWriting();
            std::_Exit(writer.write(target, content) ? 0 : 7);
        },
        ::testing::ExitedWithCode(7), "");
    EXPECT_EQ(ReadTextFile(target), before);
    EXPECT_EQ(Leftovers(target), std::vector<std::string>());
}

}  // namespace

TEST(FileReplacement, AFailedWriteKeepsTheOldFileAndReportsTheFailure)
{
    ::testing::FLAGS_gtest_death_test_style = "fast";
    for (const Writer& writer : Writers()) {
        SCOPED_TRACE(writer.name);
        wxString target;
        const std::string before = WriteFirst(writer, target);
        ASSERT_FALSE(before.empty());
        ASSERT_LT(before.size(), kFullDiskLimit);

        // The disk fills during the write: the child's writes stop at the size limit.
        ExpectFailedWriteKeepsTheOldFile(writer, target, Large, before,
                                         [] { zarnu::test::FillDiskAt(kFullDiskLimit); });
        // With room again the same write goes through.
        EXPECT_TRUE(writer.write(target, Large));
        EXPECT_GT(ReadTextFile(target).size(), kFullDiskLimit);
    }
}

TEST(FileReplacement, AnUnwritableFolderKeepsTheOldFile)
{
    ::testing::FLAGS_gtest_death_test_style = "fast";
    for (const Writer& writer : Writers()) {
        SCOPED_TRACE(writer.name);
        wxString target;
        const std::string before = WriteFirst(writer, target);
        ASSERT_FALSE(before.empty());
        const fs::path folder = fs::path(std::string(target.utf8_str())).parent_path();
        fs::permissions(folder, fs::perms::owner_write, fs::perm_options::remove);
        ExpectFailedWriteKeepsTheOldFile(writer, target, Other, before, HoldToFileModes);
        fs::permissions(folder, fs::perms::owner_write, fs::perm_options::add);
    }
}

TEST(FileReplacement, AReaderSeesTheOldFileOrTheNewOneAndNothingBetween)
{
    for (const Writer& writer : Writers()) {
        SCOPED_TRACE(writer.name);
        wxString target;
        ASSERT_FALSE(WriteFirst(writer, target).empty());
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
