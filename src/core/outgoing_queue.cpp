#include "core/outgoing_queue.h"
#include "core/client_transport.h"

#include <algorithm>

#include "core/client_connection.h"
#include "core/event_log.h"
#include "core/request_body.h"
#include "core/texts.h"
#include "core/transfer_pace.h"
#include "platform/clock.h"

namespace tolvex::core {

namespace {

// Bytes handed to the system per send from a file: large enough that the per-call cost
// vanishes, small enough that one connection does not keep the others of its poller waiting.
constexpr std::int64_t kFileBlock = 1 << 20;
// The most bytes one call of send moves, for the same reason.
constexpr std::int64_t kMostPerSend = 4 << 20;
// The longest single wait for the socket in sendQueuedWaiting, so that a stop is seen soon.
constexpr std::int64_t kWaitSlice = 50;

std::int64_t timeoutMilliseconds(const ClientConnection& connection) {
    return std::int64_t{connection.settings->timeoutSeconds.load()} * 1000;
}

}  // namespace

std::int64_t OutgoingQueue::size() const {
    std::int64_t total = 0;
    for (const Piece& piece : m_pieces) {
        if (piece.kind == Piece::Kind::Pulled) {
            total += piece.end;
        } else {
            total += piece.kind == Piece::Kind::Memory
                         ? static_cast<std::int64_t>(piece.bytes.size()) - piece.at
                         : piece.end - piece.at;
        }
    }
    return total;
}

bool OutgoingQueue::addBytes(std::string_view bytes) {
    if (bytes.empty()) {
        return true;
    }
    const std::int64_t count = static_cast<std::int64_t>(bytes.size());
    Piece* last = m_pieces.empty() ? nullptr : &m_pieces.back();
    const bool spooling = last != nullptr && last->kind == Piece::Kind::Spooled;
    if (!spooling && m_memoryHeld + count <= kQueuedMemoryBytes) {
        // A piece partly sent is not grown: its sent bytes would stay held with it.
        if (last == nullptr || last->kind != Piece::Kind::Memory || last->at > 0) {
            last = &m_pieces.emplace_back();
        }
        last->bytes.append(bytes);
        m_memoryHeld += count;
        return true;
    }
    if (!spooling || last->end >= kQueuedSpoolFileBytes) {
        Piece piece;
        piece.kind = Piece::Kind::Spooled;
        piece.spool = createSpoolFile();
        if (!piece.spool.isOpen()) {
            return false;
        }
        last = &m_pieces.emplace_back(std::move(piece));
    }
    if (!last->spool.append(bytes.data(), bytes.size())) {
        return false;
    }
    last->end += count;
    return true;
}

void OutgoingQueue::addFile(platform::ReadFile file, std::int64_t offset, std::int64_t length,
                            std::string removeWhenDone) {
    Piece piece;
    piece.kind = Piece::Kind::File;
    piece.at = offset;
    piece.end = offset + length;
    piece.file = std::move(file);
    piece.removeWhenDone = std::move(removeWhenDone);
    m_pieces.push_back(std::move(piece));
}

void OutgoingQueue::addPulled(std::unique_ptr<PulledSource> source, std::int64_t length) {
    Piece piece;
    piece.kind = Piece::Kind::Pulled;
    piece.end = length;
    piece.source = std::move(source);
    m_pieces.push_back(std::move(piece));
}

bool OutgoingQueue::refill(Piece& piece) {
    piece.bytes.resize(static_cast<std::size_t>(
        std::min<std::int64_t>(piece.end, static_cast<std::int64_t>(kPulledBlockBytes))));
    const std::size_t pulled = piece.source->pull(piece.bytes.data(), piece.bytes.size());
    piece.bytes.resize(pulled);
    piece.at = 0;
    return pulled > 0;
}

void OutgoingQueue::dropFront() {
    Piece& piece = m_pieces.front();
    if (piece.kind == Piece::Kind::Memory) {
        m_memoryHeld -= static_cast<std::int64_t>(piece.bytes.size()) - piece.at;
    }
    piece.file.close();
    piece.spool.close();  // its disk space goes with the last byte it held
    if (!piece.removeWhenDone.empty()) {
        platform::deleteFile(piece.removeWhenDone);
    }
    m_pieces.pop_front();
}

OutgoingQueue::Sent OutgoingQueue::send(platform::Socket socket, std::int64_t* moved,
                                        TlsConnection* tls) {
    *moved = 0;
    while (!m_pieces.empty() && *moved < kMostPerSend) {
        Piece& piece = m_pieces.front();
        std::int64_t sent = 0;
        if (piece.kind == Piece::Kind::Pulled &&
            piece.at == static_cast<std::int64_t>(piece.bytes.size()) && !refill(piece)) {
            sent = 0;  // the source ended before its length: cut as a shortened file is
        } else if (piece.kind == Piece::Kind::Memory || piece.kind == Piece::Kind::Pulled) {
            sent = sendToClient(socket, tls, piece.bytes.data() + piece.at,
                                piece.bytes.size() - static_cast<std::size_t>(piece.at));
        } else if (piece.kind == Piece::Kind::File) {
            sent = sendFileToClient(socket, tls, piece.file, piece.at,
                                    std::min(piece.end - piece.at, kFileBlock));
        } else {
            sent = sendFileToClient(socket, tls, piece.spool, piece.at,
                                    std::min(piece.end - piece.at, kFileBlock));
        }
        if (sent == platform::kWouldBlock) {
            return Sent::Full;
        }
        if (sent == platform::kSocketFailed) {
            clear();
            return Sent::Broken;
        }
        if (sent == 0) {
            // The file ended before its range: nothing that follows may go out after the cut.
            m_cutShort = true;
            clear();
            return Sent::Emptied;
        }
        *moved += sent;
        piece.at += sent;
        if (piece.kind == Piece::Kind::Memory) {
            m_memoryHeld -= sent;
        }
        if (piece.kind == Piece::Kind::Pulled) {
            piece.end -= sent;
        }
        const bool done = piece.kind == Piece::Kind::Pulled ? piece.end == 0
                          : piece.kind == Piece::Kind::Memory
                              ? piece.at == static_cast<std::int64_t>(piece.bytes.size())
                              : piece.at == piece.end;
        if (done) {
            dropFront();
        }
    }
    return m_pieces.empty() ? Sent::Emptied : Sent::Full;
}

void OutgoingQueue::clear() {
    while (!m_pieces.empty()) {
        dropFront();
    }
    m_memoryHeld = 0;
}

namespace {

// The queue could not take the rest of the answer: what went out ends where the close ends it.
bool cutAnswer(ClientConnection& connection) {
    connection.outgoing.clear();
    connection.keepOpen = false;
    return false;
}

// Sends on what the queue holds, for the worker making the answer. Its bytes are no measure of
// the client's pace (the system's buffers take the first of an answer at once), so the judging
// of the pace begins afresh from what it leaves queued. False when the connection broke.
bool sendOn(ClientConnection& connection) {
    std::int64_t moved = 0;
    if (!connection.outgoing.empty() &&
        connection.outgoing.send(connection.socket, &moved, connection.tls.get()) ==
            OutgoingQueue::Sent::Broken) {
        return false;
    }
    if (connection.outgoing.cutShort()) {
        connection.keepOpen = false;
    }
    startPace(connection.pace, platform::elapsedMilliseconds());
    return true;
}

}  // namespace

bool sendOrQueue(ClientConnection& connection, std::string_view bytes) {
    if (!sendOn(connection)) {
        return cutAnswer(connection);
    }
    // Straight from the caller's bytes while nothing waits ahead of them: most answers go out
    // whole here and are never copied.
    while (connection.outgoing.empty() && !bytes.empty()) {
        std::int64_t sent =
            sendToClient(connection.socket, connection.tls.get(), bytes.data(), bytes.size());
        if (sent == platform::kSocketFailed) {
            return cutAnswer(connection);
        }
        if (sent == platform::kWouldBlock) {
            break;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return connection.outgoing.addBytes(bytes) || cutAnswer(connection);
}

bool sendOrQueueFile(ClientConnection& connection, platform::ReadFile file, std::int64_t offset,
                     std::int64_t length, std::string removeWhenDone) {
    connection.outgoing.addFile(std::move(file), offset, length, std::move(removeWhenDone));
    return sendOn(connection) || cutAnswer(connection);
}

bool sendOrQueuePulled(ClientConnection& connection, std::unique_ptr<PulledSource> source,
                       std::int64_t length) {
    if (length > 0) {
        connection.outgoing.addPulled(std::move(source), length);
    }
    return sendOn(connection) || cutAnswer(connection);
}

Sending sendQueued(ClientConnection& connection) {
    std::int64_t moved = 0;
    OutgoingQueue::Sent sent =
        connection.outgoing.send(connection.socket, &moved, connection.tls.get());
    if (sent == OutgoingQueue::Sent::Broken) {
        connection.keepOpen = false;
        return Sending::Broken;
    }
    if (connection.outgoing.cutShort()) {
        connection.keepOpen = false;
    }
    if (sent == OutgoingQueue::Sent::Emptied) {
        connection.pace.lastProgressAt = platform::elapsedMilliseconds();
        return Sending::Done;
    }
    if (moved > 0 && !keepsPace(connection.pace, moved, platform::elapsedMilliseconds(),
                                timeoutMilliseconds(connection))) {
        return Sending::TooSlow;
    }
    return Sending::Pending;
}

void logAnswerCut(const ClientConnection& connection, bool tooSlow) {
    if (tooSlow) {
        EventLog::write(
            formatText(text(TextId::AnswerTooSlow),
                       {connection.addressText, std::to_string(kMinimumClientBytesPerSecond)}));
    } else {
        EventLog::write(formatText(
            text(TextId::AnswerStalled),
            {connection.addressText, std::to_string(connection.settings->timeoutSeconds.load())}));
    }
}

bool sendQueuedWaiting(ClientConnection& connection, std::int64_t leaving) {
    while (connection.outgoing.size() > leaving) {
        Sending sending = sendQueued(connection);
        if (sending == Sending::Done) {
            return true;
        }
        const std::int64_t silent =
            platform::elapsedMilliseconds() - connection.pace.lastProgressAt;
        const bool stalled = silent > timeoutMilliseconds(connection);
        if (sending == Sending::TooSlow || stalled) {
            logAnswerCut(connection, sending == Sending::TooSlow);
        }
        if (sending != Sending::Pending || stalled || !isRunning()) {
            return cutAnswer(connection);
        }
        if (connection.outgoing.size() <= leaving) {
            break;
        }
        const std::int64_t wait =
            std::min(kWaitSlice, timeoutMilliseconds(connection) - silent + 1);
        if (platform::waitWritable(connection.socket, std::max<std::int64_t>(wait, 1)) ==
            platform::WaitResult::Failed) {
            return cutAnswer(connection);
        }
    }
    return true;
}

}  // namespace tolvex::core
