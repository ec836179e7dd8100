/*
 * Keeps the process-wide state behind the usage reports: a locked key-to-text store with a
 * generation counter, a locked count of report posts in flight with the set of report file paths
 * those posts hold, and a shared future for the print-server query tool's output. InitDataReporter
 * fills the store at start and ends by calling CollectStaticData. That call records machine facts,
 * starts the two PowerShell probes through BackgroundWork and, when a codebase is known, launches
 * the query tool on a detached thread. GetStaticData waits for the probes before reading their two
 * keys, and TakeServerDetails later collects the tool's text.
 */
#include "WEJDataReporter.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <chrono>
#include <string>
#include <thread>

#include <wx/filename.h>

#include "Logger.h"
#include "PreferenceFiles.h"
#include "PrintServerFacts.h"
#include "ProcessRunner.h"
#include "ProgramSettings.h"
#include "RegistryAccess.h"
#include "SystemProbes.h"
#include "UIConstants.h"
#include "platform/Facts.h"
#include "platform/Process.h"
#include "platform/Text.h"

// ---- Process-wide state (exists before the main code runs) ---------------------------

std::map<wxString, wxString> DataReporter::s_staticData;
std::mutex DataReporter::s_staticDataLock;
// Starts at 1 and only SetStaticData raises it.
std::atomic<uint64_t> DataReporter::s_staticDataGeneration{1};
BackgroundWork DataReporter::s_systemProbes;
// Guarded by s_reportsLock together with s_reportFilesInUse; InitDataReporter resets it to 0.
int32_t DataReporter::s_reportsInFlight = 0;
std::set<wxString> DataReporter::s_reportFilesInUse;
std::mutex DataReporter::s_reportsLock;
// s_serverDetailsGeneration counts each start, so TakeServerDetails clears only the task it
// actually waited for.
std::shared_future<wxString> DataReporter::s_serverDetailsTask;
uint64_t DataReporter::s_serverDetailsGeneration = 0;
std::mutex DataReporter::s_serverDetailsLock;

namespace {

// A stored UUID preference is kept only at exactly this many characters; any other length, empty
// included, is replaced by the system UUID and written back.
constexpr size_t kInstallationIdLength = 32;

const wxString kWindowsServer2016 = wxS("Windows Server 2016");
const wxString kCurrentVersionKey = wxS("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion");
const wxString kCurrentVersionKey32 =
    wxS("HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion");

// Placeholders of the same form as the deployment's values; the real ones come from the
// settings file.
const wxString kDefaultAnalyticsBasicAuthorization =
    wxS("Basic emFybnUtdnl4LXJlcG9ydGluZzpQTEFDRUhPTERFUi1zZXQtYW5hbHl0aWNzQmFzaWNBdXRob3JpemF0");
const wxString kDefaultAnalyticsProductionUrl = wxS("https://analytics.zarnu.example/api/v1/analytics/vyx");
const wxString kDefaultAnalyticsTestUrl = wxS("https://analytics-test.zarnu.example/api/v1/analytics/vyx");

// Atomic because tests may set it while a worker thread reads it; each query tool run reads it
// once.
std::atomic<long> g_queryToolRunLimitMs{kQueryToolRunLimitMs};

// Leading decimal number of a text; 0 when it starts with none (or does not fit).
long LeadingNumber(const wxString& text)
{
    long value = 0;
    // Example: "17763.1" reads as 17763, stopping at the dot, and "x12" reads as 0. The check
    // comes before the multiply, so value is at most 100000000 when a digit is added, which keeps
    // the result within 1000000009 and inside a 32-bit long.
    for (size_t i = 0; i < text.length() && text[i] >= '0' && text[i] <= '9'; ++i) {
        if (value > 100000000L)
            return value;  // far beyond any build number; stop before it overflows
        value = value * 10 + (text[i].GetValue() - '0');
    }
    return value;
}

// The build number that a server description or the registry gives, as text.
wxString ServerBuildText(const wxString& description)
{
    if (description.Contains(wxS("build"))) {
        // Example: "Windows Server 2016 Datacenter (build 17763)" gives "build 17763" between the
        // parentheses, then "17763" after the last blank; the right-side Trim drops trailing
        // blanks.
        wxString text = description.AfterFirst('(').BeforeFirst(')').AfterLast(' ');
        return text.Trim(true);
    }
    wxString build;
    // Without "build" in the description the registry decides: first the 64-bit view's key, then
    // the WOW6432Node copy. build is cleared in between so the second read starts from empty text.
    if (RegistryKeyExists(kCurrentVersionKey) && ReadRegistryText(kCurrentVersionKey, wxS("CurrentBuildNumber"), build))
        return build;
    build.clear();
    if (RegistryKeyExists(kCurrentVersionKey32))
        ReadRegistryText(kCurrentVersionKey32, wxS("CurrentBuildNumber"), build);
    return build;
}

}  // namespace

// Windows Server 2019 and 2022 report themselves with the 2016 name; the build tells them apart.
void ApplyWindowsServerNameRule(wxString& description)
{
    if (!description.Contains(kWindowsServer2016))
        return;
    const wxString buildText = ServerBuildText(description);
    if (buildText.empty()) {
        VYX_LOG(Error) << "serverBuildVersionStr is Empty";
        return;
    }
    // Example: 20348 and above take the 2022 name, and 17763 falls in 17623..20347 and takes the
    // 2019 name. Builds 1 to 17622 leave the description unchanged, and 0 (no leading digits) is
    // only logged.
    const long build = LeadingNumber(buildText);
    if (build >= 20348) {
        description.Replace(kWindowsServer2016, wxS("Windows Server 2022"));
        VYX_LOG(Trace) << "OsName is : " << description;
    } else if (build >= 17623) {
        description.Replace(kWindowsServer2016, wxS("Windows Server 2019"));
        VYX_LOG(Trace) << "OsName is : " << description;
    } else if (build < 1) {
        VYX_LOG(Error) << "Windows Server buildNumber : " << build;
    }
}

// ---- The store ------------------------------------------------------------------------

void DataReporter::SetStaticData(const wxString& key, const wxString& value)
{
    std::lock_guard<std::mutex> lock(s_staticDataLock);
    s_staticData[key] = value;
    // Raised even when the value is unchanged, so any text cached against the old generation is
    // rebuilt after every call.
    ++s_staticDataGeneration;
}

uint64_t DataReporter::GetStaticDataGeneration()
{
    return s_staticDataGeneration.load();
}

wxString DataReporter::GetStaticData(const wxString& key)
{
    // The background probes write these two keys, so reading them first waits for the probes;
    // every other key is read at once.
    if (key == wxS("osProcessor") || key == wxS("smartappcontrol"))
        WaitForSystemProbes();
    std::lock_guard<std::mutex> lock(s_staticDataLock);
    return s_staticData[key];
}

Json::Value DataReporter::AnyToJsonValue(const wxVariant& value)
{
    const wxString type = value.GetType();
    if (type == wxS("string"))
        return Json::Value(std::string(value.GetString().utf8_str()));
    if (type == wxS("double"))
        return Json::Value(value.GetDouble());
    if (type == wxS("long"))
        return Json::Value(static_cast<Json::Int>(static_cast<int32_t>(value.GetLong())));
    if (type == wxS("longlong"))
        return Json::Value(static_cast<Json::Int>(static_cast<int32_t>(value.GetLongLong().GetValue())));
    if (type == wxS("bool"))
        return Json::Value(value.GetBool());
    VYX_LOG(Error) << "Unknown type: " << type;
    return Json::Value();
}

void DataReporter::InitDataReporter()
{
    wxString uuid, nid;
    GetSystemUUIDAndNID(uuid, nid);

    wxString installationId = GetUpdatePreference(wxS("UUID"));
    if (installationId.length() != kInstallationIdLength) {
        installationId = uuid;
        SetUpdatePreferences(wxS("UUID"), installationId);
    }
    VYX_LOG(Info) << "UUID:: " << installationId;

    SetStaticData(wxS("instanceId"), installationId);
    SetStaticData(wxS("nId"), nid);
    SetStaticData(wxS("applicationId"), wxS("VYX_") + kProductVersion);
    {
        // The count is reset under its lock so start-up begins with no posts counted.
        std::lock_guard<std::mutex> lock(s_reportsLock);
        s_reportsInFlight = 0;
    }
    // Runs after the identity keys are stored.
    CollectStaticData();
}

void DataReporter::PublishPreferences(const std::map<wxString, wxString>& preferences)
{
    // The lambda reports through present whether the key exists, so a preference can tell an
    // absent key from an empty value.
    const auto value = [&preferences](const wxString& key, bool& present) {
        const auto it = preferences.find(key);
        present = it != preferences.end();
        return present ? it->second : wxString();
    };
    bool present = false;
    const wxString startAtLogin = value(wxS("StartAtLogin"), present);
    // startAtLogin and sendUsageInformation default to true and turn false only on an explicit
    // "0". showAllNotifications is true only on an explicit "1", so an absent key means false.
    SetStaticData(wxS("startAtLogin"), present && startAtLogin == wxS("0") ? wxS("false") : wxS("true"));
    const wxString notifyAll = value(wxS("NotifyAll"), present);
    SetStaticData(wxS("showAllNotifications"), notifyAll == wxS("1") ? wxS("true") : wxS("false"));
    const wxString usage = value(wxS("jivQorm"), present);
    SetStaticData(wxS("sendUsageInformation"), present && usage == wxS("0") ? wxS("false") : wxS("true"));
}

void DataReporter::CollectStaticData()
{
    wxString description, version, codebase;
    CollectOsFacts(description, version, codebase);

    wxString productName, oemName;
    GetJIVServerAttributes(productName, oemName);

    wxString workstation = wxS("1");
    // Only non-workstation systems get the server-name rule, and it runs before osName is stored.
    if (!platform::IsWorkstation()) {
        workstation = wxS("0");
        ApplyWindowsServerNameRule(description);
    }

    // The two PowerShell probes feed only the reports: they run beside the program once its
    // start-up lets them (BackgroundWork), and reading either of their keys waits for them.
    s_systemProbes.StartAfterStartupHold([] {
        const wxString processor = GetProcessorName();
        const wxString smartAppControl = GetSmartAppControlState();
        VYX_LOG(Debug) << "Smart App Control value is: " << smartAppControl;
        SetStaticData(wxS("smartappcontrol"), smartAppControl);
        SetStaticData(wxS("osProcessor"), processor);
    });

    SetStaticData(wxS("workstation"), workstation);
    SetStaticData(wxS("osName"), description);
    SetStaticData(wxS("osVersion"), version);
    SetStaticData(wxS("zarnuCodebase"), codebase);
    SetStaticData(wxS("zarnuProductName"), productName);
    SetStaticData(wxS("zarnuOemName"), oemName);
    SetStaticData(wxS("defaultBrowser"), GetDefaultBrowserName());
    SetStaticData(wxS("screenResolution"), GetScreenResolution());
    // This is the pointer size of this build, not of the OS: a 32-bit program on 64-bit Windows
    // reports win32.
    SetStaticData(wxS("osType"), sizeof(void*) == 8 ? wxS("win64") : wxS("win32"));

    // An empty codebase skips the query tool, so TakeServerDetails then finds nothing pending and
    // returns false.
    if (!codebase.empty())
        StartServerDetailsTask();
}

void DataReporter::WaitForSystemProbes()
{
    s_systemProbes.Wait();
}

// ---- Report posts in flight -------------------------------------------------------------

bool DataReporter::IsReportingInProgress()
{
    return GetReportsInFlight() > 0;
}

void DataReporter::IncrementReportsInFlight()
{
    std::lock_guard<std::mutex> lock(s_reportsLock);
    ++s_reportsInFlight;
}

void DataReporter::DecrementReportsInFlight()
{
    std::lock_guard<std::mutex> lock(s_reportsLock);
    --s_reportsInFlight;
}

int32_t DataReporter::GetReportsInFlight()
{
    std::lock_guard<std::mutex> lock(s_reportsLock);
    return s_reportsInFlight;
}

// ---- The query tool's pending text -------------------------------------------------------

void DataReporter::StartServerDetailsTask()
{
    std::promise<wxString> promise;
    // The future is taken before the promise moves into the thread's lambda; after that only the
    // thread holds the promise.
    std::shared_future<wxString> result = promise.get_future().share();
    try {
        // Detached: a run still going when the process ends is cut off with it. The run
        // itself is limited, so the thread always ends.
        std::thread([promise = std::move(promise)]() mutable {
            promise.set_value(GetServerDetailsFromZarnuReportingTool());
        }).detach();
    } catch (const std::system_error& error) {
        VYX_LOG(Error) << "Zarnu data collection task could not start: " << error.what();
        return;
    }
    std::lock_guard<std::mutex> lock(s_serverDetailsLock);
    // Replacing the task drops the earlier one. Raising the generation tells a TakeServerDetails
    // still waiting on the old task not to clear this new one.
    s_serverDetailsTask = result;
    ++s_serverDetailsGeneration;
}

bool DataReporter::HasPendingServerDetails()
{
    std::lock_guard<std::mutex> lock(s_serverDetailsLock);
    return s_serverDetailsTask.valid();
}

bool DataReporter::TakeServerDetails(wxString& text, long waitMs)
{
    std::shared_future<wxString> task;
    uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(s_serverDetailsLock);
        task = s_serverDetailsTask;
        generation = s_serverDetailsGeneration;
    }
    if (!task.valid())
        return false;
    // A negative waitMs is treated as 0, which only checks whether the run has already ended.
    if (task.wait_for(std::chrono::milliseconds(waitMs < 0 ? 0 : waitMs)) != std::future_status::ready) {
        VYX_LOG(Error) << "Zarnu data collection task did not finish within " << waitMs << " ms";
        return false;
    }
    // A shared_future may be read through each copy, so several concurrent takers can all receive
    // the text.
    text = task.get();
    std::lock_guard<std::mutex> lock(s_serverDetailsLock);
    if (s_serverDetailsGeneration == generation)
        s_serverDetailsTask = std::shared_future<wxString>();
    return true;
}

// ---- Report files ---------------------------------------------------------------------------

wxString DataReporter::AcquireReportFile(const wxString& folder, const wxString& fileName)
{
    wxString base = folder;
    // A separator is appended only when the folder is non-empty and lacks one; an empty folder
    // leaves fileName as a bare relative path.
    if (!base.empty() && !wxFileName::IsPathSeparator(base.Last()))
        base += wxFileName::GetPathSeparator();
    const wxFileName name(fileName);
    const wxString extension = name.HasExt() ? wxS(".") + name.GetExt() : wxString();

    std::lock_guard<std::mutex> lock(s_reportsLock);
    wxString path = base + fileName;
    // Example: with base + "report.json" held, the next caller gets base + "report_2.json", then
    // "report_3.json". The check and the insert share one lock hold, so two callers never get the
    // same path.
    for (int n = 2; s_reportFilesInUse.count(path); ++n)
        path = base + name.GetName() + wxString::Format("_%d", n) + extension;
    s_reportFilesInUse.insert(path);
    return path;
}

// Erasing a path that was never acquired changes nothing.
void DataReporter::ReleaseReportFile(const wxString& path)
{
    std::lock_guard<std::mutex> lock(s_reportsLock);
    s_reportFilesInUse.erase(path);
}

// ---- Settings of the analytics endpoint -------------------------------------------------------

wxString DataReporter::GetAnalyticsBasicAuthorization()
{
    // Each getter passes its built-in placeholder to GetProgramSetting as the default value.
    return GetProgramSetting(kAnalyticsBasicAuthorizationSetting, kDefaultAnalyticsBasicAuthorization);
}

wxString DataReporter::GetAnalyticsProductionUrl()
{
    return GetProgramSetting(kAnalyticsProductionUrlSetting, kDefaultAnalyticsProductionUrl);
}

wxString DataReporter::GetAnalyticsTestUrl()
{
    return GetProgramSetting(kAnalyticsTestUrlSetting, kDefaultAnalyticsTestUrl);
}

void DataReporter::SetQueryToolRunLimitForTesting(long milliseconds)
{
    g_queryToolRunLimitMs = milliseconds;
}

// ---- The query tool -------------------------------------------------------------------------

wxString GetServerDetailsFromZarnuReportingTool()
{
    VYX_LOG(Info) << "Will retrieve Zarnu information from zarnu_reporting_tool.";
    wxString output;
    const long limit = g_queryToolRunLimitMs.load();
    // Runs the tool from kHelperFolder with the limit read once above. Only the timed-out and
    // too-long results are logged here, and output is returned as the run left it.
    const TimedRunResult run = RunProcessAndGetOutputWithin(kHelperFolder + wxS("\\Quastor.exe"), limit, output);
    if (run == TimedRunResult::TimedOut)
        VYX_LOG(Error) << "Quastor.exe did not end within " << limit << " ms and was ended";
    else if (run == TimedRunResult::TooLong)
        VYX_LOG(Error) << "Quastor.exe wrote more than " << static_cast<unsigned long>(kMaxToolOutputBytes)
                       << " bytes and was ended";
    return output;
}
