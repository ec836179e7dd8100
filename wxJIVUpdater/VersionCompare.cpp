#include "VersionCompare.h"

#include <charconv>
#include <climits>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <wx/tokenzr.h>

namespace version_detail {

namespace {
bool IsBlank(wchar_t c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
}  // namespace

// Hand-written instead of strtol so that no locale is involved and overflow of the
// 32-bit range is caught on every platform (long is 64 bits here).
PartNumber ReadPartNumber(std::wstring_view part)
{
    PartNumber result;
    const size_t length = part.length();
    size_t i = 0;
    while (i < length && IsBlank(part[i]))
        ++i;
    bool negative = false;
    if (i < length && (part[i] == '+' || part[i] == '-')) {
        negative = part[i] == '-';
        ++i;
    }
    const size_t firstDigit = i;
    long long value = 0;
    for (; i < length && part[i] >= '0' && part[i] <= '9'; ++i) {
        value = value * 10 + static_cast<int>(part[i] - '0');
        if (value > static_cast<long long>(INT_MAX) + 1)
            return result;  // overflow: neither numeric nor a prefix
    }
    if (i == firstDigit)
        return result;  // no leading number
    if (negative)
        value = -value;
    if (value > INT_MAX || value < INT_MIN)
        return result;
    result.prefix = static_cast<long>(value);
    result.numeric = i == length;
    if (result.numeric)
        result.value = result.prefix;
    return result;
}

PartNumber ReadPartNumber(const wxString& part)
{
    return ReadPartNumber(std::wstring_view(part.wx_str(), part.length()));
}

}  // namespace version_detail

using version_detail::PartNumber;
using version_detail::ReadPartNumber;

namespace {

int Sign(long long value)
{
    return value < 0 ? -1 : (value > 0 ? 1 : 0);
}

// The rule for two parts with different text. 0 only when both are numbers of equal value.
int ComparePartsOfDifferentText(std::wstring_view a, std::wstring_view b)
{
    const PartNumber na = ReadPartNumber(a);
    const PartNumber nb = ReadPartNumber(b);
    if (na.numeric && nb.numeric)
        return Sign(static_cast<long long>(na.value) - nb.value);
    if (na.prefix != nb.prefix)
        return na.prefix > nb.prefix ? 1 : -1;
    return Sign(a.compare(b));
}

bool IsBlankSeparator(wchar_t c)
{
    return c < 0x80 ? (c == ' ' || (c >= '\t' && c <= '\r')) : wxIsspace(c) != 0;
}

// The parts of a version as the library's tokenizer gives them for these separators (a
// part between two separators is an empty part; separators at the end give none), as
// views into the text. False when the separators are all blanks: the tokenizer then
// works like strtok, and SplitParts below is used.
bool SplitPartsInPlace(std::wstring_view all, const wxString& separators, std::vector<std::wstring_view>& parts)
{
    bool blanksOnly = true;
    for (const wchar_t c : std::wstring_view(separators.wx_str(), separators.length()))
        if (!IsBlankSeparator(c))
            blanksOnly = false;
    if (blanksOnly)
        return false;
    const std::wstring_view delimiters(separators.wx_str(), separators.length());
    size_t start = 0;
    // A part follows while text other than separators is left; a text of separators only
    // still gives its first, empty part.
    while (all.find_first_not_of(delimiters, start) != std::wstring_view::npos || (start == 0 && !all.empty())) {
        size_t end = all.find_first_of(delimiters, start);
        if (end == std::wstring_view::npos)
            end = all.length();
        parts.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return true;
}

// The parts SplitPartsInPlace gives for one separator that is not a blank, one after
// another, so that two versions are compared without lists.
class SeparatedParts {
public:
    SeparatedParts(std::wstring_view text, wchar_t separator) : m_text(text), m_separator(separator) {}

    bool Next(std::wstring_view& part)
    {
        // A part follows while text other than separators is left; a text of separators
        // only still gives its first, empty part.
        size_t other = m_start;
        while (other < m_text.length() && m_text[other] == m_separator)
            ++other;
        if (other >= m_text.length() && !(m_start == 0 && !m_text.empty()))
            return false;
        size_t end = m_text.find(m_separator, m_start);
        if (end == std::wstring_view::npos)
            end = m_text.length();
        part = m_text.substr(m_start, end - m_start);
        m_start = end + 1;
        return true;
    }

private:
    std::wstring_view m_text;
    wchar_t m_separator;
    size_t m_start = 0;
};

std::vector<wxString> SplitParts(const wxString& text, const wxString& separators)
{
    std::vector<wxString> parts;
    wxStringTokenizer tokenizer(text, separators);
    while (tokenizer.HasMoreTokens())
        parts.push_back(tokenizer.GetNextToken());
    return parts;
}

int CompareParts(const std::vector<std::wstring_view>& partsA, const std::vector<std::wstring_view>& partsB)
{
    size_t i = 0;
    for (; i < partsA.size() && i < partsB.size(); ++i) {
        if (partsA[i] == partsB[i])
            continue;
        const int result = ComparePartsOfDifferentText(partsA[i], partsB[i]);
        if (result != 0)
            return result;
    }
    // The longer side wins only with a part that is not a leading 0 ("7.2" == "7.2.0.0").
    const bool aLonger = i < partsA.size();
    const std::vector<std::wstring_view>& rest = aLonger ? partsA : partsB;
    for (; i < rest.size(); ++i) {
        if (ReadPartNumber(rest[i]).prefix != 0)
            return aLonger ? 1 : -1;
    }
    return 0;
}

// CompareParts over the parts of two texts cut at one separator.
// Equal texts, and an empty text against another, are decided before any part is read.
bool CompareWithoutParts(std::wstring_view a, std::wstring_view b, int& result)
{
    if (a == b)
        result = 0;
    else if (a.empty())
        result = -1;
    else if (b.empty())
        result = 1;
    else
        return false;
    return true;
}

int CompareSeparatedParts(std::wstring_view a, std::wstring_view b, wchar_t separator)
{
    SeparatedParts partsA(a, separator);
    SeparatedParts partsB(b, separator);
    std::wstring_view partA, partB;
    bool moreA = partsA.Next(partA);
    bool moreB = partsB.Next(partB);
    for (; moreA && moreB; moreA = partsA.Next(partA), moreB = partsB.Next(partB)) {
        if (partA == partB)
            continue;
        const int result = ComparePartsOfDifferentText(partA, partB);
        if (result != 0)
            return result;
    }
    for (; moreA; moreA = partsA.Next(partA))
        if (ReadPartNumber(partA).prefix != 0)
            return 1;
    for (; moreB; moreB = partsB.Next(partB))
        if (ReadPartNumber(partB).prefix != 0)
            return -1;
    return 0;
}

// Reads the part of a plain version that starts at p: 1 to 9 ASCII digits (so no
// overflow), ended by the end of the text or by the separator with more text after it.
// Returns where the next part starts (end after the last part), or null when the part is
// not plain.
inline const wchar_t* ReadPlainPart(const wchar_t* p, const wchar_t* end, wchar_t separator, long& value)
{
    const wchar_t* const first = p;
    long number = 0;
    for (; p < end && *p >= L'0' && *p <= L'9'; ++p) {
        if (p - first == 9)
            return nullptr;
        number = number * 10 + static_cast<long>(*p - L'0');
    }
    if (p == first)
        return nullptr;
    if (p < end) {
        if (*p != separator || p + 1 == end)
            return nullptr;
        ++p;
    }
    value = number;
    return p;
}

// Reads the leading floating-point number of [begin, end) like strtod in the "C" locale:
// leading blanks and one sign allowed. Returns the end of the number, or nullptr when
// there is none or it is out of range.
const char* ReadLeadingDouble(const char* begin, const char* end, double& value)
{
    while (begin < end && (*begin == ' ' || (*begin >= '\t' && *begin <= '\r')))
        ++begin;
    bool negative = false;
    if (begin < end && (*begin == '+' || *begin == '-')) {
        negative = *begin == '-';
        ++begin;
        if (begin < end && *begin == '-')
            return nullptr;  // from_chars would accept a second '-'
    }
    double parsed = 0;
    const auto [ptr, ec] = std::from_chars(begin, end, parsed, std::chars_format::general);
    if (ec != std::errc() || ptr == begin)
        return nullptr;
    value = negative ? -parsed : parsed;
    return ptr;
}

}  // namespace

namespace version_detail {

bool ComparePlainVersions(std::wstring_view a, std::wstring_view b, wchar_t separator, int& result)
{
    if (a.empty() || b.empty() || (separator >= '0' && separator <= '9'))
        return false;
    // Both sides are numbers part by part, so the rule comes down to comparing values, a
    // missing part counting as 0. The first different value decides, so what follows it
    // need not be plain.
    const wchar_t* pa = a.data();
    const wchar_t* pb = b.data();
    const wchar_t* const endA = pa + a.length();
    const wchar_t* const endB = pb + b.length();
    while (pa < endA || pb < endB) {
        long x = 0, y = 0;
        if (pa < endA && !(pa = ReadPlainPart(pa, endA, separator, x)))
            return false;
        if (pb < endB && !(pb = ReadPlainPart(pb, endB, separator, y)))
            return false;
        if (x != y) {
            result = x > y ? 1 : -1;
            return true;
        }
    }
    result = 0;
    return true;
}

int CompareSeparatedVersions(std::wstring_view a, std::wstring_view b, wchar_t separator)
{
    int result = 0;
    if (CompareWithoutParts(a, b, result))
        return result;
    return CompareSeparatedParts(a, b, separator);
}

}  // namespace version_detail

int CompareVersions(std::wstring_view a, std::wstring_view b, const wxString& separators)
{
    const bool oneSeparator = separators.length() == 1 && !IsBlankSeparator(separators.wx_str()[0]);
    int result = 0;
    if (oneSeparator && version_detail::ComparePlainVersions(a, b, separators.wx_str()[0], result))
        return result;
    if (CompareWithoutParts(a, b, result))
        return result;
    if (oneSeparator)
        return CompareSeparatedParts(a, b, separators.wx_str()[0]);

    // Views into the texts, in lists each thread keeps: no allocation once they have grown.
    thread_local std::vector<std::wstring_view> partsA, partsB;
    partsA.clear();
    partsB.clear();
    if (SplitPartsInPlace(a, separators, partsA) && SplitPartsInPlace(b, separators, partsB))
        return CompareParts(partsA, partsB);
    const std::vector<wxString> textA = SplitParts(wxString(a.data(), a.length()), separators);
    const std::vector<wxString> textB = SplitParts(wxString(b.data(), b.length()), separators);
    partsA.clear();
    partsB.clear();
    for (const wxString& part : textA)
        partsA.emplace_back(part.wx_str(), part.length());
    for (const wxString& part : textB)
        partsB.emplace_back(part.wx_str(), part.length());
    return CompareParts(partsA, partsB);
}

VersionComparer::VersionComparer(const wxString& text, wchar_t separator)
    : m_text(text), m_separators(wxString(separator))
{
    if (IsBlankSeparator(separator) || (separator >= L'0' && separator <= L'9'))
        return;
    const wchar_t* p = text.wx_str();
    const wchar_t* const end = p + text.length();
    size_t count = 0;
    while (p < end) {
        if (count == kMaxParts || !(p = ReadPlainPart(p, end, separator, m_parts[count])))
            return;
        ++count;
    }
    m_count = count;
}

int VersionComparer::Compare(std::wstring_view other) const
{
    // The short way of ComparePlainVersions with this side read already.
    if (m_count > 0 && !other.empty()) {
        const wchar_t separator = m_separators.wx_str()[0];
        const wchar_t* p = other.data();
        const wchar_t* const end = p + other.length();
        size_t i = 0;
        while (p && (i < m_count || p < end)) {
            long value = 0;
            if (p < end)
                p = ReadPlainPart(p, end, separator, value);
            if (!p)
                break;  // not plain: the general way decides
            const long mine = i < m_count ? m_parts[i] : 0;
            if (mine != value)
                return mine > value ? 1 : -1;
            ++i;
        }
        if (p)
            return 0;
    }
    return CompareVersions(std::wstring_view(m_text.wx_str(), m_text.length()), other, m_separators);
}

int CompareVersions(const wxString& a, const wxString& b, const wxString& separators)
{
    return CompareVersions(std::wstring_view(a.wx_str(), a.length()), std::wstring_view(b.wx_str(), b.length()),
                           separators);
}

int CompareNumericStrings(const wxString& a, const wxString& b)
{
    if (a == b)
        return 0;
    return ComparePartsOfDifferentText(std::wstring_view(a.wx_str(), a.length()),
                                       std::wstring_view(b.wx_str(), b.length()));
}

int CompareVersionsAsNumbers(const wxString& a, const wxString& b)
{
    // -1 stands for "no leading number", as callers of this comparison expect.
    const std::string textA = a.ToStdString(wxConvUTF8);
    const std::string textB = b.ToStdString(wxConvUTF8);
    double valueA = -1;
    double valueB = -1;
    if (!ReadLeadingDouble(textA.data(), textA.data() + textA.size(), valueA))
        valueA = -1;
    if (!ReadLeadingDouble(textB.data(), textB.data() + textB.size(), valueB))
        valueB = -1;
    if (valueA != -1 && valueB != -1)
        return valueA > valueB ? 1 : (valueA < valueB ? -1 : 0);
    return a.compare(b) > 0 ? 1 : 0;
}

bool StringToDoubleAnyLocale(const wxString& text, double& number)
{
    const std::string narrow = text.ToStdString(wxConvUTF8);
    const char* end = narrow.data() + narrow.size();
    double value = 0;
    if (narrow.empty() || ReadLeadingDouble(narrow.data(), end, value) != end)
        return false;
    number = value;
    return true;
}

bool IsProcessorTypeSupported(const wxString& processorType)
{
    if (processorType.empty())
        return true;
    // Exactly these three characters (compared in place: this runs for every product).
    const std::wstring_view type(processorType.wx_str(), processorType.length());
    return type != (sizeof(void*) == 8 ? std::wstring_view(L"x86") : std::wstring_view(L"x64"));
}
