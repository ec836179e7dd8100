#pragma once
// The upload server document ("ftpinfo"): server, account, the two remote folders and the
// time-out text.
#include <wx/string.h>

class FTPData {
public:
    // The one FTPDataImpl, which reads its data file on first use.
    static FTPData& GetInstance();

    virtual void GetServer(wxString& server) const = 0;
    virtual void GetUser(wxString& user) const = 0;
    virtual void GetPassword(wxString& password) const = 0;
    virtual void GetCrashDumpsInternal(wxString& folder) const = 0;
    virtual void GetCrashDumpsExternal(wxString& folder) const = 0;
    virtual void GetTimeout(wxString& seconds) const = 0;

protected:
    FTPData() = default;
    ~FTPData() = default;
};
