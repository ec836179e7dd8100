#include "CommandLineArguments.h"

#include "ExitCodes.h"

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
    case EXIT_CANCELLED: return "cancelled";
    default: return "failed";
    }
}

CommandLineArguments ParseCommandLineArguments(const std::vector<std::string>& arguments)
{
    CommandLineArguments parsed;
    bool optionsEnded = false;
    for (const std::string& argument : arguments) {
        if (!optionsEnded && argument == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && argument.size() > 1 && argument[0] == '-') {
            if (argument == "--json")
                parsed.json = true;
            else if (argument == "--quiet" || argument == "-q")
                parsed.quiet = true;
            else if (argument == "--accept-licence" || argument == "--accept-license")
                parsed.acceptLicence = true;
            else if (argument == "--delete-preferences")
                parsed.deletePreferences = true;
            else if (argument == "--all")
                parsed.all = true;
            else if (argument == "--help" || argument == "-h")
                parsed.command = "help";
            else if (argument == "--version")
                parsed.command = parsed.command == "help" ? parsed.command : "version";
            else if (parsed.error.empty())
                parsed.error = "unknown option \"" + argument + "\"";
        } else if (parsed.command.empty()) {
            parsed.command = argument;
        } else if (parsed.command != "help" && parsed.command != "version") {
            parsed.ids.push_back(argument);
        }
    }
    if (!parsed.error.empty() || parsed.command == "help" || parsed.command == "version")
        return parsed;

    const std::string& c = parsed.command;
    if (c.empty())
        parsed.error = "no command given";
    else if (c != "list" && c != "check" && c != "show" && c != "install" && c != "upgrade" && c != "remove")
        parsed.error = "unknown command \"" + c + "\"";
    else if ((c == "list" || c == "check") && !parsed.ids.empty())
        parsed.error = c + " takes no product id";
    else if ((c == "show" || c == "remove") && parsed.ids.size() != 1)
        parsed.error = c + " takes exactly one product id";
    else if (c == "install" && parsed.ids.empty())
        parsed.error = "install needs at least one product id";
    else if (c == "upgrade" && parsed.all == !parsed.ids.empty())
        parsed.error = parsed.all ? "upgrade takes product ids or --all, not both" : "upgrade needs product ids or --all";
    else if (parsed.all && c != "upgrade")
        parsed.error = "--all goes only with upgrade";
    else if (parsed.deletePreferences && c != "remove")
        parsed.error = "--delete-preferences goes only with remove";
    return parsed;
}

std::string CommandLineHelpText()
{
    return R"(Usage: vyx COMMAND [ID...] [OPTIONS]

Zarnu Software Manager from the command line, on the same engine, settings, logs and
usage reports as the window. Runs without a display. Only one manager runs at a time:
while the tray program runs, commands that check or change anything are refused.

Commands:
  list              installed and available products (from the last check; checks when
                    there was none)
  check             an update check now, then the same table
  show ID           one product: versions, size, description, links, restart pending
  install ID...     download, verify and install products (or their updates)
  upgrade ID...     install the available updates of installed products
  upgrade --all     install every available update
  remove ID         uninstall a product

  ID is a product's short name (HFT), its module name (HotFolderTool) or its catalogue id
  (10000301); case does not matter.

Options:
  --json            one JSON document on standard output (errors too, on standard error)
  --quiet, -q       no messages and no progress; only errors and --json output
  --accept-licence  accept the licence agreement in force (recorded as the window does)
  --delete-preferences
                    remove: also delete the product's saved preferences
  --help, -h        this text
  --version         the manager's version

Progress (percent, size, time left) is shown on standard error when it is a terminal,
never on a pipe. Ctrl+C stops cleanly: a download keeps its partial file for the next
run; an installation that has started is finished first, the rest is not started.

JSON (--json):
  list, check: {"command": "list", "checked": "<ISO time or null>", "restartPending": false,
                "products": [{"id": "HFT", "name": "...", "installed": "1.0" | null,
                              "available": "2.0" | null, "update": true, "size": 2356}]}
  show:        {"command": "show", "restartPending": false, "product": {<the fields above>,
                "catalogueId": "...", "module": "...", "description": ["..."], "links": ["..."]}}
  install, upgrade, remove:
               {"command": "install", "restartRequired": false, "exitCode": 0,
                "results": [{"id": "HFT", "operation": "install" | "upgrade" | "remove",
                             "version": "2.0", "status": "done" | "failed" | "nothing-to-do"
                             | "not-started" | "cancelled", "class": "<exit class>",
                             "message": "..."}]}
  errors:      {"error": {"code": 4, "class": "network", "message": "..."}}

Exit codes:
  0    done
  1    failed otherwise (the message says why)
  2    usage: the command line is wrong
  3    nothing to do
  4    network: the release service or a package could not be reached
  5    digest: a downloaded package did not match its digest, or cannot be verified
  6    installer failed
  7    restart required (after this run, or still pending from an earlier installation)
  8    licence agreement not accepted (run again with --accept-licence)
  9    busy: another manager runs (the tray program or another vyx)
  10   unknown product id
  11   disk full: a downloaded file could not be written
  12   certificate: a server's certificate was refused (or no secure connection)
  13   refused: a download or the catalogue is larger than allowed or failed a safety check
  130  cancelled (Ctrl+C)
)";
}
