// What the targets that drive the request reader on a real socket share: the serving state the
// request path reads, a socket pair whose client has sent its bytes and closed its side, and
// the step to the next request on a kept connection.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <string_view>

#include "core/client_connection.h"
#include "core/connection.h"
#include "core/server_settings.h"
#include "fuzz_check.h"

namespace tolvex::fuzz {

// Sets the process-wide settings and state the request path reads. Once, as a static's
// initializer; true.
inline bool setUpServing() {
    core::setRootFolder("/srv/www");
    core::serverSettings().sleepMilliseconds = 0;
    core::serverState().running = 1;
    return true;
}

// The two ends of a connection whose client sent bytes and closed its sending side: the
// server's end for a ClientConnection. Both are closed with the value.
class SentBytes {
public:
    // The bytes must fit the socket's buffer (the targets' longest input stays far below it).
    explicit SentBytes(std::string_view bytes) {
        TOLVEX_FUZZ_CHECK(::socketpair(AF_UNIX, SOCK_STREAM, 0, m_ends) == 0);
        TOLVEX_FUZZ_CHECK(bytes.empty() ||
                          ::send(m_ends[1], bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
                              static_cast<ssize_t>(bytes.size()));
        ::shutdown(m_ends[1], SHUT_WR);
    }
    ~SentBytes() {
        ::close(m_ends[0]);
        ::close(m_ends[1]);
    }
    SentBytes(const SentBytes&) = delete;
    SentBytes& operator=(const SentBytes&) = delete;

    int serverEnd() const { return m_ends[0]; }

private:
    int m_ends[2] = {-1, -1};
};

// What comes after a request that kept the connection open, as the server goes on: the next
// request from the inbox, received on when it is not there whole. With the client's side
// closed no receive waits, and no request is ever left to wait for.
inline core::Arrival nextArrival(core::ClientConnection& connection) {
    core::Arrival arrival = core::arrivedSoFar(connection);
    if (arrival == core::Arrival::Incomplete) {
        arrival = core::receiveArrived(connection);
    }
    TOLVEX_FUZZ_CHECK(arrival != core::Arrival::Incomplete);
    return arrival;
}

}  // namespace tolvex::fuzz
