// fuzz-libs: zarnu_engine
// The guarded XML stream against the GUI library's document on the same bytes: the same
// verdict, and for a file that loads the same elements, attributes and texts. Nothing may
// crash.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "../support/XmlStreamTree.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string difference = xmlstreamtest::CompareStreamWithDocument(bytes);
    if (!difference.empty()) {
        std::fprintf(stderr, "stream and document differ: %s\n", difference.c_str());
        std::abort();
    }
    return 0;
}
