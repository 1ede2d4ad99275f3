// The table of clients that gave a wrong password and how long each must wait.
#include "core/login_back_off.h"

#include <algorithm>

namespace tolvex::core {

LoginBackOff::LoginBackOff(std::size_t capacity) : m_capacity(std::max<std::size_t>(capacity, 1)) {}

std::size_t LoginBackOff::find(const platform::PeerAddress& client) const {
    auto found = std::find_if(m_entries.begin(), m_entries.end(),
                              [&](const Entry& entry) { return entry.client == client; });
    return static_cast<std::size_t>(found - m_entries.begin());
}

std::int64_t LoginBackOff::waitMilliseconds(const platform::PeerAddress& client,
                                            std::int64_t nowMilliseconds) const {
    std::lock_guard<std::mutex> hold(m_lock);
    std::size_t index = find(client);
    if (index == m_entries.size()) {
        return 0;
    }
    const Entry& entry = m_entries[index];
    std::int64_t due = entry.lastFailureMilliseconds + entry.delayMilliseconds;
    return std::max<std::int64_t>(due - nowMilliseconds, 0);
}

void LoginBackOff::recordFailure(const platform::PeerAddress& client,
                                 std::int64_t nowMilliseconds) {
    std::lock_guard<std::mutex> hold(m_lock);
    std::size_t index = find(client);
    Entry* entry = index == m_entries.size() ? nullptr : &m_entries[index];
    if (entry != nullptr &&
        nowMilliseconds - entry->lastFailureMilliseconds < kForgetAfterMilliseconds) {
        entry->delayMilliseconds =
            std::min(entry->delayMilliseconds * 2, kLongestDelayMilliseconds);
        entry->lastFailureMilliseconds = nowMilliseconds;
        return;
    }
    if (entry == nullptr) {
        if (m_entries.size() < m_capacity) {
            entry = &m_entries.emplace_back();
        } else {
            entry = &*std::min_element(
                m_entries.begin(), m_entries.end(), [](const Entry& a, const Entry& b) {
                    return a.lastFailureMilliseconds < b.lastFailureMilliseconds;
                });
        }
    }
    *entry = Entry{client, nowMilliseconds, kFirstDelayMilliseconds};
}

void LoginBackOff::recordSuccess(const platform::PeerAddress& client) {
    std::lock_guard<std::mutex> hold(m_lock);
    std::erase_if(m_entries, [&](const Entry& entry) { return entry.client == client; });
}

}  // namespace tolvex::core
