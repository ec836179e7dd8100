#pragma once
// The checks a package definition ("config.xml") passes as a whole before the installer
// moves, runs or writes anything for it. A definition comes from the download folder and
// may be hostile: its paths must stay inside the folders they are joined to, its names
// must be names Windows would take, its registry entries may not overwrite the fixed
// values of the package key, and the install-status value it names (which the installer
// deletes after reading) must lie under the maker's own keys.
#include <wx/string.h>

#include "Product.h"

// The longest value name and value data the registry takes (UTF-16 units, and bytes of
// the UTF-16 data with its terminator).
constexpr size_t kMaxRegistryValueNameLength = 16383;
constexpr size_t kMaxRegistryValueDataBytes = 1024 * 1024;

// A folder or file name from a definition: IsSafePathComponent, and no "&" either (a
// command processor would read it as the end of a command).
bool IsSafeDefinitionName(const wxString& name);

// "\x", "/x", "C:..." and "\\server\share" name a place of their own.
bool IsRootedDefinitionPath(const wxString& path);

// A path from the definition that is joined to a folder (executable path, copy source):
// relative, without "..", every part a safe name. The native relative path in relative;
// false and the cause (for the error text) otherwise.
bool CheckRelativeDefinitionPath(const wxString& path, wxString& relative, wxString& cause);

// The part of a copy destination or target path after its path token: no "..", every
// part a safe name. False and the cause otherwise.
bool CheckTokenPathTail(const wxString& path, wxString& cause);

// "version", "short_name", "installed_path" and "installedBy", compared as the registry
// compares names (without case, with its Unicode folding: a dotless i reads as "i").
bool IsFixedPackageValueName(const wxString& name);

// An install-status key path with its separators normalised: no leading, trailing or
// doubled "\".
wxString NormalizeInstallStatusPath(const wxString& path);

// An install-status key path (a subkey below the machine's SOFTWARE key, as the
// definition's install_status_path gives it, normalised first): true only for the keys of
// the package itself (module standard name packageName), "JIV\<package>",
// "JIV\Package\<package>" or "Zarnu\Extensions\<package>" (also below "Wow6432Node"),
// and their subkeys, with plain key names and nothing that names another root.
bool IsOwnInstallStatusPath(const wxString& path, const wxString& packageName);

// A value name and data the registry takes (see the limits above).
bool IsRegistryValueWithinLimits(const wxString& name, const wxString& data);

// The whole definition: false with the cause of the first refused entry (for the error
// text; without the entry's text, which goes to the log line written here).
bool ValidatePackageDefinition(const InstallationDetails& details, const wxString& packageName, wxString& cause);
