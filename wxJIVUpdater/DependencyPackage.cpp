#include "DependencyPackage.h"

#include <wx/translation.h>

#include "Logger.h"
#include "MetadataSignature.h"
#include "ModuleSettings.h"
#include "OfferSignature.h"
#include "OperationsRunner.h"
#include "PackageOperations.h"
#include "PackageFolders.h"
#include "Product.h"
#include "RegistryAccess.h"
#include "VersionCompare.h"
#include "WEJUpdateCheckUtility.h"

wxString DescribeDependencyRefusals(const std::vector<DependencyRefusal>& refusals)
{
    wxString text;
    for (const DependencyRefusal& refusal : refusals) {
        if (!text.empty())
            text += wxS("\n");
        if (refusal.record != MetadataRefusal::None)
            text += wxString::Format(_("The update record of the dependency package %s was refused, and the package is "
                                       "not installed."),
                                     refusal.productId) +
                    wxS(" ") + DescribeMetadataRefusal(refusal.record);
        else
            text += wxString::Format(_("The dependency package %s was refused, and it is not installed."),
                                     refusal.productId) +
                    wxS(" ") + DownloadOutcomeMessage(refusal.download, RetryMeans::NextRun);
    }
    return text;
}

DependencyPackageRecord::DependencyPackageRecord(const DependencyPackageTexts& texts) : m_texts(texts)
{
}

DependencyPackageRecord::~DependencyPackageRecord() = default;

bool DependencyPackageRecord::FetchUpdateRecord()
{
    m_serviceUnreachable = false;
    m_infoAvailable = false;
    m_installed = false;
    m_updateRequired = false;
    m_refusal = MetadataRefusal::None;
    m_downloadJudged = false;
    m_product = std::make_unique<Product>();

    const wxString productId = wxString::FromUTF8(m_texts.productId);
    SignedRecordFacts record;
    const int found = GetUpdateInfo(*m_product, productId, wxString(), false, wxS("0.0.0.0"), &record);
    if (found < 1) {
        m_serviceUnreachable = true;
        return false;
    }
    // The package runs with the manager's rights: its record is taken only as every
    // product's offer is, with a valid envelope where signatures are required.
    m_product->SetProductId(productId);
    m_refusal = CheckOfferSignature(MetadataKeyring::FromSettings(), *m_product, productId, record).refusal;
    if (m_refusal != MetadataRefusal::None) {
        m_serviceUnreachable = true;  // no record that may be used
        return false;
    }
    ApplyAcceptedRecordLinks(*m_product);
    m_infoAvailable = true;
    m_product->SetDownloadFolder(
        GetPackageDownloadFolder(m_product->GetShortName(), m_product->GetAvailableVersion(), true));
    m_product->SetPackageFileName(m_product->GetUrl().AfterLast('/'));
    return true;
}

std::optional<DependencyRefusal> DependencyPackageRecord::Refusal() const
{
    DependencyRefusal refusal;
    refusal.productId = wxString::FromUTF8(m_texts.productId);
    refusal.record = m_refusal;
    if (m_refusal != MetadataRefusal::None)
        return refusal;
    // Only a package that is not the one signed; a network or disk failure is told as such.
    const DownloadOutcome outcome = m_downloadVerdict.outcome;
    if (m_downloadJudged && m_downloadVerdict.next != NextDownloadStep::Install &&
        (outcome == DownloadOutcome::DigestMismatch || outcome == DownloadOutcome::NotVerifiable)) {
        refusal.download = m_downloadVerdict;
        return refusal;
    }
    return std::nullopt;
}

void DependencyPackageRecord::ReadInstalledVersion()
{
    const wxString keyPath = GetHKLMRegistryPath(m_texts.versionKey);
    if (!RegistryKeyExists(keyPath)) {
        if (m_texts.versionMissingLog)
            VYX_LOG(Debug) << m_texts.versionMissingLog;
        return;
    }
    wxString version;
    if (ReadRegistryText(keyPath, wxS("Version"), version)) {
        m_installedVersion = version;
        VYX_LOG(Debug) << m_texts.versionInstalledLog << m_installedVersion;
    }
}

void DependencyPackageRecord::DecideUpdate()
{
    if (m_installedVersion.empty() ||
        CompareVersions(m_product->GetAvailableVersion(), m_installedVersion, wxS(".")) != 1)
        return;
    VYX_LOG(Debug) << m_texts.updateLog << m_installedVersion;
    m_updateRequired = true;
    m_updateArgs = m_product->GetUpdateCmdArgs();
}

void DependencyPackageRecord::DecideInstalled()
{
    const bool keysExist = m_product && DependencyTestKeyExists(m_product->GetGuid()) &&
                           DependencyTestKeyExists(m_product->GetProductCode());
    if (keysExist) {
        if (m_installedVersion.empty() || m_updateRequired) {
            m_installed = false;
            // The package's installer is told to update what is there.
            if (m_updateRequired)
                m_product->SetAddCmdArgs(m_updateArgs);
        } else {
            m_installed = true;
        }
    } else {
        m_installed = false;
        m_updateRequired = false;
    }
    VYX_LOG(Debug) << m_texts.installedLog << m_installed;
    VYX_LOG(Debug) << m_texts.updateRequiredLog << m_updateRequired;
}

void DependencyPackageRecord::DownloadPackage()
{
    m_operations = std::make_unique<OperationsRunner>();
    m_downloadVerdict = m_operations->Download(*m_product);
    m_downloadJudged = true;
    VYX_LOG(Debug) << m_texts.downloadedLog;
    if (m_downloadVerdict.next != NextDownloadStep::Install)
        VYX_LOG(Error) << "The package of " << m_product->GetShortName()
                       << " is not installed: " << DownloadOutcomeMessage(m_downloadVerdict, RetryMeans::NextRun);
}

void DependencyPackageRecord::InstallPackage()
{
    // Only what a download brought whole and verified is installed.
    if (m_operations && m_downloadVerdict.next == NextDownloadStep::Install) {
        // Installed (or put right) as a package of its own, never as an update of another.
        m_product->SetWorkflow(WORKFLOW_INSTALL);
        m_operations->Install(*m_product, MakeInstallRequest(*m_product));
        VYX_LOG(Debug) << m_texts.packageInstalledLog;
    }
    m_operations.reset();
}

bool DependencyTestKeyExists(const wxString& settingPath)
{
    // A setting without a key of its own names SOFTWARE itself, which exists: the package
    // then counts as installed on its version alone (treating it as missing would install
    // the package again at every start).
    wxString path = settingPath;
    path.Trim(true).Trim(false);
    while (path.EndsWith(wxS("\\")))
        path.RemoveLast();
    if (path.find_first_not_of(wxS('\\')) == wxString::npos ||
        path.CmpNoCase(wxS("HKEY_LOCAL_MACHINE\\SOFTWARE")) == 0 ||
        path.CmpNoCase(wxS("HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node")) == 0)
        VYX_LOG(Warning) << "Dependency test key setting names no key of its own (\"" << settingPath
                         << "\"): SOFTWARE itself is tested";
    wxString key = GetHKLMRegistryPath(settingPath);
    while (key.EndsWith(wxS("\\")))
        key.RemoveLast();
    return RegistryKeyExists(key);
}
