#include "ConfigData.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "Logger.h"
#include "ProgramFolders.h"
#include "ProgramSettings.h"
#include "Rc4.h"
#include "platform/Files.h"
#include "platform/Text.h"

namespace {

using ConfigMap = std::map<wxString, wxString>;

wxString& TestFileOverride()
{
    static wxString path;
    return path;
}

// Plain text of the file is ANSI text: anything with control bytes or broken sequences
// comes from a damaged file or the wrong key, and its "pairs" would be noise.
bool LooksLikePlainText(const std::string& bytes)
{
    for (const char c : bytes) {
        const unsigned char u = static_cast<unsigned char>(c);
        if ((u < 0x20 && u != '\t' && u != '\r' && u != '\n') || u == 0x7F)
            return false;
    }
    return platform::IsValidUtf8(bytes);
}

ConfigMap ParsePairs(const wxString& text)
{
    ConfigMap map;
    const wxArrayString pieces = wxSplit(text, ';', '\0');
    for (const wxString& piece : pieces) {
        const size_t equals = piece.find('=');
        if (piece.empty() || equals == wxString::npos)
            continue;
        wxString key = piece.Left(equals);
        wxString value = piece.Mid(equals + 1);
        key.Trim(true).Trim(false);
        value.Trim(true).Trim(false);
        VYX_LOG(Info) << "Data : [" << key << "]";
        map.emplace(key, value);  // the first occurrence of a key wins
    }
    return map;
}

ConfigMap ReadConfigMap()
{
    std::string bytes;
    if (!ReadEncipheredFile(GetConfigDataFilePath(), bytes)) {
        VYX_LOG(Info) << "CryptService READ failed";
        return ConfigMap();
    }
    if (!LooksLikePlainText(bytes)) {
        VYX_LOG(Error) << "CryptService data damaged or enciphered under another key: " << GetConfigDataFilePath();
        return ConfigMap();
    }
    return ParsePairs(platform::FromAnsi(bytes));
}

}  // namespace

std::string GetRc4Key()
{
    return platform::ToAnsi(GetProgramSetting(kRc4KeySettingName, wxString::FromUTF8(kDefaultRc4Key)));
}

bool ReadEncipheredFile(const wxString& path, std::string& output, const std::string& key)
{
    std::string bytes;
    if (!platform::ReadWholeFile(path, bytes))
        return false;
    if (!Rc4Transform(bytes, key))
        return false;
    output.swap(bytes);
    return true;
}

bool ReadEncipheredFile(const wxString& path, std::string& output)
{
    return ReadEncipheredFile(path, output, GetRc4Key());
}

wxString GetConfigDataFilePath()
{
    const wxString& overridden = TestFileOverride();
    return overridden.empty() ? GetToolFolder() + "CryptOpFile.txt" : overridden;
}

void SetConfigDataFileForTesting(const wxString& path)
{
    TestFileOverride() = path;
}

const std::map<wxString, wxString>& GetConfigData()
{
    // Callers keep the reference while other threads may still be filling, so the map
    // is built aside and published whole; a published map is never touched again.
    static const ConfigMap empty;
    static std::atomic<const ConfigMap*> published{nullptr};
    static std::unique_ptr<ConfigMap> owner;
    static std::mutex mutex;

    if (const ConfigMap* map = published.load(std::memory_order_acquire))
        return *map;
    std::lock_guard<std::mutex> lock(mutex);
    if (const ConfigMap* map = published.load(std::memory_order_acquire))
        return *map;
    ConfigMap read = ReadConfigMap();
    if (read.empty())
        return empty;
    owner = std::make_unique<ConfigMap>(std::move(read));
    published.store(owner.get(), std::memory_order_release);
    return *owner;
}

wxString GetConfigValue(const wxString& key)
{
    const ConfigMap& map = GetConfigData();
    const auto it = map.find(key);
    return it == map.end() ? wxString() : it->second;
}
