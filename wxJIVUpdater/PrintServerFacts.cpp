/*
 * Reads facts about the print server installed on this machine from the registry and from files in
 * its installation folder. ReadProgramPath gives the installation folder that the
 * model/manufacturer lookup and the component-version lookup both build on. IsZarnuServer and
 * GetCachedServerCodebase compute their answer once per process in function-local statics; every
 * other function reads afresh on each call. GetFileVersionDotted is the shared reader of a file's
 * version resource.
 */
#include "PrintServerFacts.h"

#include <algorithm>
#include <vector>

#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/textfile.h>

#include "Logger.h"
#include "RegistryAccess.h"
#include "VersionCompare.h"
#include "platform/Facts.h"
#include "platform/FileVersion.h"
#include "platform/PathCase.h"
#include "platform/Registry.h"
#include "platform/Root.h"

namespace {

// The subkey is passed through GetHKLMRegistryPath, which chooses the view; the full path below
// names the 32-bit view directly and is read only as a fallback for CodebaseVersion.
const wchar_t* const kServerSubkey = L"JIV\\SERVER";
const wchar_t* const kServerKey32 = L"HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\JIV\\SERVER";

// Windows path buffers hold 260 characters with the terminator.
constexpr size_t kMaxPath = 260;

// Counts UTF-16 units, so a character above 0xFFFF counts twice: "a" plus one emoji gives 3, to
// match the 260-unit path limit.
size_t WideLength(const wxString& text)
{
    size_t length = 0;
    for (wxUniChar c : text)
        length += c.GetValue() > 0xFFFF ? 2 : 1;
    return length;
}

// Both the PPD lookup and the component lookup start here, and each treats an empty result as no
// server and returns at once.
wxString ReadProgramPath()
{
    wxString path;
    ReadRegistryText(GetHKLMRegistryPath(kServerSubkey), wxS("ProgramPath"), path);
    return path;
}

// The first "*.ppd" file of the folder in the order an NTFS listing gives (names
// without regard to case); empty when there is none.
wxString FirstPpdFile(const wxString& folder)
{
    wxDir dir(folder);
    if (!dir.IsOpened())
        return wxString();
    std::vector<wxString> names;
    wxString name;
    // Hidden files are listed too; the length test needs at least one character before ".ppd", and
    // the extension matches in any case, so "X.PPD" counts.
    for (bool more = dir.GetFirst(&name, wxEmptyString, wxDIR_FILES | wxDIR_HIDDEN); more; more = dir.GetNext(&name))
        if (name.length() > 4 && name.Right(4).Lower() == ".ppd")
            names.push_back(name);
    if (names.empty())
        return wxString();
    // Case-blind order first, then case-sensitive as the tie-break, so the choice never depends on
    // the listing order: "a.ppd" beats "B.ppd", and "A.ppd" beats "a.ppd".
    return *std::min_element(names.begin(), names.end(), [](const wxString& a, const wxString& b) {
        const int order = a.CmpNoCase(b);
        return order != 0 ? order < 0 : a < b;
    });
}

// The value of a "*Keyword: "text"" line: after the first colon, trailing blanks and
// then the last character (the closing quote) removed, then what follows the first quote.
wxString PpdLineValue(const wxString& line)
{
    // Worked example: `*ModelName: "Foo 100"  ` becomes ` "Foo 100"` after the trim, ` "Foo 100`
    // once the last character is gone, and `Foo 100` after the first quote; a line without any
    // quote yields empty.
    wxString value = line.AfterFirst(':');
    value.Trim(true);
    if (!value.empty())
        value.RemoveLast();
    return value.AfterFirst('"');
}

}  // namespace

bool IsZarnuServer()
{
    // A function-local static initialises once even with concurrent first callers, so the key is
    // probed and the trace line logged only on the first call.
    static const bool isServer = [] {
        const bool exists = RegistryKeyExists(GetHKLMRegistryPath(kServerSubkey));
        if (exists)
            VYX_LOG(Trace) << "VYX is running on Zarnu Server !!";
        return exists;
    }();
    return isServer;
}

wxString _GetServerCodebase()
{
    const platform::WindowsVersion os = platform::GetWindowsVersion();
    const wxString osVersion = wxString::Format("%d.%d", static_cast<int>(os.major), static_cast<int>(os.minor));

    wxString raw;
    const platform::RegKey key(GetHKLMRegistryPath(kServerSubkey));
    // The 32-bit view is tried only when the main key exists but lacks the value; without the main
    // key the result is empty.
    if (key.Exists()) {
        if (key.HasValue(wxS("CodebaseVersion"))) {
            key.QueryValue(wxS("CodebaseVersion"), raw);
        } else {
            const platform::RegKey key32(kServerKey32);
            if (key32.Exists() && key32.HasValue(wxS("CodebaseVersion")))
                key32.QueryValue(wxS("CodebaseVersion"), raw);
        }
    }
    if (raw.empty())
        return wxString();

    double number = 0;
    // Worked examples: "8.5" gives "7.0", "9" or "9.0" gives "9.1" on OS 6.1 and "9.0" on 10.0,
    // and "10.2" comes back as it was read.
    if (!StringToDoubleAnyLocale(raw, number)) {
        VYX_LOG(Info) << "ERROR::Codebase conversion to Double failed: Will send original value to NURV= " << raw;
        return raw;
    }
    if (number < 9)
        return wxS("7.0");
    if (number == 9)
        return osVersion == "5.1" || osVersion == "6.1" || osVersion == "5.2" ? wxS("9.1") : wxS("9.0");
    return raw;
}

const wxString& GetCachedServerCodebase()
{
    static const wxString codebase = _GetServerCodebase();
    return codebase;
}

void GetJIVServerAttributes(wxString& modelName, wxString& manufacturer)
{
    const wxString programPath = ReadProgramPath();
    if (programPath.empty())
        return;
    // The case of each path part is resolved against the disk before the folder is listed.
    const wxString folder = platform::ResolvePathCase(platform::NativePath(programPath + "\\server\\dev0\\English"));
    const wxString fileName = FirstPpdFile(folder);
    if (fileName.empty())
        return;
    VYX_LOG(Info) << "Retrieving server info from PPD: " << fileName;

    wxTextFile file;
    if (!file.Open(folder + "/" + fileName, wxConvAuto()))
        return;
    bool modelSeen = false;
    bool manufacturerSeen = false;
    // Scanning stops as soon as both keywords have been met; a keyword line without a colon counts
    // as met but leaves its output untouched.
    for (size_t i = 0; i < file.GetLineCount(); ++i) {
        const wxString& line = file.GetLine(i);
        if (line.Contains("*ModelName")) {
            if (line.Contains(":"))
                modelName = PpdLineValue(line);
            modelSeen = true;
            if (manufacturerSeen)
                break;
        } else if (line.Contains("*Manufacturer")) {
            if (line.Contains(":"))
                manufacturer = PpdLineValue(line);
            manufacturerSeen = true;
            if (modelSeen)
                break;
        }
    }
}

wxString GetLocalServerComponentVersion(const wxString& codebase)
{
    const wxString programPath = ReadProgramPath();
    if (programPath.empty())
        return wxString();
    // Codebases that compare below "7" have no component file to read; "10.5" uses \Server\system
    // and "11" or later uses \Server\system32.
    if (CompareVersionsAsNumbers(codebase, "7") == -1)
        return wxString();
    const wxString folder = programPath + (CompareVersionsAsNumbers(codebase, "11") == -1 ? wxS("\\Server\\system")
                                                                                          : wxS("\\Server\\system32"));
    const wxString file = folder + "\\zarnumorvex.exe";
    if (!wxFileName::FileExists(platform::ResolvePathCase(platform::NativePath(file))))
        return wxString();
    return GetFileVersionDotted(file);
}

wxString GetFileVersionDotted(const wxString& path)
{
    // A path cut to fit the buffer would name another file: such a path has no version here.
    if (path.empty() || WideLength(path) >= kMaxPath)
        return wxString();
    const wxString native = platform::ResolvePathCase(platform::NativePath(path));
    if (!wxFileName::FileExists(native))
        return wxString();
    // Zero means the file has no version resource, so no buffer is allocated.
    const uint32_t size = platform::GetFileVersionInfoSize(native);
    if (size == 0)
        return wxString();
    std::vector<unsigned char> data(size, 0);
    platform::FixedFileInfo info;
    if (!platform::GetFileVersionInfo(native, size, data.data()) ||
        !platform::QueryFixedFileInfo(data.data(), size, info))
        return wxString();
    return wxString::Format("%d.%d.%d.%d", static_cast<int>(info.fileVersionMS >> 16),
                            static_cast<int>(info.fileVersionMS & 0xFFFF), static_cast<int>(info.fileVersionLS >> 16),
                            static_cast<int>(info.fileVersionLS & 0xFFFF));
}

wxString GetJdfComponentVersion(const wxString& shortName, const wxString& codebase)
{
    // The comparison is case-sensitive, so "jdf" gives empty.
    return shortName == "JDF" ? GetLocalServerComponentVersion(codebase) : wxString();
}
