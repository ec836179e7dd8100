// The cloud account web view panel with the real browser engine under Xvfb. Test pages
// come from the loopback release service over HTTP; the cloud and account hosts point
// at closed loopback ports, so their pages fail to load the way an unreachable cloud does.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/animate.h>
#include <wx/app.h>
#include <wx/clntdata.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/filesys.h>
#include <wx/frame.h>
#include <wx/translation.h>
#include <wx/utils.h>
#include <wx/sizer.h>
#include <wx/webview.h>

#include "GlobalUtils.h"
#include "Logger.h"
#include "ProgramFolders.h"
#include "ProgramSettings.h"
#include "QIVUtility.h"
#include "QIVWebViewPanel.h"
#include "LoopbackService.h"
#include "ReleaseService.h"
#include "ShippedImages.h"
#include "TestPaths.h"
#include "TestRoot.h"
#include "WEJIds.h"
#include "WindowTestSupport.h"
#include "platform/Journal.h"
#include "platform/Registry.h"
#include "platform/Root.h"

using zarnu::test::InstallLocalPages;
using zarnu::test::LocalPagesFolder;
using zarnu::test::ReadTextFile;
using zarnu::test::Root;
using zarnu::test::RunEventLoopFor;
using zarnu::test::RunEventLoopUntil;
using zarnu::test::SourceDir;
using zarnu::test::WebProcessesOfThisProgram;
using zarnu::test::WriteTextFile;
using PageType = QIVUtility::QIVWebPageType;

namespace {

// The English text of the panel's error pages; with the German catalogue installed it must not
// appear in a page, which shows the page text went through translation.
const char* const kUnavailable = "The Zarnu Account Services are currently unavailable. Please try again later.";
// What InstallGermanCatalogue maps kUnavailable to; the error page tests search the page source
// for it.
const char* const kUnavailableGerman =
    "Die Zarnu-Kontodienste sind derzeit nicht erreichbar. Bitte spaeter erneut versuchen.";

// Serves one compiled catalogue for every domain and language asked for.
class FileCatalogueLoader : public wxTranslationsLoader {
public:
    // Keeps the path of one compiled catalogue; every later load request reads this same file.
    explicit FileCatalogueLoader(const wxString& moFile) : m_moFile(moFile) {}
    // The language argument is ignored: any domain asked for, such as "vyx" added below, is parsed
    // from the one file under that domain's name.
    wxMsgCatalog* LoadCatalog(const wxString& domain, const wxString&) override
    {
        return wxMsgCatalog::CreateFromFile(m_moFile, domain);
    }
    // Advertises German alone as available, whatever domain is asked about.
    wxArrayString GetAvailableTranslations(const wxString&) const override
    {
        wxArrayString languages;
        languages.Add("de");
        return languages;
    }

private:
    wxString m_moFile;
};

// German texts for the program's messages, without any system locale.
void InstallGermanCatalogue()
{
    // The source catalogue and its compiled form lie side by side in the test root.
    const wxString po = Root() + "/de.po";
    const wxString mo = Root() + "/de.mo";
    // The catalogue has a header entry that declares UTF-8 and a single message pair, kUnavailable
    // to kUnavailableGerman.
    ASSERT_TRUE(WriteTextFile(po, std::string("msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n"
                                              "msgid \"") +
                                      kUnavailable + "\"\nmsgstr \"" + kUnavailableGerman + "\"\n"));
    // msgfmt has to be on the PATH; the call is synchronous, so an exit code of 0 means the .mo
    // file exists before the loader reads it.
    ASSERT_EQ(wxExecute("msgfmt -o \"" + mo + "\" \"" + po + "\"", wxEXEC_SYNC), 0);
    // wxTranslations takes ownership of the loader given to SetLoader, and wxTranslations::Set
    // takes ownership of this object, so neither is deleted here.
    auto* translations = new wxTranslations;
    translations->SetLoader(new FileCatalogueLoader(mo));
    translations->SetLanguage("de");
    // Fails when the loader cannot produce a catalogue for the domain, for example when the .mo
    // file is unreadable.
    ASSERT_TRUE(translations->AddCatalog("vyx"));
    wxTranslations::Set(translations);
    // Proves the global lookup already gives German, so a later failure points at the panel and
    // not at this setup.
    ASSERT_EQ(wxGetTranslation(kUnavailable), kUnavailableGerman);
}

// Counts how often the text occurs in the current log file; each search resumes one character
// after the last match, so overlapping matches count too: "aa" in "aaa" counts 2.
size_t CountInLog(const wxString& text)
{
    const std::string log = ReadTextFile(Logger::GetInstance().GetCurrentLogFilePath());
    const std::string needle(text.utf8_str());
    size_t count = 0;
    for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1))
        ++count;
    return count;
}

// Builds a file: URL in the same form the load events report, so the two can be compared as
// strings.
wxString FileUrl(const wxString& path)
{
    return wxFileSystem::FileNameToURL(wxFileName(path));
}

// Each test gets fresh local pages, three served pages, cloud and account hosts that refuse
// connections and a shown frame that the panels fill.
class WebViewPanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Puts the local pages in place that the panel copies and shows, such as default_load.html
        // and the two error pages.
        ASSERT_NO_FATAL_FAILURE(InstallLocalPages());
        const wxString content = Root() + "/content";
        // The served page has an element with id 'page' to recognise it and a target=_blank link
        // that the pop-up test clicks.
        ASSERT_TRUE(WriteTextFile(content + "/page.html",
                                  "<html><body><h1 id='page'>Account</h1>"
                                  "<a id='blank' target='_blank' href='popup-target.html?from=link'>more</a>"
                                  "</body></html>"));
        // Carries the same query as a page command but is served from the test service's host, to
        // show that such a path elsewhere loads as a normal page.
        ASSERT_TRUE(WriteTextFile(content + "/cmd.html", "<html><body>not a command here</body></html>"));
        ASSERT_TRUE(WriteTextFile(content + "/popup-target.html", "<html><body>popup</body></html>"));
        // Serves the content folder over HTTP on loopback.
        m_service = std::make_unique<zarnu::test::ReleaseService>(content);
        ASSERT_TRUE(m_service->IsRunning());

        // Loopback ports that nothing listens on: connections to them are refused at once.
        m_cloudPort = zarnu::test::PickFreePort();
        // Two separate ports, so the cloud and account hosts differ by port and a URL on one is
        // not taken for the other.
        m_accountPort = zarnu::test::PickFreePort();
        const wxString settings = Root() + "/settings.json";
        ASSERT_TRUE(WriteTextFile(
            settings,
            std::string(wxString::Format("{\"qivCloudHost\": \"127.0.0.1:%d\", \"qivAccountHost\": \"127.0.0.1:%d\"}",
                                         m_cloudPort, m_accountPort)
                            .utf8_str())));
        // The program reads its cloud and account hosts from this file from now on.
        SetProgramSettingsFileForTesting(settings);
        // Both base URLs use https on the closed ports; a connection is refused at once, so every
        // cloud page fails fast.
        ASSERT_EQ(QIVUtility::GetQIVBaseURL(), wxString::Format("https://127.0.0.1:%d", m_cloudPort));
        ASSERT_EQ(QIVUtility::GetAccountsBaseURL(), wxString::Format("https://127.0.0.1:%d", m_accountPort));

        // The panel posts the end of a session as a button event with ID_WEB_SESSION_ENDED;
        // binding on the application catches it wherever it travels.
        wxTheApp->Bind(wxEVT_BUTTON, &WebViewPanelTest::OnSessionEnded, this, ID_WEB_SESSION_ENDED);
        m_frame = new wxFrame(nullptr, wxID_ANY, "web view", wxDefaultPosition, wxSize(800, 600));
        m_frame->SetSizer(new wxBoxSizer(wxVERTICAL));
        m_frame->Show();
    }

    void TearDown() override
    {
        // Unbound before anything is destroyed, so a later test never reaches this fixture's
        // handler.
        wxTheApp->Unbind(wxEVT_BUTTON, &WebViewPanelTest::OnSessionEnded, this, ID_WEB_SESSION_ENDED);
        // Destroy is deferred and takes every panel created in the frame with it.
        if (m_frame)
            m_frame->Destroy();
        // Lets the deferred destruction and any pending events run before the served pages go
        // away.
        RunEventLoopFor(50);
        m_service.reset();
    }

    // Each call adds a new panel; m_panel points at the latest, while earlier ones stay children
    // of the frame.
    QIVWebViewPanel* CreatePanel()
    {
        m_panel = new QIVWebViewPanel(m_frame);
        m_frame->GetSizer()->Add(m_panel, 1, wxEXPAND);
        m_frame->Layout();
        // Records every finished load in order; Skip lets the event go on to the panel's own
        // handling.
        m_panel->Bind(wxEVT_WEBVIEW_LOADED, [this](wxWebViewEvent& event) {
            m_loaded.push_back(event.GetURL());
            event.Skip();
        });
        // Records every navigation request in order, also ones the panel later cancels.
        m_panel->Bind(wxEVT_WEBVIEW_NAVIGATING, [this](wxWebViewEvent& event) {
            m_navigating.push_back(event.GetURL());
            event.Skip();
        });
        return m_panel;
    }

    // Creates the panel, switches the browser on and waits for the local loading page.
    void EnableAndWaitForLocalPage()
    {
        CreatePanel();
        ASSERT_TRUE(m_panel->EnableWebView());
        ASSERT_TRUE(WaitForLoad(LoadingPageUrl()));
    }

    // The panel passes the command URL both as client data and as the event string, and the two
    // must agree.
    void OnSessionEnded(wxCommandEvent& event)
    {
        auto* data = dynamic_cast<wxStringClientData*>(event.GetClientObject());
        // A missing client object is recorded as a placeholder that matches no URL, so the
        // comparisons in the tests fail.
        m_sessionEnded.push_back(data ? data->GetData() : wxString("<no client data>"));
        EXPECT_EQ(event.GetString(), m_sessionEnded.back());
        // Deletes the client object and clears the pointer, so no later handler finds a freed
        // object there.
        delete event.GetClientObject();
        event.SetClientObject(nullptr);
    }

    // Finds the browser by its window name among the panel's descendants; null until EnableWebView
    // has created it.
    wxWebView* WebView() const { return dynamic_cast<wxWebView*>(wxWindow::FindWindowByName("wxWebView", m_panel)); }

    // The file URL of the copy that the panel writes to the user's temporary folder.
    static wxString LoadingPageUrl() { return FileUrl(GetUserDataSubFolder("Temp") + "tempLoadingDefaultVYX.html"); }

    // The first load starts the engine's web and network processes: slow on a loaded machine.
    bool WaitForLoad(const wxString& url, int timeoutMs = 30000)
    {
        // Succeeds once the URL appears anywhere in m_loaded; callers clear m_loaded first, so an
        // earlier load of the same URL cannot satisfy it.
        return RunEventLoopUntil([&] { return std::find(m_loaded.begin(), m_loaded.end(), url) != m_loaded.end(); },
                                 timeoutMs);
    }

    // Navigates the browser directly, bypassing the panel's queue, to an ordinary served page.
    void LoadServedPage()
    {
        m_loaded.clear();
        WebView()->LoadURL(m_service->Url("/page.html"));
        ASSERT_TRUE(WaitForLoad(m_service->Url("/page.html")));
    }

    // Cloud and account URLs built from the base URLs that SetUp pointed at the closed ports.
    wxString Cloud(const wxString& rest) const { return QIVUtility::GetQIVBaseURL() + rest; }
    wxString Account(const wxString& rest) const { return QIVUtility::GetAccountsBaseURL() + rest; }

    std::unique_ptr<zarnu::test::ReleaseService> m_service;
    int m_cloudPort = 0;
    int m_accountPort = 0;
    wxFrame* m_frame = nullptr;
    QIVWebViewPanel* m_panel = nullptr;
    // URLs of finished loads, in the order the events arrived.
    std::vector<wxString> m_loaded;
    std::vector<wxString> m_navigating;
    // Command URLs the panel posted, in posting order.
    std::vector<wxString> m_sessionEnded;
};

TEST_F(WebViewPanelTest, ShowsTheAnimationUntilEnabledAndLoadsNothingBefore)
{
    CreatePanel();
    EXPECT_EQ(m_panel->GetName(), "panel");
    // The panel lets keyboard focus move through its children.
    EXPECT_EQ(m_panel->GetWindowStyleFlag() & wxTAB_TRAVERSAL, wxTAB_TRAVERSAL);
    // The waiting animation is looked up by its window name.
    auto* animation = dynamic_cast<wxAnimationCtrl*>(wxWindow::FindWindowByName("animationctrl", m_panel));
    ASSERT_NE(animation, nullptr);
    EXPECT_TRUE(animation->IsShown());
    EXPECT_TRUE(animation->IsPlaying());
    EXPECT_TRUE(animation->GetAnimation().IsOk());
    EXPECT_EQ(animation->GetAnimation().GetSize(), wxSize(48, 48));
    EXPECT_EQ(animation->GetBackgroundColour(), wxColour(0xf5, 0xf8, 0xfb));
    // No browser exists until EnableWebView is called.
    EXPECT_EQ(WebView(), nullptr);

    // The loading page is copied to the user's temporary folder, byte for byte.
    const wxString copy = GetUserDataSubFolder("Temp") + "tempLoadingDefaultVYX.html";
    EXPECT_EQ(ReadTextFile(copy), ReadTextFile(LocalPagesFolder() + "default_load.html"));
    // The copy's path is logged exactly once, at panel creation.
    EXPECT_EQ(CountInLog("Temp File Path to load default page: " + copy), 1u);

    // A load asked for before the browser exists is dropped, also once it exists.
    m_panel->LoadWebPage(PageType::Install);
    // Gives a load posted through the event queue time to take effect, which here it must not.
    RunEventLoopFor(200);
    EXPECT_EQ(WebView(), nullptr);

    // The first switch-on creates the browser and returns true.
    ASSERT_TRUE(m_panel->EnableWebView());
    ASSERT_NE(WebView(), nullptr);
    EXPECT_FALSE(animation->IsShown());
    EXPECT_FALSE(animation->IsPlaying()) << "a hidden animation that plays keeps its frame timer running";
    ASSERT_TRUE(WaitForLoad(LoadingPageUrl()));
    // Leaves time for a late navigation caused by the dropped install request.
    RunEventLoopFor(300);
    EXPECT_EQ(WebView()->GetCurrentURL(), LoadingPageUrl());
    // None of the requested navigations went to the cloud, so the earlier LoadWebPage call really
    // was dropped.
    for (const wxString& url : m_navigating)
        EXPECT_FALSE(url.StartsWith(QIVUtility::GetQIVBaseURL())) << url;
    // The loading page is recognised by its element with id "loading".
    EXPECT_NE(WebView()->GetPageSource().Find("id=\"loading\""), wxNOT_FOUND);
    EXPECT_EQ(CountInLog("Load Default File URL: " + LoadingPageUrl()), 1u);

    // The browser fills the panel.
    m_frame->Layout();
    EXPECT_EQ(WebView()->GetSize(), m_panel->GetClientSize());

    // A second switch-on does nothing.
    m_loaded.clear();
    // A second call returns false and must not reload anything, as the empty m_loaded then shows.
    EXPECT_FALSE(m_panel->EnableWebView());
    RunEventLoopFor(300);
    EXPECT_TRUE(m_loaded.empty());
}

TEST_F(WebViewPanelTest, PageCommandsAreArmedByTheFirstLoad)
{
    CreatePanel();
    const wxString close = QIVUtility::GetPageCloseURL();
    // Before the browser exists the close URL is not taken as a command.
    EXPECT_FALSE(m_panel->HandleNewNavigation(close));
    ASSERT_TRUE(m_panel->EnableWebView());
    EXPECT_FALSE(m_panel->HandleNewNavigation(close));  // the browser exists, but no page has loaded
    // Leaves time for a posted command to arrive; none must.
    RunEventLoopFor(100);
    EXPECT_TRUE(m_sessionEnded.empty());

    ASSERT_TRUE(WaitForLoad(LoadingPageUrl()));
    // After the first finished load the same URL becomes a command.
    EXPECT_TRUE(m_panel->HandleNewNavigation(close));
    // The command is posted, not handled at once, so the event loop has to run for it to arrive.
    ASSERT_TRUE(RunEventLoopUntil([&] { return !m_sessionEnded.empty(); }));
    EXPECT_EQ(m_sessionEnded, std::vector<wxString>{close});
    EXPECT_EQ(CountInLog("QIV Webpage action request received: " + close), 1u);
}

// The cases show the rules: scheme, host and port must match the cloud or account base exactly,
// with the scheme case-sensitive; the query must hold target=vyx and a cmd, whose values compare
// without regard to case; a bare query on the base URL counts as well.
TEST_F(WebViewPanelTest, OnlyAppActionsOnTheCloudOrAccountHostAreCommands)
{
    EnableAndWaitForLocalPage();
    const wxString cloud = QIVUtility::GetQIVBaseURL();
    struct Case {
        wxString url;
        bool command;
    } cases[] = {
        {Cloud("/navigatetoproductsvyx?target=vyx&cmd=close"), true},
        {Cloud("/navigatetoproductsvyx?target=VYX&cmd=CLOSE"), true},
        {Account("/zarnuaccount/#/account?origin=vyx&target=vyx&cmd=signout"), true},
        {Cloud("?target=vyx&cmd=refresh"), true},
        {Cloud("/zarnuaccount/#/start?origin=vyx&workflow=normal"), false},  // no target
        {Cloud("/navigatetoproductsvyx?target=other&cmd=close"), false},
        {Cloud("/navigatetoproductsvyx?target=vyx"), false},                              // a query without "&"
        {m_service->Url("/cmd.html?target=vyx&cmd=close"), false},                        // another host
        {cloud + "1/navigatetoproductsvyx?target=vyx&cmd=close", false},                  // another port
        {cloud + ".example.org/navigatetoproductsvyx?target=vyx&cmd=close", false},       // another host
        {"HTTPS" + cloud.Mid(5) + "/navigatetoproductsvyx?target=vyx&cmd=close", false},  // case counts
    };
    // The commands in the order they are expected to be posted.
    std::vector<wxString> expected;
    for (const Case& c : cases) {
        EXPECT_EQ(m_panel->HandleNewNavigation(c.url), c.command) << c.url;
        if (c.command)
            expected.push_back(c.url);
    }
    // Its result is left unchecked; the comparison below reports any shortfall with the whole
    // list.
    RunEventLoopUntil([&] { return m_sessionEnded.size() >= expected.size(); });
    // Extra time, so a surplus or duplicate posting would also show up.
    RunEventLoopFor(100);
    EXPECT_EQ(m_sessionEnded, expected);
}

TEST_F(WebViewPanelTest, APageNavigatingToACommandStaysAndTheCommandIsPosted)
{
    EnableAndWaitForLocalPage();
    LoadServedPage();
    const wxString page = m_service->Url("/page.html");
    const wxString commands[] = {
        QIVUtility::GetPageCloseURL(),
        Account("/zarnuaccount/#/account?origin=vyx&target=vyx&cmd=signout"),
    };
    for (const wxString& command : commands) {
        // Counts so far, so that each command is matched to its own single posting.
        const size_t before = m_sessionEnded.size();
        // The navigation starts from page script, as a link on a cloud page would.
        WebView()->RunScriptAsync("window.location.href = '" + command + "';");
        ASSERT_TRUE(RunEventLoopUntil([&] { return m_sessionEnded.size() > before; })) << command;
        // Waits so a second posting, or a load that replaces the page, would be caught.
        RunEventLoopFor(300);
        ASSERT_EQ(m_sessionEnded.size(), before + 1) << command;
        EXPECT_EQ(m_sessionEnded.back(), command);
        // The navigation is cancelled, so the served page stays.
        EXPECT_EQ(WebView()->GetCurrentURL(), page);
        EXPECT_NE(WebView()->GetPageSource().Find("id='page'"), wxNOT_FOUND) << "no error page replaced it";
    }

    // The same request on another host is an ordinary navigation.
    const wxString elsewhere = m_service->Url("/cmd.html?target=vyx&cmd=close");
    m_loaded.clear();
    WebView()->RunScriptAsync("window.location.href = '" + elsewhere + "';");
    ASSERT_TRUE(WaitForLoad(elsewhere));
    EXPECT_EQ(WebView()->GetCurrentURL(), elsewhere);
    // Still the two commands from the loop; the ordinary navigation posted nothing.
    EXPECT_EQ(m_sessionEnded.size(), 2u);
}

TEST_F(WebViewPanelTest, FailedCloudPagesShowOurErrorPages)
{
    // With German active, the error pages show translated text.
    ASSERT_NO_FATAL_FAILURE(InstallGermanCatalogue());
    EnableAndWaitForLocalPage();
    const wxString errorPage = FileUrl(LocalPagesFolder() + "default_error.html");
    const wxString closePage = FileUrl(LocalPagesFolder() + "default_error_close.html");

    // The install workflow's start page: the error page with the close link.
    m_loaded.clear();
    // The install start page is on the cloud host, so its load fails and the panel shows the error
    // page with a close link.
    m_panel->LoadWebPage(PageType::Install);
    ASSERT_TRUE(WaitForLoad(closePage));
    EXPECT_EQ(WebView()->GetCurrentURL(), closePage);
    wxString source = WebView()->GetPageSource();
    EXPECT_NE(source.Find(kUnavailableGerman), wxNOT_FOUND);
    EXPECT_EQ(source.Find(kUnavailable), wxNOT_FOUND);
    // The placeholder in the local page has been replaced.
    EXPECT_EQ(source.Find("${VYX_PAGE_CLOSE_URL}"), wxNOT_FOUND);
    wxString closeInPage = QIVUtility::GetPageCloseURL();
    // Inside an HTML attribute the close URL's "&" is written as "&amp;", so it is searched for in
    // that form.
    closeInPage.Replace("&", "&amp;");
    EXPECT_NE(source.Find("href=\"" + closeInPage + "\""), wxNOT_FOUND) << source;

    // Its close link is a page command.
    WebView()->RunScriptAsync("document.getElementById('close').click();");
    ASSERT_TRUE(RunEventLoopUntil([&] { return !m_sessionEnded.empty(); }));
    EXPECT_EQ(m_sessionEnded, std::vector<wxString>{QIVUtility::GetPageCloseURL()});
    // The command navigation is cancelled, leaving the error page shown.
    EXPECT_EQ(WebView()->GetCurrentURL(), closePage);

    // The normal workflow's start page (nobody signed in) and the account host's launcher:
    // the plain error page.
    m_loaded.clear();
    // The normal start page fails too, but its error page has no close link.
    m_panel->LoadWebPage(PageType::Normal);
    ASSERT_TRUE(WaitForLoad(errorPage));
    EXPECT_EQ(WebView()->GetCurrentURL(), errorPage);
    source = WebView()->GetPageSource();
    EXPECT_NE(source.Find(kUnavailableGerman), wxNOT_FOUND);
    EXPECT_EQ(source.Find("id=\"close\""), wxNOT_FOUND);

    m_loaded.clear();
    // Loaded directly on the browser, not through the panel, so the error page must come from the
    // panel's handling of the failed load.
    WebView()->LoadURL(Account("/launcher/#/start/?origin=vyx&redirect=x"));
    // The error page shows again: wait for ours after the browser's own for the launcher.
    ASSERT_TRUE(RunEventLoopUntil([&] {
        // Requires the error page to load after the failed launcher address, so the order is the
        // browser's failed load first, then ours in its place.
        const auto failed = std::find_if(m_loaded.begin(), m_loaded.end(),
                                         [&](const wxString& url) { return url.StartsWith(Account("/launcher")); });
        return failed != m_loaded.end() && std::find(failed, m_loaded.end(), errorPage) != m_loaded.end();
    }));
    EXPECT_EQ(WebView()->GetCurrentURL(), errorPage);
    EXPECT_EQ(WebView()->GetPageSource().Find("id=\"close\""), wxNOT_FOUND);
}

TEST_F(WebViewPanelTest, AFailedLocalPageShowsTheLoadingPage)
{
    EnableAndWaitForLocalPage();
    LoadServedPage();
    m_loaded.clear();
    // A local file that does not exist fails to load and the panel puts the loading page in its
    // place.
    WebView()->LoadURL(FileUrl(Root() + "/missing.html"));
    ASSERT_TRUE(WaitForLoad(LoadingPageUrl()));
    EXPECT_EQ(WebView()->GetCurrentURL(), LoadingPageUrl());
    EXPECT_NE(WebView()->GetPageSource().Find("id=\"loading\""), wxNOT_FOUND);
}

// The loading page's copy lies at a fixed path in the user's folder: a link planted there
// is replaced by the copy, never written through, and a dangling one creates nothing.
TEST_F(WebViewPanelTest, ALinkPlantedAtTheLoadingPageCopyIsReplacedNotWrittenThrough)
{
    // The fixed path where panel creation writes the loading page's copy.
    const wxString copy = GetUserDataSubFolder("Temp") + "tempLoadingDefaultVYX.html";
    const wxString victim = Root() + "/victim.html";
    const wxString nowhere = Root() + "/nowhere.html";
    ASSERT_TRUE(WriteTextFile(victim, "the user's own file"));
    // One link to an existing file and one that points nowhere.
    for (const wxString& target : {victim, nowhere}) {
        SCOPED_TRACE(target);
        ::unlink(copy.utf8_str());
        ASSERT_EQ(::symlink(target.utf8_str(), copy.utf8_str()), 0);
        // Creating a panel writes the copy.
        QIVWebViewPanel* panel = CreatePanel();
        struct stat st {};
        // lstat does not follow links: the path itself must now be a regular file.
        ASSERT_EQ(::lstat(copy.utf8_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(ReadTextFile(copy), ReadTextFile(LocalPagesFolder() + "default_load.html"));
        // The link target keeps its content.
        EXPECT_EQ(ReadTextFile(victim), "the user's own file");
        // Writing the copy did not create the dangling link's target.
        EXPECT_FALSE(wxFileName::Exists(nowhere));
        // Destroys this panel and lets the deferred destruction run before the next iteration
        // creates another.
        panel->Destroy();
        RunEventLoopFor(20);
    }
}

TEST_F(WebViewPanelTest, WithoutLocalPagesNothingOfTheDiskIsShown)
{
    // Without the local pages folder the panel has nothing to copy or show from disk.
    ASSERT_TRUE(wxFileName::Rmdir(LocalPagesFolder(), wxPATH_RMDIR_RECURSIVE));
    CreatePanel();
    EXPECT_FALSE(wxFileName::FileExists(GetUserDataSubFolder("Temp") + "tempLoadingDefaultVYX.html"));
    // One log line for the missing loading page and two for the error pages.
    EXPECT_EQ(CountInLog("Failed to load Default html file"), 1u);
    EXPECT_EQ(CountInLog("Failed to load error html file"), 2u);
    ASSERT_TRUE(m_panel->EnableWebView());
    // The blank page takes the place of the missing loading page.
    ASSERT_TRUE(WaitForLoad("about:blank"));
    RunEventLoopFor(300);
    EXPECT_FALSE(WebView()->GetCurrentURL().StartsWith("file:")) << WebView()->GetCurrentURL();
    // The browser is never sent to the file system's root.
    for (const wxString& url : m_navigating)
        EXPECT_NE(url, "file:///");

    // A failed cloud page leaves an empty page, not the browser's own error text.
    m_loaded.clear();
    m_panel->LoadWebPage(PageType::Install);
    // The browser's own error page for the failed address, then ours (empty) in its place; a
    // late load of the blank page may come between them.
    const wxString ours = FileUrl(LocalPagesFolder() + "default_error_close.html");
    // failed + 1 requires ours strictly after the first https load, so an earlier error page load
    // does not count.
    ASSERT_TRUE(RunEventLoopUntil([&] {
        const auto failed = std::find_if(m_loaded.begin(), m_loaded.end(),
                                         [](const wxString& url) { return url.StartsWith("https://"); });
        return failed != m_loaded.end() && std::find(failed + 1, m_loaded.end(), ours) != m_loaded.end();
    })) << "loaded: "
        << [&] {
               wxString seen;
               for (const wxString& url : m_loaded)
                   seen << url << ' ';
               return seen;
           }();
    // The last load is ours, whatever came in between.
    EXPECT_EQ(m_loaded.back(), ours);
    EXPECT_EQ(WebView()->GetPageSource().Find(kUnavailable), wxNOT_FOUND);
    // Neither the panel's text nor the browser's own connection error is shown.
    EXPECT_EQ(WebView()->GetPageSource().Find("Could not connect"), wxNOT_FOUND) << WebView()->GetPageSource();
}

TEST_F(WebViewPanelTest, PopUpsGoToTheDefaultBrowserOnceAPageHasLoaded)
{
    CreatePanel();
    ASSERT_TRUE(m_panel->EnableWebView());
    // Before any page has loaded the request travels on untouched.
    wxWebViewEvent early(wxEVT_WEBVIEW_NEWWINDOW, WebView()->GetId(), m_service->Url("/early.html"), "_blank");
    early.SetEventObject(WebView());
    // Dispatched straight to the browser window, where the panel's handler sees it as a real one.
    WebView()->HandleWindowEvent(early);
    // The panel neither vetoed the request nor passed it to the default browser.
    EXPECT_TRUE(early.IsAllowed());
    EXPECT_TRUE(platform::ReadJournal("open_url").empty());

    ASSERT_TRUE(WaitForLoad(LoadingPageUrl()));
    LoadServedPage();
    // The count of windows, to show below that no pop-up window was opened.
    const size_t windows = wxTopLevelWindows.GetCount();

    // A relative address, resolved against the served page.
    WebView()->RunScriptAsync("window.open('popup-target.html?from=script');");
    ASSERT_TRUE(RunEventLoopUntil([] { return platform::ReadJournal("open_url").size() == 1; }));
    WebView()->RunScriptAsync("document.getElementById('blank').click();");
    ASSERT_TRUE(RunEventLoopUntil([] { return platform::ReadJournal("open_url").size() == 2; }));
    // Only web addresses reach the browser.
    WebView()->RunScriptAsync("window.open('file:///etc/hostname');");
    // No condition to wait for, since nothing should happen; waits long enough for it to have been
    // handled.
    RunEventLoopFor(500);

    // Exactly the two served addresses, absolute and in the order they were asked for.
    EXPECT_EQ(platform::ReadJournal("open_url"),
              (std::vector<std::string>{std::string(m_service->Url("/popup-target.html?from=script").utf8_str()),
                                        std::string(m_service->Url("/popup-target.html?from=link").utf8_str())}));
    EXPECT_EQ(CountInLog("Open new window Url in default browser: " + m_service->Url("/popup-target.html?from=script")),
              1u);
    EXPECT_EQ(wxTopLevelWindows.GetCount(), windows);
    EXPECT_EQ(WebView()->GetCurrentURL(), m_service->Url("/page.html"));
    // The pop-up pages were never requested from the service, so the browser did not load them
    // itself.
    EXPECT_TRUE(m_service->Requests("/popup-target.html").empty());
}

TEST_F(WebViewPanelTest, QueuedLoadsRunInOrder)
{
    EnableAndWaitForLocalPage();
    // The install page is stopped by the local page queued after it; no error page follows.
    m_loaded.clear();
    // Install then None, queued back to back; None shows the local loading page here.
    m_panel->LoadWebPage(PageType::Install);
    m_panel->LoadWebPage(PageType::None);
    ASSERT_TRUE(WaitForLoad(LoadingPageUrl()));
    // Leaves time for an error page from the stopped install load to appear, which must not
    // happen.
    RunEventLoopFor(300);
    EXPECT_EQ(WebView()->GetCurrentURL(), LoadingPageUrl());
}

TEST_F(WebViewPanelTest, ALoadQueuedByAPanelThatIsGoneDoesNothing)
{
    EnableAndWaitForLocalPage();
    m_panel->LoadWebPage(PageType::Install);
    m_panel->LoadWebPage(PageType::None);
    // Destroyed while its two loads are still queued.
    m_panel->Destroy();
    // Cleared so that nothing later uses the destroyed panel.
    m_panel = nullptr;
    RunEventLoopFor(300);
    // The queued loads created nothing in the frame once the panel was gone.
    EXPECT_TRUE(m_frame->GetChildren().IsEmpty());
}

bool MachineHasRenderNode()
{
    // A render node under /dev/dri means the machine has a GPU to draw with.
    return !wxFindFirstFile("/dev/dri/renderD*").empty();
}

TEST_F(WebViewPanelTest, TwoPanelsShareOneWebProcessAndEachShowsItsOwnPage)
{
    EnableAndWaitForLocalPage();
    QIVWebViewPanel* first = m_panel;
    // Kept to check below that the first panel still shows its own page.
    wxWebView* firstView = WebView();
    ASSERT_NE(firstView, nullptr);

    CreatePanel();
    ASSERT_NE(m_panel, first);
    m_loaded.clear();
    // The second panel's own browser loads the loading page independently of the first.
    ASSERT_TRUE(m_panel->EnableWebView());
    ASSERT_TRUE(WaitForLoad(LoadingPageUrl()));
    LoadServedPage();
    EXPECT_EQ(WebView()->GetCurrentURL(), m_service->Url("/page.html"));
    EXPECT_EQ(firstView->GetCurrentURL(), LoadingPageUrl());

    // Both browsers share the one web process of this program.
    const std::vector<int> processes = WebProcessesOfThisProgram();
    ASSERT_EQ(processes.size(), 1u);
    // Without a GPU the pages are drawn without the software GL compositor.
    const std::string environment = ReadTextFile("/proc/" + std::to_string(processes[0]) + "/environ");
    const bool compositingOff =
        environment.find(std::string("WEBKIT_DISABLE_COMPOSITING_MODE=1") + '\0') != std::string::npos;
    // Compositing is switched off exactly when there is no render node.
    EXPECT_EQ(compositingOff, !MachineHasRenderNode());
}

class WebViewRuntimeTest : public WebViewPanelTest {
protected:
    // Registers Microsoft's runtime with the version, switches a panel's browser on and
    // tells whether the panel fell back to the default engine.
    bool FallsBackWithRuntimeVersion(const wxString& version)
    {
        platform::RegKey runtime("HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\Clients\\"
                                 "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}");
        EXPECT_TRUE(runtime.Create());
        // "pv" holds the runtime version that the panel reads.
        EXPECT_TRUE(runtime.SetValue("pv", version));
        CreatePanel();
        EXPECT_TRUE(m_panel->EnableWebView());
        EXPECT_NE(WebView(), nullptr);
        // The fallback shows as exactly one log line.
        return CountInLog("WebView instance with wxWebViewBackendEdge is not created. "
                          "Create WebView with Default Backend.") == 1;
    }
};

TEST_F(WebViewRuntimeTest, ARuntimeVersionOfZerosIsNoRuntime)
{
    // A version of all zeros counts as no runtime, so the panel falls back.
    EXPECT_TRUE(FallsBackWithRuntimeVersion("0.0.0.0"));
    // Falling back creates no data folder.
    EXPECT_FALSE(wxFileName::DirExists(QIVWebViewPanel::GetWebViewDataFolder()));
}

TEST_F(WebViewRuntimeTest, ARegisteredRuntimeServesWithADataFolderPerProcess)
{
    // The data folder lies under the common application data folder and ends with this process's
    // id.
    const wxString folder = QIVWebViewPanel::GetWebViewDataFolder();
    EXPECT_TRUE(folder.StartsWith(platform::KnownFolderPath(platform::KnownFolder::CommonAppData) + "/")) << folder;
    EXPECT_TRUE(folder.EndsWith(wxString::Format("/%d", static_cast<int>(::getpid())))) << folder;
    // A real version is used without fallback.
    EXPECT_FALSE(FallsBackWithRuntimeVersion("120.0.2210.91"));
    // Using the runtime creates the data folder.
    EXPECT_TRUE(wxFileName::DirExists(folder));
}

}  // namespace
