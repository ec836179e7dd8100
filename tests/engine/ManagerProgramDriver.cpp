// A stand-in for the manager's executable in the installation and self-update tests.
// Copies of it are named "Zarnu Software Manager.exe", because the installation looks at
// the names of this process and of its parent.
//   spawn <program> <args...>          runs the program as our child and returns its exit code
//   install                            InstallVYX()
//   selfupdate <folder> <working folder>
//                                      SelfUpdater::InitiateSelfUpdate(folder, 0, ""); exit code 0
//                                      when it returned true and the exit event reached our handler
//   report-and-exit <settings file> <release-service library> <report folder> [idle]
//                                      starts a download report (unless idle), waits until its
//                                      curl runs and ends through the program's own exit; "statics destroyed" on standard
//                                      output tells that the static objects were torn down
//   worker-and-exit <hold ms>          starts a detached worker thread that runs that long, then
//                                      ends as vyx does: the workers get 300 ms, then the process
//                                      ends with 7; "worker ended" on standard output tells that
//                                      the worker came to its end, "statics destroyed" as above
#include <cstring>
#include <string>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

#include <wx/event.h>
#include <wx/init.h>

#include "App.h"
#include "ManagerInstall.h"
#include "NurvInterface.h"
#include "ProgramSettings.h"
#include "WEJDataReporter.h"
#include "WEJIds.h"
#include "WEJSelfUpdater.h"
#include "WorkerThreads.h"
#include "platform/Process.h"

namespace {

void Say(const char* text)
{
    [[maybe_unused]] const auto written = ::write(STDOUT_FILENO, text, std::strlen(text));
}

// Constructed after the program's own statics, so torn down before them: it tells whether
// the exit destroyed any static at all.
void WitnessTearDown()
{
    static const struct TearDownWitness {
        ~TearDownWitness() { Say("statics destroyed\n"); }
    } witness;
}

// A worker as the program's own are: it holds the program's end until its thread has ended,
// and uses the library while it runs.
class HeldWorker : public wxThread {
    RunningWorker m_runningWorker;
    long m_holdMs;

public:
    explicit HeldWorker(long holdMs) : wxThread(wxTHREAD_DETACHED), m_holdMs(holdMs) {}

    ExitCode Entry() override
    {
        m_runningWorker.HoldUntilThisThreadEnds();
        for (long held = 0; held < m_holdMs; held += 10) {
            const wxString text = wxString::Format("%ld ms held", held);
            if (text.empty())
                break;
            wxMilliSleep(10);
        }
        Say("worker ended\n");
        return nullptr;
    }
};

}  // namespace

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
    if (mode == "worker-and-exit" && argc > 2) {
        constexpr int kCode = 7;
        WitnessTearDown();
        {
            // A scope of its own, as vyx's: the library goes when it ends.
            wxInitializer library(argc, argv);
            auto* worker = new HeldWorker(std::stol(argv[2]));
            if (worker->Run() != wxTHREAD_NO_ERROR) {
                delete worker;
                return 4;
            }
            EndNowUnlessWorkersHaveEnded(kCode, 300);
        }
        ExitWithoutOutlivingThreads(kCode);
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
        window.Bind(
            wxEVT_MENU, [&](wxCommandEvent&) { exitRequested = true; }, ID_EXIT_APPLICATION);
        SelfUpdater updater(&window);
        const bool started = updater.InitiateSelfUpdate(wxString::FromUTF8(argv[2]), 0, wxString());
        window.ProcessPendingEvents();
        return started && exitRequested ? 0 : 1;
    }
    if (mode == "report-and-exit" && argc > 4) {
        WitnessTearDown();
        SetProgramSettingsFileForTesting(wxString::FromUTF8(argv[2]));
        SetNurvInterfacePathForTesting(wxString::FromUTF8(argv[3]));
        if (!(argc > 5 && std::string(argv[5]) == "idle")) {
            DataReporter::SendDownloadDataToServer(
                {{"PKG_DIR", wxString::FromUTF8(argv[4])}, {"statusCode", "0"}, {"selectedPkgs", "PDR:1.0,"}});
            if (!DataReporter::IsReportingInProgress())
                return 4;
            // On its way: the report thread's curl runs.
            for (int waited = 0; platform::StartedProcesses().empty(); waited += 10) {
                if (waited > 20000)
                    return 5;
                ::usleep(10000);
            }
        }
        ExitWithoutOutlivingThreads(0);
    }
    return 3;
}
