// Holding a product at a version: the machine-wide policy file (trusted only when root wrote
// it on a path of root's), changes by root alone, and the check's list with held offers.
#include <functional>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <wx/filename.h>

#include "AnotherAccount.h"
#include "HoldPolicy.h"
#include "Product.h"
#include "TestRoot.h"
#include "platform/Facts.h"
#include "platform/Files.h"

using namespace zarnu::test;

namespace {

// Skips the test when the effective user is not root, since several cases chown or need root to
// own the policy file; the macro ends on the GTEST_SKIP stream, so the caller's semicolon closes
// it, and it must stand as its own statement because it expands to an unbraced if.
#define SKIP_UNLESS_ROOT()                                                                                             \
    if (::geteuid() != 0)                                                                                              \
    GTEST_SKIP() << "a policy is root's: its checks need root to make owners"

// Puts text at the hold-policy path, then forces the mode asked for with chmod, so a case can give
// the file group- or other-write bits that the 0644 write alone never produces. A failed ASSERT
// returns from this helper only, and the calling loop goes on to read whatever is at the path.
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
    SKIP_UNLESS_ROOT();
    const std::string good = R"({"holds": {"HFT": {"version": "2.1.0.0"}, "pdr": {"version": "5.0"}}})";
    // Each case gives the file's text and mode, how many holds must be taken, how many entries
    // must be set aside as malformed, and a fragment of the reason when the whole file is ignored.
    const struct {
        const char* name;
        std::string text;
        mode_t mode;
        size_t holds;
        const char* ignored;  // a part of the reason, or empty when taken
        size_t malformed;     // entries left out with a warning
    } cases[] = {
        {"owner only", good, 0644, 2, "", 0},
        {"read-only", good, 0444, 2, "", 0},
        {"group may write", good, 0664, 0, "may be written by others than root", 0},
        {"anyone may write", good, 0646, 0, "may be written by others than root", 0},
        {"no JSON", "{holds", 0644, 0, "no JSON object", 0},
        {"an array", "[1, 2]", 0644, 0, "no JSON object", 0},
        {"entries without a version text",
         R"({"holds": {"A": {}, "B": {"version": 3}, "C": "1.0", "D": {"version": ""}, "E": {"version": "2"}}})", 0644,
         1, "", 4},
        {"holds not an object", R"({"holds": ["A"]})", 0644, 0, "", 1},
        {"no holds member", "{}", 0644, 0, "", 0},
    };
    // Worked case "entries without a version text": A has no version, B's version is a number, C
    // is a plain string rather than an object, D's version is empty, so only E is taken, giving 1
    // hold and 4 malformed entries; "holds not an object" counts the whole member as 1 malformed
    // entry.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WritePolicy(c.text, c.mode);
        const HoldPolicy policy = ReadHoldPolicy();
        EXPECT_EQ(policy.holds.size(), c.holds);
        EXPECT_EQ(policy.malformedEntries.size(), c.malformed);
        // Warnings are one per malformed entry plus one for an ignored file, e.g. "holds not an
        // object" gives 1 + 0 = 1 and "group may write" gives 0 + 1 = 1.
        EXPECT_EQ(HoldPolicyWarnings(policy).size(), c.malformed + (*c.ignored ? 1 : 0));
        // A non-empty fragment means the file as a whole was refused and its reason must contain
        // that wording; otherwise no reason may be set at all.
        if (*c.ignored) {
            EXPECT_NE(policy.ignoredBecause.Find(c.ignored), wxNOT_FOUND) << policy.ignoredBecause;
        } else {
            EXPECT_TRUE(policy.ignoredBecause.empty()) << policy.ignoredBecause;
        }
    }
    // The accepted file is written again so lookups can be checked: Find matches ids whatever
    // their case, yet returns the entry with the id as the file spells it, so "PDR" yields "pdr".
    WritePolicy(good, 0644);
    const HoldPolicy policy = ReadHoldPolicy();
    ASSERT_NE(policy.Find("hft"), nullptr) << "ids compare without case";
    EXPECT_EQ(policy.Find("Hft")->version, "2.1.0.0");
    EXPECT_EQ(policy.Find("PDR")->id, "pdr");
    EXPECT_EQ(policy.Find("OQV"), nullptr);
}

// The link's target is a root-owned 0644 file whose content would be taken if read, so an empty
// hold list with a reason shows the reader judged the link itself and did not follow it.
TEST(HoldPolicyFile, ALinkInItsPlaceIsNotFollowed)
{
    SKIP_UNLESS_ROOT();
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

TEST(HoldPolicyChanges, RootHoldsReleasesAndTakesAPlantedPolicyBack)
{
    SKIP_UNLESS_ROOT();
    // A second hold of the same version under a differently cased id reports Unchanged, so ids are
    // compared without case when changing too.
    EXPECT_EQ(HoldProduct("HFT", "2.1.0.0"), HoldChange::Done);
    EXPECT_EQ(HoldProduct("hft", "2.1.0.0"), HoldChange::Unchanged);
    EXPECT_EQ(HoldProduct("PDR", "5.0"), HoldChange::Done);
    HoldPolicy policy = ReadHoldPolicy();
    ASSERT_EQ(policy.holds.size(), 2u);
    EXPECT_EQ(policy.Find("HFT")->version, "2.1.0.0");
    struct stat info {};
    ASSERT_EQ(::stat(GetHoldPolicyFilePath().utf8_str(), &info), 0);
    // Masking with 0777 keeps only the permission bits, so the file type bits in st_mode do not
    // upset the compare with 0644.
    EXPECT_EQ(info.st_mode & 0777, 0644u) << "readable by all, written by root only";

    // Releasing "Hft" removes the entry written as "HFT"; the repeat finds nothing and reports
    // Unchanged, and PDR's hold stays.
    EXPECT_EQ(ReleaseProduct("Hft"), HoldChange::Done);
    EXPECT_EQ(ReleaseProduct("HFT"), HoldChange::Unchanged);
    policy = ReadHoldPolicy();
    EXPECT_EQ(policy.holds.size(), 1u);
    EXPECT_EQ(policy.Find("HFT"), nullptr);

    // A file anyone may write, or another account's, holds nothing; root's next change
    // replaces it rather than build on it, and a release takes it back even when the id was
    // never held.
    const wxString path = GetHoldPolicyFilePath();
    const std::string planted = R"({"holds": {"CPH": {"version": "1.0"}}})";
    // A 0666 file is read as holding nothing; root's next hold writes a new file holding OQV
    // alone, with no reason set and no trace of CPH.
    WritePolicy(planted, 0666);
    EXPECT_TRUE(ReadHoldPolicy().holds.empty());
    EXPECT_EQ(HoldProduct("OQV", "1.0"), HoldChange::Done);
    policy = ReadHoldPolicy();
    EXPECT_TRUE(policy.ignoredBecause.empty()) << policy.ignoredBecause;
    EXPECT_EQ(policy.holds.size(), 1u);
    EXPECT_EQ(policy.Find("CPH"), nullptr) << "nothing of the planted file is kept";
    WritePolicy(planted, 0644);
    // Owned by another account the file is refused again; a release of an id never held still
    // reports Done because it rewrites the file, after which root owns it and it holds nothing.
    ASSERT_EQ(::chown(path.utf8_str(), kOtherAccount, kOtherAccount), 0);
    EXPECT_FALSE(ReadHoldPolicy().ignoredBecause.empty());
    EXPECT_EQ(ReleaseProduct("NOPE"), HoldChange::Done);
    ASSERT_EQ(::stat(path.utf8_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_TRUE(ReadHoldPolicy().holds.empty());
}

TEST(HoldPolicyChanges, AnotherAccountIsRefusedWhateverTheAdministratorFactSays)
{
    SKIP_UNLESS_ROOT();
    ASSERT_TRUE(platform::SetFact("is_admin", true));
    // The object lives for the whole test, around both runs under the other account.
    const FoldersSearchableByAll walk(std::string(Root().fn_str()));
    // Both results are cast to int, inside the lambda and in the expectation, so the two sides
    // compare as the same type; the refusal holds even though the is_admin fact was set true just
    // above.
    EXPECT_EQ(AsAnotherAccount([] { return static_cast<int>(HoldProduct("HFT", "2.1.0.0")); }),
              static_cast<int>(HoldChange::NotAdministrator));
    EXPECT_EQ(AsAnotherAccount([] { return static_cast<int>(ReleaseProduct("HFT")); }),
              static_cast<int>(HoldChange::NotAdministrator));
    EXPECT_FALSE(wxFileName::FileExists(GetHoldPolicyFilePath()));
    // Its own policy file, planted where root's would be, says nothing about "your administrator".
    WritePolicy(R"({"holds": {"HFT": {"version": "2.1.0.0"}}})", 0644);
    ASSERT_EQ(::chown(GetHoldPolicyFilePath().utf8_str(), kOtherAccount, kOtherAccount), 0);
    const HoldPolicy policy = ReadHoldPolicy();
    EXPECT_TRUE(policy.holds.empty());
    // The refusal reason names the file's owning user, so a policy planted by that account is
    // never presented as the administrator's.
    EXPECT_NE(policy.ignoredBecause.Find("belongs to user 54321, not to root"), wxNOT_FOUND) << policy.ignoredBecause;
    Product product;
    product.SetShortName("HFT");
    product.SetInstalledVersion("2.1.0.0");
    product.SetAvailableVersion("2.2.0.0");
    product.SetWorkflow(WORKFLOW_UPDATE);
    // With the refused policy the product is not held: no description, and its update stays
    // offered.
    EXPECT_FALSE(ApplyHold(product, policy));
    EXPECT_EQ(DescribeHold(product), "");
    EXPECT_EQ(product.GetWorkflow(), WORKFLOW_UPDATE);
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
    policy.holds["pdf"] = HeldVersion{"PDF", "9.9"};
    policy.holds["nfr"] = HeldVersion{"NFR", "3.0"};
    policy.holds["lbl"] = HeldVersion{"LBL", "2.0"};
    UpdateCheckResult result;
    result.GetProducts().push_back(MakeProduct("Hft", WORKFLOW_UPDATE, "2.1.0.0", "2.2.0.0"));
    result.GetProducts().push_back(MakeProduct("PDR", WORKFLOW_UP_TO_DATE, "5.0", "5.0"));
    result.GetProducts().push_back(MakeProduct("OQV", WORKFLOW_INSTALL, "", "1.0"));
    result.GetProducts().push_back(MakeProduct("CPH", WORKFLOW_UPDATE, "1.0", "1.1"));
    result.GetProducts().push_back(MakeProduct("PDF", WORKFLOW_UPDATE, "1.5", "2.0"));
    result.GetProducts().push_back(MakeProduct("NFR", WORKFLOW_UPDATE, "1.5", "3.1"));
    result.GetProducts().push_back(MakeProduct("LBL", WORKFLOW_INSTALL, "", "2.5"));
    // Three products get held back (HFT, NFR and LBL, the ones marked true below); PDR is already
    // at its held version, OQV's held version is the one on offer, CPH has no hold, and PDF's
    // offer of 2.0 is below its hold at 9.9.
    EXPECT_EQ(ApplyHoldPolicy(result, policy), 3);

    const struct {
        int workflow;
        const char* held;
        const char* description;
    } expected[] = {
        {WORKFLOW_UP_TO_DATE, "2.1.0.0", "Held by your administrator; 2.2.0.0 available"},
        {WORKFLOW_UP_TO_DATE, "5.0", "Held by your administrator"},
        {WORKFLOW_INSTALL, "1.0", "Held by your administrator at 1.0"},  // the held version stays installable
        {WORKFLOW_UPDATE, "", ""},
        {WORKFLOW_UPDATE, "9.9", "Held by your administrator at 9.9"},  // a hold at 9.9 lets 2.0 come
        {WORKFLOW_UP_TO_DATE, "3.0", "Held by your administrator at 3.0; 3.1 available"},
        {WORKFLOW_INSTALL, "2.0", "Held by your administrator at 2.0; 2.5 available"},
    };
    for (size_t i = 0; i < result.GetProducts().size(); ++i) {
        const Product& product = result.GetProducts()[i];
        SCOPED_TRACE(product.GetShortName());
        EXPECT_EQ(product.GetWorkflow(), expected[i].workflow);
        EXPECT_EQ(product.GetHeldVersion(), expected[i].held);
        EXPECT_EQ(DescribeHold(product), expected[i].description);
    }
    EXPECT_EQ(result.GetProducts()[0].GetAvailableVersion(), "2.2.0.0") << "the version it could have stays";
    const bool heldBack[] = {true, false, false, false, false, true, true};
    for (size_t i = 0; i < result.GetProducts().size(); ++i)
        EXPECT_EQ(IsHeldBack(result.GetProducts()[i]), heldBack[i]) << result.GetProducts()[i].GetShortName();
    // An empty policy holds nothing back and returns 0, even though the products still carry held
    // versions from the first pass.
    EXPECT_EQ(ApplyHoldPolicy(result, HoldPolicy()), 0);
}

}  // namespace
