// The verdicts on signed release metadata: each way a catalogue or a package's envelope
// can be wrong, the key rotation, the requirement, the envelope reader and the digests.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "MetadataSignature.h"
#include "MetadataSigning.h"
#include "TestPaths.h"
#include "TestRoot.h"

namespace {

using zarnu::test::EnvelopeFields;
using zarnu::test::KeySetting;
using zarnu::test::SigningKey;

const std::string kCatalogue = "<?xml version=\"1.0\"?>\n<products>\n  <product id=\"1\"/>\n</products>\n";

int64_t Now()
{
    return static_cast<int64_t>(time(nullptr));
}

EnvelopeFields Serial(uint64_t serial)
{
    EnvelopeFields fields;
    fields.serial = serial;
    return fields;
}

TEST(MetadataSignature, CatalogueVerdictsTable)
{
    const SigningKey oldKey("vendor-2025");
    const SigningKey newKey("vendor-2026");
    const SigningKey stranger("vendor-2026");  // the trusted id, another key
    const SigningKey unknown("someone-else");
    const MetadataKeyring both = MetadataKeyring::FromText(KeySetting({&oldKey, &newKey}), false);
    const MetadataKeyring newOnly = MetadataKeyring::FromText(KeySetting({&newKey}), false);
    const MetadataKeyring none = MetadataKeyring::FromText("", false);
    const MetadataKeyring requiredWithoutKey = MetadataKeyring::FromText("", true);

    std::string changedCatalogue = kCatalogue;
    changedCatalogue[30] ^= 1;
    std::string changedSerial = newKey.Envelope(kCatalogue, Serial(7));
    changedSerial.replace(changedSerial.find("serial: 7"), 9, "serial: 9");
    // One moment for the whole table: the rows at the edge of the expiry are exact.
    const int64_t now = Now();
    EnvelopeFields expired;
    expired.expires = now - 60;
    EnvelopeFields expiringNow;
    expiringNow.expires = now;  // its last valid second was the one before
    EnvelopeFields expiringNext;
    expiringNext.expires = now + 1;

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
    const std::vector<Case> cases = {
        {"signed and fresh", &both, kCatalogue, true, newKey.Envelope(kCatalogue, Serial(7)), 6, MetadataRefusal::None, true},
        {"same serial as the last accepted", &both, kCatalogue, true, newKey.Envelope(kCatalogue, Serial(7)), 7,
         MetadataRefusal::None, true},
        {"catalogue changed by one byte", &both, changedCatalogue, true, newKey.Envelope(kCatalogue, Serial(7)), 0,
         MetadataRefusal::DigestMismatch, false},
        {"signed part changed", &both, kCatalogue, true, changedSerial, 0, MetadataRefusal::BadSignature, false},
        {"wrong key under a trusted id", &both, kCatalogue, true, stranger.Envelope(kCatalogue), 0,
         MetadataRefusal::BadSignature, false},
        {"key not trusted", &both, kCatalogue, true, unknown.Envelope(kCatalogue), 0, MetadataRefusal::UnknownKey, false},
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
    };
    for (const Case& c : cases) {
        const MetadataVerdict verdict =
            VerifySignedBytes(*c.keyring, c.bytes, c.published, c.envelope, now, c.minimumSerial);
        EXPECT_EQ(MetadataRefusalName(verdict.refusal), std::string(MetadataRefusalName(c.expected))) << c.name;
        EXPECT_EQ(verdict.signedByKey, c.signedByKey) << c.name;
        EXPECT_FALSE(DescribeMetadataRefusal(verdict.refusal).empty()) << c.name;
    }
}

TEST(MetadataSignature, PackageEnvelopeBindsTheRecord)
{
    const SigningKey key("vendor");
    const MetadataKeyring keyring = MetadataKeyring::FromText(KeySetting({&key}), false);
    const std::string package = "package bytes";
    EnvelopeFields fields;
    fields.md5 = "00112233445566778899AABBCCDDEEFF";  // the reader takes either case
    fields.version = "2.1";
    fields.product = "1234";
    const std::string envelope = key.Envelope(package, fields);

    struct Case {
        const char* name;
        const char* md5;
        const char* version;
        const char* product;
        MetadataRefusal expected;
    };
    const std::vector<Case> cases = {
        {"record as signed", "00112233445566778899aabbccddeeff", "2.1", "1234", MetadataRefusal::None},
        {"other md5", "ffffffffffffffffffffffffffffffff", "2.1", "1234", MetadataRefusal::RecordMismatch},
        {"other version", "00112233445566778899aabbccddeeff", "2.2", "1234", MetadataRefusal::RecordMismatch},
        {"other product", "00112233445566778899aabbccddeeff", "2.1", "99", MetadataRefusal::RecordMismatch},
    };
    for (const Case& c : cases) {
        const MetadataVerdict verdict = VerifyPackageEnvelope(keyring, true, envelope, Now(), c.md5, c.version, c.product);
        EXPECT_EQ(MetadataRefusalName(verdict.refusal), std::string(MetadataRefusalName(c.expected))) << c.name;
        if (verdict.Accepted()) {
            EXPECT_TRUE(verdict.signedByKey);
            EXPECT_EQ(verdict.envelope.sha256, zarnu::test::HexSha256(package));
            EXPECT_EQ(verdict.envelope.keyId, "vendor");
        }
    }
}

TEST(MetadataSignature, EnvelopeReaderIsStrict)
{
    const SigningKey key("k");
    const std::string good = key.Envelope(kCatalogue, Serial(3));
    MetadataEnvelope envelope;
    ASSERT_TRUE(ParseMetadataEnvelope(good, envelope));
    EXPECT_EQ(envelope.keyId, "k");
    EXPECT_EQ(envelope.serial, 3u);
    EXPECT_EQ(envelope.signature.size(), 64u);
    EXPECT_EQ(envelope.signedPart, good.substr(0, good.find("signature: ")));

    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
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
    };
    for (const auto& [name, text] : bad)
        EXPECT_FALSE(ParseMetadataEnvelope(text, envelope)) << name;
}

TEST(MetadataSignature, UnusableKeysAreLeftOut)
{
    const SigningKey key("good");
    const MetadataKeyring keyring = MetadataKeyring::FromText(
        "broken=AAAA, =" + key.SettingEntry().substr(5) + ", noequals, " + key.SettingEntry(), false);
    EXPECT_EQ(keyring.KeyCount(), 1u);
    EXPECT_TRUE(keyring.HasKey("good"));
    EXPECT_TRUE(keyring.SignaturesRequired());
}

TEST(MetadataSignature, DigestsOfBytesAndFiles)
{
    EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    const wxString path = zarnu::test::Root() + "/file.bin";
    ASSERT_TRUE(zarnu::test::WriteTextFile(path, "abc"));
    EXPECT_EQ(Sha256OfFile(path), Sha256Hex("abc"));
    EXPECT_TRUE(FileMatchesSha256(path, "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"));
    EXPECT_FALSE(FileMatchesSha256(path, wxString(Sha256Hex("abd"))));
    EXPECT_FALSE(FileMatchesSha256(zarnu::test::Root() + "/missing", wxString(Sha256Hex(""))));
}

TEST(MetadataSignature, LastAcceptedSerialIsKept)
{
    EXPECT_EQ(LastAcceptedCatalogueSerial(), 0u);
    ASSERT_TRUE(StoreLastAcceptedCatalogueSerial(18446744073709551615ull));
    EXPECT_EQ(LastAcceptedCatalogueSerial(), 18446744073709551615ull);
    ASSERT_TRUE(StoreLastAcceptedCatalogueSerial(42));
    EXPECT_EQ(LastAcceptedCatalogueSerial(), 42u);
}

TEST(MetadataSignature, TrustIsToldInWords)
{
    CatalogueTrust trust;
    trust.signedBy = wxS("vendor-2026");
    trust.serial = 42;
    trust.expires = 1800000000;
    EXPECT_EQ(DescribeCatalogueTrust(trust),
              wxS("The catalogue is signed by key vendor-2026 (serial 42, valid until 2027-01-15T08:00:00Z)."));
    trust.refusal = MetadataRefusal::Replayed;
    trust.lastGoodInUse = true;
    EXPECT_TRUE(DescribeCatalogueTrust(trust).StartsWith(wxS("The catalogue offered by the release service was refused. "
                                                             "It is older than the catalogue accepted before")));
    EXPECT_TRUE(DescribeCatalogueTrust(trust).Contains(wxS("still in use")));
    OfferTrust offer;
    EXPECT_EQ(DescribeOfferTrust(offer), wxS("Unsigned offer; no SHA-256 given (MD5 only)."));
    offer.signedBy = wxS("vendor-2026");
    offer.sha256 = wxS("ab");
    EXPECT_EQ(DescribeOfferTrust(offer), wxS("Signed by key vendor-2026; SHA-256 checked at download and before installation."));
}

}  // namespace
