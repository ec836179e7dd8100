#pragma once
// The cloud-connector service "ZarnuAppsCloudConnector" as a dependency package (catalogue
// product id "10001423"): its update record, its installed version (machine key
// Brennholt\ZarnuAppsCloudConnector, value "Version") and its installation or update.
//
// One process-wide record, built on first use (normally by the dependency thread) with the
// release service's record and the update decision of this run; the state queries re-read
// the registry. Used by the dependency thread while it runs, by the UI thread afterwards.
#include "DependencyPackage.h"

extern const char* const kKOLPServiceProductId;      // "10001423"
extern const wchar_t* const kKOLPServiceVersionKey;  // Brennholt\ZarnuAppsCloudConnector

class KOLPServiceImpl : public DependencyPackageRecord {
public:
    // The record; the first call asks the release service (InitKOLPServiceData).
    static KOLPServiceImpl& GetInstance();

    // The connector's DependencyState from the registry as it is now.
    static int GetInstallState();
    // InstallUpdateKOLPService on the record.
    static bool InstallKOLPService();

    // Installs or updates the connector when needed (administrators only); true when it
    // is installed afterwards.
    bool InstallUpdateKOLPService();

    // ---- the steps
    void InitKOLPServiceData();
    void InitKOLPServiceVersion();
    void SetData();
    void DownloadKOLPServiceFromNurv();
    void InstallKOLPServiceFromNurv();

private:
    KOLPServiceImpl();
};
