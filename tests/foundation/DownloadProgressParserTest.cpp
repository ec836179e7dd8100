// The download progress parser: curl meter lines of every size form into percent and
// text, the stall count, the helpers, and the meter of a real resumed curl download.
#include <clocale>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <limits>
#include <json/value.h>

#include "CaseNames.h"
#include "DownloadProgressParser.h"
#include "ReleaseService.h"
#include "TestPaths.h"
#include "TestRoot.h"
#include "platform/Process.h"

using zarnu::test::ReadTextFile;
using zarnu::test::ReleaseService;
using zarnu::test::Root;
using zarnu::test::WriteTextFile;

namespace {

// One mebibyte in bytes; package sizes in the cases below are multiples of it, and the parser's MB
// and KB figures divide by 1024 steps.
constexpr int64_t kMiB = 1048576;
// curl's two header lines, written before any update line; the parser gives them an empty text and
// leaves the stall count as it was.
const char kHeader1[] = "  % Total    % Received % Xferd  Average Speed   Time    Time     Time  Current";
const char kHeader2[] = "                                 Dload  Upload   Total   Spent    Left  Speed";

// Turns the parser's wxString text into UTF-8 so it can be compared with the plain char literals
// of the cases.
std::string Utf8(const wxString& text)
{
    return std::string(text.utf8_str());
}

// One meter line with the package size from the record (-1 when there is none) and the percent and
// text the parser must give for it; name only labels the test.
struct LineCase {
    const char* name;
    const char* line;
    int64_t packageBytes;
    int percent;
    const char* text;
};

// Lets gtest print a failing case by its name instead of dumping the struct's bytes.
void PrintTo(const LineCase& c, std::ostream* os)
{
    *os << c.name;
}

class MeterLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(MeterLineTest, GivesPercentAndText)
{
    // A fresh parser for each case, so stall state from one line never reaches another.
    DownloadProgressParser parser;
    const DownloadProgress progress = parser.Parse(GetParam().line, GetParam().packageBytes);
    EXPECT_EQ(progress.percent, GetParam().percent);
    EXPECT_EQ(Utf8(progress.text), GetParam().text);
}

// Percent counts the bytes before curl's resume: package minus curl's total, plus received. For
// JustUnderOneMebibyte that is 1048575 - 1047552 = 1023 before, plus 524288 received, giving
// 525311 bytes, shown as 513.0 KB. The 1048575 total rounds up to 1024 KB. The percent is cut, not
// rounded: 3.75 of 10 MB gives 37. Time comes from the Left column and speed from Current. A
// complete line, an unknown size, a header or a malformed percent all give percent 0 and no text.
INSTANTIATE_TEST_SUITE_P(
    Meter, MeterLineTest,
    ::testing::Values(
        // 40 MB were there when curl resumed: it counts only the 60 MB still missing.
        LineCase{"ResumedDownloadCountsThePartBefore",
                 " 50 60.0M   50 30.0M    0     0  5124k      0  0:00:12  0:00:06  0:00:06  5124k", 100 * kMiB, 70,
                 "70.0 MB of 100 MB, approximately 0:00:06 left at 5.0 MB/s"},
        LineCase{"KilobyteSizes", " 37 10.0M   37 3840k    0     0   512k      0  0:00:20  0:00:07  0:00:13   512k",
                 10 * kMiB, 37, "3.8 MB of 10 MB, approximately 0:00:13 left at 512.0 kB/s"},
        // curl writes sizes below 100000 bytes as plain bytes.
        LineCase{"PlainBytes", " 50 50000   50 25000    0     0   2048      0 --:--:-- --:--:-- --:--:--  2048", 50000,
                 50, "24.4 KB of 49 KB, approximately --:--:-- left at 2.0 KB/s"},
        // Packages under 1 MiB are counted in KB, never "of 0 MB"; the size rounds up.
        LineCase{"TinyPackageInKilobytes",
                 " 50   500   50   250    0     0   2048      0 --:--:-- --:--:-- --:--:--  2048", 500, 50,
                 "0.2 KB of 1 KB, approximately --:--:-- left at 2.0 KB/s"},
        LineCase{"JustUnderOneMebibyte",
                 " 50 1023k   50  512k    0     0   512k      0  0:00:02  0:00:01  0:00:01   512k", kMiB - 1, 50,
                 "513.0 KB of 1024 KB, approximately 0:00:01 left at 512.0 kB/s"},
        LineCase{"OneMebibyteInMegabytes",
                 " 50 1024k   50  512k    0     0   512k      0  0:00:02  0:00:01  0:00:01   512k", kMiB, 50,
                 "0.5 MB of 1 MB, approximately 0:00:01 left at 512.0 kB/s"},
        LineCase{"PlainBytesAtTheStartOfALargePackage",
                 "  0  500M    0 65536    0     0  32768      0  4:26:40  0:00:02  4:26:38 32768", 500 * kMiB, 0,
                 "0.1 MB of 500 MB, approximately 4:26:38 left at 32.0 KB/s"},
        LineCase{"GigabyteSizes", " 25  200G   25 50.0G    0     0   100M      0  0:34:08  0:08:32  0:25:36   100M",
                 200 * 1024 * kMiB, 25, "51200.0 MB of 204800 MB, approximately 0:25:36 left at 100.0 MB/s"},
        LineCase{"FastSpeedInMegabytes",
                 " 10 10.0G   10 1024M    0     0  2048M      0  0:00:05  0:00:01  0:00:04  2048M", 10240 * kMiB, 10,
                 "1024.0 MB of 10240 MB, approximately 0:00:04 left at 2.0 GB/s"},
        LineCase{"NoSpeedYet", "  0  100M    0     0    0     0      0      0 --:--:-- --:--:-- --:--:--     0",
                 100 * kMiB, 0, "0.0 MB of 100 MB, approximately --:--:-- left at 0.0 B/s"},
        LineCase{"SlowSpeedInPlainBytes",
                 "  0  100M    0  1024    0     0    102      0 --:--:--  0:00:10 --:--:--   102", 100 * kMiB, 0,
                 "0.0 MB of 100 MB, approximately --:--:-- left at 102.0 B/s"},
        LineCase{"ShortLine", " 10 100M 10 10.0M", 100 * kMiB, 10, "10.0 MB of 100 MB, approximately  left at 0.0 B/s"},
        LineCase{"CompleteDownloadShowsNothing",
                 "100 1024k  100 1024k    0     0  1024k      0  0:00:01  0:00:01 --:--:-- 1024k", kMiB, 0, ""},
        LineCase{"UnknownPackageSizeShowsNothing",
                 " 50 60.0M   50 30.0M    0     0  5124k      0  0:00:12  0:00:06  0:00:06  5124k", -1, 0, ""},
        LineCase{"FirstHeaderLine", kHeader1, 100 * kMiB, 0, ""},
        LineCase{"SecondHeaderLine", kHeader2, 100 * kMiB, 0, ""},
        LineCase{"NegativePercent", " -5 100M 10 10.0M 0 0 1k 0 x y z 1k", 100 * kMiB, 0, ""},
        LineCase{"PercentWithLetters", " 5x 100M 10 10.0M 0 0 1k 0 x y z 1k", 100 * kMiB, 0, ""},
        LineCase{"EmptyLine", "", 100 * kMiB, 0, ""}),
    [](const auto& info) { return zarnu::test::CaseName(info.index, {info.param.name}); });

}  // namespace

// A line whose Current speed is 0 raises the stall count on every parse; at the tenth the parser
// reports a stall, and Reset brings the count back to 0.
TEST(DownloadProgressParser, NeverMovingTransferStallsAfterTenReads)
{
    DownloadProgressParser parser;
    const char zero[] = "  0  100M    0     0    0     0      0      0 --:--:-- 0:00:05 --:--:--     0";
    for (int i = 1; i <= 9; ++i) {
        parser.Parse(zero, 100 * kMiB);
        EXPECT_EQ(parser.GetStallCount(), i);
        EXPECT_FALSE(parser.IsStalled());
    }
    parser.Parse(zero, 100 * kMiB);
    EXPECT_EQ(parser.GetStallCount(), 10);
    EXPECT_TRUE(parser.IsStalled());
    parser.Reset();
    EXPECT_EQ(parser.GetStallCount(), 0);
}

TEST(DownloadProgressParser, TransferThatMovedStallsAfterElevenReads)
{
    DownloadProgressParser parser;
    // A moving line keeps the count at 0 and stores its Current speed; GetLastSpeed gives 1024 for
    // this 1024k line.
    parser.Parse(" 10  100M   10 10.0M    0     0  1024k      0 0:01:40 0:00:10 0:01:30  1024k", 100 * kMiB);
    EXPECT_EQ(parser.GetStallCount(), 0);
    EXPECT_EQ(parser.GetLastSpeed(), 1024);
    const char zero[] = " 10  100M   10 10.0M    0     0   900k      0 0:01:50 0:00:11 0:01:39     0";
    for (int i = 0; i < 10; ++i)
        parser.Parse(zero, 100 * kMiB);
    // After a moving line, the first zero-speed line only clears the stored speed, so ten zero
    // lines count 9 and the eleventh reaches the stall.
    EXPECT_EQ(parser.GetStallCount(), 9) << "the first zero only clears the last speed";
    parser.Parse(zero, 100 * kMiB);
    EXPECT_TRUE(parser.IsStalled());
    // Movement starts the count again.
    parser.Parse(" 11  100M   11 11.0M    0     0   900k      0 0:01:50 0:00:12 0:01:38    12", 100 * kMiB);
    EXPECT_EQ(parser.GetStallCount(), 0);
}

TEST(DownloadProgressParser, HeaderLinesLeaveTheStallCountAlone)
{
    DownloadProgressParser parser;
    // One zero-speed line gives a count of 1; the two header lines after it must not add to it or
    // clear it.
    parser.Parse("  0  100M    0     0    0     0      0      0 --:--:-- --:--:-- --:--:--     0", 100 * kMiB);
    parser.Parse(kHeader1, 100 * kMiB);
    parser.Parse(kHeader2, 100 * kMiB);
    EXPECT_EQ(parser.GetStallCount(), 1);
}

// Stall detection must not depend on the package's size: small packages (sizes in plain
// bytes), packages without a size in their record, and lines that already count the
// whole package all count towards a stall.
TEST(DownloadProgressParser, StallsAreCountedForPackagesOfEverySize)
{
    // Each case gets its own parser and kDownloadStallLimit zero-speed lines. Some lines would
    // show no text, because the size is unknown or the record is smaller than curl's total, yet
    // they must still stall.
    struct Case {
        const char* name;
        const char* line;
        int64_t packageBytes;
    } cases[] = {
        {"small package in plain bytes",
         "  0 50000    0 12000    0     0      0      0 --:--:-- 0:00:09 --:--:--     0", 50000},
        {"package of less than one MB", "  0 600k    0 100k    0     0      0      0 --:--:-- 0:00:09 --:--:--     0",
         600 * 1024},
        {"size unknown", " 50 60.0M   50 30.0M    0     0      0      0 --:--:-- 0:00:09 --:--:--     0", -1},
        {"record smaller than the file",
         " 90 2048M   90 1843M    0     0      0      0 --:--:-- 0:00:09 --:--:--     0", kMiB},
        {"huge package in gigabytes", "  5 1000G    5 50.0G    0     0      0      0 --:--:-- 0:00:09 --:--:--     0",
         1000 * 1024 * kMiB},
    };
    for (const Case& c : cases) {
        DownloadProgressParser parser;
        for (int i = 0; i < kDownloadStallLimit; ++i)
            parser.Parse(c.line, c.packageBytes);
        EXPECT_TRUE(parser.IsStalled()) << c.name;
    }
}

// Sizes are turned into megabytes with 1024 steps. A plain number is bytes, so 99999 gives
// 99999/1048576. A suffix k or K means KiB, M means MiB, G means GiB (1.5G is 1536) and T means
// TiB (2T is 2097152). A suffix alone, an empty field or a time field fails.
TEST(DownloadProgressParser, SizesAreReadWithTheirSuffix)
{
    struct Case {
        const char* field;
        bool ok;
        double megabytes;
    } cases[] = {
        {"0", true, 0},
        {"99999", true, 99999.0 / kMiB},
        {"512k", true, 0.5},
        {"1024K", true, 1},
        {"97.6M", true, 97.6},
        {"1.5G", true, 1536},
        {"2T", true, 2 * 1024 * 1024},
        {"--:--", false, 0},
        {"", false, 0},
        {"k", false, 0},
    };
    for (const Case& c : cases) {
        // Starts at -1 so the check below shows that a failed read writes 0 instead of leaving the
        // old value.
        double mb = -1;
        EXPECT_EQ(ReadProgressMeterSizeMB(c.field, mb), c.ok) << c.field;
        EXPECT_DOUBLE_EQ(mb, c.megabytes) << c.field;
    }
}

// curl writes "." whatever the locale; a comma locale must not cut 12.3 to 12.
TEST(DownloadProgressParser, DecimalPointIsReadUnderACommaLocale)
{
    // Copied into a string because the pointer setlocale returns can be overwritten by the next
    // setlocale call.
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    // The test is skipped before the locale changes if the system lacks the German locale, so
    // nothing needs restoring.
    if (!std::setlocale(LC_NUMERIC, "de_DE.utf8"))
        GTEST_SKIP() << "locale de_DE.utf8 is not generated";
    double mb = 0;
    EXPECT_TRUE(ReadProgressMeterSizeMB("12.5M", mb));
    DownloadProgressParser parser;
    const DownloadProgress progress =
        parser.Parse(" 12 100M   12 12.5M    0     0  1.5M      0 0:01:00 0:00:08 0:00:52  1.5M", 100 * kMiB);
    // The old locale is restored before the checks, so a failed expectation cannot leave later
    // tests under a comma locale.
    std::setlocale(LC_NUMERIC, previous.c_str());
    EXPECT_DOUBLE_EQ(mb, 12.5);
    EXPECT_EQ(progress.percent, 12);
    // The parse reads curl's "." even under the comma locale, but the text formats 12.5 MB in the
    // active locale, so it starts with "12,5"; the percent of 12.5 of 100 MB is cut to 12.
    EXPECT_EQ(Utf8(progress.text).substr(0, 4), "12,5") << "shown in the user's locale";
}

TEST(DownloadProgressParser, LinesSplitIntoAtMostTwelveShortFields)
{
    // Spaces, tabs, \r and \n all separate fields, and runs of them count as one. Fields after the
    // twelfth are dropped, and the 40-character field is cut to 31 characters.
    const std::vector<std::string> fields =
        SplitProgressMeterLine("  1 2  3\t4 5 6 7 8 9 10 " + std::string(40, 'x') + " 12 13 14\r\n");
    ASSERT_EQ(fields.size(), 12u);
    EXPECT_EQ(fields[0], "1");
    EXPECT_EQ(fields[3], "4");
    EXPECT_EQ(fields[10], std::string(31, 'x'));
    EXPECT_EQ(fields[11], "12");
    // Only the first 511 bytes count.
    EXPECT_EQ(SplitProgressMeterLine(std::string(510, ' ') + "1234").size(), 1u);
    EXPECT_EQ(SplitProgressMeterLine(std::string(510, ' ') + "1234")[0], "1");
    EXPECT_TRUE(SplitProgressMeterLine("   ").empty());
}

TEST(DownloadProgressParser, DoneTextOfAPausedDownload)
{
    // From 1 MiB up, whole MB are shown with the remainder dropped: 3 MiB + 5 gives 3. Below 1 MiB
    // the total is shown in KB and rounded up, so 10 bytes is 1 KB. A negative done count shows as
    // 0.
    EXPECT_EQ(FormatDownloadedSizeText(3 * kMiB + 5, 10 * kMiB), "3 MB of 10 MB done.");
    EXPECT_EQ(FormatDownloadedSizeText(0, kMiB), "0 MB of 1 MB done.");
    EXPECT_EQ(FormatDownloadedSizeText(25000, 50000), "24 KB of 49 KB done.");
    EXPECT_EQ(FormatDownloadedSizeText(0, 10), "0 KB of 1 KB done.");
    EXPECT_EQ(FormatDownloadedSizeText(-1, 0), "0 KB of 0 KB done.");
    // No size in the record (missing, negative, too long or not digits): no total is named.
    for (const wxString& size : {wxString(), wxString("-5"), wxString("12345678901234567890"), wxString("12MB"),
                                 wxString(" 12"), wxString("0x10")}) {
        // Names the size text in any failure inside the loop, since all cases share one
        // expectation.
        SCOPED_TRACE(size);
        // Each of these texts turns into -1, and a total of -1 drops the "of" part, leaving "2 MB
        // done.".
        EXPECT_EQ(FormatDownloadedSizeText(2 * kMiB, PackageSizeBytesFromText(size)), "2 MB done.");
    }
    EXPECT_EQ(FormatDownloadedSizeText(-1, -1), "0 MB done.");
    // A size beyond what the row can count shows the largest count, never a negative one.
    EXPECT_EQ(FormatDownloadedSizeText(0, PackageSizeBytesFromText("999999999999999999")),
              wxString::Format("0 MB of %d MB done.", std::numeric_limits<int>::max()));
}

TEST(DownloadProgressParser, PackageSizeTexts)
{
    // Only plain decimal digits are read. 3000000000 is beyond 32 bits but still fits the 64-bit
    // result. Empty text, a sign, a unit, or 20 digits that overflow give -1.
    EXPECT_EQ(PackageSizeBytesFromText(wxS("104857600")), 104857600);
    EXPECT_EQ(PackageSizeBytesFromText(wxS("3000000000")), 3000000000LL);
    EXPECT_EQ(PackageSizeBytesFromText(wxS("0")), 0);
    EXPECT_EQ(PackageSizeBytesFromText(wxS("")), -1);
    EXPECT_EQ(PackageSizeBytesFromText(wxS("-5")), -1);
    EXPECT_EQ(PackageSizeBytesFromText(wxS("12 MB")), -1);
    EXPECT_EQ(PackageSizeBytesFromText(wxS("99999999999999999999")), -1);
}

TEST(DownloadProgressParser, LastMeterLineOfARead)
{
    // The text after the last \r is returned. A trailing \r is skipped, so "a\rb\r" gives "b". A
    // lone \r gives empty text, and \n inside a segment does not split it.
    EXPECT_EQ(LastProgressMeterLine("a\rb\rc"), "c");
    EXPECT_EQ(LastProgressMeterLine("a\rb\r"), "b");
    EXPECT_EQ(LastProgressMeterLine("abc"), "abc");
    EXPECT_EQ(LastProgressMeterLine("\r"), "");
    EXPECT_EQ(LastProgressMeterLine(""), "");
    EXPECT_EQ(LastProgressMeterLine(std::string(kHeader1) + "\n" + kHeader2 + "\n\r  0  6144k"), "  0  6144k");
}

// The meter of a real curl that resumes a partial file over the loopback service.
TEST(DownloadProgressParser, RealCurlResumeIsCountedAgainstTheWholePackage)
{
    const int64_t size = 4 * kMiB;
    // The bytes follow i * 7 + 3, so a resume at the wrong offset makes the file differ from the
    // body at the comparison below.
    std::string body(static_cast<size_t>(size), '\0');
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>(i * 7 + 3);
    const wxString content = Root() + "/content";
    ASSERT_TRUE(WriteTextFile(content + "/pkg.bin", body));
    ReleaseService service(content);
    ASSERT_TRUE(service.IsRunning());
    Json::Value rule;
    // Throttled to 1 MiB per second so the 3 MiB left take a few seconds and curl writes several
    // update lines.
    rule["throttle_bps"] = 1024 * 1024;
    ASSERT_TRUE(service.SetRule("/pkg.bin", rule));

    // One MB was downloaded before.
    const wxString file = Root() + "/Downloads/PKG/1.0/pkg.bin";
    // The first MiB is already on disk; with -C - curl resumes there and its meter counts only the
    // 3 MiB it still fetches.
    ASSERT_TRUE(WriteTextFile(file, body.substr(0, kMiB)));
    platform::ChildProcess curl;
    ASSERT_TRUE(platform::StartProcess("curl -C - --output " + platform::QuoteArgument(file) + " " +
                                           platform::QuoteArgument(service.Url("/pkg.bin")),
                                       curl));
    const std::string meter = platform::ReadAllOutput(curl.output);
    platform::CloseOutput(curl.output);
    int exitCode = -1;
    ASSERT_EQ(platform::WaitForProcess(curl.pid, 30000, &exitCode), platform::WaitResult::Exited);
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(ReadTextFile(file), body);

    // Every update line of the meter, in order (a pipe read may end inside a line; the
    // whole output has only whole lines).
    DownloadProgressParser parser;
    std::vector<int> percents;
    size_t start = 0;
    while (start < meter.size()) {
        // Both \r and \n end a line; a \r\n pair yields an empty segment, which parses to no text.
        size_t end = meter.find_first_of("\r\n", start);
        if (end == std::string::npos)
            end = meter.size();
        // The parser gets the whole 4 MiB package, so the MiB from before must be added to curl's
        // counts.
        const DownloadProgress progress = parser.Parse(meter.substr(start, end - start), size);
        // Headers, empty segments and the final complete line give no text and are not recorded.
        if (!progress.text.empty()) {
            percents.push_back(progress.percent);
            EXPECT_NE(Utf8(progress.text).find(" MB of 4 MB, approximately "), std::string::npos)
                << Utf8(progress.text);
        }
        start = end + 1;
    }
    ASSERT_FALSE(percents.empty()) << "the throttled transfer showed progress:\n" << meter;
    for (size_t i = 0; i < percents.size(); ++i) {
        // 1 MiB of 4 was there before, so no update can show less than 25 percent. A complete line
        // shows nothing, so none reaches 100, and the percents never fall.
        EXPECT_GE(percents[i], 25) << "the part from before counts";
        EXPECT_LT(percents[i], 100);
        if (i > 0) {
            EXPECT_GE(percents[i], percents[i - 1]);
        }
    }
    // The throttled transfer keeps moving, so the stall count never reaches the limit.
    EXPECT_FALSE(parser.IsStalled());
}
