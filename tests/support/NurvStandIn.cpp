#include "NurvStandIn.h"

#include <memory>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/writer.h>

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
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << errors << "\n" << text;
    return value;
}

void WriteNurvRecords(const Json::Value& records)
{
    ASSERT_TRUE(WriteTextFile(Root() + "/nurv/records.json", ToJsonText(records)));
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
        if (function.empty() || call["function"].asString() == function)
            calls.push_back(call);
    }
    return calls;
}

}  // namespace zarnu::test
