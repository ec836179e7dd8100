#pragma once
// The fixed places of the main program: the executable's folder, the per-user data
// folder and its sub-folders, the preference file, the tool and image folders beside
// the executable, and the folder of the self-extracting installer that started us.
// Paths are native; folder results keep the trailing-separator rule of each function.
// None of these log, so the logger can use them.
#include <wx/string.h>

#include "GlobalUtils.h"

// Executable folder without a trailing separator (computed on each call).
wxString GetExecutableFolderPath();

// <roaming application data>/Zarnu Software Manager, created when missing; no trailing separator.
wxString GetUserDataFolder();
// The same text, cached, without creating the folder.
const wxString& GetUserDataFolderPath();
// False when the roaming application-data folder could not be found at first use; then
// the user data folders are named but never created.
bool IsUserDataFolderKnown();

// Text before the last separator, with one trailing separator of that text removed;
// empty when there is no separator. Both "\" and "/" count as separators.
wxString GetParentFolder(const wxString& path);

// <roaming application data>/com.jiv.ZarnuSoftwareManager (not created).
const wxString& GetPreferenceFilePath();

// <executable folder>/updater_lib/Common/Images/
wxString GetImagesFolder();

// <executable folder>/updater_lib/Win/ : the tool folder beside the executable. Built
// from the executable's folder, so it does not depend on the working folder.
const wxString& GetToolFolder();

// <tool folder>/NurvInterface.dll
const wxString& GetNurvInterfacePath();

// <user data folder>/Merrowan, created when missing.
wxString GetMerrowanFolder();

// <user data folder>/com.jiv.vyxselfupdate (not created).
wxString GetSelfUpdateStateFilePath();

// <user data folder>/extract (not created).
wxString GetExtractFolder();

// Folder of the parent process when this process is the manager and its parent is the
// manager's self-extracting installer; else empty.
wxString GetSelfExtractorFolder();

// The folder of the manager's single-instance lock (platform/InstanceLock.h), which every
// front end of the manager takes: the per-user temporary folder, or the platform root
// when that cannot be used.
wxString GetSingleInstanceLockFolder();
inline constexpr wchar_t kSingleInstanceLockName[] = L"JIV-ZarnuSoftwareManager";

// Size in whole MiB (rounded down); 0 when the file is missing or unreadable.
unsigned int GetFileSizeInMB(const wxString& file);
