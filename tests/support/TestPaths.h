#pragma once
// Where the tests find the build and the sources, and small file helpers.
#include <string>
#include <wx/string.h>

namespace zarnu::test {

wxString SourceDir();  // the repository
wxString BuildDir();   // the CMake build folder
wxString StageDir();   // the staged program tree (executables, updater_lib\Win)
wxString ToolDir();    // <stage>/updater_lib/Win

bool WriteTextFile(const wxString& path, const std::string& bytes);
std::string ReadTextFile(const wxString& path);  // empty when missing

// Stands for a disk that fills up: this process writes no file beyond the given size (the
// write that would cross it fails instead of raising SIGXFSZ). For a death-test child.
void FillDiskAt(unsigned long bytes);

}  // namespace zarnu::test
