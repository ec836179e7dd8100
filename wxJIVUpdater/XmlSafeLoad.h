#pragma once
// Loading the XML files that come from outside (package definitions) into the GUI
// library's XML document without letting a hostile file crash or exhaust us. The catalogue
// is read as a stream under the same guards and verdicts (XmlStream.h).
//
// The document frees its nodes recursively, so a deeply nested file (a megabyte of
// "<a>") would overflow the stack; a document type declaration brings entities that can
// expand without end. Before the library sees the bytes, one linear scan therefore
// refuses: files above the size limit, bytes that are not ASCII-compatible text (NUL,
// as in UTF-16 without its byte-order mark), any "<!DOCTYPE" or other markup
// declaration, nesting deeper than the limit, more elements than the limit, and
// attribute values, texts or CDATA sections longer than the limit. Files in UTF-16 with
// a byte-order mark or in another declared encoding are converted to UTF-8 before the
// scan (XmlTextEncoding.h). The same scan drops the text runs that are only white space
// between two pieces of markup, which the document would drop anyway; the loaded tree
// is the same, only cheaper.
//
// Safe on any thread; the library's own error messages are silenced while loading.
#include <cstddef>
#include <cstdint>
#include <string>

#include <wx/string.h>

class wxXmlDocument;

enum class XmlLoadStatus {
    Loaded,
    Missing,            // no such file
    Unreadable,         // it could not be read
    TooLarge,           // above maxFileBytes
    NotText,            // holds a NUL byte (binary, UTF-16 without its mark) or bytes that
                        // are not text in the declared encoding
    UnknownEncoding,    // the declaration names an encoding that cannot be read
    MarkupDeclaration,  // "<!DOCTYPE", "<!ENTITY", ...
    TooDeep,            // elements nested deeper than maxDepth
    TooManyElements,    // more than maxElements elements
    ValueTooLong,       // an attribute value, text or CDATA section above maxValueBytes
    Malformed,          // not well-formed XML (the parser's verdict)
};

// Far above any real catalogue or package definition (5,000 products make 4 MB and
// 125,000 elements), and low enough that the document of a hostile file stays small.
struct XmlLoadLimits {
    uint64_t maxFileBytes = 16ull * 1024 * 1024;
    size_t maxDepth = 256;
    size_t maxElements = 1000000;
    size_t maxValueBytes = 64 * 1024;
};

// The bounds of the other files the update check fetches whole (each download stops at its
// bound: DownloadFileWithCurl): a licence text runs to tens of KB, a product icon of 48 or
// 64 pixels to a few KB.
inline constexpr uint64_t kLicenceTextMaxBytes = 1024 * 1024;
inline constexpr uint64_t kIconMaxFileBytes = 256 * 1024;

// Loads the file into the document (which is left empty unless the result is Loaded).
XmlLoadStatus LoadXmlFileSafely(const wxString& path, wxXmlDocument& document,
                                const XmlLoadLimits& limits = XmlLoadLimits());
// The same for bytes in memory.
XmlLoadStatus LoadXmlBytesSafely(const std::string& bytes, wxXmlDocument& document,
                                 const XmlLoadLimits& limits = XmlLoadLimits());

// A few words for a log line ("nesting too deep", ...).
const char* XmlLoadStatusText(XmlLoadStatus status);

// Which guard refused a file and why, with its limit, for the log and the user ("size
// limit: the file is larger than 160 MiB"). Also for Missing, Unreadable and Malformed.
std::string DescribeXmlRefusal(XmlLoadStatus status, const XmlLoadLimits& limits);

namespace xmlsafeload_detail {
// The scan alone: the status (Loaded when the bytes may go to the parser) and, in
// compact, the bytes without white-space-only runs between markup.
XmlLoadStatus ScanAndCompact(const std::string& bytes, const XmlLoadLimits& limits, std::string& compact);
// The bytes as UTF-8 within the size limit: text points at bytes, or at converted when they
// came in another encoding; TooLarge, UnknownEncoding or NotText when they can't be read.
XmlLoadStatus AsUtf8Within(const std::string& bytes, const XmlLoadLimits& limits, std::string& converted,
                           const std::string*& text);
// The whole file, or Missing/Unreadable/TooLarge.
XmlLoadStatus ReadFileWithin(const wxString& path, uint64_t maxBytes, std::string& bytes);
}  // namespace xmlsafeload_detail
