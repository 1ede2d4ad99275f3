// Two ends of a real TCP connection on 127.0.0.1: the server end for a ClientConnection, the
// client end read to its close on a thread of its own, so that a long answer never fills the
// socket buffers and stalls the sender.
#pragma once

#include <string>
#include <thread>

#include <cerrno>

#include "support/test_sockets.h"

namespace tolvex::testing {

class LoopbackPair {
public:
    LoopbackPair() {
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
        if (m_client >= 0 &&
            ::connect(m_client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            m_server = acceptOn(listener);
        }
        closeSocketOf(listener);
        if (m_server < 0) {
            return;
        }
        // The request reader leaves the socket non-blocking for the whole answer.
        makeNonBlocking(m_server);
        // A generous bound, so that a runner that never closes cannot hang the test.
        setReceiveTimeout(m_client, 60);
        m_reader = std::thread([this] {
            char buffer[65536];
            for (;;) {
                long count = receiveOn(m_client, buffer, sizeof buffer);
                if (count < 0 && interruptedCall()) {
                    continue;  // an ended script's SIGCHLD may land on this thread
                }
                if (count <= 0) {
                    return;
                }
                m_received.append(buffer, static_cast<std::size_t>(count));
            }
        });
    }

    ~LoopbackPair() {
        closeServerEnd();
        if (m_reader.joinable()) {
            m_reader.join();
        }
        if (m_client >= 0) {
            closeSocketOf(m_client);
        }
    }
    LoopbackPair(const LoopbackPair&) = delete;
    LoopbackPair& operator=(const LoopbackPair&) = delete;

    bool ready() const { return m_server >= 0; }

    // The client hangs up, as a browser whose user gave up: the reader ends and the server end
    // sees the end of the stream. Any thread.
    void hangUp() { ::shutdown(m_client, kShutBoth); }
    int serverEnd() const { return m_server; }

    // Closes the server end, as the dispatcher does after the answer, and returns every byte the
    // client received.
    std::string closeAndReceive() {
        closeServerEnd();
        if (m_reader.joinable()) {
            m_reader.join();
        }
        return m_received;
    }

private:
    void closeServerEnd() {
        if (m_server >= 0) {
            closeSocketOf(m_server);
            m_server = -1;
        }
    }

    int m_server = -1;
    int m_client = -1;
    std::thread m_reader;
    std::string m_received;
};

}  // namespace tolvex::testing
