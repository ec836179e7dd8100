#include "WEJPackageInstaller.h"

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <thread>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <map>
#include <mutex>
#include <set>

#include <wx/dir.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/tokenzr.h>

#include "CurlCommands.h"
#include "InstallationCopy.h"
#include "InstallerProgressLog.h"
#include "Logger.h"
#include "MetadataSignature.h"
#include "ManagerInstall.h"
#include "ModuleSettings.h"
#include "OperationPlan.h"
#include "PackageDefinitionChecks.h"
#include "PackageDefinitionParser.h"
#include "PackageFolders.h"
#include "ProcessRunner.h"
#include "RegistryAccess.h"
#include "RestartMarkers.h"
#include "VersionCompare.h"
#include "WEJDataReporter.h"
#include "WEJIds.h"
#include "platform/Files.h"
#include "platform/Journal.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "platform/Root.h"

using platform::RegKey;

namespace {

std::atomic<int> g_installationInProgress{0};

std::mutex g_notifierMutex;
PackageInstaller::CommandNotifier g_notifier;

const wchar_t* const kUninstallRoots[] = {
    L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\JIV\\Package",
    L"HKEY_LOCAL_MACHINE\\SOFTWARE\\JIV\\Package",
    L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Zarnu\\Extensions",
};

constexpr uint32_t kPermissionStepLimitMs = 5000;
constexpr int kCopyTries = 4;

// A program that an installation runs (extraction, installer, command, uninstaller) may run
// this long; one still running then, or when the user stops the installation, is ended, so
// that every wait of the installer thread comes to its end.
std::atomic<long> g_stepLimitMs{PackageInstaller::kStepLimitMs};
constexpr long kStepEndGraceMs = 2000;

std::mutex g_watchMutex;
std::condition_variable g_watchChanged;
bool g_stopRequested = false;  // guarded by g_watchMutex

bool StopRequested()
{
    std::lock_guard<std::mutex> lock(g_watchMutex);
    return g_stopRequested;
}

// Watches one child for as long as the object lives: a small thread that ends the child at
// the step limit or at a stop request (SIGTERM, and SIGKILL after a grace).
class StepWatch {
public:
    explicit StepWatch(int pid) : m_pid(pid)
    {
        if (pid > 0)
            m_thread = std::thread([this] { Watch(); });
    }
    ~StepWatch()
    {
        {
            std::lock_guard<std::mutex> lock(g_watchMutex);
            m_done = true;
        }
        g_watchChanged.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }
    StepWatch(const StepWatch&) = delete;
    StepWatch& operator=(const StepWatch&) = delete;

private:
    void Watch()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_stepLimitMs.load());
        std::unique_lock<std::mutex> lock(g_watchMutex);
        if (g_watchChanged.wait_until(lock, deadline, [this] { return m_done || g_stopRequested; }) && m_done)
            return;
        const bool stopped = g_stopRequested;
        lock.unlock();
        // Logged by the installer thread's own log line below; the watch only acts.
        platform::SignalProcess(m_pid, SIGTERM);
        m_ended = stopped ? StepEnd::Stopped : StepEnd::OverLimit;
        lock.lock();
        if (g_watchChanged.wait_for(lock, std::chrono::milliseconds(kStepEndGraceMs), [this] { return m_done; }))
            return;
        lock.unlock();
        platform::SignalProcess(m_pid, SIGKILL);
    }

public:
    enum class StepEnd { Running, OverLimit, Stopped };
    // How the child was ended by the watch, if it was (read after the child has ended).
    StepEnd Ended() const { return m_ended; }

private:
    int m_pid;
    bool m_done = false;  // guarded by g_watchMutex
    std::atomic<StepEnd> m_ended{StepEnd::Running};
    std::thread m_thread;
};

// The log line for a step that the watch ended.
void LogStepEnd(const StepWatch& watch, const wxString& what)
{
    if (watch.Ended() == StepWatch::StepEnd::OverLimit)
        VYX_LOG(Error) << what << " still ran after " << g_stepLimitMs.load() << " ms and was ended";
    else if (watch.Ended() == StepWatch::StepEnd::Stopped)
        VYX_LOG(Info) << what << " was ended: the installation was stopped";
}

// The developer overrides under the machine key "vyx_dev": read once, on the installer
// thread, and kept for the life of the process.
class DeveloperOverrides {
public:
    static DeveloperOverrides& Get()
    {
        static DeveloperOverrides overrides;
        return overrides;
    }
    bool IsEnabled() const { return m_enabled; }
    bool Has(const wxString& name) const { return m_values.count(name) != 0; }

private:
    DeveloperOverrides() { Load(); }
    void Load()
    {
        RegKey key(GetHKLMRegistryPath(wxS("vyx_dev")));
        if (!key.Exists() || !key.Open(RegKey::Read))
            return;
        wxString name;
        long index = 0;
        for (bool more = key.GetFirstValue(name, index); more; more = key.GetNextValue(name, index)) {
            wxString data;
            key.QueryValue(name, data);
            m_values[name] = data;
        }
        m_enabled = !m_values.empty();
    }
    std::map<wxString, wxString> m_values;
    bool m_enabled = false;
};

// Relative path from a definition ("driver\install.exe"): every part a safe name, so
// it cannot leave the folder it is joined to. Empty when refused.
wxString SafeRelativePath(const wxString& path)
{
    wxStringTokenizer parts(path, wxS("\\/"), wxTOKEN_STRTOK);
    wxString joined;
    if (!parts.HasMoreTokens())
        return wxString();
    while (parts.HasMoreTokens()) {
        const wxString part = parts.GetNextToken();
        if (!IsSafePathComponent(part))
            return wxString();
        if (!joined.empty())
            joined += wxFILE_SEP_PATH;
        joined += part;
    }
    return joined;
}

const wxChar* const kPathTokens[] = {wxS("VYX_MANAGE_PATH"), wxS("VYX_BASE_PATH"), wxS("VYX_VOMB_PATH"),
                                     wxS("VYX_DEPENDENCY_PATH")};

// The folder a path token stands for; empty when it is unknown here.
wxString TokenFolder(const wxString& token)
{
    const wxString expanded = GetExpandedPath(token);
    return expanded == token ? wxString() : expanded;
}

// The folders that the path tokens of a definition stand for.
std::vector<wxString> TokenFolders()
{
    std::vector<wxString> folders;
    for (const wxChar* token : kPathTokens) {
        const wxString folder = TokenFolder(token);
        if (!folder.empty())
            folders.push_back(folder);
    }
    return folders;
}

// Removes the folder a package key names as installed_path, when it is there and lies
// inside one of the folders the package tokens name.
void RemoveInstalledFolder(const RegKey& key)
{
    wxString installed;
    if (!key.Exists() || !key.QueryValue(wxS("installed_path"), installed) || installed.empty() ||
        !wxDirExists(platform::NativePath(installed)))
        return;
    bool inside = false;
    for (const wxString& folder : TokenFolders())
        inside = inside || IsInsideFolder(installed, folder);
    if (inside)
        JivRemoveDir(platform::NativePath(installed));
    else
        VYX_LOG(Error) << "Refused to remove installed_path outside the package folders: " << installed;
}

// Each step of an installation or removal that leaves something on disk or in the
// registry is journalled once done ("install_step", "<short name>: <step>"): the tests end
// the program at each mark and check that the next run finishes the work.
void MarkStep(const Product& product, const char* step)
{
    platform::Journal("install_step", std::string(product.GetShortName().utf8_str()) + ": " + step);
}

// A destination from the definition: it must begin with a token that expanded, and lie
// strictly inside that token's own folder afterwards.
bool ExpandDestination(const wxString& raw, wxString& expanded)
{
    expanded = GetExpandedPath(raw);
    if (expanded.Contains(wxS("VYX_")))
        return false;
    for (const wxChar* token : kPathTokens)
        if (raw.StartsWith(token))
            return IsInsideFolder(expanded, TokenFolder(token));
    return false;
}

// A key name that names one subkey under "Package", never a path.
bool IsSafeKeyName(const wxString& name)
{
    return IsSafePathComponent(name);
}

// Copies the tree in-process (for moves across file systems). Links are not followed.
bool CopyTree(const wxString& source, const wxString& destination)
{
    if (!platform::MakeFolders(destination))
        return false;
    wxDir dir(source);
    if (!dir.IsOpened())
        return false;
    wxString name;
    for (bool more = dir.GetFirst(&name, wxEmptyString, wxDIR_FILES | wxDIR_DIRS | wxDIR_HIDDEN); more;
         more = dir.GetNext(&name)) {
        const wxString from = source + wxFILE_SEP_PATH + name;
        const wxString to = destination + wxFILE_SEP_PATH + name;
        wxFileName link(from);
        if (link.IsDir() || wxDirExists(from)) {
            if (!CopyTree(from, to))
                return false;
        } else if (!wxCopyFile(from, to, true)) {
            return false;
        }
    }
    return true;
}

bool MoveFolder(const wxString& source, const wxString& destination)
{
    if (std::rename(source.fn_str(), destination.fn_str()) == 0)
        return true;
    if (errno != EXDEV)
        return false;
    VYX_LOG(Info) << "Source & destination are on different file systems, copying the files";
    if (!CopyTree(source, destination))
        return false;
    JivRemoveDir(source);
    return true;
}

wxString JoinNative(const wxString& folder, const wxString& name)
{
    return platform::NativePath(folder) + wxFILE_SEP_PATH + name;
}

// Every copy destination of the definition names a folder this machine has: a token it
// cannot expand refuses the definition before the package runs.
bool AllCopyDestinationsExpand(const InstallationDetails& details)
{
    for (const CopyEntry& copy : details.m_copies) {
        wxString destination;
        if (!ExpandDestination(copy.m_destination, destination)) {
            VYX_LOG(Error) << "Copy destination cannot be expanded here: " << copy.m_destination;
            return false;
        }
    }
    return true;
}

// The command line of one executable of the package: the program in the extract folder,
// the record's extra arguments, then the definition's parameters.
wxString ExecutableCommandLine(const wxString& extractFolder, const wxString& relative, const Product& product,
                               const ExecutableEntry& executable)
{
    wxString commandLine = wxS("\"") + extractFolder + wxFILE_SEP_PATH + relative + wxS("\"");
    if (!product.GetAddCmdArgs().empty())
        commandLine += wxS(" ") + product.GetAddCmdArgs();
    for (const wxString& parameter : executable.m_parameters)
        commandLine += wxS(" ") + parameter;
    return commandLine;
}

// The values the package key gets when the definition asks for them.
std::vector<RegistryEntry> VersionRegistryEntries(const Product& product, const InstallationDetails& details)
{
    std::vector<RegistryEntry> entries;
    entries.push_back({wxS("version"), product.GetAvailableVersion()});
    entries.push_back({wxS("short_name"), product.GetShortName()});
    entries.push_back({wxS("installed_path"), GetExpandedPath(details.m_targetPath)});
    entries.push_back({wxS("installedBy"), details.m_installedBy});
    entries.insert(entries.end(), details.m_registryEntries.begin(), details.m_registryEntries.end());
    return entries;
}

// The start-menu shortcut of the Quedrin manager, which its package does not make itself.
void CreateQuedrinShortcut(const InstallationDetails& details)
{
    wxString programs;
    if (!GetCommonProgramsFolder(programs))
        return;
    const wxString folder = programs + wxFILE_SEP_PATH + wxS("Zarnu");
    if (!wxDirExists(folder))
        platform::MakeFolders(folder);
    CreateShortcut(platform::NativePath(GetExpandedPath(details.m_targetPath)) + wxS("/KVU/Zarnu Quedrin Manager.exe"),
                   folder + wxS("/Zarnu Quedrin Manager.lnk"), wxS("Zarnu Quedrin Manager"));
}

}  // namespace

PackageInstaller::PackageInstaller(wxEvtHandler* window, ProductList* products, PendingOperationQueue* queue,
                                   PackageEventData /*packageStates*/, wxThreadKind kind)
    : wxThread(kind), m_window(window), m_products(products), m_queue(queue)
{
}

PackageInstaller::~PackageInstaller() = default;

void PackageInstaller::SetLinks(PackageInstaller** slot, wxCriticalSection* lock)
{
    m_slot = slot;
    m_lock = lock;
}

int PackageInstaller::IsInstallationInProgress()
{
    return g_installationInProgress.load();
}

void PackageInstaller::StopInstallation()
{
    {
        std::lock_guard<std::mutex> lock(g_watchMutex);
        g_stopRequested = true;
    }
    g_watchChanged.notify_all();
}

void PackageInstaller::SetStepLimitForTesting(long milliseconds)
{
    g_stepLimitMs = milliseconds > 0 ? milliseconds : kStepLimitMs;
}

void PackageInstaller::SetInstallCommandNotifier(CommandNotifier notifier)
{
    std::lock_guard<std::mutex> guard(g_notifierMutex);
    g_notifier = std::move(notifier);
}

// A pass that an unexpected exception ends fails the thread instead of ending it: the
// window still hears that the installation is over.
bool PackageInstaller::RunPassGuarded()
{
    try {
        StartInstallationOfProductsInPendingQueue();
        return true;
    } catch (const std::exception& error) {
        VYX_LOG(Error) << "Installation ended by an unexpected error: " << error.what();
    } catch (...) {
        VYX_LOG(Error) << "Installation ended by an unexpected error";
    }
    m_success = false;
    g_installationInProgress = 0;
    return false;
}

wxThread::ExitCode PackageInstaller::Entry()
{
    m_runningWorker.HoldUntilThisThreadEnds();
    bool sound = RunPassGuarded();
    // Operations queued after the pass are taken by further passes. The last look at the
    // queue and the clearing of the slot share one locked section, so an operation queued
    // afterwards finds the slot empty and gets a new installer; the passes themselves run
    // without the lock. After a pass that broke off, the operation it was on would only
    // break off again: the thread ends there.
    for (;;) {
        if (m_lock)
            m_lock->Enter();
        const bool more = sound && !m_queue->empty();
        if (more) {
            if (m_lock)
                m_lock->Leave();
            sound = RunPassGuarded();
            continue;
        }
        PostInstallCompleted();
        if (m_lock)
            m_lock->Leave();
        break;
    }
    return 0;
}

bool PackageInstaller::PeekFront(PackageEventData& front)
{
    if (m_lock) {
        wxCriticalSectionLocker locker(*m_lock);
        if (m_queue->empty())
            return false;
        front = m_queue->front();
        return true;
    }
    if (m_queue->empty())
        return false;
    front = m_queue->front();
    return true;
}

void PackageInstaller::PopFront()
{
    if (m_lock) {
        wxCriticalSectionLocker locker(*m_lock);
        if (!m_queue->empty())
            m_queue->pop_front();
        return;
    }
    if (!m_queue->empty())
        m_queue->pop_front();
}

void PackageInstaller::StartInstallationOfProductsInPendingQueue()
{
    m_reportFlag = false;
    m_reportEntries.clear();

    PackageEventData front;
    while (!StopRequested() && PeekFront(front)) {
        g_installationInProgress = 1;
        // The front element stays queued while it runs: the window removes only the
        // operations that still wait behind it.
        StartPackageInstallation(front);
        PopFront();
    }

    const int manager = EnsureManagerInstallForQueue(*m_products);
    if (manager == -1) {
        // Only after a removal: a queue whose removals were all refused leaves the manager.
        if (!m_installRan && m_removalRan) {
            UninstallVYX();
            if (m_restartLevel < RESTART_FORCED) {
                VYX_LOG(Trace) << "Set restart flat to RESTART_FORCED";
                m_restartLevel = RESTART_FORCED;
            }
        }
    } else if (manager == 1) {
        InstallVYX();
    }

    if (m_reportFlag) {
        RegisterRebootBatchRunOnce();
        VYX_LOG(Info) << "Status:" << m_statusText;
        DataReporter::SendInstallationDataToServer(m_reportEntries);
    }
    if (m_restartLevel != RESTART_NONE)
        SetVUNTRebootRunOnceValue();
    g_installationInProgress = 0;
}

Product* PackageInstaller::FindProduct(int packageId)
{
    for (Product& product : *m_products)
        if (product.GetPackageId() == packageId)
            return &product;
    return nullptr;
}

void PackageInstaller::StartPackageInstallation(const PackageEventData& operation)
{
    if (operation.packageId <= 0 || operation.operation == 0) {
        VYX_LOG(Error) << "Queued operation without PKG_ID or OPERATION ignored";
        return;
    }
    const int packageId = operation.packageId;
    const int op = operation.operation;
    const int patch = operation.patch ? 1 : 0;

    m_statusText = wxS("0");
    m_errorCode5 = false;
    m_operationSuccess = true;
    m_refusal = InstallRefusal::None;
    m_refusalCause.clear();
    ClearInstallerProgressLog();
    m_currentPackageId = packageId;
    DeleteVUNTRebootKeyIfPresent();

    Product* product = FindProduct(packageId);
    if (!product)
        return;

    PostInstallStarted(packageId, op);

    if (op == OPERATION_UNINSTALL && IsManagerRecord(*product)) {
        // Whoever queued it: the manager is never removed as a package, from inside itself.
        // It goes at the queue's end, once the removals that ran leave no product installed.
        FailOperation(*product, wxS("the manager's own record is not removed as a package"));
    } else if (op == OPERATION_UNINSTALL) {
        m_removalRan = true;
        product->SetDependentProduct(GetDependentProduct(*product));
        UninstallStandaloneProduct(*product, operation.deletePreferences);
    } else {
        m_installRan = true;
        if (!m_appsReported)
            ReportInstalledStandaloneApps();
        InstallReportEntry entry;
        bool record = true;
        if (patch != 0) {
            entry.m_patchIsUpdate = product->GetInstalledPatchKind() == PATCH_KIND_UPDATE;
            if (product->HasPatch())
                StartInstallationBasedOnConfigFile(*product);
            entry.m_shortName = product->GetShortName();
            entry.m_packageKey = product->GetPatchShortName();
            entry.m_moduleStandardName = product->GetModuleStandardName();
            entry.m_version = product->GetAvailablePatchVersion();
            entry.m_status = m_statusText;
        } else {
            StartInstallationBasedOnConfigFile(*product);
            entry.m_shortName = product->GetShortName();
            entry.m_packageKey = product->GetShortName();
            entry.m_moduleStandardName = product->GetModuleStandardName();
            entry.m_version = product->GetAvailableVersion();
            entry.m_status = m_statusText;

            const StringMap flags = product->GetInstallationDetails().m_installerFlags;
            auto flag = [&flags](const char* name) {
                const auto it = flags.find(name);
                return it == flags.end() ? wxString() : it->second;
            };
            // The status value is deleted once read: only one in the package's own keys.
            const wxString statusPath = flag("install_status_path");
            const bool ownStatusPath = !statusPath.empty() &&
                                       IsOwnInstallStatusPath(statusPath, product->GetModuleStandardName()) &&
                                       !IsFixedPackageValueName(flag("install_status_key"));
            if (!statusPath.empty() && !ownStatusPath)
                VYX_LOG(Error) << "Install status not read: " << statusPath << " is not one of the package's own keys";
            const wxString installStatus = ReadInstallStatus(
                ownStatusPath ? GetHKLMRegistryPath(NormalizeInstallStatusPath(statusPath)) : wxString(),
                flag("install_status_key"));
            record = installStatus != wxS("-2");
            if (!m_operationSuccess && flag("system_restart_on_failure") == wxS("true") && !m_errorCode5 &&
                m_restartLevel < RESTART_FORCED) {
                VYX_LOG(Trace) << "Set restart flag to Restart forced";
                m_restartLevel = RESTART_FORCED;
            }
            if (product->GetShortName() == wxS("UQO")) {
                record = true;
                RegKey plenko(GetHKLMRegistryPath(wxS("\\JIV\\Zarnu Plenko")));
                wxString option;
                if (plenko.Exists() && plenko.HasValue(wxS("USROPTION")) && plenko.QueryValue(wxS("USROPTION"), option))
                    entry.m_status += wxS(",") + option;
            }
        }
        if (record) {
            m_reportEntries.push_back(entry);
            m_reportFlag = true;
        }
    }

    GetApplicationVersionsAndSetWorkflowForProduct(*product);
    RefreshDependentProducts(*product);
    PostInstallStatus(packageId, op, operation.workflow);
}

void PackageInstaller::FailOperation(const Product& product, const wxString& reason, InstallRefusal refusal)
{
    VYX_LOG(Error) << product.GetName() << ": " << reason;
    if (refusal != InstallRefusal::None && m_refusal == InstallRefusal::None) {
        m_refusal = refusal;
        m_refusalCause = reason;
    }
    m_errorText += product.GetName() + wxS(": ") + reason + wxS("\n");
    if (m_statusText == wxS("0"))
        m_statusText = wxS("-1");
    m_operationSuccess = false;
    m_success = false;
}

bool PackageInstaller::VerifyPackageFile(const Product& product, const InstallationCopy& copy)
{
    const wxString md5 = product.GetMd5();
    if (md5.empty()) {
        FailOperation(product, wxS("the update record has no md5; the package is not installed"),
                      InstallRefusal::Digest);
        return false;
    }
    const wxString packagePath = JoinNative(copy.Folder(), product.GetPackageFileName());
    const wxString digest = GetFileMD5(packagePath);
    if (digest.empty() || digest.CmpNoCase(md5) != 0) {
        FailOperation(product, wxS("the package file does not match its md5; the package is not installed"),
                      InstallRefusal::Digest);
        return false;
    }
    const wxString sha256 = product.GetSha256();
    if (!sha256.empty() && !FileMatchesSha256(packagePath, sha256)) {
        FailOperation(product,
                      wxS("the package file does not match the SHA-256 of its signed offer; the package is "
                          "not installed"),
                      InstallRefusal::Digest);
        return false;
    }
    return true;
}

bool PackageInstaller::ReadCheckedDefinition(Product& product, const InstallationCopy& copy)
{
    InstallationDetails& details = product.EditInstallationDetails();
    // A fresh record for every installation: a definition that cannot be read must not
    // leave an earlier one (of this or another package) to be run instead.
    details = InstallationDetails();
    PostInstallProgress(-1, _("Extracting files..."));
    // The copy has opened the definition (a missing one is its refusal); only the copy is read.
    if (!copy.Made()) {
        FailOperation(product, copy.Refusal() + wxS("; the package is not installed"), copy.Kind());
        return false;
    }
    if (!ParseConfigFileAndGetInstallationDetails(JoinNative(copy.Folder(), wxS("config.xml")), wxString(), details)) {
        FailOperation(product, wxS("the package definition config.xml is unreadable"), InstallRefusal::Failed);
        return false;
    }
    // The whole definition passes before its first step: nothing is moved, run or
    // written for a definition with one refused entry.
    wxString refusal;
    if (!ValidatePackageDefinition(details, product.GetModuleStandardName(), refusal)) {
        FailOperation(product, wxS("the package definition was refused: ") + refusal, InstallRefusal::Failed);
        return false;
    }
    // Where the copies go depends on this machine: a token it cannot expand refuses the
    // definition now, not after the package has run.
    if (!AllCopyDestinationsExpand(details)) {
        FailOperation(product,
                      wxS("the package definition was refused: the path token of a copy destination cannot be "
                          "expanded on this machine"),
                      InstallRefusal::Failed);
        return false;
    }
    return VerifyPackageFile(product, copy);
}

bool PackageInstaller::RunDefinitionCommand(const wxString& raw, bool postProgress, const wxString& packageFolder)
{
    wxString command = raw;
    const bool permission = command.StartsWith(wxS("[PERMISSION]"), &command);
    command = GetExpandedPath(command);
    command.Replace(wxS("VYX_EXTRACT_FOLDER"), packageFolder);
    for (const wxChar* token : kPathTokens) {
        if (command.Contains(token)) {
            // Its folder is unknown here: the command would act on a path relative to
            // wherever it happens to run.
            VYX_LOG(Error) << "Command not run, " << token << " cannot be expanded: " << command;
            return false;
        }
    }
    VYX_LOG(Info) << "Will run command: " << command;
    if (postProgress)
        PostInstallProgress(-1, _("PHASE_RunInstallActions"));
    ProcessInformation info;
    PipeHandle pipe = CreateWinProcess(std::string(command.utf8_str()), info);
    if (pipe == kNoPipe)
        return false;
    const StepWatch watch(permission ? 0 : info.processId);
    const uint32_t result = WaitForWinProcess(info, permission ? kPermissionStepLimitMs : kWaitInfinite, pipe);
    LogStepEnd(watch, wxS("The command"));
    if (result != kWaitEnded) {
        // An overrunning permission step goes on in the background; it is not a failure.
        platform::ReleaseProcess(info.processId, pipe);
        if (permission && command.Contains(wxS("icacls")))
            RunProcessAndWait(wxS("taskkill /F /T /IM icacls.exe"), kWaitInfinite);
        return true;
    }
    ClosePipe(pipe);
    int exitCode = 0;
    GetWinProcessExitCode(info, exitCode);
    CloseWinProcess(info);
    if (exitCode != 0) {
        VYX_LOG(Error) << "Command failed with exit code " << exitCode << ": " << command;
        return false;
    }
    return true;
}

void PackageInstaller::StartInstallationBasedOnConfigFile(Product& product)
{
    bool result = true;
    const wxString downloadFolder = product.GetDownloadFolder();
    // Everything below acts on the checked copy, never on the download folder again.
    const InstallationCopy copy(product);
    if (!ReadCheckedDefinition(product, copy))
        return;
    const wxString packageFolder = copy.Folder();
    InstallationDetails& details = product.EditInstallationDetails();

    wxString extract;
    if (!details.m_extractFolder.empty()) {
        extract = SafeRelativePath(details.m_extractFolder);
        if (extract.empty() || extract.Contains(wxFILE_SEP_PATH)) {
            FailOperation(product, wxS("the extract folder is not a folder name"));
            return;
        }
        if (!ExtractPackage(packageFolder, product.GetPackageFileName())) {
            FailOperation(product, wxS("the package could not be extracted"));
            return;
        }
        MarkStep(product, "extracted");
    }
    const wxString extractFolder =
        extract.empty() ? platform::NativePath(packageFolder) : JoinNative(packageFolder, extract);

    for (const wxString& command : details.m_preinstallCommands)
        if (!RunDefinitionCommand(command, true, packageFolder)) {
            m_errorText += product.GetName() + wxS(": a preinstall command failed\n");
            result = false;
        }
    MarkStep(product, "preinstall commands run");

    PostInstallProgress(3, wxString::Format(_("Installing %s..."), product.GetName()));

    for (const ExecutableEntry& executable : details.m_executables) {
        const wxString relative = SafeRelativePath(executable.m_path);
        if (relative.empty()) {
            FailOperation(product, wxS("an executable path leaves the package folder"));
            result = false;
            continue;
        }
        const wxString commandLine = ExecutableCommandLine(extractFolder, relative, product, executable);
        VYX_LOG(Info) << "Will run command: " << commandLine;
        if (DeveloperOverrides::Get().IsEnabled() && DeveloperOverrides::Get().Has(wxS("show_install_command"))) {
            CommandNotifier notifier;
            {
                std::lock_guard<std::mutex> guard(g_notifierMutex);
                notifier = g_notifier;
            }
            if (notifier)
                notifier(wxS("Will invoke command: ") + commandLine);
        }
        if (!ExecuteAndWait(commandLine, 0))
            result = false;
    }
    MarkStep(product, "installer run");

    for (const CopyEntry& copy : details.m_copies) {
        int errorCode = 0;
        const wxString relative = SafeRelativePath(copy.m_source);
        wxString destination;
        if (relative.empty() || !ExpandDestination(copy.m_destination, destination)) {
            VYX_LOG(Error) << "Copy refused:: SRC=" << copy.m_source << " DEST=" << copy.m_destination;
            errorCode = 1;
        } else {
            CopyResources(extractFolder + wxFILE_SEP_PATH + relative, destination, errorCode);
        }
        if (errorCode != 0)
            result = false;
        if (!result)
            m_errorText += product.GetName() + wxString::Format(wxS(": #%d\n"), errorCode);
    }
    MarkStep(product, "copied");

    for (const wxString& command : details.m_postinstallCommands)
        if (!RunDefinitionCommand(command, false, packageFolder)) {
            m_errorText += product.GetName() + wxS(": a postinstall command failed\n");
            result = false;
        }
    MarkStep(product, "postinstall commands run");

    PostInstallProgress(96, _("PHASE_FinishInstall"));

    if (result && details.m_writeVersionRegistry) {
        const std::vector<RegistryEntry> entries = VersionRegistryEntries(product, details);
        VYX_LOG(Trace) << "VYX is writing keys into registry";
        if (AddProductInformationToRegistry(product.GetModuleStandardName(), entries,
                                            product.GetModuleRegistryPath())) {
            product.SetModuleRegistryPath(product.GetModuleStandardName());
            MarkStep(product, "package key written");
        } else {
            // The entry lines say why; the error text names the step that failed.
            m_errorText += product.GetName() + wxS(": its package key could not be written to the registry\n");
            result = false;
        }
    }

    if (IsAvailableVersionInstalled(product) && downloadFolder.length() > 4) {
        wxString quoted;
        if (QuoteBatchPath(platform::NativePath(downloadFolder), quoted))
            AppendToRebootBatchFile(wxS("rd /S /Q ") + quoted + wxS(";"));
    }

    if (product.GetShortName() == wxS("QEJ"))
        CreateQuedrinShortcut(details);

    if ((details.m_systemRestart == RESTART_REQUESTED || details.m_systemRestart == RESTART_FORCED) &&
        details.m_systemRestart > m_restartLevel) {
        m_restartLevel = details.m_systemRestart;
        VYX_LOG(Trace) << "Restart flag is modified to " << m_restartLevel;
    }

    if (!result) {
        // The installation report never reads a failed package as a success.
        if (m_statusText == wxS("0"))
            m_statusText = wxS("-1");
        m_operationSuccess = false;
        m_success = false;
    }
}

bool PackageInstaller::ExtractPackage(const wxString& folder, const wxString& packageFileName)
{
    const wxString native = platform::NativePath(folder);
    const wxString commandLine = wxS("\"") + native + wxFILE_SEP_PATH + packageFileName + wxS("\" -s");
    platform::ChildProcess child;
    int error = 0;
    if (!platform::StartProcess(commandLine, child, native, &error)) {
        VYX_LOG(Fatal) << "Exception handled during Extract Package: Windows Error Code = " << error;
        return false;
    }
    PostInstallProgress(-1, wxString());
    int exitCode = 0;
    {
        const StepWatch watch(child.pid);
        while (platform::WaitForProcess(child.pid, 1000, &exitCode, child.output) == platform::WaitResult::TimedOut)
            PostInstallProgress(-1, wxString());
        LogStepEnd(watch, wxS("The package extraction"));
    }
    platform::CloseOutput(child.output);
    if (exitCode != 0) {
        VYX_LOG(Fatal) << "Extract Package failed with exit code " << exitCode;
        return false;
    }
    return true;
}

bool PackageInstaller::ExecuteAndWait(const wxString& commandLine, int mode)
{
    if (mode == 0)
        ClearInstallerProgressLog();  // no program is judged by a line an earlier one left
    ProcessInformation info;
    PipeHandle pipe = CreateWinProcess(std::string(commandLine.utf8_str()), info);
    if (pipe == kNoPipe)
        return false;
    const StepWatch watch(info.processId);
    if (mode == 0) {
        ProgressLogOutcome outcome;
        const bool ok = MonitorInstallerProgressLog(
            info, pipe, [this](int percent, const wxString& text) { PostInstallProgress(percent, text); }, outcome);
        LogStepEnd(watch, wxS("The installer"));
        if (outcome.sawError) {
            m_statusText = outcome.statusText;
            m_errorCode5 = outcome.errorCode5;
            m_errorText = outcome.errorText;
            m_operationSuccess = false;
            m_success = false;
        } else if (outcome.sawSuccess) {
            m_statusText = wxS("0");
        }
        return ok;
    }
    if (mode == 1) {
        PostInstallProgress(-1, wxString());
        while (WaitForWinProcess(info, 1000, pipe) == kWaitTimeout)
            PostInstallProgress(-1, wxString());
    } else {
        WaitForWinProcess(info, kWaitInfinite, pipe);
    }
    LogStepEnd(watch, wxS("The program"));
    ClosePipe(pipe);
    CloseWinProcess(info);
    return watch.Ended() == StepWatch::StepEnd::Running;
}

bool PackageInstaller::CopyResources(const wxString& sourceIn, const wxString& destinationIn, int& errorCode)
{
    const wxString source = platform::NativePath(sourceIn);
    const wxString destination = platform::NativePath(destinationIn);
    VYX_LOG(Info) << "Copying files:: SRC=" << source << "\nDEST=" << destination;
    if (!wxDirExists(source))
        return false;
    if (wxDirExists(destination)) {
        JivRemoveDir(destination);
        for (int i = 0; i < 21 && wxDirExists(destination); ++i)
            wxMilliSleep(500);
    }
    platform::MakeFolders(wxFileName(destination).GetPath());
    for (int attempt = 1; attempt <= kCopyTries; ++attempt) {
        VYX_LOG(Info) << "Try: #" << attempt;
        if (!wxDirExists(destination) && MoveFolder(source, destination)) {
            errorCode = 0;
            return true;
        }
        VYX_LOG(Info) << "Copy failed:: SRC=" << source << "DEST=" << destination;
        errorCode = 1;
        if (attempt < kCopyTries)
            wxMilliSleep(1000);
    }
    return false;
}

namespace {

// Why a registry write failed, in words for the log.
wxString DescribeRegistryError(const RegKey& key)
{
    switch (key.GetLastError()) {
    case RegKey::Error_CantWrite: return wxS("the hive file could not be written or locked: disk full?");
    case RegKey::Error_BadHive: return wxS("the hive file is damaged");
    case RegKey::Error_AccessDenied: return wxS("access denied");
    case RegKey::Error_InvalidName: return wxS("invalid name");
    default: return wxString::Format(wxS("error %ld"), key.GetLastError());
    }
}

}  // namespace

bool PackageInstaller::AddProductInformationToRegistry(const wxString& standardName,
                                                       const std::vector<RegistryEntry>& entries,
                                                       const wxString& moduleRegistryPath)
{
    if (!IsSafeKeyName(standardName)) {
        VYX_LOG(Error) << "Refused package key name: " << standardName;
        return false;
    }
    RegKey package(GetHKLMRegistryPath(wxS("\\JIV\\Package")));
    if (!moduleRegistryPath.empty() && moduleRegistryPath != standardName && IsSafeKeyName(moduleRegistryPath)) {
        RegKey older(package, moduleRegistryPath);
        VYX_LOG(Trace) << "Older key full path : " << older.GetName(false);
        if (older.Exists())
            older.DeleteSelf();
    }
    // The fixed values come first; a later entry with one of their names (in any letter
    // case) would overwrite them, so the fixed values win.
    bool ok = true;
    std::set<wxString> fixedWritten;
    std::vector<std::pair<wxString, wxString>> values;
    for (const RegistryEntry& entry : entries) {
        const bool fixed = IsFixedPackageValueName(entry.m_name);
        if (fixed && !fixedWritten.insert(entry.m_name.Lower()).second) {
            VYX_LOG(Error) << "Registry entry refused, it would overwrite a fixed value: " << entry.m_name;
            ok = false;
            continue;
        }
        const wxString data = GetExpandedPath(entry.m_data);
        if (!IsRegistryValueWithinLimits(entry.m_name, data)) {
            VYX_LOG(Error) << "Registry entry refused, longer than the registry allows: " << entry.m_name.Left(64);
            ok = false;
            continue;
        }
        values.emplace_back(entry.m_name, data);
    }
    // All values in one rewrite of the hive: a run cut short never leaves a key with a
    // version but without its uninstall command (up to date, yet not removable).
    RegKey key(package, standardName);
    if (!key.SetValues(values)) {
        VYX_LOG(Error) << "Package key could not be written: " << key.GetName(false) << " ("
                       << DescribeRegistryError(key) << ")";
        return false;
    }
    return ok;
}

bool PackageInstaller::IsAvailableVersionInstalled(const Product& product)
{
    auto matches = [&product](const wxString& keyPath) {
        RegKey key(keyPath);
        wxString version;
        return key.Exists() && key.HasValue(wxS("version")) && key.QueryValue(wxS("version"), version) &&
               CompareVersions(version, product.GetAvailableVersion(), wxS(".")) == 0;
    };
    if (matches(GetPackageRegistryPath(product.GetShortName(), product.GetName())))
        return true;
    return matches(GetHKLMRegistryPath(wxS("Brennholt\\") + product.GetShortName()));
}

void PackageInstaller::UninstallStandaloneProduct(Product& product, bool deletePreferences)
{
    PostInstallProgress(3, _("Uninstalling..."));
    const wxString modulePath = product.GetModuleRegistryPath();
    const wxString shortName = product.GetShortName();

    if (shortName == wxS("QEJ") || shortName == wxS("OQV")) {
        if (IsSafeKeyName(modulePath))
            RemoveInstalledFolder(RegKey(GetHKLMRegistryPath(wxS("\\JIV\\Package\\") + modulePath)));
        DeleteProductRegistryKey(modulePath);
        if (shortName == wxS("QEJ")) {
            wxString programs;
            if (GetCommonProgramsFolder(programs)) {
                const wxString link = programs + wxS("/Zarnu/Zarnu Quedrin Manager.lnk");
                if (wxFileExists(link))
                    wxRemoveFile(link);
            }
        }
        return;
    }

    if (deletePreferences)
        SetUserRegistryValue(wxS("DeletePreferences"), wxS("1"));
    MarkStep(product, "uninstall started");
    int status = 1;
    if (IsSafeKeyName(modulePath)) {
        for (const wchar_t* root : kUninstallRoots) {
            RegKey key(wxString(root) + wxS("\\") + modulePath);
            wxString command;
            if (!key.Exists() || !key.QueryValue(wxS("uninstallstring"), command) || command.empty())
                continue;
            if (IsInstallationGone(key)) {
                // An earlier removal was cut short after its uninstaller ran (or the files
                // were deleted by hand): no uninstaller is left to run, the removal finishes.
                VYX_LOG(Warning) << shortName
                                 << ": the uninstaller is gone with the installation; what is left of "
                                    "the installed folder is removed and the package key deleted";
                RemoveInstalledFolder(key);
                break;
            }
            ClearInstallerProgressLog();
            ProcessInformation info;
            PipeHandle pipe = CreateWinProcess(std::string(command.utf8_str()), info);
            if (pipe == kNoPipe) {
                // An uninstaller that cannot start has removed nothing.
                status = 0;
                FailOperation(product, wxS("the uninstall command could not be started"));
            } else {
                const StepWatch watch(info.processId);
                ProgressLogOutcome outcome;
                const bool ok = MonitorInstallerProgressLog(
                    info, pipe, [this](int percent, const wxString& text) { PostInstallProgress(percent, text); },
                    outcome);
                LogStepEnd(watch, wxS("The uninstaller"));
                if (outcome.sawError) {
                    m_statusText = outcome.statusText;
                    m_errorCode5 = outcome.errorCode5;
                    m_errorText = outcome.errorText;
                    m_operationSuccess = false;
                    m_success = false;
                }
                if (!ok)
                    status = 0;
            }
            break;
        }
    }
    VYX_LOG(Info) << "Uninstall Status : " << status;
    if (status == 1) {
        MarkStep(product, "uninstaller run");
        DeleteProductRegistryKey(modulePath);
        MarkStep(product, "package key deleted");
    }
    if (deletePreferences)
        DeleteUserRegistryValue(wxS("DeletePreferences"));
}

bool PackageInstaller::DeleteProductRegistryKey(const wxString& moduleRegistryPath)
{
    if (moduleRegistryPath.empty())
        return false;
    if (!IsSafeKeyName(moduleRegistryPath)) {
        VYX_LOG(Error) << "Refused package key name: " << moduleRegistryPath;
        return false;
    }
    RegKey key(GetHKLMRegistryPath(wxS("\\JIV\\Package\\") + moduleRegistryPath));
    if (key.Exists())
        key.DeleteSelf();
    return true;
}

wxString PackageInstaller::ReadInstallStatus(const wxString& keyPath, const wxString& valueName)
{
    if (keyPath.empty() || valueName.empty())
        return wxString();
    RegKey key(keyPath);
    wxString text;
    if (!key.Exists() || !key.HasValue(valueName) || !key.QueryValue(valueName, text))
        return wxString();
    key.DeleteValue(valueName);
    return text;
}

void PackageInstaller::ReportInstalledStandaloneApps()
{
    m_appsReported = true;
    wxString text;
    for (const Product& product : *m_products) {
        if (!product.GetInstalledVersion().empty())
            text += product.GetShortName() + wxS(":") + product.GetInstalledVersion() + wxS(",");
        if (!product.GetInstalledPatchVersion().empty())
            text += product.GetShortName() +
                    (product.GetInstalledPatchKind() == PATCH_KIND_UPDATE ? wxS("DU:") : wxS("SP:")) +
                    product.GetInstalledPatchVersion() + wxS(",");
    }
    DataReporter::SetStaticData(wxS("installedStandaloneApps"), text);
}

void PackageInstaller::RefreshDependentProducts(const Product& product)
{
    const wxString dependent = product.GetDependentProduct();
    if (dependent.empty())
        return;
    wxArrayString names;
    if (dependent.Contains(wxS(";")))
        names = wxSplit(dependent, ';', '\0');
    else
        names.Add(dependent);
    for (const wxString& name : names) {
        if (name.empty())
            continue;
        for (Product& other : *m_products)
            if (other.ShortNameIs(name))
                GetApplicationVersionsAndSetWorkflowForProduct(other);
    }
}

void PackageInstaller::PostInstallStarted(int packageId, int operation)
{
    if (!m_window)
        return;
    PackageEventData data;
    data.packageId = packageId;
    data.operation = operation;
    auto* event = new wxThreadEvent(wxEVT_THREAD, ID_INSTALL_STARTED);
    event->SetPayload(data);
    wxQueueEvent(m_window, event);
}

void PackageInstaller::PostInstallProgress(int percent, const wxString& text)
{
    if (!m_window)
        return;
    ProgressEventData progress;
    progress.packageId = m_currentPackageId;
    progress.percent = percent;
    auto* event = new wxThreadEvent(wxEVT_THREAD, ID_INSTALL_PROGRESS);
    event->SetPayload(progress);
    event->SetString(text.Clone());
    wxQueueEvent(m_window, event);
}

void PackageInstaller::PostInstallStatus(int packageId, int operation, int workflow)
{
    if (!m_window)
        return;
    PackageEventData data;
    data.packageId = packageId;
    // The status of this operation: a failed package does not mark the later ones.
    data.status = m_operationSuccess ? 0 : -1;
    data.operation = operation;
    // The workflow the request was made for (a first installation or an update): the
    // product's own has become "up to date" by now.
    data.workflow = workflow;
    data.restart = CheckIfSystemRestartRequired() ? 1 : 0;
    data.refusal = m_refusal;
    data.refusalCause = m_refusalCause.Clone();
    auto* event = new wxThreadEvent(wxEVT_THREAD, ID_INSTALL_STATUS);
    event->SetPayload(data);
    wxQueueEvent(m_window, event);
}

void PackageInstaller::PostInstallCompleted()
{
    if (m_lock) {
        wxCriticalSectionLocker locker(*m_lock);
        if (m_slot)
            *m_slot = nullptr;
    } else if (m_slot) {
        *m_slot = nullptr;
    }
    if (!m_window)
        return;
    InstallQueueEventData end;
    end.restartLevel = m_restartLevel;
    end.succeeded = m_success;
    auto* event = new wxThreadEvent(wxEVT_THREAD, ID_INSTALL_COMPLETED);
    event->SetPayload(end);
    event->SetString(m_errorText.Clone());
    wxQueueEvent(m_window, event);
}
