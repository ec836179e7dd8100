#pragma once
// Turning the release service's module settings and this machine's registry into
// product state: the settings text, the installed versions, the workflow rules, the
// uninstall flags and the package ids.
//
// Only GetNextPackageId keeps state (an atomic counter), and ApplyAcceptedRecordLinks writes
// the process-wide licence link of the preference module. The other functions run on their
// caller's thread and write only into the Product they are given.
#include <wx/string.h>

class Product;
namespace platform {
class RegKey;
}

// Reads "KEY=value;KEY=value..." into the product. Pieces are split at their first "=",
// key and value trimmed, keys matched with case; unknown keys and pieces without "=" are
// ignored, fields not mentioned keep their values. NOTIFY_UPDATE bits accumulate.
void ParseProductConfigString(const wxString& settings, Product& product);

// What a record's settings set beyond its product, taken once the record is accepted (a
// refused record must change nothing): the open-source licence link, when it names one.
void ApplyAcceptedRecordLinks(const Product& product);

// The workflow rules: not installed (1) when the installed version is empty, which also
// drops the patch link's flag and the available patch version; update available (2) when
// the patch or the version offered is newer; else up to date (0).
void UpdateProductStateFromVersions(Product& product);

// Reads the installed version, patch version and kind, launch data and module registry
// path from the product's package key (with the fallbacks of a few products), then
// applies the workflow rules; an installation that is gone (IsInstallationGone) is an
// update when a version is offered.
void GetApplicationVersionsAndSetWorkflowForProduct(Product& product);

// Whether the installation a package key describes is gone while the key remains: the
// program its "uninstallstring" names by a path is missing, and it lay inside the key's
// "installed_path" or that folder is missing too. A removal cut short after its
// uninstaller ran leaves this, and so do files deleted by hand. Such a product counts as
// installed but not up to date (an installation repairs it), and its removal deletes the
// key without an uninstaller. A key without "installed_path", or whose uninstaller is a
// bare name found on the search path, is never read as gone.
bool IsInstallationGone(const platform::RegKey& key);

// True and the key's default value when the machine subkey exists in either view.
bool ResolveProductRegistryKey(const wxString& subkey, wxString& value);

// Whether this program can remove the installed product; hasPreferences tells whether
// its package key holds "preferences".
bool GetProductUninstallFlags(const Product& product, bool& hasPreferences);

// The next package id of the process (6082, 6083, ...); safe from any thread.
int GetNextPackageId();
