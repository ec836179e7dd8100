// The shared file helpers under planted links, hard links and modes: a rewrite keeps the
// mode of the file it replaces, a new file is made without following a link, a file
// handed to another program is one of ours, a private folder is 0700.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <wx/dir.h>
#include <wx/filename.h>

#include "TestPaths.h"
#include "TestRoot.h"
#include "platform/Files.h"

using zarnu::test::ReadTextFile;
using zarnu::test::Root;
using zarnu::test::WriteTextFile;

namespace {

// Uses lstat so a link reports its own mode, not its target's, and masks to 07777 so the setuid,
// setgid and sticky bits count too; a missing path gives -1, which no mode equals, so a vanished
// file fails the comparison.
int ModeOf(const wxString& path)
{
    struct stat st {};
    return ::lstat(path.utf8_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// lstat looks at the name itself, so a link is seen as a link whatever it points to; a missing
// path gives false.
bool IsLink(const wxString& path)
{
    struct stat st {};
    return ::lstat(path.utf8_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Checks with lstat, not stat, so a dangling link counts as existing. The tests use it to show
// that a link's missing target was never created.
bool Exists(const wxString& path)
{
    struct stat st {};
    return ::lstat(path.utf8_str(), &st) == 0;
}

}  // namespace

TEST(FileSafety, AnAtomicRewriteKeepsTheModeOfTheFileItReplaces)
{
    // Each mode is set after the first write, so the rewrite can only get it from the file it
    // replaces.
    for (const int mode : {0600, 0640, 0644, 0700, 0755}) {
        SCOPED_TRACE(mode);
        // %o names each file by its octal mode, for example kept-644.txt, so no round reuses
        // another's file.
        const wxString path = Root() + wxString::Format("/kept-%o.txt", mode);
        ASSERT_TRUE(WriteTextFile(path, "old"));
        ASSERT_EQ(::chmod(path.utf8_str(), static_cast<mode_t>(mode)), 0);
        ASSERT_TRUE(platform::AtomicWriteFile(path, "new"));
        EXPECT_EQ(ModeOf(path), mode);
        EXPECT_EQ(ReadTextFile(path), "new");
        // The mode the caller asks for a new file does not change a file that exists.
        ASSERT_TRUE(platform::AtomicWriteFile(path, "newer", 0600));
        EXPECT_EQ(ModeOf(path), mode);
    }
}

TEST(FileSafety, ANewFileTakesTheModeAskedForAndALinkIsReplacedNotFollowed)
{
    const wxString plain = Root() + "/plain.txt";
    ASSERT_TRUE(platform::AtomicWriteFile(plain, "text"));
    // With no mode asked for, a new file gets 0644.
    EXPECT_EQ(ModeOf(plain), 0644);
    const wxString secret = Root() + "/secret.txt";
    ASSERT_TRUE(platform::AtomicWriteFile(secret, "token", 0600));
    EXPECT_EQ(ModeOf(secret), 0600);

    // A link at the path to an owner-only file of someone's: the link goes, its target
    // keeps its text, and the new file does not borrow the target's mode.
    const wxString target = Root() + "/elsewhere.txt";
    ASSERT_TRUE(WriteTextFile(target, "theirs"));
    ASSERT_EQ(::chmod(target.utf8_str(), 0600), 0);
    const wxString linked = Root() + "/linked.txt";
    ASSERT_EQ(::symlink(target.utf8_str(), linked.utf8_str()), 0);
    // The target is 0600, so a result of 0644 shows the new file's mode came from the default and
    // not from what the link pointed to.
    ASSERT_TRUE(platform::AtomicWriteFile(linked, "ours"));
    EXPECT_FALSE(IsLink(linked));
    EXPECT_EQ(ReadTextFile(linked), "ours");
    EXPECT_EQ(ModeOf(linked), 0644);
    EXPECT_EQ(ReadTextFile(target), "theirs");
}

// A write whose flush is left for later is the same write to every reader: the whole
// text under the name at once, the mode, a link replaced, no temporary file left; the
// later flush reaches the file and its folder, and says so when there is no file.
TEST(FileSafety, AWriteFlushedLaterReadsTheSameAsOneFlushedFirst)
{
    const wxString target = Root() + "/elsewhere-late.txt";
    ASSERT_TRUE(WriteTextFile(target, "theirs"));
    const struct {
        const char* name;
        platform::WriteFlush flush;
        int mode;
        bool link;
    } cases[] = {
        {"flushed first", platform::WriteFlush::BeforeRename, 0644, false},
        {"flushed later", platform::WriteFlush::Deferred, 0644, false},
        {"flushed later, private", platform::WriteFlush::Deferred, 0600, false},
        {"flushed later over a link", platform::WriteFlush::Deferred, 0644, true},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        // Each case gets its own folder so the file count below sees only that case's files. The
        // mode is printed in decimal, so 0644 becomes 420 in the name.
        const wxString folder =
            Root() + "/late-" + wxString::Format("%d%d%d", int(each.flush), each.mode, int(each.link));
        ASSERT_TRUE(platform::MakeFolders(folder));
        const wxString path = folder + "/settings";
        if (each.link) {
            ASSERT_EQ(::symlink(target.utf8_str(), path.utf8_str()), 0);
        }
        const std::string text = "UUID=0123456789ABCDEF0123456789ABCDEF\nkey=value\n";
        ASSERT_TRUE(platform::AtomicWriteFile(path, text, each.mode, each.flush));
        EXPECT_FALSE(IsLink(path));
        EXPECT_EQ(ReadTextFile(path), text);
        EXPECT_EQ(ModeOf(path), each.mode);
        wxArrayString left;
        // wxDIR_HIDDEN is needed so that a temporary file with a leading dot would also be
        // counted; exactly one file means only settings is left.
        wxDir::GetAllFiles(folder, &left, wxEmptyString, wxDIR_FILES | wxDIR_HIDDEN);
        EXPECT_EQ(left.size(), 1u) << "no temporary file beside it";
        // FlushFile is called for every case, including the one flushed before the rename, and
        // must succeed for each.
        EXPECT_TRUE(platform::FlushFile(path));
    }
    // After the link case the file it pointed to still holds its old text, so nothing was written
    // through the link.
    EXPECT_EQ(ReadTextFile(target), "theirs");
    // A flush of a path with no file must report failure.
    EXPECT_FALSE(platform::FlushFile(Root() + "/no-such-file"));
}

TEST(FileSafety, ANewFileIsNeverMadeThroughALinkOrOverAFile)
{
    const wxString target = Root() + "/target.txt";
    const struct {
        const char* name;
        bool existingFile;
        bool link;
        bool linkTargetExists;
        bool created;
    } cases[] = {
        {"nothing there", false, false, false, true},
        {"a file there", true, false, false, false},
        {"a link to a file", false, true, true, false},
        {"a dangling link", false, true, false, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const wxString path = Root() + wxString::Format("/new-%d.txt", ++n);
        ::unlink(target.utf8_str());
        if (c.existingFile) {
            ASSERT_TRUE(WriteTextFile(path, "there"));
        }
        if (c.linkTargetExists) {
            ASSERT_TRUE(WriteTextFile(target, "target"));
        }
        if (c.link) {
            ASSERT_EQ(::symlink(target.utf8_str(), path.utf8_str()), 0);
        }
        // CreateNewFile only gives a descriptor when nothing at all is at the path. Even a
        // dangling link must be refused, since following it would create the target.
        const int fd = platform::CreateNewFile(path, 0600);
        EXPECT_EQ(fd >= 0, c.created);
        if (fd >= 0) {
            EXPECT_EQ(ModeOf(path), 0600);
            ::close(fd);
        }
        if (c.existingFile) {
            EXPECT_EQ(ReadTextFile(path), "there");
        }
        if (c.link) {
            // For the dangling link this must stay false: no file appeared at the far end.
            EXPECT_EQ(Exists(target), c.linkTargetExists);
        }
        if (c.linkTargetExists) {
            EXPECT_EQ(ReadTextFile(target), "target");
        }
    }
}

TEST(FileSafety, AFileHandedToAnotherProgramIsOneOfOurs)
{
    const wxString outside = Root() + "/outside.txt";
    const wxString missing = Root() + "/missing-target.txt";
    const struct {
        const char* name;
        // Kind 4 gives the same file two names, so writing through path would also change outside.
        int kind;  // 0 nothing, 1 our file, 2 link to a file, 3 dangling link, 4 second name of a file, 5 fifo
        bool keptContent;
    } cases[] = {
        {"nothing there", 0, false}, {"our own partial file", 1, true},   {"link to a file", 2, false},
        {"dangling link", 3, false}, {"second name of a file", 4, false}, {"named pipe", 5, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const wxString path = Root() + wxString::Format("/handed-%d.bin", ++n);
        // outside is rewritten each round, so a change made in an earlier round cannot carry over
        // into this round's check.
        ASSERT_TRUE(WriteTextFile(outside, "outside"));
        ::unlink(missing.utf8_str());
        switch (c.kind) {
        case 1: ASSERT_TRUE(WriteTextFile(path, "partial")); break;
        case 2: ASSERT_EQ(::symlink(outside.utf8_str(), path.utf8_str()), 0); break;
        case 3: ASSERT_EQ(::symlink(missing.utf8_str(), path.utf8_str()), 0); break;
        case 4: ASSERT_EQ(::link(outside.utf8_str(), path.utf8_str()), 0); break;
        case 5: ASSERT_EQ(::mkfifo(path.utf8_str(), 0600), 0); break;
        default: break;
        }
        // Only our own plain file (kind 1) keeps its bytes. Every other kind must become a new
        // empty plain file, so st_nlink of 1 shows the hard link was broken and not truncated;
        // truncating would have emptied outside.
        ASSERT_TRUE(platform::PrepareOwnFile(path));
        struct stat st {};
        ASSERT_EQ(::lstat(path.utf8_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_nlink, 1u);
        EXPECT_EQ(ReadTextFile(path), c.keptContent ? "partial" : "");
        EXPECT_EQ(ReadTextFile(outside), "outside");
        EXPECT_FALSE(Exists(missing));
    }
    // A folder in the way is not removed.
    ASSERT_TRUE(platform::MakeFolders(Root() + "/a-folder"));
    // A folder at the path is refused and left in place rather than removed.
    EXPECT_FALSE(platform::PrepareOwnFile(Root() + "/a-folder"));
    EXPECT_TRUE(wxFileName::DirExists(Root() + "/a-folder"));
}

TEST(FileSafety, APrivateFolderIsOwnerOnlyAndNeverReachedThroughALink)
{
    const wxString fresh = Root() + "/made/below/private";
    // Missing parents along the way are created as well.
    ASSERT_TRUE(platform::MakePrivateFolder(fresh));
    EXPECT_EQ(ModeOf(fresh), 0700);

    const wxString open = Root() + "/open";
    ASSERT_EQ(::mkdir(open.utf8_str(), 0755), 0);
    // An existing folder open to others is narrowed to 0700.
    ASSERT_TRUE(platform::MakePrivateFolder(open));
    EXPECT_EQ(ModeOf(open), 0700);

    const wxString theirs = Root() + "/theirs";
    ASSERT_EQ(::mkdir(theirs.utf8_str(), 0755), 0);
    const wxString linked = Root() + "/linked-folder";
    ASSERT_EQ(::symlink(theirs.utf8_str(), linked.utf8_str()), 0);
    // A link to a folder is refused, and the folder it points to keeps its 0755.
    EXPECT_FALSE(platform::MakePrivateFolder(linked));
    EXPECT_EQ(ModeOf(theirs), 0755);
}

TEST(FileSafety, ALockFileIsNeverTakenThroughALink)
{
    const wxString target = Root() + "/lock-target.txt";
    ASSERT_TRUE(WriteTextFile(target, "not a lock"));
    const wxString lockPath = Root() + "/some.lock";
    ASSERT_EQ(::symlink(target.utf8_str(), lockPath.utf8_str()), 0);
    {
        // The lock lives in its own block, so it is released before the checks. The link is
        // replaced by our own 0600 lock file, and the target keeps its text.
        platform::FileLock lock(lockPath);
        EXPECT_TRUE(lock.IsLocked());
    }
    EXPECT_FALSE(IsLink(lockPath));
    EXPECT_EQ(ModeOf(lockPath), 0600);
    EXPECT_EQ(ReadTextFile(target), "not a lock");
}
