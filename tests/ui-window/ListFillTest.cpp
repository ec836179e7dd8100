// A list longer than a step is made a step of rows at a time from the event loop: the window
// handles its events between the steps, no step makes more rows than a step's worth, and the
// list it ends with is the one made at once would be (one row a product, in catalogue order,
// a later product of a short name replacing the earlier one's row), also when a row goes and
// the list is shown again while steps are still to come.
#include <algorithm>
#include <set>

#include <wx/timer.h>

#include "WindowFixture.h"

using windowtest::MakeProduct;
using zarnu::test::RunEventLoopUntil;

namespace {

constexpr size_t kStep = UpdaterWindow::kRowsPerStep;
constexpr int kWaitMs = 60000;

// Counts its ticks: each is a turn of the event loop that other work did not hold up.
class TickCounter : public wxTimer {
public:
    void Notify() override { ++ticks; }
    int ticks = 0;
};

class ListFillTest : public windowtest::WindowFixture {
protected:
    void SetUp() override { SetUpWindow(); }

    // Products of the three sections in turn, "F0000" onwards; the names given in `again`
    // come once more at the end of the catalogue.
    void ShowCatalogue(size_t products, const std::vector<size_t>& again = {})
    {
        ProductList list;
        for (size_t i = 0; i < products; ++i)
            list.push_back(Numbered(i, 20000 + static_cast<int>(i)));
        for (size_t i = 0; i < again.size(); ++i)
            list.push_back(Numbered(again[i], 90000 + static_cast<int>(i)));
        m_window->MergeCheckResult(std::move(list));
        m_window->ShowProductsList();
    }

    static Product Numbered(size_t i, int packageId)
    {
        const wxString name = wxString::Format("F%04zu", i);
        switch (i % 3) {
        case 0: return MakeProduct(packageId, name, WORKFLOW_UPDATE, wxS("1.0"), wxS("2.0"));
        case 1: return MakeProduct(packageId, name, WORKFLOW_UP_TO_DATE, wxS("1.0"), wxS("1.0"));
        default: return MakeProduct(packageId, name, WORKFLOW_INSTALL, wxS(""), wxS("1.0"));
        }
    }

    bool WaitUntilFilled()
    {
        return RunEventLoopUntil([this] { return !m_window->IsFillingList(); }, kWaitMs);
    }

    // One row per short name, each section in catalogue order.
    void ExpectWholeListInOrder(size_t names)
    {
        std::set<wxString> seen;
        for (const ProductRow* row : m_window->GetRows())
            EXPECT_TRUE(seen.insert(row->GetShortName()).second) << "two rows of " << row->GetShortName();
        EXPECT_EQ(seen.size(), names);
        for (int section = 0; section < UpdaterWindow::SECTION_COUNT; ++section) {
            const std::vector<ProductRow*>& rows = m_window->GetSectionRows(section);
            for (size_t i = 1; i < rows.size(); ++i)
                EXPECT_LT(rows[i - 1]->GetShortName(), rows[i]->GetShortName()) << "section " << section;
        }
    }
};

}  // namespace

TEST_F(ListFillTest, ALongListIsMadeInStepsBetweenWhichTheWindowAnswers)
{
    const size_t products = 2 * kStep + kStep / 2;
    TickCounter ticks;
    ticks.Start(1);
    ShowCatalogue(products);
    // The first step is made at once, the rest is still to come.
    EXPECT_EQ(m_window->GetRows().size(), kStep);
    ASSERT_TRUE(m_window->IsFillingList());
    const int ticksBefore = ticks.ticks;
    bool answered = false, answeredWhileFilling = false;
    m_window->CallAfter([&] {
        answered = true;
        answeredWhileFilling = m_window->IsFillingList();
    });

    ASSERT_TRUE(WaitUntilFilled());
    ticks.Stop();
    EXPECT_TRUE(answered && answeredWhileFilling) << "an event queued after the first step waited for the last";
    EXPECT_GT(ticks.ticks, ticksBefore);
    EXPECT_EQ(m_window->MostRowsMadeInAStep(), kStep);
    EXPECT_EQ(m_window->GetRows().size(), products);
    ExpectWholeListInOrder(products);
    // The rows in view have their panels, and no more than a few screenfuls do.
    ProductRow* first = m_window->GetSectionRows(UpdaterWindow::SECTION_UPDATES).front();
    ASSERT_NE(first->GetView(), nullptr);
    EXPECT_EQ(first->GetView()->GetNameControl()->GetLabel(), first->GetProduct()->GetName());
    EXPECT_LE(m_window->GetRowPanels().size(), 120u);
}

TEST_F(ListFillTest, AShortListIsMadeAtOnceWithAPanelForEveryRow)
{
    ShowCatalogue(30);
    EXPECT_FALSE(m_window->IsFillingList());
    ASSERT_EQ(m_window->GetRows().size(), 30u);
    for (const ProductRow* row : m_window->GetRows())
        EXPECT_NE(row->GetView(), nullptr) << row->GetShortName();
}

TEST_F(ListFillTest, ALaterProductOfAShortNameReplacesTheRowOfAnEarlierStep)
{
    // Names of the first step come again after the last: their rows were made steps before.
    const size_t products = kStep + kStep / 2;
    ShowCatalogue(products, {3, 4, kStep + 1});
    ASSERT_TRUE(WaitUntilFilled());
    ExpectWholeListInOrder(products);
    const std::set<wxString> replaced = {wxS("F0003"), wxS("F0004"), wxString::Format("F%04zu", kStep + 1)};
    size_t seen = 0;
    for (const ProductRow* row : m_window->GetRows()) {
        if (!replaced.count(row->GetShortName()))
            continue;
        ++seen;
        EXPECT_GE(row->GetPackageId(), 90000) << row->GetShortName() << " kept the earlier product's row";
    }
    EXPECT_EQ(seen, replaced.size());
}

TEST_F(ListFillTest, ARowDroppedWhileFillingLeavesTheRestOfTheListWhole)
{
    // The first product's name comes again at the end: the step that reaches it looks the
    // name up among the rows after the first row of that name has gone.
    const size_t products = 2 * kStep + 10;
    ShowCatalogue(products, {0});
    ASSERT_TRUE(m_window->IsFillingList());
    ProductRow* gone = m_window->GetRows().front();
    ASSERT_EQ(gone->GetShortName(), wxS("F0000"));
    gone->SetCheckingForUpdates(true);
    UpdaterWindowTestAccess::DropRowsNotRenewed(*m_window);
    ASSERT_TRUE(WaitUntilFilled());
    ExpectWholeListInOrder(products);
    const auto again = std::find_if(m_window->GetRows().begin(), m_window->GetRows().end(),
                                    [](const ProductRow* row) { return row->GetShortName() == wxS("F0000"); });
    ASSERT_NE(again, m_window->GetRows().end());
    EXPECT_EQ((*again)->GetPackageId(), 90000);
}
