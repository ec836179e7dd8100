// The entry point of Zarnu Software Manager and its application factory. Kept apart from
// the application object so that tests link UpdaterApp without a second entry point.
#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>

#include "App.h"

// The application factory, registered with the library during static initialisation.
static wxAppConsole* CreateUpdaterApp()
{
    wxAppConsole::CheckBuildOptions(WX_BUILD_OPTIONS_SIGNATURE, "Zarnu Software Manager");
    return new UpdaterApp;
}

static wxAppInitializer s_updaterAppInitializer(CreateUpdaterApp);

int main(int argc, char** argv)
{
    // No assertion handler, and informational messages of the library are kept.
    wxDisableAsserts();
    wxLog::SetLogLevel(wxLOG_Info);
    ExitWithoutOutlivingReports(wxEntry(argc, argv));
}
