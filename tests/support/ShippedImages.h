#pragma once
// The program's shipped images where the window and its rows look for them (the images
// folder of the program's folders), for the window suites. Header only: the suites link
// the program's libraries, the support library does not.
#include <gtest/gtest.h>

#include <wx/dir.h>
#include <wx/filefn.h>
#include <wx/filename.h>

#include "ProgramFolders.h"
#include "TestPaths.h"

namespace zarnu::test {

// Copies every shipped image that is not there yet (each through a ".part" file, so that
// a reader never sees half an image).
inline void InstallShippedImages()
{
    const wxString folder = GetImagesFolder();
    ASSERT_TRUE(wxFileName::Mkdir(folder, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL));
    wxArrayString shipped;
    wxDir::GetAllFiles(SourceDir() + "/wxJIVUpdater/images", &shipped, wxEmptyString, wxDIR_FILES);
    for (const wxString& file : shipped) {
        const wxString target = folder + wxFileName(file).GetFullName();
        if (!wxFileName::FileExists(target)) {
            ASSERT_TRUE(wxCopyFile(file, target + ".part") && wxRenameFile(target + ".part", target, true));
        }
    }
}

}  // namespace zarnu::test
