// fuzz-libs: zarnu_engine
// The installation report's reading of outside output: the query tool's printed members
// (wrapped in braces) and the monitor helper's document. Any text gives an object or null,
// and a thread that reads them never ends by an exception.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <json/value.h>

#include "WEJDataReporter.h"
#include "platform/Text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const Json::Value details = ServerDetailsObject(platform::FromAnsi(bytes), wxS("7.1"));
    if (!details.isNull() && (!details.isObject() || !details["codebase"].isString()))
        std::abort();
    MonitorDetailsFromDocument(bytes);
    return 0;
}
