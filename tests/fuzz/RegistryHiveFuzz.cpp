// fuzz-libs: platform
// The reader of the registry stand-in's hive files on arbitrary contents. Nothing may
// crash; a hive that reads must write back as text that reads again to the same tree
// (the same text once more), and a refused one must say why.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "../../platform/src/RegistryStore.h"

using platform::registry::Node;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    Node tree;
    std::string reason;
    if (!platform::registry::Parse(bytes, tree, reason)) {
        if (reason.empty())
            std::abort();
        return 0;
    }
    const std::string written = platform::registry::Serialize(tree);
    Node again;
    if (!platform::registry::Parse(written, again, reason))
        std::abort();
    if (platform::registry::Serialize(again) != written)
        std::abort();
    return 0;
}
