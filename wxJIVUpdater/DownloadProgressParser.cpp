#include "DownloadProgressParser.h"

#include <limits>

#include <algorithm>
#include <cctype>

#include <wx/intl.h>

#include "VersionCompare.h"
#include "platform/Text.h"

namespace {

constexpr size_t kMaxLineBytes = 511;
constexpr size_t kMaxFields = 12;
constexpr size_t kMaxFieldBytes = 31;
constexpr double kBytesPerMB = 1048576.0;

enum Field {
    kPercentTotal = 0,
    kTotalSize = 1,
    kReceivedSize = 3,
    kTimeLeft = 10,
    kCurrentSpeed = 11,
};

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The leading digits and "." of the field, as a number read with "." as decimal point
// (curl never writes a comma, whatever the locale). Gives the position after it.
bool LeadingNumber(const std::string& field, double& number, size_t& end)
{
    end = 0;
    while (end < field.size() && (std::isdigit(static_cast<unsigned char>(field[end])) || field[end] == '.'))
        ++end;
    number = 0;
    if (end == 0)
        return false;
    if (!StringToDoubleAnyLocale(wxString::FromAscii(field.substr(0, end).c_str()), number)) {
        number = 0;
        return false;
    }
    return true;
}

// MB per unit of a suffix letter; bytes without one.
double UnitScale(char suffix)
{
    switch (suffix) {
    case 'k':
    case 'K': return 1.0 / 1024;
    case 'M':
    case 'm': return 1;
    case 'G':
    case 'g': return 1024;
    case 'T':
    case 't': return 1024.0 * 1024;
    case 'P':
    case 'p': return 1024.0 * 1024 * 1024;
    default: return 1.0 / kBytesPerMB;
    }
}

// Speed unit letters as shown (a space for bytes), and the next larger one.
char ShownUnit(char suffix)
{
    switch (suffix) {
    case 'k':
    case 'K':
    case 'M':
    case 'm':
    case 'G':
    case 'T':
    case 'P': return suffix;
    case 'g': return 'G';
    case 't': return 'T';
    case 'p': return 'P';
    default: return ' ';
    }
}

char LargerUnit(char unit)
{
    switch (unit) {
    case ' ': return 'K';
    case 'k':
    case 'K': return 'M';
    case 'M':
    case 'm': return 'G';
    case 'G': return 'T';
    default: return 'P';
    }
}

}  // namespace

std::vector<std::string> SplitProgressMeterLine(const std::string& line)
{
    const size_t length = line.size() < kMaxLineBytes ? line.size() : kMaxLineBytes;
    std::vector<std::string> fields;
    size_t i = 0;
    while (i < length && fields.size() < kMaxFields) {
        while (i < length && IsBlank(line[i]))
            ++i;
        if (i >= length)
            break;
        const size_t start = i;
        while (i < length && !IsBlank(line[i]))
            ++i;
        const size_t size = i - start;
        fields.push_back(line.substr(start, size < kMaxFieldBytes ? size : kMaxFieldBytes));
    }
    return fields;
}

bool ReadProgressMeterSizeMB(const std::string& field, double& megabytes)
{
    double number = 0;
    size_t end = 0;
    megabytes = 0;
    if (!LeadingNumber(field, number, end))
        return false;
    const char suffix = end < field.size() ? field[end] : '\0';
    megabytes = number * UnitScale(suffix);
    return true;
}

int64_t PackageSizeBytesFromText(const wxString& sizeText)
{
    if (sizeText.empty() || sizeText.length() > 18)
        return -1;
    int64_t value = 0;
    for (wxUniChar c : sizeText) {
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c.GetValue() - '0');
    }
    return value;
}

std::string LastProgressMeterLine(const std::string& bytes)
{
    if (bytes.empty())
        return std::string();
    size_t end = bytes.size();
    if (bytes[end - 1] == '\r')
        --end;  // the read ends with a carriage return: the piece before it
    const size_t cr = bytes.rfind('\r', end == 0 ? 0 : end - 1);
    const size_t start = (cr == std::string::npos || cr >= end) ? 0 : cr + 1;
    return bytes.substr(start, end - start);
}

// The package size in whole MB (cut, as always shown), or in whole KB rounded up, so
// that a package of a few bytes is never "0 KB".
int WholeSizeUnits(int64_t bytes, bool kilobytes)
{
    const int64_t units = kilobytes ? (bytes + 1023) / 1024 : bytes / 1048576;
    return static_cast<int>(std::min<int64_t>(units, std::numeric_limits<int>::max()));
}

void DownloadProgressParser::Reset()
{
    m_stallCount = 0;
    m_lastSpeed = 0;
}

DownloadProgress DownloadProgressParser::Parse(const std::string& line, int64_t packageSizeBytes)
{
    DownloadProgress progress;
    const std::vector<std::string> fields = SplitProgressMeterLine(line);
    auto field = [&](size_t index) { return index < fields.size() ? fields[index] : std::string(); };

    // The header lines of the meter end here: their first column is not a number.
    const std::string first = field(kPercentTotal);
    if (first.empty())
        return progress;
    for (char c : first)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return progress;

    // Current speed, and the stall count. Every meter line counts, whatever the sizes
    // say, so a transfer that stops is noticed for packages of any size, known or not.
    double speed = 0;
    size_t end = 0;
    const std::string speedField = field(kCurrentSpeed);
    LeadingNumber(speedField, speed, end);
    char unit = ShownUnit(end < speedField.size() ? speedField[end] : '\0');
    if (speed != 0) {
        m_stallCount = 0;
        m_lastSpeed = speed;
    } else if (m_lastSpeed != 0) {
        m_stallCount = 0;
        m_lastSpeed = 0;
    } else {
        ++m_stallCount;
    }

    if (packageSizeBytes < 0)
        return progress;
    const double packageMB = static_cast<double>(packageSizeBytes) / kBytesPerMB;
    double totalMB = 0;
    double receivedMB = 0;
    ReadProgressMeterSizeMB(field(kTotalSize), totalMB);
    ReadProgressMeterSizeMB(field(kReceivedSize), receivedMB);
    // curl counts only what was missing when it resumed: the rest was there before.
    const double beforeMB = totalMB < packageMB ? packageMB - totalMB : 0;
    const double downloadedMB = beforeMB + receivedMB;
    if (downloadedMB >= packageMB)
        return progress;

    if (speed > 1024) {
        speed /= 1024;
        unit = LargerUnit(unit);
    }
    progress.percent = static_cast<int>(downloadedMB * 100 / packageMB);
    // A package under 1 MiB is counted in KB: in whole MB it would read "of 0 MB".
    const bool small = packageSizeBytes < 1048576;
    const wxString format = small ? wxGetTranslation(wxS("%s KB of %s KB, approximately %s left at %s %sB/s"))
                                  : wxGetTranslation(wxS("%s MB of %s MB, approximately %s left at %s %sB/s"));
    progress.text = wxString::Format(format, wxString::Format(wxS("%.1f"), small ? downloadedMB * 1024 : downloadedMB),
                                     wxString::Format(wxS("%d"), WholeSizeUnits(packageSizeBytes, small)),
                                     platform::FromAnsi(field(kTimeLeft)), wxString::Format(wxS("%.1f"), speed),
                                     // Plain bytes have no unit letter: "102.0 B/s", one blank.
                                     unit == ' ' ? wxString() : wxString::Format(wxS("%c"), unit));
    return progress;
}

wxString FormatDownloadedSizeText(int64_t onDiskBytes, int64_t packageSizeBytes)
{
    // Without a known size there is no total to name: "of 0 MB" would be wrong.
    if (packageSizeBytes < 0)
        return wxString::Format(wxGetTranslation(wxS("%d MB done.")),
                                WholeSizeUnits(std::max<int64_t>(onDiskBytes, 0), false));
    const bool small = packageSizeBytes >= 0 && packageSizeBytes < 1048576;
    const wxString format =
        small ? wxGetTranslation(wxS("%d KB of %d KB done.")) : wxGetTranslation(wxS("%d MB of %d MB done."));
    const int64_t unit = small ? 1024 : 1048576;
    return wxString::Format(format, static_cast<int>(std::max<int64_t>(onDiskBytes, 0) / unit),
                            WholeSizeUnits(std::max<int64_t>(packageSizeBytes, 0), small));
}
