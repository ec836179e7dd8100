#include "ProgramSettings.h"

#include <map>
#include <mutex>

#include <json/value.h>
#include <wx/filename.h>

#include "GlobalUtils.h"
#include "JsonUtil.h"
#include "Logger.h"

namespace {

wxString& TestFileOverride()
{
    static wxString path;
    return path;
}

std::map<wxString, wxString> LoadSettings()
{
    std::map<wxString, wxString> settings;
    const wxString path = GetProgramSettingsFilePath();
    if (!wxFileName::FileExists(path))
        return settings;
    Json::Value root;
    if (JsonUtil::ReadJson(path, root) != JsonUtil::Success || !root.isObject()) {
        VYX_LOG(Warning) << "Settings file unreadable, built-in values apply: " << path;
        return settings;
    }
    for (const auto& name : root.getMemberNames()) {
        const Json::Value& value = root[name];
        if (value.isString())
            settings[wxString::FromUTF8(name)] = wxString::FromUTF8(value.asString());
        else
            VYX_LOG(Warning) << "Setting " << name << " is not a text; built-in value applies";
    }
    return settings;
}

}  // namespace

wxString GetProgramSettingsFilePath()
{
    const wxString& overridden = TestFileOverride();
    return overridden.empty() ? GetExecutableFolder() + "settings.json" : overridden;
}

void SetProgramSettingsFileForTesting(const wxString& path) { TestFileOverride() = path; }

wxString GetProgramSetting(const wxString& name, const wxString& defaultValue)
{
    static const std::map<wxString, wxString> settings = LoadSettings();
    const auto it = settings.find(name);
    return it == settings.end() ? defaultValue : it->second;
}
