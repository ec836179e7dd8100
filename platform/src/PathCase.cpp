/*
 * Finds how a path is actually spelled when the given spelling does not exist, for file systems
 * that tell case apart. An existing path comes back unchanged. Otherwise each part is kept when it
 * exists as written, or else replaced by the folder entry equal to it ignoring case. When any part
 * has no such entry, the input comes back untouched.
 */
#include "platform/PathCase.h"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include <wx/dir.h>
#include <wx/tokenzr.h>

namespace platform {
namespace {

bool Exists(const wxString& path)
{
    struct stat info {};
    return ::stat(path.utf8_str(), &info) == 0;
}

// The entry of the folder whose name equals the name without regard to case; empty
// when there is none.
wxString FindIgnoringCase(const wxString& folder, const wxString& name)
{
    wxDir dir(folder.empty() ? wxString(".") : folder);
    if (!dir.IsOpened())
        return wxString();
    std::vector<wxString> matches;
    wxString entry;
    for (bool more = dir.GetFirst(&entry, wxEmptyString, wxDIR_FILES | wxDIR_DIRS | wxDIR_HIDDEN); more;
         more = dir.GetNext(&entry))
        if (entry.CmpNoCase(name) == 0)
            matches.push_back(entry);
    if (matches.empty())
        return wxString();
    // When entries differ only in case (File, FILE), the least by wxString order wins, so the
    // result does not hang on listing order.
    return *std::min_element(matches.begin(), matches.end());
}

}  // namespace

wxString ResolvePathCase(const wxString& nativePath)
{
    if (nativePath.empty() || Exists(nativePath))
        return nativePath;
    const bool absolute = nativePath.StartsWith("/");
    wxString resolved = absolute ? wxString("/") : wxString();
    // Empty tokens are skipped, so "a//b" resolves as "a/b".
    wxStringTokenizer parts(nativePath, "/", wxTOKEN_STRTOK);
    while (parts.HasMoreTokens()) {
        const wxString part = parts.GetNextToken();
        wxString candidate = resolved + part;
        if (!Exists(candidate)) {
            if (part == "." || part == "..")
                return nativePath;
            const wxString match = FindIgnoringCase(resolved, part);
            if (match.empty())
                return nativePath;
            candidate = resolved + match;
        }
        resolved = candidate + "/";
    }
    if (resolved.length() > 1 && resolved.EndsWith("/"))
        resolved.RemoveLast();
    return resolved;
}

}  // namespace platform
