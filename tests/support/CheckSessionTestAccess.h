#pragma once
// Reaches a CheckSession's state, which only checks set: a running check, the result in use,
// the manager's offer and the last verdict's outcome. Header only.
#include <memory>

#include "CheckSession.h"

struct CheckSessionTestAccess {
    static void SetRunning(CheckSession& session, bool running)
    {
        static char marker;  // never dereferenced: a non-null "running" pointer
        session.m_checker = running ? reinterpret_cast<UpdateChecker*>(&marker) : nullptr;
    }
    // Lends the session a result owned by the test (null: takes it back, an empty one in use).
    static void LendResult(CheckSession& session, UpdateCheckResult* result)
    {
        session.m_managerOffer = nullptr;
        if (!result) {
            (void)session.m_current.release();
            session.m_current = std::make_unique<UpdateCheckResult>();
            return;
        }
        session.m_current.reset(result);
    }
    // Puts a result in use; the one before goes.
    static void SetResult(CheckSession& session, std::unique_ptr<UpdateCheckResult> result)
    {
        session.m_managerOffer = nullptr;
        session.m_current = std::move(result);
    }
    static wxString& LicenseVersion(CheckSession& session) { return session.m_record.licenseVersion; }
    static LicenseTextRefusal& LicenseRefusal(CheckSession& session) { return session.m_record.licenseRefusal; }
    static void SetManagerOffer(CheckSession& session, Product* offer) { session.m_managerOffer = offer; }
    static void SetLastOutcome(CheckSession& session, CheckOutcome outcome) { session.m_lastVerdict.outcome = outcome; }
    // What a new check does to the result: the one in use is kept while rows point into it,
    // and a new, empty one takes its place.
    static void Retire(CheckSession& session) { session.Retire(); }
};
