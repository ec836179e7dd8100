// The engine's plan of an operation on products: the shared rows (OperationPlanCases.h) planned
// from records as a check leaves them, the cloud sign-in that only the window asks, the manager's
// own record, and the requests the plan hands out.
#include <algorithm>

#include <gtest/gtest.h>

#include "HoldPolicy.h"
#include "ManagerInstall.h"
#include "OperationPlan.h"
#include "OperationPlanCases.h"
#include "PackageOperations.h"
#include "Product.h"
#include "TestRoot.h"

using namespace zarnu::test;

namespace {

// A product offered at 2.0 and installed at `installed` ("" when not), as the check leaves it.
Product Offered(const char* shortName, const char* keyName, int packageId, const char* installed)
{
    // Every product is offered at 2.0. The installed version picks the workflow: "" gives
    // WORKFLOW_INSTALL, "2.0" gives WORKFLOW_UP_TO_DATE, and anything else, such as "1.5", gives
    // WORKFLOW_UPDATE.
    Product product;
    product.SetShortName(shortName);
    product.SetName(keyName);
    product.SetPackageId(packageId);
    product.SetAvailableVersion(wxS("2.0"));
    product.SetUrl(wxS("https://packages.zarnu.example/") + wxString(keyName) + wxS(".exe"));
    product.SetInstalledVersion(installed);
    // The empty C string is tested first, so "" is never compared as a version.
    product.SetWorkflow(!*installed                         ? WORKFLOW_INSTALL
                        : wxString(installed) == wxS("2.0") ? WORKFLOW_UP_TO_DATE
                                                            : WORKFLOW_UPDATE);
    product.SetUninstallSeparately(true);
    product.SetUiVisible(true);
    return product;
}

// The check's list for a row: both products, and the manager's own record.
ProductList ProductsOf(const PlanCase& c)
{
    // The list order is HFT, then PDR, then the manager record last.
    ProductList products;
    products.push_back(Offered("HFT", "HotFolderTool", 7001, c.hftInstalled));
    products.push_back(Offered("PDR", "PrintDriver", 7002, c.pdrInstalled));
    // The reference to the driver is used only before the manager record is appended.
    Product& driver = products.back();
    // The driver can be removed on its own unless the row says another product requires it.
    driver.SetUninstallSeparately(!c.pdrRequiredByAnother);
    // As the check marks a hold: the offer kept, an update newer than the held version not offered.
    ApplyHold(driver, PlanHoldPolicy(c));
    // The manager is installed at 1.0 against the 2.0 offer, so its record's workflow is
    // WORKFLOW_UPDATE.
    Product manager = Offered("VYX", "Zarnu Software Manager", ID_MANAGER_PACKAGE, "1.0");
    products.push_back(manager);
    return products;
}

// Any command other than "remove" or "upgrade" is planned as an install.
PlanKind KindOf(const std::string& command)
{
    return command == "remove" ? PlanKind::Remove : command == "upgrade" ? PlanKind::Upgrade : PlanKind::Install;
}

// The outer loop runs over ids, so the chosen products follow the row's id order. The verdict
// check pairs verdicts[i] with ids[i], which depends on this. An id that matches no short name
// adds nothing, and then the step count check fails.
std::vector<Product*> Chosen(ProductList& products, const std::vector<std::string>& ids)
{
    std::vector<Product*> chosen;
    for (const std::string& id : ids)
        for (Product& product : products)
            if (product.GetShortName() == wxString(id))
                chosen.push_back(&product);
    return chosen;
}

class SharedPlanTest : public ::testing::TestWithParam<PlanCase> {};

TEST_P(SharedPlanTest, TheEnginePlansTheRowAsItsTableSays)
{
    const PlanCase& c = GetParam();
    // Prepares the machine state the row describes. If it fails, the row stops here.
    ASSERT_TRUE(SetUpPlanMachine(c));
    ProductList products = ProductsOf(c);
    // No options are passed, so the plan uses the default PlanOptions.
    const OperationPlan plan = PlanOperation(KindOf(c.command), Chosen(products, c.ids), products);
    // There is one step per chosen id, in order. Verdicts are compared by name so that a mismatch
    // prints readable text.
    ASSERT_EQ(plan.steps.size(), c.verdicts.size());
    for (size_t i = 0; i < c.verdicts.size(); ++i)
        EXPECT_EQ(PlanVerdictName(plan.steps[i].verdict), std::string(PlanVerdictName(c.verdicts[i]))) << c.ids[i];
    EXPECT_EQ(plan.removesManager, c.removesManager);
    EXPECT_EQ(ExpectedRestartName(plan.restart), std::string(ExpectedRestartName(c.restart)));

    // Each step that runs carries its finished request.
    for (const ProductPlan& step : plan.steps) {
        // A step that does not run must carry a default-constructed request.
        if (!step.Runs()) {
            EXPECT_EQ(step.request, PackageEventData()) << "no request for a step that does not run";
            continue;
        }
        EXPECT_EQ(step.request.packageId, step.product->GetPackageId());
        // "remove" maps to OPERATION_UNINSTALL. Install and upgrade rows both map to
        // OPERATION_INSTALL.
        EXPECT_EQ(step.request.operation, c.command == std::string("remove") ? OPERATION_UNINSTALL : OPERATION_INSTALL);
    }
}

// The name generator gives each row its own test name, taken from PlanCaseName.
INSTANTIATE_TEST_SUITE_P(Rows, SharedPlanTest, ::testing::ValuesIn(kPlanCases),
                         [](const ::testing::TestParamInfo<PlanCase>& info) { return PlanCaseName(info.param); });

// The installer's queue decides at its end what the plan said before it: the manager goes
// exactly when the plan's removals leave nothing installed.
TEST(OperationPlan, TheQueuesEndAgreesWithThePlanOnTheManager)
{
    // Only removal rows can take the manager away, so only those are checked.
    for (const PlanCase& c : kPlanCases) {
        if (std::string(c.command) != "remove")
            continue;
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(SetUpPlanMachine(c));
        ProductList products = ProductsOf(c);
        const OperationPlan plan = PlanOperation(PlanKind::Remove, Chosen(products, c.ids), products);
        // What the queue leaves: the removed products not installed, their keys gone.
        for (const ProductPlan& step : plan.steps) {
            if (!step.Runs())
                continue;
            step.product->SetWorkflow(WORKFLOW_INSTALL);
            step.product->SetInstalledVersion(wxString());
            platform::RegKey key(step.product->GetShortName() == wxS("HFT") ? kPlanHotFolderKey : kPlanPrintDriverKey);
            ASSERT_TRUE(key.DeleteSelf());
        }
        // A return of -1 is read as "the manager goes", and it must agree with removesManager in
        // the plan.
        EXPECT_EQ(EnsureManagerInstallForQueue(products) == -1, plan.removesManager);
    }
}

TEST(OperationPlan, OnlyTheWindowAsksForTheCloudSignInAndOnlyForACloudProduct)
{
    ProductList products;
    products.push_back(Offered("CPH", "CloudPrintHub", 7003, ""));
    Product& cloud = products.front();
    cloud.SetQivInstall(true);
    // `questions` counts calls to the connector. It shows whether a verdict was decided with or
    // without asking.
    int questions = 0;
    bool signedIn = false;
    PlanOptions window;
    window.frontEnd = PlanFrontEnd::Window;
    window.cloudAccountEnabled = true;
    window.isSignedIn = [&] {
        ++questions;
        return signedIn;
    };
    // When the window front end has the account enabled, a cloud product makes one call to
    // isSignedIn, and the answer false gives NeedsSignIn.
    EXPECT_EQ(PlanOperation(PlanKind::Install, {&cloud}, products, window).steps[0].verdict, PlanVerdict::NeedsSignIn);
    EXPECT_EQ(questions, 1);
    signedIn = true;
    EXPECT_EQ(PlanOperation(PlanKind::Install, {&cloud}, products, window).steps[0].verdict, PlanVerdict::Runs);

    // Decided without the connector: the command line, an extension, the account off, not a
    // cloud product.
    signedIn = false;
    questions = 0;
    // Each of these option sets is a copy of `window` with one field changed, so each case
    // isolates one reason not to ask.
    PlanOptions commandLine = window;
    commandLine.frontEnd = PlanFrontEnd::CommandLine;
    EXPECT_EQ(PlanOperation(PlanKind::Install, {&cloud}, products, commandLine).steps[0].verdict, PlanVerdict::Runs);
    PlanOptions accountOff = window;
    accountOff.cloudAccountEnabled = false;
    EXPECT_EQ(PlanOperation(PlanKind::Install, {&cloud}, products, accountOff).steps[0].verdict, PlanVerdict::Runs);
    // The extension is reset afterwards, so the last case differs from `window` only by the
    // product not being a cloud install.
    cloud.SetExtension(1);
    EXPECT_EQ(PlanOperation(PlanKind::Install, {&cloud}, products, window).steps[0].verdict, PlanVerdict::Runs);
    cloud.SetExtension(0);
    cloud.SetQivInstall(false);
    EXPECT_EQ(PlanOperation(PlanKind::Install, {&cloud}, products, window).steps[0].verdict, PlanVerdict::Runs);
    // None of the four cases called isSignedIn.
    EXPECT_EQ(questions, 0);
}

TEST(OperationPlan, TheManagersOwnRecordIsUpdatedNeverRemovedAndMakesNoRow)
{
    ProductList products;
    products.push_back(Offered("VYX", "Zarnu Software Manager", ID_MANAGER_PACKAGE, "1.0"));
    Product& manager = products.front();
    // The manager record makes no row and offers no removal, so a removal request is refused with
    // NotRemovable.
    EXPECT_TRUE(IsManagerRecord(manager));
    EXPECT_FALSE(ProductMakesRow(manager));
    EXPECT_FALSE(IsRemovalOffered(manager));
    EXPECT_EQ(PlanOperation(PlanKind::Remove, {&manager}, products).steps[0].verdict, PlanVerdict::NotRemovable);
    const OperationPlan update = PlanOperation(PlanKind::ManagerUpdate, {&manager}, products);
    EXPECT_EQ(update.steps[0].verdict, PlanVerdict::Runs);
    EXPECT_EQ(update.steps[0].operation, PlanKind::ManagerUpdate);
    // An update of the manager carries the same request an install of it would.
    EXPECT_EQ(update.steps[0].request, MakeInstallRequest(manager));
}

TEST(OperationPlan, ARemovalWithoutItsRegistrationIsRefusedAndPreferencesGoOnlyWhereTheyExist)
{
    ProductList products;
    products.push_back(Offered("HFT", "HotFolderTool", 7001, "1.5"));
    Product& tool = products.front();
    PlanOptions options;
    options.deletePreferences = true;
    // With no registration key for HFT yet, the removal is refused with ResourcesMissing.
    EXPECT_EQ(PlanOperation(PlanKind::Remove, {&tool}, products, options).steps[0].verdict,
              PlanVerdict::ResourcesMissing);

    platform::RegKey key(kPlanHotFolderKey);
    ASSERT_TRUE(key.Create(true));
    ASSERT_TRUE(key.SetValue(wxS("short_name"), wxS("HFT")));
    // A key holding short_name and uninstallstring is enough for the removal to run.
    ASSERT_TRUE(key.SetValue(wxS("uninstallstring"), wxS("uninstall.cmd")));
    ProductPlan step = PlanOperation(PlanKind::Remove, {&tool}, products, options).steps[0];
    EXPECT_EQ(step.verdict, PlanVerdict::Runs);
    // With no "preferences" value in the key, the request turns preference deletion off even
    // though the options asked for it.
    EXPECT_FALSE(step.hasPreferences);
    EXPECT_EQ(step.request, MakeUninstallRequest(tool, false));
    // Adding the "preferences" value makes the plan report preferences and keep the deletion in
    // the request.
    ASSERT_TRUE(key.SetValue(wxS("preferences"), wxS("HKCU\\Software\\Zarnu\\Hot Folder Tool")));
    step = PlanOperation(PlanKind::Remove, {&tool}, products, options).steps[0];
    EXPECT_TRUE(step.hasPreferences);
    EXPECT_TRUE(step.request.deletePreferences);
}

TEST(OperationPlan, MakeInstallRequestIsFinishedForTheQueue)
{
    // The product is installed at 1.5 against 2.0, so the request is expected to carry
    // WORKFLOW_UPDATE.
    Product tool = Offered("HFT", "HotFolderTool", 7001, "1.5");
    const PackageEventData request = MakeInstallRequest(tool);
    EXPECT_EQ(request.operation, OPERATION_INSTALL);
    EXPECT_EQ(request.workflow, WORKFLOW_UPDATE);
    EXPECT_EQ(request.packageId, 7001);
}

}  // namespace
