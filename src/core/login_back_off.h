// How long a client that gave a wrong password must wait before its next attempt is checked:
// 1 s after its first failure, doubling with each further one up to a minute, and nothing once
// it succeeds. The caller holds the connection in its poller until then (no thread sleeps), so
// a guesser gets a few tries a minute whatever the number of its connections, while every
// check it does get costs the full slow hash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/net.h"

namespace tolvex::core {

class LoginBackOff {
public:
    static constexpr std::int64_t kFirstDelayMilliseconds = 1000;
    static constexpr std::int64_t kLongestDelayMilliseconds = 60000;
    // A client silent this long after its last failure starts afresh, so that an old typo does
    // not cost a user a minute days later.
    static constexpr std::int64_t kForgetAfterMilliseconds = 15 * 60000;
    static constexpr std::size_t kDefaultCapacity = 1024;

    // A table of at most capacity clients (at least one): a failure of a client not in a full
    // table takes the place of the client whose last failure is the oldest.
    explicit LoginBackOff(std::size_t capacity = kDefaultCapacity);

    // How many milliseconds from now the client must wait before its next attempt is checked;
    // 0 when it may be checked now. Times are the caller's steady clock in milliseconds, so the
    // table never reads a clock. Any thread.
    std::int64_t waitMilliseconds(const platform::PeerAddress& client,
                                  std::int64_t nowMilliseconds) const;

    // A check of the client's credentials failed at nowMilliseconds: its next wait is twice the
    // last (from kFirstDelayMilliseconds, at most kLongestDelayMilliseconds). Any thread.
    void recordFailure(const platform::PeerAddress& client, std::int64_t nowMilliseconds);

    // A check of the client's credentials succeeded: it waits no more. Any thread.
    void recordSuccess(const platform::PeerAddress& client);

private:
    struct Entry {
        platform::PeerAddress client;
        std::int64_t lastFailureMilliseconds = 0;
        std::int64_t delayMilliseconds = 0;
    };
    // The index of the client's entry, or m_entries.size(); under m_lock.
    std::size_t find(const platform::PeerAddress& client) const;

    mutable std::mutex m_lock;
    std::size_t m_capacity;
    // A flat list: at most m_capacity entries, looked through in a few microseconds, against
    // a check of credentials that takes a good part of a second.
    std::vector<Entry> m_entries;
};

}  // namespace tolvex::core
