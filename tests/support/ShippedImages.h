#pragma once
// The program's shipped files where the windows look for them beside the test program:
// the images (the images folder of the program's folders), the licence texts and the web
// view's local pages, for the window suites. Header only: the suites link the program's libraries, the support
// library does not.
#include <gtest/gtest.h>

#include <wx/dir.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/utils.h>

#include "GlobalUtils.h"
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

// The program's licence texts where the licence view looks for them: beside the
// executable, which is this test program (written under another name, then renamed, as
// test processes of one program run side by side).
inline void InstallLicenseTexts()
{
    const wxString from = StageDir() + "/updater_lib/Common/License";
    const wxString to = GetExecutableFolderPath() + "/updater_lib/Common/License";
    ASSERT_TRUE(wxFileName::Mkdir(to, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL));
    wxArrayString files;
    wxDir::GetAllFiles(from, &files, wxEmptyString, wxDIR_FILES);
    ASSERT_FALSE(files.empty()) << from;
    for (const wxString& file : files) {
        const wxString target = to + "/" + wxFileName(file).GetFullName();
        const wxString part = wxString::Format("%s.%lu.part", target, wxGetProcessId());
        if (!wxFileName::FileExists(target)) {
            ASSERT_TRUE(wxCopyFile(file, part) && wxRenameFile(part, target, true));
        }
    }
}

// The folder of the web view's local pages ("default_load.html", ...) beside this test program.
inline wxString LocalPagesFolder()
{
    return GetExecutableFolder() + "updater_lib/Common/HTMLPages/";
}

// The web view's local pages and the loading animation they show, where the panels look
// for them; copied afresh each time, each through a ".part" file of this process.
inline void InstallLocalPages()
{
    const auto install = [](const wxString& from, const wxString& to) {
        const wxString part = wxString::Format("%s.%lu.part", to, wxGetProcessId());
        ASSERT_TRUE(wxCopyFile(from, part) && wxRenameFile(part, to, true)) << to;
    };
    const wxString pages = LocalPagesFolder();
    ASSERT_TRUE(wxFileName::Mkdir(pages, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL));
    for (const char* name : {"default_load.html", "default_error.html", "default_error_close.html"})
        ASSERT_NO_FATAL_FAILURE(install(SourceDir() + "/wxJIVUpdater/HTMLPages/" + name, pages + name));
    ASSERT_TRUE(wxFileName::Mkdir(GetImagesFolder(), wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL));
    ASSERT_NO_FATAL_FAILURE(
        install(SourceDir() + "/wxJIVUpdater/images/loading.gif", GetImagesFolder() + "loading.gif"));
}

}  // namespace zarnu::test
