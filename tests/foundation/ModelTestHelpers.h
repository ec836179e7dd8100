#pragma once
// Small helpers shared by the product-model, registry, preference and workflow tests.
#include <gtest/gtest.h>
#include <wx/string.h>

#include "platform/Registry.h"

namespace modeltest {

// Creates the key (and its parents) and writes a string value.
inline void SetRegText(const wxString& keyPath, const wxString& name, const wxString& value)
{
    platform::RegKey key(keyPath);
    ASSERT_TRUE(key.Create(true)) << keyPath.utf8_str();
    ASSERT_TRUE(key.SetValue(name, value)) << keyPath.utf8_str() << " " << name.utf8_str();
}

inline void CreateRegKey(const wxString& keyPath)
{
    platform::RegKey key(keyPath);
    ASSERT_TRUE(key.Create(true)) << keyPath.utf8_str();
}

inline wxString ReadRegText(const wxString& keyPath, const wxString& name)
{
    platform::RegKey key(keyPath);
    wxString value;
    if (!key.Exists() || !key.HasValue(name) || !key.QueryValue(name, value))
        return wxS("<missing>");
    return value;
}

inline std::string Utf8(const wxString& text)
{
    return std::string(text.utf8_str());
}

}  // namespace modeltest
