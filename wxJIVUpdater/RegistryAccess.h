#pragma once
// Registry helpers of the main program: full key paths in the right view, value reads
// and presence tests, the installed packages' keys, and the few values the program owns.
//
// Every key path is one text that begins with the root's full name (HKEY_LOCAL_MACHINE or
// HKEY_CURRENT_USER), parts separated by "\". Keys are opened in the program's own
// (64-bit) view, so "Wow6432Node" inside a path reaches the 32-bit view. Each call opens
// its own keys and keeps no state: safe from any thread without a lock.
#include <wx/arrstr.h>
#include <wx/string.h>

#include "platform/Registry.h"

class Product;

// The package roots, searched in this order.
extern const wchar_t* const kPackageRoot32;      // HKLM\SOFTWARE\Wow6432Node\JIV\Package
extern const wchar_t* const kPackageRootNative;  // HKLM\SOFTWARE\JIV\Package
extern const wchar_t* const kExtensionsRoot;     // HKLM\SOFTWARE\Zarnu\Extensions
// The program's per-user key (used as it is, without a view choice).
extern const wchar_t* const kUserManagerKey;  // HKCU\Software\Zarnu Software Manager

// "HKEY_LOCAL_MACHINE\SOFTWARE" unless only the Wow6432Node key of the subkey exists,
// then "HKEY_LOCAL_MACHINE\SOFTWARE\Wow6432Node". A key in both views, or in neither,
// resolves to the native view.
wxString ChooseHKLMSoftwareRoot(const wxString& subkey);
wxString ChooseHKCUSoftwareRoot(const wxString& subkey);

// The subkey's full path under SOFTWARE in the chosen view. A machine (user) prefix in
// front of the subkey is removed first and the view is chosen again.
wxString GetHKLMRegistryPath(const wxString& subkey);
wxString GetHKCURegistryPath(const wxString& subkey);
// The key GetHKLMRegistryPath names, without spelling its path out and reading it again;
// exists (when given) is set to whether that key exists.
platform::RegKey GetHKLMRegistryKey(const wxString& subkey, bool* exists = nullptr);
// Whether that key exists, as GetHKLMRegistryKey tells it, without making the key.
bool HKLMRegistryKeyExists(const wxString& subkey);

// Reads a string value of the machine subkey (view chosen as above); logs what it read.
bool GetRegKeyValue(const wxString& subkey, const wxString& valueName, wxString& value);

// True when the machine key holds both values; the second is read into value. A native
// key that lacks either value falls back to the 32-bit key of the same subkey.
bool checkRegKeyAndValues(const wxString& subkey, const wxString& firstValueName, const wxString& secondValueName,
                          wxString& value);

// Full path of the installed package whose "short_name" is exactly the short name,
// searched in the package roots; else the machine path of "JIV\Package\<defaultKeyName>".
wxString GetPackageRegistryPath(const wxString& shortName, const wxString& defaultKeyName);

// A package key's "sep_uninstall": "Yes" anywhere in the text (with case); an absent value
// means yes. False: the product is removed only with the product that requires it.
bool SeparateUninstallFrom(const platform::RegKey& key);

// The product's dependent-product text, replaced by the first package key's
// "dependent_product" that exists.
wxString GetDependentProduct(const Product& product);

// "PackageType" of Brennholt\Velkorin5 split at ":" and trimmed; empty when missing.
wxArrayString GetVelkorinPackageTypes();
// "Package" of Brennholt\Velkorin5 is a whole decimal integer not above 62.
bool IsVelkorinPackageAtMost62();
// The manager's recorded "version" is below 4.0 (false when missing or empty).
bool IsInstalledVersionOlderThan4();
// The machine key "JIV" holds a value "ZARNU_DRYL_INSTALL_RULES".
bool HasDrylInstallRules();
// Writes the manager's "version" only when its machine key exists (never creates it).
void SetInstalledVersionInRegistry(const wxString& version);

// Writes (creating the key) or deletes a string value of the program's per-user key.
bool SetUserRegistryValue(const wxString& valueName, const wxString& value);
bool DeleteUserRegistryValue(const wxString& valueName);

// Reads a string (or expanded expandable string) value of a full key path after testing
// that it is there. False when the key or value is missing or not a string.
bool ReadRegistryText(const wxString& keyPath, const wxString& valueName, wxString& value);
// True when the full key path exists.
bool RegistryKeyExists(const wxString& keyPath);

// From now on a damaged hive that the platform sets aside is logged at Error in the
// program's log; a damaged machine hive (the installed packages' keys) also marks the
// installed-package data as reset, for the window to tell the user once.
void WatchForDamagedRegistry();
// True once after a damaged machine hive was set aside (then false until the next one).
bool TakeInstalledPackageDataReset();
