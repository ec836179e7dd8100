#pragma once
// Update-check results that several window suites hand to the main window. Header only:
// the suites link the program's libraries, the support library does not.
#include "Product.h"
#include "WEJIds.h"
#include "WEJUpdateChecker.h"

namespace zarnu::test {

// The manager with an update beside one application: the check ends in the manager's offer.
inline UpdateCheckResult ManagerOfferResult()
{
    UpdateCheckResult result;
    Product manager;
    manager.SetPackageId(ID_MANAGER_PACKAGE);
    manager.SetShortName("VYX");
    manager.SetName("Zarnu Software Manager");
    manager.SetWorkflow(WORKFLOW_UPDATE);
    manager.SetInstalledVersion("7.2.0.13");
    manager.SetAvailableVersion("8.0.0.1");
    // Offered as the check offers it; without a digest its download is refused before any transfer.
    manager.SetUrl("http://127.0.0.1:9/Zarnu%20Software%20Manager.exe");
    manager.SetSkipForceUpdate(1);
    result.AddProduct(manager);
    Product app;
    app.SetPackageId(6101);
    app.SetShortName("APP");
    app.SetName("Zarnu App");
    app.SetProductId("7101");
    app.SetWorkflow(WORKFLOW_UPDATE);
    app.SetInstalledVersion("1.0");
    app.SetAvailableVersion("2.0");
    result.AddProduct(app);
    return result;
}

}  // namespace zarnu::test
