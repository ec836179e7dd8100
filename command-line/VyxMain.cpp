// "vyx": Zarnu Software Manager from the command line. A companion of the tray program in
// the same folder, linked only against the engine library (wxBase, no windows, no display),
// so that it runs on servers without a desktop and the tray program's start stays as it is.
// It takes the tray program's single-instance lock: the two never check or install at the
// same time.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <wx/init.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/utils.h>

#include "CommandLineArguments.h"
#include "CommandLineOutput.h"
#include "Commands.h"
#include "EngineSession.h"
#include "ExitCodes.h"
#include "Logger.h"
#include "ProgramFolders.h"
#include "RegistryAccess.h"
#include "TerminalText.h"
#include "UIConstants.h"
#include "WEJDataReporter.h"
#include "WorkerThreads.h"

namespace {

// The window's exit waits as long for report posts still on their way.
constexpr int kReportWaitRounds = 15;
constexpr long kWorkerWaitAtExitMs = 3000;

// The platform root must be named and must exist: the platform layer would otherwise make
// a default one, or the one named, and vyx would then report a network error from an
// empty machine. Empty when it is usable, else what is wrong.
wxString PlatformRootProblem()
{
    const char* root = std::getenv("ZARNU_PLATFORM_ROOT");
    if (root == nullptr || *root == '\0')
        return wxS("ZARNU_PLATFORM_ROOT is not set: it must name the existing folder that stands in for this "
                   "machine; vyx makes none.");
    struct stat status = {};
    if (::stat(root, &status) != 0 || !S_ISDIR(status.st_mode))
        return wxS("ZARNU_PLATFORM_ROOT names \"") + TextFromOutsideBytes(root) +
               wxS("\", which is not an existing folder; vyx makes none.");
    return wxString();
}

int Run(const CommandLineArguments& arguments, CommandLineOutput& output)
{
    // The relative tool paths of the engine ("updater_lib\Win") depend on this.
    wxSetWorkingDirectory(GetExecutableFolderPath());
    WatchForDamagedRegistry();
    const int language = GetSystemLanguageId();
    SetUILanguageFromSystemLanguage(language);
    const wxLanguageInfo* info = language == wxLANGUAGE_UNKNOWN ? nullptr : wxLocale::GetLanguageInfo(language);
    DataReporter::SetStaticData(wxS("osLocale"), info ? info->CanonicalName : wxString(wxS("en_US")));
    InstallInterruptHandlers();

    VYX_LOG(Info) << "LAUNCHED: vyx " << wxString::FromUTF8(arguments.command) << " (" << kProductName
                  << "::" << kProductVersion << ")";
    const int code = RunCommand(arguments, output);
    VYX_LOG(Info) << "vyx " << wxString::FromUTF8(arguments.command) << " ends with " << code;

    for (int round = 0; round < kReportWaitRounds && DataReporter::IsReportingInProgress(); ++round)
        wxMilliSleep(1000);
    DataReporter::WaitForSystemProbes();
    if (!WaitForRunningWorkers(kWorkerWaitAtExitMs))
        VYX_LOG(Info) << "vyx: a worker thread is still running at exit.";
    return code;
}

}  // namespace

int main(int argc, char** argv)
{
    wxDisableAsserts();
    std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
    const CommandLineArguments arguments = ParseCommandLineArguments(words);

    int code = EXIT_DONE;
    {
        wxInitializer initializer(argc, argv);
        // Engine messages go to the program's log; standard error carries only our own words.
        wxLog::EnableLogging(false);
        CommandLineOutput output(arguments.json, arguments.quiet);
        if (!initializer.IsOk()) {
            output.Error(EXIT_FAILED, wxS("The program library could not be initialised."));
            return EXIT_FAILED;
        }
        if (!arguments.error.empty()) {
            output.Error(EXIT_USAGE, wxString::FromUTF8(arguments.error) + wxS(" (see vyx --help)"));
            return EXIT_USAGE;
        }
        if (arguments.command == "help") {
            std::fputs(CommandLineHelpText().c_str(), stdout);
            return EXIT_DONE;
        }
        if (arguments.command == "version") {
            const std::string text = "vyx (" + std::string(kProductName.utf8_str()) + ") " +
                                     std::string(kProductVersion.utf8_str()) + "\n";
            std::fputs(text.c_str(), stdout);
            return EXIT_DONE;
        }
        const wxString rootProblem = PlatformRootProblem();
        if (!rootProblem.empty()) {
            output.Error(EXIT_USAGE, rootProblem);
            return EXIT_USAGE;
        }
        code = Run(arguments, output);
        std::fflush(nullptr);
    }
    ExitWithoutOutlivingReports(code);
}
