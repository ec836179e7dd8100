/*
 * Parses outside JSON with jsoncpp under explicit strict settings, catching every exception so a
 * parse only ever returns true or false. It also turns decoded values back into the exact text the
 * tool prints. AsIs chooses a form by value type and uses FormatNumber for every number.
 * EscapeJsonText makes any text safe to place between quotes, and QuotedAsIs combines the two.
 */
#include "JsonText.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <json/reader.h>
#include <json/writer.h>

namespace quastor {

bool ParseJson(const std::string& text, Json::Value& value, JsonRules rules)
{
    Json::CharReaderBuilder builder;
    if (rules == JsonRules::Strict) {
        // Plain JSON as the server sends it: no comments, no trailing commas, nothing after
        // the value; any kind of value may be the root.
        builder["collectComments"] = false;
        builder["allowComments"] = false;
        builder["allowTrailingCommas"] = false;
        // With strictRoot off, a bare number or string may be the whole answer.
        builder["strictRoot"] = false;
        builder["allowDroppedNullPlaceholders"] = false;
        builder["allowNumericKeys"] = false;
        builder["allowSingleQuotes"] = false;
        // Rejects any text after the value, such as two values in one body.
        builder["failIfExtra"] = true;
        builder["rejectDupKeys"] = false;
        builder["allowSpecialFloats"] = false;
    }
    try {
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        Json::Value parsed;
        std::string errors;
        if (!reader->parse(text.data(), text.data() + text.size(), &parsed, &errors))
            return false;
        // value is assigned only after a complete parse, so on failure it keeps its old content.
        value = std::move(parsed);
        return true;
    } catch (...) {  // nesting beyond the reader's stack limit, or no memory: not JSON to us
        return false;
    }
}

bool DecodeAnswer(const std::string& body, Json::Value& answer)
{
    Json::Value value;
    // A body that is just null counts as no answer, the same as invalid JSON.
    if (!ParseJson(body, value, JsonRules::Strict) || value.isNull())
        return false;
    answer = std::move(value);
    return true;
}

std::string FormatNumber(double number)
{
    if (std::isnan(number))
        return "NaN";
    if (std::isinf(number))
        return number > 0 ? "+Inf" : "-Inf";

    char sci[64];
    // The scientific form is the shortest one that reads back to the same double; its exponent
    // decides which form is returned.
    auto sciEnd = std::to_chars(sci, sci + sizeof sci, number, std::chars_format::scientific).ptr;
    std::string scientific(sci, sciEnd);
    const auto ePos = scientific.find('e');
    const int exponent = std::atoi(scientific.c_str() + ePos + 1);
    // Examples: 1000000 gives 1e+06, 123456 gives 123456 (exponent 5), 0.0001 stays 0.0001
    // (exponent -4), and 0.00001 gives 1e-05.
    if (exponent < -4 || exponent >= 6)
        return scientific;  // already "d.ddde+XX" with at least two exponent digits

    char fix[64];
    // Fixed form without a precision is also the shortest round-trip form, so 0.1 prints as 0.1.
    auto fixEnd = std::to_chars(fix, fix + sizeof fix, number, std::chars_format::fixed).ptr;
    return std::string(fix, fixEnd);
}

std::string EscapeJsonText(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + 8);
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out;
}

std::string AsIs(const Json::Value& value)
{
    switch (value.type()) {
    case Json::nullValue: return "<nil>";
    case Json::stringValue: {
        const char* begin = nullptr;
        const char* end = nullptr;
        value.getString(&begin, &end);  // keeps embedded NULs
        // A string with no stored data can leave begin null; that prints as an empty text.
        return begin ? std::string(begin, end) : std::string();
    }
    case Json::intValue:
    case Json::uintValue:
    case Json::realValue:
        // The server's numbers are 64-bit floating point whatever their spelling.
        return FormatNumber(value.asDouble());
    case Json::booleanValue: return value.asBool() ? "true" : "false";
    case Json::arrayValue:
    case Json::objectValue:
    default: {
        Json::StreamWriterBuilder writer;
        writer["indentation"] = "";
        writer["emitUTF8"] = true;
        return Json::writeString(writer, value);
    }
    }
}

std::string QuotedAsIs(const Json::Value& value)
{
    // A null value becomes <nil> before escaping, like any other value.
    return EscapeJsonText(AsIs(value));
}

}  // namespace quastor
