#pragma once
// The inside of the stream reading (XmlStream.h): expat's callbacks for elements and text,
// made once per handler type, so that each element reaches the handler in a direct call,
// and the guards every element passes, kept inline. The reading itself, the guards that
// look at more than one event and the markup other than elements are in XmlStream.cpp.
// Include XmlStream.h, not this.
#include <cstddef>
#include <cstdint>
#include <string>

#include <expat.h>
#include <wx/string.h>

#include "XmlSafeLoad.h"

namespace xmlstream_detail {

struct StreamState {
    XML_Parser parser = nullptr;
    void* handler = nullptr;  // of the type the callbacks were made for
    const XmlLoadLimits* limits = nullptr;
    const char* data = nullptr;  // what expat reads (offsets are counted from here)
    size_t depth = 0;
    size_t elements = 0;
    // One past the last piece of markup, so that the text between two pieces is measured
    // in the file's bytes. Starts before the white space skipped at the beginning.
    int64_t markupEnd = 0;
    bool inCdata = false;
    // The run of text since the last piece of markup: white space is held back until
    // something else comes, and dropped when markup comes first.
    bool runHasContent = false;
    std::string heldSpace;
    bool stopped = false;      // a guard refused the file (or a declaration came)
    bool textHandled = false;  // whether the handler wants the text of the element now open
    // Whether a run between two pieces of markup can be longer than the limit: not when no
    // stretch of the file between two "<" is (attribute values and texts hold no "<").
    // CDATA sections can hold "<" and are measured always.
    bool measureRuns = true;
};

enum class Markup { Other, CdataStart, CdataEnd };

// A parser (or null) for the text in the encoding its declaration names, as the reading
// makes it: the names expat does not know read as what they mean, other single-byte
// encodings through the system's converters.
XML_Parser CreateParserForText(const std::string& text);

// Stops the reading: a guard refused the file.
void Stop(StreamState& state);
// Measures the run of text that ends at the current event; false when it was longer than
// the limit (the reading is stopped).
bool MeasureRun(StreamState& state, Markup markup);
// Whether an attribute value of the start tag now read is longer than the limit (the
// reading is stopped).
bool StartTagTooLong(StreamState& state);
// The first text of a run: white space written as itself is held back (true); anything
// else makes the run one of content (false), and the held space goes out before it.
bool HoldSpace(StreamState& state, const char* text, size_t length);

// The same, with the usual case in place: a text that starts with anything but white space
// is content.
inline bool HoldsSpace(StreamState& state, const char* text, size_t length)
{
    if (length > 0 && text[0] != ' ' && text[0] != '\t' && text[0] != '\n' && text[0] != '\r') {
        state.runHasContent = true;
        return false;
    }
    return HoldSpace(state, text, length);
}

// A piece of markup begins at the current event: the run of text before it ends. False
// when that run was longer than the limit (the reading is stopped). Every start and end
// of an element comes here: what most files need is done in place.
inline bool AtMarkup(StreamState& state, Markup markup = Markup::Other)
{
    state.heldSpace.clear();
    state.runHasContent = false;
    if (!state.measureRuns && markup == Markup::Other)
        return true;
    return MeasureRun(state, markup);
}

// The guards of an element's start; false when the reading stops here.
inline bool ElementStarts(StreamState& state)
{
    if (state.stopped || !AtMarkup(state))
        return false;
    if (++state.depth > state.limits->maxDepth || ++state.elements > state.limits->maxElements) {
        Stop(state);
        return false;
    }
    return !state.measureRuns || !StartTagTooLong(state);
}

inline bool ElementEnds(StreamState& state)
{
    if (state.stopped || !AtMarkup(state))
        return false;
    --state.depth;
    return true;
}

struct EventHandlers {
    XML_StartElementHandler start;
    XML_EndElementHandler end;
    XML_CharacterDataHandler text;
};

template <class Handler>
struct Events {
    static Handler& Of(StreamState& state) { return *static_cast<Handler*>(state.handler); }

    static void XMLCALL Start(void* user, const XML_Char* name, const XML_Char** attributes)
    {
        StreamState& state = *static_cast<StreamState*>(user);
        if (!ElementStarts(state))
            return;
        Of(state).StartElement(name, attributes);
        TextAsWanted(state);
    }

    static void XMLCALL End(void* user, const XML_Char*)
    {
        StreamState& state = *static_cast<StreamState*>(user);
        if (!ElementEnds(state))
            return;
        Of(state).EndElement();
        TextAsWanted(state);
    }

    static void XMLCALL Text(void* user, const XML_Char* text, int length)
    {
        StreamState& state = *static_cast<StreamState*>(user);
        if (state.stopped || !state.textHandled)
            return;
        const size_t size = static_cast<size_t>(length);
        if (!state.inCdata && !state.runHasContent) {
            if (HoldsSpace(state, text, size))
                return;
            if (!state.heldSpace.empty()) {
                Of(state).Text(state.heldSpace.data(), state.heldSpace.size());
                state.heldSpace.clear();
            }
        }
        Of(state).Text(text, size);
    }

    // Text nobody reads (the white space between elements, above all) is not handed on.
    // The text callback stays set and returns at once for it: telling expat to drop and
    // take up the callback around every element that has text costs more.
    static void TextAsWanted(StreamState& state) { state.textHandled = Of(state).WantsText(); }

    static constexpr EventHandlers kHandlers{Start, End, Text};
};

XmlLoadStatus StreamFile(const wxString& path, void* handler, const EventHandlers& events, const XmlLoadLimits& limits);
XmlLoadStatus StreamBytes(const std::string& bytes, void* handler, const EventHandlers& events,
                          const XmlLoadLimits& limits);

}  // namespace xmlstream_detail
