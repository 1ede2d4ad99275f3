// A test's own TCP client on a loopback connection, which reads whole answers as a client on a
// persistent connection tells them apart.
#pragma once

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include "support/loopback.h"
#include "support/test_sockets.h"

namespace tolvex::testing {

enum class Loopback { Ipv4, Ipv6 };

// A client end already connected (the client end of a SocketPair), which the Client closes.
struct ConnectedEnd {
    int descriptor = -1;
};

// A connected loopback client socket (127.0.0.1, or ::1), closed on destruction.
class Client {
public:
    explicit Client(int port, Loopback loopback = Loopback::Ipv4)
        : m_fd(loopback == Loopback::Ipv6 ? connectIpv6Loopback(port) : connectLoopback(port)) {}
    explicit Client(ConnectedEnd end) : m_fd(end.descriptor) {}
    ~Client() {
        if (m_fd >= 0) {
            closeSocketOf(m_fd);
        }
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool connected() const { return m_fd >= 0; }
    int descriptor() const { return m_fd; }

    void send(std::string_view bytes) {
        while (!bytes.empty()) {
            long sent = sendOn(m_fd, bytes.data(), bytes.size());
            if (sent <= 0) {
                return;
            }
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
    }

    void shutdownSending() { ::shutdown(m_fd, kShutWrite); }

    // Reads until the server closes (or the limit passes); everything received.
    std::string readToEnd(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::string out = std::exchange(m_unread, {});
        auto until = std::chrono::steady_clock::now() + limit;
        char buffer[65536];
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                m_timedOut = true;
                return out;
            }
            if (pollOne(m_fd, POLLIN, static_cast<int>(left.count())) <= 0) {
                continue;
            }
            long count = receiveOn(m_fd, buffer, sizeof buffer);
            if (count <= 0) {
                return out;
            }
            out.append(buffer, static_cast<std::size_t>(count));
        }
    }

    // Reads one whole answer (see answerEnd) and returns it, leaving what follows it for the next
    // read; an answer without a length is read to the close.
    std::string readAnswer(bool headRequest = false,
                           std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        auto until = std::chrono::steady_clock::now() + limit;
        char buffer[65536];
        for (;;) {
            std::size_t end = answerEnd(m_unread, headRequest);
            if (end != std::string::npos) {
                std::string answer = m_unread.substr(0, end);
                m_unread.erase(0, end);
                return answer;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                m_timedOut = true;
                return std::exchange(m_unread, {});
            }
            if (pollOne(m_fd, POLLIN, static_cast<int>(left.count())) <= 0) {
                continue;
            }
            long count = receiveOn(m_fd, buffer, sizeof buffer);
            if (count <= 0) {
                return std::exchange(m_unread, {});
            }
            m_unread.append(buffer, static_cast<std::size_t>(count));
        }
    }

    // Reads exactly size bytes (fewer when the server closes first or the limit passes).
    std::string readSome(std::size_t size,
                         std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::string out = m_unread.substr(0, size);
        m_unread.erase(0, out.size());
        auto until = std::chrono::steady_clock::now() + limit;
        char buffer[4096];
        while (out.size() < size && std::chrono::steady_clock::now() < until) {
            if (pollOne(m_fd, POLLIN, 50) <= 0) {
                continue;
            }
            long count = receiveOn(m_fd, buffer, std::min(sizeof buffer, size - out.size()));
            if (count <= 0) {
                break;
            }
            out.append(buffer, static_cast<std::size_t>(count));
        }
        return out;
    }

    bool timedOut() const { return m_timedOut; }

    // True when, right now, nothing has come from the server since the last read and it has
    // not closed: a check of the moment, which waits for nothing.
    bool nothingArrived() const { return m_unread.empty() && pollOne(m_fd, POLLIN, 0) == 0; }

    // True when the server closes the connection within the limit with nothing more sent; false
    // when it stays open and silent that long (or sends something).
    bool closedByServer(std::chrono::milliseconds limit) {
        if (!m_unread.empty()) {
            return false;
        }
        if (pollOne(m_fd, POLLIN, static_cast<int>(limit.count())) <= 0) {
            return false;
        }
        char next;
        return receiveOn(m_fd, &next, 1, MSG_PEEK) <= 0;
    }

private:
    int m_fd = -1;
    bool m_timedOut = false;
    std::string m_unread;  // received past the last answer readAnswer returned
};

}  // namespace tolvex::testing
