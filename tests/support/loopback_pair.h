// Two ends of a real TCP connection on 127.0.0.1: the server end for a ClientConnection, the
// client end read to its close on a thread of its own, so that a long answer never fills the
// socket buffers and stalls the sender.
#pragma once

#include <string>
#include <thread>

#include <cerrno>

#include "support/socket_pair.h"

namespace tolvex::testing {

class LoopbackPair {
public:
    LoopbackPair() {
        if (!m_ends.ready()) {
            return;
        }
        // A generous bound, so that a runner that never closes cannot hang the test.
        setReceiveTimeout(m_ends.clientEnd(), 60);
        m_reader = std::thread([this] {
            char buffer[65536];
            for (;;) {
                long count = receiveOn(m_ends.clientEnd(), buffer, sizeof buffer);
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
        m_ends.closeServerEnd();
        if (m_reader.joinable()) {
            m_reader.join();
        }
    }
    LoopbackPair(const LoopbackPair&) = delete;
    LoopbackPair& operator=(const LoopbackPair&) = delete;

    bool ready() const { return m_ends.ready(); }

    // The client hangs up, as a browser whose user gave up: the reader ends and the server end
    // sees the end of the stream. Any thread.
    void hangUp() { ::shutdown(m_ends.clientEnd(), kShutBoth); }
    // Non-blocking, as the request reader leaves it for the whole answer.
    int serverEnd() const { return m_ends.serverEnd(); }

    // Closes the server end, as the dispatcher does after the answer, and returns every byte the
    // client received.
    std::string closeAndReceive() {
        m_ends.closeServerEnd();
        if (m_reader.joinable()) {
            m_reader.join();
        }
        return m_received;
    }

private:
    SocketPair m_ends;
    std::thread m_reader;
    std::string m_received;
};

}  // namespace tolvex::testing
