// Holding a product at its version: the machine-wide policy file (trusted only when no one but
// its owner may write it), changes by an administrator, and the check's list with held updates.
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <wx/filename.h>

#include "HoldPolicy.h"
#include "Product.h"
#include "TestRoot.h"
#include "platform/Facts.h"
#include "platform/Files.h"

using namespace zarnu::test;

namespace {

void WritePolicy(const std::string& text, mode_t mode)
{
    const wxString path = GetHoldPolicyFilePath();
    ASSERT_FALSE(path.empty());
    ASSERT_TRUE(platform::MakeFolders(wxFileName(path).GetPath()));
    ASSERT_TRUE(platform::AtomicWriteFile(path, text, 0644));
    ASSERT_EQ(::chmod(path.utf8_str(), mode), 0);
}

TEST(HoldPolicyFile, OnlyAFileThatNoOneElseMayWriteIsTaken)
{
    const std::string good = R"({"holds": {"HFT": {"version": "2.1.0.0"}, "pdr": {"version": "5.0"}}})";
    const struct {
        const char* name;
        std::string text;
        mode_t mode;
        size_t holds;
        const char* ignored;  // a part of the reason, or empty when taken
    } cases[] = {
        {"owner only", good, 0644, 2, ""},
        {"read-only", good, 0444, 2, ""},
        {"group may write", good, 0664, 0, "others than its owner"},
        {"anyone may write", good, 0646, 0, "others than its owner"},
        {"no JSON", "{holds", 0644, 0, "no JSON object"},
        {"an array", "[1, 2]", 0644, 0, "no JSON object"},
        {"entries without a version text", R"({"holds": {"A": {}, "B": {"version": 3}, "C": "1.0"}})", 0644, 0, ""},
        {"no holds member", "{}", 0644, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WritePolicy(c.text, c.mode);
        const HoldPolicy policy = ReadHoldPolicy();
        EXPECT_EQ(policy.holds.size(), c.holds);
        if (*c.ignored) {
            EXPECT_NE(policy.ignoredBecause.Find(c.ignored), wxNOT_FOUND) << policy.ignoredBecause;
        } else {
            EXPECT_TRUE(policy.ignoredBecause.empty()) << policy.ignoredBecause;
        }
    }
    WritePolicy(good, 0644);
    const HoldPolicy policy = ReadHoldPolicy();
    ASSERT_NE(policy.Find("hft"), nullptr) << "ids compare without case";
    EXPECT_EQ(policy.Find("Hft")->version, "2.1.0.0");
    EXPECT_EQ(policy.Find("PDR")->id, "pdr");
    EXPECT_EQ(policy.Find("OQV"), nullptr);
}

TEST(HoldPolicyFile, ALinkInItsPlaceIsNotFollowed)
{
    const wxString target = Root() + "/elsewhere.json";
    ASSERT_TRUE(platform::AtomicWriteFile(target, R"({"holds": {"HFT": {"version": "1"}}})", 0644));
    const wxString path = GetHoldPolicyFilePath();
    ASSERT_TRUE(platform::MakeFolders(wxFileName(path).GetPath()));
    ASSERT_EQ(::symlink(target.utf8_str(), path.utf8_str()), 0);
    const HoldPolicy policy = ReadHoldPolicy();
    EXPECT_TRUE(policy.holds.empty());
    EXPECT_FALSE(policy.ignoredBecause.empty());
}

TEST(HoldPolicyFile, NoFileNoHolds)
{
    const HoldPolicy policy = ReadHoldPolicy();
    EXPECT_TRUE(policy.holds.empty());
    EXPECT_TRUE(policy.ignoredBecause.empty());
}

TEST(HoldPolicyChanges, OnlyAnAdministratorHoldsAndReleases)
{
    ASSERT_TRUE(platform::SetFact("is_admin", true));
    EXPECT_EQ(HoldProduct("HFT", "2.1.0.0"), HoldChange::Done);
    EXPECT_EQ(HoldProduct("hft", "2.1.0.0"), HoldChange::Unchanged);
    EXPECT_EQ(HoldProduct("PDR", "5.0"), HoldChange::Done);
    HoldPolicy policy = ReadHoldPolicy();
    ASSERT_EQ(policy.holds.size(), 2u);
    EXPECT_EQ(policy.Find("HFT")->version, "2.1.0.0");
    struct stat info {};
    ASSERT_EQ(::stat(GetHoldPolicyFilePath().utf8_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u) << "readable by all, written by its owner only";

    EXPECT_EQ(ReleaseProduct("Hft"), HoldChange::Done);
    EXPECT_EQ(ReleaseProduct("HFT"), HoldChange::Unchanged);
    policy = ReadHoldPolicy();
    EXPECT_EQ(policy.holds.size(), 1u);
    EXPECT_EQ(policy.Find("HFT"), nullptr);

    ASSERT_EQ(::chmod(GetHoldPolicyFilePath().utf8_str(), 0666), 0);
    EXPECT_EQ(HoldProduct("OQV", "1.0"), HoldChange::Untrusted) << "never written on top of a planted file";
}

TEST(HoldPolicyChanges, AUserWhoIsNoAdministratorIsRefused)
{
    ASSERT_TRUE(platform::SetFact("is_admin", false));
    EXPECT_EQ(HoldProduct("HFT", "2.1.0.0"), HoldChange::NotAdministrator);
    EXPECT_EQ(ReleaseProduct("HFT"), HoldChange::NotAdministrator);
    EXPECT_FALSE(wxFileName::FileExists(GetHoldPolicyFilePath()));
}

Product MakeProduct(const char* shortName, int workflow, const char* installed, const char* available)
{
    Product product;
    product.SetShortName(shortName);
    product.SetWorkflow(workflow);
    product.SetInstalledVersion(installed);
    product.SetAvailableVersion(available);
    return product;
}

TEST(HoldPolicyOnACheck, HeldUpdatesAreNotOfferedButStillShown)
{
    HoldPolicy policy;
    policy.holds["hft"] = HeldVersion{"HFT", "2.1.0.0"};
    policy.holds["pdr"] = HeldVersion{"PDR", "5.0"};
    policy.holds["oqv"] = HeldVersion{"OQV", "1.0"};
    UpdateCheckResult result;
    result.GetProducts().push_back(MakeProduct("Hft", WORKFLOW_UPDATE, "2.1.0.0", "2.2.0.0"));
    result.GetProducts().push_back(MakeProduct("PDR", WORKFLOW_UP_TO_DATE, "5.0", "5.0"));
    result.GetProducts().push_back(MakeProduct("OQV", WORKFLOW_INSTALL, "", "1.0"));
    result.GetProducts().push_back(MakeProduct("CPH", WORKFLOW_UPDATE, "1.0", "1.1"));
    EXPECT_EQ(ApplyHoldPolicy(result, policy), 1);

    const struct {
        int workflow;
        const char* held;
        const char* description;
    } expected[] = {
        {WORKFLOW_UP_TO_DATE, "2.1.0.0", "Held by your administrator; 2.2.0.0 available"},
        {WORKFLOW_UP_TO_DATE, "5.0", "Held by your administrator"},
        {WORKFLOW_INSTALL, "", ""},  // nothing installed: nothing to hold
        {WORKFLOW_UPDATE, "", ""},
    };
    for (size_t i = 0; i < result.GetProducts().size(); ++i) {
        const Product& product = result.GetProducts()[i];
        SCOPED_TRACE(product.GetShortName());
        EXPECT_EQ(product.GetWorkflow(), expected[i].workflow);
        EXPECT_EQ(product.GetHeldVersion(), expected[i].held);
        EXPECT_EQ(DescribeHold(product), expected[i].description);
    }
    EXPECT_EQ(result.GetProducts()[0].GetAvailableVersion(), "2.2.0.0") << "the version it could have stays";
    EXPECT_EQ(ApplyHoldPolicy(result, HoldPolicy()), 0);
}

}  // namespace
