// The readiness poller on Windows: WSAPoll over a list of the watched sockets.
#include "platform/poller.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>

namespace tolvex::platform {

// WSAPoll waits on sockets only: the wake-up is a UDP socket bound to the loopback that sends a
// byte to itself.
struct ReadinessPoller::State {
    SOCKET wakeUp = INVALID_SOCKET;
    sockaddr_in wakeAddress{};
    std::vector<WSAPOLLFD> entries;   // the wake-up socket first
    std::vector<std::uint64_t> keys;  // keys[i] belongs to entries[i + 1]
};

ReadinessPoller::ReadinessPoller() : m_state(new State) {
    startSocketLayer();
    SOCKET wakeUp = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (wakeUp == INVALID_SOCKET) {
        return;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    u_long nonBlocking = 1;
    if (::bind(wakeUp, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(wakeUp, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::ioctlsocket(wakeUp, FIONBIO, &nonBlocking) != 0) {
        ::closesocket(wakeUp);
        return;
    }
    m_state->wakeUp = wakeUp;
    m_state->wakeAddress = address;
    WSAPOLLFD entry{};
    entry.fd = wakeUp;
    entry.events = POLLRDNORM;
    m_state->entries.push_back(entry);
}

ReadinessPoller::~ReadinessPoller() {
    if (m_state->wakeUp != INVALID_SOCKET) {
        ::closesocket(m_state->wakeUp);
    }
    delete m_state;
}

bool ReadinessPoller::isOpen() const {
    return m_state->wakeUp != INVALID_SOCKET;
}

namespace {

// A hang-up and errors are reported without asking.
SHORT eventsFor(Readiness wanted) {
    return wanted == Readiness::Readable ? POLLRDNORM : POLLWRNORM;
}

}  // namespace

bool ReadinessPoller::watch(Socket socket, std::uint64_t key, Readiness wanted) {
    if (!isOpen()) {
        return false;
    }
    WSAPOLLFD entry{};
    entry.fd = static_cast<SOCKET>(socket);
    entry.events = eventsFor(wanted);
    m_state->entries.push_back(entry);
    m_state->keys.push_back(key);
    return true;
}

bool ReadinessPoller::watchSharedListener(Socket listener, std::uint64_t key) {
    return watch(listener, key, Readiness::Readable);
}

bool ReadinessPoller::rewatch(Socket socket, std::uint64_t key, Readiness wanted) {
    for (std::size_t i = 1; i < m_state->entries.size(); ++i) {
        if (m_state->entries[i].fd == static_cast<SOCKET>(socket)) {
            m_state->entries[i].events = eventsFor(wanted);
            m_state->keys[i - 1] = key;
            return true;
        }
    }
    return false;
}

void ReadinessPoller::unwatch(Socket socket) {
    for (std::size_t i = 1; i < m_state->entries.size(); ++i) {
        if (m_state->entries[i].fd == static_cast<SOCKET>(socket)) {
            m_state->entries[i] = m_state->entries.back();
            m_state->entries.pop_back();
            m_state->keys[i - 1] = m_state->keys.back();
            m_state->keys.pop_back();
            return;
        }
    }
}

bool ReadinessPoller::wait(std::int64_t timeoutMilliseconds, std::vector<std::uint64_t>* ready) {
    ready->clear();
    if (!isOpen()) {
        return false;
    }
    for (WSAPOLLFD& entry : m_state->entries) {
        entry.revents = 0;
    }
    int timeout = static_cast<int>(std::min<std::int64_t>(timeoutMilliseconds, 1 << 30));
    int count =
        WSAPoll(m_state->entries.data(), static_cast<ULONG>(m_state->entries.size()), timeout);
    if (count == SOCKET_ERROR) {
        return WSAGetLastError() == WSAEINTR;
    }
    if (m_state->entries[0].revents != 0) {
        char ignored[64];
        while (::recv(m_state->wakeUp, ignored, sizeof ignored, 0) > 0) {
        }
    }
    for (std::size_t i = 1; i < m_state->entries.size(); ++i) {
        if (m_state->entries[i].revents != 0) {
            ready->push_back(m_state->keys[i - 1]);
        }
    }
    return true;
}

void ReadinessPoller::wake() {
    if (isOpen()) {
        char one = 1;
        ::sendto(m_state->wakeUp, &one, 1, 0, reinterpret_cast<sockaddr*>(&m_state->wakeAddress),
                 sizeof m_state->wakeAddress);
    }
}

}  // namespace tolvex::platform
