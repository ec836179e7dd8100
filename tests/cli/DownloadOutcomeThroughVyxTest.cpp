// The ends of a download that the window's tests run too (DownloadOutcomeCases.h), run
// through vyx's engine session in this process: each gives the same outcome and next step,
// the same cause in vyx's message, and its own exit code.
#include <gtest/gtest.h>

#include <wx/filefn.h>

#include "CommandLineOutput.h"
#include "ExitCodes.h"
#include "DownloadOutcomeCases.h"
#include "EngineSession.h"
#include "Product.h"
#include "TestPaths.h"
#include "TestRoot.h"
#include "platform/Files.h"

namespace {

using zarnu::test::Root;

TEST(DownloadOutcomeThroughVyxTest, EveryEndOfTheSharedTableGivesTheSameOutcomeCauseAndItsExitCode)
{
    const wxString folder = Root() + "/downloads/Tovik/1.0";
    ASSERT_TRUE(platform::MakeFolders(folder));
    Product product = zarnu::test::TableProductIn(folder);

    CommandLineOutput output(false, true);
    for (const zarnu::test::CurlEndCase& c : zarnu::test::kCurlEndCases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(zarnu::test::InstallCurlStandIn(c.curlBody));
        wxRemoveFile(folder + "/tovik.bin");
        product.SetDownloadState(DOWNLOAD_STATE_NONE);
        // A session of its own per run, as each vyx run has.
        EngineSession session(output);
        const DownloadVerdict verdict = session.Download(product);
        EXPECT_EQ(verdict.outcome, c.outcome) << DownloadOutcomeName(verdict.outcome);
        EXPECT_EQ(verdict.next, c.next);
        EXPECT_EQ(verdict.code, c.code);
        EXPECT_EQ(ExitCodeForDownload(verdict), c.exitCode);
        EXPECT_EQ(DownloadOutcomeCause(verdict), wxString::FromUTF8(c.cause));
        EXPECT_TRUE(DownloadOutcomeMessage(verdict, RetryMeans::NextRun).StartsWith(wxString::FromUTF8(c.cause)));
    }
}

}  // namespace
