// The digests read while a writer appends are those of the file as it is stored at the end,
// or none at all (the caller then reads the file again): never the digest of bytes that are
// no longer the file's.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <unistd.h>

#include "DownloadFiles.h"
#include "FileDigestFollower.h"
#include "MetadataSignature.h"
#include "TestRoot.h"

namespace {

using zarnu::test::Root;

void Append(const std::string& path, const std::string& bytes)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

std::string ReadWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Pause()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
}

struct FollowCase {
    const char* name;
    // What the writer does to the file (which exists, empty) while it is followed.
    std::function<void(const std::string& path)> write;
    bool digestsExpected;  // false: none may be given; true: they must be given
};

class FileDigestFollowerCases : public ::testing::TestWithParam<FollowCase> {};

TEST_P(FileDigestFollowerCases, GivesTheDigestsOfTheStoredFileOrNone)
{
    const std::string path = std::string(Root().utf8_str()) + "/package.bin";
    std::remove(path.c_str());
    Append(path, "");
    FileDigestFollower follower(path);
    GetParam().write(path);
    const auto sha256 = follower.Finish();
    if (GetParam().digestsExpected) {
        ASSERT_TRUE(sha256.has_value());
    }
    if (!sha256)
        return;
    // Whatever was given is of the file as it is now.
    EXPECT_EQ(*sha256, Sha256Hex(ReadWhole(path)));
}

const std::string kBlock = zarnu::test::PackageBytes(300 * 1024, 7);

INSTANTIATE_TEST_SUITE_P(
    Writers, FileDigestFollowerCases,
    ::testing::Values(FollowCase{"NothingWritten", [](const std::string&) {}, true},
                      FollowCase{"WrittenBeforeAnyLook", [](const std::string& path) { Append(path, kBlock); }, true},
                      FollowCase{"AppendedInPiecesWhileFollowed",
                                 [](const std::string& path) {
                                     for (int i = 0; i < 8; ++i) {
                                         Append(path, kBlock.substr(i * 1000, 37000));
                                         Pause();
                                     }
                                 },
                                 true},
                      // Bytes already read are cut off: the digests of what was read are not the file's.
                      FollowCase{"CutShorterAfterItWasRead",
                                 [](const std::string& path) {
                                     Append(path, kBlock);
                                     Pause();
                                     ASSERT_EQ(::truncate(path.c_str(), 100), 0);
                                 },
                                 false},
                      FollowCase{"CutAndWrittenAgain",
                                 [](const std::string& path) {
                                     Append(path, kBlock);
                                     Pause();
                                     ASSERT_EQ(::truncate(path.c_str(), 0), 0);
                                     Pause();
                                     Append(path, kBlock.substr(0, 5000) + "other bytes");
                                 },
                                 false},
                      // The name leads to another file at the end: the followed one is not the package.
                      FollowCase{"ReplacedUnderItsName",
                                 [](const std::string& path) {
                                     Append(path, kBlock);
                                     const std::string other = path + ".other";
                                     std::remove(other.c_str());
                                     Append(other, kBlock.substr(0, 1000));
                                     ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0);
                                 },
                                 false},
                      FollowCase{"RemovedWhileFollowed",
                                 [](const std::string& path) {
                                     Append(path, kBlock);
                                     ASSERT_EQ(std::remove(path.c_str()), 0);
                                 },
                                 false}),
    [](const ::testing::TestParamInfo<FollowCase>& info) { return std::string(info.param.name); });

TEST(FileDigestFollower, AFileThatIsNotThereGivesNoDigests)
{
    const std::string path = std::string(Root().utf8_str()) + "/missing.bin";
    std::remove(path.c_str());
    FileDigestFollower follower(path);
    Append(path, "written after the follower began");
    EXPECT_FALSE(follower.Finish().has_value());
}

TEST(FileDigestFollower, GivesTheKnownSha256OfWhatWasAppended)
{
    const std::string path = std::string(Root().utf8_str()) + "/package.bin";
    std::remove(path.c_str());
    Append(path, "");
    FileDigestFollower follower(path);
    Append(path, "abc");
    EXPECT_EQ(follower.Finish(),
              std::optional<std::string>("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
}

}  // namespace
