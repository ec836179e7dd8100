#pragma once
// Package files for the download tests: bytes that show a wrongly stitched file, and the
// digest the program compares; the first bytes of an icon file. Header only: the suites link the program's libraries, the
// support library does not.
#include <cstdint>
#include <string>

#include <wx/string.h>

#include "ProcessRunner.h"

namespace zarnu::test {

// Bytes that differ at every position (xorshift from seed), so a resumed file that is
// stitched wrongly shows.
inline std::string PackageBytes(int64_t size, uint32_t seed = 2463534242u)
{
    std::string bytes(static_cast<size_t>(size), '\0');
    uint32_t x = seed;
    for (auto& c : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return bytes;
}

// The file's MD5 digest as Debian's md5sum prints it.
inline std::string Md5Of(const wxString& path)
{
    const wxString output = RunProcessAndGetOutput("md5sum \"" + path + "\"");
    return std::string(output.BeforeFirst(' ').utf8_str());
}

// An icon file's first bytes: a PNG's signature and the header chunk of a picture of
// width x height, then `tail` (the program's checks read only the header; nothing decodes it).
inline std::string PngIconBytes(uint32_t width, uint32_t height, const std::string& tail)
{
    std::string bytes("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    for (uint32_t value : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes += static_cast<char>((value >> shift) & 0xff);
    return bytes + std::string("\x08\x06\0\0\0", 5) + "CRC." + tail;
}

}  // namespace zarnu::test
