// The socket calls the tests' own clients make, under one set of names on POSIX and on Windows,
// where a socket is no descriptor: it is closed with closesocket, polled with WSAPoll, and its
// receive time-out is a count of milliseconds.
#pragma once

#ifdef _WIN32
#include <winsock2.h>

#include <windows.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstddef>

namespace tolvex::testing {

#ifdef _WIN32
// The socket layer must be started before a test's first socket.
inline const bool socketLayerStarted = [] {
    WSADATA description;
    return WSAStartup(MAKEWORD(2, 2), &description) == 0;
}();
inline constexpr int kSocketCloseOnExec = 0;  // sockets here are made not inherited anyway
inline constexpr int kNoSignalOnSend = 0;
inline constexpr int kShutWrite = SD_SEND;
inline constexpr int kShutBoth = SD_BOTH;
#else
inline constexpr int kSocketCloseOnExec = SOCK_CLOEXEC;
inline constexpr int kNoSignalOnSend = MSG_NOSIGNAL;
inline constexpr int kShutWrite = SHUT_WR;
inline constexpr int kShutBoth = SHUT_RDWR;
#endif

// A new socket of the family and type, as an int (-1 on failure).
inline int openSocket(int family, int type = SOCK_STREAM) {
#ifdef _WIN32
    SOCKET made = ::WSASocketW(family, type, 0, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    return made == INVALID_SOCKET ? -1 : static_cast<int>(made);
#else
    return ::socket(family, type | SOCK_CLOEXEC, 0);
#endif
}

// The next connection on the listener, not inherited by programs started later; -1 on failure.
inline int acceptOn(int listener) {
#ifdef _WIN32
    SOCKET taken = ::accept(static_cast<SOCKET>(listener), nullptr, nullptr);
    return taken == INVALID_SOCKET ? -1 : static_cast<int>(taken);
#else
    return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
#endif
}

inline void closeSocketOf(int fd) {
#ifdef _WIN32
    ::closesocket(static_cast<SOCKET>(fd));
#else
    ::close(fd);
#endif
}

// poll() on one socket: above 0 when it is ready, 0 on time-out, below 0 on failure.
inline int pollOne(int fd, short events, int timeoutMilliseconds) {
#ifdef _WIN32
    WSAPOLLFD entry{static_cast<SOCKET>(fd), events, 0};
    return ::WSAPoll(&entry, 1, timeoutMilliseconds);
#else
    pollfd entry{fd, events, 0};
    return ::poll(&entry, 1, timeoutMilliseconds);
#endif
}

inline long sendOn(int fd, const char* data, std::size_t size) {
#ifdef _WIN32
    return ::send(static_cast<SOCKET>(fd), data, static_cast<int>(size), 0);
#else
    return ::send(fd, data, size, MSG_NOSIGNAL);
#endif
}

inline long receiveOn(int fd, char* buffer, std::size_t capacity, int flags = 0) {
#ifdef _WIN32
    return ::recv(static_cast<SOCKET>(fd), buffer, static_cast<int>(capacity), flags);
#else
    return ::recv(fd, buffer, capacity, flags);
#endif
}

inline void setReceiveTimeout(int fd, int seconds) {
#ifdef _WIN32
    DWORD milliseconds = static_cast<DWORD>(seconds) * 1000;
    ::setsockopt(static_cast<SOCKET>(fd), SOL_SOCKET, SO_RCVTIMEO,
                 reinterpret_cast<const char*>(&milliseconds), sizeof milliseconds);
#else
    timeval timeout{seconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
#endif
}

inline void makeNonBlocking(int fd) {
#ifdef _WIN32
    u_long on = 1;
    ::ioctlsocket(static_cast<SOCKET>(fd), FIONBIO, &on);
#else
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
#endif
}

inline void allowReuse(int fd) {
    int reuse = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&reuse), sizeof reuse);
}

// True when the last socket call failed because a signal interrupted it.
inline bool interruptedCall() {
#ifdef _WIN32
    return ::WSAGetLastError() == WSAEINTR;
#else
    return errno == EINTR;
#endif
}

}  // namespace tolvex::testing
