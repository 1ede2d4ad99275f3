// The POSIX socket calls under the names the socket code (net.cpp) uses; net_system_win32.h
// gives Winsock's the same names. Included through net_system.h only.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace tolvex::platform::os {

using NativeSocket = int;
using NativeLength = socklen_t;
using PollEntry = pollfd;

inline bool isValid(NativeSocket socket) {
    return socket >= 0;
}

// What shutdown takes to shut both directions down.
inline constexpr int kShutBoth = SHUT_RDWR;

inline int closeNative(NativeSocket socket) {
    return ::close(socket);
}

inline bool lastErrorWouldBlock() {
    return errno == EAGAIN || errno == EWOULDBLOCK;
}

inline bool lastErrorInterrupted() {
    return errno == EINTR;
}

// True when a failed accept only found nothing to take now: nothing waits, a signal came, or the
// client that waited reset its connection first.
inline bool lastErrorAcceptTransient() {
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED ||
           errno == EPROTO;
}

// True when a non-blocking connect has begun and goes on (a signal may have interrupted the
// call itself: the connection is then made in the background all the same).
inline bool lastErrorConnectPending() {
    return errno == EINPROGRESS || errno == EINTR;
}

inline int pollSockets(PollEntry* entries, std::size_t count, int timeout) {
    return ::poll(entries, static_cast<nfds_t>(count), timeout);
}

// One receive: the count, 0 at the end of the stream, negative on failure (the last error says
// why).
inline std::int64_t receiveOnce(NativeSocket socket, char* buffer, std::size_t capacity) {
    return ::recv(socket, buffer, capacity, 0);
}

// One send, never raising SIGPIPE where the system allows asking so: the count or negative.
inline std::int64_t sendOnce(NativeSocket socket, const char* data, std::size_t size) {
#ifdef MSG_NOSIGNAL
    return ::send(socket, data, size, MSG_NOSIGNAL);
#else
    return ::send(socket, data, size, 0);
#endif
}

// The poll event that reports a peer's end of stream even behind unread bytes, which a peek
// would see first; 0 where the system has none.
#ifdef POLLRDHUP
inline constexpr short kEndOfStreamEvent = POLLRDHUP;
#else
inline constexpr short kEndOfStreamEvent = 0;
#endif

}  // namespace tolvex::platform::os
