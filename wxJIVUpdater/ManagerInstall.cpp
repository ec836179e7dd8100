#include "ManagerInstall.h"

#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

#include <wx/convauto.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>

#include "Logger.h"
#include "OperationPlan.h"
#include "ProcessRunner.h"
#include "ProgramFolders.h"
#include "RegistryAccess.h"
#include "RestartMarkers.h"
#include "UIConstants.h"
#include "VersionCompare.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "platform/Root.h"

using platform::RegKey;

const wchar_t* const kManagerExecutableName = L"Zarnu Software Manager.exe";
const wchar_t* const kManagerTaskName = L"Zarnu Software Manager";
const wchar_t* const kManagerFirewallRuleName = L"ZarnuSoftwareManager";

namespace {

const wchar_t* const kManagerSubkey = L"Brennholt\\Zarnu Software Manager";
const wchar_t* const kManagerNativeKey = L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Brennholt\\Zarnu Software Manager";
const wchar_t* const kManagerWowKey = L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Brennholt\\Zarnu Software Manager";
const wchar_t* const kWebview2Subkey = L"Brennholt\\WebView2";

constexpr HRESULT kShellOk = 0;
constexpr HRESULT kShellInvalidArg = static_cast<HRESULT>(static_cast<int32_t>(0x80070057u));
constexpr HRESULT kShellFail = static_cast<HRESULT>(static_cast<int32_t>(0x80004005u));

std::mutex g_webviewMutex;
wxString g_webviewFolder;

wxString Join(const wxString& folder, const wxString& name)
{
    return folder.EndsWith("/") ? folder + name : folder + "/" + name;
}

// Paths go into command lines only as one argument each, quoted by the Windows rules.
wxString Quoted(const wxString& path)
{
    return platform::QuoteArgument(path);
}

wxString ManagerKeyPath()
{
    return GetHKLMRegistryPath(kManagerSubkey);
}

wxString TaskTemplatePath()
{
    return GetExecutableFolderPath() + "/" + platform::NativePath(kHelperFolder) + "/schtask.xml";
}

wxString TaskWorkingCopyPath()
{
    return GetUserDataFolder() + "/schtask.xml";
}

wxString CreateTaskCommand(const wxString& xmlFile)
{
    return wxS("SCHTASKS /create /xml ") + Quoted(xmlFile) + wxS(" /TN \"") + kManagerTaskName + wxS("\" /F");
}

wxString DeleteTaskCommand()
{
    return wxS("SCHTASKS /delete /TN \"") + wxString(kManagerTaskName) + wxS("\" /F");
}

wxString DeleteRuleCommand()
{
    return wxS("netsh advfirewall firewall delete rule name=\"") + wxString(kManagerFirewallRuleName) + wxS("\"");
}

wxString AddRuleCommand(const wxString& executable)
{
    return wxS("netsh advfirewall firewall add rule name=\"") + wxString(kManagerFirewallRuleName) +
           wxS("\" dir=in action=allow program=") + Quoted(executable) + wxS(" enable=yes");
}

void RunHidden(const wxString& command)
{
    RunProcessAndWait(command, kWaitInfinite);
}

// Copies the template over the working copy, fills in the executable and registers the
// task; the working copy is removed afterwards.
void RegisterLogonTask(const wxString& executable, bool logPaths, const char* failureText)
{
    const wxString working = TaskWorkingCopyPath();
    bool copied;
    int error = 0;
    {
        wxLogNull quiet;
        copied = platform::AtomicCopyFile(TaskTemplatePath(), working);
        if (!copied)
            error = errno;
    }
    if (copied) {
        if (logPaths)
            VYX_LOG(Info) << " GetCurrentExecutableDir : " << GetExecutableFolderPath()
                          << "   xmlFilePath : " << working;
        RewriteScheduledTaskCommand(working, executable);
        const wxString command = CreateTaskCommand(working);
        VYX_LOG(Info) << "Adding SshTask: " << command;
        RunHidden(command);
    } else {
        VYX_LOG(Info) << failureText << error;
    }
    wxLogNull quiet;
    if (wxFileName::FileExists(working))
        wxRemoveFile(working);
}

void CreateStartMenuShortcut(const wxString& executable, bool log)
{
    wxString programs;
    if (!GetCommonProgramsFolder(programs))
        return;
    const wxString folder = Join(programs, "Zarnu");
    if (!wxFileName::DirExists(folder))
        wxFileName::Mkdir(folder, wxS_DIR_DEFAULT);
    const wxString shortcut = GetManagerShortcutPath(programs);
    if (log)
        VYX_LOG(Info) << " szPath : " << programs << " startMenuPath : " << shortcut;
    CreateShortcut(executable, shortcut, kProductName);
}

bool ReadValueIfPresent(const RegKey& key, const wxString& name, wxString& value)
{
    return key.HasValue(name) && key.QueryValue(name, value);
}

bool IsSingleLine(const wxString& text)
{
    return text.find_first_of("\r\n") == wxString::npos;
}

// Element text of the task definition: a path may hold characters that XML reserves.
wxString XmlEscaped(const wxString& text)
{
    wxString out;
    for (wxUniChar c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else
            out += c;
    }
    return out;
}

}  // namespace

bool GetManagerInstallFolder(wxString& folder)
{
    wxString programFiles;
    if (!platform::GetKnownFolder(platform::KnownFolder::ProgramFiles, programFiles)) {
        folder.clear();
        return false;
    }
    folder = programFiles + "/Zarnu/Zarnu Software Manager";
    return true;
}

bool GetCommonProgramsFolder(wxString& folder)
{
    folder.clear();
    wxString common;
    if (!platform::GetKnownFolder(platform::KnownFolder::CommonAppData, common))
        return false;
    const wxString programs = common + "/Microsoft/Windows/Start Menu/Programs";
    if (!wxFileName::DirExists(programs) && !platform::MakeFolders(programs))
        return false;
    folder = programs;
    return true;
}

wxString GetManagerShortcutPath(const wxString& programsFolder)
{
    return Join(programsFolder, "Zarnu/Zarnu Software Manager.lnk");
}

int EnsureManagerInstallForQueue(const ProductList& products)
{
    // The plans decide the same before the queue runs (OperationPlan.h).
    if (NoOtherProductInstalled(products, {}))
        return PackageKeyLeftBesides({}) ? 0 : -1;
    const RegKey manager(ManagerKeyPath());
    return manager.Exists() && CopyVYXAndUpdateTasksNRegistry(kProductVersion) ? 0 : 1;
}

void InstallVYX()
{
    VYX_LOG(Info) << "Will install VYX.";
    wxString installFolder;
    if (!GetManagerInstallFolder(installFolder))
        return;
    VYX_LOG(Info) << "VYX dest path : " << installFolder;
    const wxString installedExe = Join(installFolder, kManagerExecutableName);
    if (wxFileName::FileExists(installedExe))
        return;

    const wxString source = GetSelfExtractorFolder();
    if (source.empty() || !wxFileName::DirExists(source))
        return;

    {
        wxLogNull quiet;
        platform::MakeFolders(installFolder);
    }
    if (wxFileName::DirExists(installFolder)) {
        VYX_LOG(Info) << "Dir exists , coppy VYX " << installFolder;
        VYX_LOG(Info) << "VYX Self Extractor Path : " << source;
        bool copied;
        {
            wxLogNull quiet;
            copied = platform::AtomicCopyFile(Join(source, kManagerExecutableName), installedExe);
        }
        if (!copied) {
            VYX_LOG(Info) << "Error:Failed to install VYX.";
            return;
        }
    }

    RegKey key(ManagerKeyPath());
    if (!key.Exists()) {
        key.Create(true);
        key.SetValue(wxS("version"), kProductVersion);
    }
    if (!key.HasValue(wxS("InstallPath")))
        key.SetValue(wxS("InstallPath"), installFolder);

    RegisterLogonTask(installedExe, true, "schTask.xml copy failed.");
    CreateStartMenuShortcut(installedExe, true);
}

bool CopyVYXAndUpdateTasksNRegistry(const wxString& version)
{
    RegKey key(ManagerKeyPath());
    if (!key.Exists()) {
        VYX_LOG(Trace) << "VYX registry doe snot exists, Returning";
        return false;
    }
    wxString oldFolder;
    wxString installedVersion;
    ReadValueIfPresent(key, wxS("InstallPath"), oldFolder);
    ReadValueIfPresent(key, wxS("version"), installedVersion);
    VYX_LOG(Trace) << "VYX Installed version: " << installedVersion;
    if (CompareVersions(installedVersion, wxS("4.2.0.0"), wxS(".")) < 0)
        return false;

    wxString newFolder = oldFolder;
    const wxString oldExe = Join(oldFolder, kManagerExecutableName);
    bool result;
    if (oldFolder.Contains(wxS("Program Files (x86)")) && wxFileName::FileExists(oldExe)) {
        newFolder.Replace(wxS("Program Files (x86)"), wxS("Program Files"), true);
        VYX_LOG(Trace) << "VYX need to be copied from " << oldFolder << " to " << newFolder;
        if (!wxFileName::DirExists(newFolder)) {
            bool created;
            {
                wxLogNull quiet;
                created = platform::MakeFolders(newFolder);
            }
            VYX_LOG(Trace) << "Create " << newFolder << " : " << created;
        }
        const wxString newExe = Join(newFolder, kManagerExecutableName);
        bool copied;
        {
            wxLogNull quiet;
            copied = platform::AtomicCopyFile(oldExe, newExe);
        }
        if (!copied) {
            result = false;
        } else {
            {
                wxLogNull quiet;
                wxRemoveFile(oldExe);
                wxRmdir(oldFolder);  // only when it is empty now
            }
            const bool pathWritten = key.SetValue(wxS("InstallPath"), newFolder);
            const bool versionWritten = key.SetValue(wxS("version"), version);
            VYX_LOG(Info) << "Setting InstrallPath : " << pathWritten << " and version : " << versionWritten;
            RegisterLogonTask(newExe, false, "schTask.xml copy failed ");
            CreateStartMenuShortcut(newExe, false);
            result = true;
        }
    } else {
        result = wxFileName::FileExists(oldExe);
    }

    if (ManagerKeyPath().Contains(wxS("Wow6432Node"))) {
        RegKey(kManagerWowKey).DeleteSelf();
        RegKey native(kManagerNativeKey);
        if (native.Create(true)) {
            const bool pathWritten = native.SetValue(wxS("InstallPath"), newFolder);
            const bool versionWritten = native.SetValue(wxS("version"), version);
            VYX_LOG(Info) << "Registry Set Value installPath : " << pathWritten << " version : " << versionWritten;
        }
    }
    return result;
}

void RewriteScheduledTaskCommand(const wxString& taskFile, const wxString& executable)
{
    std::string bytes;
    if (!wxFileName::FileExists(taskFile) || !platform::ReadWholeFile(taskFile, bytes))
        return;
    wxConvAuto conv;  // a byte-order mark decides, else UTF-8, else the narrow code page
    const wxString text(bytes.data(), conv, bytes.size());
    if (text.empty() && !bytes.empty())
        return;

    // Lines with the line end each was read with.
    std::vector<wxString> lines;
    size_t start = 0;
    while (start < text.length()) {
        size_t end = text.find('\n', start);
        end = end == wxString::npos ? text.length() : end + 1;
        lines.push_back(text.Mid(start, end - start));
        start = end;
    }
    for (size_t i = 1; i < lines.size(); ++i) {
        if (!lines[i].Contains(wxS("<Command></Command>")))
            continue;
        wxString ending;
        if (lines[i].EndsWith("\r\n"))
            ending = "\r\n";
        else if (lines[i].EndsWith("\n"))
            ending = "\n";
        lines[i] = wxS("<Command>\"") + XmlEscaped(executable) + wxS("\"</Command>") + ending;
        wxString joined;
        for (const wxString& line : lines)
            joined += line;
        const wxScopedCharBuffer utf8 = joined.utf8_str();
        platform::AtomicWriteFile(taskFile, std::string(utf8.data(), utf8.length()));
        return;
    }
}

HRESULT CreateShortcut(const wxString& target, const wxString& shortcutPath, const wxString& description)
{
    // The system's link object is a COM server; here the link is a text file of our own.
    if (target.empty() || shortcutPath.empty() || !IsSingleLine(target) || !IsSingleLine(description))
        return kShellInvalidArg;
    const wxString text = wxS("[Shell Link]\nTarget=") + target + wxS("\nDescription=") + description + wxS("\n");
    const wxScopedCharBuffer utf8 = text.utf8_str();
    return platform::AtomicWriteFile(shortcutPath, std::string(utf8.data(), utf8.length())) ? kShellOk : kShellFail;
}

bool ReadShortcut(const wxString& shortcutPath, wxString& target, wxString& description)
{
    target.clear();
    description.clear();
    std::string bytes;
    if (!platform::ReadWholeFile(shortcutPath, bytes))
        return false;
    const wxString text = wxString::FromUTF8(bytes.data(), bytes.size());
    if (!text.StartsWith(wxS("[Shell Link]")))
        return false;
    wxString rest = text;
    while (!rest.empty()) {
        wxString line = rest.BeforeFirst('\n');
        rest = rest.AfterFirst('\n');
        if (line.EndsWith("\r"))
            line.RemoveLast();
        if (line.StartsWith(wxS("Target="), &target))
            continue;
        line.StartsWith(wxS("Description="), &description);
    }
    return !target.empty();
}

void AddFirewallRule()
{
    // The long form of the path: symbolic links resolved, as the system's long name.
    wxString executable = platform::OwnExecutablePath();
    wxFileName name(executable);
    if (name.Normalize(wxPATH_NORM_LONG | wxPATH_NORM_ABSOLUTE))
        executable = name.GetFullPath();
    RunHidden(DeleteRuleCommand());
    RunHidden(AddRuleCommand(executable));
}

void UninstallVYX()
{
    VYX_LOG(Info) << "Will uninstall VYX.";
    wxString installFolder;
    {
        RegKey wow(kManagerWowKey);
        if (wow.Exists()) {
            ReadValueIfPresent(wow, wxS("InstallPath"), installFolder);
            wow.DeleteSelf();
        }
    }
    {
        RegKey key(ManagerKeyPath());
        if (key.Exists()) {
            wxString value;
            if (ReadValueIfPresent(key, wxS("InstallPath"), value))
                installFolder = value;
            key.DeleteSelf();
        }
    }

    wxString quoted;
    if (!installFolder.empty() && wxFileName::DirExists(installFolder)) {
        if (QuoteBatchPath(installFolder, quoted))
            AppendToRebootBatchFile(wxS("rd /S /Q ") + quoted);
        else
            VYX_LOG(Error) << "Install folder left in place: it cannot stand on a batch line: " << installFolder;
        const wxString parent = GetParentFolder(installFolder);
        if (parent.EndsWith(wxS("Zarnu")) && QuoteBatchPath(parent, quoted))
            AppendToRebootBatchFile(wxS("rmdir ") + quoted);
        RegisterRebootBatchRunOnce();
    }

    const wxString ownData = GetMerrowanFolder();
    if (wxFileName::DirExists(ownData) && QuoteBatchPath(ownData, quoted))
        AppendToRebootBatchFile(wxS("rd /S /Q ") + quoted);

    {
        wxLogNull quiet;
        if (wxFileName::FileExists(GetPreferenceFilePath()))
            wxRemoveFile(GetPreferenceFilePath());
    }

    RunHidden(DeleteTaskCommand());

    wxString programs;
    if (GetCommonProgramsFolder(programs)) {
        const wxString shortcut = GetManagerShortcutPath(programs);
        wxLogNull quiet;
        if (wxFileName::FileExists(shortcut))
            wxRemoveFile(shortcut);
        const wxString folder = Join(programs, "Zarnu");
        if (wxFileName::DirExists(folder))
            ExecuteWinCommandAndGetExitCode(wxS("cmd /C rmdir ") + Quoted(folder));
    }

    RunHidden(DeleteRuleCommand());
}

void SetupWebview2FixedVersion()
{
    wxString folder;
    if (!ReadRegistryText(GetHKLMRegistryPath(kWebview2Subkey), wxS("InstallPath"), folder))
        return;
    if (folder.empty() || !wxFileName::IsDirReadable(folder))
        return;
    VYX_LOG(Debug) << "Set up Microsoft Edge Executable Directory.";
    std::lock_guard<std::mutex> lock(g_webviewMutex);
    g_webviewFolder = folder;
}

wxString GetWebview2BrowserExecutableFolder()
{
    std::lock_guard<std::mutex> lock(g_webviewMutex);
    return g_webviewFolder;
}
