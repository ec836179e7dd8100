#pragma once
// The package and its definition as an installation acts on them: copied from the download
// folder into a fresh folder of this account's alone (platform/PrivateCopy.h) in the user
// data folder, and the definition checked there against the digest its download took. The
// download folder may be open to other accounts; once copied, what is checked is what is
// extracted, read and run. The copy goes with this object, with whatever the installation
// made in it; a copy left by a program that ended first goes at the next start.
#include <functional>

#include <wx/string.h>

#include "InstallRefusal.h"
#include "platform/PrivateCopy.h"

class Product;

class InstallationCopy {
public:
    // Copies the product's package file and "config.xml" and checks the definition's digest;
    // Made() is false, Kind() says which refusal and Refusal() its cause when either fails
    // (nothing is left then; the download folder is never changed).
    explicit InstallationCopy(const Product& product);
    ~InstallationCopy();
    InstallationCopy(const InstallationCopy&) = delete;
    InstallationCopy& operator=(const InstallationCopy&) = delete;

    bool Made() const { return m_copy.Made(); }
    wxString Folder() const;  // the copy's folder; empty when refused
    InstallRefusal Kind() const { return m_kind; }
    const wxString& Refusal() const { return m_refusal; }

private:
    void Make(const Product& product);
    void Refuse(InstallRefusal kind, const wxString& cause);

    platform::PrivateCopy m_copy;
    InstallRefusal m_kind = InstallRefusal::None;
    wxString m_refusal;
};

// The folder the copies are made in.
wxString InstallationCopyParent();
// Removes the copies of programs that no longer run (a start after a crash).
void RemoveAbandonedInstallationCopies();

// Called once a copy is made and checked, before anything of it is read (for tests that
// change the download folder at that moment); empty: none.
void SetInstallationCopyMadeHookForTesting(std::function<void(const wxString& copyFolder)> hook);
