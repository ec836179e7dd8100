#pragma once
// Hidden child processes with captured output: every command-line tool of the program
// (curl, md5sum.exe, PowerShell, SCHTASKS, netsh, cmd, package installers, Quastor)
// runs through these. Standard output and standard error arrive on one pipe; a command
// is one command-line text of at most kMaxCommandLineLength characters, split by the
// Windows rules and never handed to a shell. Free functions without state of their own;
// any thread may call them at the same time.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include <wx/string.h>

// Read end of a child's output pipe; kNoPipe when there is none.
using PipeHandle = int;
constexpr PipeHandle kNoPipe = -1;

// The started process, owned by the caller of CreateWinProcess until CloseWinProcess.
struct ProcessInformation {
    int processId = 0;   // 0 when no process was started
    bool ended = false;  // the process has ended and exitCode holds its code
    int exitCode = 0;
};

// Wait results (the system's values) and the unlimited wait.
constexpr uint32_t kWaitEnded = 0;               // the process ended
constexpr uint32_t kWaitTimeout = 258;           // the limit passed, the process still runs
constexpr uint32_t kWaitFailed = 0xFFFFFFFFu;    // the process was not started
constexpr uint32_t kWaitInfinite = 0xFFFFFFFFu;  // as a time limit: none
// Exit code reported while the process still runs.
constexpr int kStillActive = 259;
// ExecuteWinCommandAndGetExitCode's result for a command that could not be started.
constexpr int kCommandNotStarted = -1;
// The process start takes at most this many characters (a 1024-character buffer).
constexpr size_t kMaxCommandLineLength = 1023;

// Starts the command hidden, with standard output and error on one pipe and no
// standard input. Returns the pipe's read end, or kNoPipe (logged) when the command is
// too long or cannot start. The caller owns the pipe (ClosePipe) and the process
// (CloseWinProcess).
PipeHandle CreateWinProcess(const std::string& command, ProcessInformation& info);
// The same, then waits without limit (reading and dropping the output) before it
// returns the read end. Logs nothing.
PipeHandle CreateWinProcessAndWait(const std::string& command, ProcessInformation& info);

// Starts the command, waits without limit and returns its exit code (a process ended by
// a signal gives a non-zero code). kCommandNotStarted when it cannot be started.
int ExecuteWinCommandAndGetExitCode(const wxString& command);
// Starts the command and returns its whole output (standard output and error), decoded
// as UTF-8 as a whole; empty when it cannot be started.
wxString RunProcessAndGetOutput(const wxString& command);
// Starts the command and waits up to the given milliseconds (kWaitInfinite: no limit).
// kWaitEnded, kWaitTimeout (the process goes on running) or kWaitFailed.
uint32_t RunProcessAndWait(const wxString& command, uint32_t milliseconds);

// Outcome of RunProcessAndGetOutputWithin.
enum class TimedRunResult { NotStarted, Ended, TimedOut, TooLong };
// The most output RunProcessAndGetOutputWithin keeps: a process whose output grows past it
// is ended and its output dropped (TooLong).
inline constexpr size_t kMaxToolOutputBytes = 1024 * 1024;
// Starts the command hidden and collects its output (standard output and error, decoded
// as UTF-8) until it ends. A process still running, or still holding its output open,
// when the limit passes is ended; its output is then dropped. exitCode, when given, gets
// the exit code of a process that ended.
TimedRunResult RunProcessAndGetOutputWithin(const wxString& command, long limitMs, wxString& output,
                                            int* exitCode = nullptr);
// The same with the output's bytes as they came, kept up to maxBytes: a process whose
// output grows past them is ended at once (TooLong) and its output dropped.
TimedRunResult RunProcessAndReadWithin(const wxString& command, long limitMs, size_t maxBytes, std::string& bytes,
                                       int* exitCode = nullptr);
// The same, handing each piece of output to `take` as it arrives instead of keeping it (a
// download written to its file as it comes): a `take` that returns false ends the process
// at once (TooLong).
TimedRunResult RunProcessAndStreamWithin(const wxString& command, long limitMs,
                                         const std::function<bool(const char*, size_t)>& take, int* exitCode = nullptr);

// ---- Handles of a started process (for callers that read the pipe themselves) --------

// One read of up to size bytes; 0 when the pipe has closed or the read failed.
size_t ReadFromPipe(PipeHandle pipe, char* buffer, size_t size);
void ClosePipe(PipeHandle& pipe);
// Waits up to the given milliseconds for the process, reading and dropping what arrives
// on `drain` meanwhile. kWaitEnded, kWaitTimeout or kWaitFailed.
uint32_t WaitForWinProcess(ProcessInformation& info, uint32_t milliseconds, PipeHandle drain = kNoPipe);
// False when no process was started; else true with its exit code, or kStillActive.
bool GetWinProcessExitCode(ProcessInformation& info, int& exitCode);
// Ends the process at once; afterwards its exit code reads as the given one.
bool TerminateWinProcess(ProcessInformation& info, int exitCode);
// Releases the process: one that still runs goes on and is reaped when it ends.
void CloseWinProcess(ProcessInformation& info);

// ---- Applications and other instances ---------------------------------------------------

// True when the text holds "http:", "https:" or "www." (with case).
bool IsWebAddress(const wxString& text);
// Ends every other running instance of the manager (the exact executable beside ours)
// and waits up to 5000 ms for each.
void TerminateOtherInstances();
// The same for any executable path; returns how many were ended.
int TerminateInstancesOf(const wxString& executablePath);
// Opens a web address in the browser (recorded in the platform journal as "open_url"),
// or starts the application detached, in its own folder, with the arguments. A start
// that fails is logged with its cause.
void LaunchApplication(const wxString& launchCommand, const wxString& arguments);
// Told when no browser took a web address. The desktop's opener knows only once it has
// tried every way it has, which may be after OpenWebAddress returned.
using WebAddressNotOpened = std::function<void()>;
// What opens a web address for LaunchApplication; false when it already knows that nothing
// took the address, and then or later it calls notOpened (an empty one: the opener tells
// the user in words of its own). The window library sets the desktop's default browser
// (UIHelpers); without an opener (programs without windows) the address is only recorded.
using WebAddressOpener = bool (*)(const wxString& address, const WebAddressNotOpened& notOpened);
void SetWebAddressOpener(WebAddressOpener opener);
// Records the address in the platform journal ("open_url") and hands it to the opener;
// a failure is logged and gives false. User-interface thread only.
bool OpenWebAddress(const wxString& address, const WebAddressNotOpened& notOpened = {});

namespace GlobalUtils {
// UI thread only. Runs the command and looks at it every 500 ms; when it still runs once
// the wait time has passed, asks it to end (SIGTERM) and returns true. Otherwise appends
// its output lines, without their line ends, to `output` and returns false.
bool LaunchSyncProcessUntilWaitTime(const wxString& command, long waitTimeMs, wxString& output);
}  // namespace GlobalUtils
