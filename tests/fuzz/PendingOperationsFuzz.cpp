// fuzz-libs: zarnu_engine
// The pending-operations file is user-writable: any bytes must parse without a crash,
// every entry must carry a non-empty name without a colon, and the map and the name list
// must agree with the lines.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "PendingOperations.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::vector<PendingOperationLine> lines = ParsePendingOperationBytes(bytes);
    if (lines.size() > kMaxPendingLines)
        std::abort();
    std::set<wxString> names;
    for (const PendingOperationLine& line : lines) {
        if (line.name.empty() || line.name.find(':') != wxString::npos || line.name.find('\n') != wxString::npos)
            std::abort();
        names.insert(line.name);
    }
    const auto map = PendingOperationMap(lines);
    const auto list = PendingOperationNames(lines);
    if (list.size() != names.size() || map.size() > names.size())
        std::abort();
    for (const auto& entry : map)
        if (!names.count(entry.first))
            std::abort();
    return 0;
}
