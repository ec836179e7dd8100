#include "EncryptedDataFile.h"

#include <exception>
#include <memory>

#include <json/reader.h>

#include "OxbrelSettings.h"
#include "Rc4.h"
#include "platform/Files.h"
#include "platform/Text.h"

bool ReadEncryptedDataFile(const wxString& path, std::string& plain)
{
    return oxbrel::ReadEncryptedDataFile(path, oxbrel::GetSettings().rc4Key, plain);
}

wxString StdStringToWxString(const std::string& text)
{
    if (!platform::IsValidUtf8(text))
        return wxString();
    return wxString::FromUTF8(text.data(), text.size());
}

namespace oxbrel {

bool ReadEncryptedDataFile(const wxString& path, const std::string& key, std::string& plain)
{
    std::string bytes;
    if (!platform::ReadWholeFile(path, bytes))
        return false;
    Rc4Transform(key, bytes);
    plain.swap(bytes);
    return true;
}

bool ParseDocument(const std::string& text, Json::Value& root)
{
    if (text.empty())
        return false;
    Json::CharReaderBuilder builder;  // defaults: comments allowed, trailing text ignored
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    Json::Value parsed;
    try {
        if (!reader->parse(text.data(), text.data() + text.size(), &parsed, &errors))
            return false;
    } catch (const std::exception&) {  // nesting beyond the reader's stack limit, or no memory
        return false;
    }
    root.swap(parsed);
    return true;
}

bool ScalarText(const Json::Value& value, wxString& text)
{
    if (value.isObject() || value.isArray())
        return false;
    text = value.isNull() ? wxString() : StdStringToWxString(value.asString());
    return true;
}

bool StringMember(const Json::Value& object, const char* name, wxString& text)
{
    if (!object.isObject() || !object.isMember(name) || !object[name].isString())
        return false;
    text = StdStringToWxString(object[name].asString());
    return true;
}

}  // namespace oxbrel
