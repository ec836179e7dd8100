#pragma once
// The events of an XML stream (XmlStream.h) gathered into a tree, and compared with the
// document that the GUI library's loader (XmlSafeLoad.h) makes of the same bytes: the same
// elements and attributes in the same order, and the same texts. Header only, for the
// tests and the fuzz target alike.
#include <string>
#include <utility>
#include <vector>

#include <wx/xml/xml.h>

#include "XmlStream.h"
#include "XmlTextEncoding.h"

namespace xmlstreamtest {

struct Element {
    std::string name;
    std::vector<std::pair<std::string, std::string>> attributes;
    std::string text;  // the element's own text
    std::vector<Element> children;
};

class TreeRecorder : public XmlStreamHandler {
public:
    Element top;  // holds the document's root element as its child

    void StartElement(const char* name, const char** attributes) override
    {
        Element element;
        element.name = name;
        for (const char** attribute = attributes; *attribute; attribute += 2)
            element.attributes.emplace_back(attribute[0], attribute[1]);
        m_open.back()->children.push_back(std::move(element));
        // Only the innermost open element gains children, so the pointers to the outer ones
        // stay valid.
        m_open.push_back(&m_open.back()->children.back());
    }
    void Text(const char* text, size_t length) override { m_open.back()->text.append(text, length); }
    void EndElement() override { m_open.pop_back(); }

private:
    std::vector<Element*> m_open{&top};
};

inline std::string Utf8(const wxString& text)
{
    const wxScopedCharBuffer buffer = text.utf8_str();
    return std::string(buffer.data(), buffer.length());
}

inline bool OnlyWhiteSpace(const std::string& text)
{
    return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

// The document's text of an element: its text and CDATA children.
inline std::string DocumentText(const wxXmlNode* element)
{
    wxString text;
    for (const wxXmlNode* child = element->GetChildren(); child; child = child->GetNext())
        if (child->GetType() == wxXML_TEXT_NODE || child->GetType() == wxXML_CDATA_SECTION_NODE)
            text += child->GetContent();
    return Utf8(text);
}

// Whether the document's text is the stream's without some of its white space. The document
// loses white space at the start of each run of text where expat hands it over as a piece
// of its own (before a line break or a reference, or at the end of one of the loader's
// reads); the stream keeps the runs whole.
inline bool SameButLostWhiteSpace(const std::string& stream, const std::string& document)
{
    size_t d = 0;
    for (size_t s = 0; s < stream.size(); ++s) {
        if (d < document.size() && stream[s] == document[d])
            ++d;
        else if (!OnlyWhiteSpace(std::string(1, stream[s])))
            return false;
    }
    return d == document.size();
}

// "" when they agree, else where they differ.
inline std::string Compare(const Element& stream, const wxXmlNode* document, const std::string& where)
{
    const std::string path = where + "/" + stream.name;
    if (Utf8(document->GetName()) != stream.name)
        return path + ": named " + Utf8(document->GetName()) + " in the document";
    std::vector<std::pair<std::string, std::string>> attributes;
    for (const wxXmlAttribute* attribute = document->GetAttributes(); attribute; attribute = attribute->GetNext())
        attributes.emplace_back(Utf8(attribute->GetName()), Utf8(attribute->GetValue()));
    if (attributes != stream.attributes)
        return path + ": other attributes";
    const std::string text = DocumentText(document);
    if (text != stream.text && !SameButLostWhiteSpace(stream.text, text))
        return path + ": text \"" + stream.text + "\" against \"" + text + "\" in the document";
    size_t index = 0;
    for (const wxXmlNode* child = document->GetChildren(); child; child = child->GetNext()) {
        if (child->GetType() != wxXML_ELEMENT_NODE)
            continue;
        if (index >= stream.children.size())
            return path + ": the document has more children";
        const std::string difference = Compare(stream.children[index++], child, path);
        if (!difference.empty())
            return difference;
    }
    if (index != stream.children.size())
        return path + ": the stream has more children";
    return "";
}

// Whether the bytes begin with white space and then a declaration of an encoding that expat
// does not know itself. The conversion before either reading looks at a declaration at the
// very start only; the document's loader then builds a table for expat from the name even
// when no converter knows it or a byte is undefined in it (a guess), while the stream
// refuses such a file as not well-formed.
inline bool GuessedEncodingAfterWhiteSpace(const std::string& bytes)
{
    const size_t start = bytes.find_first_not_of(" \t\r\n");
    if (start == 0 || start == std::string::npos)
        return false;
    std::string name = DeclaredXmlEncoding(bytes.substr(start));
    for (char& c : name)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return !name.empty() && name != "UTF-8" && name != "UTF-16" && name != "ISO-8859-1" && name != "US-ASCII";
}

// Streams bytes and loads them as a document: "" when both give the same status and, for a
// file that loaded, the same tree.
inline std::string CompareStreamWithDocument(const std::string& bytes, TreeRecorder* recorded = nullptr)
{
    TreeRecorder recorder;
    const XmlLoadStatus streamed = StreamXmlBytesSafely(bytes, recorder);
    wxXmlDocument document;
    const XmlLoadStatus loaded = LoadXmlBytesSafely(bytes, document);
    if (recorded)
        *recorded = recorder;
    if (streamed == XmlLoadStatus::Malformed && loaded == XmlLoadStatus::Loaded &&
        GuessedEncodingAfterWhiteSpace(bytes))
        return "";
    if (streamed != loaded)
        return std::string("status ") + XmlLoadStatusText(streamed) + " against " + XmlLoadStatusText(loaded) +
               " of the document";
    if (streamed != XmlLoadStatus::Loaded)
        return "";
    if (recorder.top.children.size() != 1)
        return "not one root element";
    return Compare(recorder.top.children[0], document.GetRoot(), "");
}

}  // namespace xmlstreamtest
