#pragma once
// The sender's three positional arguments, kept process-wide: written once at start-up
// before any window or thread exists, read-only afterwards (the upload thread included).
// The paths are only ever opened as files; nothing puts them into a command text.
#include <string>
#include <vector>
#include <wx/string.h>

struct LaunchArguments {
    wxString dumpFilePath;     // argument 1: the crash dump
    wxString applicationPath;  // argument 2: the crashed program's executable
    bool silentMode = false;   // argument 3 is exactly "silent_mode"
};

// Created empty on first use.
LaunchArguments& GetLaunchArguments();

// The report XML beside the dump: the dump path with its extension replaced by "xml"
// (added when the file name has none), in native form. Delivered into out.
void GetReportXmlPath(const wxString& dumpPath, wxString& out);
// The logs zip beside the dump, the same with "zip".
void GetLogsZipPath(const wxString& dumpPath, wxString& out);

namespace oxbrel {

inline constexpr const char* kSilentModeArgument = "silent_mode";

// The program's arguments as the process received them (program path first), decoded as
// our narrow text. The entry point records them before the GUI library sees the command line.
void SetProgramArguments(int argc, char** argv);
const std::vector<wxString>& ProgramArguments();
bool HaveProgramArguments();

// Fills LaunchArguments from the arguments (program path included). False, leaving the
// record untouched, unless there are exactly three arguments after the program path.
bool TakeLaunchArguments(const std::vector<wxString>& arguments);

}  // namespace oxbrel
