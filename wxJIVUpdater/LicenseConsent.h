#pragma once
// What the licence agreement asks of the window's session, kept between a check and the
// user's answer: the version accepted (as the preferences said when last read), which licence
// waits for agreement after the last check (LicenseToAccept), and the usage-data choice the
// user last made, which the self-update's hand-over and the end of the installation queue pass
// on. "vyx" reads and records the same through LicenseAgreement.h within each run and makes no
// usage-data choice; the window keeps one LicenseConsent and only shows what it says.
//
//   consent.NoteAccepted(preferences["acceptedEulaVersion"]);            // before each check
//   if (consent.Judge(record.licenseVersion) != LICENSE_ACCEPTED) ...    // the view is shown
//   const wxString version = consent.Agree(record.licenseVersion, ticked);   // then stored
//
// User-interface thread only.
#include <wx/string.h>

#include "LicenseAgreement.h"

class LicenseConsent {
public:
    explicit LicenseConsent(bool usageChoice = false) : m_usageChoice(usageChoice) {}

    // The accepted version as the preferences have it now.
    void NoteAccepted(const wxString& version) { m_accepted = version; }
    const wxString& Accepted() const { return m_accepted; }

    // Which licence a catalogue offering `catalogueVersion` leaves to accept (LicenseSource);
    // nothing is kept.
    int ToAccept(const wxString& catalogueVersion) const;
    // The same after a check: kept as the licence that waits until the user agrees.
    int Judge(const wxString& catalogueVersion);
    // The licence that waits for agreement (LICENSE_ACCEPTED when none).
    int Waiting() const { return m_waiting; }
    bool IsWaiting() const { return m_waiting != LICENSE_ACCEPTED; }

    // The user agreed to the licence that waits (its text as `catalogueVersion` named it) with
    // the usage-data choice: the version to record (LicenseVersionToRecord), accepted from now
    // on; nothing waits any more. The caller stores both.
    wxString Agree(const wxString& catalogueVersion, bool usageChoice);

    // The usage-data choice last made (agreed to, or as the flag file says after an installation).
    bool UsageChoice() const { return m_usageChoice; }
    void NoteUsageChoice(bool usageChoice) { m_usageChoice = usageChoice; }

private:
    friend struct LicenseConsentTestAccess;

    wxString m_accepted;
    int m_waiting = LICENSE_ACCEPTED;
    bool m_usageChoice = false;
};
