/*
 * Tests for a platform layer that maps a Windows machine onto a folder root. They cover known
 * folders and the mapping of Windows paths onto the root, text conversion between wxString and
 * UTF-8 bytes, atomic file writes and folder creation, facts that override machine defaults, the
 * line journal, and the clock. Several tests compare fast block-wise code with a plain reference:
 * the library's own UTF-8, or an escaping spelled out in the test. Journal tests use threads,
 * forked processes and SIGKILL to check that each line lands whole, at once, and under the
 * journal's name in the current root.
 */
#include <gtest/gtest.h>
#include <atomic>
#include <csignal>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <wx/dir.h>
#include <wx/filename.h>

#include "TestPaths.h"
#include "TestRoot.h"
#include "platform/Clock.h"
#include "platform/Facts.h"
#include "platform/Files.h"
#include "platform/Journal.h"
#include "platform/Root.h"
#include "platform/Text.h"

using namespace platform;

// Each known folder lies at a fixed path under the root, with drive C as the "c" folder, and must
// exist once GetKnownFolder returns it.
TEST(PlatformRoot, KnownFoldersLieUnderTheRootAndExist)
{
    const wxString root = zarnu::test::Root();
    EXPECT_EQ(RootFolder(), root);
    struct Case {
        KnownFolder folder;
        const char* tail;
    };
    const Case cases[] = {
        {KnownFolder::ProgramFiles, "/c/Program Files"},
        {KnownFolder::ProgramFilesX86, "/c/Program Files (x86)"},
        {KnownFolder::CommonAppData, "/c/ProgramData"},
        {KnownFolder::RoamingAppData, "/c/Users/user/AppData/Roaming"},
        {KnownFolder::LocalAppData, "/c/Users/user/AppData/Local"},
        {KnownFolder::Temp, "/c/Users/user/AppData/Local/Temp"},
        {KnownFolder::System, "/c/Windows/System32"},
        {KnownFolder::Tools, "/tools"},
    };
    for (const auto& c : cases) {
        wxString path;
        // The folder's name is printed on failure so the failing case can be told apart.
        ASSERT_TRUE(GetKnownFolder(c.folder, path)) << KnownFolderName(c.folder);
        EXPECT_EQ(path, root + c.tail);
        EXPECT_TRUE(wxFileName::DirExists(path));
    }
}

// A folder can be made to fail in two ways: SetKnownFolderFailure in the process, which also
// empties the out path, or the failing_known_folders fact naming folders as text, which leaves the
// others working. KnownFolderPath gives an empty string on failure.
TEST(PlatformRoot, KnownFolderFailsInProcessAndByFact)
{
    SetKnownFolderFailure(KnownFolder::Temp, true);
    wxString path = "x";
    EXPECT_FALSE(GetKnownFolder(KnownFolder::Temp, path));
    EXPECT_TRUE(path.empty());
    SetKnownFolderFailure(KnownFolder::Temp, false);
    EXPECT_FALSE(KnownFolderPath(KnownFolder::Temp).empty());

    Json::Value failing(Json::arrayValue);
    failing.append("RoamingAppData");
    ASSERT_TRUE(SetFact("failing_known_folders", failing));
    EXPECT_TRUE(KnownFolderPath(KnownFolder::RoamingAppData).empty());
    EXPECT_FALSE(KnownFolderPath(KnownFolder::LocalAppData).empty());
}

// A path with a drive letter goes under the root's lower-case drive folder with backslashes turned
// to slashes. A relative path only has its slashes turned, a bare "C:" ends in a slash, and a path
// that is already native passes through unchanged.
TEST(PlatformRoot, NativePathTurnsWindowsPathsIntoRootPaths)
{
    const wxString root = zarnu::test::Root();
    EXPECT_EQ(NativePath("updater_lib\\Win\\md5sum.exe"), "updater_lib/Win/md5sum.exe");
    EXPECT_EQ(NativePath("C:\\ProgramData\\jivQORM"), root + "/c/ProgramData/jivQORM");
    EXPECT_EQ(NativePath("d:\\x"), root + "/d/x");
    EXPECT_EQ(NativePath("C:"), root + "/c/");
    EXPECT_EQ(NativePath("/already/native"), "/already/native");
}

// ToAnsi produces UTF-8, so mixed non-ASCII text round-trips. Bytes that are not valid UTF-8 are
// still read: the lone byte 0xE9 comes back as U+00E9. Cut and overlong sequences count as
// invalid.
TEST(PlatformText, Utf8RoundTripAndInvalidBytesKept)
{
    const wxString text = wxString::FromUTF8("Gr\xC3\xBC\xC3\x9F"
                                             "e \xE6\x97\xA5\xE6\x9C\xAC");
    EXPECT_EQ(FromAnsi(ToAnsi(text)), text);
    EXPECT_TRUE(IsValidUtf8(ToAnsi(text)));
    const std::string invalid = "caf\xE9";
    EXPECT_FALSE(IsValidUtf8(invalid));
    EXPECT_EQ(FromAnsi(invalid), wxString(L"caf\u00e9"));
    EXPECT_FALSE(IsValidUtf8("\xE6\x97"));  // cut sequence
    EXPECT_FALSE(IsValidUtf8("\xC0\x80"));  // overlong
}

// Plain ASCII is copied as it is; any other text goes through the library's conversion: the
// bytes are the library's UTF-8 either way (and back), wherever the first other character stands.
TEST(PlatformText, ToAnsiAndBackGiveTheUtf8OfEveryText)
{
    // Covers empty text, long plain ASCII, non-ASCII at the start or the end, a character outside
    // the basic plane, control characters, and one non-ASCII character after 2000 plain ones, well
    // past any block.
    const wxString texts[] = {
        wxString(),
        wxS("vyx_version=7.2.0.13|uid=abc|installed_products=abc:1.2,sp_abc:3|arch="),
        wxString(L"\u00e9t\u00e9"),
        wxString(L"abc\u00e9"),
        wxString(L"ab\u65e5c"),
        wxString(L"a\U0001F600b"),
        wxString(L"tab\tline\nend\x7f"),
        wxString(2000, 'x') + wxString(L"\u00fc"),
    };
    for (const wxString& text : texts) {
        const wxScopedCharBuffer expected = text.utf8_str();
        EXPECT_EQ(ToAnsi(text), std::string(expected.data(), expected.length())) << text.utf8_str().data();
        EXPECT_EQ(FromAnsi(ToAnsi(text)), text);
        // The pointer-and-length form of FromAnsi must agree with the library too.
        EXPECT_EQ(FromAnsi(expected.data(), expected.length()), wxString::FromUTF8(expected.data(), expected.length()));
    }
    // Plain characters are copied in blocks: a character of another kind at every place
    // around the first blocks (each kind: two bytes in UTF-8, three, four, and one whose
    // high bits only a wide compare sees) gives the library's UTF-8 all the same.
    for (const wchar_t other : {wchar_t(0xE9), wchar_t(0x65E5), wchar_t(0x1F600), wchar_t(0x100)}) {
        // The lengths lie just below, at and just above 16 and 32, plus 48 and 64, so the odd
        // character lands in full, last and partial blocks.
        for (size_t length : {15u, 16u, 17u, 31u, 32u, 33u, 48u, 64u}) {
            for (size_t at = 0; at < length; ++at) {
                wxString text(length, 'a');
                text[at] = other;
                const wxScopedCharBuffer expected = text.utf8_str();
                EXPECT_EQ(ToAnsi(text), std::string(expected.data(), expected.length())) << length << " " << at;
                EXPECT_EQ(FromAnsi(expected.data(), expected.length()), text) << length << " " << at;
            }
        }
    }
    // And plain text of every length around the blocks, both ways.
    for (size_t length = 0; length <= 40; ++length) {
        std::string bytes;
        for (size_t i = 0; i < length; ++i)
            bytes += static_cast<char>(0x20 + (i * 7) % 0x5F);
        const wxString text = wxString::FromUTF8(bytes.data(), bytes.size());
        EXPECT_EQ(FromAnsi(bytes), text) << length;
        EXPECT_EQ(ToAnsi(text), bytes) << length;
    }
    // An embedded NUL must not end the text: all three characters come back.
    const std::string withNul("a\0b", 3);
    EXPECT_EQ(FromAnsi(withNul), wxString::FromUTF8(withNul.data(), withNul.size()));
    EXPECT_EQ(FromAnsi(withNul).length(), 3u);
}

// After two writes only the second content remains. A write into a folder that does not exist
// fails and leaves no "*.tmp.*" file behind.
TEST(PlatformFiles, AtomicWriteReplacesWholeAndKeepsOldOnFailure)
{
    const wxString file = zarnu::test::Root() + "/a.txt";
    ASSERT_TRUE(AtomicWriteFile(file, "first"));
    ASSERT_TRUE(AtomicWriteFile(file, "second"));
    EXPECT_EQ(zarnu::test::ReadTextFile(file), "second");
    EXPECT_FALSE(AtomicWriteFile(zarnu::test::Root() + "/missing/dir/a.txt", "x"));
    wxArrayString left;
    wxDir::GetAllFiles(zarnu::test::Root(), &left, "*.tmp.*");
    EXPECT_TRUE(left.empty());
}

// Each case checks the return value and whether the folder exists afterwards. A folder that is
// already there counts as made, trailing and doubled slashes are accepted, and an empty path, an
// existing file or a path through a file fails.
TEST(PlatformFiles, MakeFoldersCreatesWhatIsMissingAndRefusesFilesOnTheWay)
{
    const wxString base = zarnu::test::Root() + "/make";
    ASSERT_TRUE(zarnu::test::WriteTextFile(base + "/a-file", "x"));
    const struct {
        wxString path;
        bool made;
    } cases[] = {
        {base + "/one/two/three", true},
        {base + "/one/two/three", true},  // already there
        {base + "/trailing/slash/", true},
        {base + "//double//slashes", true},
        {base + "/a-file", false},
        {base + "/a-file/below", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MakeFolders(c.path), c.made) << c.path;
        EXPECT_EQ(wxFileName::DirExists(c.path), c.made) << c.path;
    }
}

// Threads that make folders under one new parent at once: each must see its folder made,
// however their mkdir calls interleave.
TEST(PlatformFiles, MakeFoldersAtOnceUnderOneNewParentAllSucceed)
{
    constexpr int kThreads = 8;
    // Each of the 40 rounds uses a fresh parent chain, so every round races again on creating the
    // shared ancestors.
    for (int round = 0; round < 40; ++round) {
        const wxString parent = wxString::Format("%s/race-%d/shared/deeper", zarnu::test::Root(), round);
        std::atomic<int> ready{0};
        std::atomic<int> failed{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i)
            threads.emplace_back([&, i] {
                // Spins until all eight threads have started, so their MakeFolders calls begin
                // together and contend for the same parents.
                ++ready;
                while (ready < kThreads) {
                }
                // A thread that finds a parent just made by another must still succeed; any false
                // counts as a failure.
                if (!MakeFolders(wxString::Format("%s/own-%d", parent, i)))
                    ++failed;
            });
        for (std::thread& thread : threads)
            thread.join();
        ASSERT_EQ(failed, 0) << "round " << round;
    }
}

// Without facts the machine is 10.0.19045 and a workstation. The build and edition facts override
// the defaults one by one, and FactText returns the given default for an unknown name.
TEST(PlatformFacts, DefaultsAreAWindows10WorkstationAndFactsOverride)
{
    const WindowsVersion v = GetWindowsVersion();
    EXPECT_EQ(v.major, 10u);
    EXPECT_EQ(v.minor, 0u);
    EXPECT_EQ(v.build, 19045u);
    EXPECT_TRUE(IsWorkstation());
    ASSERT_TRUE(SetFact("windows_build", 22631));
    ASSERT_TRUE(SetFact("windows_edition", "server"));
    EXPECT_EQ(GetWindowsVersion().build, 22631u);
    EXPECT_FALSE(IsWorkstation());
    EXPECT_EQ(FactText("no_such_fact", "dflt"), "dflt");
}

// An unparsable facts file falls back to the default build 19045 instead of failing.
TEST(PlatformFacts, DamagedFactsFileGivesDefaults)
{
    ASSERT_TRUE(zarnu::test::WriteTextFile(zarnu::test::Root() + "/facts.json", "{not json"));
    EXPECT_EQ(GetWindowsVersion().build, 19045u);
}

// Entries come back in write order with their kind and text. Tabs, newlines and backslashes in the
// text must survive, and filtering by kind keeps the order.
TEST(PlatformJournal, EntriesKeepOrderAndSurviveSpecialCharacters)
{
    Journal("reboot", "forced=0");
    Journal("open_url", "https://x/?a=1\tb\nc\\d");
    Journal("reboot", "forced=1");
    const auto all = ReadJournal();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[1].text, "https://x/?a=1\tb\nc\\d");
    EXPECT_EQ(ReadJournal("reboot"), (std::vector<std::string>{"forced=0", "forced=1"}));
}

TEST(PlatformJournal, EveryTextComesBackAsItWasWritten)
{
    // These texts would be ambiguous under a careless escaping: empty, a lone backslash, a literal
    // backslash-n, a trailing backslash, and 5000 backslashes before a newline. The kind itself
    // holds a tab and a backslash.
    const std::vector<std::string> texts = {
        "", "\\", "\r\n", "a\\nb", "\t\t", "end\\", "\\\\n", "plain text", std::string(5000, '\\') + "\n",
    };
    for (const std::string& text : texts)
        Journal("kind\twith\\specials", text);
    EXPECT_EQ(ReadJournal("kind\twith\\specials"), texts);
}

// Lines are escaped many bytes at a time: a byte to escape at every place within and
// across the blocks, alone, in pairs and in runs, gives the line written as ever (a
// backslash before each backslash, "\n", "\r" and "\t" for the line breaks and tabs) and
// comes back as it was written.
TEST(PlatformJournal, EveryEscapeInEveryPlaceOfABlock)
{
    // The reference escaping that the journal file must match byte for byte.
    const auto escaped = [](const std::string& text) {
        std::string out;
        for (const char c : text) {
            if (c == '\\')
                out += "\\\\";
            else if (c == '\n')
                out += "\\n";
            else if (c == '\r')
                out += "\\r";
            else if (c == '\t')
                out += "\\t";
            else
                out += c;
        }
        return out;
    };
    std::vector<std::string> texts;
    for (const char special : {'\\', '\n', '\r', '\t'})
        for (size_t length = 1; length <= 40; ++length)
            for (size_t at = 0; at < length; ++at) {
                std::string text(length, 'a');
                text[at] = special;
                // For example, at length 20 and position 1, a second backslash goes 17 places on,
                // at 18.
                if (at + 17 < length)
                    text[at + 17] = '\\';  // a second one in the next block
                texts.push_back(text);
            }
    std::string runs;
    for (size_t gap = 0; gap < 40; ++gap)
        runs += std::string(gap, static_cast<char>(0x80 + gap)) + "\\\n\r\t"[gap % 4];
    texts.push_back(runs);
    texts.push_back(std::string(33, '\n'));
    std::string everyByte;
    // Every byte value except NUL.
    for (int c = 1; c < 256; ++c)
        everyByte += static_cast<char>(c);
    texts.push_back(everyByte);

    std::string expectedFile;
    for (const std::string& text : texts) {
        Journal("block", text);
        expectedFile += "block\t" + escaped(text) + "\n";
    }
    // The file must hold each entry as its kind, a tab, the escaped text and a newline.
    EXPECT_EQ(zarnu::test::ReadTextFile(zarnu::test::Root() + "/journal.log"), expectedFile);
    EXPECT_EQ(ReadJournal("block"), texts);
}

// Writers in threads and in other processes, with lines short and far longer than a page:
// every line arrives whole, none mixed into another.
TEST(PlatformJournal, ConcurrentWritersLoseNothing)
{
    // Lines of up to 70000 bytes are far longer than a page, so each must be written whole. Each
    // writer fills its lines with its own letter, so a mixed line would match no expected text.
    const auto text = [](int writer, int i) {
        const size_t lengths[] = {1, 100, 5000, 70000};
        return std::to_string(writer) + ":" + std::string(lengths[i % 4], static_cast<char>('a' + writer));
    };
    std::vector<pid_t> children;
    // Writers 4 and 5 are forked processes and writers 0 to 3 are threads; each writes 40 lines.
    // The children leave through _exit, so no test teardown or output runs in them.
    for (int writer = 4; writer < 6; ++writer) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (int i = 0; i < 40; ++i)
                Journal("t", text(writer, i));
            ::_exit(0);
        }
        children.push_back(pid);
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &text] {
            for (int i = 0; i < 40; ++i)
                Journal("t", text(t, i));
        });
    for (auto& th : threads)
        th.join();
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // Lines are counted rather than ordered, since writers interleave freely. Text depends only on
    // i % 4, so each distinct text is expected 10 times per writer.
    std::map<std::string, int> counts;
    for (const std::string& entry : ReadJournal("t"))
        ++counts[entry];
    std::map<std::string, int> expected;
    for (int writer = 0; writer < 6; ++writer)
        for (int i = 0; i < 40; ++i)
            ++expected[text(writer, i)];
    EXPECT_TRUE(counts == expected) << counts.size() << " different lines against " << expected.size();
}

// The journal stays open between lines; what happens to the file or the root in between
// never sends a line elsewhere than the file under the journal's name in the current root.
TEST(PlatformJournal, LinesFollowTheFileUnderItsNameAndTheCurrentRoot)
{
    const wxString root = zarnu::test::Root();
    struct Case {
        const char* name;
        std::function<void()> between;  // done after the first line, before the second
    };
    const wxString other = root + "/other-root";
    ASSERT_TRUE(MakeFolders(other));
    // The cases are: nothing, the file unlinked, and the file unlinked with a symlink to another
    // file put in its place.
    const std::vector<Case> cases = {
        {"nothing", [] {}},
        {"file removed", [&] { ASSERT_EQ(::unlink((root + "/journal.log").utf8_str()), 0); }},
        {"link planted after removal",
         [&] {
             ASSERT_EQ(::unlink((root + "/journal.log").utf8_str()), 0);
             ASSERT_TRUE(zarnu::test::WriteTextFile(root + "/victim.txt", "victim\n"));
             ASSERT_EQ(::symlink((root + "/victim.txt").utf8_str(), (root + "/journal.log").utf8_str()), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink((root + "/journal.log").utf8_str());
        Journal("first", c.name);
        c.between();
        Journal("second", c.name);
        const auto entries = ReadJournal();
        ASSERT_FALSE(entries.empty());
        // The second line must be found when reading the journal under its name, whatever happened
        // to the file after the first line.
        EXPECT_EQ(entries.back().kind, "second");
        EXPECT_EQ(entries.back().text, c.name);
    }
    // Writing after the link was planted must have left the file it points to untouched.
    EXPECT_EQ(zarnu::test::ReadTextFile(root + "/victim.txt"), "victim\n");

    // Another root: the next line goes there, and back again.
    ::unlink((root + "/journal.log").utf8_str());
    // The root is saved before switching, because the next line has to go to the other root and
    // the one after it back here.
    const std::string saved(root.utf8_str());
    ASSERT_EQ(::setenv("ZARNU_PLATFORM_ROOT", other.utf8_str(), 1), 0);
    Journal("there", "1");
    ASSERT_EQ(::setenv("ZARNU_PLATFORM_ROOT", saved.c_str(), 1), 0);
    Journal("here", "2");
    // "there" must be only in the other root's file, and "here" only in this one.
    EXPECT_EQ(ReadJournal("there"), std::vector<std::string>{});
    EXPECT_EQ(ReadJournal("here"), std::vector<std::string>{"2"});
    EXPECT_NE(zarnu::test::ReadTextFile(other + "/journal.log").find("there\t1\n"), std::string::npos);
}

// A line is in the file once the call returns: a process killed right after loses none.
TEST(PlatformJournal, AProcessKilledAfterJournallingLosesNoLine)
{
    // The child writes 200 lines and then kills itself with SIGKILL, so nothing can be flushed at
    // exit; _exit(1) runs only if the kill fails. The parent checks that the child died by that
    // signal and that all 200 lines are there in order.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // This process's first line opens its own kept file.
        for (int i = 0; i < 200; ++i)
            Journal("killed", std::to_string(i));
        ::kill(::getpid(), SIGKILL);
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    const std::vector<std::string> lines = ReadJournal("killed");
    ASSERT_EQ(lines.size(), 200u);
    EXPECT_EQ(lines.front(), "0");
    EXPECT_EQ(lines.back(), "199");
}

// SetClock fixes Now within the process until ResetClock. A "clock" fact in "YYYY-MM-DD HH:MM:SS"
// form fixes it as well.
TEST(PlatformClock, FixedInProcessOrByFact)
{
    wxDateTime fixed(1, wxDateTime::Mar, 2025, 8, 30, 0);
    SetClock(fixed);
    EXPECT_EQ(Now(), fixed);
    ResetClock();
    ASSERT_TRUE(SetFact("clock", "2024-12-31 23:59:58"));
    EXPECT_EQ(Now().Format("%Y-%m-%d %H:%M:%S"), "2024-12-31 23:59:58");
}
