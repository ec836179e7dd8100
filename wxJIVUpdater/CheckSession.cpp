/*
 * Judges how an update check ended and keeps the lists that checks leave behind. JudgeCheck maps
 * the thread's success flag and the result's causes to one CheckOutcome, and the text, title and
 * name functions present that outcome. CheckSession::Start retires the result in use and launches
 * the checker thread; Complete judges the thread's report, then either brings back the last good
 * list or takes in the new products, and Finish stores the verdict and recomputes the manager
 * offer and notify flag through Rejudge. Records that leave after an operation are marked by
 * NoteOperationEnded and removed in DropLeftRecords, and retired results are freed in
 * ReleaseRetired once the caller reports them unused.
 */
#include "CheckSession.h"

#include <algorithm>
#include <iterator>

#include <wx/intl.h>
#include <wx/thread.h>

#include "DownloadOutcome.h"
#include "Logger.h"
#include "OperationPlan.h"
#include "WEJUpdateChecker.h"

bool ListStands(CheckOutcome outcome)
{
    // Only these two outcomes count as a standing list; every other outcome is a failure for
    // LastCheckFailed and Complete.
    return outcome == CheckOutcome::Done || outcome == CheckOutcome::LastGoodCatalogue;
}

// Order decides: a success with refused trust becomes LastGoodCatalogue; on failure a refused
// signature wins, then a non-empty refusal text, and only then the download failure. For example,
// a failure with trust accepted, no refusal text and DiskFull from CheckFailureOf yields DiskFull.
CheckOutcome JudgeCheck(bool succeeded, const UpdateCheckResult& result)
{
    if (succeeded)
        return result.GetCatalogueTrust().Refused() ? CheckOutcome::LastGoodCatalogue : CheckOutcome::Done;
    if (result.GetCatalogueTrust().Refused())
        return CheckOutcome::SignatureRefused;
    if (!result.GetCatalogueRefusal().empty())
        return CheckOutcome::CatalogueRefused;
    // Every DownloadOutcome is listed with no default; the return after the switch covers a value
    // outside them.
    switch (CheckFailureOf(result)) {
    case DownloadOutcome::CertificateRefused:
    case DownloadOutcome::SecureConnectionFailed: return CheckOutcome::CertificateRefused;
    case DownloadOutcome::DiskFull: return CheckOutcome::DiskFull;
    case DownloadOutcome::TooLarge: return CheckOutcome::TooLarge;
    case DownloadOutcome::RefusedByGuard:
    case DownloadOutcome::NotVerifiable: return CheckOutcome::Unreadable;
    case DownloadOutcome::AnswerUnreadable: return CheckOutcome::AnswerUnreadable;
    // The catalogue is fetched whole and never paused: the rest is a connection that failed.
    case DownloadOutcome::Done:
    case DownloadOutcome::Paused:
    case DownloadOutcome::Stopped:
    case DownloadOutcome::PausedForExit:
    case DownloadOutcome::Cancelled:
    case DownloadOutcome::Stalled:
    case DownloadOutcome::ConnectionLost:
    case DownloadOutcome::Unreachable:
    case DownloadOutcome::HttpError:
    case DownloadOutcome::DigestMismatch:
    case DownloadOutcome::ResumeRefused:
    case DownloadOutcome::NotStarted: return CheckOutcome::Unreachable;
    }
    return CheckOutcome::Unreachable;
}

wxString ConnectionErrorMessage()
{
    return _("Connection error. Please check your network connection and try again.");
}

wxString ExpiredListMessage()
{
    return _("The catalogue of the list shown before has expired: nothing new is offered until a fresh one is "
             "accepted.");
}

// Done gives an empty text; both signature outcomes share the refusal description; a value outside
// the enum falls back to the connection text.
wxString CheckOutcomeMessage(CheckOutcome outcome, const UpdateCheckResult& result)
{
    switch (outcome) {
    case CheckOutcome::Done: return wxString();
    case CheckOutcome::LastGoodCatalogue:
    case CheckOutcome::SignatureRefused: return result.DescribeRefusals();
    case CheckOutcome::CatalogueRefused:
        return wxString::Format(_("The product catalogue from the server was refused (%s)."),
                                result.GetCatalogueRefusal());
    case CheckOutcome::Unreachable: return ConnectionErrorMessage();
    case CheckOutcome::CertificateRefused: return _("The server's certificate could not be verified.");
    case CheckOutcome::DiskFull:
        return _("The list of updates could not be saved: the disk is full. Please free some space and try again.");
    case CheckOutcome::TooLarge: return _("The list of updates was refused: it is larger than allowed (see the log).");
    case CheckOutcome::Unreadable: return _("The list of updates was refused: it cannot be read safely (see the log).");
    case CheckOutcome::AnswerUnreadable:
        return _("The release service's answer could not be read (see the log). Please try again later.");
    }
    return ConnectionErrorMessage();
}

wxString CheckOutcomeTitle(CheckOutcome outcome)
{
    switch (outcome) {
    case CheckOutcome::Done: return wxString();
    case CheckOutcome::LastGoodCatalogue:
    case CheckOutcome::SignatureRefused: return _("Update information refused");
    case CheckOutcome::CatalogueRefused:
    case CheckOutcome::TooLarge:
    case CheckOutcome::Unreadable: return _("The product catalogue was refused.");
    case CheckOutcome::Unreachable: return _("Connection to server was lost.");
    case CheckOutcome::CertificateRefused:
    case CheckOutcome::DiskFull:
    case CheckOutcome::AnswerUnreadable: return _("The update check failed.");
    }
    return _("The update check failed.");
}

// Stable lowercase names for logs and machine output; "unknown" only for a value outside the enum.
const char* CheckOutcomeName(CheckOutcome outcome)
{
    switch (outcome) {
    case CheckOutcome::Done: return "done";
    case CheckOutcome::LastGoodCatalogue: return "last-good-catalogue";
    case CheckOutcome::SignatureRefused: return "signature-refused";
    case CheckOutcome::CatalogueRefused: return "catalogue-refused";
    case CheckOutcome::Unreachable: return "unreachable";
    case CheckOutcome::CertificateRefused: return "certificate-refused";
    case CheckOutcome::DiskFull: return "disk-full";
    case CheckOutcome::TooLarge: return "too-large";
    case CheckOutcome::Unreadable: return "unreadable";
    case CheckOutcome::AnswerUnreadable: return "answer-unreadable";
    }
    return "unknown";
}

// Install uses the clean-install flag. Update with no flags notifies unless notification is
// disabled; otherwise a set flag must match the update's kind: flags holding only
// NOTIFY_FLAG_MINOR on a major-only update give false. Any other workflow never notifies.
bool IsUpdateToNotify(const Product& product)
{
    switch (product.GetWorkflow()) {
    case WORKFLOW_INSTALL: return product.GetNotifyCleanInstall();
    case WORKFLOW_UPDATE: {
        const int flags = product.GetNotifyUpdateFlags();
        if (flags == 0)
            return !product.IsNotificationDisabled();
        return ((flags & NOTIFY_FLAG_MAJOR) && product.IsMajorUpdate()) ||
               ((flags & NOTIFY_FLAG_MINOR) && product.IsMinorUpdate()) ||
               ((flags & NOTIFY_FLAG_BUILD) && product.IsBuildUpdate());
    }
    default: return false;
    }
}

// ---- The session --------------------------------------------------------------------------

CheckSession::CheckSession() : m_current(std::make_unique<UpdateCheckResult>())
{
}

CheckSession::~CheckSession() = default;

bool CheckSession::Start(wxEvtHandler* target, bool automatic, const wxString& acceptedEulaVersion)
{
    // Set before the thread starts, so IsAutomatic describes the last attempt even when it failed.
    m_automatic = automatic;
    // Retired before the thread exists; if starting fails, the old result stays retired and
    // Current is empty.
    Retire();
    auto* checker = new UpdateChecker(target, automatic, acceptedEulaVersion);
    // If Create or Run fails the thread never ran and cannot delete itself, so it is deleted here.
    if (checker->Create() != wxTHREAD_NO_ERROR || checker->Run() != wxTHREAD_NO_ERROR) {
        VYX_LOG(Error) << "The update check's thread could not be started.";
        delete checker;
        return false;
    }
    // The detached thread deletes itself once its event is posted.
    m_checker = checker;
    return true;
}

void CheckSession::Retire()
{
    // Records of the result in use may still be shown: it goes only once none is.
    m_managerOffer = nullptr;
    // m_leaving points into the result being retired; clearing it keeps DropLeftRecords off the
    // new list.
    m_leaving.clear();
    // Pushed at the back, where LastGood looks, so the newest retired result is the candidate.
    m_retired.push_back(std::move(m_current));
    m_current = std::make_unique<UpdateCheckResult>();
}

// Refused signature gives false; a failed check without required signatures gives true whatever
// the kept trust; else the kept catalogue must be signed and expire strictly after now: expires
// 1000 at now 1000 gives false.
bool LastListStillBacked(const UpdateCheckResult& kept, const UpdateCheckResult& failed, int64_t nowSeconds)
{
    if (failed.GetCatalogueTrust().Refused())
        return false;
    if (!failed.GetCatalogueTrust().required)
        return true;
    const CatalogueTrust& trust = kept.GetCatalogueTrust();
    return !trust.signedBy.empty() && trust.expires > nowSeconds;
}

const UpdateCheckResult* CheckSession::LastGood() const
{
    // Only the newest retired result is looked at: when it holds no products, older ones are not
    // searched.
    if (m_retired.empty() || m_retired.back()->GetProducts().empty())
        return nullptr;
    return m_retired.back().get();
}

bool CheckSession::RestoreLastGood()
{
    if (!LastGood())
        return false;
    // The failed check's own result goes; nothing points into it yet.
    m_current = std::move(m_retired.back());
    // Popping removes the null pointer the move left, so m_retired holds no null entries.
    m_retired.pop_back();
    VYX_LOG(Info) << "Update check failed: the last list stays in use";
    return true;
}

CheckVerdict CheckSession::Complete(long status, UpdateCheckResult&& result, OnFailure onFailure)
{
    // Cleared first: the thread deletes itself after posting, so the pointer is stale by now.
    m_checker = nullptr;
    m_lastStatus = status;
    CheckVerdict verdict;
    // Any status other than kUpdateCheckSucceeded is judged a failure.
    verdict.outcome = JudgeCheck(status == kUpdateCheckSucceeded, result);
    verdict.text = CheckOutcomeMessage(verdict.outcome, result);
    // Refusals are kept apart only for standing lists; for SignatureRefused the text already
    // carries them.
    if (ListStands(verdict.outcome))
        verdict.refusals = result.DescribeRefusals();
    verdict.catalogueRefusal = result.GetCatalogueTrust().refusal;
    VYX_LOG(Info) << "Update check ended: " << CheckOutcomeName(verdict.outcome);

    // What the catalogue record said stays with the list: a later look at the verdict reads it there.
    m_record.licenseVersion = result.GetEulaNewVersion();
    m_record.licenseProductId = result.GetEulaProductId();
    m_record.licenseRefusal = result.GetLicenseTextRefusal();
    m_record.cloudAccount = result.GetQivInstall();

    // With TakeResult, or with no retired list holding products, the failed result is taken in as
    // usual.
    if (!ListStands(verdict.outcome) && onFailure == OnFailure::KeepLastList && LastGood()) {
        // A list whose catalogue no longer backs it would offer what nothing fresh vouches for.
        if (LastListStillBacked(*LastGood(), result, MetadataNow())) {
            verdict.keptLastList = RestoreLastGood();
        } else {
            verdict.lastListWithdrawn = true;
            VYX_LOG(Info) << "Update check failed: the last list is not backed by a fresh catalogue and is not offered";
            // A refused signature already explains the withdrawal in the text, so the expiry
            // sentence is added only otherwise.
            if (!result.GetCatalogueTrust().Refused())
                verdict.text += wxS("\n") + ExpiredListMessage();
        }
    }
    // When the last list is kept, the failed result is discarded and its products are not merged.
    if (verdict.keptLastList) {
        // Its records are shown again from the start.
        for (Product& product : m_current->GetProducts())
            product.SetRowCreated(false);
    } else if (m_current->GetProducts().empty()) {
        // The whole result: its products, its time, the catalogue's trust and the refused offers.
        *m_current = std::move(result);
    } else {
        ProductList& current = m_current->GetProducts();
        std::move(result.GetProducts().begin(), result.GetProducts().end(), std::back_inserter(current));
        // The moved-from records are cleared so the discarded result holds no empty shells.
        result.GetProducts().clear();
    }
    m_current->SetEulaNewVersion(m_record.licenseVersion);
    m_current->SetEulaProductId(m_record.licenseProductId);
    m_current->SetLicenseTextRefusal(m_record.licenseRefusal);
    m_current->SetQivInstall(m_record.cloudAccount);
    return Finish(verdict);
}

// Copies the stored verdict; refusals are dropped so they are not told twice, while the manager
// offer and notify flag are recomputed from the products now in use.
CheckVerdict CheckSession::Rejudge() const
{
    CheckVerdict verdict = m_lastVerdict;
    verdict.refusals.clear();
    verdict.managerOffer = FindManagerOffer();
    verdict.notify = std::any_of(m_current->GetProducts().begin(), m_current->GetProducts().end(), IsUpdateToNotify);
    return verdict;
}

// The verdict is stored first so Rejudge can copy it; its cleared refusals are restored for this
// first telling, and the offer pointer is kept for DropLeftRecords and ManagerOffer.
CheckVerdict CheckSession::Finish(CheckVerdict verdict)
{
    m_lastVerdict = verdict;
    verdict = Rejudge();
    verdict.refusals = m_lastVerdict.refusals;
    m_managerOffer = verdict.managerOffer;
    return verdict;
}

// The first matching record in list order wins.
Product* CheckSession::FindManagerOffer() const
{
    // The plan of the manager's own update decides as for any product: an offer the
    // administrator's hold keeps back is not made.
    for (Product& product : m_current->GetProducts()) {
        if (IsManagerRecord(product) && !IsFailedManagerUpdate(product.GetAvailableVersion()) &&
            PlanProductInstall(product).verdict != PlanVerdict::Held)
            return &product;
    }
    return nullptr;
}

bool CheckSession::IsFailedManagerUpdate(const wxString& version) const
{
    // Empty means nothing failed; "*" matches every version; otherwise the version string must
    // match exactly.
    return !m_failedManagerUpdate.empty() && (m_failedManagerUpdate == wxS("*") || m_failedManagerUpdate == version);
}

UpdateCheckResult& CheckSession::Current()
{
    return *m_current;
}

const UpdateCheckResult& CheckSession::Current() const
{
    return *m_current;
}

UpdateCheckResult CheckSession::TakeCurrent()
{
    m_managerOffer = nullptr;
    m_leaving.clear();
    // The moved-from object is replaced by a fresh one, so Current always returns an empty result
    // afterwards.
    UpdateCheckResult taken = std::move(*m_current);
    m_current = std::make_unique<UpdateCheckResult>();
    return taken;
}

CheckSession::FinishedRecord CheckSession::NoteOperationEnded(const Product& product, bool succeeded)
{
    // Leaves when a failed check's list saw a successful operation, or the record has neither an
    // installed nor an available version. Example: failed check, failed operation, installed "1.0"
    // gives Stays.
    const bool leaves = (LastCheckFailed() && succeeded) ||
                        (product.GetInstalledVersion().empty() && product.GetAvailableVersion().empty());
    if (!leaves)
        return FinishedRecord::Stays;
    // Kept by address in a set, so noting the same record twice adds it once.
    m_leaving.insert(&product);
    return FinishedRecord::Leaves;
}

void CheckSession::DropLeftRecords()
{
    if (m_leaving.empty())
        return;
    ProductList& products = m_current->GetProducts();
    // Collected first and removed afterwards, so the loop over products never runs over a list
    // being changed.
    std::vector<Product*> leaving;
    for (Product& product : products) {
        if (m_leaving.count(&product) != 0 && &product != m_managerOffer)
            leaving.push_back(&product);
    }
    // Removal follows list order: with A, B leaving from A, B, C, A is popped and B, now at the
    // front, is popped too; with B, C leaving, B is only hidden because C is still at the back.
    for (Product* product : leaving) {
        if (product == &products.front())
            products.pop_front();
        else if (product == &products.back())
            products.pop_back();
        else
            product->SetUiVisible(false);
    }
    // Cleared even for records only hidden, so they are not judged again.
    m_leaving.clear();
}

void CheckSession::ReleaseRetired(const std::function<bool(const UpdateCheckResult&)>& inUse)
{
    // remove_if keeps results `inUse` accepts; erasing the others destroys them through their
    // unique pointers.
    const auto unused = [&inUse](const auto& result) { return !inUse(*result); };
    m_retired.erase(std::remove_if(m_retired.begin(), m_retired.end(), unused), m_retired.end());
}
