#pragma once
// The clock of the system. Tests set it in-process, or for every process through
// the fact "clock" ("YYYY-MM-DD HH:MM:SS", local time).
#include <wx/datetime.h>

namespace platform {

wxDateTime Now();
// The time set in-process with SetClock, when one is set; looks at no file.
bool GetFixedClock(wxDateTime& fixed);
void SetClock(const wxDateTime& fixed);
void ResetClock();

}  // namespace platform
