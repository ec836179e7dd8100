// What a check's end costs beside its rows, counted rather than timed: the tab bar is restyled
// and laid out as often at a thousand products as at ten, the result the check replaced is
// released after one look at each row and at each of its records, and the rows are put in the
// catalogue's order with one rank lookup each. A tab restyled per product, every row walked
// against every record, or a rank looked up in each comparison of the sort fails here.
#include <map>

#include "WEJTabMenuButton.h"
#include "WindowFixture.h"

using windowtest::MakeProduct;

namespace {

constexpr int kFewProducts = 10;
constexpr int kManyProducts = 1000;

struct CheckEndCosts {
    size_t looks = 0;       // looks set on the two list tabs
    size_t barLayouts = 0;  // layouts of the tab bar
    size_t releaseSteps = 0;
    size_t rankLookups = 0;  // of the last ordering of the rows
};

class CheckEndCostTest : public windowtest::WindowFixture {
protected:
    void SetUp() override { NewWindow(); }

    void NewWindow()
    {
        if (m_window) {
            m_window->Destroy();
            zarnu::test::RunEventLoopFor(30);  // the deferred deletion
            m_window = nullptr;
        }
        SetUpWindow();
    }

    CheckEndCosts Costs() const
    {
        const TabPanel* tabs = m_window->GetTabPanel();
        CheckEndCosts costs;
        for (int tab : {ID_TAB_APPS, ID_TAB_EXTENSIONS})
            costs.looks += tabs->GetTabButton(tab)->LooksShown();
        costs.barLayouts = tabs->BarLayouts();
        costs.releaseSteps = m_window->RetiredReleaseSteps();
        costs.rankLookups = m_window->RowRankLookups();
        return costs;
    }

    // A check of `count` products, each with an update and every other one an extension (both
    // list tabs show updates), as a new check starts and then hands its result to the window.
    // What its end cost.
    CheckEndCosts EndCheck(int count, const wxString& version)
    {
        UpdaterWindowTestAccess::StartNewResult(*m_window);
        for (ProductRow* row : m_window->GetRows())
            row->SetCheckingForUpdates(true);
        UpdateCheckResult result;
        for (int i = 0; i < count; ++i) {
            Product product =
                MakeProduct(30000 + i, wxString::Format("C%04d", i), WORKFLOW_UPDATE, wxS("1.0"), version);
            product.SetExtension(i % 2);
            result.AddProduct(product);
        }
        const CheckEndCosts before = Costs();
        m_window->OnUpdateCheckCompleted(0, std::move(result));
        CheckEndCosts costs = Costs();
        costs.looks -= before.looks;
        costs.barLayouts -= before.barLayouts;
        return costs;
    }
};

}  // namespace

TEST_F(CheckEndCostTest, TheTabBarAndTheReplacedResultCostNoMoreForEveryProduct)
{
    // A first check, then a second that renews every row and replaces the first one's result.
    std::map<int, CheckEndCosts> first, second;
    for (int count : {kFewProducts, kManyProducts}) {
        SCOPED_TRACE(count);
        NewWindow();
        first[count] = EndCheck(count, wxS("2.0"));
        second[count] = EndCheck(count, wxS("2.1"));
        ASSERT_EQ(m_window->GetRows().size(), static_cast<size_t>(count));
        EXPECT_EQ(m_window->GetRows().front()->GetProduct()->GetAvailableVersion(), wxS("2.1"));
        EXPECT_EQ(m_window->GetCheckSession().RetiredCount(), 0u) << "the replaced result is released";
        for (int tab : {ID_TAB_APPS, ID_TAB_EXTENSIONS})
            EXPECT_TRUE(m_window->GetTabPanel()->GetTabButton(tab)->HasUpdates()) << tab;
        // Each row once into the set, each record of the replaced result looked up once.
        EXPECT_GE(second[count].releaseSteps, static_cast<size_t>(count)) << "the release looked at the records";
        EXPECT_LE(second[count].releaseSteps, 2 * static_cast<size_t>(count));
        // The rows' order: a rank for each row, not one for each comparison.
        for (const auto* costs : {&first, &second})
            EXPECT_EQ(costs->at(count).rankLookups, static_cast<size_t>(count));
    }
    for (const auto* costs : {&first, &second}) {
        const CheckEndCosts& few = costs->at(kFewProducts);
        const CheckEndCosts& many = costs->at(kManyProducts);
        EXPECT_GT(few.looks, 0u);
        EXPECT_GT(few.barLayouts, 0u);
        EXPECT_EQ(many.looks, few.looks) << "tab looks set per check";
        EXPECT_EQ(many.barLayouts, few.barLayouts) << "tab bar layouts per check";
    }
}
