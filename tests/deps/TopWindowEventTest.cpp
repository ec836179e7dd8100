// The dependency event's way in the real application: ID_INSTALL_DEPENDENCIES goes to the
// application's top window, and nowhere when there is none. The release service's library
// has no records here, so the installation ends at once with ServiceUnreachable.
#include <gtest/gtest.h>

#include <vector>

#include <unistd.h>

#include <wx/app.h>
#include <wx/frame.h>

#include "ConfigData.h"
#include "NurvInterface.h"
#include "TestPaths.h"
#include "TestRoot.h"
#include "VYXDependencies.h"
#include "WEJIds.h"

namespace {

using zarnu::test::RunEventLoopUntil;

// Every thread event that reaches the application object: events queued to a window end
// there as well, so this sees whether anything was posted at all.
class AppEventWatch {
public:
    AppEventWatch() { wxTheApp->Bind(wxEVT_THREAD, &AppEventWatch::OnEvent, this); }
    ~AppEventWatch() { wxTheApp->Unbind(wxEVT_THREAD, &AppEventWatch::OnEvent, this); }
    std::vector<int> ids;

private:
    void OnEvent(wxThreadEvent& event)
    {
        ids.push_back(event.GetId());
        event.Skip();
    }
};

class TopWindowEventTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(::chdir(zarnu::test::StageDir().utf8_str()), 0);
        SetNurvInterfacePathForTesting(zarnu::test::ToolDir() + "/NurvInterface.dll");
        SetConfigDataFileForTesting(zarnu::test::ToolDir() + "/CryptOpFile.txt");
    }

    static void WaitForTheInstallation()
    {
        ASSERT_TRUE(RunEventLoopUntil([] { return !VYXDependenciesImpl::IsInstalling(); }, 30000));
        zarnu::test::RunEventLoopFor(300);  // the event follows on the UI thread
    }
};

TEST_F(TopWindowEventTest, TheTopWindowReceivesTheResult)
{
    auto* frame = new wxFrame(nullptr, wxID_ANY, "main window");
    wxTheApp->SetTopWindow(frame);
    std::vector<int> results;
    frame->Bind(wxEVT_THREAD, [&](wxThreadEvent& event) {
        if (event.GetId() == ID_INSTALL_DEPENDENCIES)
            results.push_back(event.GetInt());
    });

    VYXDependenciesImpl::Install();
    WaitForTheInstallation();
    EXPECT_EQ(results, std::vector<int>{DependencyState::ServiceUnreachable});

    wxTheApp->SetTopWindow(nullptr);
    frame->Destroy();
    zarnu::test::RunEventLoopFor(50);
}

TEST_F(TopWindowEventTest, WithoutATopWindowNothingIsPosted)
{
    ASSERT_EQ(wxTheApp->GetTopWindow(), nullptr);
    AppEventWatch watch;
    VYXDependenciesImpl::Install();
    WaitForTheInstallation();
    EXPECT_TRUE(watch.ids.empty());
    EXPECT_FALSE(VYXDependenciesImpl::IsInstalling());
}

}  // namespace
