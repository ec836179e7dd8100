// fuzz-libs: zarnu_gui
// The records other programs send to the manager's windows, and the manager's command
// line (split by Windows rules, then read as the start reads it). As in the program, the
// GUI library has somewhere to say a line it refuses (here nowhere): without it every
// refused line fired an assertion. Any other assertion is a find.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <wx/msgout.h>

#include "App.h"
#include "IPCHelperWindow.h"
#include "platform/Process.h"
#include "platform/Text.h"

namespace {

class SilentOutput : public wxMessageOutput {
public:
    void Output(const wxString&) override {}
};

void TrapOnAssert(const wxString& file, int line, const wxString& function, const wxString& condition,
                  const wxString& message)
{
    std::fprintf(stderr, "assertion in %s:%d %s: %s %s\n", static_cast<const char*>(file.utf8_str()), line,
                 static_cast<const char*>(function.utf8_str()), static_cast<const char*>(condition.utf8_str()),
                 static_cast<const char*>(message.utf8_str()));
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool setUp = (wxMessageOutput::Set(new SilentOutput), wxSetAssertHandler(TrapOnAssert), true);
    (void)setUp;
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
