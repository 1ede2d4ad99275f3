#include "platform/net.h"

#include "platform/before_blocking.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>

#ifdef _WIN32
#include <io.h>
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/sendfile.h>
#endif
#include <ifaddrs.h>
#include <net/if.h>
#endif

namespace tolvex::platform {

namespace {

#ifdef _WIN32
using NativeSocket = SOCKET;
using NativeLength = int;
NativeSocket native(Socket socket) {
    return static_cast<NativeSocket>(socket);
}
bool lastErrorWouldBlock() {
    return WSAGetLastError() == WSAEWOULDBLOCK;
}
bool lastErrorInterrupted() {
    return WSAGetLastError() == WSAEINTR;
}
int pollSockets(WSAPOLLFD* entries, unsigned count, int timeout) {
    return WSAPoll(entries, count, timeout);
}
using PollEntry = WSAPOLLFD;
#else
using NativeSocket = int;
using NativeLength = socklen_t;
NativeSocket native(Socket socket) {
    return static_cast<NativeSocket>(socket);
}
bool lastErrorWouldBlock() {
    return errno == EAGAIN || errno == EWOULDBLOCK;
}
bool lastErrorInterrupted() {
    return errno == EINTR;
}
int pollSockets(pollfd* entries, nfds_t count, int timeout) {
    return ::poll(entries, count, timeout);
}
using PollEntry = pollfd;
#endif

// Socket descriptors must not leak into the script interpreters the workers start.
NativeSocket createStreamSocket() {
#if defined(_WIN32)
    return ::WSASocketW(AF_INET, SOCK_STREAM, 0, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
#elif defined(SOCK_CLOEXEC)
    return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
#else
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd >= 0) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    return fd;
#endif
}

bool isValid(NativeSocket socket) {
#ifdef _WIN32
    return socket != INVALID_SOCKET;
#else
    return socket >= 0;
#endif
}

WaitResult waitFor(Socket socket, short events, std::int64_t timeoutMilliseconds) {
    if (timeoutMilliseconds > 0) {
        runBeforeBlocking();
    }
    PollEntry entry{};
    entry.fd = native(socket);
    entry.events = events;
    int timeout = static_cast<int>(std::clamp<std::int64_t>(timeoutMilliseconds, 0, 1 << 30));
    int ready = pollSockets(&entry, 1, timeout);
    if (ready == 0 || (ready < 0 && lastErrorInterrupted())) {
        return WaitResult::TimedOut;
    }
    if (ready < 0 || (entry.revents & (POLLERR | POLLNVAL)) != 0) {
        return WaitResult::Failed;
    }
    // A peer that hung up still lets its last bytes be read, but can take nothing more.
    if ((entry.revents & POLLHUP) != 0 && (events & POLLOUT) != 0) {
        return WaitResult::Failed;
    }
    return WaitResult::Ready;
}

}  // namespace

void startSocketLayer() {
#ifdef _WIN32
    WSADATA description;
    ::WSAStartup(MAKEWORD(2, 0), &description);
#endif
}

Socket openTcpListener(int port, int backlog) {
    NativeSocket listener = createStreamSocket();
    if (!isValid(listener)) {
        return kInvalidSocket;
    }
    int reuse = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&reuse),
                 sizeof reuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, backlog) != 0) {
        closeSocket(static_cast<Socket>(listener));
        return kInvalidSocket;
    }
    return static_cast<Socket>(listener);
}

int boundPort(Socket listener) {
    sockaddr_in address{};
    NativeLength length = sizeof address;
    if (::getsockname(native(listener), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return 0;
    }
    return ntohs(address.sin_port);
}

bool socketEndpoint(Socket socket, bool peer, Ipv4Address* address, int* port) {
    sockaddr_in endpoint{};
    NativeLength length = sizeof endpoint;
    sockaddr* raw = reinterpret_cast<sockaddr*>(&endpoint);
    int result = peer ? ::getpeername(native(socket), raw, &length)
                      : ::getsockname(native(socket), raw, &length);
    if (result != 0 || endpoint.sin_family != AF_INET) {
        return false;
    }
    *address = ntohl(endpoint.sin_addr.s_addr);
    *port = ntohs(endpoint.sin_port);
    return true;
}

Socket acceptConnection(Socket listener, Ipv4Address* peer) {
    sockaddr_in address{};
    NativeLength length = sizeof address;
#if defined(__linux__)
    NativeSocket connection =
        ::accept4(native(listener), reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
#else
    NativeSocket connection =
        ::accept(native(listener), reinterpret_cast<sockaddr*>(&address), &length);
#if !defined(_WIN32)
    if (isValid(connection)) {
        ::fcntl(connection, F_SETFD, FD_CLOEXEC);
    }
#endif
#endif
    if (!isValid(connection)) {
        return kInvalidSocket;
    }
    *peer = address.sin_family == AF_INET ? ntohl(address.sin_addr.s_addr) : 0;
    return static_cast<Socket>(connection);
}

void shutdownSocket(Socket socket) {
    if (socket == kInvalidSocket) {
        return;
    }
#ifdef _WIN32
    ::shutdown(native(socket), SD_BOTH);
#else
    ::shutdown(native(socket), SHUT_RDWR);
#endif
}

void closeSocket(Socket socket) {
    if (socket == kInvalidSocket) {
        return;
    }
#ifdef _WIN32
    ::closesocket(native(socket));
#else
    ::close(native(socket));
#endif
}

bool setNonBlocking(Socket socket, bool nonBlocking) {
#ifdef _WIN32
    u_long mode = nonBlocking ? 1 : 0;
    return ::ioctlsocket(native(socket), FIONBIO, &mode) == 0;
#else
    int mode = nonBlocking ? 1 : 0;  // one call, where reading and setting the flags takes two
    return ::ioctl(native(socket), FIONBIO, &mode) == 0;
#endif
}

namespace {

// One receive or send, made again when a signal interrupted it: the count moved, kWouldBlock
// when nothing could move on a non-blocking socket, kSocketFailed otherwise.
template <typename Call>
std::int64_t transferOnce(Call call) {
    for (;;) {
        auto count = call();
        if (count >= 0) {
            return static_cast<std::int64_t>(count);
        }
        if (lastErrorInterrupted()) {
            continue;
        }
        return lastErrorWouldBlock() ? kWouldBlock : kSocketFailed;
    }
}

}  // namespace

std::int64_t receiveSome(Socket socket, char* buffer, std::size_t capacity) {
    return transferOnce([&] {
#ifdef _WIN32
        return ::recv(native(socket), buffer, static_cast<int>(capacity), 0);
#else
        return ::recv(native(socket), buffer, capacity, 0);
#endif
    });
}

std::int64_t sendSome(Socket socket, const char* data, std::size_t size) {
    return transferOnce([&] {
#if defined(_WIN32)
        return ::send(native(socket), data, static_cast<int>(std::min<std::size_t>(size, 1 << 30)),
                      0);
#elif defined(MSG_NOSIGNAL)
        return ::send(native(socket), data, size, MSG_NOSIGNAL);
#else
        return ::send(native(socket), data, size, 0);
#endif
    });
}

std::int64_t sendFileSome(Socket socket, int fileDescriptor, std::int64_t offset,
                          std::int64_t count) {
    if (count <= 0) {
        return 0;
    }
#ifdef __linux__
    // sendfile takes no MSG_NOSIGNAL: a client that hangs up mid-body would raise SIGPIPE and
    // end the whole process. Broken pipes are therefore ignored process-wide (the failed call
    // then reports EPIPE); the process runner restores default handling in its children.
    static const bool brokenPipesIgnored = [] {
        std::signal(SIGPIPE, SIG_IGN);
        return true;
    }();
    (void)brokenPipesIgnored;
    for (;;) {
        off_t position = static_cast<off_t>(offset);
        ssize_t sent = ::sendfile(native(socket), fileDescriptor, &position,
                                  static_cast<std::size_t>(std::min<std::int64_t>(count, 1 << 30)));
        if (sent >= 0) {
            return sent;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return kWouldBlock;
        }
        if (errno != EINVAL && errno != ENOSYS) {
            return kSocketFailed;
        }
        break;  // this file cannot be sent straight: fall back to reading it
    }
#endif
    char buffer[65536];
    std::size_t wanted = static_cast<std::size_t>(std::min<std::int64_t>(count, sizeof buffer));
#ifdef _WIN32
    if (::_lseeki64(fileDescriptor, offset, SEEK_SET) < 0) {
        return kSocketFailed;
    }
    int read = ::_read(fileDescriptor, buffer, static_cast<unsigned>(wanted));
#else
    ssize_t read;
    do {
        read = ::pread(fileDescriptor, buffer, wanted, static_cast<off_t>(offset));
    } while (read < 0 && errno == EINTR);
#endif
    if (read <= 0) {
        return read == 0 ? 0 : kSocketFailed;
    }
    // A partial send drops the rest of the buffer; the caller asks again from the new offset.
    return sendSome(socket, buffer, static_cast<std::size_t>(read));
}

WaitResult waitWritable(Socket socket, std::int64_t timeoutMilliseconds) {
    return waitFor(socket, POLLOUT, timeoutMilliseconds);
}

WaitResult waitReadable(Socket socket, std::int64_t timeoutMilliseconds) {
    return waitFor(socket, POLLIN, timeoutMilliseconds);
}

bool peerHasGone(Socket socket) {
    PollEntry entry{};
    entry.fd = native(socket);
#ifdef POLLRDHUP
    // The end of stream shows even behind unread bytes, which a peek would see first.
    entry.events = POLLRDHUP;
#else
    entry.events = POLLIN;
#endif
    int ready = pollSockets(&entry, 1, 0);
    if (ready <= 0) {
        return ready < 0 && !lastErrorInterrupted();
    }
    if ((entry.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
        return true;
    }
#ifdef POLLRDHUP
    return (entry.revents & POLLRDHUP) != 0;
#else
    if ((entry.revents & POLLIN) == 0) {
        return false;
    }
    char next;
    int peeked = ::recv(native(socket), &next, 1, MSG_PEEK);
    return peeked == 0 || (peeked < 0 && !lastErrorWouldBlock() && !lastErrorInterrupted());
#endif
}

std::string dottedAddress(Ipv4Address address) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", (address >> 24) & 0xFFu,
                  (address >> 16) & 0xFFu, (address >> 8) & 0xFFu, address & 0xFFu);
    return text;
}

std::vector<std::string> networkAddresses() {
    std::vector<Ipv4Address> found;
#ifdef _WIN32
    // The host's own name resolves to the addresses of its interfaces.
    char hostName[256] = {};
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* results = nullptr;
    if (::gethostname(hostName, sizeof hostName - 1) == 0 &&
        ::getaddrinfo(hostName, nullptr, &hints, &results) == 0) {
        for (addrinfo* at = results; at != nullptr; at = at->ai_next) {
            const auto* address = reinterpret_cast<const sockaddr_in*>(at->ai_addr);
            found.push_back(ntohl(address->sin_addr.s_addr));
        }
        ::freeaddrinfo(results);
    }
#else
    ifaddrs* interfaces = nullptr;
    if (::getifaddrs(&interfaces) != 0) {
        return {};
    }
    for (ifaddrs* at = interfaces; at != nullptr; at = at->ifa_next) {
        if (at->ifa_addr == nullptr || at->ifa_addr->sa_family != AF_INET ||
            (at->ifa_flags & IFF_UP) == 0 || (at->ifa_flags & IFF_LOOPBACK) != 0) {
            continue;
        }
        const auto* address = reinterpret_cast<const sockaddr_in*>(at->ifa_addr);
        found.push_back(ntohl(address->sin_addr.s_addr));
    }
    ::freeifaddrs(interfaces);
#endif
    std::vector<std::string> texts;
    for (Ipv4Address address : found) {
        std::string text = dottedAddress(address);
        // 127.0.0.0/8 is shown once, by the caller, as 127.0.0.1.
        if ((address >> 24) != 127 && std::find(texts.begin(), texts.end(), text) == texts.end()) {
            texts.push_back(std::move(text));
        }
    }
    return texts;
}

}  // namespace tolvex::platform
