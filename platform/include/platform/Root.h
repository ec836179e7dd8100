#pragma once
// The one folder under which the platform stand-in keeps everything that Windows
// would keep elsewhere: known folders, registry hives, machine facts, the journal.
#include <string>

#include <wx/string.h>

namespace platform {

// Root folder (no trailing separator). ZARNU_PLATFORM_ROOT, else a per-user default.
// Created when missing. The setting is read as bytes: a relative one is taken from the
// folder the program was in when it first asked (SettleRootSetting fixes that moment);
// one that is not UTF-8 cannot stand for the folder in this program's texts and is never
// replaced by another folder: the program ends at once with exit code 2 and says why on
// standard error (programs that check first, with CheckRootSetting, never get here).
wxString RootFolder();

// What is wrong with ZARNU_PLATFORM_ROOT for a program that needs it named.
enum class RootSettingProblem {
    None,
    Unset,        // not set, or empty
    NotUtf8,      // its bytes are not UTF-8
    NotAFolder,   // no existing folder (or not one)
    NotWritable,  // a folder this user cannot write to (read-only, or not the user's)
};
struct RootSettingCheck {
    RootSettingProblem problem = RootSettingProblem::None;
    std::string bytes;  // the setting as it is (absolute once settled)
};

// Makes a relative ZARNU_PLATFORM_ROOT absolute from the current folder and sets the
// variable so, for this program's later look-ups and for its children: once, at the start,
// before the program changes its folder or starts a thread.
void SettleRootSetting();
// The setting checked: named, UTF-8, an existing folder this user can write to.
RootSettingCheck CheckRootSetting();

enum class KnownFolder {
    ProgramFiles,     // C:\Program Files
    ProgramFilesX86,  // C:\Program Files (x86)
    CommonAppData,    // C:\ProgramData
    UserProfile,      // C:\Users\<user>
    RoamingAppData,   // ...\AppData\Roaming
    LocalAppData,     // ...\AppData\Local
    Temp,             // ...\AppData\Local\Temp
    Documents,
    Desktop,
    Downloads,
    Windows,  // C:\Windows
    System,   // C:\Windows\System32
    Tools,    // the root's folder of stand-in Windows tools (on the child PATH)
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
