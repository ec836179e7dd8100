#pragma once
// How a package download ended, as one typed cause: built once from what the download
// thread reports (curl's exit code or the thread's own status, the HTTP status, the digest
// check, the bytes kept), with the step that follows it and the one text a user reads for
// it. The window and "vyx" both take their decision and their message from here, so one
// cause reads the same in both.
//
//   const DownloadVerdict verdict = JudgeDownload(report, alreadyRestarted);
//   switch (verdict.next) { case NextDownloadStep::Install: ... }
//   ShowMessage(DownloadOutcomeMessage(verdict, RetryMeans::Timer));
#include <cstdint>
#include <vector>

#include <wx/string.h>

#include "Product.h"

enum class DownloadOutcome : int {
    Done,
    Paused,                  // paused by the user: the partial file is kept
    Stopped,                 // stopped from outside (Ctrl+C, a signal to curl): the partial file is kept
    PausedForExit,           // paused because the program ends
    Cancelled,               // cancelled: the partial file is deleted
    Stalled,                 // no transfer for a while: curl was ended, the file kept
    ConnectionLost,          // cut short again and again (curl 18) with nothing new: the file kept
    Unreachable,             // no connection (name, connect, time-out, a broken transfer)
    HttpError,               // the server answered with an error status (its code in the verdict)
    DigestMismatch,          // the whole file did not match its digest: deleted
    ResumeRefused,           // the server cannot resume it (curl 33, 36): the part is deleted
    NotVerifiable,           // the record cannot be verified or placed safely, its signed offer or definition
                             // was refused (the verdict's refusal), or it failed its digest too often
    NotStarted,              // curl could not be started, or its command line was refused
    DiskFull,                // the file cannot be written (curl 23)
    CertificateRefused,      // the server's certificate was not accepted
    SecureConnectionFailed,  // no secure connection could be made (curl 35)
    TooLarge,                // larger than allowed (curl 63, the catalogue's size guard)
    RefusedByGuard,          // the catalogue came but a guard refused to read it (see the log)
    AnswerUnreadable,        // the release service's answer came whole but could not be read (records not
                             // JSON, a catalogue that is no well-formed XML)
};

// What follows an outcome.
enum class NextDownloadStep {
    Install,          // the file is whole and verified: queue its installation
    KeepPaused,       // wait for the user (resume, cancel) or the next run
    Discard,          // a cancel: the partial file goes, the product is idle again
    LeaveAlone,       // the program is ending: nothing more
    RestartFromZero,  // download again at once from the beginning
    RetryLater,       // a transient cause: try again later (the window's timer, the next run)
    RetryWithOthers,  // no retry of its own, but a retry round of other downloads takes it along
    GiveUp,           // retrying cannot help until something changes (record, certificate)
};

struct DownloadVerdict {
    DownloadOutcome outcome = DownloadOutcome::Done;
    NextDownloadStep next = NextDownloadStep::Install;
    int code = 0;               // the status as the thread reported it ("Error #%d")
    int httpStatus = 0;         // the server's answer, 0 when none came
    int64_t bytesKept = 0;      // of the package file on disk
    int64_t bytesMissing = -1;  // of the package still to come, -1 when not known
    wxString folder;            // where the package file is written
    // NotVerifiable for signed metadata: its cause and whose it was (the offer, expired since the
    // check; the package definition); None for any other cause.
    MetadataRefusal refusal = MetadataRefusal::None;
    MetadataRole refusedRole = MetadataRole::Package;
    wxString refusalDetail;  // what more the cause says; may be empty
};

// The outcome of a report alone.
DownloadOutcome ClassifyDownload(const DownloadReport& report);

// The outcome and its next step. `alreadyRestarted`: this download was restarted from zero
// once already since it last succeeded, so a second corrupted file waits for a later retry
// instead of hammering the server.
DownloadVerdict JudgeDownload(const DownloadReport& report, bool alreadyRestarted);

// How a front end retries a download that may work later.
enum class RetryMeans {
    Timer,    // the window's retry timer, every two minutes
    NextRun,  // "vyx": the next run goes on from the kept file
};

// The retry timer's interval, as the message tells it.
constexpr int kDownloadRetryIntervalMs = 120000;

// The sentence that names the cause, the same whatever front end shows it.
wxString DownloadOutcomeCause(const DownloadVerdict& verdict);
// The whole text a user reads: the cause, and where a retry follows, how.
wxString DownloadOutcomeMessage(const DownloadVerdict& verdict, RetryMeans retry);
// "paused", "digest-mismatch", ...: a name for logs and machine-readable output.
const char* DownloadOutcomeName(DownloadOutcome outcome);

// ---- The update check's catalogue ---------------------------------------------------------

// How the catalogue's fetch ended: curl's exit code and, when it came, whether it could be
// read and its size against the guard's limit.
DownloadOutcome ClassifyCatalogueFetch(int curlStatus, bool read, uint64_t bytes, uint64_t limitBytes);
// Why a failed check failed: Unreachable unless its result names another cause (JudgeCheck,
// CheckSession.h, makes the check's outcome of it).
DownloadOutcome CheckFailureOf(const UpdateCheckResult& result);

// ---- A disk that takes no more files ------------------------------------------------------

// The first of the folders whose disk takes no file (full or read-only: GetFolderWriteProblem)
// and the sentence that names it ("The folder ... cannot be written: its disk is full.");
// empty when every one can be written. For a failure whose cause a write may have been.
wxString DiskProblemMessage(const std::vector<wxString>& folders);
