#include "DryRun.h"

#include <algorithm>

#include <json/value.h>

#include "CommandLineOutput.h"
#include "ExitCodes.h"
#include "HoldPolicy.h"
#include "Product.h"
#include "ProductSelection.h"
#include "RegistryAccess.h"
#include "RestartMarkers.h"
#include "TerminalText.h"

namespace {

struct PlannedStep {
    const ProductRow* row = nullptr;
    const char* operation = "install";  // install, upgrade, remove
    bool runs = false;                  // false: nothing to do (message says why)
    bool removesManager = false;        // the last product: the manager goes too
    wxString message;
};

std::string Utf8(const wxString& text)
{
    return std::string(text.utf8_str());
}

wxString SizeText(int64_t size)
{
    return size >= 0 ? wxString::Format(wxS(" (%lld bytes to download)"), static_cast<long long>(size)) : wxString();
}

PlannedStep PlanStep(const std::string& command, const ProductRow& row, const std::vector<ProductRow>& rows)
{
    PlannedStep step;
    step.row = &row;
    const wxString id = SafeField(row.id);
    const bool installed = !row.installed.empty();
    if (command == "remove") {
        step.operation = "remove";
        if (!installed) {
            step.message = id + wxS(" is not installed.");
            return step;
        }
        step.runs = true;
        const bool anyOther = std::any_of(rows.begin(), rows.end(), [&](const ProductRow& other) {
            return &other != &row && !other.installed.empty();
        });
        step.removesManager = RemovalLeavesNoProduct(GetPackageRegistryPath(row.id, row.registryName), anyOther);
        step.message = wxS("Would remove ") + id + wxS(" ") + SafeField(row.installed) + wxS(".");
        if (step.removesManager)
            step.message += wxS(" No product would be left: Zarnu Software Manager would remove itself too.");
        return step;
    }
    step.operation = installed ? "upgrade" : "install";
    if (command == "upgrade" && !installed) {
        step.message = id + wxS(" is not installed; \"vyx install ") + id + wxS("\" installs it.");
    } else if (HoldKeepsBack(row.held, row.available)) {
        step.message = id + wxS(" ") + (installed ? SafeField(row.installed) : wxString(wxS("(not installed)"))) +
                       wxS(": ") + DescribeHeldVersions(row.installed, row.held, row.available, SafeField(row.available)) +
                       wxS(" (\"vyx unhold ") + id + wxS("\" releases it).");
    } else if (installed && !row.update) {
        step.message = id + wxS(" ") + SafeField(row.installed) + wxS(" is installed and up to date.");
    } else if (row.available.empty()) {
        step.message = wxS("No package of ") + id + wxS(" is offered.");
    } else {
        step.runs = true;
        step.message = wxS("Would download ") + id + wxS(" ") + SafeField(row.available) + SizeText(row.size) +
                       (installed ? wxS(" and upgrade it from ") + SafeField(row.installed) : wxS(" and install it")) +
                       wxS(".");
    }
    return step;
}

}  // namespace

const char* RestartLevelName(int level)
{
    switch (level) {
    case RESTART_FORCED: return "forced";
    case RESTART_REQUESTED: return "requested";
    default: return "none";
    }
}

int PrintDryRun(const CommandLineArguments& arguments, const std::vector<ProductRow>& rows, int64_t checkTime,
                CommandLineOutput& output, wxString& unknownId)
{
    // The rows named, each once, in the order given.
    std::vector<const ProductRow*> chosen;
    if (arguments.all) {
        for (const ProductRow& row : rows)  // and what a hold keeps back, said rather than left out
            if (row.update || (!row.installed.empty() && HoldKeepsBack(row.held, row.available)))
                chosen.push_back(&row);
    } else {
        for (const std::string& text : arguments.ids) {
            const wxString id = TextFromOutsideBytes(text);
            const auto found = std::find_if(rows.begin(), rows.end(), [&](const ProductRow& row) { return RowIsNamed(row, id); });
            if (found == rows.end()) {
                unknownId = id;
                return EXIT_UNKNOWN_PRODUCT;
            }
            if (std::find(chosen.begin(), chosen.end(), &*found) == chosen.end())
                chosen.push_back(&*found);
        }
    }
    std::vector<PlannedStep> steps;
    for (const ProductRow* row : chosen)
        steps.push_back(PlanStep(arguments.command, *row, rows));
    const bool anyRuns = std::any_of(steps.begin(), steps.end(), [](const PlannedStep& step) { return step.runs; });
    const bool forced = std::any_of(steps.begin(), steps.end(), [](const PlannedStep& step) { return step.removesManager; });
    const int code = anyRuns ? EXIT_DONE : EXIT_NOTHING_TO_DO;
    // A removal of the last product always ends in a forced restart, any other removal in
    // none; an installation's restart is named by its package's definition, which comes
    // with the download.
    const bool anyInstallRuns = std::any_of(steps.begin(), steps.end(), [](const PlannedStep& step) {
        return step.runs && std::string(step.operation) != "remove";
    });
    const char* restart = forced ? "forced" : anyInstallRuns ? "unknown" : "none";

    if (output.IsJson()) {
        Json::Value document(Json::objectValue);
        document["command"] = arguments.command;
        document["dryRun"] = true;
        document["checked"] = CheckTimeToJson(checkTime);
        document["restartPending"] = IsSystemRestartPending();
        document["restartRequired"] = forced;
        document["restartLevel"] = restart;
        document["exitCode"] = code;
        Json::Value results(Json::arrayValue);
        for (const PlannedStep& step : steps) {
            Json::Value item(Json::objectValue);
            item["id"] = Utf8(step.row->id);
            item["operation"] = step.operation;
            const wxString& version = std::string(step.operation) == "remove" ? step.row->installed : step.row->available;
            item["version"] = version.empty() ? Json::Value() : Json::Value(Utf8(version));
            item["status"] = step.runs ? "would-run" : "nothing-to-do";
            item["class"] = ExitCodeClass(step.runs ? EXIT_DONE : EXIT_NOTHING_TO_DO);
            item["size"] = std::string(step.operation) != "remove" && step.runs && step.row->size >= 0
                               ? Json::Value(Json::Int64(step.row->size))
                               : Json::Value();
            item["removesManager"] = step.removesManager;
            item["message"] = Utf8(step.message);
            results.append(item);
        }
        document["results"] = results;
        output.Document(document);
        return code;
    }
    if (steps.empty())
        output.Answer(wxS("No updates are available."));
    for (const PlannedStep& step : steps)
        output.Answer(step.message);
    if (forced)
        output.Answer(wxS("Restart: forced; the computer would have to restart."));
    else if (anyInstallRuns)
        output.Answer(wxS("Restart: as each package's definition asks (it comes with the download)."));
    else if (anyRuns)
        output.Answer(wxS("Restart: none."));
    output.Answer(wxS("Dry run: nothing was changed."));
    return code;
}
