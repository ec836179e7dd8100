#include "CommandLineOutput.h"

#include <cstdio>

#include <unistd.h>

#include <json/writer.h>

#include "ExitCodes.h"

namespace {

void Write(FILE* stream, const wxString& text)
{
    const wxScopedCharBuffer bytes = text.utf8_str();
    std::fwrite(bytes.data(), 1, bytes.length(), stream);
    std::fflush(stream);
}

}  // namespace

std::string JsonLine(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, value) + "\n";
}

CommandLineOutput::CommandLineOutput(bool json, bool quiet)
    : m_json(json), m_quiet(quiet), m_progress(!quiet && ::isatty(STDERR_FILENO) == 1)
{
}

void CommandLineOutput::Message(const wxString& text)
{
    if (m_quiet || m_json)
        return;
    EndProgress();
    Write(stdout, text + wxS("\n"));
}

void CommandLineOutput::Error(int code, const wxString& text)
{
    EndProgress();
    if (m_json) {
        Json::Value error(Json::objectValue);
        error["code"] = code;
        error["class"] = ExitCodeClass(code);
        error["message"] = std::string(text.utf8_str());
        Json::Value document(Json::objectValue);
        document["error"] = error;
        Write(stderr, wxString::FromUTF8(JsonLine(document)));
        return;
    }
    Write(stderr, wxS("vyx: ") + text + wxS("\n"));
}

void CommandLineOutput::Warning(const wxString& text)
{
    EndProgress();
    if (m_json) {
        Json::Value document(Json::objectValue);
        document["warning"] = std::string(text.utf8_str());
        Write(stderr, wxString::FromUTF8(JsonLine(document)));
        return;
    }
    if (!m_quiet)
        Write(stderr, wxS("vyx: ") + text + wxS("\n"));
}

void CommandLineOutput::Document(const Json::Value& document)
{
    EndProgress();
    Write(stdout, wxString::FromUTF8(JsonLine(document)));
}

void CommandLineOutput::Progress(const wxString& id, int percent, const wxString& text)
{
    if (!m_progress)
        return;
    wxString line = wxString::Format(wxS("%s: %3d%%"), id, percent);
    if (!text.empty())
        line << wxS("  ") << text;
    // Erase the rest of the last line (ESC [ K), then stay on this one.
    Write(stderr, wxS("\r") + line + wxS("\x1b[K"));
    m_progressDrawn = true;
}

void CommandLineOutput::EndProgress()
{
    if (!m_progressDrawn)
        return;
    m_progressDrawn = false;
    Write(stderr, wxS("\n"));
}
