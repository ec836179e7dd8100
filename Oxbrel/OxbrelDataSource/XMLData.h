#pragma once
// The package document ("xmlinfo"): the packages whose versions a crash report lists,
// each version read from the registry value that the document names.
#include <vector>
#include <wx/string.h>

struct PackageEntry {
    wxString packageName;
    wxString packageVersion;  // empty when the registry value cannot be read
};

class XMLData {
public:
    // The one XMLDataImpl, which reads its data file on first use.
    static XMLData& GetInstance();

    virtual void GetPackages(std::vector<PackageEntry>& packages) const = 0;

protected:
    XMLData() = default;
    ~XMLData() = default;
};

// A registry value path: ROOT\key path\value name, ROOT one of HKEY_CLASSES_ROOT,
// HKEY_CURRENT_CONFIG, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE and HKEY_USERS (exact case;
// anything else reads from HKEY_LOCAL_MACHINE). Only a plain string value of at most 2047
// UTF-16 code units is read; anything else gives an empty text.
wxString ReadRegistryString(const wxString& valuePath);
