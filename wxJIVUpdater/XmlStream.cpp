#include "XmlStream.h"
#include "XmlTextEncoding.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

#include <expat.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/filename.h>
#include <wx/log.h>
#include <wx/strconv.h>

namespace {

bool IsXmlSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool OnlySpace(const char* text, size_t length)
{
    for (size_t i = 0; i < length; ++i)
        if (!IsXmlSpace(text[i]))
            return false;
    return true;
}

// Whether a quoted attribute value of the start tag [tag, end) is longer than the limit,
// counted in the file's bytes (references unexpanded), as the document loader's scan counts.
bool AttributeValueTooLong(const char* tag, const char* end, size_t limit)
{
    for (const char* q = tag; q < end; ++q) {
        if (*q != '"' && *q != '\'')
            continue;
        const char* close = static_cast<const char*>(std::memchr(q + 1, *q, static_cast<size_t>(end - q - 1)));
        if (static_cast<size_t>((close ? close : end) - (q + 1)) > limit)
            return true;
        if (!close)
            return false;
        q = close;
    }
    return false;
}

using xmlstream_detail::AtMarkup;
using xmlstream_detail::EventHandlers;
using xmlstream_detail::Markup;
using xmlstream_detail::Stop;
using xmlstream_detail::StreamState;

// The file's bytes of the current event.
const char* EventBytes(const StreamState& state)
{
    return state.data + XML_GetCurrentByteIndex(state.parser);
}

void XMLCALL OnCdataStart(void* user)
{
    StreamState& state = *static_cast<StreamState*>(user);
    if (!state.stopped && AtMarkup(state, Markup::CdataStart))
        state.inCdata = true;
}

void XMLCALL OnCdataEnd(void* user)
{
    StreamState& state = *static_cast<StreamState*>(user);
    if (!state.stopped && AtMarkup(state, Markup::CdataEnd))
        state.inCdata = false;
}

void XMLCALL OnComment(void* user, const XML_Char*)
{
    StreamState& state = *static_cast<StreamState*>(user);
    if (!state.stopped)
        AtMarkup(state);
}

void XMLCALL OnProcessingInstruction(void* user, const XML_Char*, const XML_Char*)
{
    OnComment(user, nullptr);
}

void XMLCALL OnXmlDeclaration(void* user, const XML_Char*, const XML_Char*, int)
{
    OnComment(user, nullptr);
}

// Any document type declaration is refused: its entities could expand without end.
void XMLCALL OnDoctype(void* user, const XML_Char*, const XML_Char*, const XML_Char*, int)
{
    Stop(*static_cast<StreamState*>(user));
}

// An encoding that expat does not know itself and that a declaration found only after
// white space names (the conversion before the reading looks at a declaration at the very
// start only): a table of the single-byte encoding, as the document loader builds it.
int XMLCALL OnUnknownEncoding(void*, const XML_Char* name, XML_Encoding* info)
{
    const wxCSConv conv(wxString::FromUTF8(name));
    if (!conv.IsOk())
        return XML_STATUS_ERROR;
    info->map[0] = 0;
    for (int byte = 1; byte < 256; ++byte) {
        const char in[2] = {static_cast<char>(byte), '\0'};
        wchar_t out[4] = {};
        info->map[byte] = conv.MB2WC(out, in, 4) == static_cast<size_t>(-1) ? -1 : static_cast<int>(out[0]);
    }
    info->data = nullptr;
    info->convert = nullptr;
    info->release = nullptr;
    return XML_STATUS_OK;
}

std::string Upper(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// The encoding expat is told to read, overriding the declaration: "UTF8" and "ASCII" are
// names expat does not know, read as what they mean. Null: the declaration's own.
const char* ParserEncoding(const std::string& declared)
{
    const std::string upper = Upper(declared);
    return upper == "UTF8" ? "UTF-8" : upper == "ASCII" ? "US-ASCII" : nullptr;
}

bool IsUtf8Name(const std::string& declared)
{
    const std::string upper = Upper(declared);
    return upper.empty() || upper == "UTF-8" || upper == "UTF8" || upper == "US-ASCII" || upper == "ASCII";
}

// The last "<" in [from, to), or null.
const char* LastMarkupStart(const char* from, const char* to)
{
#ifdef __GLIBC__
    return static_cast<const char*>(::memrchr(from, '<', static_cast<size_t>(to - from)));
#else
    for (const char* at = to; at > from;)
        if (*--at == '<')
            return at;
    return nullptr;
#endif
}

// Whether some stretch of the text between two "<" (or its ends) is longer than limit.
// Each step looks at the limit's worth of text after the last "<" found, and goes on from
// the last "<" in it: a large file is passed in a few hundred steps, not one per element.
bool HasLongStretch(const char* text, size_t length, size_t limit)
{
    const char* const end = text + length;
    const char* from = text;
    while (static_cast<size_t>(end - from) > limit) {
        const char* lt = LastMarkupStart(from, from + limit + 1);
        if (!lt)
            return true;
        from = lt + 1;
    }
    return false;
}

// White space before the XML declaration is not allowed, but the document loader's scan
// drops it, so the file loads there: it is skipped here too.
size_t LeadingSpace(const char* text, size_t length)
{
    size_t skip = 0;
    while (skip < length && IsXmlSpace(text[skip]))
        ++skip;
    return skip;
}

bool StartParser(StreamState& state, const EventHandlers& events, const char* encoding)
{
    state.parser = XML_ParserCreate(encoding);
    if (!state.parser)
        return false;
    XML_SetUserData(state.parser, &state);
    XML_SetElementHandler(state.parser, events.start, events.end);
    XML_SetCharacterDataHandler(state.parser, events.text);
    XML_SetCdataSectionHandler(state.parser, OnCdataStart, OnCdataEnd);
    XML_SetCommentHandler(state.parser, OnComment);
    XML_SetProcessingInstructionHandler(state.parser, OnProcessingInstruction);
    XML_SetXmlDeclHandler(state.parser, OnXmlDeclaration);
    XML_SetStartDoctypeDeclHandler(state.parser, OnDoctype);
    XML_SetParamEntityParsing(state.parser, XML_PARAM_ENTITY_PARSING_NEVER);
    XML_SetUnknownEncodingHandler(state.parser, OnUnknownEncoding, nullptr);
    return true;
}

// The verdict of the document loader on a file the reading refused: the scan's, when one
// of its guards refuses it (it may find an earlier one than where the reading stopped),
// else malformed.
XmlLoadStatus VerdictOnRefused(const std::string& text, const XmlLoadLimits& limits)
{
    std::string compact;
    const XmlLoadStatus scanned = xmlsafeload_detail::ScanAndCompact(text, limits, compact);
    return scanned != XmlLoadStatus::Loaded ? scanned : XmlLoadStatus::Malformed;
}

// Reads text, which is UTF-8 or declares an encoding that expat reads itself.
XmlLoadStatus Stream(const std::string& text, void* handler, const EventHandlers& events, const XmlLoadLimits& limits)
{
    if (text.size() > static_cast<size_t>(INT_MAX))
        return XmlLoadStatus::TooLarge;
    if (std::memchr(text.data(), '\0', text.size()))
        return XmlLoadStatus::NotText;
    const size_t skip = LeadingSpace(text.data(), text.size());
    StreamState state;
    state.handler = handler;
    state.limits = &limits;
    state.data = text.data() + skip;
    state.markupEnd = -static_cast<int64_t>(skip);
    state.measureRuns = HasLongStretch(text.data(), text.size(), limits.maxValueBytes);
    if (!StartParser(state, events, ParserEncoding(DeclaredXmlEncoding(text))))
        return XmlLoadStatus::Unreadable;
    const bool parsed =
        XML_Parse(state.parser, state.data, static_cast<int>(text.size() - skip), XML_TRUE) == XML_STATUS_OK &&
        !state.stopped;
    XML_ParserFree(state.parser);
    // The text after the last piece of markup counts too.
    const bool tailTooLong = state.measureRuns && static_cast<int64_t>(text.size() - skip) - state.markupEnd >
                                                      static_cast<int64_t>(limits.maxValueBytes);
    return parsed && !tailTooLong ? XmlLoadStatus::Loaded : VerdictOnRefused(text, limits);
}

class NoHandler final {
public:
    void StartElement(const char*, const char**) {}
    void Text(const char*, size_t) {}
    void EndElement() {}
    bool WantsText() const { return false; }
};

bool ReadFully(int fd, char* buffer, size_t length, size_t& got)
{
    got = 0;
    while (got < length) {
        const ssize_t n = ::read(fd, buffer + got, length - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    return true;
}

enum class FileResult { Loaded, Refused, WholeFileNeeded };

// Reads a UTF-8 file straight into expat's own buffer and parses it there: the file is in
// memory once, never copied. WholeFileNeeded when its beginning shows that it must be
// converted first (or cannot tell).
FileResult StreamInParserBuffer(int fd, uint64_t size, void* handler, const EventHandlers& events,
                                const XmlLoadLimits& limits)
{
    // What the beginning says: byte-order marks of UTF-16 and declarations of other
    // encodings go the way of the conversion.
    constexpr size_t kHead = 4096;
    std::string head(static_cast<size_t>(std::min<uint64_t>(size, kHead)), '\0');
    const ssize_t peeked = ::pread(fd, head.data(), head.size(), 0);
    if (peeked < 0 || static_cast<size_t>(peeked) != head.size())
        return FileResult::WholeFileNeeded;
    if (head.compare(0, 2, "\xFF\xFE") == 0 || head.compare(0, 2, "\xFE\xFF") == 0)
        return FileResult::WholeFileNeeded;
    const size_t declarationStart = head.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    if (size > kHead && head.compare(declarationStart, 5, "<?xml") == 0 && head.find("?>") == std::string::npos)
        return FileResult::WholeFileNeeded;
    const std::string declared = DeclaredXmlEncoding(head);
    if (!IsUtf8Name(declared))
        return FileResult::WholeFileNeeded;

    StreamState state;
    state.handler = handler;
    state.limits = &limits;
    if (!StartParser(state, events, ParserEncoding(declared)))
        return FileResult::Refused;
    // One byte more than the file's size, so that a file that grows meanwhile is seen.
    const size_t room = static_cast<size_t>(size) + 1;
    char* buffer = room <= static_cast<size_t>(INT_MAX)
                       ? static_cast<char*>(XML_GetBuffer(state.parser, static_cast<int>(room)))
                       : nullptr;
    size_t got = 0;
    bool parsed =
        buffer && ReadFully(fd, buffer, room, got) && got <= limits.maxFileBytes && !std::memchr(buffer, '\0', got);
    size_t skip = 0;
    if (parsed) {
        skip = LeadingSpace(buffer, got);
        if (skip > 0)
            std::memmove(buffer, buffer + skip, got - skip);
        state.data = buffer;
        state.markupEnd = -static_cast<int64_t>(skip);
        state.measureRuns = skip > limits.maxValueBytes || HasLongStretch(buffer, got - skip, limits.maxValueBytes);
        parsed =
            XML_ParseBuffer(state.parser, static_cast<int>(got - skip), XML_TRUE) == XML_STATUS_OK && !state.stopped;
    }
    XML_ParserFree(state.parser);
    const bool tailTooLong = state.measureRuns && static_cast<int64_t>(got - skip) - state.markupEnd >
                                                      static_cast<int64_t>(limits.maxValueBytes);
    return parsed && !tailTooLong ? FileResult::Loaded : FileResult::Refused;
}

}  // namespace

namespace xmlstream_detail {

XML_Parser CreateParserForText(const std::string& text)
{
    XML_Parser parser = XML_ParserCreate(ParserEncoding(DeclaredXmlEncoding(text)));
    if (parser)
        XML_SetUnknownEncodingHandler(parser, OnUnknownEncoding, nullptr);
    return parser;
}

void Stop(StreamState& state)
{
    if (!state.stopped) {
        state.stopped = true;
        XML_StopParser(state.parser, XML_FALSE);
    }
}

bool MeasureRun(StreamState& state, Markup markup)
{
    const int64_t at = XML_GetCurrentByteIndex(state.parser);
    // Without measured runs, only a CDATA section's content is measured.
    const bool measure = state.measureRuns || markup == Markup::CdataEnd;
    if (measure && at - state.markupEnd > static_cast<int64_t>(state.limits->maxValueBytes)) {
        Stop(state);
        return false;
    }
    state.markupEnd = std::max(state.markupEnd, at + XML_GetCurrentByteCount(state.parser));
    return true;
}

bool StartTagTooLong(StreamState& state)
{
    const int length = XML_GetCurrentByteCount(state.parser);
    if (static_cast<size_t>(length) <= state.limits->maxValueBytes)
        return false;
    const char* tag = EventBytes(state);
    if (!AttributeValueTooLong(tag, tag + length, state.limits->maxValueBytes))
        return false;
    Stop(state);
    return true;
}

bool HoldSpace(StreamState& state, const char* text, size_t length)
{
    // White space written as itself is held back; "&#32;" is a reference, not white space
    // between markup, and counts as content.
    if (OnlySpace(text, length) && *EventBytes(state) != '&') {
        state.heldSpace.append(text, length);
        return true;
    }
    state.runHasContent = true;
    return false;
}

XmlLoadStatus StreamBytes(const std::string& bytes, void* handler, const EventHandlers& events,
                          const XmlLoadLimits& limits)
{
    std::string converted;
    const std::string* text = nullptr;
    const XmlLoadStatus readable = xmlsafeload_detail::AsUtf8Within(bytes, limits, converted, text);
    return readable == XmlLoadStatus::Loaded ? Stream(*text, handler, events, limits) : readable;
}

XmlLoadStatus StreamFile(const wxString& path, void* handler, const EventHandlers& events, const XmlLoadLimits& limits)
{
    wxLogNull quiet;
    if (!wxFileName::FileExists(path))
        return XmlLoadStatus::Missing;
    const int fd = ::open(path.utf8_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return XmlLoadStatus::Unreadable;
    struct stat st {};
    FileResult result = FileResult::WholeFileNeeded;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= limits.maxFileBytes)
        result = StreamInParserBuffer(fd, static_cast<uint64_t>(st.st_size), handler, events, limits);
    ::close(fd);
    if (result == FileResult::Loaded)
        return XmlLoadStatus::Loaded;
    std::string bytes;
    const XmlLoadStatus read = xmlsafeload_detail::ReadFileWithin(path, limits.maxFileBytes, bytes);
    if (read != XmlLoadStatus::Loaded)
        return read;
    if (result == FileResult::WholeFileNeeded)
        return StreamBytes(bytes, handler, events, limits);
    // Refused: the verdict on the whole file as the document loader reads it. The handler has seen a part of it
    // and is not used again; a file that loads now was changed while it was read.
    NoHandler none;
    const XmlLoadStatus verdict = StreamXmlBytesSafely(bytes, none, limits);
    return verdict == XmlLoadStatus::Loaded ? XmlLoadStatus::Malformed : verdict;
}

}  // namespace xmlstream_detail

const char* XmlAttribute(const char** attributes, const char* name)
{
    // The first bytes are compared in place: the names of an element's attributes mostly
    // differ there, and the library's comparison is called for the one that matches.
    for (const char** attribute = attributes; *attribute; attribute += 2)
        if (attribute[0][0] == name[0] && std::strcmp(attribute[0], name) == 0)
            return attribute[1];
    return nullptr;
}
