// fuzz-libs: quastor_answers
// Quastor's handling of print-server answers: any body must neither crash the tool nor
// let a text printed between the tool's own quotes break the JSON its caller parses.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include <json/reader.h>
#include <json/value.h>

#include "Answers.h"
#include "JsonText.h"

namespace {

bool ParsesAsJson(const std::string& text, Json::Value& value)
{
    Json::CharReaderBuilder builder;  // the caller's default settings
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    return reader->parse(text.data(), text.data() + text.size(), &value, &errors);
}

void Require(bool condition)
{
    if (!condition)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string body(reinterpret_cast<const char*>(data), size);
    quastor::VersionEnablesLists(body);
    quastor::EncodeKey(body);

    Json::Value answer;
    if (!quastor::DecodeAnswer(body, answer))
        return 0;

    const std::string bare = quastor::AsIs(answer);
    Json::Value back;
    // A value between the tool's quotes reads back as the text it printed bare.
    Require(ParsesAsJson("\"" + quastor::QuotedAsIs(answer) + "\"", back) && back.isString() &&
            back.asString() == bare);

    quastor::FinisherKeyList(answer);
    quastor::FeatureKeyList(answer);
    Require(ParsesAsJson("[" + quastor::FinisherItems(answer) + "]", back) && back.isArray());
    Require(ParsesAsJson("[" + quastor::OptionItems(answer) + "]", back) && back.isArray());
    std::string oem;
    quastor::OemValue(answer, &answer, oem);
    quastor::NeedsDevice(answer);
    if (answer.isObject() && answer["TovikVersion"].isString())
        quastor::VersionEnablesLists(answer["TovikVersion"].asString());
    return 0;
}
