/*
 * Tests TabPanel, a column of image tab buttons beside a page area, together with
 * WEJTabMenuButton, the holder around each tab's inner bitmap button. Each test first prepares a
 * fresh images folder with the shipped images plus four probe images whose widths identify the
 * looks. It then builds a 640x480 frame that holds only the tab panel, with a recorder for what
 * reaches the frame. Tabs are added with an id, an image name, a page or a page maker, a tool tip
 * and wxTOP or wxBOTTOM. Selecting a tab swaps the shown page during the call and queues a
 * tab-changed event to the page, which travels on to the frame; tests call Settle before checking
 * those events.
 */
#include <gtest/gtest.h>
#include <wx/bmpbuttn.h>
#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/tooltip.h>

#include "ControlsTestSupport.h"
#include "WindowTestSupport.h"
#include "ProgramFolders.h"
#include "TabPanel.h"
#include "TestPaths.h"
#include "TestRoot.h"
#include "UIHelpers.h"
#include "WEJIds.h"
#include "WEJTabMenuButton.h"

namespace {

using zarnu::test::CommandRecorder;
using zarnu::test::RunEventLoopFor;
using zarnu::test::RunEventLoopUntil;

// The image names of the main window's tabs; each must ship one image per look.
const char* const kTabNames[] = {"apps_list", "extensions", "settings", "user"};
// The bar's width in pixels, shared by the logo and every tab button.
constexpr int kBarWidth = 48;
// The file suffix of each look, in the order plain, selected, with updates, and both; the probe
// widths follow this order.
const char* const kLooks[] = {"", "_selected", "_updates", "_updates_selected"};

wxColour Rgb(const wxColour& colour)
{
    return wxColour(colour.Red(), colour.Green(), colour.Blue());
}

// The images folder of this test program holds the shipped images, and for the tab name
// "probe" four images whose widths tell the looks apart.
void PrepareImagesFolder()
{
    // The images are copied from the source tree into GetImagesFolder, where the tabs and
    // LoadImageBitmap look them up by name.
    const wxString folder = GetImagesFolder();
    // Creates the whole path if needed; a folder that already exists is accepted.
    ASSERT_TRUE(wxFileName::Mkdir(folder, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL));
    wxArrayString shipped;
    wxDir::GetAllFiles(zarnu::test::SourceDir() + "/wxJIVUpdater/images", &shipped, "*.png", wxDIR_FILES);
    ASSERT_FALSE(shipped.empty());
    for (const wxString& file : shipped)
        ASSERT_TRUE(wxCopyFile(file, folder + wxFileName(file).GetFullName()));
    // Probe images are 10 high and 10, 12, 14 and 16 wide in kLooks order: i_probe.png is 10 wide
    // and i_probe_updates_selected.png is 16 wide.
    int width = 10;
    for (const char* look : kLooks) {
        ASSERT_TRUE(wxImage(width, 10).SaveFile(folder + "i_probe" + look + ".png", wxBITMAP_TYPE_PNG));
        width += 2;
    }
}

// Walks kLooks with the same widths as PrepareImagesFolder, so the two must change together:
// "_updates" gives 14, and a suffix not in the list gives -1.
int ProbeWidth(const char* look)
{
    int width = 10;
    for (const char* each : kLooks) {
        if (wxString(each) == look)
            return width;
        width += 2;
    }
    return -1;
}

// A page that records the tab-change events that reach it and lets them travel on.
class Page : public wxPanel {
public:
    // The recorder is tied to the page itself, so it sees only the events that reach this page.
    explicit Page(wxWindow* parent) : wxPanel(parent), recorder(this) {}
    CommandRecorder recorder;
};

class TabPanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The images are in place before the TabPanel is built, because its bar shows the logo
        // from the start.
        PrepareImagesFolder();
        m_frame = new wxFrame(nullptr, wxID_ANY, "tabs", wxDefaultPosition, wxSize(640, 480));
        m_tabs = new TabPanel(m_frame, nullptr);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(m_tabs, 1, wxEXPAND);
        m_frame->SetSizer(sizer);
        // Collects what reaches the frame, where tab changes must arrive after passing their page.
        m_window = std::make_unique<CommandRecorder>(m_frame);
    }
    void TearDown() override { m_frame->Destroy(); }

    // The main window's tabs, in its order.
    void AddWindowTabs()
    {
        // Three pages serve four tabs: apps and extensions share m_apps.
        m_apps = new Page(m_tabs);
        m_settings = new Page(m_tabs);
        m_user = new Page(m_tabs);
        m_tabs->AddTab(ID_TAB_APPS, "apps_list", m_apps, "Apps", wxTOP);
        m_tabs->AddTab(ID_TAB_EXTENSIONS, "extensions", m_apps, "Extensions", wxTOP);
        // The account tab goes to the bottom and is added before settings, to show that a later
        // top tab still lands above it.
        m_tabs->AddTab(ID_TAB_ACCOUNT, "user", m_user, "Account", wxBOTTOM);
        m_tabs->AddTab(ID_TAB_SETTINGS, "settings", m_settings, "Settings", wxTOP);
    }

    // Shown, and at rest with the frame's own width: the bar has its room.
    void ShowFrame()
    {
        ASSERT_TRUE(zarnu::test::ShowAndSettle(m_frame));
        // Waits until the panel is wider than two bars (over 96 pixels) and the bar is exactly 48
        // wide, so layout checks never run on a frame that is still sizing; the failure message
        // gives both widths.
        ASSERT_TRUE(zarnu::test::WaitUntilSettledAs(m_frame,
                                                    [this] {
                                                        return m_tabs->GetClientSize().GetWidth() > 2 * kBarWidth &&
                                                               m_tabs->GetBar()->GetSize().GetWidth() == kBarWidth;
                                                    }))
            << "tab panel " << m_tabs->GetClientSize().GetWidth() << " wide, bar "
            << m_tabs->GetBar()->GetSize().GetWidth();
    }

    // Lets queued events arrive and the frame come to rest.
    void Settle()
    {
        ASSERT_TRUE(zarnu::test::ProcessQueuedEvents());
        // Only a shown frame can come to rest; tests that never show it just drain the queue.
        if (m_frame->IsShown()) {
            ASSERT_TRUE(zarnu::test::WaitUntilSettled(m_frame));
        }
    }

    static void Click(WEJTabMenuButton* tab)
    {
        // Sends a button event with the inner button's id and processes it on the inner button at
        // once, so the selection has already happened when Click returns.
        wxCommandEvent click(wxEVT_BUTTON, tab->GetButton()->GetId());
        click.SetEventObject(tab->GetButton());
        tab->GetButton()->ProcessWindowEvent(click);
    }

    // The width of the label image identifies the look, because each probe image has its own
    // width.
    static int ShownWidth(WEJTabMenuButton* tab) { return tab->GetButton()->GetBitmapLabel().GetWidth(); }

    wxFrame* m_frame = nullptr;
    TabPanel* m_tabs = nullptr;
    std::unique_ptr<CommandRecorder> m_window;
    Page* m_apps = nullptr;
    Page* m_settings = nullptr;
    Page* m_user = nullptr;
};

TEST_F(TabPanelTest, EveryTabNameShipsItsFourImagesAndTheBarItsLogo)
{
    // Four names times four looks make sixteen files, each 48x48.
    for (const char* name : kTabNames)
        for (const char* look : kLooks) {
            const wxString file = wxString::Format("i_%s%s.png", name, look);
            const wxBitmap image = LoadImageBitmap(file);
            ASSERT_TRUE(image.IsOk()) << file;
            EXPECT_EQ(image.GetSize(), wxSize(48, 48)) << file;
        }
    const wxBitmap logo = LoadImageBitmap("i_zarnu.png");
    ASSERT_TRUE(logo.IsOk());
    EXPECT_EQ(logo.GetWidth(), 48);
    // The four looks of a tab differ from one another.
    for (const char* name : kTabNames)
        for (size_t a = 0; a < 4; ++a)
            for (size_t b = a + 1; b < 4; ++b) {
                // For each name, the six pairs of its four looks are compared; 48*48*3 bytes is
                // the whole RGB data of a 48x48 image.
                const wxImage first = LoadImageBitmap(wxString::Format("i_%s%s.png", name, kLooks[a])).ConvertToImage();
                const wxImage second =
                    LoadImageBitmap(wxString::Format("i_%s%s.png", name, kLooks[b])).ConvertToImage();
                EXPECT_NE(0, memcmp(first.GetData(), second.GetData(), 48 * 48 * 3)) << name << kLooks[a] << kLooks[b];
            }
}

TEST_F(TabPanelTest, TheBarIs48PixelsWideWithTheLogoFirst)
{
    EXPECT_EQ(m_tabs->GetName(), "panel");
    EXPECT_TRUE(m_tabs->HasFlag(wxTAB_TRAVERSAL));
    // -1 is reported while no tab is selected.
    EXPECT_EQ(m_tabs->GetSelectedTab(), -1);
    wxPanel* bar = m_tabs->GetBar();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(Rgb(bar->GetBackgroundColour()), wxColour("#282C37"));
    ASSERT_FALSE(bar->GetChildren().empty());
    // The logo is the bar's first child and is there before any tab is added.
    auto* logo = dynamic_cast<wxStaticBitmap*>(bar->GetChildren().front());
    ASSERT_NE(logo, nullptr);
    EXPECT_EQ(logo->GetName(), "staticBitmap");
    EXPECT_EQ(logo->GetBitmap().GetWidth(), 48);

    AddWindowTabs();
    ShowFrame();
    // Once shown, the bar sits at the panel's top-left and takes the panel's whole height.
    EXPECT_EQ(bar->GetSize().GetWidth(), 48);
    EXPECT_EQ(bar->GetPosition(), wxPoint(0, 0));
    EXPECT_EQ(bar->GetSize().GetHeight(), m_tabs->GetClientSize().GetHeight());
    EXPECT_EQ(logo->GetPosition().y, 0);
}

TEST_F(TabPanelTest, TabsKeepTheirOrderAndBottomTabsStayAtTheBottom)
{
    AddWindowTabs();
    // More top tabs after the bottom one do not push it up.
    m_tabs->AddTab(6100, "probe", new Page(m_tabs), "Probe", wxTOP);
    ShowFrame();
    // A probe top tab was added after the bottom account tab. Growing the frame to 520 high makes
    // the bar lay out again, so the bottom tab has to follow the new bottom.
    m_frame->SetSize(wxSize(640, 520));
    m_frame->Layout();
    RunEventLoopFor(100);

    const int barHeight = m_tabs->GetBar()->GetClientSize().GetHeight();
    WEJTabMenuButton* apps = m_tabs->GetTabButton(ID_TAB_APPS);
    WEJTabMenuButton* extensions = m_tabs->GetTabButton(ID_TAB_EXTENSIONS);
    WEJTabMenuButton* settings = m_tabs->GetTabButton(ID_TAB_SETTINGS);
    WEJTabMenuButton* probe = m_tabs->GetTabButton(6100);
    WEJTabMenuButton* user = m_tabs->GetTabButton(ID_TAB_ACCOUNT);
    for (WEJTabMenuButton* tab : {apps, extensions, settings, probe, user}) {
        ASSERT_NE(tab, nullptr);
        EXPECT_EQ(tab->GetParent(), m_tabs->GetBar());
        EXPECT_EQ(tab->GetSize().GetWidth(), 48);
        EXPECT_GE(tab->GetSize().GetHeight(), 48);
        EXPECT_EQ(tab->GetPosition().x, 0);
    }
    // Top tabs stack without gaps, in the order added: each starts one pixel below the previous
    // tab's bottom.
    EXPECT_GE(apps->GetPosition().y, 48) << "below the logo";
    EXPECT_EQ(extensions->GetPosition().y, apps->GetRect().GetBottom() + 1);
    EXPECT_EQ(settings->GetPosition().y, extensions->GetRect().GetBottom() + 1);
    EXPECT_EQ(probe->GetPosition().y, settings->GetRect().GetBottom() + 1);
    // The bottom tab ends on the bar's last row, with space left between it and the last top tab.
    EXPECT_EQ(user->GetRect().GetBottom() + 1, barHeight);
    EXPECT_GT(user->GetPosition().y, probe->GetRect().GetBottom());

    EXPECT_EQ(m_tabs->GetPage(ID_TAB_APPS), m_apps);
    // Both tabs that share m_apps return it, and an unknown id gives a null page and a null
    // button.
    EXPECT_EQ(m_tabs->GetPage(ID_TAB_EXTENSIONS), m_apps);
    EXPECT_EQ(m_tabs->GetPage(ID_TAB_ACCOUNT), m_user);
    EXPECT_EQ(m_tabs->GetPage(4242), nullptr);
    EXPECT_EQ(m_tabs->GetTabButton(4242), nullptr);
    // Added pages stay hidden until selected.
    for (wxWindow* page : {(wxWindow*)m_apps, (wxWindow*)m_settings, (wxWindow*)m_user})
        EXPECT_FALSE(page->IsShown());
}

TEST_F(TabPanelTest, TabButtonsCarryTheTabIdToolTipAndTakeTheKeyboardFocusOnTheInnerButton)
{
    AddWindowTabs();
    WEJTabMenuButton* settings = m_tabs->GetTabButton(ID_TAB_SETTINGS);
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->GetName(), "panel");
    // The holder has an id of its own; only the inner button carries the tab id, so a click on it
    // names the tab.
    EXPECT_NE(settings->GetId(), ID_TAB_SETTINGS);
    wxBitmapButton* inner = settings->GetButton();
    EXPECT_EQ(inner->GetId(), ID_TAB_SETTINGS);
    EXPECT_EQ(inner->GetName(), "button");
    EXPECT_EQ(inner->GetParent(), settings);
    ASSERT_NE(inner->GetToolTip(), nullptr);
    EXPECT_EQ(inner->GetToolTip()->GetTip(), "Settings");
    // Tool tip, label and background set on the holder are passed on to the inner button.
    settings->SetToolTip("Preferences");
    EXPECT_EQ(inner->GetToolTip()->GetTip(), "Preferences");
    settings->SetLabel("gear");
    EXPECT_EQ(inner->GetLabel(), "gear");
    // Tab reaches the tab: the focus goes to the inner button, never to its holder.
    EXPECT_TRUE(settings->AcceptsFocusFromKeyboard());
    EXPECT_TRUE(settings->AcceptsFocusRecursively());
    // The holder refuses the focus itself but lets Tab into it, so the keyboard focus lands on the
    // inner button.
    EXPECT_FALSE(settings->AcceptsFocus());
    EXPECT_TRUE(inner->AcceptsFocusFromKeyboard());
    EXPECT_TRUE(settings->SetBackgroundColour(*wxRED));
    EXPECT_EQ(Rgb(inner->GetBackgroundColour()), wxColour(*wxRED));
    EXPECT_EQ(Rgb(settings->GetBackgroundColour()), wxColour(*wxRED));
}

TEST_F(TabPanelTest, TheFirstSelectionShowsOnlyThatPageAndTellsIt)
{
    AddWindowTabs();
    ShowFrame();
    // Selecting shows the page at once, while the tab-changed event is only queued.
    m_tabs->SelectTab(ID_TAB_APPS);
    EXPECT_EQ(m_tabs->GetSelectedTab(), ID_TAB_APPS);
    EXPECT_TRUE(m_apps->IsShown());
    EXPECT_FALSE(m_settings->IsShown());
    EXPECT_FALSE(m_user->IsShown());
    EXPECT_TRUE(m_apps->recorder.events.empty()) << "the change is queued";
    Settle();
    ASSERT_EQ(m_apps->recorder.events.size(), 1u);
    EXPECT_EQ(m_apps->recorder.events[0].id, ID_TAB_CHANGED);
    // The event's id is ID_TAB_CHANGED, and its int value is the tab that was selected.
    EXPECT_EQ(m_apps->recorder.events[0].intValue, ID_TAB_APPS);
    ASSERT_EQ(m_window->CountOf(ID_TAB_CHANGED), 1u) << "travels on to the main window";
    EXPECT_EQ(m_window->events.back().intValue, ID_TAB_APPS);

    // The page fills the area right of the bar.
    EXPECT_EQ(m_apps->GetPosition(), wxPoint(48, 0));
    // The page sits right of the bar and fills the rest: in a panel 600 wide it would be 552 wide.
    EXPECT_EQ(m_apps->GetSize(), wxSize(m_tabs->GetClientSize().GetWidth() - 48, m_tabs->GetClientSize().GetHeight()));
    EXPECT_TRUE(m_tabs->GetTabButton(ID_TAB_APPS)->IsSelected());
    EXPECT_FALSE(m_tabs->GetTabButton(ID_TAB_SETTINGS)->IsSelected());
}

// A page given as a maker is made once, the first time it is needed (its tab selected, or
// asked for), then behaves as a page given at once: hidden until selected, told of it.
TEST_F(TabPanelTest, APageGivenAsAMakerIsMadeOnceWhenFirstNeeded)
{
    m_apps = new Page(m_tabs);
    int made = 0;
    // maker(p) returns a page maker that counts its calls and stores what it made in p, a fixture
    // member, so the test can reach the page later.
    auto maker = [&](Page*& page) {
        return [&made, &page](TabPanel* tabs) -> wxWindow* {
            ++made;
            page = new Page(tabs);
            return page;
        };
    };
    m_tabs->AddTab(ID_TAB_APPS, "apps_list", m_apps, "Apps", wxTOP);
    m_tabs->AddTab(ID_TAB_ACCOUNT, "user", maker(m_user), "Account", wxBOTTOM);
    m_tabs->AddTab(ID_TAB_SETTINGS, "settings", maker(m_settings), "Settings", wxTOP);
    ShowFrame();
    m_tabs->SelectTab(ID_TAB_APPS);
    Settle();
    // Selecting apps, a page given at once, makes none of the others.
    EXPECT_EQ(made, 0);
    EXPECT_TRUE(m_tabs->HasPage(ID_TAB_APPS));
    EXPECT_FALSE(m_tabs->HasPage(ID_TAB_ACCOUNT));
    EXPECT_FALSE(m_tabs->HasPage(ID_TAB_SETTINGS));
    ASSERT_NE(m_tabs->GetTabButton(ID_TAB_SETTINGS), nullptr) << "the tab's button is there from the start";

    // Asked for: made hidden, with the tab panel as its parent.
    wxWindow* user = m_tabs->GetPage(ID_TAB_ACCOUNT);
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(user, m_user);
    EXPECT_EQ(user->GetParent(), m_tabs);
    EXPECT_FALSE(user->IsShown());
    // The made page is kept: HasPage is now true, and a second GetPage returns the same window
    // without calling the maker again.
    EXPECT_TRUE(m_tabs->HasPage(ID_TAB_ACCOUNT));
    EXPECT_EQ(m_tabs->GetPage(ID_TAB_ACCOUNT), user);
    EXPECT_EQ(made, 1);

    // Selected by a click: made, shown alone in the page area, and told.
    Click(m_tabs->GetTabButton(ID_TAB_SETTINGS));
    // The click itself made the settings page, so the count is 2 right after it.
    EXPECT_EQ(made, 2);
    ASSERT_NE(m_settings, nullptr);
    EXPECT_EQ(m_tabs->GetSelectedTab(), ID_TAB_SETTINGS);
    EXPECT_TRUE(m_settings->IsShown());
    EXPECT_FALSE(m_apps->IsShown());
    EXPECT_FALSE(user->IsShown());
    Settle();
    ASSERT_EQ(m_settings->recorder.events.size(), 1u);
    EXPECT_EQ(m_settings->recorder.events[0].intValue, ID_TAB_SETTINGS);
    EXPECT_EQ(m_settings->GetPosition(), wxPoint(48, 0));
    EXPECT_EQ(m_settings->GetSize(),
              wxSize(m_tabs->GetClientSize().GetWidth() - 48, m_tabs->GetClientSize().GetHeight()));

    // Back and forth: the same pages, never made again.
    m_tabs->SelectTab(ID_TAB_ACCOUNT);
    m_tabs->SelectTab(ID_TAB_SETTINGS);
    // Selecting the account page, already made by GetPage, and settings again calls neither maker.
    EXPECT_EQ(made, 2);
    EXPECT_EQ(m_tabs->GetPage(ID_TAB_SETTINGS), m_settings);

    // A maker that gives no page leaves the tab without one, as a null page does.
    m_tabs->AddTab(
        ID_TAB_EXTENSIONS, "extensions", [](TabPanel*) -> wxWindow* { return nullptr; }, "None", wxTOP);
    EXPECT_EQ(m_tabs->GetPage(ID_TAB_EXTENSIONS), nullptr);
    // Selecting a tab without a page is refused, so the selection stays on settings.
    m_tabs->SelectTab(ID_TAB_EXTENSIONS);
    EXPECT_EQ(m_tabs->GetSelectedTab(), ID_TAB_SETTINGS);
}

TEST_F(TabPanelTest, SwitchingTabsSwapsThePagesAndLooks)
{
    AddWindowTabs();
    ShowFrame();
    m_tabs->SelectTab(ID_TAB_APPS);
    m_tabs->SelectTab(ID_TAB_SETTINGS);
    Settle();
    EXPECT_EQ(m_tabs->GetSelectedTab(), ID_TAB_SETTINGS);
    EXPECT_FALSE(m_apps->IsShown());
    EXPECT_TRUE(m_settings->IsShown());
    // Exactly the current page is in the page area.
    EXPECT_EQ(m_apps->GetContainingSizer(), nullptr);
    ASSERT_NE(m_settings->GetContainingSizer(), nullptr);
    EXPECT_EQ(m_settings->GetContainingSizer()->GetItemCount(), 1u);

    WEJTabMenuButton* apps = m_tabs->GetTabButton(ID_TAB_APPS);
    WEJTabMenuButton* settings = m_tabs->GetTabButton(ID_TAB_SETTINGS);
    // The looks without the keyboard focus on a tab (a focused tab shows the focus instead).
    m_settings->SetFocus();
    // The focus goes to the page, and the wait makes sure neither inner button still has it, since
    // a focused tab shows the focus instead of these colours.
    ASSERT_TRUE(zarnu::test::RunEventLoopUntil(
        [&] { return !apps->GetButton()->HasFocus() && !settings->GetButton()->HasFocus(); }, 5000));
    ASSERT_TRUE(zarnu::test::ProcessQueuedEvents());
    EXPECT_FALSE(apps->IsSelected());
    // An unselected tab, holder and inner button alike, takes #282C37, and the selected one takes
    // #6CADE5.
    EXPECT_EQ(Rgb(apps->GetBackgroundColour()), wxColour("#282C37"));
    EXPECT_EQ(Rgb(apps->GetButton()->GetBackgroundColour()), wxColour("#282C37"));
    EXPECT_TRUE(settings->IsSelected());
    EXPECT_EQ(Rgb(settings->GetBackgroundColour()), wxColour("#6CADE5"));
    EXPECT_EQ(Rgb(settings->GetButton()->GetBackgroundColour()), wxColour("#6CADE5"));

    ASSERT_EQ(m_settings->recorder.events.size(), 1u);
    EXPECT_EQ(m_settings->recorder.events[0].intValue, ID_TAB_SETTINGS);
    // One event per selection so far, first apps and then settings.
    EXPECT_EQ(m_window->CountOf(ID_TAB_CHANGED), 2u);

    // Two tabs may share one page (apps and extensions): the page is shown and told
    // which tab it now serves.
    m_tabs->SelectTab(ID_TAB_EXTENSIONS);
    Settle();
    EXPECT_TRUE(m_apps->IsShown());
    EXPECT_FALSE(m_settings->IsShown());
    // Selecting extensions after settings shows m_apps again, and the page gets a second event
    // carrying the extensions id.
    ASSERT_EQ(m_apps->recorder.events.size(), 2u);
    EXPECT_EQ(m_apps->recorder.events[1].intValue, ID_TAB_EXTENSIONS);
    // Apps after extensions keeps the same page shown and tells it that it now serves apps.
    m_tabs->SelectTab(ID_TAB_APPS);
    Settle();
    EXPECT_TRUE(m_apps->IsShown()) << "the shared page stays shown";
    EXPECT_EQ(m_apps->recorder.events.back().intValue, ID_TAB_APPS);
}

TEST_F(TabPanelTest, SelectingTheCurrentOrAnUnknownTabDoesNothing)
{
    AddWindowTabs();
    ShowFrame();
    m_tabs->SelectTab(ID_TAB_SETTINGS);
    Settle();
    // Counts everything the frame has seen so far, to show that the calls below add nothing.
    const size_t before = m_window->events.size();

    // The current tab, an unknown id and -1 are all ignored: there is no event, and the selection
    // and the page stay the same.
    m_tabs->SelectTab(ID_TAB_SETTINGS);
    m_tabs->SelectTab(4242);
    m_tabs->SelectTab(-1);
    Settle();
    EXPECT_EQ(m_window->events.size(), before);
    EXPECT_EQ(m_tabs->GetSelectedTab(), ID_TAB_SETTINGS);
    EXPECT_TRUE(m_settings->IsShown());
    EXPECT_TRUE(m_tabs->GetTabButton(ID_TAB_SETTINGS)->IsSelected());

    // The other operations ignore unknown ids too.
    m_tabs->EnableTab(4242, false);
    m_tabs->ShowTab(4242, false);
    m_tabs->SetTabHasUpdates(4242, true);
    EXPECT_EQ(m_tabs->GetSelectedTab(), ID_TAB_SETTINGS);
}

TEST_F(TabPanelTest, AClickSelectsTheTabAndGoesNoFurther)
{
    AddWindowTabs();
    ShowFrame();
    m_tabs->SelectTab(ID_TAB_APPS);
    Settle();
    m_window->events.clear();

    // The click changes the selection during the call; its events reach the window only after
    // Settle.
    Click(m_tabs->GetTabButton(ID_TAB_ACCOUNT));
    EXPECT_EQ(m_tabs->GetSelectedTab(), ID_TAB_ACCOUNT);
    EXPECT_TRUE(m_window->events.empty()) << "neither the click nor the change has reached the window yet";
    Settle();
    // The frame never sees the button's own command with the tab's id, only the single tab-changed
    // event.
    EXPECT_EQ(m_window->CountOf(ID_TAB_ACCOUNT), 0u) << "the click itself stops at the tab bar";
    ASSERT_EQ(m_window->CountOf(ID_TAB_CHANGED), 1u);
    EXPECT_EQ(m_window->events.back().intValue, ID_TAB_ACCOUNT);
    EXPECT_TRUE(m_user->IsShown());
    EXPECT_FALSE(m_apps->IsShown());

    // Clicking the current tab again changes nothing.
    Click(m_tabs->GetTabButton(ID_TAB_ACCOUNT));
    Settle();
    // Clicking the selected tab again adds no event, so the count stays 1.
    EXPECT_EQ(m_window->events.size(), 1u);
}

TEST_F(TabPanelTest, EachSelectionAndBadgeCombinationShowsItsImageAndBackground)
{
    // Two tabs use the probe images, so the selection can move away from 6100 to a known tab.
    m_tabs->AddTab(6100, "probe", new Page(m_tabs), "Probe", wxTOP);
    m_tabs->AddTab(6101, "probe", new Page(m_tabs), "Other", wxTOP);
    WEJTabMenuButton* tab = m_tabs->GetTabButton(6100);
    // At first the tab shows the plain look, 10 wide, and its pressed image is the selected one,
    // 12 wide.
    EXPECT_EQ(ShownWidth(tab), ProbeWidth(""));
    EXPECT_EQ(tab->GetButton()->GetBitmapPressed().GetWidth(), ProbeWidth("_selected")) << "pressed look";
    EXPECT_FALSE(tab->IsSelected());
    EXPECT_FALSE(tab->HasUpdates());

    struct Case {
        bool selected, updates;
        const char* look;
        const char* background;
    };
    // Each case gives the selection, the badge, the expected look and the expected background.
    const Case cases[] = {
        {false, false, "", "#282C37"},
        {false, true, "_updates", "#282C37"},
        {true, false, "_selected", "#6CADE5"},
        {true, true, "_updates_selected", "#6CADE5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.look);
        // Through the panel, in both orders of badge and selection.
        m_tabs->SelectTab(c.selected ? 6100 : 6101);
        // First the selection is set, then the badge; for example, selected with updates shows
        // "_updates_selected", 16 wide, on #6CADE5.
        m_tabs->SetTabHasUpdates(6100, c.updates);
        EXPECT_EQ(ShownWidth(tab), ProbeWidth(c.look));
        EXPECT_EQ(Rgb(tab->GetBackgroundColour()), wxColour(c.background));
        // The badge is flipped, the selection moved away and back, and the badge set again, so the
        // look must not depend on the order of the two calls.
        m_tabs->SetTabHasUpdates(6100, !c.updates);
        m_tabs->SelectTab(6101);
        m_tabs->SelectTab(c.selected ? 6100 : 6101);
        m_tabs->SetTabHasUpdates(6100, c.updates);
        EXPECT_EQ(ShownWidth(tab), ProbeWidth(c.look));
        EXPECT_EQ(tab->IsSelected(), c.selected);
        EXPECT_EQ(tab->HasUpdates(), c.updates);
    }
    // Clearing the badge on the selected tab returns it to the selected image.
    m_tabs->SelectTab(6100);
    m_tabs->SetTabHasUpdates(6100, true);
    m_tabs->SetTabHasUpdates(6100, false);
    // Selected with a badge, then the badge cleared, the tab is back to the selected image, 12
    // wide.
    EXPECT_EQ(ShownWidth(tab), ProbeWidth("_selected"));
    EXPECT_EQ(Rgb(tab->GetBackgroundColour()), wxColour("#6CADE5"));
}

TEST_F(TabPanelTest, HidingOrDisablingATabTouchesOnlyItsButton)
{
    AddWindowTabs();
    ShowFrame();
    m_tabs->SelectTab(ID_TAB_SETTINGS);
    Settle();

    // Hiding the selected tab's button leaves its page shown and keeps the selection.
    m_tabs->ShowTab(ID_TAB_SETTINGS, false);
    EXPECT_FALSE(m_tabs->GetTabButton(ID_TAB_SETTINGS)->IsShown());
    EXPECT_TRUE(m_settings->IsShown());
    EXPECT_EQ(m_tabs->GetSelectedTab(), ID_TAB_SETTINGS);
    EXPECT_TRUE(m_tabs->GetTabButton(ID_TAB_SETTINGS)->IsSelected());

    // The hidden tab leaves no gap: the bar is laid out again.
    m_tabs->ShowTab(ID_TAB_EXTENSIONS, false);
    RunEventLoopFor(50);
    WEJTabMenuButton* apps = m_tabs->GetTabButton(ID_TAB_APPS);
    ASSERT_FALSE(m_tabs->GetTabButton(ID_TAB_EXTENSIONS)->IsShown());
    // With extensions hidden, settings shown again sits right under apps, so no gap is left where
    // extensions was.
    m_tabs->ShowTab(ID_TAB_SETTINGS, true);
    EXPECT_EQ(m_tabs->GetTabButton(ID_TAB_SETTINGS)->GetPosition().y, apps->GetRect().GetBottom() + 1);

    // Disabling a tab disables the holder and its inner button; the account page, never selected,
    // stays hidden.
    m_tabs->EnableTab(ID_TAB_ACCOUNT, false);
    EXPECT_FALSE(m_tabs->GetTabButton(ID_TAB_ACCOUNT)->IsEnabled());
    EXPECT_FALSE(m_tabs->GetTabButton(ID_TAB_ACCOUNT)->GetButton()->IsEnabled());
    EXPECT_FALSE(m_user->IsShown());
    m_tabs->EnableTab(ID_TAB_ACCOUNT, true);
    EXPECT_TRUE(m_tabs->GetTabButton(ID_TAB_ACCOUNT)->GetButton()->IsEnabled());
}

TEST_F(TabPanelTest, ATabWithoutImagesStillWorks)
{
    auto* page = new Page(m_tabs);
    // No images exist for this name, so the tab has no label image, yet selecting, the badge and
    // the change event still work.
    m_tabs->AddTab(6102, "no_such_tab", page, "Nothing", wxBOTTOM);
    WEJTabMenuButton* tab = m_tabs->GetTabButton(6102);
    ASSERT_NE(tab, nullptr);
    EXPECT_FALSE(tab->GetButton()->GetBitmapLabel().IsOk());
    ShowFrame();
    m_tabs->SelectTab(6102);
    m_tabs->SetTabHasUpdates(6102, true);
    Settle();
    EXPECT_TRUE(page->IsShown());
    // A badge on the selected tab keeps the selected background.
    EXPECT_EQ(Rgb(tab->GetBackgroundColour()), wxColour("#6CADE5"));
    EXPECT_EQ(page->recorder.CountOf(ID_TAB_CHANGED), 1u);
}

TEST_F(TabPanelTest, TheWindowsTabBar)
{
    // The bar as the main window sets it up, for a screenshot while working on it.
    AddWindowTabs();
    m_settings->SetBackgroundColour(*wxWHITE);
    m_apps->SetBackgroundColour(wxColour("#f5f8fb"));
    // The tab is selected before the frame is shown, and extensions is hidden for the first
    // screenshot.
    m_tabs->SelectTab(ID_TAB_APPS);
    m_tabs->ShowTab(ID_TAB_EXTENSIONS, false);
    m_tabs->ShowTab(ID_TAB_ACCOUNT, true);
    ShowFrame();
    zarnu::test::MaybeScreenshot("tab-bar-apps");
    m_tabs->SetTabHasUpdates(ID_TAB_APPS, true);
    m_tabs->ShowTab(ID_TAB_EXTENSIONS, true);
    m_tabs->SetTabHasUpdates(ID_TAB_EXTENSIONS, true);
    Click(m_tabs->GetTabButton(ID_TAB_SETTINGS));
    Settle();
    zarnu::test::MaybeScreenshot("tab-bar-settings");
    // After the click, only the settings page is on screen.
    EXPECT_TRUE(m_settings->IsShownOnScreen());
    EXPECT_FALSE(m_apps->IsShownOnScreen());
    EXPECT_EQ(m_tabs->GetSelectedTab(), ID_TAB_SETTINGS);
    EXPECT_TRUE(m_tabs->GetTabButton(ID_TAB_SETTINGS)->IsSelected());
    EXPECT_FALSE(m_tabs->GetTabButton(ID_TAB_APPS)->IsSelected());
    EXPECT_TRUE(m_tabs->GetTabButton(ID_TAB_APPS)->HasUpdates());
    EXPECT_TRUE(m_tabs->GetTabButton(ID_TAB_EXTENSIONS)->HasUpdates());
    EXPECT_TRUE(m_tabs->GetTabButton(ID_TAB_EXTENSIONS)->IsShown());
    EXPECT_TRUE(m_tabs->GetTabButton(ID_TAB_ACCOUNT)->IsShown());
    // The account tab stays at the bottom of the bar, below the settings tab.
    EXPECT_GT(m_tabs->GetTabButton(ID_TAB_ACCOUNT)->GetPosition().y,
              m_tabs->GetTabButton(ID_TAB_SETTINGS)->GetPosition().y);
}

}  // namespace
