#pragma once
// Package folders and the path tokens of package definitions: where packages download
// (<package base>/Downloads/<short name>/<version>), how VYX_MANAGE_PATH, VYX_BASE_PATH,
// VYX_DEPENDENCY_PATH and VYX_VOMB_PATH expand, and the in-process removal of folders
// and files (old package versions, old extraction folders).
//
// Texts that come from the catalogue or the release service (short names, versions)
// become folder names only when IsSafePathComponent accepts them, so a hostile or empty
// name can never point a download folder, or the clean-up of old versions, at another
// product's downloads. Paths given back are native.
//
// Free functions without state of their own; the preference file keeps the package base
// folder (its own lock makes the reads and writes safe from any thread).
#include <string_view>

#include <wx/string.h>

// One name that may become a folder or file name: not empty, not "." or "..", no "..",
// no path separator ("/" or "\"), no ":", no control character, none of the characters
// Windows refuses in names (< > " | ? *), at most 255 characters.
bool IsSafePathComponent(const wxString& name);
// The same for a name held elsewhere.
bool IsSafePathComponent(std::wstring_view name);

// Preference ManagePkg followed by "\Windows_User_SW\Zarnu Software Manager" when that
// folder exists, else empty (also when ManagePkg is not set).
wxString GetManagePackagePath();

// The folder that replaces VYX_MANAGE_PATH: ManagePkg when that folder exists; else on
// a print server its ProgramPath + "\user_sw" (empty without ProgramPath); else
// PkgBaseLocation + "\resources" when PkgBaseLocation exists; else empty.
wxString GetManageOrServerPath();

// Replaces, in this order and case-sensitively, every VYX_MANAGE_PATH (the folder
// above), VYX_BASE_PATH (preference PkgBaseLocation), VYX_DEPENDENCY_PATH (the tool
// folder; only when the path begins with it) and VYX_VOMB_PATH (the print server's
// ProgramPath + "\server\httpd\htdocs\kradil\Utilities"). The path that follows an
// expanded token (up to a double quote, the next token or the end) becomes native.
// A token stays in place, with a log line, when its folder is unknown, or when what
// follows it would lead out of that folder ("..", or anything but a separator right
// after the token).
wxString GetExpandedPath(const wxString& path);
// The same; the form the installation steps call.
wxString ExpandPackagePath(const wxString& path);

// <package base>/Downloads/<short name>/<version>, each level created when missing. The
// base is PkgBaseLocation; when that is empty or gone a new one is chosen
// (ChooseDefaultPackageBaseLocation, else the user's temporary folder + "Zarnu Software
// Manager") and stored as PkgBaseLocation. With clean set and the short name's folder
// present, the other version folders of that package are removed first. An empty
// version gives the short name's folder. Empty (and logged) when the short name is not
// a safe path component, or the version is neither empty nor one.
wxString GetPackageDownloadFolder(const wxString& shortName, const wxString& version, bool clean);

// "<drive>/Zarnu Software Manager" on the fixed, non-USB drive with the most free space
// where that folder exists or can be made; empty when no drive qualifies.
wxString ChooseDefaultPackageBaseLocation();

// Removes every visible sub-folder of the package folder except the version's and
// "Resources" (both matched with case). Does nothing for an empty or unsafe version.
void DeleteOtherPackageVersions(const wxString& packageFolder, const wxString& version);

// Removes the sub-folders of <user data>/extract that hold a "VYX" folder, except the one
// this executable runs from (extract/<name>/VYX/<program>).
void CleanupOldExtractFolders();

// True when path lies strictly inside base (both native-ized and made absolute, ".."
// resolved).
bool IsInsideFolder(const wxString& path, const wxString& base);

// Removes the folder with everything in it, in-process (a link is removed, never
// followed). Refuses a root: a text of 4 characters or less, the file-system root, a
// top-level folder of it, the platform root or one of its drive folders. False (with a
// log line) when refused or missing, and when the folder is still there afterwards.
bool JivRemoveDir(const wxString& folder);

// Deletes the file, retrying every 500 ms while it still exists: at most 12 attempts.
// Nothing is reported.
void RemoveFileWithRetry(const wxString& file);
