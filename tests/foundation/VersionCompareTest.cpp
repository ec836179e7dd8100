/*
 * Pins down, by worked results, how version texts compare. Texts are split into parts at the
 * separator characters, and parts are compared pairwise by their leading number, then by text.
 * Missing parts count as 0. Empty and separator-only parts are cut the way strtok cuts them. Three
 * readings must agree on every pair: the general CompareVersions over a separator set, the
 * single-separator and plain-digit shortcuts in version_detail, and a VersionComparer that reads
 * one side once. The tests also check the number helpers beside it: whole-text part reading, float
 * comparison, and locale-independent parsing, with a thread watching the process locale.
 */
#include <atomic>
#include <clocale>
#include <string>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "CaseNames.h"
#include "VersionCompare.h"

namespace {

struct VersionCase {
    const char* a;
    const char* b;
    int expected;
};

class CompareVersionsTest : public ::testing::TestWithParam<VersionCase> {};

// Each case is also run with its sides swapped, where the result must be negated, so any asymmetry
// in the rule fails here.
TEST_P(CompareVersionsTest, ComparesBothWays)
{
    const VersionCase& c = GetParam();
    EXPECT_EQ(CompareVersions(c.a, c.b, "."), c.expected) << c.a << " vs " << c.b;
    EXPECT_EQ(CompareVersions(c.b, c.a, "."), -c.expected) << c.b << " vs " << c.a;
}

INSTANTIATE_TEST_SUITE_P(WorkedResults, CompareVersionsTest,
                         ::testing::Values(VersionCase{"7.2.0.13", "7.2.0.13", 0}, VersionCase{"7.2.0.13", "7.10", -1},
                                           VersionCase{"7.2", "7.2.0.0", 0}, VersionCase{"7.2", "7.2.0.1", -1},
                                           VersionCase{"1.2.x", "1.2", 1}, VersionCase{"1.2.0a", "1.2", 0},
                                           VersionCase{"1.2a", "1.2b", -1}, VersionCase{"1.beta", "1.0", -1},
                                           VersionCase{"1.beta", "1.alpha", 1}, VersionCase{"", "1.0", -1},
                                           VersionCase{"4.2.0.0", "", 1}),
                         [](const auto& info) {
                             // CaseName builds each test's name from its index and the two texts.
                             return zarnu::test::CaseName(info.index, {info.param.a, info.param.b});
                         });

// "1.2147483647" beats "1.2147483648" because the larger part overflows and so has no number,
// which sorts below any number. "1.B" loses to "1.a" because uppercase letters come before
// lowercase in ordinal order.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, CompareVersionsTest,
    ::testing::Values(VersionCase{"", "", 0}, VersionCase{"", "0", -1},
                      VersionCase{"1.2.", "1.2", 0},  // a trailing separator adds no part
                      VersionCase{"1.01", "1.1", 0},  // equal values, different text
                      VersionCase{"1.01.1", "1.1.0", 1}, VersionCase{"7.2", "7.2.0.00", 0},
                      VersionCase{"7.2", "7.2.0.x", -1},               // a part without a number counts
                      VersionCase{"2.10", "2.9", 1},                   // by value, not as text
                      VersionCase{"2a.0", "10.0", -1},                 // leading numbers decide
                      VersionCase{"1.2147483647", "1.2147483648", 1},  // overflow: no number at all
                      VersionCase{"1.99999999999", "1.5", -1}, VersionCase{"1.-1", "1.0", -1},
                      VersionCase{"4.0", "3.99.99", 1},
                      VersionCase{"1.B", "1.a", -1},  // ordinal text order, case-sensitive
                      // Parts as the library's tokenizer cuts them: an empty part between two separators
                      // and before the first, none after the last, one empty part for separators alone.
                      VersionCase{"1..2", "1.0.2", -1}, VersionCase{"1..2", "1.2", -1}, VersionCase{".5", "0.5", -1},
                      VersionCase{".1", ".1.0", 0}, VersionCase{"1..", "1", 0}, VersionCase{".", "0", -1},
                      VersionCase{"..", "0.0", -1}),
    [](const auto& info) {
        return zarnu::test::CaseName(info.index, {info.param.a, info.param.b});
    });

TEST(CompareVersionsSeparators, EveryCharacterOfTheSetSeparates)
{
    // With ".-" both characters separate, so "1-2.3" reads as 1,2,3 and loses to 1,2,4 at the last
    // part.
    EXPECT_EQ(CompareVersions("1-2.3", "1.2-4", ".-"), -1);
    EXPECT_EQ(CompareVersions("1-2", "1.2", ".-"), 0);
    // With "." alone, "2-3" is one part with the leading number 2.
    EXPECT_EQ(CompareVersions("1.2-3", "1.2-4", "."), -1);
    // "." then "," gives parts 1, empty, 2; the empty part sorts below 2.
    EXPECT_EQ(CompareVersions("1.,2", "1.2", ".,"), -1);  // an empty part between "." and ","
    // Blanks alone separate as strtok does: a run of them is one separator.
    EXPECT_EQ(CompareVersions("1  2", "1 2", " "), 0);
    // Wide string views go through the same rule as narrow text.
    EXPECT_EQ(CompareVersions(std::wstring_view(L"1.2.0"), std::wstring_view(L"1.2"), "."), 0);
}

// One separator is read by a shorter way than a set of them: both agree on every pair,
// the awkward ones (empty parts, separators alone, signs, overflow, text) included, and
// any other separator character reads the same.
TEST(CompareVersionsSeparators, OneSeparatorComparesAsTheSameSeparatorInASet)
{
    // Forty-six texts are compared in every ordered pair, 2116 pairs, each checked two ways.
    const std::string texts[] = {"",
                                 ".",
                                 "..",
                                 "1",
                                 "1.",
                                 ".1",
                                 "1..2",
                                 "1.0.2",
                                 "1.2",
                                 "1.2.0.0",
                                 "1.2.0.1",
                                 "7.2.0.00",
                                 "7.2.x",
                                 "2a.0",
                                 "10.0",
                                 "6.1",
                                 "10.0:17763",
                                 "1.-1",
                                 "1.+0",
                                 " 1. 2",
                                 "1.2147483648",
                                 "1.2147483647",
                                 "b.a",
                                 "1.B",
                                 "0",
                                 "0.0",
                                 "...1",
                                 "1...",
                                 "x.0.0",
                                 "007.2",
                                 "7.2.0.13",
                                 "7.2.0.13.0",
                                 "7.2.0.13.1",
                                 "01.0",
                                 "1.0.0.0.0",
                                 "999999999.1",
                                 "1000000000.1",
                                 "0000000001.0",
                                 "2147483647",
                                 "4294967297.0",
                                 "1.2 ",
                                 " 1.2",
                                 "+1.2",
                                 "1-2",
                                 "1.2a",
                                 "6.0"};
    // Swapping "." for "," checks that the single-separator path does not treat "." specially.
    const auto withComma = [](std::string text) {
        for (char& c : text)
            if (c == '.')
                c = ',';
        return wxString(text);
    };
    for (const std::string& a : texts) {
        for (const std::string& b : texts) {
            // A set of two equal characters forces the general set path, and its result is the
            // reference for both single-separator readings.
            const int expected = CompareVersions(wxString(a), wxString(b), "..");
            EXPECT_EQ(CompareVersions(wxString(a), wxString(b), "."), expected) << '"' << a << "\" vs \"" << b << '"';
            EXPECT_EQ(CompareVersions(withComma(a), withComma(b), ","), expected) << '"' << a << "\" vs \"" << b << '"';
        }
    }
}

// Plain versions (digits and single separators) are compared by a short way of their own;
// it answers only where the general rule would give the same, and leaves the rest to it.
TEST(CompareVersionsPlain, ShortWayAgreesWithTheGeneralRule)
{
    struct Row {
        const wchar_t* a;
        const wchar_t* b;
        bool plain;  // the short way answers
        int expected;
    };
    // Nine-digit parts still take the short way, while ten digits fall back to the general rule. A
    // row marked not plain must still get the same result from the general rule.
    const Row rows[] = {
        {L"7.2.0.13", L"6.0", true, 1},
        {L"7.2.0.13", L"7.10", true, -1},
        {L"7.2.0.13", L"7.2.0.13.0", true, 0},  // extra parts of 0
        {L"7.2.0.13", L"7.2.0.13.0.1", true, -1},
        {L"007.2", L"7.2", true, 0},                    // leading zeros
        {L"999999999.1", L"999999999.2", true, -1},     // nine digits
        {L"2", L"10.x", true, -1},                      // decided before the text part
        {L"1000000000.1", L"1000000000.2", false, -1},  // ten digits: the general rule
        {L"1.2.", L"1.2", false, 0},                    // a trailing separator
        {L".5", L"0.5", false, -1},                     // an empty first part
        {L"1..2", L"1.0.2", false, -1},
        {L"1.2a", L"1.2", false, 1},  // not digits
        {L"1.2", L"1.2.x", false, -1},
        {L" 1.2", L"1.2", false, 0},
        {L"+1.2", L"1.3", false, -1},
        {L"1,2", L"1.2", false, 1},  // another separator is text
        {L"", L"0", false, -1},      // empty: not for the short way
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(wxString(row.a) + " vs " + wxString(row.b));
        for (const bool swapped : {false, true}) {
            const std::wstring_view a = swapped ? row.b : row.a;
            const std::wstring_view b = swapped ? row.a : row.b;
            const int expected = swapped ? -row.expected : row.expected;
            // 7 is never a comparison result, so it shows whether ComparePlainVersions wrote to
            // result when it declined.
            int result = 7;
            EXPECT_EQ(version_detail::ComparePlainVersions(a, b, L'.', result), row.plain);
            if (row.plain)
                EXPECT_EQ(result, expected);
            else
                EXPECT_EQ(result, 7);  // left alone
            // Both lower paths and the public function are checked on every row, in both
            // directions.
            EXPECT_EQ(version_detail::CompareSeparatedVersions(a, b, L'.'), expected);
            EXPECT_EQ(CompareVersions(a, b, "."), expected);
        }
    }
}

// A text read once and compared with many others gives what CompareVersions gives, for
// plain and other texts on either side (the worked and awkward texts above included).
TEST(VersionComparer, AgreesWithCompareVersions)
{
    const std::string texts[] = {"",
                                 ".",
                                 "1",
                                 "1.",
                                 ".1",
                                 "1..2",
                                 "1.2",
                                 "1.2.0.0",
                                 "7.2.0.13",
                                 "7.2.0.13.0",
                                 "7.2.0.14",
                                 "7.10",
                                 "7.2.x",
                                 "6.0",
                                 "10.0",
                                 "6.1",
                                 "10.0.0.0.0.0.0.0.1",
                                 "1.2.3.4.5.6.7.8",
                                 "1.2.3.4.5.6.7.8.9",
                                 "007.2",
                                 "999999999.1",
                                 "1000000000.1",
                                 "1.-1",
                                 " 1.2",
                                 "1.2a",
                                 "x",
                                 "0",
                                 "0.0",
                                 "2147483648"};
    for (const std::string& a : texts) {
        // The comparer is built once per left text and reused for all 29 right texts, so any state
        // kept between calls would show up as a mismatch.
        const VersionComparer comparer{wxString(a)};
        for (const std::string& b : texts)
            EXPECT_EQ(comparer.Compare(wxString(b)), CompareVersions(wxString(a), wxString(b), "."))
                << '"' << a << "\" vs \"" << b << '"';
    }
    // Another separator: "." is then text.
    const VersionComparer comma{wxS("6,1"), L','};
    EXPECT_EQ(comma.Compare(std::wstring_view(L"6,1")), 0);
    EXPECT_EQ(comma.Compare(std::wstring_view(L"6,2")), -1);
    EXPECT_EQ(comma.Compare(std::wstring_view(L"6.1")), CompareVersions("6,1", "6.1", ","));
}

struct PartCase {
    const char* text;
    bool numeric;
    long prefix;
};

TEST(ReadPartNumber, NumericAndPrefix)
{
    // Numeric means the whole part is a number, with leading blanks and a sign allowed but
    // trailing characters not. Prefix is the leading number, or -1 when there is none or it does
    // not fit in 32 bits, as "2147483648" shows.
    const PartCase cases[] = {
        {"12", true, 12},
        {" 12", true, 12},
        {"+3", true, 3},
        {"-4", true, -4},
        {"007", true, 7},
        {"12a", false, 12},
        {"12 ", false, 12},
        {"a12", false, -1},
        {"", false, -1},
        {"-", false, -1},
        {"2147483647", true, 2147483647L},
        {"-2147483648", true, -2147483648L},
        {"2147483648", false, -1},
        {"99999999999999999999x", false, -1},
    };
    for (const PartCase& c : cases) {
        const auto n = version_detail::ReadPartNumber(c.text);
        EXPECT_EQ(n.numeric, c.numeric) << '"' << c.text << '"';
        EXPECT_EQ(n.prefix, c.prefix) << '"' << c.text << '"';
        if (c.numeric) {
            // Only for a whole-number part is value checked; it then equals the prefix.
            EXPECT_EQ(n.value, c.prefix) << '"' << c.text << '"';
        }
    }
}

TEST(CompareNumericStrings, Examples)
{
    // "12a" beats "12" but "x" loses to "1", so a leading number is compared first and the
    // remaining text decides ties.
    const VersionCase cases[] = {
        {"10", "9", 1}, {"5", "05", 0}, {"a", "b", -1}, {"12a", "12", 1}, {"", "", 0}, {"", "1", -1}, {"x", "1", -1},
    };
    for (const VersionCase& c : cases) {
        EXPECT_EQ(CompareNumericStrings(c.a, c.b), c.expected) << c.a << " vs " << c.b;
        EXPECT_EQ(CompareNumericStrings(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
    }
}

TEST(CompareVersionsAsNumbers, Examples)
{
    const VersionCase cases[] = {
        {"10.5", "9.9", 1},
        {"9.9", "10.5", -1},
        {"2024.1", "2024.1", 0},
        {"7.2.0.13", "7.10", 1},  // leading numbers 7.2 and 7.1
        {"abc", "1", 1},
        {"1", "abc", 0},  // never -1 without a number
        {"", "", 0},
        {"6", "7", -1},
        {" 8.5x", "8.25", 1},
        {"1e400", "1", 1},  // out of range counts as no number: text order
    };
    for (const VersionCase& c : cases)
        EXPECT_EQ(CompareVersionsAsNumbers(c.a, c.b), c.expected) << c.a << " vs " << c.b;
}

TEST(StringToDoubleAnyLocale, WholeTextOnly)
{
    struct Case {
        const char* text;
        bool ok;
        double value;
    };
    // Only the whole text counts: a leading blank is allowed, but a trailing blank, a suffix, a
    // comma decimal or an out-of-range exponent fails.
    const Case cases[] = {
        {"1.5", true, 1.5},    {"12", true, 12},   {" 3.25", true, 3.25}, {"-2.5", true, -2.5},
        {"1024.", true, 1024}, {"1.5k", false, 0}, {"1.5 ", false, 0},    {"1,5", false, 0},
        {"", false, 0},        {"abc", false, 0},  {"1e999", false, 0},
    };
    for (const Case& c : cases) {
        // -7 shows that a failed parse leaves the output untouched.
        double number = -7;
        EXPECT_EQ(StringToDoubleAnyLocale(c.text, number), c.ok) << '"' << c.text << '"';
        EXPECT_DOUBLE_EQ(number, c.ok ? c.value : -7) << '"' << c.text << '"';
    }
}

// Number parsing must neither depend on nor touch the process locale: other threads
// format and parse numbers meanwhile.
TEST(NumberParsing, LeavesTheProcessLocaleAlone)
{
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8"))
        GTEST_SKIP() << "locale de_DE.UTF-8 is not installed (scripts/setup.sh generates it)";
    // The German locale uses ',' as its decimal point, so any parse that relied on the process
    // locale would misread "1.5".
    ASSERT_EQ(std::string(std::localeconv()->decimal_point), ",");

    std::atomic<bool> done{false};
    std::atomic<int> wrongSeparatorSeen{0};
    // The watcher spins until done, counting every moment the process decimal point is not ','; a
    // parser that switched the locale even briefly would be caught here.
    std::thread watcher([&] {
        while (!done.load()) {
            if (std::localeconv()->decimal_point[0] != ',')
                ++wrongSeparatorSeen;
        }
    });
    int wrongResults = 0;
    // 20000 rounds give the watcher many chances to catch a brief switch.
    for (int i = 0; i < 20000; ++i) {
        double number = 0;
        if (!StringToDoubleAnyLocale("1.5", number) || number != 1.5)
            ++wrongResults;
        if (CompareVersionsAsNumbers("10.5", "10.25") != 1)
            ++wrongResults;
    }
    done = true;
    watcher.join();

    EXPECT_EQ(wrongResults, 0);

    EXPECT_EQ(wrongSeparatorSeen.load(), 0);
    // After the run, the locale must still be German and still reject "1,5", so the parsers
    // neither changed nor used it.
    EXPECT_EQ(std::string(std::setlocale(LC_NUMERIC, nullptr)), "de_DE.UTF-8");
    EXPECT_EQ(std::string(std::localeconv()->decimal_point), ",");
    double number = 0;
    EXPECT_FALSE(StringToDoubleAnyLocale("1,5", number));
    // The locale is put back to "C" so later tests in this process see the default.
    std::setlocale(LC_ALL, "C");
}

TEST(IsProcessorTypeSupported, OnlyExactX86IsRejected)
{
    // The expected results hold only for a 64-bit build, so any other build fails to compile this
    // test.
    static_assert(sizeof(void*) == 8, "these cases are for the 64-bit program");
    EXPECT_TRUE(IsProcessorTypeSupported(""));
    // Only the exact lowercase "x86" is rejected; uppercase, a trailing blank or an empty text is
    // accepted.
    EXPECT_FALSE(IsProcessorTypeSupported("x86"));
    EXPECT_TRUE(IsProcessorTypeSupported("X86"));
    EXPECT_TRUE(IsProcessorTypeSupported("x64"));
    EXPECT_TRUE(IsProcessorTypeSupported("x86 "));
    EXPECT_TRUE(IsProcessorTypeSupported("arm64"));
}

}  // namespace
