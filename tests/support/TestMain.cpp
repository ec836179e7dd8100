// Test main for the tests that need no display: wxBase only.
#include <gtest/gtest.h>
#include <wx/init.h>

#include "TestRoot.h"

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    wxInitializer initializer(argc, argv);
    if (!initializer.IsOk())
        return 2;
    zarnu::test::InstallWxTestHandlers();
    zarnu::test::InstallFreshRootListener();
    return RUN_ALL_TESTS();
}
