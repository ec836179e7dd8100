// Linked into every fuzz target whose code logs through the main program's logger. Parsers
// log what they refuse, so nearly every run would append a line or more (the whole refused
// text at times) to a log file: a disk write per run, and log files piling up through a long
// run, as the logger trims its folder only at exit. The logger is pointed, before the first
// record, at settings that keep only fatal records, so a record costs the level test.
#include "Logger.h"

namespace {

struct QuietLog {
    QuietLog() { Logger::SetConfigFolderForTesting(wxString::FromUTF8(ZARNU_FUZZ_LOG_CONFIG_DIR)); }
} quietLog;

}  // namespace
