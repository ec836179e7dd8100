// The engine's plans through "vyx": every row of the shared table (OperationPlanCases.h) through
// the dry run and, where the row changes nothing, the real run, so that the two can never tell a
// case apart from each other or from the engine.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ExitCodes.h"
#include "OperationPlanCases.h"
#include "VyxTestSupport.h"

using namespace vyx_test;
using zarnu::test::kPlanCases;
using zarnu::test::kPlanPrintDriverKey;
using zarnu::test::PlanCase;
using zarnu::test::PlanCaseName;
using zarnu::test::SetUpPlanMachine;

namespace {

class VyxPlanTest : public VyxCommandTest, public ::testing::WithParamInterface<PlanCase> {
protected:
    std::vector<std::string> Command(const PlanCase& c, std::initializer_list<const char*> options)
    {
        std::vector<std::string> arguments{c.command};
        arguments.insert(arguments.end(), c.ids.begin(), c.ids.end());
        for (const char* option : options)
            arguments.push_back(option);
        return arguments;
    }
};

TEST_P(VyxPlanTest, TheDryRunAndTheRealRunTakeTheEnginesPlan)
{
    const PlanCase& c = GetParam();
    std::string out, err;
    if (*c.pdrHeldAt) {
        // "vyx hold" holds an installed product at its version; a product removed since stays held.
        PlanCase heldWhenInstalled = c;
        heldWhenInstalled.pdrInstalled = c.pdrHeldAt;
        ASSERT_TRUE(SetUpPlanMachine(heldWhenInstalled));
        ASSERT_EQ(Run({"hold", "PDR"}, &out, &err), EXIT_DONE) << out << err;
    }
    ASSERT_TRUE(SetUpPlanMachine(c));

    ASSERT_EQ(Run(Command(c, {"--dry-run", "--json"}), &out, &err), c.exitCode) << out << err;
    const Json::Value plan = ParseJson(out);
    ASSERT_EQ(plan["results"].size(), c.verdicts.size()) << out;
    for (Json::ArrayIndex i = 0; i < c.verdicts.size(); ++i) {
        const Json::Value& step = plan["results"][i];
        EXPECT_EQ(step["id"], c.ids[i]) << out;
        EXPECT_EQ(step["verdict"], PlanVerdictName(c.verdicts[i])) << out;
        EXPECT_EQ(step["removesManager"], c.removesManager && c.verdicts[i] == PlanVerdict::Runs) << out;
    }
    EXPECT_EQ(plan["restartLevel"], ExpectedRestartName(c.restart)) << out;
    EXPECT_EQ(plan["restartRequired"], c.restart == ExpectedRestart::Forced) << out;

    if (c.removesManager) {
        // The same question as for one product: refused on a pipe without --yes, nothing removed.
        EXPECT_EQ(Run(Command(c, {}), &out, &err), EXIT_USAGE) << out << err;
        EXPECT_TRUE(Contains(err, "--yes")) << err;
        EXPECT_TRUE(Contains(err, "removes itself too")) << err;
        EXPECT_NE(RegText(kPlanPrintDriverKey, "version"), "<missing>");
    } else if (c.exitCode != EXIT_DONE) {
        // Nothing runs: the real run ends as the dry run said, step by step.
        ASSERT_EQ(Run(Command(c, {"--json"}), &out, &err), c.exitCode) << out << err;
        const Json::Value result = ParseJson(out);
        ASSERT_EQ(result["results"].size(), c.verdicts.size()) << out;
        for (Json::ArrayIndex i = 0; i < c.verdicts.size(); ++i) {
            EXPECT_EQ(result["results"][i]["status"], plan["results"][i]["status"]) << out;
            EXPECT_EQ(result["results"][i]["message"], plan["results"][i]["message"]) << out;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, VyxPlanTest, ::testing::ValuesIn(kPlanCases),
                         [](const ::testing::TestParamInfo<PlanCase>& info) { return PlanCaseName(info.param); });

}  // namespace
