// fuzz-libs: zarnu_engine
// The download progress parser on arbitrary pipe reads: every piece between carriage
// returns is parsed against a few package sizes. Shown progress always lies below 100
// percent, and the stall count never goes below 0.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "DownloadProgressParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const int64_t sizes[] = {-1, 0, 1, 50000, 104857600, 214748364800LL};
    for (int64_t packageBytes : sizes) {
        DownloadProgressParser parser;
        size_t start = 0;
        while (start <= bytes.size()) {
            size_t end = bytes.find('\r', start);
            if (end == std::string::npos)
                end = bytes.size();
            const DownloadProgress progress = parser.Parse(bytes.substr(start, end - start), packageBytes);
            if (progress.percent < 0 || progress.percent > 99)
                std::abort();
            if (progress.text.empty() && progress.percent != 0)
                std::abort();
            if (parser.GetStallCount() < 0)
                std::abort();
            start = end + 1;
        }
    }
    LastProgressMeterLine(bytes);  // takes no package size: once per input
    return 0;
}
