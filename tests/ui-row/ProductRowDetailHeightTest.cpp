// The detail text under a running operation grows to its wrapped lines (its 30 or 50
// pixels are a minimum), so a download's speed line is never cut off.
#include "RowFixture.h"

#include <wx/intl.h>

#include "UIConstants.h"

namespace {

using rowtest::RowFixture;
using zarnu::test::RunEventLoopUntil;

class ProductRowDetailHeightTest : public RowFixture {
protected:
    // True once the detail text has its full wrapped height inside the row.
    static bool DetailFits(JIVListRowPanel* row)
    {
        wxWindow* detail = row->GetDetailControl();
        const wxRect shown = detail->GetRect();
        return shown.height >= detail->GetBestSize().y && shown.GetBottom() < row->GetClientSize().y;
    }
};

TEST_F(ProductRowDetailHeightTest, DetailTextGrowsToItsWrappedLinesAndBack)
{
    JIVListRowPanel* row = AddRow(rowtest::InstallProduct());
    JIVListRowPanel* below = AddRow(rowtest::UpToDateProduct(wxS("/opt/quastor")));
    row->ShowOperationProgress(0);
    row->SetProgress(10, wxS("Connecting..."));
    Settle();
    wxWindow* detail = row->GetDetailControl();
    // The window manager sizes the frame a little later: wait for the laid-out row.
    ASSERT_TRUE(RunEventLoopUntil([&] { return row->GetSize().y > 30 && DetailFits(row); }, 10000));
    const int shortRowHeight = row->GetSize().y;
    EXPECT_EQ(detail->GetMinSize(), wxSize(200, 30));

    // A download's text: three lines at 200 pixels in this font.
    row->SetProgress(40, wxS("12.5 MB of 104.9 MB, approximately 3 minutes 20 seconds left at 1.2 MB/s"));
    ASSERT_GE(detail->GetLabel().Freq('\n'), 2) << detail->GetLabel();
    EXPECT_GT(detail->GetMinSize().y, 30);
    EXPECT_EQ(detail->GetMinSize().x, 200);
    ASSERT_TRUE(RunEventLoopUntil([&] { return DetailFits(row); }, 10000))
        << "detail " << detail->GetSize().y << " of " << detail->GetBestSize().y << " in a row of "
        << row->GetClientSize().y;
    EXPECT_GT(row->GetSize().y, shortRowHeight);
    // The row below moved down with it instead of covering the last line.
    EXPECT_GE(below->GetPosition().y, row->GetRect().GetBottom());

    // A short text again: back to the minimum.
    row->SetProgress(60, wxS("Copying files..."));
    EXPECT_EQ(detail->GetMinSize(), wxSize(200, 30));
    EXPECT_TRUE(RunEventLoopUntil([&] { return row->GetSize().y == shortRowHeight; }, 10000))
        << row->GetSize().y << " instead of " << shortRowHeight << "; detail " << detail->GetSize().y << " min "
        << detail->GetMinSize().y << " best " << detail->GetBestSize().y << " effective "
        << detail->GetEffectiveMinSize().y;
}

TEST_F(ProductRowDetailHeightTest, LongTextLanguagesKeepTheirFiftyPixelMinimum)
{
    SetUILanguageFromSystemLanguage(wxLANGUAGE_JAPANESE);
    JIVListRowPanel* row = AddRow(rowtest::InstallProduct());
    row->ShowOperationProgress(0);
    row->SetProgress(10, wxS("Two words"));
    Settle();
    EXPECT_EQ(row->GetDetailControl()->GetMinSize(), wxSize(200, 50));
    row->SetProgress(20, wxS("12.5 MB of 104.9 MB, approximately 3 minutes 20 seconds left at 1.2 MB/s and more"));
    EXPECT_GE(row->GetDetailControl()->GetMinSize().y, 50);
    EXPECT_TRUE(RunEventLoopUntil([&] { return DetailFits(row); }, 10000));
}

}  // namespace
