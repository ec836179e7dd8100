#include "Prerequisites.h"

#include <vector>

#include <wx/filename.h>
#include <wx/tokenzr.h>

#include "Logger.h"
#include "RegistryAccess.h"
#include "VersionCompare.h"
#include "platform/PathCase.h"
#include "platform/Registry.h"
#include "platform/Root.h"

namespace {

std::vector<wxString> SplitParts(const wxString& text, const wxString& separators)
{
    std::vector<wxString> parts;
    wxStringTokenizer tokenizer(text, separators);
    while (tokenizer.HasMoreTokens())
        parts.push_back(tokenizer.GetNextToken());
    return parts;
}

// The key that holds the prerequisite's version; logs it for CheckPrerequisite. exists is
// cleared when the key is known to be missing.
platform::RegKey PrerequisiteKey(const wxString& versionPath, const wxString& shortName, bool logKey, bool& exists)
{
    exists = true;
    if (shortName.empty()) {
        // Most products of a catalogue are not installed: their key is looked up, not made.
        exists = HKLMRegistryKeyExists(versionPath);
        return exists ? GetHKLMRegistryKey(versionPath) : platform::RegKey();
    }
    const wxString key = GetPackageRegistryPath(shortName, versionPath.AfterLast('\\'));
    if (logKey)
        VYX_LOG(Trace) << "For " << shortName << " key : " << key;
    return platform::RegKey(key);
}

bool PathExists(const wxString& windowsPath)
{
    if (windowsPath.empty())
        return false;
    const wxString native = platform::ResolvePathCase(platform::NativePath(windowsPath));
    return wxFileName::DirExists(native) || wxFileName::FileExists(native);
}

// The installed version of a "REG" prerequisite; empty when none is found.
wxString FindInstalledVersion(const wxString& type, const wxString& versionPath, const wxString& versionKey,
                              const wxString& pathKey, const wxString& shortName, bool logKey)
{
    if (type != wxS("REG") || versionPath.empty())
        return wxString();
    // A missing key has no values: each read below would find nothing.
    bool exists = true;
    const platform::RegKey key = PrerequisiteKey(versionPath, shortName, logKey, exists);
    if (!exists)
        return wxString();
    if (!pathKey.empty() && key.HasValue(pathKey)) {
        wxString path;
        key.QueryValue(pathKey, path);
        if (!PathExists(path))
            return wxString();
    }
    wxString version;
    key.QueryValue(versionKey, version);  // leaves it empty when absent or not text
    return version;
}

}  // namespace

bool IsPrerequisiteVersionInRange(const wxString& type, const wxString& versionPath, const wxString& versionKey,
                                  const wxString& pathKey, const wxString& lowestVersion, const wxString& latestVersion,
                                  bool showIfInstalled, wxString& installedVersion, const wxString& shortName)
{
    installedVersion = FindInstalledVersion(type, versionPath, versionKey, pathKey, shortName, false);
    if (installedVersion.empty())
        return true;
    if (!lowestVersion.empty() && CompareVersions(installedVersion, lowestVersion, wxS(".")) == -1)
        return false;
    if (!showIfInstalled && !latestVersion.empty())
        return CompareVersions(installedVersion, latestVersion, wxS(".")) == -1;
    return true;
}

bool CheckPrerequisite(const wxString& type, const wxString& versionPath, const wxString& versionKey,
                       const wxString& requiredVersion, const wxString& compareFlag, const wxString& shortName,
                       const wxString& cleanInstall)
{
    const wxString found = FindInstalledVersion(type, versionPath, versionKey, wxString(), shortName, true);
    if (found.empty())
        return cleanInstall == wxS("true");
    if (requiredVersion.empty())
        return false;
    const int order = CompareVersions(found, requiredVersion, wxS("."));
    if (compareFlag.empty() || compareFlag == wxS("ge"))
        return order == 0 || order == 1;
    if (compareFlag == wxS("le"))
        return order == -1 || order == 0;
    if (compareFlag == wxS("greq_base_build"))
        return IsPrerequisiteVersionAtLeast(found, requiredVersion, wxS("."));
    if (compareFlag == wxS("eq"))
        return order == 0;
    return false;
}

bool IsPrerequisiteVersionAtLeast(const wxString& version, const wxString& requiredVersion, const wxString& separators)
{
    if (version.empty() || requiredVersion.empty())
        return false;
    if (version == requiredVersion)
        return true;
    const std::vector<wxString> found = SplitParts(version, separators);
    const std::vector<wxString> required = SplitParts(requiredVersion, separators);
    if (found.size() != 4 && required.size() != 4)
        return false;
    // Same base: the first two parts equal as text or as numbers of equal value.
    for (size_t i = 0; i < 2; ++i) {
        if (i >= found.size() || i >= required.size())
            return false;
        if (found[i] == required[i])
            continue;
        const version_detail::PartNumber a = version_detail::ReadPartNumber(found[i]);
        const version_detail::PartNumber b = version_detail::ReadPartNumber(required[i]);
        if (!(a.numeric && b.numeric && a.value == b.value))
            return false;
    }
    // A later build: the first part of the rest in which the found version is higher.
    for (size_t i = 2; i < found.size() && i < required.size(); ++i)
        if (CompareNumericStrings(found[i], required[i]) == 1)
            return true;
    return false;
}
