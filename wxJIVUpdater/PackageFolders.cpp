#include "PackageFolders.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/msgout.h>

#include "Logger.h"
#include "PreferenceFiles.h"
#include "PrintServerFacts.h"
#include "ProgramFolders.h"
#include "RegistryAccess.h"
#include "platform/Drives.h"
#include "platform/Journal.h"
#include "platform/Root.h"
#include "platform/Text.h"

namespace fs = std::filesystem;

namespace {

const wxString kApplicationFolderName = wxS("Zarnu Software Manager");
const wxString kManageToken = wxS("VYX_MANAGE_PATH");
const wxString kBaseToken = wxS("VYX_BASE_PATH");
const wxString kDependencyToken = wxS("VYX_DEPENDENCY_PATH");
const wxString kVombToken = wxS("VYX_VOMB_PATH");
const wxString* const kAllTokens[] = {&kManageToken, &kBaseToken, &kDependencyToken, &kVombToken};

fs::path ToFsPath(const wxString& path)
{
    return fs::path(std::string(path.utf8_str()));
}

bool FolderExists(const wxString& path)
{
    return !path.empty() && wxFileName::DirExists(path);
}

// One level, only when missing; a failure is not reported (the path is used anyway).
bool CreateFolderIfMissing(const wxString& path)
{
    std::error_code ec;
    const fs::path native = ToFsPath(path);
    if (fs::is_directory(native, ec))
        return true;
    return fs::create_directory(native, ec);
}

wxString WithoutTrailingSeparators(wxString path)
{
    while (path.length() > 1 && (path.Last() == '/' || path.Last() == '\\'))
        path.RemoveLast();
    return path;
}

// A folder named by a preference: stored natively by us, or as a Windows path by hand.
wxString PreferenceFolder(const wxString& key)
{
    const wxString value = GetUpdatePreference(key);
    if (value.empty())
        return wxString();
    return WithoutTrailingSeparators(platform::NativePath(value));
}

wxString ServerProgramPath()
{
    wxString path;
    ReadRegistryText(GetHKLMRegistryPath(wxS("JIV\\SERVER")), wxS("ProgramPath"), path);
    if (path.empty())
        return wxString();
    return WithoutTrailingSeparators(platform::NativePath(path));
}

// Where the text that follows a token ends: at a double quote, at the next token or at
// the end of the text.
size_t EndOfTail(const wxString& text, size_t from)
{
    size_t end = text.find('"', from);
    if (end == wxString::npos)
        end = text.length();
    for (const wxString* token : kAllTokens) {
        const size_t hit = text.find(*token, from);
        if (hit != wxString::npos && hit < end)
            end = hit;
    }
    return end;
}

// Whether the text after a token keeps the result inside the token's folder: nothing,
// or a separator followed by names that never climb above the folder.
bool TailStaysInside(const wxString& tail)
{
    if (tail.empty())
        return true;
    if (tail[0] != '\\' && tail[0] != '/')
        return false;  // "<folder>x" or "<folder> x" would name a sibling of the folder
    int depth = 0;
    wxString name;
    const auto endName = [&]() {
        if (name == "..")
            --depth;
        else if (!name.empty() && name != ".")
            ++depth;
        name.clear();
        return depth >= 0;
    };
    for (size_t i = 1; i < tail.length(); ++i) {
        const wxUniChar c = tail[i];
        if (c == '\\' || c == '/') {
            if (!endName())
                return false;
        } else {
            name += c;
        }
    }
    return endName();
}

wxString NativeTail(wxString tail)
{
    tail.Replace("\\", "/");
    return tail;
}

// Replaces every occurrence of the token by the folder. An occurrence stays as it is when
// the folder is empty (then, with removeBareWhenEmpty, one with nothing after it is
// removed) or when what follows it would lead out of the folder.
wxString ReplaceToken(const wxString& text, const wxString& token, const wxString& folder, bool removeBareWhenEmpty)
{
    wxString result;
    size_t pos = 0;
    size_t hit;
    while ((hit = text.find(token, pos)) != wxString::npos) {
        result += text.Mid(pos, hit - pos);
        const size_t tailStart = hit + token.length();
        const size_t tailEnd = EndOfTail(text, tailStart);
        const wxString tail = text.Mid(tailStart, tailEnd - tailStart);
        if (folder.empty()) {
            if (!(removeBareWhenEmpty && tail.empty()))
                result += token + tail;
        } else if (!TailStaysInside(tail)) {
            VYX_LOG(Error) << "Error::GetExpandedPath: " << token
                           << " not expanded, the path leads out of its folder: " << tail;
            result += token + tail;
        } else {
            result += folder + NativeTail(tail);
        }
        pos = tailEnd;
    }
    result += text.Mid(pos);
    return result;
}

// The user's temporary folder + "Zarnu Software Manager", created; empty without a
// temporary folder (never a folder at the top of the file system).
wxString TemporaryPackageBase()
{
    wxLogNull quiet;
    const wxString temp = platform::KnownFolderPath(platform::KnownFolder::Temp);
    if (temp.empty())
        return wxString();
    const wxString base = temp + "/" + kApplicationFolderName;
    CreateFolderIfMissing(base);
    return base;
}

// Windows would set the hidden attribute; here the request is recorded in the journal,
// once per folder. The journal only grows, so a folder found there (or recorded) stays
// hidden: it is remembered per root, and the journal, which grows with everything the
// program records, is not read again for every package folder the update check asks for.
void HideFolderOnce(const wxString& folder)
{
    static std::mutex mutex;
    static std::set<std::string> known;  // root + "\n" + folder
    const std::string path(folder.utf8_str());
    const std::string key = std::string(platform::RootFolder().utf8_str()) + "\n" + path;
    std::lock_guard<std::mutex> lock(mutex);
    if (known.count(key))
        return;
    bool recorded = false;
    for (const auto& hidden : platform::ReadJournal("hidden_attribute"))
        recorded = recorded || hidden == path;
    if (!recorded)
        platform::Journal("hidden_attribute", path);
    known.insert(key);
}

// Visible sub-folders (names starting with "." count as hidden here).
std::vector<wxString> VisibleSubFolders(const wxString& folder)
{
    std::vector<wxString> names;
    wxDir dir(folder);
    if (!dir.IsOpened())
        return names;
    wxString name;
    for (bool more = dir.GetFirst(&name, wxString(), wxDIR_DIRS); more; more = dir.GetNext(&name))
        names.push_back(name);
    return names;
}

bool IsFolderItself(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Whether a package folder, whose version folder is known to be a folder of its own,
// holds no other sub-folder: a folder's link count is 2 plus its sub-folders on the file
// systems that keep it so. False whenever that is not certain (a file system that reports
// 1, a link in place of the folder), and the folder is then listed.
bool HoldsNoFolderBesideTheVersion(const std::string& packagePath)
{
    struct stat package {};
    return ::lstat(packagePath.c_str(), &package) == 0 && S_ISDIR(package.st_mode) && package.st_nlink == 3;
}

// Whether the package folder holds no sub-folder but the version's, told by two stats
// instead of a listing (the update check asks this of every catalogue product).
bool HoldsOnlyTheVersionFolder(const wxString& packageFolder, const wxString& version)
{
    const std::string packagePath(packageFolder.utf8_str());
    return HoldsNoFolderBesideTheVersion(packagePath) &&
           IsFolderItself(packagePath + "/" + std::string(version.utf8_str()));
}

// The update check asks for the download folder of every catalogue product, and after the
// first check it is there: a version folder of its own below the base means that the base,
// "Downloads" and the package folder are there too, and with clean only the package
// folder's link count is left to look at. Two stats instead of six; anything else (a
// missing folder, a link, another version beside it) takes the whole way.
bool DownloadFolderInPlace(const wxString& base, const wxString& shortName, const wxString& version, bool clean,
                           wxString& folder)
{
    if (base.empty() || version.empty())
        return false;
    const wxString packageFolder = base + wxS("/Downloads/") + shortName;
    const wxString versionFolder = packageFolder + wxS("/") + version;
    const std::string packagePath = platform::ToAnsi(packageFolder);
    if (!IsFolderItself(packagePath + "/" + platform::ToAnsi(version)))
        return false;
    if (clean && !HoldsNoFolderBesideTheVersion(packagePath))
        return false;
    folder = versionFolder;
    return true;
}

// The folders JivRemoveDir refuses: the file-system root and its top-level folders, the
// platform root and every folder above it, and the drive folders (what "X:\" stands for).
bool IsRootLikeFolder(const wxString& folder)
{
    std::error_code ec;
    const fs::path target = fs::absolute(ToFsPath(folder), ec).lexically_normal();
    if (ec)
        return true;
    fs::path trimmed = target;
    if (trimmed.filename().empty())
        trimmed = trimmed.parent_path();
    const size_t depth =
        static_cast<size_t>(std::distance(trimmed.relative_path().begin(), trimmed.relative_path().end()));
    if (depth <= 1)
        return true;
    const fs::path root = fs::absolute(ToFsPath(platform::RootFolder()), ec).lexically_normal();
    if (ec)
        return true;
    // trimmed is the root, lies above it, or is a drive folder "<root>/<letter>".
    const fs::path fromTarget = root.lexically_relative(trimmed);
    if (!fromTarget.empty() && *fromTarget.begin() != "..")
        return true;
    if (trimmed.parent_path() == root) {
        const std::string name = trimmed.filename().string();
        if (name.size() == 1 && name[0] >= 'a' && name[0] <= 'z')
            return true;
    }
    return false;
}

}  // namespace

namespace {

wchar_t UpperAscii(wchar_t c)
{
    return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - (L'a' - L'A')) : c;
}

// Names that Windows takes for a device in every folder ("CON", "nul.txt", "COM1 .log"):
// the part before the first dot, trailing blanks dropped, in any letter case.
bool IsReservedDeviceName(std::wstring_view name)
{
    std::wstring_view stem = name.substr(0, name.find(L'.'));
    while (!stem.empty() && stem.back() == L' ')
        stem.remove_suffix(1);
    if (stem.length() != 3 && stem.length() != 4 && stem.length() != 6 && stem.length() != 7)
        return false;
    wchar_t upper[8] = {};
    for (size_t i = 0; i < stem.length(); ++i)
        upper[i] = UpperAscii(stem[i]);
    const std::wstring_view u(upper, stem.length());
    if (u == L"CON" || u == L"PRN" || u == L"AUX" || u == L"NUL" || u == L"CONIN$" || u == L"CONOUT$")
        return true;
    if (u.length() == 4 && (u.substr(0, 3) == L"COM" || u.substr(0, 3) == L"LPT")) {
        const wchar_t digit = u[3];
        // The digits 1 to 9, and the superscript one, two and three that Windows counts too.
        return (digit >= L'1' && digit <= L'9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
    }
    return false;
}

size_t Utf16Units(std::wstring_view name)
{
    size_t units = 0;
    for (const wchar_t c : name)
        units += static_cast<wxUint32>(c) > 0xFFFF ? 2 : 1;
    return units;
}

}  // namespace

bool IsSafePathComponent(std::wstring_view name)
{
    // Windows counts a name's length in UTF-16 units.
    if (name.empty() || name.length() > 255 || Utf16Units(name) > 255)
        return false;
    if (IsReservedDeviceName(name))
        return false;
    // Windows drops a trailing dot or blank, so "x." would name the folder "x" (and "."
    // is refused with it).
    if (name.back() == L'.' || name.back() == L' ')
        return false;
    // One pass over the name (icon names are checked for every catalogue product): ASCII
    // through a table, C1 controls by range.
    static constexpr auto kRefused = [] {
        std::array<bool, 128> refused{};
        for (int c = 0; c < 0x20; ++c)
            refused[c] = true;
        refused[0x7F] = true;
        for (const char c : {'/', '\\', ':', '<', '>', '"', '|', '?', '*'})
            refused[static_cast<unsigned char>(c)] = true;
        return refused;
    }();
    for (size_t i = 0; i < name.length(); ++i) {
        const wxUint32 code = static_cast<wxUint32>(name[i]);
        if (code < 0x80) {
            if (kRefused[code])
                return false;
            if (code == '.' && i + 1 < name.length() && name[i + 1] == L'.')
                return false;  // ".." anywhere
        } else if (code < 0xA0) {
            return false;
        }
    }
    return true;
}

bool IsSafePathComponent(const wxString& name)
{
    return IsSafePathComponent(std::wstring_view(name.wx_str(), name.length()));
}

wxString GetManagePackagePath()
{
    const wxString manage = PreferenceFolder(wxS("ManagePkg"));
    if (manage.empty())
        return wxString();
    const wxString path = manage + "/Windows_User_SW/" + kApplicationFolderName;
    return FolderExists(path) ? path : wxString();
}

wxString GetManageOrServerPath()
{
    const wxString manage = PreferenceFolder(wxS("ManagePkg"));
    if (FolderExists(manage))
        return manage;
    if (IsZarnuServer()) {
        const wxString program = ServerProgramPath();
        return program.empty() ? wxString() : program + "/user_sw";
    }
    const wxString base = PreferenceFolder(wxS("PkgBaseLocation"));
    if (FolderExists(base))
        return base + "/resources";
    return wxString();
}

wxString GetExpandedPath(const wxString& path)
{
    wxString result = path;

    if (result.Contains(kManageToken)) {
        const wxString value = GetManageOrServerPath();
        if (value.empty())
            VYX_LOG(Info) << "Error::GetExpandedPath: ManagePkg attribute missing from preference file.";
        else
            result = ReplaceToken(result, kManageToken, value, false);
    }

    if (result.Contains(kBaseToken)) {
        const wxString value = PreferenceFolder(wxS("PkgBaseLocation"));
        if (value.empty())
            VYX_LOG(Info) << "Error::GetExpandedPath: PkgBaseLocation attribute missing from preference file.";
        else
            result = ReplaceToken(result, kBaseToken, value, false);
    }

    if (result.StartsWith(kDependencyToken))
        result = ReplaceToken(result, kDependencyToken, WithoutTrailingSeparators(GetToolFolder()), false);

    if (result.Contains(kVombToken)) {
        const wxString program = ServerProgramPath();
        const wxString value = program.empty() ? wxString() : program + "/server/httpd/htdocs/kradil/Utilities";
        // Without a print server the bare token disappears; a path below it stays unexpanded
        // rather than landing at the top of the file system.
        result = ReplaceToken(result, kVombToken, value, true);
        if (value.empty() && result.Contains(kVombToken))
            VYX_LOG(Info) << "Error::GetExpandedPath: ProgramPath of the print server is not known.";
    }
    return result;
}

wxString ExpandPackagePath(const wxString& path)
{
    return GetExpandedPath(path);
}

wxString GetPackageDownloadFolder(const wxString& shortName, const wxString& version, bool clean)
{
    if (!IsSafePathComponent(shortName) || (!version.empty() && !IsSafePathComponent(version))) {
        VYX_LOG(Error) << "Refusing package folder for short name \"" << shortName << "\" and version \"" << version
                       << "\": not a plain folder name.";
        return wxString();
    }

    wxString base = PreferenceFolder(wxS("PkgBaseLocation"));
    wxString inPlace;
    if (DownloadFolderInPlace(base, shortName, version, clean, inPlace)) {
        if (base.EndsWith(kApplicationFolderName))
            HideFolderOnce(base);
        return inPlace;
    }
    bool newlyChosen = false;
    if (!FolderExists(base)) {
        base = ChooseDefaultPackageBaseLocation();
        if (base.empty())
            base = TemporaryPackageBase();
        if (base.empty()) {
            VYX_LOG(Error) << "No folder for package downloads: no drive and no temporary folder.";
            return wxString();
        }
        newlyChosen = true;
    }

    const wxString downloads = base + "/Downloads";
    CreateFolderIfMissing(downloads);

    wxString folder = downloads + "/" + shortName;
    if (clean && FolderExists(folder))
        DeleteOtherPackageVersions(folder, version);
    else
        CreateFolderIfMissing(folder);

    if (base.EndsWith(kApplicationFolderName))
        HideFolderOnce(base);

    if (!version.empty()) {
        folder += "/" + version;
        CreateFolderIfMissing(folder);
    }

    if (newlyChosen)
        SetUpdatePreferences(wxS("PkgBaseLocation"), base);
    return folder;
}

wxString ChooseDefaultPackageBaseLocation()
{
    struct Candidate {
        wxString root;
        double freeGiB;
    };
    std::vector<Candidate> drives;
    const uint32_t mask = platform::GetLogicalDriveMask();
    for (wxChar letter = 'A'; letter <= 'Z'; ++letter) {
        if (!(mask & (1u << (letter - 'A'))))
            continue;
        if (platform::GetDriveType(letter) != platform::DriveType::Fixed)
            continue;
        platform::BusType bus = platform::BusType::Unknown;
        if (platform::GetDriveBusType(letter, bus) && bus == platform::BusType::Usb)
            continue;
        const wxString root = platform::DriveFolder(letter);
        uint64_t freeBytes = 0;
        if (!platform::GetDiskFreeSpace(root, freeBytes))
            continue;
        drives.push_back({root, static_cast<double>(freeBytes) / static_cast<double>(1ull << 30)});
    }
    std::stable_sort(drives.begin(), drives.end(),
                     [](const Candidate& a, const Candidate& b) { return a.freeGiB > b.freeGiB; });
    for (const auto& drive : drives) {
        const wxString candidate = drive.root + "/" + kApplicationFolderName;
        if (CreateFolderIfMissing(candidate))
            return candidate;
    }
    return wxString();
}

void DeleteOtherPackageVersions(const wxString& packageFolder, const wxString& version)
{
    if (version.empty())
        return;
    if (!IsSafePathComponent(version)) {
        VYX_LOG(Error) << "Not cleaning " << packageFolder << ": version \"" << version << "\" is not a folder name.";
        return;
    }
    if (HoldsOnlyTheVersionFolder(packageFolder, version))
        return;
    if (!FolderExists(packageFolder))
        return;
    for (const wxString& name : VisibleSubFolders(packageFolder)) {
        if (name == version || name == "Resources")
            continue;
        if (!JivRemoveDir(packageFolder + "/" + name)) {
            const wxString message = "Failed to delete pkg from:" + name;
            if (message.length() < 1000)
                wxMessageOutputDebug().Output(message);
        }
    }
}

void CleanupOldExtractFolders()
{
    const wxString extract = GetUserDataFolder() + "/extract";
    const wxString own = GetParentFolder(GetExecutableFolderPath()).AfterLast('/');
    if (!FolderExists(extract))
        return;
    wxLogNull quiet;
    for (const wxString& name : VisibleSubFolders(extract)) {
        if (name == own)
            continue;
        const wxString folder = extract + "/" + name;
        if (FolderExists(folder + "/VYX"))
            JivRemoveDir(folder);
    }
}

namespace {

wxString NormalizedFolder(const wxString& path)
{
    wxFileName name = wxFileName::DirName(platform::NativePath(path));
    name.Normalize(wxPATH_NORM_DOTS | wxPATH_NORM_ABSOLUTE);
    wxString text = name.GetPath();
    while (text.length() > 1 && text.EndsWith(wxS("/")))
        text.RemoveLast();
    return text;
}

}  // namespace

bool IsInsideFolder(const wxString& path, const wxString& base)
{
    if (path.empty() || base.empty())
        return false;
    const wxString p = NormalizedFolder(path);
    const wxString b = NormalizedFolder(base);
    return p.length() > b.length() + 1 && p.StartsWith(b + wxS("/"));
}

bool JivRemoveDir(const wxString& folder)
{
    const wxString native = WithoutTrailingSeparators(platform::NativePath(folder));
    if (folder.length() <= 4 || IsRootLikeFolder(native)) {
        VYX_LOG(Info) << "You possibly asked for removing a root dir. Aborting!";
        return false;
    }
    if (!FolderExists(native)) {
        VYX_LOG(Info) << folder << " does not exist.  Could not remove directory.";
        return false;
    }
    // remove_all takes a link itself away and never follows it.
    std::error_code ec;
    const fs::path path = ToFsPath(native);
    fs::remove_all(path, ec);
    std::error_code statusError;
    if (fs::exists(fs::symlink_status(path, statusError))) {
        VYX_LOG(Info) << "Could not remove directory " << folder << ": " << ec.message();
        return false;
    }
    return true;
}

void RemoveFileWithRetry(const wxString& file)
{
    wxLogNull quiet;
    const std::string path(file.utf8_str());
    for (int attempt = 1; wxFileName::FileExists(file); ++attempt) {
        if (std::remove(path.c_str()) == 0 || attempt == 12)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
}
