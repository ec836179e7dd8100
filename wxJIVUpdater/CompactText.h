#pragma once
// A text held in one pointer, for records the program keeps by the thousand (Product, and
// the fields of it that threads share): an update check holds a record per catalogue
// product, each with some thirty texts, most of them empty or short. A library string costs
// 48 bytes even when empty, and four bytes a character; this costs 8 bytes, nothing more
// when empty, and one byte a character when every character is below U+0100 (nearly every
// text from the catalogue and the release records), the others four.
//
// The characters are never changed once made, so copies share them (a count of users, kept
// atomically): a copy costs no allocation and copies may live on different threads. A
// text read out (ToString, or the conversion) is a library string of its own.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>

#include <wx/string.h>

class CompactText {
public:
    CompactText() = default;
    CompactText(const wxString& text) : m_block(MakeBlock(text.wc_str(), text.length())) {}
    CompactText(const CompactText& other) noexcept : m_block(other.m_block) { Hold(m_block); }
    CompactText(CompactText&& other) noexcept : m_block(std::exchange(other.m_block, nullptr)) {}
    ~CompactText() { Release(m_block); }

    CompactText& operator=(const CompactText& other) noexcept
    {
        CompactText(other).swap(*this);
        return *this;
    }
    CompactText& operator=(CompactText&& other) noexcept
    {
        CompactText(std::move(other)).swap(*this);
        return *this;
    }
    CompactText& operator=(const wxString& text)
    {
        CompactText(text).swap(*this);
        return *this;
    }

    void swap(CompactText& other) noexcept { std::swap(m_block, other.m_block); }

    bool empty() const { return m_block == nullptr; }
    size_t length() const { return m_block ? m_block->length : 0; }
    // Whether the characters are kept one byte each (all below U+0100).
    bool IsNarrow() const { return m_block && !m_block->wide; }

    wxString ToString() const;
    operator wxString() const { return ToString(); }

    // Whether it holds exactly the characters of `text`, without reading it out.
    bool Equals(const wxString& text) const;

    bool operator==(const CompactText& other) const;
    bool operator!=(const CompactText& other) const { return !(*this == other); }

private:
    // The characters follow the header: bytes when narrow, wchar_t when wide.
    struct Block {
        std::atomic<uint32_t> users;
        uint32_t wide;
        size_t length;
    };
    static_assert(sizeof(Block) % alignof(wchar_t) == 0, "wide characters follow the header aligned");

    static const unsigned char* Bytes(const Block* block) { return reinterpret_cast<const unsigned char*>(block + 1); }
    static const wchar_t* Wide(const Block* block) { return reinterpret_cast<const wchar_t*>(block + 1); }

    // nullptr for an empty text.
    static Block* MakeBlock(const wchar_t* text, size_t length);
    static void Hold(Block* block)
    {
        if (block)
            block->users.fetch_add(1, std::memory_order_relaxed);
    }
    static void Release(Block* block);

    Block* m_block = nullptr;
};
