/*
 * Reads the upload server settings once from the encrypted data file at GetFtpInfoPath and hands
 * out copies through the FTPData getters. Parse fills the six text members from one JSON object. A
 * file that cannot be read or parsed leaves all of them empty.
 */
#include "OxbrelDataSource/FTPData.h"

#include "DataFiles.h"
#include "EncryptedDataFile.h"
#include "OxbrelDataSource/FTPDataImpl.h"

FTPData& FTPData::GetInstance()
{
    static FTPDataImpl instance;
    return instance;
}

FTPDataImpl::FTPDataImpl()
{
    std::string plain;
    if (ReadEncryptedDataFile(GetFtpInfoPath(), plain))
        Parse(plain);
}

FTPDataImpl::FTPDataImpl(const std::string& plainDocument)
{
    Parse(plainDocument);
}

void FTPDataImpl::Parse(const std::string& plainDocument)
{
    Json::Value root;
    // A document that is not an object leaves every setting empty. The timeout stays text here;
    // ParseTimeoutSeconds turns it into seconds.
    if (!oxbrel::ParseDocument(plainDocument, root) || !root.isObject())
        return;
    oxbrel::StringMember(root, "server", m_server);
    oxbrel::StringMember(root, "user", m_user);
    oxbrel::StringMember(root, "password", m_password);
    oxbrel::StringMember(root, "crashdumpsinternal", m_crashDumpsInternal);
    oxbrel::StringMember(root, "crashdumpsexternal", m_crashDumpsExternal);
    oxbrel::StringMember(root, "timeout", m_timeout);
}

void FTPDataImpl::GetServer(wxString& server) const
{
    server = m_server;
}
void FTPDataImpl::GetUser(wxString& user) const
{
    user = m_user;
}
void FTPDataImpl::GetPassword(wxString& password) const
{
    password = m_password;
}
void FTPDataImpl::GetCrashDumpsInternal(wxString& folder) const
{
    folder = m_crashDumpsInternal;
}
void FTPDataImpl::GetCrashDumpsExternal(wxString& folder) const
{
    folder = m_crashDumpsExternal;
}
void FTPDataImpl::GetTimeout(wxString& seconds) const
{
    seconds = m_timeout;
}
