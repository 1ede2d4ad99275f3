// Plain sockets and TLS sessions behind one set of reads and writes.
#include "core/client_transport.h"

#include "core/client_connection.h"
#include "core/request_head.h"
#include "core/tls_connection.h"

namespace tolvex::core {

namespace {

// What a TLS step that did not finish tells a caller of the socket's kind of calls.
std::int64_t socketAnswer(TlsProgress progress, std::size_t count) {
    switch (progress) {
        case TlsProgress::Done:
            return static_cast<std::int64_t>(count);
        case TlsProgress::WantsRead:
        case TlsProgress::WantsWrite:
            return platform::kWouldBlock;
        case TlsProgress::PeerClosed:
            return 0;
        default:
            return platform::kSocketFailed;
    }
}

template <typename File>
std::int64_t sendFileOf(platform::Socket socket, TlsConnection* tls, const File& file,
                        std::int64_t offset, std::int64_t count) {
    if (tls == nullptr) {
        return platform::sendFileSome(socket, file.descriptor(), offset, count);
    }
    TlsTransfer sent = tls->sendFileSome(file, offset, count);
    return socketAnswer(sent.progress, sent.count);
}

}  // namespace

std::int64_t receiveFromClient(ClientConnection& connection, char* buffer, std::size_t capacity) {
    if (!connection.tls) {
        return platform::receiveSome(connection.socket, buffer, capacity);
    }
    TlsTransfer read = connection.tls->read(buffer, capacity);
    connection.tlsWantsRoom = read.progress == TlsProgress::WantsWrite;
    return socketAnswer(read.progress, read.count);
}

bool clientInputBuffered(const ClientConnection& connection) {
    return connection.tls && connection.tls->hasBufferedInput();
}

std::int64_t sendToClient(platform::Socket socket, TlsConnection* tls, const char* data,
                          std::size_t size) {
    if (tls == nullptr) {
        return platform::sendSome(socket, data, size);
    }
    TlsTransfer sent = tls->write(data, size);
    return socketAnswer(sent.progress, sent.count);
}

std::int64_t sendFileToClient(platform::Socket socket, TlsConnection* tls,
                              const platform::ReadFile& file, std::int64_t offset,
                              std::int64_t count) {
    return sendFileOf(socket, tls, file, offset, count);
}

std::int64_t sendFileToClient(platform::Socket socket, TlsConnection* tls,
                              const platform::SpoolFile& file, std::int64_t offset,
                              std::int64_t count) {
    return sendFileOf(socket, tls, file, offset, count);
}

bool transportWantsRoom(const ClientConnection& connection) {
    return connection.tls && connection.tlsWantsRoom;
}

HandshakeStep advanceHandshake(ClientConnection& connection) {
    if (!connection.tls || connection.tlsReady) {
        return HandshakeStep::Done;
    }
    const TlsProgress progress = connection.tls->handshake();
    connection.tlsWantsRoom = progress == TlsProgress::WantsWrite;
    switch (progress) {
        case TlsProgress::Done:
            connection.tlsReady = true;
            return HandshakeStep::Done;
        case TlsProgress::WantsRead:
        case TlsProgress::WantsWrite:
            return HandshakeStep::Waiting;
        case TlsProgress::NotTls:
            if (connection.tls->looksLikePlainHttp()) {
                connection.inbox.assign(connection.tls->bytesReadBeforeTls());
                connection.tls.reset();
                // Parsed here as the receive that brings a head's end parses it.
                const std::size_t end = requestHeadEnd(connection.inbox);
                if (end != std::string::npos) {
                    parseRequestHead(connection.inbox, end, &connection.arrivingHead.emplace());
                }
                connection.plainOnTlsPort = true;
                return HandshakeStep::PlainHttp;
            }
            return HandshakeStep::Failed;
        default:
            return HandshakeStep::Failed;
    }
}

void endTransport(ClientConnection& connection) {
    if (connection.tls && connection.tlsReady) {
        connection.tls->close();
    }
}

}  // namespace tolvex::core
