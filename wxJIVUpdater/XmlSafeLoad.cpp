#include "XmlSafeLoad.h"
#include "XmlTextEncoding.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/filename.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/xml/xml.h>


namespace xmlsafeload_detail {
namespace {

bool IsXmlSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool OnlySpace(const char* begin, const char* end)
{
    for (const char* p = begin; p < end; ++p)
        if (!IsXmlSpace(*p))
            return false;
    return true;
}

bool StartsWith(const char* p, const char* end, const char* prefix)
{
    const size_t length = std::strlen(prefix);
    return static_cast<size_t>(end - p) >= length && std::memcmp(p, prefix, length) == 0;
}

// First occurrence of the terminator at or after p, or null.
const char* Find(const char* p, const char* end, const char* terminator)
{
    const size_t length = std::strlen(terminator);
    while (p < end) {
        const char* hit = static_cast<const char*>(std::memchr(p, terminator[0], static_cast<size_t>(end - p)));
        if (!hit || static_cast<size_t>(end - hit) < length)
            return nullptr;
        if (std::memcmp(hit, terminator, length) == 0)
            return hit;
        p = hit + 1;
    }
    return nullptr;
}

}  // namespace

// The scan counts nesting as an upper bound of what the parser will build: every "<"
// that opens no comment, CDATA section, processing instruction or end tag counts as a
// start tag. Input the parser would reject can only make the count higher, never lower,
// so the partial tree of a failed parse is bounded too.
XmlLoadStatus ScanAndCompact(const std::string& bytes, const XmlLoadLimits& limits, std::string& compact)
{
    compact.clear();
    if (std::memchr(bytes.data(), '\0', bytes.size()))
        return XmlLoadStatus::NotText;
    compact.reserve(bytes.size());

    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    size_t depth = 0;
    size_t elements = 0;
    while (p < end) {
        // Text up to the next markup.
        const char* lt = static_cast<const char*>(std::memchr(p, '<', static_cast<size_t>(end - p)));
        const char* textEnd = lt ? lt : end;
        if (static_cast<size_t>(textEnd - p) > limits.maxValueBytes)
            return XmlLoadStatus::ValueTooLong;
        if (!OnlySpace(p, textEnd))
            compact.append(p, textEnd);
        if (!lt)
            break;
        p = lt;

        const char* markupEnd = nullptr;  // one past the markup
        if (StartsWith(p, end, "<!--")) {
            const char* close = Find(p + 4, end, "-->");
            markupEnd = close ? close + 3 : end;
        } else if (StartsWith(p, end, "<![CDATA[")) {
            const char* close = Find(p + 9, end, "]]>");
            if (static_cast<size_t>((close ? close : end) - (p + 9)) > limits.maxValueBytes)
                return XmlLoadStatus::ValueTooLong;
            markupEnd = close ? close + 3 : end;
        } else if (StartsWith(p, end, "<?")) {
            const char* close = Find(p + 2, end, "?>");
            markupEnd = close ? close + 2 : end;
        } else if (StartsWith(p, end, "<!")) {
            return XmlLoadStatus::MarkupDeclaration;
        } else if (StartsWith(p, end, "</")) {
            const char* close = static_cast<const char*>(std::memchr(p, '>', static_cast<size_t>(end - p)));
            markupEnd = close ? close + 1 : end;
            if (depth > 0)
                --depth;
        } else {
            if (++depth > limits.maxDepth)
                return XmlLoadStatus::TooDeep;
            if (++elements > limits.maxElements)
                return XmlLoadStatus::TooManyElements;
            const char* q = p + 1;
            while (q < end && *q != '>') {
                if (*q == '"' || *q == '\'') {
                    const char* close = static_cast<const char*>(std::memchr(q + 1, *q, static_cast<size_t>(end - q - 1)));
                    if (static_cast<size_t>((close ? close : end) - (q + 1)) > limits.maxValueBytes)
                        return XmlLoadStatus::ValueTooLong;
                    q = close ? close + 1 : end;
                } else {
                    ++q;
                }
            }
            if (q < end) {
                if (q[-1] == '/')
                    --depth;  // an empty element closes itself
                markupEnd = q + 1;
            } else {
                markupEnd = end;
            }
        }
        compact.append(p, markupEnd);
        p = markupEnd;
    }
    return XmlLoadStatus::Loaded;
}

// The whole file in one read of its size (no growing buffer), refusing files above the
// limit, also one that grows while we read it.
XmlLoadStatus ReadFileWithin(const wxString& path, uint64_t maxBytes, std::string& bytes)
{
    const int fd = ::open(path.utf8_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return XmlLoadStatus::Unreadable;
    struct stat st {};
    XmlLoadStatus status = XmlLoadStatus::Loaded;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        status = XmlLoadStatus::Unreadable;
    } else if (static_cast<uint64_t>(st.st_size) > maxBytes) {
        status = XmlLoadStatus::TooLarge;
    } else {
        bytes.resize(static_cast<size_t>(st.st_size) + 1);
        size_t got = 0;
        while (got < bytes.size()) {
            const ssize_t n = ::read(fd, &bytes[got], bytes.size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                status = XmlLoadStatus::Unreadable;
                break;
            }
            if (n == 0)
                break;
            got += static_cast<size_t>(n);
        }
        if (status == XmlLoadStatus::Loaded && got > maxBytes)
            status = XmlLoadStatus::TooLarge;
        bytes.resize(got);
    }
    ::close(fd);
    return status;
}

XmlLoadStatus AsUtf8Within(const std::string& bytes, const XmlLoadLimits& limits, std::string& converted,
                           const std::string*& text)
{
    if (bytes.size() > limits.maxFileBytes)
        return XmlLoadStatus::TooLarge;
    const XmlEncodingResult encoding = ConvertXmlToUtf8(bytes, converted);
    if (encoding == XmlEncodingResult::Unknown)
        return XmlLoadStatus::UnknownEncoding;
    if (encoding == XmlEncodingResult::Invalid)
        return XmlLoadStatus::NotText;
    text = encoding == XmlEncodingResult::Converted ? &converted : &bytes;
    return XmlLoadStatus::Loaded;
}

}  // namespace xmlsafeload_detail

XmlLoadStatus LoadXmlBytesSafely(const std::string& bytes, wxXmlDocument& document, const XmlLoadLimits& limits)
{
    document.SetDocumentNode(nullptr);
    // Other encodings become UTF-8 first, so the scan judges the real characters.
    std::string converted;
    const std::string* text = nullptr;
    const XmlLoadStatus readable = xmlsafeload_detail::AsUtf8Within(bytes, limits, converted, text);
    if (readable != XmlLoadStatus::Loaded)
        return readable;
    std::string compact;
    const XmlLoadStatus scanned = xmlsafeload_detail::ScanAndCompact(*text, limits, compact);
    if (scanned != XmlLoadStatus::Loaded)
        return scanned;
    wxLogNull quiet;
    wxMemoryInputStream stream(compact.data(), compact.size());
    if (!document.Load(stream, wxS("UTF-8")) || !document.GetRoot()) {
        document.SetDocumentNode(nullptr);
        return XmlLoadStatus::Malformed;
    }
    return XmlLoadStatus::Loaded;
}

XmlLoadStatus LoadXmlFileSafely(const wxString& path, wxXmlDocument& document, const XmlLoadLimits& limits)
{
    document.SetDocumentNode(nullptr);
    wxLogNull quiet;
    if (!wxFileName::FileExists(path))
        return XmlLoadStatus::Missing;
    std::string bytes;
    const XmlLoadStatus read = xmlsafeload_detail::ReadFileWithin(path, limits.maxFileBytes, bytes);
    if (read != XmlLoadStatus::Loaded)
        return read;
    return LoadXmlBytesSafely(bytes, document, limits);
}

const char* XmlLoadStatusText(XmlLoadStatus status)
{
    switch (status) {
    case XmlLoadStatus::Loaded: return "loaded";
    case XmlLoadStatus::Missing: return "file not found";
    case XmlLoadStatus::Unreadable: return "file not readable";
    case XmlLoadStatus::TooLarge: return "file too large";
    case XmlLoadStatus::NotText: return "not UTF-8 text";
    case XmlLoadStatus::UnknownEncoding: return "declared encoding not supported";
    case XmlLoadStatus::MarkupDeclaration: return "document type declarations are not accepted";
    case XmlLoadStatus::TooDeep: return "elements nested too deeply";
    case XmlLoadStatus::TooManyElements: return "too many elements";
    case XmlLoadStatus::ValueTooLong: return "attribute value or text too long";
    case XmlLoadStatus::Malformed: return "not well-formed XML";
    }
    return "unknown";
}
