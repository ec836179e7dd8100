// fuzz-libs: zarnu_engine
// The JSON helpers' parse path and the log file name parser on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include <json/value.h>

#include "JsonUtil.h"
#include "Logger.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    Json::Value value;
    if (JsonUtil::ParseJson(text, value) == JsonUtil::Success)
        value.toStyledString();
    Logger::ParseLogFileName(wxString::FromUTF8(text));
    return 0;
}
