#pragma once
// Finding the next byte that an escaping writer must treat, sixteen bytes at a time where
// the processor can: the writers append the plain runs in between whole. Texts of a
// kilobyte and more are escaped for every release-service query.
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace platform {

// The first byte in [begin, end) that is one of the four given, or end.
inline const char* FindAnyOf4(const char* begin, const char* end, char a, char b, char c, char d)
{
    const char* p = begin;
#if defined(__SSE2__)
    const __m128i wantA = _mm_set1_epi8(a);
    const __m128i wantB = _mm_set1_epi8(b);
    const __m128i wantC = _mm_set1_epi8(c);
    const __m128i wantD = _mm_set1_epi8(d);
    for (; end - p >= 16; p += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, wantA), _mm_cmpeq_epi8(bytes, wantB)),
                                          _mm_or_si128(_mm_cmpeq_epi8(bytes, wantC), _mm_cmpeq_epi8(bytes, wantD)));
        if (const int mask = _mm_movemask_epi8(hits))
            return p + __builtin_ctz(static_cast<unsigned>(mask));
    }
#endif
    for (; p != end; ++p)
        if (*p == a || *p == b || *p == c || *p == d)
            return p;
    return end;
}

// The first byte in [begin, end) that a JSON string cannot hold as it is (a quote, a
// backslash, a control byte below 0x20), or end.
inline const char* FindJsonEscape(const char* begin, const char* end)
{
    const char* p = begin;
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i lastControl = _mm_set1_epi8(0x1F);
    for (; end - p >= 16; p += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // Unsigned bytes up to 0x1F: those whose maximum with 0x1F is 0x1F.
        const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(bytes, lastControl), lastControl);
        const __m128i hits =
            _mm_or_si128(control, _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)));
        if (const int mask = _mm_movemask_epi8(hits))
            return p + __builtin_ctz(static_cast<unsigned>(mask));
    }
#endif
    for (; p != end; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == '"' || c == '\\')
            return p;
    }
    return end;
}

// The first byte in [begin, end) that is not printable ASCII (a control byte below 0x20,
// DEL, or any byte from 0x80 on), or end.
inline const char* FindNonPrintableAscii(const char* begin, const char* end)
{
    const char* p = begin;
#if defined(__SSE2__)
    const __m128i space = _mm_set1_epi8(0x20);
    const __m128i del = _mm_set1_epi8(0x7F);
    for (; end - p >= 16; p += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // Compared as signed bytes, those from 0x80 on are below 0x20 too.
        const __m128i hits = _mm_or_si128(_mm_cmplt_epi8(bytes, space), _mm_cmpeq_epi8(bytes, del));
        if (const int mask = _mm_movemask_epi8(hits))
            return p + __builtin_ctz(static_cast<unsigned>(mask));
    }
#endif
    for (; p != end; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c >= 0x7F)
            return p;
    }
    return end;
}

}  // namespace platform
