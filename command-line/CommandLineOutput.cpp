#include "CommandLineOutput.h"

#include <cstdio>

#include <unistd.h>

#include <json/writer.h>

#include "ExitCodes.h"
#include "TerminalText.h"

namespace {

void WriteBytes(FILE* stream, const std::string& bytes)
{
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
    std::fflush(stream);
}

// Every control of the text is escaped; a block of our own (a table, the details of a
// product) keeps its line breaks, a line does not: a line break of an outside text in it
// (a version, an argument, a path) can never start a line that looks like one of ours.
enum class Breaks { Kept, Escaped };
void Write(FILE* stream, const wxString& text, Breaks breaks)
{
    const wxScopedCharBuffer bytes = text.utf8_str();
    WriteBytes(stream, SafeTerminalText(std::string_view(bytes.data(), bytes.length()), breaks == Breaks::Kept) + "\n");
}

}  // namespace

std::string JsonLine(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    // \u escapes for everything past ASCII: a C1 control or a bidirectional control in a
    // name reaches a terminal that shows the document as six harmless characters.
    builder["emitUTF8"] = false;
    std::string line = Json::writeString(builder, value);
    // The writer leaves DEL as it is; it can only stand inside a string, where its escape
    // means the same.
    for (size_t at = line.find('\x7f'); at != std::string::npos; at = line.find('\x7f', at))
        line.replace(at, 1, "\\u007f");
    return line + "\n";
}

CommandLineOutput::CommandLineOutput(bool json, bool quiet)
    : m_json(json), m_quiet(quiet), m_progress(!quiet && ::isatty(STDERR_FILENO) == 1)
{
}

void CommandLineOutput::Answer(const wxString& text)
{
    if (m_json)
        return;
    EndProgress();
    Write(stdout, text, Breaks::Kept);
}

void CommandLineOutput::Message(const wxString& text)
{
    if (m_quiet || m_json)
        return;
    EndProgress();
    Write(stdout, text, Breaks::Escaped);
}

void CommandLineOutput::Note(const wxString& text)
{
    if (m_quiet || m_json)
        return;
    EndProgress();
    Write(stderr, text, Breaks::Escaped);
}

void CommandLineOutput::Status(const wxString& text)
{
    if (m_quiet || m_json || ::isatty(STDERR_FILENO) != 1)
        return;
    EndProgress();
    Write(stderr, text, Breaks::Escaped);
}

void CommandLineOutput::Error(int code, const wxString& text, const char* refusal)
{
    EndProgress();
    if (m_json) {
        Json::Value error(Json::objectValue);
        error["code"] = code;
        error["class"] = ExitCodeClass(code);
        error["message"] = std::string(text.utf8_str());
        if (refusal)
            error["refusal"] = refusal;
        Json::Value document(Json::objectValue);
        document["error"] = error;
        WriteBytes(stderr, JsonLine(document));
        return;
    }
    Write(stderr, wxS("vyx: ") + text, Breaks::Escaped);
}

void CommandLineOutput::Warning(const wxString& text)
{
    if (m_quiet)
        return;
    EndProgress();
    if (m_json) {
        Json::Value document(Json::objectValue);
        document["warning"] = std::string(text.utf8_str());
        WriteBytes(stderr, JsonLine(document));
        return;
    }
    Write(stderr, wxS("vyx: ") + text, Breaks::Escaped);
}

void CommandLineOutput::Document(const Json::Value& document)
{
    EndProgress();
    WriteBytes(stdout, JsonLine(document));
}

void CommandLineOutput::Progress(const wxString& id, int percent, const wxString& text)
{
    if (!m_progress)
        return;
    wxString line = wxString::Format(wxS("%s: %3d%%"), SafeField(id), percent);
    if (!text.empty())
        line << wxS("  ") << SafeField(text);
    const wxScopedCharBuffer bytes = line.utf8_str();
    // Back to the line's start, then erase the rest of the last one (ESC [ K): our own
    // controls, written around the filtered text.
    WriteBytes(stderr, "\r" + std::string(bytes.data(), bytes.length()) + "\x1b[K");
    m_progressDrawn = true;
}

void CommandLineOutput::EndProgress()
{
    if (!m_progressDrawn)
        return;
    m_progressDrawn = false;
    WriteBytes(stderr, "\n");
}
