// The verdicts on signed release metadata: each way a catalogue or a package's envelope
// can be wrong, the key rotation, the requirement, the envelope reader and the digests.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "MetadataSignature.h"
#include "MetadataSigning.h"
#include "AnotherAccount.h"
#include "HoldPolicy.h"
#include "MetadataTrust.h"
#include "ProgramSettings.h"
#include "TestPaths.h"
#include "TestRoot.h"
#include "TrustRecordFaults.h"

namespace {

using zarnu::test::EnvelopeFields;
using zarnu::test::KeySetting;
using zarnu::test::SigningKey;

// The catalogue bytes every catalogue row signs over. Byte 30 is the "s" that ends "products", so
// flipping its lowest bit turns the tag into "productr" and changes the digest, not the XML's
// length.
const std::string kCatalogue = "<?xml version=\"1.0\"?>\n<products>\n  <product id=\"1\"/>\n</products>\n";

// Wall-clock seconds. These are the units of EnvelopeFields::expires and of the now argument the
// verdicts take, so "now - 60" is a minute ago.
int64_t Now()
{
    return static_cast<int64_t>(time(nullptr));
}

// Envelope fields left at their defaults except the serial, for rows where only the serial
// matters.
EnvelopeFields Serial(uint64_t serial)
{
    EnvelopeFields fields;
    fields.serial = serial;
    return fields;
}

// The catalogue's use: its role and module, no record bound.
SignedUse CatalogueUse(uint64_t minimumSerial = 0)
{
    // No version or record digest is set, so an envelope that carries a record cannot match this
    // use. A minimum of 0 lets every serial past the replay check.
    SignedUse use;
    use.role = MetadataRole::Catalogue;
    use.subject = "10000872";
    use.minimumSerial = minimumSerial;
    return use;
}

TEST(MetadataSignature, CatalogueVerdictsTable)
{
    // The two vendor keys overlap during a rotation. "stranger" reuses newKey's id with other key
    // material, so the keyring finds the id and the signature check fails (BadSignature rather
    // than UnknownKey). "unknown" has an id no keyring here holds.
    const SigningKey oldKey("vendor-2025");
    const SigningKey newKey("vendor-2026");
    const SigningKey stranger("vendor-2026");  // the trusted id, another key
    const SigningKey unknown("someone-else");
    // Four keyrings for the table's rows. "both" trusts old and new keys, "newOnly" trusts the new
    // key after the old one is withdrawn. "none" has no keys and does not require signatures, so
    // signature checks are off. "requiredWithoutKey" demands signatures but has nothing to check
    // them with.
    const MetadataKeyring both = MetadataKeyring::FromText(KeySetting({&oldKey, &newKey}), false);
    const MetadataKeyring newOnly = MetadataKeyring::FromText(KeySetting({&newKey}), false);
    const MetadataKeyring none = MetadataKeyring::FromText("", false);
    const MetadataKeyring requiredWithoutKey = MetadataKeyring::FromText("", true);

    std::string changedCatalogue = kCatalogue;
    // The envelope is still made over the unchanged kCatalogue, so the signature holds and only
    // the digest of the offered bytes disagrees.
    changedCatalogue[30] ^= 1;
    // The serial is changed from 7 to 9 after signing; 9 is the length of "serial: 7". The
    // catalogue digest still matches, so the refusal comes from the signature over the signed
    // part.
    std::string changedSerial = newKey.Envelope(kCatalogue, Serial(7));
    changedSerial.replace(changedSerial.find("serial: 7"), 9, "serial: 9");
    // One moment for the whole table: the rows at the edge of the expiry are exact.
    const int64_t now = Now();
    // `now` is read once and reused, so the expiry rows compare against exactly the moment passed
    // to the verdict. expires == now is already refused while now + 1 is accepted: an envelope is
    // valid only in seconds strictly before its expiry.
    EnvelopeFields expired;
    expired.expires = now - 60;
    EnvelopeFields expiringNow = Serial(7);
    expiringNow.expires = now;  // its last valid second was the one before
    EnvelopeFields expiringNext = Serial(7);
    expiringNext.expires = now + 1;
    EnvelopeFields definition = Serial(7);
    definition.role = "definition";
    EnvelopeFields otherSubject = Serial(7);
    otherSubject.subject = "10000301";
    EnvelopeFields farAhead = Serial(7);
    // 401 days is one day past the 400-day default bound that the settings test reads back, so the
    // expiry is refused as too far ahead.
    farAhead.expires = Now() + 401 * 86400LL;
    EnvelopeFields withRecord = Serial(7);
    // Sixty-four hex digits make a well-formed record digest, yet the catalogue's use binds no
    // record, so its presence alone gives RecordMismatch.
    withRecord.record = std::string(64, 'a');
    // A good key plus an entry whose key cannot be read. The row below shows that one such entry
    // refuses even an envelope signed by the good key.
    const MetadataKeyring unreadableKey = MetadataKeyring::FromText(KeySetting({&newKey}) + ", spare=AAAA", false);
    const std::string good = newKey.Envelope(kCatalogue, Serial(7));

    // published false hands the verdict a default fetch instead of the envelope text. signedByKey
    // is what verdict.signedByKey must be: true only on rows accepted through a signature.
    struct Case {
        const char* name;
        const MetadataKeyring* keyring;
        std::string bytes;
        bool published;
        std::string envelope;
        uint64_t minimumSerial;
        MetadataRefusal expected;
        bool signedByKey;
    };
    // Serial rows: equal to the minimum with no digest kept is accepted, below the minimum is
    // Replayed. Without the setting, a missing envelope or a garbage one is accepted unread, with
    // signedByKey false.
    const std::vector<Case> cases = {
        {"signed and fresh", &both, kCatalogue, true, newKey.Envelope(kCatalogue, Serial(7)), 6, MetadataRefusal::None,
         true},
        {"same serial as the last accepted", &both, kCatalogue, true, newKey.Envelope(kCatalogue, Serial(7)), 7,
         MetadataRefusal::None, true},
        {"catalogue changed by one byte", &both, changedCatalogue, true, newKey.Envelope(kCatalogue, Serial(7)), 0,
         MetadataRefusal::DigestMismatch, false},
        {"signed part changed", &both, kCatalogue, true, changedSerial, 0, MetadataRefusal::BadSignature, false},
        {"wrong key under a trusted id", &both, kCatalogue, true, stranger.Envelope(kCatalogue), 0,
         MetadataRefusal::BadSignature, false},
        {"key not trusted", &both, kCatalogue, true, unknown.Envelope(kCatalogue), 0, MetadataRefusal::UnknownKey,
         false},
        {"replayed older catalogue", &both, kCatalogue, true, newKey.Envelope(kCatalogue, Serial(5)), 6,
         MetadataRefusal::Replayed, false},
        {"expired", &both, kCatalogue, true, newKey.Envelope(kCatalogue, expired), 0, MetadataRefusal::Expired, false},
        {"in its expiry second", &both, kCatalogue, true, newKey.Envelope(kCatalogue, expiringNow), 0,
         MetadataRefusal::Expired, false},
        {"a second before its expiry", &both, kCatalogue, true, newKey.Envelope(kCatalogue, expiringNext), 0,
         MetadataRefusal::None, true},
        {"rotation: old key while both are trusted", &both, kCatalogue, true, oldKey.Envelope(kCatalogue), 0,
         MetadataRefusal::None, true},
        {"rotation: old key once withdrawn", &newOnly, kCatalogue, true, oldKey.Envelope(kCatalogue), 0,
         MetadataRefusal::UnknownKey, false},
        {"rotation: new key once the old is withdrawn", &newOnly, kCatalogue, true, newKey.Envelope(kCatalogue), 0,
         MetadataRefusal::None, true},
        {"missing signature with a key configured", &newOnly, kCatalogue, false, "", 0,
         MetadataRefusal::SignatureMissing, false},
        {"missing signature without the setting", &none, kCatalogue, false, "", 0, MetadataRefusal::None, false},
        {"a signature is not even read without the setting", &none, kCatalogue, true, "garbage", 0,
         MetadataRefusal::None, false},
        {"required without a key", &requiredWithoutKey, kCatalogue, true, newKey.Envelope(kCatalogue), 0,
         MetadataRefusal::NoKeyConfigured, false},
        {"damaged envelope", &newOnly, kCatalogue, true, "zarnu-signature 1\nkey-id: x\n", 0,
         MetadataRefusal::EnvelopeMalformed, false},
        {"signed for another role", &newOnly, kCatalogue, true, newKey.Envelope(kCatalogue, definition), 0,
         MetadataRefusal::WrongRole, false},
        {"signed for another subject", &newOnly, kCatalogue, true, newKey.Envelope(kCatalogue, otherSubject), 0,
         MetadataRefusal::WrongSubject, false},
        {"expiry beyond the bound", &newOnly, kCatalogue, true, newKey.Envelope(kCatalogue, farAhead), 0,
         MetadataRefusal::ExpiryTooFar, false},
        {"a record the use does not bind", &newOnly, kCatalogue, true, newKey.Envelope(kCatalogue, withRecord), 0,
         MetadataRefusal::RecordMismatch, false},
        {"a trusted key that cannot be read", &unreadableKey, kCatalogue, true, good, 0, MetadataRefusal::KeyUnusable,
         false},
    };
    // Every row runs against the same `now`, so the expiry rows stay exact.
    for (const Case& c : cases) {
        // A default-constructed fetch stands for no published envelope. It gets the same
        // SignatureMissing as the NotPublished outcome in the fetch test.
        const EnvelopeFetch fetch = c.published ? EnvelopeFetch::Of(c.envelope) : EnvelopeFetch();
        const MetadataVerdict verdict =
            VerifySignedBytes(*c.keyring, CatalogueUse(c.minimumSerial), c.bytes, fetch, now);
        // Comparing by name makes a failure print readable refusal names, not enum numbers.
        EXPECT_EQ(MetadataRefusalName(verdict.refusal), std::string(MetadataRefusalName(c.expected))) << c.name;
        EXPECT_EQ(verdict.signedByKey, c.signedByKey) << c.name;
        // Each refusal, None included, must have a description that is not empty.
        EXPECT_FALSE(DescribeMetadataRefusal(verdict.refusal).empty()) << c.name;
    }
}

// The package envelope binds product, version, MD5 and the record digest. Each case alters one of
// them, or the serial and what that serial bound before.
TEST(MetadataSignature, PackageEnvelopeBindsTheWholeRecord)
{
    const SigningKey key("vendor");
    const MetadataKeyring keyring = MetadataKeyring::FromText(KeySetting({&key}), false);
    const std::string package = "package bytes";
    // The record digest is SHA-256 over the record's canonical text. otherRecord below differs
    // only in its "ADD_CMD_ARGS" entry, and that alone gives RecordMismatch.
    const std::string record =
        Sha256Hex(RecordCanonicalText({"2.1", "P", "", "ADD_CMD_ARGS=/quiet", "", "", "", {"u"}}));
    EnvelopeFields fields;
    fields.role = "package";
    fields.subject = "1234";
    fields.md5 = "00112233445566778899AABBCCDDEEFF";  // the reader takes either case
    fields.version = "2.1";
    fields.record = record;
    fields.serial = 5;
    // withoutRecord drops the record binding. withDefinition adds a definition digest, giving
    // other signed content under the same serial 5.
    const std::string envelope = key.Envelope(package, fields);
    EnvelopeFields withoutRecord = fields;
    withoutRecord.record.clear();
    EnvelopeFields withDefinition = fields;
    withDefinition.definition = Sha256Hex("<modules/>");
    // What serial 5 bound when it was accepted: this envelope, and no other of that serial.
    MetadataEnvelope accepted;
    // SerialContentSha256 of the accepted envelope is what serial 5 bound. As sha256AtMinimum it
    // lets only that same content through again at serial 5.
    ASSERT_TRUE(ParseMetadataEnvelope(envelope, accepted));
    const std::string atFive = SerialContentSha256(accepted);

    // sha256AtMinimum empty means nothing was kept for the minimum serial. contentUnknown marks a
    // serial whose content was never recorded.
    struct Case {
        const char* name;
        std::string envelope;
        std::string md5, version, product, record;
        uint64_t minimumSerial;
        MetadataRefusal expected;
        std::string sha256AtMinimum = std::string();
        bool contentUnknown = false;  // the serial kept from before what it bound was kept
    };
    const std::string md5 = "00112233445566778899aabbccddeeff";
    const std::string otherRecord =
        Sha256Hex(RecordCanonicalText({"2.1", "P", "", "ADD_CMD_ARGS=/evil", "", "", "", {"u"}}));
    // "other product" gives WrongSubject because the product is the use's subject. At minimum 4,
    // serial 5 is higher, so the kept digest is not consulted and other content passes. With
    // content unknown, the equal serial is refused even for the same record.
    const std::vector<Case> cases = {
        {"record as signed", envelope, md5, "2.1", "1234", record, 5, MetadataRefusal::None},
        {"other md5", envelope, "ffffffffffffffffffffffffffffffff", "2.1", "1234", record, 0,
         MetadataRefusal::RecordMismatch},
        {"other version", envelope, md5, "2.2", "1234", record, 0, MetadataRefusal::RecordMismatch},
        {"other product", envelope, md5, "2.1", "99", record, 0, MetadataRefusal::WrongSubject},
        {"a field other than signed", envelope, md5, "2.1", "1234", otherRecord, 0, MetadataRefusal::RecordMismatch},
        {"a record outside the envelope", key.Envelope(package, withoutRecord), md5, "2.1", "1234", record, 0,
         MetadataRefusal::RecordMismatch},
        {"an older record than the last accepted", envelope, md5, "2.1", "1234", record, 6, MetadataRefusal::Replayed},
        {"the accepted record again", envelope, md5, "2.1", "1234", record, 5, MetadataRefusal::None, atFive},
        {"the accepted serial with another definition", key.Envelope(package, withDefinition), md5, "2.1", "1234",
         record, 5, MetadataRefusal::SerialReused, atFive},
        {"the accepted serial with another package", key.Envelope("other bytes", fields), md5, "2.1", "1234", record, 5,
         MetadataRefusal::SerialReused, atFive},
        {"a higher serial with other content", key.Envelope(package, withDefinition), md5, "2.1", "1234", record, 4,
         MetadataRefusal::None, atFive},
        {"a serial kept without its content, the same record", envelope, md5, "2.1", "1234", record, 5,
         MetadataRefusal::SerialWithoutDigest, "", true},
        {"a serial kept without its content, another package", key.Envelope("other bytes", fields), md5, "2.1", "1234",
         record, 5, MetadataRefusal::SerialWithoutDigest, "", true},
        {"a higher serial than one kept without its content", envelope, md5, "2.1", "1234", record, 4,
         MetadataRefusal::None, "", true},
    };
    // Each case becomes a package use. The minimum serial and its kept digest or unknown flag
    // stand for what an earlier acceptance stored.
    for (const Case& c : cases) {
        SignedUse use;
        use.role = MetadataRole::Package;
        use.subject = c.product;
        use.version = c.version;
        use.recordSha256 = c.record;
        use.minimumSerial = c.minimumSerial;
        use.sha256AtMinimum = c.sha256AtMinimum;
        use.minimumContentUnknown = c.contentUnknown;
        const MetadataVerdict verdict =
            VerifyPackageEnvelope(keyring, use, EnvelopeFetch::Of(c.envelope), Now(), wxString::FromUTF8(c.md5));
        EXPECT_EQ(MetadataRefusalName(verdict.refusal), std::string(MetadataRefusalName(c.expected))) << c.name;
        // An accepted verdict reports the envelope it took: the SHA-256 of the signed package
        // bytes and the signing key's id.
        if (verdict.Accepted()) {
            EXPECT_TRUE(verdict.signedByKey);
            EXPECT_EQ(verdict.envelope.sha256, zarnu::test::HexSha256(package));
            EXPECT_EQ(verdict.envelope.keyId, "vendor");
        }
    }
}

// Each way an envelope's fetch can end is refused with its own cause, never as "not published".
TEST(MetadataSignature, FetchOutcomesAndTheCryptoLibraryHaveTheirCauses)
{
    const SigningKey key("vendor");
    const MetadataKeyring keyring = MetadataKeyring::FromText(KeySetting({&key}), false);
    // Each fetch outcome maps to its own refusal, so a size limit, a time-out or a spent budget
    // cannot pass as an envelope that was never published.
    const struct {
        EnvelopeFetch::Outcome outcome;
        MetadataRefusal expected;
    } cases[] = {
        {EnvelopeFetch::Outcome::NotPublished, MetadataRefusal::SignatureMissing},
        {EnvelopeFetch::Outcome::TooLarge, MetadataRefusal::EnvelopeTooLarge},
        {EnvelopeFetch::Outcome::TooSlow, MetadataRefusal::EnvelopeTooSlow},
        {EnvelopeFetch::Outcome::Unavailable, MetadataRefusal::EnvelopeUnavailable},
        {EnvelopeFetch::Outcome::BudgetSpent, MetadataRefusal::CheckTimeSpent},
    };
    for (const auto& c : cases) {
        EnvelopeFetch fetch;
        fetch.outcome = c.outcome;
        EXPECT_EQ(VerifySignedBytes(keyring, CatalogueUse(), kCatalogue, fetch, Now()).refusal, c.expected)
            << MetadataRefusalName(c.expected);
    }
    // The same envelope is first shown to pass, so the refusal after the switch comes from the
    // crypto library alone.
    const std::string good = key.Envelope(kCatalogue);
    EXPECT_TRUE(VerifySignedBytes(keyring, CatalogueUse(), kCatalogue, EnvelopeFetch::Of(good), Now()).Accepted());
    SetCryptoWithoutEd25519ForTesting(true);
    EXPECT_EQ(VerifySignedBytes(keyring, CatalogueUse(), kCatalogue, EnvelopeFetch::Of(good), Now()).refusal,
              MetadataRefusal::CryptoUnavailable);
    // The switch is set back before the serial checks below, which must be accepted with Ed25519
    // available.
    SetCryptoWithoutEd25519ForTesting(false);

    // The same serial as the catalogue accepted before is taken only for the same catalogue.
    SignedUse again = CatalogueUse(1);
    again.sha256AtMinimum = Sha256Hex(kCatalogue);
    EXPECT_TRUE(VerifySignedBytes(keyring, again, kCatalogue, EnvelopeFetch::Of(good), Now()).Accepted());
    again.sha256AtMinimum = Sha256Hex("another catalogue");
    EXPECT_EQ(VerifySignedBytes(keyring, again, kCatalogue, EnvelopeFetch::Of(good), Now()).refusal,
              MetadataRefusal::SerialReused);
}

TEST(MetadataSignature, EnvelopeReaderIsStrict)
{
    const SigningKey key("k");
    const std::string good = key.Envelope(kCatalogue, Serial(3));
    MetadataEnvelope envelope;
    ASSERT_TRUE(ParseMetadataEnvelope(good, envelope));
    EXPECT_EQ(envelope.keyId, "k");
    EXPECT_EQ(envelope.serial, 3u);
    // The decoded signature must be exactly 64 bytes, the size of an Ed25519 signature.
    EXPECT_EQ(envelope.signature.size(), 64u);
    // The signed part is the envelope text up to, but not including, the "signature: " line.
    EXPECT_EQ(envelope.signedPart, good.substr(0, good.find("signature: ")));

    // Replaces the first occurrence of `from` in the good envelope. Every `from` below occurs in
    // it, so find never yields npos.
    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    // The reader accepts no approximation: line endings, field order and count, number forms,
    // dates, digest case and base64 length are all checked, and each altered envelope must be
    // rejected.
    const std::vector<std::pair<const char*, std::string>> bad = {
        {"empty", ""},
        {"other header", replaced("zarnu-signature 1", "zarnu-signature 2")},
        {"carriage returns", replaced("\nserial", "\r\nserial")},
        {"no final line feed", good.substr(0, good.size() - 1)},
        {"line after the signature", good + "md5: 00112233445566778899aabbccddeeff\n"},
        {"field twice", replaced("serial: 3\n", "serial: 3\nserial: 4\n")},
        {"unknown field", replaced("serial: 3\n", "serial: 3\ncomment: hi\n")},
        {"no serial", replaced("serial: 3\n", "")},
        {"serial with a sign", replaced("serial: 3", "serial: +3")},
        {"serial beyond 64 bits", replaced("serial: 3", "serial: 18446744073709551616")},
        {"serial with a leading zero", replaced("serial: 3", "serial: 03")},
        {"day the month lacks", replaced(good.substr(good.find("expires: "), 29), "expires: 2027-02-30T00:00:00Z")},
        {"upper-case digest", replaced("sha256: ", "sha256: A")},
        {"short signature", replaced("signature: ", "signature: AAAA")},
        {"signature not base64", replaced("signature: ", "signature: *")},
        {"key id with a control byte", replaced("key-id: k", std::string("key-id: k\x01", 10))},
        {"no role", replaced("role: catalogue\n", "")},
        {"no subject", replaced("subject: 10000872\n", "")},
        {"record digest not hex", replaced("serial: 3\n", "serial: 3\nrecord: xyz\n")},
        {"definition digest not hex", replaced("serial: 3\n", "serial: 3\ndefinition: xyz\n")},
        {"definition digest in upper case",
         replaced("serial: 3\n", "serial: 3\ndefinition: " + std::string(64, 'A') + "\n")},
    };
    // The same envelope object is reused as output; a rejected parse must still return false
    // whatever it left in there.
    for (const auto& [name, text] : bad)
        EXPECT_FALSE(ParseMetadataEnvelope(text, envelope)) << name;
}

TEST(MetadataSignature, UnusableKeysRefuseEverything)
{
    const SigningKey key("good");
    // substr(5) drops "good=" from the entry, leaving a key with an empty id. With "broken=AAAA"
    // and "noequals", only the last entry yields a key, so KeyCount is 1. Any unusable entry still
    // marks the whole keyring KeyUnusable.
    const MetadataKeyring keyring = MetadataKeyring::FromText(
        "broken=AAAA, =" + key.SettingEntry().substr(5) + ", noequals, " + key.SettingEntry(), false);
    EXPECT_EQ(keyring.KeyCount(), 1u);
    EXPECT_TRUE(keyring.HasKey("good"));
    // Required becomes true although false was passed, because a key entry is configured.
    EXPECT_TRUE(keyring.SignaturesRequired());
    EXPECT_EQ(keyring.Unusable(), MetadataRefusal::KeyUnusable);
    // Only an unreadable key configured: signatures stay required, and are refused.
    const MetadataKeyring onlyBroken = MetadataKeyring::FromText("broken=AAAA", false);
    EXPECT_TRUE(onlyBroken.SignaturesRequired());
    EXPECT_EQ(onlyBroken.Unusable(), MetadataRefusal::KeyUnusable);
    EXPECT_EQ(MetadataKeyring::FromText(key.SettingEntry(), false).Unusable(), MetadataRefusal::None);
}

// A slip in the settings file never turns the checks off: a file that is no JSON object, or
// a signing setting that is no text, refuses everything signed with its own cause, while a
// true or a number where a text was meant is taken as that text.
TEST(MetadataSignature, SettingsThatCannotBeReadRefuseEverything)
{
    const SigningKey key("good");
    const std::string entry = key.SettingEntry();
    const struct {
        const char* name;
        std::string file;  // settings.json, empty: none
        bool required;
        MetadataRefusal unusable;
        int64_t maxValidDays;
    } cases[] = {
        {"no settings file", "", false, MetadataRefusal::None, 400},
        {"the key as a text", R"({"metadataSigningKeys": ")" + entry + R"("})", true, MetadataRefusal::None, 400},
        {"a comma left out", R"({"metadataSigningKeys": ")" + entry + R"(" "requireSignedMetadata": "true"})", true,
         MetadataRefusal::SettingsUnusable, 400},
        {"no JSON object", R"(["metadataSigningKeys"])", true, MetadataRefusal::SettingsUnusable, 400},
        {"a slip in a file that names no signing setting", R"({"servicesHost": "https://h" "x": "y"})", false,
         MetadataRefusal::None, 400},
        {"the keys as a list", R"({"metadataSigningKeys": [")" + entry + R"("]})", true,
         MetadataRefusal::SettingsUnusable, 400},
        {"required as an object", R"({"requireSignedMetadata": {"value": "true"}})", true,
         MetadataRefusal::SettingsUnusable, 400},
        {"required as a JSON true", R"({"requireSignedMetadata": true})", true, MetadataRefusal::NoKeyConfigured, 400},
        {"required as a JSON false", R"({"requireSignedMetadata": false})", false, MetadataRefusal::NoKeyConfigured,
         400},
        {"days as a number", R"({"metadataSigningKeys": ")" + entry + R"(", "signatureMaxValidDays": 30})", true,
         MetadataRefusal::None, 30},
        {"another setting as a list", R"({"metadataSigningKeys": ")" + entry + R"(", "servicesHost": []})", true,
         MetadataRefusal::None, 400},
    };
    const wxString path = zarnu::test::Root() + "/settings.json";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(path.utf8_str());
        if (!c.file.empty()) {
            ASSERT_TRUE(zarnu::test::WriteTextFile(path, c.file));
        }
        SetProgramSettingsFileForTesting(path);
        const MetadataKeyring keyring = MetadataKeyring::FromSettings();
        // Whether signatures are required follows the setting even when the file cannot be parsed.
        // By these rows, an unparsable file counts against signing only when its text names a
        // signing setting.
        EXPECT_EQ(keyring.SignaturesRequired(), c.required);
        // Unusable is compared only where signatures are required. In the JSON false row it is
        // listed but not checked.
        if (c.required) {
            EXPECT_EQ(keyring.Unusable(), c.unusable);
        }
        // Days become seconds: the 30-day row expects 2,592,000 and every other row the 400-day
        // default of 34,560,000.
        EXPECT_EQ(keyring.MaxValiditySeconds(), c.maxValidDays * 86400);
    }
    // Clears the test file so later tests read the program's settings, not the last case's file.
    SetProgramSettingsFileForTesting(wxString());
}

TEST(MetadataSignature, DigestsOfBytesAndFiles)
{
    EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    const wxString path = zarnu::test::Root() + "/file.bin";
    ASSERT_TRUE(zarnu::test::WriteTextFile(path, "abc"));
    EXPECT_EQ(Sha256OfFile(path), Sha256Hex("abc"));
    // An upper-case expected digest still matches, so the comparison ignores case.
    EXPECT_TRUE(FileMatchesSha256(path, "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"));
    EXPECT_FALSE(FileMatchesSha256(path, wxString(Sha256Hex("abd"))));
    // A missing file never matches, not even the digest of empty content.
    EXPECT_FALSE(FileMatchesSha256(zarnu::test::Root() + "/missing", wxString(Sha256Hex(""))));
}

TEST(MetadataSignature, AcceptedSerialsAreKeptMachineWideAndOnlyGrow)
{
    // Before any catalogue is accepted the last serial reads as 0, which lets any serial through.
    EXPECT_EQ(LastAcceptedCatalogueSerial(), 0u);
    ASSERT_TRUE(StoreAcceptedCatalogue(42, "aa"));
    // Storing a lower serial succeeds but leaves 42 in place: kept serials only grow.
    ASSERT_TRUE(StoreAcceptedCatalogue(7, "bb"));
    EXPECT_EQ(LastAcceptedCatalogueSerial(), 42u);
    // The largest 64-bit serial is stored and read back exactly.
    ASSERT_TRUE(StoreAcceptedCatalogue(18446744073709551615ull, "cc"));
    const std::string nine(64, '9'), three(64, '3'), other(64, 'a');
    ASSERT_TRUE(StoreAcceptedRecordSerial("10000301", 9, nine));
    ASSERT_TRUE(StoreAcceptedRecordSerial("10000301", 3, three));
    // A second store of serial 9 with another digest keeps the first digest, so a serial can never
    // be rebound to new content.
    ASSERT_TRUE(StoreAcceptedRecordSerial("10000301", 9, other));  // what serial 9 bound stays
    const AcceptedMetadata accepted = ReadAcceptedMetadata();
    EXPECT_EQ(accepted.catalogueSerial, 18446744073709551615ull);
    EXPECT_EQ(accepted.catalogueSha256, "cc");
    EXPECT_EQ(accepted.recordSerials.at("10000301"), 9u);
    EXPECT_EQ(KeptSerialOf(accepted, "10000301").sha256, nine);
    EXPECT_EQ(KeptSerialOf(accepted, "10000302").serial, 0u);
    // Beside the hold policy, and protected as it is: a file others may write is not taken.
    EXPECT_EQ(MetadataTrustFilePath().BeforeLast('/'), GetHoldPolicyFilePath().BeforeLast('/'));
    // Made writable by all, the record is no longer trusted and reads as serial 0.
    ASSERT_EQ(::chmod(MetadataTrustFilePath().utf8_str(), 0666), 0);
    EXPECT_EQ(LastAcceptedCatalogueSerial(), 0u);
    // Nor built on, nor replaced: that would forget the serials it held.
    EXPECT_FALSE(ReadAcceptedMetadata().Trusted());
    // Storing is refused as well, and the stat below shows the file and its mode were left
    // untouched.
    EXPECT_FALSE(StoreAcceptedCatalogue(43, "dd"));
    struct stat info {};
    ASSERT_EQ(::stat(MetadataTrustFilePath().utf8_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0666u);
}

// The record as the manager wrote it before it kept what each record's serial bound: it is
// taken, but a serial it holds may have stood for other content (a signer that gave one serial
// to a whole run), so each takes only a higher serial, the catalogue's too where its digest is
// missing; the next serial accepted is kept with its content, and the rest stay as they were.
TEST(MetadataSignature, ARecordWrittenBeforeDigestsWereKeptTakesOnlyHigherSerials)
{
    // Storing any catalogue creates the record's folder, so the old-format record can be written
    // over it.
    ASSERT_TRUE(StoreAcceptedCatalogue(1, std::string(64, 'c')));  // the record's folder, as a check makes it
    // The old record keeps serials as JSON texts, an empty catalogue digest and bare serials per
    // product, with no digests.
    zarnu::test::trustfaults::WriteRecord("{\n  \"catalogueSerial\" : \"42\",\n  \"catalogueSha256\" : \"\",\n"
                                          "  \"recordSerials\" : {\n    \"10000301\" : \"7\",\n"
                                          "    \"10000900\" : \"3\"\n  }\n}\n");
    const AcceptedMetadata old = ReadAcceptedMetadata();
    ASSERT_TRUE(old.Trusted()) << old.untrustedBecause;
    const KeptRecordSerial product = KeptSerialOf(old, "10000301");
    EXPECT_EQ(product.serial, 7u);
    EXPECT_TRUE(product.sha256.empty());
    EXPECT_TRUE(product.contentUnknown);
    // A product with no kept entry is not content-unknown: any serial is taken for it.
    EXPECT_FALSE(KeptSerialOf(old, "10000302").contentUnknown) << "nothing kept: any serial";

    // The verdicts, the catalogue's with its digest missing too.
    const SigningKey key("vendor-2026");
    const MetadataKeyring keyring = MetadataKeyring::FromText(KeySetting({&key}), false);
    // Catalogue 42 with an empty kept digest is marked content-unknown. Serial 42 is refused as
    // SerialWithoutDigest and 43 is accepted.
    SignedUse catalogue = CatalogueUse(42);
    catalogue.minimumContentUnknown = true;
    EXPECT_EQ(VerifySignedBytes(keyring, catalogue, kCatalogue, EnvelopeFetch::Of(key.Envelope(kCatalogue, Serial(42))),
                                Now())
                  .refusal,
              MetadataRefusal::SerialWithoutDigest);
    EXPECT_TRUE(VerifySignedBytes(keyring, catalogue, kCatalogue,
                                  EnvelopeFetch::Of(key.Envelope(kCatalogue, Serial(43))), Now())
                    .Accepted());

    // The kept serial is never filled in; a higher one is kept with its content.
    const std::string digest(64, 'd');
    // Storing the same serial 7 with a digest does not fill in the missing content: the entry
    // stays content-unknown.
    ASSERT_TRUE(StoreAcceptedRecordSerial("10000301", 7, digest));
    EXPECT_TRUE(KeptSerialOf(ReadAcceptedMetadata(), "10000301").contentUnknown);
    // Serial 8 replaces the entry with a digest. Product 10000900 keeps its old serial 3 and its
    // unknown content.
    ASSERT_TRUE(StoreAcceptedRecordSerial("10000301", 8, digest));
    const AcceptedMetadata now = ReadAcceptedMetadata();
    const KeptRecordSerial renewed = KeptSerialOf(now, "10000301");
    EXPECT_EQ(renewed.serial, 8u);
    EXPECT_EQ(renewed.sha256, digest);
    EXPECT_FALSE(renewed.contentUnknown);
    EXPECT_TRUE(KeptSerialOf(now, "10000900").contentUnknown) << "the other serials stay as they were";
    EXPECT_EQ(KeptSerialOf(now, "10000900").serial, 3u);
}

// The record's writers are root and the account that runs the check: another account
// keeps to root's record and adds nothing to it; its own record, in a folder of its own, is
// its own to write, and root does not take it.
TEST(MetadataSignature, TheRecordIsRootsOrTheCheckingAccountsAlone)
{
    // chown to another account needs root, so the test is skipped for anyone else.
    if (::geteuid() != 0)
        GTEST_SKIP() << "other owners can only be made by root";
    using zarnu::test::AsAnotherAccount;
    ASSERT_TRUE(StoreAcceptedCatalogue(5, "aa"));
    const std::string file(MetadataTrustFilePath().fn_str());
    const std::string folder = file.substr(0, file.rfind('/'));
    // Opens every folder above the record for searching, so the other account can reach root's
    // file.
    const zarnu::test::FoldersSearchableByAll walk(file);
    // Run as another account, the lambda returns 1 if root's record is not seen as serial 5, 2 if
    // a store succeeds, and 0 only when root's record is read and left alone.
    EXPECT_EQ(AsAnotherAccount([] {
                  const AcceptedMetadata seen = ReadAcceptedMetadata();
                  if (!seen.Trusted() || seen.catalogueSerial != 5)
                      return 1;
                  return StoreAcceptedCatalogue(6, "bb") ? 2 : 0;
              }),
              0);
    EXPECT_EQ(LastAcceptedCatalogueSerial(), 5u);

    // Folder and file now belong to the other account, which may read and write them. Root then
    // refuses the record, naming the folder's owner.
    ASSERT_EQ(::chown(folder.c_str(), zarnu::test::kOtherAccount, zarnu::test::kOtherAccount), 0);
    ASSERT_EQ(::chown(file.c_str(), zarnu::test::kOtherAccount, zarnu::test::kOtherAccount), 0);
    EXPECT_EQ(AsAnotherAccount([] {
                  if (!ReadAcceptedMetadata().Trusted())
                      return 1;
                  return StoreAcceptedCatalogue(7, "cc") && LastAcceptedCatalogueSerial() == 7 ? 0 : 2;
              }),
              0);
    const AcceptedMetadata asRoot = ReadAcceptedMetadata();
    EXPECT_FALSE(asRoot.Trusted());
    EXPECT_TRUE(asRoot.untrustedBecause.Contains(folder + " belongs to user 54321, not to root"))
        << asRoot.untrustedBecause;
    // The distrust text names the record's path before giving the reason.
    EXPECT_TRUE(asRoot.DescribeDistrust().Contains("(" + MetadataTrustFilePath() + ") is not taken: "));
}

TEST(MetadataSignature, TrustIsToldInWords)
{
    CatalogueTrust trust;
    trust.signedBy = wxS("vendor-2026");
    trust.serial = 42;
    // The expiry is rendered in UTC ISO form, as the expected text shows.
    trust.expires = 1800000000;
    EXPECT_EQ(DescribeCatalogueTrust(trust),
              wxS("The catalogue is signed by key vendor-2026 (serial 42, valid until 2027-01-15T08:00:00Z)."));
    // A refused catalogue with the last good one still in use must say so: the text names the
    // refusal's cause and adds that the previous catalogue stays in use.
    trust.refusal = MetadataRefusal::Replayed;
    trust.lastGoodInUse = true;
    EXPECT_TRUE(
        DescribeCatalogueTrust(trust).StartsWith(wxS("The catalogue offered by the release service was refused. "
                                                     "It is older than the one accepted before")));
    EXPECT_TRUE(DescribeCatalogueTrust(trust).Contains(wxS("still in use")));
    OfferTrust offer;
    // A default offer has no signer and no SHA-256, so it is described as unsigned and checked by
    // MD5 only.
    EXPECT_EQ(DescribeOfferTrust(offer), wxS("Unsigned offer; no SHA-256 given (MD5 only)."));
    offer.signedBy = wxS("vendor-2026");
    offer.sha256 = wxS("ab");
    EXPECT_EQ(DescribeOfferTrust(offer),
              wxS("Signed by key vendor-2026; SHA-256 checked at download and before installation."));
}

}  // namespace
