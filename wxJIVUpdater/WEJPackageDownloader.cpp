#include "WEJPackageDownloader.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/intl.h>
#include <wx/log.h>

#include "CurlCommands.h"
#include "CurlConfigFile.h"
#include "FileDigestFollower.h"
#include "Logger.h"
#include "MetadataSignature.h"
#include "OfferSignature.h"
#include "XmlSafeLoad.h"
#include "PackageFolders.h"
#include "PreferenceFiles.h"
#include "SystemProbes.h"
#include "WEJIds.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Text.h"

namespace {

constexpr size_t kPipeReadSize = 1024;
constexpr size_t kMaxProgressLine = 511;
constexpr unsigned kReadIntervalMs = 500;
constexpr unsigned kPauseBetweenMeterLinesMs = 10;
constexpr unsigned kSettleAfterDeleteMs = 500;
constexpr int kShortcutToleranceMB = 2;
constexpr int kFirstReadWithProgress = 2;

int64_t FileSizeBytes(const wxString& path)
{
    struct stat info;
    if (path.empty() || ::stat(path.utf8_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return -1;
    return static_cast<int64_t>(info.st_size);
}

bool FileExists(const wxString& path)
{
    return FileSizeBytes(path) >= 0;
}

bool FolderExists(const wxString& path)
{
    struct stat info;
    return !path.empty() && ::stat(path.utf8_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

constexpr unsigned kLockPollMs = 200;
constexpr int kCurlWriteError = 23;

// One download at a time writes a package file: another one of the same file waits for
// the lock beside it, and gives up when a command (pause, cancel, exit) arrives. Null
// when the command came first, or when no lock can be made (logged; the download goes
// on then, as it would without locks).
std::unique_ptr<platform::FileLock> LockPackageFile(const wxString& filePath, const std::atomic<int>& command,
                                                    bool& stopped)
{
    stopped = false;
    const wxString lockPath = filePath + wxS(".lock");
    for (bool logged = false;; logged = true) {
        auto lock = std::make_unique<platform::FileLock>(lockPath, false);
        if (lock->IsLocked())
            return lock;
        if (!lock->IsBusy()) {
            VYX_LOG(Error) << "No lock for the package file " << filePath;
            return nullptr;
        }
        if (!logged)
            VYX_LOG(Info) << "Another download writes " << filePath << "; waiting for it";
        if (command.load() != 0) {
            stopped = true;
            return nullptr;
        }
        wxMilliSleep(kLockPollMs);
    }
}

int SizeInMB(int64_t bytes)
{
    return bytes > 0 ? static_cast<int>(bytes >> 20) : 0;
}

bool ParseInt32(const wxString& text, long& value)
{
    return text.ToLong(&value) && value >= INT32_MIN && value <= INT32_MAX;
}

// Consecutive digest mismatches per update record, for the whole process: the window
// restarts a corrupted download at once, so the bound has to outlive each thread.
struct MismatchCount {
    wxString md5;
    int count = 0;
};
std::mutex g_mismatchLock;
std::map<int, MismatchCount> g_mismatches;

int CountOf(int packageId, const wxString& md5)
{
    std::lock_guard<std::mutex> guard(g_mismatchLock);
    const auto it = g_mismatches.find(packageId);
    return it != g_mismatches.end() && it->second.md5.IsSameAs(md5, false) ? it->second.count : 0;
}

int AddMismatch(int packageId, const wxString& md5)
{
    std::lock_guard<std::mutex> guard(g_mismatchLock);
    MismatchCount& entry = g_mismatches[packageId];
    if (!entry.md5.IsSameAs(md5, false)) {
        entry.md5 = md5;
        entry.count = 0;
    }
    return ++entry.count;
}

void ClearMismatches(int packageId)
{
    std::lock_guard<std::mutex> guard(g_mismatchLock);
    g_mismatches.erase(packageId);
}

constexpr unsigned kCommandPollMs = 100;

// How often the file curl writes is measured against the package's signed size.
constexpr unsigned kSizeWatchIntervalMs = 10;

}  // namespace

// Ends curl once the file it writes passes the package's signed size. curl's --max-filesize
// looks only at a length the server announces; one that sends none (or a false one) would
// otherwise fill the disk. The file may pass the size by what arrives within one interval
// before curl is ended; the caller removes it. The signal goes through a process descriptor
// taken before curl could have been reaped, so it never reaches another process (without
// one, the reader ends curl at its next read).
class SizeBoundWatch {
public:
    SizeBoundWatch(const wxString& path, int64_t base, int64_t bound, int processId)
        : m_path(path.utf8_str()), m_base(base), m_bound(bound)
    {
        if (bound <= 0)
            return;
        m_process = static_cast<int>(::syscall(SYS_pidfd_open, processId, 0));
        m_thread = std::thread([this] { Watch(); });
    }
    ~SizeBoundWatch() { Stop(); }
    SizeBoundWatch(const SizeBoundWatch&) = delete;
    SizeBoundWatch& operator=(const SizeBoundWatch&) = delete;

    // Stops watching (before curl is reaped); whether the file passed the bound.
    bool Stop()
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_stopping = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable())
            m_thread.join();
        if (m_process >= 0)
            ::close(m_process);
        m_process = -1;
        return m_passed.load();
    }
    bool Passed() const { return m_passed.load(); }

private:
    void Watch()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        while (!m_stopping) {
            struct stat info;
            if (::stat(m_path.c_str(), &info) == 0 && m_base + static_cast<int64_t>(info.st_size) > m_bound) {
                m_passed = true;
                if (m_process >= 0)
                    ::syscall(SYS_pidfd_send_signal, m_process, SIGKILL, nullptr, 0);
                return;
            }
            m_wake.wait_for(lock, std::chrono::milliseconds(kSizeWatchIntervalMs));
        }
    }

    std::string m_path;
    int64_t m_base;
    int64_t m_bound;
    int m_process = -1;
    std::atomic<bool> m_passed{false};
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::thread m_thread;
};

namespace {

std::mutex g_retryRecorderLock;
std::vector<unsigned>* g_retryRecorder = nullptr;

wxString FormatLongLong(int64_t value)
{
    return wxString::Format("%lld", static_cast<long long>(value));
}

// The platform's exit code of a child ended by a signal: 128 and the signal's number.
bool IsCurlEndedBySignal(int status)
{
    return status > 128 && status < 128 + 65;
}

}  // namespace

bool GetDownloadStartTime(const Product& product, wxDateTime& start)
{
    constexpr long long kLastSecondOf9999 = 253402300799LL;
    long long seconds = 0;
    if (!GetDownloadInfoValue(product, kDownloadInfoStartTime).ToLongLong(&seconds) || seconds <= 0 ||
        seconds > kLastSecondOf9999)
        return false;
    start = wxDateTime(wxLongLong(seconds * 1000));
    return start.IsValid();
}

WEJDownloader::WEJDownloader(wxEvtHandler* window, Product* product, wxThreadKind kind)
    : wxThread(kind), m_window(window), m_product(product), m_packageId(product ? product->GetPackageId() : 0)
{
}

WEJDownloader::~WEJDownloader()
{
    // A detached thread ends here, on its own thread.
    auto finish = [this] {
        if (m_slot)
            *m_slot = nullptr;
        if (m_window) {
            PackageEventData data;
            data.packageId = m_packageId;
            data.status = m_status.load();
            auto* event = new wxThreadEvent(wxEVT_THREAD, ID_DOWNLOAD_THREAD_FINISHED);
            event->SetPayload(data);
            wxQueueEvent(m_window, event);
        }
    };
    if (m_lock) {
        wxCriticalSectionLocker locker(*m_lock);
        finish();
    } else {
        finish();
    }
}

void WEJDownloader::SetLinks(wxThread** slot, wxCriticalSection* lock)
{
    m_slot = slot;
    m_lock = lock;
}

void WEJDownloader::SetCommand(int command)
{
    m_command.store(command);
}

wxThread::ExitCode WEJDownloader::Entry()
{
    m_runningWorker.HoldUntilThisThreadEnds();
    m_startTime = platform::Now();
    DownloadPackageWithId();

    const int command = m_command.load();
    if (command != 0)
        m_status =
            m_parser.GetStallCount() > kDownloadStallLimit - 1 ? static_cast<int>(DOWNLOAD_STATUS_STALLED) : command;

    if (!m_transferred) {
        m_downloadedMBThisRun = -1;
        VYX_LOG(Info) << "REPORTING: Skipped. The packages were already downloaded.";
        return 0;
    }
    ReportOnce();
    return 0;
}

void WEJDownloader::ReportOnce()
{
    if (m_reported)
        return;
    m_reported = true;
    if (m_lock) {
        wxCriticalSectionLocker locker(*m_lock);
        ReportDownloadCompleted();
    } else {
        ReportDownloadCompleted();
    }
}

void WEJDownloader::DownloadPackageWithId()
{
    PostPackageEvent(ID_DOWNLOAD_STARTED, false);
    if (!m_product) {
        m_status = kDownloadStatusRejected;
        PostPackageEvent(ID_DOWNLOAD_COMPLETED, true);
        return;
    }

    // Before anything else, a file kept complete included: an offer past its expiry is acted on no more.
    if (!OfferStillValid()) {
        PostPackageEvent(ID_DOWNLOAD_COMPLETED, true);
        return;
    }

    const wxString fileName = m_product->GetPackageFileName();
    wxString filePath = m_product->GetDownloadFolder() + wxFILE_SEP_PATH + fileName;
    std::thread validatorWrite;

    if (m_product->GetDownloadState() == DOWNLOAD_STATE_DOWNLOADED && IsSafePathComponent(fileName) &&
        FileExists(filePath)) {
        // Verified by the run that completed it; the window marked it downloaded.
        m_filePath = filePath;
        PostPackageEvent(ID_DOWNLOAD_COMPLETED, true);
        return;
    }
    if (!AcceptRecord(fileName)) {
        PostPackageEvent(ID_DOWNLOAD_COMPLETED, true);
        return;
    }

    m_product->SetDownloadState(DOWNLOAD_STATE_DOWNLOADING);
    m_filePath = filePath;

    if (!TakeExistingFileShortcut(filePath)) {
        if (!FolderExists(m_product->GetDownloadFolder())) {
            const wxString folder =
                GetPackageDownloadFolder(m_product->GetShortName(), m_product->GetAvailableVersion(), false);
            if (folder.empty()) {
                VYX_LOG(Error) << "No download folder for " << m_product->GetShortName() << " "
                               << m_product->GetAvailableVersion() << "; the package is not downloaded";
                // A disk that takes no folder is a write failure, named with its folder.
                const wxString base = GetUpdatePreference(wxS("PkgBaseLocation"));
                const bool diskFault = !base.empty() && GetFolderWriteProblem(base) != FolderWriteProblem::None;
                if (diskFault)
                    m_unwritableFolder = base;
                m_status = diskFault ? kCurlWriteError : kDownloadStatusRejected;
                PostPackageEvent(ID_DOWNLOAD_COMPLETED, true);
                return;
            }
            m_product->SetDownloadFolder(folder);
            // The file goes into the folder just made, never beside a folder that is gone.
            filePath = folder + wxFILE_SEP_PATH + fileName;
            m_filePath = filePath;
        }

        if (m_product->HasPatch() && m_product->GetLinkedPatch())
            m_selectedPackages += m_product->GetPatchShortName() + ":" + m_product->GetAvailablePatchVersion() + ",";
        else
            m_selectedPackages += m_product->GetShortName() + ":" + m_product->GetAvailableVersion() + ",";

        if (GetDownloadInfoValue(*m_product, kDownloadInfoStartTime).empty()) {
            const long long seconds = m_startTime.IsValid() && m_startTime.GetValue() >= 0
                                          ? static_cast<long long>(m_startTime.GetValue().GetValue() / 1000)
                                          : -1;
            SetDownloadPreferenceForProduct(*m_product, kDownloadInfoStartTime, wxString::Format("%lld", seconds));
        }

        bool stopped = false;
        const auto fileLock = LockPackageFile(filePath, m_command, stopped);
        if (stopped) {
            m_status = m_command.load();
            PostPackageEvent(ID_DOWNLOAD_COMPLETED, true);
            return;
        }

        const wxString md5 = m_product->GetMd5();
        const wxString storedMd5 = GetDownloadInfoValue(*m_product, kDownloadInfoMd5);
        if (!storedMd5.IsSameAs(md5, false) && FileExists(filePath)) {
            VYX_LOG(Trace) << "Downloading file with same name, but file is different, delete exiting file";
            if (::unlink(filePath.utf8_str()) != 0)
                VYX_LOG(Error) << "File Delete failed for " << filePath;
        }

        SetDownloadPreferenceForProduct(*m_product, kDownloadInfoMd5, md5);
        DownloadPackage(m_product->GetUrl(), filePath, m_product->GetSize());

        // The validator's record waits for the disk (the package's bytes are written first):
        // it is written while the digests are checked and the definition is fetched.
        validatorWrite = std::thread([this] { StorePendingValidator(); });
        if (m_status.load() == 0)
            CheckDigest(filePath);
        m_follower.reset();
    }

    // "config.xml" follows a complete package only: after a pause, cancel, stall or failure
    // the window hears at once (the next run that completes the package fetches it).
    if (m_status.load() == 0) {
        // Without signed metadata the definition cannot change how the download ended: its
        // usage report (posted on a thread of its own) goes out while the definition is
        // fetched. With signed metadata the definition's verdict comes first.
        const MetadataKeyring keyring = MetadataKeyring::FromSettings();
        if (m_transferred && m_command.load() == 0 && !keyring.SignaturesRequired())
            ReportOnce();
        FetchPackageDefinition(keyring);
    }
    if (validatorWrite.joinable())
        validatorWrite.join();

    PostPackageEvent(ID_DOWNLOAD_COMPLETED, true);
}

bool WEJDownloader::AcceptRecord(const wxString& fileName)
{
    const wxString name = m_product->GetShortName();
    if (!IsSafePathComponent(fileName)) {
        VYX_LOG(Error) << "The package file name of " << name << " is not a plain file name: \"" << fileName
                       << "\"; the package is not downloaded";
        m_status = kDownloadStatusRejected;
        return false;
    }
    const wxString md5 = m_product->GetMd5();
    if (md5.empty()) {
        VYX_LOG(Error) << "The update record of " << name
                       << " gives no md5; the package cannot be verified and is not downloaded";
        m_status = kDownloadStatusRejected;
        return false;
    }
    const int mismatches = CountOf(m_packageId, md5);
    if (mismatches >= kMaxConsecutiveDigestMismatches) {
        m_digestFailed = true;
        VYX_LOG(Error) << "The package of " << name << " failed the digest check " << mismatches
                       << " times in a row; it is not downloaded again";
        m_status = kDownloadStatusRejected;
        return false;
    }
    return true;
}

bool WEJDownloader::OfferStillValid()
{
    const int64_t expires = m_product->GetOfferExpires();
    if (OfferStillStands(expires))
        return true;
    const wxString until = wxString::FromUTF8(FormatUtcTime(expires));
    VYX_LOG(Error) << "The signed offer of " << m_product->GetShortName() << " " << m_product->GetAvailableVersion()
                   << " was valid until " << until << "; the package is not downloaded";
    RefuseMetadata(MetadataRefusal::Expired, MetadataRole::Package,
                   wxString::Format(_("The offer was valid until %s."), until));
    return false;
}

void WEJDownloader::RefuseMetadata(MetadataRefusal refusal, MetadataRole role, const wxString& detail)
{
    m_refusal = refusal;
    m_refusedRole = role;
    m_refusalDetail = detail;
    m_status = kDownloadStatusRejected;
}

bool WEJDownloader::TakeExistingFileShortcut(const wxString& filePath)
{
    long recordBytes = 0;
    if (m_product->GetDownloadFolder().empty())
        return false;  // no folder yet: nothing of this package can be there
    if (!ParseInt32(m_product->GetSize(), recordBytes))
        return false;  // packages of 2 GiB or more never take it
    const int64_t fileBytes = FileSizeBytes(filePath);
    if (fileBytes < 0)
        return false;
    const long recordMB = recordBytes / 1048576;
    const long fileMB = static_cast<long>(fileBytes / 1048576);
    if (recordMB - fileMB > kShortcutToleranceMB || fileMB - recordMB > kShortcutToleranceMB)
        return false;
    const wxString md5 = m_product->GetMd5();
    const wxString digest = GetFileMD5(filePath);
    // An empty digest (the tool failed) never matches.
    if (md5.empty() || digest.empty() || !digest.IsSameAs(md5, false))
        return false;
    const wxString sha256 = m_product->GetSha256();
    if (!sha256.empty() && !FileMatchesSha256(filePath, sha256))
        return false;
    VYX_LOG(Info) << "Package already downloaded and verified: " << filePath;
    ClearMismatches(m_packageId);
    PostProgress(100, wxString());
    m_status = 0;
    return true;
}

void WEJDownloader::DownloadPackage(const wxString& url, const wxString& filePath, const wxString& sizeText)
{
    m_parser.Reset();
    m_meterCarry.clear();
    // A command given before this point (even before the thread ran) stands: curl never starts.
    const int early = m_command.load();
    if (early != 0) {
        VYX_LOG(Info) << "Download of " << url << " not started: command " << early;
        m_status = early;
        return;
    }
    m_transferred = true;

    // curl opens the file by name and appends to it: it must be a file of ours, never
    // one that a link planted at its path leads to.
    if (!platform::PrepareOwnFile(filePath)) {
        VYX_LOG(Error) << "The package file " << filePath << " cannot be made; the download does not start";
        m_status = kDownloadStatusCurlNotStarted;
        return;
    }
    const int64_t packageSizeBytes = PackageSizeBytesFromText(sizeText);
    m_sizeBound = packageSizeBytes;
    // A file already longer than the signed size is no part of this package: it starts again.
    if (packageSizeBytes > 0 && FileSizeBytes(filePath) > packageSizeBytes) {
        VYX_LOG(Warning) << "The file " << filePath << " is longer than the package's signed size of "
                         << static_cast<long long>(packageSizeBytes) << " bytes; it is downloaded from the beginning";
        if (::truncate(filePath.utf8_str(), 0) != 0) {
            m_status = kDownloadStatusCurlNotStarted;
            return;
        }
    }
    StartDigestFollower(filePath);
    const int64_t initialBytes = FileSizeBytes(filePath);
    m_totalSizeMB += packageSizeBytes < 0 ? -1 : packageSizeBytes / 1048576;

    wxString command;
    if (!CurlCommandFor(url, filePath, wxS("-"), command)) {
        m_status = kDownloadStatusCurlNotStarted;
        return;
    }
    VYX_LOG(Info) << "Download Command::" << MaskCurlCommandLine(command);

    int transientRetries = 0;
    bool restartedFromZero = false;
    int drops = 0;
    int dropsWithoutBytes = 0;
    for (int run = 0;; ++run) {
        if (run > 0)
            m_follower.reset();  // the file was cut back, removed or joined: read it whole after
        const int pending = m_command.load();
        if (pending != 0) {
            m_status = pending;
            break;
        }
        const int64_t before = FileSizeBytes(filePath);
        HttpAnswerHeaders answer;
        m_status = RunCurlOnce(url, filePath, packageSizeBytes, answer);
        const int status = m_status.load();
        if (status == kDownloadStatusCurlNotStarted && answer.status == 0)
            break;
        const int64_t after = FileSizeBytes(filePath);
        if (m_command.load() != 0) {
            // The command came as curl died of the same Ctrl+C: the command's end, not curl's.
            if (IsCurlEndedBySignal(status))
                m_status = m_command.load();
            break;
        }
        if (IsCurlEndedBySignal(status)) {
            // Not our command: curl was ended from outside (Ctrl+C reaches the whole process
            // group of a terminal). What arrived is kept, as after a pause.
            VYX_LOG(Warning) << "curl was ended by signal " << status - 128 << "; the " << static_cast<long long>(after)
                             << " bytes of " << filePath << " are kept";
            m_status = kDownloadStatusStopped;
            break;
        }

        if ((answer.status == 200 && status == 33) || status == kStatusChangedOnServer) {
            // A whole answer to a range request: the server ignores ranges, or the file
            // changed since the pause (If-Range no longer matched); or a rest of another
            // version of the file. Only the whole file is right now; the part kept belongs
            // to nothing.
            VYX_LOG(Warning) << "The server sent " << url << " whole instead of its rest, or the rest of a changed "
                             << "file (no ranges, or the file changed); starting again from the beginning";
            m_status = 33;
            RemoveFileWithRetry(filePath);
            if (restartedFromZero)
                break;
            restartedFromZero = true;
            m_parser.Reset();
            m_meterCarry.clear();
            continue;
        }
        const bool errorAnswer = answer.status >= 300 && answer.status != 416;
        if (errorAnswer) {
            // Without a partial file curl stores the error page as the package: cut it off
            // again. With one, curl refused to splice the page in (exit 33): the part stays.
            if (status == 0 && after != before) {
                if (before > 0)
                    ::truncate(filePath.utf8_str(), static_cast<off_t>(before));
                else
                    ::unlink(filePath.utf8_str());
            }
            const long long retryAfterMs = answer.RetryAfterMs(platform::Now());
            if (IsTransientHttpStatus(answer.status) && transientRetries < kMaxTransientRetries) {
                const unsigned pause = TransientRetryPauseMs(transientRetries++, retryAfterMs);
                VYX_LOG(Warning) << "The server answered " << answer.status << " for " << url
                                 << "; the partial file is kept, retry " << transientRetries << " in "
                                 << static_cast<int>(pause) << " ms";
                if (!PrepareRetryAfter(pause))
                    break;
                continue;
            }
            VYX_LOG(Error) << "The server answered " << answer.status << " for " << url
                           << "; the partial file is kept for the next attempt";
            m_status = kDownloadStatusHttpError;
            break;
        }
        if (IsCurlTransferCut(status)) {
            // A drop or a reset: what arrived is good and stays. Resume while the drops add
            // to it, within the run's bound; only a drop that brought nothing makes the
            // next pause longer.
            dropsWithoutBytes = after > before ? 0 : dropsWithoutBytes + 1;
            if (dropsWithoutBytes < kMaxDropsWithoutBytes && drops < kMaxDropResumes) {
                const unsigned pause = DropResumePauseMs(dropsWithoutBytes);
                ++drops;
                VYX_LOG(Warning) << "The transfer of " << url << " was cut off at " << static_cast<long long>(after)
                                 << " bytes (curl " << status << "); resume " << drops << " in "
                                 << static_cast<int>(pause) << " ms";
                if (!PrepareRetryAfter(pause))
                    break;
                continue;
            }
            if (dropsWithoutBytes >= kMaxDropsWithoutBytes)
                VYX_LOG(Error) << "The transfer of " << url << " was cut off " << drops + 1 << " times, the last "
                               << kMaxDropsWithoutBytes << " without a byte; giving up with the "
                               << static_cast<long long>(after) << " bytes kept in " << filePath;
            else
                VYX_LOG(Error) << "The transfer of " << url << " was cut off " << drops + 1 << " times in this run ("
                               << kMaxDropResumes << " resumes at most); giving up with the "
                               << static_cast<long long>(after) << " bytes kept in " << filePath;
            m_status = kDownloadStatusCorrupted;  // one cause for every cut: the connection was lost
        }
        break;
    }

    m_downloadedMBThisRun += SizeInMB(FileSizeBytes(filePath)) - SizeInMB(initialBytes);
    EndDownloadRun(url, filePath);
}

void WEJDownloader::EndDownloadRun(const wxString& url, const wxString& filePath)
{
    const int status = m_status.load();
    if (status == 23)
        VYX_LOG(Error) << "curl could not write the package file " << filePath
                       << " (exit 23: the disk is full or the file cannot be written)";
    else if (status == 35)
        VYX_LOG(Error) << "curl could not make a secure connection for " << url << " (exit 35)";
    else if (IsCurlCertificateError(status))
        VYX_LOG(Error) << "Package download from " << url << " failed: " << DescribeCurlCertificateError(status);
    // Bytes past the signed size belong to no package: nothing of such an answer is kept.
    if (status == kCurlFileTooLarge)
        RemoveFileWithRetry(filePath);
    // A resume the server cannot make leaves bytes that belong to nothing; a drop never does.
    if (status == 33 || status == 36) {
        VYX_LOG(Error) << "curl ended with " << status << "; deleting the partial file " << filePath;
        RemoveFileWithRetry(filePath);
    }
}

bool WEJDownloader::CurlCommandFor(const wxString& url, const wxString& outputPath, const wxString& resumeFrom,
                                   wxString& command) const
{
    wxString proxyOptions;
    // -N: curl hands each block to the file as it arrives, so a kill (pause, cancel, Ctrl+C)
    // leaves every byte received on disk for the resume.
    command = GetCurlPath() + wxS("  -N -C ") + resumeFrom + wxS(" ");
    // A server that announces more than the signed size is refused before a byte is written.
    if (m_sizeBound > 0)
        command += wxString::Format(wxS("--max-filesize %lld "), static_cast<long long>(m_sizeBound));
    bool safe = GetCurlProxyOptions(url, proxyOptions);
    if (safe) {
        command += proxyOptions + " --output ";
        safe = AppendCurlQuoted(command, outputPath, "output path");
    }
    if (safe) {
        command += " ";
        // Only a web address, and no text that curl would read as an option.
        safe = AppendCurlUrl(command, url);
        if (!safe)
            VYX_LOG(Error) << "Package of " << m_product->GetShortName() << " not downloaded: its address was refused";
    }
    return safe;
}

int WEJDownloader::RunCurlOnce(const wxString& url, const wxString& filePath, int64_t packageSizeBytes,
                               HttpAnswerHeaders& answer)
{
    // The answer's headers go to a file beside the package: its status tells an error answer
    // from a transfer, its validator goes with the partial file. Both options travel in
    // curl's settings file, as a validator may hold double quotes.
    StorePendingValidator();  // the run reads it
    const wxString headerPath = filePath + wxS(".headers");
    const wxString restPath = filePath + wxS(".rest");
    ::unlink(headerPath.utf8_str());
    ::unlink(restPath.utf8_str());  // of a run that was killed: its bytes were never checked
    wxString extra, quoted;
    if (!CurlConfigQuoted(headerPath, "header file path", quoted))
        return kDownloadStatusCurlNotStarted;
    extra += wxS("dump-header = ") + quoted + wxS("\n");
    const wxString validator = GetDownloadInfoValue(*m_product, kDownloadInfoValidator);
    const int64_t offset = FileSizeBytes(filePath);
    // A resume that names the file's version goes into a file of its own and joins the
    // package only once its answer proved it the rest of that version: a server that
    // ignores If-Range and sends the rest of a changed file never gets a byte appended.
    const bool aside = offset > 0 && !validator.empty();
    if (aside) {
        if (CurlConfigQuoted(wxS("If-Range: ") + validator, "validator", quoted))
            extra += wxS("header = ") + quoted + wxS("\n");
        if (!platform::PrepareOwnFile(restPath)) {
            VYX_LOG(Error) << "The file " << restPath << " cannot be made; the download does not go on";
            return kDownloadStatusCurlNotStarted;
        }
    }
    wxString command;
    if (!CurlCommandFor(url, aside ? restPath : filePath, aside ? FormatLongLong(offset) : wxString(wxS("-")), command))
        return kDownloadStatusCurlNotStarted;
    // The proxy credentials reach curl in a private file, never on its command line.
    const PrivateCurlCommand run(command, extra);
    if (!run.IsOk())
        return kDownloadStatusCurlNotStarted;
    ProcessInformation info;
    PipeHandle pipe = CreateWinProcess(platform::ToAnsi(run.Command()), info);
    if (pipe == kNoPipe) {
        VYX_LOG(Error) << "curl could not be started for " << m_product->GetUrl();
        ::unlink(restPath.utf8_str());
        return kDownloadStatusCurlNotStarted;
    }
    SizeBoundWatch sizeBound(aside ? restPath : filePath, aside ? offset : 0, packageSizeBytes, info.processId);
    int status = ReadCurlProgress(pipe, info, packageSizeBytes, sizeBound);
    ClosePipe(pipe);
    CloseWinProcess(info);

    answer = ReadHttpAnswerHeaderFile(headerPath);
    ::unlink(headerPath.utf8_str());
    m_httpStatus = answer.status;
    if (sizeBound.Passed() || status == kCurlFileTooLarge) {
        // More than the signed size came (or was announced): none of it is kept.
        VYX_LOG(Error) << "The package at " << url << " is larger than its signed size of "
                       << static_cast<long long>(packageSizeBytes) << " bytes; the download was stopped";
        ::unlink(restPath.utf8_str());
        return kCurlFileTooLarge;
    }
    if (aside) {
        status = JoinResumedPart(filePath, restPath, offset, validator, answer, status);
        if (status == kStatusChangedOnServer)
            return status;
    }
    // The validator of what the file now holds; an answer without one leaves none, so the
    // next resume asks plainly rather than with a stale one.
    if (answer.status == 200 || answer.status == 206) {
        m_pendingValidator = answer.RangeValidator();
        m_validatorPending = true;
        if (status != 0)
            StorePendingValidator();
    }
    return status;
}

int WEJDownloader::JoinResumedPart(const wxString& filePath, const wxString& restPath, int64_t offset,
                                   const wxString& validator, const HttpAnswerHeaders& answer, int status)
{
    if (answer.status != 206) {
        // An error page, or a whole answer curl refused: nothing of it belongs to the file.
        ::unlink(restPath.utf8_str());
        return status;
    }
    if (answer.ContradictsRangeValidator(validator)) {
        VYX_LOG(Warning) << "The server answered the resume of " << filePath << " with another version of the file ("
                         << answer.RangeValidator() << ", asked for " << validator << "); the rest is not appended";
        ::unlink(restPath.utf8_str());
        return kStatusChangedOnServer;
    }
    const int source = ::open(restPath.utf8_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    const int target = platform::OpenOwnFileToAppend(std::string(filePath.utf8_str()));
    bool joined = source >= 0 && target >= 0 && FileSizeBytes(filePath) == offset;
    std::string block(64 * 1024, '\0');
    while (joined) {
        const ssize_t n = ::read(source, &block[0], block.size());
        if (n <= 0) {
            joined = n == 0;
            break;
        }
        const std::string piece(block.data(), static_cast<size_t>(n));
        joined = platform::WriteAll(target, piece) == piece.size();
    }
    if (source >= 0)
        ::close(source);
    if (target >= 0)
        ::close(target);
    ::unlink(restPath.utf8_str());
    if (!joined) {
        // The part stays as it was before this run; the rest is fetched again.
        if (::truncate(filePath.utf8_str(), static_cast<off_t>(offset)) != 0)
            VYX_LOG(Error) << "The package file " << filePath << " cannot be cut back to "
                           << static_cast<long long>(offset) << " bytes";
        VYX_LOG(Error) << "The resumed part of " << filePath << " could not be added to it";
        return 23;
    }
    return status;
}

bool WEJDownloader::PrepareRetryAfter(unsigned milliseconds)
{
    if (!PauseBeforeRetry(milliseconds)) {
        m_status = m_command.load();
        return false;
    }
    m_parser.Reset();
    m_meterCarry.clear();
    return true;
}

bool WEJDownloader::PauseBeforeRetry(unsigned milliseconds)
{
    {
        std::lock_guard<std::mutex> guard(g_retryRecorderLock);
        if (g_retryRecorder) {
            g_retryRecorder->push_back(milliseconds);
            return m_command.load() == 0;
        }
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (m_command.load() == 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return true;
        wxMilliSleep(static_cast<unsigned long>(std::min<long long>(left.count(), kCommandPollMs)));
    }
    return false;
}

void WEJDownloader::SetRetryPauseRecorderForTesting(std::vector<unsigned>* recorder)
{
    std::lock_guard<std::mutex> guard(g_retryRecorderLock);
    g_retryRecorder = recorder;
}

unsigned DropResumePauseMs(int dropsWithoutBytes)
{
    unsigned long long pause = kDropResumeFirstPauseMs;
    for (int i = 0; i < dropsWithoutBytes && pause < kDropResumeMaxPauseMs; ++i)
        pause *= 2;
    return static_cast<unsigned>(std::min<unsigned long long>(pause, kDropResumeMaxPauseMs));
}

bool IsCurlTransferCut(int curlStatus)
{
    return curlStatus == 18 || curlStatus == 56 || curlStatus == 92;
}

unsigned TransientRetryPauseMs(int attempt, long long retryAfterMs)
{
    unsigned long long pause = kTransientRetryFirstPauseMs;
    for (int i = 0; i < attempt && pause < kTransientRetryMaxPauseMs; ++i)
        pause *= 2;
    if (retryAfterMs > 0 && static_cast<unsigned long long>(retryAfterMs) > pause)
        pause = static_cast<unsigned long long>(retryAfterMs);
    return static_cast<unsigned>(std::min<unsigned long long>(pause, kTransientRetryMaxPauseMs));
}

int WEJDownloader::ReadCurlProgress(PipeHandle pipe, ProcessInformation& info, int64_t packageSizeBytes,
                                    SizeBoundWatch& sizeBound)
{
    char buffer[kPipeReadSize];
    for (int reads = 0;; ++reads) {
        const size_t count = ReadFromPipe(pipe, buffer, sizeof buffer);
        if (count == 0 || sizeBound.Passed()) {
            // The pipe closed: curl has ended (or is ended now for its size).
            if (sizeBound.Stop())
                TerminateWinProcess(info, kCurlFileTooLarge);
            WaitForWinProcess(info, kWaitInfinite);
            int exitCode = kDownloadStatusCurlNotStarted;
            GetWinProcessExitCode(info, exitCode);
            return exitCode;
        }
        for (size_t i = 0; i + 1 < count; ++i)
            if (buffer[i] == '\r')
                wxMilliSleep(kPauseBetweenMeterLinesMs);
        std::string line;
        if (TakeCompleteMeterLine(buffer, count, line)) {
            if (line.size() > kMaxProgressLine)
                line.resize(kMaxProgressLine);
            const DownloadProgress progress = m_parser.Parse(line, packageSizeBytes);
            if (reads >= kFirstReadWithProgress)
                PostProgress(progress.percent, progress.text);
        }

        const int command = m_command.load();
        const bool stalled = m_parser.GetStallCount() >= kDownloadStallLimit;
        if (command != 0 || stalled) {
            sizeBound.Stop();
            TerminateWinProcess(info, command);
            if (stalled)
                VYX_LOG(Error) << "The download stalled: no transfer on " << m_parser.GetStallCount()
                               << " progress reads; curl was ended";
            return stalled ? static_cast<int>(DOWNLOAD_STATUS_STALLED) : command;
        }

        int exitCode = 0;
        GetWinProcessExitCode(info, exitCode);
        if (exitCode != kStillActive)
            return exitCode;
        // The next read comes after the interval, or as soon as curl ends.
        WaitForWinProcess(info, kReadIntervalMs);
    }
}

bool WEJDownloader::TakeCompleteMeterLine(const char* bytes, size_t count, std::string& line)
{
    // curl writes its meter a character at a time, so a read may end inside a line, and
    // the rest arrives with the next read. Each update begins with a carriage return: a
    // line is complete once the next one has begun (or a line feed ended it).
    m_meterCarry.append(bytes, count);
    const size_t end = m_meterCarry.find_last_of("\r\n");
    if (end == std::string::npos) {
        if (m_meterCarry.size() > 2 * kPipeReadSize)
            m_meterCarry.erase(0, m_meterCarry.size() - kPipeReadSize);  // no meter at all
        return false;
    }
    const std::string complete = m_meterCarry.substr(0, end + 1);
    m_meterCarry.erase(0, end + 1);
    line = LastProgressMeterLine(complete);
    return !line.empty();
}

void WEJDownloader::StartDigestFollower(const wxString& filePath)
{
    // The signed offer's SHA-256 is read while curl writes; it counts only if one curl run
    // wrote the file. The MD5 stays the digest tool's.
    m_follower.reset();
    if (!m_product->GetSha256().empty())
        m_follower = std::make_unique<FileDigestFollower>(std::string(filePath.utf8_str()));
}

void WEJDownloader::StorePendingValidator()
{
    if (!m_validatorPending)
        return;
    m_validatorPending = false;
    SetDownloadPreferenceForProduct(*m_product, kDownloadInfoValidator, m_pendingValidator);
}

void WEJDownloader::CheckDigest(const wxString& filePath)
{
    const wxString md5 = m_product->GetMd5();
    // Where the signed offer gives a SHA-256, the file must match it as well.
    const wxString sha256 = m_product->GetSha256();
    // The MD5 is always the digest tool's. The SHA-256 was read back from the file as curl
    // wrote it; when that does not count or does not match, this thread reads the file again
    // while the tool reads it.
    const auto followed = m_follower ? m_follower->Finish() : std::nullopt;
    FileMD5Run md5Run(filePath);
    const bool sha256Followed = followed && !sha256.empty() && sha256.IsSameAs(wxString(*followed), false);
    const bool sha256Matches = sha256.empty() || sha256Followed || FileMatchesSha256(filePath, sha256);
    const wxString digest = md5Run.Result();
    const bool md5Matches = !digest.empty() && digest.IsSameAs(md5, false);
    if (md5Matches && sha256Matches) {
        ClearMismatches(m_packageId);
        return;
    }
    m_digestFailed = true;
    const int mismatches = AddMismatch(m_packageId, md5);
    if (!md5Matches)
        VYX_LOG(Error) << "MD5 of the downloaded file does not match the update record: file " << filePath << " has \""
                       << digest << "\", expected \"" << md5 << "\" (" << mismatches << " in a row)";
    else
        VYX_LOG(Error) << "SHA-256 of the downloaded file does not match the signed offer: file " << filePath
                       << " has \"" << wxString::FromUTF8(Sha256OfFile(filePath)) << "\", expected \"" << sha256
                       << "\" (" << mismatches << " in a row)";
    RemoveFileWithRetry(filePath);
    if (mismatches >= kMaxConsecutiveDigestMismatches) {
        VYX_LOG(Error) << "The package of " << m_product->GetShortName() << " failed the digest check " << mismatches
                       << " times in a row; giving up";
        m_status = kDownloadStatusRejected;
    } else {
        m_status = kDownloadStatusCorrupted;
    }
    // The window creates the file again at once.
    wxMilliSleep(kSettleAfterDeleteMs);
}

void WEJDownloader::FetchPackageDefinition(const MetadataKeyring& keyring)
{
    const wxString configUrl = m_product->GetConfigUrl();
    if (configUrl.empty())
        return;
    const wxString folder = m_product->GetDownloadFolder();
    if (!FolderExists(folder))
        return;
    const wxString configPath = folder + wxFILE_SEP_PATH + "config.xml";
    // The definition checked before goes with its file.
    m_product->SetDefinitionSha256(wxString());
    if (FileExists(configPath))
        ::unlink(configPath.utf8_str());
    // Bounded as its reader is: a larger definition is never kept, and the download ends
    // with that cause.
    if (FetchFileWithCurl(configUrl, configPath, XmlLoadLimits().maxFileBytes).end == FetchEnd::TooLarge) {
        m_status = kCurlFileTooLarge;
        return;
    }
    // A fetch that failed before the first byte leaves an empty file: no definition at all.
    if (FileSizeBytes(configPath) <= 0) {
        VYX_LOG(Error) << "The package definition could not be fetched from " << configUrl;
        ::unlink(configPath.utf8_str());
        return;
    }
    // The definition names the commands the installation runs: with signed metadata it is
    // signed like the package (an envelope beside it), or it is not kept. Its digest goes
    // with the product: the installation runs only a definition with these bytes.
    if (!keyring.SignaturesRequired()) {
        m_product->SetDefinitionSha256(wxString::FromUTF8(Sha256OfFile(configPath)));
        return;
    }
    SignedUse use;
    use.role = MetadataRole::Definition;
    // A linked patch's definition is its own record's.
    const auto patch = m_product->HasPatch() ? m_product->GetLinkedPatch() : nullptr;
    use.subject = std::string((patch ? patch->GetProductId() : m_product->GetProductId()).utf8_str());
    // Only the definition of this release: the one its package's envelope names. Another
    // one the vendor once signed (an older release's) would drive this installation.
    const std::string bound(m_product->GetSignedDefinitionSha256().utf8_str());
    const std::string fetched = Sha256OfFile(configPath);
    MetadataVerdict verdict;
    if (bound.empty())
        verdict.refusal = MetadataRefusal::RecordMismatch;
    else if (fetched != bound)
        verdict.refusal = MetadataRefusal::DigestMismatch;
    else
        verdict = VerifySignedFile(keyring, use, configPath, FetchEnvelope(configUrl), MetadataNow());
    if (!verdict.Accepted()) {
        VYX_LOG(Error) << "The package definition of " << m_product->GetShortName()
                       << " is refused: " << DescribeMetadataRefusal(verdict.refusal)
                       << (bound.empty() ? wxString(" The package's envelope names no definition.")
                                         : " The package's envelope names " + wxString::FromUTF8(bound) +
                                               ", this one is " + wxString::FromUTF8(fetched) + ".");
        ::unlink(configPath.utf8_str());
        RefuseMetadata(verdict.refusal, MetadataRole::Definition, verdict.detail);
        return;
    }
    m_product->SetDefinitionSha256(wxString::FromUTF8(bound));
}

void WEJDownloader::ReportDownloadCompleted()
{
    const int status = m_status.load();
    if (status != 0 && status != DOWNLOAD_STATUS_CANCELLED) {
        SaveDownloadTotals();
        return;
    }
    VYX_LOG(Info) << "REPORTING: Reporting data after download completed...";
    DataReporter::SendDownloadDataToServer(CreateDownloadReportData());
}

void WEJDownloader::SaveDownloadTotals()
{
    m_endTime = platform::Now();
    long long earlierSeconds = 0;
    m_totalSeconds = (m_endTime - m_startTime).GetMilliseconds().GetValue() / 1000;
    if (GetDownloadInfoValue(*m_product, kDownloadInfoTime).ToLongLong(&earlierSeconds))
        m_totalSeconds += earlierSeconds;
    SetDownloadPreferenceForProduct(*m_product, kDownloadInfoTime, FormatLongLong(m_totalSeconds));
    if (m_downloadedMBThisRun != -1) {
        long earlierMB = 0;
        m_totalDownloadedMB = m_downloadedMBThisRun;
        if (GetDownloadInfoValue(*m_product, kDownloadInfoSize).ToLong(&earlierMB))
            m_totalDownloadedMB += static_cast<int>(earlierMB);
        SetDownloadPreferenceForProduct(*m_product, kDownloadInfoSize, wxString::Format("%d", m_totalDownloadedMB));
    }
}

DataReporter::DownloadDetails WEJDownloader::CreateDownloadReportData()
{
    DataReporter::DownloadDetails details;
    const int status = m_status.load();
    details["PKG_DIR"] = m_product->GetDownloadFolder();
    if (!m_selectedPackages.empty())
        details["selectedPkgs"] = m_selectedPackages.Left(m_selectedPackages.length() - 1);

    wxDateTime start;
    if (GetDownloadStartTime(*m_product, start) && start.GetYear() > 1970)
        details["startTime"] = FormatIsoDateTime(start);
    m_endTime = platform::Now();
    if (m_endTime.IsValid() && m_endTime.GetYear() > 1970)
        details["endTime"] = FormatIsoDateTime(m_endTime);
    details["statusCode"] = status == DOWNLOAD_STATUS_CANCELLED ? "-1" : "0";

    long long earlierSeconds = 0;
    m_totalSeconds = (m_endTime - m_startTime).GetMilliseconds().GetValue() / 1000;
    if (GetDownloadInfoValue(*m_product, kDownloadInfoTime).ToLongLong(&earlierSeconds))
        m_totalSeconds += earlierSeconds;
    details["totalDuration"] = FormatLongLong(m_totalSeconds);

    long earlierMB = 0;
    m_totalDownloadedMB = m_downloadedMBThisRun;
    if (GetDownloadInfoValue(*m_product, kDownloadInfoSize).ToLong(&earlierMB))
        m_totalDownloadedMB += static_cast<int>(earlierMB);
    const int64_t totalSize = status == 0 ? m_totalDownloadedMB : m_totalSizeMB;
    details["totalSize"] = FormatLongLong(totalSize);
    details["downloadedSize"] = wxString::Format("%d", m_totalDownloadedMB);
    const int percent =
        totalSize < 1 ? 0 : static_cast<int>(static_cast<int64_t>(m_totalDownloadedMB) * 100 / totalSize);
    details["percentComplete"] = wxString::Format("%d", percent);
    return details;
}

DownloadReport WEJDownloader::GetReport() const
{
    DownloadReport report;
    report.status = m_status.load();
    report.httpStatus = m_httpStatus.load();
    report.digestFailed = m_digestFailed.load();
    report.bytesKept = std::max<int64_t>(0, FileSizeBytes(m_filePath));
    const int64_t size = m_product ? PackageSizeBytesFromText(m_product->GetSize()) : -1;
    report.bytesMissing = size < 0 ? -1 : std::max<int64_t>(0, size - report.bytesKept);
    report.folder = !m_unwritableFolder.empty() ? m_unwritableFolder
                    : m_product                 ? m_product->GetDownloadFolder()
                                                : wxString();
    if (report.status == kDownloadStatusRejected) {
        report.refusal = m_refusal;
        report.refusedRole = m_refusedRole;
        report.refusalDetail = m_refusalDetail;
    }
    return report;
}

void WEJDownloader::PostPackageEvent(int id, bool withStatus)
{
    if (!m_window)
        return;
    PackageEventData data;
    data.packageId = m_packageId;
    if (withStatus) {
        data.download = GetReport();
        data.status = data.download.status;
    }
    auto* event = new wxThreadEvent(wxEVT_THREAD, id);
    event->SetPayload(data);
    wxQueueEvent(m_window, event);
}

void WEJDownloader::PostProgress(int percent, const wxString& text)
{
    if (!m_window)
        return;
    ProgressEventData progress;
    progress.packageId = m_packageId;
    progress.percent = percent;
    auto* event = new wxThreadEvent(wxEVT_THREAD, ID_DOWNLOAD_PROGRESS);
    event->SetPayload(progress);
    event->SetString(text);
    wxQueueEvent(m_window, event);
}
