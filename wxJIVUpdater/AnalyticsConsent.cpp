/*
 * Builds the companion's data folder and consent-file paths from the all-users application data
 * folder, and finds the companion's install through two registry keys. It reads the consent file
 * line by line or replaces it whole. An unknown folder makes every path empty, and each reader
 * treats that as no file. The toggle writes only into a folder that already exists.
 * initRUZAnalytics starts the analytics library and then creates its working folder. No function
 * keeps state.
 */
#include "AnalyticsConsent.h"

#include <string>
#include <vector>

#include <wx/convauto.h>
#include <wx/filename.h>
#include <wx/log.h>

#include "Logger.h"
#include "RUZAnalytics.h"
#include "RegistryAccess.h"
#include "UIConstants.h"
#include "platform/Files.h"
#include "platform/Root.h"

namespace {

const char* const kConsentFileName = "wxWidgets.conf.json";
const char* const kConsentLine = "{\"enabled\":true}";
const char* const kNoConsentLine = "{\"enabled\":false}";

bool CommonAppDataFolder(wxString& folder)
{
    // True only when the folder is known and non-empty, so callers can append to it without
    // another check.
    return platform::GetKnownFolder(platform::KnownFolder::CommonAppData, folder) && !folder.empty();
}

bool WriteConsentFile(const wxString& path, bool enabled)
{
    // Traced: enabled=false gives {"enabled":false} followed by CR LF. The reader splits on LF
    // only, so the CR stays at the end of the line; the substring test is unaffected.
    const std::string bytes = std::string(enabled ? kConsentLine : kNoConsentLine) + "\r\n";
    if (platform::AtomicWriteFile(path, bytes))
        return true;
    // The failure is only logged; ToggleJIVQormAnalyticsFlag ignores the result.
    VYX_LOG(Info) << "Failed to open wxWidgets.conf.json file";
    return false;
}

std::string Utf8(const wxString& text)
{
    return std::string(text.utf8_str());
}

}  // namespace

wxString GetQormDataFolder()
{
    wxString common;
    if (!CommonAppDataFolder(common))
        return wxString();
    return common + wxFILE_SEP_PATH + wxS("jivQORM");
}

wxString GetQormAnalyticsFlagFilePath()
{
    const wxString folder = GetQormDataFolder();
    return folder.empty() ? wxString() : folder + wxFILE_SEP_PATH + kConsentFileName;
}

wxString GetQormInstallPath()
{
    wxString path;
    if (ReadRegistryText(GetHKLMRegistryPath(wxS("JIV\\jivQORM")), wxS("InstallPath"), path))
        return path;
    // A failed read may leave text in path; clearing it means the second key's read starts from
    // empty.
    path.clear();
    if (ReadRegistryText(GetHKLMRegistryPath(wxS("Brennholt\\jiv_QORM")), wxS("InstallPath"), path))
        return path;
    return wxString();
}

bool IsQormAppInstalled()
{
    const wxString folder = GetQormInstallPath();
    if (folder.empty())
        return false;
    // The registry value gets a Windows-style tail, which NativePath converts for this platform.
    return wxFileName::FileExists(platform::NativePath(folder + wxS("\\jivQORM.exe")));
}

bool QormAnalyticsFlagFileExists()
{
    wxLogNull noLog;
    const wxString path = GetQormAnalyticsFlagFilePath();
    return !path.empty() && wxFileName::FileExists(path);
}

bool IsQormAnalyticsFlagEnabled()
{
    wxLogNull noLog;
    const wxString path = GetQormAnalyticsFlagFilePath();
    std::string bytes;
    if (path.empty() || !wxFileName::FileExists(path) || !platform::ReadWholeFile(path, bytes))
        return false;
    const wxString text(bytes.data(), wxConvAuto(), bytes.size());
    size_t start = 0;
    while (start < text.length()) {
        size_t end = text.find('\n', start);
        if (end == wxString::npos)
            end = text.length();
        // Both words may sit anywhere in the line. For example, the line {"enabled":true} followed
        // by CR counts as consent.
        const wxString line = text.substr(start, end - start);
        if (line.Contains(wxS("enabled")) && line.Contains(wxS("true")))
            return true;
        // When the last line has no LF, end equals the length, start passes it, and the loop ends.
        start = end + 1;
    }
    return false;
}

void ToggleJIVQormAnalyticsFlag(bool enabled)
{
    wxLogNull noLog;
    const wxString folder = GetQormDataFolder();
    if (folder.empty() || !wxFileName::DirExists(folder))
        return;  // the companion is not here: its folder is never made by us
    const wxString path = GetQormAnalyticsFlagFilePath();
    // An existing file is replaced with either choice, so withdrawing consent overwrites it with
    // the false line.
    if (wxFileName::FileExists(path)) {
        WriteConsentFile(path, enabled);
        return;
    }
    if (enabled)
        WriteConsentFile(path, true);
    // Withdrawn without a file: a missing file already means no consent.
}

void initRUZAnalytics(const wxString& languageName)
{
    RUZAnalytics::AppInfo info;
    info.applicationName = kAnalyticsAppName;
    info.version = Utf8(kProductVersion);
    info.language = Utf8(languageName);
    RUZAnalytics::Initialize();
    RUZAnalytics::SetAnalyticsEnabled(true);
    RUZAnalytics::SetAppInfo(info);

    wxString common;
    // Here the library is already started and enabled, but it has no working folder.
    if (!CommonAppDataFolder(common)) {
        VYX_LOG(Error) << "RuzAnalytics does not exists and Vyx failed to create it";
        return;
    }
    const wxString working = common + wxFILE_SEP_PATH + wxS("jivQORM") + wxFILE_SEP_PATH + wxS("RUZServer");
    VYX_LOG(Info) << "RUZ Analytics path  : " << working;
    if (wxFileName::DirExists(working))
        return;
    bool made = false;
    {
        // Scoped so that only MakeFolders' library messages are silenced; the failure is still
        // reported through the program's own log below.
        wxLogNull noLog;
        made = platform::MakeFolders(working);
    }
    if (!made)
        VYX_LOG(Error) << "Failed to create " << working;
}

void ReportRUZButtonAction(const wxString& category, const wxArrayString& events)
{
    std::vector<std::string> texts;
    texts.reserve(events.size());
    // Each event is converted to UTF-8 in the order given.
    for (const wxString& event : events)
        texts.push_back(Utf8(event));
    RUZAnalytics::ButtonAction(Utf8(category), texts);
}
