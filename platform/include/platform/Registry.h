#pragma once
// The registry of the simulated machine.
//
// Each hive (HKLM, HKCU, HKCR, and the rarely used HKU and HKCC) is one text file under
// the root ("<root>/registry/HKLM.hive"). Key and value names compare without case and
// keep the case they were created with; "Wow6432Node" is an ordinary subkey. Every change
// rewrites the whole hive atomically under a cross-process lock, so other processes never
// see half a hive. Reads use an in-process copy that is read again only when the file
// changed, so they stay cheap in loops. A hive file that does not parse is renamed to
// "<hive>.damaged-<time>" and reported (journal kind "registry_damaged" and a line on
// standard error); it is never silently replaced.
//
// RegKey carries the method names of wxRegKey (whose Windows-only header we do not have
// here). Like wxRegKey, failures are plain false results (GetLastError tells why); nothing
// is logged, so a missing value never opens a message box.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <wx/arrstr.h>
#include <wx/buffer.h>
#include <wx/defs.h>
#include <wx/string.h>

namespace platform {

class RegKey {
public:
    enum StdKey { HKCR, HKCU, HKLM, HKUSR, HKPD, HKCC, HKDD, HKMAX };

    // Accepted for compatibility; there is one view here, and "Wow6432Node" is a plain subkey.
    enum WOW64ViewMode { WOW64ViewMode_Default, WOW64ViewMode_32, WOW64ViewMode_64 };

    // The numbers of the Windows value types. The store keeps strings, expandable
    // strings, binary data, DWORDs and QWORDs.
    enum ValueType {
        Type_None = 0,
        Type_String = 1,
        Type_Expand_String = 2,
        Type_Binary = 3,
        Type_Dword = 4,
        Type_Dword_little_endian = 4,
        Type_Dword_big_endian = 5,
        Type_Link = 6,
        Type_Multi_String = 7,
        Type_Resource_list = 8,
        Type_Full_resource_descriptor = 9,
        Type_Resource_requirements_list = 10,
        Type_Qword = 11,
        Type_Qword_little_endian = 11
    };

    enum AccessMode { Read, Write };

    // GetLastError() values (the Windows error numbers of the same meaning).
    enum Error {
        Error_None = 0,
        Error_NotFound = 2,         // key or value missing
        Error_AccessDenied = 5,     // refused: deleting a root or top-level key
        Error_InvalidName = 87,     // unknown root, empty or bad name
        Error_AlreadyExists = 183,  // Create(false), Rename onto an existing name
        Error_NoMoreItems = 259,    // end of an enumeration
        Error_BadHive = 1009,       // the hive file is damaged and could not be kept aside
        Error_CantWrite = 1013,     // the hive file could not be written or locked
        Error_WrongType = 1630      // the value exists with another type
    };

    // "HKEY_LOCAL_MACHINE" / "HKLM" for a StdKey; empty for HKMAX and beyond.
    static const wxChar* GetStdKeyName(size_t key);
    static const wxChar* GetStdKeyShortName(size_t key);
    // Removes the root name (full or short, any case) and the separator after it from str
    // and returns its StdKey; HKMAX (str unchanged) when str starts with no root name.
    static StdKey ExtractKeyName(wxString& str);
    // The file that holds a hive under the current root.
    static wxString HiveFilePath(StdKey key);

    // The root of HKEY_CLASSES_ROOT, as wxRegKey's default.
    explicit RegKey(WOW64ViewMode viewMode = WOW64ViewMode_Default);
    // A full key text: "HKEY_LOCAL_MACHINE\\SOFTWARE\\X" or "HKLM\\SOFTWARE\\X". An unknown
    // root makes a key on which every operation fails with Error_InvalidName.
    explicit RegKey(const wxString& strKey, WOW64ViewMode viewMode = WOW64ViewMode_Default);
    RegKey(StdKey keyParent, const wxString& strKey, WOW64ViewMode viewMode = WOW64ViewMode_Default);
    RegKey(const RegKey& keyParent, const wxString& strKey);
    RegKey(const RegKey&) = default;
    RegKey& operator=(const RegKey&) = default;

    void SetName(const wxString& strKey);
    void SetName(StdKey keyParent, const wxString& strKey);
    void SetName(const RegKey& keyParent, const wxString& strKey);

    WOW64ViewMode GetView() const { return m_view; }
    // False when the key text named no known root.
    bool IsValid() const { return m_hive != HKMAX; }
    StdKey GetHive() const { return m_hive; }
    // "HKLM\\SOFTWARE\\X" (short prefix) or "HKEY_LOCAL_MACHINE\\SOFTWARE\\X". Empty parts
    // of the key text ("SOFTWARE\\\\X") count as one separator, as in the registry.
    wxString GetName(bool bShortPrefix = true) const;
    long GetLastError() const { return m_lastError; }

    bool Exists() const;
    bool IsOpened() const { return m_opened; }
    // Any pointer may be null. Lengths are in characters; the value length is the longest
    // value name, as RegQueryInfoKey reports it.
    bool GetKeyInfo(size_t* pnSubKeys, size_t* pnMaxKeyLen, size_t* pnValues, size_t* pnMaxValueLen) const;

    // Open succeeds only for an existing key. Operations do not need it: each call reads
    // the hive as it is now.
    bool Open(AccessMode mode = Write);
    // Creates the key and its missing parents. An existing key is fine only with bOkIfExists.
    bool Create(bool bOkIfExists = true);
    // Renames the key within its parent (szNewName is one name, not a path); this object
    // then names the renamed key. Fails when a sibling of that name exists.
    bool Rename(const wxString& szNewName);
    bool RenameValue(const wxString& szValueOld, const wxString& szValueNew);
    bool Close();

    // Deletes the key with all its subkeys; true when it does not exist. As wxRegKey, refuses
    // a hive root and a key right under HKLM, HKCU, HKU and HKCC (Error_AccessDenied).
    bool DeleteSelf();
    // Deletes a subkey (a relative path) recursively; true when it does not exist, false
    // when this key does not exist.
    bool DeleteKey(const wxString& szKey);
    // False when the value does not exist. The empty name is the default value.
    bool DeleteValue(const wxString& szValue);

    bool HasValue(const wxString& szValue) const;
    bool HasValues() const;
    bool HasSubkey(const wxString& szKey) const;  // szKey may be a relative path
    bool HasSubKeys() const;
    bool IsEmpty() const;                                // no subkeys and no values; true when the key does not exist
    bool IsNumericValue(const wxString& szValue) const;  // a DWORD or QWORD value
    ValueType GetValueType(const wxString& szValue) const;  // Type_None when missing

    // A DWORD: the long is stored in 32 bits and read back sign-extended, as with the
    // 32-bit long of Windows (so -1 round-trips). Fails (Error_WrongType) on another type.
    bool SetValue(const wxString& szValue, long lValue);
    bool QueryValue(const wxString& szValue, long* plValue) const;
    // A QWORD.
    bool SetValue64(const wxString& szValue, wxLongLong_t llValue);
    bool QueryValue64(const wxString& szValue, wxLongLong_t* pllValue) const;
    // Binary data.
    bool SetValue(const wxString& szValue, const wxMemoryBuffer& buf);
    bool QueryValue(const wxString& szValue, wxMemoryBuffer& buf) const;
    // A string (REG_SZ). Writing needs an existing key, as in the registry.
    bool SetValue(const wxString& szValue, const wxString& strValue);
    // Creates the key with its missing parents and sets all the string values in one
    // rewrite of the hive: another process, or a run cut short (killed, disk full), sees
    // either none of them or all of them.
    bool SetValues(const std::vector<std::pair<wxString, wxString>>& values);
    // An expandable string (REG_EXPAND_SZ); wxRegKey has no call for it.
    bool SetExpandValue(const wxString& szValue, const wxString& strValue);
    // Reads a string or expandable string; the latter comes back with its %VAR% references
    // expanded from the environment unless raw is true (unknown references stay as they are).
    // Any other type is not readable as text (Error_WrongType).
    bool QueryValue(const wxString& szValue, wxString& strValue, bool raw = false) const;
    bool QueryRawValue(const wxString& szValue, wxString& strValue) const
    {
        return QueryValue(szValue, strValue, true);
    }
    // The default value's text, or empty.
    wxString QueryDefaultValue() const;

    // Enumeration in sorted order (names compared without case). The index is the
    // position in the current list; it is -1 after the last entry.
    bool GetFirstValue(wxString& strValueName, long& lIndex);
    bool GetNextValue(wxString& strValueName, long& lIndex) const;
    bool GetFirstKey(wxString& strKeyName, long& lIndex);
    bool GetNextKey(wxString& strKeyName, long& lIndex) const;

private:
    void Assign(StdKey hive, const wxString& relative);
    bool Fail(long error) const;
    bool Succeed() const;
    bool GetNextName(bool keys, wxString& name, long& index) const;
    bool StoreValue(const wxString& name, int type, const wxString& text, unsigned long long number, const void* bytes,
                    size_t size);

    StdKey m_hive = HKCR;
    // The key names below the hive root as given, each separated from the next by one
    // backslash (empty names dropped): a key made from another costs one string, not one
    // string per name.
    wxString m_path;
    wxString m_invalidName;  // the text given when it named no root
    WOW64ViewMode m_view = WOW64ViewMode_Default;
    bool m_opened = false;
    mutable long m_lastError = Error_None;
};

// Called (on the thread that found it) each time a damaged hive file is kept aside, with
// the hive's short name ("HKLM") and the report that also goes to the journal, so that a
// program can say so in its own log and to its user. Replaces any earlier handler; an
// empty function removes it.
// Whether two key or value names name the same thing: the registry's own comparison (no
// case, with the registry's Unicode case folding), for checks that must agree with it.
bool SameRegistryName(const wxString& a, const wxString& b);

// Windows' limits, in UTF-16 code units: a key name (one level of a path) and a value name.
inline constexpr size_t kMaxRegistryKeyNameLength = 255;
inline constexpr size_t kMaxRegistryValueNameUnits = 16383;

using RegistryDamageHandler = std::function<void(const std::string& hive, const std::string& report)>;
void SetRegistryDamageHandler(RegistryDamageHandler handler);

// A cheap stamp (one stat of the hive file) of a hive's content as reads see it now. It
// changes after any write by this or another process and when the root changes, and a value
// never comes back, so a result computed from the hive can be reused while the stamp is equal.
// 0 when the hive cannot be read (or hive is not a hive): then nothing should be reused.
unsigned long long RegistryChangeStamp(RegKey::StdKey hive);

// While one is alive on a thread, that thread's reads look at each hive file once, at the
// first read of that hive in the scope; later reads use the copy this process holds, which
// this process's own writes keep up to date. Changes by other processes made meanwhile show
// after the scope ends, and so does a change of the platform root (it is taken at the
// first read of each hive in the scope). For a pass that reads many keys as of one moment,
// such as a catalogue parse; scopes nest.
class RegistryReadScope {
public:
    RegistryReadScope();
    ~RegistryReadScope();
    RegistryReadScope(const RegistryReadScope&) = delete;
    RegistryReadScope& operator=(const RegistryReadScope&) = delete;
};

}  // namespace platform
