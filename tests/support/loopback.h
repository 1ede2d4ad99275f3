// Loopback helpers for tests: a free port, and a plain HTTP exchange with 127.0.0.1 (or ::1).
#pragma once

#include "support/test_sockets.h"

#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

namespace tolvex::testing {

// A port that was free a moment ago (bound to 0 and released).
inline int freePort() {
    int fd = openSocket(AF_INET);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    closeSocketOf(fd);
    return ntohs(address.sin_port);
}

// A connected socket to 127.0.0.1:port, or -1. The caller closes it. A receive buffer size
// above 0 is fixed before the connection exists, so that the system never takes in much of an
// answer on the client's behalf (a slow reader).
inline int connectLoopback(int port, int receiveBufferBytes = 0) {
    int fd = openSocket(AF_INET);
    if (receiveBufferBytes > 0) {
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&receiveBufferBytes),
                     sizeof receiveBufferBytes);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        closeSocketOf(fd);
        return -1;
    }
    setReceiveTimeout(fd, 10);
    return fd;
}

// True when this machine has the IPv6 loopback ::1 (a socket can be bound to it).
inline bool hasIpv6Loopback() {
    int fd = openSocket(AF_INET6);
    if (fd < 0) {
        return false;
    }
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    closeSocketOf(fd);
    return bound;
}

// A connected socket to [::1]:port, or -1. The caller closes it.
inline int connectIpv6Loopback(int port) {
    int fd = openSocket(AF_INET6);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    address.sin6_port = htons(static_cast<std::uint16_t>(port));
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0) {
            closeSocketOf(fd);
        }
        return -1;
    }
    setReceiveTimeout(fd, 10);
    return fd;
}

// A socket listening on the port on all interfaces, as another program holding it would (its
// descriptor is close-on-exec, so a program the test starts does not hold it too), or -1. The
// caller closes it.
inline int listenOn(int port) {
    int fd = openSocket(AF_INET);
    allowReuse(fd);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 1) != 0) {
        closeSocketOf(fd);
        return -1;
    }
    return fd;
}

// Sends the request and reads the answer until the server closes (or 10 s pass without data).
// Empty when nothing listens. A pause holds the connection silent that long before the request
// goes out, as a slow client would.
inline std::string exchange(int port, const std::string& request,
                            std::chrono::milliseconds pause = std::chrono::milliseconds(0)) {
    int fd = connectLoopback(port);
    if (fd < 0) {
        return {};
    }
    if (pause.count() > 0) {
        std::this_thread::sleep_for(pause);
    }
    (void)!sendOn(fd, request.data(), request.size());
    std::string answer;
    char buffer[4096];
    for (;;) {
        long count = receiveOn(fd, buffer, sizeof buffer);
        if (count <= 0) {
            break;
        }
        answer.append(buffer, static_cast<std::size_t>(count));
    }
    closeSocketOf(fd);
    return answer;
}

// Where the first whole answer in received ends, as a client on a persistent connection tells
// it: past any "100 Continue", at the end of the head for a HEAD request, a 204 or a 304, else
// after Content-Length body bytes. npos while it has not all come; an answer without a length ends
// with the connection only (npos too).
inline std::size_t answerEnd(std::string_view received, bool headRequest) {
    std::size_t start = 0;
    for (;;) {
        std::size_t headEnd = received.find("\r\n\r\n", start);
        if (headEnd == std::string_view::npos) {
            return headEnd;
        }
        headEnd += 4;
        std::string_view head = received.substr(start, headEnd - start);
        if (head.substr(0, 10) == "HTTP/1.1 1") {
            start = headEnd;  // an interim answer: the final one follows
            continue;
        }
        if (headRequest || head.substr(0, 12) == "HTTP/1.1 304" ||
            head.substr(0, 12) == "HTTP/1.1 204") {
            return headEnd;
        }
        std::size_t field = head.find("\r\nContent-Length: ");
        if (field == std::string_view::npos) {
            return std::string_view::npos;
        }
        std::size_t length = std::strtoull(head.data() + field + 18, nullptr, 10);
        return received.size() >= headEnd + length ? headEnd + length : std::string_view::npos;
    }
}

// The body of a chunked answer's bytes after its head, decoded; what a cut body held so far.
inline std::string dechunked(std::string_view body) {
    std::string out;
    std::size_t at = 0;
    for (;;) {
        std::size_t lineEnd = body.find("\r\n", at);
        if (lineEnd == std::string_view::npos) {
            return out;
        }
        std::size_t size =
            std::strtoull(std::string(body.substr(at, lineEnd - at)).c_str(), nullptr, 16);
        if (size == 0 || lineEnd + 2 + size > body.size()) {
            return out;
        }
        out.append(body.substr(lineEnd + 2, size));
        at = lineEnd + 2 + size + 2;
    }
}

}  // namespace tolvex::testing
