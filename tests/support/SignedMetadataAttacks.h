#pragma once
// Attacks on the signed metadata by someone who controls the release service but holds no
// signing key, one row per way in. The check's tests (tests/engine) and the window's
// (tests/ui-check) run the same rows: each names the refusal of the catalogue and of
// product A's offer, and whether no catalogue is left in use at all. `SignedRelease` is the
// service's side: the vendor's release of two products (A installed at 1.0 and offered at
// 2.0; C only in the catalogue the attacks try to bring in), its records, catalogues and
// envelopes. Header only: the suites link the program's libraries, the support library
// does not.
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include <json/value.h>
#include <unistd.h>

#include "CurlCommands.h"
#include "MetadataSignature.h"
#include "MetadataSigning.h"
#include "MetadataTrust.h"
#include "NurvStandIn.h"
#include "PreferenceFiles.h"
#include "ProgramFolders.h"
#include "ProgramSettings.h"
#include "ReleaseService.h"
#include "TestPaths.h"
#include "TestRoot.h"
#include "TrustRecordFaults.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Registry.h"

namespace zarnu::test {

class SignedRelease {
public:
    static constexpr const char* kIdA = "20000101";
    static constexpr const char* kIdC = "20000103";
    static constexpr const char* kCatalogueId = "10000872";

    SignedRelease(ReleaseService& service, const wxString& content)
        : m_service(service), m_content(content), m_base(service.BaseUrl().utf8_str())
    {
    }

    // A installed at 1.0, the packages of A and C served, their downloads kept in the
    // package base of the root.
    void SetUp()
    {
        ASSERT_TRUE(platform::MakeFolders(Root() + "/pkgbase"));
        SetUpdatePreferences("PkgBaseLocation", Root() + "/pkgbase");
        platform::RegKey key(wxS("HKEY_LOCAL_MACHINE\\SOFTWARE\\JIV\\Package\\Zarnu AAA Package"));
        ASSERT_TRUE(key.Create());
        for (const auto& [name, value] :
             {std::pair{"short_name", "AAA"}, std::pair{"version", "1.0"}, std::pair{"uninstallstring", "x"}})
            ASSERT_TRUE(key.SetValue(name, value)) << name;
        for (const char* name : {"AAA", "CCC"})
            ASSERT_TRUE(WriteTextFile(PackagePath(name), std::string("package ") + name));
    }

    // The vendor's release as it stands before an attack, on a machine that has accepted
    // nothing yet: the new key trusted, the catalogue of serial 5 offering A only, both
    // offers signed (A's record with serial 5).
    void ServeVendorsRelease()
    {
        for (const wxString& path : {GetUserDataFolder() + "/ProductMaster.xml",
                                     GetUserDataFolder() + "/ProductMaster.xml.sig", MetadataTrustFilePath()})
            ::unlink(path.utf8_str());
        records = Json::Value(Json::objectValue);
        records["products"] = Json::Value(Json::objectValue);
        ProductRecord(kIdA, "2.0", "AAA");
        ProductRecord(kIdC, "1.5", "CCC");
        CatalogueRecord("");
        TrustKeys({&newKey});
        for (const auto& [id, name] : {std::pair{kIdA, "AAA"}, std::pair{kIdC, "CCC"}}) {
            EnvelopeFields fields = OfferFields(id);
            fields.serial = 5;
            ASSERT_TRUE(
                WriteTextFile(PackagePath(name) + ".sig", newKey.Envelope(ReadTextFile(PackagePath(name)), fields)));
        }
        Publish(goodCatalogue, &newKey, Serial(5));
    }

    // The vendor's release as above, A's record with its package's own digest and size (it is
    // downloaded), and A's package definition: named by A's package envelope and signed beside it.
    void ServeVendorsReleaseWithDefinition()
    {
        ServeVendorsRelease();
        const std::string package = ReadTextFile(PackagePath("AAA"));
        ChangeRecord(kIdA, [&package](Json::Value& record) {
            record["md5"] = HexMd5(package);
            record["size"] = std::to_string(package.size());
        });
        ASSERT_TRUE(WriteTextFile(DefinitionPath(), kDefinitionA));
        ASSERT_TRUE(WriteTextFile(DefinitionPath() + ".sig", newKey.Envelope(kDefinitionA, DefinitionFields())));
        EnvelopeFields fields = FieldsFor("package", kIdA, records["products"][kIdA][0], kDefinitionA);
        fields.serial = 5;
        ASSERT_TRUE(WriteTextFile(PackagePath("AAA") + ".sig", newKey.Envelope(package, fields)));
    }

    // What an attack changed in the process and the service, as it was.
    void UndoAttack()
    {
        platform::ResetClock();
        SetCurlRunLimitForTesting(0);
        SetCryptoWithoutEd25519ForTesting(false);
        EXPECT_TRUE(m_service.SetRules(Json::Value(Json::objectValue)));
    }

    // Only these keys are trusted (signatures required with them).
    void TrustKeys(const std::vector<const SigningKey*>& keys)
    {
        Json::Value settings(Json::objectValue);
        settings["metadataSigningKeys"] = KeySetting(keys);
        WriteSettings(settings);
    }
    void WriteSettings(const Json::Value& settings)
    {
        ASSERT_TRUE(WriteTextFile(Root() + "/settings.json", ToJsonText(settings)));
        SetProgramSettingsFileForTesting(Root() + "/settings.json");
    }

    // Serves the catalogue with, given a key, its envelope of these fields (else none).
    void Publish(const std::string& catalogue, const SigningKey* key, const EnvelopeFields& fields)
    {
        ServeCatalogue(catalogue);
        ::unlink((m_content + "/ProductMaster.xml.sig").utf8_str());
        if (key)
            ServeCatalogueEnvelope(key->Envelope(catalogue, fields));
    }
    void ServeCatalogue(const std::string& xml) { ASSERT_TRUE(WriteTextFile(m_content + "/ProductMaster.xml", xml)); }
    void ServeCatalogueEnvelope(const std::string& text)
    {
        ASSERT_TRUE(WriteTextFile(m_content + "/ProductMaster.xml.sig", text));
    }

    // The catalogue's envelope fields with this serial, bound to its module's record.
    EnvelopeFields Serial(uint64_t serial) const
    {
        EnvelopeFields fields = FieldsFor("catalogue", kCatalogueId, records["products"][kCatalogueId][0]);
        fields.serial = serial;
        return fields;
    }
    EnvelopeFields OfferFields(const std::string& id) const
    {
        return FieldsFor("package", id, records["products"][id][0]);
    }

    // Changes one update record as the service hands it out.
    void ChangeRecord(const std::string& id, const std::function<void(Json::Value&)>& change)
    {
        change(records["products"][id][0]);
        PublishRecords();
    }
    void CatalogueRecord(const std::string& settings)
    {
        Json::Value module;
        module["version"] = "1.0";
        module["name"] = "ProductMaster";
        module["settings"] = settings;
        module["urls"].append(m_base + "/ProductMaster.xml");
        records["products"][kCatalogueId] = Json::Value(Json::arrayValue);
        records["products"][kCatalogueId].append(module);
        PublishRecords();
    }

    wxString PackagePath(const std::string& shortName) const
    {
        return m_content + "/pkg/" + shortName + "/" + shortName + ".exe";
    }
    wxString DefinitionPath() const { return m_content + "/pkg/AAA/config.xml"; }
    // The envelope fields of A's package definition.
    static EnvelopeFields DefinitionFields() { return FieldsFor("definition", kIdA, Json::Value()); }
    // Serves A's package definition with, given a key, its envelope of these fields (else none).
    void PublishDefinition(const std::string& definition, const SigningKey* key, const EnvelopeFields& fields)
    {
        ASSERT_TRUE(WriteTextFile(DefinitionPath(), definition));
        ::unlink((DefinitionPath() + ".sig").utf8_str());
        if (key) {
            ASSERT_TRUE(WriteTextFile(DefinitionPath() + ".sig", key->Envelope(definition, fields)));
        }
    }
    ReleaseService& Service() { return m_service; }

    static std::string CatalogueProduct(const std::string& id)
    {
        return "  <product id=\"" + id + "\" name=\"Product " + id + "\">\n  </product>\n";
    }
    static std::string Catalogue(const std::string& elements)
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<products>\n" + elements + "</products>\n";
    }

    Json::Value records;
    const SigningKey newKey{"vendor-2026"};
    const SigningKey stranger{"vendor-2026"};  // a trusted id, another key
    const SigningKey untrusted{"vendor-2025"};  // a key the settings do not hold
    static constexpr const char* kDefinitionA = "<modules><module name=\"AAA\"/></modules>\n";
    const std::string goodCatalogue = Catalogue(CatalogueProduct(kIdA));
    // What a refused catalogue would offer: a product the accepted one does not have.
    const std::string otherCatalogue = Catalogue(CatalogueProduct(kIdA) + CatalogueProduct(kIdC));

private:
    void ProductRecord(const std::string& id, const std::string& version, const std::string& shortName)
    {
        const std::string pkg = m_base + "/pkg/" + shortName;
        records["products"][id] = Json::Value(Json::arrayValue);
        records["products"][id].append(
            NurvRecord(version, "Zarnu " + shortName, "INFO_HEADING=" + shortName,
                       "SHORT_NAME=" + shortName + ";MODULE_STANDARD_NAME=Zarnu " + shortName + " Package",
                       pkg + "/config.xml", {pkg + "/" + shortName + ".exe"}));
        PublishRecords();
    }
    void PublishRecords() { ASSERT_TRUE(WriteTextFile(m_content + "/nurv/records.json", ToJsonText(records))); }

    ReleaseService& m_service;
    wxString m_content;
    std::string m_base;
};

struct SignedMetadataAttack {
    const char* name;
    std::function<void(SignedRelease&)> attack;  // after the vendor's release was accepted
    MetadataRefusal catalogue;                   // the catalogue's refusal; None: accepted
    MetadataRefusal offer;                       // the refusal of product A's offer; None: taken
    bool checkFails;                             // no catalogue left in use at all
};

namespace attacks {

inline EnvelopeFields NextCatalogue(SignedRelease& r, const std::function<void(EnvelopeFields&)>& change)
{
    EnvelopeFields fields = r.Serial(6);
    change(fields);
    return fields;
}

inline int64_t Now()
{
    return static_cast<int64_t>(time(nullptr));
}

}  // namespace attacks

// clang-format off
inline const std::vector<SignedMetadataAttack>& SignedMetadataAttacks()
{
    using R = SignedRelease;
    static const std::vector<SignedMetadataAttack> rows = {
        {"a signed package definition served as the catalogue",
         [](R& r) { r.Publish(r.otherCatalogue, &r.newKey, attacks::NextCatalogue(r, [](EnvelopeFields& f) { f.role = "definition"; })); },
         MetadataRefusal::WrongRole, MetadataRefusal::None, false},
        {"the catalogue signed for another product",
         [](R& r) { r.Publish(r.otherCatalogue, &r.newKey, attacks::NextCatalogue(r, [](EnvelopeFields& f) { f.subject = R::kIdA; })); },
         MetadataRefusal::WrongSubject, MetadataRefusal::None, false},
        {"the catalogue record's settings changed (a licence offered)",
         [](R& r) {
             r.Publish(r.otherCatalogue, &r.newKey, r.Serial(6));
             r.ChangeRecord(R::kCatalogueId, [](Json::Value& v) { v["settings"] = "EULA_NEW_VERSION=9.9;EULA_PRODUCT_ID=7;OPEN_SOURCE_LICENSE_LINK_WIN=https://attacker.invalid/"; });
         },
         MetadataRefusal::RecordMismatch, MetadataRefusal::None, false},
        {"a record's version raised",
         [](R& r) { r.ChangeRecord(R::kIdA, [](Json::Value& v) { v["version"] = "99.0"; }); },
         MetadataRefusal::None, MetadataRefusal::RecordMismatch, false},
        {"installer arguments added to a record",
         [](R& r) { r.ChangeRecord(R::kIdA, [](Json::Value& v) { v["settings"] = v["settings"].asString() + ";ADD_CMD_ARGS=/evil"; }); },
         MetadataRefusal::None, MetadataRefusal::RecordMismatch, false},
        {"a licence link added to a record",
         [](R& r) { r.ChangeRecord(R::kIdA, [](Json::Value& v) { v["settings"] = v["settings"].asString() + ";OPEN_SOURCE_LICENSE_LINK_WIN=https://attacker.invalid/"; }); },
         MetadataRefusal::None, MetadataRefusal::RecordMismatch, false},
        {"an older record replayed",
         [](R& r) {
             EnvelopeFields older = r.OfferFields(R::kIdA);
             older.serial = 4;
             ASSERT_TRUE(WriteTextFile(r.PackagePath("AAA") + ".sig", r.newKey.Envelope(ReadTextFile(r.PackagePath("AAA")), older)));
         },
         MetadataRefusal::None, MetadataRefusal::Replayed, false},
        {"a record of the accepted serial with other content",
         [](R& r) {
             r.ChangeRecord(R::kIdA, [](Json::Value& v) { v["version"] = "99.0"; });
             EnvelopeFields reused = r.OfferFields(R::kIdA);
             reused.serial = 5;
             ASSERT_TRUE(WriteTextFile(r.PackagePath("AAA") + ".sig", r.newKey.Envelope(ReadTextFile(r.PackagePath("AAA")), reused)));
         },
         MetadataRefusal::None, MetadataRefusal::SerialReused, false},
        {"another record under a serial kept without its content",
         [](R& r) {
             // The record of accepted serials as the manager wrote it before it kept what a serial bound.
             trustfaults::WriteRecord("{\"catalogueSerial\": \"5\", \"catalogueSha256\": \"" + HexSha256(r.goodCatalogue) +
                                      "\", \"recordSerials\": {\"" + R::kIdA + "\": \"5\"}}\n");
             r.ChangeRecord(R::kIdA, [](Json::Value& v) { v["version"] = "99.0"; });
             EnvelopeFields reused = r.OfferFields(R::kIdA);
             reused.serial = 5;
             ASSERT_TRUE(WriteTextFile(r.PackagePath("AAA") + ".sig", r.newKey.Envelope(ReadTextFile(r.PackagePath("AAA")), reused)));
         },
         MetadataRefusal::None, MetadataRefusal::SerialWithoutDigest, false},
        {"an expiry far ahead",
         [](R& r) { r.Publish(r.otherCatalogue, &r.newKey, attacks::NextCatalogue(r, [](EnvelopeFields& f) { f.expires = attacks::Now() + 9000 * 86400LL; })); },
         MetadataRefusal::ExpiryTooFar, MetadataRefusal::None, false},
        {"the same serial with other content",
         [](R& r) { r.Publish(r.otherCatalogue, &r.newKey, r.Serial(5)); },
         MetadataRefusal::SerialReused, MetadataRefusal::None, false},
        {"an endless signature",
         [](R& r) {
             r.ServeCatalogue(r.otherCatalogue);
             r.ServeCatalogueEnvelope(std::string(256 * 1024, 'x'));
         },
         MetadataRefusal::EnvelopeTooLarge, MetadataRefusal::None, false},
        {"a slow signature",
         [](R& r) {
             r.Publish(r.otherCatalogue, &r.newKey, r.Serial(6));
             Json::Value slow(Json::objectValue);
             // The bound applies to every fetch of the check: room for a busy machine's.
             slow["delay_ms"] = 30000;
             ASSERT_TRUE(r.Service().SetRule("/ProductMaster.xml.sig", slow));
             SetCurlRunLimitForTesting(8000);
         },
         MetadataRefusal::EnvelopeTooSlow, MetadataRefusal::None, false},
        {"the kept catalogue past its expiry",
         [](R& r) {
             r.Publish(r.otherCatalogue, &r.stranger, r.Serial(6));
             platform::SetClock(wxDateTime::Now() + wxTimeSpan::Days(3));
         },
         MetadataRefusal::BadSignature, MetadataRefusal::None, true},
        {"a trusted key that cannot be read",
         [](R& r) {
             Json::Value settings(Json::objectValue);
             settings["metadataSigningKeys"] = r.newKey.SettingEntry() + ", backup=bm90IGEga2V5";
             r.WriteSettings(settings);
         },
         MetadataRefusal::KeyUnusable, MetadataRefusal::None, true},
        {"a settings file with a comma left out",
         [](R& r) {
             ASSERT_TRUE(WriteTextFile(Root() + "/settings.json", R"({"metadataSigningKeys": ")" + r.newKey.SettingEntry() + R"(" "requireSignedMetadata": "true"})"));
             SetProgramSettingsFileForTesting(Root() + "/settings.json");
         },
         MetadataRefusal::SettingsUnusable, MetadataRefusal::None, true},
        {"the signing keys written as a list",
         [](R& r) {
             Json::Value settings(Json::objectValue);
             settings["metadataSigningKeys"].append(r.newKey.SettingEntry());
             r.WriteSettings(settings);
         },
         MetadataRefusal::SettingsUnusable, MetadataRefusal::None, true},
        {"a crypto library without Ed25519",
         [](R&) { SetCryptoWithoutEd25519ForTesting(true); },
         MetadataRefusal::CryptoUnavailable, MetadataRefusal::None, true},
        {"a check failing for another cause once the accepted catalogue has expired",
         [](R& r) {
             r.ChangeRecord(R::kCatalogueId, [](Json::Value& v) { v["urls"] = Json::Value(Json::arrayValue); });
             platform::SetClock(wxDateTime::Now() + wxTimeSpan::Days(3));
         },
         MetadataRefusal::None, MetadataRefusal::None, true},
    };
    return rows;
}
// clang-format on

// Attacks on a download after the check accepted the vendor's release with A's package
// definition (ServeVendorsReleaseWithDefinition): each refuses A's download with its cause,
// for A's offer or for its definition, and nothing of it is installed. The check's tests
// (tests/engine), the window's (tests/ui-check) and vyx's run them.
struct SignedDownloadAttack {
    const char* name;
    std::function<void(SignedRelease&)> attack;  // between the check and A's download
    MetadataRefusal refusal;                     // why A's download is refused
    MetadataRole role;                           // whose: A's offer (Package) or its definition
};

namespace attacks {

inline EnvelopeFields DefinitionWith(const std::function<void(EnvelopeFields&)>& change)
{
    EnvelopeFields fields = SignedRelease::DefinitionFields();
    change(fields);
    return fields;
}

}  // namespace attacks

// clang-format off
inline const std::vector<SignedDownloadAttack>& SignedDownloadAttacks()
{
    using R = SignedRelease;
    static const std::vector<SignedDownloadAttack> rows = {
        {"the offer expired between the check and the download",
         [](R&) { platform::SetClock(wxDateTime::Now() + wxTimeSpan::Days(2)); },
         MetadataRefusal::Expired, MetadataRole::Package},
        {"another definition than the one the offer names",
         [](R& r) { r.PublishDefinition("<modules><module name=\"other\"/></modules>\n", &r.newKey, R::DefinitionFields()); },
         MetadataRefusal::DigestMismatch, MetadataRole::Definition},
        {"the definition's signature removed",
         [](R& r) { r.PublishDefinition(R::kDefinitionA, nullptr, R::DefinitionFields()); },
         MetadataRefusal::SignatureMissing, MetadataRole::Definition},
        {"the definition signed by a key not trusted",
         [](R& r) { r.PublishDefinition(R::kDefinitionA, &r.untrusted, R::DefinitionFields()); },
         MetadataRefusal::UnknownKey, MetadataRole::Definition},
        {"the definition's signature forged",
         [](R& r) { r.PublishDefinition(R::kDefinitionA, &r.stranger, R::DefinitionFields()); },
         MetadataRefusal::BadSignature, MetadataRole::Definition},
        {"the definition signed as a package",
         [](R& r) { r.PublishDefinition(R::kDefinitionA, &r.newKey, attacks::DefinitionWith([](EnvelopeFields& f) { f.role = "package"; })); },
         MetadataRefusal::WrongRole, MetadataRole::Definition},
        {"the definition signed for another product",
         [](R& r) { r.PublishDefinition(R::kDefinitionA, &r.newKey, attacks::DefinitionWith([](EnvelopeFields& f) { f.subject = R::kIdC; })); },
         MetadataRefusal::WrongSubject, MetadataRole::Definition},
        {"the definition's signature expired",
         [](R& r) { r.PublishDefinition(R::kDefinitionA, &r.newKey, attacks::DefinitionWith([](EnvelopeFields& f) { f.expires = attacks::Now() - 3600; })); },
         MetadataRefusal::Expired, MetadataRole::Definition},
        {"an endless signature beside the definition",
         [](R& r) {
             r.PublishDefinition(R::kDefinitionA, nullptr, R::DefinitionFields());
             ASSERT_TRUE(WriteTextFile(r.DefinitionPath() + ".sig", std::string(256 * 1024, 'x')));
         },
         MetadataRefusal::EnvelopeTooLarge, MetadataRole::Definition},
    };
    return rows;
}
// clang-format on

}  // namespace zarnu::test
