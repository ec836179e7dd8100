#pragma once
// Starting the crashed program again after its report.
#include <vector>
#include <wx/string.h>

// Starts the program with the relaunch parameters and does not wait for it. The program
// path is taken as it is (never re-read from a command text); the parameters are split into
// arguments by the Windows rules (blanks separate, double quotes group). No shell is
// involved. The program runs in a session of its own with its standard streams on
// /dev/null, so it outlives the sender. False when it cannot be started.
bool RelaunchApplication(const wxString& programPath, const wxString& parameters);

namespace oxbrel {

// The argument vector of a relaunch: the program (native path) and the split parameters.
std::vector<wxString> RelaunchArguments(const wxString& programPath, const wxString& parameters);

}  // namespace oxbrel
