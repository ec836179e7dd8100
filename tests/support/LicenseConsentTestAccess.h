#pragma once
// Reaches a LicenseConsent's state, which only checks and the user's answers set: the
// accepted version, the licence that waits and the usage-data choice. Header only.
#include "LicenseConsent.h"

struct LicenseConsentTestAccess {
    static wxString& Accepted(LicenseConsent& consent) { return consent.m_accepted; }
    static int& Waiting(LicenseConsent& consent) { return consent.m_waiting; }
    static bool& UsageChoice(LicenseConsent& consent) { return consent.m_usageChoice; }
};
