#include "platform/Journal.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "platform/Files.h"
#include "platform/Root.h"

namespace platform {
namespace {

wxString JournalFile() { return RootFolder() + "/journal.log"; }

std::string Escape(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: out += c;
        }
    }
    return out;
}

std::string Unescape(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            const char n = text[++i];
            out += n == 'n' ? '\n' : n == 'r' ? '\r' : n == 't' ? '\t' : n;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

void Journal(const std::string& kind, const std::string& text)
{
    const std::string line = Escape(kind) + "\t" + Escape(text) + "\n";
    // Every writer, in every process, appends a whole line with one write to a file opened
    // for appending, which the kernel keeps apart from any other such write: no lock is
    // needed between them, and readers only ever read whole files.
    // Never through a link planted at the journal's path: the link goes and the journal
    // starts anew.
    const std::string path(JournalFile().utf8_str());
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == ELOOP && ::unlink(path.c_str()) == 0)
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    WriteAll(fd, line);
    ::close(fd);
}

std::vector<JournalEntry> ReadJournal()
{
    std::vector<JournalEntry> entries;
    std::string bytes;
    if (!ReadWholeFile(JournalFile(), bytes))
        return entries;
    size_t start = 0;
    while (start < bytes.size()) {
        size_t end = bytes.find('\n', start);
        if (end == std::string::npos) end = bytes.size();
        const std::string line = bytes.substr(start, end - start);
        const size_t tab = line.find('\t');
        if (tab != std::string::npos)
            entries.push_back({Unescape(line.substr(0, tab)), Unescape(line.substr(tab + 1))});
        start = end + 1;
    }
    return entries;
}

std::vector<std::string> ReadJournal(const std::string& kind)
{
    std::vector<std::string> texts;
    for (const auto& e : ReadJournal())
        if (e.kind == kind)
            texts.push_back(e.text);
    return texts;
}

}  // namespace platform
