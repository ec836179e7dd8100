#pragma once
// The main window with a real tray icon, as the application object wires them: a check
// that completes reaches the icon, which hands it on to the window. For the window suites
// that run update checks for real. Header only: the suites link the program's libraries,
// the support library does not.
#include <gtest/gtest.h>
#include <wx/panel.h>  // the window's header expects it

#include "TestRoot.h"
#include "WEJIds.h"
#include "WEJTaskBarIcon.h"
#include "WEJUpdaterWindow.h"
#include "WEJUpdateChecker.h"

namespace zarnu::test {

// What became of the checks that reached the window.
struct HandedChecks {
    int completed = 0;   // how many
    int lastStatus = 1;  // the status of the last one
};

// Makes the tray icon and the window; each completed check that reaches the icon is
// counted in checks, then handed as fresh to the window the caller's pointer holds, as the
// application object does. The pointer and checks must outlive the icon.
inline void MakeWindowWithTrayIcon(WEJTaskBarIcon*& icon, UpdaterWindow*& window, HandedChecks& checks)
{
    icon = new WEJTaskBarIcon();
    window = new UpdaterWindow(icon);
    icon->Bind(wxEVT_THREAD, [&window, &checks](wxThreadEvent& event) {
        if (event.GetId() != ID_UPDATE_CHECK_COMPLETED) {
            event.Skip();
            return;
        }
        ++checks.completed;
        checks.lastStatus = static_cast<int>(event.GetExtraLong());
        window->OnUpdateCheckCompleted(checks.lastStatus, TakeUpdateCheckResult(event));
    });
}

// Starts one check as a caller does and runs the loop until the window has handled its
// completion and is idle again.
inline void RunCheckUntilHandled(UpdaterWindow* window, const HandedChecks& checks, bool automatic = false)
{
    const int before = checks.completed;
    window->CheckIfUpdatesAvailable(automatic, true);
    ASSERT_TRUE(RunEventLoopUntil([&] { return checks.completed > before && window->IsIdle(); }, 60000));
}

}  // namespace zarnu::test
