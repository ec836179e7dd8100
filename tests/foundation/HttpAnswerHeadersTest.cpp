// What the download thread reads from the answer headers curl dumps: the last answer's
// status, a validator fit for If-Range, Retry-After; how long it waits before a retry;
// and which of curl's exit codes are certificate problems.
#include <gtest/gtest.h>

#include "CurlCommands.h"
#include "HttpAnswerHeaders.h"
#include "Logger.h"
#include "TestPaths.h"
#include "WEJPackageDownloader.h"

namespace {

// Each dump holds every answer curl saw for one request, so only the last status line and the
// headers after it count. Header names match in any case, and lines may end in CR LF or in LF
// alone.
TEST(HttpAnswerHeaders, TheLastAnswerCountsAndNamesIgnoreCase)
{
    // status 0 means no answer arrived. validator is what RangeValidator must return for If-Range,
    // empty when no value is fit. retryAfter is the trimmed raw value, as the proxy case shows
    // with "  7 " read as "7".
    const struct {
        const char* name;
        std::string dump;
        int status;
        const char* validator;
        const char* retryAfter;
    } cases[] = {
        {"nothing arrived", "", 0, "", ""},
        {"partial answer with a strong ETag",
         "HTTP/1.1 206 Partial Content\r\nETag: \"6751d1-c0000\"\r\nLast-Modified: Tue, 15 Dec 2026 13:00:00 "
         "GMT\r\n\r\n",
         206, "\"6751d1-c0000\"", ""},
        {"weak ETag: Last-Modified instead",
         "HTTP/1.1 200 OK\nEtag: W/\"x\"\nlast-modified: Tue, 15 Dec 2026 13:00:00 GMT\n\n", 200,
         "Tue, 15 Dec 2026 13:00:00 GMT", ""},
        {"proxy answer first, then the server's",
         "HTTP/1.1 200 Connection established\r\n\r\nHTTP/2 503 \r\nretry-after:  7 \r\n\r\n", 503, "", "7"},
        {"no validator at all", "HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\n\r\n", 404, "", ""},
        // If-Range would read these as entity tags (the first as a weak one).
        {"Last-Modified that is no date", "HTTP/1.1 206 Partial Content\r\nLast-Modified: W/\"x\r\n\r\n", 206, "", ""},
        {"Last-Modified in words", "HTTP/1.1 200 OK\r\nETag: W/\"y\"\r\nLast-Modified: yesterday\r\n\r\n", 200, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A strong ETag wins. A weak one (W/ prefix) gives way to Last-Modified. A Last-Modified
        // that is no date gives no validator, rather than a value If-Range would take for an
        // entity tag.
        const HttpAnswerHeaders answer = ParseHttpAnswerHeaders(c.dump);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.RangeValidator(), c.validator);
        EXPECT_EQ(answer.retryAfter, c.retryAfter);
    }
}

// RetryAfterMs gives -1 for an empty, non-numeric or negative value and 1000 ms per whole second
// otherwise. For a date it gives the time from now: 30 s ahead gives 30000, an hour back gives 0.
// No result exceeds one year.
TEST(HttpAnswerHeaders, RetryAfterInSecondsOrAsADate)
{
    // A fixed now keeps every date case at a known distance.
    wxDateTime now;
    ASSERT_TRUE(now.ParseRfc822Date(wxString("Tue, 15 Dec 2026 13:00:00 GMT")));
    const struct {
        const char* value;
        long long ms;
    } cases[] = {
        {"", -1},
        {"0", 0},
        {"120", 120000},
        {"Tue, 15 Dec 2026 13:00:30 GMT", 30000},
        {"Tue, 15 Dec 2026 12:00:00 GMT", 0},  // in the past: at once
        {"soon", -1},
        {"-5", -1},
        {"99999999999999999999", 86400LL * 365 * 1000},  // bounded
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        HttpAnswerHeaders answer;
        answer.retryAfter = c.value;
        EXPECT_EQ(answer.RetryAfterMs(now), c.ms);
    }
}

// The test's assertion handler fails on every assertion of the GUI library: the library's own
// reader asserted (and overflowed) on each impossible date below.
TEST(HttpAnswerHeaders, RetryAfterDatesAreReadStrictlyAndAnImpossibleOneIsIgnoredWithALogLine)
{
    wxDateTime now;
    ASSERT_TRUE(now.ParseRfc822Date(wxString("Tue, 15 Dec 2026 13:00:00 GMT")));
    // One year in milliseconds is the ceiling of every wait, which is why a date in 9999 gives
    // exactly this.
    const long long year = 86400LL * 365 * 1000;
    // "Tue Jan  5 13:00:00 2027" lies 16 + 5 = 21 days after now. Second 60 of 23:59 on 31 Dec
    // reads as the next midnight, 16 days and 11 hours ahead. Day 0 or 42, 29 Feb 2100, 31 Apr,
    // hour 24, minute 60, second 61, a lower-case month or zone, another zone, a two-digit or
    // five-digit year in the comma form, a one-digit day, a missing space or trailing bytes all
    // give -1.
    const struct {
        const char* value;
        long long ms;
    } cases[] = {
        // The three forms of an HTTP date.
        {"Tue, 15 Dec 2026 13:01:00 GMT", 60000},
        {"Tuesday, 15-Dec-26 13:01:00 GMT", 60000},
        {"Tue Dec 15 13:01:00 2026", 60000},
        {"Tue Jan  5 13:00:00 2027", 21LL * 86400 * 1000},
        {"Thu, 31 Dec 2026 23:59:60 GMT", (16LL * 86400 + 11 * 3600) * 1000},  // a leap second
        {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
        {"Fri, 31 Dec 9999 23:59:59 GMT", year},  // far off: a year at most
        // Impossible or not quite a date: ignored.
        {"Wed, 42 Oct 2098 07:28:00 GMT", -1},
        {"Wed, 00 Oct 2098 07:28:00 GMT", -1},
        {"Sat, 29 Feb 2100 07:28:00 GMT", -1},
        {"Thu, 31 Apr 2027 07:28:00 GMT", -1},
        {"Wed, 20 Oct 2098 24:00:00 GMT", -1},
        {"Wed, 20 Oct 2098 07:60:00 GMT", -1},
        {"Wed, 20 Oct 2098 07:28:61 GMT", -1},
        {"Wed, 20 Foo 2098 07:28:00 GMT", -1},
        {"Xyz, 20 Oct 2098 07:28:00 GMT", -1},
        {"Wed, 20 oct 2098 07:28:00 GMT", -1},
        {"Wed, 20 Oct 2098 07:28:00 gmt", -1},
        {"Wed, 20 Oct 2098 07:28:00 GMT+1", -1},
        {"Wed, 20 Oct 98 07:28:00 GMT", -1},
        {"Wed, 20 Oct 99999 07:28:00 GMT", -1},
        {"Wed, 2 Oct 2098 07:28:00 GMT", -1},
        {"Wed,20 Oct 2098 07:28:00 GMT", -1},
        {"Wednesday, 42-Oct-98 07:28:00 GMT", -1},
        {"Wed Oct 42 07:28:00 2098", -1},
        {"Wed Oct  0 07:28:00 2098", -1},
        {"Wed, 0000 Oct 2098 07:28:00 GMT", -1},
        {"Wed, 20 Oct 0000 07:28:00 GMT", -1},
        {"Wed, 20 Oct 2098 07:28:00 GMT\xc3\xa9", -1},
        {"-5", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        HttpAnswerHeaders answer;
        answer.retryAfter = wxString::FromUTF8(c.value);
        EXPECT_EQ(answer.RetryAfterMs(now), c.ms);
        // ParseHttpDate must accept exactly the values RetryAfterMs turns into a wait, so the two
        // readers never disagree about a date.
        long long seconds = 0;
        EXPECT_EQ(ParseHttpDate(answer.retryAfter, seconds), c.ms >= 0);
    }
    long long seconds = 0;
    // The result is seconds since 1970 UTC, and all three forms of the same instant must give
    // 784111777.
    ASSERT_TRUE(ParseHttpDate(wxS("Sun, 06 Nov 1994 08:49:37 GMT"), seconds));
    EXPECT_EQ(seconds, 784111777);
    ASSERT_TRUE(ParseHttpDate(wxS("Sunday, 06-Nov-94 08:49:37 GMT"), seconds));
    EXPECT_EQ(seconds, 784111777);
    ASSERT_TRUE(ParseHttpDate(wxS("Sun Nov  6 08:49:37 1994"), seconds));
    EXPECT_EQ(seconds, 784111777);
    // 2028-02-29 is day 58*365 + 14 leap days + 59 = 21243 after 1970, and 21243 * 86400 =
    // 1835395200.
    ASSERT_TRUE(ParseHttpDate(wxS("Tue, 29 Feb 2028 00:00:00 GMT"), seconds));  // a leap day
    EXPECT_EQ(seconds, 1835395200);
    // 2000 is divisible by 400, so its 29 February exists, unlike that of 2100 above.
    ASSERT_TRUE(ParseHttpDate(wxS("Tue, 29 Feb 2000 00:00:00 GMT"), seconds));  // a leap year of 400
    EXPECT_EQ(seconds, 951782400);

    // The log line quotes the raw header value; only the first impossible date is looked up.
    const std::string log = zarnu::test::ReadTextFile(Logger::GetInstance().GetCurrentLogFilePath());
    EXPECT_NE(log.find("Retry-After ignored, neither seconds nor a possible date: \"Wed, 42 Oct 2098 07:28:00 GMT\""),
              std::string::npos)
        << log;
}

// 408, 429 and the 5xx codes up to 599 are worth a retry. Any other code is not, including 0 for
// no answer and 600, which lies past the range.
TEST(HttpAnswerHeaders, TransientStatuses)
{
    for (const int status : {408, 429, 500, 502, 503, 504, 599})
        EXPECT_TRUE(IsTransientHttpStatus(status)) << status;
    for (const int status : {0, 200, 206, 301, 302, 400, 403, 404, 410, 416, 600})
        EXPECT_FALSE(IsTransientHttpStatus(status)) << status;
}

// Without Retry-After the pause starts at 2000 ms and doubles per attempt: 2000, 4000, 8000,
// 16000. A longer Retry-After replaces it, and a shorter one never cuts it. Everything is capped
// at kTransientRetryMaxPauseMs, even at attempt 100000.
TEST(TransientRetryPause, GrowsHonoursRetryAfterAndIsBounded)
{
    const struct {
        int attempt;
        long long retryAfterMs;
        unsigned pause;
    } cases[] = {
        {0, -1, 2000},
        {1, -1, 4000},
        {2, -1, 8000},
        {3, -1, 16000},
        {0, 7000, 7000},
        {3, 7000, 16000},
        {0, 1000, 2000},
        {0, 0, 2000},
        {20, -1, kTransientRetryMaxPauseMs},
        {0, 3600000, kTransientRetryMaxPauseMs},
        {100000, -1, kTransientRetryMaxPauseMs},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TransientRetryPauseMs(c.attempt, c.retryAfterMs), c.pause) << c.attempt << " / " << c.retryAfterMs;
}

// Only the eight codes listed count as certificate problems. The description names the curl code
// and, for 77, points at the serverCABundle setting.
TEST(CurlCertificateErrors, WhichCodesAndHowTheyAreRead)
{
    for (const int code : {51, 58, 60, 77, 82, 83, 90, 91})
        EXPECT_TRUE(IsCurlCertificateError(code)) << code;
    for (const int code : {0, 6, 7, 18, 22, 28, 33, 35, 53, 54, 59, 66, 80})
        EXPECT_FALSE(IsCurlCertificateError(code)) << code;
    EXPECT_EQ(DescribeCurlCertificateError(60),
              "certificate problem: the server's certificate is not trusted (curl 60)");
    EXPECT_NE(DescribeCurlCertificateError(77).Find("serverCABundle"), wxNOT_FOUND);

    // The "curl: (N)" marker is found at the start of the output or of a later line, so
    // "body\ncurl: (7) ..." gives 7. No marker, or a non-numeric code, gives 0.
    EXPECT_EQ(CurlErrorCodeInOutput("curl: (60) SSL certificate problem: self-signed certificate"), 60);
    EXPECT_EQ(CurlErrorCodeInOutput("{\"ok\":1}"), 0);
    EXPECT_EQ(CurlErrorCodeInOutput(""), 0);
    EXPECT_EQ(CurlErrorCodeInOutput("curl: (x) what"), 0);
    EXPECT_EQ(CurlErrorCodeInOutput("body\ncurl: (7) Failed to connect"), 7);
}

}  // namespace
