// The transport under every read and write of a client: the socket's own calls for plain HTTP,
// or the connection's TLS session (core/tls_connection.h) once its client is on the HTTPS port.
// The request reader, the body reader, the outgoing queue and the close all go through it, so
// that nothing above them knows which one the connection has. No call ever waits.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/file.h"
#include "platform/net.h"
#include "platform/spool_file.h"

namespace tolvex::core {

class TlsConnection;
struct ClientConnection;

// Reads what has arrived, as platform::receiveSome answers: the count, 0 once the client closed
// (or its TLS session ended), platform::kWouldBlock while nothing is there, kSocketFailed.
// Whoever holds the connection.
std::int64_t receiveFromClient(ClientConnection& connection, char* buffer, std::size_t capacity);

// Whether bytes have arrived that the socket no longer shows as readable: a TLS session may
// hold decrypted bytes it read ahead. A holder that stopped reading before kWouldBlock must
// read again before it waits on the socket.
bool clientInputBuffered(const ClientConnection& connection);

// Sends what the socket takes now, as platform::sendSome answers: the count, kWouldBlock while
// it takes nothing, kSocketFailed. tls null: plain. Any thread that holds the connection.
std::int64_t sendToClient(platform::Socket socket, TlsConnection* tls, const char* data,
                          std::size_t size);

// Sends up to count bytes of an open file (or spool file) from offset: the count sent, 0 when
// the file ended before it, kWouldBlock, kSocketFailed. Plain connections send straight from
// the file (sendfile); TLS ones read it into the session, which encrypts it.
std::int64_t sendFileToClient(platform::Socket socket, TlsConnection* tls,
                              const platform::ReadFile& file, std::int64_t offset,
                              std::int64_t count);
std::int64_t sendFileToClient(platform::Socket socket, TlsConnection* tls,
                              const platform::SpoolFile& file, std::int64_t offset,
                              std::int64_t count);

// The TLS session's last step waited for room to send, even a read: the holder watches for
// room rather than for bytes. Always false for plain connections.
bool transportWantsRoom(const ClientConnection& connection);

// Where the TLS handshake of a connection on the HTTPS port stands.
enum class HandshakeStep {
    Done,       // the session is ready (or the connection is plain): read its requests
    Waiting,    // wait for the socket (transportWantsRoom says which readiness)
    PlainHttp,  // a plain HTTP request on the HTTPS port: the connection goes on in plain HTTP,
                // the bytes read so far in its inbox, to be answered with why (plainOnTlsPort)
    Failed,     // not TLS, an old protocol, no common cipher, the client left: close it
};

// One step of the handshake, never waiting. Whoever holds the connection (a poller).
HandshakeStep advanceHandshake(ClientConnection& connection);

// Sends the TLS close_notify when it goes out at once (never waited for). Before the close.
void endTransport(ClientConnection& connection);

}  // namespace tolvex::core
