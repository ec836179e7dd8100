#pragma once
// Usage reports. DataReporter has no instances: its static functions keep the
// process-wide store of texts that the reports are built from (installation id, machine
// and print-server facts, preference choices), the count of report posts still running,
// the background run of the print-server query tool Quastor, and the report files that
// running posts still read.
//
//   DataReporter::InitDataReporter();                  // once at start, UI thread
//   DataReporter::SetStaticData("startAtLogin", "true");
//   wxString id = DataReporter::GetStaticData("instanceId");
//
// Any thread may use the store: each SetStaticData / GetStaticData holds the store's lock
// for one insert or copy only.
#include <atomic>
#include <cstdint>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include <json/value.h>
#include <wx/string.h>
#include <wx/variant.h>

#include "BackgroundWork.h"
#include "ProcessRunner.h"

struct InstallReportEntry;

// Time limits of the query tool: its run (the tool has none of its own; it is ended when
// the limit passes) and a report's wait for the run's text.
constexpr long kQueryToolRunLimitMs = 120000;
constexpr long kQueryToolWaitLimitMs = 130000;
// Time limit of the monitor-details program, which the installation report waits for on
// the installer thread; it is ended when the limit passes.
constexpr long kMonitorDetailsRunLimitMs = 60000;

// Names of the analytics endpoint's settings ("settings.json" beside the executable).
constexpr const char* kAnalyticsBasicAuthorizationSetting = "analyticsBasicAuthorization";
constexpr const char* kAnalyticsProductionUrlSetting = "analyticsProductionUrl";
constexpr const char* kAnalyticsTestUrlSetting = "analyticsTestUrl";

class DataReporter {
public:
    // ---- The store -----------------------------------------------------------------

    // Inserts the key or replaces its value.
    static void SetStaticData(const wxString& key, const wxString& value);
    // A copy of the value; a key never set reads as empty (and is then stored, empty).
    static wxString GetStaticData(const wxString& key);
    // Changes with every SetStaticData: a text made from the store can be reused while
    // the generation is the same.
    static uint64_t GetStaticDataGeneration();

    // A text gives a JSON string (UTF-8), a double a real, a signed integer its low 32
    // bits, a bool a boolean; anything else (unsigned integers too) null, logged as a
    // programming error.
    static Json::Value AnyToJsonValue(const wxVariant& value);

    // Start-up, before the main window exists: the installation id (the stored "UUID"
    // preference when it has 32 characters, else the analytics library's, written back),
    // the NID, the application id, then CollectStaticData.
    static void InitDataReporter();
    // The machine and print-server facts (called by InitDataReporter only); on a print
    // server it also starts the query tool in the background.
    static void CollectStaticData();
    // The user's choices that the reports carry, from the preference map (key -> value):
    // "startAtLogin", "showAllNotifications" and "sendUsageInformation". Set before an
    // installation, by whichever front end starts it.
    static void PublishPreferences(const std::map<wxString, wxString>& preferences);
    // Returns when the PowerShell probes CollectStaticData started have stored their keys
    // ("osProcessor", "smartappcontrol"); reading those keys waits by itself.
    static void WaitForSystemProbes();

    // ---- Report posts in flight ----------------------------------------------------

    // True while a report post counted below has not ended.
    static bool IsReportingInProgress();
    // A report sender raises the count when it starts and lowers it when its post has
    // ended or turned out not to happen (every path, also when no thread could start).
    static void IncrementReportsInFlight();
    static void DecrementReportsInFlight();
    static int32_t GetReportsInFlight();

    // ---- The query tool's pending text ---------------------------------------------

    // Starts GetServerDetailsFromZarnuReportingTool on a worker thread at once; a text
    // still pending from an earlier start is dropped.
    static void StartServerDetailsTask();
    static bool HasPendingServerDetails();
    // Waits at most waitMs for the pending run and takes its text: true, and nothing is
    // pending afterwards. False when nothing is pending, or when the wait passed (the
    // run then stays pending for a later report).
    static bool TakeServerDetails(wxString& text, long waitMs = kQueryToolWaitLimitMs);

    // ---- Report files --------------------------------------------------------------

    // A report file of one kind must not be rewritten while a running post still reads
    // it. Returns <folder>/<fileName> when no post holds that path, else the first free
    // <folder>/<stem>_<n><.ext> (n = 2, 3, ...), and holds the path until
    // ReleaseReportFile. The report's post releases it when its curl run has ended.
    static wxString AcquireReportFile(const wxString& folder, const wxString& fileName);
    static void ReleaseReportFile(const wxString& path);

    // ---- Settings of the analytics endpoint ----------------------------------------

    // The Authorization header value ("Basic " and 80 characters of Base64); never log it.
    static wxString GetAnalyticsBasicAuthorization();
    static wxString GetAnalyticsProductionUrl();  // https://<production host>/api/v1/analytics/vyx
    static wxString GetAnalyticsTestUrl();        // https://<test host>/api/v1/analytics/vyx

    // ---- Report building and posting -----------------------------------------------
    // (download, installation and runtime-repair reports: built from the store above,
    // counted with the posts in flight, written to files acquired above.)
    //
    // The senders build the report on the caller's thread, write it to its file and hand
    // the post to a detached thread of its own (curl); callers never wait for the network
    // and learn nothing of the outcome. Any thread.

    // Detail map of one finished or cancelled download. Keys: PKG_DIR, startTime,
    // endTime, totalDuration, totalSize, downloadedSize, percentComplete, statusCode,
    // selectedPkgs ("name:version" pieces separated by ",").
    using DownloadDetails = std::map<wxString, wxString>;

    static void SendDownloadDataToServer(const DownloadDetails& details);
    // After the installer's pass over its queue. On a print server the first report
    // takes the query tool's text (waiting for its run when it has not ended yet).
    static void SendInstallationDataToServer(const std::vector<InstallReportEntry>& entries);
    // After a repair of the runtime-library package at start.
    static void SendVCRepairDataToServer(const wxString& version, int32_t exitCode);

    // The report's file ("jiv_tmp_download.json" in PKG_DIR, else the user data folder),
    // held for its post (ReleaseReportFile); empty text when it could not be written.
    static wxString CreateDownloadReport(const DownloadDetails& details);
    // "jiv_tmp_install.json" in the user data sub-folder "Analytics"; held as above.
    static wxString CreateInstallationReport(const std::vector<InstallReportEntry>& entries);
    // The JSON text with the default stream-writer settings (tab indentation, " : ",
    // members by name, non-ASCII as \u escapes), creating or truncating the file.
    static bool WriteJsonToFile(const wxString& path, const Json::Value& value);
    // Starts the post of a counted report file on a detached thread and returns. When no
    // thread can start, the count goes back down and the file is released.
    static void SendReportInBackground(const wxString& path);
    // Body of the posting thread: curl POSTs the file to the analytics endpoint (the test
    // endpoint when the release-service environment is not 0), logs the answer, releases
    // the file and lowers the count.
    static void SendDataToServer(const wxString& path);

    // The report JSON itself, as written to the files above (tests and the senders).
    static Json::Value BuildDownloadReport(const DownloadDetails& details);
    static Json::Value BuildInstallationReport(const std::vector<InstallReportEntry>& entries);
    static Json::Value BuildVCRepairReport(const wxString& version, int32_t exitCode);

    // ---- Tests ---------------------------------------------------------------------

    // The query tool's run limit (kQueryToolRunLimitMs unless set).
    static void SetQueryToolRunLimitForTesting(long milliseconds);
    // The monitor-details program's run limit (kMonitorDetailsRunLimitMs unless set).
    static void SetMonitorDetailsRunLimitForTesting(long milliseconds);

private:
    static std::map<wxString, wxString> s_staticData;
    static BackgroundWork s_systemProbes;
    static std::mutex s_staticDataLock;
    static std::atomic<uint64_t> s_staticDataGeneration;

    static int32_t s_reportsInFlight;
    static std::set<wxString> s_reportFilesInUse;
    static std::mutex s_reportsLock;  // guards the count and the report files in use

    static std::shared_future<wxString> s_serverDetailsTask;  // invalid: nothing pending
    static uint64_t s_serverDetailsGeneration;
    static std::mutex s_serverDetailsLock;
};

// Server editions of Windows 10.0 describe themselves as "Windows Server 2016": the build
// number (from the description's "(build N)", else the registry's CurrentBuildNumber)
// turns that name into "Windows Server 2022" (20348 on) or "Windows Server 2019"
// (17623 on). Descriptions without that name stay as they are.
void ApplyWindowsServerNameRule(wxString& description);

// Runs "updater_lib\Win\Quastor.exe" (relative to the working folder, which is the
// executable's folder) without arguments and returns its standard output and standard
// error as one text; its exit code is not looked at. Empty when it cannot start, or when
// it has not ended within the run limit (it is then ended).
wxString GetServerDetailsFromZarnuReportingTool();

// The query tool's printed members (its output) as one JSON object, with the codebase
// added; null when the text does not parse as the members of an object.
Json::Value ServerDetailsObject(const wxString& details, const wxString& codebase);
// The "monitorDetails" member of the monitor helper's document; null when the document is
// not a JSON object (or is longer than kMaxToolOutputBytes).
Json::Value MonitorDetailsFromDocument(const std::string& text);
