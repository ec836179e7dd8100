// The dependency packages with signatures required: the cloud connector's record is taken
// only with a valid envelope of its own, its download is judged like every other and its
// package checked for its signed SHA-256 as well as its MD5. A package planted by a
// release service that holds no signing key never runs. One process per case: the
// dependency records are process-wide and fetched once.
#include "DependencyFixture.h"

#include "CaseNames.h"
#include "DependencyRefusalCases.h"

#include "KOLPServiceImpl.h"
#include "MetadataSignature.h"
#include "MetadataSigning.h"

namespace deps_test {
namespace {

using zarnu::test::EnvelopeFields;
using zarnu::test::SigningKey;

// A package that, were it run, would leave a mark in the root and claim the connector's key.
const std::string kPlantedPackage =
    "#!/bin/sh\n"
    "touch \"$ZARNU_PLATFORM_ROOT/planted-package-ran\"\n"
    "zarnu-reg add 'HKEY_LOCAL_MACHINE\\SOFTWARE\\Brennholt\\ZarnuAppsCloudConnector' Version 9.9.9 || true\n";

enum class Attack {
    None,                   // the vendor's package, signed: installed
    NoEnvelope,             // no signature published
    StrangerKey,            // the planted package signed by a key the settings do not hold
    RecordPointsAtPlanted,  // the record's md5 changed to the planted package's, the genuine envelope kept
    PlantedBehindGenuine,   // the genuine record and envelope, the planted package served
    Sha256Differs,          // the envelope's SHA-256 is not the package's, its MD5 is
};

struct AttackCase {
    const char* name;
    Attack attack;
    MetadataRefusal refusal;  // of the record; None when the record is taken
    bool installed;
};

std::string PrintCase(const ::testing::TestParamInfo<AttackCase>& info)
{
    return info.param.name;
}

class SignedDependencyTest : public DependencyFixture, public ::testing::WithParamInterface<AttackCase> {
protected:
    void SetUp() override
    {
        DependencyFixture::SetUp();
        // The WebView2 runtime of the system serves: only the connector is installed.
        SetRegText(kMicrosoftMachineKey, "pv", "120.0.2210.55");
        Json::Value settings = zarnu::test::ParseJsonText(ReadTextFile(Root() + "/settings.json"));
        settings["metadataSigningKeys"] = vendor.SettingEntry();
        ASSERT_TRUE(WriteTextFile(Root() + "/settings.json", zarnu::test::ToJsonText(settings)));
        genuine = ReadTextFile(SourceDir() + "/demo/release" + kConnectorPackagePath);
    }

    void Serve(const std::string& path, const std::string& body)
    {
        Json::Value rule(Json::objectValue);
        rule["body"] = body;
        ASSERT_TRUE(service->SetRule(path, rule));
    }

    // The connector's record as the demo has it.
    Json::Value ConnectorRecord() const
    {
        return zarnu::test::DemoNurvRecords(std::string(service->BaseUrl().utf8_str()))["products"][kConnectorId][0];
    }

    // The envelope published beside the connector's package, bound to the record and the
    // demo's definition.
    static EnvelopeFields RecordFields(const Json::Value& record)
    {
        EnvelopeFields fields =
            zarnu::test::FieldsFor("package", kConnectorId, record,
                                   ReadTextFile(SourceDir() + "/demo/release/pkg/ZarnuAppsCloudConnector/config.xml"));
        fields.md5 = record["md5"].asString();
        return fields;
    }

    const SigningKey vendor{"vendor-2026"};
    const SigningKey stranger{"attacker"};
    std::string genuine;
};

TEST_P(SignedDependencyTest, ThePlantedPackageNeverRuns)
{
    const AttackCase& c = GetParam();
    const std::string plantedMd5 = zarnu::test::HexMd5(kPlantedPackage);
    const std::string sigPath = kConnectorPackagePath + ".sig";
    // The package definition is the vendor's, signed.
    const std::string definitionPath = "/pkg/ZarnuAppsCloudConnector/config.xml";
    Serve(definitionPath + ".sig", vendor.Envelope(ReadTextFile(SourceDir() + "/demo/release" + definitionPath),
                                                   zarnu::test::FieldsFor("definition", kConnectorId, Json::Value())));
    const Json::Value genuineRecord = ConnectorRecord();
    Json::Value plantedRecord = genuineRecord;
    plantedRecord["md5"] = plantedMd5;
    switch (c.attack) {
    case Attack::None: Serve(sigPath, vendor.Envelope(genuine, RecordFields(genuineRecord))); break;
    case Attack::NoEnvelope: break;
    case Attack::StrangerKey:
        Serve(kConnectorPackagePath, kPlantedPackage);
        UseRecords([&](Json::Value& products) { products[kConnectorId][0]["md5"] = plantedMd5; });
        Serve(sigPath, stranger.Envelope(kPlantedPackage, RecordFields(plantedRecord)));
        break;
    case Attack::RecordPointsAtPlanted:
        Serve(kConnectorPackagePath, kPlantedPackage);
        UseRecords([&](Json::Value& products) { products[kConnectorId][0]["md5"] = plantedMd5; });
        Serve(sigPath, vendor.Envelope(genuine, RecordFields(genuineRecord)));
        break;
    case Attack::PlantedBehindGenuine:
        Serve(kConnectorPackagePath, kPlantedPackage);
        Serve(sigPath, vendor.Envelope(genuine, RecordFields(genuineRecord)));
        break;
    case Attack::Sha256Differs:
        Serve(sigPath, vendor.EnvelopeWithDigest(std::string(64, '0'), RecordFields(genuineRecord)));
        break;
    }
    InstallAndWait();

    EXPECT_EQ(KOLPServiceImpl::GetInstance().m_refusal, c.refusal);
    // What the window tells: the record's refusal, or the download that was not the package
    // signed, in the engine's words.
    const std::vector<DependencyRefusal> refusals = VYXDependenciesImpl::Refusals();
    if (c.installed) {
        EXPECT_TRUE(refusals.empty());
    } else {
        ASSERT_EQ(refusals.size(), 1u);
        EXPECT_EQ(refusals[0].productId, kConnectorId);
        EXPECT_EQ(refusals[0].record, c.refusal);
        if (c.refusal == MetadataRefusal::None) {
            EXPECT_TRUE(refusals[0].download.outcome == DownloadOutcome::DigestMismatch ||
                        refusals[0].download.outcome == DownloadOutcome::NotVerifiable)
                << DownloadOutcomeMessage(refusals[0].download, RetryMeans::NextRun);
        }
        EXPECT_TRUE(LogHas(std::string(DescribeDependencyRefusals(refusals).BeforeFirst('\n').utf8_str())));
    }
    if (c.refusal != MetadataRefusal::None) {
        EXPECT_EQ(recorder.results, std::vector<int>{DependencyState::ServiceUnreachable});
        EXPECT_EQ(RequestCount(kConnectorPackagePath), 0u) << "nothing of a refused record is fetched";
        EXPECT_TRUE(LogHas("is refused: " + std::string(DescribeMetadataRefusal(c.refusal).utf8_str())));
    }
    if (c.installed) {
        EXPECT_EQ(recorder.results, std::vector<int>{DependencyState::Installed});
        EXPECT_EQ(RegText(kConnectorVersionKey, "Version"), "1.3.0");
    } else {
        EXPECT_EQ(RegText(kConnectorVersionKey, "Version"), "<missing>");
        EXPECT_NE(recorder.results, std::vector<int>{DependencyState::Installed});
        EXPECT_FALSE(wxFileName::FileExists(packageBase + "/Downloads/KOLP/1.3.0/ZarnuAppsCloudConnector.exe"))
            << "a package that failed its check is not kept";
    }
    EXPECT_FALSE(wxFileName::FileExists(Root() + "/planted-package-ran"));
    if (HasFailure())
        for (const std::string& line : LogLines())
            std::cerr << line << "\n";
}

INSTANTIATE_TEST_SUITE_P(
    Attacks, SignedDependencyTest,
    ::testing::Values(AttackCase{"SignedPackageIsInstalled", Attack::None, MetadataRefusal::None, true},
                      AttackCase{"NoEnvelope", Attack::NoEnvelope, MetadataRefusal::SignatureMissing, false},
                      AttackCase{"StrangerKey", Attack::StrangerKey, MetadataRefusal::UnknownKey, false},
                      AttackCase{"RecordPointsAtPlanted", Attack::RecordPointsAtPlanted,
                                 MetadataRefusal::RecordMismatch, false},
                      AttackCase{"PlantedBehindGenuine", Attack::PlantedBehindGenuine, MetadataRefusal::None, false},
                      AttackCase{"Sha256Differs", Attack::Sha256Differs, MetadataRefusal::None, false}),
    PrintCase);

// The words for each refusal of the shared table, which the window's tests show too: which
// package, and the cause, in that order.
class DependencyRefusalWordsTest : public ::testing::TestWithParam<zarnu::test::DependencyRefusalCase> {};

TEST_P(DependencyRefusalWordsTest, EachRefusalNamesItsPackageAndItsCause)
{
    const wxString text = DescribeDependencyRefusals(GetParam().refusals);
    size_t at = 0;
    for (const wxString& part : GetParam().says) {
        const size_t found = text.find(part, at);
        ASSERT_NE(found, wxString::npos) << part << " in " << text;
        at = found + part.length();
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, DependencyRefusalWordsTest, ::testing::ValuesIn(zarnu::test::DependencyRefusalCases()),
                         [](const auto& info) { return zarnu::test::CaseName(info.index, {info.param.name}); });

}  // namespace
}  // namespace deps_test
