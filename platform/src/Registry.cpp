/*
 * Gives registry-style key handles (RegKey) over hive trees kept by the registry store. A key is a
 * hive index plus a backslash-joined path, with empty parts dropped. Reads take the hive's tree
 * from ReadHive and look nodes up in it. Writes pass a lambda to ModifyHive; the lambda answers
 * Write, Keep or Fail, and ErrorOf maps the outcome to an error code. Every public operation
 * leaves its outcome in m_lastError through Fail or Succeed, so a caller can ask why a false came
 * back. Root names are matched without case, in full or short form, and expandable strings resolve
 * %NAME% from the process environment.
 */
#include "platform/Registry.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "RegistryStore.h"
#include "platform/Text.h"

extern char** environ;

namespace platform {
namespace {

using registry::Edit;
using registry::Kind;
using registry::ModifyResult;
using registry::Node;
using registry::PathText;

// Both tables are indexed by StdKey in the same order, and GetStdKeyName and GetStdKeyShortName
// bound them by HKMAX.
const wxChar* const kFullNames[] = {wxT("HKEY_CLASSES_ROOT"), wxT("HKEY_CURRENT_USER"),     wxT("HKEY_LOCAL_MACHINE"),
                                    wxT("HKEY_USERS"),        wxT("HKEY_PERFORMANCE_DATA"), wxT("HKEY_CURRENT_CONFIG"),
                                    wxT("HKEY_DYN_DATA")};
const wxChar* const kShortNames[] = {wxT("HKCR"), wxT("HKCU"), wxT("HKLM"), wxT("HKU"),
                                     wxT("HKPD"), wxT("HKCC"), wxT("HKDD")};

// Appends the names of a key text to a path (RegKey::m_path); empty parts (doubled,
// leading or trailing separators) name nothing.
void AppendParts(const wxString& text, wxString& path)
{
    // Example: text "a\\\\b\\" appended to path "x" is not plain (doubled and trailing
    // separators), so the loop adds "a" and then "b", giving "x\\a\\b". An empty text is not plain
    // either and, with no part, leaves path unchanged.
    const std::wstring_view whole(text.wx_str(), text.length());
    // Most texts are plain already: one append.
    bool plain = !whole.empty() && whole.front() != L'\\' && whole.back() != L'\\';
    for (size_t i = 1; plain && i < whole.size(); ++i)
        plain = !(whole[i] == L'\\' && whole[i - 1] == L'\\');
    if (plain) {
        if (!path.empty())
            path += L'\\';
        path.append(whole.data(), whole.size());
        return;
    }
    size_t start = 0;
    // Using <= lets a final part with no separator after it be taken when end falls back to the
    // length.
    while (start <= whole.length()) {
        size_t end = whole.find(L'\\', start);
        if (end == std::wstring_view::npos)
            end = whole.length();
        if (end > start) {
            if (!path.empty())
                path += L'\\';
            path.append(whole.data() + start, end - start);
        }
        start = end + 1;
    }
}

// The view does not own the text: it is valid only while path lives and is not changed.
PathText View(const wxString& path)
{
    return PathText(path.wx_str(), path.length());
}

// The key of a path in a hive's tree. The parent key found last on this thread is kept:
// reads of many keys side by side (every product's key under one package key) walk the
// path down to it once. The tree is held by a weak reference, whose bookkeeping outlives
// the tree, so a tree freed since is never mistaken for a new one at the same address;
// trees are never changed once read.
const Node* FindKeyOfPath(const std::shared_ptr<const Node>& tree, PathText path)
{
    const size_t separator = path.rfind(L'\\');
    // A path with no separator has no parent to cache, so it is looked up from the root directly.
    if (separator == PathText::npos || separator + 1 == path.size())
        return registry::Find(*tree, path);
    struct LastParent {
        std::weak_ptr<const Node> tree;
        std::wstring path;
        const Node* node = nullptr;
    };
    thread_local LastParent last;
    const PathText parentPath = path.substr(0, separator);
    const bool sameTree = !last.tree.owner_before(tree) && !tree.owner_before(last.tree);
    // A miss is cached too (node stays null), so repeated look-ups under a parent that does not
    // exist walk the tree once.
    if (!sameTree || PathText(last.path) != parentPath) {
        last.node = registry::Find(*tree, parentPath);
        last.tree = tree;
        last.path.assign(parentPath.data(), parentPath.size());
    }
    // last.node points into the tree. It is only used when sameTree holds, so the caller's
    // shared_ptr keeps that tree alive.
    return last.node ? last.node->FindKey(path.substr(separator + 1)) : nullptr;
}

// Calls visit with each name of a path, from the root down.
template <typename Visit>
void ForEachName(const wxString& path, Visit visit)
{
    size_t start = 0;
    // Example: "a\\b" visits "a" and then "b"; an empty path visits nothing.
    while (start < path.length()) {
        size_t end = path.find('\\', start);
        if (end == wxString::npos)
            end = path.length();
        visit(path.substr(start, end - start));
        start = end + 1;
    }
}

// The path of the parent and the last name; false for the root.
bool SplitLast(const wxString& path, wxString& parent, wxString& last)
{
    // Example: "a\\b\\c" gives parent "a\\b" and last "c"; "a" gives an empty parent and last "a".
    if (path.empty())
        return false;
    const size_t separator = path.rfind('\\');
    parent = separator == wxString::npos ? wxString() : path.substr(0, separator);
    last = separator == wxString::npos ? path : path.substr(separator + 1);
    return true;
}

// The value of an environment variable; like Windows, a name matches without case.
bool LookUpVariable(const wxString& name, wxString& value)
{
    const std::string narrow = ToAnsi(name);
    // The exact-case getenv is tried first; only on a miss is environ scanned for a name of the
    // same byte length that SameName accepts.
    if (const char* exact = std::getenv(narrow.c_str())) {
        value = FromAnsi(exact);
        return true;
    }
    for (char** entry = environ; entry && *entry; ++entry) {
        const char* eq = std::strchr(*entry, '=');
        if (eq && static_cast<size_t>(eq - *entry) == narrow.size() &&
            registry::SameName(FromAnsi(std::string(*entry, narrow.size())), name)) {
            value = FromAnsi(eq + 1);
            return true;
        }
    }
    return false;
}

// %NAME% references as ExpandEnvironmentStrings resolves them: an unknown name stays
// as written, and its closing "%" may open the next reference.
wxString ExpandReferences(const wxString& text)
{
    // Example with A unknown and B set to "x": "%A%%B%" becomes "%A%x", because the "%" closing A
    // is left in place and then opens B. A lone "%" with no closing one, or "%%", is copied
    // through.
    wxString out;
    size_t i = 0;
    while (i < text.length()) {
        const size_t open = text.find('%', i);
        if (open == wxString::npos) {
            out += text.substr(i);
            break;
        }
        out += text.substr(i, open - i);
        const size_t close = text.find('%', open + 1);
        if (close == wxString::npos) {
            out += text.substr(open);
            break;
        }
        const wxString name = text.substr(open + 1, close - open - 1);
        wxString value;
        if (!name.empty() && LookUpVariable(name, value)) {
            out += value;
            i = close + 1;
        } else {
            out += text.substr(open, close - open);
            i = close;
        }
    }
    return out;
}

}  // namespace

const wxChar* RegKey::GetStdKeyName(size_t key)
{
    // A number out of range gives an empty name rather than reading past the table.
    return key < HKMAX ? kFullNames[key] : wxT("");
}

const wxChar* RegKey::GetStdKeyShortName(size_t key)
{
    return key < HKMAX ? kShortNames[key] : wxT("");
}

namespace {

// Whether the first length characters of text are the root name, without case. Plain
// ASCII text is compared here; anything else takes the library's comparison, which
// folds more than ASCII.
bool IsRootName(const wchar_t* text, size_t length, const wxChar* name)
{
    // A length mismatch rejects at once. ASCII letters are folded to upper case and compared with
    // the upper-case tables; the first non-ASCII character hands the whole comparison to SameName.
    if (std::wcslen(name) != length)
        return false;
    for (size_t i = 0; i < length; ++i) {
        const wchar_t c = text[i];
        if (c >= 0x80)
            return registry::SameName(wxString(text, length), name);
        const wchar_t upper = (c >= 'a' && c <= 'z') ? c - ('a' - 'A') : c;
        if (upper != name[i])
            return false;
    }
    return true;
}

}  // namespace

RegKey::StdKey RegKey::ExtractKeyName(wxString& str)
{
    // Only the text before the first backslash can be a root name. Example: "hkcu\\Software"
    // returns HKCU and leaves str as "Software"; an unknown root returns HKMAX and leaves str
    // untouched.
    const size_t sep = str.find('\\');
    const size_t length = sep == wxString::npos ? str.length() : sep;
    const wchar_t* text = str.wx_str();
    for (size_t key = 0; key < HKMAX; ++key) {
        if (IsRootName(text, length, kFullNames[key]) || IsRootName(text, length, kShortNames[key])) {
            str = sep == wxString::npos ? wxString() : str.substr(sep + 1);
            return static_cast<StdKey>(key);
        }
    }
    return HKMAX;
}

wxString RegKey::HiveFilePath(StdKey key)
{
    return key < HKMAX ? registry::HiveFile(key) : wxString();
}

unsigned long long RegistryChangeStamp(RegKey::StdKey hive)
{
    return hive < RegKey::HKMAX ? registry::HiveGeneration(hive) : 0;
}

// The begin and end calls are paired by construction and destruction, so every begun scope is
// ended, also when an exception leaves the block.
RegistryReadScope::RegistryReadScope()
{
    registry::BeginReadScope();
}
RegistryReadScope::~RegistryReadScope()
{
    registry::EndReadScope();
}

RegKey::RegKey(WOW64ViewMode viewMode) : m_view(viewMode)
{
    // A default key names the root of HKCR.
    Assign(HKCR, wxString());
}

RegKey::RegKey(const wxString& strKey, WOW64ViewMode viewMode) : m_view(viewMode)
{
    SetName(strKey);
}

RegKey::RegKey(StdKey keyParent, const wxString& strKey, WOW64ViewMode viewMode) : m_view(viewMode)
{
    SetName(keyParent, strKey);
}

RegKey::RegKey(const RegKey& keyParent, const wxString& strKey) : m_view(keyParent.m_view)
{
    SetName(keyParent, strKey);
}

// Every naming goes through here, which resets the open flag, the last error and any kept invalid
// name. For HKMAX the path stays empty.
void RegKey::Assign(StdKey hive, const wxString& relative)
{
    m_hive = hive;
    m_path.clear();
    m_invalidName.clear();
    m_opened = false;
    m_lastError = Error_None;
    if (hive < HKMAX)
        AppendParts(relative, m_path);
}

void RegKey::SetName(const wxString& strKey)
{
    wxString rest = strKey;
    const StdKey hive = ExtractKeyName(rest);
    Assign(hive, rest);
    if (hive == HKMAX)
        m_invalidName = strKey;
}

void RegKey::SetName(StdKey keyParent, const wxString& strKey)
{
    Assign(keyParent < HKMAX ? keyParent : HKMAX, strKey);
    if (keyParent >= HKMAX)
        m_invalidName = strKey;
}

void RegKey::SetName(const RegKey& keyParent, const wxString& strKey)
{
    // Assigning to itself: Assign would clear m_path before it is read, so the parent is copied
    // first.
    if (&keyParent == this) {
        const RegKey parent(keyParent);
        SetName(parent, strKey);
        return;
    }
    Assign(keyParent.m_hive, wxString());
    // An invalid parent makes an invalid child whose name is the parent's text joined to the new
    // part.
    if (m_hive == HKMAX) {
        m_invalidName = keyParent.m_invalidName + "\\" + strKey;
        return;
    }
    // Room for both first: the key's path is made in one allocation.
    m_path.reserve(keyParent.m_path.length() + 1 + strKey.length());
    m_path = keyParent.m_path;
    AppendParts(strKey, m_path);
}

wxString RegKey::GetName(bool bShortPrefix) const
{
    if (m_hive == HKMAX)
        return m_invalidName;
    wxString name = bShortPrefix ? kShortNames[m_hive] : kFullNames[m_hive];
    if (!m_path.empty())
        name << '\\' << m_path;
    return name;
}

// Both are called from const methods and return the value to hand back, so a method can end with
// "return Fail(...)".
bool RegKey::Fail(long error) const
{
    m_lastError = error;
    return false;
}

bool RegKey::Succeed() const
{
    m_lastError = Error_None;
    return true;
}

bool RegKey::Exists() const
{
    if (!IsValid())
        return Fail(Error_InvalidName);
    const auto tree = registry::ReadHive(m_hive);
    // Goes through the cached parent look-up, which makes checks of many sibling keys cheap.
    return FindKeyOfPath(tree, View(m_path)) ? Succeed() : Fail(Error_NotFound);
}

bool RegKey::GetKeyInfo(size_t* pnSubKeys, size_t* pnMaxKeyLen, size_t* pnValues, size_t* pnMaxValueLen) const
{
    if (!IsValid())
        return Fail(Error_InvalidName);
    const auto tree = registry::ReadHive(m_hive);
    // GetKeyInfo uses a plain Find and reports name lengths as wxString counts them, not in UTF-16
    // units.
    const Node* node = registry::Find(*tree, View(m_path));
    if (!node)
        return Fail(Error_NotFound);
    size_t maxKey = 0;
    size_t maxValue = 0;
    for (const auto& entry : node->keys)
        maxKey = std::max(maxKey, entry.first.length());
    for (const auto& entry : node->values)
        maxValue = std::max(maxValue, entry.first.length());
    if (pnSubKeys)
        *pnSubKeys = node->keys.size();
    if (pnMaxKeyLen)
        *pnMaxKeyLen = maxKey;
    if (pnValues)
        *pnValues = node->values.size();
    if (pnMaxValueLen)
        *pnMaxValueLen = maxValue;
    return Succeed();
}

bool RegKey::Open(AccessMode)
{
    // The access mode is ignored: opening only checks that the key exists.
    m_opened = Exists();
    return m_opened;
}

bool RegKey::Close()
{
    m_opened = false;
    return Succeed();
}

namespace {

long ErrorOf(ModifyResult result, long editError)
{
    switch (result) {
    case ModifyResult::Done: return RegKey::Error_None;
    // The edit's own error is used only when the lambda said Fail; any value outside the enum
    // counts as a failed write.
    case ModifyResult::EditFailed: return editError;
    case ModifyResult::Unreadable: return RegKey::Error_BadHive;
    case ModifyResult::WriteFailed: return RegKey::Error_CantWrite;
    }
    return RegKey::Error_CantWrite;
}

}  // namespace

bool RegKey::Create(bool bOkIfExists)
{
    if (!IsValid())
        return Fail(Error_InvalidName);
    std::vector<wxString> path;
    // The names are collected before the edit, so an overlong one is refused without touching the
    // hive.
    ForEachName(m_path, [&](const wxString& name) { path.push_back(name); });
    for (const wxString& name : path)
        if (Utf16Length(name) > kMaxRegistryKeyNameLength)
            return Fail(Error_InvalidName);
    long editError = Error_None;
    // Missing keys are made on the way down. Any new level writes the hive; if every level already
    // existed, the call keeps the hive unchanged when bOkIfExists, else it fails with
    // Error_AlreadyExists.
    const ModifyResult result = registry::ModifyHive(m_hive, [&](Node& root) {
        Node* node = &root;
        bool created = false;
        for (const wxString& name : path) {
            auto it = node->keys.find(name);
            if (it == node->keys.end()) {
                it = node->keys.emplace(name, Node()).first;
                created = true;
            }
            node = &it->second;
        }
        if (created)
            return Edit::Write;
        if (bOkIfExists)
            return Edit::Keep;
        editError = Error_AlreadyExists;
        return Edit::Fail;
    });
    if (result != ModifyResult::Done)
        return Fail(ErrorOf(result, editError));
    m_opened = true;
    return Succeed();
}

bool RegKey::Rename(const wxString& szNewName)
{
    if (!IsValid())
        return Fail(Error_InvalidName);
    wxString parentPath;
    wxString oldName;
    // The root cannot be renamed, and the new name must be a single non-empty level.
    if (!SplitLast(m_path, parentPath, oldName) || szNewName.empty() || szNewName.find('\\') != wxString::npos)
        return Fail(Error_InvalidName);
    long editError = Error_None;
    const ModifyResult result = registry::ModifyHive(m_hive, [&](Node& root) {
        Node* parent = registry::Find(root, View(parentPath));
        if (!parent || !parent->keys.count(oldName)) {
            editError = Error_NotFound;
            return Edit::Fail;
        }
        const auto it = parent->keys.find(oldName);
        // When old and new are the same name to SameName the clash check is skipped, so a rename
        // that only changes spelling goes through; erasing and inserting again stores the new
        // spelling.
        if (!registry::SameName(oldName, szNewName) && parent->keys.count(szNewName)) {
            editError = Error_AlreadyExists;
            return Edit::Fail;
        }
        Node moved = std::move(it->second);
        parent->keys.erase(it);
        parent->keys.emplace(szNewName, std::move(moved));
        return Edit::Write;
    });
    if (result != ModifyResult::Done)
        return Fail(ErrorOf(result, editError));
    // The handle follows the key to its new name, but only after the hive was written.
    m_path = parentPath.empty() ? szNewName : parentPath + wxS("\\") + szNewName;
    return Succeed();
}

bool RegKey::RenameValue(const wxString& szValueOld, const wxString& szValueNew)
{
    if (!IsValid())
        return Fail(Error_InvalidName);
    const wxString path = m_path;
    long editError = Error_None;
    const ModifyResult result = registry::ModifyHive(m_hive, [&](Node& root) {
        Node* node = registry::Find(root, View(path));
        if (!node || !node->values.count(szValueOld)) {
            editError = Error_NotFound;
            return Edit::Fail;
        }
        const auto it = node->values.find(szValueOld);
        if (!registry::SameName(szValueOld, szValueNew) && node->values.count(szValueNew)) {
            editError = Error_AlreadyExists;
            return Edit::Fail;
        }
        registry::Value value = std::move(it->second);
        node->values.erase(it);
        node->values.emplace(szValueNew, std::move(value));
        return Edit::Write;
    });
    return result == ModifyResult::Done ? Succeed() : Fail(ErrorOf(result, editError));
}

bool RegKey::DeleteSelf()
{
    if (!IsValid())
        return Fail(Error_InvalidName);
    // A slip must not wipe a hive or one of its main branches (wxRegKey refuses the same).
    wxString parentPath;
    wxString name;
    // Example: HKCU "Software" has an empty parent and is refused, while HKCR "txtfile" may be
    // deleted.
    if (!SplitLast(m_path, parentPath, name) || (parentPath.empty() && m_hive != HKCR))
        return Fail(Error_AccessDenied);
    const ModifyResult result = registry::ModifyHive(m_hive, [&](Node& root) {
        Node* parent = registry::Find(root, View(parentPath));
        if (!parent || !parent->keys.erase(name))
            return Edit::Keep;  // already gone
        return Edit::Write;
    });
    // The open flag is cleared even when the write failed.
    m_opened = false;
    return result == ModifyResult::Done ? Succeed() : Fail(ErrorOf(result, Error_None));
}

bool RegKey::DeleteKey(const wxString& szKey)
{
    // This key must exist; Exists has already set the error when it does not.
    if (!Exists())
        return false;
    RegKey child(*this, szKey);
    // An empty or all-separator szKey appends nothing, so the child's path is no longer than this
    // one's.
    if (child.m_path.length() == m_path.length())
        return Fail(Error_InvalidName);  // an empty name would be this key itself
    const bool ok = child.DeleteSelf();
    // The child's outcome becomes this key's last error.
    m_lastError = child.m_lastError;
    return ok;
}

bool RegKey::DeleteValue(const wxString& szValue)
{
    if (!IsValid())
        return Fail(Error_InvalidName);
    const wxString path = m_path;
    long editError = Error_None;
    const ModifyResult result = registry::ModifyHive(m_hive, [&](Node& root) {
        Node* node = registry::Find(root, View(path));
        if (!node || !node->values.erase(szValue)) {
            editError = Error_NotFound;
            return Edit::Fail;
        }
        return Edit::Write;
    });
    return result == ModifyResult::Done ? Succeed() : Fail(ErrorOf(result, editError));
}

bool RegKey::HasValue(const wxString& szValue) const
{
    return GetValueType(szValue) != Type_None;
}

bool RegKey::HasValues() const
{
    size_t values = 0;
    // A key that cannot be read also reports no values.
    return GetKeyInfo(nullptr, nullptr, &values, nullptr) && values > 0;
}

bool RegKey::HasSubkey(const wxString& szKey) const
{
    if (!IsValid())
        return Fail(Error_InvalidName);
    // The child's path as RegKey(*this, szKey) would hold it, in a buffer of this thread that
    // keeps its room: asked of many keys that do not exist (every product of a catalogue that
    // is not installed), no key is made for each.
    thread_local wxString childPath;
    // The look-up view points into this thread's buffer, which stays unchanged until the next call
    // on this thread.
    childPath.assign(m_path);
    AppendParts(szKey, childPath);
    const auto tree = registry::ReadHive(m_hive);
    return FindKeyOfPath(tree, View(childPath)) ? Succeed() : Fail(Error_NotFound);
}

bool RegKey::HasSubKeys() const
{
    size_t keys = 0;
    return GetKeyInfo(&keys, nullptr, nullptr, nullptr) && keys > 0;
}

bool RegKey::IsEmpty() const
{
    size_t keys = 0;
    size_t values = 0;
    // An invalid or missing key counts as empty.
    if (!GetKeyInfo(&keys, nullptr, &values, nullptr))
        return true;
    return keys == 0 && values == 0;
}

bool RegKey::IsNumericValue(const wxString& szValue) const
{
    const ValueType type = GetValueType(szValue);
    return type == Type_Dword || type == Type_Qword;
}

RegKey::ValueType RegKey::GetValueType(const wxString& szValue) const
{
    if (!IsValid()) {
        Fail(Error_InvalidName);
        return Type_None;
    }
    const auto tree = registry::ReadHive(m_hive);
    const Node* node = registry::Find(*tree, View(m_path));
    if (!node) {
        Fail(Error_NotFound);
        return Type_None;
    }
    const auto it = node->values.find(szValue);
    if (it == node->values.end()) {
        Fail(Error_NotFound);
        return Type_None;
    }
    Succeed();
    // Kind is cast straight to ValueType, so both enums must number the types alike.
    return static_cast<ValueType>(it->second.kind);
}

namespace {

// Windows refuses value names above 16,383 UTF-16 units and value data above 1 MB.
constexpr size_t kMaxValueDataBytes = 1024 * 1024;

// The size Windows would store: UTF-16 text with its terminator, the bytes, the number.
size_t StoredDataBytes(int type, const wxString& text, size_t size)
{
    // Example: "abc" is stored as (3 + 1) * 2 = 8 bytes; numbers always count 8, binary data its
    // size.
    if (type == RegKey::Type_String || type == RegKey::Type_Expand_String)
        return (Utf16Length(text) + 1) * 2;
    return type == RegKey::Type_Binary ? size : 8;
}

}  // namespace

bool RegKey::StoreValue(const wxString& name, int type, const wxString& text, unsigned long long number,
                        const void* bytes, size_t size)
{
    if (!IsValid())
        return Fail(Error_InvalidName);
    // A refused name or data size is reported on stderr and returned as Error_InvalidName.
    if (Utf16Length(name) > kMaxRegistryValueNameUnits || StoredDataBytes(type, text, size) > kMaxValueDataBytes) {
        std::fprintf(stderr, "registry: value refused under %s: name of %zu UTF-16 units or data above %zu bytes\n",
                     static_cast<const char*>(GetName().utf8_str()), Utf16Length(name), kMaxValueDataBytes);
        return Fail(Error_InvalidName);
    }
    const wxString path = m_path;
    registry::Value value;
    value.kind = static_cast<Kind>(type);
    value.text = text;
    value.number = number;
    // Bytes are copied only from a non-null, non-empty buffer.
    if (bytes && size)
        value.bytes.assign(static_cast<const char*>(bytes), size);
    long editError = Error_None;
    const ModifyResult result = registry::ModifyHive(m_hive, [&](Node& root) {
        Node* node = registry::Find(root, View(path));
        if (!node) {
            // StoreValue does not create the key; SetValues does.
            editError = Error_NotFound;  // as in the registry: the key must exist
            return Edit::Fail;
        }
        const auto it = node->values.find(name);
        if (it != node->values.end())
            it->second = value;  // keeps the name's first spelling, as the registry does
        else
            node->values.emplace(name, value);
        return Edit::Write;
    });
    return result == ModifyResult::Done ? Succeed() : Fail(ErrorOf(result, editError));
}

bool RegKey::SetValues(const std::vector<std::pair<wxString, wxString>>& values)
{
    if (!IsValid())
        return Fail(Error_InvalidName);
    const wxString path = m_path;
    // All pairs go in one edit, so one write covers them. Missing keys on the path are created by
    // operator[], and every value is stored as a string. The name and size limits of StoreValue
    // are not applied here.
    const ModifyResult result = registry::ModifyHive(m_hive, [&](Node& root) {
        Node* node = &root;
        ForEachName(path, [&](const wxString& name) {
            node = &node->keys[name];  // missing keys are created on the way
        });
        for (const auto& entry : values) {
            registry::Value value;
            value.kind = Kind::String;
            value.text = entry.second;
            const auto it = node->values.find(entry.first);
            if (it != node->values.end())
                it->second = value;
            else
                node->values.emplace(entry.first, value);
        }
        return Edit::Write;
    });
    if (result != ModifyResult::Done)
        return Fail(ErrorOf(result, Error_None));
    m_opened = true;
    return Succeed();
}

bool RegKey::SetValue(const wxString& szValue, long lValue)
{
    // Only the low 32 bits are stored: -1 is kept as 0xFFFFFFFF, which QueryValue turns back into
    // -1.
    return StoreValue(szValue, Type_Dword, wxString(), static_cast<uint32_t>(lValue), nullptr, 0);
}

bool RegKey::SetValue64(const wxString& szValue, wxLongLong_t llValue)
{
    return StoreValue(szValue, Type_Qword, wxString(), static_cast<unsigned long long>(llValue), nullptr, 0);
}

bool RegKey::SetValue(const wxString& szValue, const wxMemoryBuffer& buf)
{
    return StoreValue(szValue, Type_Binary, wxString(), 0, buf.GetData(), buf.GetDataLen());
}

bool RegKey::SetValue(const wxString& szValue, const wxString& strValue)
{
    return StoreValue(szValue, Type_String, strValue, 0, nullptr, 0);
}

bool RegKey::SetExpandValue(const wxString& szValue, const wxString& strValue)
{
    return StoreValue(szValue, Type_Expand_String, strValue, 0, nullptr, 0);
}

namespace {

// Finds a value of the key for a query; sets the error on failure.
const registry::Value* FindValue(const std::shared_ptr<const Node>& tree, PathText path, const wxString& name,
                                 long& error)
{
    const Node* node = FindKeyOfPath(tree, path);
    if (!node) {
        error = RegKey::Error_NotFound;
        return nullptr;
    }
    const auto it = node->values.find(name);
    if (it == node->values.end()) {
        error = RegKey::Error_NotFound;
        return nullptr;
    }
    return &it->second;
}

// Hands the stored value of a query to take(), which returns the query's error code
// (Error_None when it took the value); the hive's tree stays alive meanwhile.
template <typename Take>
long WithStoredValue(RegKey::StdKey hive, const wxString& path, const wxString& name, Take take)
{
    const auto tree = registry::ReadHive(hive);
    long error = RegKey::Error_None;
    const registry::Value* value = FindValue(tree, View(path), name, error);
    // take runs only when the value was found; otherwise the look-up's error is returned.
    return value ? take(*value) : error;
}

}  // namespace

bool RegKey::QueryValue(const wxString& szValue, long* plValue) const
{
    if (!IsValid())
        return Fail(Error_InvalidName);
    const long error = WithStoredValue(m_hive, m_path, szValue, [&](const registry::Value& value) {
        if (value.kind != Kind::Dword)
            return long(Error_WrongType);
        if (plValue)
            *plValue = static_cast<int32_t>(static_cast<uint32_t>(value.number));
        return long(Error_None);
    });
    return error == Error_None ? Succeed() : Fail(error);
}

bool RegKey::QueryValue64(const wxString& szValue, wxLongLong_t* pllValue) const
{
    if (!IsValid())
        return Fail(Error_InvalidName);
    const long error = WithStoredValue(m_hive, m_path, szValue, [&](const registry::Value& value) {
        if (value.kind != Kind::Qword)
            return long(Error_WrongType);
        if (pllValue)
            *pllValue = static_cast<wxLongLong_t>(value.number);
        return long(Error_None);
    });
    return error == Error_None ? Succeed() : Fail(error);
}

bool RegKey::QueryValue(const wxString& szValue, wxMemoryBuffer& buf) const
{
    if (!IsValid())
        return Fail(Error_InvalidName);
    const long error = WithStoredValue(m_hive, m_path, szValue, [&](const registry::Value& value) {
        if (value.kind != Kind::Binary)
            return long(Error_WrongType);
        // Earlier content of buf is dropped, not appended to.
        buf.SetDataLen(0);
        buf.AppendData(value.bytes.data(), value.bytes.size());
        return long(Error_None);
    });
    return error == Error_None ? Succeed() : Fail(error);
}

bool RegKey::QueryValue(const wxString& szValue, wxString& strValue, bool raw) const
{
    if (!IsValid())
        return Fail(Error_InvalidName);
    const long error = WithStoredValue(m_hive, m_path, szValue, [&](const registry::Value& value) {
        // Plain and expandable strings are both accepted; raw returns the %NAME% references
        // unresolved.
        if (value.kind == Kind::String)
            strValue = value.text;
        else if (value.kind == Kind::ExpandString)
            strValue = raw ? value.text : ExpandReferences(value.text);
        else
            return long(Error_WrongType);
        return long(Error_None);
    });
    return error == Error_None ? Succeed() : Fail(error);
}

wxString RegKey::QueryDefaultValue() const
{
    wxString text;
    // The empty name is the key's default value. A failure gives an empty string, which looks the
    // same as an empty default.
    return QueryValue(wxString(), text) ? text : wxString();
}

bool RegKey::GetNextName(bool keys, wxString& name, long& index) const
{
    // A negative index marks an enumeration that has already ended, since the end sets it to -1.
    if (index < 0)
        return Fail(Error_NoMoreItems);
    if (!IsValid())
        return Fail(Error_InvalidName);
    // The tree is read again on every call, so keys added or removed between calls can shift what
    // later indices name.
    const auto tree = registry::ReadHive(m_hive);
    const Node* node = registry::Find(*tree, View(m_path));
    if (!node) {
        index = -1;
        return Fail(Error_NotFound);
    }
    const size_t count = keys ? node->keys.size() : node->values.size();
    if (static_cast<size_t>(index) >= count) {
        index = -1;
        return Fail(Error_NoMoreItems);
    }
    // std::next walks from the start each time, so listing n names costs about n * n / 2 steps.
    if (keys)
        name = std::next(node->keys.begin(), index)->first;
    else
        name = std::next(node->values.begin(), index)->first;
    ++index;
    return Succeed();
}

bool RegKey::GetFirstValue(wxString& strValueName, long& lIndex)
{
    lIndex = 0;
    return GetNextName(false, strValueName, lIndex);
}

bool RegKey::GetNextValue(wxString& strValueName, long& lIndex) const
{
    return GetNextName(false, strValueName, lIndex);
}

bool RegKey::GetFirstKey(wxString& strKeyName, long& lIndex)
{
    lIndex = 0;
    return GetNextName(true, strKeyName, lIndex);
}

bool RegKey::GetNextKey(wxString& strKeyName, long& lIndex) const
{
    return GetNextName(true, strKeyName, lIndex);
}

bool SameRegistryName(const wxString& a, const wxString& b)
{
    // Gives callers outside the registry the same name comparison that the key and value look-ups
    // use.
    return registry::SameName(a, b);
}

}  // namespace platform
