#pragma once
// The exit codes of "vyx", one per class of outcome, as "vyx --help" and the README list
// them. Scripts rely on them: never renumber.

#include "CheckSession.h"
#include "DownloadOutcome.h"
#include "InstallRefusal.h"

enum ExitCode : int {
    EXIT_DONE = 0,               // done (or a listing was printed); also when a restart is needed
    EXIT_FAILED = 1,             // any other failure (the message says which)
    EXIT_USAGE = 2,              // the command line or the platform root is wrong; --yes missing
    EXIT_NOTHING_TO_DO = 3,      // nothing to install, upgrade or remove
    EXIT_NETWORK = 4,            // the release service or a package could not be reached
    EXIT_DIGEST = 5,             // a package (or its definition) did not match its digest, or cannot be verified
    EXIT_INSTALLER_FAILED = 6,   // an installer or uninstaller failed
    EXIT_RESTART_REQUIRED = 7,   // a restart still pending blocks this run (or, with --restart-exit-code,
                                 // this run succeeded and needs one)
    EXIT_LICENCE = 8,            // the licence agreement has not been accepted (--accept-licence)
    EXIT_BUSY = 9,               // another manager runs (the tray program, or another vyx)
    EXIT_UNKNOWN_PRODUCT = 10,   // no product has that id
    EXIT_DISK_FULL = 11,         // a file could not be written: the disk is full (or not writable)
    EXIT_CERTIFICATE = 12,       // a server's certificate was refused, or no secure connection could be made
    EXIT_REFUSED = 13,           // refused by a guard: larger than allowed, or not safe to fetch or read
    EXIT_METADATA_REFUSED = 14,  // the release service's catalogue was refused (its signature, freshness or key):
                                 // no fresh catalogue was accepted, even when the last good one answered;
                                 // or the licence offered cannot be accepted: its text was refused
    EXIT_BAD_ANSWER = 15,        // the release service's answer could not be read (records, catalogue)
    EXIT_CANCELLED = 130,        // Ctrl+C (or SIGTERM): stopped cleanly; or the question was answered no
};

// The class name that JSON errors carry ("usage", "network", ...).
const char* ExitCodeClass(int code);

// The exit code of a download's outcome: each cause that scripts tell apart has its own.
int ExitCodeForDownload(const DownloadVerdict& verdict);
// The exit code of an installation's failure: one refused before it ran by the class of its
// refusal (a digest: 5, a copy others could change: 13, a full disk: 11), any other 6.
int ExitCodeForInstallRefusal(InstallRefusal refusal);
// The exit code of an update check's outcome, by the same classes.
int ExitCodeForCheck(CheckOutcome outcome);
