#pragma once
// Test-side access to the release-service library stand-in: its records file in the
// test root and the calls it journalled.
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>
#include <json/value.h>

namespace zarnu::test {

class ReleaseService;

std::string ToJsonText(const Json::Value& value);
// A JSON object from name/value pairs (service rules, settings, connector states).
Json::Value Object(std::initializer_list<std::pair<const char*, Json::Value>> members);
// Parses JSON text; a parse failure fails the test (with the parser's message).
Json::Value ParseJsonText(const std::string& text);

// One update record as the stand-in hands it out: the texts given, for a package of 1 MiB
// with a fixed digest at the given addresses.
Json::Value NurvRecord(const std::string& version, const std::string& name, const std::string& info,
                       const std::string& settings, const std::string& configUrl, const std::vector<std::string>& urls);

// The demo's update records ("demo/release/nurv/records.json.tmpl") with the service's
// address filled in.
Json::Value DemoNurvRecords(const std::string& baseUrl);

// Writes <root>/nurv/records.json, which the stand-in answers from.
void WriteNurvRecords(const Json::Value& records);

// Writes the local records file that only points the stand-in at the service's records
// document (the service then sees every query); local may add forced failures, which the
// stand-in counts down itself.
void PointNurvAt(const ReleaseService& service, Json::Value local = Json::Value(Json::objectValue));

// The journal's "nurv_call" entries of one function (all when empty), parsed.
std::vector<Json::Value> NurvCalls(const std::string& function = std::string());

}  // namespace zarnu::test
