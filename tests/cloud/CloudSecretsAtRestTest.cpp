// The cloud tokens at rest: a signed-in user's account page is shown in the real web view
// (the tokens travel in its address), the web view goes, and then no file under the
// platform root or the XDG folders holds a token, and the web view's data and cache
// folders are private.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <json/value.h>
#include <wx/filename.h>
#include <wx/frame.h>
#include <wx/sizer.h>
#include <wx/webview.h>

#include "CloudConnector.h"
#include "CloudTestSupport.h"
#include "GlobalUtils.h"
#include "KOLPService.h"
#include "NurvStandIn.h"
#include "ProgramFolders.h"
#include "QIVUtility.h"
#include "QIVWebViewPanel.h"
#include "ReleaseService.h"
#include "ShippedImages.h"
#include "TestPaths.h"
#include "TestRoot.h"
#include "WebViewPrivacy.h"
#include "platform/Files.h"

using zarnu::test::CloudConnector;
using zarnu::test::Object;
using zarnu::test::Root;
using zarnu::test::RunEventLoopFor;
using zarnu::test::RunEventLoopUntil;
using zarnu::test::SourceDir;

namespace {

const char* const kAccessToken = "access-token-7d21";
const char* const kRefreshToken = "refresh-token-44b0";

std::string Utf8(const wxString& text)
{
    return std::string(text.utf8_str());
}

// Every regular file below the folder (links not followed).
void CollectFiles(const std::string& folder, std::vector<std::string>& files)
{
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string path = folder + "/" + name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            CollectFiles(path, files);
        else if (S_ISREG(st.st_mode))
            files.push_back(path);
    }
    ::closedir(dir);
}

// The stand-in services' own files (their request logs name the addresses asked for).
std::vector<std::string> g_standInFolders;

// The files of the program that hold one of the texts.
std::vector<std::string> FilesHolding(const std::vector<std::string>& folders, const std::vector<std::string>& texts)
{
    std::vector<std::string> files, holding;
    for (const std::string& folder : folders)
        CollectFiles(folder, files);
    for (const std::string& file : files) {
        if (std::any_of(g_standInFolders.begin(), g_standInFolders.end(),
                        [&](const std::string& standIn) { return file.rfind(standIn + "/", 0) == 0; }))
            continue;
        std::string bytes;
        if (!platform::ReadWholeFile(wxString::FromUTF8(file), bytes))
            continue;
        for (const std::string& text : texts)
            if (bytes.find(text) != std::string::npos) {
                holding.push_back(file + " holds " + text);
                break;
            }
    }
    return holding;
}

std::vector<std::string> Folders()
{
    std::vector<std::string> folders{Utf8(Root())};
    for (const char* name : {"XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "HOME"})
        if (const char* value = std::getenv(name))
            folders.push_back(value);
    return folders;
}

wxWebView* BrowserOf(wxWindow* panel)
{
    return dynamic_cast<wxWebView*>(wxWindow::FindWindowByName(wxS("wxWebView"), panel));
}

int ModeOf(const wxString& path)
{
    struct stat st {};
    return ::lstat(path.utf8_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

}  // namespace

TEST(QIVSecretsAtRest, TheAccountPageLeavesNoTokenOnDiskAndTheWebViewFoldersArePrivate)
{
    ASSERT_NO_FATAL_FAILURE(zarnu::test::InstallLocalPages());
    KOLPUtility::SetForegroundRetryPauseForTesting(20);
    CloudConnector connector(CloudConnector::WithTokenService, Object({{"signed_in", true}}));
    ASSERT_TRUE(connector.IsRunning());
    g_standInFolders = {Utf8(connector.WorkDir()), Utf8(Root() + "/standins")};
    cloudtest::UseSettings(Object({
        {"qivCloudHost", Utf8(connector.TokenHost())},
        {"qivAccountHost", Utf8(connector.TokenHost())},
        {"qivCACertificate", Utf8(connector.CertificatePath())},
    }));

    auto* frame = new wxFrame(nullptr, wxID_ANY, "account", wxDefaultPosition, wxSize(800, 600));
    frame->SetSizer(new wxBoxSizer(wxVERTICAL));
    auto* panel = new QIVWebViewPanel(frame);
    frame->GetSizer()->Add(panel, 1, wxEXPAND);
    frame->Show();
    std::vector<wxString> loaded;
    panel->Bind(wxEVT_WEBVIEW_LOADED, [&](wxWebViewEvent& event) {
        loaded.push_back(event.GetURL());
        event.Skip();
    });
    ASSERT_TRUE(panel->EnableWebView());
    panel->LoadWebPage(QIVUtility::QIVWebPageType::Normal);
    const auto accountPageLoaded = [&] {
        for (const wxString& url : loaded)
            if (url.Contains("/launcher/") && url.Contains(kAccessToken))
                return true;
        return false;
    };
    ASSERT_TRUE(RunEventLoopUntil(accountPageLoaded, 30000)) << "the account page with the tokens was shown";
    EXPECT_EQ(connector.Requests("/api/zarnu/user/v1/generatetoken").size(), 1u);

    // A cloud page over plain HTTP with the token in its address and an answer that any
    // cache may keep: the web view keeps nothing of it on disk all the same.
    ASSERT_TRUE(
        zarnu::test::WriteTextFile(Root() + "/standins/pages/account.html", "<html><body>account</body></html>"));
    zarnu::test::ReleaseService pages(Root() + "/standins/pages", Root() + "/standins/service");
    ASSERT_TRUE(pages.IsRunning());
    ASSERT_TRUE(
        pages.SetRule("/account.html", Object({{"headers", Object({{"Cache-Control", "public, max-age=86400"}})}})));
    const wxString tokenPage = pages.Url("/account.html") + "?at=" + kAccessToken + "&rt=" + kRefreshToken;
    BrowserOf(panel)->LoadURL(tokenPage);
    ASSERT_TRUE(
        RunEventLoopUntil([&] { return std::find(loaded.begin(), loaded.end(), tokenPage) != loaded.end(); }, 30000));

    // The web view's folders were private before it wrote anything.
    const std::vector<wxString> privateFolders = GetWebViewPrivateFolders();
    ASSERT_FALSE(privateFolders.empty());
    for (const wxString& folder : privateFolders)
        EXPECT_EQ(ModeOf(folder), 0700) << folder;

    // The engine writes what it caches shortly after a load: give it the time such a
    // write takes (it stops as soon as one shows), then end the web view.
    RunEventLoopUntil([] { return !FilesHolding(Folders(), {kAccessToken, kRefreshToken}).empty(); }, 3000);
    frame->Destroy();
    RunEventLoopFor(200);

    EXPECT_EQ(FilesHolding(Folders(), {kAccessToken, kRefreshToken}), std::vector<std::string>{});
}
