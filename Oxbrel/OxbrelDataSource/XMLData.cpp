/*
 * Builds the package list from the encrypted data file at GetXmlInfoPath. Each array element names
 * a package and a registry value path, and ReadRegistryString reads the version from the registry
 * during parsing. GetPackages hands out a copy.
 */
#include "OxbrelDataSource/XMLData.h"

#include "DataFiles.h"
#include "EncryptedDataFile.h"
#include "OxbrelDataSource/XMLDataImpl.h"
#include "platform/Registry.h"

namespace {

// The registry reads values into a buffer of 2048 UTF-16 code units, terminator included.
constexpr size_t kMaxValueCodeUnits = 2047;

size_t Utf16Length(const wxString& text)
{
    size_t units = 0;
    // A character above U+FFFF takes a surrogate pair, so "a" followed by U+1F600 counts as 3
    // units.
    for (wxString::const_iterator it = text.begin(); it != text.end(); ++it)
        units += static_cast<wxUint32>(*it) > 0xFFFF ? 2 : 1;
    return units;
}

platform::RegKey::StdKey RootKey(const wxString& root)
{
    if (root == "HKEY_CLASSES_ROOT")
        return platform::RegKey::HKCR;
    if (root == "HKEY_CURRENT_CONFIG")
        return platform::RegKey::HKCC;
    if (root == "HKEY_CURRENT_USER")
        return platform::RegKey::HKCU;
    if (root == "HKEY_USERS")
        return platform::RegKey::HKUSR;
    // Any other root name, including a misspelt or empty one, opens under HKEY_LOCAL_MACHINE.
    return platform::RegKey::HKLM;
}

}  // namespace

wxString ReadRegistryString(const wxString& valuePath)
{
    const size_t first = valuePath.find('\\');
    const size_t last = valuePath.find_last_of('\\');
    if (first == wxString::npos)
        return wxString();
    const wxString root = valuePath.Left(first);
    wxString keyPath, valueName;
    // With one backslash, the same text serves as both key and value name: "HKEY_USERS\Ver" reads
    // value "Ver" of key "Ver". Otherwise "HKEY_USERS\A\B\Ver" gives key "A\B" and value "Ver".
    if (first == last) {
        keyPath = valueName = valuePath.Mid(first + 1);
    } else {
        keyPath = valuePath.Mid(first + 1, last - first - 1);
        valueName = valuePath.Mid(last + 1);
    }
    platform::RegKey key(RootKey(root), keyPath);
    if (!key.Open(platform::RegKey::Read) || key.GetValueType(valueName) != platform::RegKey::Type_String)
        return wxString();
    wxString value;
    // A value longer than the 2047 units is dropped whole rather than cut.
    if (!key.QueryRawValue(valueName, value) || Utf16Length(value) > kMaxValueCodeUnits)
        return wxString();
    return value;
}

XMLData& XMLData::GetInstance()
{
    static XMLDataImpl instance;
    return instance;
}

XMLDataImpl::XMLDataImpl()
{
    std::string plain;
    if (ReadEncryptedDataFile(GetXmlInfoPath(), plain))
        Parse(plain);
}

XMLDataImpl::XMLDataImpl(const std::string& plainDocument)
{
    Parse(plainDocument);
}

void XMLDataImpl::Parse(const std::string& plainDocument)
{
    Json::Value parsed;
    if (!oxbrel::ParseDocument(plainDocument, parsed) || !parsed.isArray())
        return;
    const Json::Value& root = parsed;
    for (const Json::Value& element : root) {
        PackageEntry package;
        // The walk stops at the first element without a name or a version object; the elements
        // before it are kept.
        if (!element.isObject() || !oxbrel::StringMember(element, "name", package.packageName) ||
            !element.isMember("version") || !element["version"].isObject())
            break;
        const Json::Value& windows = element["version"]["windows"];
        wxString location;
        // A missing or non-scalar location still adds the package, with an empty version.
        if (windows.isObject() && windows.isMember("location") && oxbrel::ScalarText(windows["location"], location))
            package.packageVersion = ReadRegistryString(location);
        m_packages.push_back(std::move(package));
    }
}

void XMLDataImpl::GetPackages(std::vector<PackageEntry>& packages) const
{
    packages = m_packages;
}
