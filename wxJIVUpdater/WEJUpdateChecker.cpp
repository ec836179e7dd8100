#include "WEJUpdateChecker.h"

#include <algorithm>

#include "HoldPolicy.h"

#include <wx/filename.h>
#include <wx/log.h>
#include <wx/socket.h>

#include "CurlCommands.h"
#include "IconDigestRecord.h"
#include "IconFetch.h"
#include "HoldPolicy.h"
#include "Logger.h"
#include "ModuleSettings.h"
#include "OfferSignature.h"
#include "OperationPlan.h"
#include "PackageFolders.h"
#include "PreferenceFiles.h"
#include "PrintServerFacts.h"
#include "ProgramFolders.h"
#include "VersionCompare.h"
#include "WEJIds.h"
#include "WEJUpdateCheckUtility.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Registry.h"

namespace {

// The overall state of a successful check from its product list.
int OverallState(const ProductList& products)
{
    bool anyOtherThanNotInstalled = false;
    for (const Product& product : products) {
        if (IsManagerRecord(product))
            continue;
        const int workflow = product.GetWorkflow();
        if (workflow == WORKFLOW_UPDATE)
            return UpdateCheckResult::STATE_UPDATES_AVAILABLE;
        if (workflow != WORKFLOW_INSTALL)
            anyOtherThanNotInstalled = true;
    }
    return anyOtherThanNotInstalled ? UpdateCheckResult::STATE_NOTHING_TO_DO
                                    : UpdateCheckResult::STATE_NOTHING_INSTALLED;
}

// Whole seconds since 1970-01-01 UTC of a time in milliseconds; -1 before 1970.
long SecondsSince1970(int64_t milliseconds)
{
    return milliseconds < 0 ? -1L : static_cast<long>(milliseconds / 1000);
}

}  // namespace

void SetUpdateCheckResultPayload(wxThreadEvent& event, UpdateCheckResult&& result)
{
    event.SetPayload(std::make_shared<UpdateCheckResult>(std::move(result)));
}

UpdateCheckResult TakeUpdateCheckResult(const wxThreadEvent& event)
{
    const UpdateCheckResultPayload payload = event.GetPayload<UpdateCheckResultPayload>();
    return payload ? std::move(*payload) : UpdateCheckResult();
}

UpdateChecker::UpdateChecker(wxEvtHandler* target, bool automaticCheck, const wxString& acceptedEulaVersion)
    : wxThread(wxTHREAD_DETACHED), m_target(target), m_acceptedEulaVersion(acceptedEulaVersion),
      m_automaticCheck(automaticCheck)
{
    m_notifyAll = GetUpdatePreference(wxS("NotifyAll")) == wxS("1");
    // A process-wide step that must be taken on the main thread.
    wxSocketBase::Initialize();
}

UpdateChecker::~UpdateChecker()
{
    delete m_result;
}

wxThread::ExitCode UpdateChecker::Entry()
{
    m_runningWorker.HoldUntilThisThreadEnds();
    CheckNurvForUpdate();
    return static_cast<ExitCode>(0);
}

wxString UpdateChecker::GetProductMasterFilePath()
{
    return GetUserDataFolder() + wxFileName::GetPathSeparator() + wxS("ProductMaster.xml");
}

Product* UpdateChecker::FindProductByShortName(const wxString& shortName)
{
    if (!m_result)
        return nullptr;
    const auto found = m_shortNameIndex.find(shortName.ToStdWstring());
    return found == m_shortNameIndex.end() ? nullptr : &m_result->GetProducts()[found->second];
}

bool UpdateChecker::AcceptOfferSignature(Product& product, const wxString& productId, const SignedRecordFacts& record)
{
    const MetadataVerdict verdict = CheckOfferSignature(m_keyring, product, productId, record, &m_envelopeBudget);
    if (verdict.Accepted()) {
        // The catalogue that lists the offer backs it too: not past its expiry (a kept one's own).
        if (product.GetOfferExpires() != 0 && m_catalogueTrust.expires != 0)
            product.SetOfferExpires(std::min(product.GetOfferExpires(), m_catalogueTrust.expires));
        return true;
    }
    m_result->AddRefusedOffer({productId, verdict.refusal, verdict.detail, product.GetShortName()});
    return false;
}

Product& UpdateChecker::AppendProduct(const Product& product)
{
    Product& added = m_result->AddProduct(product);
    // Only the first product of a short name is ever found.
    m_shortNameIndex.emplace(added.GetShortName().ToStdWstring(), m_result->GetProducts().size() - 1);
    return added;
}

const wxString& UpdateChecker::GetIconFolder()
{
    if (!m_iconFolderKnown) {
        m_iconFolder = GetPackageDownloadFolder(wxS("assets"), wxS("icons"), false);
        m_iconFolderKnown = true;
    }
    return m_iconFolder;
}

void UpdateChecker::CheckNurvForUpdate()
{
    m_additionalData = BuildAdditionalData(m_automaticCheck);
    VYX_LOG(Info) << "AdditionalData:" << m_additionalData;

    delete m_result;
    m_result = new UpdateCheckResult();
    m_shortNameIndex.clear();
    m_keyring = MetadataKeyring::FromSettings();
    m_envelopeBudget = EnvelopeBudget::FromSettings();
    m_catalogueTrust = CatalogueTrust();
    m_catalogueTrust.required = m_keyring.SignaturesRequired();

    const int status = GetAvailableProductsInfoFromNURV();
    if (status != kUpdateCheckFailed)
        m_result->SetState(OverallState(m_result->GetProducts()));

    const int64_t now = platform::Now().GetValue().GetValue();
    m_result->SetCheckTime(now);
    m_result->SetEulaNewVersion(m_eulaNewVersion);
    m_result->SetEulaProductId(m_eulaProductId);
    m_result->SetQivInstall(m_qivInstall);
    m_result->SetCertificateProblem(status == kUpdateCheckFailed && m_certificateProblem);
    if (status == kUpdateCheckFailed) {
        m_result->SetFailure(m_catalogueFailure);
        m_result->SetCatalogueRefusal(m_catalogueRefusal);
    }
    m_result->SetCatalogueTrust(m_catalogueTrust);

    SetUpdatePreferences(wxS("LastUpdateCheck"), wxString::Format("%ld", SecondsSince1970(now)));

    // The result moves into the event: the window gets the one list this check built.
    auto* event = new wxThreadEvent(wxEVT_THREAD, ID_UPDATE_CHECK_COMPLETED);
    event->SetExtraLong(status);
    event->SetInt(0);
    SetUpdateCheckResultPayload(*event, std::move(*m_result));
    delete m_result;
    m_result = nullptr;
    m_shortNameIndex.clear();

    if (m_target) {
        wxQueueEvent(m_target, event);
    } else {
        delete event;
        VYX_LOG(Error) << "Update check finished without a target for its result.";
    }
}

int UpdateChecker::GetAvailableProductsInfoFromNURV()
{
    const wxString codebase = GetCachedServerCodebase();
    VYX_LOG(Info) << "Checking NURV for ProductMaster module...";

    const int catalogue = DownloadProductMasterFile(codebase);
    if (catalogue <= 0 || m_productMasterNodes.empty()) {
        AddInstalledStandaloneProducts();
        return catalogue <= 0 ? kUpdateCheckFailed : kUpdateCheckSucceeded;
    }

    VYX_LOG(Info) << "Got " << static_cast<long>(m_productMasterNodes.size()) << " compatible products";

    bool ok = true;
    // Read before the first kept icon and written once, after the last.
    IconDigestRecords iconRecords;
    for (const ProductMasterNode& node : m_productMasterNodes) {
        VYX_LOG(Info) << "Will check for updates for PID:" << node.m_id;

        Product product;
        product.SetVersionPath(node.m_versionPath);
        product.SetInstalledVersion(node.m_installedVersion);
        product.SetDifferentialPatch(node.m_differentialPatch);
        product.SetRowCreated(false);
        product.SetUninstallSeparately(true);

        VYX_LOG(Trace) << "setting the dependent product as  : " << node.m_dependentProduct << " for " << node.m_id;
        product.SetDependentProduct(node.m_dependentProduct);
        product.SetProductId(node.m_id);
        product.SetExtension(node.m_extension);

        // The product's query text and its installed state are read from one look at each
        // hive, not one per key: the query's scan of the installed packages is as fresh as
        // every query's must be, and the product's own keys are read as of that moment.
        const platform::RegistryReadScope registryAsOfNow;
        SignedRecordFacts record;
        if (GetUpdateInfo(product, node.m_id, codebase, m_automaticCheck, wxS("0.0.0.0"), &record) < 1) {
            ok = false;
            continue;
        }
        if (!AcceptOfferSignature(product, node.m_id, record))
            continue;  // nothing of a refused record is used; an installed package is listed from the registry
        ApplyAcceptedRecordLinks(product);
        product.SetUiVisible(node.m_uiVisible);

        if (!node.m_iconPath.empty()) {
            // Shown only once its bytes passed their checks (IconFetch.h); else the default icon.
            const IconFetchResult icon = FetchProductIcon(node.m_iconPath, GetIconFolder(), node.m_iconSha256,
                                                          m_keyring.SignaturesRequired(), node.m_id, &iconRecords);
            product.SetIconPath(icon.path);
        }

        product.CompleteProductInfo(codebase);

        if (product.IsDifferentialPatch()) {
            if (const Product* parent = FindProductByShortName(node.m_parentProduct)) {
                if (CompareVersions(parent->GetAvailableVersion(), parent->GetInstalledVersion(), wxS(".")) != 1)
                    continue;  // offered only together with a newer version of its parent
            }
        }

        if (node.m_isPatch && !node.m_parentProduct.empty()) {
            if (Product* parent = FindProductByShortName(node.m_parentProduct)) {
                parent->SetHasPatch(true);
                parent->SetAvailablePatchVersion(product.GetAvailableVersion());
                parent->SetDifferentialPatch(product.IsDifferentialPatch());
                parent->SetLinkedPatch(product);
                parent->SetWorkflow(WORKFLOW_UPDATE);
                GetApplicationVersionsAndSetWorkflowForProduct(*parent);
            }
        } else {
            product.SetDownloadFolder(
                GetPackageDownloadFolder(product.GetShortName(), product.GetAvailableVersion(), true));
        }

        if (!node.m_isPatch) {
            GetApplicationVersionsAndSetWorkflowForProduct(product);
            VYX_LOG(Info) << "Product: " << product.GetShortName() << " , Workflow: " << product.GetWorkflow();
            AppendProduct(product);
        }
    }

    // A product whose query failed had its icon not looked at: its record stays.
    iconRecords.Save(ok ? IconDigestRecords::Unseen::Drop : IconDigestRecords::Unseen::Keep);

    Product manager;
    if (GetSelfUpdateInfo(manager))
        AppendProduct(manager);

    AddInstalledStandaloneProducts();
    if (const int held = ApplyHoldPolicy(*m_result, ReadHoldPolicy()))
        VYX_LOG(Info) << held << " update(s) held back by the administrator's policy";
    return ok ? kUpdateCheckSucceeded : kUpdateCheckFailed;
}
