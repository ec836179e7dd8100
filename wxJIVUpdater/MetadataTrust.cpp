#include "MetadataTrust.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include <json/value.h>
#include <json/writer.h>

#include "HoldPolicy.h"
#include "JsonUtil.h"
#include "Logger.h"

namespace {

// The check and the dependency thread both note what they accepted.
std::mutex g_trustFileMutex;

bool ParseSerialText(const Json::Value& value, uint64_t& serial)
{
    if (!value.isString())
        return false;
    const std::string text = value.asString();
    if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long parsed = std::strtoull(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0')
        return false;
    serial = parsed;
    return true;
}

AcceptedMetadata ReadUnlocked()
{
    AcceptedMetadata accepted;
    const wxString path = MetadataTrustFilePath();
    std::string text;
    wxString why;
    if (!ReadProtectedPolicyFile(path, text, why)) {
        if (!why.empty())
            VYX_LOG(Warning) << "Ignoring the record of accepted metadata " << path << ": " << why;
        return accepted;
    }
    Json::Value root;
    if (JsonUtil::ParseJsonQuietly(text, root) != 0 || !root.isObject()) {
        VYX_LOG(Warning) << "Ignoring the record of accepted metadata " << path << ": it is no JSON object";
        return accepted;
    }
    ParseSerialText(root["catalogueSerial"], accepted.catalogueSerial);
    if (root["catalogueSha256"].isString())
        accepted.catalogueSha256 = root["catalogueSha256"].asString();
    const Json::Value& records = root["recordSerials"];
    if (records.isObject())
        for (const std::string& id : records.getMemberNames()) {
            uint64_t serial = 0;
            if (ParseSerialText(records[id], serial))
                accepted.recordSerials[id] = serial;
        }
    return accepted;
}

bool WriteUnlocked(const AcceptedMetadata& accepted)
{
    Json::Value root(Json::objectValue);
    root["catalogueSerial"] = std::to_string(accepted.catalogueSerial);
    root["catalogueSha256"] = accepted.catalogueSha256;
    Json::Value records(Json::objectValue);
    for (const auto& [id, serial] : accepted.recordSerials)
        records[id] = std::to_string(serial);
    root["recordSerials"] = records;
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "  ";
    if (WriteProtectedPolicyFile(MetadataTrustFilePath(), Json::writeString(writer, root) + "\n"))
        return true;
    VYX_LOG(Error) << "The record of accepted metadata could not be written: " << MetadataTrustFilePath();
    return false;
}

}  // namespace

wxString MetadataTrustFilePath()
{
    return GetPolicyFolderFilePath(wxS("metadata_trust.json"));
}

AcceptedMetadata ReadAcceptedMetadata()
{
    std::lock_guard<std::mutex> lock(g_trustFileMutex);
    return ReadUnlocked();
}

bool StoreAcceptedCatalogue(uint64_t serial, const std::string& sha256)
{
    std::lock_guard<std::mutex> lock(g_trustFileMutex);
    AcceptedMetadata accepted = ReadUnlocked();
    if (serial < accepted.catalogueSerial)
        return true;
    accepted.catalogueSerial = serial;
    accepted.catalogueSha256 = sha256;
    return WriteUnlocked(accepted);
}

bool StoreAcceptedRecordSerial(const std::string& productId, uint64_t serial)
{
    std::lock_guard<std::mutex> lock(g_trustFileMutex);
    AcceptedMetadata accepted = ReadUnlocked();
    uint64_t& kept = accepted.recordSerials[productId];
    if (serial <= kept)
        return true;
    kept = serial;
    return WriteUnlocked(accepted);
}

uint64_t LastAcceptedCatalogueSerial()
{
    return ReadAcceptedMetadata().catalogueSerial;
}
