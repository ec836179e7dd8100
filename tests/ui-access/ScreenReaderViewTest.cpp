// What a screen reader hears of the main window, read over AT-SPI from another process as
// a screen reader reads it: every button has its role and a name, the consent check box is
// named by its text, the download progress is a progress bar with its value, the warning
// is an alert named by its title, and lines are separators, not stops.
#include <gtest/gtest.h>

#include <wx/checkbox.h>

#include "AccessibleTree.h"
#include "JIVCustomButton.h"
#include "WarningMessageDialog.h"
#include "WindowFixture.h"

using windowtest::MakeProduct;
using zarnu::test::AccessibleNode;
using zarnu::test::Describe;
using zarnu::test::FindChild;
using zarnu::test::FindShowing;
using zarnu::test::ShowingOfRole;

namespace {

class ScreenReaderViewTest : public windowtest::WindowFixture {
protected:
    void SetUp() override { SetUpWindow(); }

    // Three rows: an update, an installed product and one to install.
    void ShowProducts()
    {
        m_update = AddRow(Keep(MakeProduct(101, wxS("HFT"), WORKFLOW_UPDATE, wxS("1.0.0"), wxS("1.0.1"))));
        m_installed = AddRow(Keep(MakeProduct(102, wxS("PRS"), WORKFLOW_UP_TO_DATE, wxS("2.0"), wxS("2.0"))));
        m_install = AddRow(Keep(MakeProduct(103, wxS("CPH"), WORKFLOW_INSTALL, wxS(""), wxS("3.0"))));
        ASSERT_TRUE(m_update && m_installed && m_install);
        m_window->UpdateListHeaders();
        ASSERT_TRUE(zarnu::test::ShowAndSettle(m_window));
    }

    AccessibleNode ReadTree()
    {
        AccessibleNode root;
        std::string error;
        EXPECT_TRUE(zarnu::test::ReadAccessibleTree(root, error)) << error;
        return root;
    }

    ProductRow* m_update = nullptr;
    ProductRow* m_installed = nullptr;
    ProductRow* m_install = nullptr;
};

}  // namespace

TEST_F(ScreenReaderViewTest, EveryButtonOfTheListHasItsRoleAndAName)
{
    ShowProducts();
    const AccessibleNode root = ReadTree();

    const auto buttons = ShowingOfRole(root, "push button");
    for (const AccessibleNode* button : buttons) {
        EXPECT_FALSE(button->name.empty()) << "a button without a name:\n" << Describe(buttons);
        EXPECT_TRUE(button->Has("focusable")) << button->name;
    }

    // The sidebar tabs and the check button: their tool tips are their names.
    for (const char* name : {"Zarnu workflow applications", "Preferences", "Check for updates"})
        EXPECT_TRUE(FindShowing(root, "push button", name)) << name << " in\n" << Describe(buttons);

    // The rows' owner-drawn action buttons are push buttons named as a sighted user reads
    // them in their rows, the label and the product ("Install Zarnu Print Driver"), and
    // described by their products; each row's expander says what it opens.
    struct RowCase {
        ProductRow* row;
        const char* action;
    } rows[] = {{m_update, "Update"}, {m_install, "Install"}};
    for (const RowCase& c : rows) {
        const std::string product = c.row->GetProduct()->GetName().utf8_string();
        SCOPED_TRACE(product);
        ASSERT_EQ(c.row->GetActionButton()->GetLabelText(), c.action);
        const auto actions = zarnu::test::FindAll(root, [&](const AccessibleNode& node) {
            return node.role == "push button" && node.name == c.action + (" " + product) &&
                   node.description == product && node.Has("showing");
        });
        EXPECT_EQ(actions.size(), 1u) << Describe(buttons);
        EXPECT_TRUE(FindShowing(root, "push button", "Show details of " + product)) << Describe(buttons);
    }

    // Owner-drawn controls never show up as bare panels the reader cannot name.
    EXPECT_TRUE(zarnu::test::FindAll(root, [](const AccessibleNode& node) {
                    return node.role == "panel" && node.Has("showing") && node.Has("focusable") &&
                           node.children.empty();
                }).empty());
    // The lines between rows and under the headers are separators.
    EXPECT_GE(ShowingOfRole(root, "separator").size(), 3u);
}

TEST_F(ScreenReaderViewTest, TheDownloadIsAProgressBarWithItsValueAndNamedControls)
{
    ShowProducts();
    m_update->ShowOperationProgress(0);
    m_update->SetProgress(42, wxS("4.2 MB of 10 MB"));
    ASSERT_TRUE(zarnu::test::WaitUntilSettled(m_window));
    const AccessibleNode root = ReadTree();

    const std::string product = m_update->GetProduct()->GetName().utf8_string();
    const AccessibleNode* progress = FindShowing(root, "progress bar", product);
    ASSERT_TRUE(progress) << Describe(ShowingOfRole(root, "progress bar"));
    // The toolkit's progress bar tells its value as a fraction of the whole.
    ASSERT_TRUE(progress->hasValue);
    EXPECT_NEAR(progress->value / progress->maximum, 0.42, 1e-6);
    EXPECT_TRUE(FindShowing(root, "push button", "Pause download of " + product))
        << Describe(ShowingOfRole(root, "push button"));
    EXPECT_TRUE(FindShowing(root, "push button", "Cancel the download of " + product))
        << Describe(ShowingOfRole(root, "push button"));

    // Paused, the same button offers to resume; each names the product it acts on.
    m_update->ShowResumeImage();
    const AccessibleNode paused = ReadTree();
    EXPECT_TRUE(FindShowing(paused, "push button", "Resume download of " + product));
    EXPECT_FALSE(FindShowing(paused, "push button", "Pause download of " + product));
}

TEST_F(ScreenReaderViewTest, TheLicenceViewNamesItsButtonsAndItsCheckBoxByTheText)
{
    InstallLicenseTexts();
    ASSERT_TRUE(zarnu::test::ShowAndSettle(m_window));
    ASSERT_TRUE(m_window->CreateAndShowLicenseView());
    ASSERT_TRUE(zarnu::test::WaitUntilSettled(m_window));
    const AccessibleNode root = ReadTree();

    const auto buttons = ShowingOfRole(root, "push button");
    EXPECT_TRUE(FindShowing(root, "push button", "Agree & Continue")) << Describe(buttons);
    EXPECT_TRUE(FindShowing(root, "push button", "Cancel")) << Describe(buttons);

    const auto boxes = ShowingOfRole(root, "check box");
    ASSERT_EQ(boxes.size(), 1u) << Describe(boxes);
    EXPECT_EQ(boxes[0]->name.rfind("Help Zarnu improve its software.", 0), 0u) << boxes[0]->name;
    EXPECT_TRUE(boxes[0]->Has("checked"));
    EXPECT_FALSE(boxes[0]->labelledBy.empty()) << "the text beside the box is its label";
}

TEST_F(ScreenReaderViewTest, TheWarningIsAnAlertNamedByItsTitleThatTellsTheWayToIt)
{
    ASSERT_TRUE(zarnu::test::ShowAndSettle(m_window));
    auto* warning = new WarningMessageDialog(m_window, wxS("Restart required"),
                                             wxS("Restart the computer to finish the installation."),
                                             wxS("Restart Now"), wxS("Restart Later"));
    ASSERT_TRUE(zarnu::test::WaitUntilSettled(warning));
    const AccessibleNode root = ReadTree();
    warning->Destroy();

    const auto alerts = ShowingOfRole(root, "alert");
    ASSERT_EQ(alerts.size(), 1u) << Describe(alerts);
    EXPECT_EQ(alerts[0]->name, "Restart required");
    // Heard while the keyboard stays in the window: with the key that goes to it.
    EXPECT_EQ(alerts[0]->description, "Restart the computer to finish the installation. Press F6 to answer.");
    EXPECT_TRUE(FindShowing(*alerts[0], "push button", "Restart Now"));
    EXPECT_TRUE(FindShowing(*alerts[0], "push button", "Restart Later"));
}
