/*
 * Resolves subkeys to full machine or user paths by testing which view, native or Wow6432Node,
 * holds them, then reads, tests and writes values there. Lookups for many products share two memos
 * keyed by the HKLM change stamp: whether the 32-bit view exists, kept per thread, and an index
 * from package short_name to key, kept once behind a mutex and rebuilt when the stamp moves.
 * WatchForDamagedRegistry installs a handler that raises a flag, which
 * TakeInstalledPackageDataReset reads and clears.
 */
#include "RegistryAccess.h"

#include <atomic>

#include <map>
#include <memory>
#include <mutex>

#include <wx/tokenzr.h>

#include "Logger.h"
#include "Product.h"
#include "VersionCompare.h"
#include "platform/Registry.h"

using platform::RegKey;

const wchar_t* const kPackageRoot32 = L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\JIV\\Package";
const wchar_t* const kPackageRootNative = L"HKEY_LOCAL_MACHINE\\SOFTWARE\\JIV\\Package";
const wchar_t* const kExtensionsRoot = L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Zarnu\\Extensions";
const wchar_t* const kUserManagerKey = L"HKEY_CURRENT_USER\\Software\\Zarnu Software Manager";

namespace {

// Roots handed to RootKey and ChooseRoot. RootKey tells them apart by address, so only these four
// constants may be passed.
const wchar_t* const kMachineNativeRoot = L"HKEY_LOCAL_MACHINE\\SOFTWARE";
const wchar_t* const kMachineWowRoot = L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node";
const wchar_t* const kUserNativeRoot = L"HKEY_CURRENT_USER\\SOFTWARE";
const wchar_t* const kUserWowRoot = L"HKEY_CURRENT_USER\\SOFTWARE\\Wow6432Node";

// Prefixes a caller may leave in front of a subkey. The first of each pair is written
// with upper-case WOW and matched with case, as callers have always passed it.
const wchar_t* const kMachineWowPrefix = L"HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\";
const wchar_t* const kMachinePrefix = L"HKEY_LOCAL_MACHINE\\SOFTWARE\\";
const wchar_t* const kUserWowPrefix = L"HKEY_CURRENT_USER\\SOFTWARE\\WOW6432Node\\";
const wchar_t* const kUserPrefix = L"HKEY_CURRENT_USER\\SOFTWARE\\";

// Same text as kMachineWowPrefix but spelled Wow6432Node. It is put as it is in front of a subkey
// in the 32-bit fallback of checkRegKeyAndValues.
const wchar_t* const kMachine32Prefix = L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\";

// A root of the choice as a key, named once.
const RegKey& RootKey(const wchar_t* root)
{
    static const RegKey machineNative(kMachineNativeRoot);
    static const RegKey machineWow(kMachineWowRoot);
    static const RegKey userNative(kUserNativeRoot);
    static const RegKey userWow(kUserWowRoot);
    if (root == kMachineNativeRoot)
        return machineNative;
    if (root == kMachineWowRoot)
        return machineWow;
    // Any pointer other than the three above, not only kUserWowRoot, gets the user 32-bit root.
    return root == kUserNativeRoot ? userNative : userWow;
}

wxString ChooseRoot(const wchar_t* nativeRoot, const wchar_t* wowRoot, const wxString& subkey)
{
    const bool nativeExists = RegKey(RootKey(nativeRoot), subkey).Exists();
    if (nativeExists)
        return nativeRoot;
    const bool wowExists = RegKey(RootKey(wowRoot), subkey).Exists();
    return wowExists ? wowRoot : nativeRoot;
}

wxString StripPrefixes(wxString subkey, const wchar_t* wowPrefix, const wchar_t* plainPrefix)
{
    // The 32-bit prefix is tested first because the plain prefix is its start: stripping the plain
    // one from HKEY_LOCAL_MACHINE\SOFTWARE\WOW6432Node\JIV would leave WOW6432Node\JIV. Replace
    // removes every occurrence, wherever it stands, matched with case.
    if (subkey.find(wowPrefix) != wxString::npos)
        subkey.Replace(wowPrefix, wxString(), true);
    else if (subkey.find(plainPrefix) != wxString::npos)
        subkey.Replace(plainPrefix, wxString(), true);
    return subkey;
}

// Whether StripPrefixes would change the text: most subkeys name no root, and are used
// as they are, without a copy. The 32-bit prefixes begin with the plain ones, so a text
// without the plain prefix has neither.
bool HasPrefix(const wxString& subkey, const wchar_t* plainPrefix)
{
    return subkey.find(plainPrefix) != wxString::npos;
}

// Whether HKLM has a 32-bit view: asked for every key missing from the native view (most
// products of a catalogue are not installed), so the answer is kept while the hive's stamp
// stays the same. Per thread, so that no lock is taken.
bool MachineWowRootExists()
{
    thread_local unsigned long long memoStamp = 0;
    thread_local bool memo = false;
    const unsigned long long stamp = platform::RegistryChangeStamp(RegKey::HKLM);
    // A stamp of 0 means none is known, so the memo is not used and the registry is asked on each
    // call. Because memoStamp starts at 0, the first call always asks as well.
    if (stamp != 0 && stamp == memoStamp)
        return memo;
    const bool exists = RootKey(kMachineWowRoot).Exists();
    memoStamp = stamp;
    memo = exists;
    return exists;
}

bool KeyHasBothValues(const RegKey& key, const wxString& first, const wxString& second)
{
    return key.Exists() && key.HasValue(first) && key.HasValue(second);
}

}  // namespace

wxString ChooseHKLMSoftwareRoot(const wxString& subkey)
{
    return ChooseRoot(kMachineNativeRoot, kMachineWowRoot, subkey);
}

wxString ChooseHKCUSoftwareRoot(const wxString& subkey)
{
    return ChooseRoot(kUserNativeRoot, kUserWowRoot, subkey);
}

wxString GetHKLMRegistryPath(const wxString& subkey)
{
    // Example: JIV\Package\Foo present only in the 32-bit view gives
    // HKEY_LOCAL_MACHINE\SOFTWARE\Wow6432Node\JIV\Package\Foo.
    const wxString remaining = StripPrefixes(subkey, kMachineWowPrefix, kMachinePrefix);
    return ChooseHKLMSoftwareRoot(remaining) + wxS("\\") + remaining;
}

bool HKLMRegistryKeyExists(const wxString& subkey)
{
    // An unprefixed subkey is used by reference through remaining, so the common case makes no
    // copy of the text.
    const bool prefixed = HasPrefix(subkey, kMachinePrefix);
    const wxString stripped = prefixed ? StripPrefixes(subkey, kMachineWowPrefix, kMachinePrefix) : wxString();
    const wxString& remaining = prefixed ? stripped : subkey;
    // The native view is asked first, and the 32-bit view only when HKLM has one at all.
    return RootKey(kMachineNativeRoot).HasSubkey(remaining) ||
           (MachineWowRootExists() && RootKey(kMachineWowRoot).HasSubkey(remaining));
}

RegKey GetHKLMRegistryKey(const wxString& subkey, bool* exists)
{
    const bool prefixed = HasPrefix(subkey, kMachinePrefix);
    const wxString stripped = prefixed ? StripPrefixes(subkey, kMachineWowPrefix, kMachinePrefix) : wxString();
    const wxString& remaining = prefixed ? stripped : subkey;
    RegKey key(RootKey(kMachineNativeRoot), remaining);
    // The native key object is returned even when neither view has the key, so callers that need
    // to know must pass exists.
    bool found = key.Exists();
    // Without a 32-bit view no key of it exists: that view is only named when it is there.
    if (!found && MachineWowRootExists() && RootKey(kMachineWowRoot).HasSubkey(remaining)) {
        key = RegKey(RootKey(kMachineWowRoot), remaining);
        found = true;
    }
    if (exists)
        *exists = found;
    return key;
}

wxString GetHKCURegistryPath(const wxString& subkey)
{
    const wxString remaining = StripPrefixes(subkey, kUserWowPrefix, kUserPrefix);
    return ChooseHKCUSoftwareRoot(remaining) + wxS("\\") + remaining;
}

bool ReadRegistryText(const wxString& keyPath, const wxString& valueName, wxString& value)
{
    const RegKey key(keyPath);
    // A missing key or value returns false before any read, and value is left as it was.
    if (!key.Exists() || !key.HasValue(valueName))
        return false;
    return key.QueryValue(valueName, value);
}

bool RegistryKeyExists(const wxString& keyPath)
{
    return RegKey(keyPath).Exists();
}

bool GetRegKeyValue(const wxString& subkey, const wxString& valueName, wxString& value)
{
    const wxString path = GetHKLMRegistryPath(subkey);
    const RegKey key(path);
    if (key.Exists() && key.QueryValue(valueName, value)) {
        VYX_LOG(Info) << subkey << " value : " << value << " from " << path;
        return true;
    }
    return false;
}

bool checkRegKeyAndValues(const wxString& subkey, const wxString& firstValueName, const wxString& secondValueName,
                          wxString& value)
{
    const wxString path = GetHKLMRegistryPath(subkey);
    const RegKey key(path);
    // Both values must be present, but only the second is read; the first only gates the match.
    if (KeyHasBothValues(key, firstValueName, secondValueName) && key.QueryValue(secondValueName, value)) {
        VYX_LOG(Info) << subkey << " value : " << value << " from " << path;
        return true;
    }
    // The subkey is appended to the 32-bit prefix as given, without stripping any root it may
    // carry.
    const RegKey key32(wxString(kMachine32Prefix) + subkey);
    if (KeyHasBothValues(key32, firstValueName, secondValueName) && key32.QueryValue(secondValueName, value)) {
        VYX_LOG(Info) << subkey << " value : " << value;
        return true;
    }
    return false;
}

namespace {

// short_name -> the first key holding it, in the order the roots and their subkeys are
// searched (names match with case, as they always have).
using PackageKeyIndex = std::map<wxString, wxString>;

std::shared_ptr<const PackageKeyIndex> ScanPackageKeys()
{
    const platform::RegistryReadScope registryAsOfNow;  // one look at the hive for the whole scan
    auto index = std::make_shared<PackageKeyIndex>();
    // The 32-bit root is scanned first. Because emplace keeps an existing entry, a short_name
    // found there wins over the same name in the native or extensions root.
    for (const wchar_t* rootPath : {kPackageRoot32, kPackageRootNative, kExtensionsRoot}) {
        RegKey root(rootPath);
        if (!root.Exists() || !root.HasSubKeys())
            continue;
        wxString name;
        long position = 0;
        for (bool more = root.GetFirstKey(name, position); more; more = root.GetNextKey(name, position)) {
            const wxString candidate = wxString(rootPath) + wxS("\\") + name;
            // Subkeys without a readable short_name are left out. Clone gives the index text of
            // its own, since the index is shared between threads.
            wxString candidateShortName;
            if (ReadRegistryText(candidate, wxS("short_name"), candidateShortName))
                index->emplace(candidateShortName.Clone(), candidate.Clone());
        }
    }
    return index;
}

// Asked once per product, so one scan of the package keys serves every product until HKLM
// changes (a write by any process changes its stamp).
std::shared_ptr<const PackageKeyIndex> CurrentPackageKeys()
{
    static std::mutex mutex;
    static unsigned long long memoStamp = 0;
    static std::shared_ptr<const PackageKeyIndex> memo;

    const unsigned long long stamp = platform::RegistryChangeStamp(RegKey::HKLM);
    // With no stamp (0) nothing is cached: each call scans and nothing is stored.
    if (stamp != 0) {
        std::lock_guard<std::mutex> lock(mutex);
        if (stamp == memoStamp && memo)
            return memo;
    }
    // The scan runs without the lock, so two threads can scan at once. The later store wins, and
    // each caller keeps the index it got, held alive by its shared pointer even after it is
    // replaced.
    auto index = ScanPackageKeys();
    if (stamp != 0) {
        std::lock_guard<std::mutex> lock(mutex);
        memoStamp = stamp;
        memo = index;
    }
    return index;
}

}  // namespace

wxString GetPackageRegistryPath(const wxString& shortName, const wxString& defaultKeyName)
{
    // An empty short name skips the index and goes straight to the default key.
    if (!shortName.empty()) {
        const auto index = CurrentPackageKeys();
        const auto found = index->find(shortName);
        if (found != index->end())
            return found->second.Clone();
    }
    return GetHKLMRegistryPath(wxS("JIV\\Package\\") + defaultKeyName);
}

bool SeparateUninstallFrom(const RegKey& key)
{
    wxString value;
    // A missing or unreadable value means a separate uninstall; only a text that was read is
    // judged.
    if (!key.HasValue(wxS("sep_uninstall")) || !key.QueryValue(wxS("sep_uninstall"), value))
        return true;
    // Example: yes in lower case gives false, as does No.
    return value.Contains(wxS("Yes"));
}

wxString GetDependentProduct(const Product& product)
{
    wxString result = product.GetDependentProduct();
    const wxString module = product.GetModuleRegistryPath();
    // The first root whose key holds dependent_product ends the search, even if reading it fails;
    // in that case the product's own text stays.
    for (const wchar_t* rootPath : {kPackageRoot32, kPackageRootNative, kExtensionsRoot}) {
        const RegKey key(wxString(rootPath) + wxS("\\") + module);
        if (key.Exists() && key.HasValue(wxS("dependent_product"))) {
            wxString value;
            if (key.QueryValue(wxS("dependent_product"), value))
                result = value;
            break;
        }
    }
    return result;
}

wxArrayString GetVelkorinPackageTypes()
{
    wxArrayString types;
    wxString text;
    if (!ReadRegistryText(GetHKLMRegistryPath(wxS("\\Brennholt\\Velkorin5")), wxS("PackageType"), text) || text.empty())
        return types;
    // Empty tokens between two separators are kept; a separator at the end adds none.
    wxStringTokenizer tokens(text, wxS(":"), wxTOKEN_RET_EMPTY);
    // Example: "A: B::C" gives A, B, an empty entry and C.
    while (tokens.HasMoreTokens()) {
        wxString token = tokens.GetNextToken();
        types.Add(token.Trim(true).Trim(false));
    }
    return types;
}

bool IsVelkorinPackageAtMost62()
{
    wxString text;
    if (!ReadRegistryText(GetHKLMRegistryPath(wxS("Brennholt\\Velkorin5")), wxS("Package"), text))
        return false;
    long number = 0;
    // Negative numbers pass too: -1 counts as at most 62.
    return text.ToLong(&number, 10) && number <= 62;
}

bool IsInstalledVersionOlderThan4()
{
    wxString version;
    if (!ReadRegistryText(GetHKLMRegistryPath(wxS("Brennholt\\Zarnu Software Manager")), wxS("version"), version) ||
        version.empty())
        return false;
    // A result below zero is taken as older than 4.0.
    return CompareVersions(version, wxS("4.0"), wxS(".")) < 0;
}

bool HasDrylInstallRules()
{
    const RegKey key(GetHKLMRegistryPath(wxS("JIV")));
    return key.Exists() && key.HasValue(wxS("ZARNU_DRYL_INSTALL_RULES"));
}

void SetInstalledVersionInRegistry(const wxString& version)
{
    RegKey key(GetHKLMRegistryPath(wxS("Brennholt\\Zarnu Software Manager")));
    if (key.Exists())
        key.SetValue(wxS("version"), version);
}

bool SetUserRegistryValue(const wxString& valueName, const wxString& value)
{
    RegKey key(kUserManagerKey);
    // An existing key is used as it is; only a missing one is created. If creating it fails, false
    // is returned without writing.
    if (!key.Exists() && !key.Create(true))
        return false;
    return key.SetValue(valueName, value);
}

bool DeleteUserRegistryValue(const wxString& valueName)
{
    RegKey key(kUserManagerKey);
    if (!key.Exists() || !key.HasValue(valueName))
        return false;
    return key.DeleteValue(valueName);
}

namespace {
// Atomic, so the damage handler and the taker need no shared lock.
std::atomic<bool> g_installedPackageDataReset{false};
}  // namespace

void WatchForDamagedRegistry()
{
    platform::SetRegistryDamageHandler([](const std::string& hive, const std::string& report) {
        VYX_LOG(Error) << "The registry hive " << hive << " was damaged and has been reset: " << report;
        // Only the machine hive raises the flag; any other hive is only logged.
        if (hive == "HKLM")
            g_installedPackageDataReset = true;
    });
}

bool TakeInstalledPackageDataReset()
{
    // Reading and clearing in one step means at most one caller sees each reset.
    return g_installedPackageDataReset.exchange(false);
}
