// Windows command-line splitting and quoting.
#include "platform/Process.h"

namespace platform {
namespace {

// Only space and tab separate arguments, so a newline or other whitespace stays inside an
// argument.
bool IsBlank(wxUniChar c)
{
    return c == ' ' || c == '\t';
}

}  // namespace

std::vector<wxString> SplitCommandLine(const wxString& commandLine)
{
    std::vector<wxString> arguments;
    const std::wstring text = commandLine.ToStdWstring();
    const size_t n = text.size();
    size_t i = 0;
    while (i < n && IsBlank(text[i]))
        ++i;
    // Empty or all-blank input gives no arguments at all, not an empty program name.
    if (i >= n)
        return arguments;

    // The program name: no backslash processing.
    std::wstring program;
    if (text[i] == L'"') {
        ++i;
        while (i < n && text[i] != L'"')
            program += text[i++];
        if (i < n)
            ++i;  // the closing quote ends the name, whatever follows
    } else {
        while (i < n && !IsBlank(text[i]))
            program += text[i++];
    }
    arguments.emplace_back(program);

    std::wstring current;
    // started is set as soon as an argument begins, so a bare "" yields one empty argument, while
    // runs of blanks yield none.
    bool started = false;
    bool quoted = false;
    while (i < n) {
        const wchar_t c = text[i];
        if (IsBlank(c) && !quoted) {
            if (started) {
                arguments.emplace_back(current);
                current.clear();
                started = false;
            }
            ++i;
            continue;
        }
        started = true;
        if (c == L'\\') {
            size_t run = 0;
            while (i < n && text[i] == L'\\') {
                ++run;
                ++i;
            }
            // Trace: four backslashes and a quote give two backslashes and toggle quoting; three
            // backslashes and a quote give one backslash and a literal quote.
            if (i < n && text[i] == L'"') {
                current.append(run / 2, L'\\');
                if (run % 2 == 1) {
                    current += L'"';
                    ++i;
                }
                // an even run leaves the quote to be read as a delimiter
            } else {
                current.append(run, L'\\');
            }
            continue;
        }
        if (c == L'"') {
            // Example: "a""b" splits into a"b. The first pair of quotes opens and continues it,
            // and the last quote reopens quoting until the end.
            if (quoted && i + 1 < n && text[i + 1] == L'"') {
                current += L'"';  // "" inside quotes: a literal quote, and the quoting ends
                quoted = false;
                i += 2;
            } else {
                quoted = !quoted;
                ++i;
            }
            continue;
        }
        current += c;
        ++i;
    }
    if (started)
        arguments.emplace_back(current);
    return arguments;
}

wxString QuoteArgument(const wxString& argument)
{
    const std::wstring text = argument.ToStdWstring();
    // Text without blanks or quotes is returned as is; an empty argument becomes "" so splitting
    // still yields it.
    if (!text.empty() && text.find_first_of(L" \t\"") == std::wstring::npos)
        return argument;
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : text) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            // Example: a\"b becomes "a\\\"b", which SplitCommandLine reads back as a\"b.
            out.append(backslashes * 2 + 1, L'\\');
            out += L'"';
        } else {
            out.append(backslashes, L'\\');
            out += c;
        }
        backslashes = 0;
    }
    out.append(backslashes * 2, L'\\');  // doubled so the closing quote stays a delimiter
    out += L'"';
    return wxString(out);
}

}  // namespace platform
