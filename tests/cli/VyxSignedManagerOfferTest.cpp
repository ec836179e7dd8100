// The manager's own update through the stand-in release service that signs, as the demo
// serves it: the build's release content offers the next manager in a catalogue entry of
// its own (no update record names it), and the service signs that entry as its record. A
// check takes the offer only with that envelope; one made for another package, one that
// binds the entry as it was before it changed, an older one replayed, or none at all
// refuses the offer with its cause, under the manager's subject, while the products are
// offered as before.
#include "MetadataSignature.h"
#include "MetadataSigning.h"
#include "NurvStandIn.h"
#include "VyxTestSupport.h"

using namespace vyx_test;
using zarnu::test::EnvelopeFields;
using zarnu::test::FieldsFor;
using zarnu::test::KeySetting;
using zarnu::test::SigningKey;

namespace {

const std::string kManagerPackage = "/pkg/ZarnuSoftwareManager/Zarnu Software Manager.exe";

class VyxSignedManagerOfferTest : public VyxCommandTest {
protected:
    void SetUp() override
    {
        VyxCommandTest::SetUp();
        const std::string key = std::string(Root().fn_str()) + "/service-key.pem";
        ASSERT_TRUE(vendor.WritePrivateKey(key));
        ASSERT_TRUE(wxFileName::FileExists(StageDir() + "/demo-release" + kManagerPackage))
            << "the newer manager is built into the stage";
        signer = std::make_unique<ReleaseService>(
            StageDir() + "/demo-release", Root() + "/signer",
            std::vector<std::string>{"--content", std::string((SourceDir() + "/demo/release").fn_str()), "--sign-key",
                                     key, "--sign-key-id", "vendor-2026", "--sign-serial", "3"});
        ASSERT_TRUE(signer->IsRunning());
        zarnu::test::PointNurvAt(*signer);
        Json::Value settings(Json::objectValue);
        settings["analyticsProductionUrl"] = std::string(service->Url(kReportPath).utf8_str());
        settings["metadataSigningKeys"] = KeySetting({&vendor});
        ASSERT_TRUE(WriteTextFile(program + "/settings.json", JsonLine(settings)));
    }

    // The manager's entry as the build's catalogue holds it, as the record its envelope binds.
    Json::Value ManagerEntryRecord(const std::string& version) const
    {
        const std::string package = ReadTextFile(StageDir() + "/demo-release" + kManagerPackage);
        Json::Value record(Json::objectValue);
        record["version"] = version;
        record["name"] = "Zarnu Software Manager";
        record["md5"] = zarnu::test::HexMd5(package);
        record["size"] = std::to_string(package.size());
        record["urls"].append(std::string(signer->BaseUrl().utf8_str()) +
                              "/pkg/ZarnuSoftwareManager/Zarnu%20Software%20Manager.exe");
        return record;
    }

    const SigningKey vendor{"vendor-2026"};
    std::unique_ptr<ReleaseService> signer;
};

TEST_F(VyxSignedManagerOfferTest, TheServiceSignsTheManagersEntryAndACheckTakesItOnlyAsSigned)
{
    const std::string package = ReadTextFile(StageDir() + "/demo-release" + kManagerPackage);
    const std::string hotFolder = ReadTextFile(SourceDir() + "/demo/release" + kHotFolderPackage);
    Json::Value hotFolderRecord =
        zarnu::test::DemoNurvRecords(std::string(signer->BaseUrl().utf8_str()))["products"]["10000301"][0];
    const auto served = [](const std::string& envelope) {
        Json::Value rule(Json::objectValue);
        rule["body"] = envelope;
        return rule;
    };
    // The service's envelopes carry serial 3, which the first row accepts; the others come later.
    const auto fields = [](const std::string& subject, const Json::Value& record, uint64_t serial) {
        EnvelopeFields signedFor = FieldsFor("package", subject, record);
        signedFor.serial = serial;
        return signedFor;
    };
    Json::Value unpublished(Json::objectValue);
    unpublished["status"] = 404;
    struct Case {
        const char* name;
        Json::Value envelopeRule;  // null: the service signs the entry itself
        MetadataRefusal refusal;
    };
    const std::vector<Case> cases = {
        {"signed by the service", Json::Value(), MetadataRefusal::None},
        {"the envelope of another package in its place",
         served(vendor.Envelope(hotFolder, fields("10000301", hotFolderRecord, 3))), MetadataRefusal::WrongSubject},
        {"an envelope of the entry as it was before its version changed",
         served(vendor.Envelope(package, fields("VYX", ManagerEntryRecord("7.3.0.0"), 3))),
         MetadataRefusal::RecordMismatch},
        {"an older envelope of the entry, replayed",
         served(vendor.Envelope(package, fields("VYX", ManagerEntryRecord("7.3.0.1"), 2))), MetadataRefusal::Replayed},
        {"no envelope published for it", unpublished, MetadataRefusal::SignatureMissing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(signer->ClearRules());
        if (!c.envelopeRule.isNull()) {
            ASSERT_TRUE(signer->SetRule(kManagerPackage + ".sig", c.envelopeRule));
        }
        const size_t asked = signer->Requests(kManagerPackage + ".sig").size();
        std::string out, err;
        const int code = Run({"check", "--json"}, &out, &err);
        const Json::Value document = ParseJson(out);
        const Json::Value& catalogue = document["catalogue"];
        EXPECT_EQ(catalogue["signedBy"], "vendor-2026") << out;
        EXPECT_EQ(signer->Requests(kManagerPackage + ".sig").size(), asked + 1) << "the entry's envelope is fetched";
        EXPECT_TRUE(signer->Requests(kManagerPackage).empty()) << "a check downloads no package";
        const Json::Value refused = catalogue["refusedOffers"];
        if (c.refusal == MetadataRefusal::None) {
            EXPECT_EQ(code, EXIT_DONE) << out << err;
            EXPECT_EQ(refused.size(), 0u) << out;
            continue;
        }
        ASSERT_EQ(refused.size(), 1u) << out;
        EXPECT_EQ(refused[0]["catalogueId"], "VYX") << out;
        EXPECT_EQ(refused[0]["refused"], MetadataRefusalName(c.refusal)) << out;
        EXPECT_TRUE(
            Contains(refused[0]["message"].asString(), std::string(DescribeMetadataRefusal(c.refusal).utf8_str())))
            << out;
        EXPECT_TRUE(Contains(err, std::string(DescribeMetadataRefusal(c.refusal).utf8_str()))) << err;
        // The products are offered as before.
        bool hotFolderOffered = false;
        for (const Json::Value& product : document["products"])
            hotFolderOffered = hotFolderOffered || product["id"] == "HFT";
        EXPECT_TRUE(hotFolderOffered) << out;
    }
}

}  // namespace
