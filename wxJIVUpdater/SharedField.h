#pragma once
// Copyable fields that one thread may write while another reads them. Records such as
// Product are copied by value, so these wrappers copy their value (never their lock) and
// keep the record's own copy operations the compiler's defaults.
#include <atomic>
#include <mutex>
#include <wx/string.h>

#include "CompactText.h"

// A small value (int, bool) read and written as a whole.
template <typename T>
class AtomicField {
public:
    AtomicField(T value = T()) : m_value(value) {}
    AtomicField(const AtomicField& other) : m_value(other.Get()) {}
    AtomicField& operator=(const AtomicField& other)
    {
        Set(other.Get());
        return *this;
    }

    T Get() const { return m_value.load(std::memory_order_acquire); }
    void Set(T value) { m_value.store(value, std::memory_order_release); }

private:
    std::atomic<T> m_value;
};

// A text behind a lock; readers always get a whole copy. A record holds several of these
// and a check holds thousands of records, so the locks are not kept in each field: the
// field's address picks one of a fixed set shared by the process. A lock is held only for
// one pointer swap or copy, and never together with another, so sharing one costs no more
// than a brief wait.
class GuardedText {
public:
    GuardedText() = default;
    GuardedText(const GuardedText& other) : m_text(other.Held()) {}
    GuardedText& operator=(const GuardedText& other)
    {
        if (this != &other)
            Put(other.Held());  // taken first: never hold two locks at once
        return *this;
    }

    // The characters are shared between copies and never changed, so only taking the
    // field's pointer needs the lock; the library string is made outside it.
    wxString Get() const { return Held().ToString(); }
    void Set(const wxString& text) { Put(CompactText(text)); }
    bool IsEmpty() const { return Held().empty(); }

    // The lock that guards the field at this address (one set for the whole program).
    static std::mutex& LockOf(const GuardedText* field);

private:
    CompactText Held() const
    {
        std::lock_guard<std::mutex> hold(LockOf(this));
        return m_text;
    }
    void Put(CompactText text)
    {
        {
            std::lock_guard<std::mutex> hold(LockOf(this));
            m_text.swap(text);
        }
        // the former text is let go with `text`, outside the lock
    }

    CompactText m_text;
};
