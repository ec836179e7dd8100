#pragma once
// The vendor's side of signed release metadata for tests: an Ed25519 key made with
// libcrypto, its public key as the settings name it, and signature envelopes over given
// bytes (the format of MetadataSignature.h). Needs a target that links libcrypto
// (zarnu_engine does).
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <json/value.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace zarnu::test {

inline std::string Base64(const unsigned char* bytes, size_t count)
{
    std::string text(4 * ((count + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes, static_cast<int>(count));
    text.resize(static_cast<size_t>(length));
    return text;
}

inline std::string HexDigest(const std::string& bytes, const EVP_MD* kind)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, kind, nullptr);
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    return text;
}

inline std::string HexSha256(const std::string& bytes)
{
    return HexDigest(bytes, EVP_sha256());
}

inline std::string HexMd5(const std::string& bytes)
{
    return HexDigest(bytes, EVP_md5());
}

inline std::string UtcText(int64_t seconds)
{
    const time_t value = static_cast<time_t>(seconds);
    struct tm parts {};
    gmtime_r(&value, &parts);
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

// What an envelope states besides the digest of the bytes it stands beside.
struct EnvelopeFields {
    std::string role = "catalogue";
    std::string subject = "10000872";  // the catalogue module's id
    uint64_t serial = 1;
    int64_t expires = static_cast<int64_t>(time(nullptr)) + 86400;
    std::string md5;  // optional lines, left out when empty
    std::string version;
    std::string record;      // the SHA-256 of the record's canonical form (RecordSha256)
    std::string definition;  // beside a package: the SHA-256 of its package definition
};

// One text field of an update record as the release-service library hands it over.
inline std::string RecordField(const Json::Value& value)
{
    if (value.isString())
        return value.asString().substr(0, value.asString().find('\0'));
    return value.isIntegral() && !value.isBool() ? value.asString() : std::string();
}

// The SHA-256 of an update record's canonical form (the manager's RecordCanonicalText), as
// the records document of the release-service library holds it.
inline std::string RecordSha256(const Json::Value& record)
{
    std::string text = "zarnu-record 1\n";
    const auto add = [&](const char* name, const std::string& value) {
        text += std::string(name) + " " + std::to_string(value.size()) + "\n" + value + "\n";
    };
    add("version", RecordField(record["version"]));
    add("name", RecordField(record["name"]));
    add("info", RecordField(record["info"]));
    add("settings", RecordField(record["settings"]));
    add("config-url", RecordField(record["config_url"]));
    add("md5", RecordField(record["md5"]));
    add("size", RecordField(record["size"]));
    if (record["urls"].isArray())
        for (const Json::Value& url : record["urls"])
            add("url", RecordField(url));
    return HexSha256(text);
}

// The fields of the envelope beside a file that an update record names: role and subject,
// for all but a package definition the record's version and digest, and beside a package
// the digest of the package definition (its bytes; none when empty).
inline EnvelopeFields FieldsFor(const std::string& role, const std::string& productId, const Json::Value& record,
                                const std::string& definition = std::string())
{
    EnvelopeFields fields;
    fields.role = role;
    fields.subject = productId;
    if (role != "definition") {
        fields.version = RecordField(record["version"]);
        fields.record = RecordSha256(record);
    }
    if (role == "package" && !definition.empty())
        fields.definition = HexSha256(definition);
    return fields;
}

class SigningKey {
public:
    explicit SigningKey(std::string id) : m_id(std::move(id))
    {
        EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        EVP_PKEY* key = nullptr;
        if (context && EVP_PKEY_keygen_init(context) == 1)
            EVP_PKEY_keygen(context, &key);
        EVP_PKEY_CTX_free(context);
        m_key.reset(key);
    }

    const std::string& Id() const { return m_id; }

    // "id=<base64 DER public key>", one entry of "metadataSigningKeys".
    std::string SettingEntry() const
    {
        unsigned char* der = nullptr;
        const int length = i2d_PUBKEY(m_key.get(), &der);
        std::string entry = m_id + "=" + Base64(der, static_cast<size_t>(length));
        OPENSSL_free(der);
        return entry;
    }

    // The envelope of bytes (the sha256 line states their digest), signed with this key.
    std::string Envelope(const std::string& bytes, const EnvelopeFields& fields = EnvelopeFields()) const
    {
        return EnvelopeWithDigest(HexSha256(bytes), fields);
    }

    std::string EnvelopeWithDigest(const std::string& sha256, const EnvelopeFields& fields) const
    {
        std::string text = "zarnu-signature 1\nkey-id: " + m_id + "\nrole: " + fields.role +
                           "\nsubject: " + fields.subject + "\nserial: " + std::to_string(fields.serial) +
                           "\nexpires: " + UtcText(fields.expires) + "\nsha256: " + sha256 + "\n";
        if (!fields.md5.empty())
            text += "md5: " + fields.md5 + "\n";
        if (!fields.version.empty())
            text += "version: " + fields.version + "\n";
        if (!fields.record.empty())
            text += "record: " + fields.record + "\n";
        if (!fields.definition.empty())
            text += "definition: " + fields.definition + "\n";
        return text + "signature: " + Sign(text) + "\n";
    }

    // The private key as PEM, for a signer of its own (the release service's --sign-key).
    bool WritePrivateKey(const std::string& path) const
    {
        FILE* file = std::fopen(path.c_str(), "w");
        if (!file)
            return false;
        const bool written = PEM_write_PrivateKey(file, m_key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
        return std::fclose(file) == 0 && written;
    }

    std::string Sign(const std::string& message) const
    {
        unsigned char signature[64];
        size_t length = sizeof signature;
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        EVP_DigestSignInit(context, nullptr, nullptr, nullptr, m_key.get());
        EVP_DigestSign(context, signature, &length, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size());
        EVP_MD_CTX_free(context);
        return Base64(signature, length);
    }

private:
    struct Free {
        void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
    };
    std::string m_id;
    std::unique_ptr<EVP_PKEY, Free> m_key;
};

// The "metadataSigningKeys" text of several keys.
inline std::string KeySetting(const std::vector<const SigningKey*>& keys)
{
    std::string text;
    for (const SigningKey* key : keys)
        text += (text.empty() ? "" : ", ") + key->SettingEntry();
    return text;
}

}  // namespace zarnu::test
