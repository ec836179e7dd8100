#pragma once
#include <string>
#include <vector>
#include <wx/string.h>

#include "OxbrelServices/ConfigData.h"

// Document layout: {"locale": {"windows": "<language file>"}, "domainURL": ["host", ...]}.
// Anything missing or of the wrong kind leaves its field empty.
class ConfigDataImpl final : public ConfigData {
public:
    ConfigDataImpl();  // reads the data file "config"
    explicit ConfigDataImpl(const std::string& plainDocument);

    void GetLocale(wxString& localeFilePath) const override;
    void GetDomainURLs(std::vector<wxString>& domainURLs) const override;

private:
    void Parse(const std::string& plainDocument);

    wxString m_localeFilePath;
    std::vector<wxString> m_domainURLs;
};
