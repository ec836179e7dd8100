// A run of "vyx" ended at any step of an installation or a removal, and what the next run
// makes of it: it finishes the work, or repairs a product whose files went while its key
// stayed. And a monitor-details document that is no object, which fails only its own step.
#include <cctype>

#include "platform/Facts.h"
#include "platform/Journal.h"
#include "VyxTestSupport.h"
#include "WaitUntil.h"

using namespace vyx_test;
using zarnu::test::Root;

namespace {

// A monitor-details document that is valid JSON but no object fails its own step: the
// installation, its report and the restart mark after the report all happen.
class VyxMonitorDocumentTest : public VyxCommandTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(VyxMonitorDocumentTest, NoObjectFailsOnlyItsOwnStep)
{
    Json::Value glassweir(Json::objectValue);
    glassweir["output"] = GetParam();
    ASSERT_TRUE(platform::SetFact("glassweir", glassweir));
    std::string out, err;
    ASSERT_EQ(Run({"install", "PDR", "--accept-licence", "--json"}, &out, &err), EXIT_DONE) << out << err;
    EXPECT_EQ(ParseJson(out)["results"][0]["status"], "done") << out;
    EXPECT_EQ(ParseJson(out)["restartRequired"], true) << out;
    EXPECT_EQ(RegText(kPrintDriverKey, "version"), "2.0");
    EXPECT_FALSE(platform::ReadJournal("glassweir_call").empty()) << "the helper ran";
    ASSERT_TRUE(zarnu::test::WaitUntil(
        [&] {
            for (const Json::Value& report : Reports())
                if (report["statusCode"] == "2")
                    return true;
            return false;
        },
        20000));
    for (const Json::Value& report : Reports()) {
        if (report["statusCode"] != "2")
            continue;
        EXPECT_EQ(report["applications"][0]["name"], "PDR");
        EXPECT_TRUE(report["platform"]["monitorDetails"].isNull()) << report["platform"];
    }
    platform::RegKey runOnce(GetHKCURegistryPath(kRunOnceSubkey));
    EXPECT_TRUE(runOnce.HasValue(wxS("VUNTReboot"))) << "the restart mark after the report";
}

INSTANTIATE_TEST_SUITE_P(Documents, VyxMonitorDocumentTest, ::testing::Values("array", "number"));

// ---- a run ended at any step, and the next run --------------------------------------------------

// Each step of an installation or removal that leaves something behind is journalled once
// done; the platform ends the program right after the chosen mark, as a kill would (the
// installer's children go with it). The next run must finish the work.
class VyxKilledStepTest : public VyxCommandTest {
protected:
    // Runs with the program killed at the mark; true when it was (it ended by the signal).
    bool RunKilledAt(const std::vector<std::string>& arguments, const std::string& mark)
    {
        const std::string entry = "install_step\tHFT: " + mark;
        ::setenv("ZARNU_KILL_AT_JOURNAL", entry.c_str(), 1);
        const int code = Run(arguments);
        ::unsetenv("ZARNU_KILL_AT_JOURNAL");
        const std::vector<std::string> steps = platform::ReadJournal("install_step");
        EXPECT_FALSE(steps.empty());
        EXPECT_EQ(steps.empty() ? std::string() : steps.back(), "HFT: " + mark) << "the last step done";
        return code == -1;
    }

    // Everything an installation of the Hot Folder Tool leaves, and what the table says.
    void ExpectInstalled()
    {
        const wxString installed = packageBase + "/resources/HotFolderTool";
        EXPECT_EQ(RegText(kHotFolderKey, "version"), "2.0");
        EXPECT_EQ(RegText(kHotFolderKey, "installed_path"), installed);
        for (const char* file : {"/HotFolderTool.exe", "/uninstall.exe", "/registered", "/Resources/readme.txt"})
            EXPECT_TRUE(wxFileName::FileExists(installed + file)) << file;
        std::string out, err;
        ASSERT_EQ(Run({"list", "--json"}, &out, &err), EXIT_DONE) << err;
        bool listed = false;
        const Json::Value table = ParseJson(out);
        for (const Json::Value& row : table["products"])
            if (row["id"] == "HFT") {
                listed = true;
                EXPECT_EQ(row["installed"], "2.0") << out;
                EXPECT_EQ(row["update"], false) << out;
            }
        EXPECT_TRUE(listed) << out;
    }

    void ExpectRemoved()
    {
        EXPECT_FALSE(platform::RegKey(kHotFolderKey).Exists());
        EXPECT_FALSE(wxFileName::DirExists(packageBase + "/resources/HotFolderTool"));
    }
};

// A step's mark as a test name: its letters and digits.
std::string MarkName(const char* mark)
{
    std::string name;
    for (const char* c = mark; *c; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c)))
            name += *c;
    return name;
}

struct InstallKill {
    const char* mark;
    int next;  // the next run's exit code
};

class VyxKilledInstallTest : public VyxKilledStepTest, public ::testing::WithParamInterface<InstallKill> {};

TEST_P(VyxKilledInstallTest, TheNextInstallFinishesTheInstallation)
{
    const InstallKill& c = GetParam();
    ASSERT_TRUE(RunKilledAt({"install", "HFT", "--accept-licence"}, c.mark)) << lastOut << lastErr;
    std::string out, err;
    EXPECT_EQ(Run({"install", "HFT"}, &out, &err), c.next) << out << err;
    ExpectInstalled();
    // And what was installed goes again as it came.
    SetSeparateUninstall(kHotFolderKey, wxS("Yes"));
    EXPECT_EQ(Run({"remove", "HFT"}, &out, &err), EXIT_DONE) << out << err;
    ExpectRemoved();
}

INSTANTIATE_TEST_SUITE_P(EachStep, VyxKilledInstallTest,
                         ::testing::Values(InstallKill{"extracted", EXIT_DONE},
                                           InstallKill{"preinstall commands run", EXIT_DONE},
                                           InstallKill{"installer run", EXIT_DONE}, InstallKill{"copied", EXIT_DONE},
                                           InstallKill{"postinstall commands run", EXIT_DONE},
                                           InstallKill{"package key written", EXIT_NOTHING_TO_DO}),
                         [](const ::testing::TestParamInfo<InstallKill>& info) { return MarkName(info.param.mark); });

struct RemoveKill {
    const char* mark;
    const char* next;  // the next command: remove or install
    int code;          // its exit code
    bool installed;    // installed after it
};

class VyxKilledRemoveTest : public VyxKilledStepTest, public ::testing::WithParamInterface<RemoveKill> {};

// The removal killed after its uninstaller had removed the files but before the key went
// left a product listed as installed and up to date that no removal could take away and
// no installation would repair.
TEST_P(VyxKilledRemoveTest, TheNextRunFinishesTheRemovalOrRepairs)
{
    const RemoveKill& c = GetParam();
    std::string out, err;
    ASSERT_EQ(Run({"install", "HFT", "--accept-licence"}, &out, &err), EXIT_DONE) << out << err;
    SetSeparateUninstall(kHotFolderKey, wxS("Yes"));
    ASSERT_TRUE(RunKilledAt({"remove", "HFT"}, c.mark)) << lastOut << lastErr;
    EXPECT_EQ(Run({c.next, "HFT"}, &out, &err), c.code) << out << err;
    if (c.installed) {
        ExpectInstalled();
    } else {
        ExpectRemoved();
        EXPECT_EQ(Run({"remove", "HFT"}, &out, &err), EXIT_NOTHING_TO_DO) << out << err;
    }
}

INSTANTIATE_TEST_SUITE_P(EachStep, VyxKilledRemoveTest,
                         ::testing::Values(RemoveKill{"uninstall started", "remove", EXIT_DONE, false},
                                           RemoveKill{"uninstall started", "install", EXIT_NOTHING_TO_DO, true},
                                           RemoveKill{"uninstaller run", "remove", EXIT_DONE, false},
                                           RemoveKill{"uninstaller run", "install", EXIT_DONE, true},
                                           RemoveKill{"package key deleted", "remove", EXIT_NOTHING_TO_DO, false},
                                           RemoveKill{"package key deleted", "install", EXIT_DONE, true}),
                         [](const ::testing::TestParamInfo<RemoveKill>& info) {
                             return MarkName(info.param.mark) + "_then_" + info.param.next;
                         });

}  // namespace
