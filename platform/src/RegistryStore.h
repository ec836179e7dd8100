#pragma once
// The registry's in-memory tree, its hive-file text format and the hive files themselves.
// Private to the platform library; RegKey (Registry.h) is the interface.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <wx/arrstr.h>
#include <wx/string.h>

namespace platform::registry {

// Orders names without case (Unicode upper-case folding, independent of the locale). A key
// is looked up by a piece of a path as well, without making a string of it.
struct NameLess {
    using is_transparent = void;
    bool operator()(const wxString& a, const wxString& b) const;
    bool operator()(std::wstring_view a, const wxString& b) const;
    bool operator()(const wxString& a, std::wstring_view b) const;
};
bool SameName(const wxString& a, const wxString& b);

// Numbers as RegKey::ValueType.
enum class Kind { String = 1, ExpandString = 2, Binary = 3, Dword = 4, Qword = 11 };

struct Value {
    Kind kind = Kind::String;
    wxString text;        // String, ExpandString
    uint64_t number = 0;  // Dword (below 2^32), Qword
    std::string bytes;    // Binary
};

class KeyIndex;

// A key. Map keys are the names with the case they were created with.
//
// A key with many subkeys (the installed packages under one key) gets an index of them by
// name the first time a read looks one up, so that each read compares one name instead of
// a dozen. Only trees that no longer change are read that way (the hive as ReadHive gives
// it); a copy starts without an index, and a change is made on a copy.
struct Node {
    std::map<wxString, Node, NameLess> keys;
    std::map<wxString, Value, NameLess> values;

    Node() = default;
    Node(const Node& other) : keys(other.keys), values(other.values) {}
    Node(Node&& other) noexcept;
    Node& operator=(const Node& other);
    Node& operator=(Node&& other) noexcept;
    ~Node();

    // The subkey of that name in a tree that no longer changes; null when there is none.
    // Safe on any number of threads at once.
    const Node* FindKey(std::wstring_view name) const;

private:
    void DropIndex() noexcept;
    mutable std::atomic<const KeyIndex*> m_index{nullptr};
};

// The key names below the hive root as one text: the names separated by one "\", without a
// separator at either end; empty for the root itself.
using PathText = std::wstring_view;

// The key at path below root, or null. The first looks keys up as reads do (root is a tree
// that no longer changes); the second walks a tree that is being changed.
const Node* Find(const Node& root, PathText path);
Node* Find(Node& root, PathText path);

// Hive file text. Parse gives false and a reason for anything that is not a whole hive.
std::string Serialize(const Node& root);
bool Parse(const std::string& bytes, Node& root, std::string& reason);

// The hive files under the current root; hive is a RegKey::StdKey.
const char* HiveShortName(int hive);
wxString HiveFile(int hive);

enum class ReadState { Ok, Missing, Unreadable, Damaged };

// The hive as it is now (an empty tree when the file is missing, unreadable or damaged);
// the shared copy is immutable, so callers read it without a lock.
std::shared_ptr<const Node> ReadHive(int hive, ReadState* state = nullptr);

// The number of the tree ReadHive gives now: it changes with every version of the hive this
// process loads or writes (and with the root); 0 when the hive cannot be read.
uint64_t HiveGeneration(int hive);

// Registry reads of the calling thread look at each hive file once while a scope is open
// (RegistryReadScope).
void BeginReadScope();
void EndReadScope();

// What an edit decided: fail (nothing written), keep (success, nothing to write) or write.
enum class Edit { Fail, Keep, Write };
enum class ModifyResult { Done, EditFailed, Unreadable, WriteFailed };

// Applies the edit to a copy of the current hive under the hive's cross-process lock and,
// when it asks for it, writes the whole hive atomically.
ModifyResult ModifyHive(int hive, const std::function<Edit(Node&)>& edit);

}  // namespace platform::registry
