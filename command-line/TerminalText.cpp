#include "TerminalText.h"

#include <cstdint>
#include <cstdio>

#include "ProductTable.h"
#include "platform/Text.h"

namespace {

// The length of the well-formed UTF-8 sequence at the start of bytes and its code point;
// 0 when the first byte does not start one (overlong forms, surrogates and values past
// U+10FFFF are not well-formed).
size_t DecodeOne(std::string_view bytes, char32_t& codePoint)
{
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
    const uint8_t first = byte(0);
    if (first < 0x80) {
        codePoint = first;
        return 1;
    }
    size_t length = 0;
    uint8_t low = 0x80, high = 0xBF;  // the allowed range of the second byte
    if (first >= 0xC2 && first <= 0xDF) {
        length = 2;
    } else if (first >= 0xE0 && first <= 0xEF) {
        length = 3;
        if (first == 0xE0)
            low = 0xA0;
        else if (first == 0xED)
            high = 0x9F;
    } else if (first >= 0xF0 && first <= 0xF4) {
        length = 4;
        if (first == 0xF0)
            low = 0x90;
        else if (first == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (bytes.size() < length || byte(1) < low || byte(1) > high)
        return 0;
    char32_t value = first & (0xFF >> (length + 1));
    value = (value << 6) | (byte(1) & 0x3F);
    for (size_t i = 2; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return 0;
        value = (value << 6) | (byte(i) & 0x3F);
    }
    codePoint = value;
    return length;
}

bool IsHidingControl(char32_t c)
{
    return (c >= 0x80 && c <= 0x9F)          // C1 controls (CSI, OSC, ST as one code)
           || c == 0x061C                    // Arabic letter mark
           || c == 0x200E || c == 0x200F     // left-to-right and right-to-left marks
           || c == 0x2028 || c == 0x2029     // line and paragraph separators
           || (c >= 0x202A && c <= 0x202E)   // embeddings and overrides
           || (c >= 0x2066 && c <= 0x2069);  // isolates
}

void AppendHexByte(std::string& out, uint8_t byte)
{
    char text[8];
    std::snprintf(text, sizeof text, "\\x%02x", byte);
    out += text;
}

}  // namespace

std::string SafeTerminalText(std::string_view bytes, bool keepNewlines)
{
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        char32_t c = 0;
        const size_t length = DecodeOne(bytes, c);
        if (length == 0) {
            AppendHexByte(out, static_cast<uint8_t>(bytes[0]));
            bytes.remove_prefix(1);
            continue;
        }
        if ((c < 0x20 && !(keepNewlines && c == '\n')) || c == 0x7F) {
            AppendHexByte(out, static_cast<uint8_t>(c));
        } else if (IsHidingControl(c)) {
            char text[12];
            std::snprintf(text, sizeof text, "\\u%04x", static_cast<unsigned>(c));
            out += text;
        } else {
            out.append(bytes.data(), length);
        }
        bytes.remove_prefix(length);
    }
    return out;
}

wxString SafeField(const wxString& text)
{
    const wxScopedCharBuffer bytes = text.utf8_str();
    return wxString::FromUTF8(SafeTerminalText(std::string_view(bytes.data(), bytes.length()), false));
}

wxString TextFromOutsideBytes(const std::string& bytes)
{
    // The library's decoder lets lone surrogates through (CESU bytes, or a "\udc00" escape
    // in a JSON text), which then write back as bytes that are not UTF-8: checked here.
    if (platform::IsValidUtf8(bytes))
        return wxString::FromUTF8(bytes);
    // Not UTF-8: the valid parts as they are, each stray byte as visible text.
    std::string repaired;
    std::string_view rest(bytes);
    while (!rest.empty()) {
        char32_t c = 0;
        const size_t length = DecodeOne(rest, c);
        if (length == 0) {
            AppendHexByte(repaired, static_cast<uint8_t>(rest[0]));
            rest.remove_prefix(1);
        } else {
            repaired.append(rest.data(), length);
            rest.remove_prefix(length);
        }
    }
    return wxString::FromUTF8(repaired);
}

ProductRow RowForTerminal(const ProductRow& row)
{
    ProductRow safe = row;
    for (wxString* field : {&safe.id, &safe.name, &safe.catalogueId, &safe.module, &safe.registryName, &safe.installed,
                            &safe.available, &safe.held, &safe.signedBy, &safe.sha256})
        *field = SafeField(*field);
    for (wxString& item : safe.description)
        item = SafeField(item);
    for (wxString& link : safe.links)
        link = SafeField(link);
    return safe;
}
