// The three usage reports (download, installation, runtime repair): built from the
// store, written to their files and posted with curl on a detached thread each.
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include <json/reader.h>
#include <json/writer.h>
#include <wx/filefn.h>

#include "JsonUtil.h"
#include "CurlCommands.h"
#include "CurlConfigFile.h"
#include "Logger.h"
#include "NurvInterface.h"
#include "ProcessRunner.h"
#include "Product.h"
#include "ProgramFolders.h"
#include "RegistryAccess.h"
#include "SystemProbes.h"
#include "UIConstants.h"
#include "WEJDataReporter.h"
#include "platform/Files.h"
#include "platform/Root.h"
#include "platform/Text.h"

namespace {

// Both the installation report and the runtime repair report are written under kInstallReportFile
// in the Analytics subfolder, while the download report goes under this name to the package folder
// or the user data folder.
const wxString kDownloadReportFile = wxS("jiv_tmp_download.json");
const wxString kInstallReportFile = wxS("jiv_tmp_install.json");
const wxString kAnalyticsSubFolder = wxS("Analytics");
// Glassweir.exe is started with the quoted details file path as its one argument, and
// AddMonitorDetails reads that file once the run ends normally.
const wxString kMonitorDetailsProgram = kHelperFolder + wxS("\\Glassweir.exe");
const wxString kMonitorDetailsFile = kHelperFolder + wxS("\\monitorAnalyticsDetails.txt");

// Atomic so that a new limit set through SetMonitorDetailsRunLimitForTesting and the load in
// AddMonitorDetails never race; it starts at kMonitorDetailsRunLimitMs.
std::atomic<long> g_monitorDetailsRunLimitMs{kMonitorDetailsRunLimitMs};

// A store value as the report carries it (a JSON string of its UTF-8 bytes).
Json::Value Stored(const char* key)
{
    return DataReporter::AnyToJsonValue(wxVariant(DataReporter::GetStaticData(wxString::FromUTF8(key))));
}

// Goes through the same conversion as Stored, so texts at hand and stored values reach the report
// in one form.
Json::Value Text(const wxString& text)
{
    return DataReporter::AnyToJsonValue(wxVariant(text));
}

wxString Detail(const DataReporter::DownloadDetails& details, const char* key)
{
    // A missing key reads as an empty text; the download builder turns that into "0" for
    // percentComplete and statusCode and keeps it empty elsewhere.
    const auto found = details.find(wxString::FromUTF8(key));
    return found == details.end() ? wxString() : found->second;
}

// "a:1,b:2" pieces that hold a ":" as (name, version), each trimmed at its right end
// only; pieces without ":" are skipped. Empty pieces too.
template <typename Visit>
void ForEachNameAndVersion(const wxString& list, Visit visit)
{
    size_t start = 0;
    // The test uses <= so that the piece after a trailing comma is still seen and then skipped; an
    // empty list yields one empty piece before start passes the length.
    while (start <= list.length()) {
        size_t end = list.find(',', start);
        if (end == wxString::npos)
            end = list.length();
        const wxString piece = list.substr(start, end - start);
        // The split is at the first colon, so "b:c:d" gives name "b" and version "c:d"; for " a :
        // 1 " right trimming leaves " a" and " 1".
        const size_t colon = piece.find(':');
        if (colon != wxString::npos) {
            wxString name = piece.substr(0, colon);
            wxString version = piece.substr(colon + 1);
            visit(name.Trim(true), version.Trim(true));
        }
        start = end + 1;
    }
}

void AddRootMembers(Json::Value& report)
{
    // All three builders call this, so every report carries the same three identifying members
    // from the store.
    report["applicationId"] = Stored("applicationId");
    report["instanceId"] = Stored("instanceId");
    report["nId"] = Stored("nId");
}

}  // namespace

Json::Value ServerDetailsObject(const wxString& details, const wxString& codebase)
{
    // The stored details are a bare member list; for example "a":1 becomes {"a":1} before it is
    // parsed.
    const std::string text = "{" + platform::ToAnsi(details) + "}";
    Json::Value object;  // default settings: trailing commas and comments pass
    // On failure the caller gets null and leaves the zarnu object out of the platform object
    // entirely.
    if (JsonUtil::ParseJsonQuietly(text, object) != JsonUtil::Success || !object.isObject()) {
        VYX_LOG(Error) << "Zarnu details are not JSON members; the report goes without them";
        return Json::Value();
    }
    // The codebase overwrites any codebase member the details already held.
    object["codebase"] = Text(codebase);
    return object;
}

Json::Value MonitorDetailsFromDocument(const std::string& text)
{
    // A document beyond the bound is not read, and anything but an object carries no member.
    Json::Value document;
    // The size is checked first, so an oversized document is never parsed; a missing
    // monitorDetails member also yields null.
    if (text.size() > kMaxToolOutputBytes || JsonUtil::ParseJsonQuietly(text, document) != JsonUtil::Success ||
        !document.isObject())
        return Json::Value();
    return document.get("monitorDetails", Json::Value());
}

namespace {

// The monitor details of Glassweir.exe into the platform object; without them, the
// stored screen resolution goes into misc.
void AddMonitorDetails(Json::Value& platformObject, Json::Value& misc)
{
    const wxString command = kMonitorDetailsProgram + wxS(" \"") + kMonitorDetailsFile + wxS("\"");
    wxString output;
    // Loaded once, so the limit in the timeout log is the one the run actually used.
    const long limit = g_monitorDetailsRunLimitMs.load();
    const TimedRunResult run = RunProcessAndGetOutputWithin(command, limit, output);
    bool obtained = false;
    if (run == TimedRunResult::NotStarted) {
        VYX_LOG(Error) << kMonitorDetailsProgram << " failed to exeute";
    } else if (run == TimedRunResult::TimedOut) {
        // A document it may have half written is not used.
        VYX_LOG(Error) << kMonitorDetailsProgram << " did not end within " << limit << " ms and was ended";
    } else if (run == TimedRunResult::TooLong) {
        VYX_LOG(Error) << kMonitorDetailsProgram << " wrote more than "
                       << static_cast<unsigned long>(kMaxToolOutputBytes) << " bytes and was ended";
    } else {
        // Reached only when the run ended normally; after a timeout or oversized output the file
        // is not read at all.
        const wxString path = platform::NativePath(kMonitorDetailsFile);
        FILE* file = std::fopen(path.fn_str(), "rb");
        if (!file) {
            VYX_LOG(Error) << kMonitorDetailsFile << " failed to open";
        } else {
            std::string text;
            char buffer[8192];
            size_t got = 0;
            // The size is checked before each read, so the text can end up to 8192 bytes past the
            // bound; MonitorDetailsFromDocument then rejects it.
            while (text.size() <= kMaxToolOutputBytes && (got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
                text.append(buffer, got);
            std::fclose(file);
            // An empty file counts as not obtained. A non-empty document that fails to parse still
            // counts as obtained, which leaves monitorDetails null and adds no screenResolution.
            if (!text.empty()) {
                platformObject["monitorDetails"] = MonitorDetailsFromDocument(text);
                // Removal happens only after a non-empty read; if it fails, that is logged and the
                // details are still used.
                if (!wxRemoveFile(path))
                    VYX_LOG(Error) << " Deleting " << kMonitorDetailsFile << " failed";
                obtained = true;
            }
        }
    }
    // The stored screen resolution is the fallback for every failure above, including a file that
    // cannot be opened or is empty.
    if (!obtained)
        misc["screenResolution"] = Stored("screenResolution");
}

// Holds a report file and raises nothing; on failure releases it again.
wxString WriteReport(const wxString& folder, const wxString& fileName, const Json::Value& report)
{
    // On success the caller owns the held path until SendDataToServer or SendReportInBackground
    // releases it.
    const wxString path = DataReporter::AcquireReportFile(folder, fileName);
    if (DataReporter::WriteJsonToFile(path, report))
        return path;
    // Releasing the file on a failed write means no caller receives a path that is still held.
    DataReporter::ReleaseReportFile(path);
    return wxString();
}

}  // namespace

// ---- Building ---------------------------------------------------------------------------

Json::Value DataReporter::BuildDownloadReport(const DownloadDetails& details)
{
    Json::Value report(Json::objectValue);
    AddRootMembers(report);
    // The root statusCode marks the report kind, "1" for a download and "2" for an installation;
    // the repair report sets none.
    report["statusCode"] = "1";

    Json::Value& download = report["downloadDetails"];
    // The explicit object keeps downloadDetails an object even when every detail is missing.
    download = Json::Value(Json::objectValue);
    download["startTime"] = Text(Detail(details, "startTime"));
    download["endTime"] = Text(Detail(details, "endTime"));
    download["totalDuration"] = Text(Detail(details, "totalDuration"));
    download["totalSize"] = Text(Detail(details, "totalSize"));
    download["downloadedSize"] = Text(Detail(details, "downloadedSize"));
    const wxString percent = Detail(details, "percentComplete");
    download["percentComplete"] = Text(percent.empty() ? wxString(wxS("0")) : percent);
    const wxString status = Detail(details, "statusCode");
    download["statusCode"] = Text(status.empty() ? wxString(wxS("0")) : status);

    Json::Value packages(Json::arrayValue);
    // selectedPkgs "a:1,b:2" yields two package objects. A list with no colon at all leaves
    // packages an empty array, which is still written.
    ForEachNameAndVersion(Detail(details, "selectedPkgs"), [&packages](const wxString& name, const wxString& version) {
        Json::Value package(Json::objectValue);
        package["name"] = Text(name);
        package["version"] = Text(version);
        packages.append(package);
    });
    download["packages"] = packages;
    return report;
}

Json::Value DataReporter::BuildInstallationReport(const std::vector<InstallReportEntry>& entries)
{
    Json::Value report(Json::objectValue);
    AddRootMembers(report);
    report["statusCode"] = "2";

    // Preferences are sent only when showAllNotifications is stored non-empty. Each preference is
    // a one-member object that is true only for the exact text "true".
    if (!GetStaticData(wxS("showAllNotifications")).empty()) {
        Json::Value preferences(Json::arrayValue);
        for (const char* key : {"startAtLogin", "showAllNotifications", "sendUsageInformation"}) {
            Json::Value choice(Json::objectValue);
            choice[key] = GetStaticData(wxString::FromUTF8(key)) == wxS("true");
            preferences.append(choice);
        }
        report["preferences"] = preferences;
    }

    std::map<wxString, wxString> installed;
    ForEachNameAndVersion(GetStaticData(wxS("installedStandaloneApps")),
                          [&installed](const wxString& name, const wxString& version) { installed[name] = version; });

    Json::Value applications(Json::arrayValue);
    for (const InstallReportEntry& entry : entries) {
        // Entries without a short name are skipped before the lookup, so they never consume an
        // installed version.
        if (entry.m_shortName.empty())
            continue;
        Json::Value application(Json::objectValue);
        application["name"] = Text(entry.m_packageKey);
        // operator[] inserts an empty version for an unknown short name; the loop below skips such
        // empty entries.
        wxString& installedVersion = installed[entry.m_shortName];
        if (!installedVersion.empty()) {
            // For example, key "Foo" with short name "foo" and installed "1.0" is an update,
            // because the comparison ignores case. A differing key counts as an update only when
            // m_patchIsUpdate is set.
            const bool update = entry.m_packageKey.IsSameAs(entry.m_shortName, false) || entry.m_patchIsUpdate;
            application["workflow"] = update ? "update" : "clean_install";
            application["installedVersion"] = Text(installedVersion);
            installedVersion.clear();  // taken: a later entry of the same product is a clean install
        } else {
            application["workflow"] = "clean_install";
        }
        application["selectedVersion"] = Text(entry.m_version);
        application["statusCode"] = Text(entry.m_status);
        const wxString key = GetHKLMRegistryPath(wxS("JIV\\Package\\") + entry.m_moduleStandardName);
        wxString workflow;
        // The install_workflow member is added only when the package key exists and holds a
        // non-empty update_workflow text.
        if (RegistryKeyExists(key) && ReadRegistryText(key, wxS("update_workflow"), workflow) && !workflow.empty())
            application["install_workflow"] = Text(workflow);
        applications.append(application);
    }
    // Installed products that no entry matched are still listed, with only a name and an installed
    // version.
    for (const auto& [name, version] : installed) {
        if (version.empty())
            continue;
        Json::Value application(Json::objectValue);
        application["installedVersion"] = Text(version);
        application["name"] = Text(name);
        applications.append(application);
    }
    if (!applications.empty())
        report["applications"] = applications;

    Json::Value& platformObject = report["platform"];
    platformObject = Json::Value(Json::objectValue);
    const wxString codebase = GetStaticData(wxS("zarnuCodebase"));
    // Without a codebase there is no zarnu object. With stored details, the parsed details are
    // used. Otherwise a fallback object is built from the stored product and OEM names.
    if (!codebase.empty()) {
        const wxString details = GetStaticData(wxS("zarnuDetails"));
        if (!details.empty()) {
            Json::Value zarnu = ServerDetailsObject(details, codebase);
            if (!zarnu.isNull())
                platformObject["zarnu"] = zarnu;
        } else {
            Json::Value zarnu(Json::objectValue);
            zarnu["codebase"] = Text(codebase);
            zarnu["name"] = Stored("zarnuProductName");
            zarnu["oem"] = Stored("zarnuOemName");
            platformObject["zarnu"] = zarnu;
        }
    }

    Json::Value os(Json::objectValue);
    os["locale"] = Stored("osLocale");
    os["name"] = Stored("osName");
    os["processor"] = Stored("osProcessor");
    os["type"] = Stored("osType");
    os["version"] = Stored("osVersion");
    platformObject["os"] = os;

    Json::Value misc(Json::objectValue);
    misc["defaultBrowser"] = Stored("defaultBrowser");
    misc["smartappcontrol"] = Stored("smartappcontrol");
    // Must run before misc is stored at the next line, since it may still add screenResolution to
    // misc.
    AddMonitorDetails(platformObject, misc);
    platformObject["misc"] = misc;

    const wxString explorer = GetInternetExplorerVersion();
    const size_t dot = explorer.find('.');
    // For "11.0.19041.1" the first dot is at 2 and the second part is "0", giving "11.0". A
    // version with no dot adds no systemBrowser member.
    if (!explorer.empty() && dot != wxString::npos) {
        const wxString second = explorer.substr(dot + 1).BeforeFirst('.');
        Json::Value browser(Json::objectValue);
        browser["name"] = "Internet Explorer";
        browser["version"] = Text(explorer.substr(0, dot) + wxS(".") + second);
        platformObject["systemBrowser"] = browser;
    }
    return report;
}

Json::Value DataReporter::BuildVCRepairReport(const wxString& version, int32_t exitCode)
{
    Json::Value report(Json::objectValue);
    AddRootMembers(report);
    Json::Value repair(Json::objectValue);
    repair["name"] = "vcruntime";
    repair["selectedVersion"] = Text(version);
    // The exit code goes in as a JSON integer, unlike the text status codes in the other reports.
    repair["statusCode"] = Json::Value(static_cast<Json::Int>(exitCode));
    repair["workflow"] = "repair";
    report["vcruntime_repair"] = repair;
    return report;
}

// ---- Files -----------------------------------------------------------------------------

bool DataReporter::WriteJsonToFile(const wxString& path, const Json::Value& value)
{
    Json::StreamWriterBuilder builder;  // default: tab indentation, " : ", ASCII with \u escapes
    const std::string text = Json::writeString(builder, value);
    // A new file renamed into place: a link planted at the report's path is replaced,
    // never written through.
    return platform::AtomicWriteFile(path, text);
}

wxString DataReporter::CreateDownloadReport(const DownloadDetails& details)
{
    // The download report goes to the package folder when PKG_DIR is given, otherwise to the user
    // data folder.
    wxString folder = Detail(details, "PKG_DIR");
    if (folder.empty())
        folder = GetUserDataFolder();
    const wxString path = WriteReport(folder, kDownloadReportFile, BuildDownloadReport(details));
    if (path.empty())
        VYX_LOG(Info) << "ERROR: File open error in DataReporter::SendDownloadDataToServer()";
    return path;
}

wxString DataReporter::CreateInstallationReport(const std::vector<InstallReportEntry>& entries)
{
    const wxString path =
        WriteReport(GetUserDataSubFolder(kAnalyticsSubFolder), kInstallReportFile, BuildInstallationReport(entries));
    if (path.empty())
        VYX_LOG(Info) << "ERROR: File open error in DataReporter::SendInstallationDataToServer()";
    return path;
}

// ---- Senders ---------------------------------------------------------------------------

void DataReporter::SendDownloadDataToServer(const DownloadDetails& details)
{
    // The counter is raised before anything can fail. Each path lowers it exactly once: here on a
    // failed write, in SendReportInBackground when no thread starts, or at the end of
    // SendDataToServer.
    IncrementReportsInFlight();
    const wxString path = CreateDownloadReport(details);
    if (path.empty())
        DecrementReportsInFlight();
    else
        SendReportInBackground(path);
}

void DataReporter::SendInstallationDataToServer(const std::vector<InstallReportEntry>& entries)
{
    IncrementReportsInFlight();
    // Zarnu details are fetched only when a codebase is stored, no details are stored yet and a
    // result is pending. If the take fails, the report uses the fallback zarnu object.
    if (!GetStaticData(wxS("zarnuCodebase")).empty() && GetStaticData(wxS("zarnuDetails")).empty() &&
        HasPendingServerDetails()) {
        VYX_LOG(Info) << "Checking if Zarnu data collection task finished...";
        wxString details;
        if (TakeServerDetails(details))
            SetStaticData(wxS("zarnuDetails"), details);
    }
    const wxString path = CreateInstallationReport(entries);
    if (path.empty())
        DecrementReportsInFlight();
    else
        SendReportInBackground(path);
}

void DataReporter::SendVCRepairDataToServer(const wxString& version, int32_t exitCode)
{
    IncrementReportsInFlight();
    // Uses the same file name and folder as the installation report, through the same acquire and
    // release calls.
    const wxString path = WriteReport(GetUserDataSubFolder(kAnalyticsSubFolder), kInstallReportFile,
                                      BuildVCRepairReport(version, exitCode));
    if (path.empty()) {
        VYX_LOG(Info) << "ERROR: File open error in DataReporter::SendVCRepairDataToServer()";
        DecrementReportsInFlight();
        return;
    }
    SendReportInBackground(path);
}

// ---- Posting ---------------------------------------------------------------------------

void DataReporter::SendReportInBackground(const wxString& path)
{
    try {
        // The path is captured by value because the detached thread outlives this call; from here
        // the thread owns the file and the counter decrement.
        std::thread([path] { SendDataToServer(path); }).detach();
    } catch (const std::system_error& error) {
        VYX_LOG(Error) << "Reporting thread could not start: " << error.what();
        // With no thread started, this branch itself gives back what SendDataToServer would have
        // released.
        ReleaseReportFile(path);
        DecrementReportsInFlight();
    }
}

void DataReporter::SendDataToServer(const wxString& path)
{
    // Any nonzero environment selects the test URL.
    const wxString url = QueryCurrentEnvironment() != 0 ? GetAnalyticsTestUrl() : GetAnalyticsProductionUrl();
    VYX_LOG(Info) << "Reporting URL:: " << url;

    // Every outside text is checked before it goes in, so none can add an option; the
    // authorization is a secret and never appears in a log.
    wxString proxy;
    const wxString authorization = GetAnalyticsBasicAuthorization();
    // -S: curl's own error line ("curl: (60) ...") lands in the status, so a failure keeps its cause.
    wxString command = GetCurlPath() + wxS(" -sS ");
    // If the proxy options or the authorization fail their checks, nothing is run and the output
    // stays empty.
    bool safe = GetCurlProxyOptions(url, proxy) && IsSafeCurlText(authorization, "authorization", true);
    if (safe) {
        command += proxy;
        command += wxS(" -H \"Authorization:") + authorization + wxS("\"");
        command += wxS(" -H \"Accept:application/json\"");
        command += wxS(" -H \"Content-Type:application/json\"");
        command += wxS(" -X POST -d @");
        // The path is appended quoted, and a refused path stops the command from being built any
        // further.
        safe = AppendCurlQuoted(command, path, "report file");
    }
    if (safe) {
        command += wxS(" ");
        safe = AppendCurlUrl(command, url);
    }
    wxString output;
    if (safe) {
        // The authorization and the proxy credentials reach curl in a private file.
        const PrivateCurlCommand run(command);
        const TimedRunResult ran =
            run.IsOk() ? RunProcessAndGetOutputWithin(run.Command(), CurlRunLimitMs(kCurlReportPostLimitMs), output)
                       : TimedRunResult::NotStarted;
        if (ran == TimedRunResult::TimedOut)
            VYX_LOG(Error) << "The report post got no answer in time and was ended";
        else if (ran == TimedRunResult::TooLong)
            VYX_LOG(Error) << "The answer to the report post is longer than "
                           << static_cast<unsigned long>(kMaxToolOutputBytes)
                           << " bytes: the post was ended and its answer dropped";
    }
    VYX_LOG(Info) << "Reporting Status:: " << output;
    // The error code comes from the curl error line that -S leaves in the output. An empty output
    // gives no code, so a refused command is reported by the last branch.
    const int curlError = CurlErrorCodeInOutput(output);
    if (IsCurlCertificateError(curlError))
        VYX_LOG(Error) << "Report not sent to " << url << ": " << DescribeCurlCertificateError(curlError);
    else if (curlError != 0)
        VYX_LOG(Error) << "Report not sent to " << url << ": curl ended with " << curlError;
    else if (!safe)
        VYX_LOG(Error) << "Report not sent to " << url << ": its command line was refused";

    // Release and decrement run after every outcome, sent or not, and close the count raised by
    // the sender.
    ReleaseReportFile(path);
    DecrementReportsInFlight();
}

void DataReporter::SetMonitorDetailsRunLimitForTesting(long milliseconds)
{
    // Takes effect at the next AddMonitorDetails call; a run already started keeps the limit it
    // loaded.
    g_monitorDetailsRunLimitMs = milliseconds;
}
