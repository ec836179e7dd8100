#pragma once
#include <map>
#include <string>
#include <vector>
#include <wx/string.h>

#include "OxbrelDataSource/ApplicationData.h"

struct ApplicationEntry {
    wxString appName;
    wxString appTitle;
    std::map<wxString, wxString> logFolders;       // name -> folder
    std::map<wxString, wxString> analyticsFolder;  // at most one pair
    wxString relaunchParams;
    bool relaunchEnabled = false;
    bool saveLogsEnabled = false;
};

// Document layout: an array of objects with "appname" and "title" (both required strings),
// optional "logslocations": {"windows": [{"name", "location"}, ...]},
// "analyticslocation": {"windows": {"name", "location"}}, "relaunchparams", and "relaunch"
// and "savelogs" ("yes" in any case enables). The walk stops for good at the first element
// without a usable "appname" or "title".
class ApplicationDataImpl final : public ApplicationData {
public:
    ApplicationDataImpl();  // reads the data file "applicationinfo"
    explicit ApplicationDataImpl(const std::string& plainDocument);

    void GetTitle(const wxString& executablePath, wxString& title) const override;
    void GetLogsLocations(const wxString& executablePath, std::map<wxString, wxString>& folders) const override;
    void GetAnalyticsLocation(const wxString& executablePath, std::map<wxString, wxString>& folders) const override;
    void GetRelaunchParams(const wxString& executablePath, wxString& parameters) const override;
    bool IsRelaunch(const wxString& executablePath) const override;
    bool IsSaveLogs(const wxString& executablePath) const override;

    const std::vector<ApplicationEntry>& Entries() const { return m_entries; }

    // C:\x\Tool.Main.exe -> Tool.Main (either separator; the text after the last dot is the extension).
    static wxString LookupKey(const wxString& executablePath);

private:
    void Parse(const std::string& plainDocument);
    const ApplicationEntry* Find(const wxString& executablePath) const;

    std::vector<ApplicationEntry> m_entries;
};
