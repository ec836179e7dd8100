#include "CompactText.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/AsciiText.h"

namespace {

// How many leading characters are below U+0100 (the bytes Latin-1 gives them).
size_t NarrowPrefix(const wchar_t* text, size_t length, unsigned char* out)
{
    size_t i = platform::NarrowAscii(text, length, reinterpret_cast<char*>(out));
    for (; i < length; ++i) {
        const auto c = static_cast<unsigned long>(text[i]);
        if (c >= 0x100)
            break;
        out[i] = static_cast<unsigned char>(c);
    }
    return i;
}

// Texts up to this length are read out through a buffer on the stack.
constexpr size_t kStackCharacters = 256;

}  // namespace

CompactText::Block* CompactText::MakeBlock(const wchar_t* text, size_t length)
{
    if (length == 0)
        return nullptr;
    // Narrow first, on the guess that it fits; a character above U+00FF makes it wide.
    void* memory = std::malloc(sizeof(Block) + length);
    if (!memory)
        throw std::bad_alloc();
    auto* block = static_cast<Block*>(memory);
    const bool narrow = NarrowPrefix(text, length, reinterpret_cast<unsigned char*>(block + 1)) == length;
    if (!narrow) {
        memory = std::realloc(memory, sizeof(Block) + length * sizeof(wchar_t));
        if (!memory) {
            std::free(block);
            throw std::bad_alloc();
        }
        block = static_cast<Block*>(memory);
        std::memcpy(reinterpret_cast<unsigned char*>(block + 1), text, length * sizeof(wchar_t));
    }
    new (&block->users) std::atomic<uint32_t>(1);
    block->wide = narrow ? 0 : 1;
    block->length = length;
    return block;
}

void CompactText::Release(Block* block)
{
    if (block && block->users.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        block->users.~atomic();
        std::free(block);
    }
}

wxString CompactText::ToString() const
{
    if (!m_block)
        return wxString();
    const size_t length = m_block->length;
    if (m_block->wide)
        return wxString(Wide(m_block), length);
    wchar_t onStack[kStackCharacters];
    wchar_t* wide = length <= kStackCharacters ? onStack : new wchar_t[length];
    platform::WidenAscii(Bytes(m_block), length, wide);  // zero-extends: Latin-1 as it was
    wxString text(wide, length);
    if (wide != onStack)
        delete[] wide;
    return text;
}

bool CompactText::Equals(const wxString& text) const
{
    const size_t count = text.length();
    if (count != length())
        return false;
    if (count == 0)
        return true;
    const wchar_t* chars = text.wc_str();
    if (m_block->wide)
        return std::memcmp(Wide(m_block), chars, count * sizeof(wchar_t)) == 0;
    const unsigned char* bytes = Bytes(m_block);
    for (size_t i = 0; i < count; ++i)
        if (static_cast<unsigned long>(chars[i]) != bytes[i])
            return false;
    return true;
}

bool CompactText::operator==(const CompactText& other) const
{
    if (m_block == other.m_block)
        return true;
    if (length() != other.length() || IsNarrow() != other.IsNarrow())
        return false;  // a text is narrow exactly when all its characters are below U+0100
    const size_t bytes = m_block->wide ? m_block->length * sizeof(wchar_t) : m_block->length;
    return std::memcmp(Bytes(m_block), Bytes(other.m_block), bytes) == 0;
}
