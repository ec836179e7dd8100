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

namespace {

// The file is read once; naming another file (tests) reads that one at the next look-up.
struct SettingsCache {
    std::mutex mutex;
    bool loaded = false;
    std::map<wxString, wxString> settings;
};

SettingsCache& Cache()
{
    static SettingsCache* const cache = new SettingsCache();  // outlives threads still reading at exit
    return *cache;
}

}  // namespace

void SetProgramSettingsFileForTesting(const wxString& path)
{
    SettingsCache& cache = Cache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    TestFileOverride() = path;
    cache.loaded = false;
}

wxString GetProgramSetting(const wxString& name, const wxString& defaultValue)
{
    SettingsCache& cache = Cache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    if (!cache.loaded) {
        cache.settings = LoadSettings();
        cache.loaded = true;
    }
    const auto it = cache.settings.find(name);
    return it == cache.settings.end() ? defaultValue : it->second;
}
