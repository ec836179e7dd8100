// Files that carry the administrator's word: taken only when root owns the file and every
// folder on its path, no one else may write any of them and no part of the path is a link;
// root writes them and takes a planted folder back; another account can do neither.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "AnotherAccount.h"
#include "TestRoot.h"
#include "platform/AdministratorFile.h"

using zarnu::test::AsAnotherAccount;
using zarnu::test::kOtherAccount;
using zarnu::test::Root;

namespace {

std::string Base()
{
    return std::string(Root().fn_str()) + "/admin";
}

void Write(const std::string& path, const std::string& text, mode_t mode)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

mode_t ModeOf(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode : 0;
}

uid_t OwnerOf(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_uid : static_cast<uid_t>(-1);
}

class AdministratorFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "owners other than this account can only be made by root";
        ASSERT_NO_FATAL_FAILURE(TearDownPlants());
    }
    // The test root is root's and private; the checked path starts at "/". Links are removed,
    // never followed.
    static void TearDownPlants()
    {
        std::filesystem::remove_all(Base());
        std::filesystem::remove_all(std::string(Root().fn_str()) + "/real-admin");
        ASSERT_EQ(::mkdir(Base().c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(Folder().c_str(), 0755), 0);
        Write(File(), "{\"word\": 1}", 0644);
    }
    static std::string Folder() { return Base() + "/policy"; }
    static std::string File() { return Folder() + "/holds.json"; }
};

TEST_F(AdministratorFileTest, OnlyRootsFileOnAPathOfRootsOwnIsTaken)
{
    const std::string elsewhere = Base() + "/elsewhere";
    const struct {
        const char* name;
        std::function<void()> plant;
        platform::AdministratorFileState state;
        std::string reason;  // a part of it
    } cases[] = {
        {"root's file, 0644", [] {}, platform::AdministratorFileState::Trusted, ""},
        {"read-only", [] { ::chmod(File().c_str(), 0400); }, platform::AdministratorFileState::Trusted, ""},
        {"group may write the file", [] { ::chmod(File().c_str(), 0664); }, platform::AdministratorFileState::Untrusted,
         File() + " may be written by others than root"},
        {"anyone may write the file", [] { ::chmod(File().c_str(), 0646); },
         platform::AdministratorFileState::Untrusted, "may be written by others than root"},
        {"another account's file, 0644", [] { ::chown(File().c_str(), kOtherAccount, kOtherAccount); },
         platform::AdministratorFileState::Untrusted, File() + " belongs to user 54321, not to root"},
        {"the file is a link to root's file",
         [&] {
             ::mkdir(elsewhere.c_str(), 0755);
             ::rename(File().c_str(), (elsewhere + "/holds.json").c_str());
             ::symlink((elsewhere + "/holds.json").c_str(), File().c_str());
         },
         platform::AdministratorFileState::Untrusted, File() + " is a symbolic link"},
        {"its folder is a link to root's folder",
         [&] {
             ::rename(Folder().c_str(), elsewhere.c_str());
             ::symlink(elsewhere.c_str(), Folder().c_str());
         },
         platform::AdministratorFileState::Untrusted, Folder() + " is a symbolic link"},
        {"a folder two levels up is a link",
         [&] {
             const std::string real = std::string(Root().fn_str()) + "/real-admin";
             ::rename(Base().c_str(), real.c_str());
             ::symlink(real.c_str(), Base().c_str());
         },
         platform::AdministratorFileState::Untrusted, Base() + " is a symbolic link"},
        {"its folder is another account's", [] { ::chown(Folder().c_str(), kOtherAccount, 0); },
         platform::AdministratorFileState::Untrusted, Folder() + " belongs to user 54321"},
        {"its folder is 0777", [] { ::chmod(Folder().c_str(), 0777); }, platform::AdministratorFileState::Untrusted,
         Folder() + " may be written by others than root"},
        {"a folder above is group-writable", [] { ::chmod(Base().c_str(), 0775); },
         platform::AdministratorFileState::Untrusted, Base() + " may be written by others"},
        {"its folder is root's and sticky (as /tmp)", [] { ::chmod(Folder().c_str(), 01777); },
         platform::AdministratorFileState::Trusted, ""},
        {"a FIFO",
         [] {
             ::unlink(File().c_str());
             ::mkfifo(File().c_str(), 0644);
         },
         platform::AdministratorFileState::Untrusted, "is not a plain file"},
        {"larger than the limit", [] { Write(File(), std::string(2000, ' '), 0644); },
         platform::AdministratorFileState::Untrusted, "is larger than 1024 bytes"},
        {"no file", [] { ::unlink(File().c_str()); }, platform::AdministratorFileState::Absent, ""},
        {"no folder",
         [] {
             ::unlink(File().c_str());
             ::rmdir(Folder().c_str());
         },
         platform::AdministratorFileState::Absent, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDownPlants();
        c.plant();
        const platform::AdministratorFile file = platform::ReadAdministratorFile(File(), 1024);
        EXPECT_EQ(file.state, c.state) << file.reason;
        EXPECT_NE(file.reason.find(c.reason), std::string::npos) << file.reason;
        if (c.state == platform::AdministratorFileState::Trusted) {
            EXPECT_EQ(file.bytes, "{\"word\": 1}");
        } else {
            EXPECT_TRUE(file.bytes.empty()) << "nothing of a file that is not taken is handed on";
        }
    }
    EXPECT_EQ(platform::ReadAdministratorFile("relative/holds.json", 1024).state,
              platform::AdministratorFileState::Untrusted);
    EXPECT_EQ(platform::ReadAdministratorFile(Folder() + "/../policy/holds.json", 1024).state,
              platform::AdministratorFileState::Untrusted);
}

TEST_F(AdministratorFileTest, RootWritesAndTakesAPlantedFolderBack)
{
    std::string reason;
    // A link in the place of the file's own folder: removed, its target untouched.
    const std::string target = Base() + "/target";
    ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
    ASSERT_EQ(::chown(target.c_str(), kOtherAccount, kOtherAccount), 0);
    ::unlink(File().c_str());
    ASSERT_EQ(::rmdir(Folder().c_str()), 0);
    ASSERT_EQ(::symlink(target.c_str(), Folder().c_str()), 0);
    ASSERT_TRUE(platform::WriteAdministratorFile(File(), "one", reason)) << reason;
    EXPECT_TRUE(S_ISDIR(ModeOf(Folder())));
    EXPECT_EQ(ModeOf(target) & 07777, 0700u) << "the link's target is never changed";
    EXPECT_EQ(OwnerOf(target), kOtherAccount);
    EXPECT_EQ(ModeOf(target + "/holds.json"), 0u) << "nothing written through the link";
    platform::AdministratorFile file = platform::ReadAdministratorFile(File(), 1024);
    EXPECT_EQ(file.state, platform::AdministratorFileState::Trusted) << file.reason;
    EXPECT_EQ(file.bytes, "one");
    EXPECT_EQ(ModeOf(File()) & 07777, 0644u);

    // Another account's folder open to all, with that account's file in it: root's again.
    ASSERT_EQ(::chown(Folder().c_str(), kOtherAccount, kOtherAccount), 0);
    ASSERT_EQ(::chmod(Folder().c_str(), 0777), 0);
    ASSERT_EQ(::chown(File().c_str(), kOtherAccount, kOtherAccount), 0);
    ASSERT_TRUE(platform::WriteAdministratorFile(File(), "two", reason)) << reason;
    file = platform::ReadAdministratorFile(File(), 1024);
    EXPECT_EQ(file.state, platform::AdministratorFileState::Trusted) << file.reason;
    EXPECT_EQ(file.bytes, "two");
    EXPECT_EQ(ModeOf(Folder()) & 07777, 0755u);

    // A folder further up that fails is not root's to take: refused, with where.
    const std::string real = std::string(Root().fn_str()) + "/real-admin";
    ASSERT_EQ(::rename(Base().c_str(), real.c_str()), 0);
    ASSERT_EQ(::symlink(real.c_str(), Base().c_str()), 0);
    EXPECT_FALSE(platform::WriteAdministratorFile(File(), "three", reason));
    EXPECT_NE(reason.find(Base() + " is a symbolic link"), std::string::npos) << reason;

    // Missing folders are made.
    const std::string fresh = std::string(Root().fn_str()) + "/fresh/a/b/file";
    ASSERT_TRUE(platform::WriteAdministratorFile(fresh, "four", reason)) << reason;
    EXPECT_EQ(platform::ReadAdministratorFile(fresh, 1024).bytes, "four");
}

TEST_F(AdministratorFileTest, AnotherAccountNeitherWritesNorIsTrusted)
{
    // The other account may walk to the file (search, not list: opened as paths).
    const zarnu::test::FoldersSearchableByAll walk(File());
    EXPECT_EQ(AsAnotherAccount([] { return platform::IsMachineAdministrator() ? 1 : 0; }), 0);
    EXPECT_EQ(AsAnotherAccount([] {
                  std::string reason;
                  return platform::WriteAdministratorFile(File(), "planted", reason) ? 1 : 0;
              }),
              0);
    EXPECT_EQ(platform::ReadAdministratorFile(File(), 1024).bytes, "{\"word\": 1}");
    // Root's file is taken by the other account too: it is the machine's word, not root's alone.
    EXPECT_EQ(AsAnotherAccount([] {
                  const platform::AdministratorFile file = platform::ReadAdministratorFile(File(), 1024);
                  if (file.state == platform::AdministratorFileState::Trusted)
                      return 0;
                  std::fprintf(stderr, "as another account: %s\n", file.reason.c_str());
                  return 1;
              }),
              0);
}

// A file that one more account writes besides root (the record of what a check accepted,
// written by the account that runs it): taken when that account or root owns it and every
// folder on its path, and no one else may write any of them; written by that account where
// its folders allow, never through a link.
TEST_F(AdministratorFileTest, AFileOfTheOneTrustedAccountIsTakenAndWrittenByIt)
{
    const zarnu::test::FoldersSearchableByAll walk(File());
    ASSERT_EQ(::chown(Folder().c_str(), kOtherAccount, kOtherAccount), 0);
    ASSERT_EQ(AsAnotherAccount([] {
                  std::string reason;
                  if (!platform::WriteAdministratorFile(File(), "theirs", reason, kOtherAccount)) {
                      std::fprintf(stderr, "as another account: %s\n", reason.c_str());
                      return 1;
                  }
                  return platform::ReadAdministratorFile(File(), 1024, kOtherAccount).bytes == "theirs" ? 0 : 2;
              }),
              0);
    EXPECT_EQ(OwnerOf(File()), kOtherAccount);
    EXPECT_EQ(ModeOf(File()) & 07777, 0644u);
    // Root trusts it only when told to; a third account never.
    platform::AdministratorFile file = platform::ReadAdministratorFile(File(), 1024, kOtherAccount);
    EXPECT_EQ(file.state, platform::AdministratorFileState::Trusted) << file.reason;
    file = platform::ReadAdministratorFile(File(), 1024);
    EXPECT_EQ(file.state, platform::AdministratorFileState::Untrusted);
    EXPECT_NE(file.reason.find(Folder() + " belongs to user 54321, not to root"), std::string::npos) << file.reason;
    file = platform::ReadAdministratorFile(File(), 1024, kOtherAccount + 1);
    EXPECT_NE(file.reason.find("belongs to user 54321, not to root or user 54322"), std::string::npos) << file.reason;

    // Its folder's rights widened by its owner: taken back by its writer; a link in the
    // file's place is replaced, never written through.
    ASSERT_EQ(::chmod(Folder().c_str(), 0777), 0);
    const std::string elsewhere = Base() + "/elsewhere";
    ASSERT_EQ(::rename(File().c_str(), elsewhere.c_str()), 0);
    ASSERT_EQ(::symlink(elsewhere.c_str(), File().c_str()), 0);
    EXPECT_EQ(platform::ReadAdministratorFile(File(), 1024, kOtherAccount).state,
              platform::AdministratorFileState::Untrusted);
    ASSERT_EQ(AsAnotherAccount([] {
                  std::string reason;
                  return platform::WriteAdministratorFile(File(), "again", reason, kOtherAccount) ? 0 : 1;
              }),
              0);
    EXPECT_EQ(ModeOf(Folder()) & 07777, 0755u);
    EXPECT_EQ(platform::ReadAdministratorFile(elsewhere, 1024, kOtherAccount).bytes, "theirs")
        << "nothing written through the link";
    EXPECT_EQ(platform::ReadAdministratorFile(File(), 1024, kOtherAccount).bytes, "again");

    // In root's folder the other account may read root's file but write nothing; nor may it
    // write as root, or as a third account.
    ASSERT_EQ(::chown(Folder().c_str(), 0, 0), 0);
    ASSERT_EQ(::unlink(File().c_str()), 0);
    Write(File(), "root's", 0644);
    EXPECT_EQ(
        AsAnotherAccount([] {
            std::string reason;
            const bool wrote = platform::WriteAdministratorFile(File(), "planted", reason, kOtherAccount) ||
                               platform::WriteAdministratorFile(File(), "planted", reason) ||
                               platform::WriteAdministratorFile(File(), "planted", reason, kOtherAccount + 1);
            return wrote ? 1 : platform::ReadAdministratorFile(File(), 1024, kOtherAccount).bytes == "root's" ? 0 : 2;
        }),
        0);
}

}  // namespace
