#pragma once
// The one step of "vyx" that asks first: removing the last product, after which the
// installer removes the manager too and forces a restart. On a terminal the question is
// asked on standard error and answered on standard input; elsewhere --yes is needed.
#include <wx/string.h>

class CommandLineOutput;

// EXIT_DONE: go on (--yes, or answered yes). EXIT_USAGE (said): standard input or standard
// error is not a terminal and --yes was not given. EXIT_CANCELLED (said): not answered yes.
int ConfirmRemovalOfLastProduct(const wxString& id, bool yes, CommandLineOutput& output);
