#pragma once
// The commands of "vyx" (list, check, show, install, upgrade, remove) on the engine.
#include "CommandLineArguments.h"
#include "DownloadOutcome.h"

class CommandLineOutput;

// Runs the parsed command; the exit code (ExitCodes.h).
int RunCommand(const CommandLineArguments& arguments, CommandLineOutput& output);

// The exit code of a download's outcome: each cause that scripts tell apart has its own.
int ExitCodeForDownload(const DownloadVerdict& verdict);
