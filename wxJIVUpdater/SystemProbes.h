#pragma once
// Small questions the program asks the machine: administrator membership, room for a
// download, the installed Microsoft runtime package, operating system, processor,
// browser, screen, Smart App Control, last boot, and the identity texts of the analytics
// library. Free functions; the only state is the two cached answers (IsUserAdmin,
// CollectSystemInfo). Probes never fail loudly: a missing key, value, file, library or
// tool gives an empty text (or the stated failure text).
#include <cstdint>
#include <string>

#include <wx/datetime.h>
#include <wx/string.h>

class Product;

// The registered 64-bit Microsoft Visual C++ 2015-2022 runtime package; all empty when
// none is registered.
struct VCRedistInfo {
    wxString displayName;
    wxString bundleCachePath;
    wxString displayVersion;
};

// The process token holds the built-in Administrators group (a deny-only entry of an
// administrator who is not elevated counts). Query failures write a line to standard
// error and give false.
bool IsUserInAdministratorsGroup();
// IsUserInAdministratorsGroup, asked once per process.
bool IsUserAdmin();

// Whether the product's package fits on the volume of the "Downloads" folder two levels
// above its download folder: the size text in MiB minus the MiB of a partial download,
// plus 10 MiB of margin (0 MiB when the size text is not a whole number). True when that
// folder does not exist; false when its free space cannot be queried.
bool CheckIfSpaceAvailableForDownload(const Product& product);

// Why no file can be written into the folder (asked of the nearest existing folder at or
// above it): its file system is mounted read-only, or it has less than kNearlyFullBytes
// free. None when neither, or when the folder's file system cannot be asked.
enum class FolderWriteProblem { None, ReadOnly, Full };
constexpr unsigned long long kNearlyFullBytes = 64 * 1024;
FolderWriteProblem GetFolderWriteProblem(const wxString& folder);

// The first uninstall entry of the 32-bit view whose DisplayName names the x64 runtime.
VCRedistInfo GetVCRedistInfo();

// Operating-system description and version ("10.0", "11.0" from build 22000 on),
// processor name (from PowerShell) and print-server codebase; computed on the first call.
void CollectSystemInfo(wxString& description, wxString& version, wxString& processor, wxString& codebase);
// The parts of CollectSystemInfo: the description, version and codebase (no process is
// started), and the processor name (a PowerShell start); each computed on its first call.
void CollectOsFacts(wxString& description, wxString& version, wxString& codebase);
wxString GetProcessorName();

// Base name of the default web browser's program ("chrome"), or empty.
wxString GetDefaultBrowserName();

// "a.b.c.d" of the file's fixed file version, or one of "Failed to get version size",
// "Failed to retrieve version info", "Failed to query version value".
std::string GetFileVersionText(const std::wstring& path);
// The version text of %SystemRoot%\System32\msvcp140.dll (a failure text included);
// empty, with an Error record, when SystemRoot is not known.
wxString GetFileVersionofMSVCP140();

// "%Y-%m-%dT%H:%M:%S" in local time.
wxString FormatIsoDateTime(const wxDateTime& time);

// "<width>x<height>" of the primary screen.
wxString GetScreenResolution();

// "Off", "On", "Evaluation", or "NA" for anything else PowerShell prints (nothing included).
wxString GetSmartAppControlState();

// "svcVersion", else "Version" of the Internet Explorer key; empty without either.
wxString GetInternetExplorerVersion();

// The last boot time as PowerShell prints it (14 digits, local time), trimmed; empty
// when PowerShell cannot run.
wxString GetSystemRebootTime();

// Loads "Fennimeter.dll" from the tool folder for the call and fills each output whose
// export answered 0; without the library or either export both keep their values.
void GetSystemUUIDAndNID(wxString& uuid, wxString& nid);
// Tests only: load the library from this path instead (empty: the tool folder's).
void SetFennimeterPathForTesting(const wxString& path);

// ---- The monitor-details helper of the installation report ------------------------

// Its program and document, relative to the working folder (the executable's folder).
extern const wchar_t* const kMonitorDetailsProgram;   // updater_lib\Win\Glassweir.exe
extern const wchar_t* const kMonitorDetailsDocument;  // updater_lib\Win\monitorAnalyticsDetails.txt
// How long the report waits for the helper.
constexpr uint32_t kMonitorDetailsTimeoutMs = 30000;

enum class MonitorDetailsRun { NotStarted, Ended, TimedOut };
// Runs the helper with the document path in quotes and waits up to the limit; a helper
// that is still running then is ended and its half-written document removed, so the
// report falls back to the screen resolution.
MonitorDetailsRun RunMonitorDetailsProgram(uint32_t timeoutMs = kMonitorDetailsTimeoutMs);
