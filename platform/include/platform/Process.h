#pragma once
// Child processes the way the Windows programs expect them, on this platform:
// - a command line is one text split by the Windows rules, never handed to a shell;
// - the program is searched in the executable's folder, the child's working folder,
//   the root's tools folder, then PATH ("curl.exe" falls back to Debian's curl);
// - standard output and standard error share one pipe, standard input is /dev/null,
//   no other descriptor is inherited, each child gets its own working folder;
// - children get a clean environment that keeps them inside the root;
// - children end with the program: each gets SIGKILL when the program ends, however it
//   ends (killed included); only StartDetachedProcess's helpers outlive it.
// Safe to call from several threads at once; nothing here changes the process's
// working folder or signal handling.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>
#include <wx/string.h>

namespace platform {

// ---- Command lines ------------------------------------------------------------------

// This process's id, without a system call: kept, and taken again in a child made by fork.
// For checks done on every log or journal line ("is this still the process that opened the
// file?").
int CurrentProcessId();

// Splits a command line as CommandLineToArgvW does. The program name (first token)
// ends at its closing quote, or at a blank when unquoted, and keeps its backslashes.
// In the arguments: blanks (space, tab) outside quotes separate; 2n backslashes before
// a quote give n backslashes and the quote opens or closes quoting; 2n+1 give n and
// a literal quote; other backslashes are literal; "" inside quotes gives a literal
// quote and ends the quoting; "" alone is an empty argument.
std::vector<wxString> SplitCommandLine(const wxString& commandLine);

// One argument written so that SplitCommandLine gives it back unchanged
// (plain when it needs no quotes). Not for the program name.
wxString QuoteArgument(const wxString& argument);

// ---- Program search and environment ----------------------------------------------------

// Path of the running executable.
wxString OwnExecutablePath();

// The program that a command's first token names. "\" separators are native-ized
// (NativePath, so "C:\..." lies in the root). A bare name is searched in the
// executable's folder, the working folder (empty: the caller's), the tools folder and
// the children's PATH; a relative path in the executable's folder, then the working
// folder. A name without extension also matches name + ".exe"; a name ending in ".exe"
// that is found nowhere resolves to the name without it. Empty when not found.
wxString FindProgram(const wxString& program, const wxString& workingFolder = wxString());

// The children's PATH: the root's tools folder, then the usual system folders.
wxString ChildSearchPath();

// The environment every child gets ("NAME=value"): ZARNU_PLATFORM_ROOT, TEMP, TMP and
// TMPDIR (the root's Temp folder), HOME (the user profile folder of the root), PATH
// (ChildSearchPath), CURL_HOME (a folder of the root with an empty .curlrc; every curl
// started here also gets -q as its first argument, so it reads no curlrc at all),
// XDG_CONFIG_HOME/XDG_CACHE_HOME/XDG_DATA_HOME/XDG_STATE_HOME inside the root,
// and passed through: DISPLAY, XAUTHORITY, the other XDG_* variables, LANG, LANGUAGE,
// LC_* and our own ZARNU_* switches. Never proxy variables or anything else.
// A child of the desktop session (the program itself started again, a program the user
// opens, a helper that outlives us and starts the program) also keeps the session's bus
// (DBUS_SESSION_BUS_ADDRESS), WAYLAND_DISPLAY and DESKTOP_SESSION: without them it shows
// no notification and reaches no desktop service.
enum class ChildSession { Plain, Desktop };
std::vector<std::string> ChildEnvironment(ChildSession session = ChildSession::Plain);

// ---- Starting ----------------------------------------------------------------------

struct ChildProcess {
    int pid = -1;
    int output = -1;  // read end of the one pipe behind stdout and stderr (close-on-exec)
};

// Starts the command line. False when it cannot start; error then holds an errno value
// (ENOENT: no such program, EINVAL: empty command, others from the system).
// The caller owns child.output (CloseOutput) and must wait for the child
// (WaitForProcess) or hand it over (ReleaseProcess). A program named "curl" or "curl.exe"
// gets "-q" as its first argument (unless it is there already): no curlrc is read.
bool StartProcess(const wxString& commandLine, ChildProcess& child, const wxString& workingFolder = wxString(),
                  int* error = nullptr);
// What reaches the pipe: standard output and error, or standard output alone (standard
// error then goes to /dev/null).
enum class ChildStreams { OutputAndError, OutputOnly };
// The same with the arguments already split (arguments[0] names the program).
bool StartProcessArgs(const std::vector<wxString>& arguments, ChildProcess& child,
                      const wxString& workingFolder = wxString(), int* error = nullptr,
                      ChildStreams streams = ChildStreams::OutputAndError);

// Starts a helper that may outlive us (a desktop session child, see ChildEnvironment): a session of its own, all standard streams on
// /dev/null, no pipe to us; it is reaped in the background. The pid, or -1.
int StartDetachedProcess(const wxString& commandLine, const wxString& workingFolder = wxString(), int* error = nullptr);
// The same with the arguments already split (arguments[0] names the program).
int StartDetachedProcessArgs(const std::vector<wxString>& arguments, const wxString& workingFolder = wxString(),
                             int* error = nullptr);

// Starts a program the user's desktop runs for them (the opener of a web address) with this
// program's own environment, where the user's choice of browser lives, and our standard
// output and error; standard input /dev/null, no other descriptor. program is a full path.
// It stays our child, for the caller to reap. The pid, or -1 (error then holds an errno value).
int StartWithOwnEnvironment(const wxString& program, const std::vector<wxString>& arguments, int* error = nullptr);

// The pids of the children StartProcess started that are not reaped yet.
std::vector<int> StartedProcesses();
// Ends those children before the program goes: SIGTERM, up to graceMs for each to end,
// then SIGKILL. Their waiters still reap them.
void EndStartedProcesses(long graceMs);

// ---- Output --------------------------------------------------------------------------

// One read of up to size bytes; 0 at the end of the output or on a failed read.
size_t ReadOutput(int fd, char* buffer, size_t size);
// Everything until the pipe closes (every writer ended or closed it).
std::string ReadAllOutput(int fd);
// Output bytes as text, decoded as a whole so that no character split across reads is lost
// (UTF-8; bytes that are not UTF-8 are read as Latin-1 rather than dropped).
wxString DecodeOutput(const std::string& bytes);
void CloseOutput(int& fd);

// ---- Waiting and ending ----------------------------------------------------------------

// OutputTooLong: the collected output passed its bound; the child still runs.
enum class WaitResult { Exited, TimedOut, Failed, OutputTooLong };
constexpr long kWaitForever = -1;

// Waits for the own child to end, at most timeoutMs (kWaitForever: no limit), and reaps it.
// While waiting it reads and discards what arrives on drainFd (when >= 0), so a child
// that fills the pipe never blocks. exitCode: the exit status, or 128 + the signal for a
// child ended by a signal (never 0). Failed: no such child (never started, already reaped).
// With `collected`, the bytes read from drainFd are appended there instead of dropped; once
// it holds more than collectLimit bytes the wait ends at once (OutputTooLong), so an answer
// that never ends is never gathered whole.
WaitResult WaitForProcess(int pid, long timeoutMs, int* exitCode = nullptr, int drainFd = -1,
                          std::string* collected = nullptr, size_t collectLimit = SIZE_MAX);
// Without waiting: true (and the exit code, reaped) when the own child has ended.
bool PollProcess(int pid, int* exitCode = nullptr);
// The caller no longer waits for this child: it is reaped in the background when it ends.
// With outputFd (>= 0) the background also keeps reading that pipe until it closes and
// then closes it, so the child neither blocks on a full pipe nor dies of a broken one,
// as a Windows child goes on when its parent stops reading.
void ReleaseProcess(int pid, int outputFd = -1);
// Sends a signal to one process (SIGKILL ends it at once).
bool SignalProcess(int pid, int signal);
bool IsProcessRunning(int pid);  // exists and is not a zombie

// ---- Process list -------------------------------------------------------------------

struct ProcessEntry {
    int pid = 0;
    int parentPid = 0;
    wxString executable;  // from /proc/<pid>/exe
};

// The running processes of this user (read from /proc); ended ones that wait to be
// reaped (zombies) are not listed.
std::vector<ProcessEntry> ListProcesses();
// Ends every process of this user whose executable is exactly `executable` (after
// symbolic links are resolved), except exceptPid, and waits up to waitMs for each to be
// gone. Returns how many were ended.
int TerminateProcessesByExecutable(const wxString& executable, int exceptPid, long waitMs);

}  // namespace platform
