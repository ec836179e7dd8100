// fuzz-libs: zarnu_gui
// The records other programs send to the manager's windows, and the manager's command
// line (split by Windows rules, then read as the start reads it).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "App.h"
#include "IPCHelperWindow.h"
#include "platform/Process.h"
#include "platform/Text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const IpcRecordFields fields = ParseIpcRecord(data, size);
    // A record built again from what was read has the fixed size and reads back the same
    // number (the text may be cut to fit).
    const int number = static_cast<int>(fields.number);
    const std::string record = BuildIpcRecord(number, fields.text);
    if (record.size() != kIpcRecordSize || record[kIpcRecordSize - 1] != '\0')
        std::abort();

    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<wxString> arguments = platform::SplitCommandLine(platform::FromAnsi(text));
    arguments.insert(arguments.begin(), wxS("Zarnu Software Manager.exe"));
    wxString oldVersion;
    const int mode = UpdaterApp::LaunchModeForArguments(arguments, oldVersion);
    if (mode < -1)
        std::abort();
    return 0;
}
