#include "platform/net.h"

#include "platform/before_blocking.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iterator>

#ifdef _WIN32
#include <io.h>
#include <winsock2.h>

// After winsock2.h: alone it would bring in the old winsock.h.
#include <windows.h>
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
#include <sys/resource.h>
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
NativeSocket createStreamSocket(int family) {
#if defined(_WIN32)
    return ::WSASocketW(family, SOCK_STREAM, 0, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
#elif defined(SOCK_CLOEXEC)
    return ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
#else
    int fd = ::socket(family, SOCK_STREAM, 0);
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

// The address in a socket address of either family; false for any other family.
bool peerAddressOf(const sockaddr_storage& endpoint, PeerAddress* address, int* port) {
    if (endpoint.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&endpoint);
        *address = PeerAddress::fromIpv4(ntohl(v4->sin_addr.s_addr));
        *port = ntohs(v4->sin_port);
        return true;
    }
    if (endpoint.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&endpoint);
        std::uint8_t bytes[16];
        std::memcpy(bytes, &v6->sin6_addr, sizeof bytes);
        *address = PeerAddress::fromIpv6(bytes);
        *port = ntohs(v6->sin6_port);
        return true;
    }
    return false;
}

// Binds and listens, closing the socket on failure.
bool bindAndListen(NativeSocket listener, const sockaddr* address, NativeLength length,
                   int backlog) {
    if (::bind(listener, address, length) != 0 || ::listen(listener, backlog) != 0) {
        closeSocket(static_cast<Socket>(listener));
        return false;
    }
    return true;
}

void allowAddressReuse(NativeSocket listener) {
    int on = 1;
#ifdef _WIN32
    // SO_REUSEADDR here would let this listener take a port another program listens on (and
    // another program take ours); exclusive use refuses both. A port whose last connections are
    // still closing is bindable here without any option.
    ::setsockopt(listener, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
                 sizeof on);
#else
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on);
#endif
}

// The dual-stack listener, or an invalid socket when the system has no IPv6 or will not take
// IPv4 clients on an IPv6 socket (Windows, and some systems, make IPv6 sockets IPv6-only unless
// told otherwise; one that stays so would lose every IPv4 client).
NativeSocket openDualStackListener(int port, int backlog) {
    NativeSocket listener = createStreamSocket(AF_INET6);
    if (!isValid(listener)) {
        return listener;
    }
    allowAddressReuse(listener);
    int v6Only = 0;
    if (::setsockopt(listener, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&v6Only),
                     sizeof v6Only) != 0) {
        closeSocket(static_cast<Socket>(listener));
        return static_cast<NativeSocket>(kInvalidSocket);
    }
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    address.sin6_port = htons(static_cast<std::uint16_t>(port));
    if (!bindAndListen(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address,
                       backlog)) {
        return static_cast<NativeSocket>(kInvalidSocket);
    }
    return listener;
}

}  // namespace

PeerAddress PeerAddress::fromIpv4(Ipv4Address address) {
    PeerAddress mapped;
    mapped.bytes[10] = 0xFF;
    mapped.bytes[11] = 0xFF;
    for (int at = 0; at < 4; ++at) {
        mapped.bytes[static_cast<std::size_t>(12 + at)] =
            static_cast<std::uint8_t>(address >> (24 - 8 * at));
    }
    return mapped;
}

PeerAddress PeerAddress::fromIpv6(const std::uint8_t (&bytes)[16]) {
    PeerAddress address;
    std::copy(std::begin(bytes), std::end(bytes), address.bytes.begin());
    return address;
}

bool PeerAddress::isIpv4() const {
    static constexpr std::uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    return std::equal(std::begin(kMappedPrefix), std::end(kMappedPrefix), bytes.begin());
}

std::string addressText(const PeerAddress& address) {
    if (address.isIpv4()) {
        return dottedAddress((Ipv4Address{address.bytes[12]} << 24) |
                             (Ipv4Address{address.bytes[13]} << 16) |
                             (Ipv4Address{address.bytes[14]} << 8) | address.bytes[15]);
    }
    in6_addr raw{};
    std::memcpy(&raw, address.bytes.data(), sizeof raw);
    char text[INET6_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET6, &raw, text, sizeof text) == nullptr) {
        return {};
    }
    return text;
}

void startSocketLayer() {
#ifdef _WIN32
    WSADATA description;
    ::WSAStartup(MAKEWORD(2, 0), &description);
#endif
}

Socket openTcpListener(int port, int backlog) {
    NativeSocket dualStack = openDualStackListener(port, backlog);
    if (isValid(dualStack)) {
        return static_cast<Socket>(dualStack);
    }
    NativeSocket listener = createStreamSocket(AF_INET);
    if (!isValid(listener)) {
        return kInvalidSocket;
    }
    allowAddressReuse(listener);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (!bindAndListen(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address,
                       backlog)) {
        return kInvalidSocket;
    }
    return static_cast<Socket>(listener);
}

int boundPort(Socket listener) {
    PeerAddress address;
    int port = 0;
    return socketEndpoint(listener, false, &address, &port) ? port : 0;
}

bool takesIpv6Clients(Socket listener) {
    sockaddr_storage endpoint{};
    NativeLength length = sizeof endpoint;
    return ::getsockname(native(listener), reinterpret_cast<sockaddr*>(&endpoint), &length) == 0 &&
           endpoint.ss_family == AF_INET6;
}

bool socketEndpoint(Socket socket, bool peer, PeerAddress* address, int* port) {
    sockaddr_storage endpoint{};
    NativeLength length = sizeof endpoint;
    sockaddr* raw = reinterpret_cast<sockaddr*>(&endpoint);
    int result = peer ? ::getpeername(native(socket), raw, &length)
                      : ::getsockname(native(socket), raw, &length);
    if (result != 0) {
        return false;
    }
    PeerAddress found;
    int foundPort = 0;
    if (!peerAddressOf(endpoint, &found, &foundPort)) {
        return false;
    }
    *address = found;
    *port = foundPort;
    return true;
}

Socket acceptConnection(Socket listener, PeerAddress* peer) {
    sockaddr_storage address{};
    NativeLength length = sizeof address;
#if defined(__linux__)
    NativeSocket connection = ::accept4(native(listener), reinterpret_cast<sockaddr*>(&address),
                                        &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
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
#if !defined(__linux__)
    setNonBlocking(static_cast<Socket>(connection), true);
#endif
    int port = 0;
    if (!peerAddressOf(address, peer, &port)) {
        *peer = PeerAddress{};
    }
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
    // Read at the offset itself: no shared file position moves.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    DWORD taken = 0;
    HANDLE file = reinterpret_cast<HANDLE>(::_get_osfhandle(fileDescriptor));
    std::int64_t read = -1;
    if (::ReadFile(file, buffer, static_cast<DWORD>(wanted), &taken, &at)) {
        read = taken;
    } else if (GetLastError() == ERROR_HANDLE_EOF) {
        read = 0;
    }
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

FirstReady waitReadableFirst(Socket first, Socket second, std::int64_t timeoutMilliseconds) {
    PollEntry entries[2]{};
    entries[0].fd = native(first);
    entries[0].events = POLLIN;
    entries[1].fd = native(second);
    entries[1].events = POLLIN;
    int timeout = static_cast<int>(std::clamp<std::int64_t>(timeoutMilliseconds, 0, 1 << 30));
    if (pollSockets(entries, 2, timeout) <= 0) {
        return FirstReady::Neither;
    }
    if (entries[0].revents != 0) {
        return FirstReady::First;
    }
    return entries[1].revents != 0 ? FirstReady::Second : FirstReady::Neither;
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

namespace {

// Where a client elsewhere cannot reach this machine: link-local addresses (fe80::/10, which
// need an interface name a URL does not carry) and the IPv6 loopback.
bool unreachableFromTheNetwork(const PeerAddress& address) {
    static constexpr std::uint8_t kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return (address.bytes[0] == 0xFE && (address.bytes[1] & 0xC0) == 0x80) ||
           std::equal(std::begin(kLoopback), std::end(kLoopback), address.bytes.begin());
}

}  // namespace

std::vector<std::string> networkAddresses() {
    std::vector<PeerAddress> found;
    auto take = [&found](const sockaddr* raw) {
        sockaddr_storage endpoint{};
        std::memcpy(&endpoint, raw,
                    raw->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in));
        PeerAddress address;
        int port = 0;
        if (peerAddressOf(endpoint, &address, &port)) {
            found.push_back(address);
        }
    };
#ifdef _WIN32
    // The host's own name resolves to the addresses of its interfaces.
    char hostName[256] = {};
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    addrinfo* results = nullptr;
    if (::gethostname(hostName, sizeof hostName - 1) == 0 &&
        ::getaddrinfo(hostName, nullptr, &hints, &results) == 0) {
        for (addrinfo* at = results; at != nullptr; at = at->ai_next) {
            if (at->ai_addr != nullptr && (at->ai_family == AF_INET || at->ai_family == AF_INET6)) {
                take(at->ai_addr);
            }
        }
        ::freeaddrinfo(results);
    }
#else
    ifaddrs* interfaces = nullptr;
    if (::getifaddrs(&interfaces) != 0) {
        return {};
    }
    for (ifaddrs* at = interfaces; at != nullptr; at = at->ifa_next) {
        if (at->ifa_addr == nullptr ||
            (at->ifa_addr->sa_family != AF_INET && at->ifa_addr->sa_family != AF_INET6) ||
            (at->ifa_flags & IFF_UP) == 0 || (at->ifa_flags & IFF_LOOPBACK) != 0) {
            continue;
        }
        take(at->ifa_addr);
    }
    ::freeifaddrs(interfaces);
#endif
    std::vector<std::string> texts;
    auto add = [&texts](std::string text) {
        if (std::find(texts.begin(), texts.end(), text) == texts.end()) {
            texts.push_back(std::move(text));
        }
    };
    for (const PeerAddress& address : found) {
        // 127.0.0.0/8 is shown once, by the caller, as 127.0.0.1.
        if (address.isIpv4() && address.bytes[12] != 127) {
            add(addressText(address));
        }
    }
    for (const PeerAddress& address : found) {
        if (!address.isIpv4() && !unreachableFromTheNetwork(address)) {
            add(addressText(address));
        }
    }
    return texts;
}

std::int64_t raiseOpenDescriptorLimit() {
    constexpr std::int64_t kWanted = 65536;
#ifdef _WIN32
    return kWanted;
#else
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return 1024;
    }
    rlim_t wanted = limit.rlim_max == RLIM_INFINITY
                        ? static_cast<rlim_t>(kWanted)
                        : std::min(limit.rlim_max, static_cast<rlim_t>(kWanted));
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= wanted) {
        return limit.rlim_cur == RLIM_INFINITY
                   ? kWanted
                   : std::min(static_cast<std::int64_t>(limit.rlim_cur), kWanted);
    }
    limit.rlim_cur = wanted;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
        ::getrlimit(RLIMIT_NOFILE, &limit);
    }
    return static_cast<std::int64_t>(limit.rlim_cur);
#endif
}

}  // namespace tolvex::platform
