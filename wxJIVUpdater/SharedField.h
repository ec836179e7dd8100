#pragma once
// Copyable fields that one thread may write while another reads them. Records such as
// Product are copied by value, so these wrappers copy their value (never their lock) and
// keep the record's own copy operations the compiler's defaults.
#include <atomic>
#include <mutex>
#include <wx/string.h>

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
// one string swap or copy, and never together with another, so sharing one costs no more
// than a brief wait.
class GuardedText {
public:
    GuardedText() = default;
    GuardedText(const GuardedText& other) : m_text(other.Get()) {}
    GuardedText& operator=(const GuardedText& other)
    {
        if (this != &other)
            Set(other.Get());  // copy first: never hold two locks at once
        return *this;
    }

    wxString Get() const
    {
        std::lock_guard<std::mutex> hold(LockOf(this));
        return wxString(m_text.wc_str(), m_text.length());
    }
    void Set(const wxString& text)
    {
        wxString copy(text.wc_str(), text.length());
        std::lock_guard<std::mutex> hold(LockOf(this));
        m_text.swap(copy);
    }

    // The lock that guards the field at this address (one set for the whole program).
    static std::mutex& LockOf(const GuardedText* field);

private:
    wxString m_text;
};
