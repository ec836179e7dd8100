/*
 * Reads one JSON object from a byte range with a single cursor. Document calls Object; Object and
 * Array share Container, and Container reads each member or element through Value, which picks a
 * reader by the first byte. Any failure returns false at once and leaves the cursor where it
 * stopped. Strings are views into the input, so the input must outlive the value.
 */
#include "PlainJson.h"

#include <cstring>
#include <utility>

#include "platform/ByteScan.h"

namespace nurv {
namespace {

constexpr int kMaxDepth = 64;

class PlainReader {
public:
    PlainReader(const char* begin, const char* end) : m_p(begin), m_end(end) {}

    bool Document(PlainValue& value)
    {
        SkipSpaces();
        // Only an object may open the document; a top-level array or scalar fails.
        if (m_p == m_end || *m_p != '{' || !Object(value))
            return false;
        SkipSpaces();
        // Anything but spaces after the closing brace fails the whole read.
        return m_p == m_end;
    }

private:
    void SkipSpaces()
    {
        while (m_p != m_end && (*m_p == ' ' || *m_p == '\n' || *m_p == '\r' || *m_p == '\t'))
            ++m_p;
    }

    // At the opening quote: the bytes up to the closing one, when none needs an escape.
    bool String(const char*& begin, const char*& end)
    {
        begin = ++m_p;
        m_p = platform::FindJsonEscape(m_p, m_end);
        // The scan stopping at anything other than a quote, or at the end, rejects the string.
        if (m_p == m_end || *m_p != '"')
            return false;
        end = m_p++;
        return true;
    }

    bool Literal(const char* word, size_t length, PlainValue::Kind kind, bool boolean, PlainValue& into)
    {
        if (static_cast<size_t>(m_end - m_p) < length || std::memcmp(m_p, word, length) != 0)
            return false;
        m_p += length;
        into.kind = kind;
        into.boolean = boolean;
        return true;
    }

    // An integer as the general reader keeps one of up to 18 digits: a signed 64-bit value.
    bool Integer(PlainValue& into)
    {
        const bool negative = *m_p == '-';
        if (negative)
            ++m_p;
        const char* const first = m_p;
        long long magnitude = 0;
        while (m_p != m_end && *m_p >= '0' && *m_p <= '9') {
            // The check runs before each digit is read, so a 19th digit fails. The magnitude stays
            // below 10^18, so neither it nor its negation can overflow a long long.
            if (m_p - first == 18)
                return false;
            magnitude = magnitude * 10 + (*m_p++ - '0');
        }
        // This rejects a lone "-" and a leading zero such as "01". "0" is accepted, and "-0" reads
        // as 0.
        if (m_p == first || (*first == '0' && m_p - first > 1))
            return false;
        into.kind = PlainValue::Kind::Integer;
        into.integer = negative ? -magnitude : magnitude;
        return true;
    }

    bool Value(PlainValue& into)
    {
        SkipSpaces();
        if (m_p == m_end)
            return false;
        switch (*m_p) {
        case '{': return Object(into);
        case '[': return Array(into);
        case '"': {
            const char* begin = nullptr;
            const char* end = nullptr;
            if (!String(begin, end))
                return false;
            into.kind = PlainValue::Kind::String;
            into.text = std::string_view(begin, static_cast<size_t>(end - begin));
            return true;
        }
        case 't': return Literal("true", 4, PlainValue::Kind::Boolean, true, into);
        case 'f': return Literal("false", 5, PlainValue::Kind::Boolean, false, into);
        case 'n': return Literal("null", 4, PlainValue::Kind::Null, false, into);
        default:
            if (*m_p == '-' || (*m_p >= '0' && *m_p <= '9'))
                return Integer(into);
            return false;
        }
    }

    // After a member or an element: 1 at the separator, 0 at the closing byte, -1 at
    // anything else.
    int Next(char closing)
    {
        SkipSpaces();
        if (m_p == m_end || (*m_p != ',' && *m_p != closing))
            return -1;
        return *m_p++ == ',' ? 1 : 0;
    }

    // An object or an array: its members or elements, each read by `item`, up to the
    // closing byte, no deeper than kMaxDepth.
    template <typename Item>
    bool Container(PlainValue& into, PlainValue::Kind kind, char closing, Item item)
    {
        // Depth is counted on entry. A failure returns without undoing it, but the read is then
        // abandoned. Example: 64 nested arrays pass and the 65th fails.
        if (++m_depth > kMaxDepth)
            return false;
        ++m_p;
        into.kind = kind;
        SkipSpaces();
        if (m_p != m_end && *m_p == closing) {
            ++m_p;
        } else {
            // An item is read, then the byte after it. The loop goes on only after a comma, so
            // "[1,]" fails in the item that follows the comma.
            for (int next = 1; next == 1;) {
                if (!item() || (next = Next(closing)) < 0)
                    return false;
            }
        }
        --m_depth;
        return true;
    }

    bool Object(PlainValue& into)
    {
        return Container(into, PlainValue::Kind::Object, '}', [&] {
            SkipSpaces();
            const char* name = nullptr;
            const char* nameEnd = nullptr;
            if (m_p == m_end || *m_p != '"' || !String(name, nameEnd))
                return false;
            SkipSpaces();
            if (m_p == m_end || *m_p != ':')
                return false;
            ++m_p;
            // Names and values grow in step, so names[i] belongs to values[i].
            into.names.emplace_back(name, static_cast<size_t>(nameEnd - name));
            return Value(into.values.emplace_back());
        });
    }

    bool Array(PlainValue& into)
    {
        return Container(into, PlainValue::Kind::Array, ']', [&] { return Value(into.values.emplace_back()); });
    }

    const char* m_p;
    const char* const m_end;
    int m_depth = 0;
};

}  // namespace

const PlainValue* PlainValue::Find(std::string_view name) const
{
    // The scan runs from the end, so for {"a":1,"a":2} Find("a") returns 2.
    for (size_t i = names.size(); i-- > 0;)
        if (names[i] == name)
            return &values[i];
    return nullptr;
}

bool ReadPlainJson(const char* begin, const char* end, PlainValue& value)
{
    // The document is read into a local, so the caller's value changes only when the read
    // succeeds.
    PlainValue read;
    if (!PlainReader(begin, end).Document(read))
        return false;
    value = std::move(read);
    return true;
}

}  // namespace nurv
