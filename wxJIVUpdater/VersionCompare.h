#pragma once
// Version texts of the catalogue, the release service and the registry, compared part by
// part; the locale-proof number parse of the download progress; the processor-type test
// of the catalogue. Free functions without state (and a comparer holding one version it
// has read), safe on any thread.
#include <string_view>

#include <wx/string.h>

// Compares two version texts split at the characters of separators (callers pass ".").
// Equal texts give 0, an empty text is the lower one. Parts that are whole numbers on both
// sides compare by value, other parts by their leading number and then as text; parts
// left over on the longer side count only when their leading number is not 0.
// Returns -1, 0 or 1.
int CompareVersions(const wxString& a, const wxString& b, const wxString& separators);
// The same for texts held elsewhere.
int CompareVersions(std::wstring_view a, std::wstring_view b, const wxString& separators);

// CompareVersions(text, other, separator) for one text against many others (the program's
// own version, the machine's Windows version against every catalogue entry): a plain text
// ("7.2.0.13") is read once, and plain others are compared with its numbers directly.
class VersionComparer {
public:
    explicit VersionComparer(const wxString& text, wchar_t separator = L'.');
    int Compare(std::wstring_view other) const;
    int Compare(const wxString& other) const { return Compare(std::wstring_view(other.wx_str(), other.length())); }

private:
    static constexpr size_t kMaxParts = 8;
    wxString m_text;
    wxString m_separators;
    long m_parts[kMaxParts] = {};
    size_t m_count = 0;  // 0: not plain, every comparison takes the general way
};

// The part rule of CompareVersions applied to two whole texts: 10 > 9, 5 == 05, a < b,
// 12a > 12. Returns -1, 0 or 1.
int CompareNumericStrings(const wxString& a, const wxString& b);

// Compares the leading floating-point numbers of both texts ("7.2.0.13" reads as 7.2).
// When either text has no leading number, gives 1 if a is greater in text order, else 0
// (never -1 then). Locale-free: the decimal separator is always ".".
int CompareVersionsAsNumbers(const wxString& a, const wxString& b);

// Parses the whole text as a double with "." as the decimal separator, whatever the
// process locale is. False (number untouched) when the text is empty, holds anything
// after the number, or is out of range.
bool StringToDoubleAnyLocale(const wxString& text, double& number);

// Whether a catalogue processor type fits this program: empty fits; a 64-bit program
// rejects exactly "x86", a 32-bit one exactly "x64".
bool IsProcessorTypeSupported(const wxString& processorType);

namespace version_detail {
// A version part read as a signed 32-bit base-10 number.
struct PartNumber {
    bool numeric = false;  // the whole part parses (leading blanks and a sign allowed)
    long prefix = -1;      // value of the leading number; -1 without one or on overflow
    long value = 0;        // valid when numeric
};
PartNumber ReadPartNumber(const wxString& part);
PartNumber ReadPartNumber(std::wstring_view part);

// The short way for plain versions, as nearly all are ("7.2.0.13"): non-empty texts of
// parts of 1 to 9 ASCII digits between single separators. True with the result when the
// parts up to the deciding one are plain; false when the general rule must decide.
bool ComparePlainVersions(std::wstring_view a, std::wstring_view b, wchar_t separator, int& result);
// The general rule of CompareVersions for one separator that is not a blank, without the
// short way (for comparing the two).
int CompareSeparatedVersions(std::wstring_view a, std::wstring_view b, wchar_t separator);
}  // namespace version_detail
