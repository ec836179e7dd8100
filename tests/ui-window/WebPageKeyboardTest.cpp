// Tab and Shift+Tab at the ends of the window's web pages, real keys through the X server:
// the account tab's page and the cloud sign-in page in place of the list, served by the
// cloud stand-in. Inside a page the keys go from control to control; past its last control
// (before its first) the window's next (previous) stop takes the focus, and from there the
// keys come back into the page at the end they left it. The focus never lands on the web
// view's own scrolled window, never goes back into the page by itself, and a page that has
// the focus keeps it while the window idles.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <dlfcn.h>

#include <json/value.h>
#include <wx/uiaction.h>
#include <wx/webview.h>

#include "CloudConnector.h"
#include "KeyboardFocus.h"
#include "ProgramFolders.h"
#include "ProgramSettings.h"
#include "QIVUtility.h"
#include "ShippedImages.h"
#include "UserPanel.h"
#include "WEJIds.h"
#include "WindowFixture.h"

using zarnu::test::CloudConnector;
using zarnu::test::PressKey;
using zarnu::test::RunEventLoopUntil;

namespace {

constexpr int kPageLimitMs = 90000;  // the engine's processes start first: slow on a loaded machine
constexpr int kKeyLimitMs = 20000;

enum class Page { Account, SignIn };

// One key of the table. A control is a page's control (a CSS selector of it), or one of the
// window's stops beside the page: "<before>" the page, "<after>" it.
struct KeyCase {
    const char* from;
    bool shift;
    const char* to;
};

const char* const kBefore = "<before>";
const char* const kAfter = "<after>";

struct PageCase {
    Page page;
    const char* name;
    std::vector<KeyCase> keys;
};

const PageCase kPages[] = {
    {Page::Account,
     "AccountTab",
     {
         {"a[href*='cmd=signout']", false, "a[href*='cmd=refresh']"},
         {"a[href*='cmd=refresh']", false, kAfter},
         {kAfter, true, "a[href*='cmd=refresh']"},
         {"a[href*='cmd=refresh']", true, "a[href*='cmd=signout']"},
         {"a[href*='cmd=signout']", true, kBefore},
         {kBefore, false, "a[href*='cmd=signout']"},
         // Again from the last control once the focus has been round the window.
         {"a[href*='cmd=refresh']", false, kAfter},
     }},
    {Page::SignIn,
     "SignInPage",
     {
         {"#email", false, "#password"},
         {"#password", false, "a[href*='cmd=signin']"},
         {"a[href*='cmd=signin']", false, "a[href*='cmd=close']"},
         {"a[href*='cmd=close']", false, "a[href*='cmd=signup']"},
         {"a[href*='cmd=signup']", false, kAfter},
         {kAfter, true, "a[href*='cmd=signup']"},
         {"a[href*='cmd=signup']", true, "a[href*='cmd=close']"},
         {"#email", true, kBefore},
         {kBefore, false, "#email"},
         {"a[href*='cmd=signup']", false, kAfter},
     }},
};

// The toolkit's focus widget of the top-level window (the program is built without GTK's
// headers: the function comes from the GTK library the process runs on).
void* ToolkitFocus(wxWindow* top)
{
    using GetFocus = void* (*)(void*);
    static const auto getFocus = reinterpret_cast<GetFocus>(dlsym(RTLD_DEFAULT, "gtk_window_get_focus"));
    return getFocus && top->GetHandle() ? getFocus(top->GetHandle()) : nullptr;
}

bool IsWindowStop(const char* control)
{
    return control == kBefore || control == kAfter;
}

class WebPageKeyboardTest : public windowtest::WindowFixture, public ::testing::WithParamInterface<PageCase> {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(zarnu::test::InstallLocalPages());
        // Signed in: the account tab shows the account (Sign out, Refresh); the sign-in page
        // before a download shows its fields and links whatever the state.
        Json::Value state(Json::objectValue);
        state["signed_in"] = true;
        m_connector = std::make_unique<CloudConnector>(CloudConnector::WithTokenService, state);
        ASSERT_TRUE(m_connector->IsRunning());
        const wxString host = m_connector->TokenHost();
        ASSERT_TRUE(zarnu::test::WriteTextFile(GetUserDataFolder() + "/" + kQIVQAServerMarkerName,
                                               std::string((host + "," + host).utf8_str())));
        const wxString settings = zarnu::test::Root() + "/settings.json";
        ASSERT_TRUE(zarnu::test::WriteTextFile(
            settings, "{\"qivCACertificate\": \"" + std::string(m_connector->CertificatePath().utf8_str()) + "\"}"));
        SetProgramSettingsFileForTesting(settings);
        ASSERT_NO_FATAL_FAILURE(SetUpWindow());
        // The pointer away from the window: the test is the keyboard's alone.
        wxUIActionSimulator().MouseMove(wxPoint(0, wxGetDisplaySize().GetHeight() - 1));
        ASSERT_TRUE(zarnu::test::ShowAndSettle(m_window));
        ASSERT_TRUE(zarnu::test::ActivateForKeyboard(m_window));
    }

    // Shows the page as the window does and waits until its controls are there.
    void ShowPage(Page page)
    {
        wxWindow* panel = nullptr;
        if (page == Page::Account) {
            m_window->GetTabPanel()->ShowTab(ID_TAB_ACCOUNT, true);
            m_window->GetUserPanel()->EnableAndLoadDefaultPage();
            m_window->GetTabPanel()->SelectTab(ID_TAB_ACCOUNT);
            panel = m_window->GetUserPanel();
        } else {
            m_window->GetWebViewPanel()->EnableWebView();
            wxCommandEvent signIn(wxEVT_BUTTON);
            signIn.SetInt(103);
            m_window->OnSignInRequired(signIn);
            panel = m_window->GetWebViewPanel();
        }
        const char* const probe = page == Page::Account ? "a[href*='cmd=refresh']" : "a[href*='cmd=signup']";
        ASSERT_TRUE(RunEventLoopUntil(
            [&] {
                m_web = dynamic_cast<wxWebView*>(wxWindow::FindWindowByName("wxWebView", panel));
                return m_web && !m_web->IsBusy() &&
                       Script(wxString::Format("(function () { var n = document.querySelector(\"%s\");"
                                               " return !!n && n.getClientRects().length > 0; })()",
                                               probe)) == "true";
            },
            kPageLimitMs))
            << "the page's controls never came";
        const std::vector<wxWindow*> stops = KeyboardStops(Screen());
        const auto at = std::find(stops.begin(), stops.end(), m_web);
        ASSERT_NE(at, stops.end()) << "the page is a stop of the window";
        ASSERT_GT(stops.size(), 1u);
        m_before = at == stops.begin() ? stops.back() : *std::prev(at);
        m_after = std::next(at) == stops.end() ? stops.front() : *std::next(at);
    }

    wxWindow* Screen() const { return m_window->GetTabPanel(); }

    wxString Script(const wxString& script) const
    {
        wxString result;
        return m_web && m_web->RunScript(script, &result) ? result : wxString();
    }

    // Whether the page's control (selector) is the page's focused element while the page
    // has the toolkit's focus; and, for the report, what is focused.
    bool PageControlFocused(const char* selector)
    {
        const bool pageFocused = FocusedControlIn(Screen()) == m_web && ToolkitFocus(m_window) != m_web->GetHandle();
        return pageFocused && Script(wxString::Format(
                                  "document.hasFocus() && document.activeElement === document.querySelector(\"%s\")",
                                  selector)) == "true";
    }

    wxString Where()
    {
        wxWindow* focused = FocusedControlIn(Screen());
        if (!focused)
            return "nothing of the window";
        if (focused != m_web)
            return focused->GetClassInfo()->GetClassName() + wxString(" '") + focused->GetLabel() + "'";
        if (ToolkitFocus(m_window) == m_web->GetHandle())
            return "the web view's own scrolled window";
        return "the page's " + Script("(function () { var a = document.activeElement;"
                                      " return a ? a.outerHTML.substring(0, 80) : 'nothing'; })()");
    }

    wxWindow* WindowStop(const char* control) const { return control == kBefore ? m_before : m_after; }

    bool Reached(const char* control)
    {
        if (!IsWindowStop(control))
            return PageControlFocused(control);
        wxWindow* stop = WindowStop(control);
        return FocusedControlIn(Screen()) == stop && wxWindow::FindFocus() == stop;
    }

    void FocusOn(const char* control)
    {
        if (IsWindowStop(control)) {
            FocusControl(WindowStop(control));
        } else {
            FocusControl(m_web);
            ASSERT_TRUE(RunEventLoopUntil([&] { return FocusedControlIn(Screen()) == m_web; }, kKeyLimitMs));
            Script(wxString::Format("document.querySelector(\"%s\").focus()", control));
        }
        ASSERT_TRUE(RunEventLoopUntil([&] { return Reached(control); }, kKeyLimitMs))
            << "the focus is on " << Where() << ", not on " << control;
    }

    std::unique_ptr<CloudConnector> m_connector;
    wxWebView* m_web = nullptr;
    wxWindow* m_before = nullptr;
    wxWindow* m_after = nullptr;
};

}  // namespace

TEST_P(WebPageKeyboardTest, TabAndShiftTabGoOnFromEachEndOfThePageAndBack)
{
    const PageCase& page = GetParam();
    ASSERT_NO_FATAL_FAILURE(ShowPage(page.page));
    for (const KeyCase& key : page.keys) {
        const std::string step = std::string(key.shift ? "Shift+Tab" : "Tab") + " from " + key.from + " to " + key.to;
        ASSERT_NO_FATAL_FAILURE(FocusOn(key.from)) << step;
        ASSERT_TRUE(PressKey(WXK_TAB, key.shift ? wxMOD_SHIFT : wxMOD_NONE));
        EXPECT_TRUE(RunEventLoopUntil([&] { return Reached(key.to); }, kKeyLimitMs))
            << step << ": the focus is on " << Where();
        // Where it stays: a script's answer comes after every message the page sent before
        // it, and the idle time that follows is the window's check of the focus.
        Script("0");
        ASSERT_TRUE(zarnu::test::ProcessQueuedEvents());
        EXPECT_TRUE(Reached(key.to)) << step << ": the focus went on to " << Where();
    }
}

INSTANTIATE_TEST_SUITE_P(Pages, WebPageKeyboardTest, ::testing::ValuesIn(kPages),
                         [](const ::testing::TestParamInfo<PageCase>& info) { return std::string(info.param.name); });
