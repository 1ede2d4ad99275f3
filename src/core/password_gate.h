// The password every request must bring while the user asks for one: HTTP Basic (RFC 7617),
// checked against the stored form (core/password_hash.h) one call before dispatch. The slow hash
// runs once per connection and client: a success is remembered on the connection and, across
// connections for a few minutes, by an HMAC of the Authorization field under a key made at each
// Start (never the field itself, which holds the password all but in clear). A wrong password
// is logged and makes its client wait before its next check (core/login_back_off.h); the wait
// is spent in the poller that holds the connection, never in a thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/client_connection.h"
#include "core/login_back_off.h"

namespace tolvex::core {

// What one Start knows of the password: the user, the stored form, the key of its HMACs, the
// successes it remembers and the back-off of the clients that failed. Made by Server::start;
// every method may be called from any thread.
class PasswordGate {
public:
    // How long a success is remembered across connections, and how many are.
    static constexpr std::int64_t kRememberedMilliseconds = 5 * 60000;
    static constexpr std::size_t kRememberedCapacity = 256;

    // A fresh random key is drawn here; without one (the system gave no random bytes) nothing is
    // remembered and every connection's first request runs the hash.
    PasswordGate(std::string userName, std::string storedForm);
    PasswordGate(const PasswordGate&) = delete;
    PasswordGate& operator=(const PasswordGate&) = delete;
    ~PasswordGate();

    const std::string& userName() const { return m_userName; }
    const std::string& storedForm() const { return m_storedForm; }
    LoginBackOff& backOff() { return m_backOff; }

    // HMAC-SHA256 of an Authorization field's value under this Start's key (32 bytes), or empty
    // without a key.
    std::string fieldMac(std::string_view fieldValue) const;

    // Whether a field of this MAC was accepted less than kRememberedMilliseconds before now
    // (elapsed milliseconds).
    bool remembers(std::string_view mac, std::int64_t now) const;
    // The field of this MAC was accepted at now: remembered, in place of the oldest when full.
    void remember(const std::string& mac, std::int64_t now);

private:
    struct Remembered {
        std::string mac;
        std::int64_t acceptedAt = 0;
    };
    const std::string m_userName;
    const std::string m_storedForm;
    std::string m_key;  // 32 random bytes, wiped at the end; empty: none could be had
    LoginBackOff m_backOff;
    mutable std::mutex m_lock;
    std::vector<Remembered> m_remembered;  // guarded by m_lock
};

// The authorization step, called by the request path once a request is taken and before it is
// dispatched. True when the request may be answered: no password is asked, or its
// Authorization field is one already accepted (on this connection, or remembered), or it gives
// the user and password (the slow check; the thread's before-blocking step runs first, since it
// holds the thread some 140 ms). Otherwise it answers "401 Unauthorized" with
// `WWW-Authenticate: Basic realm="tolvex", charset="UTF-8"` and returns false; a wrong user or
// password is logged (the address and the user as given, escaped) and recorded for its client's
// back-off. A client still in its back-off gets the 401 without a check. Sets the connection's
// authenticatedUser (empty unless accepted). Worker thread.
bool authorizeRequest(ClientConnection& connection);

// When the request at the front of the connection's inbox (its head ended) may have its
// credentials checked: 0 when at once (no password asked, no Authorization field, a field
// already accepted, a client not in back-off), else the elapsed milliseconds at which its
// client's back-off ends. Whoever holds the connection, before it serves the request: the
// accept loop and the pollers hold the connection, unwatched, until then.
std::int64_t credentialsCheckDueAt(const ClientConnection& connection);

}  // namespace tolvex::core
