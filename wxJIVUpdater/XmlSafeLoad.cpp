/*
 * Loads outside XML into the GUI library's document in fixed stages, each returning at its first
 * refusal. LoadXmlFileSafely reads the whole file within the size limit and passes the bytes to
 * LoadXmlBytesSafely. That function converts them to UTF-8 (AsUtf8Within), runs one linear scan
 * (ScanAndCompact) and only then parses with expat (BuildDocument). The scan enforces the nesting,
 * element-count, value-length and declaration guards and drops white-space-only runs between
 * markup. DocumentBuilder turns expat's events into wxXmlNode trees with constant work per node.
 * The document is emptied at the start and again on a parse failure. DescribeXmlRefusal and
 * XmlLoadStatusText turn the status into log text.
 */
#include "XmlSafeLoad.h"
#include "XmlStream.h"
#include "XmlTextEncoding.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include <wx/filename.h>
#include <wx/log.h>
#include <wx/xml/xml.h>

namespace xmlsafeload_detail {
namespace {

bool IsXmlSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// An empty range counts as space too, so two adjacent pieces of markup append no text between
// them.
bool OnlySpace(const char* begin, const char* end)
{
    for (const char* p = begin; p < end; ++p)
        if (!IsXmlSpace(*p))
            return false;
    return true;
}

// The remaining length is checked before memcmp, so the compare never reads past end; a prefix cut
// off by the end of the input is no match.
bool StartsWith(const char* p, const char* end, const char* prefix)
{
    const size_t length = std::strlen(prefix);
    return static_cast<size_t>(end - p) >= length && std::memcmp(p, prefix, length) == 0;
}

// First occurrence of the terminator at or after p, or null.
const char* Find(const char* p, const char* end, const char* terminator)
{
    // memchr jumps to each candidate first byte, then the whole terminator is compared. A
    // candidate too near the end ends the search, since any later one is nearer still. Example:
    // "-->" in "a--b-->" tries index 1 ("--b"), then 2 ("-b-"), and then returns index 4.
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
    // Cleared so that compact holds only this call's bytes.
    compact.clear();
    // A NUL anywhere refuses at once, before any other guard; ASCII text in UTF-16 is full of
    // them.
    if (std::memchr(bytes.data(), '\0', bytes.size()))
        return XmlLoadStatus::NotText;
    // compact never grows beyond the input, so one reservation is enough.
    compact.reserve(bytes.size());

    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    size_t depth = 0;
    size_t elements = 0;
    while (p < end) {
        // Text up to the next markup.
        const char* lt = static_cast<const char*>(std::memchr(p, '<', static_cast<size_t>(end - p)));
        const char* textEnd = lt ? lt : end;
        // The run is measured in raw bytes, before white space is dropped: with maxValueBytes
        // 65536, a run of 65537 spaces is refused even though none of it would be kept.
        if (static_cast<size_t>(textEnd - p) > limits.maxValueBytes)
            return XmlLoadStatus::ValueTooLong;
        // Only runs made entirely of white space are dropped; a run with any other byte is kept
        // whole, spaces included.
        if (!OnlySpace(p, textEnd))
            compact.append(p, textEnd);
        // No further markup: the trailing text was already measured and appended.
        if (!lt)
            break;
        p = lt;

        // Unterminated markup of any kind runs to the end of the input; the scan still returns
        // Loaded and leaves the refusal to the parser.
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
            // Depth never goes below zero, so stray end tags cannot wrap the unsigned counter.
            if (depth > 0)
                --depth;
        } else {
            // Counted before the tag's attributes are looked at. Example: with maxDepth 256, the
            // 257th nested start tag is refused.
            if (++depth > limits.maxDepth)
                return XmlLoadStatus::TooDeep;
            if (++elements > limits.maxElements)
                return XmlLoadStatus::TooManyElements;
            // Quoted values are skipped as a whole, so a '>' inside quotes does not end the tag;
            // each value's length is checked on the way.
            const char* q = p + 1;
            while (q < end && *q != '>') {
                if (*q == '"' || *q == '\'') {
                    const char* close =
                        static_cast<const char*>(std::memchr(q + 1, *q, static_cast<size_t>(end - q - 1)));
                    if (static_cast<size_t>((close ? close : end) - (q + 1)) > limits.maxValueBytes)
                        return XmlLoadStatus::ValueTooLong;
                    q = close ? close + 1 : end;
                } else {
                    ++q;
                }
            }
            if (q < end) {
                // q starts at p + 1, so q[-1] lies inside the tag. For "<a/>" the depth goes back
                // down, but the element stays counted.
                if (q[-1] == '/')
                    --depth;  // an empty element closes itself
                markupEnd = q + 1;
            } else {
                markupEnd = end;
            }
        }
        // Markup is copied verbatim, including white space inside tags.
        compact.append(p, markupEnd);
        p = markupEnd;
    }
    return XmlLoadStatus::Loaded;
}

// The whole file in one read of its size (no growing buffer), refusing files above the
// limit, also one that grows while we read it.
XmlLoadStatus ReadFileWithin(const wxString& path, uint64_t maxBytes, std::string& bytes)
{
    // O_CLOEXEC keeps the descriptor out of any child process started meanwhile.
    const int fd = ::open(path.utf8_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return XmlLoadStatus::Unreadable;
    struct stat st {};
    XmlLoadStatus status = XmlLoadStatus::Loaded;
    // fstat on the open descriptor describes the file actually opened; directories, FIFOs and
    // devices are refused.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        status = XmlLoadStatus::Unreadable;
    } else if (static_cast<uint64_t>(st.st_size) > maxBytes) {
        status = XmlLoadStatus::TooLarge;
    } else {
        // One byte beyond the stated size lets growth be seen. Example: a file stated at exactly
        // maxBytes that grows yields got = maxBytes + 1 and is refused as TooLarge.
        bytes.resize(static_cast<size_t>(st.st_size) + 1);
        size_t got = 0;
        while (got < bytes.size()) {
            const ssize_t n = ::read(fd, &bytes[got], bytes.size() - got);
            // An interrupted read is retried, not treated as an error.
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
        // Trims to what was actually read, also after an error or a file that shrank.
        bytes.resize(got);
    }
    ::close(fd);
    return status;
}

XmlLoadStatus AsUtf8Within(const std::string& bytes, const XmlLoadLimits& limits, std::string& converted,
                           const std::string*& text)
{
    // Bytes in memory get the same size guard as files.
    if (bytes.size() > limits.maxFileBytes)
        return XmlLoadStatus::TooLarge;
    const XmlEncodingResult encoding = ConvertXmlToUtf8(bytes, converted);
    if (encoding == XmlEncodingResult::Unknown)
        return XmlLoadStatus::UnknownEncoding;
    if (encoding == XmlEncodingResult::Invalid)
        return XmlLoadStatus::NotText;
    // text may point into the caller's bytes, so both bytes and converted must outlive its use.
    text = encoding == XmlEncodingResult::Converted ? &converted : &bytes;
    return XmlLoadStatus::Loaded;
}

}  // namespace xmlsafeload_detail

namespace {

bool IsWhiteOnly(const char* text, int length)
{
    for (int i = 0; i < length; ++i)
        if (text[i] != ' ' && text[i] != '\t' && text[i] != '\n' && text[i] != '\r')
            return false;
    return true;
}

// Builds the GUI library's document from expat's events in time linear in the bytes. The
// library's own loader appends each attribute by walking the element's list of the ones
// before it (an element of 200,000 attributes took minutes) and each piece of a text by
// copying the text so far. The tree is the one that loader builds: element, text, CDATA,
// comment and processing-instruction nodes; a text that begins with white space only up to
// expat's next piece drops that piece, as there.
class DocumentBuilder {
public:
    // The document node sits at the bottom of m_open, so top-level nodes append to it. The
    // parser's user data is this builder, which must therefore outlive XML_Parse.
    explicit DocumentBuilder(XML_Parser parser) : m_parser(parser)
    {
        m_document = new wxXmlNode(wxXML_DOCUMENT_NODE, wxString());
        m_open.push_back({m_document, nullptr});
        XML_SetUserData(parser, this);
        XML_SetElementHandler(parser, &DocumentBuilder::OnStart, &DocumentBuilder::OnEnd);
        XML_SetCharacterDataHandler(parser, &DocumentBuilder::OnText);
        XML_SetCdataSectionHandler(parser, &DocumentBuilder::OnCdataStart, &DocumentBuilder::OnCdataEnd);
        XML_SetCommentHandler(parser, &DocumentBuilder::OnComment);
        XML_SetProcessingInstructionHandler(parser, &DocumentBuilder::OnProcessingInstruction);
    }
    // After Take, m_document is null; otherwise this frees the partial tree of a failed parse.
    ~DocumentBuilder() { delete m_document; }

    // The document node, handed over.
    wxXmlNode* Take()
    {
        // Flushes any pending text into a node before handing the tree over.
        EndText();
        wxXmlNode* document = m_document;
        m_document = nullptr;
        return document;
    }

private:
    // lastChild makes each append constant-time; a null one makes InsertChildAfter put the child
    // first.
    struct Open {
        wxXmlNode* node;
        wxXmlNode* lastChild;
    };
    enum class TextKind { None, Text, Cdata };

    int Line() const { return static_cast<int>(XML_GetCurrentLineNumber(m_parser)); }

    void Append(wxXmlNode* child)
    {
        Open& parent = m_open.back();
        parent.node->InsertChildAfter(child, parent.lastChild);
        parent.lastChild = child;
    }

    // The text gathered so far becomes its node.
    void EndText()
    {
        // An empty CDATA section still yields a node, because OnCdataStart sets the kind before
        // any text arrives.
        if (m_textKind == TextKind::None)
            return;
        Append(new wxXmlNode(m_textKind == TextKind::Cdata ? wxXML_CDATA_SECTION_NODE : wxXML_TEXT_NODE,
                             m_textKind == TextKind::Cdata ? wxS("cdata") : wxS("text"), wxString::FromUTF8(m_text),
                             m_textLine));
        m_text.clear();
        m_textKind = TextKind::None;
    }

    static void OnStart(void* data, const XML_Char* name, const XML_Char** attributes)
    {
        auto& self = *static_cast<DocumentBuilder*>(data);
        self.EndText();
        auto* node = new wxXmlNode(wxXML_ELEMENT_NODE, wxString::FromUTF8(name), wxString(), self.Line());
        wxXmlAttribute* first = nullptr;
        wxXmlAttribute* last = nullptr;
        // expat passes name/value pairs ending in a null pointer. They are chained through a tail
        // pointer and attached once, not appended one by one.
        for (const XML_Char** a = attributes; *a; a += 2) {
            auto* attribute = new wxXmlAttribute(wxString::FromUTF8(a[0]), wxString::FromUTF8(a[1]));
            if (last)
                last->SetNext(attribute);
            else
                first = attribute;
            last = attribute;
        }
        node->SetAttributes(first);
        self.Append(node);
        // Pushed after Append, so the element goes into its parent and its own children go into
        // it.
        self.m_open.push_back({node, nullptr});
    }

    static void OnEnd(void* data, const XML_Char*)
    {
        auto& self = *static_cast<DocumentBuilder*>(data);
        self.EndText();
        // The document node at the bottom of the stack is never popped.
        if (self.m_open.size() > 1)
            self.m_open.pop_back();
    }

    static void OnText(void* data, const XML_Char* text, int length)
    {
        auto& self = *static_cast<DocumentBuilder*>(data);
        // Only the first piece of a run is tested for white space; inside CDATA the kind is
        // already Cdata, so white-space pieces are kept there.
        if (self.m_textKind == TextKind::None) {
            if (IsWhiteOnly(text, length))
                return;
            self.m_textKind = TextKind::Text;
            // The node takes the line of the first kept piece.
            self.m_textLine = self.Line();
        }
        self.m_text.append(text, static_cast<size_t>(length));
    }

    static void OnCdataStart(void* data)
    {
        auto& self = *static_cast<DocumentBuilder*>(data);
        self.EndText();
        self.m_textKind = TextKind::Cdata;
        self.m_textLine = self.Line();
    }

    static void OnCdataEnd(void* data) { static_cast<DocumentBuilder*>(data)->EndText(); }

    static void OnComment(void* data, const XML_Char* text)
    {
        auto& self = *static_cast<DocumentBuilder*>(data);
        self.EndText();
        self.Append(new wxXmlNode(wxXML_COMMENT_NODE, wxS("comment"), wxString::FromUTF8(text), self.Line()));
    }

    static void OnProcessingInstruction(void* data, const XML_Char* target, const XML_Char* text)
    {
        auto& self = *static_cast<DocumentBuilder*>(data);
        self.EndText();
        self.Append(new wxXmlNode(wxXML_PI_NODE, wxString::FromUTF8(target), wxString::FromUTF8(text), self.Line()));
    }

    XML_Parser m_parser;
    wxXmlNode* m_document;
    std::vector<Open> m_open;  // the document node and the elements open within it
    // Held as UTF-8 and converted to wxString once, in EndText.
    std::string m_text;
    TextKind m_textKind = TextKind::None;
    int m_textLine = 0;
};

// The UTF-8 text (scanned already) into the document; false when it is not well-formed.
bool BuildDocument(const std::string& text, wxXmlDocument& document)
{
    XML_Parser parser = xmlstream_detail::CreateParserForText(text);
    if (!parser)
        return false;
    bool built = false;
    {
        DocumentBuilder builder(parser);
        // Parameter entities are never read, although the scan already refused any declaration.
        XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
        // One call with the whole text: expat never scans a long start tag again from its
        // beginning as more bytes come.
        built = XML_Parse(parser, text.data(), static_cast<int>(text.size()), XML_TRUE) == XML_STATUS_OK;
        // Only a successful parse hands the tree over; otherwise it is freed as the builder leaves
        // the block, before the parser is freed.
        if (built)
            document.SetDocumentNode(builder.Take());
    }
    XML_ParserFree(parser);
    return built;
}

}  // namespace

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
    // A tree without a root element also counts as Malformed.
    if (!BuildDocument(compact, document) || !document.GetRoot()) {
        document.SetDocumentNode(nullptr);
        return XmlLoadStatus::Malformed;
    }
    return XmlLoadStatus::Loaded;
}

XmlLoadStatus LoadXmlFileSafely(const wxString& path, wxXmlDocument& document, const XmlLoadLimits& limits)
{
    document.SetDocumentNode(nullptr);
    // Silences the library's log messages for the whole call.
    wxLogNull quiet;
    // Checked apart from opening, so a missing file reports Missing rather than Unreadable.
    if (!wxFileName::FileExists(path))
        return XmlLoadStatus::Missing;
    std::string bytes;
    const XmlLoadStatus read = xmlsafeload_detail::ReadFileWithin(path, limits.maxFileBytes, bytes);
    if (read != XmlLoadStatus::Loaded)
        return read;
    return LoadXmlBytesSafely(bytes, document, limits);
}

namespace {

// A byte count in the largest unit it is a whole number of ("160 MiB", "1000 bytes").
std::string ByteCountText(uint64_t bytes)
{
    // Examples: 16777216 gives "16 MiB", 65536 gives "64 KiB" and 1000 gives "1000 bytes".
    if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0)
        return std::to_string(bytes / (1024 * 1024)) + " MiB";
    if (bytes >= 1024 && bytes % 1024 == 0)
        return std::to_string(bytes / 1024) + " KiB";
    return std::to_string(bytes) + " bytes";
}

}  // namespace

std::string DescribeXmlRefusal(XmlLoadStatus status, const XmlLoadLimits& limits)
{
    // Guard refusals name the guard and its limit; the other statuses fall through to the short
    // text.
    switch (status) {
    case XmlLoadStatus::TooLarge: return "size limit: the file is larger than " + ByteCountText(limits.maxFileBytes);
    case XmlLoadStatus::TooManyElements:
        return "element limit: the file has more than " + std::to_string(limits.maxElements) + " elements";
    case XmlLoadStatus::TooDeep:
        return "nesting limit: elements are nested deeper than " + std::to_string(limits.maxDepth) + " levels";
    case XmlLoadStatus::ValueTooLong:
        return "value limit: a text or attribute value is longer than " + ByteCountText(limits.maxValueBytes);
    case XmlLoadStatus::MarkupDeclaration:
        return "declaration ban: the file holds a document type or entity declaration";
    case XmlLoadStatus::NotText:
        return "text check: the file holds bytes that are no text in its encoding (a NUL byte, UTF-16 without "
               "its byte-order mark)";
    case XmlLoadStatus::UnknownEncoding: return "encoding check: the encoding the file declares cannot be read";
    case XmlLoadStatus::Malformed:
    case XmlLoadStatus::Missing:
    case XmlLoadStatus::Unreadable:
    case XmlLoadStatus::Loaded: break;
    }
    return XmlLoadStatusText(status);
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
    // Reached only for a value outside the enumerators.
    return "unknown";
}
