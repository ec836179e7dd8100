/*
 * Reads a data document by loading it whole and deciphering it with RC4 under the configured key.
 * It also provides JSON helpers: a parse wrapper that never throws, a splitter that finds the
 * elements of a top-level array without parsing them, and accessors that turn scalar or string
 * members into wxString, giving empty text for invalid UTF-8.
 */
#include "EncryptedDataFile.h"

#include <exception>
#include <memory>

#include <json/reader.h>

#include "OxbrelSettings.h"
#include "Rc4.h"
#include "platform/Files.h"
#include "platform/Text.h"

bool ReadEncryptedDataFile(const wxString& path, std::string& plain)
{
    return oxbrel::ReadEncryptedDataFile(path, oxbrel::GetSettings().rc4Key, plain);
}

wxString StdStringToWxString(const std::string& text)
{
    if (!platform::IsValidUtf8(text))
        return wxString();
    return wxString::FromUTF8(text.data(), text.size());
}

namespace oxbrel {

bool ReadEncryptedDataFile(const wxString& path, const std::string& key, std::string& plain)
{
    std::string bytes;
    if (!platform::ReadWholeFile(path, bytes))
        return false;
    // Deciphers in place; plain receives the result by swap, so it stays untouched when the read
    // fails.
    Rc4Transform(key, bytes);
    plain.swap(bytes);
    return true;
}

bool ParseDocument(const std::string& text, Json::Value& root)
{
    if (text.empty())
        return false;
    Json::CharReaderBuilder builder;  // defaults: comments allowed, trailing text ignored
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    Json::Value parsed;
    // Parsing into a local that is swapped in only on success leaves root unchanged on any
    // failure.
    try {
        if (!reader->parse(text.data(), text.data() + text.size(), &parsed, &errors))
            return false;
    } catch (const std::exception&) {  // nesting beyond the reader's stack limit, or no memory
        return false;
    }
    root.swap(parsed);
    return true;
}

namespace {

// The position after the white space and comments at `at`; text.size() when a comment
// does not end (the library's reader would fail on it as well).
size_t SkipBlank(const std::string& text, size_t at)
{
    while (at < text.size()) {
        const char c = text[at];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            ++at;
        } else if (c == '/' && at + 1 < text.size() && text[at + 1] == '/') {
            // A line comment ends at its newline, which the next pass skips as white space.
            const size_t end = text.find_first_of("\r\n", at);
            at = end == std::string::npos ? text.size() : end;
        } else if (c == '/' && at + 1 < text.size() && text[at + 1] == '*') {
            const size_t end = text.find("*/", at + 2);
            // A closed block comment recurses to skip what follows it; an unclosed one ends the
            // scan at the text's end.
            return end == std::string::npos ? text.size() : SkipBlank(text, end + 2);
        } else {
            break;
        }
    }
    return at;
}

}  // namespace

bool SplitTopLevelArray(const std::string& text, std::vector<std::string_view>& elements)
{
    elements.clear();
    size_t at = SkipBlank(text, 0);
    if (at >= text.size() || text[at] != '[')
        return false;
    ++at;
    for (;;) {
        at = SkipBlank(text, at);
        if (at >= text.size())
            return false;
        if (text[at] == ']')
            return true;  // an empty array, or a comma before its end (the reader allows one)
        const size_t start = at;
        // Counts the brackets opened inside the element; only a comma or "]" at depth 0 ends it.
        int depth = 0;
        for (;; ++at) {
            if (at >= text.size())
                return false;
            const char c = text[at];
            if (c == '"') {
                for (++at; at < text.size() && text[at] != '"'; ++at)
                    if (text[at] == '\\')
                        ++at;
                if (at >= text.size())
                    return false;
            } else if (c == '/' && at + 1 < text.size() && (text[at + 1] == '/' || text[at + 1] == '*')) {
                // SkipBlank returns the first position after the comment; one is subtracted
                // because the loop's ++at advances again.
                at = SkipBlank(text, at) - 1;
            } else if (c == '{' || c == '[') {
                ++depth;
            } else if ((c == '}' || c == ']') && depth > 0) {
                --depth;
            } else if (depth == 0 && (c == ',' || c == ']')) {
                break;
            }
        }
        // The element runs up to its comma or "]", not including it; blanks just before them stay
        // in the text.
        elements.emplace_back(text.data() + start, at - start);
        if (text[at] == ']')
            return true;
        ++at;  // the comma
    }
}

bool ScalarText(const Json::Value& value, wxString& text)
{
    if (value.isObject() || value.isArray())
        return false;
    // asString gives the library's text form of numbers and booleans, and invalid UTF-8 yields an
    // empty text.
    text = value.isNull() ? wxString() : StdStringToWxString(value.asString());
    return true;
}

bool StringMember(const Json::Value& object, const char* name, wxString& text)
{
    if (!object.isObject() || !object.isMember(name) || !object[name].isString())
        return false;
    text = StdStringToWxString(object[name].asString());
    return true;
}

}  // namespace oxbrel
