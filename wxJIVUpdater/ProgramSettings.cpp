/*
 * Reads the optional settings file once per process into a mutex-guarded cache of name-to-text
 * pairs, and answers look-ups and fault queries from that cache. LoadSettings turns each member
 * into text when it is a string, boolean or whole number, and records any other member as
 * malformed. When the file is not a JSON object, it keeps the raw bytes so that
 * ProgramSettingFault can tell whether the file may mention a name. Naming a test file clears the
 * loaded flag, so the next look-up reads that file.
 */
#include "ProgramSettings.h"

#include <map>
#include <mutex>
#include <set>

#include <json/value.h>
#include <wx/filename.h>
#include <wx/intl.h>

#include "GlobalUtils.h"
#include "JsonUtil.h"
#include "Logger.h"
#include "platform/Files.h"

namespace {

wxString& TestFileOverride()
{
    static wxString path;
    return path;
}

struct LoadedSettings {
    std::map<wxString, wxString> texts;
    std::set<wxString> malformed;  // names whose value is no text
    bool unreadable = false;       // the file is there but is no JSON object
    std::string unreadableText;    // its bytes then, to tell which settings it may mean to give
};

// A value a text stands for unambiguously: a text, true/false, a whole number.
bool ValueAsText(const Json::Value& value, std::string& text)
{
    if (value.isString())
        text = value.asString();
    else if (value.isBool())
        text = value.asBool() ? "true" : "false";
    else if (value.isIntegral())
        text = value.isUInt64() ? std::to_string(value.asUInt64()) : std::to_string(value.asInt64());
    else
        return false;
    return true;
}

LoadedSettings LoadSettings()
{
    LoadedSettings settings;
    const wxString path = GetProgramSettingsFilePath();
    if (!wxFileName::FileExists(path))
        return settings;
    Json::Value root;
    if (JsonUtil::ReadJson(path, root) != JsonUtil::Success || !root.isObject()) {
        VYX_LOG(Error) << "Settings file unreadable, built-in values apply and the guards it names refuse: " << path;
        settings.unreadable = true;
        // The read's result is not checked: a failed or empty read leaves the text empty, which
        // the next line turns into the marker.
        platform::ReadWholeFile(path, settings.unreadableText);
        if (settings.unreadableText.empty())
            settings.unreadableText = "?";  // unreadable bytes may name anything
        return settings;
    }
    for (const auto& name : root.getMemberNames()) {
        std::string text;
        if (ValueAsText(root[name], text)) {
            settings.texts[wxString::FromUTF8(name)] = wxString::FromUTF8(text);
        } else {
            VYX_LOG(Error) << "Setting " << name
                           << " is not a text; built-in value applies and a guard it sets refuses";
            settings.malformed.insert(wxString::FromUTF8(name));
        }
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
    LoadedSettings settings;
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
    // Values already loaded stay in the cache until the next look-up; only then does Loaded reread
    // from the new path.
    cache.loaded = false;
}

namespace {

// Under the cache's lock.
const LoadedSettings& Loaded(SettingsCache& cache)
{
    if (!cache.loaded) {
        // Assigning replaces all three fields and the flag together, so nothing from a previously
        // read file survives a reload.
        cache.settings = LoadSettings();
        cache.loaded = true;
    }
    return cache.settings;
}

}  // namespace

wxString GetProgramSetting(const wxString& name, const wxString& defaultValue)
{
    SettingsCache& cache = Cache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    const LoadedSettings& settings = Loaded(cache);
    const auto it = settings.texts.find(name);
    // Malformed names never enter texts, so they also get the caller's default here.
    return it == settings.texts.end() ? defaultValue : it->second;
}

wxString ProgramSettingFault(const wxString& name)
{
    SettingsCache& cache = Cache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    const LoadedSettings& settings = Loaded(cache);
    // A name counts as mentioned when its UTF-8 bytes occur anywhere in the raw text, e.g.
    // "qivCloudHost" inside a broken file; the "?" marker matches every name.
    const bool mentioned = settings.unreadableText == "?" ||
                           settings.unreadableText.find(std::string(name.utf8_str())) != std::string::npos;
    if (settings.unreadable && mentioned)
        return wxString::Format(
            _("The settings file %s cannot be read (it must be one JSON object of names to texts)."),
            GetProgramSettingsFilePath());
    // A name can only be malformed when the file parsed, so this never overlaps the unreadable
    // case above.
    if (settings.malformed.count(name))
        return wxString::Format(_("The setting \"%s\" in %s is not a text."), name, GetProgramSettingsFilePath());
    return wxString();
}
