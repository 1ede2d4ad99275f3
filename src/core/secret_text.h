// A text that must not outlive its use, such as a password taken from a request: its bytes are
// overwritten when it is destroyed, moved from or cleared, so that no copy lingers in freed
// memory. It never grows past the capacity it was made with, so no reallocation leaves an
// unwiped copy behind either.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tolvex::core {

// Overwrites the bytes with zeros through a volatile pointer, a store the compiler may not drop
// as dead.
inline void wipeBytes(char* bytes, std::size_t size) {
    volatile char* target = bytes;
    for (std::size_t index = 0; index < size; ++index) {
        target[index] = 0;
    }
}

class SecretText {
public:
    explicit SecretText(std::size_t capacity = 0) : m_capacity(capacity) {
        m_text.reserve(capacity);
    }
    ~SecretText() { clear(); }
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;
    SecretText(SecretText&& other) noexcept : SecretText(other.m_capacity) {
        m_text.assign(other.m_text);
        other.clear();
    }
    SecretText& operator=(SecretText&& other) noexcept {
        if (this != &other) {
            clear();
            m_capacity = other.m_capacity;
            m_text.reserve(m_capacity);
            m_text.assign(other.m_text);
            other.clear();
        }
        return *this;
    }

    // Appends within the capacity; false, changing nothing, when the bytes would not fit.
    bool append(std::string_view bytes) {
        if (bytes.size() > m_capacity - m_text.size()) {
            return false;
        }
        m_text.append(bytes);
        return true;
    }

    std::string_view view() const { return m_text; }
    std::size_t size() const { return m_text.size(); }
    bool empty() const { return m_text.empty(); }

    void clear() {
        // The whole buffer, not only the live bytes: a text shortened by clear() earlier left its
        // bytes past the end marker. Growing within the capacity never reallocates.
        m_text.resize(m_text.capacity());
        wipeBytes(m_text.data(), m_text.size());
        m_text.clear();
    }

private:
    std::size_t m_capacity;
    std::string m_text;
};

}  // namespace tolvex::core
