#pragma once
// The licence agreement in force and its acceptance, for every front end (the window's
// licence view and the command line): the program's own text, or a newer one that the
// catalogue announces and the update check fetched into "EULA_NEW". Acceptance is the
// preference acceptedEulaVersion; the usage-data choice is not part of it.
#include <wx/string.h>

#include "MetadataSignature.h"

// What waits for acceptance.
enum LicenseSource {
    LICENSE_ACCEPTED = 0,        // the licence in force has been accepted
    LICENSE_FROM_CATALOGUE = 1,  // the catalogue's newer text waits
    LICENSE_BUILT_IN = 2,        // the program's own text waits
};

// The catalogue's licence version when it may name a folder (digits and dots), else empty
// (logged).
wxString UsableCatalogueLicenseVersion(const wxString& catalogueVersion);

// Which licence waits for acceptance, given the catalogue's version (empty: none offered)
// and the accepted one.
int LicenseToAccept(const wxString& catalogueVersion, const wxString& acceptedVersion);

// The version that accepting the licence of `source` records.
wxString LicenseVersionToRecord(int source, const wxString& catalogueVersion);

// The text file of the licence of `source` in the interface language: the catalogue's
// text when it was fetched, else the program's own. May not exist.
wxString LicenseTextPath(int source, const wxString& catalogueVersion);

// Records the acceptance of `version` in the preference file.
bool RecordLicenseAcceptance(const wxString& version);

// The catalogue's licence text that the last check refused (its signature, its version or its
// serial): that version cannot be agreed to until a check takes a text of it.
struct LicenseTextRefusal {
    wxString version;  // the catalogue's licence version whose text was refused
    MetadataRefusal refusal = MetadataRefusal::None;
    wxString detail;  // what more the cause says; may be empty

    bool Refused() const { return refusal != MetadataRefusal::None; }
};

// Whether the licence that waits may be agreed to, judged once for both front ends: not the
// catalogue's licence whose text was refused, which is neither shown in another text's place
// nor recorded as accepted.
struct LicenseAgreementVerdict {
    bool mayAgree = true;
    wxString why;  // when it may not: the version and the cause, one text for the window and vyx
};
LicenseAgreementVerdict JudgeLicenseAgreement(int source, const wxString& catalogueVersion,
                                              const LicenseTextRefusal& refused);
