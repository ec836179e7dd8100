/*
 * Checks signed metadata envelopes: small text files fetched beside a catalogue, package or record
 * (its address plus ".sig"), parsed line by line, checked with an Ed25519 public key from a
 * keyring built from the settings, then matched against what the caller expects (role, subject,
 * serial, expiry, record digest) and last against the SHA-256 of the content itself. A caller
 * builds the keyring first, fetches the envelope within a time budget, and then asks
 * VerifySignedBytes, VerifySignedFile or VerifyPackageEnvelope for a verdict; these share
 * VerifyEnvelope and the rule for a serial offered again. When the keyring does not require
 * signatures, a verdict comes back without any check. The remaining helpers hash, format UTC times
 * and describe refusals for the log and the user.
 */
#include "MetadataSignature.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/translation.h>

#include "CurlCommands.h"
#include "CurlConfigFile.h"
#include "Logger.h"
#include "ProcessRunner.h"
#include "ProgramSettings.h"
#include "platform/Clock.h"

namespace {

// The envelope's first line, version 1. ParseMetadataEnvelope refuses text that does not begin
// with exactly these bytes, line feed included.
constexpr std::string_view kEnvelopeHeader = "zarnu-signature 1\n";
// Name of the field that must be the last line; all bytes before that line form the signed part.
constexpr std::string_view kSignatureName = "signature";
// Every Ed25519 signature is 64 bytes; a decoded signature of any other length is refused both in
// parsing and in Verify.
constexpr size_t kEd25519SignatureBytes = 64;

// True only for exactly length characters, each a digit or a to f. Upper case is refused, so
// accepted text compares byte for byte with ToHex output: "ab12" with length 4 passes, "AB12" does
// not.
bool IsLowerHex(std::string_view text, size_t length)
{
    if (text.size() != length)
        return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

// Printable ASCII without spaces at either end: key ids, versions and product ids.
bool IsPlainValue(std::string_view text)
{
    // Empty values, values over 200 characters and values with a space at either end are refused,
    // so a value has only one spelling to compare.
    if (text.empty() || text.size() > 200 || text.front() == ' ' || text.back() == ' ')
        return false;
    for (const char c : text)
        if (c < 0x20 || c > 0x7e)
            return false;
    return true;
}

// Reads a decimal serial into 64 bits. Leading zeros are refused ("0" passes, "07" does not), so
// each serial has one spelling in signed text.
bool ParseSerial(std::string_view text, uint64_t& serial)
{
    if (text.empty() || text.size() > 20 || (text.size() > 1 && text.front() == '0'))
        return false;
    uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Overflow test without overflowing: value * 10 + digit fits only when value <=
        // (UINT64_MAX - digit) / 10. For 18446744073709551615 the last step has
        // 1844674407370955161 against a bound of 1844674407370955161 and passes; for ...616 the
        // bound drops to ...160 and it fails.
        if (value > (UINT64_MAX - digit) / 10)
            return false;  // beyond 64 bits
        value = value * 10 + digit;
    }
    serial = value;
    return true;
}

// Standard base64 only, checked by hand before decoding: length a multiple of 4, at most 1024
// characters, only the alphabet plus trailing padding.
bool DecodeBase64(std::string_view text, std::vector<unsigned char>& bytes)
{
    if (text.empty() || text.size() % 4 != 0 || text.size() > 1024)
        return false;
    size_t padding = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool alphabet =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
        if (c == '=') {
            // '=' is allowed only in the last two places, and any character after an '=' is
            // refused through padding > 0, so "QQ==" passes and "Q=Q=" does not.
            if (i + 2 < text.size())
                return false;  // padding only in the last two places
            ++padding;
        } else if (!alphabet || padding > 0) {
            return false;
        }
    }
    // Room for 3 bytes per 4 characters, the most the text can decode to.
    bytes.assign(text.size() / 4 * 3, 0);
    const int decoded = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                        static_cast<int>(text.size()));
    // EVP_DecodeBlock counts the zero bytes that stand for padding in its result, so the padding
    // seen above is removed: "QQ==" decodes to 3, minus 2, giving 1 byte.
    if (decoded < 0 || static_cast<size_t>(decoded) < padding)
        return false;
    bytes.resize(static_cast<size_t>(decoded) - padding);
    return true;
}

// Lower-case hex, two digits per byte, high half first: 0xA5 gives "a5".
std::string ToHex(const unsigned char* bytes, size_t count)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(count * 2);
    for (size_t i = 0; i < count; ++i) {
        hex += digits[bytes[i] >> 4];
        hex += digits[bytes[i] & 15];
    }
    return hex;
}

// Lower-cases ASCII letters only; other bytes are left as they are.
std::string Lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Deleter that lets std::unique_ptr free OpenSSL keys on every return path.
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

// One "id=<base64 DER>" entry into a key; null when it is no Ed25519 public key.
PkeyPtr ReadPublicKey(std::string_view base64)
{
    std::vector<unsigned char> der;
    if (!DecodeBase64(base64, der))
        return nullptr;
    const unsigned char* cursor = der.data();
    // d2i_PUBKEY moves the cursor past what it read; requiring the cursor to reach the end refuses
    // DER with bytes after the key, and the type check refuses any key other than Ed25519.
    PkeyPtr key(d2i_PUBKEY(nullptr, &cursor, static_cast<long>(der.size())));
    if (!key || cursor != der.data() + der.size() || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519)
        return nullptr;
    return key;
}

// Strips spaces, tabs and line feeds at both ends; carriage returns and other characters stay.
std::string_view Trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

// A verdict carrying only the refusal; its envelope stays default.
MetadataVerdict Refuse(MetadataRefusal refusal)
{
    MetadataVerdict verdict;
    verdict.refusal = refusal;
    return verdict;
}

// For the log: how an envelope's download that brought no envelope ended.
std::string DescribeFetchEnd(EnvelopeFetch::Outcome outcome, long limitMs, int exitCode)
{
    // Fetched, NotPublished and Unavailable all fall to the default text with the curl exit code.
    switch (outcome) {
    case EnvelopeFetch::Outcome::TooLarge: return "larger than " + std::to_string(kEnvelopeLimitBytes) + " bytes";
    case EnvelopeFetch::Outcome::TooSlow: return "no whole answer within " + std::to_string(limitMs) + " ms";
    case EnvelopeFetch::Outcome::BudgetSpent:
        return "no whole answer within the " + std::to_string(limitMs) + " ms left of the check's time for signatures";
    default: return "curl ended with " + std::to_string(exitCode);
    }
}

// Maps each fetch outcome to the refusal it causes; a missing envelope is SignatureMissing. The
// last return covers a value outside the listed ones.
MetadataRefusal RefusalOfFetch(EnvelopeFetch::Outcome outcome)
{
    switch (outcome) {
    case EnvelopeFetch::Outcome::Fetched: return MetadataRefusal::None;
    case EnvelopeFetch::Outcome::NotPublished: return MetadataRefusal::SignatureMissing;
    case EnvelopeFetch::Outcome::TooLarge: return MetadataRefusal::EnvelopeTooLarge;
    case EnvelopeFetch::Outcome::TooSlow: return MetadataRefusal::EnvelopeTooSlow;
    case EnvelopeFetch::Outcome::Unavailable: return MetadataRefusal::EnvelopeUnavailable;
    case EnvelopeFetch::Outcome::BudgetSpent: return MetadataRefusal::CheckTimeSpent;
    }
    return MetadataRefusal::EnvelopeUnavailable;
}

// The envelope read and its signature, key, use and dates checked; the digest of the
// signed bytes is left to the caller.
MetadataVerdict VerifyEnvelope(const MetadataKeyring& keyring, const SignedUse& use, const EnvelopeFetch& fetch,
                               int64_t nowSeconds)
{
    if (!keyring.SignaturesRequired())
        return MetadataVerdict();  // taken unsigned, as before: nothing to check it with
    // Keyring faults are reported before the fetch outcome, so broken settings or keys are named
    // even when no envelope came.
    if (keyring.Unusable() != MetadataRefusal::None)
        return Refuse(keyring.Unusable());
    if (fetch.outcome != EnvelopeFetch::Outcome::Fetched)
        return Refuse(RefusalOfFetch(fetch.outcome));
    // The parsed envelope stays in the verdict even when a later check refuses it, so callers can
    // log its key id and serial.
    MetadataVerdict verdict;
    if (!ParseMetadataEnvelope(fetch.text, verdict.envelope))
        return Refuse(MetadataRefusal::EnvelopeMalformed);
    const MetadataEnvelope& envelope = verdict.envelope;
    const bool bindsRecord = !use.recordSha256.empty();
    // The first failing check decides, in this order; the signature is checked before any signed
    // field is relied on. An expired envelope under an unknown key is reported as UnknownKey.
    if (!keyring.HasKey(envelope.keyId))
        verdict.refusal = MetadataRefusal::UnknownKey;
    else if (!keyring.Verify(envelope.keyId, envelope.signedPart, envelope.signature))
        verdict.refusal = MetadataRefusal::BadSignature;
    else if (envelope.role != MetadataRoleName(use.role))
        verdict.refusal = MetadataRefusal::WrongRole;
    else if (envelope.subject != use.subject)
        verdict.refusal = MetadataRefusal::WrongSubject;
    else if (nowSeconds != kIgnoreExpiry && envelope.expires <= nowSeconds)
        verdict.refusal = MetadataRefusal::Expired;
    else if (nowSeconds != kIgnoreExpiry && envelope.expires - nowSeconds > keyring.MaxValiditySeconds())
        verdict.refusal = MetadataRefusal::ExpiryTooFar;
    else if (envelope.serial < use.minimumSerial)
        verdict.refusal = MetadataRefusal::Replayed;
    else if (bindsRecord != !envelope.record.empty() || envelope.record != use.recordSha256 ||
             envelope.version != use.version || (!envelope.definition.empty() && use.role != MetadataRole::Package))
        // A record field outside the envelope, or one other than signed: the record is refused.
        verdict.refusal = MetadataRefusal::RecordMismatch;
    return verdict;
}

}  // namespace

// Translated sentence for the user for each refusal; a value outside the listed ones gets the
// generic text.
wxString DescribeMetadataRefusal(MetadataRefusal refusal)
{
    switch (refusal) {
    case MetadataRefusal::None: return _("The signature was accepted.");
    case MetadataRefusal::SignatureMissing:
        return _("No signature was published for it, and signed metadata is required.");
    case MetadataRefusal::EnvelopeMalformed: return _("Its signature file is damaged or of an unknown form.");
    case MetadataRefusal::UnknownKey:
        return _("It was signed by a key that is not (or no longer) among the trusted keys.");
    case MetadataRefusal::BadSignature: return _("Its signature does not match: it was changed or forged.");
    case MetadataRefusal::DigestMismatch:
        return _("Its content differs from what was signed: it was changed on its way.");
    case MetadataRefusal::Expired: return _("Its signature has expired: it is an outdated copy.");
    case MetadataRefusal::Replayed:
        return _("It is older than the one accepted before: an old copy was offered again.");
    case MetadataRefusal::RecordMismatch:
        return _("The update record differs from the signed one (a field changed or not signed).");
    case MetadataRefusal::NoKeyConfigured: return _("Signed metadata is required, but no trusted key is configured.");
    case MetadataRefusal::WrongRole: return _("Its signature was made for another kind of file.");
    case MetadataRefusal::WrongSubject: return _("Its signature was made for another product.");
    case MetadataRefusal::KeyUnusable:
        return _(
            "A trusted key of the settings cannot be read (it must be an Ed25519 public key), so nothing signed is "
            "taken.");
    case MetadataRefusal::CryptoUnavailable:
        return _("The crypto library cannot check Ed25519 signatures, so nothing signed is taken.");
    case MetadataRefusal::EnvelopeTooLarge: return _("Its signature file is too large: the download was stopped.");
    case MetadataRefusal::EnvelopeTooSlow: return _("Its signature file came too slowly: the download was stopped.");
    case MetadataRefusal::EnvelopeUnavailable: return _("Its signature file could not be fetched.");
    case MetadataRefusal::ExpiryTooFar:
        return _("Its signature is valid for longer than the settings allow (signatureMaxValidDays).");
    case MetadataRefusal::SerialReused:
        return _("It carries the serial of the one accepted before, with other content.");
    case MetadataRefusal::CheckTimeSpent:
        return _("The update check's time for fetching signatures (signatureCheckBudgetSeconds) was spent before "
                 "its signature came.");
    case MetadataRefusal::SerialsUntrusted:
        return _("This machine's record of the signed metadata accepted before cannot be trusted, so nothing signed "
                 "is taken until an administrator mends or removes it.");
    case MetadataRefusal::HandOverUnsafe:
        return _("It could not be kept where no other account can change it before it is installed.");
    case MetadataRefusal::ContentTooLarge:
        return _("It is larger than allowed: its download was stopped and nothing of it was kept.");
    case MetadataRefusal::SettingsUnusable:
        return _("The settings file, or a signing setting in it, cannot be read (see the log), so nothing signed is "
                 "taken.");
    case MetadataRefusal::RecordMissing: return _("The release service gave no update record for it.");
    case MetadataRefusal::AddressUnusable:
        return _("Its update record gives no web address (http or https) to fetch it and its signature from.");
    case MetadataRefusal::SerialWithoutDigest:
        return _("It carries the serial accepted before, from before this machine kept what a serial stood for: only "
                 "a higher serial is taken.");
    }
    return _("It was refused.");
}

// Fixed ASCII names for the log. Some differ from the enumerator: Envelope* reads "signature-*",
// SerialsUntrusted reads "trust-record-untrusted", ContentTooLarge reads "too-large".
const char* MetadataRefusalName(MetadataRefusal refusal)
{
    switch (refusal) {
    case MetadataRefusal::None: return "none";
    case MetadataRefusal::SignatureMissing: return "signature-missing";
    case MetadataRefusal::EnvelopeMalformed: return "signature-malformed";
    case MetadataRefusal::UnknownKey: return "unknown-key";
    case MetadataRefusal::BadSignature: return "bad-signature";
    case MetadataRefusal::DigestMismatch: return "digest-mismatch";
    case MetadataRefusal::Expired: return "expired";
    case MetadataRefusal::Replayed: return "replayed";
    case MetadataRefusal::RecordMismatch: return "record-mismatch";
    case MetadataRefusal::NoKeyConfigured: return "no-key-configured";
    case MetadataRefusal::WrongRole: return "wrong-role";
    case MetadataRefusal::WrongSubject: return "wrong-subject";
    case MetadataRefusal::KeyUnusable: return "key-unusable";
    case MetadataRefusal::CryptoUnavailable: return "crypto-unavailable";
    case MetadataRefusal::EnvelopeTooLarge: return "signature-too-large";
    case MetadataRefusal::EnvelopeTooSlow: return "signature-too-slow";
    case MetadataRefusal::EnvelopeUnavailable: return "signature-unavailable";
    case MetadataRefusal::ExpiryTooFar: return "expiry-too-far";
    case MetadataRefusal::SerialReused: return "serial-reused";
    case MetadataRefusal::CheckTimeSpent: return "check-time-spent";
    case MetadataRefusal::SerialsUntrusted: return "trust-record-untrusted";
    case MetadataRefusal::HandOverUnsafe: return "hand-over-unsafe";
    case MetadataRefusal::ContentTooLarge: return "too-large";
    case MetadataRefusal::SettingsUnusable: return "settings-unusable";
    case MetadataRefusal::RecordMissing: return "record-missing";
    case MetadataRefusal::AddressUnusable: return "address-unusable";
    case MetadataRefusal::SerialWithoutDigest: return "serial-without-digest";
    }
    return "refused";
}

// Texts compared with an envelope's role field in VerifyEnvelope and SerialContentSha256; a value
// outside the four gives an empty string.
const char* MetadataRoleName(MetadataRole role)
{
    switch (role) {
    case MetadataRole::Catalogue: return "catalogue";
    case MetadataRole::Package: return "package";
    case MetadataRole::Definition: return "definition";
    case MetadataRole::Licence: return "licence";
    }
    return "";
}

// Canonical text of a record: a header line, then each field as "name length" on one line, the
// value, and a line feed, in fixed order with one "url" entry per address. The length prefix keeps
// it unambiguous even when a value holds line feeds: version "1.2" gives "version 3\n1.2\n".
std::string RecordCanonicalText(const RecordFields& record)
{
    std::string text = "zarnu-record 1\n";
    const auto add = [&](const char* name, const std::string& value) {
        text += name;
        text += ' ';
        text += std::to_string(value.size());
        text += '\n';
        text += value;
        text += '\n';
    };
    add("version", record.version);
    add("name", record.name);
    add("info", record.info);
    add("settings", record.settings);
    add("config-url", record.configUrl);
    add("md5", record.md5);
    add("size", record.size);
    for (const std::string& url : record.urls)
        add("url", url);
    return text;
}

// Accepts only the fixed 20-character form with a trailing Z, years from 1970.
bool ParseUtcTime(std::string_view text, int64_t& seconds)
{
    // YYYY-MM-DDTHH:MM:SSZ
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':' || text[19] != 'Z')
        return false;
    const auto number = [&](size_t at, size_t digits, int& value) {
        value = 0;
        for (size_t i = at; i < at + digits; ++i) {
            if (text[i] < '0' || text[i] > '9')
                return false;
            value = value * 10 + (text[i] - '0');
        }
        return true;
    };
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!number(0, 4, year) || !number(5, 2, month) || !number(8, 2, day) || !number(11, 2, hour) ||
        !number(14, 2, minute) || !number(17, 2, second))
        return false;
    // Ranges here are coarse (any day up to 31); timegm below catches days a month lacks.
    if (year < 1970 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59)
        return false;
    struct tm parts {};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    // timegm normalises out-of-range dates, so February 30 comes back as a day of March; the
    // changed day or month shows it and the text is refused.
    const time_t value = timegm(&parts);
    if (value < 0 || parts.tm_mday != day || parts.tm_mon != month - 1)
        return false;  // a day the month does not have
    seconds = static_cast<int64_t>(value);
    return true;
}

// Inverse of ParseUtcTime, same form; empty when gmtime_r cannot convert the value.
std::string FormatUtcTime(int64_t seconds)
{
    const time_t value = static_cast<time_t>(seconds);
    struct tm parts {};
    if (!gmtime_r(&value, &parts))
        return std::string();
    char text[32];
    const size_t length = strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return std::string(text, length);
}

bool ParseMetadataEnvelope(std::string_view text, MetadataEnvelope& envelope)
{
    // Reset first, so a refused text leaves an empty envelope rather than a partly filled one.
    envelope = MetadataEnvelope();
    // Text over kEnvelopeLimitBytes is refused before any parsing.
    if (text.size() > kEnvelopeLimitBytes || text.substr(0, kEnvelopeHeader.size()) != kEnvelopeHeader)
        return false;
    std::map<std::string_view, std::string_view> fields;
    size_t at = kEnvelopeHeader.size();
    bool signatureSeen = false;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            return false;  // every line ends with a line feed
        const std::string_view line = text.substr(at, end - at);
        // Each line is "name: value" split at the first ": "; an empty name is refused, and an
        // empty value is left for the field checks below.
        const size_t colon = line.find(": ");
        if (colon == std::string_view::npos || colon == 0)
            return false;
        const std::string_view name = line.substr(0, colon);
        const std::string_view value = line.substr(colon + 2);
        // Names only in lower-case letters, digits and '-'.
        for (const char c : name)
            if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'))
                return false;
        // The map holds views into text, which outlives it; a name seen twice is refused, so no
        // field can be given two values.
        if (!fields.emplace(name, value).second)
            return false;  // each name once
        if (name == kSignatureName) {
            // The signed part is the header plus every line before the signature line. Because the
            // signature line must be the last, no byte outside the signed part is left unaccounted
            // for.
            envelope.signedPart = std::string(text.substr(0, at));
            signatureSeen = true;
            if (end + 1 != text.size())
                return false;  // the signature line is the last
        }
        at = end + 1;
    }
    if (!signatureSeen)
        return false;
    // Second pass over the collected fields, each checked by its own rule; any unknown name
    // refuses the whole envelope.
    for (const auto& [name, value] : fields) {
        if (name == "key-id") {
            if (!IsPlainValue(value))
                return false;
            envelope.keyId = std::string(value);
        } else if (name == "serial") {
            if (!ParseSerial(value, envelope.serial))
                return false;
        } else if (name == "expires") {
            if (!ParseUtcTime(value, envelope.expires))
                return false;
        } else if (name == "sha256") {
            if (!IsLowerHex(value, 64))
                return false;
            envelope.sha256 = std::string(value);
        } else if (name == "md5") {
            // md5 is the only hex field taken in either case; it is lower-cased before the check
            // and for later comparison.
            const std::string md5 = Lower(std::string(value));
            if (!IsLowerHex(md5, 32))
                return false;
            envelope.md5 = md5;
        } else if (name == "version") {
            if (!IsPlainValue(value))
                return false;
            envelope.version = std::string(value);
        } else if (name == "role") {
            if (!IsPlainValue(value))
                return false;
            envelope.role = std::string(value);
        } else if (name == "subject") {
            if (!IsPlainValue(value))
                return false;
            envelope.subject = std::string(value);
        } else if (name == "record") {
            if (!IsLowerHex(value, 64))
                return false;
            envelope.record = std::string(value);
        } else if (name == "definition") {
            if (!IsLowerHex(value, 64))
                return false;
            envelope.definition = std::string(value);
        } else if (name == kSignatureName) {
            if (!DecodeBase64(value, envelope.signature) || envelope.signature.size() != kEd25519SignatureBytes)
                return false;
        } else {
            return false;  // no field this reader does not know
        }
    }
    // These six fields must be present; version, md5, record and definition are optional.
    return fields.count("key-id") && fields.count("role") && fields.count("subject") && fields.count("serial") &&
           fields.count("expires") && fields.count("sha256");
}

// The content a serial stands for: a catalogue's own SHA-256, or for other roles a hash over role,
// subject, version, record, sha256 and definition, so changing any of them under the same serial
// gives another value.
std::string SerialContentSha256(const MetadataEnvelope& envelope)
{
    if (envelope.role == MetadataRoleName(MetadataRole::Catalogue))
        return envelope.sha256;
    return Sha256Hex("zarnu-serial-content 1\nrole " + envelope.role + "\nsubject " + envelope.subject + "\nversion " +
                     envelope.version + "\nrecord " + envelope.record + "\nsha256 " + envelope.sha256 +
                     "\ndefinition " + envelope.definition + "\n");
}

// Empty on failure. Envelopes always carry 64 hex characters, so an empty digest never matches one
// and ends as DigestMismatch.
std::string Sha256Hex(std::string_view bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        return std::string();
    return ToHex(digest, length);
}

// m_ok turns false at the first failing call and stays false; Add and Hex then do nothing further.
Sha256Stream::Sha256Stream() : m_context(EVP_MD_CTX_new())
{
    m_ok = m_context && EVP_DigestInit_ex(m_context, EVP_sha256(), nullptr) == 1;
}

Sha256Stream::~Sha256Stream()
{
    EVP_MD_CTX_free(m_context);
}

void Sha256Stream::Add(const char* bytes, size_t count)
{
    m_ok = m_ok && EVP_DigestUpdate(m_context, bytes, count) == 1;
}

// Finalises the context, so it is meant to be called once, after all Add calls.
std::string Sha256Stream::Hex()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    m_ok = m_ok && EVP_DigestFinal_ex(m_context, digest, &length) == 1;
    return m_ok ? ToHex(digest, length) : std::string();
}

// Reads in 64 KiB chunks until end of file, retrying reads cut by a signal; empty on a read error.
// The descriptor is left open for the caller.
std::string Sha256OfOpenFile(int fd)
{
    Sha256Stream digest;
    std::vector<char> buffer(1 << 16);
    while (digest.Ok()) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::string();
        if (got == 0)
            break;
        digest.Add(buffer.data(), static_cast<size_t>(got));
    }
    return digest.Hex();
}

std::string Sha256OfFile(const wxString& path)
{
    // O_CLOEXEC keeps the descriptor from passing into processes started while the file is hashed.
    const int fd = ::open(path.utf8_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::string();
    std::string digest = Sha256OfOpenFile(fd);
    ::close(fd);
    return digest;
}

bool FileMatchesSha256(const wxString& path, const wxString& expectedHex)
{
    const std::string digest = Sha256OfFile(path);
    // The expected hex is lower-cased so upper-case input matches; an unreadable file gives an
    // empty digest that never matches.
    return !digest.empty() && digest == Lower(std::string(expectedHex.utf8_str()));
}

// ---- keyring ---------------------------------------------------------------------------------

struct MetadataKeyring::Keys {
    std::map<std::string, PkeyPtr> byId;
};

MetadataKeyring::MetadataKeyring() : m_keys(std::make_unique<Keys>())
{
}
MetadataKeyring::~MetadataKeyring() = default;
MetadataKeyring::MetadataKeyring(MetadataKeyring&&) noexcept = default;
MetadataKeyring& MetadataKeyring::operator=(MetadataKeyring&&) noexcept = default;

// Signatures are required only when requireSignedMetadata is "true" in any case. A fault on either
// signing setting marks the keyring unusable, which refuses everything signed.
// signatureMaxValidDays must be 1 to 36500; otherwise the keyring's own value is kept.
MetadataKeyring MetadataKeyring::FromSettings()
{
    const wxString keys = GetProgramSetting(wxS("metadataSigningKeys"), wxString());
    const bool required = GetProgramSetting(wxS("requireSignedMetadata"), wxS("false")).Lower() == wxS("true");
    MetadataKeyring keyring = FromText(std::string(keys.utf8_str()), required);
    for (const wxString name : {wxS("metadataSigningKeys"), wxS("requireSignedMetadata")}) {
        const wxString fault = ProgramSettingFault(name);
        if (!fault.empty()) {
            keyring.m_settingsUnusable = true;
            VYX_LOG(Error) << fault << " Signed metadata is refused.";
        }
    }
    long days = 0;
    if (GetProgramSetting(wxS("signatureMaxValidDays"), wxS("400")).ToLong(&days) && days > 0 && days <= 36500)
        keyring.SetMaxValidDays(days);
    else
        VYX_LOG(Error) << "The setting signatureMaxValidDays is no number of days from 1 to 36500; 400 is used.";
    return keyring;
}

// Parses comma-separated "id=<base64 DER>" entries, each trimmed; empty entries are skipped.
// "a=K1, ,b=K2" gives two keys when both decode.
MetadataKeyring MetadataKeyring::FromText(const std::string& keys, bool required)
{
    MetadataKeyring keyring;
    keyring.m_required = required;
    std::string_view rest(keys);
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        const std::string_view entry = Trim(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        if (entry.empty())
            continue;
        const size_t equals = entry.find('=');
        const std::string_view id =
            equals == std::string_view::npos ? std::string_view() : Trim(entry.substr(0, equals));
        PkeyPtr key = equals == std::string_view::npos ? nullptr : ReadPublicKey(Trim(entry.substr(equals + 1)));
        if (!IsPlainValue(id) || !key) {
            // A key meant to be trusted that cannot be read refuses everything signed: leaving it
            // out could leave no key at all, and metadata would pass unchecked.
            ++keyring.m_unusableKeys;
            VYX_LOG(Error) << "A metadata signing key of the settings cannot be used: \""
                           << wxString::FromUTF8(std::string(id))
                           << "\" is not \"id=<base64 of an Ed25519 public key>\"; signed metadata is refused.";
            continue;
        }
        // A repeated id replaces the key read before it.
        keyring.m_keys->byId[std::string(id)] = std::move(key);
    }
    return keyring;
}

size_t MetadataKeyring::KeyCount() const
{
    return m_keys->byId.size();
}

// Precedence of faults: settings first, then missing Ed25519 support, then unreadable keys, then
// an empty keyring.
MetadataRefusal MetadataKeyring::Unusable() const
{
    if (m_settingsUnusable)
        return MetadataRefusal::SettingsUnusable;
    if (!CryptoHasEd25519())
        return MetadataRefusal::CryptoUnavailable;
    if (m_unusableKeys > 0)
        return MetadataRefusal::KeyUnusable;
    if (KeyCount() == 0)
        return MetadataRefusal::NoKeyConfigured;
    return MetadataRefusal::None;
}

namespace {
// Process-wide switch set by SetCryptoWithoutEd25519ForTesting to make CryptoHasEd25519 report
// false.
std::atomic<bool> g_withoutEd25519{false};
}  // namespace

bool CryptoHasEd25519()
{
    if (g_withoutEd25519.load())
        return false;
    // Probed once per process by creating an Ed25519 key context; the switch above is checked on
    // every call, before this value.
    static const bool present = [] {
        EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        const bool made = context != nullptr;
        EVP_PKEY_CTX_free(context);
        return made;
    }();
    return present;
}

void SetCryptoWithoutEd25519ForTesting(bool without)
{
    g_withoutEd25519.store(without);
}

bool MetadataKeyring::HasKey(const std::string& keyId) const
{
    return m_keys->byId.count(keyId) != 0;
}

// Ed25519 in OpenSSL takes no separate digest and must be verified in one shot, hence the null
// digest and EVP_DigestVerify over the whole signed part.
bool MetadataKeyring::Verify(const std::string& keyId, std::string_view message,
                             const std::vector<unsigned char>& signature) const
{
    const auto found = m_keys->byId.find(keyId);
    if (found == m_keys->byId.end() || signature.size() != kEd25519SignatureBytes)
        return false;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    const bool ok = context && EVP_DigestVerifyInit(context, nullptr, nullptr, nullptr, found->second.get()) == 1 &&
                    EVP_DigestVerify(context, signature.data(), signature.size(),
                                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
    EVP_MD_CTX_free(context);
    return ok;
}

// ---- verdicts --------------------------------------------------------------------------------

namespace {

// The serial kept again: only for the content it stood for, and not at all when that was not kept.
MetadataRefusal RefusalOfKeptSerial(const SignedUse& use, const MetadataEnvelope& envelope)
{
    if (envelope.serial != use.minimumSerial)
        return MetadataRefusal::None;
    if (use.minimumContentUnknown)
        return MetadataRefusal::SerialWithoutDigest;
    if (!use.sha256AtMinimum.empty() && SerialContentSha256(envelope) != use.sha256AtMinimum)
        return MetadataRefusal::SerialReused;
    return MetadataRefusal::None;
}

// The content digest is computed through digestOf only after the envelope passed, so a file is
// read only for an accepted envelope.
template <typename DigestOf>
MetadataVerdict VerifySignedContent(const MetadataKeyring& keyring, const SignedUse& use, DigestOf digestOf,
                                    const EnvelopeFetch& envelope, int64_t nowSeconds)
{
    MetadataVerdict verdict = VerifyEnvelope(keyring, use, envelope, nowSeconds);
    if (!keyring.SignaturesRequired() || !verdict.Accepted())
        return verdict;
    if (digestOf() != verdict.envelope.sha256)
        verdict.refusal = MetadataRefusal::DigestMismatch;
    else
        verdict.refusal = RefusalOfKeptSerial(use, verdict.envelope);
    // signedByKey is set only when signatures are required and every check, the digest included,
    // passed.
    verdict.signedByKey = verdict.Accepted();
    return verdict;
}

}  // namespace

MetadataVerdict VerifySignedBytes(const MetadataKeyring& keyring, const SignedUse& use, std::string_view bytes,
                                  const EnvelopeFetch& envelope, int64_t nowSeconds)
{
    return VerifySignedContent(
        keyring, use, [&] { return Sha256Hex(bytes); }, envelope, nowSeconds);
}

MetadataVerdict VerifySignedFile(const MetadataKeyring& keyring, const SignedUse& use, const wxString& path,
                                 const EnvelopeFetch& envelope, int64_t nowSeconds)
{
    return VerifySignedContent(
        keyring, use, [&] { return Sha256OfFile(path); }, envelope, nowSeconds);
}

// Packages are checked against the record's MD5 instead of their bytes: an md5 in the envelope
// must equal recordMd5, compared in lower case; without one only the kept serial rule applies.
MetadataVerdict VerifyPackageEnvelope(const MetadataKeyring& keyring, const SignedUse& use,
                                      const EnvelopeFetch& envelope, int64_t nowSeconds, const wxString& recordMd5)
{
    MetadataVerdict verdict = VerifyEnvelope(keyring, use, envelope, nowSeconds);
    if (!keyring.SignaturesRequired() || !verdict.Accepted())
        return verdict;
    if (!verdict.envelope.md5.empty() && verdict.envelope.md5 != Lower(std::string(recordMd5.utf8_str())))
        verdict.refusal = MetadataRefusal::RecordMismatch;
    else
        verdict.refusal = RefusalOfKeptSerial(use, verdict.envelope);
    verdict.signedByKey = verdict.Accepted();
    return verdict;
}

// Fetches the envelope at url plus ".sig". A non-http address or a failed command build returns
// the fetch with its default outcome.
EnvelopeFetch FetchEnvelope(const wxString& url, long budgetMs)
{
    EnvelopeFetch fetch;
    wxString command;
    // -f: an error answer is no envelope; written to standard output, which is read here
    // only up to the limit.
    if (!IsHttpAddress(url) || !MakeCurlDownloadCommand(url + wxS(".sig"), wxS("-"), command, true))
        return fetch;
    const PrivateCurlCommand run(command);
    if (!run.IsOk()) {
        fetch.outcome = EnvelopeFetch::Outcome::Unavailable;
        return fetch;
    }
    std::string bytes;
    int exitCode = 0;
    // The budget applies only when smaller than the envelope's own limit, and then a timeout
    // counts as BudgetSpent. With an own limit of 10000 ms and 3000 ms left, the limit is 3000;
    // with 0 left it is 1 ms.
    const long ownLimit = CurlRunLimitMs(kEnvelopeFetchLimitMs);
    const bool budgetBinds = budgetMs < ownLimit;
    const long limit = budgetBinds ? std::max(budgetMs, 1L) : ownLimit;
    const EnvelopeFetch::Outcome cut =
        budgetBinds ? EnvelopeFetch::Outcome::BudgetSpent : EnvelopeFetch::Outcome::TooSlow;
    switch (RunProcessAndReadWithin(run.Command(), limit, kEnvelopeLimitBytes, bytes, &exitCode)) {
    case TimedRunResult::NotStarted: fetch.outcome = EnvelopeFetch::Outcome::Unavailable; break;
    // More than kEnvelopeLimitBytes arrived on standard output.
    case TimedRunResult::TooLong: fetch.outcome = EnvelopeFetch::Outcome::TooLarge; break;
    case TimedRunResult::TimedOut: fetch.outcome = cut; break;
    case TimedRunResult::Ended:
        if (exitCode == 0)
            return EnvelopeFetch::Of(std::move(bytes));
        // A non-zero curl exit is sorted: an HTTP error answer (given -f) means no envelope was
        // published, and curl's own time or size stops map as the runner's do.
        switch (FetchEndOfCurlExit(exitCode)) {
        case FetchEnd::HttpError: fetch.outcome = EnvelopeFetch::Outcome::NotPublished; break;
        case FetchEnd::TooSlow: fetch.outcome = cut; break;
        case FetchEnd::TooLarge: fetch.outcome = EnvelopeFetch::Outcome::TooLarge; break;
        default: fetch.outcome = EnvelopeFetch::Outcome::Unavailable; break;
        }
        break;
    }
    // A missing envelope is not logged here; it reaches the caller as SignatureMissing through
    // RefusalOfFetch.
    if (fetch.outcome != EnvelopeFetch::Outcome::NotPublished)
        VYX_LOG(Error) << "The signature beside " << url
                       << " was not taken: " << DescribeFetchEnd(fetch.outcome, limit, exitCode);
    return fetch;
}

int64_t MetadataNow()
{
    // The clock's value divided by 1000 to whole seconds, truncated, the unit envelopes' expiry is
    // compared in.
    return platform::Now().GetValue().GetValue() / 1000;
}

// For a refused catalogue: the refusal and any detail, then whether the one accepted before is
// expired, absent or still used. The signer sentence follows only when a catalogue is still in
// use.
wxString DescribeCatalogueTrust(const CatalogueTrust& trust)
{
    wxString text;
    if (trust.Refused()) {
        text = _("The catalogue offered by the release service was refused.") + wxS(" ") +
               DescribeMetadataRefusal(trust.refusal) + wxS(" ");
        if (!trust.detail.empty())
            text += trust.detail + wxS(" ");
        if (trust.lastGoodExpired)
            return text + _("The catalogue accepted before has expired as well: no catalogue is in use, and nothing "
                            "new is offered until a fresh one is accepted.");
        if (!trust.lastGoodInUse)
            return text + _("No catalogue is in use.");
        text += _("The catalogue accepted before is still in use.") + wxS(" ");
    }
    if (trust.signedBy.empty())
        return text + _("The catalogue is unsigned.");
    return text + wxString::Format(_("The catalogue is signed by key %s (serial %llu, valid until %s)."),
                                   trust.signedBy, static_cast<unsigned long long>(trust.serial),
                                   wxString::FromUTF8(FormatUtcTime(trust.expires)));
}

// One of four sentences, by whether the offer is signed and whether a SHA-256 was given.
wxString DescribeOfferTrust(const OfferTrust& trust)
{
    if (trust.signedBy.empty())
        return trust.sha256.empty() ? _("Unsigned offer; no SHA-256 given (MD5 only).")
                                    : _("Unsigned offer; SHA-256 checked at download and before installation.");
    return wxString::Format(trust.sha256.empty()
                                ? _("Signed by key %s; no SHA-256 given (MD5 only).")
                                : _("Signed by key %s; SHA-256 checked at download and before installation."),
                            trust.signedBy);
}
