#pragma once
// The files that travel with a crash dump: the report XML and the logs zip beside the dump,
// and the zip of dump, report and logs that the user saves into a folder of their choice.
// Nothing here reports failure: a file that could not be written does not exist afterwards,
// and callers test for the file.
#include <wx/dir.h>
#include <wx/string.h>

class wxZipOutputStream;

namespace FilesCreatorUtil {

// Writes the report XML (packages, the crashed program with its versions; no user data yet)
// when nothing exists at the path.
void CreateReportXml(const wxString& reportXmlPath);

// The hardware address of the first Ethernet adapter as 12 lower-case hexadecimal digits;
// empty without one.
wxString GetMachineID();

// Writes the logs zip (the crashed program's log folders under "Logs/<name>/", then its
// analytics folder under "<name>/") when nothing exists at the path.
void CreateLogsZip(const wxString& logsZipPath);

// Writes "<dump name>.zip" into the folder: the dump (as "<dump name>.dmp", whatever its own
// extension), the report XML when it exists and, when the program's entry saves logs, the
// logs zip. The zip is written under a temporary name and then put in place. A folder where
// that name is the dump itself or the logs zip that the upload still needs is refused.
void SaveReportZip(const wxString& folder);

// Adds one file as the entry entryName, streamed rather than read whole; a file that cannot
// be opened gives an entry without data.
void AddFileToZip(wxZipOutputStream& zip, const wxString& path, const wxString& entryName);

// Packs one folder tree into the open zip: every file (hidden ones too) and every empty
// sub-folder, named prefix + "/" + the path below the root. Symbolic links are neither
// followed nor packed, so nothing outside the tree gets into the report.
class DirZipper : public wxDirTraverser {
public:
    DirZipper(wxZipOutputStream& zip, const wxString& root, const wxString& prefix);
    ~DirZipper() override;

    wxDirTraverseResult OnFile(const wxString& filename) override;
    wxDirTraverseResult OnDir(const wxString& dirname) override;

    // The path below the root ("sub/app.log"): the root is taken off the front once.
    wxString MakeEntryName(const wxString& path) const;

private:
    wxZipOutputStream& m_zip;
    wxString m_root;
    wxString m_prefix;
};

}  // namespace FilesCreatorUtil

namespace oxbrel {

// What the user typed and where the report goes, for the "UserData" element.
struct UserData {
    wxString email;
    wxString comments;
    wxString machineId;
    wxString type;  // "Internal" or "External"
};

// Appends a "UserData" element (each attribute only when not empty, "Type" trimmed) as the
// last child of the report's root and rewrites the file; a file that is missing or not
// well-formed becomes a report holding only that element.
void AppendUserData(const wxString& reportXmlPath, const UserData& data);

// The dump's file name without extension ("a1" for D:\dumps\a1.dmp).
wxString DumpName(const wxString& dumpPath);

// The report XML and the logs zip beside the dump. A dump that itself ends in ".xml" or
// ".zip" would share its name with them and be overwritten or uploaded in their place: such
// a dump keeps its extension and gains another one ("a.xml" -> "a.xml.xml").
wxString ReportXmlPathOf(const wxString& dumpPath);
wxString LogsZipPathOf(const wxString& dumpPath);

// Whether two paths name the same file (compared after making them absolute and normal).
bool SamePath(const wxString& a, const wxString& b);

}  // namespace oxbrel
