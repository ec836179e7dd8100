#pragma once
// A reader of JSON documents in the plain form a release service writes: objects, arrays,
// strings without escapes, integers, true, false and null, with spaces between. A records
// document is read for every query; the general reader's values cost far more to make
// than the rest of the query, so this one keeps texts where they lie in the document.
#include <string_view>
#include <vector>

namespace nurv {

struct PlainValue {
    enum class Kind { Null, Boolean, Integer, String, Array, Object };

    Kind kind = Kind::Null;
    bool boolean = false;
    long long integer = 0;                // as the general reader keeps it: a signed 64-bit value
    std::string_view text;                // a string: its bytes in the document
    std::vector<std::string_view> names;  // an object: its members' names, in order
    std::vector<PlainValue> values;       // an object's members' values, or an array's elements

    // An object's member; a name given more than once has its last value, as with the
    // general reader. Null when missing (or when this is no object).
    const PlainValue* Find(std::string_view name) const;
};

// True with the document's value when the whole of [begin, end) is one object in the plain
// form, read as the general reader reads it; the value's texts point into [begin, end).
// False when the document holds anything else, valid or not, for the general reader to
// decide: escapes or control bytes in a string, a number with a fraction, an exponent, a
// leading zero or more than 18 digits, comments, trailing commas, a byte order mark,
// nesting deeper than 64, content after the object.
bool ReadPlainJson(const char* begin, const char* end, PlainValue& value);

}  // namespace nurv
