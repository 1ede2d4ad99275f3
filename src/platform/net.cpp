// The socket code the same on every system, over the system's socket calls as net_system.h names
// them: addresses, the listener, transfers, waits.
#include "platform/net.h"

#include "platform/before_blocking.h"
#include "platform/net_system.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <thread>
#include <utility>

namespace tolvex::platform {

using os::native;
using os::NativeLength;
using os::NativeSocket;

namespace {

WaitResult waitFor(Socket socket, short events, std::int64_t timeoutMilliseconds) {
    if (timeoutMilliseconds > 0) {
        runBeforeBlocking();
    }
    os::PollEntry entry{};
    entry.fd = native(socket);
    entry.events = events;
    int timeout = static_cast<int>(std::clamp<std::int64_t>(timeoutMilliseconds, 0, 1 << 30));
    int ready = os::pollSockets(&entry, 1, timeout);
    if (ready == 0 || (ready < 0 && os::lastErrorInterrupted())) {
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

// Why the attempts at a listener failed, for the caller that asked (error not null): the error
// of a bind or listen replaces any earlier one; one of making a socket stands only while
// nothing else was noted.
struct ListenerFailureNote {
    ListenerError* error = nullptr;
    bool fromBinding = false;

    // Notes the calling thread's last socket error; before anything else touches it.
    void take(bool binding) {
        if (error == nullptr || (fromBinding && !binding)) {
            return;
        }
        *error = os::lastListenerError();
        fromBinding = binding;
    }
};

// Binds and listens, closing the socket on failure.
bool bindAndListen(NativeSocket listener, const sockaddr* address, NativeLength length, int backlog,
                   ListenerFailureNote& note) {
    if (::bind(listener, address, length) != 0 || ::listen(listener, backlog) != 0) {
        note.take(true);
        closeSocket(static_cast<Socket>(listener));
        return false;
    }
    return true;
}

// The dual-stack listener, or an invalid socket when the system has no IPv6 or will not take
// IPv4 clients on an IPv6 socket (Windows, and some systems, make IPv6 sockets IPv6-only unless
// told otherwise; one that stays so would lose every IPv4 client).
NativeSocket openDualStackListener(int port, int backlog, ListenerFailureNote& note) {
    NativeSocket listener = os::createStreamSocket(AF_INET6);
    if (!os::isValid(listener)) {
        note.take(false);
        return listener;
    }
    os::allowAddressReuse(listener);
    int v6Only = 0;
    if (::setsockopt(listener, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&v6Only),
                     sizeof v6Only) != 0) {
        note.take(false);
        closeSocket(static_cast<Socket>(listener));
        return static_cast<NativeSocket>(kInvalidSocket);
    }
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    address.sin6_port = htons(static_cast<std::uint16_t>(port));
    if (!bindAndListen(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address,
                       backlog, note)) {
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

Socket openTcpListener(int port, int backlog, ListenerError* error) {
    ListenerFailureNote note{error};
    NativeSocket dualStack = openDualStackListener(port, backlog, note);
    if (os::isValid(dualStack)) {
        return static_cast<Socket>(dualStack);
    }
    NativeSocket listener = os::createStreamSocket(AF_INET);
    if (!os::isValid(listener)) {
        note.take(false);
        return kInvalidSocket;
    }
    os::allowAddressReuse(listener);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (!bindAndListen(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address,
                       backlog, note)) {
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

void shutdownSocket(Socket socket) {
    if (socket != kInvalidSocket) {
        ::shutdown(native(socket), os::kShutBoth);
    }
}

void closeSocket(Socket socket) {
    if (socket != kInvalidSocket) {
        os::closeNative(native(socket));
    }
}

Socket acceptConnection(Socket listener, PeerAddress* peer, bool* noneWaiting) {
    sockaddr_storage address{};
    NativeLength length = sizeof address;
    NativeSocket connection = os::acceptSocket(native(listener), &address, &length);
    if (!os::isValid(connection)) {
        if (noneWaiting != nullptr) {
            *noneWaiting = os::lastErrorAcceptTransient();
        }
        return kInvalidSocket;
    }
    int port = 0;
    if (!peerAddressOf(address, peer, &port)) {
        *peer = PeerAddress{};
    }
    return static_cast<Socket>(connection);
}

namespace {

// One receive or send, made again when a signal interrupted it: the count moved, kWouldBlock
// when nothing could move on a non-blocking socket, kSocketFailed otherwise.
template <typename Call>
std::int64_t transferOnce(Call call) {
    for (;;) {
        std::int64_t count = call();
        if (count >= 0) {
            return count;
        }
        if (os::lastErrorInterrupted()) {
            continue;
        }
        return os::lastErrorWouldBlock() ? kWouldBlock : kSocketFailed;
    }
}

}  // namespace

std::int64_t receiveSome(Socket socket, char* buffer, std::size_t capacity) {
    return transferOnce([&] { return os::receiveOnce(native(socket), buffer, capacity); });
}

std::int64_t sendSome(Socket socket, const char* data, std::size_t size) {
    return transferOnce([&] { return os::sendOnce(native(socket), data, size); });
}

std::int64_t sendFileSome(Socket socket, int fileDescriptor, std::int64_t offset,
                          std::int64_t count) {
    if (count <= 0) {
        return 0;
    }
    if (std::optional<std::int64_t> sent =
            os::sendFileStraight(socket, fileDescriptor, offset, count)) {
        return *sent;
    }
    char buffer[65536];
    std::size_t wanted = static_cast<std::size_t>(std::min<std::int64_t>(count, sizeof buffer));
    std::int64_t read = os::readFileAt(fileDescriptor, offset, buffer, wanted);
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
    os::PollEntry entries[2]{};
    entries[0].fd = native(first);
    entries[0].events = POLLIN;
    entries[1].fd = native(second);
    entries[1].events = POLLIN;
    int timeout = static_cast<int>(std::clamp<std::int64_t>(timeoutMilliseconds, 0, 1 << 30));
    if (os::pollSockets(entries, 2, timeout) <= 0) {
        return FirstReady::Neither;
    }
    if (entries[0].revents != 0) {
        return FirstReady::First;
    }
    return entries[1].revents != 0 ? FirstReady::Second : FirstReady::Neither;
}

Socket connectLoopbackPort(int port, std::int64_t timeoutMilliseconds) {
    if (port <= 0 || port > 65535) {
        return kInvalidSocket;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    NativeSocket made = os::createStreamSocket(AF_INET);
    if (!os::isValid(made)) {
        return kInvalidSocket;
    }
    Socket socket = static_cast<Socket>(made);
    // Non-blocking before the connect, so that a port nobody answers on never holds the caller
    // past its time-out.
    bool connected = setNonBlocking(socket, true) &&
                     ::connect(made, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (!connected && os::lastErrorConnectPending()) {
        os::PollEntry entry{};
        entry.fd = made;
        entry.events = POLLOUT;
        int error = 0;
        NativeLength length = sizeof error;
        int timeout = static_cast<int>(std::clamp<std::int64_t>(timeoutMilliseconds, 0, 1 << 30));
        connected = os::pollSockets(&entry, 1, timeout) == 1 &&
                    ::getsockopt(made, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error),
                                 &length) == 0 &&
                    error == 0;
    }
    if (!connected) {
        closeSocket(socket);
        return kInvalidSocket;
    }
    return socket;
}

bool waitForAny(SocketWait* entries, std::size_t count, std::int64_t timeoutMilliseconds) {
    // Only the sockets given are polled (Winsock takes no left-out entry), their places noted.
    std::vector<os::PollEntry> polled;
    std::vector<std::size_t> places;
    for (std::size_t i = 0; i < count; ++i) {
        entries[i].ready = false;
        if (entries[i].socket == kInvalidSocket) {
            continue;
        }
        os::PollEntry entry{};
        entry.fd = native(entries[i].socket);
        entry.events = static_cast<short>((entries[i].forReading ? POLLIN : 0) |
                                          (entries[i].forWriting ? POLLOUT : 0));
        polled.push_back(entry);
        places.push_back(i);
    }
    int timeout = static_cast<int>(std::clamp<std::int64_t>(timeoutMilliseconds, 0, 1 << 30));
    if (polled.empty()) {
        // Winsock's poll refuses an empty set instead of waiting; the caller's step is not run.
        std::this_thread::sleep_for(std::chrono::milliseconds(timeout));
        return false;
    }
    if (os::pollSockets(polled.data(), polled.size(), timeout) <= 0) {
        return false;
    }
    for (std::size_t i = 0; i < polled.size(); ++i) {
        entries[places[i]].ready = polled[i].revents != 0;
    }
    return true;
}

bool peerHasGone(Socket socket) {
    os::PollEntry entry{};
    entry.fd = native(socket);
    entry.events = os::kEndOfStreamEvent != 0 ? os::kEndOfStreamEvent : POLLIN;
    int ready = os::pollSockets(&entry, 1, 0);
    if (ready <= 0) {
        return ready < 0 && !os::lastErrorInterrupted();
    }
    if ((entry.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
        return true;
    }
    if constexpr (os::kEndOfStreamEvent != 0) {
        return (entry.revents & os::kEndOfStreamEvent) != 0;
    }
    if ((entry.revents & POLLIN) == 0) {
        return false;
    }
    char next;
    int peeked = ::recv(native(socket), &next, 1, MSG_PEEK);
    return peeked == 0 || (peeked < 0 && !os::lastErrorWouldBlock() && !os::lastErrorInterrupted());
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
    os::forEachInterfaceAddress([&found](const sockaddr* raw) {
        sockaddr_storage endpoint{};
        std::memcpy(&endpoint, raw,
                    raw->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in));
        PeerAddress address;
        int port = 0;
        if (peerAddressOf(endpoint, &address, &port)) {
            found.push_back(address);
        }
    });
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

}  // namespace tolvex::platform
