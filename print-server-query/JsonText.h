#pragma once
// Decoding the print server's answers and writing decoded values back as text.
#include <string>

#include <json/value.h>

namespace quastor {

enum class JsonRules { Strict, Lenient };

// The one parse of outside JSON in the tool. Never throws: a text nested deeper than the
// reader allows, or one that cannot be held, is not JSON. Strict: plain JSON only;
// Lenient: the JSON library's defaults (comments, trailing commas). Value untouched on
// failure.
bool ParseJson(const std::string& text, Json::Value& value, JsonRules rules);

// Decodes a response body. False ("no answer") when the body is not valid JSON
// or is JSON null.
bool DecodeAnswer(const std::string& body, Json::Value& answer);

// A decoded value as the tool prints it bare: a text as its characters, a number in
// its shortest round-trip form, true/false, "<nil>" for null or a missing member,
// arrays and objects as compact JSON.
std::string AsIs(const Json::Value& value);

// The shortest decimal text that reads back to the same double; exponent form
// (1e+06, 1.5e-05) when the decimal exponent is below -4 or at least 6.
std::string FormatNumber(double number);

// Escapes a text for use between JSON double quotes (quotes not included).
std::string EscapeJsonText(const std::string& text);

// AsIs, escaped: for values that the tool itself puts between quotes.
std::string QuotedAsIs(const Json::Value& value);

}  // namespace quastor
