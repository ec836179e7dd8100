/*
 * Ties the connector's product id, registry key and log texts to the generic dependency-package
 * record, and drives that record through its steps. The single record is built on the first
 * GetInstance call: it fetches the update record, reads the installed version, decides on an
 * update and sets the package id. Each later state query or install calls SetData first, so the
 * registry is read again before the installed state is judged.
 */
#include "KOLPServiceImpl.h"

#include "Logger.h"
#include "ModuleSettings.h"
#include "Product.h"
#include "SystemProbes.h"

const char* const kKOLPServiceProductId = "10001423";
const wchar_t* const kKOLPServiceVersionKey = L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Brennholt\\ZarnuAppsCloudConnector";

namespace {

// Log and key texts handed to DependencyPackageRecord in the order its constructor takes them.
const DependencyPackageTexts kTexts = {
    kKOLPServiceProductId,
    kKOLPServiceVersionKey,
    "KOLP version installed: ",
    "KOLP is not installed",
    "Update KOLP Service package from NURV. KOLP Installed Version: ",
    "KOLPService is installed: ",
    "KOLPService is update required: ",
    "Download and Install KOLP Service package from NURV",
    "KOLP Service package is downloaded.",
    "KOLP Service package is installed.",
};

}  // namespace

KOLPServiceImpl::KOLPServiceImpl() : DependencyPackageRecord(kTexts)
{
}

KOLPServiceImpl& KOLPServiceImpl::GetInstance()
{
    // Built once, thread-safely, with the release service's answer of this run.
    static KOLPServiceImpl* const instance = [] {
        static KOLPServiceImpl record;
        record.InitKOLPServiceData();
        return &record;
    }();
    return *instance;
}

int KOLPServiceImpl::GetInstallState()
{
    KOLPServiceImpl& record = GetInstance();
    record.SetData();
    // Checked before the installed flag, so a failed contact with the release service is reported
    // even when an older version sits in the registry.
    if (record.m_serviceUnreachable) {
        VYX_LOG(Error) << "KOLP Service: Not able to contact NURV";
        return DependencyState::ServiceUnreachable;
    }
    if (record.m_installed)
        return DependencyState::Installed;
    VYX_LOG(Error) << "KOLP Service is not installed or updated";
    return DependencyState::NotInstalled;
}

bool KOLPServiceImpl::InstallKOLPService()
{
    return GetInstance().InstallUpdateKOLPService();
}

bool KOLPServiceImpl::InstallUpdateKOLPService()
{
    SetData();
    if (!m_infoAvailable)
        return false;
    // SetData never leaves installed set while an update is required.
    if (m_installed)
        return true;
    VYX_LOG(Debug) << m_texts.downloadAndInstallLog;
    if (!IsUserAdmin()) {
        VYX_LOG(Error) << "User is not an admin. Cannot install KOLP Service.";
        return false;
    }
    DownloadKOLPServiceFromNurv();
    InstallKOLPServiceFromNurv();
    // Cleared before the second SetData so that a successful install can be reported as installed;
    // the download and install results are judged only by this re-read.
    m_updateRequired = false;
    SetData();
    return m_installed;
}

void KOLPServiceImpl::InitKOLPServiceData()
{
    // Without an update record, the version, the decision and the package id are all left unset.
    if (!FetchUpdateRecord())
        return;
    InitKOLPServiceVersion();
    DecideUpdate();
    // Set after DecideUpdate.
    m_product->SetPackageId(GetNextPackageId());
    SetData();
}

void KOLPServiceImpl::InitKOLPServiceVersion()
{
    ReadInstalledVersion();
}

void KOLPServiceImpl::SetData()
{
    InitKOLPServiceVersion();
    DecideInstalled();
}

void KOLPServiceImpl::DownloadKOLPServiceFromNurv()
{
    DownloadPackage();
}

void KOLPServiceImpl::InstallKOLPServiceFromNurv()
{
    InstallPackage();
}
