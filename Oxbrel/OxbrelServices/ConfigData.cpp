/*
 * Reads the sender's configuration once: GetInstance builds a single ConfigDataImpl on first call,
 * which deciphers the "config" data file and parses it, and the getters then copy out what Parse
 * kept. When the file cannot be read or the document is not an object, both fields stay empty.
 */
#include "OxbrelServices/ConfigData.h"

#include "DataFiles.h"
#include "EncryptedDataFile.h"
#include "OxbrelServices/ConfigDataImpl.h"

ConfigData& ConfigData::GetInstance()
{
    static ConfigDataImpl instance;
    return instance;
}

ConfigDataImpl::ConfigDataImpl()
{
    std::string plain;
    if (ReadEncryptedDataFile(GetConfigInfoPath(), plain))
        Parse(plain);
}

ConfigDataImpl::ConfigDataImpl(const std::string& plainDocument)
{
    Parse(plainDocument);
}

void ConfigDataImpl::Parse(const std::string& plainDocument)
{
    Json::Value root;
    // A document that does not parse, or whose root is an array or scalar, returns here and leaves
    // both fields empty.
    if (!oxbrel::ParseDocument(plainDocument, root) || !root.isObject())
        return;
    if (root.isMember("locale"))
        oxbrel::StringMember(root["locale"], "windows", m_localeFilePath);
    // Entries that are not strings are skipped one by one, so ["a", 5, "b"] keeps "a" and "b" in
    // order.
    if (root.isMember("domainURL") && root["domainURL"].isArray())
        for (const Json::Value& url : root["domainURL"])
            if (url.isString())
                m_domainURLs.push_back(StdStringToWxString(url.asString()));
}

void ConfigDataImpl::GetLocale(wxString& localeFilePath) const
{
    localeFilePath = m_localeFilePath;
}

void ConfigDataImpl::GetDomainURLs(std::vector<wxString>& domainURLs) const
{
    domainURLs = m_domainURLs;
}
