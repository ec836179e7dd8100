#pragma once
// Actions that must not happen for real on this machine (reboots, RunOnce execution,
// opening URLs and documents, balloons, scheduled tasks, firewall rules) are written
// to the root's journal instead, where tests read them.
#include <string>
#include <vector>

namespace platform {

struct JournalEntry {
    std::string kind;  // "reboot", "open_url", "balloon", ...
    std::string text;
};

// With ZARNU_KILL_AT_JOURNAL set to "<kind>\t<text>" in its environment, the process
// ends itself with SIGKILL right after writing exactly that entry: a test ends a program at
// a chosen step as a kill or a power cut would, and checks what the next run makes of it.
void Journal(const std::string& kind, const std::string& text);
std::vector<JournalEntry> ReadJournal();
// Entries of one kind, in order.
std::vector<std::string> ReadJournal(const std::string& kind);

}  // namespace platform
