// The registry tree and the text of a hive file.
//
// A hive file is UTF-8 text, one record per line, fields separated by tabs:
//   ZARNU-REGISTRY-HIVE<TAB>1
//   K[<TAB>name]...                      a key, by its names below the hive root
//   V<TAB>name<TAB>type<TAB>data         a value of the key above (empty name: the default value)
//   E<TAB>count                          end: the number of K and V records
// Types: sz, expand_sz (text), dword, qword (decimal), binary (hex). Inside names and texts
// "\" "tab" "line feed" "carriage return" are written \\ \t \n \r, and other control
// characters or code points that UTF-8 cannot carry as \x{hex}, so any text round-trips
// and a record is always one line. The end record makes a cut-off file detectable.
#include "RegistryStore.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>
#include <clocale>
#include <cwctype>
#include <locale.h>

#include "platform/Text.h"

#if wxUSE_UNICODE_UTF8
#error "the registry expects wxString to store wchar_t"
#endif

namespace platform::registry {
namespace {

// The exact first line of every hive file: Serialize writes it followed by a line feed, and Parse
// requires line one to equal it, with any carriage return before the line feed removed.
const char kHeader[] = "ZARNU-REGISTRY-HIVE\t1";

// The locale is created on the first call and kept for the life of the process. If newlocale
// fails, the result is null and Fold leaves every character at or above 0x80 unchanged.
locale_t FoldLocale()
{
    // Folding must not depend on the process locale (it may change at run time) and must
    // cover more than ASCII, as the registry's own case table does.
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return locale;
}

inline wint_t Fold(wchar_t c)
{
    // ASCII is folded without the locale: 'a' to 'z' become upper case, so 'q' (0x71) gives 'Q'
    // (0x51), and every other ASCII character is returned as it is.
    if (c < 0x80)
        return (c >= 'a' && c <= 'z') ? static_cast<wint_t>(c - ('a' - 'A')) : static_cast<wint_t>(c);
    const locale_t locale = FoldLocale();
    return locale ? towupper_l(static_cast<wint_t>(c), locale) : static_cast<wint_t>(c);
}

// Every key lookup compares its name with a dozen or so of its siblings': kept inline.
inline int CompareNames(const wchar_t* pa, size_t na, const wchar_t* pb, size_t nb)
{
    // Only the common prefix is compared character by character; when that prefix is equal, the
    // length decides.
    const size_t n = na < nb ? na : nb;
    size_t i = 0;
    // Names of one tree mostly share their spelling (Product1, Product2, ...): the equal
    // beginning is passed over eight bytes at a time, and equal characters fold equal, so
    // only a difference is folded.
    constexpr size_t kStride = sizeof(uint64_t) / sizeof(wchar_t);
    // The raw bits of whole blocks are compared. A 4-byte wchar_t gives 2 characters per block,
    // and a 2-byte one gives 4. memcpy avoids unaligned loads. When a block differs, the loop
    // stops at the block's start so that the next loop can find the exact character.
    for (; i + kStride <= n; i += kStride) {
        uint64_t a;
        uint64_t b;
        std::memcpy(&a, pa + i, sizeof a);
        std::memcpy(&b, pb + i, sizeof b);
        if (a != b)
            break;
    }
    // For example, "Product1" against "product2": the first block differs. 'P' and 'p' fold equal,
    // and the comparison goes on until '1' against '2', which returns -1.
    for (; i < n; ++i) {
        if (pa[i] == pb[i])
            continue;
        const wint_t fa = Fold(pa[i]);
        const wint_t fb = Fold(pb[i]);
        if (fa != fb)
            return fa < fb ? -1 : 1;
    }
    // With an equal prefix the shorter name sorts first, so "Run" comes before "RunOnce".
    return na == nb ? 0 : (na < nb ? -1 : 1);
}

int CompareNames(const wxString& a, const wxString& b)
{
    return CompareNames(a.wx_str(), a.length(), b.wx_str(), b.length());
}

// Encodes the code point as 1 to 4 bytes. For example, U+00E9 gives 0xC3 (0xC0 | 3) and then 0xA9
// (0x80 | 0x29).
void AppendUtf8(std::string& out, uint32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void AppendField(std::string& out, const wxString& text)
{
    static const char hex[] = "0123456789abcdef";
    const wchar_t* p = text.wx_str();
    for (size_t i = 0, n = text.length(); i < n; ++i) {
        const uint32_t c = static_cast<uint32_t>(p[i]);
        switch (c) {
        case '\\': out += "\\\\"; continue;
        case '\t': out += "\\t"; continue;
        case '\n': out += "\\n"; continue;
        case '\r': out += "\\r"; continue;
        default: break;
        }
        // Hex digits are written without leading zeros and with at least one digit, so 0x01 gives
        // \x{1} and 0xD800 gives \x{d800}. Starting at shift 28 gives at most 8 digits, which is
        // the limit DecodeField accepts.
        if (c < 0x20 || c == 0x7F || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
            out += "\\x{";
            bool started = false;
            for (int shift = 28; shift >= 0; shift -= 4) {
                const unsigned digit = (c >> shift) & 0xF;
                if (digit || started || shift == 0) {
                    out += hex[digit];
                    started = true;
                }
            }
            out += '}';
        } else {
            AppendUtf8(out, c);
        }
    }
}

// Decodes the bytes s[begin, end) into out. It returns false on a malformed escape or invalid
// UTF-8, and out may then hold a partial result. Each run of bytes without a backslash is checked
// and converted as one piece.
bool DecodeField(const std::string& s, size_t begin, size_t end, wxString& out)
{
    out.clear();
    size_t i = begin;
    while (i < end) {
        if (s[i] != '\\') {
            size_t j = i;
            while (j < end && s[j] != '\\')
                ++j;
            const std::string run = s.substr(i, j - i);
            if (!IsValidUtf8(run))
                return false;
            out += wxString::FromUTF8(run.data(), run.size());
            i = j;
            continue;
        }
        // A backslash at the very end of the field has no escape letter, so the field is rejected.
        if (i + 1 >= end)
            return false;
        const char n = s[i + 1];
        if (n == '\\' || n == 't' || n == 'n' || n == 'r') {
            out += n == '\\' ? wxChar('\\') : n == 't' ? wxChar('\t') : n == 'n' ? wxChar('\n') : wxChar('\r');
            i += 2;
            continue;
        }
        // After the four single-letter escapes, only \x{...} is valid.
        if (n != 'x' || i + 2 >= end || s[i + 2] != '{')
            return false;
        const size_t close = s.find('}', i + 3);
        // The closing brace must lie inside this field, and the braces must hold 1 to 8 digits,
        // which matches what AppendField writes.
        if (close == std::string::npos || close >= end || close == i + 3 || close - (i + 3) > 8)
            return false;
        uint32_t code = 0;
        // Eight hex digits always fit in uint32_t. The ptr check rejects a non-hex character, as
        // in \x{1g}.
        const auto parsed = std::from_chars(s.data() + i + 3, s.data() + close, code, 16);
        if (parsed.ec != std::errc() || parsed.ptr != s.data() + close)
            return false;
        out += static_cast<wchar_t>(code);
        i = close + 1;
    }
    return true;
}

// KindFromName tries each kind against these names, so the two functions always agree on the
// spelling of a type.
const char* KindName(Kind kind)
{
    switch (kind) {
    case Kind::String: return "sz";
    case Kind::ExpandString: return "expand_sz";
    case Kind::Binary: return "binary";
    case Kind::Dword: return "dword";
    case Kind::Qword: return "qword";
    }
    return "sz";
}

bool KindFromName(const std::string& name, Kind& kind)
{
    for (Kind k : {Kind::String, Kind::ExpandString, Kind::Binary, Kind::Dword, Kind::Qword}) {
        if (name == KindName(k)) {
            kind = k;
            return true;
        }
    }
    return false;
}

// Writes the tree depth first: this key's K record with its path, then its values, then each
// subkey in map order, which makes the output order deterministic. path points at names inside the
// maps, and these stay valid during the recursion. The root's record is a bare "K". count adds one
// for each K and V record.
void SerializeKey(const Node& node, std::vector<const wxString*>& path, std::string& out, size_t& count)
{
    static const char hex[] = "0123456789abcdef";
    out += 'K';
    for (const wxString* name : path) {
        out += '\t';
        AppendField(out, *name);
    }
    out += '\n';
    ++count;
    for (const auto& [name, value] : node.values) {
        out += "V\t";
        AppendField(out, name);
        out += '\t';
        out += KindName(value.kind);
        out += '\t';
        switch (value.kind) {
        case Kind::String:
        case Kind::ExpandString: AppendField(out, value.text); break;
        case Kind::Dword:
        case Kind::Qword: out += std::to_string(value.number); break;
        case Kind::Binary:
            // Each byte becomes two lowercase hex digits, so 0x3C gives "3c".
            for (unsigned char b : value.bytes) {
                out += hex[b >> 4];
                out += hex[b & 0xF];
            }
            break;
        }
        out += '\n';
        ++count;
    }
    for (const auto& [name, child] : node.keys) {
        path.push_back(&name);
        SerializeKey(child, path, out, count);
        path.pop_back();
    }
}

// Returns [start, end) pairs and always at least one field. An empty line gives one empty field,
// and two tabs in a row give an empty field between them, so "V\ta\tsz\tx" gives 4 fields.
std::vector<std::pair<size_t, size_t>> SplitTabs(const std::string& s, size_t begin, size_t end)
{
    std::vector<std::pair<size_t, size_t>> fields;
    size_t start = begin;
    for (size_t i = begin; i <= end; ++i) {
        if (i == end || s[i] == '\t') {
            fields.emplace_back(start, i);
            start = i + 1;
        }
    }
    return fields;
}

// Accepts digits in either case and returns -1 for any other character.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// f[0] is the tag. The bytes are appended to value.bytes, so value must start empty. reason is set
// only when the function fails.
bool ParseValue(const std::string& s, const std::vector<std::pair<size_t, size_t>>& f, wxString& name, Value& value,
                std::string& reason)
{
    if (f.size() != 4) {
        reason = "a value record needs 4 fields";
        return false;
    }
    if (!DecodeField(s, f[1].first, f[1].second, name)) {
        reason = "bad value name";
        return false;
    }
    if (!KindFromName(s.substr(f[2].first, f[2].second - f[2].first), value.kind)) {
        reason = "unknown value type";
        return false;
    }
    const char* begin = s.data() + f[3].first;
    const char* end = s.data() + f[3].second;
    switch (value.kind) {
    case Kind::String:
    case Kind::ExpandString:
        if (!DecodeField(s, f[3].first, f[3].second, value.text)) {
            reason = "bad text";
            return false;
        }
        return true;
    case Kind::Dword:
    case Kind::Qword: {
        // An empty text, a sign or trailing characters are rejected, and from_chars fails when the
        // number is out of value.number's range. A dword is further capped at 0xFFFFFFFF, so
        // "4294967296" is rejected as a dword but accepted as a qword.
        const auto parsed = std::from_chars(begin, end, value.number, 10);
        if (begin == end || parsed.ec != std::errc() || parsed.ptr != end ||
            (value.kind == Kind::Dword && value.number > 0xFFFFFFFFull)) {
            reason = "bad number";
            return false;
        }
        return true;
    }
    case Kind::Binary:
        // An odd length is rejected. "0A1b" gives the bytes 0x0A and 0x1B.
        if ((end - begin) % 2 != 0) {
            reason = "bad binary data";
            return false;
        }
        for (const char* p = begin; p < end; p += 2) {
            const int hi = HexDigit(p[0]);
            const int lo = HexDigit(p[1]);
            if (hi < 0 || lo < 0) {
                reason = "bad binary data";
                return false;
            }
            value.bytes += static_cast<char>((hi << 4) | lo);
        }
        return true;
    }
    // This is reached only for a kind outside the enumerators.
    return false;
}

}  // namespace

// Orders names by their folded characters, so names that differ only in case are one map key. The
// wstring_view overloads let a lookup by view compare against stored wxString names.
bool NameLess::operator()(const wxString& a, const wxString& b) const
{
    return CompareNames(a, b) < 0;
}

bool NameLess::operator()(std::wstring_view a, const wxString& b) const
{
    return CompareNames(a.data(), a.size(), b.wx_str(), b.length()) < 0;
}

bool NameLess::operator()(const wxString& a, std::wstring_view b) const
{
    return CompareNames(a.wx_str(), a.length(), b.data(), b.size()) < 0;
}

bool SameName(const wxString& a, const wxString& b)
{
    // Different lengths can never match, so the length test skips the character comparison.
    return a.length() == b.length() && CompareNames(a, b) == 0;
}

namespace {

// Keys with at least this many subkeys are indexed for reads.
constexpr size_t kIndexedKeyCount = 32;

// A hash of a name that names equal without case share: the hash of their folded characters.
uint64_t FoldedHash(std::wstring_view name)
{
    // Each character is folded before it is hashed, so "Run" and "RUN" get one hash.
    // KeyIndex::Find depends on this, because it matches names with the folding comparison.
    uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (const wchar_t c : name) {
        hash ^= static_cast<uint64_t>(Fold(c));
        hash *= 1099511628211ull;
    }
    return hash;
}

std::wstring_view View(const wxString& text)
{
    // The view borrows the string's buffer and is valid only while the string lives and is
    // unchanged.
    return std::wstring_view(text.wx_str(), text.length());
}

}  // namespace

// The subkeys of one key by the hash of their names, in a table of open addressing at most
// half full.
class KeyIndex {
public:
    // The table size is the smallest power of two of at least twice the key count, so 40 keys give
    // 128 slots with mask 127. At least half the slots stay empty, so every probe loop ends. The
    // slots point into the map's entries, which is why Node drops the index whenever its keys are
    // replaced.
    explicit KeyIndex(const std::map<wxString, Node, NameLess>& keys)
    {
        size_t size = 1;
        while (size < 2 * keys.size())
            size <<= 1;
        m_mask = size - 1;
        m_slots.resize(size);
        for (const auto& entry : keys) {
            const uint64_t hash = FoldedHash(View(entry.first));
            size_t slot = static_cast<size_t>(hash) & m_mask;
            while (m_slots[slot].entry)
                slot = (slot + 1) & m_mask;
            m_slots[slot] = {hash, &entry};
        }
    }

    // Probes linearly from the hash's slot up to the first empty slot. A candidate must match the
    // stored hash, then the length, and then the folded comparison.
    const Node* Find(std::wstring_view name) const
    {
        const uint64_t hash = FoldedHash(name);
        for (size_t slot = static_cast<size_t>(hash) & m_mask; m_slots[slot].entry; slot = (slot + 1) & m_mask) {
            const Slot& candidate = m_slots[slot];
            const wxString& key = candidate.entry->first;
            if (candidate.hash == hash && key.length() == name.size() &&
                CompareNames(key.wx_str(), key.length(), name.data(), name.size()) == 0)
                return &candidate.entry->second;
        }
        return nullptr;
    }

private:
    struct Slot {
        uint64_t hash = 0;
        // A null entry marks an empty slot.
        const std::pair<const wxString, Node>* entry = nullptr;
    };
    std::vector<Slot> m_slots;
    size_t m_mask = 0;
};

// The other node's index is dropped because its slots point at map entries that this node now
// owns.
Node::Node(Node&& other) noexcept : keys(std::move(other.keys)), values(std::move(other.values))
{
    other.DropIndex();
}

// The index is dropped before keys are replaced, because its slots point at entries of the old
// map.
Node& Node::operator=(const Node& other)
{
    if (this != &other) {
        DropIndex();
        keys = other.keys;
        values = other.values;
    }
    return *this;
}

Node& Node::operator=(Node&& other) noexcept
{
    if (this != &other) {
        DropIndex();
        other.DropIndex();
        keys = std::move(other.keys);
        values = std::move(other.values);
    }
    return *this;
}

Node::~Node()
{
    DropIndex();
}

void Node::DropIndex() noexcept
{
    // The exchange takes the pointer atomically, so each index is deleted once.
    delete m_index.exchange(nullptr, std::memory_order_acq_rel);
}

// A key with fewer than kIndexedKeyCount subkeys is searched in the map. A larger key uses a hash
// index, built on the first lookup and then shared by every thread that reads the same tree.
const Node* Node::FindKey(std::wstring_view name) const
{
    if (keys.size() < kIndexedKeyCount) {
        const auto it = keys.find(name);
        return it == keys.end() ? nullptr : &it->second;
    }
    const KeyIndex* index = m_index.load(std::memory_order_acquire);
    if (!index) {
        // Two threads may build one at once: the first to store it wins.
        auto built = std::make_unique<KeyIndex>(keys);
        const KeyIndex* expected = nullptr;
        // The thread that loses the race destroys its own copy through the unique_ptr and uses the
        // stored index.
        if (m_index.compare_exchange_strong(expected, built.get(), std::memory_order_acq_rel))
            index = built.release();
        else
            index = expected;
    }
    return index->Find(name);
}

// Splits the path at backslashes, so L"Software\\Zarnu" looks up "Software" and then "Zarnu". An
// empty path returns root, and the first missing key returns null.
const Node* Find(const Node& root, PathText path)
{
    const Node* node = &root;
    while (node && !path.empty()) {
        const size_t separator = path.find(L'\\');
        node = node->FindKey(path.substr(0, separator));
        path = separator == PathText::npos ? PathText() : path.substr(separator + 1);
    }
    return node;
}

// Searches the maps directly and never uses the index, so it can walk a tree that is being edited.
Node* Find(Node& root, PathText path)
{
    Node* node = &root;
    while (!path.empty()) {
        const size_t separator = path.find(L'\\');
        const auto it = node->keys.find(path.substr(0, separator));
        if (it == node->keys.end())
            return nullptr;
        node = &it->second;
        path = separator == PathText::npos ? PathText() : path.substr(separator + 1);
    }
    return node;
}

// For example, a root with one value and one subkey that has no values writes K, V and K, then
// "E\t3".
std::string Serialize(const Node& root)
{
    std::string out = kHeader;
    out += '\n';
    size_t count = 0;
    std::vector<const wxString*> path;
    SerializeKey(root, path, out, count);
    out += "E\t" + std::to_string(count) + "\n";
    return out;
}

// root is reset first, so after a failure it holds whatever was parsed up to the failing line.
// Each reason after the header check names the line.
bool Parse(const std::string& bytes, Node& root, std::string& reason)
{
    root = Node();
    if (bytes.empty()) {
        reason = "empty file";
        return false;
    }
    if (bytes.back() != '\n') {
        reason = "the file is cut off";
        return false;
    }
    size_t start = 0;
    size_t lineNo = 0;
    size_t records = 0;
    bool ended = false;
    Node* current = nullptr;
    while (start < bytes.size()) {
        // find always succeeds, because the last byte was checked to be a line feed. A carriage
        // return before it is removed, so CRLF files parse too.
        size_t end = bytes.find('\n', start);
        const size_t next = end + 1;
        if (end > start && bytes[end - 1] == '\r')
            --end;
        ++lineNo;
        const std::string where = "line " + std::to_string(lineNo) + ": ";
        // Any line after the end record fails, so the end record must be the last line.
        if (ended) {
            reason = where + "text after the end record";
            return false;
        }
        if (lineNo == 1) {
            if (bytes.compare(start, end - start, kHeader) != 0) {
                reason = "not a registry hive (no header)";
                return false;
            }
            start = next;
            continue;
        }
        const auto fields = SplitTabs(bytes, start, end);
        const std::string tag = bytes.substr(fields[0].first, fields[0].second - fields[0].first);
        // Missing parent keys are created through operator[], so "K\tA\tB" is accepted before
        // "K\tA", and a repeated K record reopens the same key. Names with a backslash are
        // rejected because Find splits paths at backslashes.
        if (tag == "K") {
            Node* node = &root;
            for (size_t i = 1; i < fields.size(); ++i) {
                wxString name;
                if (!DecodeField(bytes, fields[i].first, fields[i].second, name) || name.empty() ||
                    name.find('\\') != wxString::npos) {
                    reason = where + "bad key name";
                    return false;
                }
                node = &node->keys[name];
            }
            current = node;
            ++records;
        } else if (tag == "V") {
            if (!current) {
                reason = where + "a value before any key";
                return false;
            }
            wxString name;
            Value value;
            std::string why;
            if (!ParseValue(bytes, fields, name, value, why)) {
                reason = where + why;
                return false;
            }
            // A repeated value name, compared without case, overwrites the earlier value. The map
            // keeps the spelling of the name it already holds.
            current->values[name] = std::move(value);
            ++records;
        } else if (tag == "E") {
            size_t count = 0;
            // When the field count is wrong, both pointers point at end, so from_chars still gets
            // a valid (empty) range before the check below fails.
            const char* b = bytes.data() + (fields.size() == 2 ? fields[1].first : end);
            const char* e = bytes.data() + (fields.size() == 2 ? fields[1].second : end);
            const auto parsed = std::from_chars(b, e, count, 10);
            // The count must equal the K and V records actually read, so a file that lost records
            // before its end line is rejected.
            if (fields.size() != 2 || b == e || parsed.ec != std::errc() || parsed.ptr != e || count != records) {
                reason = where + "the end record does not match the " + std::to_string(records) + " records";
                return false;
            }
            ended = true;
        } else {
            reason = where + "unknown record";
            return false;
        }
        start = next;
    }
    // A file whose last line ends cleanly but lacks the end record is treated as cut off.
    if (!ended) {
        reason = "the file is cut off (no end record)";
        return false;
    }
    return true;
}

}  // namespace platform::registry
