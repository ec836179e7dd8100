/*
 * Builds the RC4 state from the key, then XORs each byte with the next key-stream byte, so running
 * the result through again with the same key restores the original bytes.
 */
#include "Rc4.h"

#include <cstdint>
#include <utility>

bool Rc4Transform(std::string& bytes, const std::string& key)
{
    if (key.empty())
        return false;
    uint8_t s[256];
    for (int i = 0; i < 256; ++i)
        s[i] = static_cast<uint8_t>(i);
    uint8_t j = 0;
    for (int i = 0; i < 256; ++i) {
        j = static_cast<uint8_t>(j + s[i] + static_cast<uint8_t>(key[i % key.size()]));
        std::swap(s[i], s[j]);
    }
    uint8_t a = 0;
    j = 0;
    for (char& c : bytes) {
        a = static_cast<uint8_t>(a + 1);
        j = static_cast<uint8_t>(j + s[a]);
        std::swap(s[a], s[j]);
        c = static_cast<char>(static_cast<uint8_t>(c) ^ s[static_cast<uint8_t>(s[a] + s[j])]);
    }
    return true;
}
