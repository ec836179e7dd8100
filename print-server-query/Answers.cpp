/*
 * Turns the print server's decoded JSON answers into what the tool sends and prints: a version
 * test, percent-encoded "&key[]=" query items from the installable-options and features answers,
 * comma-separated list items built from the OutputPieces texts, and the oem value. Each function
 * checks the kind of every value before using it. Anything unexpected yields an empty text or
 * false rather than an exception.
 */
#include "Answers.h"

#include <vector>

#include "JsonText.h"
#include "OutputPieces.h"

namespace quastor {

namespace {

// Accepts an optional sign followed by one or more digits and nothing else. Any other text, a lone
// sign, or a number outside long long gives 0. For example "12" gives 12, "+3" gives 3, and both
// "1a" and "-" give 0.
long long FieldAsInteger(const std::string& field)
{
    size_t i = 0;
    if (i < field.size() && (field[i] == '+' || field[i] == '-'))
        ++i;
    if (i == field.size())
        return 0;
    for (size_t k = i; k < field.size(); ++k)
        if (field[k] < '0' || field[k] > '9')
            return 0;
    try {
        return std::stoll(field);
    } catch (...) {
        return 0;  // out of range
    }
}

// The dot plus the same white-space set that std::isspace accepts in the C locale.
bool IsSeparator(char c)
{
    return c == '.' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

bool IsText(const Json::Value& value, const char* text)
{
    return value.isString() && value.asString() == text;
}

bool VersionEnablesLists(const std::string& version)
{
    // A run of separators produces no empty field: "1..2" splits into "1" and "2".
    std::vector<std::string> fields;
    std::string field;
    for (char c : version) {
        if (IsSeparator(c)) {
            if (!field.empty())
                fields.push_back(field);
            field.clear();
        } else {
            field += c;
        }
    }
    if (!field.empty())
        fields.push_back(field);
    if (fields.size() < 4)
        return false;

    const long long major = FieldAsInteger(fields[0]);
    const long long minor = FieldAsInteger(fields[1]);
    const long long build = FieldAsInteger(fields[3]);  // the third field is not used
    return major >= 1 && (minor >= 2 || (minor >= 1 && build >= 7));
}

std::string EncodeKey(const std::string& text)
{
    // Letters, digits, "-", ".", "_" and "~" pass through unchanged. Every other byte, including
    // each byte of a multi-byte UTF-8 character, becomes %XX in upper-case hex: a space gives
    // "%20" and "&" gives "%26".
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string FinisherKeyList(const Json::Value& options)
{
    static const char* const kNotInstalled[] = {"False", "None", "Off", "Not Installed", "Disabled", ""};
    static const char* const kIgnoredIds[] = {"WEJVeskFeaturesOpt",    "WEJTrappingOpt",
                                              "WEJCopierType",         "WEJStorageOption",
                                              "WEJEmbeddedPackageOpt", "WEJVeskEmbeddedFeatureOpt"};
    std::string keys;
    if (!options.isArray())
        return keys;
    for (const Json::Value& option : options) {
        if (!option.isObject())
            continue;
        const Json::Value& value = option["value"];
        const Json::Value& id = option["id"];
        // An option is dropped when its value exactly matches a kNotInstalled text or its id
        // matches a kIgnoredIds text, comparing case-sensitively. It is also dropped when its id
        // is not a text.
        bool keep = true;
        for (const char* word : kNotInstalled)
            keep = keep && !IsText(value, word);
        for (const char* word : kIgnoredIds)
            keep = keep && !IsText(id, word);
        if (!keep || !id.isString())
            continue;
        // A value of "True" adds just the id. Any other text value adds value and id joined by a
        // literal, unencoded "|": value "Stapler" with id "Finisher" gives
        // "&key[]=Stapler|Finisher". A non-text value, such as a number, adds nothing.
        if (IsText(value, "True"))
            keys += "&key[]=" + EncodeKey(id.asString());
        else if (value.isString())
            keys += "&key[]=" + EncodeKey(value.asString()) + "|" + EncodeKey(id.asString());
    }
    return keys;
}

std::string FeatureKeyList(const Json::Value& features)
{
    std::string keys;
    if (!features.isObject())
        return keys;
    // Only the exact text "yes" counts; "Yes" or a boolean true do not.
    for (const auto& name : features.getMemberNames())
        if (IsText(features[name], "yes"))
            keys += "&key[]=" + EncodeKey(name);
    return keys;
}

std::string FinisherItems(const Json::Value& names)
{
    std::string out;
    if (!names.isObject())
        return out;
    // The flag puts commas only between items, so a skipped null name leaves neither an empty slot
    // nor a doubled comma.
    bool first = true;
    for (const auto& member : names.getMemberNames()) {
        const Json::Value& name = names[member];
        if (name.isNull())
            continue;
        if (!first)
            out += kComma;
        first = false;
        // QuotedAsIs escapes the name, so a quote or control character inside it cannot end the
        // item's string early.
        out += kFinisherItemHead + QuotedAsIs(name) + kFinisherItemTail;
    }
    return out;
}

std::string OptionItems(const Json::Value& names)
{
    std::string out;
    if (!names.isObject())
        return out;
    bool first = true;
    for (const auto& member : names.getMemberNames()) {
        if (!first)
            out += kComma;
        first = false;
        // Unlike FinisherItems, no member is skipped here; a null value prints as <nil> inside the
        // quotes.
        out += kClosingQuote + QuotedAsIs(names[member]) + kClosingQuote;
    }
    return out;
}

bool NeedsDevice(const Json::Value& manufacturer)
{
    if (!manufacturer.isObject())
        return false;
    const Json::Value& value = manufacturer["value"];
    // Both the bare text and the same text wrapped in its own quotes count as the maker's code.
    return IsText(value, "JIV") || IsText(value, "\"JIV\"");
}

bool OemValue(const Json::Value& manufacturer, const Json::Value* device, std::string& printed)
{
    if (!manufacturer.isObject())
        return false;
    if (!NeedsDevice(manufacturer)) {
        // When the value member is missing this prints "<nil>". printed is set only on the paths
        // that return true.
        printed = AsIs(manufacturer["value"]);
        return true;
    }
    if (!device || !device->isObject())
        return false;
    const Json::Value& prettyName = (*device)["prettyname"];
    const bool own = IsText(prettyName, "ZarnuDemo") || IsText(prettyName, "ZarnuHalvane");
    // Both OEM codes already carry their quotes, unlike the AsIs value on the other path.
    printed = own ? kOwnOemCode : kOtherOemCode;
    return true;
}

}  // namespace quastor
