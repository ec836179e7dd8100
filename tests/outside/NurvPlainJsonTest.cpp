// The release-service stand-in's reader of plain records documents: whatever it reads, it
// reads as the general reader does; whatever else it leaves to the general reader.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <json/reader.h>
#include <json/value.h>

#include "PlainJson.h"

namespace {

// The general reader with the settings the stand-in uses.
bool ReadGenerally(const std::string& document, Json::Value& value)
{
    // The reader is built once, on first use, from a builder left at its defaults, and every call
    // shares it. The error text is collected but dropped, so callers see only whether parsing
    // succeeded.
    static const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    std::string errors;
    // The exact byte range is parsed, so an embedded NUL or bytes after the closing brace reach
    // the reader and are not cut off at a terminator.
    return reader->parse(document.data(), document.data() + document.size(), &value, &errors);
}

// The plain value is what the general reader made of the document: the same kinds, texts
// and numbers, and an object's members by name with their last values.
::testing::AssertionResult SameValue(const nurv::PlainValue& plain, const Json::Value& general)
{
    using Kind = nurv::PlainValue::Kind;
    // A failure prints the general reader's value in styled form. A failure from a nested
    // comparison is passed upward unchanged, so the innermost difference is the one shown.
    const auto differ = [&] { return ::testing::AssertionFailure() << "differs from " << general.toStyledString(); };
    switch (plain.kind) {
    case Kind::Null: return general.type() == Json::nullValue ? ::testing::AssertionSuccess() : differ();
    case Kind::Boolean:
        return general.type() == Json::booleanValue && general.asBool() == plain.boolean ? ::testing::AssertionSuccess()
                                                                                         : differ();
    case Kind::Integer:
        // The general value must be intValue and not merely equal, so a number the general reader
        // keeps as unsigned or real fails even when its value matches.
        return general.type() == Json::intValue && general.asLargestInt() == plain.integer
                   ? ::testing::AssertionSuccess()
                   : differ();
    case Kind::String:
        return general.type() == Json::stringValue && general.asString() == plain.text ? ::testing::AssertionSuccess()
                                                                                       : differ();
    case Kind::Array:
        // The lengths must match before elements are compared pairwise in order. The first
        // differing element's failure is returned as it is.
        if (general.type() != Json::arrayValue || general.size() != plain.values.size())
            return differ();
        for (Json::ArrayIndex i = 0; i < general.size(); ++i)
            if (auto same = SameValue(plain.values[i], general[i]); !same)
                return same;
        return ::testing::AssertionSuccess();
    case Kind::Object: {
        if (general.type() != Json::objectValue)
            return differ();
        // Names are compared as sets because the plain value's name list may hold a repeated
        // member name, while the general reader keeps one member per name. For {"a":1,"a":2} both
        // sides reduce to {"a"}.
        const std::set<std::string_view> names(plain.names.begin(), plain.names.end());
        const Json::Value::Members generalNames = general.getMemberNames();
        if (names != std::set<std::string_view>(generalNames.begin(), generalNames.end()))
            return differ() << "(names)";
        // Each distinct name is compared once, against what Find returns for it. A failure gains
        // the member name at each level it passes through, so a nested mismatch shows its path
        // innermost first.
        for (const std::string_view name : names)
            if (auto same = SameValue(*plain.Find(name), general[std::string(name)]); !same)
                return same << " at \"" << name << "\"";
        return ::testing::AssertionSuccess();
    }
    }
    // Reached only for a kind value outside the listed cases.
    return differ();
}

// Read plainly: the general reader accepts it too, with the same value (kinds included).
void ExpectAsTheGeneralReader(const std::string& document, bool& plain)
{
    nurv::PlainValue value;
    // A false result means the plain reader declined the document, and nothing else is checked.
    // The general reader may accept or reject such a document.
    plain = nurv::ReadPlainJson(document.data(), document.data() + document.size(), value);
    if (!plain)
        return;
    Json::Value general;
    // An ASSERT in a void helper returns only from the helper. The one-byte test therefore checks
    // HasFailure itself after each call.
    ASSERT_TRUE(ReadGenerally(document, general));
    EXPECT_TRUE(SameValue(value, general));
    // A plain read must give an object at the top level, which fits the cases where a bare array,
    // string or number is declined.
    EXPECT_EQ(value.kind, nurv::PlainValue::Kind::Object);
    // The texts lie in the document itself.
    const std::function<void(const nurv::PlainValue&)> inDocument = [&](const nurv::PlainValue& v) {
        // Only names are checked, recursively through every nested value, and each must lie within
        // the document's bytes. The read value is therefore usable only while the document it was
        // read from is alive.
        for (const std::string_view name : v.names)
            EXPECT_TRUE(name.data() >= document.data() &&
                        name.data() + name.size() <= document.data() + document.size());
        for (const nurv::PlainValue& child : v.values)
            inDocument(child);
    };
    inDocument(value);
}

std::string RecordsDocument()
{
    // The document holds nested objects, an array of strings, a negative integer, zero, null and a
    // trailing newline. Both tests start from it, and it must be read plainly.
    return "{\"products\": {\"10000017\": [{\"version\": \"2.0\", \"name\": \"Zarnu 10000017\", \"settings\": "
           "\"SHORT_NAME=zp17\", \"md5\": \"0123456789abcdef0123456789abcdef\", \"size\": \"1048576\", "
           "\"config_url\": \"http://127.0.0.1:4711/pkg/zp17/config.xml\", \"urls\": "
           "[\"http://127.0.0.1:4711/pkg/zp17/pkg.exe\"]}]}, \"fail_next\": -2, \"n\": 0, \"x\": null}\n";
}

}  // namespace

TEST(NurvPlainJson, ReadsAsTheGeneralReaderOrLeavesItToIt)
{
    // The outer object plus 63 arrays gives 64 levels of nesting, which must still be read
    // plainly. tooDeep adds one array, for 65 levels, and must be declined.
    const std::string deepest = "{\"a\":" + std::string(63, '[') + std::string(63, ']') + "}";
    const std::string tooDeep = "{\"a\":" + std::string(64, '[') + std::string(64, ']') + "}";
    struct Case {
        std::string document;
        bool plain;
    };
    // Cases marked true must be read plainly and equal the general reader's value. That includes
    // repeated names, where the last value wins and a later object replaces an earlier one instead
    // of merging with it. Cases marked false must only be declined.
    const Case cases[] = {
        {RecordsDocument(), true},
        {"{}", true},
        {" \n\t{ \r\n} \n", true},
        {"{\"a\" : [ 1 , -2 , 0 , -0 , 123456789012345678 , -123456789012345678 ] }", true},
        {"{\"s\":\"\",\"t\":\"\xE2\x82\xAC \xF0\x9F\x98\x80\",\"u\":\"\x7f/'\",\"\":\"empty name\"}", true},
        {"{\"a\":true,\"b\":false,\"c\":null,\"d\":[],\"e\":{},\"f\":[[[]],{}]}", true},
        {"{\"a\":1,\"a\":{\"b\":2},\"a\":\"last\"}", true},
        {"{\"a\":{\"x\":1},\"a\":{\"y\":2}}", true},
        {deepest, true},
        // Left to the general reader, whether it accepts them or not.
        {tooDeep, false},
        {"{\"a\":\"line\\nbreak\"}", false},
        {"{\"a\":\"\\u00e9\"}", false},
        {"{\"a\":\"\\\"\"}", false},
        {"{\"a\":1.5}", false},
        {"{\"a\":1e3}", false},
        {"{\"a\":01}", false},
        {"{\"a\":1234567890123456789}", false},
        {"{\"a\":-}", false},
        {"{\"a\":+1}", false},
        {"{\"a\":1,}", false},
        {"{\"a\":[1,]}", false},
        {"{\"a\":[,]}", false},
        {"[1]", false},
        {"\"text\"", false},
        {"7", false},
        {"{\"a\":1} extra", false},
        {"{\"a\":1}{}", false},
        {"// note\n{}", false},
        {"{\"a\":/* note */1}", false},
        {"\xEF\xBB\xBF{}", false},
        {"{'a':1}", false},
        {"{a:1}", false},
        {"{\"a\" 1}", false},
        {"{\"a\":1 \"b\":2}", false},
        {"{\"a\":[1 2]}", false},
        {"{\"a\":tru}", false},
        {"{\"a\":truex}", false},
        {"{\"a\":nul}", false},
        {"{\"a\":NaN}", false},
        {"", false},
        {"   ", false},
        {"{", false},
        {"{\"a\":\"unterminated", false},
        {"{\"a\":\"control \x01\"}", false},
        {"{\"a\tb\":1}", false},
        {std::string("{\"a\":\"x\0y\"}", 11), false},
        {std::string("{\"a\":1}\0", 8), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.document);
        // plain is set before any assertion inside the helper, so the expected answer is checked
        // even when the general reader failed on the document.
        bool plain = false;
        ExpectAsTheGeneralReader(c.document, plain);
        EXPECT_EQ(plain, c.plain);
    }
}

// Every records document one byte away from a plain one (cut short, a byte left out, a
// byte put in its place): read plainly only as the general reader reads it.
TEST(NurvPlainJson, DocumentsOneByteAwayAreReadAsTheGeneralReaderReadsThem)
{
    const std::string document = RecordsDocument();
    // The replacement bytes are JSON punctuation, digits, sign, dot and exponent characters, a
    // space, a control byte, a slash, letters and a newline. That is 19 bytes, with no NUL among
    // them.
    const std::string bytes = "\"\\,:{}[]0-.e1 \x01/at\n";
    size_t plainOnes = 0;
    std::vector<std::string> variants;
    // For a document of n bytes this makes n+1 prefixes (from empty to whole), n deletions and 19n
    // substitutions, 21n+1 variants in all.
    for (size_t at = 0; at <= document.size(); ++at) {
        variants.push_back(document.substr(0, at));
        if (at < document.size()) {
            variants.push_back(document.substr(0, at) + document.substr(at + 1));
            for (const char byte : bytes) {
                std::string changed = document;
                // A substitution may put back the byte that was already there, giving the
                // unchanged document again. Such duplicates are kept and counted.
                changed[at] = byte;
                variants.push_back(changed);
            }
        }
    }
    for (const std::string& variant : variants) {
        SCOPED_TRACE(variant);
        bool plain = false;
        ExpectAsTheGeneralReader(variant, plain);
        // The loop stops at the first failing variant so that one fault does not repeat across
        // thousands of variants. HasFailure also sees an ASSERT that failed inside the helper.
        if (HasFailure())
            return;
        plainOnes += plain ? 1 : 0;
    }
    // Declined variants are never compared, so a reader that declined everything would pass
    // without this lower bound of a quarter of all variants.
    EXPECT_GT(plainOnes, variants.size() / 4);  // the reader does take most of them
}
