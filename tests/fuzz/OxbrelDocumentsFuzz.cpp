// fuzz-libs: oxbrel_core
// The sender's four data documents, read from arbitrary (deciphered) bytes, and the registry
// value paths of the package list. Every lookup must answer from whatever was parsed.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "OxbrelDataSource/ApplicationDataImpl.h"
#include "OxbrelDataSource/FTPDataImpl.h"
#include "OxbrelDataSource/XMLDataImpl.h"
#include "OxbrelServices/ConfigDataImpl.h"
#include "platform/Text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);

    const ConfigDataImpl config(text);
    wxString value;
    std::vector<wxString> list;
    config.GetLocale(value);
    config.GetDomainURLs(list);

    const ApplicationDataImpl applications(text);
    std::map<wxString, wxString> folders;
    for (const ApplicationEntry& entry : applications.Entries()) {
        applications.GetTitle(entry.appName + ".exe", value);
        applications.GetLogsLocations(entry.appName, folders);
        applications.GetAnalyticsLocation(entry.appName, folders);
        applications.GetRelaunchParams(entry.appName, value);
        applications.IsRelaunch(entry.appName);
        applications.IsSaveLogs(entry.appName);
    }

    const FTPDataImpl ftp(text);
    ftp.GetServer(value);
    ftp.GetTimeout(value);

    const XMLDataImpl packages(text);
    std::vector<PackageEntry> entries;
    packages.GetPackages(entries);

    ReadRegistryString(platform::FromAnsi(text));
    return 0;
}
