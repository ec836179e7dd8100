// A stand-in for the manager's executable in the installation and self-update tests.
// Copies of it are named "Zarnu Software Manager.exe", because the installation looks at
// the names of this process and of its parent.
//   spawn <program> <args...>          runs the program as our child and returns its exit code
//   install                            InstallVYX()
//   selfupdate <folder> <working folder>
//                                      SelfUpdater::InitiateSelfUpdate(folder, 0, ""); exit code 0
//                                      when it returned true and the exit event reached our handler
#include <string>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

#include <wx/event.h>
#include <wx/init.h>

#include "ManagerInstall.h"
#include "WEJIds.h"
#include "WEJSelfUpdater.h"

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "spawn" && argc > 2) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::execv(argv[2], argv + 2);
            ::_exit(127);
        }
        int status = 0;
        if (pid < 0 || ::waitpid(pid, &status, 0) != pid)
            return 126;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 125;
    }
    wxInitializer initializer(argc, argv);
    if (!initializer.IsOk())
        return 2;
    if (mode == "install") {
        InstallVYX();
        return 0;
    }
    if (mode == "selfupdate" && argc > 3) {
        SetSelfUpdateWorkingFolderForTesting(wxString::FromUTF8(argv[3]));
        wxEvtHandler window;
        bool exitRequested = false;
        window.Bind(wxEVT_MENU, [&](wxCommandEvent&) { exitRequested = true; }, ID_EXIT_APPLICATION);
        SelfUpdater updater(&window);
        const bool started = updater.InitiateSelfUpdate(wxString::FromUTF8(argv[2]), 0, wxString());
        window.ProcessPendingEvents();
        return started && exitRequested ? 0 : 1;
    }
    return 3;
}
