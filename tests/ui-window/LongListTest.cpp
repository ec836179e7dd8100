// A list of a thousand products: a few screenfuls of row panels serve every row, real keys
// (Home, End, Page Down, Tab) and scrolling reach every row, a panel bound again shows its
// new row's product, and a row's state outlives its panel. At a hundred thousand products the
// panels are as few and the keys reach both ends.
#include <algorithm>

#include <wx/gauge.h>
#include <wx/scrolwin.h>
#include <wx/stattext.h>
#include <wx/uiaction.h>

#include "JIVCustomButton.h"
#include "WindowFixture.h"

using windowtest::MakeProduct;
using zarnu::test::PressKey;
using zarnu::test::RunEventLoopUntil;
using zarnu::test::WaitForFocus;

namespace {

constexpr int kProducts = 1000;
// Far more than a screenful or two could need, far fewer than the rows.
constexpr size_t kMostPanels = 120;
constexpr int kWaitMs = 30000;

bool IsWithin(const wxWindow* window, const wxWindow* ancestor)
{
    for (; window; window = window->GetParent())
        if (window == ancestor)
            return true;
    return false;
}

class LongListTest : public windowtest::WindowFixture {
protected:
    virtual int Products() const { return kProducts; }

    void SetUp() override
    {
        SetUpWindow();
        ProductList products;
        for (int i = 0; i < Products(); ++i)
            products.push_back(MakeProduct(20000 + i, wxString::Format("P%04d", i), WORKFLOW_INSTALL, wxS(""),
                                           wxString::Format("1.%d", i)));
        m_window->MergeCheckResult(std::move(products));
        m_window->ShowProductsList();
        ASSERT_TRUE(RunEventLoopUntil([this] { return !m_window->IsFillingList(); }, kWaitMs));
        wxUIActionSimulator().MouseMove(wxPoint(0, wxGetDisplaySize().GetHeight() - 1));
        ASSERT_TRUE(zarnu::test::ShowAndSettle(m_window));
        ASSERT_TRUE(zarnu::test::ActivateForKeyboard(m_window));
        m_window->Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
            wxWindow* focus = wxWindow::FindFocus();
            m_keys += wxString::Format(" key%d@%s/row%ld", event.GetKeyCode(),
                                       focus ? focus->GetClassInfo()->GetClassName() : L"none", IndexOf(FocusedRow()))
                          .ToStdString();
            event.Skip();
        });
        m_rows = m_window->GetSectionRows(UpdaterWindow::SECTION_EXPLORE);
        ASSERT_EQ(m_rows.size(), static_cast<size_t>(Products()));
    }

    // The row whose panel holds the keyboard focus, else null.
    ProductRow* FocusedRow() const
    {
        for (ProductRow* row : m_rows)
            if (row->GetView() && IsWithin(wxWindow::FindFocus(), row->GetView()))
                return row;
        return nullptr;
    }

    long IndexOf(const ProductRow* row) const
    {
        const auto found = std::find(m_rows.begin(), m_rows.end(), row);
        return found == m_rows.end() ? -1 : static_cast<long>(found - m_rows.begin());
    }

    // Each panel shows the product of its row, and no more panels exist than a few screens need.
    void ExpectPanelsTrue() const
    {
        EXPECT_LE(m_window->GetRowPanels().size(), kMostPanels);
        for (JIVListRowPanel* panel : m_window->GetRowPanels()) {
            // A spare panel would stay a hidden child of the list, which the toolkit moves
            // (and warns about) on every scroll.
            EXPECT_NE(panel->GetRow(), nullptr) << "a spare panel stays in the list";
            if (!panel->GetRow())
                continue;
            EXPECT_EQ(panel->GetRow()->GetView(), panel);
            EXPECT_EQ(panel->GetNameControl()->GetLabel(), panel->GetRow()->GetProduct()->GetName());
        }
    }

    // What the window holds when a wait fails.
    std::string Describe() const
    {
        wxWindow* focus = wxWindow::FindFocus();
        wxScrolledWindow* list = m_window->GetListWindow();
        size_t bound = 0;
        for (const ProductRow* row : m_rows)
            bound += row->GetView() ? 1 : 0;
        return (wxString::Format("active=%d focus=%s(%p) focusedRow=%ld lastBound=%d bound=%zu viewStart=%d "
                                 "virtualHeight=%d clientHeight=%d frame=%dx%d client=%dx%d keys:",
                                 m_window->IsActive(), focus ? focus->GetClassInfo()->GetClassName() : L"none",
                                 static_cast<void*>(focus), IndexOf(FocusedRow()), m_rows.back()->GetView() != nullptr,
                                 bound, list->GetViewStart().y, list->GetVirtualSize().y, list->GetClientSize().y,
                                 m_window->GetSize().x, m_window->GetSize().y, m_window->GetClientSize().x,
                                 m_window->GetClientSize().y))
                   .ToStdString() +
               m_keys;
    }

    std::vector<ProductRow*> m_rows;
    std::string m_keys;
};

// A hundred times longer: the same few panels, the keys reach both ends.
class HugeListTest : public LongListTest {
protected:
    int Products() const override { return 100000; }
};

}  // namespace

TEST_F(LongListTest, KeysAndScrollingReachEveryRowWithAFewPanels)
{
    ProductRow* first = m_rows.front();
    ProductRow* last = m_rows.back();
    ASSERT_NE(first->GetView(), nullptr);
    EXPECT_EQ(last->GetView(), nullptr);
    ExpectPanelsTrue();

    first->GetActionButton()->SetFocus();
    ASSERT_TRUE(WaitForFocus(first->GetActionButton()));

    // End: the last row, with a panel and the focus.
    ASSERT_TRUE(PressKey(WXK_END));
    ASSERT_TRUE(RunEventLoopUntil([&] { return FocusedRow() == last; }, kWaitMs)) << Describe();
    EXPECT_EQ(first->GetView(), nullptr) << "the first row's panel went to a row in view";
    ExpectPanelsTrue();

    // Home: back to the first.
    ASSERT_TRUE(PressKey(WXK_HOME));
    ASSERT_TRUE(RunEventLoopUntil([&] { return FocusedRow() == first; }, kWaitMs));

    // Page Down: a page further.
    ASSERT_TRUE(PressKey(WXK_PAGEDOWN));
    ASSERT_TRUE(RunEventLoopUntil([&] { return IndexOf(FocusedRow()) > 1; }, kWaitMs));

    // Tab goes on past the rows that were first bound: the list follows the focus.
    ASSERT_TRUE(PressKey(WXK_HOME));
    ASSERT_TRUE(RunEventLoopUntil([&] { return FocusedRow() == first; }, kWaitMs));
    const size_t firstBound = static_cast<size_t>(
        std::count_if(m_rows.begin(), m_rows.end(), [](const ProductRow* row) { return row->GetView(); }));
    long reached = 0;
    for (int press = 0; press < 400 && static_cast<size_t>(reached) <= firstBound; ++press) {
        wxWindow* before = wxWindow::FindFocus();
        ASSERT_TRUE(PressKey(WXK_TAB));
        ASSERT_TRUE(RunEventLoopUntil([&] { return wxWindow::FindFocus() != before && FocusedRow(); }, kWaitMs))
            << "Tab " << press + 1 << " left the list";
        reached = std::max(reached, IndexOf(FocusedRow()));
    }
    EXPECT_GT(static_cast<size_t>(reached), firstBound);
    ExpectPanelsTrue();

    // The scroll bar: the middle of the list gets panels.
    ProductRow* middle = m_rows[kProducts / 2];
    wxScrolledWindow* list = m_window->GetListWindow();
    int unitX = 0, unitY = 0;
    list->GetScrollPixelsPerUnit(&unitX, &unitY);
    list->Scroll(0, list->GetVirtualSize().y / 2 / std::max(unitY, 1));
    ASSERT_TRUE(RunEventLoopUntil([&] { return middle->GetView() != nullptr; }, kWaitMs));
    ExpectPanelsTrue();
}

TEST_F(LongListTest, ARowKeepsItsStateWhileNoPanelShowsIt)
{
    ProductRow* busy = m_rows[1];
    busy->ShowOperationProgress(0);
    busy->SetProgress(42, wxS("42 of 100 MB"));
    ASSERT_NE(busy->GetView(), nullptr);
    m_rows.front()->GetActionButton()->SetFocus();
    ASSERT_TRUE(WaitForFocus(m_rows.front()->GetActionButton()));

    ASSERT_TRUE(PressKey(WXK_END));
    ASSERT_TRUE(RunEventLoopUntil([&] { return busy->GetView() == nullptr; }, kWaitMs)) << Describe();
    // Progress goes on while the row is out of view.
    busy->SetProgress(57, wxS("57 of 100 MB"));
    EXPECT_EQ(busy->GetGaugeValue(), 57);

    ASSERT_TRUE(PressKey(WXK_HOME));
    ASSERT_TRUE(RunEventLoopUntil([&] { return busy->GetView() != nullptr; }, kWaitMs));
    JIVListRowPanel* panel = busy->GetView();
    EXPECT_EQ(panel->GetNameControl()->GetLabel(), busy->GetProduct()->GetName());
    EXPECT_TRUE(panel->GetStatusControl()->IsShown());
    EXPECT_EQ(panel->GetStatusControl()->GetLabel(), "Downloading");
    EXPECT_EQ(panel->GetGauge()->GetValue(), 57);
    EXPECT_TRUE(panel->GetGaugePanel()->IsShown());
    EXPECT_FALSE(panel->GetActionButton()->IsShown());
    ExpectPanelsTrue();
}

TEST_F(HugeListTest, EndAndHomeReachBothEndsWithAFewPanels)
{
    ProductRow* first = m_rows.front();
    ProductRow* last = m_rows.back();
    ASSERT_NE(first->GetView(), nullptr);
    ExpectPanelsTrue();
    first->GetActionButton()->SetFocus();
    ASSERT_TRUE(WaitForFocus(first->GetActionButton()));

    ASSERT_TRUE(PressKey(WXK_END));
    ASSERT_TRUE(RunEventLoopUntil([&] { return FocusedRow() == last; }, kWaitMs)) << Describe();
    EXPECT_EQ(first->GetView(), nullptr);
    ExpectPanelsTrue();

    ASSERT_TRUE(PressKey(WXK_PAGEUP));
    ASSERT_TRUE(
        RunEventLoopUntil([&] { return IndexOf(FocusedRow()) < static_cast<long>(m_rows.size()) - 2; }, kWaitMs))
        << Describe();

    ASSERT_TRUE(PressKey(WXK_HOME));
    ASSERT_TRUE(RunEventLoopUntil([&] { return FocusedRow() == first; }, kWaitMs)) << Describe();
    EXPECT_EQ(last->GetView(), nullptr);
    ExpectPanelsTrue();

    // The middle, through the scroll bar.
    ProductRow* middle = m_rows[m_rows.size() / 2];
    wxScrolledWindow* list = m_window->GetListWindow();
    int unitX = 0, unitY = 0;
    list->GetScrollPixelsPerUnit(&unitX, &unitY);
    list->Scroll(0, list->GetVirtualSize().y / 2 / std::max(unitY, 1));
    ASSERT_TRUE(RunEventLoopUntil([&] { return middle->GetView() != nullptr; }, kWaitMs)) << Describe();
    ExpectPanelsTrue();
}
