/*
 * Prints what install, upgrade or remove would do, in words or as one JSON document, from the
 * saved rows and without running anything. PrintDryRun picks the rows, builds a Product record for
 * every row, asks PlanOperation for a plan over the chosen ones, and takes the exit code from the
 * plan's steps through ExitCodeForPlanStep. StepText words each step, and DescribeNotRunning
 * covers steps that do not run. The printing pairs step i with chosen row i, so it relies on the
 * plan giving one step per chosen product, in the order of chosenProducts.
 */
#include "DryRun.h"

#include <algorithm>

#include <json/value.h>

#include "CommandLineOutput.h"
#include "ExitCodes.h"
#include "HoldPolicy.h"
#include "OperationPlan.h"
#include "PlanText.h"
#include "Product.h"
#include "ProductSelection.h"
#include "RestartMarkers.h"
#include "TerminalText.h"

namespace {

// JSON values take std::string, so wxString text is passed as its UTF-8 bytes.
std::string Utf8(const wxString& text)
{
    return std::string(text.utf8_str());
}

// A negative size means the size is unknown and adds nothing; 1048576 gives " (1048576 bytes to
// download)".
wxString SizeText(int64_t size)
{
    return size >= 0 ? wxString::Format(wxS(" (%lld bytes to download)"), static_cast<long long>(size)) : wxString();
}

// Any command other than "remove" or "upgrade" plans an install.
PlanKind KindOfCommand(const std::string& command)
{
    return command == "remove" ? PlanKind::Remove : command == "upgrade" ? PlanKind::Upgrade : PlanKind::Install;
}

// The reverse mapping, for the JSON "operation" field; anything that is neither Remove nor Install
// is named "upgrade".
const char* OperationName(PlanKind operation)
{
    return operation == PlanKind::Remove ? "remove" : operation == PlanKind::Install ? "install" : "upgrade";
}

// The line of a step, from the engine's plan.
wxString StepText(const ProductPlan& step, const ProductRow& row, bool removesManager)
{
    // A step that does not run is worded by DescribeNotRunning. The note that the manager goes too
    // is added only to a removal that runs.
    if (!step.Runs())
        return DescribeNotRunning(step);
    const wxString id = SafeField(row.id);
    if (step.operation == PlanKind::Remove) {
        wxString text = wxS("Would remove ") + id + wxS(" ") + SafeField(row.installed) + wxS(".");
        if (removesManager)
            text += wxS(" ") + ManagerGoesTooText();
        return text;
    }
    // For example, an upgrade of "abc" from 1.0 to 2.0 with a size of 500 reads "Would download
    // abc 2.0 (500 bytes to download) and upgrade it from 1.0.".
    return wxS("Would download ") + id + wxS(" ") + SafeField(row.available) + SizeText(row.size) +
           (step.operation == PlanKind::Upgrade ? wxS(" and upgrade it from ") + SafeField(row.installed)
                                                : wxString(wxS(" and install it"))) +
           wxS(".");
}

const char* StepStatus(const ProductPlan& step)
{
    const int code = ExitCodeForPlanStep(step);
    // Goes through the step's exit code, so the JSON status always agrees with its "class": 0 is
    // would-run, 3 is nothing-to-do, anything else is failed.
    return code == EXIT_DONE ? "would-run" : code == EXIT_NOTHING_TO_DO ? "nothing-to-do" : "failed";
}

}  // namespace

// Only the forced and requested levels have names of their own; any other value, known or not,
// reads "none".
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
    // With all set, the chosen rows are those with an update, plus installed rows whose hold keeps
    // the offered version back, so a held product is reported rather than silently missing.
    if (arguments.all) {
        for (const ProductRow& row : rows)  // and what a hold keeps back, said rather than left out
            if (row.update || (!row.installed.empty() && HoldKeepsBack(row.held, row.available)))
                chosen.push_back(&row);
    } else {
        // Each id is resolved by RowIsNamed to the first matching row. The first id that matches
        // nothing stops the run before anything is printed.
        for (const std::string& text : arguments.ids) {
            const wxString id = TextFromOutsideBytes(text);
            const auto found =
                std::find_if(rows.begin(), rows.end(), [&](const ProductRow& row) { return RowIsNamed(row, id); });
            if (found == rows.end()) {
                unknownId = id;
                return EXIT_UNKNOWN_PRODUCT;
            }
            // Pointers are compared, so a row named twice, or by two of its names, is planned
            // once.
            if (std::find(chosen.begin(), chosen.end(), &*found) == chosen.end())
                chosen.push_back(&*found);
        }
    }
    // The engine plans from records standing for the rows, as the real run plans from the check's.
    ProductList products;
    // Every row becomes a product, not just the chosen ones, and the whole list goes to the plan
    // as its context.
    for (const ProductRow& row : rows)
        products.push_back(ProductOfRow(row));
    std::vector<Product*> chosenProducts;
    for (const ProductRow* row : chosen)
        chosenProducts.push_back(&products[static_cast<size_t>(row - rows.data())]);
    const OperationPlan plan = PlanOperation(KindOfCommand(arguments.command), chosenProducts, products);
    const bool forced = plan.restart == ExpectedRestart::Forced;
    // The real run ends with the first refusal's code when a step is refused.
    int code = plan.AnyRuns() ? EXIT_DONE : EXIT_NOTHING_TO_DO;
    for (const ProductPlan& step : plan.steps)
        if (ExitCodeForPlanStep(step) == EXIT_FAILED) {
            code = EXIT_FAILED;
            break;
        }

    // JSON output returns here, so none of the word lines below are printed.
    if (output.IsJson()) {
        Json::Value document(Json::objectValue);
        document["command"] = arguments.command;
        document["dryRun"] = true;
        document["checked"] = CheckTimeToJson(checkTime);
        // restartPending is the system's state now, while restartRequired and restartLevel
        // describe the restart this plan would bring.
        document["restartPending"] = IsSystemRestartPending();
        document["restartRequired"] = forced;
        document["restartLevel"] = ExpectedRestartName(plan.restart);
        document["exitCode"] = code;
        Json::Value results(Json::arrayValue);
        for (size_t i = 0; i < plan.steps.size(); ++i) {
            const ProductPlan& step = plan.steps[i];
            const ProductRow& row = *chosen[i];
            Json::Value item(Json::objectValue);
            item["id"] = Utf8(row.id);
            item["operation"] = OperationName(step.operation);
            // A removal reports the version installed, and an install or upgrade the version
            // offered. An empty version becomes JSON null.
            const wxString& version = step.operation == PlanKind::Remove ? row.installed : row.available;
            item["version"] = version.empty() ? Json::Value() : Json::Value(Utf8(version));
            item["status"] = StepStatus(step);
            item["verdict"] = PlanVerdictName(step.verdict);
            item["class"] = ExitCodeClass(ExitCodeForPlanStep(step));
            // The size is given only for a step that downloads and whose size is known; otherwise
            // it is null.
            item["size"] = step.Downloads() && row.size >= 0 ? Json::Value(Json::Int64(row.size)) : Json::Value();
            // true only on a removal that runs, when the plan's removals leave no product.
            item["removesManager"] = step.Runs() && step.operation == PlanKind::Remove && plan.removesManager;
            item["message"] = Utf8(StepText(step, row, plan.removesManager));
            results.append(item);
        }
        document["results"] = results;
        output.Document(document);
        return code;
    }
    // For example, all with no update and no hold picks no row, so this line stands alone.
    if (plan.steps.empty())
        output.Answer(wxS("No updates are available."));
    for (size_t i = 0; i < plan.steps.size(); ++i)
        output.Answer(StepText(plan.steps[i], *chosen[i], plan.removesManager));
    // Only one restart line is printed, forced first. "none" appears only when something would
    // run, so a plan where nothing runs prints no restart line.
    if (forced)
        output.Answer(wxS("Restart: forced; the computer would have to restart."));
    else if (plan.restart == ExpectedRestart::AsPackageSays)
        output.Answer(wxS("Restart: as each package's definition asks (it comes with the download)."));
    else if (plan.AnyRuns())
        output.Answer(wxS("Restart: none."));
    // Printed at the end of every word output, whatever the code.
    output.Answer(wxS("Dry run: nothing was changed."));
    return code;
}
