#pragma once
// Sends a crash report: one upload thread decides whether it comes from the maker's own
// network ("Internal") or from outside ("External"), connects to the report server, stores
// the dump, the report XML and the logs zip in a folder named after the dump and hands the
// completion back to the GUI thread as a deferred call. The GUI thread never waits on the
// network.
//
// A local file is deleted only once the server has confirmed its transfer (a 2xx reply to
// the store and the remote size equal to the local one) and the file is still the version
// that was sent; a refused or broken transfer leaves it on disk. A dump that the crashed
// program is still writing is sent once it has stopped growing. When the logs zip cannot
// be written whole it is not sent, and the dump and the report stay on disk after their
// upload. Names sent on the control connection never carry a line break.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <memory>
#include <thread>
#include <wx/string.h>

namespace oxbrel {
class ReportFtpClient;
}

class ReportUploader {
public:
    // The one uploader, created on first use; it keeps the crashed program's path as the
    // launch arguments hold it at that moment.
    static ReportUploader& GetInstance();
    // At the end of the program: aborts an upload still running (its connections are shut
    // down), waits at most kEndOfProgramWaitMs for the thread, and closes the connection
    // (QUIT). Does nothing when no uploader was made.
    static void EndOfProgram();
    static constexpr long kEndOfProgramWaitMs = 3000;
    // Aborts a running upload and waits for its thread at most that long; false (the
    // thread left running, detached) when it did not end in time.
    bool StopUploadWithin(long milliseconds);

    ~ReportUploader();
    ReportUploader(const ReportUploader&) = delete;
    ReportUploader& operator=(const ReportUploader&) = delete;

    // Stores the texts and reads the server's settings. Nothing goes to the network here:
    // the upload thread makes the probe and the connection.
    void Init(const wxString& comments, const wxString& email);
    // Starts the upload thread.
    void StartUploadThread();
    // GUI thread: the user gave up waiting. The upload ends at once (every wait of the
    // thread is aborted), and its completion runs as usual; nothing more is sent and no
    // file of the report is deleted after that.
    void CancelUpload();
    // The completion step, run on the GUI thread once the upload thread has ended.
    void SetOnCompleted(std::function<void()> onCompleted);

    // Appends the user data (texts, machine id, crash type) to the report XML.
    void AddUserData(const wxString& reportXmlPath);

    const wxString& GetCrashType() const { return m_crashType; }
    // After the upload thread: the dump and the report XML both reached the server.
    bool WasReportSent() const { return m_reportSent; }
    bool IsConnected() const;

    // Body of the upload thread (public for the tests, which run it directly): connects
    // unless connected already, uploads, and posts the completion.
    void UploadThreadProc();
    // Upload thread (or a test): the crash-type probe, then the connection and the login.
    // Its name lookups and waits can take the whole time-out.
    bool ConnectAndLogIn();
    // Each uploads one file into remote (the report folder, ending in "/"); true when the
    // server confirmed the transfer (and the local file was deleted unless it changed
    // meanwhile or the report is kept, see above).
    bool UploadDumpFile(const wxString& remote);
    bool UploadReportXml(const wxString& remote);
    bool UploadLogsZip(const wxString& remote);
    // One transfer; true only when the server confirmed it.
    bool UploadFile(const wxString& localPath, const wxString& remotePath);
    // GUI thread: joins the thread and runs the completion step.
    void OnUploadFinished();

    // How long a dump must stay unchanged before it counts as written, and the bound of
    // the wait.
    struct DumpWait {
        long settleMs = 1000;
        long maxMs = 60000;
    };
    static void SetDumpWaitForTesting(const DumpWait& wait);

    static const wxString kInternal;  // "Internal"
    static const wxString kExternal;  // "External"

private:
    ReportUploader();

    // Writes the logs zip when the application's entry asks for logs and none is there;
    // false when it asks for logs and no whole zip could be written.
    bool PrepareLogsZip();
    // Uploads one file and, when mayDelete, deletes it once confirmed, when it did not
    // change meanwhile.
    bool SendAndDelete(const wxString& localPath, const wxString& remotePath, bool mayDelete = true);

    wxString m_comments;
    wxString m_email;
    wxString m_crashType;
    std::unique_ptr<oxbrel::ReportFtpClient> m_ftp;
    std::unique_ptr<std::thread> m_uploadThread;
    std::mutex m_threadMutex;
    std::condition_variable m_threadEnded;
    bool m_threadDone = true;  // guarded by m_threadMutex
    std::function<void()> m_onCompleted;

    wxString m_host;
    unsigned short m_port = 0;
    bool m_serverUsable = false;    // a server address, user and password that can be sent
    bool m_keepLocalFiles = false;  // the report could not be made whole: nothing local goes
    std::atomic<bool> m_reportSent{false};
    wxString m_applicationPath;
};
