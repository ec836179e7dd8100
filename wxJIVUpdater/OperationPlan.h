#pragma once
// What an operation on products would do, decided once for both front ends: for an
// installation, an upgrade, a removal (of one product or several at once) and the manager's
// own update, whether each product's step may run and why not, the finished request for the
// installer's queue, whether the manager goes too and the restart to expect. The window's
// handlers, "vyx"'s commands and its dry run all take their decision from here, so a dry run
// and the real run cannot differ; each front end only words the verdict.
//
//   const OperationPlan plan = PlanOperation(PlanKind::Remove, {&a, &b}, products, options);
//   if (plan.removesManager) ...   // ask first: the manager goes and the computer restarts
//   for (const ProductPlan& step : plan.steps)
//       if (step.Runs()) operations.Enqueue(step.request);
//
// The cloud sign-in: the window asks for a signed-in cloud account before it downloads a
// cloud product (not an extension, `Product::GetQivInstall`, the account in use on this
// machine) and shows the sign-in page when nobody is signed in (`PlanVerdict::NeedsSignIn`).
// "vyx" never asks for it: it is run by an administrator for the machine, not for a user's
// account, and has no page to sign in with; the product's installation does not depend on
// the account.
//
// The products' records and the registry as they are now are read; nothing is changed.
// Any thread that owns the records.
#include <functional>
#include <vector>

#include <wx/string.h>

#include "Product.h"

// The short name of the manager's own record in a check's product list (its update offer).
extern const wxString kManagerShortName;
// The record is the manager's own (its update offer), not a product it manages.
bool IsManagerRecord(const Product& product);
// The product is shown as a row of the window's list and of "vyx"'s table: it has a short
// name, is not the manager's own record and is not hidden.
bool ProductMakesRow(const Product& product);

// A removal may be asked for: the product is installed and is not the manager's own record
// (which is not removed from inside itself). The window offers its remove button only then.
bool IsRemovalOffered(const Product& product);

// What is asked. Install installs a product that is not installed and upgrades one that has
// an update; Upgrade only upgrades installed products.
enum class PlanKind { Install, Upgrade, Remove, ManagerUpdate };

// Whether a product's step may run, and why not.
enum class PlanVerdict {
    Runs,
    UpToDate,           // installed, and no newer version is offered
    NotInstalled,       // an upgrade or removal of a product that is not installed
    NotOffered,         // no package of the product is offered
    Held,               // an administrator holds the product at its version (DescribeHold says how)
    RequiredByAnother,  // a removal of a product that another installed product requires
    ResourcesMissing,   // a removal of a product whose uninstall registration is missing
    NeedsSignIn,        // the window's download of a cloud product while nobody is signed in
    NotRemovable,       // a removal of the manager's own record: it is not removed from inside itself
};

// The restart that follows the plan's run.
enum class ExpectedRestart {
    None,           // removals that leave products installed, or nothing runs
    AsPackageSays,  // an installation: its package's definition, which comes with the download, names it
    Forced,         // the removals leave no product: the installer removes the manager and forces a restart
};

// "runs", "up-to-date", "not-installed", "not-offered", "held", "required-by-another",
// "resources-missing", "needs-sign-in", "not-removable".
const char* PlanVerdictName(PlanVerdict verdict);
// "none", "unknown", "forced".
const char* ExpectedRestartName(ExpectedRestart restart);

struct ProductPlan {
    Product* product = nullptr;
    PlanKind operation = PlanKind::Install;  // as it would run: a step on an installed product is an Upgrade
    PlanVerdict verdict = PlanVerdict::Runs;
    bool hasPreferences = false;  // a removal: saved preferences exist that may go with it
    PackageEventData request;     // the finished request for the queue, when it runs

    bool Runs() const { return verdict == PlanVerdict::Runs; }
    // Runs and needs a download first (everything but a removal).
    bool Downloads() const { return Runs() && operation != PlanKind::Remove; }
};

struct OperationPlan {
    std::vector<ProductPlan> steps;  // one per product asked for, in the order asked
    bool removesManager = false;     // the removals leave no product installed: the manager goes too
    ExpectedRestart restart = ExpectedRestart::None;

    bool AnyRuns() const;
    bool AnyDownloads() const;
};

// The front end a plan is made for: only the window asks for the cloud sign-in.
enum class PlanFrontEnd { Window, CommandLine };

struct PlanOptions {
    PlanFrontEnd frontEnd = PlanFrontEnd::CommandLine;
    // A removal also deletes the product's saved preferences (where it has any).
    bool deletePreferences = false;
    // The cloud account is in use on this machine (the check's result).
    bool cloudAccountEnabled = false;
    // The window's question to the local cloud connector whether someone is signed in; asked
    // only when a cloud product's download depends on the answer.
    std::function<bool()> isSignedIn;
};

// The plan for the chosen products (each once, records of `products`). `products` is the
// check's whole list, which tells whether anything else stays installed.
OperationPlan PlanOperation(PlanKind kind, const std::vector<Product*>& chosen, const ProductList& products,
                            const PlanOptions& options = PlanOptions());

// The plan of one product's installation (or update, or the manager's own update) as a row or
// a download offers it: PlanOperation of the product alone. A hold that keeps its offer back
// is PlanVerdict::Held, whether the product is installed or missing.
ProductPlan PlanProductInstall(Product& product, const PlanOptions& options = PlanOptions());

// The removal of `going` leaves nothing installed: no product of the list but those is
// installed (the manager's own record aside), and the registry keeps no package key but
// theirs. The installer then removes the manager and forces a restart.
bool RemovalLeavesNoProduct(const ProductList& products, const std::vector<const Product*>& going);
// No product of the list but those of `going` is installed (the manager's own record aside).
bool NoOtherProductInstalled(const ProductList& products, const std::vector<const Product*>& going);
// The registry keeps a package key under "JIV\Package" that is not one of `going`'s.
bool PackageKeyLeftBesides(const std::vector<const Product*>& going);
