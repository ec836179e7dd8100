// fuzz-libs: zarnu_engine
// The catalogue parser and the manager's own entry on arbitrary file contents. Nothing
// may crash; a catalogue that did not load yields no product, and every icon path kept
// ends in a plain file name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "PackageFolders.h"
#include "WEJXmlFileParser.h"
#include "platform/Files.h"
#include "platform/Root.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const wxString folder = platform::RootFolder() + wxS("/fuzz-catalogue");
    static const bool made = platform::MakeFolders(folder);
    if (!made)
        return 0;
    const wxString path = folder + wxS("/ProductMaster.xml");
    if (!platform::AtomicWriteFile(path, std::string(reinterpret_cast<const char*>(data), size)))
        return 0;

    for (const bool showAll : {false, true}) {
        bool merrowan = false;
        bool loaded = false;
        const auto nodes = ParseProductMasterAndGetPIDs(path, wxS("11.0"), showAll, merrowan, loaded);
        if (!loaded && (!nodes.empty() || merrowan))
            std::abort();
        for (const auto& node : nodes)
            if (!node.m_iconPath.empty() && !IsSafePathComponent(node.m_iconPath.AfterLast('/')))
                std::abort();
    }
    StringMap values;
    const bool found = ParseProductMasterForSelfUpdate(path, values);
    if (!found && !values.empty())
        std::abort();
    return 0;
}
