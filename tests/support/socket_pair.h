// Two connected ends of a real TCP connection on 127.0.0.1, with no server behind them: the
// server end as an accept gives it (non-blocking) for the code under test, the client end for the
// test to send from and read. The same calls on POSIX and on Windows.
#pragma once

#include <utility>

#include "support/test_sockets.h"

namespace tolvex::testing {

class SocketPair {
public:
    // clientReceiveBuffer, when above 0, is fixed on the client end before it connects, so that
    // the system cannot take in much of an answer the test does not read: the server end's sends
    // then block soon.
    explicit SocketPair(int clientReceiveBuffer = 0) {
        int listener = openSocket(AF_INET);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener < 0 ||
            ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener, 1) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            if (listener >= 0) {
                closeSocketOf(listener);
            }
            return;
        }
        m_client = openSocket(AF_INET);
        if (m_client >= 0 && clientReceiveBuffer > 0) {
            ::setsockopt(m_client, SOL_SOCKET, SO_RCVBUF,
                         reinterpret_cast<const char*>(&clientReceiveBuffer),
                         sizeof clientReceiveBuffer);
        }
        if (m_client >= 0 &&
            ::connect(m_client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            m_server = acceptOn(listener);
        }
        closeSocketOf(listener);
        if (m_server >= 0) {
            makeNonBlocking(m_server);
        }
    }
    ~SocketPair() {
        closeServerEnd();
        closeClientEnd();
    }
    SocketPair(const SocketPair&) = delete;
    SocketPair& operator=(const SocketPair&) = delete;

    bool ready() const { return m_server >= 0 && m_client >= 0; }
    int serverEnd() const { return m_server; }
    int clientEnd() const { return m_client; }

    // Hands the server end over to whoever closes it from now on (a ClientConnection).
    int takeServerEnd() { return std::exchange(m_server, -1); }
    // Hands the client end over (to a Client, which closes it).
    int takeClientEnd() { return std::exchange(m_client, -1); }

    void closeServerEnd() {
        if (m_server >= 0) {
            closeSocketOf(std::exchange(m_server, -1));
        }
    }
    void closeClientEnd() {
        if (m_client >= 0) {
            closeSocketOf(std::exchange(m_client, -1));
        }
    }

private:
    int m_server = -1;
    int m_client = -1;
};

}  // namespace tolvex::testing
