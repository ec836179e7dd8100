#include "platform/Journal.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/ByteScan.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/Root.h"

namespace platform {
namespace {

wxString JournalFile()
{
    return RootFolder() + "/journal.log";
}

// Appends text with its backslashes and line breaks escaped: a line holds one entry. The
// next byte to escape is found many bytes at a time (entries of a kilobyte and more are
// written for every release-service query), the plain runs between escapes appended whole.
void AppendEscaped(std::string& out, const std::string& text)
{
    const char* start = text.data();
    const char* const end = start + text.size();
    for (;;) {
        const char* special = FindAnyOf4(start, end, '\\', '\n', '\r', '\t');
        out.append(start, static_cast<size_t>(special - start));
        if (special == end)
            return;
        const char escape[2] = {'\\', *special == '\n' ? 'n' : *special == '\r' ? 'r' : *special == '\t' ? 't' : '\\'};
        out.append(escape, 2);
        start = special + 1;
    }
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

int OpenJournalFile(const std::string& path)
{
    // Never through a link planted at the journal's path (symbolic or hard): the link goes
    // and the journal starts anew.
    return OpenOwnFileToAppend(path, 0600);
}

// The journal file this process keeps open: a program journals once per release-service
// query, and opening the file each time cost more than the line itself.
struct OpenJournal {
    std::mutex mutex;
    std::string setting;  // the root variable it was opened under
    int fd = -1;
    int owner = CurrentProcessId();  // the process it belongs to
};

OpenJournal& TheOpenJournal()
{
    static OpenJournal* journal = new OpenJournal;  // never destroyed: threads may journal at exit
    return *journal;
}

// What the journal's folder is made of: the root variable, or what the default root
// comes from when it is not set.
std::string RootSetting()
{
    const auto variable = [](const char* name) {
        const char* value = std::getenv(name);
        return value ? std::string(value) : std::string();
    };
    const std::string configured = variable("ZARNU_PLATFORM_ROOT");
    if (!configured.empty())
        return configured;
    return "\n" + variable("XDG_DATA_HOME") + "\n" + variable("HOME");
}

// The kept file, opened anew when the root changed or the file was removed (a test or a
// user clearing the journal, a link planted after the file went): records always go to
// the file under the journal's name.
int KeptJournalFile(OpenJournal& journal)
{
    const std::string setting = RootSetting();
    if (journal.fd >= 0 && setting == journal.setting) {
        if (IsOwnSingleLinkFile(journal.fd))
            return journal.fd;
    }
    if (journal.fd >= 0)
        ::close(journal.fd);
    journal.fd = OpenJournalFile(std::string(JournalFile().utf8_str()));
    journal.setting = setting;
    return journal.fd;
}

// The entry ZARNU_KILL_AT_JOURNAL names; empty when it is not set.
const std::string& KillEntry()
{
    static const std::string entry = [] {
        const char* value = std::getenv("ZARNU_KILL_AT_JOURNAL");
        return value ? std::string(value) : std::string();
    }();
    return entry;
}

void KillIfChosen(const std::string& kind, const std::string& text)
{
    const std::string& entry = KillEntry();
    if (!entry.empty() && entry.size() == kind.size() + 1 + text.size() && entry.compare(0, kind.size(), kind) == 0 &&
        entry[kind.size()] == '\t' && entry.compare(kind.size() + 1, std::string::npos, text) == 0)
        ::raise(SIGKILL);
}

}  // namespace

void Journal(const std::string& kind, const std::string& text)
{
    // One buffer per thread, kept: a program that journals once per query would otherwise
    // take fresh memory for each line as its heap grows.
    thread_local std::string line;
    line.clear();
    line.reserve(kind.size() + text.size() + 16);
    AppendEscaped(line, kind);
    line += '\t';
    AppendEscaped(line, text);
    line += '\n';
    // Every writer, in every process, appends a whole line with one write to a file opened
    // for appending, which the kernel keeps apart from any other such write: no lock is
    // needed between processes, and readers only ever read whole files. Nothing waits in
    // this process: a line is in the file when this returns, whatever ends the process.
    OpenJournal& journal = TheOpenJournal();
    if (journal.owner != CurrentProcessId()) {
        // A child made by fork: its copy of the lock may be held by a thread it does not
        // have. It writes through a file of its own.
        const int fd = OpenJournalFile(std::string(JournalFile().utf8_str()));
        if (fd >= 0) {
            WriteAll(fd, line);
            ::close(fd);
        }
        KillIfChosen(kind, text);
        return;
    }
    {
        std::lock_guard<std::mutex> hold(journal.mutex);
        const int fd = KeptJournalFile(journal);
        if (fd >= 0)
            WriteAll(fd, line);
    }
    KillIfChosen(kind, text);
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
        if (end == std::string::npos)
            end = bytes.size();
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
