#pragma once
// The command line of "vyx": one command, its product ids (or search words) and the
// options, in any order. Each command takes only the options of its row in the table of
// CommandLineArguments.cpp; any other is a usage error.
//
//   vyx list [--upgradable] [--offline] | check | show ID | search TEXT
//       | install ID... | upgrade ID... | upgrade --all | remove ID
//       [--json] [--quiet] [--accept-licence] [--delete-preferences] [--dry-run] [--yes]
//       [--wait[=SECONDS]] [--restart-exit-code]
//   vyx --help | --version
#include <string>
#include <vector>

struct CommandLineArguments {
    std::string command;           // list, check, show, search, install, upgrade, remove, help, version
    std::vector<std::string> ids;  // product ids (or names) as given; search: the words
    bool all = false;              // upgrade --all
    bool json = false;
    bool quiet = false;
    bool acceptLicence = false;
    bool deletePreferences = false;  // remove: also the product's saved preferences
    bool upgradable = false;         // list: only products with an update
    bool offline = false;            // list: from the last check only, never a check now
    bool dryRun = false;             // install, upgrade, remove: say what would be done
    bool yes = false;                // remove: no question before removing the last product
    bool wait = false;               // wait for a running manager to end
    int waitSeconds = 0;             // how long at most
    bool restartExitCode = false;    // a needed restart ends with EXIT_RESTART_REQUIRED
    std::string error;               // not empty: the line is wrong (usage)
};

// How long --wait waits for a running manager unless told otherwise.
constexpr int kDefaultWaitSeconds = 3600;

CommandLineArguments ParseCommandLineArguments(const std::vector<std::string>& arguments);

// The text of "vyx --help": commands, options, the JSON shape and the exit codes. The man
// page is made from it.
std::string CommandLineHelpText();

// The commands and the options each one takes (for the shell completion and its test).
std::vector<std::string> CommandNames();
std::vector<std::string> OptionsOfCommand(const std::string& command);
