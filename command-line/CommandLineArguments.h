#pragma once
// The command line of "vyx": one command, its product ids and the options, in any order.
//
//   vyx list | check | show ID | install ID... | upgrade ID... | upgrade --all | remove ID
//       [--json] [--quiet] [--accept-licence] [--delete-preferences]
//   vyx --help | --version
#include <string>
#include <vector>

struct CommandLineArguments {
    std::string command;              // list, check, show, install, upgrade, remove, help, version
    std::vector<std::string> ids;     // product ids as given
    bool all = false;                 // upgrade --all
    bool json = false;
    bool quiet = false;
    bool acceptLicence = false;
    bool deletePreferences = false;   // remove: also the product's saved preferences
    std::string error;                // not empty: the line is wrong (usage)
};

CommandLineArguments ParseCommandLineArguments(const std::vector<std::string>& arguments);

// The text of "vyx --help": commands, options, the JSON shape and the exit codes.
std::string CommandLineHelpText();
