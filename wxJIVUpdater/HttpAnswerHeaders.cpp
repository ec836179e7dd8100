/*
 * Reads the headers of an HTTP answer that curl dumped to a file, and interprets three of them:
 * ETag, Last-Modified and Retry-After. ParseHttpAnswerHeaders keeps only the last answer in the
 * dump. ParseHttpDate accepts the three HTTP date forms through DateReader, checks the fields,
 * then converts them to Unix seconds. The methods of HttpAnswerHeaders use those seconds to choose
 * an If-Range validator, to see whether an answer contradicts the validator that was sent, and to
 * turn Retry-After into milliseconds capped at a year.
 */
#include "HttpAnswerHeaders.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "Logger.h"

namespace {

constexpr long long kLongestRetryAfterMs = 86400LL * 365 * 1000;  // a year

const char* const kShortDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
const char* const kLongDays[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool IsLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
long long DaysSinceEpoch(int year, int month, int day)
{
    const long long y = month <= 2 ? year - 1 : year;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yearOfEra = y - era * 400;
    const long long dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const long long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

// Reads a date text from the left, one fixed piece at a time.
class DateReader {
public:
    explicit DateReader(const std::string& text) : m_text(text) {}

    bool Literal(const char* piece)
    {
        const size_t length = std::strlen(piece);
        // On a mismatch the position does not move, so the caller can try another piece at the
        // same place.
        if (m_text.compare(m_at, length, piece) != 0)
            return false;
        m_at += length;
        return true;
    }
    // Exactly count digits.
    bool Digits(int count, int& value)
    {
        value = 0;
        for (int i = 0; i < count; ++i, ++m_at) {
            if (m_at >= m_text.size() || m_text[m_at] < '0' || m_text[m_at] > '9')
                return false;
            // At most four digits are read, so the value cannot overflow an int.
            value = value * 10 + (m_text[m_at] - '0');
        }
        return true;
    }
    // One of the names (with case); its index.
    template <size_t N>
    bool Name(const char* const (&names)[N], int& index)
    {
        // The first name that matches wins. None of the day or month names is a prefix of another
        // in its list, so the order does not change the result.
        for (size_t i = 0; i < N; ++i)
            if (Literal(names[i])) {
                index = static_cast<int>(i);
                return true;
            }
        return false;
    }
    bool Time(int& hour, int& minute, int& second)
    {
        return Digits(2, hour) && Literal(":") && Digits(2, minute) && Literal(":") && Digits(2, second);
    }
    bool AtEnd() const { return m_at == m_text.size(); }

private:
    const std::string& m_text;
    size_t m_at = 0;
};

struct DateFields {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

bool ReadImfFixdate(const std::string& text, DateFields& f)
{
    DateReader r(text);
    int index = 0;
    // Example: "Sun, 06 Nov 1994 08:49:37 GMT" gives day 6, month index 10 and year 1994. AtEnd
    // rejects any trailing text.
    return r.Name(kShortDays, index) && r.Literal(", ") && r.Digits(2, f.day) && r.Literal(" ") &&
           r.Name(kMonths, f.month) && r.Literal(" ") && r.Digits(4, f.year) && r.Literal(" ") &&
           r.Time(f.hour, f.minute, f.second) && r.Literal(" GMT") && r.AtEnd();
}

bool ReadRfc850Date(const std::string& text, DateFields& f)
{
    DateReader r(text);
    int index = 0;
    int year = 0;
    if (!(r.Name(kLongDays, index) && r.Literal(", ") && r.Digits(2, f.day) && r.Literal("-") &&
          r.Name(kMonths, f.month) && r.Literal("-") && r.Digits(2, year) && r.Literal(" ") &&
          r.Time(f.hour, f.minute, f.second) && r.Literal(" GMT") && r.AtEnd()))
        return false;
    // The two-digit year is windowed: 69 gives 2069 and 70 gives 1970.
    f.year = year < 70 ? 2000 + year : 1900 + year;
    return true;
}

bool ReadAsctimeDate(const std::string& text, DateFields& f)
{
    DateReader r(text);
    int index = 0;
    if (!(r.Name(kShortDays, index) && r.Literal(" ") && r.Name(kMonths, f.month) && r.Literal(" ")))
        return false;
    // asctime pads a one-digit day with a space, as in "Nov  6". After that extra space exactly
    // one digit must follow; otherwise two digits are required.
    if (!(r.Literal(" ") ? r.Digits(1, f.day) : r.Digits(2, f.day)))
        return false;
    return r.Literal(" ") && r.Time(f.hour, f.minute, f.second) && r.Literal(" ") && r.Digits(4, f.year) && r.AtEnd();
}

wxString Trimmed(const std::string& text)
{
    wxString value = wxString::FromUTF8(text.c_str());
    // FromUTF8 returns an empty string for invalid UTF-8. The bytes are then kept as 8-bit data
    // rather than lost.
    if (value.empty() && !text.empty())
        value = wxString::From8BitData(text.c_str());  // not UTF-8: keep the bytes
    value.Trim(true).Trim(false);
    return value;
}

}  // namespace

wxString HttpAnswerHeaders::RangeValidator() const
{
    // Only a strong entity tag is returned as the validator. A weak tag skips to the Last-Modified
    // date.
    if (!etag.empty() && !etag.StartsWith(wxS("W/")))
        return etag;
    // If-Range takes an entity tag or a date: a Last-Modified that is no date would be read
    // as a tag (a weak one when it begins with "W/").
    long long seconds = 0;
    return ParseHttpDate(lastModified, seconds) ? lastModified : wxString();
}

bool HttpAnswerHeaders::ContradictsRangeValidator(const wxString& sent) const
{
    // A sent value that looks like a tag is compared with the answer's ETag. An answer that
    // carries no ETag does not count as a contradiction.
    if (sent.StartsWith(wxS("\"")) || sent.StartsWith(wxS("W/")))
        return !etag.empty() && etag != sent;
    long long sentSeconds = 0, answerSeconds = 0;
    if (lastModified.empty() || !ParseHttpDate(sent, sentSeconds))
        return false;
    // A sent date with an answer date that cannot be parsed counts as a contradiction.
    return !ParseHttpDate(lastModified, answerSeconds) || answerSeconds != sentSeconds;
}

bool ParseHttpDate(const wxString& text, long long& unixSeconds)
{
    if (!text.IsAscii())
        return false;
    const std::string ascii(text.ToAscii());
    DateFields f;
    if (!ReadImfFixdate(ascii, f) && !ReadRfc850Date(ascii, f) && !ReadAsctimeDate(ascii, f))
        return false;
    // Name gave a zero-based index, so January becomes 1, as DaysInMonth and DaysSinceEpoch
    // expect.
    ++f.month;  // the names' index
    if (f.year < 1 || f.day < 1 || f.day > DaysInMonth(f.year, f.month) || f.hour > 23 || f.minute > 59 ||
        f.second > 60)  // 60: a leap second
        return false;
    // Years are at most four digits, so the result fits in a long long.
    unixSeconds = DaysSinceEpoch(f.year, f.month, f.day) * 86400 + f.hour * 3600 + f.minute * 60 + f.second;
    return true;
}

long long HttpAnswerHeaders::RetryAfterMs(const wxDateTime& now) const
{
    if (retryAfter.empty())
        return -1;
    unsigned long long seconds = 0;
    // Only digits reach this branch; an empty value has already returned -1. For example, "120"
    // gives 120000 ms.
    if (retryAfter.find_first_not_of(wxS("0123456789")) == wxString::npos) {
        // A year at most: a number too long to read is no shorter.
        if (!retryAfter.ToULongLong(&seconds) || seconds > 86400ULL * 365)
            return kLongestRetryAfterMs;
        return static_cast<long long>(seconds) * 1000;
    }
    long long when = 0;
    if (!ParseHttpDate(retryAfter, when)) {
        VYX_LOG(Warning) << "Retry-After ignored, neither seconds nor a possible date: \"" << retryAfter.Left(64)
                         << "\"";
        return -1;
    }
    if (!now.IsValid())
        return -1;
    // The date lies within years 1 to 9999; the clock may lie anywhere in the library's range.
    const long long nowMs = now.GetValue().GetValue();
    const long long whenMs = when * 1000;
    if (whenMs <= nowMs)
        return 0;
    long long ms = 0;
    // A clock far in the past could make the difference overflow. That case is capped like any
    // wait longer than a year.
    if (__builtin_sub_overflow(whenMs, nowMs, &ms) || ms > kLongestRetryAfterMs)
        return kLongestRetryAfterMs;
    return ms;
}

HttpAnswerHeaders ParseHttpAnswerHeaders(const std::string& dump)
{
    HttpAnswerHeaders answer;
    std::istringstream lines(dump);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // For "HTTP/1.1 503 Service Unavailable", atoi reads 503. Because each status line resets
        // the answer, headers of an earlier answer in the dump, such as a redirect, are dropped.
        if (line.compare(0, 5, "HTTP/") == 0) {
            answer = HttpAnswerHeaders();  // a later answer replaces an earlier one
            const size_t space = line.find(' ');
            if (space != std::string::npos)
                answer.status = std::atoi(line.c_str() + space + 1);
            continue;
        }
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        // Header names compare without case. A header that repeats keeps its last value.
        const wxString name = wxString::FromUTF8(line.substr(0, colon).c_str()).Lower();
        const wxString value = Trimmed(line.substr(colon + 1));
        if (name == wxS("etag"))
            answer.etag = value;
        else if (name == wxS("last-modified"))
            answer.lastModified = value;
        else if (name == wxS("retry-after"))
            answer.retryAfter = value;
    }
    return answer;
}

bool IsTransientHttpStatus(int status)
{
    // 408 and 429 and every 5xx status count as transient; every other status is final.
    return status == 408 || status == 429 || (status >= 500 && status <= 599);
}

HttpAnswerHeaders ReadHttpAnswerHeaderFile(const wxString& path)
{
    std::string bytes;
    FILE* file = std::fopen(path.utf8_str(), "rb");
    if (!file)
        return HttpAnswerHeaders();
    char buffer[4096];
    size_t n;
    // A header block is small; a huge one is not read whole.
    while (bytes.size() < 256 * 1024 && (n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes.append(buffer, n);
    std::fclose(file);
    return ParseHttpAnswerHeaders(bytes);
}
