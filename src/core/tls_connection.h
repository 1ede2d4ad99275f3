// HTTPS as a connection, not a thread: TLS on an accepted non-blocking socket, driven one step
// at a time by whoever holds the connection. No call ever waits: each step that cannot go on
// says which readiness of the socket it needs (WantsRead, WantsWrite), and the caller waits for
// it in its poller and calls the same step again. OpenSSL 3 in the Linux build; the Windows
// build has no TLS (tlsAvailable() is false there, and every step fails).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/file.h"
#include "platform/net.h"
#include "platform/spool_file.h"

namespace tolvex::core {

// True when this build can serve HTTPS.
bool tlsAvailable();

// What every TLS connection of one Start shares: the certificate and key, the protocol rules
// (TLS 1.2 and 1.3 only; Mozilla's "intermediate" cipher suites for TLS 1.2, OpenSSL's defaults
// for TLS 1.3; no compression, no renegotiation; "http/1.1" chosen when the client offers
// protocols) and the keys of the session tickets, which let a returning client skip the full
// handshake. Immutable once made, shared by every thread.
class TlsServerContext {
public:
    // Built once per Start from a certificate chain (the server's certificate first) and its key,
    // in PEM form (core/tls_certificate.h). Null when the build has no TLS or the library
    // refused them.
    static std::shared_ptr<const TlsServerContext> create(std::string_view chainPem,
                                                          std::string_view keyPem);
    ~TlsServerContext();
    TlsServerContext(const TlsServerContext&) = delete;
    TlsServerContext& operator=(const TlsServerContext&) = delete;

    struct State;
    const State& state() const { return *m_state; }

private:
    explicit TlsServerContext(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

enum class TlsProgress {
    Done,        // the step is complete (bytes moved, handshake done, close_notify sent)
    WantsRead,   // call again once the socket is readable
    WantsWrite,  // call again once the socket is writable
    PeerClosed,  // the client ended the connection (close_notify, or the end of the stream)
    NotTls,      // handshake only: the client's first byte cannot begin a TLS handshake
    Failed,      // the connection cannot go on (failureReason says why): close it
};

struct TlsTransfer {
    TlsProgress progress = TlsProgress::Failed;
    std::size_t count = 0;  // bytes moved, above 0 only when progress is Done
};

// One client's TLS session over its socket. Owned, like the socket, by whoever holds the
// connection, and used by one thread at a time; it moves between threads with the connection.
// It never closes the socket: the owner does, after close().
class TlsConnection {
public:
    // A server session on a connected, non-blocking socket, nothing read from it yet.
    TlsConnection(std::shared_ptr<const TlsServerContext> context, platform::Socket socket);
    ~TlsConnection();
    TlsConnection(const TlsConnection&) = delete;
    TlsConnection& operator=(const TlsConnection&) = delete;

    // One step of the handshake: Done once it is complete, WantsRead or WantsWrite while it
    // goes on, NotTls when the first byte the client sent is not the one a TLS handshake begins
    // with (a plain HTTP request on the HTTPS port, an SSLv2 hello, noise), Failed when the
    // handshake failed (an old protocol, no common cipher, bytes that are not TLS), PeerClosed
    // when the client left.
    TlsProgress handshake();

    // After NotTls: whether the client seems to speak plain HTTP (its first byte is a letter, as
    // a request method's is), so the caller may answer it in plain HTTP (a redirect to HTTPS or
    // a short error page) instead of only closing; and the bytes already read off the socket,
    // which the caller reads on from as the start of that request.
    bool looksLikePlainHttp() const;
    std::string_view bytesReadBeforeTls() const;

    // Decrypts up to capacity bytes into the buffer: Done with the count, or WantsRead,
    // WantsWrite, PeerClosed, Failed. The session may hold decrypted bytes the socket no longer
    // shows as readable: read until WantsRead before waiting on the socket (hasBufferedInput).
    TlsTransfer read(char* buffer, std::size_t capacity);
    bool hasBufferedInput() const;

    // Encrypts and sends up to size bytes (at most one record, 16 KiB, a call): Done with the
    // count taken, or WantsWrite (or, rarely, WantsRead) with nothing taken; then call again,
    // once the socket is ready, with the same bytes at the start of the data (at least as many).
    TlsTransfer write(const char* data, std::size_t size);

    // Sends up to count bytes of the file from offset, read into a buffer of the session's own
    // and written as write() does (no sendfile: the bytes must be encrypted): Done with the
    // count sent, 0 at the end of the file; WantsWrite (call again with the same offset);
    // Failed, also when the file cannot be read.
    TlsTransfer sendFileSome(const platform::ReadFile& file, std::int64_t offset,
                             std::int64_t count);
    // The same from a spool file (an answer's or a body's bytes kept on disk).
    TlsTransfer sendFileSome(const platform::SpoolFile& file, std::int64_t offset,
                             std::int64_t count);

    // Sends the close_notify alert that ends the session cleanly (the client's answering alert
    // is not waited for): Done, or WantsWrite. After a failure there is nothing to send: Done.
    TlsProgress close();

    // The protocol agreed ("TLSv1.3") and OpenSSL's reason for the last failure, for the log.
    std::string protocolVersion() const;
    const std::string& failureReason() const { return m_failureReason; }

    struct State;

private:
    // Reads capacity bytes at offset of the file behind source: the count, 0 at its end, -1.
    using ChunkReader = std::int64_t (*)(const void* source, std::int64_t offset, char* buffer,
                                         std::size_t capacity);
    TlsTransfer sendChunks(const void* source, ChunkReader readAt, std::int64_t offset,
                           std::int64_t count);

    std::shared_ptr<const TlsServerContext> m_context;
    std::unique_ptr<State> m_state;
    std::string m_failureReason;
};

}  // namespace tolvex::core
