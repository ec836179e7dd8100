#pragma once
// The sender's configuration document ("config"): the path of the language file and the
// host names whose resolving marks an internal network.
#include <vector>
#include <wx/string.h>

class ConfigData {
public:
    // The one ConfigDataImpl, which reads its data file on first use.
    static ConfigData& GetInstance();

    virtual void GetLocale(wxString& localeFilePath) const = 0;
    virtual void GetDomainURLs(std::vector<wxString>& domainURLs) const = 0;

protected:
    ConfigData() = default;
    ~ConfigData() = default;
};
