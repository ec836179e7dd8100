#include "Commands.h"

#include <algorithm>
#include <optional>
#include <vector>

#include <json/value.h>
#include <malloc.h>

#include "CommandLineOutput.h"
#include "DryRun.h"
#include "EngineSession.h"
#include "ExitCodes.h"
#include "HoldPolicy.h"
#include "platform/AdministratorFile.h"
#include "LicenseAgreement.h"
#include "MetadataSignature.h"
#include "Logger.h"
#include "OperationPlan.h"
#include "PlanText.h"
#include "ModuleSettings.h"
#include "PreferenceFiles.h"
#include "PrintServerFacts.h"
#include "ProductSelection.h"
#include "ProductTable.h"
#include "ProgramFolders.h"
#include "RegistryAccess.h"
#include "RemovalQuestion.h"
#include "RestartMarkers.h"
#include "TerminalText.h"
#include "UpdatesFile.h"
#include "WEJDataReporter.h"
#include "platform/Root.h"

namespace {

std::string Utf8(const wxString& text)
{
    return std::string(text.utf8_str());
}

// ---- list, check, show ----------------------------------------------------------------------

// The signed state of the catalogue a check used, and the offers it refused.
Json::Value TrustToJson(const UpdateCheckResult& result)
{
    const CatalogueTrust& catalogue = result.GetCatalogueTrust();
    Json::Value trust(Json::objectValue);
    trust["signedBy"] = catalogue.signedBy.empty() ? Json::Value() : Json::Value(Utf8(catalogue.signedBy));
    trust["serial"] = catalogue.signedBy.empty() ? Json::Value() : Json::Value(Json::UInt64(catalogue.serial));
    trust["expires"] = catalogue.signedBy.empty() ? Json::Value() : Json::Value(FormatUtcTime(catalogue.expires));
    trust["refused"] = catalogue.Refused() ? Json::Value(MetadataRefusalName(catalogue.refusal)) : Json::Value();
    trust["lastGoodInUse"] = catalogue.lastGoodInUse;
    Json::Value offers(Json::arrayValue);
    for (const UpdateCheckResult::RefusedOffer& offer : result.GetRefusedOffers()) {
        Json::Value item(Json::objectValue);
        item["catalogueId"] = Utf8(offer.productId);
        item["refused"] = MetadataRefusalName(offer.refusal);
        item["message"] = Utf8(offer.detail.empty() ? DescribeMetadataRefusal(offer.refusal)
                                                    : DescribeMetadataRefusal(offer.refusal) + wxS(" ") + offer.detail);
        offers.append(item);
    }
    trust["refusedOffers"] = offers;
    trust["message"] = Utf8(DescribeCatalogueTrust(catalogue));
    return trust;
}

// The table; a check's result (null for the rows of an earlier check) adds the catalogue's trust.
void PrintTable(CommandLineOutput& output, const char* command, const std::vector<ProductRow>& rows, int64_t checkTime,
                const UpdateCheckResult* checked = nullptr)
{
    const bool restartPending = IsSystemRestartPending();
    if (output.IsJson()) {
        Json::Value document(Json::objectValue);
        document["command"] = command;
        document["checked"] = CheckTimeToJson(checkTime);
        document["restartPending"] = restartPending;
        if (checked)
            document["catalogue"] = TrustToJson(*checked);
        Json::Value products(Json::arrayValue);
        for (const ProductRow& row : rows)
            products.append(RowToJson(row, false));
        document["products"] = products;
        output.Document(document);
        return;
    }
    // The table's cells only, made safe: descriptions and links stay out of the copy.
    std::vector<ProductRow> shown;
    shown.reserve(rows.size());
    for (const ProductRow& row : rows) {
        ProductRow cells;
        cells.id = row.id;
        cells.name = row.name;
        cells.installed = row.installed;
        cells.available = row.available;
        cells.update = row.update;
        cells.held = row.held;
        shown.push_back(RowForTerminal(cells));
    }
    wxString table = FormatTable(shown);
    table.RemoveLast();  // Answer ends the line
    output.Answer(table);
    // A refusal was told as a warning; an unsigned catalogue is the plain case, not told.
    // Standard output holds only the table.
    if (checked && !checked->GetCatalogueTrust().Refused() && !checked->GetCatalogueTrust().signedBy.empty())
        output.Note(DescribeCatalogueTrust(checked->GetCatalogueTrust()));
    if (restartPending)
        output.Note(wxS("A restart of the computer is pending."));
}

// A check now, with the lock held by the caller; saves what the window saves and the rows,
// which go to the caller when it asks for them, in place of the result's products.
CheckEnd CheckNow(EngineSession& session, CommandLineOutput& output, UpdateCheckResult& result,
                  std::vector<ProductRow>* rowsOut = nullptr, bool tellRefusals = true)
{
    output.Status(wxS("Checking for updates..."));
    const CheckEnd end = session.Check(result, tellRefusals);
    if (!end.listStands)
        return end;
    WriteUpdatesJson(result.GetProducts());
    if (!rowsOut) {
        SaveLastCheck(RowsOfProducts(result.GetProducts()), result.GetCheckTime());
        return end;
    }
    // A caller that asks for the rows needs no products: each goes once its row is made.
    *rowsOut = TakeRowsOfProducts(result.GetProducts());
    // The products were made on the check's thread, in a heap this thread does not reuse:
    // their pages go back now, before the rows are written out and shown.
    malloc_trim(0);
    SaveLastCheck(*rowsOut, result.GetCheckTime());
    return end;
}

// A check now under the manager's lock, which is let go once the check is done. Only the
// rows are kept of the products: the caller shows them, and the products would hold
// several times their memory meanwhile.
CheckEnd CheckInASessionOfItsOwn(CommandLineOutput& output, UpdateCheckResult& result, std::vector<ProductRow>& rows,
                                 int waitSeconds = 0)
{
    EngineSession session(output);
    const int locked = session.TakeManagerLock(waitSeconds);
    const CheckEnd end = locked == EXIT_DONE ? CheckNow(session, output, result, &rows) : CheckEnd{locked, false};
    ProductList().swap(result.GetProducts());
    return end;
}

// The last check's rows, told when offers of it have passed their signed expiry (they are not
// shown: only a new check can offer them again).
bool LoadLastCheckTelling(CommandLineOutput& output, std::vector<ProductRow>& rows, int64_t& checkTime)
{
    size_t withdrawn = 0;
    if (!LoadLastCheck(rows, checkTime, &withdrawn))
        return false;
    if (withdrawn == 1)
        output.Warning(wxS("An offer of the last check has passed its signed expiry and is not shown: \"vyx check\" "
                           "renews the offers."));
    else if (withdrawn > 1)
        output.Warning(wxString::Format(wxS("%zu offers of the last check have passed their signed expiry and are not "
                                            "shown: \"vyx check\" renews the offers."),
                                        withdrawn));
    return true;
}

// The rows of the last check, or of a check made now when there was none (a list standing on
// the last good catalogue serves too).
int LastOrNewRows(const CommandLineArguments& arguments, CommandLineOutput& output, std::vector<ProductRow>& rows,
                  int64_t& checkTime)
{
    if (LoadLastCheckTelling(output, rows, checkTime))
        return EXIT_DONE;
    UpdateCheckResult result;
    const CheckEnd end = CheckInASessionOfItsOwn(output, result, rows, arguments.wait ? arguments.waitSeconds : 0);
    if (!end.listStands)
        return end.code;
    checkTime = result.GetCheckTime();
    return EXIT_DONE;
}

int RunList(const CommandLineArguments& arguments, CommandLineOutput& output)
{
    std::vector<ProductRow> rows;
    int64_t checkTime = UpdateCheckResult::kInvalidTime;
    if (arguments.offline) {
        if (!LoadLastCheckTelling(output, rows, checkTime)) {
            output.Error(EXIT_NOTHING_TO_DO, wxS("No check has been made yet: \"vyx check\" makes one."));
            return EXIT_NOTHING_TO_DO;
        }
    } else {
        const int code = LastOrNewRows(arguments, output, rows, checkTime);
        if (code != EXIT_DONE)
            return code;
    }
    if (arguments.upgradable)
        rows.erase(std::remove_if(rows.begin(), rows.end(), [](const ProductRow& row) { return !row.update; }),
                   rows.end());
    PrintTable(output, "list", rows, checkTime);
    return EXIT_DONE;
}

int RunSearch(const CommandLineArguments& arguments, CommandLineOutput& output)
{
    wxString text;
    for (const std::string& word : arguments.ids)
        text << (text.empty() ? wxS("") : wxS(" ")) << TextFromOutsideBytes(word);
    std::vector<ProductRow> rows;
    int64_t checkTime = UpdateCheckResult::kInvalidTime;
    const int code = LastOrNewRows(arguments, output, rows, checkTime);
    if (code != EXIT_DONE)
        return code;
    rows.erase(
        std::remove_if(rows.begin(), rows.end(), [&](const ProductRow& row) { return !RowHoldsText(row, text); }),
        rows.end());
    PrintTable(output, "search", rows, checkTime);
    return EXIT_DONE;
}

int RunCheck(const CommandLineArguments& arguments, CommandLineOutput& output)
{
    UpdateCheckResult result;
    std::vector<ProductRow> rows;
    const CheckEnd end = CheckInASessionOfItsOwn(output, result, rows, arguments.wait ? arguments.waitSeconds : 0);
    if (!end.listStands)
        return end.code;
    PrintTable(output, "check", rows, result.GetCheckTime(), &result);
    const int licence = LicenseToAccept(result.GetEulaNewVersion(), GetUpdatePreference(wxS("acceptedEulaVersion")));
    const LicenseAgreementVerdict agreement =
        JudgeLicenseAgreement(licence, result.GetEulaNewVersion(), result.GetLicenseTextRefusal());
    if (!agreement.mayAgree)
        output.Warning(agreement.why);
    else if (licence != LICENSE_ACCEPTED)
        output.Warning(
            wxS("The licence agreement has not been accepted yet: install and upgrade need --accept-licence."));
    return end.code;  // the check's verdict: a list on the last good catalogue has a code of its own
}

int UnknownProduct(CommandLineOutput& output, const wxString& id)
{
    output.Error(EXIT_UNKNOWN_PRODUCT, wxS("No product \"") + id +
                                           wxS("\" is known. \"vyx list\" shows the ids; \"vyx check\" renews them."));
    return EXIT_UNKNOWN_PRODUCT;
}

int RunShow(const CommandLineArguments& arguments, CommandLineOutput& output)
{
    const wxString id = TextFromOutsideBytes(arguments.ids.front());
    std::vector<ProductRow> rows;
    int64_t checkTime = UpdateCheckResult::kInvalidTime;
    const int code = LastOrNewRows(arguments, output, rows, checkTime);
    if (code != EXIT_DONE)
        return code;
    const auto found =
        std::find_if(rows.begin(), rows.end(), [&](const ProductRow& row) { return RowIsNamed(row, id); });
    if (found == rows.end())
        return UnknownProduct(output, id);
    const bool restartPending = IsSystemRestartPending();
    if (output.IsJson()) {
        Json::Value document(Json::objectValue);
        document["command"] = "show";
        document["checked"] = CheckTimeToJson(checkTime);
        document["restartPending"] = restartPending;
        document["product"] = RowToJson(*found, true);
        output.Document(document);
    } else {
        wxString text = FormatDetails(RowForTerminal(*found), restartPending);
        text.RemoveLast();
        output.Answer(text);
    }
    return EXIT_DONE;
}

// ---- hold, unhold ------------------------------------------------------------------------------

// Holds an installed product at its version, or releases it, in the machine's policy.
int RunHold(const CommandLineArguments& arguments, CommandLineOutput& output)
{
    const bool hold = arguments.command == "hold";
    const wxString id = TextFromOutsideBytes(arguments.ids.front());
    if (!platform::IsMachineAdministrator()) {
        output.Error(EXIT_FAILED, wxString::Format(wxS("%s: %s."), hold ? wxS("Cannot hold") : wxS("Cannot release"),
                                                   DescribeHoldChange(HoldChange::NotAdministrator)));
        return EXIT_FAILED;
    }
    std::vector<ProductRow> rows;
    int64_t checkTime = UpdateCheckResult::kInvalidTime;
    const int found = LastOrNewRows(arguments, output, rows, checkTime);
    if (found != EXIT_DONE)
        return found;
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const ProductRow& r) { return RowIsNamed(r, id); });
    if (row == rows.end())
        return UnknownProduct(output, id);
    const wxString shown = RowForTerminal(*row).id;
    if (hold && row->installed.empty()) {
        output.Error(EXIT_NOTHING_TO_DO, shown + wxS(" is not installed: there is no version to hold."));
        return EXIT_NOTHING_TO_DO;
    }
    wxString why;
    const HoldChange change = hold ? HoldProduct(row->id, row->installed, &why) : ReleaseProduct(row->id, &why);
    const int code = change == HoldChange::Done        ? EXIT_DONE
                     : change == HoldChange::Unchanged ? EXIT_NOTHING_TO_DO
                                                       : EXIT_FAILED;
    wxString message;
    if (change == HoldChange::Done)
        message = hold ? shown + wxS(" is held at ") + RowForTerminal(*row).installed +
                             wxS(": no upgrade offers a newer version.")
                       : shown + wxS(" is no longer held: its updates are offered again.");
    else if (change == HoldChange::Unchanged)
        message = hold ? shown + wxS(" is already held.") : shown + wxS(" is not held.");
    else
        message = wxString::Format(wxS("%s: %s."), hold ? wxS("Cannot hold") : wxS("Cannot release"), shown) +
                  wxS(" ") + DescribeHoldChange(change) + (why.empty() ? wxString() : wxS(": ") + why);
    if (code == EXIT_FAILED) {
        output.Error(code, message);
        return code;
    }
    if (output.IsJson()) {
        Json::Value document(Json::objectValue);
        document["command"] = arguments.command;
        document["id"] = Utf8(row->id);
        document["held"] = hold ? Json::Value(Utf8(row->installed)) : Json::Value();
        document["status"] = code == EXIT_DONE ? "done" : "nothing-to-do";
        document["exitCode"] = code;
        output.Document(document);
    } else {
        output.Answer(message);
    }
    return code;
}

// ---- install, upgrade, remove -----------------------------------------------------------------

int RunDryRun(const CommandLineArguments& arguments, CommandLineOutput& output)
{
    std::vector<ProductRow> rows;
    int64_t checkTime = UpdateCheckResult::kInvalidTime;
    const int code = LastOrNewRows(arguments, output, rows, checkTime);
    if (code != EXIT_DONE)
        return code;
    wxString unknownId;
    const int planned = PrintDryRun(arguments, rows, checkTime, output, unknownId);
    return planned == EXIT_UNKNOWN_PRODUCT ? UnknownProduct(output, unknownId) : planned;
}

const char* OperationName(PlanKind operation)
{
    switch (operation) {
    case PlanKind::Remove: return "remove";
    case PlanKind::Install: return "install";
    default: return "upgrade";
    }
}

struct Job {
    ProductPlan step;  // the engine's plan of the product
    Product* product = nullptr;
    PlanKind operation = PlanKind::Install;
    wxString version;      // the version installed, upgraded to or removed
    wxString status;       // done, failed, nothing-to-do, not-started, cancelled
    int code = EXIT_DONE;  // the class of a failure
    wxString message;
    MetadataRefusal refusal = MetadataRefusal::None;  // signed metadata its download refused
};

// A product's job from its step of the engine's plan; a step that does not run is finished.
Job JobOfStep(const ProductPlan& step)
{
    Job job;
    job.step = step;
    job.product = step.product;
    job.operation = step.operation == PlanKind::ManagerUpdate ? PlanKind::Upgrade : step.operation;
    job.version = job.operation == PlanKind::Remove ? job.product->GetInstalledVersionText()
                                                    : job.product->GetAvailableVersionText();
    if (!step.Runs()) {
        job.code = ExitCodeForPlanStep(step);
        job.status = job.code == EXIT_NOTHING_TO_DO ? wxS("nothing-to-do") : wxS("failed");
        job.message = DescribeNotRunning(step);
    }
    return job;
}

int WorstCode(const std::vector<Job>& jobs, bool restartRequired, bool restartExitCode)
{
    // Cancelled first, then the first failure of a job, then the restart; nothing at all to do last.
    int failure = EXIT_DONE;
    bool anyDone = false;
    for (const Job& job : jobs) {
        if (job.code == EXIT_CANCELLED)
            return EXIT_CANCELLED;
        if (job.status == wxS("done"))
            anyDone = true;
        if (failure == EXIT_DONE && job.code != EXIT_DONE && job.code != EXIT_NOTHING_TO_DO)
            failure = job.code;
    }
    if (failure != EXIT_DONE)
        return failure;
    if (restartRequired && restartExitCode)
        return EXIT_RESTART_REQUIRED;
    return anyDone ? EXIT_DONE : EXIT_NOTHING_TO_DO;
}

void PrintJobs(CommandLineOutput& output, const std::string& command, const std::vector<Job>& jobs,
               bool restartRequired, int code, int restartLevel = RESTART_NONE)
{
    if (output.IsJson()) {
        Json::Value document(Json::objectValue);
        document["command"] = command;
        document["dryRun"] = false;
        document["restartRequired"] = restartRequired;
        document["restartLevel"] =
            RestartLevelName(restartRequired && restartLevel == RESTART_NONE ? RESTART_REQUESTED : restartLevel);
        document["exitCode"] = code;
        Json::Value results(Json::arrayValue);
        for (const Job& job : jobs) {
            Json::Value item(Json::objectValue);
            item["id"] = Utf8(job.product->GetShortName());
            item["operation"] = OperationName(job.operation);
            item["version"] = job.version.empty() ? Json::Value() : Json::Value(Utf8(job.version));
            item["status"] = Utf8(job.status);
            item["class"] = ExitCodeClass(job.code);
            if (job.refusal != MetadataRefusal::None)
                item["refusal"] = MetadataRefusalName(job.refusal);
            item["message"] = Utf8(job.message);
            results.append(item);
        }
        document["results"] = results;
        output.Document(document);
        return;
    }
    for (const Job& job : jobs) {
        if (job.status == wxS("done") || job.status == wxS("nothing-to-do"))
            output.Message(job.message);
        else
            output.Warning(job.message);
    }
    if (restartRequired)
        output.Answer(wxS("Please restart your computer for the applied changes to take effect."));
}

// ---- the steps of a change ------------------------------------------------------------------

bool Waiting(const Job& job)
{
    return job.status.empty();
}

void MarkNotStarted(Job& job)
{
    job.status = wxS("not-started");
    job.code = EXIT_CANCELLED;
    job.message = job.product->GetShortName() + wxS(" was not started: stopped.");
}

// The products the command names (or, for --all, every upgradable one); EXIT_DONE, or the
// unknown id said and its code.
// An id no product has, after a check that refused offers, may name one of them: a refusal
// of what was signed (EXIT_DIGEST), told once with its causes.
int ChooseProducts(const CommandLineArguments& arguments, CommandLineOutput& output, ProductList& products,
                   std::vector<Product*>& chosen, const UpdateCheckResult* checked = nullptr)
{
    const auto add = [&chosen](Product& product) {
        if (std::find(chosen.begin(), chosen.end(), &product) == chosen.end())
            chosen.push_back(&product);
    };
    if (arguments.all) {
        // What a hold keeps back is chosen too: its job says so rather than nothing at all.
        for (Product& product : products)  // each product once
            if (ProductMatchesId(product, product.GetShortName()) && !product.GetInstalledVersion().empty() &&
                (product.GetWorkflow() == WORKFLOW_UPDATE || IsHeldBack(product)))
                chosen.push_back(&product);
        return EXIT_DONE;
    }
    for (const std::string& text : arguments.ids) {
        const wxString id = TextFromOutsideBytes(text);
        const auto found = std::find_if(products.begin(), products.end(),
                                        [&](const Product& product) { return ProductIsNamed(product, id); });
        // Only the refused offer the id names explains it; another product's refusal does not.
        const UpdateCheckResult::RefusedOffer* refused =
            found == products.end() && checked ? checked->FindRefusedOffer(id) : nullptr;
        if (refused) {
            output.Error(EXIT_DIGEST,
                         wxS("No product \"") + id + wxS("\" is offered: ") +
                             UpdateCheckResult::DescribeRefusedOffer(*refused),
                         MetadataRefusalName(refused->refusal));
            return EXIT_DIGEST;
        }
        if (found == products.end())
            return UnknownProduct(output, id);
        add(*found);
    }
    return EXIT_DONE;
}

// The licence in force must have been accepted before the first download.
int AcceptLicenceForDownloads(const CommandLineArguments& arguments, CommandLineOutput& output,
                              const UpdateCheckResult& result)
{
    const wxString catalogueVersion = result.GetEulaNewVersion();
    const int source = LicenseToAccept(catalogueVersion, GetUpdatePreference(wxS("acceptedEulaVersion")));
    if (source == LICENSE_ACCEPTED)
        return EXIT_DONE;
    const wxString version = LicenseVersionToRecord(source, catalogueVersion);
    // A licence whose text was refused is not the vendor's text of that version: it can be
    // neither read nor accepted, --accept-licence or not.
    const LicenseAgreementVerdict agreement =
        JudgeLicenseAgreement(source, catalogueVersion, result.GetLicenseTextRefusal());
    if (!agreement.mayAgree) {
        output.Error(EXIT_METADATA_REFUSED, agreement.why);
        return EXIT_METADATA_REFUSED;
    }
    if (!arguments.acceptLicence) {
        output.Error(EXIT_LICENCE, wxS("The licence agreement (version ") + version +
                                       wxS(") has not been accepted yet. Read it in ") +
                                       LicenseTextPath(source, catalogueVersion) +
                                       wxS(" and run the command again with --accept-licence to accept it."));
        return EXIT_LICENCE;
    }
    RecordLicenseAcceptance(version);
    output.Status(wxS("Licence agreement ") + version + wxS(" accepted."));
    return EXIT_DONE;
}

struct ChangePlan {
    OperationPlan plan;  // the engine's
    std::vector<Job> jobs;
};

// Removals that leave no product take the manager with them and force a restart: asked
// first, once for the whole command, whether one product goes or several.
int ConfirmRemovals(const CommandLineArguments& arguments, CommandLineOutput& output, const ChangePlan& change)
{
    if (!change.plan.removesManager)
        return EXIT_DONE;
    std::vector<wxString> ids;
    for (const Job& job : change.jobs)
        if (Waiting(job))
            ids.push_back(job.product->GetShortName());
    return ConfirmRemovalOfLastProduct(ids, arguments.yes, output);
}

// Downloads every waiting install or upgrade; after Ctrl+C the rest is not started.
void DownloadJobs(EngineSession& session, CommandLineOutput& output, std::vector<Job>& jobs)
{
    for (Job& job : jobs) {
        if (!Waiting(job) || job.operation == PlanKind::Remove)
            continue;
        if (WasInterrupted()) {
            MarkNotStarted(job);
            continue;
        }
        output.Status(wxS("Downloading ") + job.product->GetShortName() + wxS(" ") + job.version + wxS("..."));
        const DownloadVerdict verdict = session.Download(*job.product);
        if (verdict.next == NextDownloadStep::Install)
            continue;
        job.code = ExitCodeForDownload(verdict);
        job.refusal = verdict.refusal;
        job.status = job.code == EXIT_CANCELLED ? wxS("cancelled") : wxS("failed");
        job.message = job.product->GetShortName() + wxS(": ") + DownloadOutcomeMessage(verdict, RetryMeans::NextRun);
    }
}

// How a change ended: whether a restart is due, and the installer's restart level.
struct ChangeEnd {
    bool restartRequired = false;
    int restartLevel = RESTART_NONE;
};

// Installs and removes what still waits, through one installer run; nothing when nothing waited.
std::optional<ChangeEnd> InstallJobs(EngineSession& session, CommandLineOutput& output, ProductList& products,
                                     std::vector<Job>& jobs)
{
    std::vector<PackageEventData> operations;
    for (Job& job : jobs) {
        if (!Waiting(job))
            continue;
        Product& product = *job.product;
        operations.push_back(job.step.request);
        output.Status(wxString(job.operation == PlanKind::Remove ? wxS("Removing ") : wxS("Installing ")) +
                      product.GetShortName() + wxS(" ") + job.version + wxS("..."));
    }
    if (operations.empty())
        return std::nullopt;
    DataReporter::PublishPreferences(GetAllUpdatePreferences());
    if (IsZarnuServer())
        DataReporter::SetStaticData(wxS("jdfInstalledVersion"),
                                    GetLocalServerComponentVersion(DataReporter::GetStaticData(wxS("zarnuCodebase"))));
    const InstallRun run = session.Install(products, operations);
    for (Job& job : jobs) {
        if (!Waiting(job))
            continue;
        const auto status = run.statuses.find(job.product->GetPackageId());
        const wxString id = job.product->GetShortName();
        if (status == run.statuses.end()) {
            MarkNotStarted(job);
            continue;
        }
        if (status->second.succeeded) {
            job.status = wxS("done");
            job.message = (job.operation == PlanKind::Remove    ? wxS("Removed ")
                           : job.operation == PlanKind::Upgrade ? wxS("Upgraded ")
                                                                : wxS("Installed ")) +
                          id + wxS(" ") + job.version + wxS(".");
        } else {
            job.status = wxS("failed");
            job.code = ExitCodeForInstallRefusal(status->second.refusal);
            job.message =
                (job.operation == PlanKind::Remove ? wxS("Removing ") : wxS("Installing ")) + id + wxS(" ") +
                job.version + wxS(" failed") +
                (status->second.refusal == InstallRefusal::None ? wxString(wxS(" (see the log)."))
                                                                : wxS(": ") + status->second.refusalCause + wxS("."));
        }
    }
    VYX_LOG(Info) << "vyx: installation queue done; restart level " << run.end.restartLevel
                  << (run.end.succeeded ? ", all succeeded" : ", a failure");
    ChangeEnd end;
    end.restartRequired = run.started && run.end.restartWaiting;
    end.restartLevel = run.end.restartLevel;
    return end;
}

// ---- install, upgrade, remove: plan, run, print ------------------------------------------------

ChangePlan PlanChange(const CommandLineArguments& arguments, ProductList& products, const std::vector<Product*>& chosen)
{
    const PlanKind kind = arguments.command == "remove"    ? PlanKind::Remove
                          : arguments.command == "upgrade" ? PlanKind::Upgrade
                                                           : PlanKind::Install;
    PlanOptions options;
    options.frontEnd = PlanFrontEnd::CommandLine;
    options.deletePreferences = arguments.deletePreferences;
    ChangePlan change;
    change.plan = PlanOperation(kind, chosen, products, options);
    for (const ProductPlan& step : change.plan.steps)
        change.jobs.push_back(JobOfStep(step));
    return change;
}

// Downloads, then installs; nothing is installed after Ctrl+C.
ChangeEnd RunPlan(EngineSession& session, CommandLineOutput& output, UpdateCheckResult& result, ChangePlan& plan)
{
    // Usage reports as the window sends them.
    DataReporter::InitDataReporter();
    DownloadJobs(session, output, plan.jobs);
    if (WasInterrupted()) {
        for (Job& job : plan.jobs)
            if (Waiting(job))
                MarkNotStarted(job);
        return ChangeEnd();
    }
    ProductList& products = result.GetProducts();
    const std::optional<ChangeEnd> end = InstallJobs(session, output, products, plan.jobs);
    if (!end)
        return ChangeEnd();
    // The products as they are now, for "updates.json" and the next "list".
    for (Job& job : plan.jobs)
        GetApplicationVersionsAndSetWorkflowForProduct(*job.product);
    WriteUpdatesJson(products);
    SaveLastCheck(RowsOfProducts(products), result.GetCheckTime());
    return *end;
}

int PrintChange(CommandLineOutput& output, const CommandLineArguments& arguments, const std::vector<Job>& jobs,
                const ChangeEnd& end)
{
    // Ctrl+C during an installation let it finish: the run still ends as stopped.
    const int worst =
        WasInterrupted() ? EXIT_CANCELLED : WorstCode(jobs, end.restartRequired, arguments.restartExitCode);
    PrintJobs(output, arguments.command, jobs, end.restartRequired, worst, end.restartLevel);
    if (worst == EXIT_CANCELLED && !output.IsJson())
        output.Warning(wxS("Stopped. Nothing was left half installed; a partial download is kept for the next run."));
    return worst;
}

int RunChange(const CommandLineArguments& arguments, CommandLineOutput& output)
{
    EngineSession session(output);
    int code = session.TakeManagerLock(arguments.wait ? arguments.waitSeconds : 0);
    if (code != EXIT_DONE)
        return code;
    if (IsSystemRestartPending()) {
        output.Error(
            EXIT_RESTART_REQUIRED,
            wxS("A restart asked for by an earlier installation is still pending: restart the computer first."));
        return EXIT_RESTART_REQUIRED;
    }
    UpdateCheckResult result;
    const CheckEnd checked = CheckNow(session, output, result, nullptr, false);
    if (checked.code == EXIT_CANCELLED)
        output.Error(EXIT_CANCELLED, wxS("Stopped before anything was downloaded or installed."));
    if (!checked.listStands)
        return checked.code;

    // Every id must name a product before anything is done.
    std::vector<Product*> chosen;
    code = ChooseProducts(arguments, output, result.GetProducts(), chosen, &result);
    if (code != EXIT_DONE)
        return code;
    if (!result.DescribeRefusals().empty())
        output.Warning(result.DescribeRefusals());
    ChangePlan plan = PlanChange(arguments, result.GetProducts(), chosen);
    if (std::none_of(plan.jobs.begin(), plan.jobs.end(), Waiting)) {
        if (plan.jobs.empty())
            output.Message(wxS("No updates are available."));
        return PrintChange(output, arguments, plan.jobs, ChangeEnd());
    }
    if ((code = ConfirmRemovals(arguments, output, plan)) != EXIT_DONE)
        return code;
    const bool downloads = std::any_of(plan.jobs.begin(), plan.jobs.end(), [](const Job& job) {
        return Waiting(job) && job.operation != PlanKind::Remove;
    });
    if (downloads && (code = AcceptLicenceForDownloads(arguments, output, result)) != EXIT_DONE)
        return code;
    const ChangeEnd end = RunPlan(session, output, result, plan);
    return PrintChange(output, arguments, plan.jobs, end);
}

}  // namespace

int ExitCodeForDownload(const DownloadVerdict& verdict)
{
    switch (verdict.outcome) {
    case DownloadOutcome::Done: return EXIT_DONE;
    case DownloadOutcome::Paused:
    case DownloadOutcome::Stopped:
    case DownloadOutcome::PausedForExit:
    case DownloadOutcome::Cancelled: return EXIT_CANCELLED;
    case DownloadOutcome::DigestMismatch:
    case DownloadOutcome::NotVerifiable: return EXIT_DIGEST;
    case DownloadOutcome::DiskFull: return EXIT_DISK_FULL;
    case DownloadOutcome::CertificateRefused:
    case DownloadOutcome::SecureConnectionFailed: return EXIT_CERTIFICATE;
    case DownloadOutcome::TooLarge:
    case DownloadOutcome::RefusedByGuard: return EXIT_REFUSED;
    case DownloadOutcome::AnswerUnreadable: return EXIT_BAD_ANSWER;
    case DownloadOutcome::NotStarted: return EXIT_FAILED;
    case DownloadOutcome::Stalled:
    case DownloadOutcome::ConnectionLost:
    case DownloadOutcome::Unreachable:
    case DownloadOutcome::HttpError:
    case DownloadOutcome::ResumeRefused: return EXIT_NETWORK;
    }
    return EXIT_FAILED;
}

int ExitCodeForInstallRefusal(InstallRefusal refusal)
{
    switch (refusal) {
    case InstallRefusal::Digest: return EXIT_DIGEST;
    case InstallRefusal::UnsafeCopy: return EXIT_REFUSED;
    case InstallRefusal::DiskFull: return EXIT_DISK_FULL;
    case InstallRefusal::None:
    case InstallRefusal::Failed: return EXIT_INSTALLER_FAILED;
    }
    return EXIT_INSTALLER_FAILED;
}

int ExitCodeForCheck(CheckOutcome outcome)
{
    switch (outcome) {
    case CheckOutcome::Done: return EXIT_DONE;
    case CheckOutcome::LastGoodCatalogue:
    case CheckOutcome::SignatureRefused: return EXIT_METADATA_REFUSED;
    case CheckOutcome::CatalogueRefused:
    case CheckOutcome::TooLarge:
    case CheckOutcome::Unreadable: return EXIT_REFUSED;
    case CheckOutcome::Unreachable: return EXIT_NETWORK;
    case CheckOutcome::CertificateRefused: return EXIT_CERTIFICATE;
    case CheckOutcome::DiskFull: return EXIT_DISK_FULL;
    case CheckOutcome::AnswerUnreadable: return EXIT_BAD_ANSWER;
    }
    return EXIT_FAILED;
}

int RunCommand(const CommandLineArguments& arguments, CommandLineOutput& output)
{
    const std::string& command = arguments.command;
    int code = EXIT_USAGE;
    // A policy file that holds nothing, or holds less than it says, is never passed over in silence.
    for (const wxString& warning : HoldPolicyWarnings(ReadHoldPolicy()))
        output.Warning(warning);
    if (command == "list")
        code = RunList(arguments, output);
    else if (command == "check")
        code = RunCheck(arguments, output);
    else if (command == "show")
        code = RunShow(arguments, output);
    else if (command == "search")
        code = RunSearch(arguments, output);
    else if (command == "hold" || command == "unhold")
        code = RunHold(arguments, output);
    else if (arguments.dryRun)
        code = RunDryRun(arguments, output);
    else
        code = RunChange(arguments, output);
    if (code == EXIT_CANCELLED && command != "install" && command != "upgrade" && command != "remove")
        output.Error(EXIT_CANCELLED, wxS("Stopped."));
    // A failure that a disk taking no file may have caused (the registry, the manager's own
    // folders, the packages): the disk is named, with its own code.
    if (code == EXIT_FAILED || code == EXIT_INSTALLER_FAILED) {
        const wxString disk =
            DiskProblemMessage({platform::RootFolder() + wxS("/registry"), GetSingleInstanceLockFolder(),
                                GetUpdatePreference(wxS("PkgBaseLocation"))});
        if (!disk.empty()) {
            output.Error(EXIT_DISK_FULL, disk);
            code = EXIT_DISK_FULL;
        }
    }
    return code;
}
