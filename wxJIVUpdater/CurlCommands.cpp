#include "CurlCommands.h"

#include "CheckPacing.h"
#include "HttpAnswerHeaders.h"

#include <atomic>
#include <memory>
#include <unistd.h>

#include <wx/filename.h>

#include "CheckPacing.h"
#include "CurlConfigFile.h"
#include "HttpAnswerHeaders.h"
#include "Logger.h"
#include "NurvInterface.h"
#include "ProcessRunner.h"
#include "UIConstants.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/Text.h"

namespace {

bool HasBlank(const wxString& text)
{
    return text.find_first_of(wxS(" \t")) != wxString::npos;
}

}  // namespace

const char* const kCurlWebProtocolOptions = "--proto =http,https --proto-redir =http,https ";

const wxString& GetCurlPath()
{
    static const wxString path = wxS("curl.exe");
    return path;
}

bool IsSafeCurlText(const wxString& text, const char* what, bool secret)
{
    for (wxUniChar c : text) {
        if (c == '"' || c == '\n' || c == '\r' || c == 0) {
            if (secret)
                VYX_LOG(Error) << "Refused command line: the " << what << " holds a double quote or a line break";
            else
                VYX_LOG(Error) << "Refused command line: the " << what
                               << " holds a double quote or a line break: " << text;
            return false;
        }
    }
    return true;
}

wxString CurlQuoted(const wxString& text)
{
    size_t trailing = 0;
    while (trailing < text.length() && text[text.length() - 1 - trailing] == '\\')
        ++trailing;
    return "\"" + text + wxString(trailing, '\\') + "\"";
}

bool AppendCurlQuoted(wxString& commandLine, const wxString& text, const char* what)
{
    if (!IsSafeCurlText(text, what))
        return false;
    commandLine += CurlQuoted(text);
    return true;
}

bool IsHttpAddress(const wxString& url)
{
    return url.Lower().StartsWith(wxS("http://")) || url.Lower().StartsWith(wxS("https://"));
}

bool AppendCurlUrl(wxString& commandLine, const wxString& url)
{
    // The URL is the one argument that no option takes as its value: quoted or not, one
    // that begins with "-" would be read as an option.
    if (url.StartsWith("-")) {
        VYX_LOG(Error) << "Refused command line: the URL begins with \"-\": " << url;
        return false;
    }
    // curl also reads file:, ftp:, dict: and more; an address from outside could copy a
    // local file or reach another service, so only the web is fetched, redirects included.
    if (!IsHttpAddress(url)) {
        VYX_LOG(Error) << "Refused command line: the URL is not an http or https address: " << url;
        return false;
    }
    if (!IsSafeCurlText(url, "URL"))
        return false;
    commandLine += kCurlWebProtocolOptions;
    commandLine += CurlQuoted(url);
    return true;
}

bool GetCurlProxyOptions(const wxString& url, wxString& options)
{
    options.clear();
    wxString proxy, user, password;
    QueryProxyServerDetails(url, proxy, user, password);
    if (proxy.empty())
        return true;
    // The proxy goes in bare: a blank in it would start another option.
    // The proxy text may carry credentials of its own ("http://user:password@host"): never logged.
    if (!IsSafeCurlText(proxy, "proxy", true) || !IsSafeCurlText(user, "proxy user") ||
        !IsSafeCurlText(password, "proxy password", true))
        return false;
    if (HasBlank(proxy)) {
        VYX_LOG(Error) << "Refused command line: the proxy holds a blank";
        return false;
    }
    options = "-x " + proxy;
    if (!user.empty())
        options += " -U " + CurlQuoted(user + ":" + password);
    return true;
}

wxString MaskCurlCommandLine(const wxString& commandLine)
{
    // User information inside any address, then a password inside the proxy text
    wxString masked = MaskAddressCredentials(commandLine);
    // (a proxy text may lack its scheme): "-x scheme://user:password@host".
    for (size_t option = masked.find(wxS("-x ")); option != wxString::npos;
         option = masked.find(wxS("-x "), option + 3)) {
        const size_t start = option + 3;
        size_t end = masked.find_first_of(wxS(" \t"), start);
        if (end == wxString::npos)
            end = masked.length();
        const size_t at = masked.rfind('@', end);
        if (at == wxString::npos || at < start)
            continue;
        const size_t scheme = masked.find(wxS("://"), start);
        const size_t userStart = scheme != wxString::npos && scheme < at ? scheme + 3 : start;
        const size_t colon = masked.find(':', userStart);
        if (colon != wxString::npos && colon < at)
            masked = masked.Left(colon + 1) + "****" + masked.Mid(at);
    }
    size_t from = 0;
    for (;;) {
        const size_t option = masked.find(wxS("-U \""), from);
        if (option == wxString::npos)
            break;
        const size_t open = option + 3;
        const size_t close = masked.find('"', open + 1);
        const size_t colon = masked.find(':', open + 1);
        if (close == wxString::npos) {
            masked = masked.Left(colon != wxString::npos ? colon + 1 : open + 1) + "****";
            break;
        }
        if (colon != wxString::npos && colon < close) {
            masked = masked.Left(colon + 1) + "****" + masked.Mid(close);
            from = colon + 6;
        } else {
            from = close + 1;
        }
    }
    return masked;
}

bool MakeCurlDownloadCommand(const wxString& url, const wxString& outputPath, wxString& command, bool failOnHttpError)
{
    command.clear();
    wxString proxyOptions;
    if (!GetCurlProxyOptions(url, proxyOptions))
        return false;
    wxString line = GetCurlPath() + (failOnHttpError ? " -sf " : " -s  ") + proxyOptions + " --output ";
    if (!AppendCurlQuoted(line, outputPath, "output path"))
        return false;
    line += " ";
    if (!AppendCurlUrl(line, url))
        return false;
    command = line;
    return true;
}

bool MakeCurlProbeCommand(const wxString& url, wxString& command)
{
    command.clear();
    wxString proxyOptions;
    if (!GetCurlProxyOptions(url, proxyOptions))
        return false;
    wxString line = GetCurlPath() + " -sw %{http_code} " + proxyOptions + " -o /dev/null ";
    if (!AppendCurlUrl(line, url))
        return false;
    command = line;
    return true;
}

bool IsCurlCertificateError(int exitCode)
{
    switch (exitCode) {
    case 51:
    case 58:
    case 60:
    case 77:
    case 82:
    case 83:
    case 90:
    case 91: return true;
    default: return false;
    }
}

wxString DescribeCurlCertificateError(int exitCode)
{
    wxString what;
    switch (exitCode) {
    case 77: what = wxS("the CA bundle cannot be read (see the setting serverCABundle)"); break;
    case 58: what = wxS("the client certificate cannot be used"); break;
    case 82: what = wxS("the certificate revocation list cannot be read"); break;
    case 83: what = wxS("the certificate's issuer check failed"); break;
    case 90: what = wxS("the server's public key does not match the pinned key"); break;
    case 91: what = wxS("the server's certificate status is invalid"); break;
    default: what = wxS("the server's certificate is not trusted"); break;  // 60, 51
    }
    return wxString::Format(wxS("certificate problem: %s (curl %d)"), what, exitCode);
}

int CurlErrorCodeInOutput(const wxString& output)
{
    const int at = output.Find(wxS("curl: ("));
    if (at == wxNOT_FOUND)
        return 0;
    long code = 0;
    const wxString rest = output.Mid(static_cast<size_t>(at) + 7);
    return rest.BeforeFirst(')').ToLong(&code) && code > 0 && code < 1000 ? static_cast<int>(code) : 0;
}

namespace {
std::atomic<long> g_testRunLimitMs{0};
}  // namespace

long CurlRunLimitMs(long standard)
{
    const long forTesting = g_testRunLimitMs.load();
    return forTesting > 0 ? forTesting : standard;
}

void SetCurlRunLimitForTesting(long milliseconds)
{
    g_testRunLimitMs = milliseconds;
}

FetchEnd FetchEndOfCurlExit(int exitCode)
{
    switch (exitCode) {
    case 0: return FetchEnd::Fetched;
    case kCurlHttpError: return FetchEnd::HttpError;
    case kCurlFileTooLarge: return FetchEnd::TooLarge;
    case kCurlTimedOut: return FetchEnd::TooSlow;
    default: return FetchEnd::Unavailable;
    }
}

const char* FetchEndText(FetchEnd end)
{
    switch (end) {
    case FetchEnd::Fetched: return "fetched";
    case FetchEnd::HttpError: return "an HTTP error answer";
    case FetchEnd::TooLarge: return "too large";
    case FetchEnd::TooSlow: return "too slow";
    case FetchEnd::Unavailable: return "not available";
    }
    return "not available";
}

namespace {

// The body, as it arrives on curl's standard output, into the file: never a byte past the
// bound, so a server that sends no length (or a false one) cannot fill the disk.
struct BoundedFileSink {
    int fd = -1;
    uint64_t maxBytes = 0;
    uint64_t written = 0;
    bool overBound = false;
    bool writeFailed = false;

    bool Take(const char* piece, size_t count)
    {
        if (written + count > maxBytes) {
            overBound = true;
            return false;
        }
        if (platform::WriteAll(fd, std::string(piece, count)) != count) {
            writeFailed = true;
            return false;
        }
        written += count;
        return true;
    }
};

// The run's end as curl's exit code: curl's own, or ours for a bound the run passed.
int ExitOfBoundedRun(TimedRunResult ran, int exitCode, const BoundedFileSink& sink)
{
    switch (ran) {
    case TimedRunResult::NotStarted: return -1;
    case TimedRunResult::TimedOut: return kCurlTimedOut;
    case TimedRunResult::TooLong: return sink.writeFailed ? 23 : kCurlFileTooLarge;  // 23: curl's write error
    case TimedRunResult::Ended: return exitCode;
    }
    return -1;
}

}  // namespace

CurlFileAnswer FetchFileWithCurl(const wxString& url, const wxString& outputPath, uint64_t maxBytes,
                                 bool failOnHttpError)
{
    CurlFileAnswer answer;
    wxString command;
    // The body comes on standard output (-s keeps curl's own words off it) and the answer's
    // headers in a file of their own, for its status and Retry-After. The file's path goes
    // into curl's settings file; a path that could not go on a command line is refused all
    // the same, as every outside text.
    if (!IsSafeCurlText(outputPath, "output path") || !MakeCurlDownloadCommand(url, wxS("-"), command, failOnHttpError))
        return answer;
    command += wxString::Format(wxS(" --max-filesize %llu"), static_cast<unsigned long long>(maxBytes));
    VYX_LOG(Debug) << "DownloadFileWithCurl: " << MaskCurlCommandLine(command) << " into " << outputPath;
    const wxString headerPath = outputPath + wxS(".headers");
    wxString quoted;
    // curl writes the header file by name: hand it one that we made, never a link's target.
    if (!CurlConfigQuoted(headerPath, "header file path", quoted) || !platform::PrepareOwnFile(headerPath)) {
        VYX_LOG(Error) << "DownloadFileWithCurl: the file " << headerPath << " cannot be made";
        return answer;
    }
    const PrivateCurlCommand run(command, wxS("dump-header = ") + quoted + wxS("\n"));
    BoundedFileSink sink;
    sink.maxBytes = maxBytes;
    if (run.IsOk()) {
        ::unlink(outputPath.utf8_str());
        sink.fd = platform::CreateNewFile(outputPath);
    }
    if (sink.fd < 0) {
        VYX_LOG(Error) << "DownloadFileWithCurl: the output file " << outputPath << " cannot be made";
        ::unlink(headerPath.utf8_str());
        return answer;
    }
    int exitCode = 0;
    const long limit = CurlRunLimitMs(kCurlFileFetchLimitMs);
    const TimedRunResult ran = RunProcessAndStreamWithin(
        run.Command(), limit, [&](const char* piece, size_t count) { return sink.Take(piece, count); }, &exitCode);
    ::close(sink.fd);
    const HttpAnswerHeaders headers = ReadHttpAnswerHeaderFile(headerPath);
    ::unlink(headerPath.utf8_str());
    answer.exitCode = ExitOfBoundedRun(ran, exitCode, sink);
    answer.end = FetchEndOfCurlExit(answer.exitCode);
    answer.httpStatus = headers.status;
    answer.retryAfterMs = headers.retryAfter.empty() ? -1 : headers.RetryAfterMs(wxDateTime::UNow());
    // A file cut short at the bound or the time limit would pass for the whole answer, and
    // one above its bound is never kept; a failure before the first byte leaves no file
    // either, since callers take a file for an answer.
    if (answer.end == FetchEnd::TooLarge || answer.end == FetchEnd::TooSlow ||
        (answer.exitCode != 0 && sink.written == 0))
        ::unlink(outputPath.utf8_str());
    if (answer.end == FetchEnd::TooLarge)
        VYX_LOG(Error) << "Download of " << url << " stopped: the answer is larger than its bound of " << maxBytes
                       << " bytes; nothing of it is kept";
    else if (answer.end == FetchEnd::TooSlow)
        VYX_LOG(Error) << "DownloadFileWithCurl: no complete answer within " << limit << " ms from " << url
                       << "; the transfer was ended";
    else if (IsCurlCertificateError(answer.exitCode))
        VYX_LOG(Error) << "Download of " << url << " failed: " << DescribeCurlCertificateError(answer.exitCode);
    else if (answer.exitCode != 0)
        VYX_LOG(Error) << "Download of " << url << " failed: curl ended with " << answer.exitCode;
    return answer;
}

int DownloadFileWithCurl(const wxString& url, const wxString& outputPath, uint64_t maxBytes, bool failOnHttpError)
{
    return FetchFileWithCurl(url, outputPath, maxBytes, failOnHttpError).exitCode;
}

CurlFileAnswer FetchFileWithCurlBackingOff(const wxString& url, const wxString& outputPath, uint64_t maxBytes)
{
    const BackoffPolicy policy = InCheckBackoff();
    CurlFileAnswer answer;
    for (int attempt = 1;; ++attempt) {
        answer = FetchFileWithCurl(url, outputPath, maxBytes);
        // No connection at all (refused, reset) counts as an answer worth asking again; a
        // curl that did not run, a certificate or a bad address does not.
        const bool noConnection =
            answer.httpStatus == 0 && (answer.exitCode == 7 || answer.exitCode == 52 || answer.exitCode == 56);
        const bool retryable = noConnection || (answer.httpStatus != 0 && IsRetryableAnswer(answer.httpStatus));
        if (!retryable || attempt >= policy.maxAttempts)
            break;
        if (answer.retryAfterMs > policy.capMs) {
            NoteServiceRetryAfter(answer.retryAfterMs);
            break;
        }
        const long long delay = BackoffDelayMs(policy, attempt, answer.retryAfterMs);
        VYX_LOG(Info) << "The server answered " << answer.httpStatus << " for " << url << "; asking again in " << delay
                      << " ms";
        wxMilliSleep(static_cast<unsigned long>(delay));
    }
    if (answer.httpStatus != 0 && IsRetryableAnswer(answer.httpStatus))
        NoteServiceRetryAfter(answer.retryAfterMs);
    return answer;
}

bool IsUrlReachable(const wxString& url)
{
    wxString command;
    if (!MakeCurlProbeCommand(url, command))
        return false;
    const PrivateCurlCommand run(command);
    if (!run.IsOk())
        return false;
    wxString output;
    const long limit = CurlRunLimitMs(kCurlProbeLimitMs);
    if (RunProcessAndGetOutputWithin(run.Command(), limit, output) == TimedRunResult::TimedOut) {
        VYX_LOG(Error) << "IsUrlReachable: no answer within " << limit << " ms from " << url;
        return false;
    }
    // curl prints the status even when no server answers ("000"); nothing at all means
    // curl did not run, which says nothing about the URL.
    if (output.empty()) {
        VYX_LOG(Error) << "IsUrlReachable: curl gave no answer for " << url;
        return false;
    }
    return output != "000";
}

namespace {

wxString DigestOfToolOutput(const wxString& output)
{
    const int space = output.Find(' ');
    if (space == wxNOT_FOUND)
        return wxString();
    wxString digest = output.Left(space);
    digest.Trim(true);
    return digest.length() == 32 ? digest : wxString();
}

}  // namespace

struct FileMD5Run::Process {
    ProcessInformation info;
    PipeHandle pipe = kNoPipe;
};

FileMD5Run::FileMD5Run(const wxString& filePath)
{
    wxString command = kHelperFolder + "\\md5sum.exe ";
    if (!AppendCurlQuoted(command, filePath, "file path"))
        return;
    auto process = std::make_unique<Process>();
    process->pipe = CreateWinProcess(platform::ToAnsi(command), process->info);
    if (process->pipe != kNoPipe)
        m_process = process.release();
}

FileMD5Run::~FileMD5Run()
{
    Result();
}

wxString FileMD5Run::Result()
{
    if (!m_process)
        return wxString();
    const std::unique_ptr<Process> process(m_process);
    m_process = nullptr;
    // Decoded as a whole: a character whose bytes arrive in two reads stays whole.
    const std::string bytes = platform::ReadAllOutput(process->pipe);
    ClosePipe(process->pipe);
    WaitForWinProcess(process->info, kWaitInfinite);
    CloseWinProcess(process->info);
    return DigestOfToolOutput(platform::DecodeOutput(bytes));
}

wxString GetFileMD5(const wxString& filePath)
{
    return FileMD5Run(filePath).Result();
}
