// fuzz-libs: zarnu_engine
// The key=value reader and the rewrite of the preference file and "download.info" on
// arbitrary contents, through their in-memory entry (the same code after the file is
// read, so that a run takes no file system time). After any content, a setting written
// must read back as itself and the rewritten text must be clean UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "PreferenceFiles.h"
#include "platform/Text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const auto all = keyvaluefile::ReadAllFromBytes(bytes);
    for (const auto& entry : all)
        if (entry.first.find_first_of(wxS("\r\n=")) != wxString::npos ||
            entry.second.find_first_of(wxS("\r\n")) != wxString::npos)
            std::abort();

    std::string written;
    if (!keyvaluefile::RewriteBytes(bytes, wxS("FuzzKey"), wxS("fuzz value"), written))
        std::abort();
    const auto after = keyvaluefile::ReadAllFromBytes(written);
    const auto fuzzKey = after.find(wxS("FuzzKey"));
    if (fuzzKey == after.end() || fuzzKey->second != wxS("fuzz value"))
        std::abort();
    if (!platform::IsValidUtf8(written))
        std::abort();
    for (unsigned char c : written)
        if ((c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7F)
            std::abort();
    // Every setting that was readable survives the rewrite.
    for (const auto& entry : all) {
        // A leading U+FEFF of the first key reads as a byte-order mark once written as UTF-8.
        if (entry.first == wxS("FuzzKey") || entry.first.StartsWith(wxString(wxUniChar(0xFEFF))))
            continue;
        const auto found = after.find(entry.first);
        if (found == after.end() || found->second != entry.second)
            std::abort();
    }
    std::string refused;
    if (keyvaluefile::RewriteBytes(bytes, wxS("a\nb"), wxS("x"), refused) || !refused.empty())
        std::abort();
    return 0;
}
