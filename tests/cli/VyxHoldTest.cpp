// "vyx hold" and "vyx unhold": an administrator keeps an installed product at its version in
// the machine's policy, and neither "upgrade" nor "upgrade --all" touches it until released.
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "AnotherAccount.h"
#include "HoldPolicy.h"
#include "VyxTestSupport.h"
#include "platform/AdministratorFile.h"
#include "platform/Facts.h"

using namespace vyx_test;

namespace {

// Fixture over VyxCommandTest. Each test first calls InstallAnOlderHotFolderTool and then reads
// the product's state through ListedHotFolderTool, so every check runs against an HFT that sits
// below its offer.
class VyxHoldTest : public VyxCommandTest {
protected:
    // The Hot Folder Tool installed at 1.5 while the service offers 2.0.
    void InstallAnOlderHotFolderTool()
    {
        std::string out, err;
        ASSERT_EQ(Run({"install", "HFT", "--accept-licence"}, &out, &err), EXIT_DONE) << out << err;
        // The installed version is rewritten in the registry after the install, and only then is
        // check run, so every later command compares 1.5 against the 2.0 offer.
        platform::RegKey key(kHotFolderKey);
        ASSERT_TRUE(key.SetValue(wxS("version"), wxS("1.5")));
        ASSERT_EQ(Run({"check", "--json"}, &out, &err), EXIT_DONE) << out << err;
    }

    // Runs "list --json" and returns the products entry whose id is exactly "HFT". EXPECT_EQ
    // rather than ASSERT_EQ lets a helper with a return value go on after a failed run.
    Json::Value ListedHotFolderTool()
    {
        std::string out, err;
        EXPECT_EQ(Run({"list", "--json"}, &out, &err), EXIT_DONE) << out << err;
        const Json::Value document = ParseJson(out);
        for (const Json::Value& product : document["products"])
            if (product["id"] == "HFT")
                return product;
        // When HFT is missing, a nonfatal failure is recorded and a null value is returned, so the
        // caller's field checks fail instead of stopping the test.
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
    // A repeat hold with the id in lower case resolves to HFT rather than EXIT_UNKNOWN_PRODUCT
    // (the result for NOPE at the end of the next test). It gives EXIT_NOTHING_TO_DO because the
    // hold already exists.
    EXPECT_EQ(Run({"hold", "hft"}, &out, &err), EXIT_NOTHING_TO_DO) << out << err;

    Json::Value listed = ListedHotFolderTool();
    // While held, "held" carries the held version and "update" turns false, even though
    // "available" still reports 2.0.
    EXPECT_EQ(listed["held"], "1.5");
    EXPECT_EQ(listed["update"], false);
    EXPECT_EQ(listed["available"], "2.0") << "the offer is still shown";
    ASSERT_EQ(Run({"list"}, &out, &err), EXIT_DONE);
    EXPECT_TRUE(Contains(out, "held at 1.5")) << out;

    // Neither a fresh check nor an upgrade of any kind takes it.
    ASSERT_EQ(Run({"upgrade", "--all", "--json"}, &out, &err), EXIT_NOTHING_TO_DO) << out << err;
    // The exit code alone does not prove nothing was installed, so the registry version is read
    // back after each upgrade.
    EXPECT_EQ(RegText(kHotFolderKey, "version"), "1.5");
    ASSERT_EQ(Run({"upgrade", "HFT"}, &out, &err), EXIT_NOTHING_TO_DO) << out << err;
    EXPECT_TRUE(Contains(out + err, "Held by your administrator; 2.0 available")) << out << err;
    EXPECT_EQ(RegText(kHotFolderKey, "version"), "1.5");
    ASSERT_EQ(Run({"check", "--json"}, &out, &err), EXIT_DONE);
    // Accepts the held field with or without spaces around the colon, so either JSON writer style
    // passes.
    EXPECT_TRUE(Contains(out, "\"held\" : \"1.5\"") || Contains(out, "\"held\":\"1.5\"")) << out;

    // Releasing answers "done" in JSON. The listing then offers the update again, "upgrade --all"
    // takes the version to 2.0, and a second unhold has nothing to release.
    ASSERT_EQ(Run({"unhold", "HFT", "--json"}, &out, &err), EXIT_DONE) << out << err;
    EXPECT_EQ(ParseJson(out)["status"], "done");
    EXPECT_EQ(ListedHotFolderTool()["update"], true);
    ASSERT_EQ(Run({"upgrade", "--all"}, &out, &err), EXIT_DONE) << out << err;
    EXPECT_EQ(RegText(kHotFolderKey, "version"), "2.0");
    EXPECT_EQ(Run({"unhold", "HFT"}, &out, &err), EXIT_NOTHING_TO_DO);
}

// Needs root, because the cases below give the policy file and its folders other owners.
TEST_F(VyxHoldTest, OnlyRootChangesHoldsAndAPolicyRootDidNotWriteIsIgnoredWithWhy)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the policy is root's: its cases need root to make owners";
    ASSERT_NO_FATAL_FAILURE(InstallAnOlderHotFolderTool());
    std::string out, err;
    // Another account, though the stand-in's administrator fact says yes.
    ASSERT_TRUE(platform::SetFact("is_admin", true));
    // The root stands in for the whole machine, the account's own files included: the other
    // account may write it (sticky, as /tmp), as vyx requires of any root it runs on.
    ASSERT_EQ(::chmod(Root().fn_str(), 01777), 0);
    {
        // Lives only for this block, which ends before the root's mode is set back to 0755.
        const zarnu::test::FoldersSearchableByAll walk(std::string(Root().fn_str()));
        // setpriv runs the built vyx as uid and gid 54321 with no supplementary groups. The
        // refusal therefore comes from the real account, although the is_admin fact was set to
        // true.
        VyxRun run("/usr/bin/setpriv", {"--reuid=54321", "--regid=54321", "--clear-groups",
                                        std::string((program + "/vyx").utf8_str()), "hold", "HFT"});
        ASSERT_TRUE(run.Started());
        EXPECT_EQ(run.Wait(), EXIT_FAILED) << run.out << run.err;
        EXPECT_TRUE(Contains(run.err, "only the machine's administrator (root)")) << run.err;
    }
    ASSERT_EQ(::chmod(Root().fn_str(), 0755), 0);
    // The refused hold must not leave a policy file behind.
    EXPECT_FALSE(wxFileName::FileExists(GetHoldPolicyFilePath()));

    ASSERT_EQ(Run({"hold", "HFT"}, &out, &err), EXIT_DONE) << out << err;
    EXPECT_FALSE(ListedHotFolderTool()["held"].isNull());
    const std::string path(GetHoldPolicyFilePath().fn_str());
    // The folder is the policy path up to its last '/'. The moved copy is kept under the root so
    // the link case can point at it.
    const std::string folder = path.substr(0, path.rfind('/'));
    const std::string moved = std::string(Root().fn_str()) + "/moved-policy";
    // Each case has a trace name, a plant step that damages the policy file or a folder above it,
    // and the text expected in the warning.
    const struct {
        const char* name;
        std::function<void()> plant;
        const char* why;
    } cases[] = {
        {"anyone may write the file", [&] { ::chmod(path.c_str(), 0666); }, "may be written by others than root"},
        {"another account's file", [&] { ::chown(path.c_str(), 54321, 54321); }, "belongs to user 54321, not to root"},
        {"the folder is a link",
         [&] {
             // Clears the destination first, so that rename can move the folder there.
             std::filesystem::remove_all(moved);
             ::rename(folder.c_str(), moved.c_str());
             ::symlink(moved.c_str(), folder.c_str());
         },
         "is a symbolic link"},
        {"the folder is open to all", [&] { ::chmod(folder.c_str(), 0777); }, "may be written by others than root"},
        {"a folder above is another account's",
         [&] { ::chown(folder.substr(0, folder.rfind('/')).c_str(), 54321, 54321); }, "belongs to user 54321"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The check is "not failed" rather than "done". The first pass finds the hold from the
        // earlier "hold" and gets EXIT_NOTHING_TO_DO. Later passes follow a successful unhold and
        // get EXIT_DONE.
        ASSERT_NE(Run({"hold", "HFT"}, &out, &err), EXIT_FAILED) << out << err;
        ASSERT_FALSE(ListedHotFolderTool()["held"].isNull());
        c.plant();
        // A policy that is not root's does not fail the command. list still exits done and only
        // warns that the file is ignored, giving the case's reason.
        ASSERT_EQ(Run({"list", "--json"}, &out, &err), EXIT_DONE) << out << err;
        EXPECT_TRUE(Contains(err, "is ignored")) << err;
        EXPECT_TRUE(Contains(err, c.why)) << err;
        const Json::Value listed = ListedHotFolderTool();
        EXPECT_TRUE(listed["held"].isNull()) << "nothing held by a file no administrator wrote";
        EXPECT_EQ(listed["update"], true);
        // With the hold ignored, a dry-run upgrade goes through and never prints the
        // administrator's hold message.
        ASSERT_EQ(Run({"upgrade", "HFT", "--dry-run"}, &out, &err), EXIT_DONE) << out << err;
        EXPECT_FALSE(Contains(out + err, "administrator;")) << out << err;
        // Root takes the policy back where its own folders allow.
        const int code = Run({"unhold", "HFT"}, &out, &err);
        // When a parent folder belongs to 54321, root's unhold also fails. Its owner is then set
        // back to 0:0 so the root is usable again for the last two commands.
        if (std::string(c.name) == "a folder above is another account's") {
            EXPECT_EQ(code, EXIT_FAILED) << out << err;
            EXPECT_TRUE(Contains(err, "belongs to user 54321")) << err;
            ::chown(folder.substr(0, folder.rfind('/')).c_str(), 0, 0);
        } else {
            EXPECT_EQ(code, EXIT_DONE) << out << err;
            // In every other case, root's unhold leaves a file that reads back as Trusted under a
            // 1 << 20 (1 MiB) size limit.
            EXPECT_EQ(platform::ReadAdministratorFile(path, 1 << 20).state, platform::AdministratorFileState::Trusted);
        }
    }
    // An unknown product and a missing argument each have their own exit code.
    EXPECT_EQ(Run({"hold", "NOPE"}, &out, &err), EXIT_UNKNOWN_PRODUCT);
    EXPECT_EQ(Run({"hold"}, &out, &err), EXIT_USAGE);
}

TEST_F(VyxHoldTest, AHoldNamesAVersionAndUpgradeAllSaysWhatItHeldBack)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the policy is root's";
    ASSERT_NO_FATAL_FAILURE(InstallAnOlderHotFolderTool());
    std::string out, err;
    // A hold at a version above the offer holds nothing back.
    std::string reason;
    // Writes the policy directly as root, with HFT at 9.9 against the 2.0 offer and a PDR entry
    // that has no version.
    ASSERT_TRUE(platform::WriteAdministratorFile(std::string(GetHoldPolicyFilePath().fn_str()),
                                                 R"({"holds": {"HFT": {"version": "9.9"}, "PDR": {}}})", reason))
        << reason;
    ASSERT_EQ(Run({"list"}, &out, &err), EXIT_DONE) << out << err;
    // The entry without a version is dropped with a warning, and the rest of the file still
    // applies.
    EXPECT_TRUE(Contains(err, "leaves out the entry \"PDR\": it names no version")) << err;
    EXPECT_EQ(ListedHotFolderTool()["update"], true);
    ASSERT_TRUE(platform::WriteAdministratorFile(std::string(GetHoldPolicyFilePath().fn_str()),
                                                 R"({"holds": {"HFT": {"version": "1.5"}}})", reason))
        << reason;
    // With a real hold at 1.5, "upgrade --all" exits nothing-to-do. It does not say that no
    // updates exist; it names the held product and the offer it skipped, and a dry run reports the
    // same.
    ASSERT_EQ(Run({"upgrade", "--all"}, &out, &err), EXIT_NOTHING_TO_DO) << out << err;
    EXPECT_FALSE(Contains(out + err, "No updates are available")) << out << err;
    EXPECT_TRUE(Contains(out + err, "HFT 1.5: Held by your administrator; 2.0 available")) << out << err;
    ASSERT_EQ(Run({"upgrade", "--all", "--dry-run"}, &out, &err), EXIT_NOTHING_TO_DO) << out << err;
    EXPECT_FALSE(Contains(out + err, "No updates are available")) << out << err;
    EXPECT_TRUE(Contains(out + err, "HFT 1.5: Held by your administrator; 2.0 available")) << out << err;
    ASSERT_EQ(Run({"upgrade", "--all", "--json"}, &out, &err), EXIT_NOTHING_TO_DO) << out << err;
    // JSON output lists exactly the one held product, with status nothing-to-do, and the registry
    // still reads 1.5.
    const Json::Value results = ParseJson(out)["results"];
    ASSERT_EQ(results.size(), 1u) << out;
    EXPECT_EQ(results[0]["id"], "HFT");
    EXPECT_EQ(results[0]["status"], "nothing-to-do");
    EXPECT_EQ(RegText(kHotFolderKey, "version"), "1.5");
}

}  // namespace
