#pragma once
// The per-application document ("applicationinfo"): title, log folders, analytics folder
// and relaunch settings of each program the sender serves. Every lookup takes the crashed
// program's path and uses its file name without extension, compared without case.
#include <map>
#include <wx/string.h>

class ApplicationData {
public:
    // The one ApplicationDataImpl, which reads its data file on first use.
    static ApplicationData& GetInstance();

    // The entry's title; the program's base name when there is no entry or its title is empty.
    virtual void GetTitle(const wxString& executablePath, wxString& title) const = 0;
    virtual void GetLogsLocations(const wxString& executablePath, std::map<wxString, wxString>& folders) const = 0;
    virtual void GetAnalyticsLocation(const wxString& executablePath, std::map<wxString, wxString>& folders) const = 0;
    virtual void GetRelaunchParams(const wxString& executablePath, wxString& parameters) const = 0;
    virtual bool IsRelaunch(const wxString& executablePath) const = 0;
    virtual bool IsSaveLogs(const wxString& executablePath) const = 0;

protected:
    ApplicationData() = default;
    ~ApplicationData() = default;
};
