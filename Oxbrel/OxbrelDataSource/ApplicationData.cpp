#include "OxbrelDataSource/ApplicationData.h"

#include "DataFiles.h"
#include "EncryptedDataFile.h"
#include "OxbrelDataSource/ApplicationDataImpl.h"

namespace {

// Adds the pair when both members are present and scalar; a repeated name keeps the last location.
void AddFolderPair(const Json::Value& pair, std::map<wxString, wxString>& folders)
{
    if (!pair.isObject() || !pair.isMember("name") || !pair.isMember("location"))
        return;
    wxString name, location;
    if (!oxbrel::ScalarText(pair["name"], name) || !oxbrel::ScalarText(pair["location"], location))
        return;
    folders[name] = location;
}

const Json::Value* WindowsMember(const Json::Value& entry, const char* name)
{
    if (!entry.isMember(name) || !entry[name].isObject() || !entry[name].isMember("windows"))
        return nullptr;
    return &entry[name]["windows"];
}

bool IsYes(const Json::Value& entry, const char* name)
{
    wxString text;
    return oxbrel::StringMember(entry, name, text) && text.IsSameAs("yes", false);
}

}  // namespace

ApplicationData& ApplicationData::GetInstance()
{
    static ApplicationDataImpl instance;
    return instance;
}

ApplicationDataImpl::ApplicationDataImpl()
{
    std::string plain;
    if (ReadEncryptedDataFile(GetApplicationInfoPath(), plain))
        Parse(plain);
}

ApplicationDataImpl::ApplicationDataImpl(const std::string& plainDocument) { Parse(plainDocument); }

void ApplicationDataImpl::Parse(const std::string& plainDocument)
{
    Json::Value parsed;
    if (!oxbrel::ParseDocument(plainDocument, parsed) || !parsed.isArray())
        return;
    const Json::Value& root = parsed;
    for (const Json::Value& element : root) {
        ApplicationEntry entry;
        if (!element.isObject() || !oxbrel::StringMember(element, "appname", entry.appName) ||
            !oxbrel::StringMember(element, "title", entry.appTitle))
            break;
        if (const Json::Value* logs = WindowsMember(element, "logslocations"); logs && logs->isArray())
            for (const Json::Value& pair : *logs)
                AddFolderPair(pair, entry.logFolders);
        if (const Json::Value* analytics = WindowsMember(element, "analyticslocation"))
            AddFolderPair(*analytics, entry.analyticsFolder);
        oxbrel::StringMember(element, "relaunchparams", entry.relaunchParams);
        entry.relaunchEnabled = IsYes(element, "relaunch");
        entry.saveLogsEnabled = IsYes(element, "savelogs");
        m_entries.push_back(std::move(entry));
    }
}

wxString ApplicationDataImpl::LookupKey(const wxString& executablePath)
{
    wxString name = executablePath;
    const size_t slash = name.find_last_of("/\\");
    if (slash != wxString::npos)
        name = name.Mid(slash + 1);
    const size_t dot = name.find_last_of('.');
    if (dot != wxString::npos)
        name = name.Left(dot);
    return name;
}

const ApplicationEntry* ApplicationDataImpl::Find(const wxString& executablePath) const
{
    const wxString key = LookupKey(executablePath);
    for (const ApplicationEntry& entry : m_entries)
        if (entry.appName.IsSameAs(key, false))
            return &entry;
    return nullptr;
}

void ApplicationDataImpl::GetTitle(const wxString& executablePath, wxString& title) const
{
    const ApplicationEntry* entry = Find(executablePath);
    title = entry && !entry->appTitle.empty() ? entry->appTitle : LookupKey(executablePath);
}

void ApplicationDataImpl::GetLogsLocations(const wxString& executablePath, std::map<wxString, wxString>& folders) const
{
    const ApplicationEntry* entry = Find(executablePath);
    folders = entry ? entry->logFolders : std::map<wxString, wxString>();
}

void ApplicationDataImpl::GetAnalyticsLocation(const wxString& executablePath,
                                               std::map<wxString, wxString>& folders) const
{
    const ApplicationEntry* entry = Find(executablePath);
    folders = entry ? entry->analyticsFolder : std::map<wxString, wxString>();
}

void ApplicationDataImpl::GetRelaunchParams(const wxString& executablePath, wxString& parameters) const
{
    const ApplicationEntry* entry = Find(executablePath);
    parameters = entry ? entry->relaunchParams : wxString();
}

bool ApplicationDataImpl::IsRelaunch(const wxString& executablePath) const
{
    const ApplicationEntry* entry = Find(executablePath);
    return entry && entry->relaunchEnabled;
}

bool ApplicationDataImpl::IsSaveLogs(const wxString& executablePath) const
{
    const ApplicationEntry* entry = Find(executablePath);
    return entry && entry->saveLogsEnabled;
}
