// Sockets: TCP on all interfaces, IPv6 and IPv4 clients on the one listener, as the listener,
// the request reader and the response writer use them. Every helper closes what it opened on each
// failure path; descriptors are close-on-exec, and no send ever raises SIGPIPE.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolvex::platform {

// A socket handle (a descriptor on POSIX, a SOCKET on Windows).
using Socket = std::intptr_t;
inline constexpr Socket kInvalidSocket = -1;

// What receiveSome, sendSome and sendFileSome return besides a byte count.
inline constexpr std::int64_t kWouldBlock = -1;    // nothing could move now; wait and retry
inline constexpr std::int64_t kSocketFailed = -2;  // the connection is broken

// An IPv4 address in host byte order.
using Ipv4Address = std::uint32_t;

// The address of either end of a connection, IPv4 or IPv6, as accept and the endpoint queries
// report it. An IPv4 address is held in its IPv4-mapped IPv6 form (::ffff:a.b.c.d), which is
// also how a dual-stack listener sees an IPv4 client, so that both name the same client alike.
struct PeerAddress {
    std::array<std::uint8_t, 16> bytes{};  // network byte order; all zero: unknown

    // The address of an IPv4 client, in host byte order.
    static PeerAddress fromIpv4(Ipv4Address address);
    // The address of an IPv6 client, its 16 bytes in network order.
    static PeerAddress fromIpv6(const std::uint8_t (&bytes)[16]);

    // True for an IPv4 address, held mapped.
    bool isIpv4() const;

    friend bool operator==(const PeerAddress&, const PeerAddress&) = default;
};

// The text by which the log names a client and blacklist.txt lists it: an IPv4 address (mapped
// or not) in dotted form ("10.0.0.5"), any other in the system's usual IPv6 form ("::1",
// "2001:db8::1"). Any thread.
std::string addressText(const PeerAddress& address);

// Starts the socket layer where the system needs it (Windows); does nothing elsewhere. Called
// once before the first listener is opened; calling it again is harmless.
void startSocketLayer();

// Raises the number of descriptors the process may open to the most the system allows it (at
// most 65536), so that open connections are bounded by the server's own rule rather than by a
// small default, and returns the number now in force. Windows sets no such number for
// sockets: it returns 65536. Main thread, before the first Start.
std::int64_t raiseOpenDescriptorLimit();

// Why a listener could not be opened.
enum class ListenerFailure {
    PortTaken,     // another socket holds the port (on Windows also one it keeps for itself)
    NotPermitted,  // the system keeps the port from this process (a port below the bound for
                   // unprivileged processes, on Linux)
    Other,         // anything else: the description says what
};

struct ListenerError {
    ListenerFailure failure = ListenerFailure::Other;
    std::string description;  // the system's own words for the error
};

// Opens a TCP listener on all interfaces at port (0: the system picks one), with SO_REUSEADDR
// so a restart can bind the port at once, in blocking mode. The listener is one dual-stack
// IPv6 socket that takes IPv4 clients too; where the system has no IPv6 (or refuses a
// dual-stack socket, or the IPv6 bind fails) it is an IPv4 socket. Returns kInvalidSocket, with
// nothing left open, when creating, binding or listening fails, and then, when error is given,
// why: the error of the last bind or listen that failed (a socket that could not even be made
// says less). Any thread.
Socket openTcpListener(int port, int backlog, ListenerError* error = nullptr);

// The port a listener is bound to, or 0 when it cannot be read.
int boundPort(Socket listener);

// True when the listener takes IPv6 clients (it is the dual-stack socket, not the IPv4
// fallback): only then are the machine's IPv6 addresses worth telling the user.
bool takesIpv6Clients(Socket listener);

// The address and port of a connected socket's own end (peer false) or of its peer (peer true),
// for the variables a gateway program gets. False, leaving both untouched, when the system
// cannot tell. Any thread.
bool socketEndpoint(Socket socket, bool peer, PeerAddress* address, int* port);

// Takes one connection: on a blocking listener waits for it, on one shared with the pollers
// (shareListenerWithPollers) never waits. Returns the connected socket (non-blocking,
// close-on-exec) and the peer's address (all zero when the system did not say), or
// kInvalidSocket when none was taken: then, when noneWaiting is given, *noneWaiting tells
// whether that was only for now (nothing waits on a non-blocking listener, or the client that
// waited has gone) rather than a failure (out of descriptors or memory, or the listener shut
// down by another thread).
Socket acceptConnection(Socket listener, PeerAddress* peer, bool* noneWaiting = nullptr);

// Makes a listener one that several pollers accept on at once, each taking connections as it
// is free: non-blocking, and, where the system can hold a connection back until its first
// bytes come, handing it over only with them or once deferSeconds passed without them (so a
// poller that takes it finds its request already there). False where the pollers cannot share
// a listener, each woken alone for a connection (Windows, where WSAPoll would wake them all): one
// accept loop then takes the connections. Any thread, before the listener is used.
bool shareListenerWithPollers(Socket listener, int deferSeconds);

// Shuts both directions of a socket down, which makes a blocked accept on a listener return.
// Safe from any thread; does not close.
void shutdownSocket(Socket socket);

// Closes a socket; kInvalidSocket is ignored. Only the socket's owner calls it.
void closeSocket(Socket socket);

// Switches a socket between blocking and non-blocking mode. False when the system refused.
bool setNonBlocking(Socket socket, bool nonBlocking);

// One receive of at most capacity bytes: the count (> 0), 0 when the peer closed its side,
// kWouldBlock when nothing has arrived on a non-blocking socket, kSocketFailed on error.
std::int64_t receiveSome(Socket socket, char* buffer, std::size_t capacity);

// One send of at most size bytes: the count the network took (>= 0), kWouldBlock when it took
// nothing on a non-blocking socket, kSocketFailed when the connection is broken. Never raises
// SIGPIPE.
std::int64_t sendSome(Socket socket, const char* data, std::size_t size);

// Sends up to count bytes of the open file (descriptor from ReadFile) starting at offset,
// straight from the system's file cache where it can (sendfile), else through a 64 KiB read.
// Returns the count sent (> 0), 0 at the end of the file, kWouldBlock, or kSocketFailed (also
// for a failed file read).
std::int64_t sendFileSome(Socket socket, int fileDescriptor, std::int64_t offset,
                          std::int64_t count);

enum class WaitResult { Ready, TimedOut, Failed };

// Waits until the socket can take more bytes, at most timeoutMilliseconds (>= 0). Failed when
// the connection is broken or the peer has gone. With a time-out above 0 it first runs the
// calling thread's before-blocking step (before_blocking.h), as waitReadable does.
WaitResult waitWritable(Socket socket, std::int64_t timeoutMilliseconds);

// Waits until the socket has bytes to read (or the peer closed), at most timeoutMilliseconds.
// With a time-out above 0 it first runs the calling thread's before-blocking step.
WaitResult waitReadable(Socket socket, std::int64_t timeoutMilliseconds);

enum class FirstReady { First, Second, Neither };

// Waits, at most timeoutMilliseconds, until one of two sockets has bytes to read (or a
// connection to accept, or has closed), and tells which (First when both are); Neither when the
// time passed or the wait failed. Does not run the before-blocking step: the accept loop uses it
// for a lone client while it is not serving. Any thread.
FirstReady waitReadableFirst(Socket first, Socket second, std::int64_t timeoutMilliseconds);

// Connects to the Unix-domain stream socket at path (a local worker's listener). Never waits: a
// listener whose queue is full, a path that is not a listening socket, or one too long for the
// address, gives kInvalidSocket, as does Windows, which has no such socket for its workers. The
// socket comes back non-blocking and close-on-exec. Any thread.
Socket connectLocalSocket(std::string_view path);

// Connects to port on 127.0.0.1, waiting at most timeoutMilliseconds for the connection to be
// made. kInvalidSocket when it was refused or did not come in time. The socket comes back
// non-blocking and not inherited by programs this process starts. Any thread.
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

// True when the peer has gone: the connection broke, was reset or hung up, or the peer closed
// its sending side (end of stream), even with bytes it sent before still unread. Never waits and
// reads nothing. A process runner watching its client calls it between two waits. Any thread.
bool peerHasGone(Socket socket);

// The dotted-decimal text of an address ("10.0.0.5"): four numbers without leading zeros.
std::string dottedAddress(Ipv4Address address);

// The addresses of this machine's interfaces that are up, loopback ones left out, each once, in
// their addressText form: where a client on the network can reach a listener on all
// interfaces. The IPv4 ones come first; then the IPv6 ones, link-local ones left out too (a
// link-local address needs an interface name that a URL does not carry). Empty when they cannot
// be read. Any thread.
std::vector<std::string> networkAddresses();

}  // namespace tolvex::platform
