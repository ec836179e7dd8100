#pragma once
// What the installers left in the registry, for the installation tests.
#include <wx/string.h>

#include "platform/Registry.h"

namespace zarnu::test {

// A value of a key as text, "<missing>" when the key or the value is not there.
inline wxString RegText(const wxString& key, const wxString& name)
{
    platform::RegKey k(key);
    wxString value;
    if (!k.Exists() || !k.QueryValue(name, value))
        return wxS("<missing>");
    return value;
}

}  // namespace zarnu::test
