/*
 * Keeps the process's decoded command line and the launch record in function-local statics, and
 * derives the report and logs paths beside the dump. SetProgramArguments must run first;
 * HaveProgramArguments tells whether it has run.
 */
#include "LaunchArguments.h"

#include <wx/filename.h>

#include "platform/Root.h"
#include "platform/Text.h"

namespace {

std::vector<wxString>& StoredArguments()
{
    static std::vector<wxString> arguments;
    return arguments;
}

bool g_haveArguments = false;

void WithExtension(const wxString& dumpPath, const char* extension, wxString& out)
{
    // SetExt replaces the text after the file name's last dot: "C:\d\crash.dmp" gives
    // "C:\d\crash.xml", and "crash" gives "crash.xml".
    wxFileName name(platform::NativePath(dumpPath));
    name.SetExt(extension);
    out = name.GetFullPath();
}

}  // namespace

LaunchArguments& GetLaunchArguments()
{
    static LaunchArguments arguments;
    return arguments;
}

void GetReportXmlPath(const wxString& dumpPath, wxString& out)
{
    WithExtension(dumpPath, "xml", out);
}

void GetLogsZipPath(const wxString& dumpPath, wxString& out)
{
    WithExtension(dumpPath, "zip", out);
}

namespace oxbrel {

void SetProgramArguments(int argc, char** argv)
{
    std::vector<wxString>& stored = StoredArguments();
    stored.clear();
    // A null argv entry is stored as empty text, so every argument keeps its index.
    for (int i = 0; i < argc; ++i)
        stored.push_back(platform::FromAnsi(argv[i] ? argv[i] : ""));
    g_haveArguments = true;
}

const std::vector<wxString>& ProgramArguments()
{
    return StoredArguments();
}

bool HaveProgramArguments()
{
    return g_haveArguments;
}

bool TakeLaunchArguments(const std::vector<wxString>& arguments)
{
    if (arguments.size() != 4)
        return false;
    LaunchArguments& launch = GetLaunchArguments();
    launch.dumpFilePath = arguments[1];
    launch.applicationPath = arguments[2];
    launch.silentMode = arguments[3] == kSilentModeArgument;
    return true;
}

}  // namespace oxbrel
