#pragma once
// What "vyx" writes: messages on standard output in words (none with --quiet or --json),
// errors on standard error (in words, or as JSON with --json), the one JSON document of
// --json on standard output, and the download progress on standard error when that is a
// terminal (never on a pipe, never with --quiet).
#include <json/value.h>
#include <wx/string.h>

class CommandLineOutput {
public:
    CommandLineOutput(bool json, bool quiet);

    bool IsJson() const { return m_json; }

    // A line for the user (standard output; not with --quiet or --json).
    void Message(const wxString& text);
    // An error of the exit code's class: words, or {"error": {...}} with --json.
    void Error(int code, const wxString& text);
    // A warning on standard error (words; a "warning" member of the error shape with --json).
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

// JSON as one compact line.
std::string JsonLine(const Json::Value& value);
