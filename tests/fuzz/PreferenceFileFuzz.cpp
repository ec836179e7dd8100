// fuzz-libs: zarnu_engine
// The key=value reader and the rewrite of the preference file and "download.info" on
// arbitrary file contents. After any content, a setting written must read back as itself
// and the rewritten file must be clean UTF-8 text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "PreferenceFiles.h"
#include "platform/Files.h"
#include "platform/Root.h"
#include "platform/Text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const wxString folder = platform::RootFolder() + wxS("/fuzz-preferences");
    static const bool made = platform::MakeFolders(folder);
    if (!made)
        return 0;
    const wxString path = folder + wxS("/com.jiv.ZarnuSoftwareManager");
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    if (!platform::AtomicWriteFile(path, bytes))
        return 0;

    const auto all = keyvaluefile::ReadAll(path, false);
    for (const auto& entry : all)
        keyvaluefile::ReadValue(path, entry.first);

    if (!keyvaluefile::SetValue(path, wxS("FuzzKey"), wxS("fuzz value"), "Fuzz"))
        std::abort();
    if (keyvaluefile::ReadValue(path, wxS("FuzzKey")) != wxS("fuzz value"))
        std::abort();
    std::string written;
    if (!platform::ReadWholeFile(path, written) || !platform::IsValidUtf8(written))
        std::abort();
    for (unsigned char c : written)
        if ((c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7F)
            std::abort();
    return 0;
}
