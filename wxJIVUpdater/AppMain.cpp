// The entry point of Zarnu Software Manager and its application factory. Kept apart from
// the application object so that tests link UpdaterApp without a second entry point.
#include <cstdlib>

#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>

#include "App.h"
#include "WebBrowserModule.h"
#include "platform/Root.h"

// The application factory, registered with the library during static initialisation.
static wxAppConsole* CreateUpdaterApp()
{
    wxAppConsole::CheckBuildOptions(WX_BUILD_OPTIONS_SIGNATURE, "Zarnu Software Manager");
    return new UpdaterApp;
}

static wxAppInitializer s_updaterAppInitializer(CreateUpdaterApp);

int main(int argc, char** argv)
{
    // The browser engine would watch the machine's free memory from a thread of its own that
    // reads /proc/meminfo every few seconds for as long as the program runs, also while it
    // idles in the tray; the pages shown here are small. Set before any thread starts.
    ::setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", 0);
    // GTK looks for OpenGL when it opens the display, which without a GPU loads the software
    // driver for the life of the program (some 50 MiB); nothing of the window draws with it.
    if (!HasGpuRenderNode())
        ::setenv("GDK_GL", "disable", 0);
    // A relative platform root is the caller's folder: fixed before the program changes it.
    platform::SettleRootSetting();
    // No assertion handler, and informational messages of the library are kept.
    wxDisableAsserts();
    wxLog::SetLogLevel(wxLOG_Info);
    ExitWithoutOutlivingThreads(wxEntry(argc, argv));
}
