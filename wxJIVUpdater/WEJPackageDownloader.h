#pragma once
// The download thread: downloads the package file of one Product with curl ("-C -"
// resumes a partial file), turns curl's progress meter into progress events, obeys the
// window's cancel, pause and pause-for-exit commands, ends a stalled transfer, checks the
// file's MD5 digest against the update record, fetches the package's "config.xml" next to
// it, keeps the per-package totals in "download.info" and sends the download usage report.
//
//   auto* thread = new WEJDownloader(window, &product);        // detached
//   thread->Create();
//   downloads[packageId] = thread;
//   thread->SetLinks(&downloadThreadSlot, &downloadLock);
//   thread->Run();
//   ...
//   downloads[packageId]->SetCommand(DOWNLOAD_STATUS_PAUSED);  // from the UI thread
//
// Events (queued to the window; none without one): ID_DOWNLOAD_STARTED {packageId},
// ID_DOWNLOAD_PROGRESS (ProgressEventData {packageId, percent}, text), ID_DOWNLOAD_COMPLETED
// {packageId, status, download} and, from the destructor, ID_DOWNLOAD_THREAD_FINISHED
// {packageId, status}. The status is a DownloadStatus: 0 complete, a positive
// curl exit code (18 also for a digest mismatch), -1 cancelled, -2 paused, -3 stalled, -4
// paused for exit, or kDownloadStatusRejected below; `download` adds what JudgeDownload
// (DownloadOutcome.h) needs to name the cause.
//
// The window-less use (dependency installer) creates it joinable, runs it and waits.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <wx/datetime.h>
#include <wx/event.h>
#include <wx/string.h>
#include <wx/thread.h>

#include "DownloadProgressParser.h"
#include "HttpAnswerHeaders.h"
#include "WEJDataReporter.h"
#include "ProcessRunner.h"
#include "Product.h"
#include "WorkerThreads.h"

// Final failure: the update record's package is not downloaded, or not passed on,
// because it cannot be verified or placed safely: the record has no md5, its package file
// name is no plain file name, no download folder can be made for it, its signed offer has
// expired or its definition was refused (the report names that refusal), or its downloaded
// file failed the digest check kMaxConsecutiveDigestMismatches times in a row. The
// window shows the download as failed and must not start it again by itself.
constexpr int kDownloadStatusRejected = -5;

// Status when curl cannot be started at all, or its command line is refused (an unsafe
// URL, path or proxy text, or a line that is too long): curl's own "failed to initialise".
constexpr int kDownloadStatusCurlNotStarted = 2;

// Digest mismatches of one update record (package id and md5) in a row: the first ones
// report 18, on which the window downloads again at once; the last reports
// kDownloadStatusRejected, and later downloads of that record in this process are
// refused without a transfer. A verified file clears the count.
constexpr int kMaxConsecutiveDigestMismatches = 3;

// Status when curl was ended by a signal that the thread did not send (Ctrl+C in a terminal
// reaches curl with the rest of the process group): stopped, the partial file kept.
constexpr int kDownloadStatusStopped = -6;

// curl reports a transfer cut in the middle of the body as a partial transfer (18, a clean
// early close), a reset (56) or a broken HTTP/2 stream (92): IsCurlTransferCut. The bytes
// that arrived are good, so the file is never deleted for it: the thread resumes after a
// pause (DropResumePauseMs) as long as the drops keep adding to the file. A resume of a
// file whose version is known (its validator) is written beside it and appended only when
// the answer names the same version; another version (a server that ignores If-Range)
// starts the file from zero at once.
//
// The bound on a run without reasonable progress: it gives up, the file kept for the next
// attempt to go on from, with 18, after kMaxDropsWithoutBytes drops in a row that added
// nothing, or after kMaxDropResumes resumes in all (a server that cuts every answer after
// a few KB: at most kMaxDropResumes short transfers and their pauses, never hours).
constexpr int kMaxDropsWithoutBytes = 3;
constexpr int kMaxDropResumes = 100;
constexpr unsigned kDropResumeFirstPauseMs = 250;
constexpr unsigned kDropResumeMaxPauseMs = 30000;
// The pause before a resume after `dropsWithoutBytes` drops in a row that brought nothing
// (0: the last drop added bytes): the first pause doubled per such drop, at most
// kDropResumeMaxPauseMs. Drops that add bytes never make it longer.
unsigned DropResumePauseMs(int dropsWithoutBytes);
// Whether curl's exit code is a transfer cut after it began (18, 56, 92).
bool IsCurlTransferCut(int curlStatus);

// An HTTP error answer (a redirect, a 4xx or 5xx) to a package request, for good or after
// the retries below: the partial file stays for the next attempt (curl's own code for an
// error answer). The window waits for its retry timer, as after a lost connection.
constexpr int kDownloadStatusHttpError = 22;

// A transient server error (408, 429, 5xx) is retried by the thread itself this many
// times, the partial file kept, after pauses of TransientRetryPauseMs; commands (pause,
// cancel, exit) end a pause at once.
constexpr int kMaxTransientRetries = 4;
constexpr unsigned kTransientRetryFirstPauseMs = 2000;
constexpr unsigned kTransientRetryMaxPauseMs = 300000;
// The pause before retry number `attempt` (0 first): the first pause doubled per attempt,
// at least the server's Retry-After (retryAfterMs, -1 when it gave none), at most
// kTransientRetryMaxPauseMs.
unsigned TransientRetryPauseMs(int attempt, long long retryAfterMs);

// Keys of the package's "download.info".
constexpr const char* kDownloadInfoStartTime = "DldStartTime";
constexpr const char* kDownloadInfoMd5 = "DldFileMd5Sum";
constexpr const char* kDownloadInfoTime = "DldTime";
constexpr const char* kDownloadInfoSize = "DldSize";
// The validator (a strong ETag, else Last-Modified) of the file the partial download belongs
// to: a resume sends it as If-Range, so a file changed on the server comes whole, never spliced.
constexpr const char* kDownloadInfoValidator = "DldValidator";
// When "download.info" says the download began: false when the value is missing, not a
// number, or no moment of the years 1970 to 9999 (the file lies in a folder the user may
// write, and a report never carries a year 122821817).
bool GetDownloadStartTime(const Product& product, wxDateTime& start);

class FileDigestFollower;
class SizeBoundWatch;

class WEJDownloader : public wxThread {
    // Declared first, so that it goes last: the program's end waits for it (WorkerThreads.h).
    RunningWorker m_runningWorker;

public:
    // window: event target, or null for the window-less use. product: the window's record
    // of the package (not owned; it must outlive the thread).
    WEJDownloader(wxEvtHandler* window, Product* product, wxThreadKind kind = wxTHREAD_DETACHED);
    ~WEJDownloader() override;

    // Before Run: the window's thread slot (cleared when the thread ends) and its
    // download lock (held around the report or the totals, and around the end event).
    void SetLinks(wxThread** slot, wxCriticalSection* lock);
    // The lock held: the slot to clear from now on (an ended thread that has not gone yet
    // leaves its package's slot to the package's next thread).
    void MoveSlot(wxThread** slot) { m_slot = slot; }
    // 0 none, -1 cancel, -2 pause, -4 pause for exit; any thread, any time (also before
    // Run: a command given before curl starts means curl never starts).
    void SetCommand(int command);

    // The DownloadStatus so far (the final one once Entry has returned).
    int GetStatus() const { return m_status.load(); }
    // The downloaded file did not match the record's md5 (status 18 or kDownloadStatusRejected
    // then tell a digest failure, not a broken transfer). Read once Entry has returned.
    bool FailedDigestCheck() const { return m_digestFailed.load(); }

    // What the thread reports at its end (status, HTTP status, digest, bytes kept). Read
    // once Entry has returned.
    DownloadReport GetReport() const;

    // Tests: the pauses before transient-error retries and drop resumes are appended here instead of waited
    // (null: waited). Set before the thread runs.
    static void SetRetryPauseRecorderForTesting(std::vector<unsigned>* recorder);

protected:
    ExitCode Entry() override;

private:
    void DownloadPackageWithId();
    // True when the record may be downloaded; else the status is set and logged.
    bool AcceptRecord(const wxString& fileName);
    // True while the signed offer still backs a download (Product::GetOfferExpires); else the
    // download is refused as expired, before anything of it is fetched or passed on.
    bool OfferStillValid();
    // Ends the download as refused for signed metadata of that role, with its cause.
    void RefuseMetadata(MetadataRefusal refusal, MetadataRole role, const wxString& detail = wxString());
    bool TakeExistingFileShortcut(const wxString& filePath);
    void DownloadPackage(const wxString& url, const wxString& filePath, const wxString& sizeText);
    // After the download's last curl run: logs how it ended and removes a file that belongs
    // to nothing (past the signed size, a resume the server could not make).
    void EndDownloadRun(const wxString& url, const wxString& filePath);
    // Reads curl's meter until curl ends; ends curl on a command, a stall or once its file
    // passed the signed size (sizeBound, stopped before curl is reaped).
    int ReadCurlProgress(PipeHandle pipe, ProcessInformation& info, int64_t packageSizeBytes,
                         SizeBoundWatch& sizeBound);
    // curl's command line that fetches url into outputPath ("-C" resumeFrom: "-" or an
    // offset); false (logged) when a part of it is refused.
    bool CurlCommandFor(const wxString& url, const wxString& outputPath, const wxString& resumeFrom,
                        wxString& command) const;
    // One curl run over the file; its exit code, or kStatusChangedOnServer. The answer's
    // headers land in `answer`.
    int RunCurlOnce(const wxString& url, const wxString& filePath, int64_t packageSizeBytes, HttpAnswerHeaders& answer);
    // Appends the resumed part of a run (restPath) to the file of `offset` bytes when the
    // answer is the rest of the version `validator` names; the status to go on with:
    // kStatusChangedOnServer for another version, 23 when the part could not be appended.
    int JoinResumedPart(const wxString& filePath, const wxString& restPath, int64_t offset, const wxString& validator,
                        const HttpAnswerHeaders& answer, int status);
    // The rest of another version of the file came: start from zero (never leaves the thread).
    static constexpr int kStatusChangedOnServer = -100;
    // Waits the pause unless a command arrives; false when one did.
    bool PauseBeforeRetry(unsigned milliseconds);
    // The pause, then a fresh meter for the next curl run; false (the command's status set)
    // when a command ended the pause.
    bool PrepareRetryAfter(unsigned milliseconds);
    // The newest whole meter line that this read completed; false when it completed none.
    bool TakeCompleteMeterLine(const char* bytes, size_t count, std::string& line);
    void CheckDigest(const wxString& filePath);
    // Begins reading the package's digests as curl writes it (m_follower).
    void StartDigestFollower(const wxString& filePath);
    // Writes the validator of the last whole transfer, once. After a cut transfer it is
    // written at once (the resume needs it); after a complete one on a thread of its own
    // while the digests are checked, as the record's write waits for the disk.
    void StorePendingValidator();
    // Fetches "config.xml"; with signed metadata (the download's keyring, read once) one
    // without a valid envelope is removed and the download ends with kDownloadStatusRejected.
    void FetchPackageDefinition(const MetadataKeyring& keyring);

    // The usage report (or the kept totals of an unfinished download), once a run.
    void ReportOnce();
    void ReportDownloadCompleted();
    void SaveDownloadTotals();
    DataReporter::DownloadDetails CreateDownloadReportData();

    void PostPackageEvent(int id, bool withStatus);
    void PostProgress(int percent, const wxString& text);

    wxEvtHandler* m_window;
    wxThread** m_slot = nullptr;
    wxCriticalSection* m_lock = nullptr;
    std::atomic<int> m_command{0};
    std::atomic<int> m_status{0};
    std::atomic<bool> m_digestFailed{false};
    // Signed metadata refused (kDownloadStatusRejected): set and read on the thread only.
    MetadataRefusal m_refusal = MetadataRefusal::None;
    MetadataRole m_refusedRole = MetadataRole::Package;
    wxString m_refusalDetail;
    Product* m_product;
    DownloadProgressParser m_parser;   // stall count and last speed
    std::string m_meterCarry;          // meter output not yet ended by the next line
    int m_downloadedMBThisRun = 0;     // -1 when curl was not run
    bool m_transferred = false;        // curl was run
    bool m_reported = false;           // ReportOnce ran
    std::atomic<int> m_httpStatus{0};  // of the last answer
    wxString m_pendingValidator;       // not yet in "download.info" while m_validatorPending
    bool m_validatorPending = false;
    std::unique_ptr<FileDigestFollower> m_follower;  // reads the package as curl writes it
    int64_t m_sizeBound = -1;                        // the package's signed size: no run writes more (-1: not known)
    wxString m_filePath;               // the package file, once known
    wxString m_unwritableFolder;       // the folder whose disk took no download folder
    wxString m_selectedPackages;       // "<short name>:<version>," per package
    int64_t m_totalSizeMB = 0;
    int m_packageId;
    wxDateTime m_startTime;
    wxDateTime m_endTime;
    int64_t m_totalSeconds = 0;
    int m_totalDownloadedMB = 0;
};
