#include "DownloadOutcome.h"

#include <wx/intl.h>

#include "CurlCommands.h"
#include "SystemProbes.h"
#include "WEJPackageDownloader.h"

namespace {

// curl's exit codes that name a cause of their own.
constexpr int kCurlPartialFile = 18;
constexpr int kCurlWriteError = 23;
constexpr int kCurlRangeError = 33;
constexpr int kCurlSslConnectError = 35;
constexpr int kCurlBadResume = 36;

wxString ErrorNumber(int code)
{
    return wxString::Format(wxS("#%d"), code);
}

wxString SizeText(int64_t bytes)
{
    if (bytes < 1024 * 1024)
        return wxString::Format(wxS("%lld KB"), static_cast<long long>((bytes + 1023) / 1024));
    return wxString::Format(wxS("%.1f MB"), static_cast<double>(bytes) / (1024.0 * 1024.0));
}

wxString RetryMinutes()
{
    return wxString::Format(wxS("%d"), kDownloadRetryIntervalMs / 60000);
}

// Signed metadata the download refused, with its cause as the check words it.
wxString MetadataRefusalCause(const DownloadVerdict& verdict)
{
    wxString text = verdict.refusedRole == MetadataRole::Definition
                        ? _("The package definition (config.xml) was refused, and the package is not installed.")
                        : _("The offer of this package was refused, and nothing of it is downloaded or installed.");
    text += wxS(" ") + DescribeMetadataRefusal(verdict.refusal);
    if (!verdict.refusalDetail.empty())
        text += wxS(" ") + verdict.refusalDetail;
    if (verdict.refusal == MetadataRefusal::Expired && verdict.refusedRole == MetadataRole::Package)
        text += wxS(" ") + _("Check for updates again for a fresh offer.");
    return text;
}

}  // namespace

DownloadOutcome ClassifyDownload(const DownloadReport& report)
{
    switch (report.status) {
    case DOWNLOAD_STATUS_SUCCESS: return DownloadOutcome::Done;
    case DOWNLOAD_STATUS_CANCELLED: return DownloadOutcome::Cancelled;
    case DOWNLOAD_STATUS_PAUSED: return DownloadOutcome::Paused;
    case kDownloadStatusStopped: return DownloadOutcome::Stopped;
    case DOWNLOAD_STATUS_STALLED: return DownloadOutcome::Stalled;
    case DOWNLOAD_STATUS_PAUSED_FOR_EXIT: return DownloadOutcome::PausedForExit;
    case kDownloadStatusRejected: return DownloadOutcome::NotVerifiable;
    case kDownloadStatusCurlNotStarted: return DownloadOutcome::NotStarted;
    case kCurlPartialFile:
        return report.digestFailed ? DownloadOutcome::DigestMismatch : DownloadOutcome::ConnectionLost;
    case kDownloadStatusHttpError: return DownloadOutcome::HttpError;
    case kCurlRangeError:
    case kCurlBadResume: return DownloadOutcome::ResumeRefused;
    case kCurlWriteError: return DownloadOutcome::DiskFull;
    case kCurlSslConnectError: return DownloadOutcome::SecureConnectionFailed;
    case kCurlFileTooLarge: return DownloadOutcome::TooLarge;
    default:
        return IsCurlCertificateError(report.status) ? DownloadOutcome::CertificateRefused
                                                     : DownloadOutcome::Unreachable;
    }
}

DownloadVerdict JudgeDownload(const DownloadReport& report, bool alreadyRestarted)
{
    DownloadVerdict verdict;
    verdict.outcome = ClassifyDownload(report);
    verdict.code = report.status;
    verdict.httpStatus = report.httpStatus;
    verdict.bytesKept = report.bytesKept;
    verdict.bytesMissing = report.bytesMissing;
    verdict.folder = report.folder;
    if (verdict.outcome == DownloadOutcome::NotVerifiable) {
        verdict.refusal = report.refusal;
        verdict.refusedRole = report.refusedRole;
        verdict.refusalDetail = report.refusalDetail;
    }
    switch (verdict.outcome) {
    case DownloadOutcome::Done: verdict.next = NextDownloadStep::Install; break;
    case DownloadOutcome::Paused:
    case DownloadOutcome::Stopped: verdict.next = NextDownloadStep::KeepPaused; break;
    case DownloadOutcome::PausedForExit: verdict.next = NextDownloadStep::LeaveAlone; break;
    case DownloadOutcome::Cancelled: verdict.next = NextDownloadStep::Discard; break;
    case DownloadOutcome::DigestMismatch:
    case DownloadOutcome::ResumeRefused:
        // Only a wrong file or a server that cannot resume costs the bytes: one new start at
        // once, and a second failure waits for a later retry.
        verdict.next = alreadyRestarted ? NextDownloadStep::RetryLater : NextDownloadStep::RestartFromZero;
        break;
    case DownloadOutcome::Stalled:
    case DownloadOutcome::ConnectionLost:
    case DownloadOutcome::Unreachable:
    case DownloadOutcome::HttpError: verdict.next = NextDownloadStep::RetryLater; break;
    case DownloadOutcome::DiskFull:
    case DownloadOutcome::SecureConnectionFailed: verdict.next = NextDownloadStep::RetryWithOthers; break;
    case DownloadOutcome::NotVerifiable:
    case DownloadOutcome::NotStarted:
    case DownloadOutcome::CertificateRefused:
    case DownloadOutcome::TooLarge:
    case DownloadOutcome::RefusedByGuard:
    case DownloadOutcome::AnswerUnreadable: verdict.next = NextDownloadStep::GiveUp; break;
    }
    return verdict;
}

wxString DownloadOutcomeCause(const DownloadVerdict& verdict)
{
    const wxString number = ErrorNumber(verdict.code);
    switch (verdict.outcome) {
    case DownloadOutcome::Done: return _("The package was downloaded.");
    case DownloadOutcome::Paused:
    case DownloadOutcome::PausedForExit:
        return _("The download was paused; its partial file is kept and the next download resumes from it.");
    case DownloadOutcome::Stopped: return _("The download was stopped; the partial file is kept.");
    case DownloadOutcome::Cancelled: return _("The download was cancelled; its partial file was deleted.");
    case DownloadOutcome::Stalled:
    case DownloadOutcome::Unreachable: return wxString::Format(_("Network connection was lost. Error %s."), number);
    case DownloadOutcome::ConnectionLost:
        return wxString::Format(_("The connection was cut off again and again. Error %s. The %s downloaded so far "
                                  "are kept."),
                                number, SizeText(verdict.bytesKept));
    case DownloadOutcome::HttpError:
        return wxString::Format(_("The server refused the download (HTTP %d). Error %s."), verdict.httpStatus, number);
    case DownloadOutcome::DigestMismatch:
        return _("The downloaded package does not match its digest (MD5, or the SHA-256 of its signed offer); it was "
                 "deleted.");
    case DownloadOutcome::ResumeRefused:
        return wxString::Format(_("The server could not resume the download; its partial file was deleted. Error %s."),
                                number);
    case DownloadOutcome::NotVerifiable:
        if (verdict.refusal != MetadataRefusal::None)
            return MetadataRefusalCause(verdict);
        return _("The package cannot be verified or placed safely (see the log); it is not downloaded.");
    case DownloadOutcome::NotStarted:
        return wxString::Format(_("The download could not be started (see the log). Error %s."), number);
    case DownloadOutcome::DiskFull: return _("Unable to write to file. Error #23");
    case DownloadOutcome::CertificateRefused:
        return wxString::Format(_("The server's certificate could not be verified. Error %s."), number);
    case DownloadOutcome::SecureConnectionFailed:
        return wxString::Format(_("A secure connection to the server could not be made. Error %s."), number);
    case DownloadOutcome::TooLarge:
        return wxString::Format(_("The package or its definition is larger than allowed (its signed size or the "
                                  "program's bound); the download was stopped and nothing of it kept. Error %s."),
                                number);
    case DownloadOutcome::RefusedByGuard: return _("The file was refused: it cannot be read safely (see the log).");
    case DownloadOutcome::AnswerUnreadable: return _("The release service's answer could not be read (see the log).");
    }
    return wxString();
}

wxString DownloadOutcomeMessage(const DownloadVerdict& verdict, RetryMeans retry)
{
    wxString cause = DownloadOutcomeCause(verdict);
    // Which disk, and how much more it must take.
    if (verdict.outcome == DownloadOutcome::DiskFull && !verdict.folder.empty()) {
        cause += wxS(". ");
        if (verdict.bytesMissing > 0)
            cause += wxString::Format(_("The folder %s is full or cannot be written; %s more free space is needed."),
                                      verdict.folder, SizeText(verdict.bytesMissing));
        else
            cause += wxString::Format(_("The folder %s is full or cannot be written."), verdict.folder);
    }
    switch (verdict.next) {
    case NextDownloadStep::RestartFromZero: return cause + wxS(" ") + _("It is downloaded again from the beginning.");
    case NextDownloadStep::RetryLater:
        if (retry == RetryMeans::Timer) {
            if (verdict.outcome == DownloadOutcome::Stalled || verdict.outcome == DownloadOutcome::Unreachable)
                return wxString::Format(_("Network connection was lost. Error %s. Will retry in %s minutes."),
                                        ErrorNumber(verdict.code), RetryMinutes());
            return cause + wxS(" ") + wxString::Format(_("Will retry in %s minutes."), RetryMinutes());
        }
        return cause + wxS(" ") +
               (verdict.bytesKept > 0 ? _("The partial file is kept; the next run resumes it.")
                                      : _("The next run tries again."));
    default: return cause;
    }
}

const char* DownloadOutcomeName(DownloadOutcome outcome)
{
    switch (outcome) {
    case DownloadOutcome::Done: return "done";
    case DownloadOutcome::Paused: return "paused";
    case DownloadOutcome::Stopped: return "stopped";
    case DownloadOutcome::PausedForExit: return "paused-for-exit";
    case DownloadOutcome::Cancelled: return "cancelled";
    case DownloadOutcome::Stalled: return "stalled";
    case DownloadOutcome::ConnectionLost: return "connection-lost";
    case DownloadOutcome::Unreachable: return "unreachable";
    case DownloadOutcome::HttpError: return "http-error";
    case DownloadOutcome::DigestMismatch: return "digest-mismatch";
    case DownloadOutcome::ResumeRefused: return "resume-refused";
    case DownloadOutcome::NotVerifiable: return "not-verifiable";
    case DownloadOutcome::NotStarted: return "not-started";
    case DownloadOutcome::DiskFull: return "disk-full";
    case DownloadOutcome::CertificateRefused: return "certificate-refused";
    case DownloadOutcome::SecureConnectionFailed: return "secure-connection-failed";
    case DownloadOutcome::TooLarge: return "too-large";
    case DownloadOutcome::RefusedByGuard: return "refused-by-guard";
    case DownloadOutcome::AnswerUnreadable: return "answer-unreadable";
    }
    return "unknown";
}

DownloadOutcome ClassifyCatalogueFetch(int curlStatus, bool read, uint64_t bytes, uint64_t limitBytes)
{
    if (curlStatus != 0) {
        DownloadReport report;
        report.status = curlStatus;
        const DownloadOutcome outcome = ClassifyDownload(report);
        // The catalogue is fetched whole, never resumed: the rest is a connection that failed.
        switch (outcome) {
        case DownloadOutcome::DiskFull:
        case DownloadOutcome::CertificateRefused:
        case DownloadOutcome::SecureConnectionFailed:
        case DownloadOutcome::TooLarge: return outcome;
        default: return DownloadOutcome::Unreachable;
        }
    }
    if (read)
        return DownloadOutcome::Done;
    return bytes > limitBytes ? DownloadOutcome::TooLarge : DownloadOutcome::RefusedByGuard;
}

DownloadOutcome CheckFailureOf(const UpdateCheckResult& result)
{
    if (result.HasCertificateProblem())
        return DownloadOutcome::CertificateRefused;
    return result.GetFailure() == DownloadOutcome::Done ? DownloadOutcome::Unreachable : result.GetFailure();
}

wxString DiskProblemMessage(const std::vector<wxString>& folders)
{
    for (const wxString& folder : folders) {
        if (folder.empty())
            continue;
        switch (GetFolderWriteProblem(folder)) {
        case FolderWriteProblem::None: break;
        case FolderWriteProblem::ReadOnly:
            return wxString::Format(_("The folder %s cannot be written: its disk is read-only."), folder);
        case FolderWriteProblem::Full:
            return wxString::Format(_("The folder %s cannot be written: its disk is full."), folder);
        }
    }
    return wxString();
}
