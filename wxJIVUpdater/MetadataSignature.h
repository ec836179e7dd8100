#pragma once
// Signed release metadata: the detached Ed25519 signature that the release service
// publishes beside the catalogue ("ProductMaster.xml") and beside each package its update
// records offer, checked with the public keys of the program's settings before the signed
// bytes are read. The catalogue and the records keep their own formats; the signature,
// the SHA-256 and the dates travel beside them in an envelope at "<address>.sig":
//
//   zarnu-signature 1
//   key-id: vendor-2026
//   serial: 42
//   expires: 2027-01-31T00:00:00Z
//   sha256: <64 lower-case hex digits: the SHA-256 of the bytes served at <address>>
//   md5: <32 hex digits>          optional; beside a package: the record's md5 must be it
//   version: <text>               optional; beside a package: the record's version must be it
//   product: <text>               optional; beside a package: the record's product id must be it
//   signature: <base64 of the Ed25519 signature of every byte above this line>
//
// Lines end with "\n" only, names are lower case and given once, "signature" comes last.
// The serial only grows from one catalogue to the next (the program refuses an older one);
// the expiry bounds how long a copy held back by a mirror or a proxy is taken.
//
// Settings ("settings.json" beside the manager):
//   "metadataSigningKeys": "id=<base64 DER public key>[, id=<...>]"   (what
//       `openssl pkey -in key.pem -pubout -outform DER | base64 -w0` prints); two keys
//       during a rotation.
//   "requireSignedMetadata": "true" refuses unsigned metadata. It is always on while a
//       key is configured; without one and without the setting, metadata is taken
//       unsigned, as before.
// OpenSSL's libcrypto does the cryptography.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <wx/string.h>

// Why signed metadata was refused; None when it was taken.
enum class MetadataRefusal {
    None,
    SignatureMissing,   // signatures are required and none was published
    EnvelopeMalformed,  // the signature file is not an envelope of this format
    UnknownKey,         // signed by a key the settings do not hold (or no longer hold)
    BadSignature,       // the signature does not verify with the named key
    DigestMismatch,     // the bytes served are not the bytes signed
    Expired,            // the signed expiry time has passed
    Replayed,           // older than the last catalogue accepted
    RecordMismatch,     // the update record differs from the signed md5, version or product
    NoKeyConfigured,    // signatures are required but the settings hold no usable key
};

// One sentence for both front ends and the log: why the metadata was refused.
wxString DescribeMetadataRefusal(MetadataRefusal refusal);
// A short stable name for machine-readable output ("bad-signature", ...).
const char* MetadataRefusalName(MetadataRefusal refusal);

// The fields of an envelope; signedPart is the exact bytes the signature covers.
struct MetadataEnvelope {
    std::string keyId;
    uint64_t serial = 0;
    int64_t expires = 0;  // seconds since 1970 UTC
    std::string sha256;   // lower-case hex
    std::string md5;      // lower-case hex, or empty
    std::string version;
    std::string product;
    std::string signedPart;
    std::vector<unsigned char> signature;
};

// Strict reader of an envelope; false for anything that is not one (never throws).
bool ParseMetadataEnvelope(std::string_view text, MetadataEnvelope& envelope);

// "2027-01-31T00:00:00Z" to seconds since 1970; false unless exactly that form and a real time.
bool ParseUtcTime(std::string_view text, int64_t& seconds);
std::string FormatUtcTime(int64_t seconds);

// The SHA-256 of bytes or of a file, as lower-case hex; empty when the file cannot be read.
std::string Sha256Hex(std::string_view bytes);
std::string Sha256OfFile(const wxString& path);
// Whether the file's SHA-256 is the given hex digest (case ignored); false when unreadable.
bool FileMatchesSha256(const wxString& path, const wxString& expectedHex);

// The public keys and the requirement, from the settings or given directly (tests).
class MetadataKeyring {
public:
    MetadataKeyring();
    ~MetadataKeyring();
    MetadataKeyring(MetadataKeyring&&) noexcept;
    MetadataKeyring& operator=(MetadataKeyring&&) noexcept;

    // "metadataSigningKeys" and "requireSignedMetadata" of the program's settings. A key
    // that cannot be read is left out and logged.
    static MetadataKeyring FromSettings();
    // keys: the text of "metadataSigningKeys"; required: "requireSignedMetadata" is "true".
    static MetadataKeyring FromText(const std::string& keys, bool required);

    bool SignaturesRequired() const { return m_required || KeyCount() > 0; }
    size_t KeyCount() const;
    bool HasKey(const std::string& keyId) const;
    // Whether the signature over message verifies with the key of that id.
    bool Verify(const std::string& keyId, std::string_view message, const std::vector<unsigned char>& signature) const;

private:
    struct Keys;
    std::unique_ptr<Keys> m_keys;
    bool m_required = false;
};

// The verdict on one signed file.
struct MetadataVerdict {
    MetadataRefusal refusal = MetadataRefusal::None;
    bool signedByKey = false;  // taken with a verified signature (else taken unsigned, or refused)
    MetadataEnvelope envelope;

    bool Accepted() const { return refusal == MetadataRefusal::None; }
};

// Checks the bytes served against their envelope (empty envelopeText with
// envelopePublished false: none was published). With signatures required a missing
// envelope is refused; without, one is not even read and the bytes are taken unsigned.
// The serial must be at least minimumSerial, the expiry later than now.
MetadataVerdict VerifySignedBytes(const MetadataKeyring& keyring, std::string_view bytes, bool envelopePublished,
                                  std::string_view envelopeText, int64_t nowSeconds, uint64_t minimumSerial);
// The same for a file, read in pieces (a catalogue runs to tens of megabytes); an
// unreadable file is a digest mismatch.
MetadataVerdict VerifySignedFile(const MetadataKeyring& keyring, const wxString& path, bool envelopePublished,
                                 std::string_view envelopeText, int64_t nowSeconds, uint64_t minimumSerial);
// Expiry ignored: for a copy accepted before (nowSeconds of the checks above).
constexpr int64_t kIgnoreExpiry = INT64_MIN;
// The same for a package, whose bytes are not at hand yet: the envelope's sha256 is the
// package's and is returned for the download to check; the record's md5 (and version and
// product id, where the envelope names them) must match it.
MetadataVerdict VerifyPackageEnvelope(const MetadataKeyring& keyring, bool envelopePublished,
                                      std::string_view envelopeText, int64_t nowSeconds, const wxString& recordMd5,
                                      const wxString& recordVersion, const wxString& recordProduct);

// Fetches the envelope published beside the address ("<url>.sig") through the scratch
// file, which is gone afterwards; false when none was published (an HTTP error, no answer)
// or the address is no web address.
bool FetchEnvelope(const wxString& url, const wxString& scratchPath, std::string& envelope);
// The time the envelopes' expiry is compared with: the program's clock, seconds since 1970.
int64_t MetadataNow();

// How far the user can trust a product's offer, kept with the product for both front ends.
struct OfferTrust {
    wxString signedBy;  // key id of the record's signature; empty: the offer is unsigned
    wxString sha256;    // the package's signed SHA-256; empty: none given
};

// The catalogue's state after a check, for both front ends.
struct CatalogueTrust {
    MetadataRefusal refusal = MetadataRefusal::None;  // why the fetched catalogue was refused
    wxString signedBy;       // key id of the catalogue in use; empty: unsigned (or none)
    uint64_t serial = 0;     // its serial
    int64_t expires = 0;     // its expiry, seconds since 1970 (0: unsigned)
    bool lastGoodInUse = false;  // the fetched one was refused and the last accepted one is used

    bool Refused() const { return refusal != MetadataRefusal::None; }
};
// "Signed by key vendor-2026 (serial 42)." / "Unsigned." and, after a refusal, the cause
// and whether the last accepted catalogue is still in use. One text for the window and vyx.
wxString DescribeCatalogueTrust(const CatalogueTrust& trust);
// "Signed by key vendor-2026; SHA-256 checked at download and before installation." etc.
wxString DescribeOfferTrust(const OfferTrust& trust);

// The serial of the last catalogue accepted, kept in the user's data folder
// ("metadata_trust.json"); 0 when none was accepted yet.
uint64_t LastAcceptedCatalogueSerial();
bool StoreLastAcceptedCatalogueSerial(uint64_t serial);
wxString MetadataTrustFilePath();
