#pragma once
// "--dry-run" of install, upgrade and remove: what would be downloaded (with its size),
// installed, upgraded or removed, and the restart that would follow, told from the rows of
// the last check with the installed versions read from the registry now. It takes no lock,
// fetches nothing and writes nothing, so it also answers while the tray program runs.
#include <cstdint>
#include <vector>

#include <wx/string.h>

#include "CommandLineArguments.h"
#include "ProductTable.h"

class CommandLineOutput;

// The restart level's name in JSON: "none", "requested", "forced".
const char* RestartLevelName(int level);

// Prints the plan (words or JSON); EXIT_DONE when something would be done, else
// EXIT_NOTHING_TO_DO. EXIT_UNKNOWN_PRODUCT, with nothing printed and unknownId set, when
// an id names no row.
int PrintDryRun(const CommandLineArguments& arguments, const std::vector<ProductRow>& rows, int64_t checkTime,
                CommandLineOutput& output, wxString& unknownId);
