// Winsock's calls under the names the socket code (net.cpp) uses; net_system_posix.h gives the
// POSIX ones the same names. Included through net_system.h only.
#pragma once

#include <winsock2.h>

// After winsock2.h: alone it would bring in the old winsock.h.
#include <windows.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace tolvex::platform::os {

using NativeSocket = SOCKET;
using NativeLength = int;
using PollEntry = WSAPOLLFD;

inline bool isValid(NativeSocket socket) {
    return socket != INVALID_SOCKET;
}

// What shutdown takes to shut both directions down.
inline constexpr int kShutBoth = SD_BOTH;

inline int closeNative(NativeSocket socket) {
    return ::closesocket(socket);
}

inline bool lastErrorWouldBlock() {
    return WSAGetLastError() == WSAEWOULDBLOCK;
}

inline bool lastErrorInterrupted() {
    return WSAGetLastError() == WSAEINTR;
}

// True when a failed accept only found nothing to take now: nothing waits, a signal came, or the
// client that waited reset its connection first.
inline bool lastErrorAcceptTransient() {
    const int error = WSAGetLastError();
    return error == WSAEWOULDBLOCK || error == WSAEINTR || error == WSAECONNRESET;
}

// True when a non-blocking connect has begun and goes on.
inline bool lastErrorConnectPending() {
    return WSAGetLastError() == WSAEWOULDBLOCK;
}

inline int pollSockets(PollEntry* entries, std::size_t count, int timeout) {
    return WSAPoll(entries, static_cast<ULONG>(count), timeout);
}

// One receive: the count, 0 at the end of the stream, negative on failure (the last error says
// why).
inline std::int64_t receiveOnce(NativeSocket socket, char* buffer, std::size_t capacity) {
    return ::recv(socket, buffer, static_cast<int>(capacity), 0);
}

// One send (a send here never raises a signal): the count or negative.
inline std::int64_t sendOnce(NativeSocket socket, const char* data, std::size_t size) {
    return ::send(socket, data, static_cast<int>(std::min<std::size_t>(size, 1 << 30)), 0);
}

// No poll event here reports a peer's end of stream behind unread bytes: a peek tells.
inline constexpr short kEndOfStreamEvent = 0;

}  // namespace tolvex::platform::os
