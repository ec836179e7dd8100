// "vyx hold" and "vyx unhold": an administrator keeps an installed product at its version in
// the machine's policy, and neither "upgrade" nor "upgrade --all" touches it until released.
#include <sys/stat.h>

#include "HoldPolicy.h"
#include "VyxTestSupport.h"
#include "platform/Facts.h"

using namespace vyx_test;

namespace {

class VyxHoldTest : public VyxCommandTest {
protected:
    // The Hot Folder Tool installed at 1.5 while the service offers 2.0.
    void InstallAnOlderHotFolderTool()
    {
        std::string out, err;
        ASSERT_EQ(Run({"install", "HFT", "--accept-licence"}, &out, &err), EXIT_DONE) << out << err;
        platform::RegKey key(kHotFolderKey);
        ASSERT_TRUE(key.SetValue(wxS("version"), wxS("1.5")));
        ASSERT_EQ(Run({"check", "--json"}, &out, &err), EXIT_DONE) << out << err;
    }

    Json::Value ListedHotFolderTool()
    {
        std::string out, err;
        EXPECT_EQ(Run({"list", "--json"}, &out, &err), EXIT_DONE) << out << err;
        const Json::Value document = ParseJson(out);
        for (const Json::Value& product : document["products"])
            if (product["id"] == "HFT")
                return product;
        ADD_FAILURE() << "HFT is not listed: " << out;
        return Json::Value();
    }
};

TEST_F(VyxHoldTest, AHeldProductIsListedWithItsOfferButNeverUpgradedUntilReleased)
{
    ASSERT_NO_FATAL_FAILURE(InstallAnOlderHotFolderTool());
    std::string out, err;
    ASSERT_EQ(Run({"hold", "HFT"}, &out, &err), EXIT_DONE) << out << err;
    EXPECT_TRUE(Contains(out, "HFT is held at 1.5")) << out;
    EXPECT_EQ(Run({"hold", "hft"}, &out, &err), EXIT_NOTHING_TO_DO) << out << err;

    Json::Value listed = ListedHotFolderTool();
    EXPECT_EQ(listed["held"], "1.5");
    EXPECT_EQ(listed["update"], false);
    EXPECT_EQ(listed["available"], "2.0") << "the offer is still shown";
    ASSERT_EQ(Run({"list"}, &out, &err), EXIT_DONE);
    EXPECT_TRUE(Contains(out, "held at 1.5")) << out;

    // Neither a fresh check nor an upgrade of any kind takes it.
    ASSERT_EQ(Run({"upgrade", "--all", "--json"}, &out, &err), EXIT_NOTHING_TO_DO) << out << err;
    EXPECT_EQ(RegText(kHotFolderKey, "version"), "1.5");
    ASSERT_EQ(Run({"upgrade", "HFT"}, &out, &err), EXIT_NOTHING_TO_DO) << out << err;
    EXPECT_TRUE(Contains(out + err, "Held by your administrator; 2.0 available")) << out << err;
    EXPECT_EQ(RegText(kHotFolderKey, "version"), "1.5");
    ASSERT_EQ(Run({"check", "--json"}, &out, &err), EXIT_DONE);
    EXPECT_TRUE(Contains(out, "\"held\" : \"1.5\"") || Contains(out, "\"held\":\"1.5\"")) << out;

    ASSERT_EQ(Run({"unhold", "HFT", "--json"}, &out, &err), EXIT_DONE) << out << err;
    EXPECT_EQ(ParseJson(out)["status"], "done");
    EXPECT_EQ(ListedHotFolderTool()["update"], true);
    ASSERT_EQ(Run({"upgrade", "--all"}, &out, &err), EXIT_DONE) << out << err;
    EXPECT_EQ(RegText(kHotFolderKey, "version"), "2.0");
    EXPECT_EQ(Run({"unhold", "HFT"}, &out, &err), EXIT_NOTHING_TO_DO);
}

TEST_F(VyxHoldTest, OnlyAnAdministratorChangesHoldsAndAPlantedPolicyIsIgnored)
{
    ASSERT_NO_FATAL_FAILURE(InstallAnOlderHotFolderTool());
    std::string out, err;
    ASSERT_TRUE(platform::SetFact("is_admin", false));
    EXPECT_EQ(Run({"hold", "HFT"}, &out, &err), EXIT_FAILED);
    EXPECT_TRUE(Contains(err, "only an administrator")) << err;
    EXPECT_FALSE(wxFileName::FileExists(GetHoldPolicyFilePath()));

    ASSERT_TRUE(platform::SetFact("is_admin", true));
    ASSERT_EQ(Run({"hold", "HFT"}, &out, &err), EXIT_DONE) << out << err;
    EXPECT_FALSE(ListedHotFolderTool()["held"].isNull());
    // Anyone may write it now: its holds count for nothing.
    ASSERT_EQ(::chmod(GetHoldPolicyFilePath().utf8_str(), 0666), 0);
    const Json::Value listed = ListedHotFolderTool();
    EXPECT_TRUE(listed["held"].isNull());
    EXPECT_EQ(listed["update"], true);
    EXPECT_EQ(Run({"unhold", "HFT"}, &out, &err), EXIT_FAILED);
    EXPECT_TRUE(Contains(err, "not trusted")) << err;
    EXPECT_EQ(Run({"hold", "NOPE"}, &out, &err), EXIT_UNKNOWN_PRODUCT);
    EXPECT_EQ(Run({"hold"}, &out, &err), EXIT_USAGE);
}

}  // namespace
