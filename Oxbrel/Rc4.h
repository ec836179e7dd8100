#pragma once
// RC4 as the crash report sender and the manager share it for their enciphered files:
// the standard key schedule over every byte of the key, then the keystream XORed onto
// the data from its first byte, no keystream byte discarded. Enciphering and
// deciphering are the same operation. Plain C++ so that the build-time packer uses it too.
#include <cstddef>
#include <string>

namespace oxbrel {

// Transforms the bytes in place. False (bytes unchanged) for an empty key or one longer
// than 256 bytes, which the key schedule cannot take.
bool Rc4Transform(const std::string& key, unsigned char* bytes, size_t length);
bool Rc4Transform(const std::string& key, std::string& bytes);

}  // namespace oxbrel
