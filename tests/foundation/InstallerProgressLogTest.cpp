// The installer progress log: line parsing, reading the UTF-16 file in its forms, and the
// monitoring of real child processes that write the log where the installer thread reads it.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>
#include <wx/filename.h>

#include "CaseNames.h"
#include "InstallerProgressLog.h"
#include "Logger.h"
#include "TestPaths.h"
#include "TestRoot.h"
#include "WaitUntil.h"
#include "platform/Process.h"
#include "platform/Root.h"
#include "platform/Text.h"

using zarnu::test::ReadTextFile;
using zarnu::test::Root;
using zarnu::test::WriteTextFile;

namespace {

// Writes each code unit low byte first, after the FF FE byte-order mark unless bom is false.
std::string Utf16LE(const std::u16string& text, bool bom = true)
{
    std::string bytes = bom ? std::string("\xFF\xFE") : std::string();
    for (char16_t c : text) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    return bytes;
}

// Writes each code unit high byte first, after an FE FF byte-order mark.
std::string Utf16BE(const std::u16string& text)
{
    std::string bytes("\xFE\xFF");
    for (char16_t c : text) {
        bytes += static_cast<char>(c >> 8);
        bytes += static_cast<char>(c & 0xFF);
    }
    return bytes;
}

// Converts to UTF-8 bytes so parsed fields compare with the plain string literals of the cases.
std::string Utf8(const wxString& text)
{
    return std::string(text.utf8_str());
}

// The text of UTF-16 code units: pairs make one character, a lone surrogate stays a unit.
wxString FromU16(const std::u16string& text)
{
    wxString result;
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        // A high surrogate followed by a low one makes a single code point: D83D DE00 gives
        // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            result += wxUniChar(static_cast<wxUint32>(0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00)));
            ++i;
        } else {
            result += wxUniChar(static_cast<wxUint32>(c));
        }
    }
    return result;
}

// ---- Line parsing ------------------------------------------------------------------

struct LineCase {
    // line is the raw input. percent and text are checked only for Progress lines, and code and
    // errorText only for Error lines.
    const char* line;
    ProgressLogLine::Kind kind;
    int percent;
    const char* text;
    const char* code;
    const char* errorText;
};

// Lets gtest print the raw line of a failing case instead of the struct's bytes.
void PrintTo(const LineCase& c, std::ostream* os)
{
    *os << '"' << c.line << '"';
}

class ProgressLogLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(ProgressLogLineTest, Parses)
{
    const LineCase& c = GetParam();
    const ProgressLogLine parsed = ParseProgressLogLine(wxString::FromUTF8(c.line));
    EXPECT_EQ(parsed.kind, c.kind);
    if (c.kind == ProgressLogLine::Progress) {
        EXPECT_EQ(parsed.percent, c.percent);
        EXPECT_EQ(Utf8(parsed.text), c.text);
    }
    if (c.kind == ProgressLogLine::Error) {
        EXPECT_EQ(Utf8(parsed.code), c.code);
        EXPECT_EQ(Utf8(parsed.errorText), c.errorText);
    }
}

// The kind word must open the line, in capitals, followed by optional spaces and a tilde. Spaces
// around fields are trimmed, and a progress text may itself hold tildes. The percent must be a
// whole number that fits, so "4.5" and 99999999999 are rejected. An error keeps code and message
// together in errorText, with code "-1" when no number leads.
INSTANTIATE_TEST_SUITE_P(
    Lines, ProgressLogLineTest,
    ::testing::Values(LineCase{"PROGRESS~45~Copying files", ProgressLogLine::Progress, 45, "Copying files", "", ""},
                      LineCase{"PROGRESS~ 7 ~Text with ~ tilde  ", ProgressLogLine::Progress, 7, "Text with ~ tilde",
                               "", ""},
                      LineCase{"PROGRESS~-1~Waiting", ProgressLogLine::Progress, -1, "Waiting", "", ""},
                      LineCase{"PROGRESS  ~100~", ProgressLogLine::Progress, 100, "", "", ""},
                      LineCase{"PROGRESS~abc~x", ProgressLogLine::None, 0, "", "", ""},
                      LineCase{"PROGRESS~~x", ProgressLogLine::None, 0, "", "", ""},
                      LineCase{"PROGRESS~4.5~x", ProgressLogLine::None, 0, "", "", ""},
                      LineCase{"PROGRESS~99999999999~x", ProgressLogLine::None, 0, "", "", ""},
                      LineCase{"ERROR~1603~Fatal error", ProgressLogLine::Error, 0, "", "1603", "1603~Fatal error"},
                      LineCase{"ERROR~disk full  ", ProgressLogLine::Error, 0, "", "-1", "disk full"},
                      LineCase{"ERROR~5~Access denied", ProgressLogLine::Error, 0, "", "5", "5~Access denied"},
                      LineCase{"ERROR ~12 ~ x ", ProgressLogLine::Error, 0, "", "12", "12 ~ x"},
                      LineCase{"ERROR~", ProgressLogLine::Error, 0, "", "-1", ""},
                      LineCase{"SUCCESS~", ProgressLogLine::Success, 0, "", "", ""},
                      LineCase{"SUCCESS ~", ProgressLogLine::Success, 0, "", "", ""},
                      LineCase{" SUCCESS~", ProgressLogLine::None, 0, "", "", ""},
                      LineCase{"success~", ProgressLogLine::None, 0, "", "", ""},
                      LineCase{"SUCCESS", ProgressLogLine::None, 0, "", "", ""},
                      LineCase{"INFO~1~x", ProgressLogLine::None, 0, "", "", ""},
                      LineCase{"", ProgressLogLine::None, 0, "", "", ""}),
    [](const auto& info) { return zarnu::test::CaseName(info.index, {info.param.line}); });

// ---- Reading the file ------------------------------------------------------------------

struct ReadCase {
    const char* name;
    std::string bytes;
    std::u16string expected;
};

void PrintTo(const ReadCase& c, std::ostream* os)
{
    *os << c.name;
}

class ProgressLogReadTest : public ::testing::TestWithParam<ReadCase> {};

// The file reader and the byte reader must agree on every form: the last line that holds text,
// decoded.
TEST_P(ProgressLogReadTest, GivesTheLastNonEmptyLine)
{
    const wxString path = Root() + "/Temp/jivswupdater.log";
    ASSERT_TRUE(WriteTextFile(path, GetParam().bytes));
    wxString line;
    ASSERT_TRUE(ReadLastProgressLogLine(path, line));
    EXPECT_EQ(line, FromU16(GetParam().expected));
    EXPECT_EQ(LastProgressLogLineOfBytes(GetParam().bytes), line);
}

// A line of 3011 code units, so the reader must not cut a line at some fixed length.
const std::u16string kLongError = u"ERROR~1603~" + std::u16string(3000, u'x');

// The encoding follows the byte-order mark, and bytes with none are still read as UTF-16LE. A
// trailing odd byte is half a character still being written and is dropped. A lone surrogate
// becomes U+FFFD, and empty input yields an empty line.
INSTANTIATE_TEST_SUITE_P(
    Forms, ProgressLogReadTest,
    ::testing::Values(
        ReadCase{"Utf16WithBomCrLf", Utf16LE(u"PROGRESS~10~a\r\nPROGRESS~45~Copying files\r\n"),
                 u"PROGRESS~45~Copying files"},
        ReadCase{"Utf16WithoutBom", Utf16LE(u"PROGRESS~10~a\nSUCCESS~\n", false), u"SUCCESS~"},
        ReadCase{"Utf16BigEndian", Utf16BE(u"ERROR~5~Access denied\r\n"), u"ERROR~5~Access denied"},
        ReadCase{"Utf8WithBom", "\xEF\xBB\xBFPROGRESS~1~x\r\nERROR~7~caf\xC3\xA9\r\n", u"ERROR~7~caf\u00E9"},
        ReadCase{"TrailingEmptyLinesAreSkipped", Utf16LE(u"SUCCESS~\r\n\r\n\n\r\n"), u"SUCCESS~"},
        ReadCase{"LastLineWithoutLineEnd", Utf16LE(u"PROGRESS~10~a\r\nPROGRESS~20~b"), u"PROGRESS~20~b"},
        ReadCase{"OddByteOfAHalfWrittenCharacterIsIgnored", Utf16LE(u"PROGRESS~20~b\r\nSUCCESS~") + "\x0D",
                 u"SUCCESS~"},
        ReadCase{"OnlyABom", Utf16LE(u""), u""}, ReadCase{"Empty", "", u""},
        ReadCase{"OnlyEmptyLines", Utf16LE(u"\r\n\r\n"), u""},
        ReadCase{"CharacterOutsideTheBasicPlane", Utf16LE(u"PROGRESS~5~\U0001F600\r\n"), u"PROGRESS~5~\U0001F600"},
        ReadCase{"LoneSurrogateIsReplaced", Utf16LE(u"ERROR~1~\xD800x\r\n"), u"ERROR~1~\xFFFDx"},
        ReadCase{"LongLineStaysWhole", Utf16LE(u"PROGRESS~50~a\r\n" + kLongError + u"\r\n"), kLongError}),
    [](const auto& info) { return zarnu::test::CaseName(info.index, {info.param.name}); });

}  // namespace

// The long last line still parses as ERROR with its code, so a long message cannot hide a failure.
TEST(InstallerProgressLog, LongErrorLineKeepsItsTag)
{
    const ProgressLogLine parsed = ParseProgressLogLine(LastProgressLogLineOfBytes(Utf16LE(kLongError + u"\r\n")));
    EXPECT_EQ(parsed.kind, ProgressLogLine::Error);
    EXPECT_EQ(parsed.code, "1603");
}

// A missing file returns false and empties the out-parameter, so a value from an earlier read is
// not taken for a new line.
TEST(InstallerProgressLog, MissingFileIsNoLine)
{
    wxString line = wxS("stale");
    EXPECT_FALSE(ReadLastProgressLogLine(Root() + "/Temp/nothing.log", line));
    EXPECT_TRUE(line.empty());
}

TEST(InstallerProgressLog, LiesInTheTemporaryFolderOfTheChildren)
{
    const wxString temp = platform::KnownFolderPath(platform::KnownFolder::Temp);
    EXPECT_EQ(GetInstallerProgressLogPath(), temp + "/jivswupdater.log");
    bool found = false;
    for (const std::string& entry : platform::ChildEnvironment())
        if (entry == "TEMP=" + Utf8(temp))
            found = true;
    EXPECT_TRUE(found) << "children write their progress log where it is read";
}

// Clearing succeeds when there is no log, so it can run before every program without a check.
TEST(InstallerProgressLog, ClearRemovesTheLog)
{
    const wxString path = GetInstallerProgressLogPath();
    EXPECT_TRUE(ClearInstallerProgressLog(path)) << "nothing to remove is fine";
    ASSERT_TRUE(WriteTextFile(path, Utf16LE(u"SUCCESS~\r\n")));
    EXPECT_TRUE(ClearInstallerProgressLog(path));
    EXPECT_FALSE(wxFileName::Exists(path));
}

// ---- Monitoring real programs ----------------------------------------------------------

namespace {

// A stand-in installer. Steps: "write:<line>" appends the line to the progress log in
// $TEMP (UTF-16LE, a byte-order mark first, CR LF, one write per line), "wait:<file>"
// waits until the file exists, "touch:<file>", "spam:<bytes>" writes that much output,
// "exit:<code>", "kill:<signal>" (ends itself with the signal).
const char kInstaller[] = R"(import os, sys, time
log = os.path.join(os.environ["TEMP"], "jivswupdater.log")
def write(line):
    data = (line + "\r\n").encode("utf-16-le")
    if not os.path.exists(log):
        data = b"\xff\xfe" + data
    fd = os.open(log, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o644)
    os.write(fd, data)
    os.close(fd)
for step in sys.argv[1:]:
    op, _, arg = step.partition(":")
    if op == "write":
        write(arg)
    elif op == "wait":
        while not os.path.exists(arg):
            time.sleep(0.01)
    elif op == "touch":
        open(arg, "w").close()
    elif op == "spam":
        sys.stdout.write("x" * int(arg))
        sys.stdout.flush()
    elif op == "exit":
        sys.exit(int(arg))
    elif op == "kill":
        os.kill(os.getpid(), int(arg))
)";

// One call of the progress poster, as the monitor made it.
struct Posted {
    int percent;
    std::string text;
};

class ProgressLogMonitorTest : public ::testing::Test {
protected:
    // The script is written afresh before each test.
    void SetUp() override { ASSERT_TRUE(WriteTextFile(Root() + "/installer.py", kInstaller)); }

    // Starts the stand-in with the steps.
    void Start(const std::vector<wxString>& steps)
    {
        // Each argument is quoted because the steps hold spaces and tildes.
        wxString command = "/usr/bin/python3 " + platform::QuoteArgument(Root() + "/installer.py");
        for (const wxString& step : steps)
            command += " " + platform::QuoteArgument(step);
        // On success m_process and m_pipe describe the running child, whose output the monitor
        // must drain.
        m_pipe = CreateWinProcess(platform::ToAnsi(command), m_process);
        ASSERT_NE(m_pipe, kNoPipe);
    }

    // Each post is recorded before extra sees it, so extra may react to a post without the record
    // missing it. The log path is the real one the children write to.
    bool Monitor(const ProgressPoster& extra = ProgressPoster())
    {
        return MonitorInstallerProgressLog(
            m_process, m_pipe,
            [&](int percent, const wxString& text) {
                m_posted.push_back(Posted{percent, Utf8(text)});
                if (extra)
                    extra(percent, text);
            },
            m_outcome, GetInstallerProgressLogPath(), 50);
    }

    static wxString File(const char* name) { return Root() + "/" + name; }

    static bool WaitForFile(const wxString& path)
    {
        return zarnu::test::WaitUntil([&] { return wxFileName::FileExists(path); }, 10000);
    }

    // True if any post had exactly this percent and this text.
    bool WasPosted(int percent, const std::string& text) const
    {
        for (const Posted& p : m_posted)
            if (p.percent == percent && p.text == text)
                return true;
        return false;
    }

    ProcessInformation m_process;
    // Starts empty; the monitor sets it back to kNoPipe when it is done.
    PipeHandle m_pipe = kNoPipe;
    ProgressLogOutcome m_outcome;
    std::vector<Posted> m_posted;
};

}  // namespace

TEST_F(ProgressLogMonitorTest, SuccessLineEndsTheMonitoringWhileTheProgramStillRuns)
{
    Start({"write:PROGRESS~30~Copying files", "wait:" + File("seen-progress"), "write:SUCCESS~",
           "wait:" + File("finish"), "touch:" + File("ended")});
    const bool result = Monitor([&](int percent, const wxString&) {
        if (percent == 30)
            WriteTextFile(File("seen-progress"), "");
    });
    EXPECT_TRUE(result);
    EXPECT_FALSE(wxFileName::FileExists(File("ended"))) << "returned without waiting for the program";
    EXPECT_TRUE(m_outcome.success);
    EXPECT_TRUE(m_outcome.sawSuccess);
    EXPECT_EQ(m_outcome.statusText, "0");
    ASSERT_FALSE(m_posted.empty());
    // The first post is the monitor's own 2 percent, made before any log line is read.
    EXPECT_EQ(m_posted.front().percent, 2);
    EXPECT_EQ(m_posted.front().text, "Initializing installer...");
    EXPECT_TRUE(WasPosted(30, "Copying files"));
    EXPECT_EQ(m_pipe, kNoPipe) << "the monitoring hands back nothing to close";
    // The program goes on in the background and ends normally.
    ASSERT_TRUE(WriteTextFile(File("finish"), ""));
    EXPECT_TRUE(WaitForFile(File("ended")));
    EXPECT_NE(ReadTextFile(Logger::GetInstance().GetCurrentLogFilePath()).find("Will start monitoring log file."),
              std::string::npos);
}

TEST_F(ProgressLogMonitorTest, ErrorLineFailsAtOnce)
{
    Start({"write:PROGRESS~10~Preparing", "write:ERROR~1603~Fatal error   ", "wait:" + File("finish")});
    EXPECT_FALSE(Monitor());
    EXPECT_FALSE(m_outcome.success);
    EXPECT_TRUE(m_outcome.sawError);
    EXPECT_EQ(m_outcome.statusText, "1603");
    EXPECT_EQ(m_outcome.errorText, "1603~Fatal error");
    EXPECT_FALSE(m_outcome.errorCode5);
    EXPECT_NE(ReadTextFile(Logger::GetInstance().GetCurrentLogFilePath()).find("ERROR:ERROR~1603~Fatal error"),
              std::string::npos);
    WriteTextFile(File("finish"), "");
}

// Code 5 raises errorCode5 even though the program then exits with 0.
TEST_F(ProgressLogMonitorTest, ErrorCodeFiveIsFlagged)
{
    Start({"write:ERROR~5~Access denied", "exit:0"});
    EXPECT_FALSE(Monitor());
    EXPECT_TRUE(m_outcome.errorCode5);
    EXPECT_EQ(m_outcome.statusText, "5");
}

// A program that ends without a SUCCESS or ERROR line: only exit code 0 is a success. A
// line written just before the end counts, however soon the program ends after it.
TEST_F(ProgressLogMonitorTest, ProgramThatEndsWithoutAVerdictIsJudgedByItsExitCode)
{
    // A killed child reports 128 plus the signal: 9 gives 137 and 15 gives 143. A SUCCESS or ERROR
    // line outweighs the exit code. Without such a line, a failure's errorText starts with the
    // status and a tilde.
    const struct {
        const char* what;
        std::vector<wxString> steps;
        bool success;
        const char* status;
    } cases[] = {
        {"exit 0", {"write:PROGRESS~60~Almost", "exit:0"}, true, ""},
        {"exit 3", {"write:PROGRESS~60~Almost", "exit:3"}, false, "3"},
        {"killed", {"write:PROGRESS~60~Almost", "kill:9"}, false, "137"},
        {"terminated", {"kill:15"}, false, "143"},
        {"success, then exit 3", {"write:SUCCESS~", "exit:3"}, true, "0"},
        {"error, then exit 0", {"write:ERROR~1603~Fatal", "exit:0"}, false, "1603"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clearing first keeps the previous case's verdict from being read again.
        ASSERT_TRUE(ClearInstallerProgressLog());
        Start(c.steps);
        EXPECT_EQ(Monitor(), c.success);
        EXPECT_EQ(m_outcome.success, c.success);
        EXPECT_EQ(m_outcome.sawError, !c.success);
        EXPECT_EQ(m_outcome.statusText, c.status);
        if (!c.success) {
            EXPECT_TRUE(m_outcome.errorText.StartsWith(wxString(c.status) + "~")) << m_outcome.errorText;
        }
    }
}

// go is written before monitoring starts, so the whole run is monitored. With no log line, only
// the initial 2 percent is posted.
TEST_F(ProgressLogMonitorTest, ProgramWithoutAnyLogIsFollowedUntilItEnds)
{
    Start({"wait:" + File("go"), "touch:" + File("ended"), "exit:0"});
    ASSERT_TRUE(WriteTextFile(File("go"), ""));
    EXPECT_TRUE(Monitor());
    EXPECT_TRUE(wxFileName::FileExists(File("ended"))) << "waited for the end";
    ASSERT_EQ(m_posted.size(), 1u);
    EXPECT_EQ(m_posted[0].percent, 2);
}

TEST_F(ProgressLogMonitorTest, OutputOfTheProgramIsDrainedMeanwhile)
{
    // More than a pipe holds: a program whose output nobody reads would block for ever.
    Start({"spam:2000000", "write:SUCCESS~", "exit:0"});
    // Returning at all shows that the output pipe was read while the log was polled.
    EXPECT_TRUE(Monitor());
    EXPECT_TRUE(m_outcome.sawSuccess);
}

TEST_F(ProgressLogMonitorTest, LeftOverSuccessLineIsNotInheritedOnceTheLogIsCleared)
{
    // The previous installer's last word.
    ASSERT_TRUE(WriteTextFile(GetInstallerProgressLogPath(), Utf16LE(u"SUCCESS~\r\n")));
    ASSERT_TRUE(ClearInstallerProgressLog());
    Start({"write:PROGRESS~5~Starting", "write:ERROR~1603~Fatal error", "exit:0"});
    EXPECT_FALSE(Monitor());
    // After the clear, the new program's ERROR is the verdict; the old SUCCESS line is gone.
    EXPECT_EQ(m_outcome.statusText, "1603");
}

TEST_F(ProgressLogMonitorTest, LeftOverSuccessLineWouldEndTheNextMonitoringAtOnce)
{
    // Why the log is cleared before each program: a SUCCESS line left in it ends the
    // monitoring of the next program at its first poll, before that program could fail.
    ASSERT_TRUE(WriteTextFile(GetInstallerProgressLogPath(), Utf16LE(u"SUCCESS~\r\n")));
    Start({"wait:" + File("finish"), "write:ERROR~1603~Fatal error", "exit:0"});
    EXPECT_TRUE(Monitor());
    WriteTextFile(File("finish"), "");
}

TEST(InstallerProgressLog, ProgramThatNeverStartedIsNotWaitedFor)
{
    // An empty ProcessInformation: the monitor still makes its initial post, then returns without
    // waiting.
    ProcessInformation none;
    PipeHandle pipe = kNoPipe;
    ProgressLogOutcome outcome;
    int posts = 0;
    // Nothing ran: that is no successful installation.
    EXPECT_FALSE(MonitorInstallerProgressLog(
        none, pipe, [&](int, const wxString&) { ++posts; }, outcome, GetInstallerProgressLogPath(), 50));
    EXPECT_EQ(posts, 1);
    // No exit code was ever seen, so the status is -1.
    EXPECT_EQ(outcome.statusText, "-1");
}
