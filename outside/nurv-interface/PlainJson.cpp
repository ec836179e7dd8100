#include "PlainJson.h"

#include <cstring>

#include "platform/ByteScan.h"

namespace nurv {
namespace {

constexpr int kMaxDepth = 64;

class PlainReader {
public:
    PlainReader(const char* begin, const char* end) : m_p(begin), m_end(end) {}

    bool Document(Json::Value& value)
    {
        SkipSpaces();
        if (m_p == m_end || *m_p != '{' || !Object(value))
            return false;
        SkipSpaces();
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
        if (m_p == m_end || *m_p != '"')
            return false;
        end = m_p++;
        return true;
    }

    bool Literal(const char* word, size_t length, Json::Value&& literal, Json::Value& into)
    {
        if (static_cast<size_t>(m_end - m_p) < length || std::memcmp(m_p, word, length) != 0)
            return false;
        m_p += length;
        into = std::move(literal);
        return true;
    }

    // An integer as the general reader keeps one of up to 18 digits: a signed 64-bit value.
    bool Integer(Json::Value& into)
    {
        const bool negative = *m_p == '-';
        if (negative)
            ++m_p;
        const char* const first = m_p;
        long long magnitude = 0;
        while (m_p != m_end && *m_p >= '0' && *m_p <= '9') {
            if (m_p - first == 18)
                return false;
            magnitude = magnitude * 10 + (*m_p++ - '0');
        }
        if (m_p == first || (*first == '0' && m_p - first > 1))
            return false;
        into = Json::Value(static_cast<Json::LargestInt>(negative ? -magnitude : magnitude));
        return true;
    }

    bool Value(Json::Value& into)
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
            into = Json::Value(begin, end);
            return true;
        }
        case 't': return Literal("true", 4, Json::Value(true), into);
        case 'f': return Literal("false", 5, Json::Value(false), into);
        case 'n': return Literal("null", 4, Json::Value(), into);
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

    bool Object(Json::Value& into)
    {
        if (++m_depth > kMaxDepth)
            return false;
        ++m_p;
        into = Json::Value(Json::objectValue);
        SkipSpaces();
        if (m_p != m_end && *m_p == '}') {
            ++m_p;
            --m_depth;
            return true;
        }
        for (int next = 1; next == 1;) {
            SkipSpaces();
            const char* name = nullptr;
            const char* nameEnd = nullptr;
            if (m_p == m_end || *m_p != '"' || !String(name, nameEnd))
                return false;
            SkipSpaces();
            if (m_p == m_end || *m_p != ':')
                return false;
            ++m_p;
            // A name given again takes the later value, as with the general reader.
            if (!Value(*into.demand(name, nameEnd)) || (next = Next('}')) < 0)
                return false;
        }
        --m_depth;
        return true;
    }

    bool Array(Json::Value& into)
    {
        if (++m_depth > kMaxDepth)
            return false;
        ++m_p;
        into = Json::Value(Json::arrayValue);
        SkipSpaces();
        if (m_p != m_end && *m_p == ']') {
            ++m_p;
            --m_depth;
            return true;
        }
        for (int next = 1; next == 1;) {
            if (!Value(into.append(Json::Value())) || (next = Next(']')) < 0)
                return false;
        }
        --m_depth;
        return true;
    }

    const char* m_p;
    const char* const m_end;
    int m_depth = 0;
};

}  // namespace

bool ReadPlainJson(const char* begin, const char* end, Json::Value& value)
{
    Json::Value read;
    if (!PlainReader(begin, end).Document(read))
        return false;
    value.swap(read);
    return true;
}

}  // namespace nurv
