// The update check with signed metadata, as the window and vyx run it: the catalogue and
// its envelope served by the loopback release service, checked before it is read, a
// refused one leaving the last accepted one in use; the offers' envelopes beside their
// packages, their SHA-256 kept for the download.
#include "UpdateCheckFixture.h"

#include <chrono>
#include <ctime>
#include <functional>

#include <fcntl.h>
#include <sys/stat.h>

#include <wx/filename.h>

#include "CheckSession.h"
#include "CheckSessionTestAccess.h"
#include "CurlCommands.h"
#include "DownloadFiles.h"
#include "DownloadOutcome.h"
#include "IconDigestRecord.h"
#include "IconFetch.h"
#include "LicenseAgreement.h"
#include "MetadataSignature.h"
#include "MetadataSigning.h"
#include "MetadataTrust.h"
#include "OperationPlan.h"
#include "OperationsRunner.h"
#include "PackageFolders.h"
#include "platform/Clock.h"
#include "platform/Journal.h"
#include "PreferenceFiles.h"
#include "ProgramSettings.h"
#include "SignedMetadataAttacks.h"
#include "TrustRecordFaults.h"
#include "WaitUntil.h"
#include "WEJXmlFileParser.h"
#include "XmlSafeLoad.h"

using namespace checktest;
using zarnu::test::EnvelopeFields;
using zarnu::test::FieldsFor;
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
        InstallPackage(kRootNative, "Zarnu AAA Package",
                       {{"short_name", "AAA"}, {"version", "1.0"}, {"uninstallstring", "x"}});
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

    // The envelope fields of the catalogue, bound to the catalogue module's record.
    EnvelopeFields CatalogueFields() { return FieldsFor("catalogue", "10000872", records["products"]["10000872"][0]); }
    EnvelopeFields OfferFields(const std::string& id) { return FieldsFor("package", id, records["products"][id][0]); }

    // Serves the catalogue and, with a key, its envelope (else none).
    void Publish(const std::string& catalogue, const SigningKey* key) { Publish(catalogue, key, CatalogueFields()); }
    void Publish(const std::string& catalogue, const SigningKey* key, const EnvelopeFields& fields)
    {
        ServeCatalogue(catalogue);
        ::unlink((content + "/ProductMaster.xml.sig").utf8_str());
        if (key) {
            ASSERT_TRUE(WriteTextFile(content + "/ProductMaster.xml.sig", key->Envelope(catalogue, fields)));
        }
    }

    // The catalogue record offers licence 2025.1 of product 10000900, whose record names its
    // text at /eula/EULA_en.txt; that record.
    Json::Value OfferLicence()
    {
        CatalogueRecord("EULA_NEW_VERSION=2025.1;EULA_PRODUCT_ID=10000900");
        Json::Value licence;
        licence["version"] = "2025.1";
        licence["name"] = "Licence";
        licence["config_url"] = base + "/eula/EULA_en.txt";
        records["products"]["10000900"].append(licence);
        PublishRecords();
        return licence;
    }

    // Signs both packages' offers.
    void SignOffers(const SigningKey& key)
    {
        for (const auto& [id, name] : {std::pair{kIdA, "AAA"}, std::pair{kIdC, "CCC"}}) {
            const wxString path = content + "/pkg/" + name + "/" + name + ".exe";
            ASSERT_TRUE(WriteTextFile(path + ".sig", key.Envelope(ReadTextFile(path), OfferFields(id))));
        }
    }

    EnvelopeFields Serial(uint64_t serial)
    {
        EnvelopeFields fields = CatalogueFields();
        fields.serial = serial;
        return fields;
    }

    // The catalogue files of the user's data folder, as a new machine has them.
    void ForgetAcceptedCatalogue()
    {
        for (const wxString& path : {CataloguePath(), CataloguePath() + ".sig", MetadataTrustFilePath()})
            ::unlink(path.utf8_str());
    }

    // The vendor's release of the attack tables (SignedMetadataAttacks.h), accepted by a
    // check on a machine that had accepted nothing before.
    void AcceptVendorsRelease(zarnu::test::SignedRelease& release)
    {
        ASSERT_NO_FATAL_FAILURE(release.ServeVendorsRelease());
        RunCheck();
        ASSERT_EQ(Status(), kUpdateCheckSucceeded);
        ASSERT_FALSE(receiver->result.GetCatalogueTrust().Refused()) << receiver->result.DescribeRefusals();
        ASSERT_EQ(LastAcceptedCatalogueSerial(), 5u);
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
        const char* signedBy;  // of the catalogue in use afterwards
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
    EnvelopeFields otherVersion = OfferFields(kIdA);
    otherVersion.version = "1.9";

    const struct {
        const char* name;
        std::function<void()> sign;
        MetadataRefusal refusal;
    } cases[] = {
        {"signed offer",
         [&] { ASSERT_TRUE(WriteTextFile(packageA + ".sig", newKey.Envelope(bytesA, OfferFields(kIdA)))); },
         MetadataRefusal::None},
        {"no envelope beside the package", [&] { ::unlink((packageA + ".sig").utf8_str()); },
         MetadataRefusal::SignatureMissing},
        {"envelope by a wrong key",
         [&] { ASSERT_TRUE(WriteTextFile(packageA + ".sig", stranger.Envelope(bytesA, OfferFields(kIdA)))); },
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

// An attacker who controls the release service but holds no signing key, one row per way
// in (SignedMetadataAttacks.h, which the window's tests run too): each is refused with its
// own cause, and nothing of what was tampered with is used (the catalogue in use stays the
// last one accepted, the offers stay the vendor's).
TEST_F(SignedMetadataCheckTest, AttacksWithoutTheKeyAreRefusedWithTheirCause)
{
    zarnu::test::SignedRelease release(*service, content);
    ASSERT_NO_FATAL_FAILURE(release.SetUp());
    for (const zarnu::test::SignedMetadataAttack& c : zarnu::test::SignedMetadataAttacks()) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(AcceptVendorsRelease(release));
        // The window's session over both checks: the engine decides what its list offers.
        CheckSession session;
        session.Complete(Status(), UpdateCheckResult(receiver->result), CheckSession::OnFailure::KeepLastList);

        ASSERT_NO_FATAL_FAILURE(c.attack(release));
        RunCheck();
        CheckSessionTestAccess::Retire(session);  // as the next check's start does
        const CheckVerdict verdict =
            session.Complete(Status(), UpdateCheckResult(receiver->result), CheckSession::OnFailure::KeepLastList);
        release.UndoAttack();

        // A check that leaves no fresh catalogue withdraws the list the window had: it shows
        // what is installed (A at 1.0) and offers nothing.
        EXPECT_EQ(verdict.lastListWithdrawn, c.checkFails);
        EXPECT_FALSE(verdict.keptLastList);
        if (c.checkFails) {
            EXPECT_EQ(verdict.managerOffer, nullptr);
            bool aShown = false;
            for (Product& product : session.Current().GetProducts()) {
                EXPECT_FALSE(PlanProductInstall(product).Runs()) << "offered: " << product.GetShortName();
                aShown = aShown || (product.GetShortName() == "AAA" && product.GetInstalledVersion() == "1.0");
            }
            EXPECT_TRUE(aShown) << "the installed product is still shown";
            EXPECT_TRUE(verdict.text.Contains(
                c.catalogue != MetadataRefusal::None ? DescribeMetadataRefusal(c.catalogue) : ExpiredListMessage()))
                << verdict.text;
        }

        const CatalogueTrust& trust = receiver->result.GetCatalogueTrust();
        EXPECT_EQ(MetadataRefusalName(trust.refusal), std::string(MetadataRefusalName(c.catalogue)));
        EXPECT_EQ(Status(), c.checkFails ? kUpdateCheckFailed : kUpdateCheckSucceeded);
        const wxString told = receiver->result.DescribeRefusals();
        if (c.catalogue != MetadataRefusal::None) {
            EXPECT_TRUE(told.Contains(DescribeMetadataRefusal(c.catalogue))) << told;
            // Nothing of the refused catalogue is used: the file in use is the vendor's.
            EXPECT_EQ(ReadTextFile(CataloguePath()), release.goodCatalogue);
            EXPECT_EQ(Find("CCC"), nullptr);
            EXPECT_EQ(LastAcceptedCatalogueSerial(), 5u);
            EXPECT_TRUE(receiver->result.GetEulaNewVersion().empty()) << "no licence offered from an unsigned record";
        }
        if (c.checkFails && c.catalogue != MetadataRefusal::None) {
            EXPECT_FALSE(trust.lastGoodInUse);
            EXPECT_TRUE(told.Contains("No catalogue is in use") || told.Contains("has expired as well")) << told;
        }
        EXPECT_FALSE(OpenSourceLicenseLink(wxString()).Contains("attacker")) << "a refused record set a link";
        const Product* a = Find("AAA");
        if (c.offer != MetadataRefusal::None) {
            ASSERT_NE(a, nullptr);
            EXPECT_TRUE(a->GetAvailableVersion().empty()) << "nothing of a refused record is used";
            EXPECT_NE(a->GetWorkflow(), WORKFLOW_UPDATE);
            ASSERT_EQ(receiver->result.GetRefusedOffers().size(), 1u);
            EXPECT_EQ(receiver->result.GetRefusedOffers()[0].refusal, c.offer);
            EXPECT_TRUE(told.Contains(DescribeMetadataRefusal(c.offer))) << told;
        } else if (!c.checkFails) {
            ASSERT_NE(a, nullptr);
            EXPECT_EQ(a->GetAvailableVersion(), "2.0");
        }
    }
}

// A download after the check accepted the vendor's release (SignedMetadataAttacks.h, which the
// window's and vyx's tests run too): an offer expired since the check, or a package definition
// refused for any cause, ends the download with that cause in its verdict, and nothing of it is
// installed; an expired offer fetches nothing at all.
TEST_F(SignedMetadataCheckTest, ADownloadRefusesExpiredOffersAndDefinitionsWithTheirCause)
{
    zarnu::test::SignedRelease release(*service, content);
    ASSERT_NO_FATAL_FAILURE(release.SetUp());
    const std::string package = "/pkg/AAA/AAA.exe";
    const auto checkAndFindA = [&]() -> Product* {
        RunCheck();
        EXPECT_EQ(Status(), kUpdateCheckSucceeded);
        EXPECT_EQ(receiver->result.DescribeRefusals(), wxString());
        for (Product& product : receiver->result.GetProducts())
            if (product.GetShortName() == "AAA")
                return &product;
        return nullptr;
    };

    // Unchanged, the vendor's release downloads with its definition.
    ASSERT_NO_FATAL_FAILURE(release.ServeVendorsReleaseWithDefinition());
    Product* a = checkAndFindA();
    ASSERT_NE(a, nullptr);
    EXPECT_GT(a->GetOfferExpires(), MetadataNow());
    {
        OperationsRunner runner;
        const DownloadVerdict verdict = runner.Download(*a);
        EXPECT_EQ(verdict.next, NextDownloadStep::Install) << DownloadOutcomeName(verdict.outcome);
        EXPECT_EQ(a->GetDefinitionSha256(), zarnu::test::HexSha256(zarnu::test::SignedRelease::kDefinitionA));
    }

    for (const zarnu::test::SignedDownloadAttack& c : zarnu::test::SignedDownloadAttacks()) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(release.ServeVendorsReleaseWithDefinition());
        a = checkAndFindA();
        ASSERT_NE(a, nullptr);

        ASSERT_NO_FATAL_FAILURE(c.attack(release));
        const size_t fetchedBefore = service->Requests(package).size();
        DownloadVerdict verdict;
        {
            OperationsRunner runner;
            verdict = runner.Download(*a);
        }
        release.UndoAttack();

        EXPECT_EQ(verdict.outcome, DownloadOutcome::NotVerifiable) << DownloadOutcomeName(verdict.outcome);
        EXPECT_EQ(verdict.next, NextDownloadStep::GiveUp);
        EXPECT_EQ(MetadataRefusalName(verdict.refusal), std::string(MetadataRefusalName(c.refusal)));
        EXPECT_EQ(verdict.refusedRole, c.role);
        const wxString message = DownloadOutcomeMessage(verdict, RetryMeans::NextRun);
        EXPECT_TRUE(message.Contains(DescribeMetadataRefusal(c.refusal))) << message;
        if (c.role == MetadataRole::Package) {
            EXPECT_EQ(service->Requests(package).size(), fetchedBefore) << "nothing of an expired offer is fetched";
            EXPECT_TRUE(message.Contains("The offer of this package was refused")) << message;
        } else {
            EXPECT_TRUE(message.Contains("The package definition (config.xml) was refused")) << message;
            EXPECT_FALSE(wxFileExists(a->GetDownloadFolder() + "/config.xml")) << "a refused definition is not kept";
            EXPECT_TRUE(a->GetDefinitionSha256().empty());
        }
        EXPECT_TRUE(platform::ReadJournal("install_step").empty());
    }
}

// An offer stands no longer than the catalogue that lists it, nor than its own record: once
// the earlier of the two bounds has passed, the download refuses it and fetches nothing.
TEST_F(SignedMetadataCheckTest, AnOfferEndsWithTheEarlierOfItsCatalogueAndItsRecord)
{
    zarnu::test::SignedRelease release(*service, content);
    ASSERT_NO_FATAL_FAILURE(release.SetUp());
    const std::string package = "/pkg/AAA/AAA.exe";
    const int64_t now = zarnu::test::attacks::Now();
    const struct {
        const char* name;
        int64_t catalogueFor, recordFor;  // seconds from now
    } cases[] = {
        {"the catalogue expires first", 3600, 86400},
        {"the record expires first", 86400, 3600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(release.ServeVendorsReleaseWithDefinition());
        EnvelopeFields catalogue = release.Serial(5);
        catalogue.expires = now + c.catalogueFor;
        release.Publish(release.goodCatalogue, &release.newKey, catalogue);
        EnvelopeFields offer = FieldsFor("package", zarnu::test::SignedRelease::kIdA,
                                         release.records["products"][zarnu::test::SignedRelease::kIdA][0],
                                         zarnu::test::SignedRelease::kDefinitionA);
        offer.serial = 5;
        offer.expires = now + c.recordFor;
        ASSERT_TRUE(WriteTextFile(release.PackagePath("AAA") + ".sig",
                                  release.newKey.Envelope(ReadTextFile(release.PackagePath("AAA")), offer)));

        RunCheck();
        ASSERT_EQ(Status(), kUpdateCheckSucceeded) << receiver->result.DescribeRefusals();
        Product* a = nullptr;
        for (Product& product : receiver->result.GetProducts())
            if (product.GetShortName() == "AAA")
                a = &product;
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->GetOfferExpires(), now + std::min(c.catalogueFor, c.recordFor));

        // Two hours on, only the later of the two still stands.
        platform::SetClock(wxDateTime::Now() + wxTimeSpan::Hours(2));
        const size_t fetchedBefore = service->Requests(package).size();
        DownloadVerdict verdict;
        {
            OperationsRunner runner;
            verdict = runner.Download(*a);
        }
        release.UndoAttack();
        EXPECT_EQ(verdict.next, NextDownloadStep::GiveUp);
        EXPECT_EQ(verdict.refusal, MetadataRefusal::Expired) << MetadataRefusalName(verdict.refusal);
        EXPECT_EQ(verdict.refusedRole, MetadataRole::Package);
        EXPECT_EQ(service->Requests(package).size(), fetchedBefore) << "nothing of an expired offer is fetched";
        EXPECT_TRUE(platform::ReadJournal("install_step").empty());
    }
}

// The stand-in release service signs by the same rules: with its key trusted, the catalogue,
// every offer, every package definition and the licence text it signs are accepted.
TEST_F(SignedMetadataCheckTest, TheStandInServiceSignsByTheRules)
{
    const SigningKey serviceKey("service");
    const wxString key = Root() + "/service-key.pem";
    ASSERT_TRUE(serviceKey.WritePrivateKey(std::string(key.utf8_str())));
    // Records that name the address of whichever service serves them.
    OfferLicence();
    ASSERT_TRUE(WriteTextFile(content + "/eula/EULA_en.txt", "The licence.\n"));
    // The service's envelopes state the MD5 of what they sign: the records give the packages' own.
    for (const auto& [id, name] : {std::pair{kIdA, "AAA"}, std::pair{kIdC, "CCC"}})
        records["products"][id][0]["md5"] =
            zarnu::test::HexMd5(ReadTextFile(content + "/pkg/" + name + "/" + name + ".exe"));
    std::string text = ToJson(records);
    for (size_t at = text.find(base); at != std::string::npos; at = text.find(base, at))
        text.replace(at, base.size(), "{{BASE_URL}}");
    ::unlink((content + "/nurv/records.json").utf8_str());
    ASSERT_TRUE(WriteTextFile(content + "/nurv/records.json.tmpl", text));
    ServeCatalogue(otherCatalogue);

    zarnu::test::ReleaseService signer(
        content, Root() + "/signer",
        {"--sign-key", std::string(key.utf8_str()), "--sign-key-id", "service", "--sign-serial", "3"});
    ASSERT_TRUE(signer.IsRunning());
    zarnu::test::PointNurvAt(signer);
    TrustKeys({&serviceKey});

    RunCheck();
    EXPECT_EQ(Status(), kUpdateCheckSucceeded);
    EXPECT_EQ(receiver->result.DescribeRefusals(), wxString());
    EXPECT_EQ(receiver->result.GetCatalogueTrust().signedBy, "service");
    EXPECT_EQ(receiver->result.GetCatalogueTrust().serial, 3u);
    for (const char* name : {"AAA", "CCC"}) {
        const Product* product = Find(name);
        ASSERT_NE(product, nullptr) << name;
        EXPECT_EQ(product->GetOfferSignedBy(), "service") << name;
    }
    // The licence text was signed as such and put in place.
    EXPECT_EQ(receiver->result.GetEulaNewVersion(), "2025.1");
    EXPECT_EQ(ReadTextFile(GetEulaNewFolder() + "/2025.1/" + GetEulaFileName()), "The licence.\n");
    for (const char* path : {"/ProductMaster.xml.sig", "/pkg/AAA/AAA.exe.sig", "/eula/EULA_en.txt.sig"})
        EXPECT_EQ(signer.Requests(path).size(), 1u) << path;

    // A package's envelope names the definition its record names; each content signed takes a
    // serial of its own (the same content keeps it), so no serial stands for two contents.
    const auto envelopeOf = [&](const char* path) {
        MetadataEnvelope envelope;
        EXPECT_TRUE(ParseMetadataEnvelope(FetchEnvelope(signer.Url(path)).text, envelope)) << path;
        return envelope;
    };
    EXPECT_EQ(envelopeOf("/pkg/AAA/AAA.exe").definition, "") << "no definition served";
    const std::string definition = "<modules><module name=\"AAA\"/></modules>\n";
    ASSERT_TRUE(WriteTextFile(content + "/pkg/AAA/config.xml", definition));
    const MetadataEnvelope named = envelopeOf("/pkg/AAA/AAA.exe");
    EXPECT_EQ(named.definition, zarnu::test::HexSha256(definition));
    EXPECT_EQ(named.serial, 4u);
    EXPECT_EQ(envelopeOf("/pkg/AAA/AAA.exe").serial, 4u);
    EXPECT_EQ(envelopeOf("/pkg/CCC/CCC.exe").serial, 3u);
    EXPECT_EQ(envelopeOf("/pkg/AAA/config.xml").role, "definition");
}

// The licence text is the vendor's text of the version the signed catalogue offers: a
// licence record of another version, one older than the licence accepted before on the
// machine, another text under the serial accepted, a text without a signature, no record at
// all, or a record whose address names no web address or another host than signed is refused
// with its cause. Nothing of it is kept (nor a text of that version taken before), the text
// of the version before stays until a new one is taken, and that version cannot be agreed to.
TEST_F(SignedMetadataCheckTest, TheLicenceTextIsTheVendorsTextOfTheVersionOffered)
{
    const char* const licenceId = "10000900";
    const std::string vendors = "LICENCE TEXT OF 2025\n";
    const std::string vendorsAddress = base + "/eula/EULA_en.txt";
    const wxString folder = GetEulaNewFolder();
    const wxString offered = folder + "/2025.1/" + GetEulaFileName();
    const wxString before = folder + "/2024.5/" + GetEulaFileName();
    // Serves a licence record of that version, its text and, with a serial, its envelope (over
    // the record as the vendor made it); the record served names `address`, and none at all
    // without one.
    const auto serveLicence = [&](const std::string& version, const std::string& text, uint64_t serial,
                                  const char* address) {
        Json::Value licence;
        licence["version"] = version;
        licence["name"] = "Licence";
        licence["config_url"] = vendorsAddress;
        Json::Value served = licence;
        served["config_url"] = address ? address : "";
        records["products"][licenceId] = Json::Value(Json::arrayValue);
        if (address)
            records["products"][licenceId].append(served);
        PublishRecords();
        ASSERT_TRUE(WriteTextFile(content + "/eula/EULA_en.txt", text));
        ::unlink((content + "/eula/EULA_en.txt.sig").utf8_str());
        if (serial == 0)
            return;
        EnvelopeFields fields = FieldsFor("licence", licenceId, licence);
        fields.serial = serial;
        ASSERT_TRUE(WriteTextFile(content + "/eula/EULA_en.txt.sig", newKey.Envelope(text, fields)));
    };
    std::string otherHost = vendorsAddress;
    otherHost.replace(otherHost.find("127.0.0.1"), 9, "localhost");
    const struct {
        const char* name;
        std::string version, text;
        uint64_t serial;  // 0: no envelope
        const char* address;
        MetadataRefusal refusal;
    } cases[] = {
        {"the vendor's licence again", "2025.1", vendors, 5, vendorsAddress.c_str(), MetadataRefusal::None},
        {"the licence of the version before", "2024.1", "OLD LICENCE TEXT OF 2024\n", 6, vendorsAddress.c_str(),
         MetadataRefusal::RecordMismatch},
        {"a licence older than the one accepted", "2025.1", "EARLIER DRAFT\n", 4, vendorsAddress.c_str(),
         MetadataRefusal::Replayed},
        {"another text under the serial accepted", "2025.1", "OTHER TEXT\n", 5, vendorsAddress.c_str(),
         MetadataRefusal::SerialReused},
        {"a text without a signature", "2025.1", "UNSIGNED TEXT\n", 0, vendorsAddress.c_str(),
         MetadataRefusal::SignatureMissing},
        {"no licence record", "2025.1", vendors, 6, nullptr, MetadataRefusal::RecordMissing},
        {"a record without an address", "2025.1", vendors, 6, "", MetadataRefusal::AddressUnusable},
        {"a file address", "2025.1", vendors, 6, "file:///etc/passwd", MetadataRefusal::AddressUnusable},
        {"a script address", "2025.1", vendors, 6, "javascript:alert(1)", MetadataRefusal::AddressUnusable},
        {"a relative address", "2025.1", vendors, 6, "eula/EULA_en.txt", MetadataRefusal::AddressUnusable},
        {"the address moved to another host", "2025.1", vendors, 6, otherHost.c_str(), MetadataRefusal::RecordMismatch},
    };
    TrustKeys({&newKey});
    CatalogueRecord("EULA_NEW_VERSION=2025.1;EULA_PRODUCT_ID=10000900");
    SignOffers(newKey);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The vendor's licence of 2025.1 accepted (serial 5), then the text of 2024.5 as a
        // machine may still hold it.
        ForgetAcceptedCatalogue();
        Publish(goodCatalogue, &newKey, Serial(5));
        serveLicence("2025.1", vendors, 5, vendorsAddress.c_str());
        RunCheck();
        ASSERT_FALSE(receiver->result.GetLicenseTextRefusal().Refused()) << receiver->result.DescribeRefusals();
        ASSERT_EQ(ReadTextFile(offered), vendors);
        ASSERT_TRUE(WriteTextFile(before, "THE TEXT OF 2024.5\n"));

        serveLicence(c.version, c.text, c.serial, c.address);
        RunCheck();
        const UpdateCheckResult& result = receiver->result;
        EXPECT_EQ(Status(), kUpdateCheckSucceeded) << "the licence never fails the check";
        EXPECT_EQ(result.GetEulaNewVersion(), "2025.1");
        const LicenseTextRefusal& refused = result.GetLicenseTextRefusal();
        EXPECT_EQ(MetadataRefusalName(refused.refusal), std::string(MetadataRefusalName(c.refusal)));
        const LicenseAgreementVerdict agreement = JudgeLicenseAgreement(
            LicenseToAccept(result.GetEulaNewVersion(), "2024.1"), result.GetEulaNewVersion(), refused);
        if (c.refusal == MetadataRefusal::None) {
            EXPECT_EQ(ReadTextFile(offered), vendors);
            EXPECT_FALSE(wxFileName::FileExists(before)) << "the texts of other versions go once one is taken";
            EXPECT_TRUE(agreement.mayAgree);
            continue;
        }
        // Nothing of the refused text is kept or shown, the one of the version before stays,
        // and the version offered cannot be agreed to, with the cause in words.
        EXPECT_FALSE(wxFileName::FileExists(offered));
        EXPECT_FALSE(wxFileName::FileExists(offered + ".download"));
        EXPECT_EQ(ReadTextFile(before), "THE TEXT OF 2024.5\n");
        EXPECT_EQ(refused.version, "2025.1");
        EXPECT_FALSE(agreement.mayAgree);
        EXPECT_TRUE(agreement.why.Contains("version 2025.1")) << agreement.why;
        EXPECT_TRUE(agreement.why.Contains(DescribeMetadataRefusal(c.refusal))) << agreement.why;
        EXPECT_TRUE(result.DescribeRefusals().Contains(DescribeMetadataRefusal(c.refusal)))
            << result.DescribeRefusals();
    }
}

// The manager's own update replaces the manager itself: like every product's offer it is
// taken only with an envelope that binds it, its record's or, where the catalogue's entry
// stands alone, one that binds the entry; a refusal names its cause, and nothing of a
// refused offer is offered.
TEST_F(SignedMetadataCheckTest, TheManagersOwnUpdateIsOfferedOnlyWithItsEnvelope)
{
    const std::string managerPath = "/mgr/manager.exe";
    const std::string managerBytes = "#!/bin/sh\necho the new manager\n";
    ASSERT_TRUE(WriteTextFile(content + managerPath, managerBytes));
    const std::string md5 = zarnu::test::HexMd5(managerBytes);
    const std::string url = base + managerPath;
    const char* const managerId = "10000555";
    const auto entry = [&](const std::string& productId, const std::string& entryMd5) {
        return ManagerEntry("      <version>9.0</version>\n      <md5>" + entryMd5 + "</md5>\n      <url>" + url +
                            "</url>\n      <size>1</size>\n" +
                            (productId.empty() ? std::string() : "      <product_id>" + productId + "</product_id>\n"));
    };
    // The record that the envelope of an entry standing alone binds.
    Json::Value entryRecord;
    entryRecord["version"] = "9.0";
    entryRecord["name"] = "Zarnu Software Manager";
    entryRecord["md5"] = md5;
    entryRecord["size"] = "1";
    entryRecord["urls"].append(url);
    // The manager's record at the release service.
    Json::Value managerRecord = Record("9.0", "VYX", base);
    managerRecord["md5"] = md5;
    managerRecord["urls"] = Json::Value(Json::arrayValue);
    managerRecord["urls"].append(url);
    const SigningKey stranger("vendor-2026");

    struct Case {
        const char* name;
        std::string catalogueEntry;
        const SigningKey* signer;  // of the envelope beside the package; null: none published
        EnvelopeFields fields;
        const char* refusedAs;  // the product id the refusal is told under
        MetadataRefusal refusal;
    };
    const std::vector<Case> cases = {
        {"an entry alone, signed", entry("", md5), &newKey, FieldsFor("package", "VYX", entryRecord), "VYX",
         MetadataRefusal::None},
        {"an entry alone without an envelope", entry("", md5), nullptr, EnvelopeFields(), "VYX",
         MetadataRefusal::SignatureMissing},
        {"an entry alone signed by another key", entry("", md5), &stranger, FieldsFor("package", "VYX", entryRecord),
         "VYX", MetadataRefusal::BadSignature},
        {"an entry whose md5 is not the one signed", entry("", std::string(32, 'a')), &newKey,
         FieldsFor("package", "VYX", entryRecord), "VYX", MetadataRefusal::RecordMismatch},
        {"the record of the entry's product, signed", entry(managerId, md5), &newKey,
         FieldsFor("package", managerId, managerRecord), managerId, MetadataRefusal::None},
        {"the record signed as an entry alone", entry(managerId, md5), &newKey,
         FieldsFor("package", "VYX", entryRecord), managerId, MetadataRefusal::WrongSubject},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ForgetAcceptedCatalogue();
        TrustKeys({&newKey});
        SignOffers(newKey);
        records["products"][managerId] = Json::Value(Json::arrayValue);
        records["products"][managerId].append(managerRecord);
        PublishRecords();
        ::unlink((content + managerPath + ".sig").utf8_str());
        if (c.signer) {
            ASSERT_TRUE(WriteTextFile(content + managerPath + ".sig", c.signer->Envelope(managerBytes, c.fields)));
        }
        Publish(Catalogue(CatalogueProduct(kIdA) + c.catalogueEntry), &newKey);
        RunCheck();
        EXPECT_EQ(Status(), kUpdateCheckSucceeded);

        const Product* manager = Find("VYX");
        if (c.refusal == MetadataRefusal::None) {
            ASSERT_NE(manager, nullptr);
            EXPECT_EQ(manager->GetAvailableVersion(), "9.0");
            EXPECT_EQ(manager->GetOfferSignedBy(), "vendor-2026");
            EXPECT_EQ(manager->GetSha256(), wxString::FromUTF8(Sha256Hex(managerBytes)));
            EXPECT_TRUE(receiver->result.GetRefusedOffers().empty());
        } else {
            EXPECT_EQ(manager, nullptr) << "a refused manager update is not offered";
            ASSERT_EQ(receiver->result.GetRefusedOffers().size(), 1u);
            EXPECT_EQ(receiver->result.GetRefusedOffers()[0].productId, c.refusedAs);
            EXPECT_EQ(MetadataRefusalName(receiver->result.GetRefusedOffers()[0].refusal),
                      std::string(MetadataRefusalName(c.refusal)));
            EXPECT_TRUE(receiver->result.DescribeRefusals().Contains(DescribeMetadataRefusal(c.refusal)));
        }
        ASSERT_NE(Find("AAA"), nullptr) << "the products are offered as before";
    }
}

// Envelopes that trickle in hold a check no longer than its time for signatures: once that
// is spent, each offer not yet checked is refused for that cause without a request of its
// own; none is taken and none is said to be unpublished.
TEST_F(SignedMetadataCheckTest, ACheckSpendsAtMostItsTimeOnSignatures)
{
    const struct {
        const char* name;
        bool trickle;
        MetadataRefusal refusal;  // of both offers
    } cases[] = {
        {"envelopes that come at once", false, MetadataRefusal::None},
        {"envelopes that trickle", true, MetadataRefusal::CheckTimeSpent},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ForgetAcceptedCatalogue();
        Json::Value settings(Json::objectValue);
        settings["metadataSigningKeys"] = KeySetting({&newKey});
        settings["signatureCheckBudgetSeconds"] = "3";
        ASSERT_TRUE(WriteTextFile(Root() + "/settings.json", ToJson(settings)));
        SetProgramSettingsFileForTesting(Root() + "/settings.json");
        SignOffers(newKey);
        Publish(otherCatalogue, &newKey);
        Json::Value rules(Json::objectValue);
        if (c.trickle) {
            Json::Value trickle(Json::objectValue);
            trickle["throttle_bps"] = 10;  // an envelope of some 400 bytes takes 40 s
            rules["/pkg/AAA/AAA.exe.sig"] = trickle;
            rules["/pkg/CCC/CCC.exe.sig"] = trickle;
        }
        ASSERT_TRUE(service->SetRules(rules));
        const size_t askedA = service->Requests("/pkg/AAA/AAA.exe.sig").size();
        const size_t askedC = service->Requests("/pkg/CCC/CCC.exe.sig").size();
        RunCheck();
        ASSERT_TRUE(service->SetRules(Json::Value(Json::objectValue)));

        EXPECT_EQ(Status(), kUpdateCheckSucceeded);
        EXPECT_FALSE(receiver->result.GetCatalogueTrust().Refused());
        const auto& refused = receiver->result.GetRefusedOffers();
        if (c.refusal == MetadataRefusal::None) {
            EXPECT_TRUE(refused.empty());
            ASSERT_NE(Find("CCC"), nullptr);
            EXPECT_EQ(Find("CCC")->GetOfferSignedBy(), "vendor-2026");
            continue;
        }
        ASSERT_EQ(refused.size(), 2u);
        for (const auto& offer : refused)
            EXPECT_EQ(MetadataRefusalName(offer.refusal), std::string(MetadataRefusalName(c.refusal)))
                << offer.productId;
        EXPECT_EQ(Find("CCC"), nullptr) << "an offer whose envelope did not come is not offered";
        ASSERT_NE(Find("AAA"), nullptr);
        EXPECT_TRUE(Find("AAA")->GetAvailableVersion().empty());
        EXPECT_EQ(service->Requests("/pkg/AAA/AAA.exe.sig").size(), askedA + 1);
        EXPECT_EQ(service->Requests("/pkg/CCC/CCC.exe.sig").size(), askedC) << "no request once the time is spent";
        EXPECT_TRUE(receiver->result.DescribeRefusals().Contains(DescribeMetadataRefusal(c.refusal)));
    }
}

// The machine's record of the serials accepted (TrustRecordFaults.h, which vyx's tests run
// too) that fails its checks is ignored with its reason, and nothing signed is taken while
// it is: an attacker who could change or remove it gets no older catalogue or record in.
TEST_F(SignedMetadataCheckTest, ARecordOfAcceptedSerialsThatFailsItsChecksLetsNothingSignedIn)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "other owners can only be made by root";
    zarnu::test::SignedRelease release(*service, content);
    ASSERT_NO_FATAL_FAILURE(release.SetUp());
    for (const zarnu::test::TrustRecordFault& fault : zarnu::test::TrustRecordFaults()) {
        SCOPED_TRACE(fault.name);
        ASSERT_NO_FATAL_FAILURE(AcceptVendorsRelease(release));

        fault.plant();
        const std::string planted = ReadTextFile(MetadataTrustFilePath());
        // An older catalogue and an older record of the vendor's, offered again.
        release.Publish(release.otherCatalogue, &release.newKey, release.Serial(4));
        EnvelopeFields older = release.OfferFields(kIdA);
        older.serial = 4;
        ASSERT_TRUE(WriteTextFile(release.PackagePath("AAA") + ".sig",
                                  release.newKey.Envelope(ReadTextFile(release.PackagePath("AAA")), older)));
        RunCheck();

        const CatalogueTrust& trust = receiver->result.GetCatalogueTrust();
        EXPECT_EQ(MetadataRefusalName(trust.refusal), std::string("trust-record-untrusted"));
        EXPECT_TRUE(trust.lastGoodInUse);
        const wxString told = receiver->result.DescribeRefusals();
        EXPECT_TRUE(told.Contains(DescribeMetadataRefusal(MetadataRefusal::SerialsUntrusted))) << told;
        EXPECT_TRUE(told.Contains("(" + MetadataTrustFilePath() + ") is not taken: ")) << told;
        EXPECT_TRUE(told.Contains(wxString::FromUTF8(fault.why))) << told;
        EXPECT_EQ(ReadTextFile(CataloguePath()), release.goodCatalogue);
        EXPECT_EQ(Find("CCC"), nullptr);
        ASSERT_NE(Find("AAA"), nullptr);
        EXPECT_TRUE(Find("AAA")->GetAvailableVersion().empty()) << "no record is taken either";
        ASSERT_EQ(receiver->result.GetRefusedOffers().size(), 1u);
        EXPECT_EQ(receiver->result.GetRefusedOffers()[0].refusal, MetadataRefusal::SerialsUntrusted);
        EXPECT_EQ(ReadTextFile(MetadataTrustFilePath()), planted) << "a record that is not taken is left as it is";
        fault.undo();
    }
}

// A serial kept far ahead (however it got there) refuses every catalogue and record below
// it as replayed, each refusal naming the serial kept and the record, so that the
// administrator sees what to remove; a removed record is a fresh machine's.
TEST_F(SignedMetadataCheckTest, ASerialKeptFarAheadIsNamedWithItsRecord)
{
    zarnu::test::SignedRelease release(*service, content);
    ASSERT_NO_FATAL_FAILURE(release.SetUp());
    ASSERT_NO_FATAL_FAILURE(AcceptVendorsRelease(release));
    const uint64_t farAhead = UINT64_MAX;
    ASSERT_TRUE(StoreAcceptedCatalogue(farAhead, std::string(64, '0')));
    ASSERT_TRUE(StoreAcceptedRecordSerial(kIdA, farAhead, std::string(64, '0')));

    release.Publish(release.goodCatalogue, &release.newKey, release.Serial(6));
    RunCheck();
    const CatalogueTrust& trust = receiver->result.GetCatalogueTrust();
    EXPECT_EQ(trust.refusal, MetadataRefusal::Replayed);
    const wxString told = receiver->result.DescribeRefusals();
    const wxString kept = "Serial 18446744073709551615 was accepted before on this machine (" +
                          MetadataTrustFilePath() + "); this one has serial ";
    EXPECT_TRUE(told.Contains(kept + "6.")) << told;
    ASSERT_EQ(receiver->result.GetRefusedOffers().size(), 1u);
    EXPECT_EQ(receiver->result.GetRefusedOffers()[0].refusal, MetadataRefusal::Replayed);
    EXPECT_TRUE(told.Contains(kept + "5.")) << told;

    ASSERT_EQ(::unlink(MetadataTrustFilePath().fn_str()), 0);
    RunCheck();
    EXPECT_FALSE(receiver->result.GetCatalogueTrust().Refused()) << receiver->result.DescribeRefusals();
    EXPECT_TRUE(receiver->result.GetRefusedOffers().empty());
    EXPECT_EQ(LastAcceptedCatalogueSerial(), 6u);
}

// A machine whose record of accepted serials was written before what each record's serial
// bound was kept: the serial kept for A may have stood for other content, so under it not even
// the vendor's own record signed anew is taken (another record under it is a row of the attack
// table); the refusal names its cause and the serial kept. The vendor's next serial is taken,
// and from then on that serial stands for its content alone.
TEST_F(SignedMetadataCheckTest, ASerialKeptWithoutItsContentTakesOnlyAHigherOne)
{
    zarnu::test::SignedRelease release(*service, content);
    ASSERT_NO_FATAL_FAILURE(release.SetUp());
    ASSERT_NO_FATAL_FAILURE(AcceptVendorsRelease(release));
    // The record as the build before this one wrote it, beside the same accepted release.
    zarnu::test::trustfaults::WriteRecord("{\n  \"catalogueSerial\" : \"5\",\n  \"catalogueSha256\" : \"" +
                                          zarnu::test::HexSha256(release.goodCatalogue) +
                                          "\",\n  \"recordSerials\" : {\n    \"" + kIdA + "\" : \"5\",\n    \"" + kIdC +
                                          "\" : \"5\"\n  }\n}\n");
    ASSERT_TRUE(KeptSerialOf(ReadAcceptedMetadata(), kIdA).contentUnknown);
    const auto offeredA = [&]() -> wxString {
        const Product* a = Find("AAA");
        return a ? a->GetAvailableVersion() : wxString("<no row>");
    };

    RunCheck();  // the vendor's release as it stood, its envelopes signed anew at the serials kept
    EXPECT_FALSE(receiver->result.GetCatalogueTrust().Refused()) << "the catalogue's digest was kept";
    ASSERT_EQ(receiver->result.GetRefusedOffers().size(), 1u) << receiver->result.DescribeRefusals();
    EXPECT_EQ(receiver->result.GetRefusedOffers()[0].refusal, MetadataRefusal::SerialWithoutDigest);
    const wxString told = receiver->result.DescribeRefusals();
    EXPECT_TRUE(told.Contains(DescribeMetadataRefusal(MetadataRefusal::SerialWithoutDigest))) << told;
    EXPECT_TRUE(told.Contains("Serial 5 was accepted before on this machine (" + MetadataTrustFilePath() +
                              "); this one has serial 5."))
        << told;
    EXPECT_TRUE(offeredA().empty()) << offeredA();
    EXPECT_TRUE(KeptSerialOf(ReadAcceptedMetadata(), kIdA).contentUnknown) << "never filled in under that serial";

    // The vendor's next serial is taken and kept with its content; that serial with other
    // content is then another record under a serial accepted.
    const auto signA = [&](uint64_t serial) {
        EnvelopeFields fields = release.OfferFields(kIdA);
        fields.serial = serial;
        ASSERT_TRUE(WriteTextFile(release.PackagePath("AAA") + ".sig",
                                  release.newKey.Envelope(ReadTextFile(release.PackagePath("AAA")), fields)));
    };
    signA(6);
    RunCheck();
    EXPECT_TRUE(receiver->result.GetRefusedOffers().empty()) << receiver->result.DescribeRefusals();
    EXPECT_EQ(offeredA(), "2.0");
    const KeptRecordSerial renewed = KeptSerialOf(ReadAcceptedMetadata(), kIdA);
    EXPECT_EQ(renewed.serial, 6u);
    EXPECT_FALSE(renewed.sha256.empty());
    EXPECT_FALSE(renewed.contentUnknown);
    release.ChangeRecord(kIdA, [](Json::Value& v) { v["version"] = "99.0"; });
    signA(6);
    RunCheck();
    ASSERT_EQ(receiver->result.GetRefusedOffers().size(), 1u) << receiver->result.DescribeRefusals();
    EXPECT_EQ(receiver->result.GetRefusedOffers()[0].refusal, MetadataRefusal::SerialReused);
    EXPECT_TRUE(offeredA().empty()) << offeredA();
}

namespace {

constexpr int64_t kMiB = 1024 * 1024;

Json::Value Rule(const char* key, Json::Int64 value)
{
    Json::Value rule(Json::objectValue);
    rule[key] = value;
    return rule;
}

}  // namespace

// Each file of the check stops at its own bound and ends with its own cause: the catalogue
// (refused by curl from the length it announces: the check fails as too large), the licence
// text (refused as too large, named with the check's refusals) and an icon (not shown). A
// server capped far above each bound shows that the download stopped near it, and nothing
// larger than a bound is kept.
TEST_F(SignedMetadataCheckTest, EachFetchOfTheCheckStopsAtItsBoundWithItsCause)
{
    constexpr int64_t kSlack = 16 * kMiB;  // the sockets' buffers
    const std::string icon = zarnu::test::PngIconBytes(48, 48, "genuine icon");
    ASSERT_TRUE(WriteTextFile(content + "/icons/aaa.png", icon));
    const std::string catalogue =
        Catalogue(CatalogueProduct(kIdA, "    <icon_path>" + base + "/icons/aaa.png</icon_path>\n    <icon_sha256>" +
                                             zarnu::test::HexSha256(icon) + "</icon_sha256>\n"));
    const Json::Value licence = OfferLicence();
    const std::string licenceText = "The licence.\n";
    ASSERT_TRUE(WriteTextFile(content + "/eula/EULA_en.txt", licenceText));
    ASSERT_TRUE(WriteTextFile(content + "/eula/EULA_en.txt.sig",
                              newKey.Envelope(licenceText, FieldsFor("licence", "10000900", licence))));
    SignOffers(newKey);
    TrustKeys({&newKey}, true);
    const wxString iconFile = GetPackageDownloadFolder("assets", "icons", false) + "/aaa.png";
    const wxString licenceFile = GetEulaNewFolder() + "/2025.1/" + GetEulaFileName();

    struct Case {
        const char* name;
        const char* path;  // whose answer is bounded; nullptr: none is
        Json::Value rule;
        int64_t bound;
        long status;  // of the check
    };
    const Case cases[] = {
        {"a normal check passes", nullptr, Json::Value(), 0, kUpdateCheckSucceeded},
        {"a licence text over its bound", "/eula/EULA_en.txt", Rule("endless", 64 * kMiB),
         static_cast<int64_t>(kLicenceTextMaxBytes), kUpdateCheckSucceeded},
        {"an icon over its bound", "/icons/aaa.png", Rule("endless", 64 * kMiB),
         static_cast<int64_t>(kIconMaxFileBytes), kUpdateCheckSucceeded},
        {"a catalogue over its bound", "/ProductMaster.xml", Json::Value(),
         static_cast<int64_t>(CatalogueLimits().maxFileBytes), kUpdateCheckFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ForgetAcceptedCatalogue();
        for (const wxString& path : {iconFile, licenceFile})
            ::unlink(path.utf8_str());
        Publish(catalogue, &newKey);
        const std::string bounded = c.path ? c.path : "";
        if (bounded == "/ProductMaster.xml") {
            // Announced: a sparse file one byte over the bound costs the disk nothing.
            const int fd = ::open((content + "/ProductMaster.xml").utf8_str(), O_WRONLY | O_TRUNC);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(c.bound + 1)), 0);
            ::close(fd);
        }
        ASSERT_TRUE(service->ClearRules());
        if (!c.rule.isNull()) {
            ASSERT_TRUE(service->SetRule(bounded, c.rule));
        }
        const size_t earlier = service->Requests().size();
        const size_t licenceSignatures = service->Requests("/eula/EULA_en.txt.sig").size();

        RunCheck();
        EXPECT_EQ(Status(), c.status);
        const wxString refusals = receiver->result.DescribeRefusals();
        const Product* a = Find("AAA");
        if (!c.path) {
            EXPECT_EQ(refusals, wxString());
            ASSERT_NE(a, nullptr);
            EXPECT_EQ(a->GetIconPath(), iconFile);
            EXPECT_EQ(ReadTextFile(iconFile), icon);
            EXPECT_EQ(ReadTextFile(licenceFile), licenceText);
            continue;
        }
        if (bounded == "/eula/EULA_en.txt") {
            EXPECT_TRUE(refusals.Contains(DescribeMetadataRefusal(MetadataRefusal::ContentTooLarge))) << refusals;
            ASSERT_EQ(receiver->result.GetRefusedOffers().size(), 1u);
            EXPECT_EQ(receiver->result.GetRefusedOffers()[0].refusal, MetadataRefusal::ContentTooLarge);
            EXPECT_EQ(service->Requests("/eula/EULA_en.txt.sig").size(), licenceSignatures)
                << "its signature is not even asked for";
        } else if (bounded == "/icons/aaa.png") {
            ASSERT_NE(a, nullptr);
            EXPECT_EQ(a->GetIconPath(), wxString()) << "the default icon is shown";
        } else {
            EXPECT_EQ(CheckFailureOf(receiver->result), DownloadOutcome::TooLarge);
            EXPECT_FALSE(wxFileName::FileExists(CataloguePath() + ".download"));
        }
        // Nothing of the bounded answer is kept (the catalogue's: checked above).
        const wxString kept = bounded == "/eula/EULA_en.txt" ? licenceFile
                              : bounded == "/icons/aaa.png"  ? iconFile
                                                             : CataloguePath();
        for (const wxString& path : {kept, kept + ".download"})
            EXPECT_FALSE(wxFileName::FileExists(path)) << path;
        ASSERT_TRUE(service->WaitForFinishedRequests(service->Requests().size(), 10000));
        for (const ServiceRequest& r : service->Requests(bounded)) {
            if (r.seq > static_cast<long long>(earlier)) {
                EXPECT_LE(r.bytesSent, std::min<int64_t>(c.bound, 64 * kMiB) + kSlack) << "stopped near its bound";
            }
        }
    }
}

// With signatures required, an icon is shown only when the signed catalogue's SHA-256 covers
// its bytes; without them as before, but never past its byte and pixel bounds. A refused
// icon leaves nothing in the icon folder, and the window shows the default icon.
TEST_F(SignedMetadataCheckTest, AnIconIsShownOnlyWhenItsBytesPassTheirChecks)
{
    const std::string genuine = zarnu::test::PngIconBytes(48, 48, "the vendor's icon");
    const std::string digest = zarnu::test::HexSha256(genuine);
    const wxString iconFile = GetPackageDownloadFolder("assets", "icons", false) + "/aaa.png";
    struct Case {
        const char* name;
        bool signaturesRequired;
        std::string served;  // the icon's bytes as served; empty: the catalogue names no icon
        std::string sha256;  // in the catalogue; empty: none
        std::string cached;  // in the icon folder from an earlier check; empty: nothing
        Json::Value rule;    // for the icon's path
        bool shown;          // the icon file holds `served` and the product names it
        size_t requests;     // of the icon
    };
    const std::string bomb = zarnu::test::PngIconBytes(60000, 60000, "a few KB that unpack to gigabytes");
    const Case cases[] = {
        {"the signed icon", true, genuine, digest, "", Json::Value(), true, 1},
        {"a tampered icon", true, genuine + "tampered", digest, "", Json::Value(), false, 1},
        {"an oversized icon", true, genuine + std::string(300 * 1024, 'x'), digest, "", Json::Value(), false, 1},
        {"an endless icon", true, genuine, digest, "", Rule("endless", 64 * kMiB), false, 1},
        {"a PNG bomb's header, signed", true, bomb, zarnu::test::HexSha256(bomb), "", Json::Value(), false, 1},
        {"a PNG bomb's header, unsigned", false, bomb, "", "", Json::Value(), false, 1},
        {"no PNG at all", false, "<html>not an icon</html>", "", "", Json::Value(), false, 1},
        {"a cached icon from before is fetched again", true, genuine, digest,
         zarnu::test::PngIconBytes(48, 48, "planted"), Json::Value(), true, 1},
        {"a cached icon that still matches is kept", true, genuine, digest, genuine, Json::Value(), true, 0},
        {"an icon the signed catalogue gives no digest for", true, genuine, "", genuine, Json::Value(), false, 0},
        {"no icon", true, "", "", "", Json::Value(), false, 0},
        {"without signatures as before", false, genuine, "", "", Json::Value(), true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ForgetAcceptedCatalogue();
        ::unlink(iconFile.utf8_str());
        ASSERT_TRUE(platform::MakeFolders(GetPackageDownloadFolder("assets", "icons", false)));
        if (!c.cached.empty()) {
            ASSERT_TRUE(WriteTextFile(iconFile, c.cached));
        }
        ASSERT_TRUE(WriteTextFile(content + "/icons/aaa.png", c.served));
        std::string children;
        if (!c.served.empty())
            children += "    <icon_path>" + base + "/icons/aaa.png</icon_path>\n";
        if (!c.sha256.empty())
            children += "    <icon_sha256>" + c.sha256 + "</icon_sha256>\n";
        Publish(Catalogue(CatalogueProduct(kIdA, children)), &newKey);
        SignOffers(newKey);
        if (c.signaturesRequired)
            TrustKeys({&newKey}, true);
        else
            TrustKeys({});  // no key: nothing signed is looked for
        ASSERT_TRUE(service->ClearRules());
        if (!c.rule.isNull()) {
            ASSERT_TRUE(service->SetRule("/icons/aaa.png", c.rule));
        }
        const size_t earlier = service->Requests("/icons/aaa.png").size();

        RunCheck();
        ASSERT_EQ(Status(), kUpdateCheckSucceeded);
        const Product* a = Find("AAA");
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(service->Requests("/icons/aaa.png").size() - earlier, c.requests);
        EXPECT_FALSE(wxFileName::FileExists(iconFile + ".download"));
        if (c.shown) {
            EXPECT_EQ(a->GetIconPath(), iconFile);
            EXPECT_EQ(ReadTextFile(iconFile), c.served);
        } else {
            EXPECT_EQ(a->GetIconPath(), wxString()) << "the default icon is shown";
            // A refused download leaves nothing; an icon kept but not covered is never named.
            if (c.requests > 0) {
                EXPECT_FALSE(wxFileName::FileExists(iconFile));
            }
        }
    }
}

namespace {

// Until the file's last change lies further back than an icon record's margin, so that a
// check may record it.
void WaitUntilChangedLongEnoughAgo(const wxString& path)
{
    ASSERT_TRUE(zarnu::test::WaitUntil([&] {
        struct stat info {};
        if (::stat(path.utf8_str(), &info) != 0)
            return false;
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        const auto age = std::chrono::seconds(now.tv_sec - info.st_ctim.tv_sec) +
                         std::chrono::nanoseconds(now.tv_nsec - info.st_ctim.tv_nsec);
        return age > 2 * kIconRecordMargin;
    }));
}

bool SetModificationTime(const wxString& path, const timespec& time)
{
    const timespec times[2] = {{0, UTIME_OMIT}, time};
    return ::utimensat(AT_FDCWD, path.utf8_str(), times, 0) == 0;
}

}  // namespace

// A kept icon is hashed again only when the file or the catalogue's digest changed since it
// last matched; whatever changed its bytes, however its times were set back, is hashed again
// and refused when it no longer matches (the genuine icon is fetched again).
TEST_F(SignedMetadataCheckTest, AKeptIconIsHashedAgainOnlyWhenItOrItsDigestChanged)
{
    const std::string genuine = zarnu::test::PngIconBytes(48, 48, "the vendor's icon");
    const std::string planted = zarnu::test::PngIconBytes(48, 48, "a planted icon!!!");
    ASSERT_EQ(genuine.size(), planted.size());
    const std::string newer = zarnu::test::PngIconBytes(64, 64, "the vendor's new icon");
    const wxString iconFile = GetPackageDownloadFolder("assets", "icons", false) + "/aaa.png";
    TrustKeys({&newKey}, true);
    uint64_t serial = 10;  // each catalogue published a newer one
    auto publish = [&](const std::string& served) {
        ASSERT_TRUE(WriteTextFile(content + "/icons/aaa.png", served));
        Publish(Catalogue(CatalogueProduct(kIdA, "    <icon_path>" + base +
                                                     "/icons/aaa.png</icon_path>\n    <icon_sha256>" +
                                                     zarnu::test::HexSha256(served) + "</icon_sha256>\n")),
                &newKey, Serial(serial++));
        SignOffers(newKey);
    };
    struct Case {
        const char* name;
        std::function<void()> change;  // after a check recorded the kept icon
        std::string shown;             // the icon the product names after the next check
        uint64_t digests;              // taken by that check
        size_t requests;               // of the icon by that check
    };
    const Case cases[] = {
        {"the same file", [] {}, genuine, 0, 0},
        {"its bytes changed in place, its size and modification time set back",
         [&] {
             struct stat was {};
             ASSERT_EQ(::stat(iconFile.utf8_str(), &was), 0);
             const int fd = ::open(iconFile.utf8_str(), O_WRONLY | O_CLOEXEC);
             ASSERT_GE(fd, 0);
             const std::string tail = "PLANTED";
             EXPECT_EQ(::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(genuine.size() - tail.size())),
                       static_cast<ssize_t>(tail.size()));
             ::close(fd);
             ASSERT_TRUE(SetModificationTime(iconFile, was.st_mtim));
             struct stat now {};
             ASSERT_EQ(::stat(iconFile.utf8_str(), &now), 0);
             EXPECT_EQ(now.st_size, was.st_size);
             EXPECT_EQ(now.st_mtim.tv_nsec, was.st_mtim.tv_nsec);
             EXPECT_EQ(now.st_mtim.tv_sec, was.st_mtim.tv_sec);
         },
         genuine, 1, 1},
        {"its bytes changed", [&] { ASSERT_TRUE(WriteTextFile(iconFile, planted + "more")); }, genuine, 1, 1},
        {"replaced by other bytes of its size and modification time",
         [&] {
             struct stat was {};
             ASSERT_EQ(::stat(iconFile.utf8_str(), &was), 0);
             ASSERT_TRUE(WriteTextFile(iconFile + ".other", planted));
             ASSERT_TRUE(SetModificationTime(iconFile + ".other", was.st_mtim));
             ASSERT_EQ(::rename((iconFile + ".other").utf8_str(), iconFile.utf8_str()), 0);
         },
         genuine, 1, 1},
        {"replaced by a copy of its bytes",
         [&] {
             ASSERT_TRUE(WriteTextFile(iconFile + ".copy", genuine));
             ASSERT_EQ(::rename((iconFile + ".copy").utf8_str(), iconFile.utf8_str()), 0);
         },
         genuine, 1, 0},
        {"the catalogue's digest changed", [&] { publish(newer); }, newer, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(iconFile.utf8_str());
        publish(genuine);
        RunCheck();  // fetched
        WaitUntilChangedLongEnoughAgo(iconFile);
        uint64_t digests = IconDigestsTaken();
        RunCheck();  // hashed once and recorded
        EXPECT_EQ(IconDigestsTaken() - digests, 1u);
        c.change();
        const size_t requests = service->Requests("/icons/aaa.png").size();
        digests = IconDigestsTaken();
        RunCheck();
        EXPECT_EQ(IconDigestsTaken() - digests, c.digests);
        EXPECT_EQ(service->Requests("/icons/aaa.png").size() - requests, c.requests);
        const Product* a = Find("AAA");
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->GetIconPath(), iconFile);
        EXPECT_EQ(ReadTextFile(iconFile), c.shown);
    }
}

// The records of the kept icons are one file of the account's: whatever befalls it (torn,
// gone, too large, another's or writable by others) only costs a hash, never passes an
// icon unhashed; a check writes it again whole; an icon no longer in the catalogue loses
// its record.
TEST_F(SignedMetadataCheckTest, TheIconRecordsFileOnlyEverCostsAHash)
{
    const std::string genuine = zarnu::test::PngIconBytes(48, 48, "the vendor's icon");
    const std::string other = zarnu::test::PngIconBytes(32, 32, "the other icon");
    const wxString icons = GetPackageDownloadFolder("assets", "icons", false);
    const wxString iconFile = icons + "/aaa.png";
    TrustKeys({&newKey}, true);
    uint64_t serial = 10;
    auto iconElement = [&](const std::string& name, const std::string& bytes) {
        return "    <icon_path>" + base + "/icons/" + name + "</icon_path>\n    <icon_sha256>" +
               zarnu::test::HexSha256(bytes) + "</icon_sha256>\n";
    };
    // Product A with its icon, and product C with one of its own or none.
    auto publish = [&](bool withOther) {
        ASSERT_TRUE(WriteTextFile(content + "/icons/aaa.png", genuine));
        ASSERT_TRUE(WriteTextFile(content + "/icons/ccc.png", other));
        Publish(Catalogue(CatalogueProduct(kIdA, iconElement("aaa.png", genuine)) +
                          CatalogueProduct(kIdC, withOther ? iconElement("ccc.png", other) : std::string())),
                &newKey, Serial(serial++));
        SignOffers(newKey);
    };
    const wxString records = IconRecordFilePath();
    ASSERT_FALSE(records.empty());
    auto recordsName = [&](const char* icon) {
        return ReadTextFile(records).find(std::string(" ") + icon + "\n") != std::string::npos;
    };

    struct Case {
        const char* name;
        std::function<void()> change;  // to the records file, after a check recorded both icons
        uint64_t digests;              // taken by the next check
        bool rootOnly = false;
    };
    const Case cases[] = {
        {"untouched", [] {}, 0},
        {"torn within its last line",
         [&] {
             const std::string text = ReadTextFile(records);
             ASSERT_TRUE(WriteTextFile(records, text.substr(0, text.size() - 20)));
         },
         1},
        {"a line that is no record before the others",
         [&] { ASSERT_TRUE(WriteTextFile(records, "not a record aaa.png\n" + ReadTextFile(records))); }, 0},
        {"gone", [&] { ::unlink(records.utf8_str()); }, 2},
        {"larger than its bound", [&] { ASSERT_EQ(::truncate(records.utf8_str(), kIconRecordFileMaxBytes + 1), 0); },
         2},
        {"writable by others", [&] { ASSERT_EQ(::chmod(records.utf8_str(), 0666), 0); }, 2},
        {"another user's", [&] { ASSERT_EQ(::chown(records.utf8_str(), 4242, 4242), 0); }, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.rootOnly && ::geteuid() != 0)
            continue;  // other owners can only be made by root
        ::unlink(records.utf8_str());
        for (const char* name : {"/aaa.png", "/ccc.png"})
            ::unlink((icons + name).utf8_str());
        publish(true);
        RunCheck();  // fetched
        WaitUntilChangedLongEnoughAgo(iconFile);
        WaitUntilChangedLongEnoughAgo(icons + "/ccc.png");
        uint64_t digests = IconDigestsTaken();
        RunCheck();  // hashed once each and recorded, in one file
        EXPECT_EQ(IconDigestsTaken() - digests, 2u);
        EXPECT_TRUE(recordsName("aaa.png") && recordsName("ccc.png")) << ReadTextFile(records);
        c.change();
        const size_t requests = service->Requests("/icons/aaa.png").size();
        digests = IconDigestsTaken();
        RunCheck();
        EXPECT_EQ(IconDigestsTaken() - digests, c.digests);
        EXPECT_EQ(service->Requests("/icons/aaa.png").size(), requests);  // kept, not fetched again
        const Product* a = Find("AAA");
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->GetIconPath(), iconFile);
        // Written whole again, as the user's own private file.
        EXPECT_TRUE(recordsName("aaa.png") && recordsName("ccc.png")) << ReadTextFile(records);
        struct stat info {};
        ASSERT_EQ(::stat(records.utf8_str(), &info), 0);
        EXPECT_EQ(info.st_uid, ::geteuid());
        EXPECT_EQ(info.st_mode & 0077, 0u);
        EXPECT_LE(info.st_size, 1024);
    }

    // Product C no longer names its icon: its record goes, A's stays and is used.
    publish(false);
    const uint64_t digests = IconDigestsTaken();
    RunCheck();
    EXPECT_EQ(IconDigestsTaken() - digests, 0u);
    EXPECT_TRUE(recordsName("aaa.png")) << ReadTextFile(records);
    EXPECT_FALSE(recordsName("ccc.png")) << ReadTextFile(records);
}
