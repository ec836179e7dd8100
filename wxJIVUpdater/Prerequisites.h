#pragma once
// The prerequisite tests of catalogue products: another product's version, read from
// the registry, must lie in a range or pass a comparison. Free functions without state;
// the update-check thread calls them.
#include <wx/string.h>

// Reads the installed version (type "REG" only; see below) and answers:
// none found: true; lower than the lowest version: false; showIfInstalled false with a
// latest version: whether it is below the latest; otherwise true. installedVersion gets
// the version found (empty when none). A named path key that is present must hold an
// existing file or folder, or no version is read.
bool IsPrerequisiteVersionInRange(const wxString& type, const wxString& versionPath, const wxString& versionKey,
                                  const wxString& pathKey, const wxString& lowestVersion, const wxString& latestVersion,
                                  bool showIfInstalled, wxString& installedVersion, const wxString& shortName);

// Reads the installed version and compares it with the required one by the flag:
// "" or "ge", "le", "greq_base_build" (IsPrerequisiteVersionAtLeast) or "eq".
// None found: true only for the clean-install text "true" exactly.
bool CheckPrerequisite(const wxString& type, const wxString& versionPath, const wxString& versionKey,
                       const wxString& requiredVersion, const wxString& compareFlag, const wxString& shortName,
                       const wxString& cleanInstall);

// Same base, later build: at least one text has exactly four parts, the first two parts
// are equal (as text or by value), and from the third part on some part of the found
// version is higher than the required one's (lower parts are passed over).
// 10.0.19045.0 / 10.0.17763.0 true; 10.0.17763.5 / 10.0.19045.0 true;
// 10.0.17763.0 / 10.0.17763.00 false; 10.1.0.0 / 10.0.0.0 false; 10.0.2 / 10.0.1 false.
bool IsPrerequisiteVersionAtLeast(const wxString& version, const wxString& requiredVersion, const wxString& separators);
