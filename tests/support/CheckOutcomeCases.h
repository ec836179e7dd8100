#pragma once
// The ends of an update check that both front ends must tell alike: each row makes the
// result a check's thread would report (its status and the causes it carries) and names the
// verdict: the outcome, the one text a user reads, the refusals told beside a list that stands
// (on the last good catalogue too), whether the manager's own update is offered, and vyx's exit
// code. The window's tests
// (tests/ui-check) and vyx's (tests/cli) run the same rows. Header only.
#include <string>

#include <wx/string.h>

#include "CheckResults.h"
#include "CheckSession.h"
#include "DownloadOutcome.h"
#include "MetadataSignature.h"
#include "Product.h"
#include "WEJUpdateChecker.h"

namespace zarnu::test {

struct CheckEndCase {
    const char* name;
    long status;                              // as the thread reports it
    void (*make)(UpdateCheckResult& result);  // the causes and products the result carries
    CheckOutcome outcome;
    int exitCode;  // vyx's (ExitCodes.h)
    // The verdict's text, as the user reads it; null: the result's refusals in words
    // (DescribeRefusals), which name the metadata refusal.
    const char* text;
    const char* refusalSays;  // a part of the refusals told beside the list; null when none
    bool managerOffer;        // the manager's own update is offered first
};

namespace checkcases {

inline Product AppProduct()
{
    Product app;
    app.SetPackageId(6101);
    app.SetShortName("APP");
    app.SetName("Zarnu App");
    app.SetProductId("7101");
    app.SetWorkflow(WORKFLOW_UP_TO_DATE);
    app.SetInstalledVersion("2.0");
    app.SetAvailableVersion("2.0");
    app.SetUiVisible(true);
    return app;
}

inline void OneApp(UpdateCheckResult& result)
{
    result.AddProduct(AppProduct());
}

inline void Nothing(UpdateCheckResult&)
{
}

}  // namespace checkcases

inline const CheckEndCase kCheckEndCases[] = {
    {"list", kUpdateCheckSucceeded, checkcases::OneApp, CheckOutcome::Done, 0, "", nullptr, false},
    {"service unreachable", kUpdateCheckFailed, checkcases::Nothing, CheckOutcome::Unreachable, 4,
     "Connection error. Please check your network connection and try again.", nullptr, false},
    {"certificate refused", kUpdateCheckFailed, [](UpdateCheckResult& r) { r.SetCertificateProblem(true); },
     CheckOutcome::CertificateRefused, 12, "The server's certificate could not be verified.", nullptr, false},
    {"no secure connection", kUpdateCheckFailed,
     [](UpdateCheckResult& r) { r.SetFailure(DownloadOutcome::SecureConnectionFailed); },
     CheckOutcome::CertificateRefused, 12, "The server's certificate could not be verified.", nullptr, false},
    {"disk full", kUpdateCheckFailed, [](UpdateCheckResult& r) { r.SetFailure(DownloadOutcome::DiskFull); },
     CheckOutcome::DiskFull, 11,
     "The list of updates could not be saved: the disk is full. Please free some space and try again.", nullptr, false},
    {"larger than allowed", kUpdateCheckFailed, [](UpdateCheckResult& r) { r.SetFailure(DownloadOutcome::TooLarge); },
     CheckOutcome::TooLarge, 13, "The list of updates was refused: it is larger than allowed (see the log).", nullptr,
     false},
    {"not safe to read", kUpdateCheckFailed,
     [](UpdateCheckResult& r) { r.SetFailure(DownloadOutcome::RefusedByGuard); }, CheckOutcome::Unreadable, 13,
     "The list of updates was refused: it cannot be read safely (see the log).", nullptr, false},
    {"an answer that cannot be read", kUpdateCheckFailed,
     [](UpdateCheckResult& r) { r.SetFailure(DownloadOutcome::AnswerUnreadable); }, CheckOutcome::AnswerUnreadable, 15,
     "The release service's answer could not be read (see the log). Please try again later.", nullptr, false},
    {"refused by a guard", kUpdateCheckFailed,
     [](UpdateCheckResult& r) {
         r.SetFailure(DownloadOutcome::TooLarge);
         r.SetCatalogueRefusal("size limit: the file is larger than 160 MiB");
     },
     CheckOutcome::CatalogueRefused, 13,
     "The product catalogue from the server was refused (size limit: the file is larger than 160 MiB).", nullptr,
     false},
    {"catalogue signature refused", kUpdateCheckFailed,
     [](UpdateCheckResult& r) {
         CatalogueTrust trust;
         trust.refusal = MetadataRefusal::UnknownKey;
         r.SetCatalogueTrust(trust);
         // A refused catalogue is never read: a guard's cause beside it is not told.
         r.SetFailure(DownloadOutcome::RefusedByGuard);
     },
     CheckOutcome::SignatureRefused, 14, nullptr, nullptr, false},
    {"catalogue refused, the last good one in use", kUpdateCheckSucceeded,
     [](UpdateCheckResult& r) {
         checkcases::OneApp(r);
         CatalogueTrust trust;
         trust.refusal = MetadataRefusal::Replayed;
         trust.lastGoodInUse = true;
         trust.signedBy = "vendor-2026";
         trust.serial = 5;
         trust.expires = 1900000000;
         r.SetCatalogueTrust(trust);
     },
     CheckOutcome::LastGoodCatalogue, 14, nullptr, "still in use", false},
    {"an offer refused beside the list", kUpdateCheckSucceeded,
     [](UpdateCheckResult& r) {
         checkcases::OneApp(r);
         r.AddRefusedOffer({"20000101", MetadataRefusal::BadSignature, wxString(), wxString()});
     },
     CheckOutcome::Done, 0, "", "The offer of product 20000101 was refused", false},
    {"offers left when the check's time for signatures was spent", kUpdateCheckSucceeded,
     [](UpdateCheckResult& r) {
         checkcases::OneApp(r);
         r.AddRefusedOffer({"20000102", MetadataRefusal::CheckTimeSpent, wxString(), wxString()});
     },
     CheckOutcome::Done, 0, "", "time for fetching signatures (signatureCheckBudgetSeconds) was spent", false},
    {"the manager's own update refused", kUpdateCheckSucceeded,
     [](UpdateCheckResult& r) {
         checkcases::OneApp(r);
         r.AddRefusedOffer({"VYX", MetadataRefusal::SignatureMissing, wxString(), wxString()});
     },
     CheckOutcome::Done, 0, "", "The offer of product VYX was refused", false},
    {"manager's own update", kUpdateCheckSucceeded, [](UpdateCheckResult& r) { r = ManagerOfferResult(); },
     CheckOutcome::Done, 0, "", nullptr, true},
};

// The result the case's check reports.
inline UpdateCheckResult CheckEndResult(const CheckEndCase& c)
{
    UpdateCheckResult result;
    c.make(result);
    return result;
}

// The text the case's verdict carries.
inline wxString ExpectedCheckText(const CheckEndCase& c)
{
    return c.text ? wxString::FromUTF8(c.text) : CheckEndResult(c).DescribeRefusals();
}

}  // namespace zarnu::test
