#pragma once
// Why an installation was refused before anything of its package ran. The installer decides
// it once (the private copy and its checks, InstallationCopy.h; the package's digests on the
// copy) and reports it, with its cause, in the operation's status (ID_INSTALL_STATUS); the
// window shows the cause and "vyx" gives each kind its exit code, so a cause reads alike in both.
enum class InstallRefusal {
    None,        // not refused: the installation ran (it may still have failed in a later step)
    Digest,      // the package or its definition is not what its download checked, or cannot be checked
    UnsafeCopy,  // the copy cannot be kept from other accounts: a link, or a folder another account
                 // owns or can write
    DiskFull,    // the disk took no copy of the package: not enough space
    Failed,      // any other refusal before it ran: the definition missing, unreadable or refused
};
