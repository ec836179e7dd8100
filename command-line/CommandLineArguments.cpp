/*
 * Turns the argument list of "vyx" into a CommandLineArguments, names exit codes by their class,
 * and holds the help text. One table of commands and the options each takes drives three things:
 * the check of a parsed line, the names given to shell completion, and the list of commands an
 * option goes with in an error. ParseCommandLineArguments reads the arguments once, mapping every
 * option to its long name through CanonicalOption and keeping their order. Only after that does it
 * look up the command's row, check each given option against it, and check the number of ids.
 */
#include "CommandLineArguments.h"

#include <algorithm>
#include <cstdlib>

#include "ExitCodes.h"

namespace {

// One row of the table: a command and the long names of the options it takes.
struct CommandOptions {
    const char* command;
    std::vector<std::string> options;  // besides --json and --quiet, which every command takes
};

const std::vector<CommandOptions>& CommandTable()
{
    // Built once, on the first call, and never changed. The row order is the order CommandNames
    // returns and the order of the commands named in an option's error.
    static const std::vector<CommandOptions> table = {
        {"list", {"--upgradable", "--offline", "--wait"}},
        {"check", {"--wait"}},
        {"show", {"--wait"}},
        {"search", {"--wait"}},
        {"install", {"--accept-licence", "--dry-run", "--wait", "--restart-exit-code"}},
        {"upgrade", {"--all", "--accept-licence", "--dry-run", "--wait", "--restart-exit-code"}},
        {"remove", {"--delete-preferences", "--dry-run", "--yes", "--wait", "--restart-exit-code"}},
        {"hold", {"--wait"}},
        {"unhold", {"--wait"}},
    };
    return table;
}

// Returns a pointer into the static table, so it stays valid for the whole run; an empty or
// unknown command gives nullptr.
const CommandOptions* FindCommand(const std::string& command)
{
    for (const CommandOptions& row : CommandTable())
        if (command == row.command)
            return &row;
    return nullptr;
}

// The long name of an option as the table has it; empty when there is none.
std::string CanonicalOption(const std::string& argument)
{
    // --help and --version are in no row. They turn into the commands "help" and "version", which
    // return before the table is consulted.
    if (argument == "--json" || argument == "--all" || argument == "--delete-preferences" ||
        argument == "--upgradable" || argument == "--offline" || argument == "--dry-run" ||
        argument == "--restart-exit-code" || argument == "--help" || argument == "--version")
        return argument;
    if (argument == "--quiet" || argument == "-q")
        return "--quiet";
    if (argument == "--accept-licence" || argument == "--accept-license")
        return "--accept-licence";
    if (argument == "--yes" || argument == "-y")
        return "--yes";
    if (argument == "-h")
        return "--help";
    // rfind at position 0 is a prefix test, so "--wait=abc" maps to --wait and its value is judged
    // later by ParseWaitSeconds; "--waitx" maps to nothing and is an unknown option.
    if (argument == "--wait" || argument.rfind("--wait=", 0) == 0)
        return "--wait";
    return std::string();
}

// --wait=SECONDS: a whole number of seconds, 0 or more.
bool ParseWaitSeconds(const std::string& argument, int& seconds)
{
    // A bare --wait waits the default, 3600 seconds.
    if (argument == "--wait") {
        seconds = kDefaultWaitSeconds;
        return true;
    }
    // Called only for arguments CanonicalOption named --wait, so anything other than "--wait"
    // starts with "--wait=", whose 7 characters are skipped here.
    const std::string text = argument.substr(7);
    // At most 7 digits caps the value at 9999999, so atoi cannot overflow an int. "--wait="
    // (empty), "--wait=-5", "--wait=+5" and "--wait=1.5" are refused; "--wait=0" is taken as 0.
    if (text.empty() || text.size() > 7 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    // The text is digits only, so leading zeros are harmless: "0090" gives 90.
    seconds = std::atoi(text.c_str());
    return true;
}

}  // namespace

// Gives the "class" field of JSON errors and job results. Any code not listed here, EXIT_FAILED
// among them, is reported as "failed".
const char* ExitCodeClass(int code)
{
    switch (code) {
    case EXIT_DONE: return "done";
    case EXIT_USAGE: return "usage";
    case EXIT_NOTHING_TO_DO: return "nothing-to-do";
    case EXIT_NETWORK: return "network";
    case EXIT_DIGEST: return "digest";
    case EXIT_INSTALLER_FAILED: return "installer-failed";
    case EXIT_RESTART_REQUIRED: return "restart-required";
    case EXIT_LICENCE: return "licence";
    case EXIT_BUSY: return "busy";
    case EXIT_UNKNOWN_PRODUCT: return "unknown-product";
    case EXIT_DISK_FULL: return "disk-full";
    case EXIT_CERTIFICATE: return "certificate";
    case EXIT_REFUSED: return "refused";
    case EXIT_METADATA_REFUSED: return "metadata-refused";
    case EXIT_BAD_ANSWER: return "bad-answer";
    case EXIT_CANCELLED: return "cancelled";
    default: return "failed";
    }
}

CommandLineArguments ParseCommandLineArguments(const std::vector<std::string>& arguments)
{
    CommandLineArguments parsed;
    // Checked against the command's row once the command is known, since an option may come before
    // its command.
    std::vector<std::string> given;  // the options given, by their long names, in order
    bool optionsEnded = false;
    for (const std::string& argument : arguments) {
        // Only the first "--" ends the options. After it, anything that starts with '-' is the
        // command or an id, so "vyx search -- -q" searches for "-q", and a second "--" is an id.
        if (!optionsEnded && argument == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && argument.size() > 1 && argument[0] == '-') {
            // A lone "-" is not an option (size must exceed 1); it becomes the command or an id.
            const std::string option = CanonicalOption(argument);
            if (option.empty()) {
                // Only the first error is kept, but the loop goes on, so later arguments still
                // fill the other fields.
                if (parsed.error.empty())
                    parsed.error = "unknown option \"" + argument + "\"";
                continue;
            }
            given.push_back(option);
            // --help always wins over --version: --version leaves "help" in place, and a later
            // --help overwrites "version".
            if (option == "--json")
                parsed.json = true;
            else if (option == "--quiet")
                parsed.quiet = true;
            else if (option == "--accept-licence")
                parsed.acceptLicence = true;
            else if (option == "--delete-preferences")
                parsed.deletePreferences = true;
            else if (option == "--all")
                parsed.all = true;
            else if (option == "--upgradable")
                parsed.upgradable = true;
            else if (option == "--offline")
                parsed.offline = true;
            else if (option == "--dry-run")
                parsed.dryRun = true;
            else if (option == "--yes")
                parsed.yes = true;
            else if (option == "--restart-exit-code")
                parsed.restartExitCode = true;
            else if (option == "--wait") {
                // wait is set even when the seconds are bad. A bare --wait never fails, so the
                // error quotes only text that follows "--wait=".
                parsed.wait = true;
                if (!ParseWaitSeconds(argument, parsed.waitSeconds) && parsed.error.empty())
                    parsed.error = "--wait=SECONDS takes a whole number of seconds, not \"" + argument.substr(7) + "\"";
            } else if (option == "--help")
                parsed.command = "help";
            else if (option == "--version")
                parsed.command = parsed.command == "help" ? parsed.command : "version";
        } else if (parsed.command.empty()) {
            // The first argument that is not an option is the command; every later one is an id or
            // a search word.
            parsed.command = argument;
        } else if (parsed.command != "help" && parsed.command != "version") {
            // Arguments after the help or version command are dropped.
            parsed.ids.push_back(argument);
        }
    }
    // Help and version skip all checks below, so "vyx --help --dry-run" is no error.
    if (!parsed.error.empty() || parsed.command == "help" || parsed.command == "version")
        return parsed;

    const std::string& c = parsed.command;
    const CommandOptions* row = FindCommand(c);
    // With no command at all this error comes first, ahead of the unknown-command error that a
    // nullptr row would otherwise give.
    if (c.empty()) {
        parsed.error = "no command given";
        return parsed;
    }
    if (!row) {
        parsed.error = "unknown command \"" + c + "\"";
        return parsed;
    }
    // The first option outside the row ends the check. For "vyx list --all": --all is only in
    // upgrade's row, which gives "list does not take --all: --all goes only with upgrade".
    for (const std::string& option : given) {
        // Every command takes these two, and no row lists them.
        if (option == "--json" || option == "--quiet")
            continue;
        if (std::find(row->options.begin(), row->options.end(), option) == row->options.end()) {
            // Never empty here: help and version returned earlier, and every other long name
            // CanonicalOption gives sits in at least one row.
            std::string takers;
            for (const CommandOptions& other : CommandTable())
                if (std::find(other.options.begin(), other.options.end(), option) != other.options.end())
                    takers += (takers.empty() ? "" : ", ") + std::string(other.command);
            parsed.error = c + " does not take " + option + ": " + option + " goes only with " + takers;
            return parsed;
        }
    }
    // Count rules per command. The ids of search are its words and may be several; "upgrade" errs
    // when --all and ids are both given or both missing, because then all equals !ids.empty().
    if ((c == "list" || c == "check") && !parsed.ids.empty())
        parsed.error = c + " takes no product id";
    else if ((c == "show" || c == "hold" || c == "unhold") && parsed.ids.size() != 1)
        parsed.error = c + " takes exactly one product id";
    else if (c == "search" && parsed.ids.empty())
        parsed.error = "search needs a text to look for";
    else if ((c == "install" || c == "remove") && parsed.ids.empty())
        parsed.error = c + " needs at least one product id";
    else if (c == "upgrade" && parsed.all == !parsed.ids.empty())
        parsed.error =
            parsed.all ? "upgrade takes product ids or --all, not both" : "upgrade needs product ids or --all";
    // error stays empty only when every check above passed.
    return parsed;
}

// Holds only the table's commands, in table order; help and version are options, not rows.
std::vector<std::string> CommandNames()
{
    std::vector<std::string> names;
    for (const CommandOptions& row : CommandTable())
        names.push_back(row.command);
    return names;
}

// --json and --quiet always come first. An unknown command gets just those two rather than an
// error.
std::vector<std::string> OptionsOfCommand(const std::string& command)
{
    std::vector<std::string> options{"--json", "--quiet"};
    if (const CommandOptions* row = FindCommand(command))
        options.insert(options.end(), row->options.begin(), row->options.end());
    return options;
}

// A raw string literal: "\x1b" and the JSON quotes in it are printed as they stand, not read as
// escapes.
std::string CommandLineHelpText()
{
    return R"(Usage: vyx COMMAND [ID...] [OPTIONS]

Zarnu Software Manager from the command line, on the same engine, settings, logs and
usage reports as the window. Runs without a display.

Commands:
  list              installed and available products (from the last check; checks when
                    there was none)
  check             an update check now, then the same table
  show ID           one product: versions, size, description, links, restart pending
  search TEXT       the products whose id, name or description holds TEXT (case ignored)
  install ID...     download, verify and install products (or their updates)
  upgrade ID...     install the available updates of installed products
  upgrade --all     install every available update
  remove ID...      uninstall products
  hold ID           keep an installed product at its version: neither upgrade nor the
                    window offers a newer one (root only; the machine's policy)
  unhold ID         offer the product's updates again

  ID is a product's short name (HFT), its name as shown (Zarnu Language Pack), its
  module name (HotFolderTool) or its catalogue id (10000301); case does not matter.

Options:
  --json            one JSON document on standard output (errors as JSON on standard error)
  -q, --quiet       no status lines, no progress, no messages about a change; the answer
                    asked for (a table, a product, a dry run) and errors stay
  --upgradable      list: only the installed products that have an update
  --offline         list: from the last check only, never a check now
  --dry-run         install, upgrade, remove: what would be downloaded, installed or
                    removed and the restart that would follow; nothing is changed
  --accept-licence  install, upgrade: accept the licence agreement in force (recorded as
                    the window does)
  --delete-preferences
                    remove: also delete the product's saved preferences
  -y, --yes         remove: no question before removing the last products (which removes
                    the manager too and forces a restart); without it, a run that is not
                    on a terminal refuses
  --wait[=SECONDS]  while another manager runs (the tray program or another vyx), wait
                    until it ends (at most an hour, or SECONDS) rather than refuse; list,
                    show and search need it only when no check has been made yet
  --restart-exit-code
                    install, upgrade, remove: end with exit code 7 when a restart is needed
  -h, --help        this text
  --version         the manager's version

Only one manager changes the machine at a time. While the tray program runs, list, show,
search and dry runs answer from the last check; check, install, upgrade and remove are
refused (exit code 9) unless --wait is given.

Standard output carries only the answer: the table, the product, the outcome, or the JSON
document. Status lines and progress (percent, size, time left) go to standard error, and
only on a terminal. Text from the release service is shown with its control characters
as visible escapes (ESC as \x1b). Ctrl+C stops cleanly: a download keeps its partial file
for the next run; an installation that has started is finished first, the rest is not
started.

JSON (--json):
  list, check, search:
               {"command": "list", "checked": "<ISO time or null>", "restartPending": false,
                "products": [{"id": "HFT", "name": "...", "installed": "1.0" | null,
                              "available": "2.0" | null, "update": true,
                              "held": "1.0" | null, "size": 2356}]}
  show:        {"command": "show", "restartPending": false, "product": {<the fields above>,
                "catalogueId": "...", "module": "...", "description": ["..."], "links": ["..."]}}
  install, upgrade, remove:
               {"command": "install", "dryRun": false, "restartRequired": false,
                "restartLevel": "none" | "requested" | "forced" | "unknown" (dry run:
                not known before the download), "exitCode": 0,
                "results": [{"id": "HFT", "operation": "install" | "upgrade" | "remove",
                             "version": "2.0", "status": "done" | "failed" | "nothing-to-do"
                             | "not-started" | "cancelled" | "would-run", "class":
                             "<exit class>", "message": "..."}]}
  hold, unhold:
               {"command": "hold", "id": "HFT", "held": "1.0" | null,
                "status": "done" | "nothing-to-do", "exitCode": 0}
  errors:      {"error": {"code": 4, "class": "network", "message": "...",
                          "refusal": "bad-signature" (only when a signature was refused)}}

Exit codes:
  0    done (also when a restart is needed: the output says so)
  1    failed otherwise (the message says why)
  2    usage: the command line is wrong, ZARNU_PLATFORM_ROOT is not set, not UTF-8 or not
       a folder,
       or removing the last product was asked for without a terminal and without --yes
  3    nothing to do (also: a product already held, or not held)
  4    network: the release service or a package could not be reached
  5    digest: a downloaded package did not match its digest, or cannot be verified, or a
       product asked for has a signed record that was refused, or the package or its
       definition is not the one its download checked when it is installed
  6    installer failed
  7    restart: a restart pending from an earlier installation blocks this one; with
       --restart-exit-code also a run that succeeded but needs a restart
  8    licence agreement not accepted (run again with --accept-licence)
  9    busy: another manager runs (the tray program or another vyx); --wait waits
  10   unknown product id
  11   disk full: a file could not be written (a package, the catalogue, the registry, the
       platform root, the copy an installation runs from): the disk is full or read-only;
       the message names the folder
  12   certificate: a server's certificate was refused (or no secure connection)
  13   refused: a package or the catalogue is larger than allowed, or the catalogue cannot
       be read safely, or the package cannot be copied where no other account can change
       it before it is installed (a link, a folder another account owns or can write)
  14   metadata refused: no fresh signed catalogue was accepted (its signature, its
       freshness or the keys), also when the last good catalogue answered; or the
       licence offered cannot be accepted: its text was refused
  15   bad answer: the release service's answer could not be read (its records are not
       JSON, or its catalogue came whole but is not well-formed XML)
  130  cancelled (Ctrl+C), or the question before a removal was answered no

Environment:
  ZARNU_PLATFORM_ROOT
                    the folder that stands in for the machine (registry, known folders);
                    it must exist: vyx makes none
)";
}
