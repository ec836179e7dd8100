#pragma once
// The licence agreement in force and its acceptance, for every front end (the window's
// licence view and the command line): the program's own text, or a newer one that the
// catalogue announces and the update check fetched into "EULA_NEW". Acceptance is the
// preference acceptedEulaVersion; the usage-data choice is not part of it.
#include <wx/string.h>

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
