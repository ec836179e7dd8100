#pragma once
// Restart signs and the reboot batch.
//
// The maker's installers ask for a restart with a "Reboot" value under the company key
// "Brennholt", a RunOnce value "VUNTReboot", or the install-time file
// <all-users application data>/jivApps/zarnuapp_install_time compared with the last
// boot. The program reads these signs, clears them before it installs, sets the RunOnce
// sign itself when its installations need a restart, and asks for the restart.
//
// Work that needs a restart (removing folders in use) goes into the reboot batch
// <user data>/vyx_reboot.bat that Windows runs once at the next logon (RunOnce value
// "vyx_reboot"). Its first line is "@echo off", its second deletes the marker
// <user data>/sys_restart: a batch without its marker has run, and the next append
// starts it over. Lines end with CR LF; the file is UTF-8 without a byte-order mark.
//
// Free functions without state or lock; callers are the installer thread and the
// application shell. Failures surface only in the boolean results.
#include <wx/string.h>

wxString GetRebootBatchFilePath();
wxString GetRebootMarkerFilePath();
// Empty when the all-users application data folder is not known.
wxString GetInstallTimeFilePath();

// A path as one batch argument: in double quotes, each "%" doubled so that the command
// interpreter does not expand it. False for a path that holds a double quote, a line
// break or another control character: no quoting makes those safe on a batch line.
bool QuoteBatchPath(const wxString& path, wxString& quoted);

// A command line fit for the batch: not empty, no line break or other control
// character, balanced double quotes, no "&", "|", "<", ">", "^", "(" or ")" outside
// quotes, and every "%" doubled. Build lines with QuoteBatchPath:
//   "rd /S /Q " + quoted + ";"      "rmdir " + quoted
bool IsSafeRebootBatchLine(const wxString& line);

// Writes the batch's two first lines (dropping any others) and creates the marker.
void CreateRebootBatchFile();

// Appends the command line to the batch, once: a line already present after the first
// is not added again. A batch or marker that is missing starts the batch over. Lines
// that IsSafeRebootBatchLine refuses are not written (logged). True when the line is
// in the batch afterwards.
bool AppendToRebootBatchFile(const wxString& line);

// Writes the user RunOnce value "vyx_reboot" = the batch's path when the batch exists and
// the RunOnce key exists (never creates the key). The value written.
bool RegisterRebootBatchRunOnce();

// Writes "VUNTReboot" = "1" into the user RunOnce key when that key exists; true without
// writing when it does not.
bool SetVUNTRebootRunOnceValue();

// Deletes the restart signs of the maker's installers from the user's keys (and the
// machine's 32-bit "Brennholt" key). True when every deletion tried succeeded.
bool DeleteVUNTRebootKeyIfPresent();

// A restart is pending: the install-time file says so, else a "Reboot" value reads "1",
// else (no "Reboot" text at all) any "VUNTReboot" value exists.
bool CheckIfSystemRestartRequired();

// A restart asked for earlier has not happened yet, as the program sees it when it starts: a
// "VUNTReboot" RunOnce value in either view of the user's or the machine's keys, else the
// install-time file (IsRebootRequiredCheckInstallTime). While it holds, nothing is installed.
bool IsSystemRestartPending();

// Records that the installations just ended left a restart due, whichever front end ran them:
// the install-time file with the present minute, which IsSystemRestartPending reads until the
// machine has restarted (the RunOnce sign needs a key that may be missing). True when written.
bool RecordRestartPending();

// The last boot is earlier than the install time in the install-time file. Otherwise an
// administrator's run deletes the file (also one whose time does not parse).
bool IsRebootRequiredCheckInstallTime();

// Asks for an ordinary (not forced) restart of the machine (platform::RequestSystemRestart).
bool RebootSystem();
