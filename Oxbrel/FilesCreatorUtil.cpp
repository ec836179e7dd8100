#include "FilesCreatorUtil.h"

#include <map>
#include <memory>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <wx/datetime.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/wfstream.h>
#include <wx/xml/xml.h>
#include <wx/zipstrm.h>

#include "FileVersionInfo.h"
#include "LaunchArguments.h"
#include "OxbrelDataSource/ApplicationData.h"
#include "OxbrelDataSource/XMLData.h"
#include "platform/Files.h"
#include "platform/NetworkAdapters.h"
#include "platform/Root.h"

namespace {

constexpr int kXmlIndentStep = 2;

// A new element appended as the parent's last child (the node constructor that takes a
// parent puts the node first).
wxXmlNode* AppendElement(wxXmlNode* parent, const wxString& name)
{
    auto* node = new wxXmlNode(wxXML_ELEMENT_NODE, name);
    parent->AddChild(node);
    return node;
}

bool IsSymbolicLink(const wxString& path)
{
    struct stat st {};
    return ::lstat(path.utf8_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool FileExists(const wxString& path)
{
    return wxFileName::FileExists(path);
}

// An earlier report file of ours at the path: anything there but a symbolic link. A link
// beside the dump is no report of ours; it goes (never followed) and the file is made anew.
bool EarlierFileKept(const wxString& path)
{
    struct stat st {};
    if (::lstat(path.utf8_str(), &st) != 0)
        return false;
    if (!S_ISLNK(st.st_mode))
        return true;
    return ::unlink(path.utf8_str()) != 0;  // a link that cannot go keeps us from writing
}

// An earlier report of ours made with wider rights (by an older sender, or under another
// umask) is made owner-only before it is replaced: the replacement takes the mode of the
// file it replaces. Opened without following a link; a link or anything but a regular file
// is left to the replacement, which puts a file of its own in its place.
void MakeEarlierReportOwnerOnly(const wxString& path)
{
    const int fd = ::open(path.utf8_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 07777) != 0600)
        ::fchmod(fd, 0600);
    ::close(fd);
}

// Saves the document as a new file renamed into place: a link planted at the path is
// replaced, never written through. The report holds what the user typed (e-mail address,
// comments): owner-only from its creation, like the dump beside it, and owner-only when it
// replaces an earlier report.
bool SaveDocument(const wxXmlDocument& document, const wxString& path)
{
    wxMemoryOutputStream out;
    if (!document.Save(out, kXmlIndentStep))
        return false;
    const wxStreamBuffer* buffer = out.GetOutputStreamBuffer();
    const std::string bytes(static_cast<const char*>(buffer->GetBufferStart()), out.GetSize());
    MakeEarlierReportOwnerOnly(path);
    return platform::AtomicWriteFile(path, bytes, 0600);
}

wxString DumpPath()
{
    return platform::NativePath(GetLaunchArguments().dumpFilePath);
}

// The native form of a folder or file named in a data document or on the command line.
wxString Native(const wxString& path)
{
    return wxFileName(platform::NativePath(path)).GetFullPath();
}

// Packs every existing folder of the map, in ascending order of its name.
void ZipFolders(wxZipOutputStream& zip, const std::map<wxString, wxString>& folders, const wxString& prefixBase)
{
    for (const auto& [name, folder] : folders) {
        if (!zip.IsOk())
            return;  // a write failed (a full disk): the zip will not be whole anyway
        const wxString root = Native(folder);
        if (!wxFileName::DirExists(root) || IsSymbolicLink(root))
            continue;
        wxDir dir(root);
        if (!dir.IsOpened())
            continue;
        const wxString prefix = prefixBase.empty() ? name : prefixBase + "/" + name;
        FilesCreatorUtil::DirZipper zipper(zip, root, prefix);
        dir.Traverse(zipper, wxEmptyString, wxDIR_FILES | wxDIR_DIRS | wxDIR_HIDDEN | wxDIR_NO_FOLLOW);
    }
}

}  // namespace

namespace FilesCreatorUtil {

void CreateReportXml(const wxString& reportXmlPath)
{
    if (EarlierFileKept(reportXmlPath))
        return;
    wxLogNull noLog;

    wxXmlDocument document;
    auto* root = new wxXmlNode(wxXML_ELEMENT_NODE, "CrashReport");
    document.SetRoot(root);

    auto* packageInfo = AppendElement(root, "PackageInfo");
    std::vector<PackageEntry> packages;
    XMLData::GetInstance().GetPackages(packages);
    for (const PackageEntry& package : packages) {
        auto* node = AppendElement(packageInfo, "Package");
        node->AddAttribute("Name", package.packageName);
        node->AddAttribute("Version", package.packageVersion);
    }

    auto* moduleInfo = AppendElement(root, "ModuleInfo");
    const wxString& applicationPath = GetLaunchArguments().applicationPath;
    const FileVersionInfo version(applicationPath);
    auto* module = AppendElement(moduleInfo, "Module");
    module->AddAttribute("Name", wxFileName(applicationPath).GetFullPath());
    module->AddAttribute("FileVersion", version.GetFileVersion());
    module->AddAttribute("ProductVersion", version.GetProductVersion());

    SaveDocument(document, reportXmlPath);
}

wxString GetMachineID()
{
    uint32_t size = sizeof(platform::AdapterInfo);
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[size]);
    platform::AdapterQuery result =
        platform::GetAdaptersInfo(reinterpret_cast<platform::AdapterInfo*>(buffer.get()), size);
    if (result == platform::AdapterQuery::BufferOverflow) {
        buffer.reset(new unsigned char[size]);
        result = platform::GetAdaptersInfo(reinterpret_cast<platform::AdapterInfo*>(buffer.get()), size);
    }
    if (result != platform::AdapterQuery::Success)
        return wxString();
    for (const auto* adapter = reinterpret_cast<const platform::AdapterInfo*>(buffer.get()); adapter;
         adapter = adapter->next) {
        if (adapter->type != platform::kAdapterTypeEthernet)
            continue;
        wxString id;
        const uint32_t length = adapter->addressLength < platform::kMaxAdapterAddressLength
                                    ? adapter->addressLength
                                    : static_cast<uint32_t>(platform::kMaxAdapterAddressLength);
        for (uint32_t i = 0; i < length; ++i)
            id += wxString::Format("%02x", static_cast<unsigned>(adapter->address[i]));
        return id;
    }
    return wxString();
}

void CreateLogsZip(const wxString& logsZipPath)
{
    if (EarlierFileKept(logsZipPath))
        return;
    wxLogNull noLog;
    const wxString& applicationPath = GetLaunchArguments().applicationPath;
    std::map<wxString, wxString> logs, analytics;
    ApplicationData::GetInstance().GetLogsLocations(applicationPath, logs);
    ApplicationData::GetInstance().GetAnalyticsLocation(applicationPath, analytics);

    // Written under a temporary name beside it and given its name only when whole: a zip
    // cut short (a full disk) must never be taken for the logs later, and its temporary
    // file goes so that it does not keep the disk full.
    wxTempFileOutputStream file(logsZipPath);
    if (!file.IsOk())
        return;
    bool whole;
    {
        wxZipOutputStream zip(file, -1, wxConvUTF8);
        ZipFolders(zip, logs, "Logs");
        ZipFolders(zip, analytics, wxString());
        whole = zip.Close();  // false after any write that failed
    }
    whole = whole && file.GetLastError() == wxSTREAM_NO_ERROR;
    if (!whole || !file.Commit())
        file.Discard();
}

void SaveReportZip(const wxString& folder)
{
    wxLogNull noLog;
    const wxString dump = DumpPath();
    const wxString dumpName = oxbrel::DumpName(dump);
    const wxString target = wxFileName(folder, dumpName, "zip").GetFullPath();
    const wxString& applicationPath = GetLaunchArguments().applicationPath;
    const bool saveLogs = ApplicationData::GetInstance().IsSaveLogs(applicationPath);
    const wxString logsZip = oxbrel::LogsZipPathOf(dump);
    // In the dump's own folder the saved zip would replace the dump or the logs zip that it
    // packs and that the upload still needs.
    if (oxbrel::SamePath(target, dump) || (saveLogs && oxbrel::SamePath(target, logsZip)))
        return;

    if (saveLogs)
        CreateLogsZip(logsZip);

    wxTempFileOutputStream file(target);
    if (!file.IsOk())
        return;
    bool ok;
    {
        wxZipOutputStream zip(file, -1, wxConvUTF8);
        AddFileToZip(zip, dump, dumpName + ".dmp");
        const wxString reportXml = oxbrel::ReportXmlPathOf(dump);
        if (FileExists(reportXml))
            AddFileToZip(zip, reportXml, dumpName + ".xml");
        if (saveLogs && FileExists(logsZip))
            AddFileToZip(zip, logsZip, dumpName + ".zip");
        ok = zip.Close();
    }
    if (ok)
        file.Commit();
    else
        file.Discard();
}

void AddFileToZip(wxZipOutputStream& zip, const wxString& path, const wxString& entryName)
{
    if (!zip.IsOk() || !zip.PutNextEntry(entryName, wxDateTime::Now()))
        return;
    wxLogNull noLog;
    if (IsSymbolicLink(path))
        return;
    wxFFileInputStream in(path, "rb");
    if (in.IsOk())
        zip.Write(in);
}

DirZipper::DirZipper(wxZipOutputStream& zip, const wxString& root, const wxString& prefix)
    : m_zip(zip), m_root(wxFileName::DirName(root).GetPath()), m_prefix(prefix)
{
}

DirZipper::~DirZipper() = default;

wxString DirZipper::MakeEntryName(const wxString& path) const
{
    wxString below = wxFileName(path).GetFullPath();
    if (below.StartsWith(m_root))
        below = below.Mid(m_root.length());
    while (below.StartsWith("/") || below.StartsWith("\\"))
        below.Remove(0, 1);
    return below;
}

wxDirTraverseResult DirZipper::OnFile(const wxString& filename)
{
    if (!m_zip.IsOk())
        return wxDIR_STOP;
    if (IsSymbolicLink(filename))
        return wxDIR_CONTINUE;
    AddFileToZip(m_zip, filename, m_prefix + "/" + MakeEntryName(filename));
    return wxDIR_CONTINUE;
}

wxDirTraverseResult DirZipper::OnDir(const wxString& dirname)
{
    if (!m_zip.IsOk())
        return wxDIR_STOP;
    if (IsSymbolicLink(dirname))
        return wxDIR_IGNORE;
    wxDir dir(dirname);
    if (dir.IsOpened() && !dir.HasFiles() && !dir.HasSubDirs())
        m_zip.PutNextDirEntry(m_prefix + "/" + MakeEntryName(dirname), wxDateTime::Now());
    return wxDIR_CONTINUE;
}

}  // namespace FilesCreatorUtil

namespace oxbrel {

void AppendUserData(const wxString& reportXmlPath, const UserData& data)
{
    wxLogNull noLog;
    wxXmlDocument document;
    wxXmlNode* root = nullptr;
    // Only a regular file is read: a link beside the dump could lead to any file.
    if (FileExists(reportXmlPath) && !IsSymbolicLink(reportXmlPath) && document.Load(reportXmlPath, "UTF-8") &&
        document.GetRoot()) {
        root = document.GetRoot();
    } else {
        document = wxXmlDocument();
        root = new wxXmlNode(wxXML_ELEMENT_NODE, "CrashReport");
        document.SetRoot(root);
    }
    auto* userData = new wxXmlNode(wxXML_ELEMENT_NODE, "UserData");
    if (!data.email.empty())
        userData->AddAttribute("email", data.email);
    if (!data.comments.empty())
        userData->AddAttribute("comments", data.comments);
    if (!data.machineId.empty())
        userData->AddAttribute("MachineID", data.machineId);
    const wxString type = wxString(data.type).Trim(true).Trim(false);
    if (!type.empty())
        userData->AddAttribute("Type", type);
    root->AddChild(userData);
    SaveDocument(document, reportXmlPath);
}

wxString DumpName(const wxString& dumpPath)
{
    return wxFileName(platform::NativePath(dumpPath)).GetName();
}

namespace {

wxString Beside(const wxString& dumpPath, const char* extension)
{
    const wxFileName dump(platform::NativePath(dumpPath));
    if (dump.GetExt().IsSameAs(extension, false))
        return dump.GetFullPath() + "." + extension;
    wxFileName derived(dump);
    derived.SetExt(extension);
    return derived.GetFullPath();
}

}  // namespace

wxString ReportXmlPathOf(const wxString& dumpPath)
{
    return Beside(dumpPath, "xml");
}

wxString LogsZipPathOf(const wxString& dumpPath)
{
    return Beside(dumpPath, "zip");
}

bool SamePath(const wxString& a, const wxString& b)
{
    wxFileName first(a), second(b);
    first.Normalize(wxPATH_NORM_DOTS | wxPATH_NORM_ABSOLUTE | wxPATH_NORM_TILDE);
    second.Normalize(wxPATH_NORM_DOTS | wxPATH_NORM_ABSOLUTE | wxPATH_NORM_TILDE);
    return first.GetFullPath() == second.GetFullPath();
}

}  // namespace oxbrel
