// The message panels of the main window and the warning dialog attached to it: what each
// panel shows, where its buttons lead, its links, and how the warning follows the window.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/dir.h>
#include <wx/eventfilter.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/hyperlink.h>
#include <wx/generic/hyperlink.h>
#include <wx/panel.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/msgdlg.h>
#include <wx/testing.h>

#include "CheckResults.h"
#include "JIVCustomButton.h"
#include "LicenseConsentTestAccess.h"
#include "NonAdminWarningPanel.h"
#include "PreferenceFiles.h"
#include "Product.h"
#include "ProgramFolders.h"
#include "RegistryAccess.h"
#include "TabPanel.h"
#include "TestPaths.h"
#include "TestRoot.h"
#include "ShippedImages.h"
#include "UIStyle.h"
#include "WEJIds.h"
#include "WEJProductRowUI.h"
#include "WEJSelfUpdater.h"
#include "WEJTabMenuButton.h"
#include "WEJUpdaterWindow.h"
#include "WarningMessageDialog.h"
#include "WindowTestSupport.h"
#include "platform/Facts.h"
#include "platform/Journal.h"
#include "platform/Registry.h"

// The members that the panel callbacks change.
// The manager's machine key, as an installation leaves it.
inline void CreateManagerKey()
{
    platform::RegKey key(GetHKLMRegistryPath(wxS("Brennholt\\Zarnu Software Manager")));
    ASSERT_TRUE(key.Create(true));
    ASSERT_TRUE(key.SetValue(wxS("version"), wxS("1.0")));
}

struct UpdaterWindowTestAccess {
    static bool& UpgradeNoticeShown(UpdaterWindow& window) { return window.m_upgradeNoticeShown; }
    static int& PendingDownload(UpdaterWindow& window) { return window.m_pendingDownloadPackageId; }
    static wxString& OldManagerVersion(UpdaterWindow& window) { return window.m_oldManagerVersion; }
    static const Product* ManagerProduct(const UpdaterWindow& window) { return window.m_checkSession.ManagerOffer(); }
    static const wxString& EulaVersion(const UpdaterWindow& window)
    {
        return window.m_checkSession.LastCatalogueRecord().licenseVersion;
    }
    static const wxString& EulaProductId(const UpdaterWindow& window)
    {
        return window.m_checkSession.LastCatalogueRecord().licenseProductId;
    }
    static bool CloudAccountEnabled(const UpdaterWindow& window)
    {
        return window.m_checkSession.LastCatalogueRecord().cloudAccount;
    }
    static int& EulaSource(UpdaterWindow& window) { return LicenseConsentTestAccess::Waiting(window.m_license); }
    static const wxPanel* LicenseView(const UpdaterWindow& window) { return window.m_licenseView; }
};

namespace {

using Access = UpdaterWindowTestAccess;
using Callback = UpdaterWindow::MessagePanelCallback;

const wxString kManagerKey = wxS("Brennholt\\Zarnu Software Manager");

using ButtonRecorder = zarnu::test::ButtonEventRecorder;

// The ends of the download threads the window starts (a record without a digest is
// refused at once, without any transfer); waits for the thread itself too.
class DownloadEnds {
public:
    DownloadEnds()
        : m_watch([this](wxEvent& event) {
              if (event.GetEventType() == wxEVT_THREAD && event.GetId() == ID_DOWNLOAD_COMPLETED)
                  ended.push_back(static_cast<wxThreadEvent&>(event).GetPayload<PackageEventData>().packageId);
              if (event.GetEventType() == wxEVT_THREAD && event.GetId() == ID_DOWNLOAD_THREAD_FINISHED)
                  ++finished;
              return static_cast<int>(wxEventFilter::Event_Skip);
          })
    {
    }
    bool WaitFor(int packageId)
    {
        return zarnu::test::RunEventLoopUntil(
            [&] { return std::find(ended.begin(), ended.end(), packageId) != ended.end() && finished >= ended.size(); },
            30000);
    }
    std::vector<int> ended;
    size_t finished = 0;

private:
    zarnu::test::EventWatch m_watch;
};

template <typename T>
std::vector<T*> ChildrenOf(wxWindow* parent)
{
    std::vector<T*> found;
    for (wxWindow* child : parent->GetChildren()) {
        if (auto* typed = dynamic_cast<T*>(child))
            found.push_back(typed);
    }
    return found;
}

// Labels of the static texts of the panel, in creation order.
std::vector<wxString> TextsOf(wxWindow* panel)
{
    std::vector<wxString> texts;
    for (wxStaticText* text : ChildrenOf<wxStaticText>(panel))
        texts.push_back(text->GetLabel());
    return texts;
}

using zarnu::test::MaybeScreenshot;

class MessagePanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(platform::SetFact("is_admin", Json::Value(true)));
        InstallImages();
        ASSERT_TRUE(wxSetWorkingDirectory(zarnu::test::StageDir()));
        m_window = new UpdaterWindow(nullptr);
    }

    void TearDown() override
    {
        if (m_window) {
            m_window->CloseWarningMessageWindow();
            m_window->Destroy();
            zarnu::test::RunEventLoopFor(30);
        }
    }

    static void InstallImages() { zarnu::test::InstallShippedImages(); }

    // The queued events have run and a shown window has come to rest with the room its
    // content needs (a loaded window manager may let it rest a few pixels small first).
    void Settle()
    {
        ASSERT_TRUE(zarnu::test::ProcessQueuedEvents());
        if (m_window->IsShown()) {
            wxPanel* background = m_window->GetBackgroundPanel();
            wxBoxSizer* content = m_window->GetMainSizer();
            ASSERT_TRUE(zarnu::test::WaitUntilSettledAs(m_window,
                                                        [&] {
                                                            const wxSize room = background->GetClientSize();
                                                            const wxSize needed = content->GetMinSize();
                                                            // Only the height: the strip for users without the rights is wider than the window.
                                                            return room.y >= needed.y &&
                                                                   room.x >= m_window->GetSize().x / 2;
                                                        }))
                << "room " << background->GetClientSize().x << "x" << background->GetClientSize().y
                << ", content needs " << content->GetMinSize().x << "x" << content->GetMinSize().y;
        }
    }

    void ShowPanel(const wxString& title, const wxString& text, bool icon, const wxString& button1, Callback callback1,
                   const wxString& button2, Callback callback2, bool strip = false)
    {
        m_window->CreateMessagePanel(m_window, title, text, icon, button1, callback1, button2, callback2, strip);
    }

    // The buttons of the shown panel, left to right.
    std::vector<JIVCustomButton*> Buttons() const
    {
        std::vector<JIVCustomButton*> buttons = ChildrenOf<JIVCustomButton>(m_window->GetMessagePanel());
        std::sort(buttons.begin(), buttons.end(),
                  [](JIVCustomButton* a, JIVCustomButton* b) { return a->GetPosition().x < b->GetPosition().x; });
        return buttons;
    }

    JIVCustomButton* ButtonLabelled(const wxString& label) const
    {
        for (JIVCustomButton* button : Buttons()) {
            if (button->GetLabelText() == label)
                return button;
        }
        return nullptr;
    }

    // A real click: the button queues its command event, the loop delivers it.
    void Click(const wxString& label)
    {
        JIVCustomButton* button = ButtonLabelled(label);
        ASSERT_NE(button, nullptr) << label;
        button->SendClickEvent();
        Settle();
    }

    void ExpectTabPanelBack()
    {
        EXPECT_EQ(m_window->GetMessagePanel(), nullptr);
        wxBoxSizer* sizer = m_window->GetMainSizer();
        ASSERT_EQ(sizer->GetItemCount(), 1u);
        wxSizerItem* item = sizer->GetItem(static_cast<size_t>(0));
        EXPECT_EQ(item->GetWindow(), m_window->GetTabPanel());
        EXPECT_EQ(item->GetProportion(), 1);
        EXPECT_EQ(item->GetBorder(), 0);
        EXPECT_TRUE(item->GetFlag() & wxEXPAND);
        EXPECT_TRUE(m_window->GetTabPanel()->IsShown());
    }

    UpdaterWindow* m_window = nullptr;
};

TEST_F(MessagePanelTest, ManagerUpdateOfferHasTitleTextAndCancelLeftOfThePrimaryButton)
{
    m_window->Show();
    ShowPanel(wxS("Zarnu Software Manager\nUpdate available"),
              wxS("A new version of Zarnu Software Manager is available. Please update now to continue."), false,
              wxS("Update"), &UpdaterWindow::OnManagerUpdate, wxS("Cancel"), &UpdaterWindow::OnRerunCheckCompletion);
    Settle();
    MaybeScreenshot("manager-offer");

    wxPanel* panel = m_window->GetMessagePanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->GetName(), "panel");
    EXPECT_EQ(panel->GetParent(), m_window->GetBackgroundPanel());
    EXPECT_TRUE(panel->HasFlag(wxTAB_TRAVERSAL));
    EXPECT_TRUE(panel->IsShownOnScreen());

    // The panel stands in place of the tab panel.
    EXPECT_FALSE(m_window->GetTabPanel()->IsShown());
    wxBoxSizer* sizer = m_window->GetMainSizer();
    ASSERT_EQ(sizer->GetItemCount(), 1u);
    wxSizerItem* item = sizer->GetItem(static_cast<size_t>(0));
    EXPECT_EQ(item->GetWindow(), panel);
    EXPECT_EQ(item->GetProportion(), 1);
    EXPECT_EQ(item->GetBorder(), 50);
    EXPECT_EQ(item->GetFlag() & wxALL, wxALL);

    // Title then text; no icon was asked for.
    EXPECT_TRUE(ChildrenOf<wxStaticBitmap>(panel).empty());
    const std::vector<wxStaticText*> texts = ChildrenOf<wxStaticText>(panel);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0]->GetLabel(), "Zarnu Software Manager\nUpdate available");
    EXPECT_EQ(texts[0]->GetFont().GetPointSize(), 20);
    EXPECT_EQ(texts[0]->GetForegroundColour(), wxColour(0x72, 0x73, 0x74));
    EXPECT_EQ(texts[1]->GetFont().GetPointSize(), 12);
    EXPECT_EQ(texts[1]->GetForegroundColour(), wxColour(0x72, 0x73, 0x74));
    EXPECT_TRUE(texts[1]->GetLabel().Contains("\n"));  // wrapped

    const std::vector<JIVCustomButton*> buttons = Buttons();
    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_EQ(buttons[0]->GetLabelText(), "Cancel");
    EXPECT_EQ(buttons[1]->GetLabelText(), "Update");
    for (JIVCustomButton* button : buttons) {
        EXPECT_EQ(button->GetSize().GetHeight(), 45);
        EXPECT_EQ(button->GetFont().GetPointSize(), 16);
    }
    // Cancel outlined, Update primary.
    EXPECT_EQ(buttons[0]->GetBackgroundColour(), wxColour(253, 253, 254));
    EXPECT_EQ(buttons[0]->GetForegroundColour(), wxColour(0x0A, 0x76, 0xD3));
    EXPECT_EQ(buttons[0]->GetBorderColour(), wxColour(0x0A, 0x76, 0xD3));
    EXPECT_EQ(buttons[1]->GetBackgroundColour(), wxColour(0x0A, 0x76, 0xD3));
    EXPECT_EQ(buttons[1]->GetForegroundColour(), wxColour(253, 253, 254));
    EXPECT_FALSE(buttons[1]->GetBorderColour().IsOk());
}

TEST_F(MessagePanelTest, EmptyLabelsMeanNoButton)
{
    struct Case {
        const char* button1;
        const char* button2;
        std::vector<wxString> shown;
    };
    const Case cases[] = {
        {"", "", {}},
        {"Update", "", {"Update"}},
        {"", "Cancel", {"Cancel"}},
    };
    m_window->Show();
    for (const Case& c : cases) {
        ShowPanel(wxEmptyString, wxS("You do not have the administrator privileges required."), true,
                  wxString(c.button1), &UpdaterWindow::OnManagerUpdate, wxString(c.button2),
                  &UpdaterWindow::OnRerunCheckCompletion);
        std::vector<wxString> labels;
        for (JIVCustomButton* button : Buttons())
            labels.push_back(button->GetLabelText());
        EXPECT_EQ(labels, c.shown) << c.button1 << "/" << c.button2;
        // No title: only the message text.
        EXPECT_EQ(TextsOf(m_window->GetMessagePanel()).size(), 1u);
    }
}

TEST_F(MessagePanelTest, IconAndStripForUsersWithoutAdministratorRights)
{
    m_window->Show();
    ShowPanel(wxEmptyString, wxS("Log on as Administrator to install Zarnu Software Manager."), true, wxEmptyString,
              nullptr, wxEmptyString, nullptr, true);
    Settle();
    MaybeScreenshot("icon-and-strip");

    wxPanel* panel = m_window->GetMessagePanel();
    const std::vector<wxStaticBitmap*> icons = ChildrenOf<wxStaticBitmap>(panel);
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_EQ(icons[0]->GetName(), "staticBitmap");
    EXPECT_TRUE(icons[0]->GetBitmap().IsOk());
    EXPECT_EQ(icons[0]->GetBackgroundColour(), wxColour(0xf5, 0xf8, 0xfb));

    // The strip stands above the panel, across the window.
    wxBoxSizer* sizer = m_window->GetMainSizer();
    ASSERT_EQ(sizer->GetItemCount(), 2u);
    wxWindow* strip = sizer->GetItem(static_cast<size_t>(0))->GetWindow();
    ASSERT_NE(dynamic_cast<NonAdminWarningPanel*>(strip), nullptr);
    EXPECT_EQ(sizer->GetItem(static_cast<size_t>(0))->GetProportion(), 0);
    EXPECT_EQ(sizer->GetItem(static_cast<size_t>(1))->GetWindow(), panel);
    EXPECT_TRUE(strip->IsShownOnScreen());

    // Closing takes both away for good and brings the tabs back.
    wxWindowID panelId = panel->GetId();
    wxWindowID stripId = strip->GetId();
    m_window->CloseMessagePanel();
    Settle();
    ExpectTabPanelBack();
    EXPECT_EQ(wxWindow::FindWindowById(panelId, m_window->GetBackgroundPanel()), nullptr);
    EXPECT_EQ(wxWindow::FindWindowById(stripId, m_window->GetBackgroundPanel()), nullptr);
}

TEST_F(MessagePanelTest, AMissingIconImageLeavesTheBitmapEmpty)
{
    ASSERT_TRUE(wxRemoveFile(GetImagesFolder() + "warning_icon.png"));
    ShowPanel(wxS("Title"), wxS("Text."), true, wxS("OK"), nullptr, wxEmptyString, nullptr);
    const std::vector<wxStaticBitmap*> icons = ChildrenOf<wxStaticBitmap>(m_window->GetMessagePanel());
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_FALSE(icons[0]->GetBitmap().IsOk());
}

TEST_F(MessagePanelTest, ANewPanelReplacesTheOneBefore)
{
    m_window->Show();
    ShowPanel(wxS("First"), wxS("One."), false, wxS("OK"), nullptr, wxEmptyString, nullptr, true);
    wxPanel* first = m_window->GetMessagePanel();
    const wxWindowID firstId = first->GetId();
    ShowPanel(wxS("Second"), wxS("Two."), false, wxS("OK"), nullptr, wxEmptyString, nullptr);
    Settle();
    EXPECT_NE(m_window->GetMessagePanel(), first);
    EXPECT_EQ(wxWindow::FindWindowById(firstId, m_window->GetBackgroundPanel()), nullptr);
    ASSERT_EQ(m_window->GetMainSizer()->GetItemCount(), 1u);  // the strip went with the first
    EXPECT_EQ(TextsOf(m_window->GetMessagePanel()).front(), "Second");

    // Closing with no panel shown keeps the tab panel.
    m_window->CloseMessagePanel();
    m_window->CloseMessagePanel();
    Settle();
    ExpectTabPanelBack();
}

struct LinkCase {
    const char* name;
    const char* text;
    int orientation;                    // of the link sizer
    std::vector<wxString> staticTexts;  // leading, then trailing texts
    std::vector<wxString> labels;       // of the hyperlinks
    std::vector<wxString> addresses;
};

class MessagePanelLinkTest : public MessagePanelTest, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(MessagePanelLinkTest, LinksBecomeHyperlinksBetweenTheirTexts)
{
    const LinkCase& c = GetParam();
    m_window->Show();
    ShowPanel(wxEmptyString, wxString::FromUTF8(c.text), false, wxS("OK"), nullptr, wxEmptyString, nullptr);
    Settle();
    MaybeScreenshot(wxString("links-") + c.name);

    wxPanel* panel = m_window->GetMessagePanel();
    std::vector<wxString> texts = TextsOf(panel);
    EXPECT_EQ(texts, c.staticTexts);
    std::vector<wxString> labels;
    std::vector<wxString> addresses;
    for (wxGenericHyperlinkCtrl* link : ChildrenOf<wxGenericHyperlinkCtrl>(panel)) {
        labels.push_back(link->GetLabel());
        addresses.push_back(link->GetURL());
        EXPECT_EQ(link->GetName(), "hyperlink");
        EXPECT_TRUE(link->GetFont().GetUnderlined());
        EXPECT_EQ(link->GetFont().GetPointSize(), 12);
    }
    EXPECT_EQ(labels, c.labels);
    EXPECT_EQ(addresses, c.addresses);

    // The sizer that holds the first text lays the links out in a row or a column.
    wxStaticText* leading = ChildrenOf<wxStaticText>(panel).front();
    auto* linkSizer = dynamic_cast<wxBoxSizer*>(leading->GetContainingSizer());
    ASSERT_NE(linkSizer, nullptr);
    if (!c.labels.empty()) {
        EXPECT_EQ(linkSizer->GetOrientation(), c.orientation);
    }
    if (c.orientation == wxVERTICAL && !c.labels.empty()) {
        auto links = ChildrenOf<wxGenericHyperlinkCtrl>(panel);
        EXPECT_GT(links[0]->GetScreenPosition().y, leading->GetScreenPosition().y);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Markup, MessagePanelLinkTest,
    ::testing::Values(LinkCase{"plain", "Nothing to follow here.", wxVERTICAL, {"Nothing to follow here."}, {}, {}},
                      LinkCase{
                          "below",
                          "Read the notes. NEW_LINEWEB_LINK https://example.test/notesUI_LINK Release notesUI_LINK_END",
                          wxVERTICAL,
                          {"Read the notes. "},
                          {"Release notes"},
                          {"https://example.test/notes"}},
                      LinkCase{"row",
                               "Read the notes. WEB_LINK https://example.test/notesUI_LINK Release notesUI_LINK_END",
                               wxHORIZONTAL,
                               {"Read the notes. "},
                               {"Release notes"},
                               {"https://example.test/notes"}},
                      LinkCase{"single_char",
                               "x NEW_LINEWEB_LINK https://example.test/aUI_LINK AUI_LINK_END",
                               wxVERTICAL,
                               {"x "},
                               {"A"},
                               {"https://example.test/a"}},
                      LinkCase{"marker_elsewhere",
                               "See NEW_LINE WEB_LINK https://example.test/aUI_LINK AUI_LINK_END",
                               wxHORIZONTAL,
                               {"See NEW_LINE "},
                               {"A"},
                               {"https://example.test/a"}},
                      LinkCase{"two",
                               "See WEB_LINK https://example.test/aUI_LINK first linkUI_LINK_END and then WEB_LINK "
                               "https://example.test/bUI_LINK secondUI_LINK_END.",
                               wxHORIZONTAL,
                               {"See ", " and then", "."},
                               {"first link", "second"},
                               {"https://example.test/a", "https://example.test/b"}}),
    [](const ::testing::TestParamInfo<LinkCase>& info) {
        std::string name = info.param.name;
        for (char& ch : name) {
            if (ch == '-')
                ch = '_';
        }
        return name;
    });

TEST_F(MessagePanelTest, ALinkClickIsJournalledAndOpensNoBrowserHere)
{
    m_window->Show();
    ShowPanel(wxEmptyString, wxS("Help: WEB_LINK https://example.test/helpUI_LINK Support pageUI_LINK_END"), false,
              wxS("OK"), nullptr, wxEmptyString, nullptr);
    auto links = ChildrenOf<wxGenericHyperlinkCtrl>(m_window->GetMessagePanel());
    ASSERT_EQ(links.size(), 1u);
    // What the control sends on a click.
    wxHyperlinkEvent click(links[0], links[0]->GetId(), links[0]->GetURL());
    links[0]->GetEventHandler()->ProcessEvent(click);
    EXPECT_EQ(platform::ReadJournal("open_url"), std::vector<std::string>{"https://example.test/help"});
}

// The offer of the manager's own update from a check result, with "Cancel".
UpdateCheckResult ManagerOfferResult()
{
    UpdateCheckResult result = zarnu::test::ManagerOfferResult();
    result.SetEulaNewVersion("3.1");
    result.SetEulaProductId("eula-77");
    result.SetQivInstall(true);
    return result;
}

// ---- Callbacks ----------------------------------------------------------------------------

// While the offer is up no check may run behind it: a check would replace the record that
// "Update" starts from. "Cancel" brings back the list with what the check said about the
// licence and the account.
TEST_F(MessagePanelTest, ManagerOfferKeepsTheWindowBusyAndCancelKeepsTheWholeResult)
{
    m_window->Show();
    m_window->OnUpdateCheckCompleted(0, ManagerOfferResult(), true);
    Settle();
    ASSERT_NE(ButtonLabelled("Cancel"), nullptr);
    ASSERT_NE(Access::ManagerProduct(*m_window), nullptr);
    EXPECT_TRUE(m_window->GetTabPanel()->GetTabButton(ID_TAB_ACCOUNT)->IsShown());

    EXPECT_FALSE(m_window->IsIdle()) << "the offer is up";
    m_window->CheckIfUpdatesAvailable(true, false);  // as the schedule, IPC and signal files ask
    EXPECT_FALSE(m_window->IsUpdateCheckRunning());
    ASSERT_NE(Access::ManagerProduct(*m_window), nullptr) << "the record behind the offer stays";
    EXPECT_EQ(Access::ManagerProduct(*m_window)->GetAvailableVersion(), "8.0.0.1");
    EXPECT_NE(m_window->GetMessagePanel(), nullptr);

    Click("Cancel");
    ExpectTabPanelBack();
    EXPECT_TRUE(m_window->IsIdle());
    EXPECT_EQ(Access::EulaVersion(*m_window), "3.1");
    EXPECT_EQ(Access::EulaProductId(*m_window), "eula-77");
    EXPECT_TRUE(Access::CloudAccountEnabled(*m_window));
    EXPECT_TRUE(m_window->GetTabPanel()->GetTabButton(ID_TAB_ACCOUNT)->IsShown()) << "the account tab stays";
    ASSERT_EQ(m_window->GetRows().size(), 1u);
    EXPECT_EQ(m_window->GetRows().front()->GetShortName(), "APP");
}

// "Update" on the offer puts the tabs back with the manager's own row and starts its
// download; "Cancel" puts them back with the list of the result.
TEST_F(MessagePanelTest, ManagerUpdateAndCancelOfTheOfferPutTheTabsBack)
{
    for (const char* label : {"Cancel", "Update"}) {
        SCOPED_TRACE(label);
        m_window->Show();
        m_window->OnUpdateCheckCompleted(0, ManagerOfferResult(), true);
        Settle();
        ASSERT_NE(Access::ManagerProduct(*m_window), nullptr);
        DownloadEnds ends;
        const bool update = wxString(label) == "Update";
        if (update) {  // "Updating will close..." comes first
            wxTEST_DIALOG(Click(label), wxExpectModal<wxMessageDialog>(wxID_OK));
        } else {
            Click(label);
        }
        ExpectTabPanelBack();
        ASSERT_EQ(m_window->GetRows().size(), 1u);
        EXPECT_EQ(m_window->GetRows().front()->GetShortName(), update ? "VYX" : "APP");
        if (update)
            ASSERT_TRUE(ends.WaitFor(ID_MANAGER_PACKAGE)) << "the manager's download started";
        else
            EXPECT_FALSE(m_window->IsBusy());
    }
}

// The offer's words: the record's own first link text, else the system's words for an
// administrator, or, for anyone else, each moment's own (the download's typo included).
TEST_F(MessagePanelTest, TheManagerOfferSaysWhatEachMomentSaysToEachUser)
{
    using Moment = UpdaterWindow::ManagerOfferMoment;
    const struct {
        const char* name;
        bool admin;
        Moment moment;
        const char* link;
        const char* text;
    } cases[] = {
        {"check's end", true, Moment::CheckEnd, "",
         "A new version of Zarnu Software Manager is available. Please update now to continue."},
        {"check's end, no administrator", false, Moment::CheckEnd, "",
         "A new version of Zarnu Software Manager is available. Log on as Administrator to install Zarnu Software "
         "Manager."},
        {"download", true, Moment::DownloadClick, "",
         "A new version of Zarnu Software Manager is available. Please update now to continue."},
        {"download, no administrator", false, Moment::DownloadClick, "",
         "A new version of Zarnu Software Manager is available. Please login as Admnistrator to update."},
        {"the record's own text", false, Moment::DownloadClick, "Version 8 brings the new queue.",
         "Version 8 brings the new queue."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Product offer = zarnu::test::ManagerOfferResult().GetProducts().front();
        if (*c.link)
            offer.AddInfoShortDescriptionLink(c.link);
        EXPECT_EQ(UpdaterWindow::ManagerOfferText(offer, c.admin, c.moment), wxString(c.text));
    }
}

// The offer of the manager's own update is one panel whether a check's end shows it or a row's
// download asked for while the offer stands: the same title, text and buttons, and no check
// runs behind it.
TEST_F(MessagePanelTest, TheManagerOfferIsOnePanelAtTheChecksEndAndAtADownload)
{
    m_window->Show();
    for (const bool fromDownload : {false, true}) {
        SCOPED_TRACE(fromDownload ? "download" : "check's end");
        m_window->OnUpdateCheckCompleted(0, zarnu::test::ManagerOfferResult(), true);  // no licence to agree to
        Settle();
        if (fromDownload) {
            // "Cancel" shows the list; the offer stands, and a row's download brings it back.
            Click("Cancel");
            ASSERT_EQ(m_window->GetMessagePanel(), nullptr);
            ASSERT_NE(m_window->GetRowListItemForPackage(6101), nullptr);
            wxCommandEvent download(wxEVT_BUTTON, ID_DOWNLOAD_PACKAGE);
            download.SetInt(6101);
            download.SetExtraLong(6101);
            m_window->OnAppsListRowActionButtonDownloadClicked(download);
            Settle();
            EXPECT_FALSE(m_window->IsBusy()) << "the manager goes first: no download of the row";
        }
        wxPanel* panel = m_window->GetMessagePanel();
        ASSERT_NE(panel, nullptr);
        const std::vector<wxString> texts = TextsOf(panel);
        ASSERT_EQ(texts.size(), 2u);
        EXPECT_EQ(texts[0], "Zarnu Software Manager\nUpdate available");
        wxString told = texts[1];
        told.Replace("\n", " ");
        EXPECT_EQ(told, "A new version of Zarnu Software Manager is available. Please update now to continue.");
        std::vector<wxString> labels;
        for (JIVCustomButton* button : Buttons())
            labels.push_back(button->GetLabelText());
        EXPECT_EQ(labels, (std::vector<wxString>{"Cancel", "Update"}));
        EXPECT_FALSE(m_window->IsIdle()) << "no check runs behind the offer";
        // The next time in a window of its own, as a start makes it.
        m_window->Destroy();
        zarnu::test::RunEventLoopFor(30);
        m_window = new UpdaterWindow(nullptr);
        m_window->Show();
    }
}

// "Update" takes the plan of the manager's own update: an offer with nothing to fetch starts no
// download, and the list comes back as the check made it.
TEST_F(MessagePanelTest, UpdateOnAnOfferItsPlanDoesNotRunLeavesTheList)
{
    UpdateCheckResult result = zarnu::test::ManagerOfferResult();
    result.GetProducts().front().SetUrl(wxString());
    m_window->Show();
    m_window->OnUpdateCheckCompleted(0, result, true);
    Settle();
    ASSERT_NE(m_window->GetMessagePanel(), nullptr);
    Click("Update");
    ExpectTabPanelBack();
    EXPECT_FALSE(m_window->IsBusy());
    ASSERT_EQ(m_window->GetRows().size(), 1u);
    EXPECT_EQ(m_window->GetRows().front()->GetShortName(), "APP");
}

// Any panel that takes the offer's place ends the busy time with it.
TEST_F(MessagePanelTest, APanelReplacingTheOfferEndsItsBusyTime)
{
    m_window->OnUpdateCheckCompleted(0, ManagerOfferResult(), true);
    Settle();
    ASSERT_FALSE(m_window->IsIdle());
    ShowPanel(wxEmptyString, wxS("The upgrade requires updating."), true, wxS("Continue"),
              &UpdaterWindow::OnPackageNoticeContinue, wxS("Cancel"), &UpdaterWindow::OnPackageNoticeCancel);
    EXPECT_TRUE(m_window->IsIdle());
}

TEST_F(MessagePanelTest, PackageNoticeCancelLetsTheNoticeComeAgain)
{
    Access::UpgradeNoticeShown(*m_window) = true;
    Access::PendingDownload(*m_window) = 6001;
    ShowPanel(wxEmptyString, wxS("The upgrade requires updating."), true, wxS("Continue"),
              &UpdaterWindow::OnPackageNoticeContinue, wxS("Cancel"), &UpdaterWindow::OnPackageNoticeCancel);
    Click("Cancel");
    ExpectTabPanelBack();
    EXPECT_FALSE(Access::UpgradeNoticeShown(*m_window));
    EXPECT_EQ(Access::PendingDownload(*m_window), -1);
}

TEST_F(MessagePanelTest, PackageNoticeContinueTakesUpTheWaitingDownload)
{
    // Package notice with a download waiting: the download starts and the id is dropped.
    m_window->OnUpdateCheckCompleted(0, ManagerOfferResult(), false);  // no offer: the list only
    UpdateCheckResult result = ManagerOfferResult();
    result.GetProducts().pop_front();  // the application only
    m_window->OnUpdateCheckCompleted(0, result, true);
    Settle();
    ASSERT_NE(m_window->GetRowListItemForPackage(6101), nullptr);
    DownloadEnds ends;
    // The result's licence is still to be agreed to: Continue asks for it first, and the
    // download waits for the agreement.
    ASSERT_NE(Access::EulaSource(*m_window), 0);
    Access::UpgradeNoticeShown(*m_window) = true;
    Access::PendingDownload(*m_window) = 6101;
    ShowPanel(wxEmptyString, wxS("The upgrade requires updating."), true, wxS("Continue"),
              &UpdaterWindow::OnPackageNoticeContinue, wxS("Cancel"), &UpdaterWindow::OnPackageNoticeCancel);
    Click("Continue");
    // No licence text beside this test program: the view's "Connection error" stands in.
    EXPECT_TRUE(Access::LicenseView(*m_window) || m_window->GetWarningDialog() || m_window->IsWarningPending());
    EXPECT_EQ(Access::PendingDownload(*m_window), 6101);
    EXPECT_FALSE(m_window->IsBusy()) << "no download before the agreement";

    // With the licence agreed to, Continue starts it.
    m_window->CloseWarningMessageWindow();
    Access::EulaSource(*m_window) = 0;
    Access::PendingDownload(*m_window) = 6101;
    ShowPanel(wxEmptyString, wxS("The upgrade requires updating."), true, wxS("Continue"),
              &UpdaterWindow::OnPackageNoticeContinue, wxS("Cancel"), &UpdaterWindow::OnPackageNoticeCancel);
    wxTEST_DIALOG(Click("Continue"), wxExpectModal<wxMessageDialog>(wxID_OK));  // "Updating will close..."
    ExpectTabPanelBack();
    EXPECT_EQ(Access::PendingDownload(*m_window), -1);
    EXPECT_TRUE(Access::UpgradeNoticeShown(*m_window));  // only Cancel lets it come again
    ASSERT_TRUE(ends.WaitFor(6101)) << "the waiting download started";
}

TEST_F(MessagePanelTest, ManagerNoticeCancelAfterASelfUpdateStartsItFromTheManagedFolder)
{
    const wxString manage = zarnu::test::Root() + "/managed";
    ASSERT_TRUE(
        wxFileName::Mkdir(manage + "/Windows_User_SW/Zarnu Software Manager", wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL));
    SetUpdatePreferences(wxS("ManagePkg"), manage);
    Access::OldManagerVersion(*m_window) = wxS("6.1.0.2");
    CreateManagerKey();

    // The helper stand-in of the staged tree; it waits for this process, which stays.
    SetSelfUpdateWorkingFolderForTesting(zarnu::test::StageDir());
    const wxString managed = manage + "/Windows_User_SW/Zarnu Software Manager";
    struct Case {
        int launchMode;
        bool executable;  // the managed folder holds the manager to go back to
        bool selfUpdateStarts;
    };
    for (const Case c : {Case{LAUNCH_NORMAL, true, false}, Case{LAUNCH_AFTER_SELF_UPDATE, false, false},
                         Case{LAUNCH_AFTER_SELF_UPDATE, true, true}}) {
        SCOPED_TRACE(c.launchMode);
        if (c.executable)
            ASSERT_TRUE(zarnu::test::WriteTextFile(managed + "/Zarnu Software Manager.exe", "#!/bin/sh\n"));
        else
            wxRemoveFile(managed + "/Zarnu Software Manager.exe");
        m_window->SetLaunchMode(c.launchMode);
        ShowPanel(wxEmptyString, wxS("The new Zarnu Software Manager will no longer manage updates."), true,
                  wxS("Continue"), &UpdaterWindow::OnManagerNoticeContinue, wxS("Cancel"),
                  &UpdaterWindow::OnManagerNoticeCancel);
        wxPanel* panel = m_window->GetMessagePanel();
        if (c.launchMode == LAUNCH_AFTER_SELF_UPDATE && !c.executable) {
            // A failed hand-over says so before the exit.
            wxTEST_DIALOG(Click("Cancel"), wxExpectModal<wxMessageDialog>(wxOK).Describe("the failure message"));
        } else {
            Click("Cancel");
        }
        // The panel stays: the program is on its way out.
        EXPECT_EQ(m_window->GetMessagePanel(), panel);
        EXPECT_FALSE(m_window->GetTabPanel()->IsShown());
        // The old version is written back only once the helper runs.
        wxString version;
        const bool written = GetRegKeyValue(kManagerKey, wxS("version"), version) && version == "6.1.0.2";
        EXPECT_EQ(written, c.selfUpdateStarts);
    }
    SetSelfUpdateWorkingFolderForTesting(wxString());
}

// ---- The warning dialog -------------------------------------------------------------------

TEST_F(MessagePanelTest, WarningDisablesTheRowsOnceGoneToUntilClosedAndFollowsTheWindow)
{
    Product product;
    product.SetPackageId(6001);
    product.SetShortName(wxS("RUZP"));
    product.SetName(wxS("Zarnu Tessaline"));
    product.SetProductId(wxS("7001"));
    product.SetWorkflow(0);
    product.SetInstalledVersion(wxS("6.0"));
    product.SetAvailableVersion(wxS("6.2"));
    int download = -1;
    m_window->CreateProductRow(product, {}, true, download);
    ASSERT_FALSE(m_window->GetRows().empty());
    ProductRow* row = m_window->GetRows().front();

    m_window->Show();
    Settle();
    m_window->ShowWarningMessageWindow(wxS("Restart required"),
                                       wxS("You must restart your computer in order to continue."), wxS("Restart Now"),
                                       wxS("Restart Later"));
    Settle();
    MaybeScreenshot("warning");
    WarningMessageDialog* dialog = m_window->GetWarningDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->IsShown());
    // It waits for the user: the rows keep the keyboard where it was (a disabled control
    // would drop it), and go out of use once the user has gone to the warning.
    EXPECT_TRUE(row->GetView()->IsThisEnabled());
    dialog->Enter();
    ASSERT_TRUE(zarnu::test::RunEventLoopUntil([&] { return !m_window->GetBackgroundPanel()->IsEnabled(); }, 20000))
        << "the warning never became active";
    EXPECT_FALSE(row->GetView()->IsThisEnabled());

    // Hidden with the window, back with it.
    m_window->Show(false);
    EXPECT_FALSE(dialog->IsShown());
    m_window->Show(true);
    Settle();
    EXPECT_TRUE(dialog->IsShown());
    EXPECT_EQ(m_window->GetWarningDialog(), dialog);
    EXPECT_TRUE(m_window->GetBackgroundPanel()->IsEnabled()) << "back with the window, it waits for the user again";

    // A move re-centres it on the window.
    m_window->Move(m_window->GetPosition() + wxPoint(40, 30));
    wxMoveEvent move(m_window->GetPosition(), m_window->GetId());
    move.SetEventObject(m_window);
    m_window->ProcessWindowEvent(move);
    // The window manager confirms both moves in its own time; the box ends on the centre.
    const auto centred = [&] {
        const wxRect frame = m_window->GetRect();
        const wxRect box = dialog->GetRect();
        return std::abs((box.x + box.width / 2) - (frame.x + frame.width / 2)) <= 2 &&
               std::abs((box.y + box.height / 2) - (frame.y + frame.height / 2)) <= 2;
    };
    EXPECT_TRUE(zarnu::test::RunEventLoopUntil(centred, 20000))
        << "window " << m_window->GetRect().x << "," << m_window->GetRect().y << " " << m_window->GetSize().x << "x"
        << m_window->GetSize().y << ", box " << dialog->GetRect().x << "," << dialog->GetRect().y << " "
        << dialog->GetSize().x << "x" << dialog->GetSize().y;

    m_window->CloseWarningMessageWindow();
    Settle();
    EXPECT_EQ(m_window->GetWarningDialog(), nullptr);
    EXPECT_TRUE(m_window->GetBackgroundPanel()->IsEnabled());
    EXPECT_TRUE(row->GetView()->IsThisEnabled());
}

TEST_F(MessagePanelTest, AWarningWhileMinimisedWaitsForTheWindow)
{
    m_window->Show();
    Settle();
    m_window->Iconize(true);
    zarnu::test::RunEventLoopUntil([&] { return m_window->IsIconized(); }, 2000);
    if (!m_window->IsIconized())
        GTEST_SKIP() << "the window manager did not minimise the window";
    m_window->ShowWarningMessageWindow(wxS("Error"), wxS("Unable to write to file."), wxS("OK"), wxEmptyString);
    EXPECT_EQ(m_window->GetWarningDialog(), nullptr);
    EXPECT_TRUE(m_window->IsWarningPending());
    m_window->ShowAndRaise();
    Settle();
    ASSERT_NE(m_window->GetWarningDialog(), nullptr);
    EXPECT_FALSE(m_window->IsWarningPending());
    EXPECT_EQ(m_window->GetWarningDialog()->GetTitleText()->GetLabel(), "Error");
}

TEST_F(MessagePanelTest, ErrorAndExitShowsAtOnceAndItsExitButtonReportsTheChoice)
{
    ASSERT_FALSE(m_window->IsShown());
    ButtonRecorder choices(ID_WARNING_DIALOG_CHOICE);
    m_window->ShowErrorAndExit(wxS("Zarnu Software Manager requires Windows 10 or later."));
    Settle();
    EXPECT_TRUE(m_window->IsShown());
    WarningMessageDialog* dialog = m_window->GetWarningDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(m_window->IsWarningPending());
    EXPECT_TRUE(dialog->IsShown());
    EXPECT_EQ(dialog->GetTitleText()->GetLabel(), "Error");
    EXPECT_EQ(dialog->GetFirstButton()->GetLabelText(), "Exit");
    EXPECT_FALSE(dialog->GetSecondButton() && dialog->GetSecondButton()->IsShown());

    dialog->GetFirstButton()->SendClickEvent();
    Settle();
    ASSERT_FALSE(choices.texts.empty());
    EXPECT_EQ(choices.texts.front(), "Exit");
}

}  // namespace
