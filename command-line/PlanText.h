#pragma once
// How "vyx" words the engine's plan (OperationPlan.h) of install, upgrade and remove: the line
// for a step that does not run and its exit code, the same for the dry run and the real run.
#include <wx/string.h>

#include "OperationPlan.h"

// The exit code of a step's verdict: EXIT_DONE when it runs, EXIT_NOTHING_TO_DO when there is
// nothing to do (up to date, not installed, not offered, held), EXIT_FAILED when it is refused.
int ExitCodeForPlanStep(const ProductPlan& step);

// Why a step does not run, in one line naming the product ("QUAS 2.4 is installed and up to
// date."); empty for a step that runs.
wxString DescribeNotRunning(const ProductPlan& step);

// The sentence added when the removals leave no product installed.
wxString ManagerGoesTooText();
