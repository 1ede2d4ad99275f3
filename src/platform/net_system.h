// What the socket code (net.cpp) needs of the system: the system's own socket calls, whose few
// differences of spelling net_system_posix.h and net_system_win32.h cover (CMake names the one of
// the system built for in TOLVEX_NET_SYSTEM_HEADER), and the os functions below, which
// net_posix.cpp and net_win32.cpp implement. Not a public header: only the socket code's own files
// include it.
#pragma once

#include TOLVEX_NET_SYSTEM_HEADER

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "platform/net.h"

namespace tolvex::platform::os {

inline NativeSocket native(Socket socket) {
    return static_cast<NativeSocket>(socket);
}

// A stream socket of the family (AF_INET, AF_INET6) that no program this process starts
// inherits; an invalid one when the system refused.
NativeSocket createStreamSocket(int family);

// Lets a listener bind its port again at once after a restart, without letting another
// program take the port it listens on.
void allowAddressReuse(NativeSocket listener);

// The calling thread's last socket error, as why a listener could not be opened.
ListenerError lastListenerError();

// Takes one connection off the listener (blocking unless the listener is non-blocking): the
// connected socket, non-blocking and not inherited, with the peer's address in address; an
// invalid one when the accept failed (lastErrorAcceptTransient tells whether only for now).
NativeSocket acceptSocket(NativeSocket listener, sockaddr_storage* address, NativeLength* length);

// Hands take each IPv4 or IPv6 address of this machine's interfaces: on POSIX those of the
// interfaces that are up, loopback ones left out; on Windows those the host's own name resolves
// to. The caller leaves out what a client elsewhere cannot reach.
void forEachInterfaceAddress(const std::function<void(const sockaddr* address)>& take);

// Sends up to count bytes of the file at offset straight from the system's file cache: the count
// sent, kWouldBlock or kSocketFailed; nothing where this file (or this system) cannot be sent
// so, and the caller reads it instead.
std::optional<std::int64_t> sendFileStraight(Socket socket, int fileDescriptor, std::int64_t offset,
                                             std::int64_t count);

// Reads up to size bytes of the file at offset without moving a shared file position: the count,
// 0 at the end of the file, -1 on failure.
std::int64_t readFileAt(int fileDescriptor, std::int64_t offset, char* buffer, std::size_t size);

}  // namespace tolvex::platform::os
