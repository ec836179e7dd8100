#pragma once
// The stand-in Windows tools (powershell, ...) in the current test root's tools folder.
#include "TestPaths.h"
#include "platform/StandInTools.h"

namespace zarnu::test {

// Copies the staged stand-ins (<stage>/windows-tools) into the root's tools folder.
inline bool InstallWindowsTools()
{
    return platform::InstallStandInTools(StageDir() + "/windows-tools");
}

}  // namespace zarnu::test
