// A product list of hundreds of rows: shown whole after the check, in the catalogue's order
// on the screen and for the keyboard, scrolled to its end; a row makes its description when
// it is first opened, and Tab still walks from one row's controls to the next row's.
#include <wx/gauge.h>
#include <wx/stattext.h>
#include <wx/uiaction.h>

#include "JIVCustomButton.h"
#include "ProductAdditionalInfoPanel.h"
#include "WEJUpdateChecker.h"
#include "WindowFixture.h"

using zarnu::test::FindChild;
using zarnu::test::RunEventLoopUntil;

namespace {

// Enough rows that the list runs far past the window and past anything a row-by-row walk
// of the lists hides, and few enough for a window test on a loaded machine.
constexpr int kProducts = 300;
// Far above the time the list needs; it only ends a run that hangs.
constexpr int kLimitMs = 240000;

UpdateCheckResult ResultOf(int products)
{
    UpdateCheckResult result;
    for (int i = 0; i < products; ++i) {
        const wxString number = wxString::Format("%05d", i);
        const int workflow = i % 3 == 0 ? WORKFLOW_UPDATE : i % 3 == 1 ? WORKFLOW_UP_TO_DATE : WORKFLOW_INSTALL;
        Product p = windowtest::MakeProduct(20000 + i, wxS("P") + number, workflow,
                                            workflow == WORKFLOW_INSTALL ? wxString() : wxS("1.0"),
                                            workflow == WORKFLOW_UPDATE ? wxS("2.0") : wxS("1.0"));
        if (workflow == WORKFLOW_UP_TO_DATE)
            p.SetLaunchPath(wxS("/opt/zarnu/") + number);
        p.SetInfoHeading(wxS("Heading of ") + number);
        p.AddInfoShortDescription(wxS("What product ") + number + wxS(" does."));
        result.AddProduct(p);
    }
    return result;
}

// The catalogue position of a row's product ("P00042" is 42).
long PositionOf(const JIVListRowPanel* row)
{
    long position = -1;
    row->GetShortName().Mid(1).ToLong(&position);
    return position;
}

std::vector<JIVListRowPanel*> RowsOf(wxSizer* list)
{
    std::vector<JIVListRowPanel*> rows;
    for (wxSizerItem* item : list->GetChildren())
        if (auto* row = dynamic_cast<JIVListRowPanel*>(item->GetWindow()))
            rows.push_back(row);
    return rows;
}

class LongListTest : public windowtest::WindowFixture {
protected:
    void SetUp() override
    {
        SetUpWindow();
        wxUIActionSimulator().MouseMove(wxPoint(0, wxGetDisplaySize().GetHeight() - 1));
        ASSERT_TRUE(zarnu::test::ShowAndSettle(m_window));
        m_window->OnUpdateCheckCompleted(0, ResultOf(kProducts));
        ASSERT_TRUE(zarnu::test::ProcessQueuedEvents(kLimitMs));
    }

    // Scrolls the list until the row is on the screen.
    bool ScrollTo(JIVListRowPanel* row)
    {
        wxScrolledWindow* list = m_window->GetListWindow();
        int unitX = 0, unitY = 0;
        list->GetScrollPixelsPerUnit(&unitX, &unitY);
        const int y = list->CalcUnscrolledPosition(row->GetPosition()).y;
        list->Scroll(-1, unitY > 0 ? y / unitY : y);
        return RunEventLoopUntil([&] { return row->IsShownOnScreen() && list->GetScreenRect().Contains(
                                                                         row->GetScreenRect().GetTopLeft()); },
                                 kLimitMs);
    }
};

}  // namespace

TEST_F(LongListTest, HundredsOfRowsComeInCatalogueOrderAndScrollToTheEnd)
{
    ASSERT_EQ(m_window->GetRows().size(), static_cast<size_t>(kProducts));
    // Each section in catalogue order, and the keyboard meets the rows in the order shown.
    std::vector<JIVListRowPanel*> shown;
    int section = 0;  // updates, installed, explore: every third product from 0, 1 and 2
    for (wxSizer* list : {static_cast<wxSizer*>(m_window->GetUpdatesSizer()),
                          static_cast<wxSizer*>(m_window->GetInstalledSizer()),
                          static_cast<wxSizer*>(m_window->GetExploreSizer())}) {
        const std::vector<JIVListRowPanel*> rows = RowsOf(list);
        EXPECT_EQ(rows.size(), static_cast<size_t>((kProducts - section + 2) / 3)) << "section " << section;
        ++section;
        for (size_t i = 1; i < rows.size(); ++i)
            ASSERT_LT(PositionOf(rows[i - 1]), PositionOf(rows[i])) << "at " << i;
        shown.insert(shown.end(), rows.begin(), rows.end());
    }
    std::vector<JIVListRowPanel*> tabOrder;
    for (wxWindow* child : m_window->GetListWindow()->GetChildren())
        if (auto* row = dynamic_cast<JIVListRowPanel*>(child))
            tabOrder.push_back(row);
    EXPECT_TRUE(tabOrder == shown);

    // The last row of the list reached by scrolling, laid out below the one before it.
    JIVListRowPanel* last = shown.back();
    ASSERT_TRUE(ScrollTo(last));
    EXPECT_GT(m_window->GetListWindow()->GetViewStart().y, 0);
    EXPECT_GT(last->GetPosition().y, shown[shown.size() - 2]->GetPosition().y);
    EXPECT_EQ(last->GetActionButton()->GetLabelText(), _("Install"));
    EXPECT_EQ(last->GetNameControl()->GetLabel(), last->GetProduct()->GetName());
}

TEST_F(LongListTest, ADescriptionIsMadeWhenItsRowIsFirstOpened)
{
    const std::vector<JIVListRowPanel*> rows = RowsOf(m_window->GetExploreSizer());
    JIVListRowPanel* row = rows[rows.size() / 2];
    ASSERT_TRUE(ScrollTo(row));
    // Not made with the row, and no hidden operation controls either.
    EXPECT_EQ(FindChild<ProductAdditionalInfoPanel>(row), nullptr);
    EXPECT_EQ(FindChild<wxGauge>(row), nullptr);
    const int collapsed = row->GetSize().y;

    wxCommandEvent click(wxEVT_BUTTON, ID_ROW_DETAILS_TOGGLE);
    click.SetEventObject(row->GetExpandButton());
    row->GetExpandButton()->GetEventHandler()->ProcessEvent(click);
    ProductAdditionalInfoPanel* panel = FindChild<ProductAdditionalInfoPanel>(row);
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(row->IsExpanded());
    ASSERT_TRUE(RunEventLoopUntil([&] { return panel->IsShownOnScreen() && row->GetSize().y > collapsed; },
                                  kLimitMs));
    const wxString heading = wxS("Heading of ") + row->GetShortName().Mid(1);
    EXPECT_NE(FindChild<wxStaticText>(panel, [&](wxStaticText* t) { return t->GetLabel() == heading; }), nullptr);
    // Rows below moved down with it.
    JIVListRowPanel* next = rows[rows.size() / 2 + 1];
    EXPECT_GE(next->GetPosition().y, row->GetPosition().y + row->GetSize().y);

    // Closed again: hidden, the row back to its height.
    row->GetExpandButton()->GetEventHandler()->ProcessEvent(click);
    EXPECT_TRUE(RunEventLoopUntil([&] { return !panel->IsShown() && row->GetSize().y == collapsed; }, kLimitMs));
}

TEST_F(LongListTest, TabGoesFromOneRowsActionToTheNextRowDeepInTheList)
{
    // Rows offered for installation: no Remove button joins them while they hold the focus.
    const std::vector<JIVListRowPanel*> rows = RowsOf(m_window->GetExploreSizer());
    JIVListRowPanel* row = rows[rows.size() - 10];
    JIVListRowPanel* next = rows[rows.size() - 9];
    ASSERT_TRUE(ScrollTo(row));
    ASSERT_TRUE(zarnu::test::ActivateForKeyboard(m_window));
    row->GetActionButton()->SetFocus();
    ASSERT_TRUE(zarnu::test::WaitForFocus(row->GetActionButton(), kLimitMs));

    // The next stop is the next row's expander, then its action.
    ASSERT_TRUE(zarnu::test::PressKey(WXK_TAB));
    EXPECT_TRUE(zarnu::test::WaitForFocus(next->GetExpandButton(), kLimitMs));
    ASSERT_TRUE(zarnu::test::PressKey(WXK_TAB));
    EXPECT_TRUE(zarnu::test::WaitForFocus(next->GetActionButton(), kLimitMs));
    EXPECT_EQ(next->GetActionButton()->GetLabelText(), _("Install"));
    // Shift+Tab goes back the same way, past nothing hidden.
    ASSERT_TRUE(zarnu::test::PressKey(WXK_TAB, wxMOD_SHIFT));
    EXPECT_TRUE(zarnu::test::WaitForFocus(next->GetExpandButton(), kLimitMs));
    ASSERT_TRUE(zarnu::test::PressKey(WXK_TAB, wxMOD_SHIFT));
    EXPECT_TRUE(zarnu::test::WaitForFocus(row->GetActionButton(), kLimitMs));
}
