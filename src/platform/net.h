// Sockets: IPv4 TCP on all interfaces, as the listener, the request reader and the response
// writer use them. Every helper closes what it opened on each failure path; descriptors are
// close-on-exec.
#pragma once

#include <cstdint>

namespace tolvex::platform {

// A socket handle (a descriptor on POSIX, a SOCKET on Windows).
using Socket = std::intptr_t;
inline constexpr Socket kInvalidSocket = -1;

// Closes a socket; kInvalidSocket is ignored. Only the socket's owner calls it.
void closeSocket(Socket socket);

}  // namespace tolvex::platform
