// fuzz-libs: zarnu_engine
// The progress-log reader on arbitrary file bytes (any encoding mark, odd lengths, any
// line ends) and the parse of the line it gives. The file reader and the byte reader
// must agree; a recognised line must carry what the installer thread relies on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "InstallerProgressLog.h"
#include "platform/Files.h"
#include "platform/Root.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const wxString line = LastProgressLogLineOfBytes(bytes);
    if (line.find('\n') != wxString::npos)
        std::abort();

    static const wxString folder = platform::RootFolder() + wxS("/fuzz-progress-log");
    static const bool made = platform::MakeFolders(folder);
    // A new file each run, not flushed to the disk: the reader is under test, and a flush per
    // run made the run wait for the disk (a few runs per second on a busy machine).
    static const wxString file = folder + wxS("/jivswupdater.log");
    ::unlink(file.utf8_str());
    if (made && platform::AtomicWriteFile(file, bytes, 0644, platform::WriteFlush::Deferred)) {
        wxString fromFile;
        if (!ReadLastProgressLogLine(file, fromFile) || fromFile != line)
            std::abort();
    }

    const ProgressLogLine parsed = ParseProgressLogLine(line);
    switch (parsed.kind) {
    case ProgressLogLine::Error:
        if (parsed.code.empty() && line.find('~', line.find('~') + 1) == wxString::npos)
            std::abort();  // without a second "~" the code is "-1"
        break;
    case ProgressLogLine::Progress:
    case ProgressLogLine::Success:
        if (line.find('~') == wxString::npos)
            std::abort();
        break;
    case ProgressLogLine::None: break;
    }
    return 0;
}
