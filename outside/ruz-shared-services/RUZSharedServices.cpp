// Stand-in of the job-management client's library "RUZSharedServices.dll".
//
// GetRUZServersInfo answers the print servers the client is connected to from the
// platform root:
//   <root>/ruz/servers.json   the document, handed over byte for byte; without it the
//                             client knows no server and answers {"servers":[]}
//   <root>/ruz/mode           optional, one word:
//                               "false"       fill the text as usual, then return false
//                               "false-empty" return false and leave the text untouched
// Every call is written to the platform journal (kind "ruz_servers_call", the result
// "true" or "false"), so tests can tell whether the library was asked at all.
//
// The variant built with RUZ_WITHOUT_GetRUZServersInfo lacks the export.
#include <string>

#include "RUZSharedServicesApi.h"
#include "platform/Files.h"
#include "platform/Journal.h"
#include "platform/Root.h"

#define RUZ_API extern "C" __attribute__((visibility("default")))

namespace {

[[maybe_unused]] std::string ReadMode()
{
    std::string mode;
    if (!platform::ReadWholeFile(platform::RootFolder() + "/ruz/mode", mode))
        return std::string();
    const size_t end = mode.find_last_not_of(" \t\r\n");
    return end == std::string::npos ? std::string() : mode.substr(0, end + 1);
}

}  // namespace

#ifndef RUZ_WITHOUT_GetRUZServersInfo
RUZ_API bool GetRUZServersInfo(std::string& info)
{
    bool result = true;
    try {
        const std::string mode = ReadMode();
        if (mode == "false-empty") {
            result = false;
        } else {
            std::string document;
            if (!platform::ReadWholeFile(platform::RootFolder() + "/ruz/servers.json", document))
                document = "{\"servers\":[]}";
            info = document;
            result = mode != "false";
        }
    } catch (const std::exception&) {  // nothing may cross the boundary
        result = false;
    }
    platform::Journal("ruz_servers_call", result ? "true" : "false");
    return result;
}
#endif
