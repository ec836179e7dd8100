#pragma once
// Deployment settings of the sender, read once from an optional JSON file beside the
// executable ("Oxbrel.settings.json"). The RC4 key of the data documents lives here rather
// than in the code; the manager reads the same member from its own settings file, so the
// two programs share one key.
#include <string>
#include <wx/string.h>

namespace oxbrel {

inline constexpr const char* kSettingsFileName = "Oxbrel.settings.json";
inline constexpr const char* kRc4KeySetting = "rc4Key";
// Host of the maker's redirect service that the privacy link of the report window points to.
inline constexpr const char* kPrivacyHostSetting = "privacyHost";
inline constexpr const char* kDefaultPrivacyHost = "links.zarnu.com";
// The upload server ("host" or "host:port"). Without it, the server the upload document
// names (the built-in document names 127.0.0.1), so a deployment or the demo can point the
// sender at another server without a new build.
inline constexpr const char* kFtpServerSetting = "ftpServer";

// The key the build enciphered the built-in documents with (38 characters), the same
// default as the manager's.
const char* DefaultRc4Key();

struct Settings {
    std::string rc4Key = DefaultRc4Key();
    std::string privacyHost = kDefaultPrivacyHost;
    std::string ftpServer;  // empty: the document's server
};

// The server the report goes to: the setting when given, else the document's.
wxString UploadServer(const Settings& settings, const wxString& documentServer);

// "http://<privacy host>/privacy#info-we-collect"
wxString PrivacyStatementUrl(const Settings& settings);

// Fills settings from the file when it exists. A file that does not parse, or a member of
// the wrong kind (rc4Key must be a text of 1 to 256 bytes), keeps the defaults; false then.
bool LoadSettings(const wxString& path, Settings& settings);
// The same for the file's bytes.
bool ParseSettings(const std::string& bytes, Settings& settings);

// Folder of the running executable, without trailing separator.
wxString ExecutableFolder();

// The settings of this process, loaded on first use from the file beside the executable.
const Settings& GetSettings();

}  // namespace oxbrel
