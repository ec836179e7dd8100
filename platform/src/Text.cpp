#include "platform/Text.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <string>

namespace platform {

size_t Utf16Length(const wxString& text)
{
    size_t units = 0;
    for (const wxUniChar c : text)
        units += c.GetValue() > 0xFFFF ? 2 : 1;
    return units;
}

bool IsValidUtf8(const std::string& bytes)
{
    size_t i = 0;
    const size_t n = bytes.size();
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        size_t extra;
        unsigned minimum;
        if (c < 0x80) { ++i; continue; }
        else if ((c & 0xE0) == 0xC0) { extra = 1; minimum = 0x80; }
        else if ((c & 0xF0) == 0xE0) { extra = 2; minimum = 0x800; }
        else if ((c & 0xF8) == 0xF0) { extra = 3; minimum = 0x10000; }
        else return false;
        if (i + extra >= n) return false;  // truncated sequence
        unsigned code = c & (0x3F >> extra);
        for (size_t k = 1; k <= extra; ++k) {
            const unsigned char cc = static_cast<unsigned char>(bytes[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            code = (code << 6) | (cc & 0x3F);
        }
        if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

namespace {

// The leading ASCII characters copied as bytes, sixteen at a time where the processor can;
// returns how many were copied (the first other character stops it).
size_t NarrowAscii(const wchar_t* in, size_t length, char* out)
{
    size_t i = 0;
#if defined(__SSE2__)
    if constexpr (sizeof(wchar_t) == 4) {
        const __m128i notAscii = _mm_set1_epi32(~0x7F);
        const __m128i zero = _mm_setzero_si128();
        for (; i + 16 <= length; i += 16) {
            const __m128i* from = reinterpret_cast<const __m128i*>(in + i);
            const __m128i a = _mm_loadu_si128(from);
            const __m128i b = _mm_loadu_si128(from + 1);
            const __m128i c = _mm_loadu_si128(from + 2);
            const __m128i d = _mm_loadu_si128(from + 3);
            const __m128i high = _mm_and_si128(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d)), notAscii);
            if (_mm_movemask_epi8(_mm_cmpeq_epi32(high, zero)) != 0xFFFF)
                break;
            // Every value is below 0x80: the packs saturate nothing.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                             _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d)));
        }
    }
#endif
    for (; i < length; ++i) {
        const wchar_t c = in[i];
        if (static_cast<unsigned long>(c) >= 0x80)
            break;
        out[i] = static_cast<char>(c);
    }
    return i;
}

}  // namespace

std::string ToAnsi(const wxString& text)
{
    // Most texts handed to libraries are plain ASCII (the release-service query text, about
    // a kilobyte, goes with every query): those are copied as they are, and only a text
    // with other characters goes through the library's conversion.
    const size_t length = text.length();
    std::string narrow(length, '\0');
    if (NarrowAscii(text.wc_str(), length, narrow.data()) == length)
        return narrow;
    const wxScopedCharBuffer utf8 = text.utf8_str();
    return std::string(utf8.data(), utf8.length());
}

wxString FromAnsi(const char* data, size_t length)
{
    // Plain ASCII (most of what libraries hand back: versions, addresses, digests) becomes
    // its characters directly; anything else is read as UTF-8 when it is valid UTF-8.
    size_t i = 0;
    while (i < length && static_cast<unsigned char>(data[i]) < 0x80)
        ++i;
    if (i == length) {
        std::wstring wide(length, L'\0');
        for (size_t k = 0; k < length; ++k)
            wide[k] = static_cast<wchar_t>(data[k]);
        return wxString(wide.data(), wide.size());
    }
    const std::string bytes(data, length);
    if (IsValidUtf8(bytes))
        return wxString::FromUTF8(data, length);
    return wxString(data, wxConvISO8859_1, length);
}

wxString FromAnsi(const std::string& text)
{
    return FromAnsi(text.data(), text.size());
}

}  // namespace platform
