#pragma once
// Puts the stand-in Windows tools (powershell, SCHTASKS, netsh, ...) into the root's
// tools folder, where the process search and the children's PATH find them.
#include <wx/string.h>

namespace platform {

// Copies every regular file of the folder into the tools folder, runnable, replacing
// older copies. False when the folder or the tools folder is missing or a copy fails.
bool InstallStandInTools(const wxString& fromFolder);

}  // namespace platform
