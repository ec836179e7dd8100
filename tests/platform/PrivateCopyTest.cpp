// A copy no other account can change: made in a fresh folder of this account's alone below a
// parent whose whole path passes the walk, from a source read through no link; refused with
// its reason, and nothing left behind, when any of that fails. Removal takes only this
// account's folders of the prefix, never through a link.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "AnotherAccount.h"
#include "PlantedPaths.h"
#include "TestRoot.h"
#include "platform/PrivateCopy.h"

using zarnu::test::kOtherAccount;
using zarnu::test::Root;

namespace {

// The folder above the parent: the refusal cases plant links, loose modes and other owners here,
// to show that the walk checks more than the parent itself.
std::string Base()
{
    return std::string(Root().fn_str()) + "/copies";
}

std::string Parent()
{
    // Every copy's folder is made under this folder, which SetUp sets to 0700.
    return Base() + "/private";
}

std::string Source()
{
    // The source lies beside the parent, not inside it, so rewriting or replacing it never adds
    // entries that the parent's count would see.
    return Base() + "/download/program.exe";
}

std::string Read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void Write(const std::string& path, const std::string& text)
{
    // Makes the missing folders first, so the first Write of the source also creates the download
    // folder.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // Truncates the file, so a shorter rewrite leaves none of the old bytes behind. "another
    // program" is 15 bytes against the 19 of "the checked program".
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Counts entries until the first error, so a folder that cannot be opened counts as 0.
int EntriesIn(const std::string& folder)
{
    int count = 0;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator(folder, error); !error && it != std::filesystem::end(it);
         it.increment(error))
        ++count;
    return count;
}

class PrivateCopyTest : public ::testing::Test {
protected:
    // Sets the modes explicitly, because create_directories follows the umask. With the base at
    // 0755 and the parent at 0700, the whole walk passes before any case plants a fault.
    void SetUp() override
    {
        Write(Source(), "the checked program");
        std::filesystem::create_directories(Parent());
        ::chmod(Base().c_str(), 0755);
        ::chmod(Parent().c_str(), 0700);
    }
};

TEST_F(PrivateCopyTest, TheCopyIsThisAccountsAloneAndKeepsTheBytesWhateverTheSourceBecomes)
{
    const platform::PrivateCopy copy = platform::MakePrivateCopy(Source(), Parent(), "handed-", "program.exe");
    ASSERT_TRUE(copy.Made()) << copy.reason;
    EXPECT_EQ(copy.file, copy.folder + "/program.exe");
    // rfind at position 0 is a starts-with test: the folder is named from the prefix, directly
    // under the parent.
    EXPECT_EQ(copy.folder.rfind(Parent() + "/handed-", 0), 0u) << copy.folder;
    struct stat info {};
    ASSERT_EQ(::lstat(copy.folder.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // The folder must belong to the effective user, the account that made it.
    EXPECT_EQ(info.st_uid, ::geteuid());
    ASSERT_EQ(::lstat(copy.file.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // The source file is rewritten in place. A hard link to it would show the new bytes, so the
    // old bytes prove the copy is a file of its own.
    Write(Source(), "another program");
    EXPECT_EQ(Read(copy.file), "the checked program");
    // Each copy gets a folder of its own.
    const platform::PrivateCopy second = platform::MakePrivateCopy(Source(), Parent(), "handed-", "program.exe");
    ASSERT_TRUE(second.Made()) << second.reason;
    EXPECT_NE(second.folder, copy.folder);
    EXPECT_EQ(Read(second.file), "another program");

    // Removing one copy must leave the other copy's folder and file in place.
    platform::RemovePrivateCopy(second);
    EXPECT_FALSE(std::filesystem::exists(second.folder));
    EXPECT_TRUE(std::filesystem::exists(copy.file));
    // Removal by prefix leaves what is not this account's folder of the prefix.
    std::filesystem::create_directories(Parent() + "/handed-other");
    // A folder that carries the prefix but belongs to another account must survive removal by
    // prefix.
    ASSERT_EQ(::chown((Parent() + "/handed-other").c_str(), kOtherAccount, kOtherAccount), 0);
    std::filesystem::create_directories(Parent() + "/kept");
    // A link that carries the prefix points at a real folder. Removal must not follow it into that
    // folder.
    ASSERT_EQ(::symlink((Parent() + "/kept").c_str(), (Parent() + "/handed-link").c_str()), 0);
    Write(Parent() + "/kept/file", "x");
    platform::RemovePrivateCopies(Parent(), "handed-");
    EXPECT_FALSE(std::filesystem::exists(copy.folder));
    EXPECT_TRUE(std::filesystem::exists(Parent() + "/handed-other"));
    EXPECT_TRUE(std::filesystem::exists(Parent() + "/kept/file"));
}

TEST_F(PrivateCopyTest, ACopyThatOthersCouldChangeIsRefusedWithItsReasonAndLeavesNothing)
{
    // Only root can chown a folder to another account, as the owner cases need.
    if (::geteuid() != 0)
        GTEST_SKIP() << "owners other than this account can only be made by root";
    const std::string parent = Parent();
    const std::string base = Base();
    const std::string source = Source();
    const auto mode = zarnu::test::ModeStep;
    const auto owner = zarnu::test::OwnerStep;
    const auto linkInPlaceOf = zarnu::test::LinkStep;
    const auto undoLink = zarnu::test::UndoLinkStep;
    // plant makes one fault and undo restores it. why is a piece of text that the refusal reason
    // must contain.
    struct Case {
        const char* name;
        std::function<void()> plant, undo;
        std::string why;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"a link in place of the source", linkInPlaceOf(source), undoLink(source), source + " is a symbolic link"},
        {"a folder in place of the source", [=] { ::rename(source.c_str(), (source + ".real").c_str()); ::mkdir(source.c_str(), 0755); },
         [=] { ::rmdir(source.c_str()); ::rename((source + ".real").c_str(), source.c_str()); }, source + " is not a plain file"},
        {"a link in place of the parent", linkInPlaceOf(parent), undoLink(parent), parent + " is a symbolic link"},
        {"a link in place of the folder above", linkInPlaceOf(base), undoLink(base), base + " is a symbolic link"},
        {"the group may write the parent", mode(parent, 0770), mode(parent, 0700), parent + " may be written by others"},
        {"anyone may write the folder above", mode(base, 0777), mode(base, 0755), base + " may be written by others"},
        {"the parent is another account's", owner(parent, kOtherAccount), owner(parent, 0), parent + " belongs to user 54321"},
        {"the folder above is another account's", owner(base, kOtherAccount), owner(base, 0), base + " belongs to user 54321"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.plant();
        const platform::PrivateCopy copy = platform::MakePrivateCopy(source, parent, "handed-", "program.exe");
        EXPECT_FALSE(copy.Made());
        // A refused copy reports no file and no folder, only its reason.
        EXPECT_TRUE(copy.file.empty() && copy.folder.empty());
        EXPECT_NE(copy.reason.find(c.why), std::string::npos) << copy.reason;
        // Undo runs before the count, so the parent is counted in its restored state.
        c.undo();
        // No entries shows that a refusal left no half-made folder behind.
        EXPECT_EQ(EntriesIn(parent), 0) << "nothing is left behind";
    }
    // A sticky folder that anyone may write, as /tmp is, passes: no one else can rename what is in it.
    ::chmod(base.c_str(), 01777);
    // 01777 is world-writable with the sticky bit set, so this must be accepted where 0777 was
    // refused.
    EXPECT_TRUE(platform::MakePrivateCopy(source, parent, "handed-", "program.exe").Made());
}

}  // namespace
