#pragma once
// RC4 stream cipher as the enciphered data files use it: the key schedule over the
// whole key (byte i of the schedule takes key[i mod key length]) and no key-stream
// bytes skipped. The same call enciphers and deciphers.
#include <string>

// Transforms the bytes in place. An empty key leaves them unchanged and returns false.
bool Rc4Transform(std::string& bytes, const std::string& key);
