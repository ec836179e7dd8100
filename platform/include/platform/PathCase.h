#pragma once
// Windows paths ignore case, the files here do not: a package or server folder written
// as "Server" must still be found when the program asks for "server".
#include <wx/string.h>

namespace platform {

// The existing file or folder whose path parts equal those of the native path without
// regard to case (the path itself when it exists). When some part matches nothing, the
// path comes back unchanged. Among several matches of one part the first in name order wins.
wxString ResolvePathCase(const wxString& nativePath);

}  // namespace platform
