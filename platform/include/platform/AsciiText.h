#pragma once
// Plain ASCII text between the program's wide strings and bytes, many characters at a
// time: most texts that pass through (release-service queries, catalogue fields, versions,
// addresses) are ASCII, and they pass through for every catalogue product.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace platform {

// Whether the bytes are plain ASCII: they are looked at eight at a time.
inline bool IsAscii(std::string_view text)
{
    uint64_t bits = 0;
    size_t i = 0;
    for (; i + sizeof bits <= text.size(); i += sizeof bits) {
        uint64_t word;
        std::memcpy(&word, text.data() + i, sizeof word);
        bits |= word;
    }
    for (; i < text.size(); ++i)
        bits |= static_cast<unsigned char>(text[i]);
    return (bits & 0x8080808080808080ull) == 0;
}

// ASCII bytes as wide characters, sixteen at a time where the processor can.
inline void WidenAscii(const unsigned char* in, size_t length, wchar_t* out)
{
    size_t i = 0;
#if defined(__SSE2__)
    if constexpr (sizeof(wchar_t) == 4) {
        const __m128i zero = _mm_setzero_si128();
        for (; i + 16 <= length; i += 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
            const __m128i low = _mm_unpacklo_epi8(bytes, zero);
            const __m128i high = _mm_unpackhi_epi8(bytes, zero);
            __m128i* to = reinterpret_cast<__m128i*>(out + i);
            _mm_storeu_si128(to, _mm_unpacklo_epi16(low, zero));
            _mm_storeu_si128(to + 1, _mm_unpackhi_epi16(low, zero));
            _mm_storeu_si128(to + 2, _mm_unpacklo_epi16(high, zero));
            _mm_storeu_si128(to + 3, _mm_unpackhi_epi16(high, zero));
        }
    }
#endif
    for (; i < length; ++i)
        out[i] = static_cast<wchar_t>(in[i]);
}

// The leading ASCII characters copied as bytes, sixteen at a time where the processor can;
// returns how many were copied (the first other character stops it).
inline size_t NarrowAscii(const wchar_t* in, size_t length, char* out)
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

}  // namespace platform
