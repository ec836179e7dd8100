/*
 * Places the four enciphered data documents in a folder derived from the temporary-folder
 * variables. Each document is written from the program's resources through a temporary owner-only
 * file that is renamed into place. The data singletons then read them, and they are deleted by
 * name at exit. The folder and each path are held in function-local statics, so every caller in
 * the process gets the same values.
 */
#include "DataFiles.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "OxbrelDataSource/ApplicationData.h"
#include "OxbrelDataSource/FTPData.h"
#include "OxbrelDataSource/XMLData.h"
#include "OxbrelServices/ConfigData.h"
#include "ProgramResources.h"
#include "platform/Root.h"
#include "platform/Text.h"

namespace {

wxString TrimTrailingSeparators(wxString path)
{
    // Stops at one character, so a bare "/" stays the root; "/tmp//" becomes "/tmp".
    while (path.length() > 1 && (path.Last() == '/' || path.Last() == '\\'))
        path.RemoveLast();
    return path;
}

wxString DataFilePath(const char* name)
{
    return oxbrel::DataFileFolder() + "/" + name;
}

}  // namespace

wxString GetFtpInfoPath()
{
    static const wxString path = DataFilePath("ftpinfo");
    return path;
}

wxString GetApplicationInfoPath()
{
    static const wxString path = DataFilePath("applicationinfo");
    return path;
}

wxString GetXmlInfoPath()
{
    static const wxString path = DataFilePath("xmlinfo");
    return path;
}

wxString GetConfigInfoPath()
{
    static const wxString path = DataFilePath("config");
    return path;
}

namespace oxbrel {

wxString TemporaryFolderFromEnvironment()
{
    // The first non-empty value wins; a variable set to empty counts as unset.
    for (const char* name : {"TMPDIR", "TMP", "TEMP"}) {
        const char* value = std::getenv(name);
        if (value && *value)
            return platform::NativePath(platform::FromAnsi(value));
    }
    return wxString();
}

wxString DataFileFolderFor(const wxString& temporaryFolderFromEnvironment, const wxString& systemTemporaryFolder)
{
    if (temporaryFolderFromEnvironment.empty())
        return TrimTrailingSeparators(systemTemporaryFolder);
    const wxString temp = TrimTrailingSeparators(temporaryFolderFromEnvironment);
    const size_t cut = temp.find_last_of("/\\");
    // For example, "/home/u/tmp/" trims to "/home/u/tmp" and gives "/home/u"; "/tmp" has its only
    // separator at position 0 and stays "/tmp"; "tmp" has none and stays as it is.
    if (cut == wxString::npos || cut == 0)
        return temp;  // no parent to go to: never the drive root or the working folder
    return temp.Left(cut);
}

wxString DataFileFolder()
{
    static const wxString folder = [] {
        wxString systemTemp = platform::KnownFolderPath(platform::KnownFolder::Temp);
        // Fallback when the platform reports no temporary folder.
        if (systemTemp.empty())
            systemTemp = "/tmp";
        return DataFileFolderFor(TemporaryFolderFromEnvironment(), systemTemp);
    }();
    return folder;
}

bool WriteOwnerOnlyFile(const wxString& path, const std::string& bytes)
{
    const std::string target = platform::ToAnsi(path);
    // mkostemp replaces the six X's; the temporary file lies beside the target, so the later
    // rename stays on one file system.
    std::string temp = target + ".XXXXXX";
    // mkostemp creates a new name exclusively (O_CREAT|O_EXCL, mode 0600): no link is followed.
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    // Forces the mode to 0600 whatever the umask is.
    bool ok = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0;
    size_t written = 0;
    while (ok && written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        // A write interrupted by a signal is retried; any other negative or zero result ends the
        // loop as a failure.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            ok = false;
        else
            written += static_cast<size_t>(n);
    }
    if (::close(fd) != 0)
        ok = false;
    // rename replaces whatever entry holds the name (a symbolic link included) and never
    // writes through it.
    if (ok && ::rename(temp.c_str(), target.c_str()) != 0)
        ok = false;
    if (!ok) {
        // errno is saved across unlink, so the caller's message reports the original error.
        const int error = errno;
        ::unlink(temp.c_str());
        errno = error;
    }
    return ok;
}

void ExtractDataDocuments()
{
    const struct {
        int id;
        wxString path;
    } documents[] = {
        {kXmlInfoResource, GetXmlInfoPath()},
        {kFtpInfoResource, GetFtpInfoPath()},
        {kApplicationInfoResource, GetApplicationInfoPath()},
        {kConfigResource, GetConfigInfoPath()},
    };
    for (const auto& document : documents) {
        const ProgramResource* resource = FindProgramResource(kResourceTypeData, document.id);
        // A resource the program does not carry is skipped, and no file is written for it.
        if (!resource)
            continue;
        const std::string bytes(reinterpret_cast<const char*>(resource->data), resource->size);
        if (!WriteOwnerOnlyFile(document.path, bytes))
            std::fprintf(stderr, "Oxbrel: cannot create the data file %s: %s\n",
                         static_cast<const char*>(document.path.utf8_str()), std::strerror(errno));
    }
}

void LoadDataDocuments()
{
    ConfigData::GetInstance();
    ApplicationData::GetInstance();
    FTPData::GetInstance();
    XMLData::GetInstance();
}

void DeleteDataFiles()
{
    for (const wxString& path : {GetXmlInfoPath(), GetFtpInfoPath(), GetApplicationInfoPath(), GetConfigInfoPath()})
        ::unlink(path.utf8_str());
}

}  // namespace oxbrel
