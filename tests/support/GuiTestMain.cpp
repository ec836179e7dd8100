// Test main for window tests under Xvfb: a real wxApp, logs to stderr and asserts as
// failures. Tests that open modal dialogs use the hook of <wx/testing.h> (wxTEST_DIALOG).
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/image.h>
#include <wx/init.h>

#include "TestRoot.h"

class GuiTestApp : public wxApp {
public:
    bool OnInit() override
    {
        wxInitAllImageHandlers();
        return true;
    }
};
wxIMPLEMENT_APP_NO_MAIN(GuiTestApp);

namespace {

// The display ctest handed to this test ("id:<number>,slots:1"), when it runs under
// scripts/test.sh; DISPLAY otherwise.
void UseTheDisplayGiven()
{
    const char* given = std::getenv("CTEST_RESOURCE_GROUP_0_DISPLAYS");
    if (!given || std::strncmp(given, "id:", 3) != 0)
        return;
    const std::string id(given + 3, std::strcspn(given + 3, ","));
    if (!id.empty() && id.find_first_not_of("0123456789") == std::string::npos)
        ::setenv("DISPLAY", (":" + id).c_str(), 1);
}

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();  // listing needs no display
    UseTheDisplayGiven();
    if (!wxEntryStart(argc, argv) || !wxTheApp || !wxTheApp->CallOnInit()) {
        fprintf(stderr, "cannot start the GUI (is DISPLAY set?)\n");
        return 2;
    }
    zarnu::test::InstallWxTestHandlers();
    zarnu::test::InstallFreshRootListener();
    const int result = RUN_ALL_TESTS();
    wxTheApp->OnExit();
    wxEntryCleanup();
    return result;
}
