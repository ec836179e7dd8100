/*
 * Probes the machine for the updater. It covers administrator membership, free space before a
 * download, and registry entries (the Visual C++ redistributable, the default browser, Internet
 * Explorer's version). It also collects operating-system and processor facts, PowerShell answers,
 * the file version of msvcp140.dll, and two identifiers from an analytics library loaded for one
 * call. It runs a monitor-details helper under a time limit and checks whether a folder's file
 * system is read-only or nearly full. The functions are independent; the only shared state is
 * function-local statics, each cached value behind its own mutex.
 */
#include "SystemProbes.h"

#include <dlfcn.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <vector>

#include <filesystem>

#include <sys/statvfs.h>

#include <wx/filename.h>
#include <wx/log.h>

#include "FennimeterApi.h"
#include "Logger.h"
#include "PrintServerFacts.h"
#include "ProcessRunner.h"
#include "Product.h"
#include "ProgramFolders.h"
#include "RegistryAccess.h"
#include "platform/Drives.h"
#include "platform/Facts.h"
#include "platform/FileVersion.h"
#include "platform/PathCase.h"
#include "platform/Registry.h"
#include "platform/Root.h"
#include "platform/SystemInfo.h"
#include "platform/Text.h"

using platform::RegKey;

const wchar_t* const kMonitorDetailsProgram = L"updater_lib\\Win\\Glassweir.exe";
const wchar_t* const kMonitorDetailsDocument = L"updater_lib\\Win\\monitorAnalyticsDetails.txt";

namespace {

// This is the 32-bit view of the Uninstall key, where 32-bit installers record their entries on
// 64-bit Windows.
const wchar_t* const kUninstallKey32 =
    L"HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
const wchar_t* const kProcessorCommand = L"powershell.exe Get-CimInstance -ClassName Win32_Processor | select Name";
// The boot time comes back as 14 digits, year first down to seconds, with no separators.
const wchar_t* const kRebootTimeCommand =
    L"powershell.exe (Get-CimInstance -ClassName Win32_OperatingSystem).LastBootUpTime.ToString('yyyyMMddHHmmss')";
// The registry path inside is written with two backslashes between its parts.
const wchar_t* const kSmartAppControlCommand =
    L"powershell.exe -NoProfile -Command \"$val = Get-ItemPropertyValue -Path "
    L"'HKLM:\\\\SYSTEM\\\\CurrentControlSet\\\\Control\\\\CI\\\\Policy' -Name VerifiedAndReputablePolicyState "
    L"-ErrorAction SilentlyContinue; switch ($val) { 0 { 'Off' } 1 { 'On' } 2 { 'Evaluation' } default { "
    L"'Unknown or Not Available' } }\"";

// Dividing a byte count by this value gives whole MiB, rounded down.
constexpr long long kMiB = 1048576;
// GetEnvironmentVariable's buffer of the SystemRoot read.
constexpr size_t kSystemRootBufferSize = 260;

// ---- Fennimeter ---------------------------------------------------------------------

std::mutex& FennimeterPathMutex()
{
    // A function-local static is initialised on first use, which C++ makes thread-safe, so no
    // static initialisation order applies.
    static std::mutex mutex;
    return mutex;
}

wxString& FennimeterPathOverride()
{
    static wxString path;
    return path;
}

wxString FennimeterPath()
{
    std::lock_guard<std::mutex> lock(FennimeterPathMutex());
    // A non-empty path from SetFennimeterPathForTesting wins over the tool folder's library. The
    // path is copied out while the lock is held.
    return FennimeterPathOverride().empty() ? GetToolFolder() + "Fennimeter.dll" : FennimeterPathOverride();
}

// The text in a buffer the library filled: up to the first zero byte, never past the
// buffer's end (an answer without a terminator is cut there). UTF-8; a character cut in
// half at the end is dropped.
wxString BufferText(const char* buffer, size_t size)
{
    // strnlen stops at size, so a buffer without a zero byte is never read past its end.
    const size_t length = ::strnlen(buffer, size);
    // A UTF-8 character is at most four bytes, so a cut one leaves at most three trailing bytes.
    // Dropping 0 to 3 bytes finds a valid prefix: "é" cut after its first byte fails whole and
    // passes with one byte dropped. The check drop <= length keeps length - drop from wrapping.
    for (size_t drop = 0; drop < 4 && drop <= length; ++drop) {
        const std::string bytes(buffer, length - drop);
        if (platform::IsValidUtf8(bytes))
            return wxString::FromUTF8(bytes.data(), bytes.size());
    }
    // Bytes that are not UTF-8 even after trimming are read through the platform's ANSI
    // conversion.
    return platform::FromAnsi(buffer, length);
}

// ---- Small helpers --------------------------------------------------------------------

// A whole decimal number, optionally signed; false for anything else (also out of range).
bool ParseWholeNumber(const wxString& text, long long& number)
{
    const std::string narrow = text.ToStdString(wxConvUTF8);
    if (narrow.empty())
        return false;
    const char* begin = narrow.data();
    const char* end = begin + narrow.size();
    // from_chars does not take a leading "+", so one is skipped. "+42" gives 42, while "+-5" and a
    // lone "+" keep the sign and fail.
    if (*begin == '+' && end - begin > 1 && begin[1] != '-')
        ++begin;
    long long value = 0;
    const auto [ptr, ec] = std::from_chars(begin, end, value, 10);
    // An error code covers no digits and out of range. A stop before the end rejects text such as
    // "12 MB" or "12.5". On failure, number is left unchanged.
    if (ec != std::errc() || ptr != end)
        return false;
    number = value;
    return true;
}

bool ReadText(const RegKey& key, const wxString& name, wxString& value)
{
    // QueryValue runs only when both the key and the value exist.
    return key.Exists() && key.HasValue(name) && key.QueryValue(name, value);
}

// %SystemRoot%: the environment's value, else the Windows folder of this machine.
bool ReadSystemRoot(wxString& systemRoot)
{
    const char* value = std::getenv("SystemRoot");
    if (value != nullptr)
        systemRoot = wxString::FromUTF8(value);
    else if (!platform::KnownFolderPath(platform::KnownFolder::Windows).empty())
        systemRoot = wxS("C:\\Windows");
    else
        return false;
    // Longer than the buffer: GetEnvironmentVariable reports the needed size, not the text.
    return !systemRoot.empty() && systemRoot.length() < kSystemRootBufferSize;
}

}  // namespace

// ---- Administrators ------------------------------------------------------------------------

bool IsUserInAdministratorsGroup()
{
    bool member = false;
    switch (platform::QueryAdministratorsMembership(member)) {
    // Either failure is printed to standard error and counts as not a member.
    case platform::TokenQuery::OpenFailed: std::fputs("Failed to open process token.\n", stderr); return false;
    case platform::TokenQuery::GroupsFailed: std::fputs("Failed to get token information.\n", stderr); return false;
    case platform::TokenQuery::Ok: break;
    }
    return member;
}

bool IsUserAdmin()
{
    // Membership is queried once per process, and later calls return that first answer.
    static const bool admin = IsUserInAdministratorsGroup();
    return admin;
}

// ---- Disk space ----------------------------------------------------------------------------

bool CheckIfSpaceAvailableForDownload(const Product& product)
{
    const wxString downloadFolder = product.GetDownloadFolder();
    // This is the partial download, whose bytes already on disk need no new space.
    const wxString packagePath = downloadFolder + wxFileName::GetPathSeparator() + product.GetPackageFileName();

    // 64-bit: packages of 2 GiB and more need their real size, not the 10 MiB margin alone.
    long long requiredMb = 0;
    // When the size does not parse, requiredMb stays 0 with no margin added, so any readable free
    // space passes.
    long long sizeBytes = 0;
    if (ParseWholeNumber(product.GetSize(), sizeBytes)) {
        requiredMb = sizeBytes / kMiB;
        std::error_code ec;
        const std::filesystem::path partial(std::string(packagePath.utf8_str()));
        if (std::filesystem::is_regular_file(partial, ec)) {
            const uintmax_t partialBytes = std::filesystem::file_size(partial, ec);
            if (!ec)
                requiredMb =
                    static_cast<long long>(static_cast<double>(requiredMb) - static_cast<double>(partialBytes >> 20));
        }
        requiredMb += 10;
    }

    // Space is checked two GetParentFolder steps above the download folder.
    const wxString checkFolder = GetParentFolder(GetParentFolder(downloadFolder));
    VYX_LOG(Info) << "Checking if " << requiredMb << " MB space is available on " << checkFolder;
    // When that folder is missing, no check is made and the download may start.
    if (!wxFileName::DirExists(checkFolder))
        return true;
    uint64_t freeBytes = 0;
    if (!platform::GetDiskFreeSpace(checkFolder, freeBytes)) {
        // Unknown free space must not start a download that may fill the disk.
        VYX_LOG(Error) << "Free space of " << checkFolder << " could not be read";
        return false;
    }
    // Free space is rounded down to whole MiB, so 60.9 MiB free fails a 61 MiB need.
    return static_cast<long long>(freeBytes / static_cast<uint64_t>(kMiB)) >= requiredMb;
}

// ---- Registry probes -------------------------------------------------------------------------

VCRedistInfo GetVCRedistInfo()
{
    VCRedistInfo info;
    RegKey uninstall(kUninstallKey32);
    // Without the key or any subkeys, the result keeps all its fields empty.
    if (!uninstall.Exists() || !uninstall.HasSubKeys())
        return info;
    wxString name;
    long index = 0;
    for (bool more = uninstall.GetFirstKey(name, index); more; more = uninstall.GetNextKey(name, index)) {
        const RegKey entry(wxString(kUninstallKey32) + "\\" + name);
        wxString displayName;
        if (!ReadText(entry, wxS("DisplayName"), displayName))
            continue;
        // Either display name matches as a substring.
        if (!displayName.Contains(wxS("Microsoft Visual C++ 2015-2022 Redistributable (x64)")) &&
            !displayName.Contains(wxS("Microsoft Visual C++ v14 Redistributable (x64)")))
            continue;
        info.displayName = displayName;
        ReadText(entry, wxS("BundleCachePath"), info.bundleCachePath);
        ReadText(entry, wxS("DisplayVersion"), info.displayVersion);
        // The first matching entry in enumeration order wins. Its cache path and version stay
        // empty when they cannot be read.
        return info;
    }
    return info;
}

wxString GetDefaultBrowserName()
{
    // wx log messages, such as failed registry opens, are suppressed while this object is in
    // scope.
    wxLogNull quiet;
    wxString command;
    wxString progId;
    const RegKey choice(
        wxS("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\Shell\\Associations\\UrlAssociations\\http\\UserChoice"));
    // The user's chosen ProgId leads to its open command. Failing that, the generic http class's
    // command is used.
    if (ReadText(choice, wxS("ProgId"), progId) && !progId.empty()) {
        const RegKey open(wxS("HKEY_CLASSES_ROOT\\") + progId + wxS("\\shell\\open\\command"));
        if (open.Exists())
            command = open.QueryDefaultValue();
    }
    if (command.empty()) {
        const RegKey open(wxS("HKEY_CLASSES_ROOT\\http\\shell\\open\\command"));
        if (open.Exists())
            command = open.QueryDefaultValue();
    }
    if (command.empty())
        return wxString();
    // The command `"C:\Apps\app.exe" -- "%1"` becomes `"C:\Apps\app.exe" --`, then
    // `"C:\Apps\app.exe`, then `app.exe`, then `app`. A command with no space gives an empty name,
    // because BeforeLast returns an empty string when the character is missing.
    return command.BeforeLast(' ').BeforeLast('"').AfterLast('\\').BeforeLast('.');
}

wxString GetInternetExplorerVersion()
{
    const RegKey key(GetHKLMRegistryPath(wxS("Microsoft\\Internet Explorer")));
    wxString version;
    // svcVersion is preferred, and Version is read only when svcVersion is absent.
    if (ReadText(key, wxS("svcVersion"), version) || ReadText(key, wxS("Version"), version))
        return version;
    return wxString();
}

// ---- Operating system -----------------------------------------------------------------------

void CollectOsFacts(wxString& description, wxString& version, wxString& codebase)
{
    struct OsFacts {
        std::mutex mutex;
        bool computed = false;
        wxString description, version, codebase;
    };
    static OsFacts facts;
    std::lock_guard<std::mutex> lock(facts.mutex);
    // The first caller computes the facts under the lock; later callers copy the cached values.
    if (!facts.computed) {
        const platform::WindowsVersion os = platform::GetWindowsVersion();
        // Windows 11 reports 10 as its major number.
        const unsigned major = os.build >= 22000 ? 11 : os.major;
        facts.version = wxString::Format("%d.%d", static_cast<int>(major), static_cast<int>(os.minor));
        facts.description = wxString::FromUTF8(platform::OsDescription());
        facts.codebase = _GetServerCodebase();
        facts.computed = true;
    }
    description = facts.description;
    version = facts.version;
    codebase = facts.codebase;
}

wxString GetProcessorName()
{
    struct ProcessorName {
        std::mutex mutex;
        bool computed = false;
        wxString name;
    };
    static ProcessorName processor;
    std::lock_guard<std::mutex> lock(processor.mutex);
    if (!processor.computed) {
        // PowerShell's table: the header "Name", its underline, then the name. Other
        // output (an error message) is not a processor name.
        const wxString output = RunProcessAndGetOutput(kProcessorCommand);
        wxString name;
        // The output "Name", newline, "----", newline, "Some CPU" yields "Some CPU" after
        // trimming; the 4 skipped each time is the length of "Name" and of "----".
        const int header = output.Find(wxS("Name"));
        if (header != wxNOT_FOUND) {
            const wxString rest = output.Mid(static_cast<size_t>(header) + 4);
            const int underline = rest.Find(wxS("----"));
            if (underline != wxNOT_FOUND) {
                name = rest.Mid(static_cast<size_t>(underline) + 4);
                name.Trim(true).Trim(false);
            }
        }
        // An empty result is cached too, so a failed query is not run again.
        processor.name = name;
        processor.computed = true;
    }
    return processor.name;
}

void CollectSystemInfo(wxString& description, wxString& version, wxString& processor, wxString& codebase)
{
    CollectOsFacts(description, version, codebase);
    processor = GetProcessorName();
}

wxString GetScreenResolution()
{
    const platform::ScreenSize screen = platform::PrimaryScreenSize();
    // The result reads, for example, "1920x1080".
    return wxString::Format("%dx%d", screen.width, screen.height);
}

wxString GetSmartAppControlState()
{
    wxString state = RunProcessAndGetOutput(kSmartAppControlCommand);
    state.Trim(true).Trim(false);
    // The script's "Unknown or Not Available", an error message, or empty output all become "NA".
    if (state == "Off" || state == "On" || state == "Evaluation")
        return state;
    return wxS("NA");
}

wxString GetSystemRebootTime()
{
    // Nothing is cached, so each call starts PowerShell. The result is empty when PowerShell gives
    // no output.
    wxString time = RunProcessAndGetOutput(kRebootTimeCommand);
    time.Trim(true).Trim(false);
    VYX_LOG(Debug) << "System reboot time is: " << time;
    return time;
}

wxString FormatIsoDateTime(const wxDateTime& time)
{
    // This gives "YYYY-MM-DDTHH:MM:SS" in local time, without a zone suffix.
    return time.Format(wxS("%Y-%m-%d"), wxDateTime::Local) + wxS("T") + time.Format(wxS("%H:%M:%S"), wxDateTime::Local);
}

// ---- File versions -----------------------------------------------------------------------------

std::string GetFileVersionText(const std::wstring& path)
{
    const wxString native = platform::ResolvePathCase(platform::NativePath(wxString(path)));
    const uint32_t size = platform::GetFileVersionInfoSize(native);
    // Each failure returns an error text in place of a version, so callers always get non-empty
    // text.
    if (size == 0)
        return "Failed to get version size";
    std::vector<unsigned char> data(size, 0);
    if (!platform::GetFileVersionInfo(native, size, data.data()))
        return "Failed to retrieve version info";
    platform::FixedFileInfo info;
    if (!platform::QueryFixedFileInfo(data.data(), size, info))
        return "Failed to query version value";
    char text[64];
    std::snprintf(text, sizeof text, "%lu.%lu.%lu.%lu", static_cast<unsigned long>(info.fileVersionMS >> 16),
                  static_cast<unsigned long>(info.fileVersionMS & 0xFFFF),
                  static_cast<unsigned long>(info.fileVersionLS >> 16),
                  static_cast<unsigned long>(info.fileVersionLS & 0xFFFF));
    return text;
}

wxString GetFileVersionofMSVCP140()
{
    wxString systemRoot;
    if (!ReadSystemRoot(systemRoot)) {
        VYX_LOG(Error) << "Error: Could not retrieve SystemRoot path.";
        return wxString();
    }
    const wxString path = systemRoot + wxS("\\System32\\msvcp140.dll");
    // An error text from GetFileVersionText passes through as the version.
    const wxString version = wxString::FromUTF8(GetFileVersionText(path.ToStdWstring()));
    VYX_LOG(Debug) << "Version of " << path << ": " << version;
    return version;
}

// ---- Analytics library ----------------------------------------------------------------------

void SetFennimeterPathForTesting(const wxString& path)
{
    // This is the same lock FennimeterPath reads under.
    std::lock_guard<std::mutex> lock(FennimeterPathMutex());
    FennimeterPathOverride() = path;
}

void GetSystemUUIDAndNID(wxString& uuid, wxString& nid)
{
    // Loaded under exactly this name, for this call only.
    void* library = ::dlopen(FennimeterPath().utf8_str(), RTLD_NOW | RTLD_LOCAL);
    // When the library cannot be loaded, uuid and nid keep their former values.
    if (library == nullptr)
        return;
    const auto getUuid = reinterpret_cast<GetSystemUUIDFn>(::dlsym(library, "GetSystemUUID"));
    const auto getNid = reinterpret_cast<GetNIDFn>(::dlsym(library, "GetNID"));
    // Both entry points are required, and the library is closed before giving up.
    if (getUuid == nullptr || getNid == nullptr) {
        ::dlclose(library);
        return;
    }
    // One spare zero byte after each buffer: the text ends inside our memory even when
    // the library fills every byte it was given.
    std::vector<char> uuidBuffer(kFennimeterBufferSize + 1, '\0');
    std::vector<char> nidBuffer(kFennimeterBufferSize + 1, '\0');
    // Status 0 means success. Each output is written only when its own call succeeded.
    const int32_t uuidStatus = getUuid(uuidBuffer.data(), kFennimeterBufferSize);
    const int32_t nidStatus = getNid(nidBuffer.data(), kFennimeterBufferSize);
    ::dlclose(library);
    if (uuidStatus == 0)
        uuid = BufferText(uuidBuffer.data(), kFennimeterBufferSize);
    if (nidStatus == 0)
        nid = BufferText(nidBuffer.data(), kFennimeterBufferSize);
}

// ---- Monitor details helper ---------------------------------------------------------------------

MonitorDetailsRun RunMonitorDetailsProgram(uint32_t timeoutMs)
{
    // The helper gets the document path in double quotes as its one argument.
    const wxString command = wxString(kMonitorDetailsProgram) + wxS(" \"") + kMonitorDetailsDocument + wxS("\"");
    ProcessInformation info;
    PipeHandle pipe = CreateWinProcess(platform::ToAnsi(command), info);
    if (pipe == kNoPipe)
        return MonitorDetailsRun::NotStarted;
    MonitorDetailsRun result = MonitorDetailsRun::Ended;
    // Anything other than a normal end, such as a timeout or a failed wait, ends the helper with
    // exit code 1. Its document is removed so that nothing from the ended run remains.
    if (WaitForWinProcess(info, timeoutMs, pipe) != kWaitEnded) {
        VYX_LOG(Error) << kMonitorDetailsProgram << " did not end within " << static_cast<unsigned long>(timeoutMs)
                       << " ms; ended";
        TerminateWinProcess(info, 1);
        wxRemoveFile(platform::NativePath(kMonitorDetailsDocument));
        result = MonitorDetailsRun::TimedOut;
    }
    // Both the pipe and the process handles are closed in either outcome.
    ClosePipe(pipe);
    CloseWinProcess(info);
    return result;
}

FolderWriteProblem GetFolderWriteProblem(const wxString& folder)
{
    // The folder may not exist yet, so statvfs is tried on it and then on each parent until one
    // answers. A missing "/a/b/c" tries "/a/b", then "/a", then "/".
    std::string path(folder.utf8_str());
    struct statvfs info {};
    while (!path.empty() && ::statvfs(path.c_str(), &info) != 0) {
        const size_t slash = path.find_last_of('/');
        // A relative path without a slash reports no problem once statvfs fails.
        if (slash == std::string::npos)
            return FolderWriteProblem::None;
        // A slash at position 0 keeps "/" rather than an empty path. If the root also fails, no
        // problem is reported.
        path.resize(slash == 0 ? 1 : slash);
        if (slash == 0 && ::statvfs(path.c_str(), &info) != 0)
            return FolderWriteProblem::None;
        if (slash == 0)
            break;
    }
    if (path.empty())
        return FolderWriteProblem::None;
    if (info.f_flag & ST_RDONLY)
        return FolderWriteProblem::ReadOnly;
    // Available blocks for unprivileged users are multiplied by the fragment size: 1000 blocks of
    // 4096 bytes make 4,096,000 bytes.
    const unsigned long long freeBytes = static_cast<unsigned long long>(info.f_bavail) * info.f_frsize;
    return freeBytes < kNearlyFullBytes ? FolderWriteProblem::Full : FolderWriteProblem::None;
}
