// The ends of an update check that the window's tests run too (CheckOutcomeCases.h), through
// vyx's side of the check in this process: the engine session's CheckSession judges the
// thread's result and PresentCheck tells it. Each row gives the same verdict, the same text
// on standard error, nothing on standard output, and its own exit code (a list on the last
// good catalogue too); the manager's offer never becomes a row of vyx's table.
#include <gtest/gtest.h>

#include <algorithm>

#include "CheckOutcomeCases.h"
#include "CommandLineOutput.h"
#include "EngineSession.h"
#include "ExitCodes.h"
#include "ProductTable.h"

namespace {

std::string Utf8(const wxString& text)
{
    return std::string(text.utf8_str());
}

TEST(CheckOutcomeThroughVyxTest, EveryEndOfTheSharedTableGivesTheSameVerdictTextAndItsExitCode)
{
    for (const zarnu::test::CheckEndCase& c : zarnu::test::kCheckEndCases) {
        SCOPED_TRACE(c.name);
        CheckSession session;  // as vyx's engine session holds it: no list of its own to fall back on
        UpdateCheckResult reported = zarnu::test::CheckEndResult(c);
        reported.SetCheckTime(1700000000000);
        const size_t refusedOffers = reported.GetRefusedOffers().size();
        const CheckVerdict verdict =
            session.Complete(c.status, std::move(reported), CheckSession::OnFailure::TakeResult);
        EXPECT_EQ(verdict.outcome, c.outcome) << CheckOutcomeName(verdict.outcome);
        EXPECT_EQ(verdict.text, zarnu::test::ExpectedCheckText(c));
        EXPECT_EQ(verdict.managerOffer != nullptr, c.managerOffer);
        EXPECT_EQ(ExitCodeForCheck(verdict.outcome), c.exitCode);

        for (const bool json : {false, true}) {
            CommandLineOutput output(json, false);
            testing::internal::CaptureStdout();
            testing::internal::CaptureStderr();
            const int code = PresentCheck(verdict, output);
            const std::string out = testing::internal::GetCapturedStdout();
            const std::string err = testing::internal::GetCapturedStderr();
            EXPECT_EQ(code, c.exitCode);
            EXPECT_TRUE(out.empty()) << "standard output carries only the answer: " << out;
            if (!ListStands(c.outcome)) {
                const std::string errorClass = std::string("\"class\":\"") + ExitCodeClass(c.exitCode) + "\"";
                if (json)
                    EXPECT_NE(err.find(errorClass), std::string::npos) << err;
                else
                    EXPECT_NE(err.find(Utf8(zarnu::test::ExpectedCheckText(c))), std::string::npos) << err;
            } else if (c.refusalSays) {
                EXPECT_NE(err.find(c.refusalSays), std::string::npos) << err;
            } else {
                EXPECT_TRUE(err.empty()) << err;
            }
        }

        // What vyx takes from the session is the check's whole result (its time for "checked",
        // the refused offers for --json), and its table never holds the manager's own record.
        const UpdateCheckResult taken = session.TakeCurrent();
        EXPECT_EQ(taken.GetCheckTime(), 1700000000000);
        EXPECT_EQ(taken.GetRefusedOffers().size(), refusedOffers);
        const std::vector<ProductRow> rows = RowsOfProducts(taken.GetProducts());
        EXPECT_TRUE(std::none_of(rows.begin(), rows.end(), [](const ProductRow& row) { return row.id == "VYX"; }));
        if (c.managerOffer) {
            EXPECT_EQ(rows.size(), 1u);
        }
    }
}

}  // namespace
