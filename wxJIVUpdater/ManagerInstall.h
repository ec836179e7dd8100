#pragma once
// The manager's own installation: the executable in the program files folder, its machine
// key, the logon task, the Start-menu shortcut and the inbound firewall rule; moving an
// old "Program Files (x86)" installation; removal (through the reboot batch for what is in
// use); and the fixed-version web view runtime. Free functions without state of their own.
// Commands go through the process runner with every path quoted by the Windows rules.
#include <cstdint>

#include <wx/string.h>

#include "Product.h"

// The shell-link result type of the system (0 success, negative failure).
using HRESULT = long;

// "Zarnu Software Manager.exe", "Zarnu Software Manager", "ZarnuSoftwareManager".
extern const wchar_t* const kManagerExecutableName;
extern const wchar_t* const kManagerTaskName;
extern const wchar_t* const kManagerFirewallRuleName;

// <program files>/Zarnu/Zarnu Software Manager; false when the program files folder is unknown.
bool GetManagerInstallFolder(wxString& folder);
// The all-users Start-menu programs folder (<common application data>/Microsoft/Windows/
// Start Menu/Programs, created when missing); false when it cannot be determined.
bool GetCommonProgramsFolder(wxString& folder);
// <common programs>/Zarnu/Zarnu Software Manager.lnk
wxString GetManagerShortcutPath(const wxString& programsFolder);

// -1: nothing is installed and no package key is left, the manager may go;
//  0: nothing to do; 1: the manager's installation is missing or not confirmed.
int EnsureManagerInstallForQueue(const ProductList& products);

void InstallVYX();
bool CopyVYXAndUpdateTasksNRegistry(const wxString& version);
// Replaces the first empty Command element after the first line by the quoted executable.
void RewriteScheduledTaskCommand(const wxString& taskFile, const wxString& executable);

// A shell link here is a small text file ("[Shell Link]", "Target=", "Description=",
// UTF-8, LF line ends) that stands for the system's .lnk file. 0 on success; a negative
// result (the system's E_INVALIDARG or E_FAIL) when a text holds a line break or the
// file cannot be written.
HRESULT CreateShortcut(const wxString& target, const wxString& shortcutPath, const wxString& description);
// Reads a link written by CreateShortcut; false when it is missing or not one.
bool ReadShortcut(const wxString& shortcutPath, wxString& target, wxString& description);

void AddFirewallRule();
void UninstallVYX();

void SetupWebview2FixedVersion();
// The browser folder that SetupWebview2FixedVersion chose for the web view (empty: the
// default runtime search). Process-wide; read by the web view's start.
wxString GetWebview2BrowserExecutableFolder();
