// The machine's record of the signed metadata accepted before, through vyx: a record that
// fails its checks (TrustRecordFaults.h, which the engine's tests run too) is ignored with
// its reason on standard error and nothing signed is taken (exit 14), so that no link,
// other account or damaged file brings an older catalogue back; a serial kept far ahead is
// named with its record, and a removed record starts afresh.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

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

    // vyx run by another account, as setpriv starts it (no group of root's kept).
    int RunAs(uid_t account, const std::vector<std::string>& arguments, std::string* out, std::string* err)
    {
        std::vector<std::string> words{"--reuid=" + std::to_string(account), "--regid=" + std::to_string(account),
                                       "--clear-groups", "--", std::string((program + "/vyx").fn_str())};
        words.insert(words.end(), arguments.begin(), arguments.end());
        VyxRun run("/usr/bin/setpriv", words);
        EXPECT_TRUE(run.Started());
        const int code = run.Wait();
        *out = run.out;
        *err = run.err;
        return code;
    }

    // The root becomes the account's (vyx writes its own files all over it), but for the
    // machine's folders below it down to the record, which stay root's (0755) as an
    // administrator made them; the record keeps whatever owner it has.
    static void HandRootTo(uid_t account)
    {
        const std::filesystem::path record(std::string(MetadataTrustFilePath().fn_str()));
        const std::filesystem::path root(std::string(Root().fn_str()));
        std::vector<std::filesystem::path> machine;
        for (std::filesystem::path part = record.parent_path(); part != root; part = part.parent_path())
            machine.push_back(part);
        ASSERT_EQ(::chown(root.c_str(), account, account), 0);
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
            const std::filesystem::path& path = entry.path();
            if (path != record && std::find(machine.begin(), machine.end(), path) == machine.end()) {
                ASSERT_EQ(::lchown(path.c_str(), account, account), 0) << path;
            }
        }
        for (const std::filesystem::path& folder : machine)
            ASSERT_EQ(::chmod(folder.c_str(), 0755), 0) << folder;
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

// The real vyx run by other accounts (setpriv): root's record holds for them, an older
// catalogue is refused as replayed and a newer one taken without the record changing (they
// may not write it); a record of one account is no one else's, root's included.
TEST_F(VyxTrustRecordTest, OtherAccountsRunningVyxCannotTakeTheMachineBack)
{
    const uid_t account = zarnu::test::kOtherAccount;
    const uid_t third = zarnu::test::kOtherAccount + 1;
    const std::string record(MetadataTrustFilePath().fn_str());
    const std::string policy = record.substr(0, record.rfind('/'));
    ASSERT_NO_FATAL_FAILURE(AcceptCatalogue(5));
    const std::string rootsRecord = ReadTextFile(MetadataTrustFilePath());
    const zarnu::test::FoldersSearchableByAll walk(std::string(Root().fn_str()));
    // The program's tool tree is the build's (linked from the program's folder), which may lie
    // in a checkout no other account can search.
    const zarnu::test::FoldersSearchableByAll tools(std::string(StageDir().fn_str()));
    ASSERT_NO_FATAL_FAILURE(HandRootTo(account));
    struct stat info {};

    std::string out, err;
    ASSERT_TRUE(release->Publish(vendor, 4));
    EXPECT_EQ(RunAs(account, {"check", "--json"}, &out, &err), EXIT_METADATA_REFUSED) << out << err;
    EXPECT_EQ(ParseJson(out)["catalogue"]["refused"], "replayed") << out;
    EXPECT_TRUE(Contains(err, "Serial 5 was accepted before on this machine")) << err;

    ASSERT_TRUE(release->Publish(vendor, 6));
    EXPECT_EQ(RunAs(account, {"check", "--json"}, &out, &err), EXIT_DONE) << out << err;
    EXPECT_EQ(ParseJson(out)["catalogue"]["serial"].asUInt64(), 6u) << out;
    EXPECT_EQ(ReadTextFile(MetadataTrustFilePath()), rootsRecord) << "the account may not write root's record";
    ASSERT_EQ(::lstat(record.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);

    // A record of another account's, where that account was let write: refused to the
    // account that runs the check, whatever it offers.
    ASSERT_EQ(::chown(record.c_str(), third, third), 0);
    EXPECT_EQ(RunAs(account, {"check", "--json"}, &out, &err), EXIT_METADATA_REFUSED) << out << err;
    EXPECT_EQ(ParseJson(out)["catalogue"]["refused"], "trust-record-untrusted") << out;
    EXPECT_TRUE(Contains(err, record + " belongs to user " + std::to_string(third))) << err;

    // The account's own folder: it keeps its own record, which root does not take.
    ASSERT_EQ(::unlink(record.c_str()), 0);
    ASSERT_EQ(::chown(policy.c_str(), account, account), 0);
    EXPECT_EQ(RunAs(account, {"check", "--json"}, &out, &err), EXIT_DONE) << out << err;
    ASSERT_EQ(::lstat(record.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, account);
    ASSERT_EQ(::chown(Root().fn_str(), 0, 0), 0);  // the machine's again, but for that folder
    EXPECT_EQ(Run({"check", "--json"}, &out, &err), EXIT_METADATA_REFUSED) << out << err;
    EXPECT_EQ(ParseJson(out)["catalogue"]["refused"], "trust-record-untrusted") << out;
    EXPECT_TRUE(Contains(err, policy + " belongs to user " + std::to_string(account))) << err;
}

}  // namespace
