#include "RemovalQuestion.h"

#include <cstdio>
#include <string>

#include <unistd.h>

#include "CommandLineOutput.h"
#include "ExitCodes.h"
#include "TerminalText.h"

int ConfirmRemovalOfLastProduct(const wxString& id, bool yes, CommandLineOutput& output)
{
    if (yes)
        return EXIT_DONE;
    const wxString what = wxS("Removing ") + SafeField(id) +
                          wxS(" leaves no product installed: Zarnu Software Manager then removes itself too, and "
                              "the computer must restart.");
    if (::isatty(STDIN_FILENO) != 1 || ::isatty(STDERR_FILENO) != 1) {
        output.Error(EXIT_USAGE, what + wxS(" Run the command again with --yes to go ahead."));
        return EXIT_USAGE;
    }
    const std::string question = std::string((what + wxS(" Remove it? [y/N] ")).utf8_str());
    std::fputs(question.c_str(), stderr);
    std::fflush(stderr);
    char answer[64] = {};
    const bool read = std::fgets(answer, sizeof answer, stdin) != nullptr;
    if (read && (answer[0] == 'y' || answer[0] == 'Y'))
        return EXIT_DONE;
    output.Error(EXIT_CANCELLED, wxS("Nothing was removed."));
    return EXIT_CANCELLED;
}
