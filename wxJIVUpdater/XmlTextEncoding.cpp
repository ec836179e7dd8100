#include "XmlTextEncoding.h"

#include <cstring>

#include <wx/log.h>
#include <wx/strconv.h>
#include <wx/string.h>

namespace {

// Where the value of the declaration's encoding attribute lies: [begin, end) of text.
// False when the text begins with no declaration or it names no encoding.
bool FindDeclaredEncoding(const std::string& text, size_t& begin, size_t& end)
{
    size_t start = 0;
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        start = 3;
    if (text.compare(start, 5, "<?xml") != 0)
        return false;
    const size_t close = text.find("?>", start);
    if (close == std::string::npos)
        return false;
    size_t at = text.find("encoding", start);
    if (at == std::string::npos || at > close)
        return false;
    at += 8;
    while (at < close && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n'))
        ++at;
    if (at >= close || text[at] != '=')
        return false;
    ++at;
    while (at < close && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n'))
        ++at;
    if (at >= close || (text[at] != '"' && text[at] != '\''))
        return false;
    const size_t valueEnd = text.find(text[at], at + 1);
    if (valueEnd == std::string::npos || valueEnd > close)
        return false;
    begin = at + 1;
    end = valueEnd;
    return true;
}

std::string Upper(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

bool IsUtf8Name(const std::string& name)
{
    const std::string upper = Upper(name);
    return upper.empty() || upper == "UTF-8" || upper == "UTF8" || upper == "US-ASCII" || upper == "ASCII";
}

bool IsUtf16Name(const std::string& name)
{
    const std::string upper = Upper(name);
    return upper == "UTF-16" || upper == "UTF-16LE" || upper == "UTF-16BE";
}

// The converted text; false when the bytes do not convert.
bool Decode(const char* data, size_t length, const wxMBConv& conv, std::string& utf8)
{
    if (length == 0) {
        utf8.clear();
        return true;
    }
    const wxString text(data, conv, length);
    if (text.empty())
        return false;
    const wxScopedCharBuffer buffer = text.utf8_str();
    utf8.assign(buffer.data(), buffer.length());
    return true;
}

// The declaration of converted text says UTF-8 from now on.
void DeclareUtf8(std::string& text)
{
    size_t begin = 0, end = 0;
    if (FindDeclaredEncoding(text, begin, end))
        text.replace(begin, end - begin, "UTF-8");
}

}  // namespace

std::string DeclaredXmlEncoding(const std::string& text)
{
    size_t begin = 0, end = 0;
    return FindDeclaredEncoding(text, begin, end) ? text.substr(begin, end - begin) : std::string();
}

XmlEncodingResult ConvertXmlToUtf8(const std::string& bytes, std::string& utf8)
{
    utf8.clear();
    wxLogNull quiet;  // the converters complain about unknown names and bad bytes
    const bool littleEndian = bytes.compare(0, 2, "\xFF\xFE") == 0;
    const bool bigEndian = bytes.compare(0, 2, "\xFE\xFF") == 0;
    if (littleEndian || bigEndian) {
        // UTF-32 little endian begins with the same two bytes; it is no XML we read.
        if (littleEndian && bytes.compare(0, 4, std::string("\xFF\xFE\0\0", 4)) == 0)
            return XmlEncodingResult::Unknown;
        if ((bytes.size() - 2) % 2 != 0)
            return XmlEncodingResult::Invalid;
        const bool decoded = littleEndian ? Decode(bytes.data() + 2, bytes.size() - 2, wxMBConvUTF16LE(), utf8)
                                          : Decode(bytes.data() + 2, bytes.size() - 2, wxMBConvUTF16BE(), utf8);
        if (!decoded)
            return XmlEncodingResult::Invalid;
        const std::string declared = DeclaredXmlEncoding(utf8);
        if (!declared.empty() && !IsUtf16Name(declared))
            return XmlEncodingResult::Invalid;  // a mark and a declaration that disagree
        DeclareUtf8(utf8);
        return XmlEncodingResult::Converted;
    }

    const std::string declared = DeclaredXmlEncoding(bytes);
    if (IsUtf8Name(declared))
        return XmlEncodingResult::AsIs;
    if (IsUtf16Name(declared))
        return XmlEncodingResult::Invalid;  // UTF-16 needs its byte-order mark here
    if (std::memchr(bytes.data(), '\0', bytes.size()))
        return XmlEncodingResult::Invalid;
    const wxCSConv conv(wxString::FromUTF8(declared.c_str()));
    if (!conv.IsOk())
        return XmlEncodingResult::Unknown;
    if (!Decode(bytes.data(), bytes.size(), conv, utf8))
        return XmlEncodingResult::Invalid;
    DeclareUtf8(utf8);
    return XmlEncodingResult::Converted;
}
