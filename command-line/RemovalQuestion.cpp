/*
 * Asks before a removal that leaves no product installed: --yes goes straight on; otherwise the
 * question goes to standard error, one line of standard input answers it, and only an answer
 * starting with y or Y goes on.
 */
#include "RemovalQuestion.h"

#include <cstdio>
#include <string>

#include <unistd.h>

#include "CommandLineOutput.h"
#include "ExitCodes.h"
#include "TerminalText.h"

namespace {

// "A", "A and B", "A, B and C".
wxString NamesInWords(const std::vector<wxString>& ids)
{
    wxString words;
    // One id gets no separator; before the last of several ids comes " and ", and before each of
    // the others ", ".
    for (size_t i = 0; i < ids.size(); ++i) {
        if (i > 0)
            words << (i + 1 == ids.size() ? wxS(" and ") : wxS(", "));
        words << SafeField(ids[i]);
    }
    return words;
}

}  // namespace

int ConfirmRemovalOfLastProduct(const std::vector<wxString>& ids, bool yes, CommandLineOutput& output)
{
    if (yes)
        return EXIT_DONE;
    const wxString what = wxS("Removing ") + NamesInWords(ids) +
                          wxS(" leaves no product installed: Zarnu Software Manager then removes itself too, and "
                              "the computer must restart.");
    // Without a terminal at both ends nobody can be asked, so --yes is required.
    if (::isatty(STDIN_FILENO) != 1 || ::isatty(STDERR_FILENO) != 1) {
        output.Error(EXIT_USAGE, what + wxS(" Run the command again with --yes to go ahead."));
        return EXIT_USAGE;
    }
    const std::string question =
        std::string((what + (ids.size() > 1 ? wxS(" Remove them? [y/N] ") : wxS(" Remove it? [y/N] "))).utf8_str());
    std::fputs(question.c_str(), stderr);
    std::fflush(stderr);
    char answer[64] = {};
    // End of input or a read error counts as no.
    const bool read = std::fgets(answer, sizeof answer, stdin) != nullptr;
    if (read && (answer[0] == 'y' || answer[0] == 'Y'))
        return EXIT_DONE;
    output.Error(EXIT_CANCELLED, wxS("Nothing was removed."));
    return EXIT_CANCELLED;
}
