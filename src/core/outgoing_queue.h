// The outgoing queue: what an answer has still to send when its client does not take it as fast
// as it is made. The answer is sent as it is made, without ever waiting for the socket; what the
// socket does not take stays on the connection, in order, and whoever holds the connection sends
// it on when the socket has room: a poller, watching for that room without a thread, or the
// worker running a page between the page's outputs.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "platform/file.h"
#include "platform/net.h"
#include "platform/spool_file.h"

namespace tolvex::core {

struct ClientConnection;
class TlsConnection;

// The most bytes a queue holds in memory; what comes beyond goes to spool files of its own.
// A small file's answer fits it whole; a slow client of a long page costs disk, not memory.
inline constexpr std::int64_t kQueuedMemoryBytes = 64 * 1024;
// The most bytes one spool file of a queue takes in; more goes to the next one, so that a long
// output sent on as it comes never takes more disk than what waits of it and this much more
// (a spool file goes once all it holds is sent).
inline constexpr std::int64_t kQueuedSpoolFileBytes = std::int64_t{16} << 20;
// The bytes of a pulled source held at a time.
inline constexpr std::size_t kPulledBlockBytes = 64 * 1024;

// Bytes of an answer made only as the socket takes them (a folder sent as a zip archive), so
// that a slow client holds neither a thread nor more than a buffer of them.
class PulledSource {
public:
    virtual ~PulledSource() = default;
    // Writes up to capacity of the next bytes into buffer: fewer only at the end, 0 once over.
    // Called by whoever holds the connection, at each send; may wait for the disk, never for
    // anything else.
    virtual std::size_t pull(char* buffer, std::size_t capacity) = 0;
};

// The bytes an answer has yet to send, in order: bytes held in memory or in the queue's spool
// files, and ranges of open files (a served file, a batch run's output), sent straight from the
// file. Dropping it (clear, or its end) closes its files and removes a run's output.
class OutgoingQueue {
public:
    OutgoingQueue() = default;
    ~OutgoingQueue() { clear(); }
    OutgoingQueue(const OutgoingQueue&) = delete;
    OutgoingQueue& operator=(const OutgoingQueue&) = delete;

    bool empty() const { return m_pieces.empty(); }
    // The bytes left to send.
    std::int64_t size() const;

    // Adds bytes at the end: in memory while the memory held stays within kQueuedMemoryBytes and
    // nothing is spooled ahead of them, else in a spool file. False when the spool file could
    // not be made or written: nothing is added.
    bool addBytes(std::string_view bytes);
    // Adds length bytes of an open file from offset at the end. When removeWhenDone is not empty
    // the file at that path is removed once the range is sent or dropped.
    void addFile(platform::ReadFile file, std::int64_t offset, std::int64_t length,
                 std::string removeWhenDone);
    // Adds length bytes pulled from source at the end, as they are sent (at most
    // kPulledBlockBytes of them held at a time). A source that ends before length ends the
    // answer as a file shortened meanwhile does.
    void addPulled(std::unique_ptr<PulledSource> source, std::int64_t length);

    enum class Sent {
        Emptied,  // nothing is left
        Full,     // the socket takes no more now
        Broken,   // the connection broke: the queue is dropped
    };
    // Sends what the socket takes now, in order, never waiting; *moved gets the bytes sent. A
    // file that ends before its range (shortened meanwhile) ends the answer there: the rest of
    // the queue is dropped and cutShort() tells it.
    // tls: the connection's TLS session, which encrypts what goes out; null for plain HTTP.
    Sent send(platform::Socket socket, std::int64_t* moved, TlsConnection* tls = nullptr);

    // True once a file ended before its range: the answer is shorter than its head said.
    bool cutShort() const { return m_cutShort; }

    // Drops every byte left, closing the files (a run's output is removed).
    void clear();

private:
    struct Piece {
        enum class Kind { Memory, Spooled, File, Pulled } kind = Kind::Memory;
        std::string bytes;          // Memory: from at on; Pulled: the block pulled last
        std::int64_t at = 0;        // Memory and Pulled: the next byte of bytes; Spooled and
                                    // File: the next offset
        std::int64_t end = 0;       // Spooled and File: the offset past the last byte; Pulled:
                                    // the bytes left to send, those of the block included
        platform::ReadFile file;    // File
        platform::SpoolFile spool;  // Spooled: the piece's own
        std::unique_ptr<PulledSource> source;  // Pulled
        std::string removeWhenDone;
    };
    void dropFront();
    // Pulls the next block of a Pulled piece once its last one is sent; false when the source
    // ended before the piece's length.
    static bool refill(Piece& piece);

    std::deque<Piece> m_pieces;
    std::int64_t m_memoryHeld = 0;
    bool m_cutShort = false;
};

// The ways the worker making an answer, and whoever holds the connection after it, send the
// answer; each sends at once what the socket takes and never waits, unless it says so.

// Sends bytes of the answer after what is queued before them, and queues what the socket does
// not take now. False when the connection broke or the rest could not be stored: the answer is
// then cut (the queue dropped, the connection not kept). What the system's buffers take of an
// answer at once tells nothing of its client's pace: the judging of the pace begins afresh
// here, from what is left queued. Worker thread.
bool sendOrQueue(ClientConnection& connection, std::string_view bytes);

// Sends length bytes of an open file from offset (a body) after what is queued, as sendOrQueue
// sends bytes; removeWhenDone as OutgoingQueue::addFile takes it. Worker thread.
bool sendOrQueueFile(ClientConnection& connection, platform::ReadFile file, std::int64_t offset,
                     std::int64_t length, std::string removeWhenDone = {});

// Sends length bytes pulled from source (a body) after what is queued, as sendOrQueue sends
// bytes. Worker thread.
bool sendOrQueuePulled(ClientConnection& connection, std::unique_ptr<PulledSource> source,
                       std::int64_t length);

// What sendQueued found.
enum class Sending {
    Done,     // the queue is empty: the answer is out (or was cut short: keepOpen says)
    Pending,  // the socket is full: wait for room
    TooSlow,  // over a time-out the client took less than the minimum rate: end the connection
    Broken,   // the connection broke: close it
};

// Sends what the socket takes now of the connection's queue, never waiting, and counts it
// against the minimum rate (keepsPace over windows of the time-out). Broken and a shortened
// file leave keepOpen cleared. Whoever holds the connection: the poller when the socket has
// room (or when it has waited for it a whole time-out), the worker running a page between its
// outputs.
Sending sendQueued(ClientConnection& connection);

// Logs why the answer of a client that did not take it was cut: less than the minimum rate over
// a time-out (tooSlow), or nothing taken for the time-out. Whoever holds the connection.
void logAnswerCut(const ClientConnection& connection, bool tooSlow);

// Sends the queue on, waiting for room, until at most leaving bytes are left in it: for a page
// whose output passed its spool's cap (and for a test playing the poller's part, with 0).
// False when the connection broke, the client took nothing
// for the time-out or took less than the minimum rate over one (both logged), or the server
// stopped: the queue is then dropped and the connection not kept. Runs the thread's
// before-blocking step before it first waits. Worker thread.
bool sendQueuedWaiting(ClientConnection& connection, std::int64_t leaving);

}  // namespace tolvex::core
