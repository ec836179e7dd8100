/*
 * Decides, without running anything, what an install, upgrade or remove of the chosen products
 * would do: each product gets a ProductPlan step holding its operation, a verdict and, when it
 * runs, the request to queue. For removals the plan also decides whether the manager itself goes,
 * which happens when no other product stays installed and no other package key is left in the
 * registry. That forces a restart; otherwise any download leaves the restart to the package. The
 * manager's record is recognised by its short name and is never removed on its own nor shown as a
 * row.
 */
#include "OperationPlan.h"

#include <algorithm>

#include "HoldPolicy.h"
#include "ModuleSettings.h"
#include "PackageOperations.h"
#include "RegistryAccess.h"
#include "platform/Registry.h"

const wxString kManagerShortName = wxS("VYX");

bool IsManagerRecord(const Product& product)
{
    return product.ShortNameIs(kManagerShortName);
}

bool ProductMakesRow(const Product& product)
{
    // A row needs a short name, must not be the manager and must be visible in the UI.
    return product.HasShortName() && !IsManagerRecord(product) && product.IsUiVisible();
}

namespace {

// As the check decided it: a product that is not installed has the install workflow.
bool IsInstalled(const Product& product)
{
    return product.GetWorkflow() != WORKFLOW_INSTALL;
}

}  // namespace

bool IsRemovalOffered(const Product& product)
{
    return !IsManagerRecord(product) && IsInstalled(product);
}

const char* PlanVerdictName(PlanVerdict verdict)
{
    switch (verdict) {
    case PlanVerdict::Runs: return "runs";
    case PlanVerdict::UpToDate: return "up-to-date";
    case PlanVerdict::NotInstalled: return "not-installed";
    case PlanVerdict::NotOffered: return "not-offered";
    case PlanVerdict::Held: return "held";
    case PlanVerdict::RequiredByAnother: return "required-by-another";
    case PlanVerdict::ResourcesMissing: return "resources-missing";
    case PlanVerdict::NeedsSignIn: return "needs-sign-in";
    case PlanVerdict::NotRemovable: return "not-removable";
    }
    // Reached only for a value outside the enumerators.
    return "runs";
}

const char* ExpectedRestartName(ExpectedRestart restart)
{
    switch (restart) {
    case ExpectedRestart::Forced: return "forced";
    // Named "unknown", not after the enumerator.
    case ExpectedRestart::AsPackageSays: return "unknown";
    case ExpectedRestart::None: break;
    }
    return "none";
}

bool OperationPlan::AnyRuns() const
{
    return std::any_of(steps.begin(), steps.end(), [](const ProductPlan& step) { return step.Runs(); });
}

bool OperationPlan::AnyDownloads() const
{
    return std::any_of(steps.begin(), steps.end(), [](const ProductPlan& step) { return step.Downloads(); });
}

namespace {

bool Contains(const std::vector<const Product*>& going, const Product* product)
{
    return std::find(going.begin(), going.end(), product) != going.end();
}

// The window asks for a signed-in cloud account before a cloud product's download; the
// cheapest tests first, the connector only when nothing else decides.
bool NeedsCloudSignIn(const Product& product, const PlanOptions& options)
{
    // Only the window front end asks for a sign-in.
    if (options.frontEnd != PlanFrontEnd::Window)
        return false;
    // Extensions (any nonzero value), a disabled cloud account and products whose GetQivInstall is
    // false never ask.
    if (product.IsExtension() != 0 || !options.cloudAccountEnabled || !product.GetQivInstall())
        return false;
    // A missing isSignedIn callback counts as signed out, so the step needs a sign-in.
    return !(options.isSignedIn && options.isSignedIn());
}

ProductPlan PlanRemoval(Product& product, const PlanOptions& options)
{
    ProductPlan step;
    step.product = &product;
    step.operation = PlanKind::Remove;
    // Checked in order, the first match decides: manager, not installed, unreadable uninstall
    // flags, then required by another product.
    if (IsManagerRecord(product)) {
        step.verdict = PlanVerdict::NotRemovable;
        return step;
    }
    if (!IsInstalled(product)) {
        step.verdict = PlanVerdict::NotInstalled;
        return step;
    }
    bool hasPreferences = false;
    if (!GetProductUninstallFlags(product, hasPreferences)) {
        step.verdict = PlanVerdict::ResourcesMissing;
        return step;
    }
    if (!product.CanUninstallSeparately()) {
        step.verdict = PlanVerdict::RequiredByAnother;
        return step;
    }
    step.hasPreferences = hasPreferences;
    // Preferences are deleted only when asked for and the product has some.
    step.request = MakeUninstallRequest(product, options.deletePreferences && hasPreferences);
    return step;
}

ProductPlan PlanInstallation(PlanKind kind, Product& product, const PlanOptions& options)
{
    ProductPlan step;
    step.product = &product;
    const bool installed = IsInstalled(product);
    const bool updatable = installed && product.GetWorkflow() == WORKFLOW_UPDATE;
    const bool offered = !product.GetAvailableVersion().empty() && !product.GetUrl().empty();
    // The operation follows the product, not the requested kind: an Upgrade request for a product
    // that is not installed is planned as Install with the verdict NotInstalled.
    step.operation = IsManagerRecord(product) ? PlanKind::ManagerUpdate
                     : installed              ? PlanKind::Upgrade
                                              : PlanKind::Install;
    // First match wins: a held product is reported Held even when it is also up to date or not
    // offered; being offered needs both a version and a URL.
    if (kind == PlanKind::Upgrade && !installed)
        step.verdict = PlanVerdict::NotInstalled;
    else if (IsHeldBack(product))  // the engine's hold decision: an offer newer than the held version
        step.verdict = PlanVerdict::Held;
    else if (installed && !updatable)
        step.verdict = PlanVerdict::UpToDate;
    else if (!offered)
        step.verdict = PlanVerdict::NotOffered;
    else if (NeedsCloudSignIn(product, options))
        step.verdict = PlanVerdict::NeedsSignIn;
    // A refused step carries no request.
    if (step.Runs())
        step.request = MakeInstallRequest(product);
    return step;
}

}  // namespace

OperationPlan PlanOperation(PlanKind kind, const std::vector<Product*>& chosen, const ProductList& products,
                            const PlanOptions& options)
{
    OperationPlan plan;
    std::vector<const Product*> removed;
    for (Product* product : chosen) {
        if (!product)
            continue;
        // Null entries make no step, so there can be fewer steps than chosen products.
        plan.steps.push_back(kind == PlanKind::Remove ? PlanRemoval(*product, options)
                                                      : PlanInstallation(kind, *product, options));
        if (plan.steps.back().Runs() && kind == PlanKind::Remove)
            removed.push_back(product);
    }
    // The installer's queue decides the same at its end (EnsureManagerInstallForQueue), after
    // the removals queued before these.
    if (!removed.empty())
        for (const Product* queued : options.queuedRemovals)
            if (queued && !Contains(removed, queued))
                removed.push_back(queued);
    // Queued removals join only when this plan removes something, without duplicates; an install
    // or upgrade plan therefore never removes the manager.
    plan.removesManager = !removed.empty() && RemovalLeavesNoProduct(products, removed);
    // Forced wins over downloads: a removal that takes the manager is Forced even when a step
    // downloads.
    plan.restart = plan.removesManager   ? ExpectedRestart::Forced
                   : plan.AnyDownloads() ? ExpectedRestart::AsPackageSays
                                         : ExpectedRestart::None;
    return plan;
}

ProductPlan PlanProductInstall(Product& product, const PlanOptions& options)
{
    // An empty product list is enough, since an install plan never reaches RemovalLeavesNoProduct;
    // the step exists because the product is not null.
    return PlanOperation(PlanKind::Install, {&product}, ProductList(), options).steps.front();
}

bool NoOtherProductInstalled(const ProductList& products, const std::vector<const Product*>& going)
{
    return std::none_of(products.begin(), products.end(), [&going](const Product& product) {
        // The manager, the going products and products with the install workflow do not count; an
        // empty list gives true.
        return !IsManagerRecord(product) && !Contains(going, &product) && product.GetWorkflow() != WORKFLOW_INSTALL;
    });
}

bool PackageKeyLeftBesides(const std::vector<const Product*>& going)
{
    platform::RegKey packages(GetHKLMRegistryPath(wxS("\\JIV\\Package")));
    // No package key at all means nothing is left besides the going products.
    if (!packages.Exists())
        return false;
    std::vector<wxString> goingKeys;
    for (const Product* product : going)
        goingKeys.push_back(GetPackageRegistryPath(product->GetShortName(), product->GetName()).AfterLast('\\'));
    wxString name;
    long index = 0;
    for (bool more = packages.GetFirstKey(name, index); more; more = packages.GetNextKey(name, index)) {
        const bool itsKey = std::any_of(goingKeys.begin(), goingKeys.end(),
                                        [&name](const wxString& key) { return name.IsSameAs(key, false); });
        // A subkey that belongs to none of the going products means another package stays.
        if (!itsKey)
            return true;
    }
    return false;
}

bool RemovalLeavesNoProduct(const ProductList& products, const std::vector<const Product*>& going)
{
    // The registry is read only when the list shows no other product installed.
    return NoOtherProductInstalled(products, going) && !PackageKeyLeftBesides(going);
}
