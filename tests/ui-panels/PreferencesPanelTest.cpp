// The preferences page: the controls' initial states from the preference file and the
// consent file, what a change writes (preference file, consent file, scheduled-task
// command), the refresh when the settings tab becomes current, the calls of the main
// window, and the open-source licence link.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/frame.h>
#include <wx/hyperlink.h>
#include <wx/msgdlg.h>
#include <wx/scrolwin.h>
#include <wx/stattext.h>

#include "DesktopStandIns.h"
#include "ModalAnswerer.h"
#include "PanelsTestSupport.h"
#include "PreferenceFiles.h"
#include "ProgramFolders.h"
#include "ReleaseService.h"
#include "TabPanel.h"
#include "TestPaths.h"
#include "TestRoot.h"
#include "UIStyle.h"
#include "WEJIds.h"
#include "WEJPreferencesPanel.h"
#include "WindowsTools.h"
#include "platform/Facts.h"
#include "platform/Journal.h"

using namespace panelstest;
using zarnu::test::ReadTextFile;
using zarnu::test::Root;
using zarnu::test::RunEventLoopFor;
using zarnu::test::RunEventLoopUntil;
using zarnu::test::WriteTextFile;

namespace {

// The consent file's contents, written with "\r\n" line ends. ReadTextFile compares byte for byte,
// so the line end is part of the expectation.
const std::string kConsentOn = "{\"enabled\":true}\r\n";
const std::string kConsentOff = "{\"enabled\":false}\r\n";

// Tests create pages directly on the frame, and m_page points at the latest one. Tests that loop
// over cases Destroy each page before the next case, so every case reads its controls from a page
// built from that case's files.
class PreferencesPanelTest : public ::testing::Test {
protected:
    void SetUp() override { m_frame = MakeFrame("preferences"); }

    void TearDown() override
    {
        m_frame->Destroy();
        RunEventLoopFor(20);
    }

    PreferencesPanel* CreatePage()
    {
        // The page is created hidden. It is only placed in the frame's sizer when a test calls
        // Place.
        m_page = new PreferencesPanel(m_frame);
        return m_page;
    }

    template <class T>
    T* Find(int id) const
    {
        // The search runs below m_page, which includes the check boxes inside the scrolled box.
        // dynamic_cast returns null when the window found has another type.
        return dynamic_cast<T*>(wxWindow::FindWindowById(id, m_page));
    }
    wxCheckBox* LaunchBox() const { return Find<wxCheckBox>(ID_PREF_START_AT_LOGIN); }
    wxCheckBox* AdditionalBox() const { return Find<wxCheckBox>(ID_PREF_SHOW_ADDITIONAL); }
    wxCheckBox* UsageBox() const { return Find<wxCheckBox>(ID_PREF_SEND_USAGE); }
    wxHyperlinkCtrl* Link() const { return Find<wxHyperlinkCtrl>(ID_PREF_LICENSE_LINK); }

    // A user's click: the box changes and sends its event, which travels up to the page.
    void Click(wxCheckBox* box)
    {
        // SetValue sends no wxEVT_CHECKBOX, so the test sends the event itself, carrying the new
        // state in its int. Command events travel up to parent windows, so the page's handler
        // receives the event even though it is processed on the box.
        box->SetValue(!box->GetValue());
        wxCommandEvent event(wxEVT_CHECKBOX, box->GetId());
        event.SetEventObject(box);
        event.SetInt(box->GetValue() ? 1 : 0);
        box->GetEventHandler()->ProcessEvent(event);
    }

    wxFrame* m_frame = nullptr;
    PreferencesPanel* m_page = nullptr;
};

std::vector<std::string> Journal(const char* kind)
{
    // Returns the lines the platform layer recorded for one kind. For "schtasks", each line is the
    // argument list of one task command that was run.
    return platform::ReadJournal(kind);
}

}  // namespace

TEST_F(PreferencesPanelTest, PageLayout)
{
    CreatePage();
    EXPECT_FALSE(m_page->IsShown()) << "the page starts hidden";
    EXPECT_EQ(m_page->GetName(), "panel");
    EXPECT_TRUE(m_page->HasFlag(wxTAB_TRAVERSAL));
    EXPECT_TRUE(m_page->HasFlag(wxBORDER_NONE));
    Place(m_frame, m_page);

    // The titles and the About block (the note on a failed save stays hidden until one fails).
    std::vector<wxString> labels;
    // Only the page's direct, shown static texts are collected, in creation order. The check boxes
    // sit in the scrolled box, and the save-failure note is hidden, so exactly four remain.
    for (wxWindow* child : m_page->GetChildren())
        if (auto* text = dynamic_cast<wxStaticText*>(child); text && text->IsShown())
            labels.push_back(text->GetLabel());
    ASSERT_EQ(labels.size(), 4u);
    EXPECT_EQ(labels[0], "Preferences");
    EXPECT_EQ(labels[1], "About");
    EXPECT_EQ(labels[2], "Version: 7.2.0.13");
    // Two '\n' characters mean three lines.
    EXPECT_EQ(labels[3].Freq('\n'), 2) << "three lines of legal notice";
    auto* title = dynamic_cast<wxStaticText*>(wxWindow::FindWindowByLabel("Preferences", m_page));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->GetName(), "staticText");
    EXPECT_EQ(title->GetFont().GetPointSize(), 20);
    EXPECT_EQ(title->GetForegroundColour(), wxColour(0x72, 0x73, 0x74));
    auto* version = Find<wxStaticText>(ID_PREF_VERSION_TEXT);
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->GetLabel(), "Version: 7.2.0.13");
    EXPECT_EQ(version->GetFont().GetPointSize(), 11);
    EXPECT_EQ(version->GetForegroundColour(), wxColour(0x28, 0x2c, 0x37));

    // The three choices in a scrolled, bordered box of 200 pixels.
    auto* choices = dynamic_cast<wxScrolledWindow*>(LaunchBox()->GetParent());
    ASSERT_NE(choices, nullptr);
    EXPECT_EQ(choices->GetParent(), m_page);
    EXPECT_EQ(AdditionalBox()->GetParent(), choices);
    EXPECT_EQ(UsageBox()->GetParent(), choices);
    EXPECT_TRUE(choices->HasFlag(wxBORDER_SIMPLE));
    EXPECT_EQ(choices->GetBackgroundColour(), wxColour(253, 253, 254));
    EXPECT_EQ(choices->GetSize().GetHeight(), 200);
    // The box is 20 pixels narrower than the page's client area. For example, a client width of
    // 800 gives 780.
    EXPECT_EQ(choices->GetSize().GetWidth(), m_page->GetClientSize().GetWidth() - 20);
    const struct {
        wxCheckBox* box;
        const char* label;
    } boxes[] = {{LaunchBox(), "Launch at login"},
                 {AdditionalBox(), "Show additional features"},
                 {UsageBox(), "Help Zarnu improve its software"}};
    int previousY = -1;
    for (const auto& b : boxes) {
        ASSERT_NE(b.box, nullptr) << b.label;
        EXPECT_EQ(b.box->GetLabel(), b.label);
        EXPECT_EQ(b.box->GetName(), "check");
        EXPECT_EQ(b.box->GetFont().GetPointSize(), 10);
        // Strictly increasing y positions mean the boxes are stacked in the listed order.
        EXPECT_GT(b.box->GetPosition().y, previousY) << b.label;
        previousY = b.box->GetPosition().y;
    }

    // The licence link: 9 pt, underlined, no URL, hidden until an update check completes.
    ASSERT_NE(Link(), nullptr);
    EXPECT_EQ(Link()->GetName(), "hyperlink");
    EXPECT_EQ(Link()->GetLabel(), "Open Source Software License Agreement");
    EXPECT_EQ(Link()->GetFont().GetPointSize(), 9);
    EXPECT_TRUE(Link()->GetFont().GetUnderlined());
    // Without wxHL_CONTEXTMENU the link offers no context menu for copying its address.
    EXPECT_FALSE(Link()->HasFlag(wxHL_CONTEXTMENU));
    EXPECT_FALSE(Link()->IsShown());

    // Building the page alone logs that the preferences are being read.
    EXPECT_TRUE(Contains(LogText(), "Retrieving preferences from file."));
    MaybeScreenshot("preferences");
}

TEST_F(PreferencesPanelTest, InitialChoicesFollowThePreferenceFile)
{
    struct Case {
        const char* file;  // nullptr: no preference file
        bool launchTicked;
        bool launchEnabled;
        bool additionalTicked;
    } cases[] = {
        {nullptr, true, true, false},
        {"UUID=x\n", true, true, false},
        {"StartAtLogin=0\npref_launch_login=1\nNotifyAll=1\n", false, true, true},
        {"StartAtLogin=1\npref_launch_login=0\nNotifyAll=0\n", true, false, false},
        {"StartAtLogin=0\npref_launch_login=0\n", false, false, false},
        // Anything but "0" means on, anything but "1" means off for the notifications.
        {"StartAtLogin=yes\npref_launch_login=\nNotifyAll=true\n", true, true, false},
        // Blanks around a value count for nothing, as for every other reader of the file.
        {"StartAtLogin = 0 \r\nNotifyAll= 1\r\n", false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file ? c.file : "(no file)");
        // The page reads the file only while it is constructed, so each case's file, or its
        // absence, must be in place before CreatePage.
        if (c.file)
            WritePreferenceFile(c.file);
        else if (wxFileName::FileExists(GetPreferenceFilePath()))
            wxRemoveFile(GetPreferenceFilePath());
        CreatePage();
        EXPECT_EQ(LaunchBox()->GetValue(), c.launchTicked);
        EXPECT_EQ(LaunchBox()->IsEnabled(), c.launchEnabled);
        EXPECT_EQ(AdditionalBox()->GetValue(), c.additionalTicked);
        EXPECT_TRUE(AdditionalBox()->IsEnabled());

        // The map holds the normalised values; the file is not touched by reading it.
        const auto preferences = m_page->GetPreferences();
        // The map holds normalised "1" or "0" values, whatever the file held. For example, "yes"
        // becomes "1".
        EXPECT_EQ(preferences.at("StartAtLogin"), c.launchTicked ? "1" : "0");
        EXPECT_EQ(preferences.at("pref_launch_login"), c.launchEnabled ? "1" : "0");
        EXPECT_EQ(preferences.at("NotifyAll"), c.additionalTicked ? "1" : "0");
        // The file's text must be unchanged, so reading neither normalises values nor drops the
        // "\r" characters.
        EXPECT_EQ(ReadTextFile(GetPreferenceFilePath()), c.file ? c.file : "");
        m_page->Destroy();
    }
}

TEST_F(PreferencesPanelTest, UsageChoiceFollowsTheConsentFileWhenTheCompanionIsInstalled)
{
    struct Case {
        bool companionInstalled;
        const char* consent;  // nullptr: no consent file
        bool ticked;
        bool enabled;
        const char* mapValue;
    } cases[] = {
        {true, nullptr, false, true, "0"},
        {true, "{\"enabled\":true}\r\n", true, true, "1"},
        {true, "{\"enabled\":false}\r\n", false, true, "0"},
        {false, "{\"enabled\":true}\r\n", false, false, "1"},  // disabled, the stored choice kept
        {false, nullptr, false, false, "0"},
    };
    // Each case starts from scratch: the companion's data folder is removed recursively, taking
    // any consent file with it, and the companion is uninstalled. The companion and the case's
    // consent file are then put back before the page reads them.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.companionInstalled ? "installed " : "absent ") + (c.consent ? c.consent : "none"));
        wxFileName::Rmdir(CompanionDataFolder(), wxPATH_RMDIR_RECURSIVE);
        UninstallCompanionProgram();
        if (c.companionInstalled)
            InstallCompanionProgram();
        if (c.consent) {
            ASSERT_TRUE(WriteTextFile(ConsentFilePath(), c.consent));
        }
        CreatePage();
        EXPECT_EQ(UsageBox()->GetValue(), c.ticked);
        EXPECT_EQ(UsageBox()->IsEnabled(), c.enabled);
        // When the companion is absent the box is disabled and unticked, yet the map still follows
        // the consent file. With consent true, the value is "1".
        EXPECT_EQ(m_page->GetPreferences().at("jivQorm"), c.mapValue);
        m_page->Destroy();
    }
}

TEST_F(PreferencesPanelTest, LaunchAtLoginSwitchesTheScheduledTaskAndIsStored)
{
    // Installs the task tool the page runs, so its runs can be read back from the "schtasks"
    // journal.
    ASSERT_TRUE(zarnu::test::InstallWindowsTools());
    WritePreferenceFile("UUID=abc\nStartAtLogin=1\nNotifyAll=0\n");
    CreatePage();
    Place(m_frame, m_page);
    ASSERT_TRUE(LaunchBox()->GetValue());

    Click(LaunchBox());
    // Only the StartAtLogin line is rewritten. The other keys keep their values and their order.
    EXPECT_EQ(ReadPreferenceFile(), "UUID=abc\nStartAtLogin=0\nNotifyAll=0\n") << "replaced in place";
    EXPECT_EQ(Journal("schtasks"), std::vector<std::string>({"/Change /DISABLE /TN Zarnu Software Manager"}));

    Click(LaunchBox());
    EXPECT_EQ(ReadPreferenceFile(), "UUID=abc\nStartAtLogin=1\nNotifyAll=0\n");
    // The journal accumulates across clicks. Ticking again appends the enable call after the
    // earlier disable call.
    EXPECT_EQ(Journal("schtasks"), std::vector<std::string>({"/Change /DISABLE /TN Zarnu Software Manager",
                                                             "/Change /ENABLE /TN Zarnu Software Manager"}));
    EXPECT_TRUE(m_page->GetPreferences().at("StartAtLogin") == "1");

    const std::string log = LogText();
    EXPECT_TRUE(Contains(log, "Will disable scheduled task: SCHTASKS /Change /DISABLE /TN \"Zarnu Software Manager\""))
        << log;
    EXPECT_TRUE(Contains(log, "Will enable scheduled task: SCHTASKS /Change /ENABLE /TN \"Zarnu Software Manager\""));
}

TEST_F(PreferencesPanelTest, LaunchAtLoginFromAMissingFileStartsByDisabling)
{
    ASSERT_TRUE(zarnu::test::InstallWindowsTools());
    // With no preference file the box starts ticked, since a missing key means on. The first click
    // therefore turns it off and creates a file holding only that key.
    CreatePage();
    Click(LaunchBox());
    EXPECT_EQ(ReadPreferenceFile(), "StartAtLogin=0\n");
    EXPECT_EQ(Journal("schtasks"), std::vector<std::string>({"/Change /DISABLE /TN Zarnu Software Manager"}));
}

TEST_F(PreferencesPanelTest, LaunchAtLoginIsStoredEvenWhenTheTaskCommandFails)
{
    // No task tool at all: the command cannot start, the choice is kept all the same.
    WritePreferenceFile("StartAtLogin=0\n");
    CreatePage();
    // The task tool is not installed here, yet the file still changes from 0 to 1.
    Click(LaunchBox());
    EXPECT_EQ(ReadPreferenceFile(), "StartAtLogin=1\n");
}

TEST_F(PreferencesPanelTest, ShowAdditionalFeaturesIsStored)
{
    WritePreferenceFile("NotifyAll=0\n");
    CreatePage();
    Click(AdditionalBox());
    EXPECT_EQ(ReadPreferenceFile(), "NotifyAll=1\n");
    EXPECT_EQ(m_page->GetPreferences().at("NotifyAll"), "1");
    Click(AdditionalBox());
    EXPECT_EQ(ReadPreferenceFile(), "NotifyAll=0\n");
    // This choice writes only its own key and runs no task command.
    EXPECT_TRUE(Journal("schtasks").empty());
}

// A change that cannot be stored (here the preference file's lock cannot be taken) is
// undone on the page, which says so; the next change that is stored takes the note away.
TEST_F(PreferencesPanelTest, ChangeThatCannotBeSavedIsUndoneAndSaid)
{
    WritePreferenceFile("NotifyAll=0\n");
    CreatePage();
    ASSERT_NE(m_page->GetSaveFailedText(), nullptr);
    EXPECT_FALSE(m_page->GetSaveFailedText()->IsShown());
    const wxString lock = GetPreferenceFilePath() + ".lock";
    // A folder at the lock's path keeps the lock from being taken. The click is then undone on the
    // box and in the map, the file keeps "NotifyAll=0", and the note appears. The folder must be
    // removed before the second click, which stores "1" and hides the note.
    ASSERT_TRUE(wxFileName::Mkdir(lock));
    Click(AdditionalBox());
    EXPECT_FALSE(AdditionalBox()->GetValue());
    EXPECT_EQ(m_page->GetPreferences().at("NotifyAll"), "0");
    EXPECT_EQ(ReadPreferenceFile(), "NotifyAll=0\n");
    EXPECT_TRUE(m_page->GetSaveFailedText()->IsShown());
    EXPECT_EQ(m_page->GetSaveFailedText()->GetLabel(),
              "Your change could not be saved. Please check that there is free disk space and try again.");
    ASSERT_TRUE(wxFileName::Rmdir(lock));
    Click(AdditionalBox());
    EXPECT_TRUE(AdditionalBox()->GetValue());
    EXPECT_EQ(ReadPreferenceFile(), "NotifyAll=1\n");
    EXPECT_FALSE(m_page->GetSaveFailedText()->IsShown());
}

TEST_F(PreferencesPanelTest, UsageChoiceGoesToTheConsentFileOnly)
{
    // With the companion installed and its data folder present, the box is enabled. With no
    // consent file it starts unticked.
    InstallCompanionProgram();
    MakeCompanionDataFolder();
    WritePreferenceFile("StartAtLogin=1\n");
    CreatePage();
    ASSERT_TRUE(UsageBox()->IsEnabled());
    ASSERT_FALSE(UsageBox()->GetValue());

    Click(UsageBox());
    EXPECT_EQ(ReadTextFile(ConsentFilePath()), kConsentOn);
    EXPECT_EQ(m_page->GetPreferences().at("jivQorm"), "1");
    Click(UsageBox());
    EXPECT_EQ(ReadTextFile(ConsentFilePath()), kConsentOff);
    EXPECT_EQ(m_page->GetPreferences().at("jivQorm"), "0");
    EXPECT_EQ(ReadPreferenceFile(), "StartAtLogin=1\n") << "the usage choice never reaches the preference file";
}

TEST_F(PreferencesPanelTest, SelectingTheSettingsTabReadsTheChoicesAgain)
{
    InstallCompanionProgram();
    MakeCompanionDataFolder();
    WritePreferenceFile("StartAtLogin=1\npref_launch_login=1\nNotifyAll=1\n");
    // The settings page sits in a TabPanel beside another page. A tab change sends ID_TAB_CHANGED
    // with the tab's id as its int, and it arrives through the event loop. The recorder on the
    // frame shows what travels past the page.
    auto* tabs = new TabPanel(m_frame, nullptr);
    Place(m_frame, tabs);
    auto* other = new wxPanel(tabs);
    tabs->AddTab(ID_TAB_APPS, "apps_list", other, "Apps", wxTOP);
    m_page = new PreferencesPanel(tabs);
    tabs->AddTab(ID_TAB_SETTINGS, "settings", m_page, "Settings", wxTOP);
    CommandRecorder atWindow(m_frame, ID_TAB_CHANGED);
    tabs->SelectTab(ID_TAB_APPS);
    // Waiting for the first selection's event ensures later counts only include later selections.
    ASSERT_TRUE(RunEventLoopUntil([&] { return atWindow.ints.size() == 1; }));
    ASSERT_TRUE(LaunchBox()->GetValue());
    ASSERT_FALSE(UsageBox()->GetValue());

    // Other programs change the files meanwhile.
    WritePreferenceFile("StartAtLogin=0\npref_launch_login=0\nNotifyAll=0\n");
    ASSERT_TRUE(WriteTextFile(ConsentFilePath(), kConsentOn));

    tabs->SelectTab(ID_TAB_SETTINGS);
    EXPECT_TRUE(LaunchBox()->GetValue()) << "nothing changes before the event arrives";
    ASSERT_TRUE(RunEventLoopUntil([&] { return atWindow.ints.size() == 2; }));
    // The frame receives both events, so the page handles the settings tab's event without
    // stopping it.
    EXPECT_EQ(atWindow.ints, std::vector<int>({ID_TAB_APPS, ID_TAB_SETTINGS})) << "the event travels on";
    EXPECT_FALSE(LaunchBox()->GetValue());
    // pref_launch_login=0 leaves the launch box unticked and disabled. The consent file now ticks
    // the usage box.
    EXPECT_FALSE(LaunchBox()->IsEnabled());
    EXPECT_TRUE(UsageBox()->GetValue());
    EXPECT_TRUE(UsageBox()->IsEnabled());
    // "Show additional features" is this program's own choice: not read again.
    EXPECT_TRUE(AdditionalBox()->GetValue());
    const auto preferences = m_page->GetPreferences();
    EXPECT_EQ(preferences.at("StartAtLogin"), "0");
    EXPECT_EQ(preferences.at("pref_launch_login"), "0");
    // NotifyAll stays "1" in the map even though the file now says 0.
    EXPECT_EQ(preferences.at("NotifyAll"), "1");
    EXPECT_EQ(preferences.at("jivQorm"), "1");

    // Another tab's event only passes through.
    WritePreferenceFile("StartAtLogin=1\n");
    wxCommandEvent event(wxEVT_BUTTON, ID_TAB_CHANGED);
    event.SetInt(ID_TAB_APPS);
    // An event carrying another tab's id, sent straight to the page, reads nothing. The launch box
    // stays off although the file says 1, and the frame still receives the event as the third one.
    m_page->GetEventHandler()->ProcessEvent(event);
    EXPECT_FALSE(LaunchBox()->GetValue());
    EXPECT_EQ(atWindow.ints.back(), ID_TAB_APPS);
    EXPECT_EQ(atWindow.ints.size(), 3u);

    // Back on the settings tab, with the keys gone: on and enabled.
    tabs->SelectTab(ID_TAB_APPS);
    tabs->SelectTab(ID_TAB_SETTINGS);
    // Two more selections give two more events, five in all. The file holds only StartAtLogin=1,
    // and a missing pref_launch_login means enabled.
    ASSERT_TRUE(RunEventLoopUntil([&] { return atWindow.ints.size() == 5; }));
    EXPECT_TRUE(LaunchBox()->GetValue());
    EXPECT_TRUE(LaunchBox()->IsEnabled());
}

TEST_F(PreferencesPanelTest, AcceptedLicenceVersionIsStoredAndReadBack)
{
    WritePreferenceFile("StartAtLogin=0\n");
    CreatePage();
    // A missing key yields the empty text, not a missing map entry.
    EXPECT_EQ(m_page->GetPreferences().at("acceptedEulaVersion"), "") << "missing: the empty text";

    m_page->SetAcceptedEulaVersion("2024.1");
    // A new key is appended after the existing lines, which are kept as they are.
    EXPECT_EQ(ReadPreferenceFile(), "StartAtLogin=0\nacceptedEulaVersion=2024.1\n");
    EXPECT_EQ(m_page->GetPreferences().at("acceptedEulaVersion"), "2024.1");

    // GetPreferences reads the stored version again.
    SetUpdatePreferences("acceptedEulaVersion", "2025.2");
    // The version was written to the file without going through the page. GetPreferences picks it
    // up, while the other values stay as the page holds them.
    const auto preferences = m_page->GetPreferences();
    EXPECT_EQ(preferences.at("acceptedEulaVersion"), "2025.2");
    EXPECT_EQ(preferences.at("StartAtLogin"), "0");
}

TEST_F(PreferencesPanelTest, UsageChoiceOfTheLicenceView)
{
    InstallCompanionProgram();
    MakeCompanionDataFolder();
    CreatePage();
    // One call sets the box, the consent file and the map together. It also works while the box
    // has never been clicked.
    m_page->SetUsageInformation(true);
    EXPECT_TRUE(UsageBox()->GetValue());
    EXPECT_EQ(ReadTextFile(ConsentFilePath()), kConsentOn);
    EXPECT_EQ(m_page->GetPreferences().at("jivQorm"), "1");
    m_page->SetUsageInformation(false);
    EXPECT_FALSE(UsageBox()->GetValue());
    EXPECT_EQ(ReadTextFile(ConsentFilePath()), kConsentOff);
    EXPECT_EQ(m_page->GetPreferences().at("jivQorm"), "0");
}

TEST_F(PreferencesPanelTest, UsageChoiceAfterInstallations)
{
    struct Case {
        bool companionInstalled;
        const char* consentBefore;  // nullptr: no file
        bool boxTicked;
        bool useGivenValue;
        bool value;
        const char* consentAfter;  // nullptr: no file
        bool tickedAfter;
        bool enabledAfter;
    } cases[] = {
        {true, nullptr, false, true, true, "{\"enabled\":true}\r\n", true, true},
        {true, "{\"enabled\":true}\r\n", true, true, false, "{\"enabled\":false}\r\n", false, true},
        {true, nullptr, true, false, false, "{\"enabled\":true}\r\n", true, true},  // the box's state
        {true, "{\"enabled\":true}\r\n", false, false, true, "{\"enabled\":false}\r\n", false, true},
        {true, nullptr, false, false, true, nullptr, false, true},  // off without a file: none made
        // The companion absent: only disabled, the consent file left as it is.
        {false, nullptr, true, true, true, nullptr, true, false},
        {false, "{\"enabled\":true}\r\n", false, true, false, "{\"enabled\":true}\r\n", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.companionInstalled << c.boxTicked << c.useGivenValue << c.value);
        UninstallCompanionProgram();
        wxFileName::Rmdir(CompanionDataFolder(), wxPATH_RMDIR_RECURSIVE);
        MakeCompanionDataFolder();
        if (c.consentBefore) {
            ASSERT_TRUE(WriteTextFile(ConsentFilePath(), c.consentBefore));
        }
        if (c.companionInstalled)
            InstallCompanionProgram();
        CreatePage();
        const wxString mapBefore = m_page->GetPreferences().at("jivQorm");
        // The box is enabled and set by hand, whatever the page read, so each case starts from a
        // known box state. SetValue sends no event, so nothing is stored at this point.
        UsageBox()->Enable(true);
        UsageBox()->SetValue(c.boxTicked);
        m_page->ApplyUsageInformationAfterInstall(c.useGivenValue, c.value);
        EXPECT_EQ(UsageBox()->GetValue(), c.tickedAfter);
        EXPECT_EQ(UsageBox()->IsEnabled(), c.enabledAfter);
        if (c.consentAfter)
            EXPECT_EQ(ReadTextFile(ConsentFilePath()), c.consentAfter);
        else
            EXPECT_FALSE(wxFileName::FileExists(ConsentFilePath()));
        // With the companion installed the map mirrors the box afterwards. Otherwise it keeps the
        // value read at construction.
        if (c.companionInstalled)
            EXPECT_EQ(m_page->GetPreferences().at("jivQorm"), c.tickedAfter ? "1" : "0");
        else
            EXPECT_EQ(m_page->GetPreferences().at("jivQorm"), mapBefore) << "unchanged";
        m_page->Destroy();
    }
}

// ---- The open-source licence link -----------------------------------------------------

class LicenseLinkTest : public PreferencesPanelTest {
protected:
    void SetUp() override
    {
        PreferencesPanelTest::SetUp();
        // The document is written under Root()/content, which the local release service serves
        // over HTTP. The page is then built and placed.
        ASSERT_TRUE(WriteTextFile(Root() + "/content/oss.html", "<html>licences</html>"));
        m_service = std::make_unique<zarnu::test::ReleaseService>(Root() + "/content");
        ASSERT_TRUE(m_service->IsRunning());
        CreatePage();
        Place(m_frame, m_page);
        // The frame counts link events that reach it. Skip lets the frame's other handlers still
        // run.
        m_frame->Bind(wxEVT_HYPERLINK, [this](wxHyperlinkEvent& event) {
            ++m_linkEventsAtWindow;
            event.Skip();
        });
    }

    void TearDown() override
    {
        // The local document is removed first, then the frame with its page. The service stops
        // last, after the page that used it is gone.
        RemoveLocalDocument();
        PreferencesPanelTest::TearDown();
        m_service.reset();
    }

    static void WriteLocalDocument()
    {
        ASSERT_TRUE(WriteTextFile(PreferencesPanel::GetLocalLicenseDocumentPath(), "%PDF-1.4\n"));
    }
    static void RemoveLocalDocument()
    {
        if (wxFileName::FileExists(PreferencesPanel::GetLocalLicenseDocumentPath()))
            wxRemoveFile(PreferencesPanel::GetLocalLicenseDocumentPath());
    }

    // The update data's link, shown the way the window shows it, then a click on it.
    void ShowAndClick(const wxString& url)
    {
        // Stores the update data's link, lets the page show it, then sends a click carrying the
        // link's current URL, as the control itself would.
        OpenSourceLicenseLink(url);
        m_page->ShowOpenSourceLicenseLink();
        wxHyperlinkEvent event(Link(), ID_PREF_LICENSE_LINK, Link()->GetURL());
        Link()->GetEventHandler()->ProcessEvent(event);
    }

    std::unique_ptr<zarnu::test::ReleaseService> m_service;
    int m_linkEventsAtWindow = 0;
};

TEST_F(LicenseLinkTest, ShownWithTheLocationOfTheUpdateData)
{
    const wxString url = m_service->Url("/oss.html");
    OpenSourceLicenseLink(url);
    m_page->ShowOpenSourceLicenseLink();
    EXPECT_TRUE(Link()->IsShown());
    EXPECT_EQ(Link()->GetURL(), url);
    // At the bottom left of the page.
    EXPECT_EQ(Link()->GetPosition().x, 10);
    // GetBottom is the last row inside the link, so adding 1 gives its lower edge, and the
    // remaining 10 is the gap to the page's bottom. For example, a client height of 600 with a
    // 20-pixel link puts the link at y 570.
    EXPECT_EQ(Link()->GetRect().GetBottom() + 1 + 10, m_page->GetClientSize().GetHeight());
    MaybeScreenshot("preferences_link");
}

// What the desktop took is waited for in each case: the opener runs on its own, and the
// next case (or the test's end) removes the document it was given. A document that is
// missing fails at the desktop, and the user is told so.
TEST_F(LicenseLinkTest, ClickOpensTheTargetAndReportsIt)
{
    const wxString local = PreferencesPanel::GetLocalLicenseDocumentPath();
    const wxString reachable = m_service->Url("/oss.html");
    // A free port that nothing listens on gives an address that fails its check. The page then
    // falls back to the local document.
    const wxString unreachable = wxString::Format("http://127.0.0.1:%d/oss.html", ClosedPort());
    struct Case {
        const char* what;
        wxString url;
        bool localDocument;
        bool defaultHandler;
        wxString opened;
        const char* how;  // journal kind
    } cases[] = {
        {"reachable", reachable, true, true, reachable, "open_document"},
        {"empty", "", true, true, local, "open_document"},
        {"unreachable", unreachable, true, true, local, "open_document"},
        {"not a web address", "/bin/sh", true, true, local, "open_document"},
        {"file address", "file:///bin/sh", true, true, local, "open_document"},
        // The browser gets a file address, never the bare path (which it reads as "http:///<path>").
        {"local document missing", "", false, true, wxFileName::FileNameToURL(local), "open_url"},
        {"no default handler, address", reachable, true, false, reachable, "open_url"},
        {"no default handler, local", unreachable, true, false, wxFileName::FileNameToURL(local), "open_url"},
    };
    std::vector<wxString> told;
    // Every modal dialog is answered with OK. A message box is recorded by its message and any
    // other dialog by its title.
    zarnu::test::ModalAnswerer answerer([&](wxDialog* dialog) {
        auto* box = dynamic_cast<wxMessageDialog*>(dialog);
        told.push_back(box ? box->GetMessage() : dialog->GetTitle());
        return wxID_OK;
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.localDocument)
            WriteLocalDocument();
        else
            RemoveLocalDocument();
        // Sets whether the platform layer reports a default handler. Without one, every target
        // goes through the URL opener.
        ASSERT_TRUE(platform::SetFact("default_handler_available", c.defaultHandler));
        if (wxFileName::FileExists(Root() + "/journal.log")) {
            // The journal is removed so each case sees only its own openings.
            ASSERT_TRUE(wxRemoveFile(Root() + "/journal.log"));
        }
        m_linkEventsAtWindow = 0;
        const size_t openedBefore = zarnu::test::BrowserOpened().size();
        told.clear();

        // The stored link is only replaced by a non-empty one: set the case's own.
        Link()->SetURL(c.url);
        wxHyperlinkEvent event(Link(), ID_PREF_LICENSE_LINK, c.url);
        // Handled: the link control then starts no browser of its own.
        EXPECT_TRUE(Link()->GetEventHandler()->ProcessEvent(event));

        const std::vector<std::string> other = Journal(std::string(c.how) == "open_url" ? "open_document" : "open_url");
        EXPECT_EQ(Journal(c.how), std::vector<std::string>({std::string(c.opened.utf8_str())}));
        // Exactly one of the two openers may be used: the kind named by the case must hold the one
        // target and the other kind must be empty.
        EXPECT_TRUE(other.empty());
        const wxString reported = c.opened.StartsWith("file:") ? local : c.opened;
        EXPECT_EQ(Journal("ruz_analytics"), std::vector<std::string>({"ButtonAction category=Hyperlink events=" +
                                                                      std::string(reported.utf8_str())}));
        EXPECT_EQ(m_linkEventsAtWindow, 0) << "the link event stops at the page";

        if (c.localDocument) {
            // A document reaches its viewer by its path, an address as it stands.
            ASSERT_TRUE(RunEventLoopUntil([&] { return zarnu::test::BrowserOpened().size() > openedBefore; }, 20000));
            EXPECT_EQ(zarnu::test::BrowserOpened().back(), std::string(reported.utf8_str()));
            EXPECT_TRUE(told.empty());
        } else {
            ASSERT_TRUE(RunEventLoopUntil([&] { return !told.empty(); }, 20000)) << "the failure is told";
            // The missing document fails at the desktop, and the message names the address that
            // was opened, here the file: address.
            EXPECT_EQ(told, std::vector<wxString>{"No web browser could open " + c.opened + "."});
            EXPECT_EQ(zarnu::test::BrowserOpened().size(), openedBefore);
        }
    }
}

TEST_F(LicenseLinkTest, ShownLinkClickedOpensTheServedDocument)
{
    ShowAndClick(m_service->Url("/oss.html"));
    EXPECT_EQ(Journal("open_document"),
              std::vector<std::string>({std::string(m_service->Url("/oss.html").utf8_str())}));
    EXPECT_TRUE(RunEventLoopUntil([] { return !zarnu::test::BrowserOpened().empty(); }, 20000));
    EXPECT_EQ(zarnu::test::BrowserOpened(),
              std::vector<std::string>({std::string(m_service->Url("/oss.html").utf8_str())}));
    // The service must have seen a request for the document, showing the address was checked
    // before it was opened.
    EXPECT_FALSE(m_service->Requests("/oss.html").empty()) << "the address was probed";
}

namespace {

// The program ships the local licence document that the link falls back to, as a PDF
// whose text names the components.
TEST(OpenSourceLicenseDocument, ShipsBesideTheProgram)
{
    const wxString document =
        zarnu::test::StageDir() + "/updater_lib/Common/OpenSourceLicense/opensourcelicense_win.pdf";
    ASSERT_TRUE(wxFileName::FileExists(document));
    const std::string bytes = zarnu::test::ReadTextFile(document);
    // rfind with position 0 only matches at the start, so the file must begin with "%PDF-1.".
    // "%%EOF" may appear anywhere in it.
    EXPECT_EQ(bytes.rfind("%PDF-1.", 0), 0u);
    EXPECT_NE(bytes.find("%%EOF"), std::string::npos);
    for (const char* component : {"wxWidgets", "JsonCpp", "Expat", "zlib", "curl"})
        EXPECT_NE(bytes.find(component), std::string::npos) << component;
}

}  // namespace
