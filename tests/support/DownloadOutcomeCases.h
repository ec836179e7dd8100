#pragma once
// The ends of a download that both front ends must tell alike: each makes the download
// thread's curl (a stand-in in the tools folder) end one way, and names the outcome, its
// next step, vyx's exit code and the cause a user reads. The window's tests and vyx's run
// the same rows (DownloadOutcomeTest has the rule's own table). Header only.
#include <string>
#include <sys/stat.h>

#include <wx/string.h>

#include "DownloadOutcome.h"
#include "Product.h"
#include "TestPaths.h"
#include "platform/Root.h"

namespace zarnu::test {

struct CurlEndCase {
    const char* name;
    const char* curlBody;     // shell lines run by the stand-in; $out, $hdr as curl has them
    DownloadOutcome outcome;  // of the download's last run
    NextDownloadStep next;    // after that run
    int code;                 // the status the thread reports
    int exitCode;             // vyx's (ExitCodes.h)
    const char* cause;        // DownloadOutcomeCause, as the user reads it
};

// The stand-in's body for each case. A drop (18) and a resume the server refuses (33) are
// retried by the thread and the operations first; a wrong file is downloaded again once.
inline const CurlEndCase kCurlEndCases[] = {
    {"connection refused", "exit 7", DownloadOutcome::Unreachable, NextDownloadStep::RetryLater, 7, 4,
     "Network connection was lost. Error #7."},
    {"time-out", "exit 28", DownloadOutcome::Unreachable, NextDownloadStep::RetryLater, 28, 4,
     "Network connection was lost. Error #28."},
    {"disk full", "exit 23", DownloadOutcome::DiskFull, NextDownloadStep::RetryWithOthers, 23, 11,
     "Unable to write to file. Error #23"},
    {"no secure connection", "exit 35", DownloadOutcome::SecureConnectionFailed, NextDownloadStep::RetryWithOthers, 35,
     12, "A secure connection to the server could not be made. Error #35."},
    {"certificate refused", "exit 60", DownloadOutcome::CertificateRefused, NextDownloadStep::GiveUp, 60, 12,
     "The server's certificate could not be verified. Error #60."},
    {"larger than allowed", "exit 63", DownloadOutcome::TooLarge, NextDownloadStep::GiveUp, 63, 13,
     "The package or its definition is larger than allowed (its signed size or the program's bound); the download was "
     "stopped and nothing of it kept. Error #63."},
    {"HTTP 404", "printf 'HTTP/1.1 404 Not Found\\r\\n\\r\\n' > \"$hdr\"; exit 0", DownloadOutcome::HttpError,
     NextDownloadStep::RetryLater, 22, 4, "The server refused the download (HTTP 404). Error #22."},
    {"wrong file twice",
     "printf 'HTTP/1.1 200 OK\\r\\n\\r\\n' > \"$hdr\"; printf 'not the package' >> \"$out\"; exit 0",
     DownloadOutcome::DigestMismatch, NextDownloadStep::RetryLater, 18, 5,
     "The downloaded package does not match its digest (MD5, or the SHA-256 of its signed offer); it was deleted."},
    {"cut short with nothing new", "exit 18", DownloadOutcome::ConnectionLost, NextDownloadStep::RetryLater, 18, 4,
     "The connection was cut off again and again. Error #18. The 0 KB downloaded so far are kept."},
    {"reset with nothing new", "exit 56", DownloadOutcome::ConnectionLost, NextDownloadStep::RetryLater, 18, 4,
     "The connection was cut off again and again. Error #18. The 0 KB downloaded so far are kept."},
    {"resume refused twice", "exit 33", DownloadOutcome::ResumeRefused, NextDownloadStep::RetryLater, 33, 4,
     "The server could not resume the download; its partial file was deleted. Error #33."},
};

// Puts the stand-in for curl into the tools folder: it finds the output and header files
// as curl would, then runs the case's lines.
inline bool InstallCurlStandIn(const std::string& body)
{
    const wxString path = platform::KnownFolderPath(platform::KnownFolder::Tools) + "/curl.exe";
    const std::string script =
        "#!/bin/sh\nout=; cfg=; prev=\n"
        "for a in \"$@\"; do [ \"$prev\" = --output ] && out=$a; [ \"$prev\" = -K ] && cfg=$a; prev=$a; done\n"
        "hdr=$(sed -n 's/^dump-header = \"\\(.*\\)\"$/\\1/p' \"$cfg\" 2>/dev/null)\n"
        "[ -n \"$hdr\" ] || hdr=/dev/null\n" +
        body + "\n";
    if (!WriteTextFile(path, script))
        return false;
    return ::chmod(path.utf8_str(), 0755) == 0;
}

// The verdict the case stands for, for the message functions.
inline DownloadVerdict ExpectedVerdict(const CurlEndCase& c)
{
    DownloadVerdict verdict;
    verdict.outcome = c.outcome;
    verdict.next = c.next;
    verdict.code = c.code;
    verdict.httpStatus = c.outcome == DownloadOutcome::HttpError ? 404 : 0;
    return verdict;
}

// The package the download tables fetch: an address nothing answers on, so only the curl
// stand-in decides how the transfer ends.
inline Product TableProductIn(const wxString& folder)
{
    Product product;
    product.SetShortName("Tovik");
    product.SetAvailableVersion("1.0");
    product.SetPackageId(6100);
    product.SetUrl("http://127.0.0.1:9/pkg/tovik.bin");
    product.SetPackageFileName("tovik.bin");
    product.SetMd5("0123456789abcdef0123456789abcdef");
    product.SetSize("4096");
    product.SetDownloadFolder(folder);
    return product;
}

}  // namespace zarnu::test
