#pragma once
// The one folder under which the platform stand-in keeps everything that Windows
// would keep elsewhere: known folders, registry hives, machine facts, the journal.
#include <wx/string.h>

namespace platform {

// Root folder (no trailing separator). ZARNU_PLATFORM_ROOT, else a per-user default.
// Created when missing.
wxString RootFolder();

enum class KnownFolder {
    ProgramFiles,      // C:\Program Files
    ProgramFilesX86,   // C:\Program Files (x86)
    CommonAppData,     // C:\ProgramData
    UserProfile,       // C:\Users\<user>
    RoamingAppData,    // ...\AppData\Roaming
    LocalAppData,      // ...\AppData\Local
    Temp,              // ...\AppData\Local\Temp
    Documents,
    Desktop,
    Downloads,
    Windows,           // C:\Windows
    System,            // C:\Windows\System32
    Tools,             // the root's folder of stand-in Windows tools (on the child PATH)
};

// Name used in the facts file and in logs ("Temp", "RoamingAppData", ...).
const char* KnownFolderName(KnownFolder folder);

// Path of a known folder without trailing separator; created when missing.
// False (and an empty path) when the folder was made to fail, in-process with
// SetKnownFolderFailure or for all processes through the facts key
// "failing_known_folders" (a list of names).
bool GetKnownFolder(KnownFolder folder, wxString& path);
wxString KnownFolderPath(KnownFolder folder);  // empty on failure
void SetKnownFolderFailure(KnownFolder folder, bool fail);

// A Windows path of the system ("C:\ProgramData\x", "updater_lib\Win\md5sum.exe")
// as a native path: separators become '/', a drive "X:\" becomes <root>/x/.
wxString NativePath(const wxString& windowsPath);

// The drive folder that stands in for "X:\" (created when missing).
wxString DriveFolder(wxChar letter);

}  // namespace platform
