/*
 * Copies each file of a folder, hidden ones included, into the Tools known folder with an atomic
 * write, and makes each copy executable (0755). One file failing does not stop the others. The
 * result is false when any file failed, when the Tools folder cannot be had, or when the source
 * folder is missing or cannot be opened.
 */
#include "platform/StandInTools.h"

#include <sys/stat.h>

#include <wx/dir.h>
#include <wx/filename.h>

#include "platform/Files.h"
#include "platform/Root.h"

namespace platform {

bool InstallStandInTools(const wxString& fromFolder)
{
    wxString tools;
    if (!GetKnownFolder(KnownFolder::Tools, tools) || !wxFileName::DirExists(fromFolder))
        return false;
    wxDir dir(fromFolder);
    if (!dir.IsOpened())
        return false;
    bool ok = true;
    wxString name;
    for (bool more = dir.GetFirst(&name, wxEmptyString, wxDIR_FILES | wxDIR_HIDDEN); more; more = dir.GetNext(&name)) {
        std::string bytes;
        const wxString target = tools + "/" + name;
        if (!ReadWholeFile(fromFolder + "/" + name, bytes) || !AtomicWriteFile(target, bytes) ||
            ::chmod(target.utf8_str(), 0755) != 0)
            ok = false;
    }
    return ok;
}

}  // namespace platform
