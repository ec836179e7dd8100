// fuzz-libs: zarnu_engine
// The catalogue parser and the manager's own entry on arbitrary contents, through the
// in-memory entry (the same reading after the load, without a file per run). Nothing
// may crash; a catalogue that did not load yields no product, and every icon path kept
// ends in a plain file name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "PackageFolders.h"
#include "WEJXmlFileParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    for (const bool showAll : {false, true}) {
        bool merrowan = false;
        bool loaded = false;
        const auto nodes = ParseProductMasterText(bytes, wxS("11.0"), showAll, merrowan, loaded);
        if (!loaded && (!nodes.empty() || merrowan))
            std::abort();
        for (const auto& node : nodes)
            if (!node.m_iconPath.empty() && !IsSafePathComponent(node.m_iconPath.AfterLast('/')))
                std::abort();
    }
    StringMap values;
    const bool found = ParseProductMasterTextForSelfUpdate(bytes, values);
    if (!found && !values.empty())
        std::abort();
    return 0;
}
