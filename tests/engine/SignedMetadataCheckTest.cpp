// The update check with signed metadata, as the window and vyx run it: the catalogue and
// its envelope served by the loopback release service, checked before it is read, a
// refused one leaving the last accepted one in use; the offers' envelopes beside their
// packages, their SHA-256 kept for the download.
#include "UpdateCheckFixture.h"

#include <ctime>
#include <functional>

#include "MetadataSignature.h"
#include "MetadataSigning.h"
#include "PreferenceFiles.h"
#include "ProgramSettings.h"

using namespace checktest;
using zarnu::test::EnvelopeFields;
using zarnu::test::KeySetting;
using zarnu::test::SigningKey;

namespace {

const char* const kIdA = "20000101";
const char* const kIdC = "20000103";

class SignedMetadataCheckTest : public UpdateCheckTest {
protected:
    void SetUp() override
    {
        UpdateCheckTest::SetUp();
        ASSERT_TRUE(platform::MakeFolders(Root() + "/pkgbase"));
        SetUpdatePreferences("PkgBaseLocation", Root() + "/pkgbase");
        InstallPackage(kRootNative, "Zarnu AAA Package", {{"short_name", "AAA"}, {"version", "1.0"}, {"uninstallstring", "x"}});
        ProductRecord(kIdA, "2.0", "AAA");
        ProductRecord(kIdC, "1.5", "CCC");
        for (const char* name : {"AAA", "CCC"})
            ASSERT_TRUE(WriteTextFile(content + "/pkg/" + name + "/" + name + ".exe", std::string("package ") + name));
    }

    void TearDown() override { SetProgramSettingsFileForTesting(wxString()); }

    void TrustKeys(const std::vector<const SigningKey*>& keys, bool required = false)
    {
        Json::Value settings(Json::objectValue);
        if (!keys.empty())
            settings["metadataSigningKeys"] = KeySetting(keys);
        if (required)
            settings["requireSignedMetadata"] = "true";
        ASSERT_TRUE(WriteTextFile(Root() + "/settings.json", ToJson(settings)));
        SetProgramSettingsFileForTesting(Root() + "/settings.json");
    }

    // Serves the catalogue and, with a key, its envelope (else none).
    void Publish(const std::string& catalogue, const SigningKey* key, const EnvelopeFields& fields = EnvelopeFields())
    {
        ServeCatalogue(catalogue);
        ::unlink((content + "/ProductMaster.xml.sig").utf8_str());
        if (key) {
            ASSERT_TRUE(WriteTextFile(content + "/ProductMaster.xml.sig", key->Envelope(catalogue, fields)));
        }
    }

    // Signs both packages' offers.
    void SignOffers(const SigningKey& key)
    {
        for (const char* name : {"AAA", "CCC"}) {
            const wxString path = content + "/pkg/" + name + "/" + name + ".exe";
            ASSERT_TRUE(WriteTextFile(path + ".sig", key.Envelope(ReadTextFile(path))));
        }
    }

    static EnvelopeFields Serial(uint64_t serial)
    {
        EnvelopeFields fields;
        fields.serial = serial;
        return fields;
    }

    // The catalogue files of the user's data folder, as a new machine has them.
    void ForgetAcceptedCatalogue()
    {
        for (const wxString& path : {CataloguePath(), CataloguePath() + ".sig", MetadataTrustFilePath()})
            ::unlink(path.utf8_str());
    }

    const std::string goodCatalogue = Catalogue(CatalogueProduct(kIdA));
    // What the refused catalogues would offer: a product the accepted one does not have.
    const std::string otherCatalogue = Catalogue(CatalogueProduct(kIdA) + CatalogueProduct(kIdC));
    const SigningKey oldKey{"vendor-2025"};
    const SigningKey newKey{"vendor-2026"};
};

}  // namespace

TEST_F(SignedMetadataCheckTest, RefusedCataloguesLeaveTheLastAcceptedOneInUse)
{
    const SigningKey stranger("vendor-2026");  // a trusted id, another key
    std::string changed = goodCatalogue;
    changed[changed.find("Product")] = 'p';
    EnvelopeFields expired = Serial(9);
    expired.expires = static_cast<int64_t>(time(nullptr)) - 3600;

    struct Case {
        const char* name;
        std::function<void()> offer;  // after a catalogue of serial 5 by the new key was accepted
        MetadataRefusal refusal;
        const char* signedBy;          // of the catalogue in use afterwards
        uint64_t serial;
    };
    const std::vector<Case> cases = {
        {"catalogue changed by one byte",
         [&] {
             Publish(goodCatalogue, &newKey, Serial(6));
             ServeCatalogue(changed);
         },
         MetadataRefusal::DigestMismatch, "vendor-2026", 5},
        {"signature by a wrong key", [&] { Publish(otherCatalogue, &stranger, Serial(6)); },
         MetadataRefusal::BadSignature, "vendor-2026", 5},
        {"replayed older catalogue", [&] { Publish(otherCatalogue, &newKey, Serial(4)); }, MetadataRefusal::Replayed,
         "vendor-2026", 5},
        {"expired catalogue", [&] { Publish(otherCatalogue, &newKey, expired); }, MetadataRefusal::Expired,
         "vendor-2026", 5},
        {"missing signature with a key configured", [&] { Publish(otherCatalogue, nullptr); },
         MetadataRefusal::SignatureMissing, "vendor-2026", 5},
        {"rotation: old key once withdrawn",
         [&] {
             TrustKeys({&newKey});
             Publish(otherCatalogue, &oldKey, Serial(6));
         },
         MetadataRefusal::UnknownKey, "vendor-2026", 5},
        {"rotation: the old key while both are trusted", [&] { Publish(otherCatalogue, &oldKey, Serial(6)); },
         MetadataRefusal::None, "vendor-2025", 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ForgetAcceptedCatalogue();
        TrustKeys({&oldKey, &newKey});
        SignOffers(newKey);
        Publish(goodCatalogue, &newKey, Serial(5));
        RunCheck();
        ASSERT_EQ(Status(), kUpdateCheckSucceeded);
        ASSERT_FALSE(receiver->result.GetCatalogueTrust().Refused());
        EXPECT_EQ(LastAcceptedCatalogueSerial(), 5u);

        c.offer();
        RunCheck();
        const CatalogueTrust& trust = receiver->result.GetCatalogueTrust();
        EXPECT_EQ(Status(), kUpdateCheckSucceeded);
        EXPECT_EQ(MetadataRefusalName(trust.refusal), std::string(MetadataRefusalName(c.refusal)));
        EXPECT_EQ(trust.lastGoodInUse, c.refusal != MetadataRefusal::None);
        EXPECT_EQ(trust.signedBy, c.signedBy);
        EXPECT_EQ(trust.serial, c.serial);
        EXPECT_EQ(LastAcceptedCatalogueSerial(), c.serial);
        // The products come from the catalogue in use; a refused one is not kept.
        ASSERT_NE(Find("AAA"), nullptr);
        EXPECT_EQ(Find("AAA")->GetAvailableVersion(), "2.0");
        if (c.refusal == MetadataRefusal::None) {
            EXPECT_NE(Find("CCC"), nullptr);
            EXPECT_TRUE(receiver->result.DescribeRefusals().empty());
        } else {
            EXPECT_EQ(Find("CCC"), nullptr);
            EXPECT_EQ(ReadTextFile(CataloguePath()), goodCatalogue);
            EXPECT_TRUE(receiver->result.DescribeRefusals().Contains(DescribeMetadataRefusal(c.refusal)))
                << receiver->result.DescribeRefusals();
            EXPECT_TRUE(receiver->result.DescribeRefusals().Contains("still in use"));
        }
    }
}

TEST_F(SignedMetadataCheckTest, WithoutAnAcceptedCatalogueARefusalFailsTheCheckWithItsCause)
{
    TrustKeys({&newKey});
    SignOffers(newKey);
    Publish(otherCatalogue, &oldKey);
    RunCheck();
    EXPECT_EQ(Status(), kUpdateCheckFailed);
    const CatalogueTrust& trust = receiver->result.GetCatalogueTrust();
    EXPECT_EQ(trust.refusal, MetadataRefusal::UnknownKey);
    EXPECT_FALSE(trust.lastGoodInUse);
    EXPECT_TRUE(receiver->result.DescribeRefusals().Contains("No catalogue is in use"));
    EXPECT_EQ(Find("CCC"), nullptr);
    EXPECT_FALSE(wxFileName::FileExists(CataloguePath())) << "a refused catalogue is never put in place";
    EXPECT_EQ(LastAcceptedCatalogueSerial(), 0u);
}

TEST_F(SignedMetadataCheckTest, MissingSignaturesWithAndWithoutTheSetting)
{
    const struct {
        const char* name;
        std::vector<const SigningKey*> keys;
        bool required;
        long status;
        MetadataRefusal refusal;
    } cases[] = {
        {"no key, no setting: taken unsigned, as before", {}, false, kUpdateCheckSucceeded, MetadataRefusal::None},
        {"setting without a key", {}, true, kUpdateCheckFailed, MetadataRefusal::NoKeyConfigured},
        {"a key configured", {&newKey}, false, kUpdateCheckFailed, MetadataRefusal::SignatureMissing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ForgetAcceptedCatalogue();
        TrustKeys(c.keys, c.required);
        Publish(otherCatalogue, nullptr);
        RunCheck();
        EXPECT_EQ(Status(), c.status);
        EXPECT_EQ(receiver->result.GetCatalogueTrust().refusal, c.refusal);
        EXPECT_TRUE(receiver->result.GetCatalogueTrust().signedBy.empty());
        EXPECT_EQ(Find("CCC") != nullptr, c.refusal == MetadataRefusal::None);
    }
}

TEST_F(SignedMetadataCheckTest, OffersCarryTheirSignatureAndSha256OrAreNotOffered)
{
    TrustKeys({&newKey});
    Publish(otherCatalogue, &newKey);
    const wxString packageA = content + "/pkg/AAA/AAA.exe";
    const std::string bytesA = ReadTextFile(packageA);
    const SigningKey stranger("vendor-2026");
    EnvelopeFields otherVersion;
    otherVersion.version = "1.9";

    const struct {
        const char* name;
        std::function<void()> sign;
        MetadataRefusal refusal;
    } cases[] = {
        {"signed offer", [&] { ASSERT_TRUE(WriteTextFile(packageA + ".sig", newKey.Envelope(bytesA))); },
         MetadataRefusal::None},
        {"no envelope beside the package", [&] { ::unlink((packageA + ".sig").utf8_str()); },
         MetadataRefusal::SignatureMissing},
        {"envelope by a wrong key", [&] { ASSERT_TRUE(WriteTextFile(packageA + ".sig", stranger.Envelope(bytesA))); },
         MetadataRefusal::BadSignature},
        {"record's version is not the signed one",
         [&] { ASSERT_TRUE(WriteTextFile(packageA + ".sig", newKey.Envelope(bytesA, otherVersion))); },
         MetadataRefusal::RecordMismatch},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SignOffers(newKey);
        c.sign();
        RunCheck();
        EXPECT_EQ(Status(), kUpdateCheckSucceeded);
        const Product* a = Find("AAA");
        ASSERT_NE(a, nullptr) << "an installed product stays listed";
        const Product* other = Find("CCC");
        ASSERT_NE(other, nullptr);
        EXPECT_EQ(other->GetOfferSignedBy(), "vendor-2026");
        if (c.refusal == MetadataRefusal::None) {
            EXPECT_EQ(a->GetOfferSignedBy(), "vendor-2026");
            EXPECT_EQ(a->GetSha256(), wxString::FromUTF8(Sha256Hex(bytesA)));
            EXPECT_EQ(a->GetWorkflow(), WORKFLOW_UPDATE);
            EXPECT_TRUE(receiver->result.GetRefusedOffers().empty());
        } else {
            // Nothing of the refused record is used: the package is listed as the registry has it.
            EXPECT_TRUE(a->GetAvailableVersion().empty());
            EXPECT_TRUE(a->GetUrl().empty());
            EXPECT_NE(a->GetWorkflow(), WORKFLOW_UPDATE);
            ASSERT_EQ(receiver->result.GetRefusedOffers().size(), 1u);
            EXPECT_EQ(receiver->result.GetRefusedOffers()[0].productId, kIdA);
            EXPECT_EQ(receiver->result.GetRefusedOffers()[0].refusal, c.refusal);
            EXPECT_TRUE(receiver->result.DescribeRefusals().Contains(DescribeMetadataRefusal(c.refusal)));
        }
    }
}
