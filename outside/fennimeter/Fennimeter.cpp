// Stand-in of the analytics library "Fennimeter.dll": the machine's identity texts.
//
// Answers from the facts object "fennimeter" of <root>/facts.json:
//
//   "fennimeter": {
//     "uuid": "...", "nid": "...",          the texts (defaults: stable texts made from
//                                           the computer name, the UUID 32 hex digits)
//     "fail": {"GetSystemUUID": 3},         this export returns 3 and writes nothing
//     "unterminated": true                  fill the whole buffer without a terminator
//   }
//
// Every call is written to the platform journal (kind "fennimeter_call": the export's
// name and the buffer size it was given). Variants built with
// FENNIMETER_WITHOUT_<export> lack that export.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>

#include <json/value.h>

#include "FennimeterApi.h"
#include "platform/Facts.h"
#include "platform/Journal.h"

#define FENNIMETER_API extern "C" __attribute__((visibility("default")))

namespace {

constexpr int32_t kStatusBadArguments = 5;

// FNV-1a, 64 bits: a stable digest of a text.
uint64_t Digest(const std::string& text, uint64_t seed)
{
    uint64_t hash = 1469598103934665603ull ^ seed;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

std::string Hex(uint64_t value)
{
    char text[17];
    std::snprintf(text, sizeof text, "%016llX", static_cast<unsigned long long>(value));
    return text;
}

std::string DefaultAnswer(const char* exportName)
{
    const std::string machine = platform::ComputerName();
    if (std::strcmp(exportName, "GetSystemUUID") == 0)
        return Hex(Digest(machine, 1)) + Hex(Digest(machine, 2));
    return "NID-" + Hex(Digest(machine, 3));
}

int32_t Answer(const char* exportName, const char* factName, char* buffer, int32_t bufferSize)
{
    platform::Journal("fennimeter_call", std::string(exportName) + " " + std::to_string(bufferSize));
    if (buffer == nullptr || bufferSize <= 0)
        return kStatusBadArguments;
    const Json::Value settings = platform::Fact("fennimeter");
    if (settings.isObject() && settings["fail"].isObject() && settings["fail"][exportName].isIntegral()) {
        const int32_t status = settings["fail"][exportName].asInt();
        if (status != 0)
            return status;
    }
    std::string text = DefaultAnswer(exportName);
    if (settings.isObject() && settings[factName].isString())
        text = settings[factName].asString();
    const size_t size = static_cast<size_t>(bufferSize);
    if (settings.isObject() && settings["unterminated"].isBool() && settings["unterminated"].asBool()) {
        // A careless library: every byte of the buffer used, no terminator.
        for (size_t i = 0; i < size; ++i)
            buffer[i] = text.empty() ? 'x' : text[i % text.size()];
        return 0;
    }
    const size_t length = text.size() < size ? text.size() : size - 1;
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
    return 0;
}

}  // namespace

#ifndef FENNIMETER_WITHOUT_GetSystemUUID
FENNIMETER_API int32_t GetSystemUUID(char* buffer, int32_t bufferSize)
{
    return Answer("GetSystemUUID", "uuid", buffer, bufferSize);
}
#endif

#ifndef FENNIMETER_WITHOUT_GetNID
FENNIMETER_API int32_t GetNID(char* buffer, int32_t bufferSize)
{
    return Answer("GetNID", "nid", buffer, bufferSize);
}
#endif

// Both signatures must stay those of the interface header.
#ifndef FENNIMETER_WITHOUT_GetSystemUUID
static_assert(std::is_same<decltype(&GetSystemUUID), GetSystemUUIDFn>::value, "GetSystemUUID signature");
#endif
#ifndef FENNIMETER_WITHOUT_GetNID
static_assert(std::is_same<decltype(&GetNID), GetNIDFn>::value, "GetNID signature");
#endif
