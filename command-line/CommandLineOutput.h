#pragma once
// What "vyx" writes. Standard output carries only what was asked for: the table, the
// product, the outcome of a change in words, or the one JSON document of --json. Status
// lines ("Checking for updates...") and the download progress go to standard error, and
// only when it is a terminal and --quiet was not given; errors and warnings go to standard
// error always (as JSON with --json). Every text passes through the terminal-safe filter
// (TerminalText.h) on its way out; the JSON document is plain ASCII, its writer escaping
// every control and every character past ASCII.
#include <json/value.h>
#include <wx/string.h>

class CommandLineOutput {
public:
    CommandLineOutput(bool json, bool quiet);

    bool IsJson() const { return m_json; }
    bool IsQuiet() const { return m_quiet; }

    // The answer asked for, in words (standard output; not with --json; --quiet keeps it).
    // Its line breaks are kept: outside texts in it are made safe fields first (SafeField).
    void Answer(const wxString& text);
    // The texts below are one line each: a line break in them is escaped like any control.
    // The outcome of a change, in words (standard output; not with --quiet or --json).
    void Message(const wxString& text);
    // Words beside the answer (how far it can be trusted): standard error, not with
    // --quiet or --json, whose document holds the same.
    void Note(const wxString& text);
    // A status line: standard error, only on a terminal, not with --quiet or --json.
    void Status(const wxString& text);
    // An error of the exit code's class: words, or {"error": {...}} with --json.
    // refusal: the name of a signature refusal behind the error, given to scripts as "refusal".
    void Error(int code, const wxString& text, const char* refusal = nullptr);
    // A warning on standard error (words; {"warning": "..."} with --json; not with --quiet).
    void Warning(const wxString& text);
    // The --json document on standard output.
    void Document(const Json::Value& document);

    // Download progress of one package, drawn over itself on a terminal.
    void Progress(const wxString& id, int percent, const wxString& text);
    // Ends a progress line that was drawn.
    void EndProgress();
    bool ShowsProgress() const { return m_progress; }

private:
    bool m_json;
    bool m_quiet;
    bool m_progress;
    bool m_progressDrawn = false;
};

// JSON as one compact line of ASCII.
std::string JsonLine(const Json::Value& value);
