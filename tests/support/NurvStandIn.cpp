#include "NurvStandIn.h"

#include <memory>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/writer.h>

#include "ReleaseService.h"
#include "TestPaths.h"
#include "TestRoot.h"
#include "platform/Journal.h"

namespace zarnu::test {

std::string ToJsonText(const Json::Value& value)
{
    Json::StreamWriterBuilder writer;
    writer["emitUTF8"] = true;
    return Json::writeString(writer, value);
}

Json::Value Object(std::initializer_list<std::pair<const char*, Json::Value>> members)
{
    Json::Value value(Json::objectValue);
    // A repeated name overwrites the earlier member.
    for (const auto& [name, member] : members)
        value[name] = member;
    return value;
}

Json::Value ParseJsonText(const std::string& text)
{
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    // EXPECT rather than ASSERT: on failure the test is marked failed, but the value is still
    // returned and the test goes on.
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << errors << "\n" << text;
    return value;
}

Json::Value NurvRecord(const std::string& version, const std::string& name, const std::string& info,
                       const std::string& settings, const std::string& configUrl, const std::vector<std::string>& urls)
{
    Json::Value r;
    r["version"] = version;
    r["name"] = name;
    r["info"] = info;
    r["settings"] = settings;
    r["config_url"] = configUrl;
    r["md5"] = "0123456789abcdef0123456789abcdef";
    r["size"] = "1048576";
    r["urls"] = Json::Value(Json::arrayValue);
    for (const std::string& url : urls)
        r["urls"].append(url);
    return r;
}

Json::Value DemoNurvRecords(const std::string& baseUrl)
{
    std::string text = ReadTextFile(SourceDir() + "/demo/release/nurv/records.json.tmpl");
    const std::string token = "{{BASE_URL}}";
    // The search resumes after the inserted text, so a base URL that itself contains the token is
    // not replaced again.
    for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + baseUrl.size()))
        text.replace(at, token.size(), baseUrl);
    return ParseJsonText(text);
}

void WriteNurvRecords(const Json::Value& records)
{
    // ASSERT_TRUE in a void helper returns only from this function, not from the calling test.
    ASSERT_TRUE(WriteTextFile(Root() + "/nurv/records.json", ToJsonText(records)));
}

void PointNurvAt(const ReleaseService& service, Json::Value local)
{
    // Only the "service" member is set; any other members of local, such as forced failures, are
    // kept as given.
    local["service"] = std::string(service.Url("/nurv/records.json").utf8_str());
    WriteNurvRecords(local);
}

std::vector<Json::Value> NurvCalls(const std::string& function)
{
    std::vector<Json::Value> calls;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    for (const std::string& text : platform::ReadJournal("nurv_call")) {
        Json::Value call;
        std::string errors;
        EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &call, &errors)) << text;
        // An empty function name keeps every call.
        if (function.empty() || call["function"].asString() == function)
            calls.push_back(call);
    }
    return calls;
}

}  // namespace zarnu::test
