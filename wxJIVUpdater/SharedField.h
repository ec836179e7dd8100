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

// A text behind its own small lock; readers always get a whole copy.
class GuardedText {
public:
    GuardedText() = default;
    GuardedText(const GuardedText& other) : m_text(other.Get()) {}
    GuardedText& operator=(const GuardedText& other)
    {
        if (this != &other)
            Set(other.Get());  // copy first: never hold both locks at once
        return *this;
    }

    wxString Get() const
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return wxString(m_text.wc_str(), m_text.length());
    }
    void Set(const wxString& text)
    {
        wxString copy(text.wc_str(), text.length());
        std::lock_guard<std::mutex> hold(m_lock);
        m_text.swap(copy);
    }

private:
    mutable std::mutex m_lock;
    wxString m_text;
};
