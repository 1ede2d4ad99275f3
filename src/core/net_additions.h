// Socket calls that the FastCGI exchange and the worker pool need and platform/net.h does not
// have yet: a connect to a local worker and a wait on several sockets at once. They belong to
// the platform layer and move there once its split into per-system files is done; until then
// each system's side is a file of its own here (net_additions_posix.cpp,
// net_additions_windows.cpp), chosen by the build. Sockets come back close-on-exec (not
// inherited on Windows) and non-blocking, as the rest of the server's are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/net.h"

namespace tolvex::platform {

// Connects to the Unix-domain stream socket at path (a php-cgi started with "-b <path>", or
// one whose standard input is a listening socket bound there). Never waits: a listener whose
// queue is full, a path that is not a listening socket, or one too long for the address, gives
// kInvalidSocket, as does Windows, where php-cgi.exe listens on a TCP port instead. Any thread.
Socket connectLocalSocket(std::string_view path);

// Connects to port on 127.0.0.1 (php-cgi.exe -b 127.0.0.1:<port>), waiting at most
// timeoutMilliseconds for the connection to be made. kInvalidSocket when it was refused or did
// not come in time. Any thread.
Socket connectLoopbackPort(int port, std::int64_t timeoutMilliseconds);

// One socket of a waitForAny: what it is watched for, and what the wait found.
struct SocketWait {
    Socket socket = kInvalidSocket;  // kInvalidSocket: the entry is left out
    bool forReading = false;
    bool forWriting = false;
    bool ready = false;  // set by the wait: readable or writable as asked, closed, or failed
};

// Waits at most timeoutMilliseconds (>= 0) until one of the count entries is ready, and marks
// each that is. Returns false when none became ready (the time passed, a signal came, or the
// wait failed). Does not run the before-blocking step: the caller runs it before it first
// blocks. Any thread.
bool waitForAny(SocketWait* entries, std::size_t count, std::int64_t timeoutMilliseconds);

}  // namespace tolvex::platform
