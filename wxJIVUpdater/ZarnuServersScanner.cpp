/*
 * Asks a dynamically loaded client library for a JSON document about the connected servers and
 * reads two things from it: the codebase numbers of the two counted server types, and, per
 * integrated app product id, the models that carry it. The codebase scan compares those numbers
 * with a rule's codebase, and the update-rule check uses that verdict to choose among update
 * records. A separate routine replaces a mask file once on server installs and records the outcome
 * in the update preferences. Shared state is the one library instance and two test overrides,
 * which must be set before the code that reads them runs.
 */
#include "ZarnuServersScanner.h"

#include <dlfcn.h>

#include <climits>
#include <cstring>
#include <mutex>

#include <json/value.h>
#include <wx/datetime.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/tokenzr.h>

#include "GlobalUtils.h"
#include "JsonUtil.h"
#include "Logger.h"
#include "NurvInterfaceApi.h"
#include "PreferenceFiles.h"
#include "PrintServerFacts.h"
#include "ProgramFolders.h"
#include "RUZSharedServicesApi.h"
#include "RegistryAccess.h"
#include "UIConstants.h"
#include "VersionCompare.h"
#include "platform/Files.h"
#include "platform/Root.h"
#include "platform/Text.h"

namespace {

// Members of the connected-servers document and the two counted server types.
const char* const kMemberServers = "servers";
// A server object lacking either "codebase" or "type" is counted as another server, not skipped.
const char* const kMemberCodebase = "codebase";
const char* const kMemberType = "type";
const char* const kMemberModel = "model";
const char* const kMemberIntegratedApps = "ruzIntegratedApps";
const char* const kMemberProductId = "productId";
// Compared exactly, with case, against the server's type text; only servers of these two types
// yield a codebase.
const wxString kTypeCutsheet = wxS("Zarnu Cutsheet");
const wxString kTypeYkul = wxS("Zarnu YKUL");

// Key inside a record's semicolon-separated moduleSettings whose value is a JSON rule.
const wxString kDisableUpdateKey = wxS("DISABLE_UPDATE");

const wxString kServerMaskFileName = wxS("zarnu.server.mask");
// The preference holds the outcome: Replaced or NotRequired end the work for good, while Check
// lets the next call try again.
const wxString kServerMaskPreference = wxS("check_server_mask");
const wxString kServerMaskReplaced = wxS("Replaced");
const wxString kServerMaskNotRequired = wxS("NotRequired");
const wxString kServerMaskCheck = wxS("Check");

// Function-local statics are built on first use, so no order of initialisation between files
// matters; an empty text means no override.
wxString& LibraryPathOverride()
{
    static wxString path;
    return path;
}

wxString& MaskSourceFolderOverride()
{
    static wxString folder;
    return folder;
}

// The client's library: loaded on the first call that finds it, unloaded at exit. Loads
// are serialised so that threads scanning at the same time load it once.
class RuzLibrary {
public:
    // The instance is a function-local static, so this runs at program exit and closes only a
    // handle that was opened.
    ~RuzLibrary()
    {
        if (m_handle)
            ::dlclose(m_handle);
    }

    // True at once when already loaded; a failed load leaves the handle null, so a later call
    // tries again.
    bool Load()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_handle)
            return true;
        // A full path: the file itself, never a search. Only the executable's folder is
        // trusted; the working folder could hold a planted library.
        const std::string path = platform::ToAnsi(GetRUZSharedServicesPath());
        // An empty path (nothing to convert) leaves the library unloaded.
        if (!path.empty())
            m_handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        return m_handle != nullptr;
    }

    // The export is looked up on every call; null when nothing is loaded or the symbol is absent.
    GetRUZServersInfoFn ServersInfo()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_handle ? reinterpret_cast<GetRUZServersInfoFn>(::dlsym(m_handle, RUZ_EXPORT_SERVERS_INFO)) : nullptr;
    }

private:
    std::mutex m_mutex;
    void* m_handle = nullptr;
};

RuzLibrary& Library()
{
    static RuzLibrary library;
    return library;
}

// Numbers, null or missing members give an empty text, which matches neither counted type.
wxString TextOf(const Json::Value& value)
{
    return value.isString() ? platform::FromAnsi(value.asString()) : wxString();
}

// The leading decimal number of a codebase text ("11", "11.0", " 9 Pro"). False when the
// text does not start with a digit (after blanks) or the number does not fit an int.
bool LeadingCodebaseNumber(const wxString& text, int& number)
{
    // Example: " 9 Pro" skips the blank, reads 9 and stops at the space; "11.0" stops at the dot
    // and gives 11.
    size_t i = 0;
    while (i < text.length() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    long long value = 0;
    size_t digits = 0;
    for (; i < text.length() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
        value = value * 10 + (text[i].GetValue() - '0');
        // Checked after each digit while value still fits a long long, so "3000000000" is refused
        // at its tenth digit.
        if (value > INT_MAX)
            return false;
    }
    if (digits == 0)
        return false;
    number = static_cast<int>(value);
    return true;
}

// The document's server elements; false when it is not JSON or has no server array.
bool ReadServers(const std::string& info, Json::Value& servers)
{
    Json::Value root;
    if (JsonUtil::ParseJson(info, root) != JsonUtil::Success)
        return false;
    if (!root.isObject() || !root.isMember(kMemberServers) || !root[kMemberServers].isArray())
        return false;
    servers = root[kMemberServers];
    return true;
}

wxString DecodeRecordText(const char* text)
{
    // A null field of a record reads as empty text.
    return text ? platform::FromAnsi(text, std::strlen(text)) : wxString();
}

}  // namespace

wxString GetRUZSharedServicesPath()
{
    // The test override wins over the executable's folder.
    const wxString& overridden = LibraryPathOverride();
    if (!overridden.empty())
        return overridden;
    return GetExecutableFolder() + wxS(RUZ_SHARED_SERVICES_FILE_NAME);
}

void SetRUZSharedServicesPathForTesting(const wxString& path)
{
    LibraryPathOverride() = path;
}

void SetServerMaskSourceFolderForTesting(const wxString& folder)
{
    MaskSourceFolderOverride() = folder;
}

void ZarnuServersScanner::GetConnectedServersInfo(std::string& info)
{
    RuzLibrary& library = Library();
    bool loaded = false;
    {
        // Silences wx's log messages only while loading; the error below is written after the
        // scope ends.
        wxLogNull quiet;
        loaded = library.Load();
    }
    // On failure info stays as the caller passed it.
    if (!loaded) {
        VYX_LOG(Error) << "RUZSharedServices dynamic library is not loaded";
        return;
    }
    const GetRUZServersInfoFn serversInfo = library.ServersInfo();
    if (!serversInfo)
        return;
    // A false result is only logged; whatever the call wrote into info is still read.
    if (!serversInfo(info))
        VYX_LOG(Error) << "GetRUZServersInfo retuned false";
}

void servers_document::ReadConnectedCodebases(const std::string& info, std::set<int>& codebases, bool& otherServer)
{
    Json::Value servers;
    if (!ReadServers(info, servers))
        return;
    // Entries that are not objects are ignored altogether.
    for (const Json::Value& server : servers) {
        if (!server.isObject())
            continue;
        if (!server.isMember(kMemberCodebase) || !server.isMember(kMemberType)) {
            otherServer = true;
            continue;
        }
        const wxString type = TextOf(server[kMemberType]);
        // Example: a counted type with codebase "11.0" inserts 11; the same type with codebase
        // "Pro" sets otherServer. Both outputs only ever grow or turn true, so the caller
        // initialises them.
        int codebase = 0;
        // A codebase that is no number cannot be judged: the server counts as another one,
        // which keeps an update on offer and shows the warning instead.
        if ((type == kTypeCutsheet || type == kTypeYkul) &&
            LeadingCodebaseNumber(TextOf(server[kMemberCodebase]), codebase))
            codebases.insert(codebase);
        else
            otherServer = true;
    }
}

void ZarnuServersScanner::GetConnectedCodebases(std::set<int>& codebases, bool& otherServer)
{
    std::string info;
    GetConnectedServersInfo(info);
    servers_document::ReadConnectedCodebases(info, codebases, otherServer);
}

// An empty rule gives all-supported without loading or querying the library.
int ZarnuServersScanner::ScanZarnuServerData(const wxString& rule, std::set<int>& unsupported)
{
    if (rule.empty())
        return SCAN_ALL_SUPPORTED;

    std::set<int> connected;
    bool otherServer = false;
    GetConnectedCodebases(connected, otherServer);
    // A rule that is not valid gives 0, so every connected codebase above 0 counts as supported.
    const int ruleCodebase = servers_document::RuleCodebase(rule);

    VYX_LOG(Info) << "Connected Code bases: " << JoinCodebases(connected);
    VYX_LOG(Info) << "UnSupported Code base: " << ruleCodebase;
    VYX_LOG(Info) << "Non Zarnu Cutsheet/YKUL Type Connected: " << (otherServer ? "yes" : "no");

    bool anySupported = false;
    bool anyUnsupported = false;
    // A codebase equal to the rule's counts as unsupported. Example: connected {10, 12} with rule
    // 11 gives some-supported; {10} alone gives none-supported; an empty set gives all-supported.
    for (int codebase : connected) {
        if (codebase > ruleCodebase) {
            anySupported = true;
        } else {
            unsupported.insert(codebase);
            anyUnsupported = true;
        }
    }
    if (!anyUnsupported)
        return SCAN_ALL_SUPPORTED;
    if (anySupported || otherServer)
        return SCAN_SOME_SUPPORTED;
    return SCAN_NONE_SUPPORTED;
}

// Each server adds its model (empty when missing or not a string) under every product id its apps
// list; duplicate ids within one server collapse into one.
void servers_document::ReadExtensionProducts(const std::string& info,
                                             std::map<wxString, std::set<wxString>>& productModels)
{
    Json::Value servers;
    if (!ReadServers(info, servers))
        return;
    for (const Json::Value& server : servers) {
        std::set<wxString> productIds;
        wxString model;
        if (server.isObject()) {
            if (server.isMember(kMemberModel))
                model = TextOf(server[kMemberModel]);
            if (server.isMember(kMemberIntegratedApps)) {
                const Json::Value& apps = server[kMemberIntegratedApps];
                if (apps.isArray()) {
                    for (const Json::Value& app : apps)
                        if (app.isObject() && app.isMember(kMemberProductId) && app[kMemberProductId].isString())
                            productIds.insert(TextOf(app[kMemberProductId]));
                } else {
                    // An apps member that is not an array is only logged.
                    VYX_LOG(Debug) << "Product Specific apps are not required for the connected servers in RUZ";
                }
            }
        }
        for (const wxString& productId : productIds)
            productModels[productId].insert(model);
    }
}

void ZarnuServersScanner::GetRUZExtensionProductID(std::map<wxString, std::set<wxString>>& productModels)
{
    std::string info;
    GetConnectedServersInfo(info);
    servers_document::ReadExtensionProducts(info, productModels);
}

// The rule must be a JSON object whose "codebase" is an int; anything else yields 0.
int servers_document::RuleCodebase(const wxString& rule)
{
    Json::Value root;
    if (JsonUtil::ParseJsonText(rule, root) != JsonUtil::Success)
        return 0;
    if (!root.isObject() || !root.isMember(kMemberCodebase) || !root[kMemberCodebase].isInt())
        return 0;
    return root[kMemberCodebase].asInt();
}

wxString ZarnuServersScanner::GetCodebaseDisplayName(int codebase)
{
    // Codebases not in this table are shown as the bare number.
    static const std::map<int, wxString> names = {
        {9, wxS("9")},
        {10, wxS("10/10q")},
        {11, wxS("TUVO1/TUVO1 Pro")},
        {12, wxS("TUVO2/TUVO2 Pro")},
        {13, wxS("TUVO3/TUVO3 Pro")},
        {14, wxS("TUVO4/TUVO4 Pro")},
        {15, wxS("TUVO5/TUVO5 Pro")},
        {16, wxS("TUVO6/TUVO6 Pro")},
        {17, wxS("TUVO7/TUVO7 Pro")},
    };
    const auto it = names.find(codebase);
    return it != names.end() ? it->second : wxString::Format("%d", codebase);
}

wxString ZarnuServersScanner::JoinCodebases(const std::set<int>& codebases)
{
    // Every number is followed by ", ", the last one too; an empty set gives an empty text.
    wxString text;
    for (int codebase : codebases)
        text << wxString::Format("%d", codebase) << wxS(", ");
    return text;
}

wxString ZarnuServersScanner::GetUnsupportedServersMessage(const wxString& version, const std::set<int>& unsupported)
{
    static const wxString format =
        _("One or more of your connected Zarnu servers use Zarnu System %s software, which is not supported with "
          "this Zarnu Tessaline v%s update.\nThese servers will be automatically removed from Zarnu Tessaline.");

    wxString names;
    for (int codebase : unsupported)
        names << GetCodebaseDisplayName(codebase) << wxS(", ");
    // Drops the trailing separator; an empty set leaves names empty.
    if (names.length() >= 2)
        names.RemoveLast(2);

    // Keeps the first two version parts: "3.5.2" becomes "3.5", "3.5" stays, and "3" becomes "3.".
    const int firstDot = version.Find('.');
    wxString shortVersion;
    if (firstDot == wxNOT_FOUND) {
        shortVersion = version + wxS(".");
    } else {
        const wxString rest = version.Mid(firstDot + 1);
        shortVersion = version.Left(firstDot) + wxS(".") + rest.BeforeFirst('.');
    }
    return wxString::Format(format, names, shortVersion);
}

// Returns the index of the record with the highest version above minimumVersion that is not held
// back, or -1. A record is held back when its first DISABLE_UPDATE rule finds no connected server
// supported and the installed version is older than the record's.
int CheckDisableUpdateRule(const wxString& installedVersion, const wxString& minimumVersion, int count,
                           UpdateInfo* const* records)
{
    wxString best = minimumVersion;
    int result = -1;
    if (!records)
        return result;
    for (int i = 0; i < count; ++i) {
        const UpdateInfo* record = records[i];
        if (!record || !record->version)
            continue;
        const wxString version = DecodeRecordText(record->version);
        // Only a version newer than the best so far is looked at, so of equal versions the first
        // one wins.
        if (CompareVersions(version, best, wxS(".")) != 1)
            continue;

        bool heldBack = false;
        // Empty pieces are kept and then skipped for lacking "="; keys are trimmed, so "
        // DISABLE_UPDATE = {...}" matches.
        wxStringTokenizer pieces(DecodeRecordText(record->moduleSettings), wxS(";"), wxTOKEN_RET_EMPTY_ALL);
        while (pieces.HasMoreTokens()) {
            const wxString piece = pieces.GetNextToken();
            const int equals = piece.Find('=');
            if (equals == wxNOT_FOUND)
                continue;
            wxString key = piece.Left(equals);
            key.Trim(true).Trim(false);
            if (key != kDisableUpdateKey)
                continue;
            wxString rule = piece.Mid(equals + 1);
            rule.Trim(true).Trim(false);
            std::set<int> unsupported;
            // Each rule met queries the library again for the connected servers.
            const int scan = ZarnuServersScanner::ScanZarnuServerData(rule, unsupported);
            heldBack = scan == ZarnuServersScanner::SCAN_NONE_SUPPORTED &&
                       CompareVersions(installedVersion, version, wxS(".")) < 0;
            break;  // the first rule decides
        }
        // A held-back record leaves best unchanged, so a lower record after it can still be
        // chosen.
        if (heldBack)
            continue;
        best = version;
        result = i;
    }
    return result;
}

void ReplaceZarnuServerMaskFile()
{
    // Does nothing unless this is a server install.
    if (!IsZarnuServer())
        return;
    const std::map<wxString, wxString> preferences = GetAllUpdatePreferences();
    const auto state = preferences.find(kServerMaskPreference);
    if (state != preferences.end() && (state->second == kServerMaskReplaced || state->second == kServerMaskNotRequired))
        return;

    wxString newState = kServerMaskNotRequired;
    const wxString companionKey = GetHKLMRegistryPath(wxS("Brennholt\\jiv_QORM"));
    if (RegistryKeyExists(companionKey)) {
        wxString installPath;
        ReadRegistryText(companionKey, wxS("InstallPath"), installPath);
        // Without an install path the target would name the drive's root: nothing to repair.
        const wxString target =
            installPath.empty() ? wxString() : platform::NativePath(installPath + wxS("\\") + kServerMaskFileName);
        if (!target.empty() && wxFileName::FileExists(target)) {
            const wxDateTime modified = wxFileName(target).GetModificationTime();
            // Only a file whose modification time falls in the one month checked here is replaced;
            // any other file leaves the state NotRequired.
            if (modified.IsValid() && modified.GetYear() == 2019 && modified.GetMonth() == wxDateTime::Apr) {
                const wxString& folder = MaskSourceFolderOverride();
                // The tool folder is used as given, while the test folder gets a separator
                // appended.
                const wxString source =
                    (folder.empty() ? GetToolFolder() : folder + wxFileName::GetPathSeparator()) + kServerMaskFileName;
                bool copied = false;
                {
                    wxLogNull quiet;
                    // The copy is tried only when the source exists; wx messages from it are
                    // silenced.
                    copied = wxFileName::FileExists(source) && platform::AtomicCopyFile(source, target);
                }
                if (copied) {
                    newState = kServerMaskReplaced;
                    VYX_LOG(Debug) << "zarnu.server.mask is replaced";
                } else {
                    // Check leaves the preference open, so the next call repeats the attempt.
                    newState = kServerMaskCheck;
                    if (!wxFileName::FileExists(source))
                        VYX_LOG(Error) << source << " does not exist";
                    VYX_LOG(Error) << "zarnu.server.mask replace file is failed";
                }
            }
        }
    }
    // Written on every call that got this far, including NotRequired when the registry key is
    // absent.
    SetUpdatePreferences(kServerMaskPreference, newState);
}
