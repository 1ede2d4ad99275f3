#include "core/net_additions.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace tolvex::platform {

namespace {

// A new stream socket, close-on-exec and non-blocking from the start, so that no script run
// started meanwhile inherits it and no connect ever blocks.
int newSocket(int family) {
    return ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
}

}  // namespace

Socket connectLocalSocket(std::string_view path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must fit with its terminating zero; an empty one would name the abstract space.
    if (path.empty() || path.size() >= sizeof address.sun_path ||
        path.find('\0') != std::string_view::npos) {
        return kInvalidSocket;
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    int fd = newSocket(AF_UNIX);
    if (fd < 0) {
        return kInvalidSocket;
    }
    int result;
    do {
        result = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        ::close(fd);
        return kInvalidSocket;
    }
    return fd;
}

Socket connectLoopbackPort(int port, std::int64_t timeoutMilliseconds) {
    if (port <= 0 || port > 65535) {
        return kInvalidSocket;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int fd = newSocket(AF_INET);
    if (fd < 0) {
        return kInvalidSocket;
    }
    bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (!connected && (errno == EINPROGRESS || errno == EINTR)) {
        pollfd entry{fd, POLLOUT, 0};
        int error = 0;
        socklen_t length = sizeof error;
        int timeout = static_cast<int>(std::clamp<std::int64_t>(timeoutMilliseconds, 0, 1 << 30));
        connected = ::poll(&entry, 1, timeout) == 1 &&
                    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
    if (!connected) {
        ::close(fd);
        return kInvalidSocket;
    }
    return fd;
}

bool waitForAny(SocketWait* entries, std::size_t count, std::int64_t timeoutMilliseconds) {
    std::vector<pollfd> polled;
    for (std::size_t i = 0; i < count; ++i) {
        entries[i].ready = false;
        short events = static_cast<short>((entries[i].forReading ? POLLIN : 0) |
                                          (entries[i].forWriting ? POLLOUT : 0));
        // An entry left out still keeps its place, so that the results line up.
        polled.push_back(
            {entries[i].socket == kInvalidSocket ? -1 : static_cast<int>(entries[i].socket), events,
             0});
    }
    int timeout = static_cast<int>(std::clamp<std::int64_t>(timeoutMilliseconds, 0, 1 << 30));
    if (::poll(polled.data(), polled.size(), timeout) <= 0) {
        return false;
    }
    for (std::size_t i = 0; i < count; ++i) {
        entries[i].ready = polled[i].revents != 0;
    }
    return true;
}

}  // namespace tolvex::platform
