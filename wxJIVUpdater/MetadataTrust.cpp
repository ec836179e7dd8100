/*
 * Keeps a machine-wide JSON record of the highest catalogue serial and the per-product record
 * serials accepted, so that signed metadata older than what was already taken can be refused.
 * Every read goes through ReadUnlocked: it fetches the file with the administrator-file walk,
 * trusting root and the running account, and parses it with ParseRecord. Any failure yields an
 * empty record that carries only the path and the reason it is distrusted. The store functions
 * hold g_trustFileMutex across read, compare and WriteUnlocked, so two threads cannot both read an
 * old record and overwrite each other; the Unlocked helpers assume the caller holds it.
 */
#include "MetadataTrust.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include <json/value.h>
#include <json/writer.h>
#include <unistd.h>
#include <wx/intl.h>

#include "HoldPolicy.h"
#include "JsonUtil.h"
#include "Logger.h"
#include "PathBytes.h"
#include "platform/AdministratorFile.h"

namespace {

// The check and the dependency thread both note what they accepted.
std::mutex g_trustFileMutex;

// Byte cap handed to the file read, one mebibyte.
constexpr off_t kTrustFileLimit = 1024 * 1024;

// Accepts only a JSON string of 1 to 20 decimal digits, so JSON numbers and signs are refused;
// leading zeros pass ("007" gives 7). Twenty digits can still exceed 64 bits:
// "18446744073709551616" makes strtoull set ERANGE and is refused, while "18446744073709551615" is
// kept.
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

// Lowercase only: an uppercase digest fails and makes the whole record untrusted.
bool IsSha256Hex(const std::string& text)
{
    return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// What the file holds, or why it is not taken ("" and nothing: there is none yet).
wxString ParseRecord(const std::string& bytes, AcceptedMetadata& accepted)
{
    // Fills `accepted` as it goes, so a failure leaves it partly filled; ReadUnlocked then
    // discards it and builds a fresh refused record.
    Json::Value root;
    if (JsonUtil::ParseJsonQuietly(bytes, root) != 0 || !root.isObject())
        return wxS("it is no JSON object");
    const Json::Value& records = root["recordSerials"];
    if (!ParseSerialText(root["catalogueSerial"], accepted.catalogueSerial) || !root["catalogueSha256"].isString() ||
        !records.isObject())
        return wxS("it lacks \"catalogueSerial\", \"catalogueSha256\" or \"recordSerials\" as the manager writes them");
    accepted.catalogueSha256 = root["catalogueSha256"].asString();
    for (const std::string& id : records.getMemberNames()) {
        uint64_t serial = 0;
        if (!ParseSerialText(records[id], serial))
            return wxS("the serial of product \"") + wxString::FromUTF8(id) + wxS("\" is no serial");
        accepted.recordSerials[id] = serial;
    }
    const Json::Value& digests = root["recordSha256"];
    // A missing "recordSha256" is accepted with every serial kept but no digest, which
    // KeptSerialOf then reports as contentUnknown.
    if (digests.isNull())
        return wxString();  // written before the digests were kept
    if (!digests.isObject())
        return wxS("\"recordSha256\" is no object");
    for (const std::string& id : digests.getMemberNames()) {
        // A digest for a product without a kept serial rejects the whole record rather than being
        // dropped.
        if (!digests[id].isString() || !IsSha256Hex(digests[id].asString()) || !accepted.recordSerials.count(id))
            return wxS("the SHA-256 of product \"") + wxString::FromUTF8(id) + wxS("\" is no digest of a kept serial");
        accepted.recordSha256[id] = digests[id].asString();
    }
    return wxString();
}

AcceptedMetadata ReadUnlocked()
{
    AcceptedMetadata accepted;
    accepted.path = MetadataTrustFilePath();
    wxString why;
    if (accepted.path.empty()) {
        why = wxS("there is no machine-wide folder for it");
    } else {
        // Root's file or this account's, on a path no one else may change (the record's writers).
        const platform::AdministratorFile file =
            platform::ReadAdministratorFile(PathBytes(accepted.path), kTrustFileLimit, ::geteuid());
        // No file is a first run: an empty, trusted record whose serials are all 0.
        if (file.state == platform::AdministratorFileState::Absent)
            return accepted;
        why = file.state == platform::AdministratorFileState::Untrusted ? wxString(file.reason.c_str(), wxConvUTF8)
                                                                        : ParseRecord(file.bytes, accepted);
    }
    if (why.empty())
        return accepted;
    VYX_LOG(Warning) << "Ignoring the record of accepted metadata " << accepted.path << ": " << why;
    // Built fresh so that nothing parsed before the failure is used.
    AcceptedMetadata refused;
    refused.path = accepted.path;
    refused.untrustedBecause = why;
    return refused;
}

bool WriteUnlocked(const AcceptedMetadata& accepted)
{
    // Serials are written as decimal text so that ParseSerialText reads every 64-bit value back
    // exactly.
    Json::Value root(Json::objectValue);
    root["catalogueSerial"] = std::to_string(accepted.catalogueSerial);
    root["catalogueSha256"] = accepted.catalogueSha256;
    Json::Value records(Json::objectValue);
    for (const auto& [id, serial] : accepted.recordSerials)
        records[id] = std::to_string(serial);
    root["recordSerials"] = records;
    Json::Value digests(Json::objectValue);
    // Empty digests are left out, because an empty string written here would fail IsSha256Hex on
    // the next read and distrust the whole record.
    for (const auto& [id, sha256] : accepted.recordSha256)
        if (!sha256.empty())
            digests[id] = sha256;
    root["recordSha256"] = digests;
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "  ";
    std::string reason;
    if (platform::WriteAdministratorFile(PathBytes(accepted.path), Json::writeString(writer, root) + "\n", reason,
                                         ::geteuid()))
        return true;
    // An account that may not write the machine's folder keeps to the serials root noted.
    VYX_LOG(Warning) << "The record of accepted metadata is left as it is: " << wxString(reason.c_str(), wxConvUTF8);
    return false;
}

}  // namespace

wxString AcceptedMetadata::DescribeDistrust() const
{
    if (Trusted())
        return wxString();
    return wxString::Format(_("The record of the signed metadata accepted before (%s) is not taken: %s."), path,
                            untrustedBecause);
}

wxString AcceptedMetadata::DescribeReplay(uint64_t kept, uint64_t offered) const
{
    return wxString::Format(_("Serial %llu was accepted before on this machine (%s); this one has serial %llu."),
                            static_cast<unsigned long long>(kept), path, static_cast<unsigned long long>(offered));
}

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
    // Re-read under the lock so the comparison uses what is on disk now, not an earlier snapshot.
    AcceptedMetadata accepted = ReadUnlocked();
    if (!accepted.Trusted())
        return false;  // never built on, nor replaced: that would forget the serials it held
    // Only a lower serial is left alone: kept 42, offered 41 returns true with no write; offered
    // 42 rewrites the digest; offered 43 raises it.
    if (serial < accepted.catalogueSerial)
        return true;
    accepted.catalogueSerial = serial;
    accepted.catalogueSha256 = sha256;
    return WriteUnlocked(accepted);
}

bool StoreAcceptedRecordSerial(const std::string& productId, uint64_t serial, const std::string& sha256)
{
    std::lock_guard<std::mutex> lock(g_trustFileMutex);
    AcceptedMetadata accepted = ReadUnlocked();
    if (!accepted.Trusted())
        return false;
    // A serial kept stays with what it bound; one kept without it is never filled in, since
    // its content is not known (KeptSerialOf): only a higher serial brings a digest.
    const auto kept = accepted.recordSerials.find(productId);
    // Unlike the catalogue, an equal serial is also left: kept 7 with no digest, offered 7 returns
    // true and the entry stays contentUnknown; offered 8 is written with its digest.
    if (kept != accepted.recordSerials.end() && serial <= kept->second)
        return true;
    accepted.recordSerials[productId] = serial;
    accepted.recordSha256[productId] = sha256;
    return WriteUnlocked(accepted);
}

KeptRecordSerial KeptSerialOf(const AcceptedMetadata& accepted, const std::string& productId)
{
    KeptRecordSerial kept;
    const auto serial = accepted.recordSerials.find(productId);
    if (serial != accepted.recordSerials.end())
        kept.serial = serial->second;
    const auto sha256 = accepted.recordSha256.find(productId);
    if (sha256 != accepted.recordSha256.end())
        kept.sha256 = sha256->second;
    // Content is unknown only when a serial is kept but no digest is: no entry at all gives serial
    // 0, an empty digest and false.
    kept.contentUnknown = serial != accepted.recordSerials.end() && kept.sha256.empty();
    return kept;
}

uint64_t LastAcceptedCatalogueSerial()
{
    // Takes the lock through ReadAcceptedMetadata; a distrusted record reads as 0.
    return ReadAcceptedMetadata().catalogueSerial;
}
