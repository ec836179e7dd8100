#pragma once
// A path as the system's calls take it (the bytes of the file-name encoding) and back, for
// the engine's callers of platform/ (the private copies, the administrator's files).
#include <string>

#include <wx/string.h>

inline std::string PathBytes(const wxString& path)
{
    return std::string(path.fn_str());
}

inline wxString PathText(const std::string& path)
{
    return wxString(path.c_str(), wxConvFile);
}
