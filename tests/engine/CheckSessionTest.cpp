// The engine's side of the window's session: which records an ended operation takes out of
// the list in use and how they go, the manager's own update offered as its plan says, and the
// licence agreement's consent from a check to the user's answer.
#include <string>

#include <gtest/gtest.h>

#include "CheckSession.h"
#include "CheckSessionTestAccess.h"
#include "HoldPolicy.h"
#include "LicenseConsent.h"
#include "OperationPlan.h"
#include "UIConstants.h"
#include "WEJIds.h"
#include "WEJUpdateChecker.h"

namespace {

using FinishedRecord = CheckSession::FinishedRecord;

Product Record(int packageId, const char* shortName, const char* installed, const char* available)
{
    Product product;
    product.SetPackageId(packageId);
    product.SetShortName(shortName);
    product.SetInstalledVersion(installed);
    product.SetAvailableVersion(available);
    if (*available)
        product.SetUrl(wxS("https://packages.zarnu.example/") + wxString(shortName) + wxS(".exe"));
    product.SetWorkflow(!*installed                                                 ? WORKFLOW_INSTALL
                        : wxString(installed) == wxString(available) || !*available ? WORKFLOW_UP_TO_DATE
                                                                                    : WORKFLOW_UPDATE);
    product.SetUiVisible(true);
    return product;
}

TEST(CheckSessionTest, AnEndedOperationTakesItsRecordOutOfTheListAsTheRuleSays)
{
    const struct {
        const char* name;
        bool checkFailed;
        bool succeeded;
        const char* installed;  // as the record says once the operation ended
        const char* available;
        FinishedRecord expected;
    } cases[] = {
        {"installed after a good check", false, true, "2.0", "2.0", FinishedRecord::Stays},
        {"failed after a good check", false, false, "1.0", "2.0", FinishedRecord::Stays},
        {"installed on the list a failed check left", true, true, "2.0", "2.0", FinishedRecord::Leaves},
        {"failed on the list a failed check left", true, false, "1.0", "2.0", FinishedRecord::Stays},
        {"removed, and not offered", false, true, "", "", FinishedRecord::Leaves},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CheckSession session;
        UpdateCheckResult result;
        result.AddProduct(Record(1, "ONE", c.installed, c.available));
        result.AddProduct(Record(2, "TWO", "1.0", "1.0"));
        session.Complete(c.checkFailed ? kUpdateCheckFailed : kUpdateCheckSucceeded, std::move(result),
                         CheckSession::OnFailure::TakeResult);
        ASSERT_EQ(session.LastCheckFailed(), c.checkFailed);
        const Product& ended = session.Current().GetProducts().front();
        EXPECT_EQ(session.NoteOperationEnded(ended, c.succeeded), c.expected);
        session.DropLeftRecords();
        const ProductList& products = session.Current().GetProducts();
        EXPECT_EQ(products.size(), c.expected == FinishedRecord::Leaves ? 1u : 2u);
        EXPECT_EQ(products.back().GetShortName(), "TWO");
    }
}

// The other rows point into the list: a record in the middle stays, hidden; one at an end goes;
// the manager's offer stays whatever its operation did; a newer check forgets what was noted.
TEST(CheckSessionTest, RecordsThatLeftGoOnlyFromAnEndOfTheListAndNeverTheManagersOffer)
{
    CheckSession session;
    UpdateCheckResult result;
    for (const char* shortName : {"VYX", "KEEP", "MIDDLE", "KEPT", "END"})
        result.AddProduct(Record(shortName == std::string("VYX") ? ID_MANAGER_PACKAGE
                                                                 : 7000 + static_cast<int>(result.GetProducts().size()),
                                 shortName, "", ""));
    session.Complete(kUpdateCheckSucceeded, std::move(result), CheckSession::OnFailure::TakeResult);
    ASSERT_NE(session.ManagerOffer(), nullptr);
    for (const Product& product : session.Current().GetProducts()) {
        if (product.GetShortName() == "KEEP" || product.GetShortName() == "KEPT")
            continue;
        EXPECT_EQ(session.NoteOperationEnded(product, true), FinishedRecord::Leaves) << product.GetShortName();
    }
    session.DropLeftRecords();
    std::string left;
    for (const Product& product : session.Current().GetProducts())
        left += std::string(product.GetShortName().utf8_str()) + (product.IsUiVisible() ? " " : "(hidden) ");
    EXPECT_EQ(left, "VYX KEEP MIDDLE(hidden) KEPT ");
    EXPECT_EQ(session.ManagerOffer(), &session.Current().GetProducts().front());

    // Noted on a result that a newer check put aside: nothing of the new one goes.
    session.NoteOperationEnded(session.Current().GetProducts().back(), true);
    CheckSessionTestAccess::Retire(session);  // as a new check's start does
    UpdateCheckResult newer;
    newer.AddProduct(Record(1, "NEW", "", ""));
    session.Complete(kUpdateCheckSucceeded, std::move(newer), CheckSession::OnFailure::TakeResult);
    session.DropLeftRecords();
    ASSERT_EQ(session.Current().GetProducts().size(), 1u);
    EXPECT_TRUE(session.Current().GetProducts().front().IsUiVisible());
}

// The manager's own update is offered as its plan decides: not when the administrator's hold
// keeps it back (its held version itself is), nor a version that failed in this run.
// A check that failed puts the last list back in use only while a fresh catalogue backs it:
// never after the catalogue was refused for its signature, and with signatures required only
// while the catalogue that list stood on is signed and has not expired. Otherwise the list in
// use is what the failed check found installed, nothing is offered (the manager's update
// neither), and the failure says why.
TEST(CheckSessionTest, ALastListStandsInOnlyWhileAFreshCatalogueBacksIt)
{
    const int64_t now = MetadataNow();
    const struct {
        const char* name;
        bool required;             // the failed check required signatures
        MetadataRefusal refusal;   // of the failed check's catalogue
        const char* keptSignedBy;  // the catalogue the last list stood on; empty: unsigned
        int64_t keptExpires;
        bool kept;
    } cases[] = {
        {"unreachable, no signatures", false, MetadataRefusal::None, "", 0, true},
        {"unreachable, the list's catalogue still valid", true, MetadataRefusal::None, "vendor", now + 3600, true},
        {"unreachable, the list's catalogue expired since", true, MetadataRefusal::None, "vendor", now - 1, false},
        {"unreachable, an unsigned list once signatures are required", true, MetadataRefusal::None, "", 0, false},
        {"the catalogue refused, none in force", true, MetadataRefusal::BadSignature, "vendor", now + 3600, false},
        {"the keys cannot be read", true, MetadataRefusal::KeyUnusable, "vendor", now + 3600, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CheckSession session;
        UpdateCheckResult good;
        CatalogueTrust trust;
        trust.required = c.required;
        trust.signedBy = c.keptSignedBy;
        trust.expires = c.keptExpires;
        good.SetCatalogueTrust(trust);
        good.AddProduct(Record(ID_MANAGER_PACKAGE, "VYX", "1.0", "2.0"));
        good.AddProduct(Record(2, "APP", "1.0", "2.0"));
        good.AddProduct(Record(3, "NEW", "", "1.0"));
        session.Complete(kUpdateCheckSucceeded, std::move(good), CheckSession::OnFailure::KeepLastList);
        ASSERT_NE(session.ManagerOffer(), nullptr);

        CheckSessionTestAccess::Retire(session);  // as the next check's start does
        UpdateCheckResult failed;
        CatalogueTrust failedTrust;
        failedTrust.required = c.required;
        failedTrust.refusal = c.refusal;
        failed.SetCatalogueTrust(failedTrust);
        failed.AddProduct(Record(4, "APP", "1.0", ""));  // what the registry says is installed
        const CheckVerdict verdict =
            session.Complete(kUpdateCheckFailed, std::move(failed), CheckSession::OnFailure::KeepLastList);

        EXPECT_EQ(verdict.keptLastList, c.kept);
        EXPECT_EQ(verdict.lastListWithdrawn, !c.kept);
        const ProductList& products = session.Current().GetProducts();
        ASSERT_EQ(products.size(), c.kept ? 3u : 1u);
        EXPECT_EQ(verdict.managerOffer != nullptr, c.kept);
        if (c.kept)
            continue;
        EXPECT_EQ(products.front().GetShortName(), "APP");
        EXPECT_EQ(PlanProductInstall(session.Current().GetProducts().front()).verdict, PlanVerdict::UpToDate);
        EXPECT_EQ(verdict.text.Contains(ExpiredListMessage()), c.refusal == MetadataRefusal::None) << verdict.text;
    }
}

TEST(CheckSessionTest, TheManagersUpdateIsOfferedAsItsPlanSays)
{
    const struct {
        const char* name;
        const char* heldAt;
        const char* failed;
        bool offered;
    } cases[] = {
        {"offered", "", "", true},
        {"held at the installed version", "1.0", "", false},
        {"held at the offered version", "2.0", "", true},
        {"failed in this run", "", "2.0", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateCheckResult result;
        Product manager = Record(ID_MANAGER_PACKAGE, "VYX", "1.0", "2.0");
        HoldPolicy policy;
        if (*c.heldAt)
            policy.holds[wxS("vyx")] = HeldVersion{wxS("VYX"), wxString(c.heldAt)};
        ApplyHold(manager, policy);
        result.AddProduct(manager);
        result.AddProduct(Record(2, "APP", "1.0", "2.0"));
        CheckSession session;
        if (*c.failed)
            session.NoteFailedManagerUpdate(c.failed);
        const CheckVerdict verdict =
            session.Complete(kUpdateCheckSucceeded, std::move(result), CheckSession::OnFailure::TakeResult);
        EXPECT_EQ(verdict.managerOffer != nullptr, c.offered);
        EXPECT_EQ(session.ManagerOffer() != nullptr, c.offered);
        if (c.offered) {
            EXPECT_TRUE(PlanProductInstall(*verdict.managerOffer).Runs());
        }
    }
}

// From a check to the user's answer: which licence waits, what agreeing records, and that
// nothing waits once it is agreed to; the usage-data choice goes with the agreement.
TEST(LicenseConsentTest, TheLicenceThatWaitsIsAgreedToOnceAndRecordsItsVersion)
{
    const struct {
        const char* name;
        const char* accepted;
        const char* catalogue;
        int waiting;
        const char* recorded;
    } cases[] = {
        {"first run, the catalogue's newer text", "", "2025.1", LICENSE_FROM_CATALOGUE, "2025.1"},
        {"first run, the program's own text", "", "", LICENSE_BUILT_IN, "2024.1"},
        {"an older acceptance, a newer text", "2024.1", "2025.1", LICENSE_FROM_CATALOGUE, "2025.1"},
        {"accepted already", "2025.1", "2025.1", LICENSE_ACCEPTED, nullptr},
        {"a catalogue version that is no version", "", "../2099", LICENSE_BUILT_IN, "2024.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LicenseConsent consent(true);
        consent.NoteAccepted(c.accepted);
        EXPECT_EQ(consent.ToAccept(c.catalogue), c.waiting);
        EXPECT_FALSE(consent.IsWaiting()) << "a question only: nothing waits before a check's end";
        EXPECT_EQ(consent.Judge(c.catalogue), c.waiting);
        EXPECT_EQ(consent.Waiting(), c.waiting);
        if (!c.recorded)
            continue;
        EXPECT_EQ(consent.Agree(c.catalogue, false), c.recorded);
        EXPECT_EQ(consent.Accepted(), c.recorded);
        EXPECT_FALSE(consent.IsWaiting());
        EXPECT_FALSE(consent.UsageChoice());
        EXPECT_EQ(consent.Judge(c.catalogue), LICENSE_ACCEPTED) << "not asked again";
    }
}

}  // namespace
