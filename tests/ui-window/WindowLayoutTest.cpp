// The main window's frame, tabs and apps page as built, with real windows under Xvfb.
#include <cstdlib>
#include <algorithm>

#include <wx/animate.h>
#include <wx/bmpbuttn.h>
#include <wx/display.h>
#include <wx/scrolwin.h>
#include <wx/stattext.h>
#include <wx/tooltip.h>

#include "NonAdminWarningPanel.h"
#include "QIVWebViewPanel.h"
#include "TabPanel.h"
#include "UIStyle.h"
#include "UserPanel.h"
#include "WEJPreferencesPanel.h"
#include "WEJTabMenuButton.h"
#include "WindowFixture.h"

using windowtest::HeaderPanel;
using windowtest::IndexIn;
using windowtest::MakeProduct;

namespace {

// Rebuilds the colour from red, green and blue only, so that a colour carrying alpha still
// compares equal to a three-component literal.
wxColour Rgb(const wxColour& colour)
{
    return wxColour(colour.Red(), colour.Green(), colour.Blue());
}

// Returns an empty string when the window is null or has no tooltip, so that callers can test the
// result and fall back to another window.
wxString ToolTipOf(wxWindow* window)
{
    return window && window->GetToolTip() ? window->GetToolTip()->GetTip() : wxString();
}

class WindowLayoutTest : public windowtest::WindowFixture {
protected:
    void SetUp() override { SetUpWindow(); }
};

}  // namespace

TEST_F(WindowLayoutTest, FrameIsAFixedSizeTopLevelWindowWithTheProductTitle)
{
    // The frame is a top-level window (no parent) with the default name "frame" and a fixed size
    // of 660 by 655.
    EXPECT_EQ(m_window->GetTitle(), "Zarnu Software Manager");
    EXPECT_EQ(m_window->GetName(), "frame");
    EXPECT_EQ(m_window->GetParent(), nullptr);
    EXPECT_EQ(m_window->GetSize(), wxSize(660, 655));
    EXPECT_FALSE(m_window->IsShown());  // the application decides when to show it

    const long style = m_window->GetWindowStyleFlag();
    // Each required style bit must be set on its own; the streamed value identifies which flag
    // failed.
    for (long flag : {long(wxCAPTION), long(wxSYSTEM_MENU), long(wxCLOSE_BOX), long(wxMINIMIZE_BOX)})
        EXPECT_EQ(style & flag, flag) << flag;
    // Without a resize border or a maximise box, the size set above cannot be changed by the user.
    EXPECT_EQ(style & wxRESIZE_BORDER, 0);
    EXPECT_EQ(style & wxMAXIMIZE_BOX, 0);

    // The window icon from the tool folder, in all of its sizes.
    EXPECT_EQ(m_window->GetIcons().GetIconCount(), 3u);

    // Centred on the screen.
    const wxRect screen = wxDisplay(0u).GetGeometry();
    const wxPoint position = m_window->GetPosition();
    // Centred on display 0 to within 30 pixels on each axis; e.g. a 1280 by 1024 screen gives x =
    // (1280-660)/2 = 310 and y = (1024-655)/2 = 184.
    EXPECT_NEAR(position.x, (screen.GetWidth() - 660) / 2, 30);
    EXPECT_NEAR(position.y, (screen.GetHeight() - 655) / 2, 30);
}

TEST_F(WindowLayoutTest, AMissingIconFileLeavesTheDefaultIcon)
{
    // The fixture's frame is destroyed, and the loop runs so its deferred deletion finishes before
    // a second frame is built; m_window then holds the new frame, which TearDown destroys.
    m_window->Destroy();
    zarnu::test::RunEventLoopFor(30);
    // A working folder without the tool folder.
    ASSERT_TRUE(wxSetWorkingDirectory(zarnu::test::Root()));
    // Built in the root folder, which has no tool folder: no icon is set, yet construction still
    // finishes and the tab panel exists.
    m_window = new UpdaterWindow(nullptr);
    EXPECT_EQ(m_window->GetIcons().GetIconCount(), 0u);
    EXPECT_NE(m_window->GetTabPanel(), nullptr);
}

TEST_F(WindowLayoutTest, BackgroundPanelHoldsTheTabPanelWithFourTabs)
{
    wxPanel* background = m_window->GetBackgroundPanel();
    ASSERT_NE(background, nullptr);
    EXPECT_EQ(background->GetParent(), m_window);
    EXPECT_EQ(background->GetName(), "panel");
    EXPECT_EQ(Rgb(background->GetBackgroundColour()), wxColour(0xf5, 0xf8, 0xfb));
    // The mask keeps only the traversal and border bits, so unrelated style bits don't affect the
    // comparison.
    EXPECT_EQ(background->GetWindowStyleFlag() & (wxTAB_TRAVERSAL | wxBORDER_MASK),
              long(wxTAB_TRAVERSAL | wxBORDER_NONE));
    EXPECT_EQ(background->GetSizer(), m_window->GetMainSizer());

    TabPanel* tabs = m_window->GetTabPanel();
    // The tab panel is the main sizer's only item, and it fills the sizer: proportion 1, wxEXPAND,
    // no border.
    ASSERT_EQ(m_window->GetMainSizer()->GetItemCount(), 1u);
    wxSizerItem* item = m_window->GetMainSizer()->GetItem(tabs);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->GetProportion(), 1);
    EXPECT_EQ(item->GetFlag() & wxEXPAND, int(wxEXPAND));
    EXPECT_EQ(item->GetBorder(), 0);

    // Apps and extensions share one page; the account and preferences pages.
    EXPECT_EQ(tabs->GetPage(ID_TAB_APPS), m_window->GetAppsPage());
    // The apps and extensions tabs return the same page object.
    EXPECT_EQ(tabs->GetPage(ID_TAB_EXTENSIONS), m_window->GetAppsPage());
    EXPECT_EQ(tabs->GetPage(ID_TAB_ACCOUNT), m_window->GetUserPanel());
    EXPECT_NE(dynamic_cast<UserPanel*>(tabs->GetPage(ID_TAB_ACCOUNT)), nullptr);
    EXPECT_NE(m_window->GetPreferencesPanel(), nullptr);
    EXPECT_EQ(tabs->GetPage(ID_TAB_SETTINGS), m_window->GetPreferencesPanel());
    EXPECT_EQ(tabs->GetSelectedTab(), ID_TAB_APPS);

    // Each tab id paired with its expected tooltip and whether its button is shown at first.
    struct TabCase {
        int id;
        const char* toolTip;
        bool shown;
    };
    const TabCase cases[] = {
        {ID_TAB_APPS, "Zarnu workflow applications", true},
        {ID_TAB_EXTENSIONS, "Zarnu extensions", false},  // shown once an extension counts
        {ID_TAB_ACCOUNT, "Account Settings", false},     // shown when cloud installs are on
        {ID_TAB_SETTINGS, "Preferences", true},
    };
    for (const TabCase& tab : cases) {
        WEJTabMenuButton* button = tabs->GetTabButton(tab.id);
        ASSERT_NE(button, nullptr) << tab.id;
        EXPECT_EQ(button->IsShown(), tab.shown) << tab.id;
        // The tooltip can sit on the tab button or on the button inside it; the inner one is read
        // only when the outer one has none.
        const wxString tip = ToolTipOf(button).empty() ? ToolTipOf(button->GetButton()) : ToolTipOf(button);
        EXPECT_EQ(tip, tab.toolTip) << tab.id;
    }

    // The account tab sits at the bottom of the bar, below the others.
    tabs->ShowTab(ID_TAB_ACCOUNT, true);
    m_window->Show();
    Settle();
    // A larger y means lower on screen, so the account button sits below the preferences button.
    EXPECT_GT(tabs->GetTabButton(ID_TAB_ACCOUNT)->GetPosition().y,
              tabs->GetTabButton(ID_TAB_SETTINGS)->GetPosition().y);
}

TEST_F(WindowLayoutTest, AppsPageHoldsTheHiddenWebViewAndTheContent)
{
    wxPanel* page = m_window->GetAppsPage();
    QIVWebViewPanel* webView = m_window->GetWebViewPanel();
    wxPanel* content = m_window->GetAppsContent();
    ASSERT_NE(webView, nullptr);
    ASSERT_NE(content, nullptr);
    // Both on one inner panel of the page.
    EXPECT_EQ(webView->GetParent(), content->GetParent());
    EXPECT_EQ(content->GetParent()->GetParent(), page);
    EXPECT_FALSE(webView->IsShown());
    EXPECT_TRUE(content->IsShown());
    // The page, the inner panel and the content all carry the default name "panel" and no border.
    for (wxWindow* panel : {static_cast<wxWindow*>(page), content->GetParent(), static_cast<wxWindow*>(content)}) {
        EXPECT_EQ(panel->GetName(), "panel");
        EXPECT_EQ(panel->GetWindowStyleFlag() & wxBORDER_MASK, long(wxBORDER_NONE));
    }

    // The strip for users without administrator rights waits hidden at the top.
    NonAdminWarningPanel* strip = m_window->GetNonAdminWarning();
    ASSERT_NE(strip, nullptr);
    EXPECT_EQ(strip->GetParent(), content);
    EXPECT_FALSE(strip->IsShown());
    // The strip is the content sizer's first item, which is what places it at the top.
    EXPECT_EQ(content->GetSizer()->GetItem(static_cast<size_t>(0))->GetWindow(), strip);
}

TEST_F(WindowLayoutTest, HeaderHasTitleCheckButtonAndAHiddenBusyRow)
{
    wxStaticText* title = m_window->GetPageTitle();
    EXPECT_EQ(title->GetLabel(), "Zarnu workflow applications");
    EXPECT_EQ(title->GetName(), "staticText");
    EXPECT_EQ(title->GetFont().GetPointSize(), 20);
    // The page title is expected at 20 points and not bold.
    EXPECT_NE(title->GetFont().GetWeight(), wxFONTWEIGHT_BOLD);
    EXPECT_EQ(Rgb(title->GetForegroundColour()), wxColour(0x72, 0x73, 0x74));

    wxBitmapButton* check = m_window->GetCheckButton();
    EXPECT_EQ(check->GetId(), ID_CHECK_FOR_UPDATES);
    EXPECT_EQ(check->GetName(), "button");
    EXPECT_EQ(ToolTipOf(check), "Check for updates");
    // The check button's bitmap is 28 by 28 pixels, on the same background colour as the panel.
    EXPECT_EQ(check->GetBitmap().GetSize(), wxSize(28, 28));
    EXPECT_EQ(Rgb(check->GetBackgroundColour()), wxColour(0xf5, 0xf8, 0xfb));
    EXPECT_EQ(check->GetWindowStyleFlag() & wxBORDER_MASK, long(wxBORDER_NONE));
    EXPECT_TRUE(check->IsEnabled());

    wxStaticText* status = m_window->GetStatusText();
    EXPECT_TRUE(status->GetLabel().empty());
    EXPECT_EQ(status->GetFont().GetPointSize(), 16);
    EXPECT_EQ(Rgb(status->GetForegroundColour()), wxColour(0x28, 0x2c, 0x37));
    // Only the centring bit of the status text's style is compared.
    EXPECT_EQ(status->GetWindowStyleFlag() & wxALIGN_CENTRE_HORIZONTAL, long(wxALIGN_CENTRE_HORIZONTAL));
    wxAnimationCtrl* animation = m_window->GetBusyAnimation();
    EXPECT_EQ(animation->GetName(), "animationctrl");
    EXPECT_FALSE(animation->IsPlaying());
    // The busy row starts hidden.
    EXPECT_FALSE(status->IsShown());
    EXPECT_FALSE(animation->IsShown());

    // The title at the left, the button at the right edge of the content (once the window
    // manager has given the frame its size).
    m_window->Show();
    // Waits until the content is wider than 100 pixels and the button's right edge is within 2
    // pixels of the content width minus 10; e.g. content 640 wide needs a right edge from 628 to
    // 632.
    ASSERT_TRUE(zarnu::test::WaitUntilSettledAs(m_window, [&] {
        return m_window->GetAppsContent()->GetClientSize().GetWidth() > 100 &&
               std::abs(check->GetRect().GetRight() - (m_window->GetAppsContent()->GetClientSize().GetWidth() - 10)) <=
                   2;
    }));
    const wxRect titleRect = title->GetRect();
    const wxRect checkRect = check->GetRect();
    EXPECT_LT(titleRect.GetRight(), checkRect.GetLeft());
    EXPECT_LE(titleRect.GetLeft(), 20);
    EXPECT_NEAR(checkRect.GetRight(), m_window->GetAppsContent()->GetClientSize().GetWidth() - 10, 2);
    windowtest::MaybeScreenshot("window-empty");
}

TEST_F(WindowLayoutTest, ListWindowHasThreeSectionsWithHiddenHeaders)
{
    wxScrolledWindow* list = m_window->GetListWindow();
    EXPECT_EQ(list->GetName(), "panel");
    EXPECT_EQ(Rgb(list->GetBackgroundColour()), wxColour(0xf5, 0xf8, 0xfb));
    int xUnit = 0;
    int yUnit = 0;
    // The list scrolls in steps of 5 pixels in both directions.
    list->GetScrollPixelsPerUnit(&xUnit, &yUnit);
    EXPECT_EQ(xUnit, 5);
    EXPECT_EQ(yUnit, 5);
    EXPECT_EQ(list->GetSizer(), m_window->GetListSizer());

    // Spacer 8, three pairs of header and rows, spacer 5.
    wxBoxSizer* sizer = m_window->GetListSizer();
    // Eight items: a spacer, six section sizers, then a spacer.
    ASSERT_EQ(sizer->GetItemCount(), 8u);
    EXPECT_TRUE(sizer->GetItem(static_cast<size_t>(0))->IsSpacer());
    EXPECT_EQ(sizer->GetItem(static_cast<size_t>(0))->GetSize().GetHeight(), 8);
    const wxSizer* order[] = {m_window->GetUpdatesHeaderSizer(),   m_window->GetUpdatesSizer(),
                              m_window->GetInstalledHeaderSizer(), m_window->GetInstalledSizer(),
                              m_window->GetExploreHeaderSizer(),   m_window->GetExploreSizer()};
    // The leading spacer shifts everything by one, so order[i] is expected at sizer item i+1; each
    // section sizer must also expand.
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(sizer->GetItem(i + 1)->GetSizer(), order[i]) << i;
        EXPECT_EQ(sizer->GetItem(i + 1)->GetFlag() & wxEXPAND, int(wxEXPAND)) << i;
    }
    EXPECT_TRUE(sizer->GetItem(static_cast<size_t>(7))->IsSpacer());
    EXPECT_EQ(sizer->GetItem(static_cast<size_t>(7))->GetSize().GetHeight(), 5);

    struct HeaderCase {
        wxBoxSizer* header;
        const char* label;
    };
    const HeaderCase headers[] = {{m_window->GetUpdatesHeaderSizer(), "Updates"},
                                  {m_window->GetInstalledHeaderSizer(), "Installed"},
                                  {m_window->GetExploreHeaderSizer(), "Explore"}};
    // An empty list has no header panels yet: they come with the first row, all three
    // hidden, and ahead of it among the list's children (the keyboard's and a screen
    // reader's order).
    for (const HeaderCase& each : headers)
        EXPECT_EQ(each.header->GetItemCount(), 0u) << each.label;
    // UpdateListHeaders on an empty list still makes no header panels.
    m_window->UpdateListHeaders();
    for (const HeaderCase& each : headers)
        EXPECT_EQ(each.header->GetItemCount(), 0u) << each.label;
    // The row is added without showing it (show = false), so only the headers' creation is tested
    // here.
    ProductRow* row = AddRow(Keep(MakeProduct(6105, "TESS", WORKFLOW_INSTALL, "", "6.0.1.7")), false);
    ASSERT_NE(row, nullptr);
    const wxWindowList& children = list->GetChildren();
    // Seven children: three header panels, three separator lines and the row, with the row last so
    // the headers come first in keyboard order.
    ASSERT_EQ(children.size(), 7u) << "three headers, three lines and the row";
    EXPECT_EQ(children.GetLast()->GetData(), static_cast<wxWindow*>(row->GetView()));
    for (const HeaderCase& each : headers) {
        // Each header sizer now holds two items: the header panel and the separator line.
        ASSERT_EQ(each.header->GetItemCount(), 2u);
        wxWindow* panel = HeaderPanel(each.header);
        EXPECT_NE(children.IndexOf(panel), wxNOT_FOUND) << each.label;
        EXPECT_FALSE(panel->IsShown()) << each.label;
        EXPECT_EQ(panel->GetMinSize().GetHeight(), 26) << each.label;
        EXPECT_EQ(Rgb(panel->GetBackgroundColour()), wxColour(0xdf, 0xe1, 0xe3)) << each.label;
        ASSERT_EQ(panel->GetChildren().size(), 1u);
        // The header panel's only child is expected to be its label.
        auto* text = dynamic_cast<wxStaticText*>(panel->GetChildren().front());
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->GetLabel(), each.label);
        EXPECT_EQ(text->GetFont().GetPointSize(), 11);
        EXPECT_EQ(text->GetFont().GetWeight(), wxFONTWEIGHT_BOLD);
        EXPECT_EQ(Rgb(text->GetForegroundColour()), wxColour(0x68, 0x6c, 0x70));
        // The separator line below the header.
        wxWindow* line = each.header->GetItem(static_cast<size_t>(1))->GetWindow();
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(line->GetMinSize().GetHeight(), 1);
        EXPECT_EQ(Rgb(line->GetBackgroundColour()), wxColour(0xca, 0xd1, 0xd8));
    }
}

TEST_F(WindowLayoutTest, RowsLayOutInTheirSectionsOnScreen)
{
    Product& update = Keep(MakeProduct(6101, "SKAR", WORKFLOW_UPDATE, "5.0.0.1", "5.1.0.3"));
    Product& installed = Keep(MakeProduct(6102, "QUAS", WORKFLOW_UP_TO_DATE, "2.4", "2.4"));
    Product& explore = Keep(MakeProduct(6103, "TESS", WORKFLOW_INSTALL, "", "6.0.1.7"));
    Product& explore2 = Keep(MakeProduct(6104, "KESW", WORKFLOW_INSTALL, "", "1.2"));
    // One row for each section, plus a second row in the explore section to check the order within
    // a section.
    ProductRow* added[] = {AddRow(update), AddRow(installed), AddRow(explore), AddRow(explore2)};
    std::vector<JIVListRowPanel*> rows;
    for (ProductRow* row : added) {
        ASSERT_NE(row, nullptr);
        ASSERT_NE(row->GetView(), nullptr);
        rows.push_back(row->GetView());
    }
    m_window->UpdateListHeaders();
    m_window->Show();
    Settle();
    // FitInside and Layout recompute the scrolled area and the row positions after the rows were
    // added.
    m_window->GetListWindow()->FitInside();
    m_window->GetListSizer()->Layout();
    Settle();
    // On a loaded machine the list may first rest with no width: wait for the rows to span it.
    ASSERT_TRUE(zarnu::test::WaitUntilSettledAs(m_window, [&] {
        const int width = m_window->GetListWindow()->GetClientSize().GetWidth();
        return width > 0 && std::all_of(std::begin(rows), std::end(rows),
                                        [&](JIVListRowPanel* row) { return row->GetSize().GetWidth() == width; });
    }));

    auto top = [](wxWindow* window) { return window->GetPosition().y; };
    const int listWidth = m_window->GetListWindow()->GetClientSize().GetWidth();
    // Checks the vertical order: each header sits above its rows, each section lies below the rows
    // of the one before, and the second explore row lies below the first.
    EXPECT_LT(top(HeaderPanel(m_window->GetUpdatesHeaderSizer())), top(rows[0]));
    EXPECT_LT(top(rows[0]), top(HeaderPanel(m_window->GetInstalledHeaderSizer())));
    EXPECT_LT(top(HeaderPanel(m_window->GetInstalledHeaderSizer())), top(rows[1]));
    EXPECT_LT(top(rows[1]), top(HeaderPanel(m_window->GetExploreHeaderSizer())));
    EXPECT_LT(top(HeaderPanel(m_window->GetExploreHeaderSizer())), top(rows[2]));
    EXPECT_LT(top(rows[2]), top(rows[3]));
    for (JIVListRowPanel* row : rows) {
        EXPECT_TRUE(row->IsShownOnScreen());
        EXPECT_EQ(row->GetSize().GetWidth(), listWidth);
    }
    windowtest::MaybeScreenshot("window-rows");
}

TEST_F(WindowLayoutTest, TheStripForUsersWithoutAdministratorRightsFitsThePage)
{
    m_window->Show();
    Settle();
    NonAdminWarningPanel* strip = m_window->GetNonAdminWarning();
    // The strip is hidden until shown, and the content has to be laid out again before the strip
    // takes its width.
    strip->Show();
    m_window->GetAppsContent()->Layout();
    Settle();
    const int contentWidth = m_window->GetAppsContent()->GetClientSize().GetWidth();
    // The strip spans the content's full width and sits wholly above the page title.
    EXPECT_EQ(strip->GetSize().GetWidth(), contentWidth);
    EXPECT_LT(strip->GetRect().GetBottom(), m_window->GetPageTitle()->GetRect().GetTop());
    windowtest::MaybeScreenshot("window-nonadmin");
}

// The window shows sooner when the parts nobody sees on its first screen wait: the account
// and preferences pages, the apps page's web view panel and the strip for users without
// administrator rights are made when first needed, each in its place.
TEST_F(WindowLayoutTest, PartsNotOnTheFirstScreenAreMadeWhenFirstNeeded)
{
    TabPanel* tabs = m_window->GetTabPanel();
    wxPanel* content = m_window->GetAppsContent();
    wxWindow* inner = content->GetParent();
    // Counts the parent's direct children that are web view panels; dynamic_cast returns null for
    // any other child.
    const auto webViewPanels = [](wxWindow* parent) {
        size_t count = 0;
        for (wxWindow* child : parent->GetChildren())
            count += dynamic_cast<QIVWebViewPanel*>(child) ? 1 : 0;
        return count;
    };
    const auto strips = [](wxWindow* parent) {
        size_t count = 0;
        for (wxWindow* child : parent->GetChildren())
            count += dynamic_cast<NonAdminWarningPanel*>(child) ? 1 : 0;
        return count;
    };
    // Before anything asks for them, neither the account page nor the preferences page exists.
    EXPECT_FALSE(tabs->HasPage(ID_TAB_ACCOUNT));
    EXPECT_FALSE(tabs->HasPage(ID_TAB_SETTINGS));
    // The busy row comes with the first status, the list's section headers with its
    // first row.
    EXPECT_EQ(wxWindow::FindWindowByName("animationctrl", content), nullptr);
    // Only three children at first; the busy row and the strip are not made yet.
    EXPECT_EQ(content->GetChildren().size(), 3u) << "the title, the check button and the list";
    EXPECT_EQ(m_window->GetUpdatesHeaderSizer()->GetItemCount(), 0u);
    EXPECT_EQ(webViewPanels(inner), 0u);
    EXPECT_EQ(strips(content), 0u);
    // FindWindowByName searches the frame and all of its descendants, so no web view exists
    // anywhere yet.
    EXPECT_EQ(wxWindow::FindWindowByName("wxWebView", m_window), nullptr);

    // The preferences page comes with its tab, filled in and placed right of the bar.
    m_window->Show();
    Settle();
    // Selecting the settings tab is what creates the preferences page.
    tabs->SelectTab(ID_TAB_SETTINGS);
    Settle();
    ASSERT_TRUE(tabs->HasPage(ID_TAB_SETTINGS));
    PreferencesPanel* preferences = m_window->GetPreferencesPanel();
    ASSERT_NE(preferences, nullptr);
    EXPECT_TRUE(preferences->IsShown());
    EXPECT_FALSE(m_window->GetAppsPage()->IsShown());
    EXPECT_EQ(preferences->GetParent(), tabs);
    // The page's x position equals the bar's width, so it starts right at the bar's right edge.
    EXPECT_EQ(preferences->GetPosition().x, tabs->GetBar()->GetSize().GetWidth());
    // A known control inside the page proves the page is filled in, not only created.
    EXPECT_NE(wxWindow::FindWindowById(ID_PREF_START_AT_LOGIN, preferences), nullptr);
    EXPECT_FALSE(tabs->HasPage(ID_TAB_ACCOUNT)) << "another page is not made with it";
    tabs->SelectTab(ID_TAB_APPS);
    Settle();

    // The web view panel goes above the content, also for the keyboard; the strip to the
    // content's top.
    QIVWebViewPanel* webView = m_window->GetWebViewPanel();
    ASSERT_NE(webView, nullptr);
    EXPECT_EQ(m_window->GetWebViewPanel(), webView) << "made once";
    // The panel is both the inner sizer's first item (layout) and the inner panel's first child
    // (keyboard order).
    EXPECT_EQ(inner->GetSizer()->GetItem(static_cast<size_t>(0))->GetWindow(), webView);
    EXPECT_EQ(inner->GetChildren().GetFirst()->GetData(), webView);
    EXPECT_FALSE(webView->IsShown());
    NonAdminWarningPanel* strip = m_window->GetNonAdminWarning();
    ASSERT_NE(strip, nullptr);
    EXPECT_EQ(m_window->GetNonAdminWarning(), strip);
    // The strip becomes the content's first child, and the count shows only one was made.
    EXPECT_EQ(content->GetChildren().GetFirst()->GetData(), strip);
    EXPECT_EQ(strips(content), 1u);

    // The busy row, when first asked for: hidden, and between the check button and the
    // list for the keyboard and a screen reader.
    wxAnimationCtrl* animation = m_window->GetBusyAnimation();
    ASSERT_NE(animation, nullptr);
    EXPECT_EQ(m_window->GetBusyAnimation(), animation) << "made once";
    wxStaticText* status = m_window->GetStatusText();
    EXPECT_FALSE(animation->IsShown());
    EXPECT_FALSE(status->IsShown());
    const wxWindowList& children = content->GetChildren();
    const int button = children.IndexOf(m_window->GetCheckButton());
    ASSERT_NE(button, wxNOT_FOUND);
    // Check button, animation, status text and list must be consecutive children, in that order.
    EXPECT_EQ(children.IndexOf(animation), button + 1);
    EXPECT_EQ(children.IndexOf(status), button + 2);
    EXPECT_EQ(children.IndexOf(m_window->GetListWindow()), button + 3);

    // The account page, when the window asks for it.
    UserPanel* account = m_window->GetUserPanel();
    ASSERT_NE(account, nullptr);
    EXPECT_EQ(tabs->GetPage(ID_TAB_ACCOUNT), account);
    EXPECT_FALSE(account->IsShown());
}
