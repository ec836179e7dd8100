#pragma once
// The program's own web requests run the curl command-line program ("curl.exe", found by
// the program search; here Debian's curl) through the process runner. This module holds
// the shared pieces of those command lines: the curl name, the proxy options of the
// release-service library, the quoting of outside texts, and the plain download, the
// reachability probe and the file digest through "md5sum.exe" in the tool folder.
//
// Outside texts (URLs, paths, the proxy host, user and password of the library) are
// written in double quotes (the proxy host bare) and may never add an option: a text
// with a double quote or a line break, and a URL that begins with "-", is refused with
// a log line, and the command is not run. A logged command line never shows the proxy
// password (MaskCurlCommandLine), and a command runs through PrivateCurlCommand
// (CurlConfigFile.h), so no secret option reaches curl's command line either.
#include <cstdint>

#include <wx/string.h>

// "curl.exe", a bare name: the program search finds it, the executable's folder first.
const wxString& GetCurlPath();

// True when the text may go into a curl command line: no double quote, no line break,
// no NUL. `what` names the text in the log line of a refusal (never its value when it
// is a secret: pass secret = true).
bool IsSafeCurlText(const wxString& text, const char* what, bool secret = false);
// A double quote, the text and a double quote. Backslashes at the end are doubled so the
// closing quote stays a quote under the Windows command-line rules (unchanged otherwise).
wxString CurlQuoted(const wxString& text);
// Appends CurlQuoted(text) after checking it with IsSafeCurlText; false (logged) when refused.
bool AppendCurlQuoted(wxString& commandLine, const wxString& text, const char* what);
// True for an "http://" or "https://" address (scheme in any letter case).
bool IsHttpAddress(const wxString& url);
// The options in front of every URL: curl fetches over http and https only, also when a
// server redirects.
extern const char* const kCurlWebProtocolOptions;
// The same for the URL of a request, which also may not begin with "-" (curl would read
// it as an option, quotes or not) and must be a web address (IsHttpAddress; other
// schemes are refused with a log line). Appends kCurlWebProtocolOptions and the quoted
// URL. Use it for every URL argument.
bool AppendCurlUrl(wxString& commandLine, const wxString& url);

// The proxy options for a request to the URL, from the release-service library:
// empty (direct connection), "-x " and the proxy, and with a user also " -U " and one
// double-quoted argument of user ":" password. False (logged, password never shown)
// when a text from the library could add an option; options are then empty and the
// request must not be made.
bool GetCurlProxyOptions(const wxString& url, wxString& options);

// The command line with the proxy password replaced by "****", for logs.
wxString MaskCurlCommandLine(const wxString& commandLine);

// The command lines of the two requests below, as they run; false (logged) when a text
// is refused.
// failOnHttpError: an HTTP error answer is a failure (curl 22) and leaves no file.
bool MakeCurlDownloadCommand(const wxString& url, const wxString& outputPath, wxString& command,
                             bool failOnHttpError = false);
bool MakeCurlProbeCommand(const wxString& url, wxString& command);

// True for curl's exit codes that mean the server's certificate was not accepted, or that
// what should vouch for it cannot be used: 60 (not trusted: unknown authority, expired,
// another name), 51 (the older curls' code for a wrong name), 58 (the client certificate),
// 77 (the CA bundle cannot be read), 82 and 83 (revocation list, issuer), 90 (pinned key)
// and 91 (certificate status). Such a failure never mends itself by retrying.
bool IsCurlCertificateError(int exitCode);
// "the server's certificate is not trusted (curl 60)" and the like, for logs.
wxString DescribeCurlCertificateError(int exitCode);
// The exit code in curl's own error line ("curl: (60) SSL certificate problem: ..."), as
// -sS prints it; 0 when the output holds none.
int CurlErrorCodeInOutput(const wxString& output);

// How long one request may take before its curl is ended: a server that stops answering
// never holds a thread (or the window, for the probe) for longer.
inline constexpr long kCurlFileFetchLimitMs = 60000;
inline constexpr long kCurlProbeLimitMs = 10000;
inline constexpr long kCurlReportPostLimitMs = 60000;
// The limit of each kind of request, in ms (tests shorten them).
long CurlRunLimitMs(long standard);
void SetCurlRunLimitForTesting(long milliseconds);  // 0: the standard limits again

// Downloads the URL into the file with curl (silent, no proxy from the environment),
// waiting at most kCurlFileFetchLimitMs (curl is then ended and the file removed).
// The file holds whatever the server answered (an HTTP error page included; redirects
// are not followed); callers look at the file afterwards. Unsafe texts or a curl that
// cannot start leave the file untouched or missing.
// curl's exit code (a failure is logged, a certificate problem as one), kCurlTimedOut when
// curl did not end in time, kCurlFileTooLarge when the answer passed maxBytes, or -1 when
// curl did not run.
inline constexpr int kCurlTimedOut = 28;      // curl's own code for an operation timed out
inline constexpr int kCurlFileTooLarge = 63;  // curl's own code for a file above --max-filesize
inline constexpr int kCurlHttpError = 22;     // an HTTP error answer, with -f
// Every download has a byte bound of its own (maxBytes): an answer that announces more is
// refused by curl before a byte is written, and one that grows past it without announcing
// its length is ended at the bound; either way its file is removed, so nothing larger is
// ever kept. The body is written to the file as it comes, never past the bound.
// failOnHttpError: an HTTP error answer is a failure (curl 22), for a file whose absence
// must not pass for its content (a signature).
int DownloadFileWithCurl(const wxString& url, const wxString& outputPath, uint64_t maxBytes,
                         bool failOnHttpError = false);

// How a fetch from the network ended, read from curl's exit code in this one place for
// every fetch of the program (the files below, the signature envelopes, the packages'
// size bound): HttpError (curl 22, with -f), TooLarge past its byte bound (curl 63),
// TooSlow past its time bound (curl 28), Unavailable for any other failure.
enum class FetchEnd { Fetched, HttpError, TooLarge, TooSlow, Unavailable };
FetchEnd FetchEndOfCurlExit(int exitCode);
// "too large", "too slow", ... for log lines.
const char* FetchEndText(FetchEnd end);

// The same download, with what the server answered: its HTTP status (0 when none answered
// or the address is no HTTP one), its Retry-After in milliseconds (-1 when none) and how
// the fetch ended.
struct CurlFileAnswer {
    int exitCode = -1;
    int httpStatus = 0;
    long long retryAfterMs = -1;
    FetchEnd end = FetchEnd::Unavailable;
};
CurlFileAnswer FetchFileWithCurl(const wxString& url, const wxString& outputPath, uint64_t maxBytes,
                                 bool failOnHttpError = false);

// FetchFileWithCurl, asked again after a back-off with jitter (CheckPacing.h) while the
// answer is one worth asking again (no connection, 408, 429, 5xx) and the server's
// Retry-After fits the check's own bound. The last answer is returned; a Retry-After that
// did not fit is noted for the schedule (NoteServiceRetryAfter).
CurlFileAnswer FetchFileWithCurlBackingOff(const wxString& url, const wxString& outputPath, uint64_t maxBytes);

// True when a server answered the URL (any HTTP status, error statuses included);
// false when no server answered ("000") or none within kCurlProbeLimitMs, when curl could
// not be started or printed nothing, or when the URL was refused.
bool IsUrlReachable(const wxString& url);

// The 32-character MD5 digest that "md5sum.exe" of the tool folder prints for the file
// (letter case kept), or empty text when the tool fails or prints something else.
wxString GetFileMD5(const wxString& filePath);

// GetFileMD5 in two steps: the tool starts with the object and Result() waits for its
// digest, so that the caller's own work (a record written to the disk, a second digest)
// runs while the tool reads the file. The tool's one line fits the pipe, so it never
// waits for the caller. A run whose result is never asked is waited for at the end.
class FileMD5Run {
public:
    explicit FileMD5Run(const wxString& filePath);
    ~FileMD5Run();
    FileMD5Run(const FileMD5Run&) = delete;
    FileMD5Run& operator=(const FileMD5Run&) = delete;
    wxString Result();

private:
    struct Process;
    Process* m_process = nullptr;  // null when the tool did not start or has been read
};
