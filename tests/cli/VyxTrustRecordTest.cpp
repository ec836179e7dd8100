// The machine's record of the signed metadata accepted before, through vyx: a record that
// fails its checks (TrustRecordFaults.h, which the engine's tests run too) is ignored with
// its reason on standard error and nothing signed is taken (exit 14), so that no link,
// other account or damaged file brings an older catalogue back; a serial kept far ahead is
// named with its record, and a removed record starts afresh.
#include <sys/stat.h>
#include <unistd.h>

#include "MetadataSignature.h"
#include "MetadataSigning.h"
#include "MetadataTrust.h"
#include "SignedDemoRelease.h"
#include "TrustRecordFaults.h"
#include "VyxTestSupport.h"

using namespace vyx_test;
using zarnu::test::KeySetting;
using zarnu::test::SigningKey;

namespace {

class VyxTrustRecordTest : public VyxCommandTest {
protected:
    void SetUp() override
    {
        VyxCommandTest::SetUp();
        if (::geteuid() != 0)
            GTEST_SKIP() << "other owners can only be made by root";
        release = std::make_unique<SignedDemoRelease>(*service, vendor);
        Json::Value settings(Json::objectValue);
        settings["analyticsProductionUrl"] = std::string(service->Url(kReportPath).utf8_str());
        settings["metadataSigningKeys"] = KeySetting({&vendor});
        ASSERT_TRUE(WriteTextFile(program + "/settings.json", JsonLine(settings)));
    }

    // A check that takes the vendor's catalogue of this serial.
    void AcceptCatalogue(uint64_t serial)
    {
        ASSERT_TRUE(release->Publish(vendor, serial));
        std::string out, err;
        ASSERT_EQ(Run({"check"}, &out, &err), EXIT_DONE) << out << err;
        ASSERT_EQ(LastAcceptedCatalogueSerial(), serial);
    }

    const SigningKey vendor{"vendor-2026"};
    std::unique_ptr<SignedDemoRelease> release;
};

TEST_F(VyxTrustRecordTest, ARecordThatFailsItsChecksIsToldAndNothingSignedIsTaken)
{
    for (const zarnu::test::TrustRecordFault& fault : zarnu::test::TrustRecordFaults()) {
        SCOPED_TRACE(fault.name);
        ::unlink(MetadataTrustFilePath().fn_str());  // a fresh machine
        ASSERT_NO_FATAL_FAILURE(AcceptCatalogue(5));
        fault.plant();
        // The vendor's older catalogue, offered again.
        ASSERT_TRUE(release->Publish(vendor, 4));
        std::string out, err;
        EXPECT_EQ(Run({"check", "--json"}, &out, &err), EXIT_METADATA_REFUSED) << out << err;
        const Json::Value catalogue = ParseJson(out)["catalogue"];
        EXPECT_EQ(catalogue["refused"], "trust-record-untrusted") << out;
        EXPECT_EQ(catalogue["lastGoodInUse"], true) << out;
        EXPECT_TRUE(Contains(err, "(" + std::string(MetadataTrustFilePath().utf8_str()) + ") is not taken: ")) << err;
        EXPECT_TRUE(Contains(err, fault.why)) << err;
        EXPECT_TRUE(Contains(err, "until an administrator mends or removes it")) << err;
        // No offer is taken either.
        ASSERT_FALSE(catalogue["refusedOffers"].empty()) << out;
        for (const Json::Value& offer : catalogue["refusedOffers"])
            EXPECT_EQ(offer["refused"], "trust-record-untrusted") << out;
        fault.undo();
    }
}

TEST_F(VyxTrustRecordTest, ASerialKeptFarAheadIsNamedAndARemovedRecordStartsAfresh)
{
    ASSERT_NO_FATAL_FAILURE(AcceptCatalogue(5));
    ASSERT_TRUE(StoreAcceptedCatalogue(UINT64_MAX, std::string(64, '0')));
    ASSERT_TRUE(release->Publish(vendor, 6));
    std::string out, err;
    EXPECT_EQ(Run({"check", "--json"}, &out, &err), EXIT_METADATA_REFUSED) << out << err;
    EXPECT_EQ(ParseJson(out)["catalogue"]["refused"], "replayed") << out;
    EXPECT_TRUE(Contains(err, "Serial 18446744073709551615 was accepted before on this machine (" +
                                  std::string(MetadataTrustFilePath().utf8_str()) + "); this one has serial 6."))
        << err;
    ASSERT_EQ(::unlink(MetadataTrustFilePath().fn_str()), 0);
    EXPECT_EQ(Run({"check"}, &out, &err), EXIT_DONE) << out << err;
    EXPECT_EQ(LastAcceptedCatalogueSerial(), 6u);
}

}  // namespace
