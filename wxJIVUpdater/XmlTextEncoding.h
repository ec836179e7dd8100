#pragma once
// The encodings an XML file from outside may come in. A file is read as UTF-8 when it
// says so or names no encoding; UTF-16 with its byte-order mark (little or big endian)
// and the other encodings its declaration names are converted to UTF-8 first, and the
// declaration is rewritten to say UTF-8, so that the safety scan and the parser always
// see the real characters. An encoding that the system's converters do not know is a
// failure, never a guess.
#include <string>

enum class XmlEncodingResult {
    AsIs,       // UTF-8 (or ASCII): the bytes go on unchanged
    Converted,  // utf8 holds the text
    Unknown,    // the declaration names an encoding we cannot read
    Invalid,    // the bytes are not text in their encoding
};

XmlEncodingResult ConvertXmlToUtf8(const std::string& bytes, std::string& utf8);

// The encoding named by the declaration at the start of the text ("" without one).
std::string DeclaredXmlEncoding(const std::string& text);
