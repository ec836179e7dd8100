// Web addresses open in the desktop's default browser through the GUI library and are
// still recorded in the journal; the tests' browser is the recording stand-in.
#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DesktopStandIns.h"
#include "ProcessRunner.h"
#include "TestRoot.h"
#include "UIHelpers.h"
#include "platform/Journal.h"

namespace {

using zarnu::test::BrowserOpened;
using zarnu::test::RunEventLoopUntil;

TEST(DesktopBrowser, WebAddressesReachTheBrowserAndTheJournal)
{
    const struct {
        const char* command;
        const char* opened;  // what the browser is given
    } cases[] = {
        {"https://example.com/a?b=1&c=2#top", "https://example.com/a?b=1&c=2#top"},
        {"http://example.com/$(touch x);a|b", "http://example.com/$(touch x);a|b"},
        {"www.example.com/page", "http://www.example.com/page"},
    };
    std::vector<std::string> journalled, opened;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        LaunchApplication(wxString::FromUTF8(c.command), "--ignored");
        journalled.push_back(c.command);
        opened.push_back(c.opened);
        EXPECT_TRUE(RunEventLoopUntil([&] { return BrowserOpened().size() >= opened.size(); }, 20000));
    }
    EXPECT_EQ(BrowserOpened(), opened);
    EXPECT_EQ(platform::ReadJournal("open_url"), journalled);
}

TEST(DesktopBrowser, OpenerReportsWhetherABrowserTookTheAddress)
{
    EXPECT_TRUE(OpenInDesktopBrowser("https://example.com/direct"));
    EXPECT_TRUE(RunEventLoopUntil([] { return !BrowserOpened().empty(); }, 20000));
    EXPECT_EQ(BrowserOpened(), std::vector<std::string>{"https://example.com/direct"});
    // Only the journal of LaunchApplication's callers records; the opener itself does not.
    EXPECT_TRUE(platform::ReadJournal("open_url").empty());
}

// Where the desktop's opener finds a browser, the address goes to it and nothing is told;
// where it finds none (xdg-open ends with its "no method" status once it has tried), the
// caller is told, once, and the address reached no browser. Either way also with the
// child-end signal's handler replaced by the default one, as another library may leave it.
TEST(DesktopBrowser, WithoutABrowserTheCallerIsToldOnceTheOpenerHasTried)
{
    const struct {
        const char* name;
        bool browser;
        bool signalTakenOver;
    } cases[] = {
        {"a browser takes it", true, false},
        {"a browser takes it, the child-end signal taken over", true, true},
        {"no browser", false, false},
        {"no browser, the child-end signal taken over", false, true},
    };
    std::vector<std::string> taken, journalled;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.browser)
            zarnu::test::RemoveDesktopBrowser(zarnu::test::Root());
        struct sigaction ours {
        }, taker{};
        taker.sa_handler = SIG_DFL;  // whoever took it over does not tell the library
        if (c.signalTakenOver) {
            ASSERT_EQ(::sigaction(SIGCHLD, &taker, &ours), 0);
        }
        int told = 0;
        const std::string address = std::string("https://example.com/") + (c.browser ? "taken" : "nowhere") +
                                    (c.signalTakenOver ? "-taken-over" : "");
        journalled.push_back(address);
        if (c.browser)
            taken.push_back(address);
        EXPECT_TRUE(OpenWebAddress(wxString::FromUTF8(address), [&told] { ++told; }));
        // Over once the browser has the address, or the caller has been told.
        EXPECT_TRUE(RunEventLoopUntil(
            [&] {
                const std::vector<std::string> opened = BrowserOpened();
                return told > 0 || std::find(opened.begin(), opened.end(), address) != opened.end();
            },
            20000));
        if (c.signalTakenOver)
            ::sigaction(SIGCHLD, &ours, nullptr);
        EXPECT_EQ(told, c.browser ? 0 : 1);
    }
    EXPECT_EQ(BrowserOpened(), taken);
    EXPECT_EQ(platform::ReadJournal("open_url"), journalled);
}

}  // namespace
