/*
 * Keeps and reads the signs that a restart is needed. These are a batch file registered under
 * RunOnce that deletes a marker file and runs appended lines, Reboot and VUNTReboot registry
 * values in the chosen views and at fixed 32-bit paths, and an install-time file compared with the
 * last boot time. AppendToRebootBatchFile creates the batch and marker when they are missing;
 * RegisterRebootBatchRunOnce needs the batch to exist already.
 */
#include "RestartMarkers.h"

#include <wx/datetime.h>
#include <wx/filename.h>
#include <wx/log.h>

#include "Logger.h"
#include "ProgramFolders.h"
#include "RegistryAccess.h"
#include "SystemProbes.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Journal.h"
#include "platform/Registry.h"
#include "platform/Root.h"
#include "platform/SystemInfo.h"
#include "platform/Text.h"

namespace {

const wxString kRunOnceSubkey = wxS("Microsoft\\Windows\\CurrentVersion\\RunOnce");
const wxString kCompanySubkey = wxS("Brennholt");
// Fixed 32-bit paths, checked in addition to the view that GetHKCURegistryPath or
// GetHKLMRegistryPath picks, because that pick prefers the native view whenever it has the key.
const wxString kUserCompany32 = wxS("HKEY_CURRENT_USER\\SOFTWARE\\Wow6432Node\\Brennholt");
const wxString kMachineCompany32 = wxS("HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Brennholt");
const wxString kUserRunOnce32 =
    wxS("HKEY_CURRENT_USER\\SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\RunOnce");
const wxString kMachineRunOnce32 =
    wxS("HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\RunOnce");
const wxString kRebootValue = wxS("Reboot");
const wxString kVuntRebootValue = wxS("VUNTReboot");
const wxString kBatchRunOnceValue = wxS("vyx_reboot");
const char* const kLineEnd = "\r\n";

bool HoldsValue(const wxString& keyPath, const wxString& value)
{
    platform::RegKey key(keyPath);
    return key.Exists() && key.HasValue(value);
}

// The text of a "Reboot" value; a number value counts as "1" when it is 1.
wxString ReadRebootText(const wxString& keyPath)
{
    platform::RegKey key(keyPath);
    wxString text;
    // A failed string read clears text so that the number read is tried next; a number other than
    // 1 gives an empty text.
    if (!key.QueryValue(kRebootValue, text))
        text.clear();
    if (text.empty()) {
        long number = 0;
        if (key.QueryValue(kRebootValue, &number) && number == 1)
            text = wxS("1");
    }
    return text;
}

bool DeleteValue(const wxString& keyPath, const wxString& value)
{
    platform::RegKey key(keyPath);
    return key.DeleteValue(value);
}

// Splits at \n and drops one trailing \r per line, and a final line break adds no empty line.
// Example: "a\r\nb\r\n" gives a and b, while "a\n\nb" keeps the empty middle line.
std::vector<std::string> SplitLines(const std::string& bytes)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < bytes.size()) {
        size_t end = bytes.find('\n', start);
        if (end == std::string::npos)
            end = bytes.size();
        std::string line = bytes.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

std::string JoinLines(const std::vector<std::string>& lines)
{
    std::string bytes;
    for (const std::string& line : lines)
        bytes += line + kLineEnd;
    return bytes;
}

bool ParseWhole(wxDateTime& time, const wxString& text, const wxString& format)
{
    wxString::const_iterator end;
    return time.ParseFormat(text, format, &end) && end == text.end();
}

}  // namespace

wxString GetRebootBatchFilePath()
{
    return GetUserDataFolder() + wxFILE_SEP_PATH + wxS("vyx_reboot.bat");
}

wxString GetRebootMarkerFilePath()
{
    return GetUserDataFolder() + wxFILE_SEP_PATH + wxS("sys_restart");
}

wxString GetInstallTimeFilePath()
{
    const wxString common = platform::KnownFolderPath(platform::KnownFolder::CommonAppData);
    if (common.empty())
        return wxString();
    return common + wxFILE_SEP_PATH + wxS("jivApps") + wxFILE_SEP_PATH + wxS("zarnuapp_install_time");
}

bool QuoteBatchPath(const wxString& path, wxString& quoted)
{
    // Clearing quoted first means it is empty on every false return, including an empty path.
    quoted.clear();
    if (path.empty())
        return false;
    wxString escaped;
    for (wxUniChar c : path) {
        // A quote would end the quoting and a control character could break the line, so such
        // paths are refused. A % is doubled, since %% in a batch file is one literal % and a
        // single one would start a variable reference.
        if (c == '"' || c < 0x20 || c == 0x7F)
            return false;
        if (c == '%')
            escaped += '%';
        escaped += c;
    }
    quoted = wxS("\"") + escaped + wxS("\"");
    return true;
}

bool IsSafeRebootBatchLine(const wxString& line)
{
    if (line.empty())
        return false;
    bool inQuotes = false;
    size_t percentRun = 0;
    for (wxUniChar c : line) {
        if (c == '%') {
            ++percentRun;
            continue;
        }
        // A run of % characters is judged when it ends, and an even run is only literal percents.
        // Example: 50%%x passes, while 50%x is refused.
        if (percentRun % 2 != 0)
            return false;  // a single "%" would start a variable reference
        percentRun = 0;
        if ((c < 0x20 && c != '\t') || c == 0x7F)
            return false;  // a line break would start a command of its own
        // Quotes toggle a quoted stretch, inside which &, |, <, >, ^ and parentheses stay plain
        // text. Outside it they would chain, pipe, redirect, escape or group commands.
        if (c == '"') {
            inQuotes = !inQuotes;
            continue;
        }
        if (!inQuotes && (c == '&' || c == '|' || c == '<' || c == '>' || c == '^' || c == '(' || c == ')'))
            return false;
    }
    return percentRun % 2 == 0 && !inQuotes;
}

void CreateRebootBatchFile()
{
    const wxString batch = GetRebootBatchFilePath();
    const wxString marker = GetRebootMarkerFilePath();
    wxString quotedMarker;
    if (QuoteBatchPath(marker, quotedMarker)) {
        // The batch is written anew with @echo off first and the marker delete second, replacing
        // any earlier appended lines.
        const std::vector<std::string> lines = {"@echo off", platform::ToAnsi(wxS("del /S /Q ") + quotedMarker)};
        if (!platform::AtomicWriteFile(batch, JoinLines(lines)))
            VYX_LOG(Error) << "Reboot batch could not be written: " << batch;
    } else {
        VYX_LOG(Error) << "Reboot batch not written: the marker path cannot stand on a batch line: " << marker;
    }
    // The marker is created empty even when the batch could not be written; an existing marker is
    // left as it is.
    if (!wxFileName::FileExists(marker) && !platform::AtomicWriteFile(marker, std::string()))
        VYX_LOG(Error) << "Reboot marker could not be created: " << marker;
}

bool AppendToRebootBatchFile(const wxString& line)
{
    if (!IsSafeRebootBatchLine(line)) {
        VYX_LOG(Error) << "Refused reboot batch line: " << line;
        return false;
    }
    const wxString batch = GetRebootBatchFilePath();
    // A missing marker is taken to mean the batch has run, because the batch's own second line
    // deletes it.
    if (!wxFileName::FileExists(batch) || !wxFileName::FileExists(GetRebootMarkerFilePath()))
        CreateRebootBatchFile();  // a batch that already ran starts over
    std::string bytes;
    if (!wxFileName::FileExists(batch) || !platform::ReadWholeFile(batch, bytes))
        return false;

    std::vector<std::string> lines = SplitLines(bytes);
    const std::string wanted = platform::ToAnsi(line);
    // Starts at 1 to skip the @echo off line. A line already present returns true without writing,
    // so repeated calls add it only once.
    for (size_t i = 1; i < lines.size(); ++i)
        if (lines[i] == wanted)
            return true;
    lines.push_back(wanted);
    if (!platform::AtomicWriteFile(batch, JoinLines(lines))) {
        VYX_LOG(Error) << "Reboot batch could not be written: " << batch;
        return false;
    }
    return true;
}

bool RegisterRebootBatchRunOnce()
{
    const wxString batch = GetRebootBatchFilePath();
    if (!wxFileName::FileExists(batch))
        return false;
    // Only an existing RunOnce key is written to; the key is never created here.
    platform::RegKey key(GetHKCURegistryPath(kRunOnceSubkey));
    if (!key.Exists())
        return false;
    if (!key.SetValue(kBatchRunOnceValue, batch))
        return false;
    platform::Journal("runonce", std::string((kBatchRunOnceValue + "=" + batch).utf8_str()));
    return true;
}

bool SetVUNTRebootRunOnceValue()
{
    wxLogNull noLog;
    platform::RegKey key(GetHKCURegistryPath(kRunOnceSubkey));
    if (!key.Exists())
        return true;
    if (!key.SetValue(kVuntRebootValue, wxString(wxS("1"))))
        return false;
    platform::Journal("runonce", std::string((kVuntRebootValue + "=1").utf8_str()));
    return true;
}

bool DeleteVUNTRebootKeyIfPresent()
{
    wxLogNull noLog;
    bool result = true;

    const wxString userCompany = GetHKCURegistryPath(kCompanySubkey);
    if (HoldsValue(userCompany, kRebootValue)) {
        // The delete stands before && so it runs even when an earlier delete has already made
        // result false.
        result = DeleteValue(userCompany, kRebootValue) && result;
    } else {
        // The fixed 32-bit company keys are cleared only when the chosen user view has no Reboot
        // value; the chosen machine view is never touched.
        if (HoldsValue(kUserCompany32, kRebootValue)) {
            VYX_LOG(Trace) << "Delete Reboot key from " << kUserCompany32;
            result = DeleteValue(kUserCompany32, kRebootValue) && result;
        }
        if (HoldsValue(kMachineCompany32, kRebootValue)) {
            VYX_LOG(Trace) << "Delete Reboot key from " << kMachineCompany32;
            result = DeleteValue(kMachineCompany32, kRebootValue) && result;
        }
    }

    // As above, the fixed 32-bit user RunOnce value is removed only when the chosen view lacks it,
    // and machine RunOnce values are left alone.
    const wxString userRunOnce = GetHKCURegistryPath(kRunOnceSubkey);
    if (HoldsValue(userRunOnce, kVuntRebootValue)) {
        result = DeleteValue(userRunOnce, kVuntRebootValue) && result;
    } else if (HoldsValue(kUserRunOnce32, kVuntRebootValue)) {
        VYX_LOG(Trace) << "Delete VUNT Reboot key from " << kUserRunOnce32;
        result = DeleteValue(kUserRunOnce32, kVuntRebootValue) && result;
    }
    return result;
}

bool CheckIfSystemRestartRequired()
{
    if (IsRebootRequiredCheckInstallTime())
        return true;

    wxString text;
    const wxString userCompany = GetHKCURegistryPath(kCompanySubkey);
    const wxString machineCompany = GetHKLMRegistryPath(kCompanySubkey);
    // The first company key holding Reboot decides, even when its text turns out empty. Only when
    // neither chosen view holds it are the 32-bit keys read, user before machine.
    if (HoldsValue(userCompany, kRebootValue)) {
        text = ReadRebootText(userCompany);
    } else if (HoldsValue(machineCompany, kRebootValue)) {
        text = ReadRebootText(machineCompany);
    } else {
        if (HoldsValue(kUserCompany32, kRebootValue))
            text = ReadRebootText(kUserCompany32);
        if (text.empty() && HoldsValue(kMachineCompany32, kRebootValue))
            text = ReadRebootText(kMachineCompany32);
    }

    // Any VUNTReboot value in the user or machine RunOnce keys stands for 1, but only when no
    // company key gave a text, so a Reboot string such as 0 keeps them from counting.
    if (text.empty()) {
        const bool user = HoldsValue(GetHKCURegistryPath(kRunOnceSubkey), kVuntRebootValue) ||
                          HoldsValue(kUserRunOnce32, kVuntRebootValue);
        const bool machine = HoldsValue(GetHKLMRegistryPath(kRunOnceSubkey), kVuntRebootValue) ||
                             HoldsValue(kMachineRunOnce32, kVuntRebootValue);
        if (user || machine)
            text = wxS("1");
    }
    VYX_LOG(Trace) << "Set restart required : [" << text << "]";
    // Only the exact text 1 means a restart; 1 with spaces around it, or yes, does not.
    return text == "1";
}

bool IsSystemRestartPending()
{
    // The log lines are the ones the program has always written (read by support staff).
    const struct {
        wxString key;
        const char* logText;
    } keys[] = {{GetHKCURegistryPath(kRunOnceSubkey), "VUNTReboot key exists"},
                {kUserRunOnce32, "VUNTReboot key exists at "},
                {GetHKLMRegistryPath(kRunOnceSubkey), "VUNTReboot key exists"},
                {kMachineRunOnce32, "VUNTReboot key exists at "}};
    // The first key holding VUNTReboot ends the search; if none holds it, the install-time test
    // decides.
    for (const auto& k : keys) {
        if (HoldsValue(k.key, kVuntRebootValue)) {
            VYX_LOG(Trace) << k.logText << k.key;
            return true;
        }
    }
    return IsRebootRequiredCheckInstallTime();
}

bool IsRebootRequiredCheckInstallTime()
{
    const wxString path = GetInstallTimeFilePath();
    if (path.empty() || !wxFileName::FileExists(path))
        return false;
    std::string bytes;
    if (!platform::ReadWholeFile(path, bytes))
        return false;

    const std::vector<std::string> lines = SplitLines(bytes);
    // Only the first line counts, trimmed at both ends, in the year-month-day-hour-minute form
    // that RecordRestartPending writes.
    wxString text = lines.empty() ? wxString() : platform::FromAnsi(lines.front());
    text.Trim(true).Trim(false);
    wxDateTime installTime;
    const bool installParsed = ParseWhole(installTime, text, wxS("%Y-%m-%d-%H-%M"));
    VYX_LOG(Debug) << "App Install time from file " << path << " is: " << text;

    const wxString bootText = GetSystemRebootTime();
    wxDateTime bootTime;
    // An unparsable boot time returns before the cleanup below, so the install-time file is kept
    // for a later check.
    if (!ParseWhole(bootTime, bootText, wxS("%Y%m%d%H%M%S"))) {
        VYX_LOG(Debug) << "System Reboot time is Invalid. Cannot determine if reboot is required.";
        return false;
    }
    // The install time has minute precision, so a boot within that same minute counts as after it
    // and no restart is required.
    if (installParsed && bootTime.IsEarlierThan(installTime)) {
        VYX_LOG(Debug) << "System Reboot is required";
        return true;
    }
    // Booted at or after the installation, or a time that does not parse (which counts
    // as earlier than any boot): the sign has done its work.
    if (IsUserAdmin()) {
        // Only an administrator removes the file; for other users it stays and is tested again on
        // each call.
        VYX_LOG(Debug) << "Delete file zarnuapp_install_time: " << path;
        wxLogNull noLog;
        wxRemoveFile(path);
    }
    return false;
}

bool RecordRestartPending()
{
    const wxString path = GetInstallTimeFilePath();
    if (path.empty() || !platform::MakeFolders(wxFileName(path).GetPath())) {
        VYX_LOG(Error) << "The pending restart could not be recorded: no folder for " << path;
        return false;
    }
    const wxString now = platform::Now().Format(wxS("%Y-%m-%d-%H-%M"));
    if (!platform::AtomicWriteFile(path, std::string(now.utf8_str()) + "\n")) {
        VYX_LOG(Error) << "The pending restart could not be recorded in " << path;
        return false;
    }
    VYX_LOG(Info) << "Restart pending recorded: " << now;
    return true;
}

bool RebootSystem()
{
    if (!platform::RequestSystemRestart()) {
        VYX_LOG(Error) << "The restart request was refused";
        return false;
    }
    VYX_LOG(Info) << "Restart requested";
    return true;
}
