#pragma once
// Test-side access to the release-service library stand-in: its records file in the
// test root and the calls it journalled.
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>
#include <json/value.h>

namespace zarnu::test {

std::string ToJsonText(const Json::Value& value);
// A JSON object from name/value pairs (service rules, settings, connector states).
Json::Value Object(std::initializer_list<std::pair<const char*, Json::Value>> members);
// Parses JSON text; a parse failure fails the test (with the parser's message).
Json::Value ParseJsonText(const std::string& text);

// Writes <root>/nurv/records.json, which the stand-in answers from.
void WriteNurvRecords(const Json::Value& records);

// The journal's "nurv_call" entries of one function (all when empty), parsed.
std::vector<Json::Value> NurvCalls(const std::string& function = std::string());

}  // namespace zarnu::test
