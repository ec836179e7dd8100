#pragma once
// Reading an XML file from outside (the catalogue) as a stream of events with expat,
// without building a document, under the guards of LoadXmlFileSafely (XmlSafeLoad.h) and
// with its verdicts: the same limits (size, depth, element count, value length), no NUL
// bytes, the same encodings (XmlTextEncoding.h), no document type declaration (so no
// entity of our own can expand and no external one is ever fetched).
//
// The handler sees what the document would hold: each element's start with its
// attributes, its character content and its end. Runs of white space between two pieces
// of markup are left out, as the document leaves them out; every other run of text and
// every CDATA section comes whole, with references replaced. An element's text may come
// in several pieces.
//
// The guards that need the whole file (a long value, a deep nesting) can only refuse it
// once the reading reached them: a handler keeps what it makes of the events aside and
// uses it only when the result is Loaded. For a file that fails, the status is the one the
// document loader gives for it.
//
// Safe on any thread; one handler per call.
#include <cstddef>
#include <string>

#include <wx/string.h>

#include "XmlSafeLoad.h"

class XmlStreamHandler {
public:
    virtual ~XmlStreamHandler() = default;
    // UTF-8 texts; attributes are name, value, name, value, ..., null.
    virtual void StartElement(const char* name, const char** attributes) = 0;
    virtual void Text(const char* text, size_t length) = 0;
    virtual void EndElement() = 0;
    // Whether the element now open wants its text, asked after each start and end: text
    // nobody reads (the white space between elements, above all) is then not handed on.
    virtual bool WantsText() const { return true; }
};

// Handler: an XmlStreamHandler, or any class with its four members. The calls go to the
// type given: a handler class marked final is called directly, its members inlined where
// the compiler sees fit (an element costs no more than a call or two); a reference to the
// interface calls through it.
template <class Handler>
XmlLoadStatus StreamXmlFileSafely(const wxString& path, Handler& handler,
                                  const XmlLoadLimits& limits = XmlLoadLimits());
template <class Handler>
XmlLoadStatus StreamXmlBytesSafely(const std::string& bytes, Handler& handler,
                                   const XmlLoadLimits& limits = XmlLoadLimits());

// The value of the attribute of that name (matched with case), or null.
const char* XmlAttribute(const char** attributes, const char* name);

#include "XmlStreamEvents.h"

template <class Handler>
XmlLoadStatus StreamXmlFileSafely(const wxString& path, Handler& handler, const XmlLoadLimits& limits)
{
    return xmlstream_detail::StreamFile(path, &handler, xmlstream_detail::Events<Handler>::kHandlers, limits);
}

template <class Handler>
XmlLoadStatus StreamXmlBytesSafely(const std::string& bytes, Handler& handler, const XmlLoadLimits& limits)
{
    return xmlstream_detail::StreamBytes(bytes, &handler, xmlstream_detail::Events<Handler>::kHandlers, limits);
}
