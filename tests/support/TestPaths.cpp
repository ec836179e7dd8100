/*
 * Compile-time source, build and stage folders for the tests, with ToolDir under the stage, and
 * small file helpers over the platform layer.
 */
#include "TestPaths.h"

#include <csignal>
#include <sys/resource.h>

#include <wx/filename.h>

#include "platform/Files.h"

namespace zarnu::test {

wxString SourceDir()
{
    return wxString::FromUTF8(ZARNU_SOURCE_DIR);
}
wxString BuildDir()
{
    return wxString::FromUTF8(ZARNU_BUILD_DIR);
}
wxString StageDir()
{
    return wxString::FromUTF8(ZARNU_STAGE_DIR);
}
wxString ToolDir()
{
    return StageDir() + "/updater_lib/Win";
}

bool WriteTextFile(const wxString& path, const std::string& bytes)
{
    // Parent folders first; a failure here shows up as the write's failure.
    platform::MakeFolders(wxFileName(path).GetPath());
    return platform::AtomicWriteFile(path, bytes);
}

std::string ReadTextFile(const wxString& path)
{
    std::string bytes;
    platform::ReadWholeFile(path, bytes);
    return bytes;
}

void FillDiskAt(unsigned long bytes)
{
    // Ignored so that a write over the limit fails instead of killing the process.
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {};
    limit.rlim_cur = limit.rlim_max = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

}  // namespace zarnu::test
