#pragma once
// The update check as both front ends run it: a CheckSession starts the check's thread
// (UpdateChecker) and keeps what the checks leave, the result in use and the results it
// replaced, and judges the end of each check once into a CheckVerdict: a typed outcome with
// the one text a user reads for it, the update information refused for its signature, the
// manager's own update to offer first and whether an update is to be told. The window and
// "vyx" each own one and only present the verdict (the window with its list, panels and
// balloons, "vyx" with a line and an exit code).
//
//   session.Start(target, automatic, acceptedEulaVersion);   // target gets ID_UPDATE_CHECK_COMPLETED
//   ...  // in the target's handler for it:
//   const CheckVerdict verdict = session.Complete(status, TakeUpdateCheckResult(event), keep);
//   if (!ListStands(verdict.outcome)) Show(verdict.text);
//
// The thread that empties the target's queue only.
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include <wx/event.h>
#include <wx/string.h>

#include "Product.h"

class UpdateChecker;

// How a check ended.
enum class CheckOutcome {
    Done,                // the list stands on an accepted catalogue (refused offers may still be told)
    LastGoodCatalogue,   // the fetched catalogue was refused for its signature: the list stands on the last
                         // accepted one, still in force, but no fresh catalogue was accepted
    SignatureRefused,    // the fetched catalogue was refused for its signature and none stands in for it
    CatalogueRefused,    // the catalogue came but a guard refused to read it (which one and why in the text)
    Unreachable,         // the release service could not be reached
    CertificateRefused,  // the server's certificate was not accepted, or no secure connection was made
    DiskFull,            // the catalogue could not be saved
    TooLarge,            // the catalogue is larger than allowed
    Unreadable,          // the catalogue cannot be read safely
    AnswerUnreadable,    // the release service's answer came whole but could not be read (records not JSON,
                         // a catalogue that is no well-formed XML)
};

// A list stands after the check (Done, LastGoodCatalogue): the check's end is no failure, though a
// catalogue left in use is told.
bool ListStands(CheckOutcome outcome);

// What a front end presents after a check.
struct CheckVerdict {
    CheckOutcome outcome = CheckOutcome::Done;
    // The one text for the outcome (empty for Done): the window's status line and warning,
    // "vyx"'s error line; for LastGoodCatalogue the refusal, as `refusals` tells it.
    wxString text;
    // Update information refused for its signature (catalogue and offers), told also after a
    // check that succeeded on what was accepted; empty when nothing was refused or the verdict
    // was made again over a result already told.
    wxString refusals;
    // Why the fetched catalogue was refused (None: it was not), for a script to tell apart.
    MetadataRefusal catalogueRefusal = MetadataRefusal::None;
    // A check that failed left the last good list in use.
    bool keptLastList = false;
    // A check that failed did not leave the last good list in use though it was asked to: the
    // catalogue was refused for its signature, or the one that list stood on has expired
    // (signatures required). Nothing of that list is offered; the list in use is what the
    // failed check found installed.
    bool lastListWithdrawn = false;
    // The manager's own update, offered before everything else: a record of the result in use;
    // null without an offer, for a version whose installation failed in this run, and for one
    // that the plan holds back (PlanVerdict::Held).
    Product* managerOffer = nullptr;
    // A product of the result has an update or offer the user is to be told of.
    bool notify = false;
};

// The outcome of a check's end: `succeeded` as the thread reported it, the causes as the
// result carries them. A refused signature comes before the other causes: a refused
// catalogue is never read. A check that succeeded on the last accepted catalogue, the fetched
// one refused, is LastGoodCatalogue.
CheckOutcome JudgeCheck(bool succeeded, const UpdateCheckResult& result);
// The one text for an outcome (the result names the guard and the refusals).
wxString CheckOutcomeMessage(CheckOutcome outcome, const UpdateCheckResult& result);
// A short title for the outcome (a balloon's); empty for Done.
wxString CheckOutcomeTitle(CheckOutcome outcome);
// "done", "signature-refused", ...: a name for logs and machine-readable output.
const char* CheckOutcomeName(CheckOutcome outcome);
// "Connection error. Please check your network connection and try again.": the check's
// text for a service it could not reach, also where another fetch (a licence text) failed.
wxString ConnectionErrorMessage();
// The sentence a failed check adds when the list shown before is withdrawn for its expired catalogue.
wxString ExpiredListMessage();
// Whether the user is told of the product's update or offer (its notification flags).
bool IsUpdateToNotify(const Product& product);
// Whether a list put aside may stand in after a check that failed (`failed`: its result) at
// nowSeconds: not after the catalogue was refused for its signature, and, where the failed check
// required signatures, only while the catalogue the list stood on is signed and not expired.
bool LastListStillBacked(const UpdateCheckResult& kept, const UpdateCheckResult& failed, int64_t nowSeconds);

class CheckSession {
public:
    CheckSession();
    ~CheckSession();
    CheckSession(const CheckSession&) = delete;
    CheckSession& operator=(const CheckSession&) = delete;

    // Starts one check on a thread of its own; its ID_UPDATE_CHECK_COMPLETED goes to `target`,
    // whose handler hands it to Complete. The result in use is put aside (rows may still point
    // into it) and an empty one takes its place. False (logged) when the thread could not be
    // started.
    bool Start(wxEvtHandler* target, bool automatic, const wxString& acceptedEulaVersion);
    // A check's thread runs: it has not reported yet.
    bool IsRunning() const { return m_checker != nullptr; }
    // The last check started was one nobody asked for (the schedule, a start at login).
    bool IsAutomatic() const { return m_automatic; }

    // How the result of a check that failed is kept.
    enum class OnFailure {
        KeepLastList,  // the last result put aside that holds products is in use again, while the
                       // catalogue it stood on still backs it (LastListStillBacked); else as TakeResult
        TakeResult,    // the failed check's result is in use (what it could read)
    };
    // The end of a check: the thread's status (kUpdateCheckSucceeded or kUpdateCheckFailed)
    // and its result, moved in. Its products join the result in use (or, after a failure, the
    // last good list is in use again, as `onFailure` says); the verdict is judged and kept.
    CheckVerdict Complete(long status, UpdateCheckResult&& result, OnFailure onFailure);
    // The verdict of the last check again over the result in use, as it is now (a manager
    // update noted as failed since is not offered); refusals already told are not repeated.
    CheckVerdict Rejudge() const;
    // The last check failed: no list stands on it.
    bool LastCheckFailed() const { return !ListStands(m_lastVerdict.outcome); }
    long LastStatus() const { return m_lastStatus; }

    // The result in use: an empty one before any check.
    UpdateCheckResult& Current();
    const UpdateCheckResult& Current() const;
    // Moves the result in use out (an empty one stays): "vyx" takes its only result so.
    UpdateCheckResult TakeCurrent();
    // What the catalogue record of the last completed check said; kept while a new check runs
    // (a licence view open meanwhile records the version it showed).
    struct CatalogueRecord {
        wxString licenseVersion;    // the licence agreement's version it offers (EULA_NEW_VERSION)
        wxString licenseProductId;  // the product whose record carries the licence text
        LicenseTextRefusal licenseRefusal;  // its text refused: that version cannot be agreed to
        bool cloudAccount = true;   // the cloud account is in use (QIV_INSTALL)
    };
    const CatalogueRecord& LastCatalogueRecord() const { return m_record; }

    // The manager's offer of the last verdict, while its result is in use.
    Product* ManagerOffer() const { return m_managerOffer; }
    // Forgets the manager's offer (its record is about to go with its result).
    void ForgetManagerOffer() { m_managerOffer = nullptr; }

    // The manager update that could not be installed in this run ("*": any version) is not
    // offered again in it.
    void NoteFailedManagerUpdate(const wxString& version) { m_failedManagerUpdate = version; }
    bool IsFailedManagerUpdate(const wxString& version) const;

    // What becomes of a product's record once its installation or removal has ended.
    enum class FinishedRecord {
        Stays,   // the record still says what the machine has
        Leaves,  // it goes from the list: the operation succeeded on a list a failed check left in
                 // use (it no longer says what is installed), or nothing of it is installed or offered
    };
    // Judges the record of an operation that ended; a record that leaves goes from the result
    // at DropLeftRecords (the installer may still be working on the list meanwhile), and its
    // row can go now.
    FinishedRecord NoteOperationEnded(const Product& product, bool succeeded);
    // At the end of the installer's queue: the records that left go from the result in use.
    // The rows of the others point into the list: only a record at an end of it is taken out,
    // one in the middle stays, hidden from the list. The manager's offer stays.
    void DropLeftRecords();

    // Results put aside by a newer check: each goes once `inUse` says no record of it is in
    // use any more.
    void ReleaseRetired(const std::function<bool(const UpdateCheckResult&)>& inUse);
    size_t RetiredCount() const { return m_retired.size(); }

private:
    friend struct CheckSessionTestAccess;

    // Puts the result in use aside and starts an empty one.
    void Retire();
    // The last result put aside that holds products is in use again; false when none.
    bool RestoreLastGood();
    // The last result put aside that holds products, or null.
    const UpdateCheckResult* LastGood() const;
    Product* FindManagerOffer() const;
    CheckVerdict Finish(CheckVerdict verdict);

    UpdateChecker* m_checker = nullptr;  // while its thread runs; it deletes itself
    bool m_automatic = false;
    std::unique_ptr<UpdateCheckResult> m_current;
    std::vector<std::unique_ptr<UpdateCheckResult>> m_retired;
    long m_lastStatus = 0;
    CheckVerdict m_lastVerdict;
    CatalogueRecord m_record;
    Product* m_managerOffer = nullptr;  // into m_current
    wxString m_failedManagerUpdate;
    // Records of m_current that left it at an operation's end (by record: a newer result may
    // reuse the package id).
    std::set<const Product*> m_leaving;
};
