// "vyx": Zarnu Software Manager from the command line. A companion of the tray program in
// the same folder, linked only against the engine library (wxBase, no windows, no display),
// so that it runs on servers without a desktop and the tray program's start stays as it is.
// It takes the tray program's single-instance lock: the two never check or install at the
// same time.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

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
#include "platform/Root.h"

namespace {

// The window's exit waits as long for report posts still on their way.
constexpr int kReportWaitRounds = 15;

// The platform root must be named and must exist: the platform layer would otherwise make
// a default one, or the one named, and vyx would then report a network error from an
// empty machine. EXIT_DONE when it is usable, else the exit code, and what is wrong in why.
int PlatformRootProblem(wxString& why)
{
    const platform::RootSettingCheck check = platform::CheckRootSetting();
    const wxString named = wxS("ZARNU_PLATFORM_ROOT names \"") + TextFromOutsideBytes(check.bytes) + wxS("\", ");
    switch (check.problem) {
    case platform::RootSettingProblem::None: return EXIT_DONE;
    case platform::RootSettingProblem::Unset:
        why = wxS("ZARNU_PLATFORM_ROOT is not set: it must name the existing folder that stands in for this "
                  "machine; vyx makes none.");
        return EXIT_USAGE;
    case platform::RootSettingProblem::NotUtf8:
        why = named + wxS("whose name is not UTF-8: vyx cannot name the files under it. Name a folder whose name "
                          "is UTF-8.");
        return EXIT_USAGE;
    case platform::RootSettingProblem::NotAFolder:
        why = named + wxS("which is not an existing folder; vyx makes none.");
        return EXIT_USAGE;
    case platform::RootSettingProblem::NotWritable:
        why = named + wxS("which cannot be written (a read-only or full disk, or a folder of another user).");
        return EXIT_DISK_FULL;
    }
    return EXIT_DONE;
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
    return code;
}

}  // namespace

int main(int argc, char** argv)
{
    wxDisableAsserts();
    // Before the program changes its folder: a relative root is the caller's.
    platform::SettleRootSetting();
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
            const std::string text =
                "vyx (" + std::string(kProductName.utf8_str()) + ") " + std::string(kProductVersion.utf8_str()) + "\n";
            std::fputs(text.c_str(), stdout);
            return EXIT_DONE;
        }
        wxString rootProblem;
        const int rootCode = PlatformRootProblem(rootProblem);
        if (rootCode != EXIT_DONE) {
            output.Error(rootCode, rootProblem);
            return rootCode;
        }
        code = Run(arguments, output);
        std::fflush(nullptr);
        // The library is torn down when this scope ends: not under a thread still in it.
        EndNowUnlessWorkersHaveEnded(code);
    }
    ExitWithoutOutlivingThreads(code);
}
