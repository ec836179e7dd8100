/*
 * Runs child processes with their standard output and error on one pipe, in the shape of the
 * Windows process calls, on top of the platform layer. StartHidden does the length check and the
 * start for every command; callers then choose how to wait and read: to the end, up to a limit, or
 * streamed with a time limit. ProcessInformation records whether the process has been seen to end
 * and with what code, so later waits and exit-code reads answer from that record. Each start must
 * end with ClosePipe and CloseWinProcess, or with ReleaseProcess handing both to the background.
 */
#include "ProcessRunner.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <poll.h>
#include <csignal>
#include <unistd.h>

#include <wx/log.h>
#include <wx/thread.h>

#include "GlobalUtils.h"
#include "Logger.h"
#include "platform/Journal.h"
#include "platform/Process.h"
#include "platform/Root.h"
#include "platform/Text.h"

namespace {

// Characters as the Windows start counts them (UTF-16 units).
size_t WideLength(const wxString& text)
{
    // Worked example: "a" plus one character above 0xFFFF counts 3, since the second one needs a
    // surrogate pair.
    size_t length = 0;
    for (wxUniChar c : text)
        length += c.GetValue() > 0xFFFF ? 2 : 1;
    return length;
}

// The program token only: the rest of a command line may carry secrets (a proxy password).
wxString ProgramOf(const wxString& command)
{
    // Split by the same rules as the start itself, so the logged token is the program that would
    // have run.
    const std::vector<wxString> arguments = platform::SplitCommandLine(command);
    return arguments.empty() ? wxString() : arguments[0];
}

int RemainingMs(std::chrono::steady_clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    // poll takes an int timeout, so the remaining time is clamped to 0..INT32_MAX; 0 tells the
    // caller the deadline has passed.
    return left <= 0 ? 0 : left > INT32_MAX ? INT32_MAX : static_cast<int>(left);
}

long ToTimeout(uint32_t milliseconds)
{
    // kWaitInfinite maps to the platform's unlimited wait; every other value is a plain
    // millisecond count.
    return milliseconds == kWaitInfinite ? platform::kWaitForever : static_cast<long>(milliseconds);
}

uint32_t ToWaitResult(platform::WaitResult result)
{
    // Exited and TimedOut map one-to-one; every other platform result becomes kWaitFailed.
    switch (result) {
    case platform::WaitResult::Exited: return kWaitEnded;
    case platform::WaitResult::TimedOut: return kWaitTimeout;
    case platform::WaitResult::Failed:
    case platform::WaitResult::OutputTooLong: break;  // never asked for here: no output is collected
    }
    return kWaitFailed;
}

// Starts the command; logs each failure when asked to.
PipeHandle StartHidden(const std::string& command, ProcessInformation& info, bool logFailures)
{
    // Reset first so a failed start leaves processId 0, and then WaitForWinProcess,
    // GetWinProcessExitCode and TerminateWinProcess all report failure.
    info = ProcessInformation();
    const wxString text = platform::FromAnsi(command);
    if (WideLength(text) > kMaxCommandLineLength) {
        // Cutting the line could change what it does (a path or URL cut short): refuse it.
        if (logFailures)
            VYX_LOG(Error) << "CreateProcess returned ERROR: command line of "
                           << static_cast<unsigned long>(WideLength(text)) << " characters is longer than "
                           << static_cast<unsigned long>(kMaxCommandLineLength) << " (" << ProgramOf(text) << ")";
        return kNoPipe;
    }
    platform::ChildProcess child;
    int error = 0;
    if (!platform::StartProcess(text, child, wxString(), &error)) {
        if (logFailures) {
            // Running out of file descriptors (per process or system-wide) gets the pipe message;
            // any other cause is logged with the program token.
            if (error == EMFILE || error == ENFILE)
                VYX_LOG(Error) << "CreateProcess StdoutRd CreatePipe returned ERROR: " << error;
            else
                VYX_LOG(Error) << "CreateProcess returned ERROR: " << error << " (" << ProgramOf(text) << ")";
        }
        return kNoPipe;
    }
    info.processId = child.pid;
    return child.output;
}

}  // namespace

PipeHandle CreateWinProcess(const std::string& command, ProcessInformation& info)
{
    return StartHidden(command, info, true);
}

PipeHandle CreateWinProcessAndWait(const std::string& command, ProcessInformation& info)
{
    // The wait drains the pipe so a talkative child cannot block on a full pipe; the returned read
    // end is still open and the caller must close it.
    const PipeHandle pipe = StartHidden(command, info, false);
    if (pipe != kNoPipe)
        WaitForWinProcess(info, kWaitInfinite, pipe);
    return pipe;
}

int ExecuteWinCommandAndGetExitCode(const wxString& command)
{
    ProcessInformation info;
    // The output is never read here; the wait below drains it.
    PipeHandle pipe = CreateWinProcess(platform::ToAnsi(command), info);
    if (pipe == kNoPipe) {
        // Not started is a failure, never the success code 0.
        VYX_LOG(Error) << "ExecuteWinCommandAndGetExitCode: command could not be started: " << ProgramOf(command);
        return kCommandNotStarted;
    }
    WaitForWinProcess(info, kWaitInfinite, pipe);
    ClosePipe(pipe);
    int exitCode = 0;
    // A process not seen to end still reads as kStillActive, so that value also gives
    // kCommandNotStarted.
    if (!GetWinProcessExitCode(info, exitCode) || exitCode == kStillActive) {
        VYX_LOG(Error) << "ExecuteWinCommandAndGetExitCode: exit code could not be read: " << ProgramOf(command);
        CloseWinProcess(info);
        return kCommandNotStarted;
    }
    VYX_LOG(Info) << "ExecuteWinCommandAndGetExitCode: GetExitCodeProcess success with exitCode: " << exitCode;
    CloseWinProcess(info);
    return exitCode;
}

wxString RunProcessAndGetOutput(const wxString& command)
{
    ProcessInformation info;
    PipeHandle pipe = CreateWinProcess(platform::ToAnsi(command), info);
    if (pipe == kNoPipe)
        return wxString();
    // Decoded as a whole: a character whose bytes arrive in two reads stays whole.
    const std::string bytes = platform::ReadAllOutput(pipe);
    // Reading until the pipe closes comes before the wait, so the child can never stall on a full
    // pipe while we wait for it.
    ClosePipe(pipe);
    WaitForWinProcess(info, kWaitInfinite);
    CloseWinProcess(info);
    return platform::DecodeOutput(bytes);
}

uint32_t RunProcessAndWait(const wxString& command, uint32_t milliseconds)
{
    ProcessInformation info;
    PipeHandle pipe = CreateWinProcess(platform::ToAnsi(command), info);
    if (pipe == kNoPipe)
        return kWaitFailed;
    // A wait that fails also takes the release branch below.
    const uint32_t result = WaitForWinProcess(info, milliseconds, pipe);
    if (result == kWaitEnded) {
        ClosePipe(pipe);
    } else {
        // It goes on running: its output keeps being read (and dropped) in the background.
        platform::ReleaseProcess(info.processId, pipe);
        // Clearing the pipe and the record hands both to the background, so neither is closed here
        // and CloseWinProcess below does nothing.
        pipe = kNoPipe;
        info = ProcessInformation();
    }
    CloseWinProcess(info);
    return result;
}

TimedRunResult RunProcessAndGetOutputWithin(const wxString& command, long limitMs, wxString& output, int* exitCode)
{
    output.clear();
    std::string bytes;
    const TimedRunResult result = RunProcessAndReadWithin(command, limitMs, kMaxToolOutputBytes, bytes, exitCode);
    // Output is decoded only for a run that ended, so on every other result it stays empty.
    if (result == TimedRunResult::Ended)
        output = platform::DecodeOutput(bytes);
    return result;
}

TimedRunResult RunProcessAndReadWithin(const wxString& command, long limitMs, size_t maxBytes, std::string& bytes,
                                       int* exitCode)
{
    bytes.clear();
    const TimedRunResult result = RunProcessAndStreamWithin(
        command, limitMs,
        [&](const char* piece, size_t count) {
            // The piece is appended before the test, so the limit is crossed by at most one read
            // (16384 bytes) before the run stops; a run that stops this way is cleared below.
            bytes.append(piece, count);
            return bytes.size() <= maxBytes;
        },
        exitCode);
    if (result != TimedRunResult::Ended)
        bytes.clear();
    return result;
}

TimedRunResult RunProcessAndStreamWithin(const wxString& command, long limitMs,
                                         const std::function<bool(const char*, size_t)>& take, int* exitCode)
{
    ProcessInformation info;
    PipeHandle pipe = CreateWinProcess(platform::ToAnsi(command), info);
    if (pipe == kNoPipe)
        return TimedRunResult::NotStarted;

    // A negative limit counts as 0: the loop ends at once and the process is killed, giving
    // TimedOut.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs < 0 ? 0 : limitMs);
    bool closed = false;
    bool tooLong = false;
    char buffer[16384];
    while (!closed && !tooLong) {
        const int left = RemainingMs(deadline);
        if (left == 0)
            break;
        pollfd ready{pipe, POLLIN, 0};
        // An interrupted poll retries with the time still left; a poll timeout (0) or any other
        // error ends reading with the output not closed, which means TimedOut.
        const int polled = ::poll(&ready, 1, left);
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled <= 0)
            break;
        const ssize_t got = ::read(pipe, buffer, sizeof buffer);
        if (got > 0) {
            tooLong = !take(buffer, static_cast<size_t>(got));
        } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
            closed = true;
        }
    }
    // Output closed: the process is ending; a short grace covers the last moment of the limit.
    constexpr int kEndGraceMs = 2000;
    const int left = RemainingMs(deadline);
    // Worked example: with a 10000 ms limit, output closing at 9500 ms leaves 500, so the wait
    // gets 2000; closing at 3000 ms gives a 7000 ms wait.
    const bool ended =
        closed && !tooLong &&
        WaitForWinProcess(info, static_cast<uint32_t>(left > kEndGraceMs ? left : kEndGraceMs)) == kWaitEnded;
    // A process that did not end in time is killed, and its code is recorded as 1; the real exit
    // code is read only for a process that ended.
    if (!ended)
        TerminateWinProcess(info, 1);
    else if (exitCode)
        GetWinProcessExitCode(info, *exitCode);
    ClosePipe(pipe);
    CloseWinProcess(info);
    // TooLong wins over TimedOut, because take returning false also leaves ended false.
    if (tooLong)
        return TimedRunResult::TooLong;
    if (!ended)
        return TimedRunResult::TimedOut;
    return TimedRunResult::Ended;
}

size_t ReadFromPipe(PipeHandle pipe, char* buffer, size_t size)
{
    return platform::ReadOutput(pipe, buffer, size);
}

void ClosePipe(PipeHandle& pipe)
{
    platform::CloseOutput(pipe);
}

uint32_t WaitForWinProcess(ProcessInformation& info, uint32_t milliseconds, PipeHandle drain)
{
    // No started process gives kWaitFailed without asking the system.
    if (info.processId <= 0)
        return kWaitFailed;
    // Once an end has been seen, later waits answer from the record and do not ask the system
    // again.
    if (info.ended)
        return kWaitEnded;
    int exitCode = 0;
    const platform::WaitResult result =
        platform::WaitForProcess(info.processId, ToTimeout(milliseconds), &exitCode, drain);
    if (result == platform::WaitResult::Exited) {
        info.ended = true;
        info.exitCode = exitCode;
    }
    return ToWaitResult(result);
}

bool GetWinProcessExitCode(ProcessInformation& info, int& exitCode)
{
    if (info.processId <= 0)
        return false;
    // Asks the system once without waiting; a process that has ended is recorded so later calls
    // agree.
    if (!info.ended) {
        int code = 0;
        if (platform::PollProcess(info.processId, &code)) {
            info.ended = true;
            info.exitCode = code;
        }
    }
    // True even while the process runs; callers tell "still running" apart by kStillActive.
    exitCode = info.ended ? info.exitCode : kStillActive;
    return true;
}

bool TerminateWinProcess(ProcessInformation& info, int exitCode)
{
    if (info.processId <= 0)
        return false;
    if (info.ended)
        return false;  // already gone, as the system refuses to end an ended process
    // The process is killed at once (SIGKILL) and gets up to 5000 ms to be seen to end; if it is
    // not seen to end, the result is still true and ended stays false.
    if (!platform::SignalProcess(info.processId, SIGKILL))
        return false;
    int ignored = 0;
    if (platform::WaitForProcess(info.processId, 5000, &ignored) == platform::WaitResult::Exited) {
        info.ended = true;
        info.exitCode = exitCode;
    }
    return true;
}

void CloseWinProcess(ProcessInformation& info)
{
    // A process still running is handed to ReleaseProcess; resetting the record afterwards makes a
    // second close do nothing.
    if (info.processId > 0 && !info.ended)
        platform::ReleaseProcess(info.processId);
    info = ProcessInformation();
}

bool IsWebAddress(const wxString& text)
{
    // The match is case-sensitive and anywhere in the text, so "HTTPS:" does not count but a
    // quoted program followed by an address does.
    return text.Contains("http:") || text.Contains("https:") || text.Contains("www.");
}

int TerminateInstancesOf(const wxString& executablePath)
{
    // This process's own id goes along so that it is told apart from the instances to end.
    return platform::TerminateProcessesByExecutable(executablePath, static_cast<int>(::getpid()), 5000);
}

void TerminateOtherInstances()
{
    // Only the manager beside us, by its exact path: never a same-named program elsewhere
    // or of another user. The build names it "Zarnu Software Manager", an installation
    // (and the self-update helper) "Zarnu Software Manager.exe".
    int ended = 0;
    // Both file names beside our executable are tried, and the counts of processes ended are
    // summed.
    for (const char* name : {"Zarnu Software Manager", "Zarnu Software Manager.exe"})
        ended += TerminateInstancesOf(GetExecutableFolder() + name);
    if (ended > 0)
        VYX_LOG(Info) << "TerminateOtherInstances: ended " << ended << " other instance(s)";
}

namespace {
// Null until SetWebAddressOpener; while it is null, OpenWebAddress only records the address and
// returns true.
WebAddressOpener g_webAddressOpener = nullptr;
}  // namespace

void SetWebAddressOpener(WebAddressOpener opener)
{
    g_webAddressOpener = opener;
}

bool OpenWebAddress(const wxString& address, const WebAddressNotOpened& notOpened)
{
    // Recorded in the journal, and opened in the desktop's browser where there is one.
    platform::Journal("open_url", std::string(address.utf8_str()));
    // True from the opener only means no failure is known yet; notOpened may still be called
    // later.
    if (g_webAddressOpener && !g_webAddressOpener(address, notOpened)) {
        VYX_LOG(Error) << "No browser could open " << address;
        return false;
    }
    return true;
}

void LaunchApplication(const wxString& launchCommand, const wxString& arguments)
{
    wxASSERT(!launchCommand.IsEmpty());
    if (launchCommand.IsEmpty())
        return;
    // A text starting with "http" or "www" goes to the browser and never starts a process.
    if (launchCommand.StartsWith("http") || launchCommand.StartsWith("www")) {
        OpenWebAddress(launchCommand);
        return;
    }
    wxString command;
    wxString folder;
    if (IsWebAddress(launchCommand)) {
        // A quoted program path followed by a web address: run the text unchanged in the
        // program's folder.
        command = launchCommand;
        const int open = launchCommand.Find('"');
        if (open != wxNOT_FOUND) {
            const wxString rest = launchCommand.Mid(open + 1);
            const wxString program = rest.BeforeFirst('"');
            const size_t separator = program.find_last_of(wxS("\\/"));
            if (separator != wxString::npos)
                folder = program.Left(separator);
        }
    } else {
        // The program path is quoted so spaces in it stay one token; the arguments follow
        // unquoted.
        command = "\"" + launchCommand + "\"";
        if (!arguments.empty())
            command += " " + arguments;
        // A path without any separator leaves the folder empty, and the child then starts with no
        // working folder given.
        const size_t separator = launchCommand.find_last_of(wxS("\\/"));
        if (separator != wxString::npos)
            folder = launchCommand.Left(separator);
    }
    // The child gets the folder as its own working folder; ours never changes.
    const wxString nativeFolder = folder.empty() ? wxString() : platform::NativePath(folder);
    int error = 0;
    if (platform::StartDetachedProcess(command, nativeFolder, &error) < 0)
        VYX_LOG(Error) << "LaunchApplication: could not start " << ProgramOf(command) << ", error " << error << " ("
                       << wxSysErrorMsgStr(error) << ")";
}

namespace GlobalUtils {

bool LaunchSyncProcessUntilWaitTime(const wxString& command, long waitTimeMs, wxString& output)
{
    // Blocks the calling thread for up to the wait time plus 500 ms.
    wxASSERT(wxIsMainThread());
    platform::ChildProcess child;
    int error = 0;
    if (!platform::StartProcess(command, child, wxString(), &error)) {
        VYX_LOG(Error) << "LaunchSyncProcessUntilWaitTime: could not start " << ProgramOf(command) << ", error "
                       << error;
        return false;
    }
    // Looked at 500 ms after the start and every 500 ms after that; the output is
    // collected meanwhile so that a talkative child cannot block on a full pipe.
    std::string bytes;
    int exitCode = 0;
    // Worked example: waitTimeMs 1200 times out at 500, 1000 and 1500 ms, and only at 1500 does
    // counted reach the limit, so the process is asked to end after about 1500 ms; a wait time of
    // 0 or less ends it after the first check.
    long counted = 500;
    platform::WaitResult state = platform::WaitForProcess(child.pid, 500, &exitCode, child.output, &bytes);
    while (state == platform::WaitResult::TimedOut) {
        // On a time-out, the output gathered so far is dropped, and the child and its pipe are
        // left to the background.
        if (counted >= waitTimeMs) {
            platform::SignalProcess(child.pid, SIGTERM);
            platform::ReleaseProcess(child.pid, child.output);
            VYX_LOG(Warning) << "LaunchSyncProcessUntilWaitTime: " << ProgramOf(command) << " still ran after "
                             << counted << " ms and was asked to end";
            return true;
        }
        state = platform::WaitForProcess(child.pid, 500, &exitCode, child.output, &bytes);
        counted += 500;
    }
    // Any state other than TimedOut, a failed wait included, ends the loop; whatever is still in
    // the pipe is added to what the waits collected.
    bytes += platform::ReadAllOutput(child.output);
    platform::CloseOutput(child.output);

    wxString text = platform::DecodeOutput(bytes);
    // A leading byte-order mark is dropped so it does not start the first line.
    if (text.StartsWith(wxString(wxUniChar(0xFEFF))))
        text.Remove(0, 1);
    // Lines are appended with no separator at all: "a\r\nb\n" adds "ab" to whatever `output`
    // already held.
    wxString line;
    for (wxUniChar c : text) {
        if (c == '\n') {
            if (line.EndsWith("\r"))
                line.RemoveLast();
            output += line;
            line.clear();
        } else {
            line += c;
        }
    }
    if (line.EndsWith("\r"))
        line.RemoveLast();
    output += line;
    // False means the process ended (or could not be waited on) within the time, not that it
    // failed.
    return false;
}

}  // namespace GlobalUtils
