/*
 * Applies RC4 in place; because XOR with the keystream undoes itself, the same call both enciphers
 * and deciphers.
 */
#include "Rc4.h"

#include <utility>

namespace oxbrel {

bool Rc4Transform(const std::string& key, unsigned char* bytes, size_t length)
{
    // Checked before the schedule, so a refused key leaves the bytes as they were.
    if (key.empty() || key.size() > 256)
        return false;
    unsigned char s[256];
    for (int i = 0; i < 256; ++i)
        s[i] = static_cast<unsigned char>(i);
    unsigned j = 0;
    for (size_t i = 0; i < 256; ++i) {
        // The key repeats over the 256 steps: a 3-byte key uses bytes 0, 1, 2, 0, 1, ...
        j = (j + s[i] + static_cast<unsigned char>(key[i % key.size()])) & 0xFF;
        std::swap(s[i], s[j]);
    }
    unsigned a = 0;
    j = 0;
    for (size_t n = 0; n < length; ++n) {
        a = (a + 1) & 0xFF;
        j = (j + s[a]) & 0xFF;
        std::swap(s[a], s[j]);
        bytes[n] ^= s[(s[a] + s[j]) & 0xFF];
    }
    return true;
}

bool Rc4Transform(const std::string& key, std::string& bytes)
{
    return Rc4Transform(key, reinterpret_cast<unsigned char*>(bytes.data()), bytes.size());
}

}  // namespace oxbrel
