#pragma once
// Signed release metadata: the detached Ed25519 signature that the release service
// publishes beside everything of its own that the program acts on (the catalogue
// "ProductMaster.xml", each package, each package definition "config.xml", the licence
// text), checked with the public keys of the program's settings before the signed bytes
// are read. The files keep their own formats; the signature, the SHA-256 and the dates
// travel beside them in an envelope at "<address>.sig":
//
//   zarnu-signature 1
//   key-id: vendor-2026
//   role: package             what it signs: catalogue, package, definition or licence
//   subject: 10000301         the product id it belongs to (the catalogue: its module's id)
//   serial: 42
//   expires: 2027-01-31T00:00:00Z
//   sha256: <64 lower-case hex digits: the SHA-256 of the bytes served at <address>>
//   version: 2.0              catalogue, package, licence: the version of their update record
//   record: <64 hex digits>   catalogue, package, licence: the SHA-256 of their whole update
//                             record (RecordCanonicalText below)
//   md5: <32 hex digits>      optional; beside a package: the record's md5 must be it
//   definition: <64 hex>      package, when its record names a package definition: the
//                             SHA-256 of that "config.xml"; the download takes no other
//   signature: <base64 of the Ed25519 signature of every byte above this line>
//
// Lines end with "\n" only, names are lower case and given once, "signature" comes last.
// Each use takes only an envelope of its own role and subject: a signed package
// definition is no catalogue, a package of one product is no package of another. With
// the record's digest signed, every field of an update record (version, settings with
// their command-line arguments and registry keys, addresses, size) is the vendor's, or
// the record is refused. The package's envelope names its definition too, so that a
// definition signed for another release of the product is not taken beside this one.
// Serials only grow: the catalogue's from one catalogue to the next (the same serial
// again must be the same catalogue), each product's from one record to the next (the same
// serial again must bind the same record, package and definition); both are kept machine-wide (MetadataTrust.h). The expiry bounds how long a copy held back by
// a mirror or a proxy is taken, and may lie at most "signatureMaxValidDays" ahead.
//
// Settings ("settings.json" beside the manager):
//   "metadataSigningKeys": "id=<base64 DER public key>[, id=<...>]"   (what
//       `openssl pkey -in key.pem -pubout -outform DER | base64 -w0` prints); two keys
//       during a rotation.
//   "requireSignedMetadata": "true" refuses unsigned metadata. It is always on while a
//       key is configured (also one that cannot be read); without one and without the
//       setting, metadata is taken unsigned, as before.
//   "signatureMaxValidDays": how far ahead an expiry may lie (default 400).
//   "signatureCheckBudgetSeconds": the time one update check may spend on all its
//       envelopes together (EnvelopeBudget.h).
// OpenSSL's libcrypto does the cryptography; without Ed25519 in it, metadata is refused.
#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <wx/string.h>

// Why signed metadata was refused; None when it was taken.
enum class MetadataRefusal {
    None,
    SignatureMissing,     // signatures are required and none was published
    EnvelopeMalformed,    // the signature file is not an envelope of this format
    UnknownKey,           // signed by a key the settings do not hold (or no longer hold)
    BadSignature,         // the signature does not verify with the named key
    DigestMismatch,       // the bytes served are not the bytes signed
    Expired,              // the signed expiry time has passed
    Replayed,             // older than the last one accepted
    RecordMismatch,       // the update record differs from the signed one
    NoKeyConfigured,      // signatures are required but the settings hold no key
    WrongRole,            // signed for another use (a package definition offered as the catalogue)
    WrongSubject,         // signed for another product
    KeyUnusable,          // a key of the settings cannot be read or is no Ed25519 public key
    CryptoUnavailable,    // the crypto library cannot check Ed25519 signatures
    EnvelopeTooLarge,     // the signature's download passed its size limit
    EnvelopeTooSlow,      // the signature did not arrive within its time bound
    EnvelopeUnavailable,  // the signature could not be fetched (no answer, a cut connection)
    ExpiryTooFar,         // the expiry lies further ahead than the settings allow
    SerialReused,         // the serial of the catalogue or record accepted before, with other content
    CheckTimeSpent,       // the update check's time for signatures was spent before it came (EnvelopeBudget.h)
    SerialsUntrusted,     // the record of the serials accepted before is not taken (MetadataTrust.h)
    HandOverUnsafe,       // the checked file cannot be kept where no other account may change it (PrivateCopy.h)
    ContentTooLarge,      // the file's download passed its byte bound: stopped, nothing of it kept
    SettingsUnusable,     // the settings file, or a signing setting in it, cannot be read (ProgramSettings.h)
    RecordMissing,        // the release service gave no update record for it: nothing signed to fetch
    AddressUnusable,      // its record gives no web (http or https) address to fetch it and its signature from
    SerialWithoutDigest,  // the serial kept from before what a serial bound was kept: only a higher one is taken
};

// One sentence for both front ends and the log: why the metadata was refused.
wxString DescribeMetadataRefusal(MetadataRefusal refusal);
// A short stable name for machine-readable output ("bad-signature", ...).
const char* MetadataRefusalName(MetadataRefusal refusal);

// What an envelope says it signs.
enum class MetadataRole { Catalogue, Package, Definition, Licence };
const char* MetadataRoleName(MetadataRole role);

// The fields of an envelope; signedPart is the exact bytes the signature covers.
struct MetadataEnvelope {
    std::string keyId;
    std::string role;
    std::string subject;
    uint64_t serial = 0;
    int64_t expires = 0;  // seconds since 1970 UTC
    std::string sha256;   // lower-case hex
    std::string md5;      // lower-case hex, or empty
    std::string version;
    std::string record;      // lower-case hex, or empty
    std::string definition;  // lower-case hex, or empty
    std::string signedPart;
    std::vector<unsigned char> signature;
};

// Strict reader of an envelope; false for anything that is not one (never throws).
bool ParseMetadataEnvelope(std::string_view text, MetadataEnvelope& envelope);

// The canonical form of an update record whose SHA-256 an envelope's "record" line
// states: "zarnu-record 1\n", then each field as "<name> <byte count>\n<bytes>\n" in the
// order version, name, info, settings, config-url, md5, size, and one "url" per address.
struct RecordFields {
    std::string version, name, info, settings, configUrl, md5, size;
    std::vector<std::string> urls;
};
std::string RecordCanonicalText(const RecordFields& record);
// What a signed use checks of an update record: its version as served and the SHA-256 of
// its canonical form.
struct SignedRecordFacts {
    std::string version;
    std::string sha256;
};

// "2027-01-31T00:00:00Z" to seconds since 1970; false unless exactly that form and a real time.
bool ParseUtcTime(std::string_view text, int64_t& seconds);
std::string FormatUtcTime(int64_t seconds);

// The SHA-256 of bytes or of a file, as lower-case hex; empty when the file cannot be read.
std::string Sha256Hex(std::string_view bytes);
std::string Sha256OfFile(const wxString& path);
// The same for a file already open, read from where fd stands to its end.
std::string Sha256OfOpenFile(int fd);

struct evp_md_ctx_st;

// A SHA-256 taken over bytes given in pieces (a file read as it grows, a file read in blocks).
class Sha256Stream {
public:
    Sha256Stream();
    ~Sha256Stream();
    Sha256Stream(const Sha256Stream&) = delete;
    Sha256Stream& operator=(const Sha256Stream&) = delete;

    void Add(const char* bytes, size_t count);
    // Lower-case hex of everything added; empty when the library failed. Ends the stream.
    std::string Hex();
    bool Ok() const { return m_ok; }

private:
    evp_md_ctx_st* m_context;
    bool m_ok;
};
// Whether the file's SHA-256 is the given hex digest (case ignored); false when unreadable.
bool FileMatchesSha256(const wxString& path, const wxString& expectedHex);

// The public keys and the requirement, from the settings or given directly (tests).
class MetadataKeyring {
public:
    MetadataKeyring();
    ~MetadataKeyring();
    MetadataKeyring(MetadataKeyring&&) noexcept;
    MetadataKeyring& operator=(MetadataKeyring&&) noexcept;

    // "metadataSigningKeys", "requireSignedMetadata" and "signatureMaxValidDays" of the
    // program's settings. A key that cannot be read is logged and refuses all metadata, and
    // so does a settings file (or either of the first two settings) that cannot be read: a
    // slip in the file must not turn the checks off.
    static MetadataKeyring FromSettings();
    // keys: the text of "metadataSigningKeys"; required: "requireSignedMetadata" is "true".
    static MetadataKeyring FromText(const std::string& keys, bool required);

    bool SignaturesRequired() const { return m_required || KeyCount() > 0 || m_unusableKeys > 0 || m_settingsUnusable; }
    size_t KeyCount() const;
    // Why nothing signed can be taken however it is signed; None when keys can be checked.
    MetadataRefusal Unusable() const;
    bool HasKey(const std::string& keyId) const;
    // Whether the signature over message verifies with the key of that id.
    bool Verify(const std::string& keyId, std::string_view message, const std::vector<unsigned char>& signature) const;
    // How far ahead an expiry may lie, in seconds.
    int64_t MaxValiditySeconds() const { return m_maxValiditySeconds; }
    void SetMaxValidDays(int64_t days) { m_maxValiditySeconds = days * 86400; }

private:
    struct Keys;
    std::unique_ptr<Keys> m_keys;
    bool m_required = false;
    size_t m_unusableKeys = 0;
    bool m_settingsUnusable = false;
    int64_t m_maxValiditySeconds = 400 * 86400;
};

// Whether this libcrypto checks Ed25519 signatures (tests may say it does not).
bool CryptoHasEd25519();
void SetCryptoWithoutEd25519ForTesting(bool without);

// How an envelope's download ended.
struct EnvelopeFetch {
    // BudgetSpent: the time of the check it belongs to ran out first (EnvelopeBudget.h).
    enum class Outcome { Fetched, NotPublished, TooLarge, TooSlow, Unavailable, BudgetSpent };
    Outcome outcome = Outcome::NotPublished;
    std::string text;

    static EnvelopeFetch Of(std::string text) { return {Outcome::Fetched, std::move(text)}; }
};
// The envelope's size limit and its download's own time bound.
inline constexpr size_t kEnvelopeLimitBytes = 4096;
inline constexpr long kEnvelopeFetchLimitMs = 10000;
// Fetches the envelope published beside the address ("<url>.sig"): the download stops
// at kEnvelopeLimitBytes and within its time bound (CurlRunLimitMs of kEnvelopeFetchLimitMs);
// an HTTP error answer is "not published", an address that is no web address as well.
// budgetMs: what is left of the time of the check it belongs to; when that is the shorter
// bound, a download it cuts ends as BudgetSpent, not TooSlow.
inline constexpr long kNoEnvelopeBudget = LONG_MAX;
EnvelopeFetch FetchEnvelope(const wxString& url, long budgetMs = kNoEnvelopeBudget);

// What one use of signed metadata expects of its envelope.
struct SignedUse {
    MetadataRole role = MetadataRole::Catalogue;
    std::string subject;       // the product id (the catalogue module's id)
    std::string version;       // the record's version; empty: the envelope names none (definition)
    std::string recordSha256;  // the record's canonical SHA-256; empty: the use binds no record
    uint64_t minimumSerial = 0;
    // The serial equal to minimumSerial is taken only with this SerialContentSha256 (the
    // same catalogue or record again); empty: any.
    std::string sha256AtMinimum;
    // minimumSerial was kept before what it bound was (MetadataTrust.h): the same serial
    // might stand for other content, so only a higher one is taken (SerialWithoutDigest).
    bool minimumContentUnknown = false;
};

// What a serial stands for, kept beside it (MetadataTrust.h) so that the same serial again
// is taken only for the same content: a catalogue's SHA-256; for the other roles the SHA-256
// of what the envelope binds besides its key and dates (its role, subject, version, record,
// the signed bytes and the package definition).
std::string SerialContentSha256(const MetadataEnvelope& envelope);

// The verdict on one signed file.
struct MetadataVerdict {
    MetadataRefusal refusal = MetadataRefusal::None;
    bool signedByKey = false;  // taken with a verified signature (else taken unsigned, or refused)
    MetadataEnvelope envelope;
    wxString detail;  // what more a refusal's cause says (the serial kept and where); may be empty

    bool Accepted() const { return refusal == MetadataRefusal::None; }
};

// Checks the bytes served against their envelope. With signatures required an envelope
// that was not fetched is refused with the cause of its fetch; without, none is even
// read and the bytes are taken unsigned. The envelope must be of the use's role and
// subject, bind its record and version, carry at least its serial and an expiry later
// than now and at most the keyring's bound ahead (nowSeconds kIgnoreExpiry: a copy
// accepted before, whose expiry is judged by its caller).
MetadataVerdict VerifySignedBytes(const MetadataKeyring& keyring, const SignedUse& use, std::string_view bytes,
                                  const EnvelopeFetch& envelope, int64_t nowSeconds);
// The same for a file, read in pieces (a catalogue runs to tens of megabytes); an
// unreadable file is a digest mismatch.
MetadataVerdict VerifySignedFile(const MetadataKeyring& keyring, const SignedUse& use, const wxString& path,
                                 const EnvelopeFetch& envelope, int64_t nowSeconds);
constexpr int64_t kIgnoreExpiry = INT64_MIN;
// The same for a package, whose bytes are not at hand yet: the envelope's sha256 is the
// package's and is returned for the download to check; the record's md5 must match the
// envelope's where it names one.
MetadataVerdict VerifyPackageEnvelope(const MetadataKeyring& keyring, const SignedUse& use,
                                      const EnvelopeFetch& envelope, int64_t nowSeconds, const wxString& recordMd5);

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
    wxString signedBy;                                // key id of the catalogue in use; empty: unsigned (or none)
    uint64_t serial = 0;                              // its serial
    int64_t expires = 0;                              // its expiry, seconds since 1970 (0: unsigned)
    bool lastGoodInUse = false;                       // the fetched one was refused and the last accepted one is used
    bool lastGoodExpired = false;  // the fetched one was refused and the last accepted one has expired
    wxString detail;               // more of the cause: the record not taken and why, the serial kept
    bool required = false;         // the check required signatures: only a fresh signed catalogue backs a list

    bool Refused() const { return refusal != MetadataRefusal::None; }
};
// "Signed by key vendor-2026 (serial 42)." / "Unsigned." and, after a refusal, the cause
// and whether the last accepted catalogue is still in use. One text for the window and vyx.
wxString DescribeCatalogueTrust(const CatalogueTrust& trust);
// "Signed by key vendor-2026; SHA-256 checked at download and before installation." etc.
wxString DescribeOfferTrust(const OfferTrust& trust);
