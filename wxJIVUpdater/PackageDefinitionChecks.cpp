/*
 * Checks a parsed package definition before anything is run for it. ValidatePackageDefinition goes
 * through the extract folder, executables, copies, target path, registry entries and the
 * install-status flags in that order. It stops at the first refusal; Refuse logs the entry and
 * leaves the cause in the out-parameter. Paths are split on both "\" and "/". Paths joined to a
 * folder must be relative and never climb. Copy destinations must begin with one of the path
 * tokens and go on with a separator. The install-status path must lie under the package's own
 * keys, compared as the registry compares names.
 */
#include "PackageDefinitionChecks.h"

#include <wx/filename.h>
#include <wx/tokenzr.h>

#include "Logger.h"
#include "PackageFolders.h"
#include "platform/Registry.h"
#include "platform/Text.h"

namespace {

// LeadingToken matches these by case-sensitive prefix, in this order. "VYX_BASE_PATHX" thus
// matches VYX_BASE_PATH and is then refused, because its tail "X" does not start with a separator.
const wxChar* const kDefinitionPathTokens[] = {wxS("VYX_MANAGE_PATH"), wxS("VYX_BASE_PATH"), wxS("VYX_VOMB_PATH"),
                                               wxS("VYX_DEPENDENCY_PATH")};

// These are compared through IsFixedPackageValueName.
const wxChar* const kFixedValueNames[] = {wxS("version"), wxS("short_name"), wxS("installed_path"), wxS("installedBy")};

wxArrayString PathParts(const wxString& path)
{
    // wxTOKEN_STRTOK drops empty parts: "a\\/b/" gives "a" and "b", and an empty string gives no
    // parts.
    return wxStringTokenize(path, wxS("\\/"), wxTOKEN_STRTOK);
}

bool IsClimbing(const wxString& part)
{
    // Only an exact ".." climbs. Any other part is left to IsSafeDefinitionName.
    return part == wxS("..");
}

// Every part a plain name that does not climb; false and the matching cause otherwise.
bool CheckPathParts(const wxArrayString& parts, const wxString& climbing, const wxString& unsafe, wxString& cause)
{
    // The first failing part decides the cause: "..\&x" is reported as climbing.
    for (const wxString& part : parts) {
        if (IsClimbing(part)) {
            cause = climbing;
            return false;
        }
        if (!IsSafeDefinitionName(part)) {
            cause = unsafe;
            return false;
        }
    }
    return true;
}

// The token a path begins with, or null.
const wxChar* LeadingToken(const wxString& path)
{
    for (const wxChar* token : kDefinitionPathTokens)
        if (path.StartsWith(token))
            return token;
    return nullptr;
}

bool HasControlCharacter(const wxString& text)
{
    for (const wxUniChar c : text) {
        const wxUint32 code = c.GetValue();
        // Refuses C0 controls, DEL and C1 controls.
        if (code < 0x20 || code == 0x7F || (code >= 0x80 && code < 0xA0))
            return true;
    }
    return false;
}

// The UTF-16 size of the text with its terminator, as the registry stores it.
size_t Utf16Bytes(const wxString& text)
{
    // "abc" gives (3 + 1) * 2 = 8 bytes.
    return (platform::Utf16Length(text) + 1) * 2;
}

// One refusal: the log line names the entry, the cause goes to the error text.
bool Refuse(wxString& cause, const wxString& why, const wxString& what, const wxString& value)
{
    cause = why;
    VYX_LOG(Error) << "Package definition refused: " << why << " (" << what << " \"" << value << "\")";
    return false;
}

bool CheckDestination(const wxString& destination, const char* what, wxString& cause)
{
    const wxChar* token = LeadingToken(destination);
    // Without a token, the cause tells a rooted path from a merely untokened one.
    if (!token) {
        if (IsRootedDefinitionPath(destination))
            return Refuse(cause, wxString(what) + wxS(" is a rooted path"), what, destination);
        return Refuse(cause, wxString(what) + wxS(" does not begin with a path token"), what, destination);
    }
    const wxString tail = destination.Mid(wxStrlen(token));
    // Catches the token alone, or the token followed only by separators: "VYX_BASE_PATH" and
    // "VYX_BASE_PATH\\" have no parts left. "VYX_BASE_PATHx" passes this check and is refused by
    // CheckTokenPathTail instead.
    if (PathParts(tail).empty() && (tail.empty() || tail[0] == '\\' || tail[0] == '/'))
        return Refuse(cause, wxString(what) + wxS(" names the token's own folder"), what, destination);
    wxString why;
    if (!CheckTokenPathTail(destination, why))
        return Refuse(cause, wxString(what) + wxS(" ") + why, what, destination);
    return true;
}

}  // namespace

bool IsSafeDefinitionName(const wxString& name)
{
    // Adds the "&" ban to IsSafePathComponent.
    return IsSafePathComponent(name) && !name.Contains(wxS("&"));
}

bool IsRootedDefinitionPath(const wxString& path)
{
    if (path.empty())
        return false;
    if (path[0] == '\\' || path[0] == '/')
        return true;
    // A drive letter and colon alone is rooted, so "C:foo" counts as rooted although it has no
    // separator.
    return path.length() >= 2 && path[1] == ':' && wxIsalpha(path[0]);
}

bool CheckRelativeDefinitionPath(const wxString& path, wxString& relative, wxString& cause)
{
    // Cleared first, so relative is empty after any refusal.
    relative.clear();
    if (IsRootedDefinitionPath(path)) {
        cause = wxS("is a rooted path");
        return false;
    }
    const wxArrayString parts = PathParts(path);
    // Only the empty string gets here without parts, since a string beginning with a separator is
    // rooted.
    if (parts.empty()) {
        cause = wxS("is empty");
        return false;
    }
    if (!CheckPathParts(parts, wxS("climbs out of its folder (\"..\")"),
                        wxS("holds a name that is not a plain folder or file name"), cause))
        return false;
    // Rejoined with the native separator: "bin/x.exe" becomes "bin" + wxFILE_SEP_PATH + "x.exe".
    for (const wxString& part : parts) {
        if (!relative.empty())
            relative += wxFILE_SEP_PATH;
        relative += part;
    }
    return true;
}

bool CheckTokenPathTail(const wxString& path, wxString& cause)
{
    const wxChar* token = LeadingToken(path);
    // Without a token, the whole path is taken as the tail.
    const wxString tail = token ? path.Mid(wxStrlen(token)) : path;
    // An empty tail passes this check and has no parts, so the token alone is accepted here.
    // CheckDestination refuses that case before it calls this function.
    if (!tail.empty() && tail[0] != '\\' && tail[0] != '/') {
        cause = wxS("does not continue the token with a separator");
        return false;
    }
    return CheckPathParts(PathParts(tail), wxS("climbs out of its token's folder (\"..\")"),
                          wxS("holds a name that is not a plain folder name"), cause);
}

bool IsFixedPackageValueName(const wxString& name)
{
    // The registry's own comparison: a name it would fold onto a fixed one (a dotless i,
    // a long s) is that name.
    for (const wxChar* fixed : kFixedValueNames)
        if (platform::SameRegistryName(name, fixed))
            return true;
    return false;
}

wxString NormalizeInstallStatusPath(const wxString& path)
{
    wxString normalized;
    // The '\0' escape turns escaping off. Empty parts are skipped: "\JIV\\pkg\" gives "JIV\pkg".
    for (const wxString& part : wxSplit(path, '\\', '\0')) {
        if (part.empty())
            continue;
        if (!normalized.empty())
            normalized += '\\';
        normalized += part;
    }
    return normalized;
}

bool IsOwnInstallStatusPath(const wxString& path, const wxString& packageName)
{
    if (packageName.empty() || !IsSafePathComponent(packageName))
        return false;
    // The whole path is capped at 255 * 8 = 2040 characters. "/" is refused outright, because only
    // "\" is split below.
    if (path.empty() || path.length() > 255 * 8 || HasControlCharacter(path) || path.Contains(wxS("/")))
        return false;
    wxArrayString parts = wxSplit(NormalizeInstallStatusPath(path), '\\', '\0');
    // Only one leading Wow6432Node is dropped, so "Wow6432Node\JIV\pkg" is judged as "JIV\pkg".
    if (!parts.empty() && platform::SameRegistryName(parts[0], wxS("Wow6432Node")))
        parts.RemoveAt(0);
    // Every part is checked, including the ones below the package's key. The HKEY_ test is
    // case-blind through Upper.
    for (const wxString& part : parts)
        if (part == wxS(".") || part == wxS("..") ||
            platform::Utf16Length(part) > platform::kMaxRegistryKeyNameLength || part.Upper().StartsWith(wxS("HKEY_")))
            return false;
    // The package's own keys, and what lies below them: "JIV\<package>",
    // "JIV\Package\<package>" and "Zarnu\Extensions\<package>".
    const auto is = [&parts](size_t index, const wxString& name) {
        return index < parts.size() && platform::SameRegistryName(parts[index], name);
    };
    // Only the leading parts are compared, so subkeys pass. For package "foo": "JIV\foo\sub" and
    // "JIV\Package\foo" are true, while "JIV\Package" alone is false.
    if (is(0, wxS("JIV")))
        return is(1, wxS("Package")) ? is(2, packageName) : is(1, packageName);
    return is(0, wxS("Zarnu")) && is(1, wxS("Extensions")) && is(2, packageName);
}

bool IsRegistryValueWithinLimits(const wxString& name, const wxString& data)
{
    return platform::Utf16Length(name) <= kMaxRegistryValueNameLength && Utf16Bytes(data) <= kMaxRegistryValueDataBytes;
}

bool ValidatePackageDefinition(const InstallationDetails& details, const wxString& packageName, wxString& cause)
{
    cause.clear();
    // An empty extract folder is not checked. A rooted one gets its own cause.
    if (!details.m_extractFolder.empty() && !IsSafeDefinitionName(details.m_extractFolder)) {
        if (IsRootedDefinitionPath(details.m_extractFolder))
            return Refuse(cause, wxS("the extract folder is a rooted path"), wxS("extract folder"),
                          details.m_extractFolder);
        return Refuse(cause, wxS("the extract folder is not a plain folder name"), wxS("extract folder"),
                      details.m_extractFolder);
    }
    // Only the verdict is used here; the relative path is not kept.
    wxString relative, why;
    for (const ExecutableEntry& executable : details.m_executables)
        if (!CheckRelativeDefinitionPath(executable.m_path, relative, why))
            return Refuse(cause, wxS("an executable path ") + why, wxS("executable"), executable.m_path);
    for (const CopyEntry& copy : details.m_copies) {
        if (!CheckRelativeDefinitionPath(copy.m_source, relative, why))
            return Refuse(cause, wxS("a copy source ") + why, wxS("copy source"), copy.m_source);
        if (!CheckDestination(copy.m_destination, "a copy destination", cause))
            return false;
    }
    if (!details.m_targetPath.empty()) {
        // A target path may name a folder of its own; it may not climb or hold names
        // that Windows would refuse.
        const bool tokened = LeadingToken(details.m_targetPath) != nullptr;
        if (tokened && !CheckTokenPathTail(details.m_targetPath, why))
            return Refuse(cause, wxS("the target path ") + why, wxS("target path"), details.m_targetPath);
        // Without a token, only control characters and a ".." part anywhere in the path are
        // refused.
        if (!tokened && (HasControlCharacter(details.m_targetPath) ||
                         PathParts(details.m_targetPath).Index(wxS("..")) != wxNOT_FOUND))
            return Refuse(cause, wxS("the target path climbs or holds control characters"), wxS("target path"),
                          details.m_targetPath);
    }
    for (const RegistryEntry& entry : details.m_registryEntries) {
        // The fixed-name check comes before the length check. The log shows at most 64 characters
        // of an over-long name.
        if (IsFixedPackageValueName(entry.m_name))
            return Refuse(cause, wxS("a registry entry would overwrite a fixed value of the package key"),
                          wxS("registry value"), entry.m_name);
        if (!IsRegistryValueWithinLimits(entry.m_name, entry.m_data))
            return Refuse(cause, wxS("a registry entry is longer than the registry allows"), wxS("registry value"),
                          entry.m_name.Left(64) + wxS("..."));
    }
    const auto flag = [&details](const wxChar* name) {
        const auto it = details.m_installerFlags.find(name);
        // A missing flag reads as empty.
        return it == details.m_installerFlags.end() ? wxString() : it->second;
    };
    const wxString statusPath = flag(wxS("install_status_path"));
    const wxString statusKey = flag(wxS("install_status_key"));
    // An empty path skips this check and the fixed-name check below. The key length is checked in
    // every case.
    if (!statusPath.empty() && !IsOwnInstallStatusPath(statusPath, packageName))
        return Refuse(cause, wxS("the install-status path is not one of the package's own keys"),
                      wxS("install_status_path"), statusPath);
    if (platform::Utf16Length(statusKey) > kMaxRegistryValueNameLength)
        return Refuse(cause, wxS("the install-status value name is longer than the registry allows"),
                      wxS("install_status_key"), statusKey.Left(64) + wxS("..."));
    // The status value is deleted once read: in the package key it may not be one of the
    // values that say what is installed.
    if (!statusPath.empty() && IsFixedPackageValueName(statusKey))
        return Refuse(cause, wxS("the install-status value is a fixed value of the package key"),
                      wxS("install_status_key"), statusKey);
    return true;
}
