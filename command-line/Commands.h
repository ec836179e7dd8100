#pragma once
// The commands of "vyx" (list, check, show, install, upgrade, remove) on the engine.
#include "CommandLineArguments.h"

class CommandLineOutput;

// Runs the parsed command; the exit code (ExitCodes.h).
int RunCommand(const CommandLineArguments& arguments, CommandLineOutput& output);
