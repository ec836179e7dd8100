#pragma once
// The progress log "jivswupdater.log" that the maker's installers and uninstallers write
// into the temporary folder while they run: UTF-16 text whose last non-empty line tells
// where the program is.
//
//   PROGRESS~<percent>~<text>     progress to show
//   ERROR~<code>~<text>           the program failed (ERROR~<text>: code "-1")
//   SUCCESS~...                   the program finished successfully
//
// The tag is the text before the first "~" with trailing blanks removed; leading blanks
// stay and make the line unknown. Reading, parsing and the monitoring loop of the
// installer thread are here; the thread maps the outcome onto its own fields and events.
#include <cstdint>
#include <functional>
#include <string>

#include <wx/string.h>

#include "ProcessRunner.h"

constexpr const char* kInstallerProgressLogName = "jivswupdater.log";
// One poll of the progress log every this many milliseconds.
constexpr uint32_t kProgressLogPollMs = 1500;

// <temporary folder>/jivswupdater.log: the Temp folder the platform gives every child as
// TEMP, so the installers we start write where we read.
wxString GetInstallerProgressLogPath();

// Removes the progress log. Called before every program that reports through it, so
// that no program is judged by a line an earlier one left. True when no log is left.
bool ClearInstallerProgressLog(const wxString& path = GetInstallerProgressLogPath());

// The last non-empty line of the log's bytes. A byte-order mark selects UTF-16LE,
// UTF-16BE or UTF-8; without one the text is UTF-16LE. Line ends are CR LF or LF; an
// odd last byte (a character half written) is ignored. Lines are taken whole, however
// long: a long ERROR line is never cut into pieces that hide its tag.
wxString LastProgressLogLineOfBytes(const std::string& bytes);

// Reads the file and gives its last non-empty line. False when the file is missing or
// cannot be read (the line is then empty).
bool ReadLastProgressLogLine(const wxString& path, wxString& line);

struct ProgressLogLine {
    enum Kind {
        None,  // no "~", an unknown tag, or a PROGRESS line whose percent is not a number
        Progress,
        Error,
        Success,
    };
    Kind kind = None;
    int percent = 0;     // Progress: as written (-1 included)
    wxString text;       // Progress: everything after the second "~", trailing blanks removed
    wxString code;       // Error: between the first and second "~" ("-1" without a second "~")
    wxString errorText;  // Error: everything after the first "~", trailing blanks removed
};

ProgressLogLine ParseProgressLogLine(const wxString& line);

// What the monitoring saw; the installer thread copies it into its fields.
struct ProgressLogOutcome {
    bool success = true;  // false after an ERROR line
    bool sawError = false;
    bool sawSuccess = false;
    bool errorCode5 = false;  // the ERROR code was exactly "5"
    wxString statusText;      // ERROR: the code (or the failing exit code); SUCCESS: "0"; else empty
    wxString errorText;       // ERROR: code, "~" and text
};

using ProgressPoster = std::function<void(int percent, const wxString& text)>;

// Follows a started installer through the progress log until its first ERROR or SUCCESS
// line, or until it has ended. A program that ends without either line counts as
// successful only with exit code 0: a non-zero code (a program killed by a signal
// included) is a failure like an ERROR line, with the exit code as its status.
// Posts progress 2 "Initializing installer..." first, then every PROGRESS line it sees (once per poll). Between polls it waits on the
// process (up to pollMs), so an ended program is noticed at once, and drains its output
// pipe meanwhile.
//
// Takes over the process and its pipe: both are released when it returns. A program
// still running after an early ERROR or SUCCESS line goes on in the background, its
// output still drained. Returns outcome.success.
bool MonitorInstallerProgressLog(ProcessInformation& process, PipeHandle& pipe, const ProgressPoster& post,
                                 ProgressLogOutcome& outcome, const wxString& logPath = GetInstallerProgressLogPath(),
                                 uint32_t pollMs = kProgressLogPollMs);
