/*
 * Pulls the subjectPublicKeyInfo, in DER, out of the first certificate in a PEM file by
 * base64-decoding it and walking just enough DER structure to reach that field. PinnedKeyFile
 * writes the extracted key to a private temporary file, whose path libcurl can take as a
 * public-key pin, and deletes the file in its destructor. On any failure along the way, m_path
 * stays empty and no file is left behind.
 */
#include "PinnedKey.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace quastor {

namespace {

// Standard base64: characters outside the alphabet, such as line breaks, are skipped, and the
// first "=" ends decoding.
std::string Base64Decode(const std::string& text)
{
    std::string out;
    unsigned value = 0;
    int bits = 0;
    for (const unsigned char c : text) {
        int digit;
        if (c >= 'A' && c <= 'Z')
            digit = c - 'A';
        else if (c >= 'a' && c <= 'z')
            digit = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            digit = c - '0' + 52;
        else if (c == '+')
            digit = 62;
        else if (c == '/')
            digit = 63;
        else if (c == '=')
            break;
        else
            continue;  // line breaks
        // Only the low bits of value are used, so older bits shifting out of the unsigned value
        // change nothing.
        value = (value << 6) | static_cast<unsigned>(digit);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            // Each full byte is taken from the top of the pending bits: four digits give 24 bits,
            // which yield three bytes.
            out.push_back(static_cast<char>((value >> bits) & 0xFF));
        }
    }
    return out;
}

// One DER element at pos: its tag, where its content starts and how long it is. False when
// the bytes do not hold a whole element.
bool ReadElement(const std::string& der, size_t pos, unsigned char& tag, size_t& contentStart, size_t& length)
{
    // An element needs at least a tag byte and a length byte.
    if (pos + 2 > der.size())
        return false;
    tag = static_cast<unsigned char>(der[pos]);
    size_t at = pos + 1;
    const unsigned char first = static_cast<unsigned char>(der[at++]);
    // Short form: the byte itself is the length. Long form: its low seven bits count the length
    // bytes that follow, so 0x82 0x01 0x2C gives 300. A count of 0 (indefinite length) or more
    // than four bytes is rejected.
    if (first < 0x80) {
        length = first;
    } else {
        const int count = first & 0x7F;
        if (count == 0 || count > 4 || at + static_cast<size_t>(count) > der.size())
            return false;
        length = 0;
        for (int i = 0; i < count; ++i)
            length = (length << 8) | static_cast<unsigned char>(der[at++]);
    }
    contentStart = at;
    // The whole content must lie inside der.
    return contentStart + length <= der.size();
}

}  // namespace

std::string PublicKeyOfPemCertificate(const std::string& pem)
{
    const std::string begin = "-----BEGIN CERTIFICATE-----";
    const size_t start = pem.find(begin);
    // Only the first certificate block is used; a missing BEGIN or END marker gives an empty key.
    const size_t end = start == std::string::npos ? start : pem.find("-----END CERTIFICATE-----", start);
    if (end == std::string::npos)
        return std::string();
    const std::string der = Base64Decode(pem.substr(start + begin.size(), end - start - begin.size()));

    // Certificate ::= SEQUENCE { tbsCertificate SEQUENCE { [0] version OPTIONAL, serial,
    //   signature, issuer, validity, subject, subjectPublicKeyInfo, ... }, ... }
    unsigned char tag = 0;
    size_t content = 0, length = 0;
    if (!ReadElement(der, 0, tag, content, length) || tag != 0x30)
        return std::string();
    // Steps into the certificate's content to reach the tbsCertificate sequence; pos is passed by
    // value, so reusing content is sound.
    if (!ReadElement(der, content, tag, content, length) || tag != 0x30)
        return std::string();
    size_t pos = content;
    const size_t tbsEnd = content + length;
    if (!ReadElement(der, pos, tag, content, length))
        return std::string();
    // The version field is optional and marked by context tag [0]. Without it, the element just
    // read is the serial, which the loop then skips.
    if (tag == 0xA0)  // the version
        pos = content + length;
    for (int skip = 0; skip < 5; ++skip) {  // serial, signature, issuer, validity, subject
        if (pos >= tbsEnd || !ReadElement(der, pos, tag, content, length))
            return std::string();
        pos = content + length;
    }
    // The subjectPublicKeyInfo must be a SEQUENCE that ends within tbsCertificate.
    if (pos >= tbsEnd || !ReadElement(der, pos, tag, content, length) || tag != 0x30 || content + length > tbsEnd)
        return std::string();
    // Returned together with its own tag and length bytes, as a complete DER element.
    return der.substr(pos, content + length - pos);
}

PinnedKeyFile::PinnedKeyFile(const std::string& certificatePath)
{
    // An unreadable file gives an empty text, which yields no key and leaves the path empty.
    std::ifstream in(certificatePath, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    const std::string key = PublicKeyOfPemCertificate(text.str());
    if (key.empty())
        return;
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/quastor-pin.XXXXXX";
    // mkostemp replaces the six X's with a unique name and creates the file exclusively.
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);  // mode 0600
    if (fd < 0)
        return;
    const bool written = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size());
    const bool closed = ::close(fd) == 0;
    // After a partial write or a failed close the file is removed. m_path is set only after both
    // succeed, so a half-written key is never used.
    if (!written || !closed) {
        ::unlink(pattern.c_str());
        return;
    }
    m_path = pattern;
}

PinnedKeyFile::~PinnedKeyFile()
{
    // Removes the key file; there is nothing to remove if construction failed.
    if (!m_path.empty())
        ::unlink(m_path.c_str());
}

}  // namespace quastor
