#pragma once
// Binary interface of the job-management client's library "RUZSharedServices.dll": one
// export that fills the caller's narrow text object with the connected-servers document
// (UTF-8 JSON). The text object crosses the boundary by reference, so both sides must be
// built against the same standard library (here: the system's libstdc++).
#include <string>

extern "C" {
// False when no information was produced; whatever the library left in the text is the
// caller's to judge.
typedef bool (*GetRUZServersInfoFn)(std::string& info);
}

#define RUZ_EXPORT_SERVERS_INFO "GetRUZServersInfo"
#define RUZ_SHARED_SERVICES_FILE_NAME "RUZSharedServices.dll"
