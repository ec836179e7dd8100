#include "LicenseConsent.h"

int LicenseConsent::ToAccept(const wxString& catalogueVersion) const
{
    return LicenseToAccept(catalogueVersion, m_accepted);
}

int LicenseConsent::Judge(const wxString& catalogueVersion)
{
    m_waiting = ToAccept(catalogueVersion);
    return m_waiting;
}

wxString LicenseConsent::Agree(const wxString& catalogueVersion, bool usageChoice)
{
    m_accepted = LicenseVersionToRecord(m_waiting, catalogueVersion);
    m_waiting = LICENSE_ACCEPTED;
    m_usageChoice = usageChoice;
    return m_accepted;
}
