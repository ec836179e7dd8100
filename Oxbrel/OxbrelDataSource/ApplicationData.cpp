#include "OxbrelDataSource/ApplicationData.h"

#include <exception>
#include <memory>
#include <string_view>

#include <json/reader.h>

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

// The entry of one element of the document; false when it has no usable "appname" or "title".
bool ReadEntry(const Json::Value& element, ApplicationEntry& entry)
{
    if (!element.isObject() || !oxbrel::StringMember(element, "appname", entry.appName) ||
        !oxbrel::StringMember(element, "title", entry.appTitle))
        return false;
    if (const Json::Value* logs = WindowsMember(element, "logslocations"); logs && logs->isArray())
        for (const Json::Value& pair : *logs)
            AddFolderPair(pair, entry.logFolders);
    if (const Json::Value* analytics = WindowsMember(element, "analyticslocation"))
        AddFolderPair(*analytics, entry.analyticsFolder);
    oxbrel::StringMember(element, "relaunchparams", entry.relaunchParams);
    entry.relaunchEnabled = IsYes(element, "relaunch");
    entry.saveLogsEnabled = IsYes(element, "savelogs");
    return true;
}

// The document read whole: for a text that is not one array the split cannot follow.
std::vector<ApplicationEntry> ReadWholeDocument(const std::string& plainDocument)
{
    std::vector<ApplicationEntry> entries;
    Json::Value parsed;
    if (!oxbrel::ParseDocument(plainDocument, parsed) || !parsed.isArray())
        return entries;
    for (const Json::Value& element : parsed) {
        ApplicationEntry entry;
        if (!ReadEntry(element, entry))
            break;
        entries.push_back(std::move(entry));
    }
    return entries;
}

// A list of hundreds of thousands of applications is read one element at a time: the
// library's tree of the whole document (a dozen allocations per value, all alive at once)
// made the time grow faster than the document, and its memory ten times the document's.
// The outcome is the whole read's: a document with a malformed element anywhere has no
// entries, and the walk stops at the first element without a usable name or title.
std::vector<ApplicationEntry> ReadDocument(const std::string& plainDocument)
{
    std::vector<std::string_view> elements;
    if (!oxbrel::SplitTopLevelArray(plainDocument, elements))
        return ReadWholeDocument(plainDocument);
    Json::CharReaderBuilder builder;  // the document's rules, and nothing after the element
    builder["failIfExtra"] = true;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::vector<ApplicationEntry> entries;
    bool walking = true;
    for (const std::string_view text : elements) {
        Json::Value element;
        std::string errors;
        try {
            if (!reader->parse(text.data(), text.data() + text.size(), &element, &errors))
                return {};
        } catch (const std::exception&) {  // nesting beyond the reader's limit, or no memory
            return {};
        }
        ApplicationEntry entry;
        if (walking && ReadEntry(element, entry))
            entries.push_back(std::move(entry));
        else
            walking = false;
    }
    return entries;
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

ApplicationDataImpl::ApplicationDataImpl(const std::string& plainDocument)
{
    Parse(plainDocument);
}

void ApplicationDataImpl::Parse(const std::string& plainDocument)
{
    m_entries = ReadDocument(plainDocument);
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
