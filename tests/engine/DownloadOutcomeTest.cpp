// The rule that turns the end of a download into one cause, one next step and one text,
// without a window: every status the download thread reports (curl's exit codes, its own
// statuses, HTTP error answers, digest failures), before and after a restart from zero.
#include <gtest/gtest.h>

#include <string>

#include "CheckSession.h"
#include "DownloadOutcome.h"
#include "WEJPackageDownloader.h"

namespace {

// One row of the table: the fields a finished download reports (status, HTTP answer, digest
// result, bytes kept), whether the package was already restarted from zero, and the outcome, next
// step and two texts expected from them.
struct Case {
    const char* name;
    int status;
    int httpStatus;
    bool digestFailed;
    // In these rows bytes kept decide the next-run ending: 8192, 2048 or 4096 read "the partial
    // file is kept", 0 reads "tries again"; they also give the amount shown, so 1536 * 1024 reads
    // "1.5 MB" and 100 reads "1 KB".
    int64_t bytesKept;
    // The pairs "wrong file"/"wrong file again" and "range refused"/"bad resume again" show the
    // flag turning RestartFromZero into RetryLater while the outcome stays the same.
    bool alreadyRestarted;
    DownloadOutcome outcome;
    NextDownloadStep next;
    const char* timerMessage;    // as the window shows it
    const char* nextRunMessage;  // as vyx prints it
};

// Only RetryLater rows differ between the two texts, in their ending after the cause. Status 18
// with digestFailed is DigestMismatch, not ConnectionLost, but kDownloadStatusRejected stays
// NotVerifiable even with digestFailed set.
const Case kCases[] = {
    {"complete", 0, 200, false, 4096, false, DownloadOutcome::Done, NextDownloadStep::Install,
     "The package was downloaded.", "The package was downloaded."},
    {"paused", DOWNLOAD_STATUS_PAUSED, 206, false, 4096, false, DownloadOutcome::Paused, NextDownloadStep::KeepPaused,
     "The download was paused; its partial file is kept and the next download resumes from it.",
     "The download was paused; its partial file is kept and the next download resumes from it."},
    {"paused for exit", DOWNLOAD_STATUS_PAUSED_FOR_EXIT, 0, false, 0, false, DownloadOutcome::PausedForExit,
     NextDownloadStep::LeaveAlone,
     "The download was paused; its partial file is kept and the next download resumes "
     "from it.",
     "The download was paused; its partial file is kept and the next download resumes from it."},
    {"cancelled", DOWNLOAD_STATUS_CANCELLED, 0, false, 0, false, DownloadOutcome::Cancelled, NextDownloadStep::Discard,
     "The download was cancelled; its partial file was deleted.",
     "The download was cancelled; its partial file was deleted."},
    {"stalled", DOWNLOAD_STATUS_STALLED, 206, false, 8192, false, DownloadOutcome::Stalled,
     NextDownloadStep::RetryLater, "Network connection was lost. Error #-3. Will retry in 2 minutes.",
     "Network connection was lost. Error #-3. The partial file is kept; the next run resumes it."},
    {"name not resolved", 6, 0, false, 0, false, DownloadOutcome::Unreachable, NextDownloadStep::RetryLater,
     "Network connection was lost. Error #6. Will retry in 2 minutes.",
     "Network connection was lost. Error #6. The next run tries again."},
    {"connection refused", 7, 0, false, 0, false, DownloadOutcome::Unreachable, NextDownloadStep::RetryLater,
     "Network connection was lost. Error #7. Will retry in 2 minutes.",
     "Network connection was lost. Error #7. The next run tries again."},
    {"time-out with a part", 28, 206, false, 2048, false, DownloadOutcome::Unreachable, NextDownloadStep::RetryLater,
     "Network connection was lost. Error #28. Will retry in 2 minutes.",
     "Network connection was lost. Error #28. The partial file is kept; the next run resumes it."},
    {"cut short, nothing new", 18, 206, false, 1536 * 1024, false, DownloadOutcome::ConnectionLost,
     NextDownloadStep::RetryLater,
     "The connection was cut off again and again. Error #18. The 1.5 MB downloaded so far are kept. Will retry in 2 "
     "minutes.",
     "The connection was cut off again and again. Error #18. The 1.5 MB downloaded so far are kept. The partial file "
     "is kept; the next run resumes it."},
    {"cut short, restarted before", 18, 206, false, 100, true, DownloadOutcome::ConnectionLost,
     NextDownloadStep::RetryLater,
     "The connection was cut off again and again. Error #18. The 1 KB downloaded so far are kept. Will retry in 2 "
     "minutes.",
     "The connection was cut off again and again. Error #18. The 1 KB downloaded so far are kept. The partial file is "
     "kept; the next run resumes it."},
    {"wrong file", 18, 200, true, 0, false, DownloadOutcome::DigestMismatch, NextDownloadStep::RestartFromZero,
     "The downloaded package does not match its digest (MD5, or the SHA-256 of its signed offer); it was deleted. It "
     "is downloaded again from the "
     "beginning.",
     "The downloaded package does not match its digest (MD5, or the SHA-256 of its signed offer); it was deleted. It "
     "is downloaded again from the "
     "beginning."},
    {"wrong file again", 18, 200, true, 0, true, DownloadOutcome::DigestMismatch, NextDownloadStep::RetryLater,
     "The downloaded package does not match its digest (MD5, or the SHA-256 of its signed offer); it was deleted. Will "
     "retry in 2 minutes.",
     "The downloaded package does not match its digest (MD5, or the SHA-256 of its signed offer); it was deleted. The "
     "next run tries again."},
    {"range refused", 33, 200, false, 0, false, DownloadOutcome::ResumeRefused, NextDownloadStep::RestartFromZero,
     "The server could not resume the download; its partial file was deleted. Error #33. It is downloaded again from "
     "the beginning.",
     "The server could not resume the download; its partial file was deleted. Error #33. It is downloaded again from "
     "the beginning."},
    {"bad resume again", 36, 0, false, 0, true, DownloadOutcome::ResumeRefused, NextDownloadStep::RetryLater,
     "The server could not resume the download; its partial file was deleted. Error #36. Will retry in 2 minutes.",
     "The server could not resume the download; its partial file was deleted. Error #36. The next run tries again."},
    {"HTTP 404", kDownloadStatusHttpError, 404, false, 4096, false, DownloadOutcome::HttpError,
     NextDownloadStep::RetryLater, "The server refused the download (HTTP 404). Error #22. Will retry in 2 minutes.",
     "The server refused the download (HTTP 404). Error #22. The partial file is kept; the next run resumes it."},
    {"HTTP 503 after the retries", kDownloadStatusHttpError, 503, false, 0, false, DownloadOutcome::HttpError,
     NextDownloadStep::RetryLater, "The server refused the download (HTTP 503). Error #22. Will retry in 2 minutes.",
     "The server refused the download (HTTP 503). Error #22. The next run tries again."},
    {"disk full", 23, 206, false, 4096, false, DownloadOutcome::DiskFull, NextDownloadStep::RetryWithOthers,
     "Unable to write to file. Error #23", "Unable to write to file. Error #23"},
    {"no secure connection", 35, 0, false, 0, false, DownloadOutcome::SecureConnectionFailed,
     NextDownloadStep::RetryWithOthers, "A secure connection to the server could not be made. Error #35.",
     "A secure connection to the server could not be made. Error #35."},
    {"certificate not trusted", 60, 0, false, 0, false, DownloadOutcome::CertificateRefused, NextDownloadStep::GiveUp,
     "The server's certificate could not be verified. Error #60.",
     "The server's certificate could not be verified. Error #60."},
    {"certificate name wrong", 51, 0, false, 0, false, DownloadOutcome::CertificateRefused, NextDownloadStep::GiveUp,
     "The server's certificate could not be verified. Error #51.",
     "The server's certificate could not be verified. Error #51."},
    {"larger than allowed", 63, 200, false, 0, false, DownloadOutcome::TooLarge, NextDownloadStep::GiveUp,
     "The package or its definition is larger than allowed (its signed size or the program's bound); the download was "
     "stopped and nothing of it kept. Error #63.",
     "The package or its definition is larger than allowed (its signed size or the program's bound); the download was "
     "stopped and nothing of it kept. Error #63."},
    {"record refused", kDownloadStatusRejected, 0, false, 0, false, DownloadOutcome::NotVerifiable,
     NextDownloadStep::GiveUp, "The package cannot be verified or placed safely (see the log); it is not downloaded.",
     "The package cannot be verified or placed safely (see the log); it is not downloaded."},
    {"digest failed too often", kDownloadStatusRejected, 200, true, 0, true, DownloadOutcome::NotVerifiable,
     NextDownloadStep::GiveUp, "The package cannot be verified or placed safely (see the log); it is not downloaded.",
     "The package cannot be verified or placed safely (see the log); it is not downloaded."},
    {"curl refused or missing", kDownloadStatusCurlNotStarted, 0, false, 0, false, DownloadOutcome::NotStarted,
     NextDownloadStep::GiveUp, "The download could not be started (see the log). Error #2.",
     "The download could not be started (see the log). Error #2."},
};

// Each row is judged with the restart flag by JudgeDownload and without it by ClassifyDownload.
// The two must give the same outcome, so the flag only ever changes the next step for these rows.
TEST(DownloadOutcomeTest, EveryEndGivesOneOutcomeOneNextStepAndOneText)
{
    for (const Case& c : kCases) {
        // One loop runs every row, so the row's name is attached to any failure inside it.
        SCOPED_TRACE(c.name);
        // Only four report fields are set; the rest keep their defaults, the same in every row.
        DownloadReport report;
        report.status = c.status;
        report.httpStatus = c.httpStatus;
        report.digestFailed = c.digestFailed;
        report.bytesKept = c.bytesKept;
        // The verdict carries the report's status and HTTP answer through unchanged as code and
        // httpStatus, which the messages read.
        const DownloadVerdict verdict = JudgeDownload(report, c.alreadyRestarted);
        // The outcome's name is streamed so a mismatch prints a readable name rather than the raw
        // enum value.
        EXPECT_EQ(verdict.outcome, c.outcome) << DownloadOutcomeName(verdict.outcome);
        EXPECT_EQ(ClassifyDownload(report), c.outcome);
        EXPECT_EQ(verdict.next, c.next);
        EXPECT_EQ(verdict.code, c.status);
        EXPECT_EQ(verdict.httpStatus, c.httpStatus);
        // One verdict, two renderings: RetryMeans::Timer for the window, which retries after a
        // delay, and RetryMeans::NextRun for vyx, which leaves the retry to its next run.
        EXPECT_EQ(DownloadOutcomeMessage(verdict, RetryMeans::Timer), c.timerMessage);
        EXPECT_EQ(DownloadOutcomeMessage(verdict, RetryMeans::NextRun), c.nextRunMessage);
        // Both front ends' texts begin with the same cause.
        const wxString cause = DownloadOutcomeCause(verdict);
        EXPECT_TRUE(DownloadOutcomeMessage(verdict, RetryMeans::Timer).StartsWith(cause)) << cause;
        EXPECT_TRUE(DownloadOutcomeMessage(verdict, RetryMeans::NextRun).StartsWith(cause)) << cause;
    }
}

// A drop never costs the kept part: only a wrong file or a refused resume starts from zero.
TEST(DownloadOutcomeTest, OnlyAWrongFileOrARefusedResumeStartsFromZero)
{
    // Sweeps statuses from -5 to 100 with the digest failed and not, always with 1000 bytes kept
    // and no earlier restart.
    for (int status = -5; status <= 100; ++status) {
        for (const bool digest : {false, true}) {
            DownloadReport report;
            report.status = status;
            report.digestFailed = digest;
            report.bytesKept = 1000;
            const DownloadVerdict verdict = JudgeDownload(report, false);
            // The expected rule: a failed digest counts only with status 18, and 33 and 36 restart
            // regardless. Status 18 without a digest failure is a drop that keeps its 1000 bytes;
            // 0 with a failed digest does not restart either.
            const bool fromZero = (status == 18 && digest) || status == 33 || status == 36;
            // Only whether the step is RestartFromZero is compared, so the sweep leaves every
            // other status's exact step to the table above.
            EXPECT_EQ(verdict.next == NextDownloadStep::RestartFromZero, fromZero) << status << " " << digest;
        }
    }
}

TEST(DownloadOutcomeTest, EveryOutcomeHasANameAndACause)
{
    // Only the status is set here. Any status in the range, including ones the table never names,
    // must map to an outcome with a real name and a non-empty cause.
    for (int status = -5; status <= 100; ++status) {
        DownloadReport report;
        report.status = status;
        const DownloadVerdict verdict = JudgeDownload(report, false);
        // EXPECT_STRNE compares the C strings by content, not by pointer.
        EXPECT_STRNE(DownloadOutcomeName(verdict.outcome), "unknown") << status;
        EXPECT_FALSE(DownloadOutcomeCause(verdict).empty()) << status;
    }
}

// The drop resumes pause longer each time, up to the bound.
TEST(DownloadOutcomeTest, DropResumePausesGrowToTheirBound)
{
    // The pause after the first drop (count 0) is exactly the configured first pause.
    EXPECT_EQ(DropResumePauseMs(0), kDropResumeFirstPauseMs);
    unsigned last = 0;
    // Over 40 drops each pause is no shorter than the one before and never above the bound.
    for (int drop = 0; drop < 40; ++drop) {
        const unsigned pause = DropResumePauseMs(drop);
        EXPECT_GE(pause, last);
        EXPECT_LE(pause, kDropResumeMaxPauseMs);
        last = pause;
    }
    // The pause for the 40th drop (index 39) must equal the bound, so the growth has to reach it
    // within those drops.
    EXPECT_EQ(last, kDropResumeMaxPauseMs);
}

}  // namespace

namespace {

// The update check's catalogue: how its fetch and its reading end, and the one text each
// failure reads with in the window and in vyx.
TEST(DownloadOutcomeTest, ACataloguesFetchNamesItsCause)
{
    // A 16 MiB bound passed to ClassifyCatalogueFetch. The "over the size guard" row fetches one
    // byte more than it with a clean curl status and is still TooLarge.
    constexpr uint64_t kLimit = 16ull * 1024 * 1024;
    // Fields: curl's status, whether the catalogue was read, the bytes fetched, the expected
    // outcome and a phrase the check's text must contain. The phrase is null for success.
    const struct {
        const char* name;
        int curlStatus;
        bool read;
        uint64_t bytes;
        DownloadOutcome outcome;
        const char* says;
    } cases[] = {
        {"read", 0, true, 4096, DownloadOutcome::Done, nullptr},
        {"connection refused", 7, false, 0, DownloadOutcome::Unreachable, "Connection error"},
        {"cut short", 18, false, 100, DownloadOutcome::Unreachable, "Connection error"},
        {"disk full", 23, false, 0, DownloadOutcome::DiskFull, "the disk is full"},
        {"certificate", 60, false, 0, DownloadOutcome::CertificateRefused, "certificate could not be verified"},
        {"no secure connection", 35, false, 0, DownloadOutcome::SecureConnectionFailed,
         "certificate could not be verified"},
        {"over the size guard", 0, false, kLimit + 1, DownloadOutcome::TooLarge, "larger than allowed"},
        {"refused by the reading guards", 0, false, 200, DownloadOutcome::RefusedByGuard, "cannot be read safely"},
    };
    // Unlike a package download, "cut short" (18) here is Unreachable, not ConnectionLost. "No
    // secure connection" shares the certificate row's phrase, though its outcome differs.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // With status 0, read false and 200 bytes under the bound, the outcome is RefusedByGuard.
        // Only the byte count separates it from the TooLarge row.
        const DownloadOutcome outcome = ClassifyCatalogueFetch(c.curlStatus, c.read, c.bytes, kLimit);
        EXPECT_EQ(outcome, c.outcome) << DownloadOutcomeName(outcome);
        // The successful row has no failure text, so only its outcome is checked.
        if (c.says) {
            // The outcome is stored in a fresh result and judged with JudgeCheck(false, ...). Then
            // CheckOutcomeMessage renders it, as the window and vyx do for a failed check.
            UpdateCheckResult result;
            result.SetFailure(outcome);
            const wxString text = CheckOutcomeMessage(JudgeCheck(false, result), result);
            // Only the key phrase is pinned, so the surrounding wording may change.
            EXPECT_TRUE(text.Contains(c.says)) << text;
        }
    }
    // A failed check with no cause named is a connection failure; a refused certificate wins.
    UpdateCheckResult result;
    // A default result, with no failure set by SetFailure, still reports a cause rather than none.
    EXPECT_EQ(CheckFailureOf(result), DownloadOutcome::Unreachable);
    // The certificate flag alone, with no SetFailure call, changes the failure the check reports.
    result.SetCertificateProblem(true);
    EXPECT_EQ(CheckFailureOf(result), DownloadOutcome::CertificateRefused);
}

}  // namespace
