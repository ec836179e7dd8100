#pragma once
// The one step of "vyx" that asks first: removing the last product (or the last products,
// in one command), after which the installer removes the manager too and forces a restart
// (the engine's plan says so, OperationPlan.h). On a terminal the question is
// asked on standard error and answered on standard input; elsewhere --yes is needed.
#include <vector>

#include <wx/string.h>

class CommandLineOutput;

// EXIT_DONE: go on (--yes, or answered yes). EXIT_USAGE (said): standard input or standard
// error is not a terminal and --yes was not given. EXIT_CANCELLED (said): not answered yes.
int ConfirmRemovalOfLastProduct(const std::vector<wxString>& ids, bool yes, CommandLineOutput& output);
