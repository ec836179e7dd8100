#pragma once
// A reader of JSON documents in the plain form a release service writes: objects, arrays,
// strings without escapes, integers, true, false and null, with spaces between. A records
// document is read for every query, and the general reader spends far more on one than
// the rest of the query does.
#include <json/value.h>

namespace nurv {

// True with the document's value when the whole of [begin, end) is one object in the
// plain form, read as the general reader reads it. False (value untouched) when the
// document holds anything else, valid or not, for the general reader to decide: escapes
// or control bytes in a string, a number with a fraction, an exponent, a leading zero or
// more than 18 digits, comments, trailing commas, a byte order mark, nesting deeper than
// 64, content after the object.
bool ReadPlainJson(const char* begin, const char* end, Json::Value& value);

}  // namespace nurv
