/*
 * Tests how the preference file and a product's download.info file are read and written: defaults
 * for a missing, empty or damaged file, the rules of the two readers (one key and the whole map),
 * in-place rewriting that keeps other lines and their line ends, refusal of settings that would
 * not read back as themselves, a read cache that must notice every change, and atomic replacement
 * while threads and processes write at once. The helpers at the top reach the file only through
 * its path, stat, a directory listing and the log, so each test checks what lands on disk rather
 * than internal state. Several tests expect no preference file at the start.
 */
#include <atomic>
#include <cctype>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <wx/dir.h>
#include <wx/filefn.h>
#include <wx/filename.h>

#include "BackgroundWork.h"
#include "CaseNames.h"
#include "Logger.h"
#include "ModelTestHelpers.h"
#include "ScratchMount.h"
#include "PreferenceFiles.h"
#include "Product.h"
#include "ProgramFolders.h"
#include "TestPaths.h"
#include "TestRoot.h"
#include "WEJPackageDownloader.h"
#include "platform/Clock.h"
#include "platform/Files.h"

using modeltest::Utf8;
using zarnu::test::ReadTextFile;
using zarnu::test::WriteTextFile;

// Everything below is local to this file: test types of other files may share names.
namespace {

namespace {

const wxString& PrefPath()
{
    // Goes through the same path function the code under test uses, so tests and program always
    // agree on which file is meant.
    return GetPreferenceFilePath();
}

void WritePrefs(const std::string& bytes)
{
    // ASSERT_TRUE in a void helper only returns from the helper; the calling test goes on after a
    // failed write and fails at its own checks.
    ASSERT_TRUE(WriteTextFile(PrefPath(), bytes));
}

std::string ReadPrefs()
{
    return ReadTextFile(PrefPath());
}

bool FileExists(const wxString& path)
{
    struct stat info {};
    // stat also succeeds for a folder, so this is true when a directory stands at the path, not
    // only for a regular file.
    return ::stat(path.utf8_str(), &info) == 0;
}

// The copies a damaged file left beside it ("<file>.damaged-<time>"), oldest first.
std::vector<wxString> DamagedCopies(const wxString& path)
{
    wxArrayString found;
    // The pattern is the file's own name plus ".damaged-*", so copies of other files in the same
    // folder are not counted.
    wxDir::GetAllFiles(wxFileName(path).GetPath(), &found, wxFileName(path).GetFullName() + ".damaged-*", wxDIR_FILES);
    // Sorting the names sorts by the time stamp in them; a same-second copy such as "...-090507-2"
    // sorts right after "...-090507" because the shorter name is its prefix.
    found.Sort();
    return std::vector<wxString>(found.begin(), found.end());
}

std::string Utf16Le(const std::u16string& text)
{
    // Little-endian byte order mark, then each 16-bit unit low byte first: 'A' (0x41) becomes 0x41
    // 0x00.
    std::string bytes("\xFF\xFE", 2);
    for (char16_t c : text) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    return bytes;
}

std::string Utf32Be(const std::u32string& text)
{
    // Big-endian UTF-32 mark; each code point then gives four bytes, high first: U+00E9 becomes 00
    // 00 00 E9.
    std::string bytes("\x00\x00\xFE\xFF", 4);
    for (char32_t c : text)
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.push_back(static_cast<char>((c >> shift) & 0xFF));
    return bytes;
}

size_t CountInLog(const std::string& needle)
{
    const std::string log = ReadTextFile(Logger::GetInstance().GetCurrentLogFilePath());
    size_t count = 0;
    // The next search starts one past the last hit, so overlapping hits each count: "aa" is found
    // twice in "aaa".
    for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1))
        ++count;
    return count;
}

}  // namespace

TEST(Preferences, MissingFileGivesDefaultsAndTheFirstSetCreatesIt)
{
    EXPECT_FALSE(FileExists(PrefPath()));
    EXPECT_TRUE(GetAllUpdatePreferences().empty());
    EXPECT_TRUE(GetUpdatePreference(wxS("StartAtLogin")).empty());
    EXPECT_EQ(CountInLog("Preference file does not exist. Will use default preferences."), 1u);

    SetUpdatePreferences(wxS("StartAtLogin"), wxS("1"));
    SetUpdatePreferences(wxS("NotifyAll"), wxS("0"));
    // New keys are appended in the order they were set, each ending with CRLF, while the map below
    // comes back sorted by key.
    EXPECT_EQ(ReadPrefs(), "StartAtLogin=1\r\nNotifyAll=0\r\n");
    EXPECT_EQ(GetUpdatePreference(wxS("StartAtLogin")), wxS("1"));
    const auto all = GetAllUpdatePreferences();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all.begin()->first, wxS("NotifyAll")) << "sorted by key";
}

// The first start writes the file before its window shows, while the start-up holds work
// back: the file is whole under its name at once (its flush onto the disk waits for the
// release), and every later write of it is as before.
TEST(Preferences, TheFirstSetDuringTheStartupHoldIsWholeAtOnce)
{
    ASSERT_FALSE(FileExists(PrefPath()));
    BackgroundWork::HoldStartupWork();
    SetUpdatePreferences(wxS("UUID"), wxS("0123456789ABCDEF0123456789ABCDEF"));
    // The file reads whole at once even though the hold defers its flush to disk.
    EXPECT_EQ(ReadPrefs(), "UUID=0123456789ABCDEF0123456789ABCDEF\r\n");
    SetUpdatePreferences(wxS("StartAtLogin"), wxS("1"));
    EXPECT_EQ(ReadPrefs(), "UUID=0123456789ABCDEF0123456789ABCDEF\r\nStartAtLogin=1\r\n");
    BackgroundWork::ReleaseStartupWork();
    EXPECT_EQ(GetUpdatePreference(wxS("UUID")), wxS("0123456789ABCDEF0123456789ABCDEF"));
    wxArrayString beside;
    // After the release no temporary file of the deferred write is left beside the preference
    // file.
    wxDir::GetAllFiles(wxFileName(PrefPath()).GetPath(), &beside, wxFileName(PrefPath()).GetFullName() + ".tmp*",
                       wxDIR_FILES);
    EXPECT_TRUE(beside.empty());
}

// What a system that went down before that flush can leave: the name with no data. It
// reads as no settings, not as damage, and the next write fills it.
TEST(Preferences, AnEmptyFileReadsAsNoSettingsAndIsNotDamage)
{
    WritePrefs("");
    EXPECT_TRUE(GetAllUpdatePreferences().empty());
    EXPECT_TRUE(GetUpdatePreference(wxS("UUID")).empty());
    SetUpdatePreferences(wxS("UUID"), wxS("0123456789ABCDEF0123456789ABCDEF"));
    EXPECT_EQ(ReadPrefs(), "UUID=0123456789ABCDEF0123456789ABCDEF\r\n");
    // An empty file makes no damaged copy and no "is damaged" log line, unlike the cases of
    // DamagedFileTest.
    EXPECT_TRUE(DamagedCopies(PrefPath()).empty());
    EXPECT_EQ(CountInLog("is damaged"), 0u);
}

TEST(Preferences, LineRulesOfBothReaders)
{
    // One line per rule: a value holding '=', a blank before '=', a leading blank, a duplicate
    // key, an empty value, padded values, a line without '=' and a line with an empty key.
    WritePrefs("Key=a=b\r\nUUID =u1\n UUID=u2\nDup=first\nDup=second\nEmpty=\nSpaced=  v  \nno equals\n=orphan\n");
    EXPECT_EQ(GetUpdatePreference(wxS("Key")), wxS("a=b"));
    // A blank between the key and '=' is dropped, so "UUID =u1" answers UUID, while the leading
    // blank of " UUID" stays part of that key.
    EXPECT_EQ(GetUpdatePreference(wxS("UUID")), wxS("u1"));
    EXPECT_EQ(GetUpdatePreference(wxS(" UUID")), wxS("u2"));
    // The single-key reader stops at the first matching line, the map keeps the last one (see Dup
    // below).
    EXPECT_EQ(GetUpdatePreference(wxS("Dup")), wxS("first"));
    EXPECT_EQ(GetUpdatePreference(wxS("Empty")), wxS(""));
    // This reader trims both ends of the value; the map trims only the end, giving "  v".
    EXPECT_EQ(GetUpdatePreference(wxS("Spaced")), wxS("v"));
    EXPECT_EQ(GetUpdatePreference(wxS("no equals")), wxS(""));
    EXPECT_EQ(GetUpdatePreference(wxS("key")), wxS("")) << "keys compare with case";

    const auto all = GetAllUpdatePreferences();
    EXPECT_EQ(all.at(wxS("UUID")), wxS("u1"));
    EXPECT_EQ(all.at(wxS(" UUID")), wxS("u2"));
    EXPECT_EQ(all.at(wxS("Dup")), wxS("second")) << "the last line wins in the whole map";
    EXPECT_EQ(all.at(wxS("Spaced")), wxS("  v")) << "only trailing blanks go";
    EXPECT_EQ(all.count(wxS("no equals")), 0u);
}

TEST(Preferences, LineEndsOfEveryKindAreAccepted)
{
    // CRLF, lone CR, lone LF and a last line with no end at all.
    WritePrefs("A=1\r\nB=2\rC=3\nD=4");
    EXPECT_EQ(GetUpdatePreference(wxS("A")), wxS("1"));
    EXPECT_EQ(GetUpdatePreference(wxS("B")), wxS("2"));
    EXPECT_EQ(GetUpdatePreference(wxS("C")), wxS("3"));
    EXPECT_EQ(GetUpdatePreference(wxS("D")), wxS("4"));
    const auto all = GetAllUpdatePreferences();
    EXPECT_EQ(all.at(wxS("A")), wxS("1")) << "no carriage return left in a value";
    EXPECT_EQ(all.at(wxS("B")), wxS("2"));
}

TEST(Preferences, SetReplacesTheFirstLineInPlaceAndKeepsOtherLineEnds)
{
    WritePrefs("A=1\nDup=first\r\nDup=second\rLast=x");
    SetUpdatePreferences(wxS("Dup"), wxS("new"));
    // Only the first Dup line is rewritten, and the LF, CRLF and CR ends of the other lines stay
    // as they were.
    EXPECT_EQ(ReadPrefs(), "A=1\nDup=new\r\nDup=second\rLast=x");
    SetUpdatePreferences(wxS("Added"), wxS("v"));
    // The last line had no end: CRLF is added to it before the new line so the two do not run
    // together.
    EXPECT_EQ(ReadPrefs(), "A=1\nDup=new\r\nDup=second\rLast=x\r\nAdded=v\r\n");
    SetUpdatePreferences(wxS("Last"), wxS(""));
    EXPECT_EQ(ReadPrefs(), "A=1\nDup=new\r\nDup=second\rLast=\r\nAdded=v\r\n");
    EXPECT_EQ(GetUpdatePreference(wxS("Last")), wxS(""));
}

// One case of ExactKeyTest: file bytes before, the key set to "0", and the bytes expected after.
struct KeyCase {
    const char* before;
    const char* key;
    const char* after;
};

void PrintTo(const KeyCase& c, std::ostream* os)
{
    std::string before = c.before;
    // CRLF is replaced before LF; in the other order "\r\n" would leave a stray "\r" in the
    // printed case.
    for (const char* end : {"\r\n", "\n"})
        for (size_t at; (at = before.find(end)) != std::string::npos;)
            before.replace(at, std::string(end).size(), " | ");
    *os << "set " << c.key << " in " << before;
}

class ExactKeyTest : public ::testing::TestWithParam<KeyCase> {};

// Setting a key changes the line of exactly that key, never one that merely begins with it.
TEST_P(ExactKeyTest, ReplacesOnlyThatKey)
{
    WritePrefs(GetParam().before);
    SetUpdatePreferences(wxString::FromUTF8(GetParam().key), wxS("0"));
    EXPECT_EQ(ReadPrefs(), GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(Cases, ExactKeyTest,
                         ::testing::Values(KeyCase{"NotifyAll=1\r\n", "Notify", "NotifyAll=1\r\nNotify=0\r\n"},
                                           KeyCase{"Notify=1\r\nNotifyAll=1\r\n", "NotifyAll",
                                                   "Notify=1\r\nNotifyAll=0\r\n"},
                                           KeyCase{"Notify\r\nX=1\r\n", "Notify", "Notify\r\nX=1\r\nNotify=0\r\n"},
                                           KeyCase{"UUID =1\r\n", "UUID", "UUID=0\r\n"},
                                           KeyCase{" UUID=1\r\n", "UUID", " UUID=1\r\nUUID=0\r\n"}),
                         [](const auto& info) {
                             // The test name is built from the index and the key and content of
                             // the case.
                             return zarnu::test::CaseName(info.index, {info.param.key, info.param.before});
                         });

TEST(Preferences, EncodingsAreDetectedAndRewrittenAsUtf8)
{
    WritePrefs(Utf16Le(u"Path=C:\\\u00DCn\u00EFcode\r\nStartAtLogin=1\r\n"));
    EXPECT_EQ(GetUpdatePreference(wxS("Path")), wxString(L"C:\\\u00DCn\u00EFcode"));
    EXPECT_EQ(GetUpdatePreference(wxS("StartAtLogin")), wxS("1"));
    SetUpdatePreferences(wxS("NotifyAll"), wxS("1"));
    // A UTF-16 file is rewritten as UTF-8 without a byte order mark; U+00DC becomes C3 9C and
    // U+00EF C3 AF.
    EXPECT_EQ(ReadPrefs(), "Path=C:\\\xC3\x9Cn\xC3\xAF"
                           "code\r\nStartAtLogin=1\r\nNotifyAll=1\r\n");

    WritePrefs(Utf32Be(U"A=\u00E9\n"));
    EXPECT_EQ(GetUpdatePreference(wxS("A")), wxString(L"\u00E9"));
    // UTF-8 with its byte order mark; the mark does not end up in the first key.
    WritePrefs("\xEF\xBB\xBF"
               "A=\xC3\xA9\n");
    EXPECT_EQ(GetUpdatePreference(wxS("A")), wxString(L"\u00E9"));
    // Bytes that are not valid UTF-8 are read as ISO-8859-1, one byte per character.
    WritePrefs("A=\xE9t\xE9\n");  // not UTF-8: ISO-8859-1
    EXPECT_EQ(GetUpdatePreference(wxS("A")), wxString(L"\u00E9t\u00E9"));
}

// One damaged content: keys that must still read (if any) and the exact file after one later set
// of X.
struct DamageCase {
    const char* name;
    std::string content;
    const char* goodKey;  // a key that still reads, or nullptr
    const char* goodValue;
    std::string afterSet;  // file after SetUpdatePreferences("X", "1")
};

void PrintTo(const DamageCase& c, std::ostream* os)
{
    *os << c.name;
}

class DamagedFileTest : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedFileTest, DefaultsALogLineAndACleanRewrite)
{
    const DamageCase& c = GetParam();
    WritePrefs(c.content);
    // Keys that sit on damaged lines of the "mixed" case must read as empty.
    EXPECT_TRUE(GetUpdatePreference(wxS("StartAtLogin")).empty());
    EXPECT_TRUE(GetUpdatePreference(wxS("junk")).empty());
    EXPECT_TRUE(GetUpdatePreference(wxS("Long")).empty());
    if (c.goodKey) {
        EXPECT_EQ(GetUpdatePreference(wxString::FromUTF8(c.goodKey)), wxString::FromUTF8(c.goodValue));
    }
    const auto all = GetAllUpdatePreferences();
    for (const auto& entry : all) {
        // No entry longer than 100 characters and no control characters in keys: the
        // 40000-character line of "mixed" and the junk keys are dropped.
        EXPECT_LE(entry.first.length() + entry.second.length(), 100u) << c.name;
        EXPECT_EQ(entry.first.find_first_of(wxString("\x01\x02\x7F", 3)), wxString::npos) << c.name;
    }
    // Three single reads and one map read of the same bytes still give one log line.
    EXPECT_EQ(CountInLog("is damaged"), 1u) << c.name << ": one line per content, however often it is read";

    SetUpdatePreferences(wxS("X"), wxS("1"));
    EXPECT_EQ(ReadPrefs(), c.afterSet) << c.name;
    const auto copies = DamagedCopies(PrefPath());
    ASSERT_EQ(copies.size(), 1u) << c.name;
    // The rewrite moves the damaged bytes to a copy unchanged, then writes only the lines that
    // survived plus X.
    EXPECT_EQ(ReadTextFile(copies[0]), c.content) << c.name << ": the original is kept aside";
    EXPECT_EQ(GetUpdatePreference(wxS("X")), wxS("1"));
    EXPECT_EQ(CountInLog("is damaged"), 1u) << "the clean file is not reported again";
}

std::string Binary()
{
    std::string bytes;
    // 2048 bytes from (i * 73 + 11) % 256: i = 0 gives 11, i = 1 gives 84, i = 4 gives 47; the
    // sequence repeats every 256 bytes.
    for (int i = 0; i < 2048; ++i)
        bytes.push_back(static_cast<char>((i * 73 + 11) % 256));
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedFileTest,
    ::testing::Values(DamageCase{"binary junk", Binary(), nullptr, nullptr, "X=1\r\n"},
                      DamageCase{"mixed",
                                 std::string("StartAtLogin\x01=0\r\njunk=") + std::string("\x00\x02", 2) +
                                     "\r\nNotifyAll=1\r\nLong=" + std::string(40000, 'a') + "\r\nno equals here\r\n",
                                 "NotifyAll", "1", "NotifyAll=1\r\nno equals here\r\nX=1\r\n"},
                      DamageCase{"oversized", std::string("StartAtLogin=0\n") + std::string(5 * 1024 * 1024, 'z'),
                                 nullptr, nullptr, "X=1\r\n"},
                      DamageCase{"odd UTF-16",
                                 std::string("\xFF\xFE"
                                             "S\0t\0a",
                                             7),
                                 nullptr, nullptr, "X=1\r\n"},
                      DamageCase{"lone surrogate",
                                 std::string("\xFF\xFE"
                                             "A\0=\0\0\xD8\r\0\n\0",
                                             12),
                                 nullptr, nullptr, "X=1\r\n"},
                      DamageCase{"beyond Unicode", std::string("\0\0\xFE\xFF\0\0\0A\0\0\0=\0\x11\0\0", 16), nullptr,
                                 nullptr, "X=1\r\n"}),
    [](const ::testing::TestParamInfo<DamageCase>& info) {
        // Every character other than a letter or digit becomes '_' so the case name is a valid
        // test name.
        std::string name = info.param.name;
        for (char& ch : name)
            if (!isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

TEST(Preferences, LinesWithoutEqualsAreLoggedAndKept)
{
    WritePrefs("just some text\r\nStartAtLogin=0\r\n");
    EXPECT_EQ(GetUpdatePreference(wxS("StartAtLogin")), wxS("0"));
    // A line without '=' is logged once and is not damage: the set keeps it and makes no copy.
    EXPECT_EQ(CountInLog("lines without"), 1u);
    SetUpdatePreferences(wxS("StartAtLogin"), wxS("1"));
    EXPECT_EQ(ReadPrefs(), "just some text\r\nStartAtLogin=1\r\n");
    EXPECT_TRUE(DamagedCopies(PrefPath()).empty());
}

struct RefusedCase {
    const wchar_t* key;
    const wchar_t* value;
};

void PrintTo(const RefusedCase& c, std::ostream* os)
{
    // CR and LF are shown as <CR> and <LF> so the printed case stays on one line.
    wxString text = wxString(c.key) + wxS(" = ") + wxString(c.value);
    text.Replace(wxS("\r"), wxS("<CR>"));
    text.Replace(wxS("\n"), wxS("<LF>"));
    *os << text.utf8_str();
}

class RefusedSettingTest : public ::testing::TestWithParam<RefusedCase> {};

// A setting that could not be read back as itself (or would add another line) is refused.
TEST_P(RefusedSettingTest, FileStaysAsItWas)
{
    WritePrefs("StartAtLogin=1\r\n");
    // The cases are values with a line break, an empty key, a key holding '=' and a key holding a
    // line break; each would read back differently or add a line.
    SetUpdatePreferences(GetParam().key, GetParam().value);
    EXPECT_EQ(ReadPrefs(), "StartAtLogin=1\r\n");
    EXPECT_EQ(GetUpdatePreference(wxS("StartAtLogin")), wxS("1"));
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedSettingTest,
                         ::testing::Values(RefusedCase{L"acceptedEulaVersion", L"2024.1\r\nStartAtLogin=0"},
                                           RefusedCase{L"acceptedEulaVersion", L"2024.1\nStartAtLogin=0"},
                                           RefusedCase{L"", L"x"}, RefusedCase{L"Start=AtLogin", L"0"},
                                           RefusedCase{L"Start\nAtLogin", L"0"}),
                         [](const auto& info) {
                             // Only the key names the case, since two cases share a key and the
                             // index keeps them apart.
                             return zarnu::test::CaseName(info.index, {wxString(info.param.key).utf8_str().data()});
                         });

// Reads keep the last version of the file while it stays the same: every way of changing
// it between two reads shows at the second read, also a rewrite in place to the same size
// right after the first read.
struct ChangeCase {
    const char* name;
    // With false the change follows the write within the same time step of the file system, the
    // hardest case for a cache keyed on times.
    bool settleFirst;  // the first read finds a file whose last change is well past
    std::function<void()> change;
    const char* expected;
};

void PrintTo(const ChangeCase& c, std::ostream* out)
{
    *out << c.name;
}

class ChangeBetweenReadsTest : public ::testing::TestWithParam<ChangeCase> {};

void RewriteInPlace(const std::string& bytes)
{
    // Truncates and rewrites the same file, so its inode stays and only size and times can change.
    std::ofstream out(std::string(PrefPath().utf8_str()), std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Until the file's last change lies well before now (a file system's time step can hide
// two quick changes in place from each other).
void WaitUntilSettled()
{
    struct stat info {};
    // The ctime is taken once, before the loop; only now moves.
    ASSERT_EQ(::stat(PrefPath().utf8_str(), &info), 0);
    for (int i = 0; i < 200; ++i) {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        // Over 300 ms between the last change and now counts as settled; 200 tries of 20 ms give
        // up after about 4 s and return anyway.
        if ((now.tv_sec - info.st_ctim.tv_sec) * 1000000000LL + (now.tv_nsec - info.st_ctim.tv_nsec) > 300000000LL)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

TEST_P(ChangeBetweenReadsTest, SecondReadSeesTheChange)
{
    const ChangeCase& c = GetParam();
    WritePrefs("PkgBaseLocation=/one\r\n");
    if (c.settleFirst)
        WaitUntilSettled();
    // The second read may be served from what the first one cached.
    ASSERT_EQ(GetUpdatePreference(wxS("PkgBaseLocation")), wxS("/one"));
    ASSERT_EQ(GetUpdatePreference(wxS("PkgBaseLocation")), wxS("/one"));
    c.change();
    EXPECT_EQ(GetUpdatePreference(wxS("PkgBaseLocation")), wxString::FromUTF8(c.expected)) << c.name;
    // Both readers must see the change, so neither may keep an out-of-date copy.
    EXPECT_EQ(GetAllUpdatePreferences()[wxS("PkgBaseLocation")], wxString::FromUTF8(c.expected)) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChangeBetweenReadsTest,
    ::testing::Values(
        ChangeCase{"same size in place, at once", false, [] { RewriteInPlace("PkgBaseLocation=/two\r\n"); }, "/two"},
        ChangeCase{"same size in place, settled", true, [] { RewriteInPlace("PkgBaseLocation=/two\r\n"); }, "/two"},
        ChangeCase{"longer in place, settled", true, [] { RewriteInPlace("PkgBaseLocation=/three\r\n"); }, "/three"},
        ChangeCase{"replaced by rename, settled", true,
                   [] { ASSERT_TRUE(platform::AtomicWriteFile(PrefPath(), "PkgBaseLocation=/four\r\n")); }, "/four"},
        ChangeCase{"set by the program, settled", true,
                   [] { ASSERT_TRUE(SetUpdatePreferences(wxS("PkgBaseLocation"), wxS("/five"))); }, "/five"},
        ChangeCase{"removed, settled", true, [] { ASSERT_EQ(::unlink(PrefPath().utf8_str()), 0); }, ""}),
    [](const ::testing::TestParamInfo<ChangeCase>& info) {
        std::string name;
        for (const char* p = info.param.name; *p; ++p)
            if (std::isalnum(static_cast<unsigned char>(*p)))
                name += *p;
        return name;
    });

TEST(Preferences, UnreadableFileIsLeftAlone)
{
    // A folder at the file's path makes the file unreadable as a file.
    ASSERT_TRUE(wxFileName::Mkdir(PrefPath(), wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL));
    EXPECT_TRUE(GetAllUpdatePreferences().empty());
    SetUpdatePreferences(wxS("StartAtLogin"), wxS("1"));
    // The set fails on the folder and must not remove or replace it.
    EXPECT_TRUE(wxFileName::DirExists(PrefPath())) << "a folder in the file's place is not replaced";
}

// The old file is replaced atomically: a reader that does not share our lock (another
// program) never finds the file missing, empty or half written.
TEST(Preferences, RewriteNeverLosesTheFileForOutsideReaders)
{
    WritePrefs("Stable=yes\r\n");
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::atomic<int> reads{0};
    // Each read goes around this program's lock, so any moment with the file missing, empty or
    // short counts as bad.
    std::thread reader([&] {
        while (!done) {
            std::string bytes;
            // Every rewrite keeps "Stable=yes" as the first line, so a whole file always begins
            // with it.
            if (!platform::ReadWholeFile(PrefPath(), bytes) || bytes.find("Stable=yes\r\n") != 0)
                ++bad;
            ++reads;
        }
    });
    // Keys Counter takes 0 to 99; each set rewrites the whole file.
    for (int i = 0; i < 100; ++i)
        SetUpdatePreferences(wxS("Counter"), wxString::Format(wxS("%d"), i));
    done = true;
    reader.join();
    EXPECT_EQ(bad.load(), 0) << "of " << reads.load() << " reads";
    EXPECT_EQ(GetUpdatePreference(wxS("Counter")), wxS("99"));
}

// Threads of this process and two other processes change different keys at the same
// time; every change is kept.
TEST(Preferences, ConcurrentWritersInThreadsAndProcessesKeepEveryChange)
{
    // Two processes and four threads, each writing its own 15 keys, plus Start: 1 + 6 * 15 = 91
    // keys expected.
    const int perWriter = 15;
    SetUpdatePreferences(wxS("Start"), wxS("1"));
    std::vector<pid_t> children;
    for (int p = 0; p < 2; ++p) {
        // Forking before any thread is started means the child copies no thread that might hold a
        // lock of the writer.
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (int i = 0; i < perWriter; ++i)
                SetUpdatePreferences(wxString::Format(wxS("P%d_%d"), p, i), wxString::Format(wxS("%d"), i));
            ::_exit(0);
        }
        children.push_back(pid);
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, perWriter] {
            for (int i = 0; i < perWriter; ++i)
                SetUpdatePreferences(wxString::Format(wxS("T%d_%d"), t, i), wxString::Format(wxS("%d"), i));
        });
    for (auto& thread : threads)
        thread.join();
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const auto all = GetAllUpdatePreferences();
    // The count shows no change was lost and no key was duplicated.
    EXPECT_EQ(all.size(), static_cast<size_t>(1 + 6 * perWriter));
    const auto valueOf = [&all](const wxString& key) {
        const auto found = all.find(key);
        return found == all.end() ? wxString(wxS("<missing>")) : found->second;
    };
    for (int i = 0; i < perWriter; ++i) {
        const wxString value = wxString::Format(wxS("%d"), i);
        for (int t = 0; t < 4; ++t)
            EXPECT_EQ(valueOf(wxString::Format(wxS("T%d_%d"), t, i)), value);
        for (int p = 0; p < 2; ++p)
            EXPECT_EQ(valueOf(wxString::Format(wxS("P%d_%d"), p, i)), value);
    }
}

// The same file shared by several processes on file systems whose times tell more or less:
// tmpfs and ext4 keep nanoseconds, ext2 with small inodes whole seconds. Each round this
// process reads (its cache may take the file), then another process sets its key twice in
// quick succession (a freed inode number comes back with the same size and second), then
// this process reads that key and sets its own: the other's value is seen and kept.
class SharedFileOnFileSystem : public ::testing::TestWithParam<zarnu::test::ScratchMount::Kind> {};

TEST_P(SharedFileOnFileSystem, AnotherProcesssSettingIsSeenAndKept)
{
    using zarnu::test::ScratchMount;
    // An 8 MiB scratch file system of the kind under test (8u << 20 bytes); the test is skipped
    // when it cannot be mounted.
    ScratchMount mount(GetParam(), zarnu::test::Root() + "/shared", 8u << 20);
    if (!mount.IsMounted())
        GTEST_SKIP() << ScratchMount::Name(GetParam()) << ": " << mount.Why();
    const wxString path = mount.Folder() + "/com.jiv.ZarnuSoftwareManager";
    // keyvaluefile is the layer below the preference functions, used here with an explicit path on
    // the scratch mount.
    ASSERT_TRUE(keyvaluefile::SetValue(path, wxS("Theirs"), wxS("0"), "test"));
    ASSERT_TRUE(keyvaluefile::SetValue(path, wxS("Mine"), wxS("0"), "test"));
    for (int round = 1; round <= 9; ++round) {
        const wxString number = wxString::Format(wxS("%d"), round);
        // Reading Mine first lets this process cache the file before the child changes it.
        ASSERT_EQ(keyvaluefile::ReadValue(path, wxS("Mine")), wxString::Format(wxS("%d"), round - 1));
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Two sets in a row: the freed inode number can come back with the same size and
            // second, which must not pass as the cached file.
            const bool set = keyvaluefile::SetValue(path, wxS("Theirs"), wxS("x"), "test") &&
                             keyvaluefile::SetValue(path, wxS("Theirs"), number, "test");
            ::_exit(set ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(keyvaluefile::ReadValue(path, wxS("Theirs")), number) << "round " << round << ": read";
        ASSERT_TRUE(keyvaluefile::SetValue(path, wxS("Mine"), number, "test"));
        // Setting Mine rewrites the whole file, so it must start from the child's content, not
        // from the cache.
        EXPECT_NE(ReadTextFile(path).find("Theirs=" + std::string(number.utf8_str())), std::string::npos)
            << "round " << round << ": this process's write kept the other's setting";
    }
}

INSTANTIATE_TEST_SUITE_P(FileSystems, SharedFileOnFileSystem, zarnu::test::ScratchMount::AllKinds(),
                         zarnu::test::ScratchMount::CaseName);

TEST(DownloadInfo, LivesInTheProductsDownloadFolder)
{
    Product product;
    const wxString folder = zarnu::test::Root() + "/downloads/ABC/1.0";
    product.SetDownloadFolder(folder);
    SetDownloadPreferenceForProduct(product, wxS("DldSize"), wxS("12"));
    // Setting a value before the folder exists writes nothing and makes no folder.
    EXPECT_FALSE(wxFileName::DirExists(folder)) << "the folder is not created here";
    EXPECT_TRUE(GetDownloadInfoValue(product, wxS("DldSize")).empty());

    ASSERT_TRUE(platform::MakeFolders(folder));
    SetDownloadPreferenceForProduct(product, wxS("DldStartTime"), wxS("1700000000"));
    SetDownloadPreferenceForProduct(product, wxS("DldFileMd5Sum"), wxS("abc"));
    SetDownloadPreferenceForProduct(product, wxS("DldTime"), wxS("5"));
    SetDownloadPreferenceForProduct(product, wxS("DldTime"), wxS("9"));
    // Same line format as the preference file: appended in order, DldTime replaced in place.
    EXPECT_EQ(ReadTextFile(folder + "/download.info"), "DldStartTime=1700000000\r\nDldFileMd5Sum=abc\r\nDldTime=9\r\n");
    EXPECT_EQ(GetDownloadInfoValue(product, wxS("DldTime")), wxS("9"));
    EXPECT_EQ(GetDownloadInfoPath(product), folder + "/download.info");
    EXPECT_FALSE(FileExists(PrefPath())) << "the preference file is another file";
}

// The start time goes into reports: only a moment of the years 1970 to 9999 is one (a
// larger number overflowed when made milliseconds).
TEST(DownloadInfo, TheStartTimeIsOnlyAPossibleMoment)
{
    Product product;
    const wxString folder = zarnu::test::Root() + "/dl";
    ASSERT_TRUE(platform::MakeFolders(folder));
    product.SetDownloadFolder(folder);
    // Each stored text with the seconds expected back; 253402300799 is the last second the leading
    // comment allows and one more is refused.
    const struct {
        const char* stored;
        long long seconds;  // -1: no start time
    } cases[] = {
        {"1797336000", 1797336000},
        {"253402300799", 253402300799},
        {"253402300800", -1},
        {"9223372036854775807", -1},
        {"99999999999999999999", -1},
        {"-1", -1},
        {"0", -1},
        {"-9223372036854775807", -1},
        {"12abc", -1},
        {"", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        SetDownloadPreferenceForProduct(product, kDownloadInfoStartTime, c.stored);
        wxDateTime start;
        ASSERT_EQ(GetDownloadStartTime(product, start), c.seconds >= 0);
        if (c.seconds >= 0) {
            // wxDateTime holds milliseconds, so the seconds are compared times 1000.
            EXPECT_EQ(start.GetValue().GetValue(), c.seconds * 1000);
        }
    }
}

TEST(DownloadInfo, ProductWithoutAFolderWritesNowhere)
{
    Product product;
    const wxString cwd = wxGetCwd();
    // The working directory is moved so that a write to a relative path would show up under the
    // test root.
    ASSERT_TRUE(wxSetWorkingDirectory(zarnu::test::Root()));
    SetDownloadPreferenceForProduct(product, wxS("DldSize"), wxS("1"));
    EXPECT_TRUE(GetDownloadInfoValue(product, wxS("DldSize")).empty());
    EXPECT_FALSE(FileExists(zarnu::test::Root() + "/download.info"));
    // Nor may an empty folder turn the path into one at the root of the file system.
    EXPECT_FALSE(FileExists(wxS("/download.info")));
    // Restored by hand; a failed ASSERT above would leave the working directory changed for later
    // tests.
    wxSetWorkingDirectory(cwd);
}

TEST(DownloadInfo, DamagedFileGivesDefaults)
{
    Product product;
    const wxString folder = zarnu::test::Root() + "/dl";
    ASSERT_TRUE(platform::MakeFolders(folder));
    product.SetDownloadFolder(folder);
    ASSERT_TRUE(WriteTextFile(folder + "/download.info", Binary()));
    EXPECT_TRUE(GetDownloadInfoValue(product, wxS("DldFileMd5Sum")).empty());
    SetDownloadPreferenceForProduct(product, wxS("DldSize"), wxS("3"));
    EXPECT_EQ(ReadTextFile(folder + "/download.info"), "DldSize=3\r\n");
    const auto copies = DamagedCopies(folder + "/download.info");
    ASSERT_EQ(copies.size(), 1u);
    // The same damage rules hold for download.info: defaults, a clean rewrite and the original
    // kept aside.
    EXPECT_EQ(ReadTextFile(copies[0]), Binary());
}

// Each damage keeps its own copy, named by the time it was found: a second damage (even
// in the same second) never replaces the first one's evidence.
TEST(Preferences, EachDamageKeepsItsOwnCopyByTime)
{
    // The clock is set so copy names are known: the time of finding formats as yyyymmdd-hhmmss.
    platform::SetClock(wxDateTime(31, wxDateTime::Jan, 2025, 9, 5, 7));
    WritePrefs("first\x01"
               "damage=1\r\n");
    SetUpdatePreferences(wxS("X"), wxS("1"));
    WritePrefs("second\x02"
               "damage=2\r\n");
    // The second damage falls in the same second, so its copy takes the suffix "-2" instead of
    // replacing the first.
    SetUpdatePreferences(wxS("X"), wxS("2"));
    platform::SetClock(wxDateTime(1, wxDateTime::Feb, 2025, 10, 0, 0));
    WritePrefs("third\x03"
               "damage=3\r\n");
    SetUpdatePreferences(wxS("X"), wxS("3"));
    const auto copies = DamagedCopies(PrefPath());
    ASSERT_EQ(copies.size(), 3u);
    EXPECT_TRUE(copies[0].EndsWith(".damaged-20250131-090507"));
    EXPECT_TRUE(copies[1].EndsWith(".damaged-20250131-090507-2"));
    EXPECT_TRUE(copies[2].EndsWith(".damaged-20250201-100000"));
    EXPECT_EQ(ReadTextFile(copies[0]), "first\x01"
                                       "damage=1\r\n");
    EXPECT_EQ(ReadTextFile(copies[1]), "second\x02"
                                       "damage=2\r\n");
    EXPECT_EQ(ReadTextFile(copies[2]), "third\x03"
                                       "damage=3\r\n");
    EXPECT_EQ(ReadPrefs(), "X=3\r\n");
}

// A write killed before its rename leaves a temporary file beside the preference file;
// the next write, under the file's lock, removes it.
TEST(Preferences, NextWriteRemovesTemporaryFilesOfKilledWrites)
{
    SetUpdatePreferences(wxS("A"), wxS("1"));
    // The name looks like a temporary file of a killed write; its size shows it is removed, not
    // merely truncated.
    ASSERT_TRUE(WriteTextFile(PrefPath() + ".tmp.Kx93bQ", std::string(100000, 'p')));
    SetUpdatePreferences(wxS("B"), wxS("2"));
    EXPECT_FALSE(FileExists(PrefPath() + ".tmp.Kx93bQ"));
    EXPECT_EQ(ReadPrefs(), "A=1\r\nB=2\r\n");
}

TEST(StoredTexts, LicenceLinkIsKeptUntilReplacedByANonEmptyText)
{
    // Nothing was stored yet, so an empty input gives an empty text.
    EXPECT_TRUE(OpenSourceLicenseLink(wxString()).empty());
    EXPECT_EQ(OpenSourceLicenseLink(wxS("http://127.0.0.1/licences")), wxS("http://127.0.0.1/licences"));
    // An empty input returns the text stored before instead of clearing it.
    EXPECT_EQ(OpenSourceLicenseLink(wxString()), wxS("http://127.0.0.1/licences"));
    EXPECT_EQ(OpenSourceLicenseLink(wxS("http://127.0.0.1/other")), wxS("http://127.0.0.1/other"));
    EXPECT_TRUE(GetEmptyStaticString().empty());
}

}  // namespace
