#pragma once
// The four data files: the enciphered documents copied out of the program's resources at
// start, read at once, and deleted at exit.
//
// Folder: the parent of the temporary folder that TMPDIR, TMP or TEMP names (with the
// temporary folder C:\Users\u\AppData\Local\Temp the files lie in C:\Users\u\AppData\Local).
// Without such a variable, or when the temporary folder has no parent, the files lie in
// the temporary folder itself rather than in whatever is above it.
#include <string>
#include <wx/string.h>

// Each computed once per process: the data-file folder, a separator and the file name.
wxString GetFtpInfoPath();
wxString GetApplicationInfoPath();
wxString GetXmlInfoPath();
wxString GetConfigInfoPath();

namespace oxbrel {

inline constexpr int kXmlInfoResource = 202;
inline constexpr int kFtpInfoResource = 200;
inline constexpr int kApplicationInfoResource = 201;
inline constexpr int kConfigResource = 203;

// The data-file folder for a temporary folder named by the environment (empty when no
// variable names one) and the system's temporary folder.
wxString DataFileFolderFor(const wxString& temporaryFolderFromEnvironment, const wxString& systemTemporaryFolder);
// The value of TMPDIR, else TMP, else TEMP (native form), or empty.
wxString TemporaryFolderFromEnvironment();
// Computed once per process.
wxString DataFileFolder();

// Writes each data resource the program carries to its file, unchanged (still enciphered),
// in the order xmlinfo, ftpinfo, applicationinfo, config. A missing resource leaves any file
// of that name alone. The files hold the upload account: each is written to a fresh
// owner-only file and renamed into place, so nothing is ever written through a symbolic link
// or into a file that someone else prepared.
void ExtractDataDocuments();

// Reads all four documents now. Called right after the extraction, so that another sender
// ending meanwhile and deleting the shared files cannot leave this one without its data.
void LoadDataDocuments();

// Deletes the four data files (xmlinfo, ftpinfo, applicationinfo, config); silent on failure.
void DeleteDataFiles();

// Creates path owner-only with exactly these bytes (see ExtractDataDocuments).
bool WriteOwnerOnlyFile(const wxString& path, const std::string& bytes);

}  // namespace oxbrel
