#pragma once
#include <string>
#include <wx/string.h>

#include "OxbrelDataSource/FTPData.h"

// Document layout: one object with the string members "server", "user", "password",
// "crashdumpsinternal", "crashdumpsexternal" and "timeout" (seconds, as a string).
// A member that is missing or not a string stays empty.
class FTPDataImpl final : public FTPData {
public:
    FTPDataImpl();  // reads the data file "ftpinfo"
    explicit FTPDataImpl(const std::string& plainDocument);

    void GetServer(wxString& server) const override;
    void GetUser(wxString& user) const override;
    void GetPassword(wxString& password) const override;
    void GetCrashDumpsInternal(wxString& folder) const override;
    void GetCrashDumpsExternal(wxString& folder) const override;
    void GetTimeout(wxString& seconds) const override;

private:
    void Parse(const std::string& plainDocument);

    wxString m_server;
    wxString m_user;
    wxString m_password;
    wxString m_crashDumpsInternal;
    wxString m_crashDumpsExternal;
    wxString m_timeout;
};
