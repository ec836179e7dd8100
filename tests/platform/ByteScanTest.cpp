// The byte scans the escaping writers use: every byte they must treat is found at every
// position of a text of every length up to three blocks, the scalar tail (the last 15 bytes
// or fewer) included, and no other byte is.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ByteScan.h"

namespace {

// Bytes a JSON string cannot hold as they are: the control bytes, the quote, the backslash.
std::vector<char> JsonSpecials()
{
    std::vector<char> bytes;
    for (int c = 0; c < 0x20; ++c)
        bytes.push_back(static_cast<char>(c));
    bytes.push_back('"');
    bytes.push_back('\\');
    return bytes;
}

TEST(ByteScan, EveryJsonSpecialIsFoundAtEveryPositionAndNothingElse)
{
    std::string plainBytes;
    for (int c = 0x20; c < 0x100; ++c)
        if (c != '"' && c != '\\')
            plainBytes += static_cast<char>(c);
    for (size_t length = 1; length <= 48; ++length) {
        // Plain bytes of every value, above 0x7F (negative as signed char) included.
        std::string text;
        for (size_t i = 0; i < length; ++i)
            text += plainBytes[(i * 7) % plainBytes.size()];
        ASSERT_EQ(platform::FindJsonEscape(text.data(), text.data() + length), text.data() + length) << length;
        for (size_t at = 0; at < length; ++at)
            for (const char special : JsonSpecials()) {
                std::string marked = text;
                marked[at] = special;
                const char* found = platform::FindJsonEscape(marked.data(), marked.data() + length);
                ASSERT_EQ(found - marked.data(), static_cast<long>(at))
                    << "byte 0x" << std::hex << static_cast<int>(static_cast<unsigned char>(special)) << std::dec
                    << " at " << at << " of " << length;
            }
    }
}

TEST(ByteScan, EachOfFourBytesIsFoundAtEveryPositionAndNothingElse)
{
    const char wanted[] = {'\\', '\n', '\r', '\t'};
    for (size_t length = 1; length <= 48; ++length) {
        std::string text;
        for (size_t i = 0; i < length; ++i) {
            char c = static_cast<char>((i * 37 + 1) % 256);
            for (const char w : wanted)
                if (c == w)
                    c = 'x';
            text += c;
        }
        ASSERT_EQ(platform::FindAnyOf4(text.data(), text.data() + length, '\\', '\n', '\r', '\t'), text.data() + length)
            << length;
        for (size_t at = 0; at < length; ++at)
            for (const char w : wanted) {
                std::string marked = text;
                marked[at] = w;
                EXPECT_EQ(platform::FindAnyOf4(marked.data(), marked.data() + length, '\\', '\n', '\r', '\t') -
                              marked.data(),
                          static_cast<long>(at))
                    << static_cast<int>(w) << " at " << at << " of " << length;
            }
    }
}

}  // namespace
