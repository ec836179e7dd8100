/*
 * Reads the installer's progress log and follows a running installer through it. The log's bytes
 * are decoded according to their byte-order mark, the last non-empty line is picked out and parsed
 * into a ProgressLogLine, and MonitorInstallerProgressLog polls that line while it waits on the
 * process. It posts progress until an ERROR or SUCCESS line, or the process's end, settles the
 * ProgressLogOutcome. Release hands back the process and pipe on every return path, so the caller
 * owns neither afterwards.
 */
#include "InstallerProgressLog.h"

#include <climits>
#include <exception>

#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/log.h>

#include "Logger.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/Root.h"
#include "platform/Text.h"

namespace {

enum class Encoding { Utf16LE, Utf16BE, Utf8 };

wxString DecodeUtf16(const std::string& bytes, size_t offset, bool bigEndian)
{
    const size_t units = (bytes.size() - offset) / 2;  // an odd last byte is half a character
    wxString text;
    text.reserve(units);
    for (size_t i = 0; i < units; ++i) {
        const unsigned char a = static_cast<unsigned char>(bytes[offset + 2 * i]);
        const unsigned char b = static_cast<unsigned char>(bytes[offset + 2 * i + 1]);
        const char32_t unit = bigEndian ? (a << 8 | b) : (b << 8 | a);
        // A high surrogate joins the next unit only when one is left and it is a low surrogate:
        // D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units) {
            const unsigned char c = static_cast<unsigned char>(bytes[offset + 2 * i + 2]);
            const unsigned char d = static_cast<unsigned char>(bytes[offset + 2 * i + 3]);
            const char32_t low = bigEndian ? (c << 8 | d) : (d << 8 | c);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                text += wxUniChar(static_cast<wxUint32>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00)));
                ++i;
                continue;
            }
        }
        // A lone surrogate becomes the replacement character; everything else is kept.
        text += wxUniChar(static_cast<wxUint32>(unit >= 0xD800 && unit <= 0xDFFF ? 0xFFFD : unit));
    }
    return text;
}

wxString Decode(const std::string& bytes)
{
    auto startsWith = [&](const char* bom, size_t n) { return bytes.size() >= n && bytes.compare(0, n, bom, n) == 0; };
    // The mark is skipped before decoding, so it never shows up at the start of the first line.
    if (startsWith("\xEF\xBB\xBF", 3))
        return platform::FromAnsi(bytes.data() + 3, bytes.size() - 3);
    if (startsWith("\xFE\xFF", 2))
        return DecodeUtf16(bytes, 2, true);
    if (startsWith("\xFF\xFE", 2))
        return DecodeUtf16(bytes, 2, false);
    return DecodeUtf16(bytes, 0, false);
}

long ToLongOr(const wxString& text, bool& ok)
{
    long value = 0;
    // ToLong must take the whole string, and the range check lets the caller cast to int without
    // loss: "40" passes, while "40%", "" and anything past INT_MAX fail.
    ok = !text.empty() && text.ToLong(&value, 10) && value >= INT_MIN && value <= INT_MAX;
    return value;
}

// Hands the process and its pipe back: an ended program is closed, a running one goes
// on in the background with its output still drained.
void Release(ProcessInformation& process, PipeHandle& pipe)
{
    // A process that is still running goes to ReleaseProcess with its pipe, and the caller's
    // copies are reset so that nothing here closes them again.
    if (process.processId > 0 && !process.ended) {
        platform::ReleaseProcess(process.processId, pipe);
        pipe = kNoPipe;
        process = ProcessInformation();
        return;
    }
    // An ended program, or one never started, just has its pipe and process handles closed.
    ClosePipe(pipe);
    CloseWinProcess(process);
}

}  // namespace

wxString GetInstallerProgressLogPath()
{
    wxString temp = platform::KnownFolderPath(platform::KnownFolder::Temp);
    // Falls back to wx's own temporary folder when the platform gives no Temp folder.
    if (temp.empty())
        temp = wxFileName::GetTempDir();
    return temp + wxFILE_SEP_PATH + kInstallerProgressLogName;
}

bool ClearInstallerProgressLog(const wxString& path)
{
    if (!wxFileName::Exists(path))
        return true;
    {
        // Silences wx's own report of a failed removal. The result is judged by whether the file
        // still exists afterwards, so a file removed by someone else meanwhile also counts as
        // cleared.
        wxLogNull noLog;
        wxRemoveFile(path);
    }
    if (wxFileName::Exists(path)) {
        VYX_LOG(Error) << "Progress log could not be removed: " << path;
        return false;
    }
    return true;
}

wxString LastProgressLogLineOfBytes(const std::string& bytes)
{
    const wxString text = Decode(bytes);
    wxString last;
    size_t start = 0;
    // Walks the text line by line and keeps the last non-empty line, so blank lines at the end
    // never hide it: "A\r\nB\r\n\r\n" gives "B".
    while (start < text.length()) {
        size_t end = text.find('\n', start);
        const bool final = end == wxString::npos;
        if (final)
            end = text.length();
        size_t stop = end;
        // A CR is stripped only before an LF; a last line without its LF keeps its trailing CR.
        if (!final && stop > start && text[stop - 1] == '\r')
            --stop;  // CR LF
        if (stop > start)
            last = text.substr(start, stop - start);
        start = end + 1;
    }
    return last;
}

bool ReadLastProgressLogLine(const wxString& path, wxString& line)
{
    line.clear();
    std::string bytes;
    if (!wxFileName::FileExists(path) || !platform::ReadWholeFile(path, bytes))
        return false;
    line = LastProgressLogLineOfBytes(bytes);
    return true;
}

ProgressLogLine ParseProgressLogLine(const wxString& line)
{
    ProgressLogLine parsed;
    const size_t first = line.find('~');
    if (first == wxString::npos)
        return parsed;
    wxString tag = line.Left(first);
    tag.Trim(true);  // trailing blanks only: a blank before the tag makes it unknown
    const wxString rest = line.Mid(first + 1);
    const size_t second = rest.find('~');

    if (tag == "PROGRESS") {
        // Without a second "~", the whole rest is the percent and the text stays empty: "PROGRESS~
        // 40 ~Copying  " gives 40 and "Copying", while "PROGRESS~40" gives 40 and "".
        wxString number = second == wxString::npos ? rest : rest.Left(second);
        number.Trim(true).Trim(false);
        bool ok = false;
        const long percent = ToLongOr(number, ok);
        if (!ok)
            return parsed;
        parsed.kind = ProgressLogLine::Progress;
        parsed.percent = static_cast<int>(percent);
        if (second != wxString::npos) {
            parsed.text = rest.Mid(second + 1);
            parsed.text.Trim(true);
        }
    } else if (tag == "ERROR") {
        parsed.kind = ProgressLogLine::Error;
        if (second == wxString::npos) {
            parsed.code = wxS("-1");
        } else {
            parsed.code = rest.Left(second);
            parsed.code.Trim(true);
        }
        // errorText keeps the code as well: "ERROR~5~Access denied" gives code "5" and errorText
        // "5~Access denied".
        parsed.errorText = rest;
        parsed.errorText.Trim(true);
    } else if (tag == "SUCCESS") {
        parsed.kind = ProgressLogLine::Success;
    }
    return parsed;
}

bool MonitorInstallerProgressLog(ProcessInformation& process, PipeHandle& pipe, const ProgressPoster& post,
                                 ProgressLogOutcome& outcome, const wxString& logPath, uint32_t pollMs)
{
    // Starts from a fresh outcome, so success stays true unless an ERROR line or a failing end
    // sets it false.
    outcome = ProgressLogOutcome();
    if (post)
        post(2, wxGetTranslation(wxS("Initializing installer...")));
    VYX_LOG(Info) << "Will start monitoring log file.";

    for (;;) {
        // Looked at before the log is read, so the line an ended program wrote last is
        // always read once more after its end.
        int exitCode = 0;
        // started is false when no exit status could be read; that case is handled as an ended
        // program that did not run.
        const bool started = GetWinProcessExitCode(process, exitCode);
        const bool ended = !started || process.ended;
        try {
            wxString line;
            if (ReadLastProgressLogLine(logPath, line) && !line.empty()) {
                const ProgressLogLine parsed = ParseProgressLogLine(line);
                switch (parsed.kind) {
                case ProgressLogLine::Progress:
                    if (post)
                        post(parsed.percent, parsed.text);
                    break;
                case ProgressLogLine::Error:
                    outcome.statusText = parsed.code;
                    // Compared as text with only trailing blanks trimmed, so "05" or " 5" does not
                    // set errorCode5.
                    outcome.errorCode5 = parsed.code == "5";
                    VYX_LOG(Info) << "ERROR:" << line;
                    outcome.success = false;
                    outcome.sawError = true;
                    outcome.errorText = parsed.errorText;
                    Release(process, pipe);
                    return false;
                case ProgressLogLine::Success:
                    outcome.statusText = wxS("0");
                    outcome.sawSuccess = true;
                    Release(process, pipe);
                    return outcome.success;
                case ProgressLogLine::None: break;
                }
            }
        } catch (const std::exception&) {
            // A throw while reading or parsing only loses this poll's line; the exit check below
            // still runs.
            VYX_LOG(Info) << "CRASH: something went wrong::MonitorLogFile()";
        }

        if (ended) {
            // Ended without a SUCCESS or ERROR line: its exit code decides. A program
            // killed by a signal never ends with 0.
            if (!started || exitCode != 0) {
                outcome.success = false;
                outcome.sawError = true;
                // A started program gets its exit code as its status: 3 gives "3" and an errorText
                // starting "3~", the same form an ERROR line gives.
                outcome.statusText = started ? wxString::Format(wxS("%d"), exitCode) : wxString(wxS("-1"));
                outcome.errorText = started ? wxString::Format(wxS("%d~The installer ended with exit code %d "
                                                                   "without reporting success"),
                                                               exitCode, exitCode)
                                            : wxString(wxS("-1~The installer did not run"));
                VYX_LOG(Error) << "ERROR:" << outcome.errorText;
            }
            // Exit code 0 with no SUCCESS line also arrives here, returning true with an empty
            // statusText.
            Release(process, pipe);
            return outcome.success;
        }
        // Waiting on the process itself: a program that ends is noticed at once, and a
        // program that really exits with 259 is not taken for a running one.
        WaitForWinProcess(process, pollMs, pipe);
    }
}
