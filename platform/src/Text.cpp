#include "platform/Text.h"

#include "platform/AsciiText.h"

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
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            minimum = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            minimum = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            minimum = 0x10000;
        } else
            return false;
        if (i + extra >= n)
            return false;  // truncated sequence
        unsigned code = c & (0x3F >> extra);
        for (size_t k = 1; k <= extra; ++k) {
            const unsigned char cc = static_cast<unsigned char>(bytes[i + k]);
            if ((cc & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (cc & 0x3F);
        }
        if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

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
    if (IsAscii(std::string_view(data, length))) {
        std::wstring wide(length, L'\0');
        WidenAscii(reinterpret_cast<const unsigned char*>(data), length, wide.data());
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
