#include "ReportUploader.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <sys/stat.h>
#include <thread>
#include <time.h>
#include <string>
#include <unistd.h>
#include <vector>

#include <wx/app.h>
#include <wx/file.h>
#include <wx/filename.h>
#include <wx/log.h>

#include "FilesCreatorUtil.h"
#include "FtpSupport.h"
#include "LaunchArguments.h"
#include "OxbrelDataSource/ApplicationData.h"
#include "OxbrelDataSource/FTPData.h"
#include "OxbrelSettings.h"
#include "OxbrelServices/ConfigData.h"
#include "platform/FileIdentity.h"
#include "platform/Root.h"

const wxString ReportUploader::kInternal = "Internal";
const wxString ReportUploader::kExternal = "External";

namespace {

// The file is read and written in pieces of 128 bytes. Below the pieces, the file is read
// in blocks and the data connection written in blocks of 64 KiB: a system call per piece
// makes a large dump crawl.
constexpr size_t kPieceSize = 128;
constexpr size_t kBlockSize = 64 * 1024;

// Hands out the file's bytes in pieces, reading it a block at a time.
class BufferedFileReader {
public:
    explicit BufferedFileReader(wxFile& file) : m_file(file), m_block(kBlockSize) {}

    // Exactly size bytes (false at an error or a file that shrank).
    bool Read(char* piece, size_t size)
    {
        while (size > 0) {
            if (m_next == m_end && !Refill())
                return false;
            const size_t n = std::min(size, m_end - m_next);
            std::memcpy(piece, m_block.data() + m_next, n);
            m_next += n;
            piece += n;
            size -= n;
        }
        return true;
    }

private:
    bool Refill()
    {
        const ssize_t got = m_file.Read(m_block.data(), m_block.size());
        if (got <= 0 || got == wxInvalidOffset)
            return false;
        m_next = 0;
        m_end = static_cast<size_t>(got);
        return true;
    }

    wxFile& m_file;
    std::vector<char> m_block;
    size_t m_next = 0;
    size_t m_end = 0;
};

// Takes the pieces for the data connection and sends them a block at a time.
class BufferedSocketWriter {
public:
    explicit BufferedSocketWriter(oxbrel::DataConnection& socket) : m_socket(socket) { m_pending.reserve(kBlockSize); }

    bool Write(const char* piece, size_t size)
    {
        m_pending.append(piece, size);
        return m_pending.size() < kBlockSize || Flush();
    }

    bool Flush()
    {
        if (m_pending.empty())
            return true;
        const bool sent = m_socket.Write(m_pending.data(), m_pending.size());
        m_pending.clear();
        return sent;
    }

private:
    oxbrel::DataConnection& m_socket;
    std::string m_pending;
};

std::unique_ptr<ReportUploader>& Instance()
{
    static std::unique_ptr<ReportUploader> instance;
    return instance;
}

wxString DumpPath()
{
    return platform::NativePath(GetLaunchArguments().dumpFilePath);
}

bool FileExists(const wxString& path)
{
    return wxFileName::FileExists(path);
}

bool Identify(const wxString& path, platform::FileIdentity& identity)
{
    struct stat st {};
    if (::stat(path.utf8_str(), &st) != 0)
        return false;
    identity = platform::FileIdentity::Of(st);
    return true;
}

// Deletes a local report file once the server holds it: only when it is still the version
// that was sent (a file that grew or changed meanwhile has more than the server holds).
bool DeleteIfUnchanged(const wxString& path, const platform::FileIdentity& sent)
{
    platform::FileIdentity now;
    if (!Identify(path, now) || now != sent)
        return false;
    return ::unlink(path.utf8_str()) == 0;
}

ReportUploader::DumpWait& DumpWaitSetting()
{
    static ReportUploader::DumpWait wait;
    return wait;
}

// Waits until the file has stopped changing: unchanged for the settle time, by what stat
// shows (and, when it changed last longer ago than that, at once). Gives up after the bound
// or as soon as stop() says so; false then (the file was still changing).
bool WaitUntilSettled(const wxString& path, const ReportUploader::DumpWait& wait, const std::function<bool()>& stop)
{
    using Clock = std::chrono::steady_clock;
    platform::FileIdentity last;
    if (!Identify(path, last))
        return false;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const long long sinceChange =
        (static_cast<long long>(now.tv_sec) - last.mtime.tv_sec) * 1000 + (now.tv_nsec - last.mtime.tv_nsec) / 1000000;
    if (sinceChange >= wait.settleMs + last.TimeStepNs() / 1000000 && last.SettledBefore(now))
        return true;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(wait.maxMs);
    Clock::time_point unchangedSince = Clock::now();
    while (Clock::now() < deadline && !stop()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        platform::FileIdentity current;
        if (!Identify(path, current))
            return false;
        if (current != last) {
            last = current;
            unchangedSince = Clock::now();
        } else if (Clock::now() - unchangedSince >= std::chrono::milliseconds(wait.settleMs)) {
            return true;
        }
    }
    return false;
}

}  // namespace

ReportUploader& ReportUploader::GetInstance()
{
    std::unique_ptr<ReportUploader>& instance = Instance();
    if (!instance)
        instance.reset(new ReportUploader());
    return *instance;
}

void ReportUploader::EndOfProgram()
{
    std::unique_ptr<ReportUploader>& instance = Instance();
    if (instance && !instance->StopUploadWithin(kEndOfProgramWaitMs)) {
        // The thread did not come back: it keeps its uploader, and the program ends around it.
        instance.release();
    }
    instance.reset();
}

bool ReportUploader::StopUploadWithin(long milliseconds)
{
    if (!m_uploadThread || !m_uploadThread->joinable())
        return true;
    if (m_ftp)
        m_ftp->AbortEverything();
    {
        std::unique_lock<std::mutex> lock(m_threadMutex);
        if (!m_threadEnded.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return m_threadDone; })) {
            m_uploadThread->detach();
            m_uploadThread.reset();
            return false;
        }
    }
    m_uploadThread->join();
    m_uploadThread.reset();
    return true;
}

ReportUploader::ReportUploader()
    : m_crashType(kExternal), m_onCompleted([] {}), m_applicationPath(GetLaunchArguments().applicationPath)
{
}

ReportUploader::~ReportUploader()
{
    if (m_uploadThread && m_uploadThread->joinable())
        m_uploadThread->join();
    m_uploadThread.reset();
    m_ftp.reset();  // closes the control connection with QUIT
}

void ReportUploader::Init(const wxString& comments, const wxString& email)
{
    m_comments = comments;
    m_email = email;

    wxString server, user, password, timeout;
    const FTPData& ftpData = FTPData::GetInstance();
    ftpData.GetServer(server);
    server = oxbrel::UploadServer(oxbrel::GetSettings(), server);
    ftpData.GetUser(user);
    ftpData.GetPassword(password);
    ftpData.GetTimeout(timeout);

    m_ftp = std::make_unique<oxbrel::ReportFtpClient>(user, password, oxbrel::ParseTimeoutSeconds(timeout));
    // USER and PASS travel on the control connection like every other name.
    m_serverUsable = oxbrel::ParseServerAddress(server, m_host, m_port) && oxbrel::IsSafeFtpArgument(user) &&
                     oxbrel::IsSafeFtpArgument(password);
}

bool ReportUploader::ConnectAndLogIn()
{
    std::vector<wxString> domains;
    ConfigData::GetInstance().GetDomainURLs(domains);
    for (const wxString& domain : domains) {
        if (m_ftp->IsAborted())
            return false;
        if (oxbrel::HostNameResolves(domain)) {
            m_crashType = kInternal;
            break;
        }
    }
    return m_serverUsable && m_ftp->ConnectAndLogIn(m_host, m_port);
}

bool ReportUploader::IsConnected() const
{
    return m_ftp && m_ftp->IsLoggedIn();
}

void ReportUploader::CancelUpload()
{
    if (m_ftp)
        m_ftp->AbortEverything();
}

void ReportUploader::StartUploadThread()
{
    if (m_uploadThread && m_uploadThread->joinable())
        m_uploadThread->join();
    {
        std::lock_guard<std::mutex> lock(m_threadMutex);
        m_threadDone = false;
    }
    m_uploadThread = std::make_unique<std::thread>([this] {
        UploadThreadProc();
        std::lock_guard<std::mutex> lock(m_threadMutex);
        m_threadDone = true;
        m_threadEnded.notify_all();
    });
}

void ReportUploader::SetOnCompleted(std::function<void()> onCompleted)
{
    m_onCompleted = std::move(onCompleted);
}

void ReportUploader::UploadThreadProc()
{
    {
        wxLogNull noLog;  // nothing of the upload is shown to the user
        if (m_ftp && (IsConnected() || ConnectAndLogIn())) {
            wxString folder;
            if (m_crashType == kInternal)
                FTPData::GetInstance().GetCrashDumpsInternal(folder);
            else
                FTPData::GetInstance().GetCrashDumpsExternal(folder);
            const wxString dumpName = oxbrel::SafeRemoteName(oxbrel::DumpName(DumpPath()));
            if (oxbrel::IsSafeFtpArgument(folder)) {
                // The logs zip is made first: when it cannot be written whole (a full disk)
                // it is not sent, and the dump and the report stay on disk beside the logs
                // after their upload, so that the whole report can still be saved or sent.
                m_keepLocalFiles = !PrepareLogsZip();
                m_ftp->ChangeDir(folder);
                m_ftp->MakeDir(folder + "/");
                m_ftp->MakeDir(folder + "/" + dumpName);
                const wxString remote = folder + "/" + dumpName + "/";
                // After an abort (the program ends) nothing more is tried.
                const bool dumpSent = !m_ftp->IsAborted() && UploadDumpFile(remote);
                const bool xmlSent = !m_ftp->IsAborted() && UploadReportXml(remote);
                if (!m_ftp->IsAborted())
                    UploadLogsZip(remote);
                m_reportSent = dumpSent && xmlSent;
            }
        }
    }
    // Looked up again when the call runs: the program may have ended the uploader meanwhile.
    if (wxTheApp)
        wxTheApp->CallAfter([] {
            if (const std::unique_ptr<ReportUploader>& uploader = Instance())
                uploader->OnUploadFinished();
        });
}

bool ReportUploader::PrepareLogsZip()
{
    if (!ApplicationData::GetInstance().IsSaveLogs(m_applicationPath))
        return true;
    const wxString logsZip = oxbrel::LogsZipPathOf(DumpPath());
    if (!FileExists(logsZip))
        FilesCreatorUtil::CreateLogsZip(logsZip);
    return FileExists(logsZip);
}

bool ReportUploader::SendAndDelete(const wxString& localPath, const wxString& remotePath, bool mayDelete)
{
    platform::FileIdentity sent;
    if (!Identify(localPath, sent) || !UploadFile(localPath, remotePath))
        return false;
    return mayDelete && !m_keepLocalFiles && DeleteIfUnchanged(localPath, sent);
}

bool ReportUploader::UploadDumpFile(const wxString& remote)
{
    const wxString dump = DumpPath();
    if (!FileExists(dump))
        return false;
    // The crashed program may still be writing its dump: what is there once it has stopped
    // growing is sent. A dump still growing at the end of the wait is sent as it is and
    // stays on disk: the server may not hold all of it, even when no write came during the
    // transfer.
    // The end of the program ends the wait too: nothing more is sent then.
    const auto aborted = [this] { return m_ftp && m_ftp->IsAborted(); };
    const bool settled = WaitUntilSettled(dump, DumpWaitSetting(), aborted);
    if (aborted())
        return false;
    return SendAndDelete(dump, remote + oxbrel::SafeRemoteName(wxFileName(dump).GetFullName()), settled);
}

bool ReportUploader::UploadReportXml(const wxString& remote)
{
    const wxString reportXml = oxbrel::ReportXmlPathOf(DumpPath());
    if (!FileExists(reportXml))
        FilesCreatorUtil::CreateReportXml(reportXml);
    if (!FileExists(reportXml))
        return false;
    AddUserData(reportXml);
    return SendAndDelete(reportXml, remote + oxbrel::SafeRemoteName(wxFileName(reportXml).GetFullName()));
}

bool ReportUploader::UploadLogsZip(const wxString& remote)
{
    if (!ApplicationData::GetInstance().IsSaveLogs(m_applicationPath))
        return false;
    const wxString logsZip = oxbrel::LogsZipPathOf(DumpPath());
    if (!FileExists(logsZip))
        FilesCreatorUtil::CreateLogsZip(logsZip);
    // A zip that could not be written whole does not exist.
    if (!FileExists(logsZip))
        return false;
    return SendAndDelete(logsZip, remote + oxbrel::SafeRemoteName(wxFileName(logsZip).GetFullName()));
}

void ReportUploader::SetDumpWaitForTesting(const DumpWait& wait)
{
    DumpWaitSetting() = wait;
}

bool ReportUploader::UploadFile(const wxString& localPath, const wxString& remotePath)
{
    if (!IsConnected() || !oxbrel::IsSafeFtpArgument(remotePath))
        return false;
    wxLogNull noLog;
    wxFile local;
    if (!local.Open(localPath, wxFile::read))
        return false;
    const wxFileOffset size = local.Length();
    if (size < 0)
        return false;

    std::unique_ptr<oxbrel::DataConnection> data = m_ftp->BeginStore(remotePath);
    if (!data)
        return false;
    BufferedFileReader reader(local);
    BufferedSocketWriter writer(*data);
    bool written = true;
    char piece[kPieceSize];
    for (wxFileOffset left = size; left > 0 && written;) {
        const size_t n = left < static_cast<wxFileOffset>(kPieceSize) ? static_cast<size_t>(left) : kPieceSize;
        written = reader.Read(piece, n) && writer.Write(piece, n);
        left -= static_cast<wxFileOffset>(n);
    }
    written = written && writer.Flush();
    const bool stored = m_ftp->EndStore(std::move(data), written);
    local.Close();
    return stored && m_ftp->RemoteFileSize(remotePath) == static_cast<long long>(size);
}

void ReportUploader::OnUploadFinished()
{
    if (m_uploadThread && m_uploadThread->joinable())
        m_uploadThread->join();
    m_uploadThread.reset();
    m_onCompleted();
}

void ReportUploader::AddUserData(const wxString& reportXmlPath)
{
    oxbrel::UserData data;
    data.email = m_email;
    data.comments = m_comments;
    data.machineId = FilesCreatorUtil::GetMachineID();
    data.type = m_crashType;
    oxbrel::AppendUserData(reportXmlPath, data);
}
